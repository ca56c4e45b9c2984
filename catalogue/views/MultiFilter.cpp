/*
 * Filters a list by catalogue elements, by one picked element or by search text. TMultiFilter
 * joins a picker with a side frame that holds a tree and a group list; a pick in either reaches
 * ElementSelected, which copies it to the other, and UpdateResults turns the selection or the
 * group into FResults and calls Change. Flags such as FInChange, FEcho, FSetting and FInSet mark
 * changes made in code, so that their echoes are not handled as new input. A catalogue container
 * must be set before a state is loaded, since saved element references are resolved through it.
 */
#include "catalogue/views/MultiFilter.h"

#include <algorithm>
#include <unordered_set>

#include "SDK/UnitLog.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/Tags.h"
#include "catalogue/views/CatSearch.h"
#include "client/ExActions.h"
#include "controls/ExControls.h"
#include "controls/WTSystemButton.h"
#include "platform/core/stringlist.h"

namespace {

const char* const kSwitchHint =
    "\xC2\xEA\xEB\xFE\xF7\xE8\xF2\xFC/\xC2\xFB\xEA\xEB\xFE\xF7\xE8\xF2\xFC \xF4\xE8\xEB\xFC\xF2\xF0";  // Включить/Выключить фильтр
const char* const kChoose = "\xC2\xFB\xE1\xEE\xF0";  // Выбор
const char* const kAsGroupHint =
    "\xC2\xEA\xEB\xFE\xF7\xE8\xF2\xFC\\\xC2\xFB\xEA\xEB\xFE\xF7\xE8\xF2\xFC \xEE\xF2\xEE\xE1\xF0\xE0\xE6\xE5\xED\xE8\xE5 "
    "\xF1\xEF\xE8\xF1\xEA\xE0";  // Включить\Выключить отображение списка
const char* const kAddToList = "\xC4\xEE\xE1\xE0\xE2\xE8\xF2\xFC \xE2 \xF1\xEF\xE8\xF1\xEE\xEA";  // Добавить в список
const char* const kRemoveFromList =
    "\xD3\xE4\xE0\xEB\xE8\xF2\xFC \xE8\xE7 \xF1\xEF\xE8\xF1\xEA\xE0";  // Удалить из списка
const char* const kClearList = "\xCE\xF7\xE8\xF1\xF2\xE8\xF2\xFC \xF1\xEF\xE8\xF1\xEE\xEA";  // Очистить список
const char* const kShowList = "\xCF\xEE\xEA\xE0\xE7\xE0\xF2\xFC \xF1\xEF\xE8\xF1\xEE\xEA";  // Показать список
const char* const kHideList = "\xD1\xEA\xF0\xFB\xF2\xFC \xF1\xEF\xE8\xF1\xEE\xEA";  // Скрыть список
const char* const kPickRequests = "\xC2\xFB\xE1\xF0\xE0\xF2\xFC \xE7\xE0\xFF\xE2\xEA\xE8";  // Выбрать заявки
const char* const kSearch = "\xCF\xEE\xE8\xF1\xEA";  // Поиск
const char* const kCollapse =
    "\xD1\xE2\xE5\xF0\xED\xF3\xF2\xFC \xEF\xEE\xE4\xEA\xE0\xF2\xE0\xEB\xEE\xE3\xE8";  // Свернуть подкаталоги
const char* const kSeek = "\xC8\xF1\xEA\xE0\xF2\xFC";  // Искать
const char* const kSearchDescriptionHead = "\xCF\xEE\xE8\xF1\xEA \xF1\xF2\xF0\xEE\xEA\xE8 \"";  // Поиск строки "

constexpr int kRowHeight = 16;
constexpr int kToolBarHeight = 24;

TWTSpeedButton* ToolButton(TComponent* owner, TWinControl* parent, const std::string& strip, int frame,
                           const std::string& hint, TNotifyEvent onClick)
{
    auto* b = new TWTSpeedButton(owner);
    b->SetParent(parent);
    b->SetAlign(alLeft);
    b->SetWidth(23);
    b->SetFlat(true);
    b->SetImages(GetResImageList());
    b->SetImageIndex(GetResImageIndex(strip, frame));
    b->SetHint(hint);
    b->SetShowHint(true);
    b->OnClick = onClick;
    return b;
}

// False for null, since dynamic_cast of a null pointer gives null; SaveState relies on it when
// nothing is selected.
bool IsCommand(const TBaseElement* e) { return dynamic_cast<const TCommandElement*>(e) != nullptr; }

}  // namespace

// ---------------------------------------------------------------- layout and text functions

int GetChildControlsRight(TWinControl* control)
{
    // The result is the first free x after the visible children: one at 0 with width 50 gives 51.
    // Hidden children do not count, and an empty or null control gives 0.
    int right = 0;
    if (!control)
        return 0;
    for (int i = 0; i < control->ControlCount(); ++i)
        if (TControl* c = control->Controls(i); c && c->Visible())
            right = std::max(right, c->Left() + c->Width() + 1);
    return right;
}

// Spaces and tabs go first, so "Report...  " becomes "Report..." and then "Report". A text of just
// three dots is kept, because the length must exceed three; a space before the dots also stays.
std::string TrimTrailingEllipsis(const std::string& text)
{
    std::string s = text;
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    if (s.size() > 3 && s.compare(s.size() - 3, 3, "...") == 0)
        s.resize(s.size() - 3);
    return s;
}

std::string GetControlText(TObject* control)
{
    if (auto* edit = dynamic_cast<TCustomEdit*>(control))
        return edit->Text();
    // The focused column can be negative when no column has the focus; column 0 is read then.
    if (auto* tree = dynamic_cast<TVirtualStringTree*>(control))
        return tree->FocusedNode() ? tree->Text(tree->FocusedNode(), std::max(0, tree->FocusedColumn())) : std::string();
    return {};
}

int MeasureTextWidth(TFont* font, const std::string& text)
{
    TBitmap bmp;
    if (font)
        bmp.Canvas()->Font->Assign(*font);
    return bmp.Canvas()->TextWidth(text);
}

// ---------------------------------------------------------------- TFrameMultiFilter

