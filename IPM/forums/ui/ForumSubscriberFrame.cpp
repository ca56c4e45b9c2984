/*
 * Lets the user tick the forums to subscribe to, in a panel dropped from a button.
 * ShowSubscriptionPanel finds the catalogue, Prepare fills the tree with ticks taken from the
 * subscription object, and OK has Apply write them back before the panel closes; Cancel closes
 * without writing. Subscriptions are tags named by the forum's id with the value "1" or "0". The
 * tree's nodes hold plain pointers to catalogue elements, so those must outlive the panel.
 */
#include "IPM/forums/ui/ForumSubscriberFrame.h"

#include <algorithm>

#include "IPM/forums/ForumRecords.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "client/KYVForm.h"
#include "controls/ExVSTree.h"
#include "controls/PosControls.h"
#include "platform/core/cp1251.h"
#include "session/OnlineObjects.h"

namespace {

constexpr int kRowsMin = 5;
constexpr int kRowsMax = 12;
constexpr int kWidth = 380;

}  // namespace

TForumSubscriberFrame::TForumSubscriberFrame(TComponent* AOwner) : TDropPanel(AOwner)
{
  SetName("ForumSubscriberFrame");
  SetCaption("");
  SetWidth(kWidth);
  SetHeight(260);
  lCaption = new TLabel(this);
  lCaption->SetParent(this);
  lCaption->SetBounds(8, 6, kWidth - 16, 16);
  lCaption->SetCaption(W("Отметьте форумы, на которые вы хотели бы подписаться"));
  vtForums = new TExVSTree(this);
  vtForums->SetName("vtForums");
  vtForums->SetParent(this);
  vtForums->SetBounds(8, 26, kWidth - 16, 190);
  vtForums->SetDefaultNodeHeight(18);
  // Added to the options already set; without it the check boxes that Prepare gives the nodes
  // would not work.
  vtForums->SetMiscOptions(vtForums->MiscOptions() + TVTMiscOptions{toCheckSupport});
  vtForums->SetSelectionOptions({toFullRowSelect});
  vtForums->SetPaintOptions({});
  {
    TVTHeader* h = vtForums->Header();
    TVirtualTreeColumn* name = h->Columns()->Add();
    name->SetText(W("Форум"));
    name->SetWidth(150);
    TVirtualTreeColumn* descr = h->Columns()->Add();
    descr->SetText(W("Описание"));
    // What the name column leaves of the list: 380 - 16 - 150 - 4 = 210. FitColumns replaces both
    // widths once the forums are known.
    descr->SetWidth(kWidth - 16 - 150 - 4);
    h->SetOptions({hoVisible, hoColumnResize});
  }
  vtForums->OnGetText = TVTGetTextEvent(this, &TForumSubscriberFrame::vtForumsGetText);
  BOk = new TButton(this);
  BOk->SetName("BOk");
  BOk->SetParent(this);
  // Only the size counts here: Prepare sets the top from the list's height and centres both
  // buttons in a row.
  BOk->SetBounds(0, 224, 90, 25);
  BOk->SetCaption("OK");
  BOk->SetDefault(true);
  BOk->OnClick = TNotifyEvent(this, &TForumSubscriberFrame::BOkClick);
  BCancel = new TButton(this);
  BCancel->SetName("BCancel");
  BCancel->SetParent(this);
  BCancel->SetBounds(0, 224, 90, 25);
  BCancel->SetCaption(W("Отмена"));
  BCancel->SetCancel(true);
  BCancel->OnClick = TNotifyEvent(this, &TForumSubscriberFrame::BCancelClick);
}

namespace {

// The node's data slot holds the pointer given to AddChild. An absent node or slot gives null,
// which callers have to check.
TForumElement* ForumOf(TBaseVirtualTree* tree, PVirtualNode node)
{
  void** slot = node ? tree->GetNodeData(node) : nullptr;
  return slot ? static_cast<TForumElement*>(*slot) : nullptr;
}

}  // namespace

void TForumSubscriberFrame::Prepare(TBaseCatalog* Forums, TOnlineObjInfo* Subscriptions)
{
  FObject = Subscriptions;
  // "0" values stay in the object: they say "not subscribed" to a forum
  // that is subscribed by default.
  if (FObject) FObject->Tags().DropEmpty = false;
  std::vector<TForumElement*> forums;
  // Deleted forums are left out, and a null catalogue gives an empty list.
  for (int i = 0; Forums && i < Forums->Count(); ++i)
    if (auto* f = dynamic_cast<TForumElement*>(Forums->GetItem(i)); f && !f->IsDeleted()) forums.push_back(f);
  std::sort(forums.begin(), forums.end(),
            [](TForumElement* a, TForumElement* b) { return CompareElementNames(a, b) < 0; });
  vtForums->BeginUpdate();
  vtForums->Clear();
  for (TForumElement* f : forums) {
    PVirtualNode n = vtForums->AddChild(nullptr, f);
    vtForums->SetCheckType(n, ctCheckBox);
    // The forum's default applies only while the object has no tag for it. Forum 7 with default on
    // and tag "7" = "0" is shown unticked; without the tag it is ticked. With no object at all,
    // nothing is ticked.
    bool on = f->DefSubscribe();
    if (FObject && FObject->Tags().FindTag(std::to_string(f->ID())))
      on = FObject->Tags().ReadValue(std::to_string(f->ID())) == "1";
    else if (!FObject)
      on = false;
    vtForums->SetCheckState(n, on ? csCheckedNormal : csUncheckedNormal);
  }
  vtForums->EndUpdate();
  // Between 5 and 12 rows show.
  const int rows = std::clamp(static_cast<int>(forums.size()), kRowsMin, kRowsMax);
  // With 3 forums the clamp gives 5 rows, so 5 * 18 = 90 plus the header and 4; with 30 forums it
  // gives 12 rows and 216. The buttons and the panel's height follow from this.
  const int listHeight = rows * vtForums->DefaultNodeHeight() + vtForums->Header()->Height() + 4;
  vtForums->SetHeight(listHeight);
  BOk->SetTop(vtForums->Top() + listHeight + 8);
  BCancel->SetTop(BOk->Top());
  SetHeight(BOk->Top() + BOk->Height() + 8);
  TControl* const row[] = {BOk, BCancel};
  CenterControlsInRow(6, row, 1);
  FitColumns();
}

