#pragma once
// TFormMsg: the personal message window. With tabs one window holds a tab
// strip (TWTMsgTabs) with a tab (TWTMsgTab) per contact; without them each
// contact has a window of his own with a single tab. A tab owns the
// contact's conversation view and the editor of the next message, whose
// unsent text is kept as a draft in table LOCMSG. The window sends the
// typed text to one contact or, with the multi-send pane, to several, and
// shows who is typing, the contact's status and the size of a long text.
//
// Windows are made by TMsgManager::ShowMessageWindow. GUI thread only.
// Texts are windows-1251.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "controls/WTTabs.h"
#include "platform/ui/forms.h"

class TBaseContactsFilter;
class TBaseUser;
class TIPMRichEditCOMDrop;
class TLabel;
class TLabelWithImage;
class TMsgManager;
class TPanel;
class TRFControl;
class TRFControlIPM;
class TRFControlAutoH;
class TRFItem;
class TRFStyles;
class TSmileButton;
class TSplitter;
class TSyncWndBlink;
class TVirtualStringTree;
class TWTButton;
class TWTPageList;
class TWTRichEdit;
class TWTSpeedButton;
class TWTStandardPage;
class TADOSimpleBridge;
class TExPopupMenu;
class TFormIconChanger;

// Drafts: the contact's unsent text in LOCMSG (catalogue 2, key 0); both
// do nothing without a database and swallow failures. SaveDraft replaces
// the draft in one transaction, so a failed write keeps the old one; a
// blank text leaves no draft.
std::string LoadDraft(TADOSimpleBridge* Db, int UserId);
bool SaveDraft(TADOSimpleBridge* Db, int UserId, const std::string& Text);
// The contact's unread messages (0 on failure).
int CountUnread(TADOSimpleBridge* Db, int UserId);
// A text of only blanks, tabs and line breaks.
bool IsBlankText(const std::string& Text);

// The smallest size of a message window.
constexpr int kMinWindowWidth = 450;
constexpr int kMinWindowHeight = 350;
// The window icon of message windows.
inline constexpr const char* kMessageIcon = "MESSAGEICON";
// The attention mark "Не забыть!" (kind 1).
constexpr uint8_t kAttentionRemember = 1;
// The header's contact panel: as wide as its text + 2, at least 266, at
// most the room the visible buttons leave (TextWidth and Room in pixels).
int ContactPanelWidth(int TextWidth, int Room);
// Whether the window icon is the message picture rather than the
// contact's status picture: with tabs, or with the status-as-icon option
// off while the contact has no "Не забыть!" mark (Attention: his mark kind).
bool UsesMessageIcon(bool UseTabs, bool StatusAsIcon, uint8_t Attention);

// What a link clicked in a conversation does: in-process commands and
// anchors, web and mail links to the desktop's opener, nothing else (a
// message's text comes from another user).
enum class TMsgLinkKind { Anchor, Command, Opener, Nothing };
// The kind and, for Opener, the address handed to the opener.
TMsgLinkKind ClassifyMessageLink(const std::string& Link, std::string& Target);

// Tab flags.
constexpr int kTabUnread = 1;
constexpr int kTabReminder = 2;

class TFormMsg;
class TWTMsgTabs;

class TWTMsgTab : public TWTCustomTab {
public:
    TWTMsgTab(TWTCustomTabs* Owner, int ImageIndex, void* Data);
    ~TWTMsgTab() override;

    // Builds the tab's conversation page and editor page into the two page
    // lists (owned by the form).
    void Build(TFormMsg* Form, TWTPageList* LogPages, TWTPageList* EditPages, int UserId);
    // Fills the view from MSGS: -1 the whole history, else the history style.
    void LoadConversation(int Style);
    void AppendNewMessages();
    // One message, shown once by its (server id, number); false when that
    // message is shown already.
    bool AddMessage(int Direction, const std::string& Text, uint32_t Time, uint32_t ServerId, uint32_t Number);
    bool IsShown(uint32_t ServerId, uint32_t Number) const;
    // A line of its own (the offline-delivery note).
    void AddNote(const std::string& Text);
    void SetFlags(int Flags);
    int Flags() const { return FFlags; }
    // The tab's own picture (the contact's status or the pencil), shown
    // while no reminder picture takes its place.
    void SetOwnImage(int Index);
    int OwnImage() const { return FOwnImage; }
    void SetEditorText(const std::string& Text);
    // The editor's text with smileys as their codes.
    std::string EditorText() const;
    void SaveDraftNow();

