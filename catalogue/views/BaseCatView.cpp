/*
 * Drives a control that picks one element out of a set of catalogues, through a drop-down list, a
 * search, buttons that switch catalogues on and off, and buttons tied to a fixed element. The
 * catalogue sets and the toggle buttons are boiled down by UpdateActiveIds to FActiveIds, which
 * the loading methods and IsCatalogActive read. Selections from lists, buttons, drops and code all
 * end in DoSelected, which stores the element and raises OnSelected. The popup tree comes from the
 * container and passes between views, so code checks OwnerView through GetOwnPopupTree before
 * touching it. While the list is open the view asks for the focus itself and hands keys and wheel
 * turns to the tree.
 */
#include "catalogue/views/BaseCatView.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>

#include "SDK/gui/ImageRegistry.h"
#include "SDK/gui/TreeUtils.h"
#include "catalogue/Catalogs.h"
#include "catalogue/views/CatSearch.h"
#include "client/ExActions.h"
#include "platform/ui/messages.h"

namespace {

// "Поиск по имени и информации", "Выбрать в Справочнике"
const char* const kSearchHint =
    "\xCF\xEE\xE8\xF1\xEA \xEF\xEE \xE8\xEC\xE5\xED\xE8 \xE8 \xE8\xED\xF4\xEE\xF0\xEC\xE0\xF6\xE8\xE8";
const char* const kPickHint = "\xC2\xFB\xE1\xF0\xE0\xF2\xFC \xE2 \xD1\xEF\xF0\xE0\xE2\xEE\xF7\xED\xE8\xEA\xE5";
// "Включить/Выключить отображение "
const char* const kToggleHint =
    "\xC2\xEA\xEB\xFE\xF7\xE8\xF2\xFC/\xC2\xFB\xEA\xEB\xFE\xF7\xE8\xF2\xFC \xEE\xF2\xEE\xE1\xF0\xE0\xE6\xE5\xED\xE8\xE5 ";

// Speed buttons of one parent that share a non-zero group release each other, and a non-zero group
// makes a clicked button stay down. The toggle buttons use their catalogue number as the group
// under the same parent, so these two values must stay apart from the catalogue numbers.
constexpr int kSearchGroup = 101;
constexpr int kPickGroup = 100;

// The view owns the button while the given panel is its parent, so the button lives as long as the
// view unless deleted earlier. Because of the group a click leaves it down, and the click handling
// has to release it again.
TWTSpeedButton* MakeViewButton(TBaseCatView* view, TWinControl* parent, int width, int group,
                               const std::string& hint)
{
    auto* b = new TWTSpeedButton(view);
    b->SetParent(parent);
    b->SetWidth(width);
    b->SetHeight(20);
    b->SetFlat(true);
    b->SetGroupIndex(group);
    b->SetAllowAllUp(true);
    b->SetHint(hint);
    b->SetShowHint(true);
    b->SetAlign(alRight);
    return b;
}

// Tells whether inner is a subset of outer; an empty inner gives true. The argument order matters:
// outer {1, 2, 3} with inner {2} is true, the reverse is false. std::includes needs both ranges in
// sorted order.
bool SetContains(const TCatalogIDs& outer, const TCatalogIDs& inner)
{
    return std::includes(outer.begin(), outer.end(), inner.begin(), inner.end());
}

// Keeps what both sets hold, so {1, 2, 3} and {2, 3, 5} give {2, 3}. Like std::includes above, it
// relies on sorted iteration.
TCatalogIDs Intersect(const TCatalogIDs& a, const TCatalogIDs& b)
{
    TCatalogIDs r;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(r, r.end()));
    return r;
}

}  // namespace

// ---------------------------------------------------------------- TPanelClBounds

TPanelClBounds::TPanelClBounds(TComponent* owner) : TPanel(owner)
{
    SetBevelOuter(bvNone);
}

// The margin takes effect through AdjustClientRect, which is consulted when aligned children are
// laid out, hence the Realign before the repaint.
void TPanelClBounds::SetMargin(int n)
{
    if (n == FMargin)
        return;
    FMargin = n;
    Realign();
    Invalidate();
}

void TPanelClBounds::SetLeftMargin(int n)
{
    if (n == FLeftMargin)
        return;
    FLeftMargin = n;
    Realign();
    Invalidate();
}

// The left margin is added to the common one: with a margin of 2 and a left margin of 3 the
// children start 5 pixels in from the left and 2 from the other sides.
void TPanelClBounds::AdjustClientRect(TRect& Rect)
{
    TPanel::AdjustClientRect(Rect);
    Rect.Left += FMargin + FLeftMargin;
    Rect.Top += FMargin;
    Rect.Right -= FMargin;
    Rect.Bottom -= FMargin;
}

void TPanelClBounds::Paint()
{
    TPanel::Paint();
}

// ---------------------------------------------------------------- TSpeedButtonElement

TSpeedButtonElement::TSpeedButtonElement(TComponent* owner) : TWTSpeedButton(owner) {}

void TSpeedButtonElement::SetDownQuiet(bool down)
{
    if (Down() == down)
        return;
    // Down alone never runs the click handler.
    SetDown(down);
}

// Down only when the owner is a view whose selection is this button's element. A button without an
// element stays up even when nothing is selected.
void TSpeedButtonElement::UpdateDown()
{
    auto* view = dynamic_cast<TBaseCatView*>(Owner());
    SetDownQuiet(view && Element && view->SelectedElement() == Element);
}

