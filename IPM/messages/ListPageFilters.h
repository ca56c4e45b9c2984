#pragma once
// TListPageFilters: what the work window's list pages (messages, forum
// notices) hook up alike around their lists: the filter list with a sender
// filter named "element" on the sender picker and its check box and a text
// search named "search" on the search edit and its check box; the command
// element "Все" that heads the picker's list; the page's subscription to
// the shared element-action list, through which actions ask what elements
// the page shows; and, when the page asks for one, a bus listener.
//
// Owned by its page (the filter list and the listener are components of
// the page). GUI thread only.

#include "SDK/KYVEvents.h"
#include "catalogue/views/MultiFilter.h"
#include "client/ExActions.h"

class TCatEdit;
class TCheckBox;
class TCommandElement;
class TFSEdit;
class TFilterList;
class TOneElementFilter;
class TSearchFilter;
class TWinControl;

class TListPageFilters {
 public:
  struct TControls {
    TCatEdit* SenderPicker = nullptr;
    TCheckBox* SenderCheck = nullptr;
    TFSEdit* SearchEdit = nullptr;
    TCheckBox* SearchCheck = nullptr;
    TWinControl* List = nullptr;  // takes the focus from the search edit
  };
  struct THandlers {
    TFilterElementListEvent SenderList;  // fills the picker's choices
    TNotifyEvent Changed;                // a filter changed
    TDetectDragObjEvent DetectDragObj;   // the page as an action's target
    TBusMessageEvent BusMessage;         // empty: no bus listener
  };
  // Builds and subscribes in this order: filters, "Все", the action
  // subscription, the bus listener.
  TListPageFilters(TComponent* Page, const TControls& Controls, const THandlers& Handlers);
  // Detach, then the filters and "Все" go.
  ~TListPageFilters();
  TListPageFilters(const TListPageFilters&) = delete;
  TListPageFilters& operator=(const TListPageFilters&) = delete;

  // The bus handler off and the action list released; the page does this
  // first while it is being freed, before its rows go. Once only.
  void Detach();
  // Every filter back to its reset state as one change.
  void ResetAll();

  TFilterList* Filters() const { return FFilters; }
  TOneElementFilter* Sender() const { return FSender; }
  TSearchFilter* Search() const { return FSearch; }
  TCommandElement* All() const { return FAll; }

 private:
  TComponent* FPage;
  TFilterList* FFilters = nullptr;       // owned as a component of the page
  TOneElementFilter* FSender = nullptr;  // owned by the list
  TSearchFilter* FSearch = nullptr;      // owned by the list
  TCommandElement* FAll = nullptr;       // owned
  TKYVEventsEx* FEvents = nullptr;       // owned as a component of the page
  bool FActionsHeld = false;
};