    int UserId = 0;
    bool Loaded = false;
    bool OfflineNoteShown = false;
    uint32_t LastShownTime = 0;
    TFormMsg* Form = nullptr;
    TRFControlIPM* View = nullptr;      // owned by the form
    TWTRichEdit* Editor = nullptr;      // owned by the form
    TWTStandardPage* LogPage = nullptr;
    TWTStandardPage* EditPage = nullptr;
    TIPMRichEditCOMDrop* Drop = nullptr;

private:
    int FFlags = 0;
    int FOwnImage = -1;
    int FPaintLock = 0;
    std::set<uint64_t> FShown;  // (server id << 32 | number) of the messages shown
};

class TWTMsgTabs : public TWTCustomTabs {
public:
    explicit TWTMsgTabs(TComponent* AOwner);
    ~TWTMsgTabs() override;
    TWTMsgTab* Tab(int Index) const { return static_cast<TWTMsgTab*>(Tabs(Index)); }
    TWTMsgTab* Current() const { return TabIndex() >= 0 ? Tab(TabIndex()) : nullptr; }
    // The blink participant runs while any tab has a flag.
    void UpdateBlinking();
    // One blink step: phase 1 shows the highlight of unread tabs and the
    // alarm picture of reminder tabs, phase 0 takes them off. True while a
    // reminder tab exists.
    bool BlinkStep(bool Phase);
    TSyncWndBlink* Blink = nullptr;  // owned
};

class TFormMsg : public TForm {
public:
    // A window for the user; Hidden makes it minimized and not activated.
    TFormMsg(TMsgManager* Manager, int UserId, bool Hidden);
    ~TFormMsg() override;

    // The tab of the user, made when missing (selected unless Quiet).
    TWTMsgTab* AddUserTab(int UserId, bool Select);
    TWTMsgTab* FindTab(int UserId) const;
    TWTMsgTab* CurrentTab() const;
    int TabCount() const;
    TWTMsgTab* TabAt(int Index) const;
    void SelectTab(int UserId);
    void CloseTab(TWTMsgTab* Tab);
    bool HasTabs() const { return FUseTabs; }

    void ShowWindow(bool Quiet, int UserId);
    void SendMessage();
    void SendFinished(bool Success, const std::string& Error, int RefUserId);
    void RefreshTitle();
    void RefreshStatusLine();
    void ShowWarning(const std::string& Text);
    void SetContactTyping(int UserId, bool Typing);
    void CurrentContactChanged();
    void SetMultiSend(bool On);
    bool MultiSend() const { return FMultiShown; }
    // The contacts checked in the shown multi-send pane.
    void SetMultiChecked(const std::vector<int>& UserIds);
    bool Sending() const { return FSending; }
    bool IsForeground() const;
    void EditorChanged(TObject* Sender);
    // The window icon after the current contact: the pencil while he is
    // online and typing, else the message picture (tab windows, or the
    // status-as-icon option off), else his status picture.
    void RefreshIcon();
    TFormIconChanger* IconChanger() const { return FIcon.get(); }
    // The contact's public note in pPars, unless the seen-notes object holds
    // a date not before the note's for him.
    void RefreshPublicNote();
    // Hides the note shown and records its date as seen (on every
    // installation of the user, through the server-kept object).
    void HidePublicNote();
    uint32_t ShownNoteDate() const { return FNoteDate; }

