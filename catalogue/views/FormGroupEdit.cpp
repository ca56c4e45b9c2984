/*
 * Edits an ordered list of catalogue elements: a tree offers them, and the list on the right holds
 * the result. FComposed is the working order and FList's rows mirror it index for index, so an
 * edit has to change both. Setup must follow construction, since it fills the tree, FStarting and
 * FComposed. Buttons, keys, menu and double-clicks lead to the same add, remove and move methods.
 * Save passes the outcome to a callback or merges it into the container, then closes, and closing
 * frees the form.
 */
#include "catalogue/views/FormGroupEdit.h"

#include <algorithm>

#include "SDK/gui/ImageRegistry.h"
#include "catalogue/views/CatControls.h"
#include "client/ExActions.h"
#include "controls/ExControls.h"
#include "controls/WTSpeedButton.h"

namespace {

const char* const kSave = "\xD1\xEE\xF5\xF0\xE0\xED\xE8\xF2\xFC";      // Сохранить
const char* const kCancel = "\xCE\xF2\xEC\xE5\xED\xE8\xF2\xFC";        // Отменить
const char* const kHelp = "\xD1\xEF\xF0\xE0\xE2\xEA\xE0";              // Справка
const char* const kAddItem = "\xC4\xEE\xE1\xE0\xE2\xE8\xF2\xFC \xE2 \xF1\xEF\xE8\xF1\xEE\xEA";  // Добавить в список
const char* const kRemoveItem =
    "\xD3\xE4\xE0\xEB\xE8\xF2\xFC \xE8\xE7 \xF1\xEF\xE8\xF1\xEA\xE0";  // Удалить из списка

// Limits of the right panel's width while the strip is dragged.
constexpr int kRightMin = 180;
constexpr int kRightMax = 430;
// Width of the right panel when an editor last closed, shared by later ones; 0 until then, which
// leaves the constructor's 300.
int gLastRightWidth = 0;

}  // namespace

int TFormGroupEdit::LastRightWidth() { return gLastRightWidth; }