TFrameMultiFilter::TFrameMultiFilter(TComponent* owner, TMultiFilter* filter) : TPanel(owner), FFilter(filter)
{
    AddRefRecourceImages();
    FHoldsImages = true;
    SetBevelOuter(bvNone);
    SetWidth(240);
    auto* divider = new TPanel(this);
    divider->SetParent(this);
    divider->SetAlign(alLeft);
    divider->SetWidth(6);
    divider->SetBevelOuter(bvNone);

    FTitle = new TPanel(this);
    FTitle->SetParent(this);
    FTitle->SetAlign(alTop);
    FTitle->SetHeight(20);
    FTitle->SetAlignment(taLeftJustify);
    FTitle->SetBevelOuter(bvNone);
    FTitle->SetColor(clBtnShadow);
    FTitle->Font()->SetColor(clWhite);
    FTitle->Font()->SetStyle({fsBold});
    FClose = new TWTSystemButton(this);
    FClose->SetParent(FTitle);
    FClose->SetSysBtnType(sbtTooltipClose);
    FClose->SetAlign(alRight);
    FClose->SetWidth(20);
    FClose->OnClick = TNotifyEvent(this, &TFrameMultiFilter::Clicked);

    FToolBar = new TPanel(this);
    FToolBar->SetParent(this);
    FToolBar->SetAlign(alTop);
    FToolBar->SetTop(20);
    FToolBar->SetHeight(kToolBarHeight);
    FToolBar->SetBevelOuter(bvNone);
    FAsGroup = ToolButton(this, FToolBar, "BTN_LIST", 2, kAsGroupHint, TNotifyEvent(this, &TFrameMultiFilter::Clicked));
    FAsGroup->SetDownImageIndex(GetResImageIndex("BTN_LIST", 1));
    // A group index other than zero together with AllowAllUp makes this single button a toggle
    // that can also be released. It starts down to match the group panel, which starts visible.
    FAsGroup->SetGroupIndex(23);
    FAsGroup->SetAllowAllUp(true);
    FAsGroup->SetDown(true);
    FChoose = new TCheckBox(this);
    FChoose->SetParent(FToolBar);
    FChoose->SetCaption(kChoose);
    FChoose->SetAlign(alLeft);
    FChoose->SetLeft(30);
    FChoose->SetHint(kSwitchHint);
    FChoose->SetShowHint(true);
    FChoose->SetTabStop(false);
    // Widened to its text, the mark and a margin.
    FChoose->SetWidth(std::max(FChoose->Width(), MeasureTextWidth(FChoose->Font(), kChoose) + 16 + 10));

    FGroupPanel = new TPanel(this);
    FGroupPanel->SetParent(this);
    FGroupPanel->SetAlign(alTop);
    FGroupPanel->SetTop(50);
    // Room for five rows, the small bar and two pixels more: 5 * 16 + 24 + 2 = 106.
    FGroupPanel->SetHeight(5 * kRowHeight + kToolBarHeight + 2);
    FGroupPanel->SetBevelOuter(bvNone);
    auto* groupBar = new TPanel(this);
    groupBar->SetParent(FGroupPanel);
    groupBar->SetAlign(alTop);
    groupBar->SetHeight(kToolBarHeight);
    groupBar->SetBevelOuter(bvNone);
    FAddButton = ToolButton(this, groupBar, "BTN_ARROWS", 1, kAddToList, TNotifyEvent(this, &TFrameMultiFilter::Clicked));
    FRemoveButton =
        ToolButton(this, groupBar, "BTN_ARROWS", 0, kRemoveFromList, TNotifyEvent(this, &TFrameMultiFilter::Clicked));
    FRemoveButton->SetLeft(24);
    FClearButton = ToolButton(this, groupBar, "BTN_LIST", 0, kClearList, TNotifyEvent(this, &TFrameMultiFilter::Clicked));
    FClearButton->SetLeft(48);
    FGroupList = new TImageListBox(this);
    FGroupList->SetParent(FGroupPanel);
    FGroupList->SetAlign(alClient);
    FGroupList->SetStyle(lbOwnerDrawFixed);
    FGroupList->SetItemHeight(kRowHeight);
    FGroupList->OnGetImageIndex = TGetItemImageIndexEvent(this, &TFrameMultiFilter::ListImage);
    FGroupList->OnDblClick = TNotifyEvent(this, &TFrameMultiFilter::GroupDblClick);
    FGroupList->OnDragOver = TDragOverEvent(this, &TFrameMultiFilter::ListDragOver);
    FGroupList->OnDragDrop = TDragDropEvent(this, &TFrameMultiFilter::ListDragDrop);
    FListMenu = new TPopupMenu(this);
    FListRemoveItem = AddMenuItem(FListMenu, kRemoveFromList, "Del");
    FGroupList->SetPopupMenu(FListMenu);

    FTree = new TCatTree(this);
    FTree->SetName("CatTreeFilter");
    FTree->SetParent(this);
    FTree->SetAlign(alClient);
    FTree->SetBevelOuter(bvNone);
    FTree->SetBevelInner(bvNone);
    FTree->Tree()->SetDragMode(dmAutomatic);
    FTree->Tree()->SetHintMode(hmTooltip);
    // TreeDblClick toggles a node with children itself; with the tree's own toggling left on, a
    // double click would expand and collapse it at once.
    FTree->Tree()->SetMiscOptions(FTree->Tree()->MiscOptions() - TVTMiscOptions{toToggleOnDblClick});
    FTree->Tree()->OnDblClick = TNotifyEvent(this, &TFrameMultiFilter::TreeDblClick);
    FTree->OnElementRepaint = TElementRepaintEvent(this, &TFrameMultiFilter::TreeRepaint);

    FTreeMenu = new TPopupMenu(this);
    FTreeMenu->OnPopup = TNotifyEvent(this, &TFrameMultiFilter::TreeMenuPopup);
    // These items start without a caption, and Clicked has no branch for them. The action name is
    // kept beside the item, and UpdateTreeMenu binds the two before the menu or the double click
    // uses them.
    auto action = [&](const char* name, const char* shortcut) {
        TMenuItem* item = AddMenuItem(FTreeMenu, "", shortcut);
        FActionItems.emplace_back(name, item);
        return item;
    };
    auto line = [&] { AddMenuItem(FTreeMenu, "-", ""); };
    FCardItem = action("actRunInformationByElement", "Ctrl+F1");
    line();
    action("actSendMessage", "F4");
    action("actViewHistoryFrom", "Shift+F4");
    line();
    action("actSendEmail", "");
    action("actCopyEmail", "");
    line();
    FChooseItem = AddMenuItem(FTreeMenu, kPickRequests, "F10");
    line();
    FSearchItem = AddMenuItem(FTreeMenu, kSearch, "Ctrl+F");
    FSearchItem->SetImageIndex(GetResImageIndex("BTN_SEARCH", 0));
    line();
    FShowItem = AddMenuItem(FTreeMenu, kShowList, "");
    FAddItem = AddMenuItem(FTreeMenu, kAddToList, "Ins");
    FRemoveItem = AddMenuItem(FTreeMenu, kRemoveFromList, "Del");
    FClearItem = AddMenuItem(FTreeMenu, kClearList, "");
    line();
    FCollapseItem = AddMenuItem(FTreeMenu, kCollapse, "");
    FTree->Tree()->SetPopupMenu(FTreeMenu);
    // Top to bottom: the title, the tool bar, the group.
    FTitle->SetTop(0);
    // Controls aligned to the top stack by their Top, so each starts where the one above ends: 0,
    // then 20, then 20 + 24 = 44.
    FToolBar->SetTop(FTitle->Height());
    FGroupPanel->SetTop(FToolBar->Top() + FToolBar->Height());
}