// Works as a switch between the button's element and whatever was selected before. With A
// selected, a click on the button of B stores A and selects B; a second click lets the button up
// and selects A again.
void TSpeedButtonElement::Click()
{
    TWTSpeedButton::Click();
    auto* view = dynamic_cast<TBaseCatView*>(Owner());
    if (!view)
        return;
    // Nothing is stored while the element is already selected, otherwise the second click would
    // overwrite the selection to go back to with the element itself.
    if (view->SelectedElement() != Element)
        PreviousSelection = view->SelectedElement();
    // The inherited Click has already run, so Down is the state after the click. A button of group
    // 0 has no lasting down state and therefore selects its element each time.
    if (GroupIndex() != 0 && !Down())
        view->DoSelected(this, PreviousSelection);
    else
        view->DoSelected(this, Element);
    view->UpdateElementButtons(this);
}

// ---------------------------------------------------------------- TBaseCatView

TBaseCatView::TBaseCatView(TComponent* owner) : TPanel(owner)
{
    SetBevelOuter(bvNone);
    // Not a Tab stop of its own (its edit is); it takes the focus while its
    // pick list shows.
    SetTabStop(false);
    SetBounds(0, 0, 150, 22);
    // The buttons sit on this inner panel and not on the view, so the margins of the panel apply
    // to them.
    FClientPanel = new TPanelClBounds(this);
    FClientPanel->SetParent(this);
    FClientPanel->SetAlign(alClient);
    FPickButton = MakeViewButton(this, FClientPanel, 20, kPickGroup, kPickHint);
    FPickButton->OnClick = TNotifyEvent(this, &TBaseCatView::ButtonClick);
    FSearchButton = MakeViewButton(this, FClientPanel, 22, kSearchGroup, kSearchHint);
    FSearchButton->OnClick = TNotifyEvent(this, &TBaseCatView::ButtonClick);
    // Among right-aligned controls the horizontal position decides the order, so starting one
    // pixel further right puts the search button to the right of the pick button.
    FSearchButton->SetLeft(FPickButton->Left() + 1);
}

// The container was told of this view by RegisterView and must be told that it goes, before the
// view's memory is released.
TBaseCatView::~TBaseCatView()
{
    if (FContainer) {
        FContainer->UnregisterView(this);
        FContainer = nullptr;
    }
}

// Called when another component is removed. Each stored pointer that equals it is dropped here,
// which is why the setters ask for FreeNotification on what they store.
void TBaseCatView::Notification(TComponent* AComponent, TOperation Operation)
{
    TPanel::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    // The image list was taken from the container in SetCatalogContainer, so both pointers go
    // together. They are cleared before ContainerChanged so that an override does not reach the
    // dying container.
    if (AComponent == FContainer) {
        FContainer = nullptr;
        FImageList = nullptr;
        ContainerChanged();
    }
    if (AComponent == FImageList)
        FImageList = nullptr;
    if (AComponent == FCheckBox)
        FCheckBox = nullptr;
    if (AComponent == FOwnButton)
        FOwnButton = nullptr;
    // Element buttons may be deleted from outside; this keeps UpdateElementButtons from walking
    // over a deleted one.
    FElementButtons.erase(std::remove(FElementButtons.begin(), FElementButtons.end(), AComponent),
                          FElementButtons.end());
    FCatalogButtons.erase(std::remove(FCatalogButtons.begin(), FCatalogButtons.end(), AComponent),
                          FCatalogButtons.end());
}

// Leaves the old container completely before joining the new one: registration, notification and
// pictures. ContainerChanged runs after the pointer has changed but before the view is registered
// with the new container.
void TBaseCatView::SetCatalogContainer(TBaseCatContainer* container)
{
    if (container == FContainer)
        return;
    if (FContainer) {
        FContainer->UnregisterView(this);
        FContainer->RemoveFreeNotification(this);
        SetImageList(nullptr);
    }
    FContainer = container;
    ContainerChanged();
    // A container that is already being destroyed gets neither a registration nor a notification
    // request.
    if (!FContainer || FContainer->Destroying())
        return;
    FContainer->FreeNotification(this);
    FContainer->RegisterView(this);
    SetImageList(FContainer->ImageList());
    FPickButton->SetImageIndex(FContainer->PickButtonImage);
    FSearchButton->SetImageIndex(FContainer->SearchButtonImage);
}

// Passes the list on to the fixed buttons directly and to the toggle buttons through
// RebuildToggleButtons. The notification request lets Notification clear the pointer if the list
// is freed first.
void TBaseCatView::SetImageList(TImageList* images)
{
    if (FImageList && FImageList != images)
        FImageList->RemoveFreeNotification(this);
    FImageList = images;
    if (FImageList)
        FImageList->FreeNotification(this);
    FPickButton->SetImages(images);
    FSearchButton->SetImages(images);
    if (FOwnButton)
        FOwnButton->SetImages(images);
    RebuildToggleButtons();
}

// ---- catalogue sets

void TBaseCatView::SetCatalogs(const TCatalogIDs& set)
{
    // Must be computed before FCatalogs is replaced: it tells whether the set only shrinks or also
    // brings in other catalogues.
    const bool within = SetContains(FCatalogs, set);
    FCatalogs = set;
    // Either way FActive and FToggle end up as subsets of FCatalogs. Going from {1, 2, 3} to {1,
    // 2} with {1, 3} active and {3} toggled leaves {1} active and no toggle, and the button of 3
    // is deleted.
    if (within) {
        if (!SetContains(FCatalogs, FActive))
            FActive = Intersect(FActive, FCatalogs);
        SetToggleCatalogs(Intersect(FToggle, FCatalogs));
    } else {
        // A catalogue that is new in the set is offered but neither active nor toggled until the
        // other setters name it.
        FActive = Intersect(FActive, FCatalogs);
        FToggle = Intersect(FToggle, FCatalogs);
        RebuildToggleButtons();
    }
}