TFormGroupEdit::TFormGroupEdit(TComponent* owner, TBaseCatContainer* container)
    : TForm(owner), FContainer(container)
{
    // Taken before the arrow buttons fetch their images; the destructor gives the reference back.
    AddRefRecourceImages();
    FHoldsImages = true;
    SetBorderStyle(bsDialog);
    SetBorderIcons({biSystemMenu});
    // Lets the form's KeyDown see Escape and F1 before the focused control does.
    SetKeyPreview(true);
    SetClientWidth(562);
    SetClientHeight(447);

    // One menu serves both the tree and the list; UpdateMenu enables its items by which side has
    // the focus.
    FMenu = new TPopupMenu(this);
    FMenuAdd = new TMenuItem(FMenu);
    FMenuAdd->SetCaption(kAddItem);
    FMenuAdd->SetShortCut(TShortCut(VK_INSERT));
    FMenuAdd->OnClick = TNotifyEvent(this, &TFormGroupEdit::Clicked);
    FMenu->Items()->Add(FMenuAdd);
    FMenuRemove = new TMenuItem(FMenu);
    FMenuRemove->SetCaption(kRemoveItem);
    FMenuRemove->SetShortCut(TShortCut(VK_DELETE));
    FMenuRemove->OnClick = TNotifyEvent(this, &TFormGroupEdit::Clicked);
    FMenu->Items()->Add(FMenuRemove);
    FMenu->OnPopup = TNotifyEvent(this, &TFormGroupEdit::MenuPopup);

    FBottom = new TPanel(this);
    FBottom->SetParent(this);
    FBottom->SetAlign(alBottom);
    FBottom->SetHeight(28);
    FBottom->SetBevelOuter(bvNone);
    auto button = [&](const char* caption) {
        auto* b = new TButton(this);
        b->SetParent(FBottom);
        b->SetCaption(caption);
        // Position and width are provisional: Setup measures the captions and centres the row.
        b->SetBounds(0, 4, 65, 22);
        b->OnClick = TNotifyEvent(this, &TFormGroupEdit::Clicked);
        return b;
    };
    FSave = button(kSave);
    FCancelBtn = button(kCancel);
    FHelp = button(kHelp);

    FRight = new TPanel(this);
    FRight->SetParent(this);
    FRight->SetAlign(alRight);
    FRight->SetWidth(300);
    FRight->SetBevelOuter(bvNone);
    FStrip = new TPanel(this);
    FStrip->SetParent(FRight);
    FStrip->SetAlign(alLeft);
    FStrip->SetWidth(33);
    FStrip->SetBevelOuter(bvNone);
    // The strip doubles as the splitter between tree and list, so it handles the mouse itself.
    FStrip->SetCursor(crHSplit);
    FStrip->OnMouseDown = TMouseEvent(this, &TFormGroupEdit::StripMouseDown);
    FStrip->OnMouseMove = TMouseMoveEvent(this, &TFormGroupEdit::StripMouseMove);
    FStrip->OnMouseUp = TMouseEvent(this, &TFormGroupEdit::StripMouseUp);
    auto arrow = [&](int top, int frame) {
        auto* b = new TWTSpeedButton(this);
        b->SetParent(FStrip);
        b->SetBounds(5, top, 23, 22);
        b->SetFlat(true);
        b->SetImages(GetResImageList());
        b->SetImageIndex(GetResImageIndex("BTN_ARROWS", frame));
        b->SetCursor(crDefault);
        b->OnClick = TNotifyEvent(this, &TFormGroupEdit::Clicked);
        return b;
    };
    FUp = arrow(120, 1);
    FAdd = arrow(152, 6);
    FRemove = arrow(184, 7);
    FDown = arrow(216, 0);
    FAdd->SetHint(kAddItem);
    FAdd->SetShowHint(true);
    FRemove->SetHint(kRemoveItem);
    FRemove->SetShowHint(true);
    FListPanel = new TPanel(this);
    FListPanel->SetParent(FRight);
    FListPanel->SetAlign(alClient);
    FListPanel->SetBevelOuter(bvLowered);
    FList = new TImageListBox(this);
    FList->SetParent(FListPanel);
    FList->SetAlign(alClient);
    FList->SetStyle(lbOwnerDrawFixed);
    FList->SetItemHeight(16);
    FList->SetAllowItemMove(true);
    FList->SetPopupMenu(FMenu);
    FList->OnGetImageIndex = TGetItemImageIndexEvent(this, &TFormGroupEdit::ListImage);
    FList->OnDblClick = TNotifyEvent(this, &TFormGroupEdit::ListDblClick);
    FList->OnKeyDown = TKeyEvent(this, &TFormGroupEdit::ListKeyDown);
    FList->OnMouseDown = TMouseEvent(this, &TFormGroupEdit::ListMouseDown);
    FList->OnNotifyMoveIndex = TNotifyMoveIndexEvent(this, &TFormGroupEdit::ListMoved);
    FList->OnDragOver = TDragOverEvent(this, &TFormGroupEdit::ListDragOver);
    FList->OnDragDrop = TDragDropEvent(this, &TFormGroupEdit::ListDragDrop);
    FList->OnEnter = TNotifyEvent(this, &TFormGroupEdit::ListEnterExit);
    FList->OnExit = TNotifyEvent(this, &TFormGroupEdit::ListEnterExit);
    FList->SetDragMode(dmAutomatic);

    FTree = new TCatTree(this);
    FTree->SetParent(this);
    FTree->SetAlign(alClient);
    FTree->SetBevelInner(bvLowered);
    FTree->OwnShowEditCommand = false;
    FTree->Tree()->SetDragMode(dmAutomatic);
    // A double-click adds the element here, so it must not also expand or collapse the node.
    FTree->Tree()->SetMiscOptions(FTree->Tree()->MiscOptions() - TVTMiscOptions{toToggleOnDblClick});
    FTree->Tree()->SetAutoOptions(FTree->Tree()->AutoOptions() + TVTAutoOptions{toAutoScroll});
    FTree->Tree()->SetPaintOptions(FTree->Tree()->PaintOptions() - TVTPaintOptions{toShowDropmark});
    FTree->Tree()->OnDblClick = TNotifyEvent(this, &TFormGroupEdit::TreeDblClick);
    FTree->Tree()->OnKeyUp = TKeyEvent(this, &TFormGroupEdit::TreeKeyUp);
    FTree->Tree()->SetPopupMenu(FMenu);
}

