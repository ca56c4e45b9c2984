/*
 * Runs the notes window: a list of the current desktop's notes, with a tab for each live desktop
 * and a tool row above it. The controller owns the notes and desktops; list items hold raw note
 * pointers in Data. Button and menu commands meet in OnEvent, which changes data through the
 * controller, while ShowNotes merges changed notes into the list and RebuildTabs follows the
 * desktops. FCurrentId, the sort fields and the FTabUpdate counter are shared by these paths. In
 * icon views a posted message writes the places of the items back to the notes. The free functions
 * at the end reach the single window through g_notepad.
 */
#include "IPM/notes/ui/FormNotepad.h"

#include <algorithm>
#include <exception>

#include "IPM/notes/ui/NoteForms.h"
#include "IPM/notes/ui/NoteListView.h"
#include "IPM/notes/ui/NoteShortcut.h"
#include "SDK/KYVEvents.h"
#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "SDK/gui/Dialogs.h"
#include "SDK/gui/HelpSystem.h"
#include "SDK/gui/ImageRegistry.h"
#include "client/LayoutSettings.h"
#include "controls/ExPopupMenu.h"
#include "controls/FormControllers.h"
#include "controls/SyncBlinker.h"
#include "controls/WTPanels.h"
#include "controls/WTSpeedButton.h"
#include "controls/WTSplitButton.h"
#include "controls/WTTabControl.h"
#include "platform/core/cp1251.h"
#include "platform/core/stringlist.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/messages.h"