// A set with even one catalogue outside FCatalogs is ignored as a whole, not trimmed. SetCatalogs
// therefore has to come first.
void TBaseCatView::SetActiveCatalogs(const TCatalogIDs& set)
{
    if (!SetContains(FCatalogs, set))
        return;
    FActive = set;
    RebuildToggleButtons();
}

// Follows the same rule as SetActiveCatalogs: a set that is not a subset of FCatalogs changes
// nothing.
void TBaseCatView::SetToggleCatalogs(const TCatalogIDs& set)
{
    if (!SetContains(FCatalogs, set))
        return;
    FToggle = set;
    RebuildToggleButtons();
}

// Brings the buttons in line with FToggle: surplus ones are deleted, absent ones created, and
// those that stay keep their up or down state. The first loop walks a copy because it erases from
// FCatalogButtons.
void TBaseCatView::RebuildToggleButtons()
{
    // Buttons of catalogues that left the toggle set go.
    for (TSpeedButtonCatalog* b : std::vector<TSpeedButtonCatalog*>(FCatalogButtons)) {
        TCatalogID id;
        if (!CatalogIDByNumber(b->CatalogNumber, id) || !FToggle.count(id)) {
            // The pointer leaves the list before the delete, so nothing that runs during the
            // deletion can find the button there.
            FCatalogButtons.erase(std::remove(FCatalogButtons.begin(), FCatalogButtons.end(), b),
                                  FCatalogButtons.end());
            delete b;
        }
    }
    for (TCatalogID id : FToggle) {
        const int number = CatalogNumber(id);
        TSpeedButtonCatalog* b = FindCatalogButton(number);
        if (!b) {
            b = new TSpeedButtonCatalog(this);
            b->CatalogNumber = number;
            b->SetParent(FClientPanel);
            b->SetWidth(22);
            b->SetHeight(20);
            b->SetGroupIndex(number);
            b->SetAllowAllUp(true);
            b->SetFlat(true);
            b->SetHint(std::string(kToggleHint).append(CatalogTitle(id)));
            b->SetShowHint(true);
            b->SetAlign(alRight);
            // FActive gives only the starting state. From here on the button's own state decides
            // in UpdateActiveIds.
            b->SetDown(FActive.count(id) > 0);
            b->OnClick = TNotifyEvent(this, &TBaseCatView::ButtonClick);
            FCatalogButtons.push_back(b);
        }
        // Done for existing buttons too, since this is how a new image list or container reaches
        // them.
        b->SetImages(FImageList);
        b->SetImageIndex(GetCatalogImageIndex(number));
    }
    UpdateActiveIds();
}

// Null means that the catalogue has no toggle button, in which case UpdateActiveIds falls back to
// FActive.
TSpeedButtonCatalog* TBaseCatView::FindCatalogButton(int catalog) const
{
    for (TSpeedButtonCatalog* b : FCatalogButtons)
        if (b->CatalogNumber == catalog)
            return b;
    return nullptr;
}

// Switches a catalogue on from code. False means nothing changed: there is no button for it, or it
// is down already. Setting Down runs no click handler, so the active list is recomputed by hand;
// unlike ButtonClick, this does not call Reload.
bool TBaseCatView::ActivateCatalog(int catalog)
{
    TSpeedButtonCatalog* b = FindCatalogButton(catalog);
    if (!b || b->Down())
        return false;
    b->SetDown(true);
    UpdateActiveIds();
    return true;
}

// Answers from the last computed list, so a change made while FUpdateCount is above zero shows
// only after the final EndUpdate.
bool TBaseCatView::IsCatalogActive(int catalog) const { return IntIDsContain(catalog, FActiveIds); }

// Tests the full catalogue set and not the active part, so an element of a catalogue that is
// switched off still counts as offered.
bool TBaseCatView::IsOfferedElement(const TBaseElement* element) const
{
    TCatalogID id;
    return element && CatalogIDByNumber(element->GetCatalogID(), id) && FCatalogs.count(id) > 0;
}

// The recomputation held back during the update happens when the count reaches zero. A surplus
// call cannot push the count below zero.
void TBaseCatView::EndUpdate()
{
    if (FUpdateCount > 0)
        --FUpdateCount;
    if (FUpdateCount == 0)
        UpdateActiveIds();
}

// Rebuilds FActiveIds in the order of FCatalogs. A catalogue with a toggle button counts by the
// button, one without by FActive. With catalogues 1, 2 and 3, FActive {1} and a single button, for
// 2, that is down, the result is 1 and 2.
void TBaseCatView::UpdateActiveIds()
{
    if (FUpdateCount != 0)
        return;
    FActiveIds.clear();
    for (TCatalogID id : FCatalogs) {
        const int number = CatalogNumber(id);
        TSpeedButtonCatalog* b = FindCatalogButton(number);
        if (b ? b->Down() : FActive.count(id) > 0)
            FActiveIds.push_back(number);
    }
    // Raised after each recomputation, including those that give the same list as before.
    OnActiveCatalogsChanged(this);
}

// ---- pictures and hints

int TBaseCatView::GetCatalogImageIndex(int catalog)
{
    return FContainer ? FContainer->GetCatalogImageIndex(catalog) : -1;
}