void TForumSubscriberFrame::FitColumns()
{
  // The name column as wide as the widest name, the description the rest;
  // both in proportion when the names do not fit.
  TVirtualTreeColumns* cols = vtForums->Header()->Columns();
  const int room = vtForums->ClientWidth();
  int widest = 0;
  for (TForumElement* f : ListedForums())
    widest = std::max(widest, vtForums->Canvas()->TextWidth(f->GetName()) + 2 * vtForums->TextMargin() +
                                  vtForums->Margin() + 16 + 18);
  if (room <= widest) {
    const int total = cols->Items(0)->Width() + cols->Items(1)->Width();
    // With room 300 and widths 150 and 210 the name column gets 300 * 150 / 360 = 125 and the
    // other the remaining 175. Taking the remainder loses no pixel to rounding, and the lower
    // bound of 1 avoids a division by zero.
    cols->Items(0)->SetWidth(room * cols->Items(0)->Width() / std::max(1, total));
    cols->Items(1)->SetWidth(room - cols->Items(0)->Width());
  } else {
    cols->Items(0)->SetWidth(widest);
    cols->Items(1)->SetWidth(room - widest);
  }
}

std::vector<TForumElement*> TForumSubscriberFrame::ListedForums()
{
  std::vector<TForumElement*> out;
  for (PVirtualNode n = vtForums->GetFirstChild(nullptr); n; n = vtForums->GetNextSibling(n))
    if (TForumElement* f = ForumOf(vtForums, n)) out.push_back(f);
  return out;
}

PVirtualNode TForumSubscriberFrame::NodeOf(TForumElement* Forum)
{
  // Compares pointers, so the element must be the very one Prepare listed.
  for (PVirtualNode n = vtForums->GetFirstChild(nullptr); n; n = vtForums->GetNextSibling(n))
    if (ForumOf(vtForums, n) == Forum) return n;
  return nullptr;
}

bool TForumSubscriberFrame::Ticked(TForumElement* Forum)
{
  // A forum that is not in the list counts as not ticked; Toggle likewise does nothing for it.
  PVirtualNode n = NodeOf(Forum);
  return n && vtForums->CheckState(n) == csCheckedNormal;
}

void TForumSubscriberFrame::Toggle(TForumElement* Forum)
{
  if (PVirtualNode n = NodeOf(Forum))
    vtForums->SetCheckState(n, vtForums->CheckState(n) == csCheckedNormal ? csUncheckedNormal : csCheckedNormal);
}

void TForumSubscriberFrame::vtForumsGetText(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column,
                                            TVTTextType Type, std::string& Text)
{
  TForumElement* f = ForumOf(Sender, Node);
  // Other text types keep what the tree passed in.
  if (!f || Type != ttNormal) return;
  Text = Column == 0 ? f->GetName() : f->Description();
}

void TForumSubscriberFrame::Apply()
{
  // Without an object there is nowhere to store the ticks; OK then just closes the panel.
  if (!FObject) return;
  // One change for all forums: one send, one announcement.
  FObject->BeginUpdate();
  // Writes a value for each forum listed, including those left at their default. From then on
  // Prepare reads the tag, and a later change of the forum's default no longer shows here.
  for (PVirtualNode n = vtForums->GetFirstChild(nullptr); n; n = vtForums->GetNextSibling(n))
    if (TForumElement* f = ForumOf(vtForums, n))
      FObject->Tags().SetValue(std::to_string(f->ID()), vtForums->CheckState(n) == csCheckedNormal ? "1" : "0");
  FObject->EndUpdate();
}

void TForumSubscriberFrame::BOkClick(TObject*)
{
  // Comes before closing because the ticks are read from the tree of this panel.
  Apply();
  CloseParentForm(this, mrOk);
}

void TForumSubscriberFrame::BCancelClick(TObject*) { CloseParentForm(this, mrCancel); }

TForumSubscriberFrame* ShowSubscriptionPanel(TControl* Button, TBaseCatalog* Forums, TOnlineObjInfo* Subscriptions)
{
  // Callers must expect null: no panel is made when the button may not open one now.
  if (Button && !CanOpenDropDown(Button)) return nullptr;
  TBaseCatalog* forums = Forums;
  // Used when the caller gave no catalogue. If the main form or its catalogue client is missing
  // too, forums stays null and the panel opens with an empty list.
  if (!forums)
    if (TKYVForm* hub = KYVForm(); hub && hub->CatalogClient) forums = hub->CatalogClient->GetOrCreateCatalog(9);
  auto* frame = new TForumSubscriberFrame(nullptr);
  // Filled before it is shown, since Prepare also settles the panel's final height.
  frame->Prepare(forums, Subscriptions);
  ShowDropDownForm(Button, Button, frame, kDropAlignLeft);
  return frame;
}