TFormGroupEdit::~TFormGroupEdit()
{
    // Clears the container's pointer only if it still names this form, so another editor
    // registered there is left alone.
    if (FContainer && FContainer->FEditor == this)
        FContainer->FEditor = nullptr;
    if (FHoldsImages)
        RemoveRefRecourceImages();
}

void TFormGroupEdit::ContainerGone()
{
    // The tree lets go of the container first, and the null pointer then keeps the destructor from
    // touching it. The form frees itself here, so it must live on the heap and the caller must not
    // use it afterwards.
    FTree->SetCatalogContainer(nullptr);
    FContainer = nullptr;
    delete this;
}

void TFormGroupEdit::Setup(TBaseCatContainer* container, const TCatalogIDs& catalogs, const TCatalogIDs& active,
                           const TCatalogIDs& toggle, int, const TElements* initial, TNotifyEvent onSave, bool show)
{
    FContainer = container;
    FOnSave = onSave;
    FTree->SetCatalogContainer(container);
    FTree->SetCatalogs(catalogs);
    // All catalogues are active while the starting list is loaded; the narrower active set is
    // applied only afterwards, followed by a reload.
    FTree->SetActiveCatalogs(catalogs);
    FTree->UpdateActiveIds();
    FTree->SetOwnImageIndex(-1);
    // The bottom buttons centred as a row, each 65 wide or what its
    // caption needs.
    int row = 0;
    for (TButton* b : {FSave, FCancelBtn, FHelp}) {
        // A scratch bitmap gives a canvas to measure the caption in the button's own font. A text
        // of 40 pixels keeps the width 65, one of 60 gives 76.
        TBitmap bmp;
        bmp.Canvas()->Font->Assign(*b->Font());
        b->SetWidth(std::max(65, bmp.Canvas()->TextWidth(b->Caption()) + 16));
        row += b->Width();
    }
    // Adds the two gaps between three buttons. With all at 65 the row is 207 wide, so in 562
    // pixels the buttons start at 177, 248 and 319.
    row += 2 * 6;
    int left = (FBottom->ClientWidth() - row) / 2;
    for (TButton* b : {FSave, FCancelBtn, FHelp}) {
        b->SetLeft(left);
        left += b->Width() + 6;
    }
    // A given list, even an empty one, replaces the favourites; only a null pointer loads them.
    if (initial) {
        FStarting = *initial;
    } else {
        FTree->LoadFavourites(FStarting, false);
    }
    // FStarting stays as it was from here on, so that Save can merge the difference between the
    // two lists.
    FComposed = FStarting;
    FTree->SetActiveCatalogs(active);
    FTree->SetToggleCatalogs(toggle);
    FTree->Reload();
    FList->SetImageList(container ? container->ImageList() : nullptr);
    FillList();
    if (auto* form = dynamic_cast<TCustomForm*>(Owner())) {
        CenterOnForm(form);
        if (Left() < 10)
            SetLeft(10);
    }
    if (gLastRightWidth > 0)
        FRight->SetWidth(gLastRightWidth);
    if (show)
        Show();
}

void TFormGroupEdit::FillList()
{
    FList->Items()->BeginUpdate();
    FList->Items()->Clear();
    // Each row carries its element pointer, which ListImage casts back to find the icon.
    for (TBaseElement* e : FComposed)
        FList->Items()->AddObject(e->GetName(), e);
    FList->Items()->EndUpdate();
}

void TFormGroupEdit::SelectRow(int row)
{
    FList->SetItemIndex(row);
}