// The container's answer comes first. Without a container the picture of the element's catalogue
// is used, and commands get -1. The event runs last, and the element it receives may be null.
int TBaseCatView::GetElementImageIndex(TBaseElement* element)
{
    int index = -1;
    if (FContainer)
        index = FContainer->GetElementImageIndex(element);
    else if (element && !dynamic_cast<TCommandElement*>(element) && element->Catalog())
        index = element->Catalog()->ImageIndex;
    OnGetImageForElement(this, element, index);
    return index;
}

std::string TBaseCatView::GetFavouritesHint() const
{
    std::string kind = "\xDD\xEB\xE5\xEC\xE5\xED\xF2\xFB";  // Элементы
    // Realty objects win wherever they stand in the set; otherwise the first catalogue alone
    // chooses the word. A set starting with catalogue 3 gets the word for regions even if
    // organisations follow, and an unlisted number keeps the general word.
    if (FCatalogs.count(cidRealtyObjects)) {
        kind = "\xEE\xE1\xFA\xE5\xEA\xF2\xFB \xED\xE5\xE4\xE2\xE8\xE6\xE8\xEC\xEE\xF1\xF2\xE8";  // объекты недвижимости
    } else if (!FCatalogs.empty()) {
        switch (CatalogNumber(*FCatalogs.begin())) {
        case 1: case 2: kind = "\xCE\xF0\xE3\xE0\xED\xE8\xE7\xE0\xF6\xE8\xE8"; break;  // Организации
        case 3: kind = "\xD0\xE5\xE3\xE8\xEE\xED\xFB"; break;                          // Регионы
        case 10: kind = "\xCE\xF2\xE4\xE5\xEB\xFB"; break;                             // Отделы
        case 19: case 20: case 46: case 47: kind = "\xDD\xEC\xE8\xF2\xE5\xED\xF2\xFB"; break;  // Эмитенты
        case 21: case 22: case 29: case 30: kind = "\xCF\xF0\xE8\xE7\xED\xE0\xEA\xE8"; break;  // Признаки
        case 26: case 27: case 28: kind = "\xCE\xE1\xEB\xE8\xE3\xE0\xF6\xE8\xE8"; break;       // Облигации
        case 31: case 33: kind = "\xC8\xED\xF1\xF2\xF0\xF3\xEC\xE5\xED\xF2\xFB"; break;        // Инструменты
        case 40: case 41: kind = "\xCA\xEE\xF2\xF0\xE0\xE3\xE5\xED\xF2\xFB"; break;            // Котрагенты
        default: break;
        }
    }
    return std::string("\xC8\xE7\xE1\xF0\xE0\xED\xED\xFB\xE5 ").append(kind);  // Избранные
}

// The favourites button exists only while the index is zero or more; a negative index deletes it.
void TBaseCatView::SetOwnImageIndex(int index)
{
    FOwnImageIndex = index;
    if (index < 0) {
        delete FOwnButton;
        FOwnButton = nullptr;
        return;
    }
    if (!FOwnButton) {
        FOwnButton = MakeViewButton(this, FClientPanel, 22, kPickGroup, GetFavouritesHint());
        FOwnButton->FreeNotification(this);
        FOwnButton->OnClick = TNotifyEvent(this, &TBaseCatView::ButtonClick);
        // Right of the pick button: aligned right, it goes before it.
        FOwnButton->SetLeft(FPickButton->Left() + FPickButton->Width());
        FOwnButton->SetImages(FImageList);
    }
    // Refreshed for an existing button as well, because the word in the hint depends on the
    // catalogue set at the time of the call.
    FOwnButton->SetHint(GetFavouritesHint());
    FOwnButton->SetImageIndex(index);
}

// The button is owned by the view, and the returned pointer is for further set-up by the caller.
// Deleting the button is allowed: the free notification takes it out of FElementButtons.
TSpeedButtonElement* TBaseCatView::AddElementButton(TBaseElement* element, const std::string& strip,
                                                    const std::string& hint, int frame, int groupIndex)
{
    auto* b = new TSpeedButtonElement(this);
    b->FreeNotification(this);
    b->SetFlat(true);
    b->SetTransparent(false);
    b->SetAllowAllUp(true);
    b->SetGroupIndex(groupIndex);
    b->SetHint(hint);
    b->SetShowHint(true);
    b->Element = element;
    b->SetImages(GetResImageList());
    b->SetImageIndex(GetResImageIndex(strip, frame));
    b->SetWidth(22);
    b->SetHeight(20);
    b->SetParent(FClientPanel);
    b->SetAlign(alRight);
    // Starting at the panel's right edge places the new button to the right of those already
    // there.
    b->SetLeft(FClientPanel->Width());
    FElementButtons.push_back(b);
    // Needs Element to be set and matches the button to a selection made before it was added.
    b->UpdateDown();
    return b;
}

// Buttons with AutoState off keep the state their user gave them. The exception is for a caller
// that has just been clicked and set its own state.
void TBaseCatView::UpdateElementButtons(TSpeedButtonElement* except)
{
    for (TSpeedButtonElement* b : FElementButtons)
        if (b != except && b->AutoState)
            b->UpdateDown();
}

// The box is moved onto the view's panel. A box that it replaces is neither deleted nor moved, it
// only stops being tracked.
void TBaseCatView::SetCheckBox(TCheckBox* box)
{
    if (FCheckBox)
        FCheckBox->RemoveFreeNotification(this);
    FCheckBox = box;
    if (!box)
        return;
    box->FreeNotification(this);
    box->SetParent(FClientPanel);
    box->SetAlign(alLeft);
}

