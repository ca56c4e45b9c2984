#pragma once
// TFormNotepad: the notes window. One tab per live note desktop, the notes
// of the current desktop in one of four view styles (large and small icons
// with positions of their own, a list, a table), and the commands to
// create, open, delete and colour notes, to create, rename and delete
// desktops, to sort, to search and to make a note's desktop shortcut.
//
// All note and desktop data belong to the notes controller; the window
// shows them and calls the controller. At most one exists (ShowNotepad);
// it is freed when closed. GUI thread only.
#include <memory>
#include <string>

#include "IPM/notes/ControlNotepad.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TExListItem;
class TExMenuItem;
class TExPopupMenu;
class TNoteListView;
class TResourceImages;
class TSyncWndBlink;
class TWTSpeedButton;
class TWTSplitButton;
class TWTTabBar;
class TWTTabBarItem;

// Posted to the window: the icon positions of the list go into the notes
// and the layout is saved.
inline constexpr uint32_t kWM_NOTES_KEEP_POSITIONS = 1134;

class TFormNotepad : public TForm {
public:
    TFormNotepad(TControlNotepad* controller, TComponent* AOwner = nullptr);
    ~TFormNotepad() override;

    // ---- controls
    TWTTabBar* TabBar = nullptr;
    TPanel* pTool = nullptr;
    TWTSplitButton* bCreate = nullptr;
    TWTSpeedButton* sbOpenNote = nullptr;
    TWTSpeedButton* sbDelNote = nullptr;
    TWTSplitButton* sbViewStyle = nullptr;
    TWTSpeedButton* sbSearch = nullptr;
    TNoteListView* LVNotes = nullptr;
    TExPopupMenu* pMenuCreate = nullptr;
    TExPopupMenu* pMenuViewStyle = nullptr;
    TExPopupMenu* pMenuNote = nullptr;
    TExPopupMenu* pMenuDesk = nullptr;
    // pMenuCreate
    TExMenuItem* miCreateColour[5] = {};
    TMenuItem* miCreateDesk = nullptr;
    // pMenuViewStyle
    TMenuItem* miView[4] = {};
    TMenuItem* miSortBy = nullptr;
    TMenuItem* miSort[5] = {};  // tags ncCaption..ncSize
    TMenuItem* miSortReverse = nullptr;
    TMenuItem* miAlignToGrid = nullptr;
    // pMenuNote
    TMenuItem* miOpen = nullptr;
    TMenuItem* miDelete = nullptr;
    TExMenuItem* miColour[5] = {};
    TMenuItem* miShortcut = nullptr;
    // pMenuDesk
    TMenuItem* miDeskRename = nullptr;
    TMenuItem* miDeskCreate = nullptr;
    TMenuItem* miDeskDelete = nullptr;

    // ---- operations of the controller
    void ShowNotes(const TNoteArr& notes);
    void RebuildTabs();
    // Lists the notes of a desktop (nullptr: the current one) in a style.
    void ShowDesktop(TViewStyle style, TNoteDesktop* desktop);
    void SetBlinking(bool on);
    void ClearView();

    TNoteDesktop* CurrentDesktop() const;
    TNoteColumns SortColumn() const { return FSortColumn; }
    int SortDirection() const { return FSortDirection; }
    void ApplySort();
    void SetSort(TNoteColumns column, int direction);
    // The notes of the selected items, in list order.
    TNoteArr SelectedNotes() const;
    TOneNote* FocusedNote() const;
    TResourceImages* LargeRegistry() const { return FLarge.get(); }

    // ---- handlers
    void OnEvent(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void FormKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
    void LVNotesGetImageIndex(TExListItem* item);
    void LVNotesDrawItem(TCanvas* canvas, TExListItem* item, const TRect& icon);
    void LVNotesColumnClick(int column);
    int LVNotesCompare(TExListItem* a, TExListItem* b);
    void LVNotesDblClick(TObject* Sender);
    void LVNotesSelectItem(TExListItem* item, bool selected);
    void LVNotesKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
    void LVNotesMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void LVNotesDragOver(TObject* Sender, TObject* Source, int X, int Y, TDragState State, bool& Accept);
    void LVNotesDragDrop(TObject* Sender, TObject* Source, int X, int Y);
    void TabBarDragOver(TObject* Sender, TObject* Source, int X, int Y, TDragState State, bool& Accept);
    void TabBarDragDrop(TObject* Sender, TObject* Source, int X, int Y);
    void TabBarTabSelected(TObject* Sender, TWTTabBarItem* tab);
    void pMenuViewStylePopup(TObject* Sender);
    void pMenuNotePopup(TObject* Sender);
    void pMenuDeskPopup(TObject* Sender);
    // The desktop menu as it opens over `tab` (nullptr: off the tabs).
    void PrepareDeskMenu(TWTTabBarItem* tab);

protected:
    void WndProc(TMessage& Message) override;
    // The form's border: its controls keep 4 pixels from the edges.
    void AdjustClientRect(TRect& Rect) override;

private:
    void BuildControls();
    void BuildMenus();
    void FillItem(TExListItem* item, TOneNote* note, bool place);
    void KeepPositions();
    void BlinkStep(bool lit, int64_t now);
    void CreateDesktop();
    void RenameDesktop(int id);
    void DeleteDesktop(int id);
    void OpenSelected();
    void DeleteSelected();
    void SetFocusedColour(uint8_t colour);
    void SortItemClicked(TNoteColumns column);
    void CreateShortcut();
    void PostKeepPositions();
    TWTTabBarItem* TabOf(int desktopId) const;

    TControlNotepad* FController;
    int FCurrentId = 0;  // the current desktop's id
    TNoteColumns FSortColumn = TNoteColumns::ncDateAdd;
    int FSortDirection = 1;
    int FTabUpdate = 0;
    TPoint FPressPoint{0, 0};  // view coordinates
    std::unique_ptr<TResourceImages> FLarge;
    std::unique_ptr<TSyncWndBlink> FBlink;
    bool FImagesHeld = false;
};

// The open notes window, nullptr when none.
TFormNotepad* NotepadForm();
