#pragma once
// TFormContact: the client's visible main window. A narrow tool window
// without a taskbar button, normally at the right edge of the screen: the
// signed-in user's name and presence on top, the contact tree of the
// application contact list, the hot bar, the login link (no-user mode) and
// the "Меню" and "Открыть" buttons at the bottom. Its four menus (status,
// contact, main, open) are built and handled in ContactMenus.cpp.
//
// The hub makes it at the first user change and calls CreateContactList;
// from then on the window owns the contact list. Other programs reach it
// through HandleWindowMessage (the numbered messages and the WM_COPYDATA
// query, handed over the single-instance socket by the hub).
//
// Objects of later parts of the client keep a marked place here (directory
// window, public folders, work window, message manager, notes, tasks,
// phone, settings dialog): while one is missing, its menu items and
// switches are hidden or do nothing visible.
//
// GUI thread only. Texts are windows-1251.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <string_view>

#include "platform/ui/forms.h"
#include "platform/vtree/VirtualTrees.h"

class TBrdPanel;
class TContactList;
class TExPopupMenu;
class TExVSTree;
class THotBar;
class THotButtonInfo;
class TImageList;
class TIniFileEx;
class TTimer;
class TKYVEvents;
class TLabelWithImage;
class TFindContacts;
class TBaseElement;
class TMenuItem;
class TOnlineClient;
class TWTButton;
class TWTSplitButton;
class TFocusController;
class TTransparencyController;
class TAddBtnController;
class TMousePosChecker;
class TBaseUser;
class TBaseGroup;
class TBaseContact;
class TCatalogViewer;
class TPublicFiles;
class TFormHistory;
class TOnlineObjInfo;

// Window messages of the main window.
inline constexpr uint32_t kFcMsgHide = 1135;
inline constexpr uint32_t kFcMsgShowForums = 1142;
inline constexpr uint32_t kFcMsgShowLog = 1143;
inline constexpr uint32_t kFcMsgShowSettings = 1144;
inline constexpr uint32_t kFcMsgLogin = 1146;
inline constexpr uint32_t kFcMsgAbout = 1154;
inline constexpr uint32_t kFcMsgShowContacts = 1155;
inline constexpr uint32_t kFcMsgNotes = 1156;
inline constexpr uint32_t kFcMsgSupportMail = 1157;
// The query another program sends (copied zero-terminated text).
inline constexpr uint32_t kFcMsgCopyData = 74;

// The About box's fixed texts.
inline constexpr const char* kAboutLogo = "JPG_LOGO";

// Whether a link may be opened from the menus: http and https only.
bool IsWebLink(const std::string& Url);

// The note number of a "-EDITNOTE=" switch in a command line: the value up
// to the next blank, or, when it begins with a double quote, up to the
// closing one. Only digits make a number (1 .. 2^31-1); a missing switch,
// an empty value, anything else or a number too large gives 0.
int EditNoteNumber(std::string_view CmdLine);

class TFormContact : public TForm {
public:
    explicit TFormContact(TComponent* AOwner = nullptr);
    ~TFormContact() override;

    // ---- Components
    TBrdPanel* gpTop = nullptr;
    TLabelWithImage* lUsName = nullptr;
    TWTSplitButton* spbStatus = nullptr;
    TExVSTree* ContactsTree = nullptr;
    // The contact search panel above the tree (hidden until asked for).
    TFindContacts* FindPanel = nullptr;
    void ShowFindPanel();
    void OpenPhoneClick(TObject* Sender);
    void FindGetElements(TObject* Sender, std::vector<TBaseElement*>& Users);
    void FindSelectElement(TObject* Sender, TBaseElement* Element);
    TBrdPanel* pHotBar = nullptr;
    TLabelWithImage* LinkLabel = nullptr;
    TBrdPanel* PanelMenu = nullptr;
    TWTButton* BMenu = nullptr;
    TWTButton* bOpenPhone = nullptr;
    TWTButton* BOpen = nullptr;
    TExPopupMenu* PopupMenuStatus = nullptr;
    TExPopupMenu* PopupMenuInfoUser = nullptr;
    TExPopupMenu* PopupMenuMain = nullptr;
    TExPopupMenu* PopupMenuOpen = nullptr;