TFrameMultiFilter::~TFrameMultiFilter()
{
    if (FHoldsImages)
        RemoveRefRecourceImages();
}

TMenuItem* TFrameMultiFilter::AddMenuItem(TPopupMenu* menu, const std::string& caption, const std::string& shortcut)
{
    auto* item = new TMenuItem(menu);
    item->SetCaption(caption);
    if (shortcut == "Ins")
        item->SetShortCut(TShortCut(VK_INSERT));
    else if (shortcut == "Del")
        item->SetShortCut(TShortCut(VK_DELETE));
    else if (!shortcut.empty())
        item->SetShortCut(TextToShortCut(shortcut));
    if (caption != "-")
        item->OnClick = TNotifyEvent(this, &TFrameMultiFilter::Clicked);
    menu->Items()->Add(item);
    return item;
}

TMenuItem* TFrameMultiFilter::MenuItemByCaption(const std::string& caption) const
{
    for (int i = 0; i < FTreeMenu->Items()->Count(); ++i)
        if (FTreeMenu->Items()->Items(i)->Caption() == caption)
            return FTreeMenu->Items()->Items(i);
    return nullptr;
}

void TFrameMultiFilter::ListImage(TObject*, TObject* item, int& index)
{
    TBaseCatContainer* c = FTree->CatalogContainer();
    index = c ? c->GetElementImageIndex(dynamic_cast<TBaseElement*>(item)) : -1;
}

// Keeps FGroup free of nulls and duplicates. A negative or too large position appends; with three
// elements, 3 is still valid and inserts at the end.
void TFrameMultiFilter::AddToGroup(TBaseElement* element, int position)
{
    if (!element || std::find(FGroup.begin(), FGroup.end(), element) != FGroup.end())
        return;
    if (position < 0 || position > int(FGroup.size()))
        FGroup.push_back(element);
    else
        FGroup.insert(FGroup.begin() + position, element);
    Refresh();
}

void TFrameMultiFilter::RemoveFromGroup(TBaseElement* element)
{
    auto it = std::find(FGroup.begin(), FGroup.end(), element);
    if (it == FGroup.end())
        return;
    FGroup.erase(it);
    Refresh();
}

void TFrameMultiFilter::ClearGroup()
{
    if (FGroup.empty())
        return;
    FGroup.clear();
    Refresh();
}

// However many Refresh calls came during the update, the list is rebuilt once here and
// OnGroupChanged follows once. The count is set to zero so that an extra call cannot leave it
// negative.
void TFrameMultiFilter::EndUpdate()
{
    if (--FUpdateCount > 0)
        return;
    FUpdateCount = 0;
    if (FRefreshes > 0) {
        FRefreshes = 0;
        Refresh();
    }
}

// Row i of the list must stand for FGroup[i], because removal by row relies on it; the list is
// therefore filled anew in the group's order. While an update is open the call is only counted,
// and the list may lag behind the group.
void TFrameMultiFilter::Refresh()
{
    if (FUpdateCount > 0) {
        ++FRefreshes;
        return;
    }
    FGroupList->Items()->BeginUpdate();
    FGroupList->Items()->Clear();
    for (TBaseElement* e : FGroup)
        FGroupList->Items()->AddObject(e->GetName(), e);
    FGroupList->Items()->EndUpdate();
    OnGroupChanged(this);
}

// Runs when the menu opens and before a double click runs the card item, so that both act on the
// current selection. Adding and removing are offered only while the group panel is visible; adding
// also needs an element not yet in the group.
void TFrameMultiFilter::UpdateTreeMenu()
{
    DetectActiveDragObj();
    for (auto& [name, item] : FActionItems)
        BindActionMenuItem(name, item);
    const bool group = FGroupPanel->Visible();
    TBaseElement* sel = FTree->SelectedElement();
    const bool inGroup = sel && std::find(FGroup.begin(), FGroup.end(), sel) != FGroup.end();
    FClearItem->SetEnabled(group && !FGroup.empty());
    FAddItem->SetEnabled(group && sel && !inGroup);
    FRemoveItem->SetEnabled(group && inGroup);
    FChooseItem->SetVisible(FChoose->Visible());
    FChooseItem->SetEnabled(FChoose->Enabled());
    FShowItem->SetCaption(group ? kHideList : kShowList);
    FListRemoveItem->SetEnabled(FGroupList->ItemIndex() >= 0);
}

void TFrameMultiFilter::TreeMenuPopup(TObject*) { UpdateTreeMenu(); }

void TFrameMultiFilter::Clicked(TObject* sender)
{
    TBaseElement* sel = FTree->SelectedElement();
    if (sender == FClose) {
        OnCloseFrame(this);
    } else if (sender == FAddButton || sender == FAddItem) {
        // AddToGroup does not check for commands, so this test keeps them out of the group.
        // Position -1 appends.
        if (sel && !IsCommand(sel))
            AddToGroup(sel, -1);
    } else if (sender == FRemoveButton) {
        const int row = FGroupList->ItemIndex();
        if (row >= 0 && row < int(FGroup.size()))
            RemoveFromGroup(FGroup[size_t(row)]);
    } else if (sender == FListRemoveItem) {
        const int row = FGroupList->ItemIndex();
        if (row >= 0 && row < int(FGroup.size())) {
            // The row goes without rebuilding the others.
            FGroup.erase(FGroup.begin() + row);
            FGroupList->Items()->Delete(row);
            // Refresh is bypassed here, so the notification it would send is raised by hand.
            OnGroupChanged(this);
        }
    } else if (sender == FRemoveItem) {
        // The tree's menu removes the element selected in the tree, whereas the button above the
        // list removes the selected row.
        RemoveFromGroup(sel);
    } else if (sender == FClearButton || sender == FClearItem) {
        ClearGroup();
    } else if (sender == FAsGroup || sender == FShowItem) {
        // The button has already changed its state when its click arrives, so Down is the wanted
        // mode; the menu item asks for the opposite of the present one.
        if (FFilter)
            FFilter->SetAsGroup(sender == FAsGroup ? FAsGroup->Down() : !FGroupPanel->Visible());
    } else if (sender == FSearchItem) {
        FTree->SearchButton()->Click();
    } else if (sender == FChooseItem) {
        FChoose->SetChecked(true);
    } else if (sender == FCollapseItem) {
        CollapseAllNodes(FTree->Tree());
    }
}