// Gives the container's popup tree only while this view is the one using it. Null covers no
// container, no tree, and a tree taken over by another view.
TPopupTreeView* TBaseCatView::GetOwnPopupTree() const
{
    TPopupTreeView* t = FContainer ? FContainer->PopupTreeIfAny() : nullptr;
    return t && t->OwnerView == this ? t : nullptr;
}

bool TBaseCatView::PickListShown() const
{
    TPopupTreeView* t = GetOwnPopupTree();
    return t && t->Visible();
}

TBaseCatView* PickListOwner(TPopupTreeView* tree) { return tree ? tree->OwnerView : nullptr; }

// ---- buttons

void TBaseCatView::ButtonClick(TObject* sender)
{
    if (sender == FSearchButton) {
        // The click left the button down because of its group; the search has no lasting state to
        // show.
        FSearchButton->SetDown(false);
        ShowCatSearch(this);
        return;
    }
    if (sender == FPickButton || (FOwnButton && sender == FOwnButton)) {
        auto* b = static_cast<TWTSpeedButton*>(sender);
        // WndProc sets this flag when the press that cancels the list came from the list's own
        // button. This click then releases the button and must not open a list again.
        if (FPickClosing) {
            FPickClosing = false;
            b->SetDown(false);
            return;
        }
        if (PickListShown()) {
            ClosePickList(false);
            return;
        }
        ShowPickList(b);
        return;
    }
    // The click has already changed the button's state, so the active list is recomputed first and
    // Reload works with the new one.
    if (dynamic_cast<TSpeedButtonCatalog*>(sender)) {
        UpdateActiveIds();
        Reload();
    }
}

// ---- loading

void TBaseCatView::CorrectElementList(TElements& list, bool forPickList)
{
    // For the pick list an assigned OnFilterElementList replaces OnCorrectElementList; the two are
    // not run one after the other.
    if (forPickList && OnFilterElementList.Assigned())
        OnFilterElementList(this, list);
    else
        OnCorrectElementList(this, list);
}

// Without a container or client the list is empty, yet the correcting event still runs and may
// fill it.
void TBaseCatView::LoadElements(TElements& list, bool forPickList)
{
    list.clear();
    if (FContainer && FContainer->CatalogClient())
        FContainer->CatalogClient()->CollectVisibleElements(list, FActiveIds);
    CorrectElementList(list, forPickList);
}

// Favourites are kept for the whole container, so those of catalogues not active in this view are
// left out here.
void TBaseCatView::LoadFavourites(TElements& list, bool forPickList)
{
    list.clear();
    if (FContainer)
        for (TBaseElement* e : FContainer->Favourites())
            if (IsCatalogActive(e->GetCatalogID()))
                list.push_back(e);
    CorrectElementList(list, forPickList);
}

void TBaseCatView::LoadElementsByName(const std::string& text, TElements& list)
{
    if (FContainer && FContainer->CatalogClient())
        FContainer->CatalogClient()->SearchElements(list, FActiveIds, text);
    CorrectElementList(list, false);
}

// Loads the list afresh and keeps the selection if it survives. DoSelected runs at the end in each
// case, so listeners of OnSelected hear of a reload even when the selection stays the same.
void TBaseCatView::ReloadElements()
{
    FBusy = true;
    TBaseElement* remembered = FSelected;
    TElements list;
    bool loaded = false;
    // A failure while loading is not passed on: loaded stays false and the selection ends up null.
    try {
        UpdateActiveIds();
        if (FContainer && FContainer->CatalogClient()) {
            LoadElements(list, false);
            SetElementList(list);
            loaded = true;
        }
    } catch (...) {
    }
    FBusy = false;
    OnCorrectSelectedElement(this, remembered);
    // Checked after the event has run, so the element has to be in the freshly loaded list by
    // then. The comparison is by pointer.
    if (loaded && remembered && std::find(list.begin(), list.end(), remembered) == list.end())
        remembered = nullptr;
    if (!loaded)
        remembered = nullptr;
    DoSelected(nullptr, remembered);
}

void TBaseCatView::SelectElement(TBaseElement* element) { DoSelected(nullptr, element); }

// The common end of each selection. The control is null when code selects, and otherwise the
// button, tree or drag object behind it. FSelected changes before OnSelected, so a handler that
// asks for the selection sees the new element.
void TBaseCatView::DoSelected(TObject* ownerControl, TBaseElement* element)
{
    FSelected = element;
    // The former value is restored instead of false because calls nest: a handler of OnSelected
    // may select again, and the inner call must not end the busy state of the outer one.
    const bool was = FBusy;
    FBusy = true;
    try {
        OnSelected(this, ownerControl, element);
    } catch (...) {
        FBusy = was;
        throw;
    }
    FBusy = was;
    UpdateElementButtons();
}

// A group is worth showing when at least one member is visible and in an active catalogue. An
// element that is no group, or an empty group, gives false.
bool TBaseCatView::CanShowGroup(TBaseElement* group)
{
    auto* g = dynamic_cast<TBaseGroupedElement*>(group);
    if (!g || g->MemberCount() == 0)
        return false;
    for (int i = 0; i < g->MemberCount(); ++i)
        if (TBaseElement* m = g->GetMember(i); m && m->IsVisible() && IsCatalogActive(m->GetCatalogID()))
            return true;
    return false;
}

// A null element starts as not allowed and any other as allowed, before the event is asked.
bool TBaseCatView::CanPick(TBaseElement* element)
{
    bool allowed = element != nullptr;
    OnCanPick(this, element, allowed);
    return allowed;
}

void TBaseCatView::SelectCommand(TObject*, TCommandElement* command)
{
    // The edit command is carried out here and is then announced like the other commands.
    if (command && FContainer && command == FContainer->EditCommand())
        FContainer->EditFavourites(this);
    OnSelectedCommand(command);
}