    // ---- The contact list (owned once made)
    // Makes the application contact list over the tree; the tray shows the
    // offline picture until the session says otherwise.
    void CreateContactList(TOnlineClient* Client);
    // Takes a list made elsewhere (tests); owned from then on.
    void AdoptContactList(TContactList* List);
    TContactList* ContactList() const { return FList; }
    THotBar* HotBar() const { return FHotBar; }

    // ---- Visibility
    void ShowContacts();
    bool IsShown() const;
    bool IsTopmost() const;
    void SetTopmost(bool On);
    void SetVisibility(bool Visible);
    // The default place: on the monitor of the active window, 60 % of its
    // height, at its right edge, centred vertically.
    void PlaceDefault();
    // Hides the window; without a tray on the desktop it is minimised to
    // its taskbar entry instead, so the user can always reach it.
    void HideWindow();
    // Without a tray the window is the only way back into the program: a
    // normal window with a taskbar entry and a minimise button. With a
    // tray, the tool window without a taskbar entry. Checked whenever the
    // window is shown or hidden.
    void ApplyTrayPresence();
    bool IsToolWindow() const { return FToolWindow; }

    // ---- Options (called by the contact list)
    // The visibility SaveOptions stores while every window closes: the one
    // before the closing hid this window.
    void NoteVisibilityBeforeClose() { FVisibleBeforeClose = IsShown() ? 1 : 0; }
    void SaveOptions();
    void LoadOptions();
    // The window's own options from the profile, applied at once (start,
    // and the settings window after a save): top-most, transparency, the
    // minimise button, the display-name style, the tray menu's click, the
    // notices and the edge auto-hide.
    void ApplyWindowOptions(TIniFileEx& Ini);

    // ---- Status and link lines
    void UpdateStatusLine();
    void UpdateLinkLabel();
    bool LinkShown() const { return FLinkShown; }

    // ---- The pending command line; `ShowWhenNothingDone` shows the window
    // when no switch acted. Answers how many switches acted.
    int AppProcessCurrentCmdLine(bool ShowWhenNothingDone);

    // ---- Messages of other programs and of the window's own parts.
    // Answers the message's result; `Handled` false for messages this
    // window leaves to the default handling.
    intptr_t HandleWindowMessage(uint32_t Msg, uintptr_t WParam, intptr_t LParam, bool& Handled);
    // The WM_COPYDATA query: 1 when the text (up to its zero), upper-cased,
    // occurs in the window's identification text (empty here), 0 when not,
    // 2 when the data holds no zero-terminated text.
    int32_t CopyDataQuery(const std::string& Data) const;

    // ---- Menus (ContactMenus.cpp)
    // Builds the four menus (once, at creation).
    void BuildMenus();
    void StatusMenuClick(TObject* Sender);
    void OnMenuItemClick(TObject* Sender);
    void PopupMenuStatusPopup(TObject* Sender);
    void PopupMenuInfoUserPopup(TObject* Sender);
    void PopupMenuMainPopup(TObject* Sender);
    void PopupMenuOpenPopup(TObject* Sender);
    // The status that a status-menu item's name stands for: "Online" 1,
    // "Away" 3, "Dnd" 5, "NotA" 4, else 2 (offline).
    static int StatusOfItemName(const std::string& Name);
    // The About box, set up and brought up.
    void ShowAbout();
    // The tray icon's menu becomes the main menu (and the open menu its
    // one-click menu when that option is on).
    void AttachTrayMenu();
    int MenuCounter() const { return FMenuCounter; }
    // The contact the contact menu acts on (nullptr when none).
    TBaseContact* MenuContact() const { return FMenuContact; }
    // Deletes the selected contact (asking first when the option says so).
    void DeleteSelectedContact();
    // The work window (made with this window).
    TFormHistory* WorkWindow() const { return FHistory; }

    // ---- Hooks (tests replace them; empty restores the default)
    // The yes/no question of the menus; the default asks in a message box.
    std::function<bool(const std::string& Text)> OnConfirm;
    // Opens a web link (already checked to be http or https).
    std::function<void(const std::string& Url)> OnOpenLink;
    // Ends the application after the hub agreed.
    std::function<void()> OnExitApplication;