void TFrameMultiFilter::GroupDblClick(TObject*)
{
    const int row = FGroupList->ItemIndex();
    if (row >= 0 && row < int(FGroup.size()))
        RemoveFromGroup(FGroup[size_t(row)]);
}

// A node with children is opened or closed. A leaf runs the card item, whose action must be bound
// first, because the menu may not have been opened for this selection.
void TFrameMultiFilter::TreeDblClick(TObject*)
{
    PVirtualNode n = FTree->Tree()->FocusedNode();
    if (!n)
        return;
    if (n->ChildCount() > 0) {
        FTree->Tree()->ToggleNode(n);
        return;
    }
    UpdateTreeMenu();
    FCardItem->Click();
}

void TFrameMultiFilter::ListDragOver(TObject*, TObject* source, int, int y, TDragState state, bool& accept)
{
    if (FFilter)
        FFilter->DragOver(source, FGroupList, accept, state, 0, y);
}

void TFrameMultiFilter::ListDragDrop(TObject*, TObject* source, int, int y)
{
    if (FFilter)
        FFilter->DropOn(source, FGroupList, y);
}

void TFrameMultiFilter::TreeRepaint(TBaseCatView*, TBaseCatContainer*, TBaseElement* element)
{
    if (Visible() && (!element || std::find(FGroup.begin(), FGroup.end(), element) != FGroup.end()))
        FGroupList->Invalidate();
}

// ---------------------------------------------------------------- TMultiFilter

TMultiFilter::TMultiFilter(const std::string& name, TComponent* owner, TWinControl* pickerParent,
                           TWinControl* framePanel, int tag)
    : TBaseFilter(name), Tag(tag)
{
    FPicker = new TCatPanel(owner);
    if (pickerParent) {
        // Measured before the picker gets its parent, or the picker itself would be counted among
        // the children.
        const int left = GetChildControlsRight(pickerParent);
        FPicker->SetParent(pickerParent);
        FPicker->SetLeft(left);
        FPicker->SetAlign(alLeft);
    }
    FPicker->OnPressed = TNotifyEvent(this, &TMultiFilter::PickerPressed);
    FPicker->OnSelected = TCatSelectedEvent(this, &TMultiFilter::ElementSelected);
    TCheckBox* box = FPicker->PanelCheckBox();
    box->SetTabStop(false);
    box->SetHint(kSwitchHint);
    box->SetShowHint(true);
    box->OnClick = TNotifyEvent(this, &TMultiFilter::PickerBoxClick);
    SetControl(box);
    FPicker->TextPanel()->OnDragOver = TDragOverEvent(this, &TMultiFilter::ControlDragOver);
    FPicker->TextPanel()->OnDragDrop = TDragDropEvent(this, &TMultiFilter::ControlDragDrop);

    FFrame = new TFrameMultiFilter(owner, this);
    FFrame->SetVisible(false);
    FFrame->SetAlign(alRight);
    if (framePanel)
        FFrame->SetParent(framePanel);
    FFrame->OnCloseFrame = TNotifyEvent(this, &TMultiFilter::FrameClosed);
    FFrame->Tree()->OnSelected = TCatSelectedEvent(this, &TMultiFilter::ElementSelected);
    FFrame->ChooseBox()->OnClick = TNotifyEvent(this, &TMultiFilter::FrameBoxClick);
    FFrame->OnGroupChanged = TNotifyEvent(this, &TMultiFilter::UpdateResults);
    FPicker->FreeNotification(this);
    FFrame->FreeNotification(this);
}

TMultiFilter::~TMultiFilter()
{
    if (FFrame) {
        FFrame->OnGroupChanged = nullptr;
        FFrame->Tree()->OnSelected = nullptr;
        FFrame->ChooseBox()->OnClick = nullptr;
    }
    if (FPicker) {
        FPicker->OnSelected = nullptr;
        FPicker->OnPressed = nullptr;
        FPicker->PanelCheckBox()->OnClick = nullptr;
    }
}

void TMultiFilter::SetCaption(const std::string& text)
{
    FCaption = text;
    FFrame->TitlePanel()->SetCaption(std::string(" ").append(text));
    FPicker->SetEmptyCaption(text);
}

void TMultiFilter::SetCatalogContainer(TBaseCatContainer* container)
{
    if (container == FContainer)
        return;
    FContainer = container;
    FPicker->SetCatalogContainer(container);
    FPicker->Reload();
    FFrame->Tree()->SetCatalogContainer(container);
    FFrame->GroupList()->SetImageList(container ? container->ImageList() : nullptr);
    FFrame->Tree()->Reload();
}

void TMultiFilter::SetOwnImageIndex(int index)
{
    FPicker->SetOwnImageIndex(index);
    FFrame->Tree()->SetOwnImageIndex(index);
}

void TMultiFilter::FilterList(TObject*, TElements& list) { FOnFilterElementList(this, list); }

void TMultiFilter::SetOnFilterElementList(TFilterElementListEvent handler)
{
    FOnFilterElementList = handler;
    const TElementListEvent bound =
        handler.Assigned() ? TElementListEvent(this, &TMultiFilter::FilterList) : TElementListEvent();
    FPicker->OnFilterElementList = bound;
    FFrame->Tree()->OnFilterElementList = bound;
}

// Visibility of the group panel is the mode itself, with no separate flag to keep in step. An
// empty group leaves the mode on, but GroupActive is then false and the tree's selection counts.
bool TMultiFilter::InGroupMode() const { return FFrame && FFrame->GroupPanel()->Visible(); }

bool TMultiFilter::GroupActive() const { return InGroupMode() && !FFrame->Group().empty(); }

// Without an active group the picker's selection decides. With one FResults decides, so the answer
// is true only if the group comes down to this one element of the result catalogue. An inactive
// filter answers false.
bool TMultiFilter::SelectsOnly(TBaseElement* element)
{
    if (!element || !IsActive())
        return false;
    if (!GroupActive())
        return FPicker->SelectedElement() == element;
    return FResults.size() == 1 && FResults[0] == element;
}