TBaseElement* TFormGroupEdit::TreeSelection() const
{
    TBaseElement* e = FTree->SelectedElement();
    // Command rows of the tree are not elements to add, so they count as no selection.
    return dynamic_cast<TCommandElement*>(e) ? nullptr : e;
}

void TFormGroupEdit::AddSelected()
{
    TBaseElement* e = TreeSelection();
    if (!e)
        return;
    // An element can be in the list once; adding it again just selects its row.
    auto it = std::find(FComposed.begin(), FComposed.end(), e);
    if (it != FComposed.end()) {
        SelectRow(int(it - FComposed.begin()));
        return;
    }
    FComposed.push_back(e);
    FList->Items()->AddObject(e->GetName(), e);
    SelectRow(int(FComposed.size()) - 1);
}

void TFormGroupEdit::RemoveSelected()
{
    // The index is -1 when no row is selected.
    const int row = FList->ItemIndex();
    if (row < 0 || row >= int(FComposed.size()))
        return;
    FComposed.erase(FComposed.begin() + row);
    FList->Items()->Delete(row);
    // Selects the row above the removed one, or the new first row when the first was removed, so
    // repeated removal keeps working.
    if (FComposed.empty())
        SelectRow(-1);
    else
        SelectRow(row > 0 ? row - 1 : 0);
}

void TFormGroupEdit::MoveSelected(int delta)
{
    const int row = FList->ItemIndex();
    const int to = row + delta;
    // The test on row itself is needed: with nothing selected, -1 moved down by 1 gives 0, which
    // would pass the range test on the target.
    if (row < 0 || to < 0 || to >= int(FComposed.size()))
        return;
    std::swap(FComposed[size_t(row)], FComposed[size_t(to)]);
    FList->Items()->Exchange(row, to);
    SelectRow(to);
}

void TFormGroupEdit::Save()
{
    // The callback, when set, replaces the merge entirely. It runs before Close, while the form
    // and its lists are still there to read.
    if (FOnSave.Assigned())
        FOnSave(this);
    else if (FContainer)
        FContainer->MergeFavourites(FStarting, FComposed);
    Close();
}

void TFormGroupEdit::Clicked(TObject* sender)
{
    if (sender == FAdd || sender == FMenuAdd)
        AddSelected();
    else if (sender == FRemove || sender == FMenuRemove)
        RemoveSelected();
    else if (sender == FUp)
        MoveSelected(-1);
    else if (sender == FDown)
        MoveSelected(1);
    else if (sender == FSave)
        Save();
    else if (sender == FCancelBtn)
        Close();
    else if (sender == FHelp && FContainer)
        FContainer->OnHelp(FContainer, this);
}

void TFormGroupEdit::DoClose(TCloseAction& Action)
{
    TForm::DoClose(Action);
    // Every close passes here, so the width is remembered after a cancel too.
    gLastRightWidth = FRight->Width();
    // Set after the base class has run, so the form is freed whatever action that chose.
    Action = caFree;
}

void TFormGroupEdit::KeyDown(uint16_t& Key, TShiftState Shift)
{
    if (Key == VK_ESCAPE) {
        // A zero key marks the press as handled, so the focused control does not act on it too.
        Key = 0;
        Close();
        return;
    }
    if (Key == VK_F1 && FContainer) {
        Key = 0;
        FContainer->OnHelp(FContainer, this);
        return;
    }
    TForm::KeyDown(Key, Shift);
}

void TFormGroupEdit::ListImage(TObject*, TObject* o, int& index)
{
    // Without a container there is no icon, which -1 stands for.
    index = FContainer ? FContainer->GetElementImageIndex(dynamic_cast<TBaseElement*>(o)) : -1;
}

void TFormGroupEdit::ListDblClick(TObject*) { RemoveSelected(); }

void TFormGroupEdit::TreeDblClick(TObject*) { AddSelected(); }