    // The bus listener's handler.
    void OnBusMessage(TObject* Sender, TMessage& Message);
    // What a double click at a client point of the tree does (the press
    // before it gave the point and the keys): a group (not its picture)
    // toggles; a user runs the element actions by the keys held, the
    // message window being the last resort once messages exist.
    void TreeDoubleClickAt(TPoint P, TShiftState Shift);
    // The layout of the bottom buttons (runs on every resize).
    void LayoutMenuButtons();

protected:
    void WndProc(TMessage& Message) override;
    void Resize() override;

private:
    void FormClose(TObject* Sender, TCloseAction& Action);
    void FormShow(TObject* Sender);
    void FormDestroy(TObject* Sender);
    void FormKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
    // The conversation with the user (false without the message windows).
    bool OpenConversation(int32_t UserId);
    // Toggles the menu contact's tag in the notify-online object.
    void ToggleInformWhenGoOnline();
    void HotButtonEvent(THotButtonInfo* Info, int Action);
    void LinkLabelClick(TObject* Sender);
    void ListLiveMsgChanged(TObject* Sender);
    void TreeDblClick(TObject* Sender);
    void TreeMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void TreeKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
    // Moves the window, frame included, onto one monitor's work area.
    void FitToMonitor();
    void FitTimerTick(TObject* Sender);
    // A user's row shows the person's hint text; any row its text when cut.
    void TreeGetHint(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column, std::string& Hint);
    // The users' display-name style from "ChContactUserName".
    void ApplyDisplayNameStyle(TIniFileEx& Ini);
    void ApplyEdgeAutoHide(bool On);
    void EdgeHideForm(TObject* Sender);
    void EdgeRestoreFocus(TObject* Sender);
    void UpdateOpenButton();
    void BindListHooks();

    // Menu helpers (ContactMenus.cpp).
    TMenuItem* AddItem(TExPopupMenu* Menu, TMenuItem* Parent, const char* Name, const std::string& Caption,
                       TNotifyEvent Click);
    void CopyMenuItems(TExPopupMenu* Source, TMenuItem* Target, const std::string& Suffix);
    // The "Форумы" item of the open menu or a copy of it: shown while the
    // work window has its forums page, its submenu filled by the forum
    // controller.
    void FillForumsItem(TMenuItem* Item);
    void OpenPortfolio();

    TContactList* FList = nullptr;
    THotBar* FHotBar = nullptr;
    TCatalogViewer* FCatalogViewer = nullptr;  // the directory's owner; owned
    TPublicFiles* FPublicFiles = nullptr;      // one reference held
    TFormHistory* FHistory = nullptr;          // the work window; owned
    TOnlineObjInfo* FNotifyOnline = nullptr;   // 34/3, the container's
    TKYVEvents* FEvents = nullptr;
    TFocusController* FFocus = nullptr;
    TTransparencyController* FTransparency = nullptr;
    TAddBtnController* FAddBtn = nullptr;
    TMousePosChecker* FEdge = nullptr;
    TImageList* FImages = nullptr;  // the registry's, not owned
    TBaseContact* FMenuContact = nullptr;
    // The search panel and the phone controller join here with their
    // parts.
    int FMenuCounter = 0;
    bool FLinkShown = false;
    bool FLinkStateKnown = false;
    bool FAllowUnreadNotices = true;
    bool FForumsUnread = false;
    bool FMenuByOneClick = false;
    bool FEdgeAutoHide = false;
    bool FCloseEndsProgram = false;
    bool FToolWindow = true;  // false while the desktop has no tray
    bool FImagesHeld = false;
    bool FActionsHeld = false;
    bool FHelpHeld = false;
    int FHelpTopic = 0;
    int FVisibleBeforeClose = -1;  // -1: not closing
    TPoint FLastTreePress = {-1, -1};
    TTimer* FFitTimer = nullptr;  // owned: fits the window again once its frame is known
    int FFitTries = 0;
    TShiftState FLastTreeShift;
};

// The main window while it exists, else nullptr.
TFormContact* FormContact();