void TMultiFilter::UpdateResults(TObject*)
{
    FResults.clear();
    TBaseCatalogClient* model = FContainer ? FContainer->CatalogClient() : nullptr;
    TCatTree* tree = FFrame->Tree();
    TBaseElement* sel = tree->SelectedElement();
    if (model) {
        if (GroupActive()) {
            model->CollectLeaves(ResultCatalog, FFrame->Group(), true, FResults);
            // Grouped elements found among the results are widened by their members, one level
            // deep. The set visits each grouped element once, and what the members yield is added
            // only if not present, so this pass puts no second copy into FResults.
            TElements groups;
            std::unordered_set<const TBaseElement*> seen;
            for (TBaseElement* e : FResults)
                if (auto* g = dynamic_cast<TBaseGroupedElement*>(e); g && seen.insert(g).second)
                    for (int i = 0; i < g->MemberCount(); ++i)
                        groups.push_back(g->GetMember(i));
            if (!groups.empty()) {
                TElements more;
                model->CollectLeaves(ResultCatalog, groups, true, more);
                for (TBaseElement* e : more)
                    if (std::find(FResults.begin(), FResults.end(), e) == FResults.end())
                        FResults.push_back(e);
            }
        } else if (sel && !IsCommand(sel) && sel != FPicker->ListElement()) {
            // For a grouped element the place in the tree counts, so its results are taken under
            // the focused node and not from the model.
            if (dynamic_cast<TBaseGroupedElement*>(sel))
                tree->CollectCatalogUnder(tree->Tree()->FocusedNode(), ResultCatalog, FResults);
            else
                model->CollectLeaves(ResultCatalog, {sel}, true, FResults);
        }
        // Only elements of the result catalogue count.
        FResults.erase(std::remove_if(FResults.begin(), FResults.end(),
                                      [this](TBaseElement* e) { return e->GetCatalogID() != ResultCatalog; }),
                       FResults.end());
    }
    // The picker changes below are made in code. With FInChange set, ElementSelected does not copy
    // them back into the tree; the former value is restored because this method can run inside a
    // change already in progress.
    const bool was = FInChange;
    FInChange = true;
    if (GroupActive()) {
        if (FPicker->SelectedElement() != FPicker->ListElement())
            FPicker->SelectElement(FPicker->ListElement());
    } else if (FPicker->SelectedElement() == FPicker->ListElement()) {
        FPicker->SelectElement(sel);
    }
    FInChange = was;
    Change(this);
}

// Picking the all entry clears the tree's selection and turns the filter off. Any other pick is
// copied to the opposite view, the mode is adjusted, and the results are rebuilt unless an active
// group decides them. A null ownerControl leaves the mode alone.
void TMultiFilter::ElementSelected(TBaseCatView* view, TObject* ownerControl, TBaseElement* element)
{
    if (element == FPicker->AllElement()) {
        BeginUpdate();
        FFrame->Tree()->SelectElement(nullptr);
        SetAllow(false);
        Change(this);
        EndUpdate();
        return;
    }
    const bool fromPicker = view == FPicker;
    const bool fromTree = view == FFrame->Tree();
    if (!FInChange) {
        FInChange = true;
        if (fromPicker) {
            if (element != FPicker->ListElement())
                FFrame->Tree()->SelectElement(element);
        } else if (fromTree) {
            // With an active group the picker keeps showing the list entry, whatever is selected
            // in the tree.
            FPicker->SelectElement(GroupActive() ? FPicker->ListElement() : element);
        } else {
            FFrame->Tree()->SelectElement(element);
            FPicker->SelectElement(element);
        }
        FInChange = false;
    }
    const bool fromDrop = dynamic_cast<TDragBaseObj*>(ownerControl) != nullptr;
    // Choosing the list entry turns group mode on and presses the picker, and PickerPressed then
    // shows the frame where the group is edited.
    if (fromPicker && ownerControl && element == FPicker->ListElement()) {
        SetAsGroup(true);
        FPicker->SetPressed(true);
    } else {
        BeginUpdate();
        // Picking a single element in the picker leaves group mode. A drop is excluded, so the
        // mode it finds is kept.
        if (fromPicker && ownerControl && !fromDrop)
            SetAsGroup(false);
        if (!GroupActive())
            UpdateResults();
        EndUpdate();
    }
    if (fromDrop)
        SetAllow(true);
}

// Switches between the group and the single selection without touching the group's elements, so
// switching back finds them again. Asking for the mode already in force does nothing and does not
// notify.
void TMultiFilter::SetAsGroup(bool on)
{
    if (!FFrame || InGroupMode() == on)
        return;
    BeginUpdate();
    FFrame->AsGroupButton()->SetDown(on);
    // Shown again, the group goes back under the tool bar.
    FFrame->GroupPanel()->SetTop(FFrame->TitlePanel()->Height() + kToolBarHeight);
    FFrame->GroupPanel()->SetVisible(on);
    // Changes counted while the panel was switched are dropped, and UpdateResults then sends its
    // own. Inside an outer update that one is counted, so the outer end can still notify.
    EndUpdateQuiet();
    UpdateResults();
}

// The two check boxes mirror each other. Copying the mark can raise the other box's click, and
// FEcho stops that second handler, so Change runs once per click.
void TMultiFilter::PickerBoxClick(TObject*)
{
    if (FEcho)
        return;
    FEcho = true;
    FFrame->ChooseBox()->SetChecked(FPicker->PanelCheckBox()->Checked());
    FEcho = false;
    // A filter switched on with an active group but an empty picker shows the list entry, so that
    // the picker tells what is filtered.
    if (GroupActive() && GetAllow() && !FPicker->SelectedElement())
        FPicker->SelectElement(FPicker->ListElement());
    Change(this);
}

void TMultiFilter::FrameBoxClick(TObject*)
{
    if (FEcho)
        return;
    FEcho = true;
    FPicker->PanelCheckBox()->SetChecked(FFrame->ChooseBox()->Checked());
    FEcho = false;
    if (GroupActive() && GetAllow() && !FPicker->SelectedElement())
        FPicker->SelectElement(FPicker->ListElement());
    Change(this);
}

void TMultiFilter::PickerPressed(TObject*)
{
    // The frame's visibility follows the picker's pressed state, so code opens or closes the frame
    // through SetPressed; FrameClosed does the same.
    FFrame->SetVisible(FPicker->Pressed());
    if (FPicker->Pressed() && !FPicker->SelectedElement() && GroupActive())
        FPicker->SelectElement(FPicker->ListElement());
    OnFrameShown(this);
}

void TMultiFilter::FrameClosed(TObject*) { FPicker->SetPressed(false); }

// OnChange runs first, inside the base method. During it the FLast fields still describe the state
// at the previous notification.
void TMultiFilter::DoChange()
{
    TBaseFilter::DoChange();
    FLastGroupActive = GroupActive();
    FLastGroupCount = int(FFrame->Group().size());
    FLastFocused = FFrame->Tree()->SelectedElement();
    FLastOwner = FFrame->Tree()->GetGroupOwner(FFrame->Tree()->Tree()->FocusedNode());
    FPicker->UpdateElementButtons();
}

// Being switched on is not enough: there must be an active group or a selection in the tree. With
// an empty group the tree's selection is what counts.
bool TMultiFilter::IsActive()
{
    return TBaseFilter::IsActive() && (GroupActive() || FFrame->Tree()->SelectedElement() != nullptr);
}