void TFormGroupEdit::TreeKeyUp(TObject*, uint16_t& key, TShiftState)
{
    if (key == VK_RETURN || key == VK_SPACE)
        AddSelected();
}

void TFormGroupEdit::ListKeyDown(TObject*, uint16_t& key, TShiftState shift)
{
    if (shift.Contains(ssShift) && (key == VK_UP || key == VK_DOWN)) {
        MoveSelected(key == VK_UP ? -1 : 1);
        // Stops the list box from also moving its selection with the arrow key.
        key = 0;
    } else if (key == VK_DELETE) {
        RemoveSelected();
        key = 0;
    }
}

void TFormGroupEdit::ListMouseDown(TObject*, TMouseButton button, TShiftState, int x, int y)
{
    if (button != mbRight)
        return;
    // The focus must be on the list before the menu opens, because UpdateMenu decides by it.
    if (FList->CanFocus())
        FList->SetFocus();
    // Below the last row this gives -1, and the selection stays as it was.
    const int row = FList->ItemAtPos({x, y}, true);
    if (row >= 0)
        SelectRow(row);
}

void TFormGroupEdit::ListMoved(TObject*, int from, int to, bool& allow)
{
    allow = from >= 0 && to >= 0 && from < int(FComposed.size()) && to < int(FComposed.size());
    if (!allow)
        return;
    TBaseElement* e = FComposed[size_t(from)];
    // Changes FComposed only; the row is left to the list box. The target is the index after
    // removal: moving 0 to 2 in A, B, C leaves B, C, then inserts at 2 for B, C, A.
    FComposed.erase(FComposed.begin() + from);
    FComposed.insert(FComposed.begin() + to, e);
}

void TFormGroupEdit::ListDragOver(TObject*, TObject* source, int, int, TDragState, bool& accept)
{
    TBaseElement* e = TreeSelection();
    // Judges the tree's selection, which is also what a drop adds, and refuses an element already
    // listed.
    accept = (source == FTree->Tree() || source == FTree) && e &&
             std::find(FComposed.begin(), FComposed.end(), e) == FComposed.end();
}

void TFormGroupEdit::ListDragDrop(TObject*, TObject* source, int, int)
{
    if (source == FTree->Tree() || source == FTree)
        AddSelected();
}

void TFormGroupEdit::ListEnterExit(TObject*)
{
    // One handler serves both enter and exit, so it asks for the actual focus.
    FList->SetDragMode(FList->Focused() ? dmManual : dmAutomatic);
}

void TFormGroupEdit::UpdateMenu()
{
    if (FList->Focused()) {
        FMenuAdd->SetEnabled(false);
        FMenuRemove->SetEnabled(FList->ItemIndex() >= 0);
    } else {
        TBaseElement* e = TreeSelection();
        // Add is offered only for an element not yet listed.
        FMenuAdd->SetEnabled(e && std::find(FComposed.begin(), FComposed.end(), e) == FComposed.end());
        FMenuRemove->SetEnabled(false);
    }
}

void TFormGroupEdit::MenuPopup(TObject*) { UpdateMenu(); }

void TFormGroupEdit::StripMouseDown(TObject*, TMouseButton button, TShiftState, int x, int)
{
    if (button != mbLeft)
        return;
    FDragging = true;
    // Kept in screen coordinates, because the strip itself moves as the panel is resized.
    FDragStartX = FStrip->ClientToScreen({x, 0}).X;
    FDragStartWidth = FRight->Width();
}

void TFormGroupEdit::StripMouseMove(TObject*, TShiftState, int x, int)
{
    if (!FDragging)
        return;
    // The panel sits at the right edge, so moving left widens it: from 500 to 460 adds 40, turning
    // 300 into 340. A move of 200 would give 500 and is held at 430.
    const int moved = FDragStartX - FStrip->ClientToScreen({x, 0}).X;
    FRight->SetWidth(std::clamp(FDragStartWidth + moved, kRightMin, kRightMax));
}

void TFormGroupEdit::StripMouseUp(TObject*, TMouseButton, TShiftState, int, int) { FDragging = false; }
