#pragma once
// TForumSubscriberFrame: the drop-down panel under the forums page's
// subscription button. One check box per forum the user may read, ticked
// when he is subscribed (his choice in the subscription object, else the
// forum's default); "OK" writes every forum's choice into the object in one
// change ("1" subscribed, "0" not, so that leaving a forum subscribed by
// default is kept), which the object container sends to the server and the
// controller follows; "Отмена" changes nothing.
//
// GUI thread only. Texts are windows-1251.

#include <vector>

#include "controls/DropDownForms.h"
#include "platform/vtree/VirtualTrees.h"

class TButton;
class TExVSTree;
class TForumElement;
class TLabel;
class TOnlineObjInfo;
class TBaseCatalog;

class TForumSubscriberFrame : public TDropPanel {
 public:
  explicit TForumSubscriberFrame(TComponent* AOwner = nullptr);

  TLabel* lCaption = nullptr;
  TExVSTree* vtForums = nullptr;
  TButton* BOk = nullptr;
  TButton* BCancel = nullptr;

  // The forums catalogue and the subscription object (either may be null:
  // without an object the panel has no ticks and "OK" does nothing).
  void Prepare(TBaseCatalog* Forums, TOnlineObjInfo* Subscriptions);
  // The forums in the list's order and whether each is ticked.
  std::vector<TForumElement*> ListedForums();
  bool Ticked(TForumElement* Forum);
  void Toggle(TForumElement* Forum);
  // Writes the ticks into the object; the panel's popup closes.
  void Apply();

  void BOkClick(TObject* Sender);
  void BCancelClick(TObject* Sender);

 private:
  void vtForumsGetText(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column, TVTTextType Type,
                       std::string& Text);
  PVirtualNode NodeOf(TForumElement* Forum);
  void FitColumns();

  TOnlineObjInfo* FObject = nullptr;
};

// Opens the panel of the forums catalogue under the button, unless this
// click just closed it. Answers the panel (nullptr when not opened).
TForumSubscriberFrame* ShowSubscriptionPanel(TControl* Button, TBaseCatalog* Forums, TOnlineObjInfo* Subscriptions);