// ---- the pick list

void TBaseCatView::FillPickTreeNode(TPopupTreeView* tree, TTreeElementObject* parent, TNodeObjects& objects,
                                    const TElements& list)
{
    if (FContainer)
        FContainer->FillTree(this, tree, objects, list, parent);
}

// Adds the special rows that stand above the ordinary ones, which ShowPickList adds afterwards.
// The number given to each row rises in the intended order: -100 for editing, -92 to -89 for the
// user's own elements, -50 for the recent group.
void TBaseCatView::FillPickList(TPopupTreeView* tree, TElements& list)
{
    if (!tree || tree->OwnerView != this || !FContainer)
        return;
    const bool own = FOwnButton && tree->Button == FOwnButton;
    if (own) {
        if (OwnShowEditCommand) {
            TTreeElementObjectEx* row = AddTreeElementNode(tree, nullptr, FContainer->EditCommand(), -100);
            // The separating line is drawn only when rows will follow it.
            row->LineBelow = !list.empty();
        }
    } else if (PickListFlags != 0 && FContainer->CatalogClient() && FContainer->CatalogClient()->CheckCurrentUser()) {
        TUserElement* user = FContainer->CatalogClient()->GetCurrentUser();
        auto inList = [&](TBaseElement* e) { return e && std::find(list.begin(), list.end(), e) != list.end(); };
        TBaseElement* section = user ? user->GetSection() : nullptr;
        TBaseElement* org = user ? user->GetOrganization() : nullptr;
        // The organisation's parent counts as the region only if it belongs to the regions
        // catalogue; an organisation may have another kind of parent or none.
        TBaseElement* region = org && org->GetParent() && org->GetParent()->GetCatalogID() == kCatRegions
                                   ? org->GetParent()
                                   : nullptr;
        // Each row is a bit of PickListFlags. A value of 5 is 1 + 4 and offers the user and the
        // organisation, with the separating line under the organisation. Elements that are null or
        // absent from the list are skipped.
        const std::pair<int, std::pair<TBaseElement*, int>> own4[] = {
            {1, {user, -92}}, {2, {section, -91}}, {4, {org, -90}}, {8, {region, -89}}};
        TTreeElementObjectEx* last = nullptr;
        for (const auto& [bit, row] : own4)
            if ((PickListFlags & bit) && inList(row.first))
                last = AddTreeElementNode(tree, nullptr, row.first, row.second);
        if (last)
            last->LineBelow = !list.empty();
    }
    // With a filter assigned an empty list is an expected result, so a disabled row tells the user
    // so.
    if (list.empty() && OnFilterElementList.Assigned()) {
        TTreeElementObjectEx* row = AddTreeElementNode(tree, nullptr, FContainer->EmptyMarker(), 1000);
        row->Enabled = false;
    }
    if (!own) {
        // The recent group: recent elements of the list, newest first.
        TTreeElementObjectEx* group = nullptr;
        TTreeElementObjectEx* last = nullptr;
        int key = -19;
        int shown = 0;
        for (TBaseElement* e : FContainer->Recent()) {
            // Counts the rows shown, not the entries visited, so recent elements that are not in
            // this list do not use up the limit.
            if (shown >= kRecentPerCatalog)
                break;
            if (std::find(list.begin(), list.end(), e) == list.end())
                continue;
            // Created with the first matching element, so a group without rows never appears.
            if (!group)
                group = AddTreeElementNode(tree, nullptr, FContainer->RecentGroupCommand(), -50);
            last = AddTreeElementNode(tree, group, e, key++);
            last->ShowPath = RecentPath;
            ++shown;
        }
        if (last)
            last->LineBelow = true;
        // ClosePickList reads this node to remember whether the group was open. It is set to null
        // when there is no group, so no node of an earlier filling remains.
        tree->RecentNode = group ? group->Node : nullptr;
        if (group && FContainer->RecentGroupExpanded)
            tree->SetExpanded(group->Node, true);
    }
    OnCorrectPickList(this, tree, list);
}

