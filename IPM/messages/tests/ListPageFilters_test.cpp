// The list pages' shared filters and hooks on real controls: the two
// filters by name on their controls, "Все", a change reaching the page, the
// element-action list asking the page and the bus reaching it until the
// page lets go, and no listener for a page that asks for none.
#include <gtest/gtest.h>

#include "IPM/messages/ListPageFilters.h"
#include "catalogue/views/CatContainer.h"
#include "catalogue/views/CatControls.h"
#include "catalogue/views/ListFilters.h"
#include "controls/ExVSTree.h"
#include "controls/FlatStyle.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/tests/ui_harness.h"

namespace {

constexpr uint32_t kProbe = 7911;  // a bus message no one else sends

struct TPageProbe : TObject {
  int Changes = 0, Detections = 0, Messages = 0;
  void Senders(TObject*, TElements&) {}
  void Changed(TObject*) { ++Changes; }
  void Detect(TObject*, TObject*, TDragBaseObj*&, bool&) { ++Detections; }
  void Bus(TObject*, TMessage& Message)
  {
    if (Message.Msg == kProbe) ++Messages;
  }
};

struct TPage {
  TForm* Form = new TForm(nullptr);
  TCatEdit* Picker = new TCatEdit(Form);
  TCheckBox* PickerCheck = new TCheckBox(Form);
  TFSEdit* Search = new TFSEdit(Form);
  TCheckBox* SearchCheck = new TCheckBox(Form);
  TExVSTree* List = new TExVSTree(Form);
  TPage()
  {
    for (TControl* c : std::initializer_list<TControl*>{Picker, PickerCheck, Search, SearchCheck, List})
      c->SetParent(Form);
  }
  ~TPage() { delete Form; }
  TListPageFilters::TControls Controls() { return {Picker, PickerCheck, Search, SearchCheck, List}; }
};

TEST(ListPageFilters, FiltersChoicesActionsAndTheBusUntilThePageLetsGo)
{
  uitest::App();
  TPage page;
  TPageProbe probe;
  auto parts = std::make_unique<TListPageFilters>(
      page.Form, page.Controls(),
      TListPageFilters::THandlers{TFilterElementListEvent(&probe, &TPageProbe::Senders),
                                  TNotifyEvent(&probe, &TPageProbe::Changed),
                                  TDetectDragObjEvent(&probe, &TPageProbe::Detect),
                                  TBusMessageEvent(&probe, &TPageProbe::Bus)});
  ASSERT_EQ(parts->Filters()->Count(), 2);
  EXPECT_EQ(parts->Filters()->FindByName("element"), parts->Sender());
  EXPECT_EQ(parts->Filters()->FindByName("search"), parts->Search());
  EXPECT_EQ(parts->Search()->FocusTree, page.List);
  ASSERT_NE(parts->All(), nullptr);
  EXPECT_EQ(parts->All()->Number(), kCmdAll);

  parts->Search()->SetText("x");
  parts->Search()->SetAllow(true);
  EXPECT_GT(probe.Changes, 0) << "a filter change reaches the page";
  const int changes = probe.Changes;
  parts->ResetAll();
  EXPECT_EQ(probe.Changes, changes + 1) << "a reset is one change";
  EXPECT_FALSE(parts->Search()->IsActive());

  ASSERT_NE(ExActionList(), nullptr);
  ExActionList()->DetectDragObjFor(page.List);
  EXPECT_EQ(probe.Detections, 1);
  SendBusMessage(kProbe, 0, 0);
  EXPECT_EQ(probe.Messages, 1);

  // Let go: neither the actions nor the bus reach the page any more.
  parts->Detach();
  if (TExActionList* actions = ExActionList()) actions->DetectDragObjFor(page.List);
  SendBusMessage(kProbe, 0, 0);
  EXPECT_EQ(probe.Detections, 1);
  EXPECT_EQ(probe.Messages, 1);
  parts.reset();
}

TEST(ListPageFilters, NoBusListenerUnlessAsked)
{
  uitest::App();
  TPage page;
  const int before = page.Form->ComponentCount();
  TPageProbe probe;
  TListPageFilters parts(page.Form, page.Controls(),
                         TListPageFilters::THandlers{TFilterElementListEvent(&probe, &TPageProbe::Senders),
                                                     TNotifyEvent(&probe, &TPageProbe::Changed),
                                                     TDetectDragObjEvent(&probe, &TPageProbe::Detect),
                                                     TBusMessageEvent()});
  EXPECT_EQ(page.Form->ComponentCount(), before + 1) << "the filter list alone";
  SendBusMessage(kProbe, 0, 0);
  EXPECT_EQ(probe.Messages, 0);
}

}  // namespace
