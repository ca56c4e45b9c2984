/*
 * Wires a list page's controls to a sender filter and a text search, and undoes the wiring in
 * reverse dependency order. Filter changes go to the page's Changed handler, while the shared
 * action list and the optional bus listener call the page directly. Those two must be cut off
 * before the page's data goes.
 */
#include "IPM/messages/ListPageFilters.h"

#include "catalogue/views/CatContainer.h"
#include "catalogue/views/ListFilters.h"
#include "platform/core/cp1251.h"

TListPageFilters::TListPageFilters(TComponent* Page, const TControls& Controls, const THandlers& Handlers)
    : FPage(Page)
{
  FFilters = new TFilterList(Page);
  FSender = new TOneElementFilter("element");
  FFilters->Add(FSender);
  FSender->SetCatEdit(Controls.SenderPicker);
  FSender->SetCheckBox(Controls.SenderCheck);
  FSender->SetOnFilterElementList(Handlers.SenderList);
  FSearch = new TSearchFilter("search");
  FFilters->Add(FSearch);
  FSearch->SetEdit(Controls.SearchEdit);
  FSearch->SetCheckBox(Controls.SearchCheck);
  FSearch->FocusTree = Controls.List;
  FFilters->OnChange = Handlers.Changed;
  FAll = new TCommandElement(kCmdAll, W("Все"), 0);
  AcquireExActionList(Page)->Subscribers()->Subscribe(Page, Handlers.DetectDragObj, TExActionEvent());
  FActionsHeld = true;
  if (Handlers.BusMessage.Assigned()) {
    FEvents = new TKYVEventsEx(Page);
    FEvents->SetOnBusMessage(Handlers.BusMessage);
  }
}

TListPageFilters::~TListPageFilters()
{
  Detach();
  if (FFilters) {
    // Cleared first so that tearing down the filters cannot call back into the page.
    FFilters->OnChange = nullptr;
    delete FFilters;
    FFilters = nullptr;
  }
  delete FAll;
  FAll = nullptr;
}

void TListPageFilters::Detach()
{
  if (FEvents) FEvents->SetOnBusMessage(nullptr);
  // The flag pairs this release with the constructor's acquire, even when the destructor calls
  // Detach again.
  if (FActionsHeld) ReleaseExActionList(FPage);
  FActionsHeld = false;
}

void TListPageFilters::ResetAll()
{
  FFilters->BeginUpdate();
  FFilters->ResetAll();
  FFilters->EndUpdate();
}