namespace {

// Set by the constructor and cleared by the destructor, so a null value means that no window is
// open.
TFormNotepad* g_notepad = nullptr;

constexpr const char* kSettingsSection = "FormNotepad";
constexpr const char* kHelpTopic = "::/3.Application_Notes/3.Note_window.htm";
// Inset on each side of the client area. It is taken in AdjustClientRect and counted twice when
// the right-hand buttons are placed.
constexpr int kBorder = 4;

// Indexed by note colour 0 to 4, like kColourCaptions. The index becomes the menu item's tag and
// then the colour given to CreateNote, so the order must stay.
const char* const kCreateCaptions[5] = {"Заметку синего цвета", "Заметку желтого цвета", "Заметку зеленого цвета",
                                        "Заметку красного цвета", "Заметку белого цвета"};
const char* const kColourCaptions[5] = {"Синий", "Желтый", "Зеленый", "Красный", "Белый"};
// The index is cast to TViewStyle when the item is clicked, so the captions must follow the order
// of that enum.
const char* const kViewCaptions[4] = {"Большие значки", "Мелкие значки", "Список", "Таблица"};
// Entry s belongs to column s + 1: the first caption is column 1 (name), the last column 5 (size).
const char* const kSortCaptions[5] = {"названию", "дате создания", "дате изменения", "дате напоминания", "размеру"};

// The note picture of a colour (and mark kind 1) by name.
std::string NotePictureName(uint8_t colour, bool marked)
{
    // A colour above 4 falls back to 0, so colour 7 with a mark gives "ZZZ_NOTE_CA0".
    return std::string(marked ? "ZZZ_NOTE_CA" : "ZZZ_NOTE_C") + std::to_string(colour > 4 ? 0 : colour);
}

// Data is untyped and the cast is unchecked, so nothing but a TOneNote may be stored there. A null
// item gives null.
TOneNote* NoteOf(const TExListItem* item) { return item ? static_cast<TOneNote*>(item->Data) : nullptr; }

// Slot for TOneNote::SetPosition: 0 for large icons, 1 for the rest. KeepPositions asks for it in
// icon views, since other views keep no places.
int ViewIndex(TViewStyle style) { return style == TViewStyle::vsIcon ? 0 : 1; }

// The reading side of ViewIndex: each note keeps separate places for large and for small icons, so
// switching views does not mix them.
TNotePoint StoredPosition(const TOneNote* note, TViewStyle style)
{
    return style == TViewStyle::vsIcon ? note->LargePos : note->SmallPos;
}

// Three-way comparison without subtraction, so wide dates and sizes cannot overflow or be cut to
// int. Cmp(3, 5) gives -1.
template <class T>
int Cmp(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

TFormNotepad* NotepadForm() { return g_notepad; }

// ---------------------------------------------------------------- creation

TFormNotepad::TFormNotepad(TControlNotepad* controller, TComponent* AOwner)
    : TForm(AOwner), FController(controller)
{
    g_notepad = this;
    SetName("FormNotepad");
    SetCaption(W("Заметки"));
    SetWidth(786);
    SetHeight(573);
    SetPosition(poDesktopCenter);
    // Lets the form see keys before the focused control does, so Ctrl+F works while the list has
    // the focus.
    SetKeyPreview(true);
    OnClose = TCloseEvent(this, &TFormNotepad::FormClose);
    OnKeyDown = TKeyEvent(this, &TFormNotepad::FormKeyDown);

    // The shared pictures are taken before the menus and controls look up their indexes.
    // FImagesHeld makes the destructor give the reference back.
    AddRefRecourceImages();
    FImagesHeld = true;
    // The large icons come from a registry of their own: 32-pixel note
    // pictures on the list's background, and the reminder's alarm frame.
    FLarge = std::make_unique<TResourceImages>(true, 32);
    FLarge->ImageList()->SetBkColor(TColor(0xF3FFFF));
    // Loads ten pictures ahead of use, plain and marked for each colour; colour 3 asks for
    // "ZZZ_NOTE_C3_32" and "ZZZ_NOTE_CA3_32".
    for (uint8_t c = 0; c < 5; ++c) {
        FLarge->GetIconIndex(NotePictureName(c, false) + "_32");
        FLarge->GetIconIndex(NotePictureName(c, true) + "_32");
    }
    FLarge->GetImageIndex("BTN_ALARMS", 0);

    // Menus come first because BuildControls hands them to the list, the tab bar and the split
    // buttons. FLarge must exist by then too, as the list takes its image list.
    BuildMenus();
    BuildControls();
    SetHelpContext(this, RegisterHelpTopic(kHelpTopic, 0, 0));

    // The last argument is false here to restore and true in FormClose to store, under the same
    // section.
    StoreOrRestoreObjectSettings(this, kSettingsSection, false);
    FBlink = std::make_unique<TSyncWndBlink>(Handle());

    if (FController) {
        // The order matters: the id must be set before RebuildTabs, which would otherwise find no
        // current desktop and switch to the default. The view style and the sort must be set
        // before ShowNotes, because adding items depends on both.
        FCurrentId = FController->Desktops().Default()->Id;
        RebuildTabs();
        LVNotes->SetViewStyle(CurrentDesktop()->ViewStyle);
        ApplySort();
        ShowNotes(FController->Notes().Items());
        // The reminder timer fires at once, so a due reminder blinks now.
        if (TKYVEventsEx* listener = FController->Listener())
            listener->StartReminderTimer(0);
    }
}

TFormNotepad::~TFormNotepad()
{
    // Blinking stops while the list still exists, since SetBlinking and the blink steps repaint
    // it.
    if (FBlink)
        FBlink->SetBlinking(false);
    FBlink.reset();
    if (LVNotes) {
        // Detached so that tearing down the list cannot call back into a form that is being
        // destroyed.
        LVNotes->OnGetImageIndex = nullptr;
        LVNotes->OnItemDrawn = nullptr;
        LVNotes->OnSelectItem = nullptr;
    }
    // The controls go while FLarge and the shared pictures are still held, because the list and
    // the buttons point at those image lists.
    DestroyComponents();
    FLarge.reset();
    if (FImagesHeld)
        RemoveRefRecourceImages();
    // The check keeps a window being destroyed from clearing the pointer of another that has taken
    // its place.
    if (g_notepad == this)
        g_notepad = nullptr;
}

// Menu items are created with OnEvent as their handler and carry their argument in the tag: a
// colour, a view or a column. The form owns menus and items, so none are deleted by hand.
void TFormNotepad::BuildMenus()
{
    TImageList* images = GetResImageList();
    const int markUnder = GetResImageIndex("MARK_UNDER", 0);
    const TNotifyEvent event(this, &TFormNotepad::OnEvent);
    auto menu = [&](const char* name) {
        auto* m = new TExPopupMenu(this);
        m->SetName(name);
        m->SetImages(images);
        return m;
    };
    // A null parent puts the item at the top level of the menu, otherwise it goes into the
    // parent's submenu. Callers that need no command clear OnClick afterwards.
    auto item = [&](TMenu* m, TMenuItem* parent, const char* name, const std::string& caption, intptr_t tag = 0) {
        auto* i = new TExMenuItem(this);
        i->SetName(name);
        i->SetCaption(caption);
        i->SetTag(tag);
        i->OnClick = event;
        (parent ? parent : m->Items())->Add(i);
        return i;
    };
    auto line = [&](TMenu* m, TMenuItem* parent = nullptr) {
        auto* i = new TMenuItem(this);
        i->SetCaption("-");
        (parent ? parent : m->Items())->Add(i);
        return i;
    };

    pMenuCreate = menu("pMenuCreate");
    for (int c = 0; c < 5; ++c) {
        miCreateColour[c] = item(pMenuCreate, nullptr, ("miCreateColour" + std::to_string(c)).c_str(),
                                 W(kCreateCaptions[c]), c);
        miCreateColour[c]->SetImageIndex(GetResIconIndex(NotePictureName(c, false)));
        miCreateColour[c]->SetOverImageIndex(markUnder);
    }
    line(pMenuCreate);
    miCreateDesk = item(pMenuCreate, nullptr, "miCreateDesk", W("Стол заметок"));

    pMenuViewStyle = menu("pMenuViewStyle");
    pMenuViewStyle->OnPopup = TNotifyEvent(this, &TFormNotepad::pMenuViewStylePopup);
    for (int v = 0; v < 4; ++v) {
        miView[v] = item(pMenuViewStyle, nullptr, ("miView" + std::to_string(v)).c_str(), W(kViewCaptions[v]), v);
        miView[v]->SetRadioItem(true);
    }
    line(pMenuViewStyle);
    miSortBy = item(pMenuViewStyle, nullptr, "miSortBy", W("Сортировать по..."));
    // This item opens a submenu and is no command itself, so the handler that item() set is
    // removed.
    miSortBy->OnClick = TNotifyEvent();
    for (int s = 0; s < 5; ++s)
        miSort[s] = item(pMenuViewStyle, miSortBy, ("miSort" + std::to_string(s + 1)).c_str(), W(kSortCaptions[s]),
                         s + 1);
    line(pMenuViewStyle, miSortBy);
    miSortReverse = item(pMenuViewStyle, miSortBy, "miSortReverse", W("Обратный порядок сортировки"));
    miAlignToGrid = item(pMenuViewStyle, nullptr, "miAlignToGrid", W("Выровнять по сетке"));
    miAlignToGrid->SetVisible(false);
    miAlignToGrid->OnClick = TNotifyEvent();

    pMenuNote = menu("pMenuNote");
    pMenuNote->OnPopup = TNotifyEvent(this, &TFormNotepad::pMenuNotePopup);
    miOpen = item(pMenuNote, nullptr, "miOpen", W("Открыть"));
    miOpen->SetDefault(true);
    miDelete = item(pMenuNote, nullptr, "miDelete", W("Удалить"));
    miDelete->SetImageIndex(GetResImageIndex("BTN_DELETE", 0));
    line(pMenuNote);
    for (int c = 0; c < 5; ++c) {
        miColour[c] = item(pMenuNote, nullptr, ("miColour" + std::to_string(c)).c_str(), W(kColourCaptions[c]), c);
        // Reuses the index found for the create menu, which is why pMenuCreate has to be built
        // before pMenuNote.
        miColour[c]->SetImageIndex(miCreateColour[c]->ImageIndex());
        miColour[c]->SetOverImageIndex(markUnder);
    }
    line(pMenuNote);
    miShortcut = item(pMenuNote, nullptr, "miShortcut", W("Создать ярлык..."));

    pMenuDesk = menu("pMenuDesk");
    pMenuDesk->OnPopup = TNotifyEvent(this, &TFormNotepad::pMenuDeskPopup);
    miDeskRename = item(pMenuDesk, nullptr, "miDeskRename", W("Переименовать"));
    line(pMenuDesk);
    miDeskCreate = item(pMenuDesk, nullptr, "miDeskCreate", W("Создать стол заметок"));
    line(pMenuDesk);
    miDeskDelete = item(pMenuDesk, nullptr, "miDeskDelete", W("Удалить"));
    miDeskDelete->SetImageIndex(miDelete->ImageIndex());
    // In the VCL model Loaded follows the reading of a form resource. These menus are built in
    // code, so it is called by hand once their items are in.
    for (TExPopupMenu* m : {pMenuCreate, pMenuViewStyle, pMenuNote, pMenuDesk})
        m->Loaded();
}

void TFormNotepad::BuildControls()
{
    const TNotifyEvent event(this, &TFormNotepad::OnEvent);
    TImageList* images = GetResImageList();

    // The list first, so the bars aligned to the top stay above it.
    LVNotes = new TNoteListView(this);
    LVNotes->SetName("LVNotes");
    LVNotes->SetParent(this);
    LVNotes->SetAlign(alClient);
    LVNotes->SmallImages = images;
    LVNotes->LargeImages = FLarge->ImageList();
    LVNotes->SetPopupMenu(pMenuNote);
    // Entry 0 here is column 1 of GetColumnText. FillItem puts column 1 in the caption and columns
    // 2 to 5 in the subitems, so the order here must match.
    LVNotes->Columns = {{W("Название"), 250}, {W("Создана"), 75}, {W("Изменена"), 75}, {W("Напомнить"), 75},
                        {W("Размер"), 65}};
    // The lambdas capture the form by raw pointer, so they must not be called after it is gone.
    LVNotes->OnGetImageIndex = [this](TExListItem* item) { LVNotesGetImageIndex(item); };
    LVNotes->OnItemDrawn = [this](TCanvas* c, TExListItem* item, const TRect& icon) { LVNotesDrawItem(c, item, icon); };
    LVNotes->OnCompare = [this](TExListItem* a, TExListItem* b) { return LVNotesCompare(a, b); };
    LVNotes->OnColumnClick = [this](int column) { LVNotesColumnClick(column); };
    LVNotes->OnSelectItem = [this](TExListItem* item, bool selected) { LVNotesSelectItem(item, selected); };
    LVNotes->OnDblClick = TNotifyEvent(this, &TFormNotepad::LVNotesDblClick);
    LVNotes->OnKeyDown = TKeyEvent(this, &TFormNotepad::LVNotesKeyDown);
    LVNotes->OnMouseDown = TMouseEvent(this, &TFormNotepad::LVNotesMouseDown);
    LVNotes->OnDragOver = TDragOverEvent(this, &TFormNotepad::LVNotesDragOver);
    LVNotes->OnDragDrop = TDragDropEvent(this, &TFormNotepad::LVNotesDragDrop);

    pTool = new TPanel(this);
    pTool->SetName("pTool");
    pTool->SetParent(this);
    pTool->SetAlign(alTop);
    pTool->SetHeight(30);
    pTool->SetBevelOuter(bvNone);
    pTool->SetCaption("");

    TabBar = new TWTTabBar(this);
    TabBar->SetName("TabBar");
    TabBar->SetParent(this);
    TabBar->SetAlign(alTop);
    TabBar->SetHeight(24);
    TabBar->SetTop(0);
    TabBar->SetCloseButton(false);
    TabBar->SetPopupMenu(pMenuDesk);
    TabBar->SetColor(GetThemedHeaderColor(kHeaderFrameColor, kHeaderFillColor));
    TabBar->SetColorEnd(GetThemedHeaderColor(kHeaderFrameColor, kHeaderFillColor));
    // Selecting a tab from code can raise this event as well. Code that must not switch desktops
    // raises FTabUpdate around the selection, while CreateDesktop relies on the event.
    TabBar->OnTabSelected = TWTTabBarItemEvent(this, &TFormNotepad::TabBarTabSelected);
    TabBar->OnDragOver = TDragOverEvent(this, &TFormNotepad::TabBarDragOver);
    TabBar->OnDragDrop = TDragDropEvent(this, &TFormNotepad::TabBarDragDrop);

    bCreate = new TWTSplitButton(this);
    bCreate->SetName("bCreate");
    bCreate->SetParent(pTool);
    bCreate->SetCaption(W("Создать"));
    bCreate->SetImages(images);
    bCreate->SetImageIndex(GetResIconIndex(NotePictureName(0, false)));
    bCreate->SetOverlayImageIndex(GetResImageIndex("MARK_UNDER", 0));
    bCreate->SetDropDownMenu(pMenuCreate);
    bCreate->SetBounds(4, 3, 100, 24);
    bCreate->SetAutoWidth(true);
    bCreate->OnClick = event;

    auto speed = [&](const char* name, const char* caption) {
        auto* b = new TWTSpeedButton(this);
        b->SetName(name);
        b->SetParent(pTool);
        b->SetCaption(W(caption));
        b->SetImages(images);
        b->SetShowCaption(true);
        b->SetHeight(24);
        b->SetTop(3);
        b->OnClick = event;
        return b;
    };
    sbOpenNote = speed("sbOpenNote", "Открыть");
    sbOpenNote->SetVisible(false);
    sbOpenNote->SetEnabled(false);
    sbDelNote = speed("sbDelNote", "Удалить");
    sbDelNote->SetVisible(false);
    sbDelNote->SetEnabled(false);
    sbSearch = speed("sbSearch", "Поиск");
    sbSearch->SetImageIndex(GetResImageIndex("BTN_SEARCH", 0));
    sbSearch->SetAutoWidth(true);
    sbSearch->SetAnchors({akTop, akRight});

    sbViewStyle = new TWTSplitButton(this);
    sbViewStyle->SetName("sbViewStyle");
    sbViewStyle->SetParent(pTool);
    sbViewStyle->SetCaption(W("Вид"));
    sbViewStyle->SetImages(images);
    sbViewStyle->SetImageIndex(GetResImageIndex("BTN_LIST", 0));
    sbViewStyle->SetDropDownMenu(pMenuViewStyle);
    // A click on the main part opens the menu too, so this button needs no OnClick.
    sbViewStyle->SetMainPartIsDropDown(true);
    sbViewStyle->SetBounds(0, 3, 70, 24);
    sbViewStyle->SetAutoWidth(true);
    sbViewStyle->SetAnchors({akTop, akRight});
    // The two right-hand buttons keep to the right edge.
    const int right = ClientWidth() - kBorder * 2;
    // Placed from right to left, since the view button starts from the search button's Left. With
    // a client width of 780, right is 772; a search width of 80 gives Left 688, and a view width
    // of 70 gives 614. The right anchors then hold these distances on resizing.
    sbSearch->SetLeft(right - sbSearch->Width() - 4);
    sbViewStyle->SetLeft(sbSearch->Left() - sbViewStyle->Width() - 4);
}

// Shrinks the area in which aligned children are laid out: (0, 0, 786, 573) becomes (4, 4, 782,
// 569).
void TFormNotepad::AdjustClientRect(TRect& Rect)
{
    TForm::AdjustClientRect(Rect);
    Rect = TRect(Rect.Left + kBorder, Rect.Top + kBorder, Rect.Right - kBorder, Rect.Bottom - kBorder);
}

void TFormNotepad::FormClose(TObject*, TCloseAction& Action)
{
    // Closing destroys the window instead of hiding it, so ShowNotepad builds a new one next time.
    // The settings are stored here, while the controls still exist.
    Action = caFree;
    StoreOrRestoreObjectSettings(this, kSettingsSection, true);
    Hide();
}

// ---------------------------------------------------------------- listing

TNoteDesktop* TFormNotepad::CurrentDesktop() const
{
    // Null when there is no controller. An unknown or deleted FCurrentId gives the default
    // desktop, and callers that have checked the controller use the result without a null test.
    if (!FController)
        return nullptr;
    TNoteDesktop* d = FController->Desktops().FindById(FCurrentId);
    return d && !d->Deleted ? d : FController->Desktops().Default();
}

// Fills the texts of a new or existing item. With place false the position is left alone: a
// refreshed item stays where it is, and a new one waits to be placed.
void TFormNotepad::FillItem(TExListItem* item, TOneNote* note, bool place)
{
    item->Data = note;
    item->Caption = FController->GetColumnText(note, 1);
    item->SubItems.clear();
    for (int c = 2; c <= 5; ++c)
        item->SubItems.push_back(FController->GetColumnText(note, c));
    if (place && LVNotes->IconView()) {
        const TNotePoint p = StoredPosition(note, LVNotes->ViewStyle());
        // A note without a stored place gets (-1, -1), the same pair that TabBarDragDrop writes
        // for no place.
        item->Position = p.Set() ? TPoint(p.X, p.Y) : TPoint(-1, -1);
    }
}

// Merges the given notes into the list; items of notes that are not in the array stay. A live note
// of this desktop is refreshed or added, any other loses its item: a note moved from desktop 1 to
// 2 disappears while 1 is shown. The note objects must still exist, as each is read here, deleted
// ones included.
void TFormNotepad::ShowNotes(const TNoteArr& notes)
{
    if (!FController)
        return;
    const int desk = CurrentDesktop()->Id;
    TNoteArr aside;
    LVNotes->BeginUpdate();
    for (TOneNote* note : notes) {
        TExListItem* item = LVNotes->FindData(note);
        if (note->Live() && note->Desktop == desk) {
            if (item)
                FillItem(item, note, false);
            else if (LVNotes->IconView() && !StoredPosition(note, LVNotes->ViewStyle()).Set())
                aside.push_back(note);
            else
                FillItem(LVNotes->Add(), note, true);
        } else if (item) {
            LVNotes->Delete(item);
        }
    }
    // Notes without a place here follow the others, placed in turn.
    for (TOneNote* note : aside)
        FillItem(LVNotes->Add(), note, false);
    LVNotes->EndUpdate();
    LVNotes->Invalidate();
    PostKeepPositions();
}

// Posted rather than called, so the places are read after the current event has finished and the
// list has settled. WndProc receives the message.
void TFormNotepad::PostKeepPositions() { PostMessage(Handle(), kWM_NOTES_KEEP_POSITIONS, 0, 0); }

// Pending items must get their places first, because the loop then writes the position of each
// item into its note. Views without icon places return at once, so they cannot overwrite stored
// ones. Saving happens once, after the loop.
void TFormNotepad::KeepPositions()
{
    if (!FController || !LVNotes->IconView())
        return;
    LVNotes->PlacePending();
    const int view = ViewIndex(LVNotes->ViewStyle());
    for (int i = 0; i < LVNotes->Count(); ++i) {
        TExListItem* item = LVNotes->Items(i);
        if (TOneNote* note = NoteOf(item))
            note->SetPosition(view, TNotePoint{item->Position.X, item->Position.Y});
    }
    FController->SaveNoteLayouts();
}

// Drops the items together with their raw note pointers; the notes themselves are not touched.
void TFormNotepad::ClearView() { LVNotes->Clear(); }

// Reuses tabs instead of recreating them: the count is matched first, then captions and ids are
// rewritten in the order of the live desktops. With three tabs and two live desktops the last tab
// goes and the other two are relabelled.
void TFormNotepad::RebuildTabs()
{
    if (!FController)
        return;
    // Adding, deleting and selecting tabs may raise TabBarTabSelected, which ignores events while
    // the counter is above zero. A counter, unlike a flag, survives nested updates.
    ++FTabUpdate;
    const auto& live = FController->Desktops().Live();
    while (TabBar->TabCount() > int(live.size()))
        TabBar->DeleteTab(TabBar->TabCount() - 1);
    while (TabBar->TabCount() < int(live.size()))
        TabBar->AddTab("");
    for (size_t i = 0; i < live.size(); ++i) {
        TWTTabBarItem* tab = TabBar->Tabs(int(i));
        tab->SetCaption(live[i]->Name);
        tab->Tag = live[i]->Id;
    }
    // The current desktop may have been deleted since the last call. Then no tab is selected here
    // and the default desktop is shown below.
    const bool gone = !FController->Desktops().FindById(FCurrentId) ||
                      FController->Desktops().FindById(FCurrentId)->Deleted;
    if (TWTTabBarItem* tab = TabOf(FCurrentId); tab && !gone)
        TabBar->SetSelected(tab);
    --FTabUpdate;
    if (gone) {
        TNoteDesktop* def = FController->Desktops().Default();
        ShowDesktop(def->ViewStyle, def);
    }
}

// The tag of a tab is its desktop's id. Null means that the desktop has no tab.
TWTTabBarItem* TFormNotepad::TabOf(int desktopId) const
{
    for (int i = 0; i < TabBar->TabCount(); ++i)
        if (TabBar->Tabs(i)->Tag == desktopId)
            return TabBar->Tabs(i);
    return nullptr;
}

// Shows a desktop in the given style; a null desktop keeps the current one and changes just the
// view. The style is saved with the desktop, so selecting its tab later brings the same view back.
void TFormNotepad::ShowDesktop(TViewStyle style, TNoteDesktop* desktop)
{
    if (!FController)
        return;
    // Emptied before the style changes, so that ShowNotes adds fresh items with the places of the
    // new view. Existing items would be refreshed in place and keep the old coordinates.
    LVNotes->Clear();
    LVNotes->SetViewStyle(style);
    if (desktop && desktop->Id != FCurrentId) {
        FCurrentId = desktop->Id;
        // Selecting the tab here would otherwise come back through TabBarTabSelected and start
        // ShowDesktop again.
        ++FTabUpdate;
        if (TWTTabBarItem* tab = TabOf(FCurrentId))
            TabBar->SetSelected(tab);
        --FTabUpdate;
    } else if (desktop) {
        ++FTabUpdate;
        if (TWTTabBarItem* tab = TabOf(FCurrentId))
            TabBar->SetSelected(tab);
        --FTabUpdate;
    }
    // Settles FCurrentId on a usable desktop: if it named a deleted one, the default's id takes
    // its place before anything is saved.
    TNoteDesktop* cur = CurrentDesktop();
    FCurrentId = cur->Id;
    cur->ViewStyle = style;
    FController->SaveDesktops(cur);
    ApplySort();
    ShowNotes(FController->Notes().Items());
}

// Acts on the user's choice and on selections made with the counter at zero. A tab whose desktop
// is unknown or deleted is ignored.
void TFormNotepad::TabBarTabSelected(TObject*, TWTTabBarItem* tab)
{
    if (FTabUpdate > 0 || !tab || !FController)
        return;
    if (TNoteDesktop* d = FController->Desktops().FindById(int(tab->Tag)); d && !d->Deleted)
        ShowDesktop(d->ViewStyle, d);
}

// ---------------------------------------------------------------- sorting

void TFormNotepad::ApplySort()
{
    // Takes the sort from the current desktop without saving anything, unlike SetSort. A stored
    // direction of 0 counts as 1. Icon views are not kept sorted, because the user places their
    // items.
    TNoteDesktop* cur = CurrentDesktop();
    FSortColumn = cur ? cur->SortColumn : TNoteColumns::ncDateAdd;
    FSortDirection = cur ? (cur->SortDirection == 0 ? 1 : cur->SortDirection) : 1;
    LVNotes->SetSortByData(!LVNotes->IconView() && FSortColumn != TNoteColumns::ncNone);
}

// Stores the sort in the current desktop and applies it. The direction is used as a factor in
// LVNotesCompare, so 0 is turned into 1; otherwise all notes would compare equal.
void TFormNotepad::SetSort(TNoteColumns column, int direction)
{
    if (direction == 0)
        direction = 1;
    FSortColumn = column;
    FSortDirection = direction;
    if (TNoteDesktop* cur = CurrentDesktop(); cur && FController) {
        cur->SortColumn = column;
        cur->SortDirection = direction;
        FController->SaveDesktops(cur);
    }
    if (!LVNotes->IconView()) {
        LVNotes->SetSortByData(column != TNoteColumns::ncNone);
        return;
    }
    // Icon views are arranged once in that order; the new places are kept.
    if (column != TNoteColumns::ncNone) {
        // Arrange lays the items out in their current order, so sorting has to come first.
        LVNotes->AlphaSort();
        LVNotes->Arrange();
    }
    // Sorting is switched off again so that icons can be dragged to any place afterwards.
    LVNotes->SetSortByData(false);
    PostKeepPositions();
}

int TFormNotepad::LVNotesCompare(TExListItem* a, TExListItem* b)
{
    // Equal values are decided by id, and columns without a case of their own are ordered by id
    // alone. The sign is reduced to -1, 0 or 1 and multiplied by the direction: sizes 10 and 20
    // with direction -1 give 1, so the larger comes first. Ties are reversed as well.
    try {
        const TOneNote* x = NoteOf(a);
        const TOneNote* y = NoteOf(b);
        if (!x || !y)
            return 0;
        int r = 0;
        switch (FSortColumn) {
        case TNoteColumns::ncCaption: r = Cp1251CompareText(x->Name, y->Name); break;
        case TNoteColumns::ncDateMod: r = Cmp(x->DateMod, y->DateMod); break;
        case TNoteColumns::ncDateRemind: r = Cmp(x->Reminder, y->Reminder); break;
        case TNoteColumns::ncSize: r = Cmp(x->Size, y->Size); break;
        default: break;
        }
        if (r == 0)
            r = Cmp(x->Id, y->Id);
        return (r < 0 ? -1 : (r > 0 ? 1 : 0)) * FSortDirection;
    } catch (const std::exception&) {
        // An exception counts as equal and does not escape into the list's sorting.
        return 0;
    }
}

void TFormNotepad::LVNotesColumnClick(int column)
{
    // List columns count from 0 and TNoteColumns from 1, so a click on column 0 sorts by name.
    SortItemClicked(static_cast<TNoteColumns>(column + 1));
}

void TFormNotepad::SortItemClicked(TNoteColumns column)
{
    // The same column again flips the direction; a new column keeps the present one. From name
    // with 1, a click on name gives -1, and a click on size then sorts by size with -1.
    SetSort(column, column == FSortColumn ? -FSortDirection : FSortDirection);
}

// ---------------------------------------------------------------- pictures and blinking

void TFormNotepad::LVNotesGetImageIndex(TExListItem* item)
{
    // Works out both pictures from the note's present state, so a change of colour, mark or blink
    // phase needs just a repaint.
    TOneNote* note = NoteOf(item);
    if (!note || !FController)
        return;
    const bool large = LVNotes->ViewStyle() == TViewStyle::vsIcon;
    // The two image lists number their pictures separately: large icons take an index from FLarge,
    // the other views one from the shared registry.
    item->ImageIndex = large ? FLarge->GetIconIndex(NotePictureName(note->ColourIndex(), note->Mark == 1) + "_32")
                             : FController->NoteImageIndex(note);
    // A reminder that is not yet due shows its alarm steadily. A due one shows it in the lit phase
    // and gets -1 in the dark phase, which makes it blink.
    int overlay = -1;
    if (note->Reminder != 0 && !(note->ReminderDue(NoteLocalUnixNow()) && !FController->RemindBlinkLit))
        overlay = AlarmImageIndex(large ? 1 : 2);
    item->OverlayIndex = overlay;
}

void TFormNotepad::LVNotesDrawItem(TCanvas* canvas, TExListItem* item, const TRect& icon)
{
    // Draws the alarm from the shared image list, whatever the view. Nothing is drawn without an
    // overlay or when the icon lies outside the visible area.
    TImageList* images = GetResImageList();
    if (item->OverlayIndex < 0 || !images)
        return;
    if (icon.Right < 0 || icon.Bottom < 0 || icon.Left > LVNotes->ClientWidth() || icon.Top > LVNotes->ClientHeight())
        return;
    // Centres the picture on the icon: with a 32-pixel icon and a 16-pixel picture, x is Left + 8.
    const int x = icon.Left + (icon.Width() - images->Width()) / 2;
    const int y = icon.Top + (icon.Height() - images->Height()) / 2;
    images->Draw(canvas, x, y, item->OverlayIndex);
}

void TFormNotepad::SetBlinking(bool on)
{
    if (FBlink)
        FBlink->SetBlinking(on);
    // Stopping in the dark phase would leave the alarms of due reminders hidden, so the lit phase
    // is restored and the list repainted.
    if (!on && FController && !FController->RemindBlinkLit) {
        FController->RemindBlinkLit = true;
        LVNotes->Invalidate();
    }
}

void TFormNotepad::BlinkStep(bool lit, int64_t now)
{
    if (!FController)
        return;
    // The phase lives in the controller, where LVNotesGetImageIndex reads it. It is stored even
    // when no listed note is due.
    FController->RemindBlinkLit = lit;
    for (int i = 0; i < LVNotes->Count(); ++i)
        if (TOneNote* note = NoteOf(LVNotes->Items(i)); note && note->ReminderDue(now)) {
            // One call repaints the whole list, so the search ends at the first due note.
            LVNotes->Invalidate();
            return;
        }
}

void TFormNotepad::WndProc(TMessage& Message)
{
    if (Message.Msg == kWM_NOTES_KEEP_POSITIONS) {
        // An error while the places are saved is logged here, so it cannot leave the message
        // handler.
        try {
            KeepPositions();
        } catch (const std::exception& e) {
            WriteLog(std::string("FormNotepad.KeepPositions ") + e.what());
        }
        return;
    }
    if (Message.Msg == kWM_SYNCBLINK) {
        // The time is read as an unsigned 32-bit number, so values above 2147483647 do not turn
        // negative.
        BlinkStep(Message.LParam == 1, int64_t(uint32_t(Message.WParam)));
        return;
    }
    TForm::WndProc(Message);
}

// ---------------------------------------------------------------- menus

void TFormNotepad::pMenuViewStylePopup(TObject*)
{
    // Checks are set anew at each opening. Icon views are arranged once and not kept sorted, so
    // there no column is checked, the reverse item is disabled and the submenu's caption speaks of
    // arranging.
    const TViewStyle style = LVNotes->ViewStyle();
    for (int v = 0; v < 4; ++v)
        miView[v]->SetChecked(static_cast<int>(style) == v);
    const bool icons = LVNotes->IconView();
    miSortBy->SetCaption(W(icons ? "Упорядочить по..." : "Сортировать по..."));
    for (int s = 0; s < 5; ++s)
        miSort[s]->SetChecked(!icons && static_cast<int>(FSortColumn) == s + 1);
    miSortReverse->SetChecked(FSortDirection == -1);
    miSortReverse->SetEnabled(!icons);
}

void TFormNotepad::pMenuNotePopup(TObject*)
{
    // FocusedNote decides for the whole menu: without a note each command is disabled, otherwise
    // the note's own colour is checked.
    TOneNote* note = FocusedNote();
    for (TMenuItem* i : {miOpen, miDelete, miShortcut})
        i->SetEnabled(note != nullptr);
    for (int c = 0; c < 5; ++c) {
        miColour[c]->SetEnabled(note != nullptr);
        miColour[c]->SetChecked(note && note->ColourIndex() == c);
    }
}

void TFormNotepad::pMenuDeskPopup(TObject*)
{
    // The tab under the mouse is meant, which need not be the selected one.
    const TPoint p = TabBar->ScreenToClient(Mouse->CursorPos());
    PrepareDeskMenu(TabBar->TabAtPos(p.X, p.Y));
}

// Both items start hidden and appear when the tab belongs to a known desktop; beside the tabs just
// the creation of a desktop is offered.
void TFormNotepad::PrepareDeskMenu(TWTTabBarItem* tab)
{
    miDeskRename->SetVisible(false);
    miDeskDelete->SetVisible(false);
    if (!tab || !FController)
        return;
    TNoteDesktop* d = FController->Desktops().FindById(int(tab->Tag));
    if (!d)
        return;
    // The tag carries the desktop's id to OnEvent, which passes it to RenameDesktop or
    // DeleteDesktop.
    miDeskRename->SetTag(d->Id);
    miDeskDelete->SetTag(d->Id);
    miDeskRename->SetVisible(true);
    miDeskDelete->SetVisible(true);
    const bool isDefault = d == FController->Desktops().Default();
    // The default desktop has to stay, as CurrentDesktop falls back to it. DeleteDesktop tests
    // this again.
    miDeskDelete->SetEnabled(!isDefault);
    miDeskDelete->SetCaption(isDefault ? W("Удалить") : W("Удалить") + " \"" + d->Name + "\"");
}

// ---------------------------------------------------------------- commands

TNoteArr TFormNotepad::SelectedNotes() const
{
    // Returns a separate array, so a caller can delete notes while walking it even though the
    // list's selection changes.
    TNoteArr out;
    for (TExListItem* item : LVNotes->SelectedItems())
        if (TOneNote* note = NoteOf(item))
            out.push_back(note);
    return out;
}

TOneNote* TFormNotepad::FocusedNote() const
{
    // The focus comes first, then the first selected item. Null means that neither leads to a
    // note.
    if (TOneNote* note = NoteOf(LVNotes->ItemFocused()))
        return note;
    const auto selected = LVNotes->SelectedItems();
    return selected.empty() ? nullptr : NoteOf(selected.front());
}

void TFormNotepad::OnEvent(TObject* Sender)
{
    // This test covers the command methods called below, which use the controller without checking
    // it.
    if (!FController)
        return;
    auto* item = dynamic_cast<TMenuItem*>(Sender);
    // Senders that are not menu items get 0; the branches that read the tag are reached by menu
    // items.
    const int tag = item ? int(item->Tag()) : 0;
    const int desk = CurrentDesktop()->Id;
    if (Sender == bCreate) {
        // No positions are given, so the new note has no chosen place; a double click on the list
        // passes one.
        FController->CreateNote(0, desk, nullptr, nullptr);
    } else if (item && item->ParentItem() == pMenuCreate->Items() && item != miCreateDesk && tag >= 0 && tag < 5) {
        // miCreateDesk sits in the same menu with tag 0, so without its exclusion it would create
        // a note of colour 0.
        FController->CreateNote(uint8_t(tag), desk, nullptr, nullptr);
    } else if (Sender == miCreateDesk || Sender == miDeskCreate) {
        CreateDesktop();
    } else if (Sender == miOpen || Sender == sbOpenNote) {
        OpenSelected();
    } else if (Sender == miDelete || Sender == sbDelNote) {
        DeleteSelected();
    } else if (item && item->ParentItem() == pMenuNote->Items() && tag >= 0 && tag < 5 &&
               std::find(std::begin(miColour), std::end(miColour), item) != std::end(miColour)) {
        // The search in miColour is needed because Open, Delete and the shortcut item share this
        // menu and also have tag 0.
        SetFocusedColour(uint8_t(tag));
    } else if (item && std::find(std::begin(miView), std::end(miView), item) != std::end(miView)) {
        // A null desktop keeps the current one and changes its view.
        ShowDesktop(static_cast<TViewStyle>(tag), nullptr);
    } else if (Sender == miSortReverse) {
        SetSort(FSortColumn, -FSortDirection);
    } else if (item && std::find(std::begin(miSort), std::end(miSort), item) != std::end(miSort)) {
        SortItemClicked(static_cast<TNoteColumns>(tag));
    } else if (Sender == sbSearch) {
        ShowNoteSearch(FController->Notes(), FController->Desktops());
    } else if (Sender == miDeskRename) {
        RenameDesktop(tag);
    } else if (Sender == miDeskDelete) {
        DeleteDesktop(tag);
    } else if (Sender == miShortcut) {
        CreateShortcut();
    }
}

void TFormNotepad::OpenSelected()
{
    // Opens an editor for each selected note. Without a controller the list is empty and the loop
    // does not run.
    for (TOneNote* note : SelectedNotes())
        OpenNoteEditor(note, FController->Container(), false);
}

void TFormNotepad::DeleteSelected()
{
    const TNoteArr notes = SelectedNotes();
    if (notes.empty())
        return;
    const std::string question = W(notes.size() == 1 ? "Удалить заметку?" : "Удалить заметки?");
    if (ExMessageDlg(this, question, mtConfirmation, {mbYes, mbNo}) != mrYes)
        return;
    // Groups the deletions into one update. BeginUpdate and EndUpdate must balance, so a failing
    // deletion ends the update before the exception goes on.
    FController->BeginUpdate();
    try {
        for (TOneNote* note : notes)
            FController->DeleteNote(note, false);
    } catch (...) {
        FController->EndUpdate();
        throw;
    }
    FController->EndUpdate();
}

void TFormNotepad::SetFocusedColour(uint8_t colour)
{
    TOneNote* note = FocusedNote();
    // Choosing the colour the note already has writes nothing.
    if (!note || note->ColourIndex() == colour)
        return;
    FController->BeginUpdate();
    note->SetColour(colour);
    FController->WriteColour(note);
    FController->EndUpdate();
}

void TFormNotepad::CreateDesktop()
{
    std::string name;
    // Cancelling and an empty name both leave everything as it was.
    if (!ExInputQuery(this, W("Новый стол заметок"), W("Введите название"), name) || name.empty())
        return;
    TNoteDeskTops& desks = FController->Desktops();
    TNoteDesktop* d = desks.Add(desks.NewId(), name);
    FController->SaveDesktops(d);
    // The tab has to exist before it can be selected. Here FTabUpdate is not raised, since the
    // selection event is what switches to the new desktop.
    RebuildTabs();
    // Selecting the new tab shows its desktop.
    if (TWTTabBarItem* tab = TabOf(d->Id))
        TabBar->SetSelected(tab);
}

void TFormNotepad::RenameDesktop(int id)
{
    TNoteDesktop* d = FController->Desktops().FindById(id);
    if (!d)
        return;
    std::string name = d->Name;
    if (!ExInputQuery(this, W("Укажите новое название"), W("Введите название"), name))
        return;
    const bool isDefault = d == FController->Desktops().Default();
    const std::string defaultName = DefaultDesktopName();
    // An empty name gives the default desktop its own name back.
    if (name.empty()) {
        // For other desktops an empty name is ignored, as it is for a default desktop that already
        // bears its own name.
        if (!isDefault || d->Name == defaultName)
            return;
        name = defaultName;
    }
    d->Name = name;
    if (TWTTabBarItem* tab = TabOf(id))
        tab->SetCaption(name);
    FController->SaveDesktops(d);
}

// Deletes an empty desktop other than the default. One that still holds notes is brought to the
// front instead, so the user sees what has to be moved or deleted first.
void TFormNotepad::DeleteDesktop(int id)
{
    TNoteDesktop* d = FController->Desktops().FindById(id);
    if (!d || d == FController->Desktops().Default())
        return;
    if (FController->Notes().CountOnDesktop(id) > 0) {
        ShowDesktop(d->ViewStyle, d);
        ExMessageDlg(this, W("Удалите или переместите заметки стола"), mtWarning, {mbOK});
        return;
    }
    if (ExMessageDlg(this, W("Удалить стол") + " \"" + d->Name + "\"?", mtConfirmation, {mbYes, mbNo}) != mrYes)
        return;
    // The window leaves the desktop before it is deleted, so the list and FCurrentId do not stay
    // on it.
    if (id == CurrentDesktop()->Id) {
        TNoteDesktop* def = FController->Desktops().Default();
        ShowDesktop(def->ViewStyle, def);
    }
    // The bar may select a neighbour when a tab goes; the counter keeps that from switching
    // desktops.
    ++FTabUpdate;
    if (TWTTabBarItem* tab = TabOf(id))
        TabBar->DeleteTab(tab->Index());
    --FTabUpdate;
    FController->DeleteDesktop(d);
    RebuildTabs();
}

void TFormNotepad::CreateShortcut()
{
    TOneNote* note = FocusedNote();
    if (!note)
        return;
    TSaveDialogRequest request;
    request.Title = W("Укажите имя ярлыка");
    // The dialog starts with a name made from the note's name and leaves the user's choice in the
    // same field.
    request.FileName = NoteShortcutFileName(note->Name);
    request.DefaultExt = "desktop";
    request.Filter = W("Ярлык") + "|*.desktop";
    if (!ExecuteSaveDialog(request))
        return;
    std::string error;
    if (!WriteNoteShortcut(request.FileName, GetProgramFile(), note->Id, note->ColourIndex(), note->Name,
                           GetDataFolder() + "notes", error)) {
        // The log gets the exact reason, the user a short message with the file name.
        WriteLog("FormNotepad: shortcut " + request.FileName + ": " + error);
        ExMessageDlg(this, W("Не удалось создать ярлык") + " \"" + request.FileName + "\"", mtError, {mbOK});
    }
}

// ---------------------------------------------------------------- list input

void TFormNotepad::LVNotesSelectItem(TExListItem*, bool)
{
    // Counts the selection instead of trusting the event's flag, because one item may be
    // deselected while others remain selected.
    const bool any = LVNotes->SelCount() > 0;
    sbOpenNote->SetEnabled(any);
    sbDelNote->SetEnabled(any);
}

void TFormNotepad::LVNotesMouseDown(TObject*, TMouseButton Button, TShiftState Shift, int X, int Y)
{
    // Remembers the press in view coordinates, which take scrolling into account. The double click
    // and the drop both work from this point, and presses with Shift, Ctrl or Alt leave it
    // unchanged.
    if (Button == mbLeft && !Shift.Contains(ssShift) && !Shift.Contains(ssCtrl) && !Shift.Contains(ssAlt))
        FPressPoint = LVNotes->ClientToView({X, Y});
}

void TFormNotepad::LVNotesDblClick(TObject*)
{
    if (!FController)
        return;
    // The double-click event brings no coordinates, so the last press decides: on an item the
    // selection is opened, on empty space a note of colour 0 is created there. The same point
    // serves as its place for both icon sizes.
    if (LVNotes->ItemAt(FPressPoint)) {
        OpenSelected();
        return;
    }
    const TNotePoint at{FPressPoint.X, FPressPoint.Y};
    FController->CreateNote(0, CurrentDesktop()->Id, &at, &at);
}

void TFormNotepad::LVNotesKeyDown(TObject*, uint16_t& Key, TShiftState Shift)
{
    // Combinations with Ctrl or Alt pass on untouched. Keys handled below are set to 0, so they
    // are not processed further.
    if (Shift.Contains(ssCtrl) || Shift.Contains(ssAlt))
        return;
    switch (Key) {
    case VK_RETURN:
    case VK_SPACE: OpenSelected(); Key = 0; break;
    case VK_ESCAPE: Key = 0; Close(); break;
    case VK_DELETE: Key = 0; DeleteSelected(); break;
    default: break;
    }
}

void TFormNotepad::FormKeyDown(TObject*, uint16_t& Key, TShiftState Shift)
{
    if (Key == 'F' && Shift.Contains(ssCtrl) && !Shift.Contains(ssAlt) && FController) {
        Key = 0;
        ShowNoteSearch(FController->Notes(), FController->Desktops());
    }
}

// ---------------------------------------------------------------- dragging

void TFormNotepad::LVNotesDragOver(TObject*, TObject* Source, int, int, TDragState, bool& Accept)
{
    // Items can be moved inside the list in icon views alone, since the other views take their
    // order from the sort.
    Accept = Source == LVNotes && LVNotes->IconView();
}

void TFormNotepad::LVNotesDragDrop(TObject*, TObject* Source, int X, int Y)
{
    if (Source != LVNotes || !LVNotes->IconView())
        return;
    // Each selected item moves by the distance from press to drop, so the group keeps its shape.
    // From (100, 50) to (160, 40) an item at (20, 5) goes to (80, 0): -5 is raised to 0, because
    // negative coordinates would fall outside the view and could be taken for no place.
    const TPoint drop = LVNotes->ClientToView({X, Y});
    const int dx = drop.X - FPressPoint.X, dy = drop.Y - FPressPoint.Y;
    for (TExListItem* item : LVNotes->SelectedItems())
        LVNotes->SetItemPosition(item, {std::max(0, item->Position.X + dx), std::max(0, item->Position.Y + dy)});
    PostKeepPositions();
}

void TFormNotepad::TabBarDragOver(TObject*, TObject* Source, int X, int Y, TDragState, bool& Accept)
{
    TWTTabBarItem* tab = TabBar->TabAtPos(X, Y);
    // The selected tab is refused, as the dragged notes already lie on its desktop.
    Accept = Source == LVNotes && tab && tab != TabBar->Selected();
}

void TFormNotepad::TabBarDragDrop(TObject*, TObject* Source, int X, int Y)
{
    TWTTabBarItem* tab = TabBar->TabAtPos(X, Y);
    if (Source != LVNotes || !tab || tab == TabBar->Selected() || !FController)
        return;
    const int desk = int(tab->Tag);
    const TNotePoint none{-1, -1};
    FController->BeginUpdate();
    for (TExListItem* item : LVNotes->SelectedItems()) {
        if (TOneNote* note = NoteOf(item)) {
            // The old places have no meaning on the other desktop. Without them ShowNotes adds the
            // notes there after the placed ones, and they get free places in turn.
            note->SetPosition(0, none);
            note->SetPosition(1, none);
            note->SetDesktop(desk);
        }
        LVNotes->Delete(item);
    }
    FController->EndUpdate();
    PostKeepPositions();
}

// ---------------------------------------------------------------- entry points

void ShowNotepad()
{
    // Uses the open window or builds one; without a controller nothing happens. Application owns
    // the form, which frees itself on closing.
    TControlNotepad* controller = NotepadController();
    if (!controller)
        return;
    TFormNotepad* form = g_notepad;
    if (!form) {
        form = new TFormNotepad(controller, Application);
        // In the VCL model this follows the constructor by itself; after a plain C++ new it has to
        // be called.
        form->AfterConstruction();
    }
    PresentForm(form, false);
}

TForm* NotepadWindow() { return g_notepad; }

void FreeNotepad()
{
    // The destructor clears g_notepad, so a second call does nothing.
    if (g_notepad)
        g_notepad->Free();
}

void NotepadShowNotes(const TNoteArr& notes)
{
    // With no window open nothing is lost: the constructor lists all notes of the controller.
    if (g_notepad)
        g_notepad->ShowNotes(notes);
}

void NotepadRebuildTabs()
{
    if (g_notepad)
        g_notepad->RebuildTabs();
}

void NotepadRelist()
{
    // The present style and no desktop make ShowDesktop empty the list and fill it again from the
    // controller.
    if (g_notepad)
        g_notepad->ShowDesktop(g_notepad->LVNotes->ViewStyle(), nullptr);
}

void NotepadSetBlinking(bool on)
{
    if (g_notepad)
        g_notepad->SetBlinking(on);
}

void NotepadClearView()
{
    if (g_notepad)
        g_notepad->ClearView();
}