// Prepares the shared tree for this view, fills it, places it under the panel and shows it. A null
// button is allowed and skips the alignment to a button.
void TBaseCatView::ShowPickList(TControl* button)
{
    if (!FContainer)
        return;
    TPopupTreeView* tree = FContainer->PopupTree();
    // Already open for this view: the rows and the position stay, only the colour is refreshed.
    if (tree->OwnerView == this && tree->Visible()) {
        tree->SetColor(PickListColor);
        return;
    }
    if (tree->Visible())
        tree->HidePopup();
    tree->ClearRows();
    tree->SetMiscOptions(tree->MiscOptions() - TVTMiscOptions{toCheckSupport});
    // The tree asks to be told when its owner view is freed. That request moves from the former
    // view to this one.
    if (tree->OwnerView && tree->OwnerView != this)
        tree->OwnerView->RemoveFreeNotification(tree);
    tree->OwnerView = this;
    FreeNotification(tree);
    tree->RowCount = PickRowCount;
    tree->OnClose = TPickCloseEvent(this, &TBaseCatView::PickListClosed);
    tree->SetColor(PickListColor);
    // ClosePickList releases this button, and WndProc and FillPickList compare against it, so it
    // has to be set before filling.
    tree->Button = dynamic_cast<TSpeedButton*>(button) ? button : nullptr;

    const bool own = FOwnButton && button == FOwnButton;
    TElements list;
    if (own)
        LoadFavourites(list, true);
    else
        LoadElements(list, true);

    tree->BeginUpdate();
    try {
        FillPickList(tree, list);
        if (own) {
            const int count = int(list.size());
            // Numbers the favourites below zero in list order: three of them get -3, -2 and -1.
            // Sorting is then switched off so that the order of the favourites stays as loaded.
            for (int i = 0; i < count; ++i)
                AddTreeElementNode(tree, nullptr, list[size_t(i)], i - count);
            tree->Sorted = false;
            tree->SetAutoOptions(tree->AutoOptions() - TVTAutoOptions{toAutoSort});
        } else {
            if (!list.empty()) {
                bool handled = false;
                // The container's event may fill the tree itself; by setting handled it suppresses
                // the standard filling.
                FContainer->OnFillTree(this, tree, handled, tree->NodeObjects, list);
                if (!handled)
                    FillPickTreeNode(tree, nullptr, tree->NodeObjects, list);
            }
            tree->Sorted = true;
            tree->SetAutoOptions(tree->AutoOptions() + TVTAutoOptions{toAutoSort});
        }
    } catch (...) {
        // The update has to be closed on failure too, or the tree would stay locked for the views
        // that use it later.
        tree->EndUpdate();
        throw;
    }
    tree->EndUpdate();
    if (tree->Sorted)
        tree->SortTree(0, sdAscending);

    UpdateTreeShowRoot(tree);
    if (FSelected) {
        for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNext(n)) {
            TTreeElementObject* o = GetTreeElementObject(tree, n);
            // The element can also stand among the special rows at the top. Skipping the extended
            // row objects puts the focus on its ordinary row.
            if (o && o->Element == FSelected && !dynamic_cast<TTreeElementObjectEx*>(o)) {
                tree->ScrollIntoView(n, false);
                tree->SetFocusedNode(n);
                tree->SetSelected(n, true);
                break;
            }
        }
    }

    // Size: rows fitted; as wide as the view less 30 unless a row needs
    // more, but at most twice the view.
    tree->Font()->Assign(*Font());
    const TPoint origin = FClientPanel->ClientToScreen({0, FClientPanel->Height()});
    tree->SetBounds(origin.X, origin.Y, tree->Width(), tree->Height());
    tree->FitHeight();
    const int need = tree->NeededWidth();
    // A view 150 wide gives at least 120. A need of 100 gives 120, a need of 200 gives 200, and a
    // need of 400 is cut to 300.
    const int width = need <= Width() - 30 ? Width() - 30 : std::min(need, Width() * 2);
    int left = origin.X;
    // Moves a list that ends short of the button to the right until the edges meet. Starting at
    // 100 with a width of 120 and a button ending at 248, the left edge becomes 128.
    if (button) {
        const int buttonRight = button->ClientToScreen({button->Width(), 0}).X;
        if (left + width < buttonRight)
            left = buttonRight - width;
    }
    const TRect screen = Screen->MonitorFromPoint(origin).BoundsRect;
    if (left + width > screen.Right)
        left = screen.Right - width;
    // Checked after the right edge, so a list wider than the screen keeps its left side visible.
    if (left < screen.Left)
        left = screen.Left;
    tree->SetBounds(left, origin.Y, width, tree->Height());
    tree->Header()->AutoFitColumns();
    tree->SetVisible(true);
    tree->Widget()->show();
    tree->Widget()->raise();
    if (tree->Button)
        if (auto* sb = dynamic_cast<TSpeedButton*>(tree->Button))
            sb->SetDown(true);
    Invalidate();
    // The keys are handled by the view's KeyDown and KeyPress, so the view and not the list takes
    // the focus.
    if (CanFocus())
        SetFocus();
}

// Closes the list and, with takeFocused, carries out the focused row. It does nothing if the list
// is not open or belongs to another view.
void TBaseCatView::ClosePickList(bool takeFocused)
{
    TPopupTreeView* tree = GetOwnPopupTree();
    if (!tree || !tree->Visible())
        return;
    try {
        if (auto* sb = dynamic_cast<TSpeedButton*>(tree->Button))
            sb->SetDown(false);
        // The element is read before the list is hidden and its rows are cleared, because the row
        // object may not be there afterwards.
        TBaseElement* picked = nullptr;
        if (takeFocused)
            if (TTreeElementObject* o = GetTreeElementObject(tree, tree->FocusedNode()))
                picked = o->Element;
        if (TControl* capture = GetCaptureControl())
            capture->Perform(WM_CANCELMODE);
        tree->HidePopup();
        // Stored in the container, so the next list opened by any of its views starts with the
        // group in the same state.
        if (FContainer)
            FContainer->RecentGroupExpanded = tree->RecentNode && tree->Expanded(tree->RecentNode);
        Invalidate();
        if (picked) {
            if (auto* cmd = dynamic_cast<TCommandElement*>(picked)) {
                // The heading of the recent group is a command only in form; picking it just
                // closes the list.
                if (!FContainer || cmd != FContainer->RecentGroupCommand())
                    SelectCommand(tree, cmd);
            } else {
                if (FContainer)
                    FContainer->AddRecent(picked);
                DoSelected(tree, picked);
            }
        }
        // Selection handlers may have opened the list again or let another view take it. The rows
        // are cleared only if the tree is still this view's and still hidden.
        if (GetOwnPopupTree() == tree && !tree->Visible())
            tree->ClearRows();
    } catch (...) {
        // A failing pick leaves the list closed.
    }
}

void TBaseCatView::PickListClosed(TObject*, bool takeFocused) { ClosePickList(takeFocused); }

// ---- keys and focus