void TMultiFilter::Reset()
{
    FPicker->SetPressed(false);
    FPicker->SelectElement(nullptr);
    TBaseFilter::Reset();
}

// The items come out in the order Allow, IsGroup, Press, Focused, NoneGroupFocused, Group.
// NoneGroupFocused must follow Focused, because on loading it uses the selection that Focused
// made.
std::string TMultiFilter::SaveState()
{
    std::string s = TBaseFilter::SaveState();
    s += "IsGroup:" + StateBool(InGroupMode()) + ";";
    s += "Press:" + StateBool(FPicker->Pressed()) + ";";
    TBaseElement* focused = FFrame->Tree()->SelectedElement();
    // A selected command is not an element to come back to, so a null reference is written for it.
    s += "Focused:" + GetElementRef(IsCommand(focused) ? nullptr : focused) + ";";
    if (dynamic_cast<TBaseGroupedElement*>(focused))
        s += "NoneGroupFocused:" + GetElementRef(FFrame->Tree()->GetGroupOwner(FFrame->Tree()->Tree()->FocusedNode())) +
             ";";
    s += "Group:" + JoinElementRefs(FFrame->Group(), ',') + ";";
    return s;
}

// Items that hold element references need the container's model and set nothing without it. Each
// key ends in Change; LoadState keeps an update open around them, so the notifications are joined
// into one.
void TMultiFilter::SetStateItem(const std::string& key, const std::string& value)
{
    TBaseCatalogClient* model = FContainer ? FContainer->CatalogClient() : nullptr;
    bool flag = false;
    if (key == "IsGroup") {
        if (ReadStateBool(value, flag))
            SetAsGroup(flag);
    } else if (key == "Press") {
        if (ReadStateBool(value, flag))
            FPicker->SetPressed(flag);
    } else if (key == "Focused") {
        if (model && value == "nil") {
            FPicker->SelectElement(nullptr);
        } else if (model) {
            // A reference that cannot be resolved, or gives just a placeholder, leaves the picker
            // as it was; the tree then follows the picker, not the text.
            if (TBaseElement* e = model->ElementByRef(value, false); e && !e->IsPlaceholder())
                FPicker->SelectElement(e);
            FFrame->Tree()->SelectElement(FPicker->SelectedElement());
        }
    } else if (key == "NoneGroupFocused") {
        if (TBaseElement* owner = model ? model->ElementByRef(value, false) : nullptr)
            FFrame->Tree()->FocusGroupInContext(owner, FPicker->SelectedElement());
    } else if (key == "Group") {
        if (model) {
            TElements refs;
            model->ParseElementRefs(value, refs);
            FFrame->BeginUpdate();
            for (TBaseElement* e : refs)
                if (e && !e->IsPlaceholder())
                    FFrame->AddToGroup(e, -1);
            // Counts a refresh even if no element was added, so EndUpdate rebuilds the list and
            // recomputes the results in that case too.
            FFrame->Refresh();
            FFrame->EndUpdate();
        }
    } else {
        TBaseFilter::SetStateItem(key, value);
    }
    Change(this);
}

// Empty when the picker shows nothing or a command. For a grouped element the name of its owner at
// the focused node comes first, as in "Owner, Element".
std::string TMultiFilter::GetDescription()
{
    TBaseElement* shown = FPicker->SelectedElement();
    if (!shown || IsCommand(shown))
        return {};
    TBaseElement* sel = FFrame->Tree()->SelectedElement();
    if (dynamic_cast<TBaseGroupedElement*>(sel))
        if (TBaseElement* owner = FFrame->Tree()->GetGroupOwner(FFrame->Tree()->Tree()->FocusedNode()))
            return owner->GetName() + ", " + shown->GetName();
    return shown->GetName();
}

// Gathers the dragged elements that may be dropped on the target: those the tree offers, each
// once, in the dragged order. When the target is the group list, elements already in the group are
// left out. The result is emptied first, so an early return means nothing to drop.
void TMultiFilter::CollectDropElements(TObject* source, TObject* target, TElements& out)
{
    out.clear();
    TExActionList* list = ExActionList();
    if (!list)
        return;
    TDragBaseObj* raw = nullptr;
    list->Subscribers()->DetectDragObj(this, source, raw);
    // The object returned through raw is this method's to free; the smart pointer does so on every
    // way out.
    std::unique_ptr<TDragBaseObj> obj(raw);
    if (!obj)
        return;
    const bool onGroup = target == FFrame->GroupList();
    for (int i = 0; i < obj->Count(); ++i) {
        TBaseElement* e = obj->GetElement(i);
        if (!FFrame->Tree()->IsOfferedElement(e))
            continue;
        if (onGroup && std::find(FFrame->Group().begin(), FFrame->Group().end(), e) != FFrame->Group().end())
            continue;
        if (std::find(out.begin(), out.end(), e) == out.end())
            out.push_back(e);
    }
}

// Uses the same collection as the drop, so a drop is accepted here exactly when DropOn would find
// something to do.
void TMultiFilter::DragOver(TObject* source, TObject* target, bool& accept, TDragState, int, int)
{
    TElements drop;
    CollectDropElements(source, target, drop);
    accept = !drop.empty();
}

// A drop that names no target counts as one on the check box and so takes the last branch of
// DropOn.
void TMultiFilter::DragDrop(TObject* source, int, int y) { DropOn(source, FPicker->PanelCheckBox(), y); }

// The target decides: the group list inserts into the group, the text panel makes a single pick,
// and elsewhere one element becomes a single pick while several replace the group. The open
// updates of filter and frame hold back the list rebuild and the change notification until the
// end.
void TMultiFilter::DropOn(TObject* source, TObject* target, int y)
{
    TElements drop;
    CollectDropElements(source, target, drop);
    if (drop.empty())
        return;
    BeginUpdate();
    FFrame->BeginUpdate();
    int position = 0;
    if (target == FFrame->GroupList()) {
        SetAsGroup(true);
        // The row under the mouse, kept between 0 and the group's size: y = 40 with 16-pixel rows
        // gives 2, but a group of one element limits it to 1, the end. The inner max prevents a
        // division by zero.
        position = std::min(int(FFrame->Group().size()), std::max(0, y / std::max(1, FFrame->GroupList()->ItemHeight())));
    } else if (target == FPicker->TextPanel()) {
        SetAsGroup(false);
        FPicker->SelectElement(drop.front());
        FFrame->Tree()->SelectElement(drop.front());
    } else {
        SetAsGroup(drop.size() > 1);
        if (InGroupMode())
            FFrame->ClearGroup();
        FFrame->Tree()->SelectElement(drop.front());
        if (!InGroupMode())
            FPicker->SelectElement(drop.front());
    }
    // Going backwards with a fixed position keeps the dragged order: A and B dropped at 1 into X,
    // Y give X, B, Y and then X, A, B, Y.
    if (InGroupMode())
        for (auto it = drop.rbegin(); it != drop.rend(); ++it)
            FFrame->AddToGroup(*it, position);
    SetAllow(true);
    FFrame->EndUpdate();
    // The frame's EndUpdate recomputes the results only if the group was refreshed; this covers a
    // drop that changed just the tree's selection.
    UpdateResults();
    EndUpdate();
}