    // The parts (tests drive them).
    TPanel* Header = nullptr;
    TLabelWithImage* ImgStatus = nullptr;
    TLabel* ContactPanel = nullptr;
    TWTSpeedButton* BInfo = nullptr;
    TWTSpeedButton* btnEmail = nullptr;
    TWTSpeedButton* bSharedFolder = nullptr;  // the contact's files
    TExPopupMenu* pMenuFolder = nullptr;      // its drop-down: the folders of the contact
    TWTSpeedButton* bMulti = nullptr;
    TWTSpeedButton* bShowTabs = nullptr;
    TWTMsgTabs* Tabs = nullptr;
    TWTPageList* LogPages = nullptr;
    TPanel* BrdPanelRELog = nullptr;
    TPanel* pPars = nullptr;              // the public note, on the info colour
    TLabelWithImage* ParsImage = nullptr; // its picture
    TRFControlAutoH* ParsView = nullptr;  // its text
    TSplitter* msgSplitter = nullptr;
    TPanel* BrdPBottom = nullptr;
    TPanel* EditorBar = nullptr;
    TWTSpeedButton* sbAttentionOn = nullptr;
    TWTSpeedButton* sbRemind = nullptr;
    TWTSpeedButton* SBtnAddSmile = nullptr;
    TWTSpeedButton* sbtnSearch = nullptr;
    TWTSpeedButton* sbCommonFiles = nullptr;  // the folder shared with the contact
    TWTPageList* EditPages = nullptr;
    TPanel* BottomBar = nullptr;
    TWTButton* BHistory = nullptr;
    TLabel* PanelBCenter = nullptr;
    TWTButton* BSend = nullptr;
    TPanel* pMultiBg = nullptr;
    TVirtualStringTree* vtMulti = nullptr;
    TLabel* LastWarning = nullptr;  // the warning line above the editor
    std::string WarningText;        // the last warning shown
    uint64_t LastEnterTick = 0;

    // The current contact's history in the work window, searched for the
    // text (what "Поиск в переписке" does with the text typed in its drop
    // panel); false without a contact, a text or the work window.
    bool SearchHistory(const std::string& Text);

protected:
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void Activate() override;
    void Resize() override;
    void WndProc(TMessage& Message) override;

private:
    void BuildParts();
    void TabChanged(TObject* Sender);
    void TabClosing(TObject* Sender, int Index, bool& Allow);
    void SendClick(TObject* Sender);
    void HistoryClick(TObject* Sender);
    // "Поиск в переписке": the text typed in its drop panel searches the
    // current contact's history in the work window (false without one).
    void SearchClick(TObject* Sender);
    void SearchEntered(TObject* Sender);
    void InfoClick(TObject* Sender);
    void EmailClick(TObject* Sender);
    void MultiClick(TObject* Sender);
    void TabsClick(TObject* Sender);
    void EditorKeyPress(TObject* Sender, char& Key);
    void EditorKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
    void ViewMarkedRead(TObject* Sender);
    void ViewMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void ViewLinkClick(TRFControl* View, TRFItem* Item);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void SetSending(bool On);
    void NoteDblClick(TObject* Sender);
    void SharedFolderClick(TObject* Sender);
    void FolderMenuPopup(TObject* Sender);
    void CommonFilesClick(TObject* Sender);
    // The folder buttons: shown when public folders are available, their
    // texts after the current contact (the own user's are "my files").
    void RefreshFolderButtons();
    void LayoutHeader();
    // What the user's activation of the window does (see Activate).
    void Activated();

    TMsgManager* FManager;
    bool FUseTabs;
    bool FHidden;
    bool FSending = false;
    bool FMultiShown = false;
    bool FClosing = false;
    bool FClosingTab = false;
    bool FActivationPending = false;  // activated while still minimized
    uint64_t FClickActivationTick = 0;  // when a click activated the window
    std::unique_ptr<TBaseContactsFilter> FChooser;
    std::unique_ptr<TSmileButton> FSmiles;
    std::unique_ptr<TFormIconChanger> FIcon;
    std::unique_ptr<TRFStyles> FNoteStyles;
    uint32_t FNoteDate = 0;  // date of the note shown, 0 none
    int FNoteUser = 0;       // whose
    std::vector<TWTMsgTab*> FSingle;  // the one tab of a single window (owned)
    friend class TWTMsgTab;
};