void TBaseCatView::KeyDown(uint16_t& Key, TShiftState Shift)
{
    if (PickListShown()) {
        if (Key == VK_RETURN) {
            Key = 0;
            ClosePickList(true);
            return;
        }
        if (Key == VK_ESCAPE) {
            Key = 0;
            ClosePickList(false);
            return;
        }
        // Shift, Ctrl and Alt on their own go the usual way. Other keys are handed to the tree and
        // zeroed, so they have no second effect in the view.
        if (Key != VK_SHIFT && Key != VK_CONTROL && Key != VK_MENU) {
            GetOwnPopupTree()->HandKey(Key);
            Key = 0;
            return;
        }
    }
    TPanel::KeyDown(Key, Shift);
}

void TBaseCatView::KeyPress(char& Key)
{
    if (PickListShown()) {
        // The cast matters where char is signed: the letter 0xCF would be -49 and fail the test.
        // Control characters such as backspace (8) are swallowed without reaching the type-ahead.
        if (uint8_t(Key) >= 0x20)
            GetOwnPopupTree()->TypeAhead(Key);
        Key = 0;
        return;
    }
    TPanel::KeyPress(Key);
}

bool TBaseCatView::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos)
{
    if (TPopupTreeView* tree = GetOwnPopupTree(); tree && tree->Visible()) {
        // The offset is zero at the top and negative further down. With rows 18 high, one turn up
        // takes -90 to -36, which is three rows, whatever the size of the wheel delta.
        tree->SetOffsetY(tree->OffsetY() + (WheelDelta > 0 ? 3 : -3) * tree->DefaultNodeHeight());
        return true;
    }
    return TPanel::DoMouseWheel(Shift, WheelDelta, MousePos);
}

void TBaseCatView::DoExit()
{
    TPanel::DoExit();
    TPopupTreeView* tree = GetOwnPopupTree();
    if (!tree || !tree->Visible())
        return;
    // A desktop that activated the list's window: activation and focus go
    // straight back, the list stays open.
    if (tree->WidgetAllocated() && tree->Widget()->isActiveWindow()) {
        if (TCustomForm* form = GetParentForm())
            form->Widget()->activateWindow();
        if (CanFocus())
            SetFocus();
        return;
    }
    // The focus went to one of the view's own controls.
    if (QWidget* now = QApplication::focusWidget(); now && WidgetAllocated() && Widget()->isAncestorOf(now))
        return;
    // The focus really left the view, so the list closes without picking anything.
    ClosePickList(false);
}

void TBaseCatView::WndProc(TMessage& Message)
{
    if (Message.Msg == CM_CANCELMODE && PickListShown()) {
        // The message carries the pressed control. A press on the list itself or on the view
        // leaves it open, and a press on its button is left to ButtonClick. Other senders, null
        // included, close it without a pick.
        auto* sender = reinterpret_cast<TControl*>(Message.LParam);
        TPopupTreeView* tree = GetOwnPopupTree();
        if (sender && sender == tree->Button)
            FPickClosing = true;
        else if (sender != this && sender != tree)
            ClosePickList(false);
    }
    TPanel::WndProc(Message);
}

// ---- drag and drop

TDragBaseObj* TBaseCatView::BuildDragObj(TObject* control)
{
    // The subscribers of the action list decide what the dragged control stands for. The result is
    // null when there is no action list or nobody recognises the control. The caller owns the
    // object, and both callers hold it in a unique_ptr.
    TExActionList* list = ExActionList();
    if (!list)
        return nullptr;
    TDragBaseObj* obj = nullptr;
    list->Subscribers()->DetectDragObj(this, control, obj);
    return obj;
}

void TBaseCatView::ViewDragOver(TObject*, TObject* source, bool& accept)
{
    // Refused until proven otherwise: a view does not accept its own drag, and other sources need
    // a main element from an offered catalogue.
    accept = false;
    if (source == this)
        return;
    std::unique_ptr<TDragBaseObj> obj(BuildDragObj(source));
    accept = obj && IsOfferedElement(obj->GetMainElement());
}

void TBaseCatView::ViewDragDrop(TObject*, TObject* source)
{
    std::unique_ptr<TDragBaseObj> obj(BuildDragObj(source));
    if (!obj)
        return;
    TBaseElement* main = obj->GetMainElement();
    // The drag object is passed as the originating control and is freed when this method returns,
    // so handlers of OnSelected must not keep the pointer.
    if (main && IsOfferedElement(main))
        DoSelected(obj.get(), main);
    if (main && FContainer)
        FContainer->AddRecent(main);
}

void TBaseCatView::DoTreeDragOver(TObject* sender, TObject* source, int x, int y, TDragState state, bool& accept)
{
    // An assigned handler replaces the view's own check completely, so it has to set accept
    // itself.
    if (OnDragOver.Assigned())
        OnDragOver(sender, source, x, y, state, accept);
    else
        ViewDragOver(sender, source, accept);
}

void TBaseCatView::DoTreeDragDrop(TObject* sender, TObject* source, int x, int y)
{
    if (OnDragDrop.Assigned())
        OnDragDrop(sender, source, x, y);
    else
        ViewDragDrop(sender, source);
}

void TBaseCatView::ElementRepaint(TBaseCatContainer* container, TBaseElement* element, int catalog)
{
    // Elements of catalogues that are not active here cause neither a repaint nor the event.
    if (!IsCatalogActive(catalog))
        return;
    if (container != FContainer)
        if (TPopupTreeView* tree = GetOwnPopupTree(); tree && tree->Visible())
            RepaintElementInTree(tree, element);
    OnElementRepaint(this, container, element);
}