void TMultiFilter::ControlDragOver(TObject* sender, TObject* source, int x, int y, TDragState state, bool& accept)
{
    DragOver(source, sender, accept, state, x, y);
}

void TMultiFilter::ControlDragDrop(TObject* sender, TObject* source, int, int y) { DropOn(source, sender, y); }

// ---------------------------------------------------------------- TCheckBoxFilter

TCheckBoxFilter::~TCheckBoxFilter() { BindCheckBox(nullptr, nullptr); }

void TCheckBoxFilter::Notification(TComponent* AComponent, TOperation Operation)
{
    TBaseFilter::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FCheck)
        FCheck = nullptr;
}

// Also serves to unbind: with a null box the old one loses its handlers and the filter has no
// control, so GetAllow is false. The handlers go before the pointer changes, or the old box would
// still call into this filter.
void TCheckBoxFilter::BindCheckBox(TCheckBox* box, TNotifyEvent click)
{
    if (FCheck) {
        FCheck->OnClick = nullptr;
        FCheck->OnDragOver = nullptr;
        FCheck->OnDragDrop = nullptr;
        FCheck->OnMouseMove = nullptr;
        FCheck->RemoveFreeNotification(this);
    }
    FCheck = box;
    SetControl(box);
    if (!FCheck)
        return;
    FCheck->FreeNotification(this);
    FCheck->OnClick = click;
    FCheck->SetTabStop(false);
    FCheck->SetHint(kSwitchHint);
    FCheck->SetShowHint(true);
}

// ---------------------------------------------------------------- TSearchFilter

TSearchFilter::TSearchFilter(const std::string& name) : TCheckBoxFilter(name) {}

TSearchFilter::~TSearchFilter() { SetEdit(nullptr); }

void TSearchFilter::Notification(TComponent* AComponent, TOperation Operation)
{
    TCheckBoxFilter::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FEdit)
        FEdit = nullptr;
}

// The filter's text outlives the edit: a new edit is filled from FText, not the reverse. Handlers
// are hooked last, so the filling does not arrive as typing. Null just unhooks the old edit.
void TSearchFilter::SetEdit(TFSEdit* edit)
{
    if (FEdit) {
        FEdit->OnKeyPress = nullptr;
        FEdit->OnChange = nullptr;
        FEdit->OnDragOver = nullptr;
        FEdit->OnDragDrop = nullptr;
        FEdit->OnMouseMove = nullptr;
        FEdit->RemoveFreeNotification(this);
    }
    FEdit = edit;
    if (!FEdit)
        return;
    FEdit->FreeNotification(this);
    FEdit->SetEmptyCaption(kSeek);
    FSetting = true;
    FEdit->SetText(FText);
    FSetting = false;
    FEdit->SetSelectAllOnClick(true);
    FEdit->OnKeyPress = TKeyPressEvent(this, &TSearchFilter::EditKeyPress);
    FEdit->OnChange = TNotifyEvent(this, &TSearchFilter::EditChange);
    FEdit->OnDragOver = TDragOverEvent(this, &TSearchFilter::ControlDragOver);
    FEdit->OnDragDrop = TDragDropEvent(this, &TSearchFilter::ControlDragDrop);
    FEdit->OnMouseMove = TMouseMoveEvent(this, &TSearchFilter::ControlMouseMove);
}

void TSearchFilter::SetCheckBox(TCheckBox* box)
{
    BindCheckBox(box, TNotifyEvent(this, &TSearchFilter::EditChange));
    if (!box)
        return;
    box->OnDragOver = TDragOverEvent(this, &TSearchFilter::ControlDragOver);
    box->OnDragDrop = TDragDropEvent(this, &TSearchFilter::ControlDragDrop);
    box->OnMouseMove = TMouseMoveEvent(this, &TSearchFilter::ControlMouseMove);
}

// Sets the text without calling Change; callers do that. FSetting makes EditChange ignore the
// edit's own event, which would otherwise switch the filter off.
void TSearchFilter::SetText(const std::string& text)
{
    FText = text;
    if (FEdit && FEdit->Text() != text) {
        FSetting = true;
        FEdit->SetText(text);
        FSetting = false;
    }
}

std::string TSearchFilter::GetSearchTextUpper() { return IsActive() ? Cp1251Upper(FText) : std::string(); }

std::string TSearchFilter::GetSearchTextLower() { return IsActive() ? Cp1251Lower(FText) : std::string(); }

void TSearchFilter::EditChange(TObject* sender)
{
    if (FSetting)
        return;
    // A click on the box moves the focus to the tree. SetAllow inside an update can raise the same
    // click, so the update count must be zero; otherwise typing would lose the focus to the tree.
    if (sender == FCheck && UpdateCount() == 0 && FocusTree) {
        try {
            if (FocusTree->CanFocus())
                FocusTree->SetFocus();
        } catch (const std::exception& e) {
            WriteLog(std::string("TSearchFilter.OnEditChange-") + e.what());
        }
    }
    BeginUpdate();
    if (FEdit)
        FText = FEdit->Text();
    // Typing switches the filter off; Enter or the box switches it on with the new text.
    if (sender == FEdit)
        SetAllow(false);
    Change(this);
    EndUpdate();
}

void TSearchFilter::EditKeyPress(TObject*, char& key)
{
    if (key != '\r')
        return;
    key = 0;
    SetAllow(!GetAllow());
}

void TSearchFilter::DoChange()
{
    TBaseFilter::DoChange();
    FLastText = FText;
}

bool TSearchFilter::IsActive() { return GetAllow() && !FText.empty(); }

void TSearchFilter::SetStateItem(const std::string& key, const std::string& value)
{
    if (key == "Text") {
        // The switch is read before and put back after the text, so a Text item leaves the result
        // of the Allow item as it was.
        const bool allow = GetAllow();
        SetText(value);
        SetAllow(allow);
        Change(this);
    } else {
        TBaseFilter::SetStateItem(key, value);
        Change(this);
    }
}

std::string TSearchFilter::SaveState() { return TBaseFilter::SaveState() + "Text:" + FText + ";"; }

std::string TSearchFilter::GetDescription()
{
    std::string s(kSearchDescriptionHead);
    s.append(FText).append("\"");
    return s;
}

void TSearchFilter::DragOver(TObject* source, TObject* target, bool& accept, TDragState state, int x, int y)
{
    // Handlers set from outside take over only when both are assigned; with just one of them the
    // default text drop applies.
    if (!HasNoDragHandlers()) {
        TBaseFilter::DragOver(source, target, accept, state, x, y);
        return;
    }
    accept = source != target && !GetControlText(source).empty();
}

void TSearchFilter::DragDrop(TObject* source, int x, int y)
{
    if (!HasNoDragHandlers()) {
        TBaseFilter::DragDrop(source, x, y);
        return;
    }
    const std::string text = TrimTrailingEllipsis(GetControlText(source));
    BeginUpdate();
    SetText(text);
    // An empty text still replaces the old one but does not switch the filter on.
    if (!text.empty())
        SetAllow(true);
    Change(this);
    EndUpdate();
}

void TSearchFilter::ControlDragOver(TObject* sender, TObject* source, int x, int y, TDragState state, bool& accept)
{
    DragOver(source, sender, accept, state, x, y);
}

void TSearchFilter::ControlDragDrop(TObject*, TObject* source, int x, int y) { DragDrop(source, x, y); }

void TSearchFilter::ControlMouseMove(TObject* sender, TShiftState shift, int x, int y) { MouseMove(sender, shift, x, y); }

// The container owns the new controls; the filter only hooks itself to them. A spacer width of
// zero or less makes no spacer.
void AddSearchFilterControls(TSearchFilter* filter, TWinControl* container, int spacerWidth)
{
    if (!filter || !container)
        return;
    auto* edit = new TFSEdit(container);
    auto* box = new TCheckBox(container);
    box->SetWidth(18);
    TLabel* spacer = nullptr;
    if (spacerWidth > 0) {
        spacer = new TLabel(container);
        spacer->SetAutoSize(false);
        spacer->SetCaption("");
        spacer->SetWidth(spacerWidth);
    }
    // Aligned left after the visible controls: spacer, check box, edit.
    int left = GetChildControlsRight(container);
    for (TControl* c : std::initializer_list<TControl*>{spacer, box, edit}) {
        if (!c)
            continue;
        c->SetParent(container);
        // Left is set before the alignment, as controls aligned left are ordered by it. With no
        // spacer and a start of 51 the 18-pixel box takes 51 and the edit gets 51 + 18 + 1 = 70.
        c->SetLeft(left);
        c->SetAlign(alLeft);
        left += c->Width() + 1;
    }
    filter->SetEdit(edit);
    filter->SetCheckBox(box);
}

// ---------------------------------------------------------------- TOneElementFilter

TOneElementFilter::TOneElementFilter(const std::string& name) : TCheckBoxFilter(name) {}

TOneElementFilter::~TOneElementFilter() { SetCatEdit(nullptr); }

void TOneElementFilter::Notification(TComponent* AComponent, TOperation Operation)
{
    TCheckBoxFilter::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FEdit)
        FEdit = nullptr;
}

void TOneElementFilter::FilterList(TObject*, TElements& list) { FOnFilterElementList(this, list); }

// The element is selected before OnSelected is hooked, so handing over the current one is not
// taken for a pick, which would change the switch.
void TOneElementFilter::SetCatEdit(TCatEdit* edit)
{
    if (FEdit) {
        FEdit->OnSelected = nullptr;
        FEdit->OnSelectedCommand = nullptr;
        FEdit->OnFilterElementList = nullptr;
        FEdit->RemoveFreeNotification(this);
    }
    FEdit = edit;
    if (!FEdit)
        return;
    FEdit->FreeNotification(this);
    FEdit->SelectElement(FElement);
    if (FOnFilterElementList.Assigned())
        FEdit->OnFilterElementList = TElementListEvent(this, &TOneElementFilter::FilterList);
    FEdit->OnSelected = TCatSelectedEvent(this, &TOneElementFilter::ElementPicked);
    FEdit->OnSelectedCommand = TNotifyEvent(this, &TOneElementFilter::CommandPicked);
}

void TOneElementFilter::SetCheckBox(TCheckBox* box)
{
    BindCheckBox(box, TNotifyEvent(this, &TOneElementFilter::BoxClick));
}

void TOneElementFilter::BoxClick(TObject*) { Change(this); }

void TOneElementFilter::SetOnFilterElementList(TFilterElementListEvent handler)
{
    FOnFilterElementList = handler;
    if (FEdit)
        FEdit->OnFilterElementList =
            handler.Assigned() ? TElementListEvent(this, &TOneElementFilter::FilterList) : TElementListEvent();
}

// Sets the element from code and leaves the switch as it is: FInSet tells ElementPicked that the
// edit's event is an echo.
void TOneElementFilter::SetElement(TBaseElement* element)
{
    if (element == FElement)
        return;
    FInSet = true;
    BeginUpdate();
    FElement = element;
    if (FEdit && FEdit->SelectedElement() != element)
        FEdit->SelectElement(element);
    EndUpdate();
    FInSet = false;
    Change(this);
}

void TOneElementFilter::ElementPicked(TBaseCatView*, TObject*, TBaseElement* element)
{
    BeginUpdate();
    FElement = element;
    // A pick made in the edit switches the filter on, and picking nothing switches it off.
    if (!FInSet)
        SetAllow(element != nullptr);
    EndUpdate();
    Change(this);
}

void TOneElementFilter::CommandPicked(TObject* sender)
{
    auto* cmd = dynamic_cast<TCommandElement*>(sender);
    if (!cmd || cmd->Number() != kCmdAll)
        return;
    BeginUpdate();
    SetElement(nullptr);
    SetAllow(false);
    EndUpdate();
}

void TOneElementFilter::DoChange()
{
    TBaseFilter::DoChange();
    FLastElement = FElement;
}

bool TOneElementFilter::IsActive() { return GetAllow() && FElement != nullptr; }

void TOneElementFilter::SetStateItem(const std::string& key, const std::string& value)
{
    if (key == "SelEl") {
        // The catalogue is reached through the bound edit, so without an edit or its container the
        // item is ignored. A reference that does not resolve, or gives a placeholder, keeps the
        // element already set.
        TBaseCatalogClient* model =
            FEdit && FEdit->CatalogContainer() ? FEdit->CatalogContainer()->CatalogClient() : nullptr;
        if (!model)
            return;
        if (value == "nil") {
            SetElement(nullptr);
        } else if (TBaseElement* e = model->ElementByRef(value, false); e && !e->IsPlaceholder()) {
            SetElement(e);
        }
    } else {
        TBaseFilter::SetStateItem(key, value);
    }
}

std::string TOneElementFilter::SaveState()
{
    return TBaseFilter::SaveState() + "SelEl:" + GetElementRef(FElement) + ";";
}
