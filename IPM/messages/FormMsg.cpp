// The personal message window: tabs, conversation views, editors, drafts,
// sending and the multi-send pane.

#include "IPM/messages/FormMsg.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QTextEdit>
#include <QWidget>
#include <algorithm>

#include "IPM/messages/MsgController.h"
#include "IPM/messages/MsgManager.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "SDK/StrFunctions.h"
#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "SDK/gui/Dialogs.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "catalogue/views/PublicFolders.h"
#include "client/AppContactList.h"
#include "client/ContactChooser.h"
#include "client/ContactList.h"
#include "client/ContactTree.h"
#include "catalogue/views/CatSearch.h"
#include "client/ExActions.h"
#include "client/FormHistory.h"
#include "client/KYVForm.h"
#include "client/PresenceNames.h"
#include "controls/ElementPanel.h"
#include "controls/ExPopupMenu.h"
#include "controls/SyncBlinker.h"
#include "controls/WTButton.h"
#include "controls/WTPages.h"
#include "controls/WTPanels.h"
#include "controls/WTRichEdit.h"
#include "controls/WTSpeedButton.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/stdctrls.h"
#include "platform/vtree/VirtualTrees.h"
#include "richformat/BBRender.h"
#include "richformat/HtmlView.h"
#include "richformat/RFStyles.h"
#include "richformat/MsgView.h"
#include "richformat/RichEditDrop.h"
#include "richformat/RichEditManager.h"
#include "richformat/Smiles.h"
#include "session/OnlineClient.h"
#include "session/OnlineObjects.h"

namespace {

// Upper bound on typing, set on each tab's editor in Build. SendMessage makes its own check
// against kMaxMessageChars, because it measures the text after smiles have been turned into codes,
// which can differ in length from what the editor holds.
constexpr int kMaxEditorChars = 15999;
// SetMultiSend widens the window by this much when the pane opens and narrows it by the same
// amount when it closes, so the conversation keeps its width.
constexpr int kMultiPaneWidth = 200;
// A release this soon after a click activated the window ends that click.
constexpr uint64_t kClickActivationMs = 3000;
// The contact panel of the header is at least this wide.
constexpr int kContactPanelMinWidth = 266;
// LoadConversation asks the database for TOP 101 rows, one more than this, and takes the extra row
// as the sign that older history exists. The two numbers have to change together.
constexpr int kShownRows = 100;  // history style 0
// BB-code with every option.
constexpr int kBBAllOptions = 63;
constexpr TColor kDayRuleColor = 0x808080;

// The result can be null and is not owned by the caller. The functions here hand it to
// TADOSimpleBridge::IsConnected before running a query on it.
TADOSimpleBridge* HistoryDb()
{
    TMsgController* store = MsgController();
    return store ? store->Database() : nullptr;
}

// A true result also proves that KYVForm() and its client exist at that moment; SendMessage relies
// on this when it fetches the client without testing the form again.
bool Online()
{
    TKYVForm* hub = KYVForm();
    return hub && hub->OnlineClient() && hub->OnlineClient()->IsOnline();
}

TBaseCatalog* Users()
{
    return UsersCatalog();
}

// Null when there is no user catalogue or when the id does not lead to a TUserElement. Callers
// pick their own fallback, such as the bare number in NameOf.
TUserElement* ElementOf(int userId)
{
    TBaseCatalog* users = Users();
    return users ? dynamic_cast<TUserElement*>(users->FindElement(userId)) : nullptr;
}

// The contact's picture: the pencil while he is online and typing, else
// his status picture.
int ContactImage(TMsgManager* manager, int userId)
{
    // The contact list is asked first because its picture takes typing into account. The catalogue
    // knows just the status, and -1 (no picture) is left for a contact known to neither.
    if (TContactList* list = manager ? manager->ContactList() : nullptr)
        if (TBaseUser* user = list->FindUser(userId))
            return list->GetUserImage(user);
    TUserElement* e = ElementOf(userId);
    return e ? GetResImageIndex(e->GetStatusImageKey(), e->Status()) : -1;
}

// The folder drop-down's actions, in their order.
const char* const kFolderActions[] = {"actRunPublicUserFolder", "actRunPublicFolderWithUser",
                                      "actRunPublicSectionFolder"};

constexpr int kNoteMaxLines = 3;
constexpr int kNoteMaxHeight = 100;

// A contact missing from the catalogue is shown by his number, so id 57 gives "57" and captions
// are not left blank.
std::string NameOf(int userId)
{
    if (TUserElement* e = ElementOf(userId))
        return e->GetName();
    return std::to_string(userId);
}

// Local midnight of today as UTC Unix seconds.
uint32_t StartOfToday()
{
    const TDateTime now = Now();
    // The whole part of a TDateTime counts days and the fraction is the time of day, so the cast
    // to an integer cuts back to midnight: 45000.75 becomes 45000. The conversion to UTC comes
    // after the cut, because the day must begin at local midnight.
    return static_cast<uint32_t>(LocalDateTimeToUtcUnix(TDateTime(static_cast<int64_t>(now))));
}

}  // namespace

// ---------------------------------------------------------------- links

TMsgLinkKind ClassifyMessageLink(const std::string& Link, std::string& Target)
{
    // Target is emptied first and filled again just for an Opener result; for the other kinds the
    // caller works from the link text it passed in.
    Target.clear();
    std::string text = Link;
    // One enclosing pair of angle brackets is dropped, and each side is tested separately, so a
    // lone "<" or an empty "<>" ends as empty text and yields Nothing.
    if (!text.empty() && text.front() == '<')
        text.erase(0, 1);
    if (!text.empty() && text.back() == '>')
        text.pop_back();
    if (text.empty())
        return TMsgLinkKind::Nothing;
    if (text[0] == '#')
        return TMsgLinkKind::Anchor;
    // The lowered copy serves the prefix tests alone; Target is built from the text in its own
    // case, since paths can depend on case. The cast to unsigned char is needed because tolower is
    // undefined for negative char values, which Cyrillic letters would give.
    std::string lower = text;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The history link that LoadConversation puts above a shortened conversation, such as
    // "?showhstrfrom=57", has no scheme and is recognised here by its content, wherever it stands
    // in the text.
    if (lower.rfind("about:", 0) == 0 || lower.find("?showhstrfrom=") != std::string::npos)
        return TMsgLinkKind::Command;
    if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 || lower.rfind("mailto:", 0) == 0 ||
        lower.rfind("www.", 0) == 0) {
        // The final address comes from the editor's own link rules. If they produce nothing, the
        // link is reported as Nothing, so an Opener result has a target that is not empty.
        Target = WTRichEditLinkTarget(text);
        return Target.empty() ? TMsgLinkKind::Nothing : TMsgLinkKind::Opener;
    }
    // A bare mail address has no scheme to match above, so it is tested separately and given the
    // mailto: prefix that the opener needs.
    if (IsEmailAddress(text)) {
        Target = "mailto:" + text;
        return TMsgLinkKind::Opener;
    }
    // Text that passed none of the tests is not opened; ViewLinkClick writes it to the log
    // instead.
    return TMsgLinkKind::Nothing;
}

// ---------------------------------------------------------------- drafts

int ContactPanelWidth(int TextWidth, int Room)
{
    // The panel wants the text width plus 2, at least 266, but gives way to the room left. Text
    // 100 in room 400 gives 266; text 300 in room 280 wants 302 and gets 280; a negative room
    // gives 0.
    return std::max(0, std::min(std::max(TextWidth + 2, kContactPanelMinWidth), Room));
}

// Tabs decide first, since such a window stands for several contacts. Without tabs the status
// picture is used when StatusAsIcon is on or the contact carries the remember mark; RefreshIcon
// asks this after it has ruled out typing.
bool UsesMessageIcon(bool UseTabs, bool StatusAsIcon, uint8_t Attention)
{
    // A contact marked "Не забыть!" shows his status picture, which
    // carries the mark, so the window stands out on the taskbar.
    return UseTabs || (!StatusAsIcon && Attention != kAttentionRemember);
}

// Empty text counts as blank, because all_of is true for an empty range. Just these four
// characters are skipped, so a no-break space counts as text. The answer enables the send button
// and decides whether SaveDraft keeps a row.
bool IsBlankText(const std::string& Text)
{
    return std::all_of(Text.begin(), Text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// A missing draft, a closed database and a failed query all give empty text, so the caller cannot
// tell them apart. The key (user, 2, 0) has to match the one SaveDraft writes.
std::string LoadDraft(TADOSimpleBridge* Db, int UserId)
{
    if (!TADOSimpleBridge::IsConnected(Db))
        return {};
    try {
        TBridgeSelect q(Db);
        q.Open("SELECT LC_CONTENT FROM LOCMSG WHERE LC_ELID=? AND LC_CATID=? AND LC_KEY=0", {UserId, 2});
        return q.Eof() ? std::string() : q.FieldAsString(0);
    } catch (...) {
        return {};
    }
}

// The old row is deleted and the new one inserted within one update, so a contact has at most one
// draft written by this function. Returns true when the change was kept, which includes removing
// the draft for blank text.
bool SaveDraft(TADOSimpleBridge* Db, int UserId, const std::string& Text)
{
    if (!TADOSimpleBridge::IsConnected(Db))
        return false;
    try {
        // If the update cannot even begin, the function leaves at once, so EndUpdate is not called
        // without its partner.
        Db->BeginUpdate();
    } catch (...) {
        return false;
    }
    bool ok = true;
    try {
        Db->ExecSQL("DELETE FROM LOCMSG WHERE LC_ELID=? AND LC_CATID=? AND LC_KEY=0", {UserId, 2});
        // Blank text stops after the deletion, which is how clearing the editor removes the stored
        // draft. The inserted text passes through c_str() and therefore ends at its first NUL
        // character.
        if (!IsBlankText(Text))
            Db->ExecSQL("INSERT INTO LOCMSG (LC_ELID, LC_CATID, LC_KEY, LC_CONTENT, LC_STATUS) VALUES  (?, ?, 0, ?, 0) ",
                        {UserId, 2, std::string(Text.c_str())});
    } catch (...) {
        ok = false;
    }
    // A failed insert rolls the deletion back: the old draft stays.
    return Db->EndUpdate(ok) && ok;
}

// Direction 3 is the same value LoadConversation uses to find the oldest unread message. Zero can
// mean none unread, no database or a failed query.
int CountUnread(TADOSimpleBridge* Db, int UserId)
{
    if (!TADOSimpleBridge::IsConnected(Db))
        return 0;
    try {
        TBridgeSelect q(Db);
        q.Open("SELECT COUNT(*) FROM MSGS WHERE USER_ID=? AND MSG_DIRECTION=3", {UserId});
        return q.Eof() ? 0 : q.FieldAsInt(0);
    } catch (...) {
        return 0;
    }
}

// ---------------------------------------------------------------- tab

TWTMsgTab::TWTMsgTab(TWTCustomTabs* Owner, int ImageIndex, void* Data) : TWTCustomTab(Owner, ImageIndex, Data) {}

TWTMsgTab::~TWTMsgTab() = default;

// The pages, view, editor and drop target get the form as owner, not the tab, so they outlive the
// tab itself. CloseTab therefore deletes the two pages on its own after the strip has dropped the
// tab.
void TWTMsgTab::Build(TFormMsg* AForm, TWTPageList* LogPages, TWTPageList* EditPages, int AUserId)
{
    Form = AForm;
    UserId = AUserId;
    Caption = NameOf(UserId);
    LogPage = new TWTStandardPage(AForm);
    LogPage->SetPageList(LogPages);
    View = new TRFControlIPM(AForm);
    View->SetParent(LogPage);
    View->SetAlign(alClient);
    // The tag carries the contact's id, and ViewMarkedRead finds the conversation from it, because
    // the view that reports may belong to a tab that is not the current one.
    View->SetTag(UserId);
    View->SetColor(clWindow);
    if (TKYVManager* m = GetKYVManager())
        View->Styles = m->Styles.get();
    AcquireKYVManager(View);
    View->OnMarkedRead = TNotifyEvent(AForm, &TFormMsg::ViewMarkedRead);
    View->OnLinkClick = TRFLinkClickEvent(AForm, &TFormMsg::ViewLinkClick);
    View->OnMouseUp = TMouseEvent(AForm, &TFormMsg::ViewMouseUp);

    EditPage = new TWTStandardPage(AForm);
    EditPage->SetPageList(EditPages);
    Editor = new TWTRichEdit(AForm);
    Editor->SetParent(EditPage);
    Editor->SetAlign(alClient);
    Editor->SetPlainTextClipboard(true);
    Editor->SetMaxLength(kMaxEditorChars);
    Editor->Font()->SetName("MS Sans Serif");
    Editor->Font()->SetHeight(-13);
    Editor->Font()->SetColor(clWindowText);
    Editor->SetTag(UserId);
    Editor->OnKeyPress = TKeyPressEvent(AForm, &TFormMsg::EditorKeyPress);
    Editor->OnKeyDown = TKeyEvent(AForm, &TFormMsg::EditorKeyDown);
    // Qt's setting is the reverse of the option: with TabInMemo on, the Tab key must stay in the
    // text, so it may not move the focus. Without a manager Tab moves the focus.
    if (QTextEdit* edit = Editor->TextEdit())
        edit->setTabChangesFocus(!(AForm->FManager && AForm->FManager->TabInMemo));
    // Files and text dropped from outside the program.
    Drop = new TIPMRichEditCOMDrop(AForm);
    Drop->SetRichEdit(Editor);
    // The draft goes in before OnChange is connected. In the other order, loading it could run
    // EditorChanged and tell the contact that the user is typing.
    Editor->SetText(LoadDraft(HistoryDb(), UserId));
    Editor->OnChange = TNotifyEvent(AForm, &TFormMsg::EditorChanged);
}

void TWTMsgTab::SetEditorText(const std::string& Text)
{
    if (!Editor)
        return;
    Editor->SetText(Text);
    Editor->SetSelStart(Editor->TextLength());
}

// Smiles come back as their text codes here, which is the form that is saved as a draft and sent.
// The blank test and the length display read Editor->Text() instead.
std::string TWTMsgTab::EditorText() const
{
    if (!Editor)
        return {};
    std::string text;
    GetEditTextWithSmileCodes(Editor, 0, -1, text);
    return text;
}

void TWTMsgTab::SaveDraftNow()
{
    SaveDraft(HistoryDb(), UserId, EditorText());
}

// The whole set of flags is replaced, so a caller who wants to drop one bit passes the old flags
// with that bit masked out, as in Flags() & ~kTabUnread.
void TWTMsgTab::SetFlags(int AFlags)
{
    FFlags = AFlags;
    SetHighlighted((AFlags & kTabUnread) != 0);
    SetImageIndex((AFlags & kTabReminder) ? AlarmImageIndex(1) : FOwnImage);
    // In a window without a strip the tab has no owner; the cast of a null pointer gives null, and
    // the blinking and icon steps are skipped.
    if (auto* tabs = dynamic_cast<TWTMsgTabs*>(Owner)) {
        tabs->UpdateBlinking();
        // The window icon is shared by all tabs, so clearing the reminder on one of them is not
        // enough: the strip is searched for another reminder first.
        bool reminder = false;
        for (int i = 0; i < tabs->TabCount(); ++i)
            reminder = reminder || (tabs->Tab(i)->Flags() & kTabReminder);
        // With no reminder tab left the window icon is back to normal.
        if (!reminder && Form && Form->IconChanger())
            Form->IconChanger()->SetState(TIconChanger::kNormal);
    }
    if (Owner)
        Owner->Invalidate();
}

// The picture is remembered even while a reminder covers it. BlinkStep shows it in the off phase,
// and SetFlags puts it back once the reminder is cleared.
void TWTMsgTab::SetOwnImage(int Index)
{
    FOwnImage = Index;
    if (!(FFlags & kTabReminder) && ImageIndex() != Index)
        SetImageIndex(Index);
}

// Text is dropped until the conversation has been loaded, because LoadConversation clears the view
// and would wipe the note anyway.
void TWTMsgTab::AddNote(const std::string& Text)
{
    if (!View || !Loaded)
        return;
    TKYVManager* m = GetKYVManager();
    View->Root->AddText(Text, m ? m->GreyStyle : 0, true, -1);
    View->Reformat(false);
    View->ScrollToFirstUnread();
    // Going to the bottom comes last here so that the note just added is in view. AddMessage does
    // the two steps the other way round and lets the first unread message have the last word.
    View->SetScrollTop(View->DocHeight);
    View->Invalidate();
}

bool TWTMsgTab::IsShown(uint32_t ServerId, uint32_t Number) const
{
    // The server id fills the upper 32 bits and the number the lower ones, so server 2 with number
    // 5 gives 8589934597. The cast must come before the shift, since shifting a 32-bit value by 32
    // is undefined. AddMessage builds the same key.
    return FShown.count((static_cast<uint64_t>(ServerId) << 32) | Number) > 0;
}

// Returns false when the conversation is not loaded yet or the message is already in the view.
// LoadConversation and AppendNewMessages both feed their rows through here, so the duplicate check
// and the day line work the same for each.
bool TWTMsgTab::AddMessage(int Direction, const std::string& Text, uint32_t Time, uint32_t ServerId, uint32_t Number)
{
    if (!View || !Loaded)
        return false;
    // The insertion is both test and record: it fails for a pair already present, which lets
    // AppendNewMessages reread rows that are on screen.
    if (!FShown.insert((static_cast<uint64_t>(ServerId) << 32) | Number).second)
        return false;
    TKYVManager* m = GetKYVManager();
    const TDateTime local = UtcUnixToLocalDateTime(Time);
    const uint32_t today = StartOfToday();
    // One line separates the messages of earlier days from today's. With midnight at 1000000, a
    // last time of 999990 and a new time of 1000005 draw it; the next message finds 1000005 as the
    // last time and draws none. Zero means nothing is shown yet, so no line opens the view.
    if (LastShownTime != 0 && LastShownTime < today && Time >= today)
        View->Root->AddLine(kDayRuleColor, true);
    // An older message arriving late must not pull this time back, because AppendNewMessages
    // starts its query from it.
    LastShownTime = std::max(LastShownTime, Time);
    const bool incoming = Direction == kMsgIncomingRead || Direction == kMsgIncomingUnread;
    std::string name;
    if (incoming) {
        name = NameOf(UserId);
    } else {
        TKYVForm* hub = KYVForm();
        // An outgoing message is signed with the name of the session's user; without a client the
        // name stays empty and the header shows just the date.
        name = hub && hub->OnlineClient() ? NameOf(static_cast<int>(hub->OnlineClient()->UserId())) : std::string();
    }
    TRFItems* block = Direction == kMsgIncomingUnread ? View->AddUnreadItems(false) : View->Root->AddBlock(-1);
    const int headerStyle = m ? (incoming ? m->BlueBoldStyle : m->RedBoldStyle) : 0;
    block->AddText(FormatShortDateTime(local) + " " + name + ": ", headerStyle, false, -1);
    // The option that puts the header on its own line is skipped for text that starts with a
    // carriage return, because that text already brings its own break.
    const bool ownLine = Form && Form->FManager && Form->FManager->HeaderOnOwnLine && !(Text.size() && Text[0] == '\r');
    AddBBCodeText(block, Text, m ? m->BaseStyle : 0, true, kBBAllOptions, ownLine);
    // During a bulk load the lock is above zero and the layout is left to the caller, which does
    // it once at the end rather than after each message.
    if (FPaintLock == 0) {
        View->Reformat(false);
        View->SetScrollTop(View->DocHeight);
        View->ScrollToFirstUnread();
        View->Invalidate();
    }
    return true;
}

// Style -1 reads the whole conversation and 0 the newest 100 messages. Style 1 starts at today's
// midnight or at the oldest unread message, whichever is earlier; other values start at the oldest
// unread message and show nothing when there is none.
void TWTMsgTab::LoadConversation(int Style)
{
    if (!View)
        return;
    QElapsedTimer timer;
    timer.start();
    TADOSimpleBridge* db = HistoryDb();
    ++FPaintLock;
    View->Clear();
    // The record of shown messages must be emptied along with the view, or AddMessage would take
    // the reloaded rows for duplicates and leave the view blank.
    FShown.clear();
    // Set before the rows are added, since AddMessage refuses to work on a tab that is not loaded.
    // It stays set when the database cannot be read, so switching back to the tab does not load it
    // again.
    Loaded = true;
    LastShownTime = 0;
    struct TRow {
        int Direction;
        uint32_t Date;
        std::string Text;
        uint32_t ServerId, Number;
    };
    std::vector<TRow> rows;
    bool more = false;
    try {
        if (TADOSimpleBridge::IsConnected(db)) {
            TBridgeSelect q(db);
            if (Style == -1) {
                q.Open("SELECT MSG_DIRECTION, MSG_DATE, MSG_CONTENT, MSG_SER_ID, MSG_NUM_ID FROM MSGS WHERE USER_ID=? AND "
                       "MSG_DIRECTION<6 ORDER BY MSG_DATE, MSG_NUM_ID",
                       {UserId});
                for (; !q.Eof(); q.Next())
                    rows.push_back({q.FieldAsInt(0), static_cast<uint32_t>(q.FieldAsInt64(1)), q.FieldAsString(2),
                                    static_cast<uint32_t>(q.FieldAsInt64(3)), static_cast<uint32_t>(q.FieldAsInt64(4))});
            } else if (Style == 0) {
                // Descending order makes TOP keep the newest messages; the rows are reversed
                // afterwards because the view is filled from the oldest down.
                q.Open("SELECT TOP 101 MSG_DIRECTION, MSG_DATE, MSG_CONTENT, MSG_SER_ID, MSG_NUM_ID FROM MSGS WHERE USER_ID=? AND "
                       "MSG_DIRECTION<6 ORDER BY MSG_DATE DESC, MSG_NUM_ID DESC",
                       {UserId});
                for (; !q.Eof(); q.Next()) {
                    // Row 101 is not kept; reaching it just proves that older messages exist and
                    // turns on the link above the conversation.
                    if (static_cast<int>(rows.size()) == kShownRows) {
                        more = true;
                        break;
                    }
                    rows.push_back({q.FieldAsInt(0), static_cast<uint32_t>(q.FieldAsInt64(1)), q.FieldAsString(2),
                                    static_cast<uint32_t>(q.FieldAsInt64(3)), static_cast<uint32_t>(q.FieldAsInt64(4))});
                }
                std::reverse(rows.begin(), rows.end());
            } else {
                // Minus one stands for "no unread message" and lasts until a date is found.
                int64_t start = -1;
                TBridgeSelect u(db);
                u.Open("SELECT Min(MSG_DATE) FROM MSGS WHERE USER_ID=? AND MSG_DIRECTION=?", {UserId, 3});
                // Min over no rows still returns one row, holding NULL, so Eof alone would not
                // reveal that nothing is unread. The field is read as text first, and empty text
                // leaves start at -1.
                if (!u.Eof() && !u.FieldAsString(0).empty())
                    start = u.FieldAsInt64(0);
                if (Style == 1) {
                    const int64_t today = StartOfToday();
                    // With midnight at 1000 and the oldest unread message at 900, loading starts
                    // at 900, so no unread message is missed; with nothing unread it starts at
                    // 1000.
                    start = start < 0 ? today : std::min(start, today);
                }
                if (start >= 0) {
                    q.Open("SELECT MSG_DIRECTION, MSG_DATE, MSG_CONTENT, MSG_SER_ID, MSG_NUM_ID FROM MSGS WHERE MSG_DATE>=? AND "
                           "USER_ID=? AND "
                           "MSG_DIRECTION<? ORDER BY MSG_DATE, MSG_NUM_ID",
                           {start, UserId, 6});
                    for (; !q.Eof(); q.Next())
                        rows.push_back({q.FieldAsInt(0), static_cast<uint32_t>(q.FieldAsInt64(1)), q.FieldAsString(2),
                                    static_cast<uint32_t>(q.FieldAsInt64(3)), static_cast<uint32_t>(q.FieldAsInt64(4))});
                }
            }
        }
    } catch (...) {
        // a conversation that cannot be read shows what was read
    }
    // The link is added before the messages so that it stands on top. A click goes through
    // ViewLinkClick, which classes it as a command and sends it over the bus.
    if (more) {
        TKYVManager* m = GetKYVManager();
        AddBBCodeText(View, "[url=?showhstrfrom=" + std::to_string(UserId) + "]" +
                                    W("Нажмите здесь, чтобы посмотреть всю историю") + "[/url]",
                      m ? m->BaseStyle : 0, false, kBBAllOptions, false);
    }
    for (const TRow& r : rows)
        AddMessage(r.Direction, r.Text, r.Date, r.ServerId, r.Number);
    --FPaintLock;
    View->Reformat(false);
    View->SetScrollTop(View->DocHeight);
    // The full history is opened for reading and stays at its end; the shorter styles move on to
    // the first unread message.
    if (Style != -1)
        View->ScrollToFirstUnread();
    View->Invalidate();
    WriteLogFmt("msgs loaded %d ms", static_cast<int>(timer.elapsed()));
}

// Called for a loaded tab when the database may hold newer messages. Nothing is cleared: rows from
// LastShownTime on are read again, and AddMessage skips those already shown.
void TWTMsgTab::AppendNewMessages()
{
    if (!Loaded || !View)
        return;
    TADOSimpleBridge* db = HistoryDb();
    if (!TADOSimpleBridge::IsConnected(db))
        return;
    ++FPaintLock;
    try {
        TBridgeSelect q(db);
        // From the newest second shown on: messages of that second may be new
        // too; those shown already are skipped by their numbers.
        q.Open("SELECT MSG_DIRECTION, MSG_DATE, MSG_CONTENT, MSG_SER_ID, MSG_NUM_ID FROM MSGS WHERE USER_ID=? AND "
               "MSG_DATE>=? AND MSG_DIRECTION<6 ORDER BY MSG_DATE, MSG_NUM_ID",
               {UserId, static_cast<int64_t>(LastShownTime)});
        // All rows are copied out before the view is touched, so an error while reading adds none
        // of them. LastShownTime is then unchanged, and the next call asks for the same rows
        // again.
        std::vector<std::tuple<int, uint32_t, std::string, uint32_t, uint32_t>> rows;
        for (; !q.Eof(); q.Next())
            rows.emplace_back(q.FieldAsInt(0), static_cast<uint32_t>(q.FieldAsInt64(1)), q.FieldAsString(2),
                              static_cast<uint32_t>(q.FieldAsInt64(3)), static_cast<uint32_t>(q.FieldAsInt64(4)));
        q.Close();
        for (auto& [d, t, text, server, number] : rows)
            AddMessage(d, text, t, server, number);
    } catch (...) {
    }
    // Lowered outside the try block, so a failed query cannot leave the lock raised and stop later
    // messages from being laid out.
    --FPaintLock;
    View->Reformat(false);
    View->SetScrollTop(View->DocHeight);
    View->ScrollToFirstUnread();
    View->Invalidate();
}

// ---------------------------------------------------------------- tabs

TWTMsgTabs::TWTMsgTabs(TComponent* AOwner) : TWTCustomTabs(AOwner)
{
    // The base strip creates its tabs through this function. Replacing it makes each one a
    // TWTMsgTab, which the rest of the window expects to get from Tab(i).
    TabClass = [](TWTCustomTabs* owner, int image, void* data) -> TWTCustomTab* {
        return new TWTMsgTab(owner, image, data);
    };
}

TWTMsgTabs::~TWTMsgTabs()
{
    delete Blink;
}

// A single flagged tab of either kind keeps the blinking going; it stops when the last flag is
// cleared. SetFlags calls this after a change, and BlinkStep after each step.
void TWTMsgTabs::UpdateBlinking()
{
    if (!Blink)
        return;
    bool flagged = false;
    for (int i = 0; i < TabCount() && !flagged; ++i)
        flagged = Tab(i)->Flags() != 0;
    Blink->SetBlinking(flagged);
}

// One step of the shared blinking: unread tabs switch their highlight, and reminder tabs alternate
// between the alarm and their own picture. The result tells WndProc whether a reminder exists, so
// that the window icon can blink in the same phase.
bool TWTMsgTabs::BlinkStep(bool Phase)
{
    bool reminder = false;
    for (int i = 0; i < TabCount(); ++i) {
        TWTMsgTab* tab = Tab(i);
        if (tab->Flags() & kTabUnread)
            tab->SetHighlighted(Phase);
        if (tab->Flags() & kTabReminder) {
            reminder = true;
            const int image = Phase ? AlarmImageIndex(1) : tab->OwnImage();
            if (tab->ImageIndex() != image)
                tab->SetImageIndex(image);
        }
    }
    UpdateBlinking();
    Invalidate();
    return reminder;
}

// ---------------------------------------------------------------- window

TFormMsg::TFormMsg(TMsgManager* Manager, int UserId, bool Hidden)
    : TForm(nullptr), FManager(Manager), FUseTabs(Manager ? Manager->UseTabs : true), FHidden(Hidden)
{
    SetName("FormMsg");
    SetKeyPreview(true);
    // Room for the header's buttons, the conversation and the editor.
    Constraints()->SetMinWidth(kMinWindowWidth);
    Constraints()->SetMinHeight(kMinWindowHeight);
    FIcon = std::make_unique<TFormIconChanger>(this);
    const int width = Manager ? Manager->WindowWidth : 535;
    const int height = Manager ? Manager->WindowHeight : 400;
    int left = 0, top = 0;
    if (Manager)
        Manager->DefaultPosition(width, height, left, top);
    SetBounds(left, top, width, height);
    if (Hidden)
        SetWindowState(wsMinimized);
    OnClose = TCloseEvent(this, &TFormMsg::FormClose);
    // The parts must exist before the first tab, because Build places its pages in LogPages and
    // EditPages.
    BuildParts();
    if (FManager)
        FManager->RegisterWindow(this);
    if (FUseTabs && FManager) {
        // The list is taken over and emptied, so it is used up by this one window. The requested
        // contact is left out here and added last, which gives him the selected tab.
        std::vector<int> reopen = FManager->ReopenList;
        FManager->ReopenList.clear();
        for (int id : reopen)
            if (id != UserId)
                AddUserTab(id, false);
    }
    AddUserTab(UserId, true);
    // In a quiet opening AddUserTab leaves the selection on the first tab that was added, so the
    // window's parts are matched to the current tab once more here, whichever it is.
    CurrentContactChanged();
}

TFormMsg::~TFormMsg()
{
    // Tab steps may still be queued for this window: stop them first.
    if (Tabs && Tabs->Blink)
        Tabs->Blink->SetBlinking(false);
    // The chooser works on vtMulti, a control of this window, so it is detached and destroyed
    // while that tree still exists.
    if (FChooser)
        FChooser->Detach();
    FChooser.reset();
    // Tabs of a window without a strip were created without an owner, so this list is what frees
    // them. With a strip the list is empty.
    for (TWTMsgTab* t : FSingle)
        delete t;
    // FormClose has already unregistered the window and set FManager to null; this covers a window
    // destroyed without being closed.
    if (FManager)
        FManager->UnregisterWindow(this);
}

namespace {

TPanel* MakePanel(TWinControl* parent, const char* name, TAlign align, int size)
{
    auto* p = new TPanel(parent->Owner() ? static_cast<TComponent*>(parent) : parent);
    p->SetName(name);
    p->SetParent(parent);
    p->SetAlign(align);
    p->SetBevelOuter(bvNone);
    p->SetCaption("");
    // The size is the height of a top or bottom panel and the width of a side one. For alClient it
    // is ignored, which is why BrdPanelRELog can pass 0.
    if (align == alTop || align == alBottom)
        p->SetHeight(size);
    else if (align == alLeft || align == alRight)
        p->SetWidth(size);
    return p;
}

// Top 3 and height 24 are the same for all buttons, so callers choose just the left edge and
// width. For header buttons the left edge is provisional, as LayoutHeader moves them.
TWTSpeedButton* MakeButton(TWinControl* parent, TComponent* owner, const char* name, const std::string& caption,
                           const std::string& hint, int left, int width)
{
    auto* b = new TWTSpeedButton(owner);
    b->SetImages(GetResImageList());
    b->SetName(name);
    b->SetParent(parent);
    b->SetBounds(left, 3, width, 24);
    b->SetCaption(caption);
    b->SetHint(hint);
    b->SetShowHint(true);
    return b;
}

}  // namespace

// Runs once, from the constructor. Tabs stays null in a window without a strip, and later methods
// test that pointer to choose between the strip and the FSingle list.
void TFormMsg::BuildParts()
{
    Header = MakePanel(this, "BrdPanelTopCaption", alTop, 30);
    ImgStatus = new TLabelWithImage(this);
    ImgStatus->SetName("ImgStatus");
    ImgStatus->SetParent(Header);
    ImgStatus->SetAutoSize(false);
    ImgStatus->SetBounds(4, 5, 20, 20);
    ImgStatus->SetImageList(GetResImageList());
    ImgStatus->SetCaption("");
    ImgStatus->SetShowHint(true);
    // A name longer than the room left is cut with an ellipsis.
    ContactPanel = new TLabelWithEllipsis(this);
    ContactPanel->SetName("ContactPanel");
    ContactPanel->SetParent(Header);
    ContactPanel->SetBounds(26, 8, 266, 16);
    ContactPanel->Font()->SetStyle({fsBold});
    BInfo = MakeButton(Header, this, "BInfo", "", W("Справочник сотрудников"), 296, 26);
    BInfo->SetImageIndex(GetResImageIndex("BTN_CATVIEW", 0));
    BInfo->OnClick = TNotifyEvent(this, &TFormMsg::InfoClick);
    btnEmail = MakeButton(Header, this, "btnEmail", "", W("Послать E-mail"), 326, 26);
    btnEmail->SetImageIndex(GetResImageIndex("E_MAIL", 0));
    btnEmail->OnClick = TNotifyEvent(this, &TFormMsg::EmailClick);
    bSharedFolder = MakeButton(Header, this, "bSharedFolder", "", W("Файлы собеседника"), 356, 26);
    bSharedFolder->SetImageIndex(GetResImageIndex("BTN_SHARED_FOLDER", 0));
    bSharedFolder->SetOverlayImageIndex(GetResImageIndex("MARK_UNDER", 10));
    bSharedFolder->OnClick = TNotifyEvent(this, &TFormMsg::SharedFolderClick);
    bSharedFolder->SetVisible(false);
    pMenuFolder = new TExPopupMenu(this);
    pMenuFolder->SetName("pMenuFolder");
    // The items are created in the order of kFolderActions, and FolderMenuPopup matches them to
    // the actions by index, so the menu must not gain items in between.
    for (const char* action : kFolderActions) {
        auto* item = new TExMenuItem(pMenuFolder);
        pMenuFolder->Items()->Add(item);
        BindActionMenuItem(action, item);
    }
    pMenuFolder->OnPopup = TNotifyEvent(this, &TFormMsg::FolderMenuPopup);
    bSharedFolder->SetDropDownMenu(pMenuFolder);
    bShowTabs = MakeButton(Header, this, "bShowTabs", "", W("Использовать/запретить вкладки"), 0, 26);
    bShowTabs->SetImageIndex(GetResImageIndex("BTN_FORM_ACT", FUseTabs ? 1 : 2));
    bShowTabs->OnClick = TNotifyEvent(this, &TFormMsg::TabsClick);
    bMulti = MakeButton(Header, this, "bMulti", "", W("Послать сообщение группе сотрудников"), 0, 26);
    bMulti->SetImageIndex(GetResImageIndex("BTN_GROUP_CHOOSE", 0));
    bMulti->OnClick = TNotifyEvent(this, &TFormMsg::MultiClick);

    pMultiBg = MakePanel(this, "pMultiBg", alRight, kMultiPaneWidth);
    pMultiBg->SetVisible(false);
    vtMulti = new TVirtualStringTree(this);
    vtMulti->SetName("vtMulti");
    vtMulti->SetParent(pMultiBg);
    vtMulti->SetAlign(alClient);

    if (FUseTabs) {
        Tabs = new TWTMsgTabs(this);
        Tabs->SetName("Tabs");
        Tabs->SetParent(this);
        Tabs->SetAlign(alTop);
        Tabs->SetHeight(24);
        Tabs->SetMultiLine(true);
        Tabs->SetShowCloseButtons(true);
        Tabs->SetJustifyRows(true);
        Tabs->OnChange = TNotifyEvent(this, &TFormMsg::TabChanged);
        Tabs->OnTabClosing = TWTTabClosingEvent(this, &TFormMsg::TabClosing);
        // The blinker is given this window's handle; its steps are handled in WndProc as
        // kWM_SYNCBLINK and passed on to BlinkStep.
        Tabs->Blink = new TSyncWndBlink(Handle());
        Tabs->SetImages(GetResImageList());
    }

    BottomBar = MakePanel(this, "BottomBar", alBottom, 32);
    BHistory = new TWTButton(this);
    BHistory->SetName("BHistory");
    BHistory->SetParent(BottomBar);
    BHistory->SetBounds(6, 4, 90, 25);
    BHistory->SetCaption(W("История"));
    BHistory->SetHint(W("История переписки"));
    BHistory->OnClick = TNotifyEvent(this, &TFormMsg::HistoryClick);
    PanelBCenter = new TLabel(this);
    PanelBCenter->SetName("PanelBCenter");
    PanelBCenter->SetParent(BottomBar);
    PanelBCenter->SetBounds(104, 9, 300, 16);
    PanelBCenter->SetCaption("");
    BSend = new TWTButton(this);
    BSend->SetName("BSend");
    BSend->SetParent(BottomBar);
    BSend->SetBounds(0, 4, 90, 25);
    BSend->SetCaption(W("Отправить"));
    BSend->SetEnabled(false);
    BSend->OnClick = TNotifyEvent(this, &TFormMsg::SendClick);

    BrdPBottom = MakePanel(this, "BrdPBottom", alBottom, FManager ? FManager->EditorHeight : 150);
    EditorBar = MakePanel(BrdPBottom, "EditorBar", alTop, 28);
    sbAttentionOn = MakeButton(EditorBar, this, "sbAttentionOn", W("Не забыть"), W("Не забыть"), 4, 80);
    sbRemind = MakeButton(EditorBar, this, "sbRemind", "", W("Напомнить"), 88, 26);
    sbRemind->SetImageIndex(AlarmImageIndex(0));
    SBtnAddSmile = MakeButton(EditorBar, this, "SBtnAddSmile", "", W("Добавить смайл"), 118, 26);
    SBtnAddSmile->SetImageIndex(GetResImageIndex("BTN_SMILE", 0));
    sbtnSearch = MakeButton(EditorBar, this, "sbtnSearch", "", W("Поиск в переписке"), 148, 26);
    sbtnSearch->SetImageIndex(GetResImageIndex("BTN_SEARCH", 0));
    sbtnSearch->OnClick = TNotifyEvent(this, &TFormMsg::SearchClick);
    sbCommonFiles = MakeButton(EditorBar, this, "sbCommonFiles", W("Общие файлы"), "", 150, 100);
    sbCommonFiles->SetImageIndex(GetResImageIndex("BTN_SHARED_FOLDER", 0));
    sbCommonFiles->OnClick = TNotifyEvent(this, &TFormMsg::CommonFilesClick);
    // Hidden until RefreshFolderButtons finds public files enabled. It is left out of the
    // left-aligned row below because LayoutHeader centres it in the bar.
    sbCommonFiles->SetVisible(false);
    LastWarning = new TLabel(this);
    LastWarning->SetName("LastWarning");
    LastWarning->SetParent(EditorBar);
    LastWarning->SetBounds(150, 7, 300, 16);
    LastWarning->Font()->SetColor(clRed);
    LastWarning->SetCaption("");
    // The mark and reminder buttons size themselves to their captions: the
    // bar keeps its controls in a row from the left.
    for (TControl* c : {static_cast<TControl*>(sbAttentionOn), static_cast<TControl*>(sbRemind),
                        static_cast<TControl*>(SBtnAddSmile), static_cast<TControl*>(sbtnSearch)})
        c->SetAlign(alLeft);
    // The warning takes the rest of the row, after the buttons.
    LastWarning->SetAlign(alClient);
    LastWarning->SetLayout(tlCenter);
    // Room for the pressed state's offset of a caption.
    sbAttentionOn->SetAdjustAddSpace(6);
    sbRemind->SetAdjustAddSpace(6);
    EditPages = new TWTPageList(this);
    EditPages->SetName("EditPages");
    EditPages->SetParent(BrdPBottom);
    EditPages->SetAlign(alClient);

    msgSplitter = new TSplitter(this);
    msgSplitter->SetName("msgSplitter");
    msgSplitter->SetParent(this);
    msgSplitter->SetAlign(alBottom);
    msgSplitter->SetHeight(4);
    msgSplitter->SetMinSize(40);

    // A control moved to the bottom goes below the others aligned there:
    // the splitter, then the editor under it, then the buttons lowest.
    msgSplitter->SetTop(10000);
    BrdPBottom->SetTop(10000);
    BottomBar->SetTop(10000);
    BrdPanelRELog = MakePanel(this, "BrdPanelRELog", alClient, 0);
    // The note: its picture on the left (a double-click on it hides the
    // note), its text beside it, on the info colour.
    pPars = MakePanel(BrdPanelRELog, "pPars", alTop, 28);
    pPars->SetColor(clInfoBk);
    ParsImage = new TLabelWithImage(this);
    ParsImage->SetName("ParsImage");
    ParsImage->SetParent(pPars);
    ParsImage->SetAutoSize(false);
    ParsImage->SetBounds(4, 4, 18, 18);
    ParsImage->SetImageList(GetResImageList());
    ParsImage->SetImageIndex(GetResImageIndex("LIVE_MESSAGE_MAIN", 0));
    ParsImage->SetCaption("");
    ParsImage->SetHint(W("Двойной щелчок по значку скрывает заметку"));
    ParsImage->SetShowHint(true);
    ParsImage->OnDblClick = TNotifyEvent(this, &TFormMsg::NoteDblClick);
    ParsView = new TRFControlAutoH(this);
    ParsView->SetName("ParsView");
    ParsView->SetParent(pPars);
    ParsView->SetBounds(24, 2, 400, 24);
    ParsView->SetAnchors({akLeft, akTop, akRight});
    // The note has styles of its own, apart from the shared ones the conversation views use.
    // ParsView holds a plain pointer to them, so the window keeps them alive.
    FNoteStyles = std::make_unique<TRFStyles>();
    ParsView->Styles = FNoteStyles.get();
    ParsView->MaxLines = kNoteMaxLines;
    ParsView->MaxHeight = kNoteMaxHeight;
    ParsView->SetColor(clInfoBk);
    pPars->SetVisible(false);
    LogPages = new TWTPageList(this);
    LogPages->SetName("LogPages");
    LogPages->SetParent(BrdPanelRELog);
    LogPages->SetAlign(alClient);

    FSmiles = std::make_unique<TSmileButton>(this);
    FSmiles->SetButton(SBtnAddSmile);
    // Comes last because the positions depend on controls created all through this method.
    LayoutHeader();
}

void TFormMsg::LayoutHeader()
{
    const int w = Header ? Header->ClientWidth() : ClientWidth();
    // The buttons on the right first: the contact panel takes what they and
    // the buttons after it leave.
    int right = w - 4;
    // For a header 500 wide and buttons of 26, bMulti goes to 470 and bShowTabs to 440, leaving
    // right at 436. That edge then limits the contact panel.
    for (TWTSpeedButton* b : {bMulti, bShowTabs}) {
        if (!b)
            continue;
        right -= b->Width();
        b->SetLeft(right);
        right -= 4;
    }
    if (ContactPanel) {
        int after = 0;
        for (TWTSpeedButton* b : {BInfo, btnEmail, bSharedFolder})
            if (b && b->Visible())
                after += b->Width() + 4;
        TCanvas measure;
        measure.Font->Assign(*ContactPanel->Font());
        // Continuing with right at 436: two visible buttons of 26 take 60 and the panel starts at
        // 26, so its room is 350. A short name gets 266, and the first button after it lands at 26
        // + 266 + 4 = 296. Hidden buttons take no room.
        ContactPanel->SetWidth(
                ContactPanelWidth(measure.TextWidth(ContactPanel->Caption()), right - after - ContactPanel->Left()));
    }
    int left = ContactPanel ? ContactPanel->Left() + ContactPanel->Width() + 4 : 4;
    for (TWTSpeedButton* b : {BInfo, btnEmail, bSharedFolder}) {
        if (!b || !b->Visible())
            continue;
        b->SetLeft(left);
        left += b->Width() + 4;
    }
    // Centred in its bar, but not over the buttons on its left.
    if (sbCommonFiles && sbRemind && SBtnAddSmile && EditorBar) {
        // If the buttons on the left end at 174, leftmost is 178. A 100-wide button in a bar of
        // 400 would be centred at 150 and is pushed to 178; in a bar of 600 it sits centred at
        // 250.
        const int leftmost = std::max({sbRemind->Left() + sbRemind->Width(), SBtnAddSmile->Left() + SBtnAddSmile->Width(),
                                       sbtnSearch ? sbtnSearch->Left() + sbtnSearch->Width() : 0}) + 4;
        sbCommonFiles->SetLeft(std::max(leftmost, (EditorBar->ClientWidth() - sbCommonFiles->Width()) / 2));
    }
    if (BSend && BottomBar)
        BSend->SetLeft(BottomBar->ClientWidth() - BSend->Width() - 6);
    // The text beside the history button ends 6 pixels before the send button, but keeps a width
    // of 10 when the window is too narrow for that.
    if (PanelBCenter && BSend)
        PanelBCenter->SetWidth(std::max(10, BSend->Left() - PanelBCenter->Left() - 6));
}

// The window gets its bounds in the constructor before its parts are built, so a size change can
// arrive with no header and no tab; LayoutHeader and the test below allow for that.
void TFormMsg::Resize()
{
    TForm::Resize();
    LayoutHeader();
    // The conversation keeps showing its newest messages.
    if (TWTMsgTab* tab = CurrentTab(); tab && tab->View && tab->Loaded) {
        tab->View->Reformat(true);
        tab->View->SetScrollTop(tab->View->DocHeight);
    }
}

int TFormMsg::TabCount() const
{
    return Tabs ? Tabs->TabCount() : static_cast<int>(FSingle.size());
}

// Hides from callers whether the tabs live in the strip or in FSingle, and gives null for an index
// out of range, so loops up to TabCount() work in both kinds of window.
TWTMsgTab* TFormMsg::TabAt(int Index) const
{
    if (Tabs)
        return Index >= 0 && Index < Tabs->TabCount() ? Tabs->Tab(Index) : nullptr;
    return Index >= 0 && Index < static_cast<int>(FSingle.size()) ? FSingle[Index] : nullptr;
}

TWTMsgTab* TFormMsg::FindTab(int UserId) const
{
    for (int i = 0; i < TabCount(); ++i)
        if (TabAt(i)->UserId == UserId)
            return TabAt(i);
    return nullptr;
}

TWTMsgTab* TFormMsg::CurrentTab() const
{
    if (Tabs)
        return Tabs->Current();
    return FSingle.empty() ? nullptr : FSingle.front();
}

// A contact who already has a tab gets that one back. Without a strip the window holds one
// conversation, so a second contact creates nothing and the existing tab is returned, whoever it
// belongs to.
TWTMsgTab* TFormMsg::AddUserTab(int UserId, bool Select)
{
    if (TWTMsgTab* t = FindTab(UserId)) {
        if (Select)
            SelectTab(UserId);
        return t;
    }
    TWTMsgTab* tab;
    if (Tabs) {
        // Adding a tab may already make it current while it has no editor. CurrentContactChanged
        // and RefreshTitle leave early for such a tab, and Build completes it below.
        const int index = Tabs->AddTab(NameOf(UserId), -1, nullptr);
        tab = Tabs->Tab(index);
    } else {
        if (!FSingle.empty())
            return FSingle.front();
        tab = new TWTMsgTab(nullptr, -1, nullptr);
        FSingle.push_back(tab);
    }
    tab->Build(this, LogPages, EditPages, UserId);
    tab->SetOwnImage(ContactImage(FManager, UserId));
    if (Tabs)
        Tabs->Relayout(true);
    // A quiet opening must not switch the conversation the user is looking at. The sole tab is
    // selected all the same, since otherwise the window would have nothing to show.
    const bool quiet = FManager && FManager->QuietOpening();
    if (Select && !quiet)
        SelectTab(UserId);
    else if (TabCount() == 1)
        SelectTab(UserId);
    RefreshTitle();
    return tab;
}

void TFormMsg::SelectTab(int UserId)
{
    if (Tabs) {
        for (int i = 0; i < Tabs->TabCount(); ++i)
            if (Tabs->Tab(i)->UserId == UserId) {
                // Changing the index reaches CurrentContactChanged through the strip's OnChange.
                // For a tab that is already current there is no change to report, so the refresh
                // is called directly. An id without a tab does nothing.
                if (Tabs->TabIndex() != i)
                    Tabs->SetTabIndex(i);
                else
                    CurrentContactChanged();
                return;
            }
    } else {
        CurrentContactChanged();
    }
}

void TFormMsg::TabChanged(TObject*)
{
    CurrentContactChanged();
}

bool TFormMsg::IsForeground() const
{
    // Being the foreground window is not enough, because a window being restored can receive the
    // activation while it is still minimized.
    return GetForegroundWindow() == const_cast<TFormMsg*>(this)->Handle() && WindowState() != wsMinimized;
}

// The one place where the window is fitted to its current tab: pages, smile button, send button,
// folder buttons, marks, title and status line. It may be called repeatedly for the same tab.
void TFormMsg::CurrentContactChanged()
{
    TWTMsgTab* tab = CurrentTab();
    if (!tab || !tab->Editor)
        return;  // a tab still being built
    LogPages->SetActivePage(tab->LogPage);
    EditPages->SetActivePage(tab->EditPage);
    // A conversation is read the first time its tab is shown, so reopening many tabs does not read
    // all their histories at once.
    if (!tab->Loaded)
        tab->LoadConversation(FManager ? FManager->HistoryStyle : 0);
    if (FSmiles)
        FSmiles->SetEdit(tab->Editor);
    BSend->SetEnabled(!FSending && !IsBlankText(tab->Editor->Text()));
    TUserElement* e = ElementOf(tab->UserId);
    btnEmail->SetVisible(e && !e->Email().empty());
    RefreshFolderButtons();
    if (FManager && FManager->OnBindContactMarks)
        FManager->OnBindContactMarks(this, sbAttentionOn, sbRemind, tab->UserId);
    // Messages count as read just when the user can see them. In a background window the unread
    // flag stays until Activated or ViewMarkedRead clears it.
    if (IsForeground()) {
        tab->SetFlags(tab->Flags() & ~kTabUnread);
        if (TMsgController* store = MsgController())
            store->MarkUserMessagesRead(tab->UserId);
        TMsgManager::ConversationRead(tab->UserId, true);
    }
    RefreshTitle();
    RefreshStatusLine();
}

void TFormMsg::RefreshTitle()
{
    TWTMsgTab* tab = CurrentTab();
    if (!tab || !tab->Editor)
        return;
    TUserElement* e = ElementOf(tab->UserId);
    std::string name = NameOf(tab->UserId);
    // A name the user gave the contact himself comes first, followed by the catalogue's name in
    // brackets.
    if (e && !e->LocalName().empty())
        name = e->LocalName() + " (" + e->GetDisplayName(true) + ")";
    ContactPanel->SetCaption(name);
    const int status = e ? e->Status() : 0;
    // With tabs the caption gives their number, since no single contact stands for the window;
    // without them it names the contact and his status.
    if (FUseTabs) {
        SetCaption(W("Переписка") + " (" + FormatCountNoun(TabCount(), W("вклад")) + ")");
    } else {
        SetCaption(NameOf(tab->UserId) + " (" + GetStatusName(status) + ") - " + W("Переписка"));
    }
    ImgStatus->SetHint(GetStatusName(status));
    ImgStatus->SetImageIndex(GetResImageIndex(e ? e->GetStatusImageKey() : std::string("LINE_STATUSES"), status));
    tab->SetOwnImage(ContactImage(FManager, tab->UserId));
    // Must follow the new caption and the e-mail button's visibility, because the panel's width is
    // measured from the text and the room from the visible buttons.
    LayoutHeader();
    RefreshPublicNote();
    RefreshIcon();
}

// The length of a long text takes precedence over the typing notice. From 1000 on the length is
// shown, in grey up to kMaxMessageChars and in red beyond it; below 1000 the typing notice
// appears, or else the line is cleared.
void TFormMsg::RefreshStatusLine()
{
    TWTMsgTab* tab = CurrentTab();
    if (!tab || !tab->Editor)
        return;
    const int length = static_cast<int>(tab->Editor->Text().size());
    if (length >= 1000) {
        PanelBCenter->Font()->SetColor(length > kMaxMessageChars ? clRed : clGray);
        PanelBCenter->SetCaption(std::to_string(length) + W(" символов"));
    } else if (FManager && FManager->ContactList() &&
               TBaseContactList::IsTyping(FManager->ContactList()->FindUser(tab->UserId))) {
        PanelBCenter->Font()->SetColor(clBlack);
        PanelBCenter->SetCaption(NameOf(tab->UserId) + W(" печатает сообщение..."));
    } else {
        PanelBCenter->SetCaption("");
    }
}

// The typing mark goes into the contact list first, because the tab picture, the status line and
// the window icon below all read it from there.
void TFormMsg::SetContactTyping(int UserId, bool Typing)
{
    if (FManager && FManager->ContactList())
        if (TBaseUser* user = FManager->ContactList()->FindUser(UserId))
            TBaseContactList::SetTyping(user, Typing);
    if (TWTMsgTab* tab = FindTab(UserId))
        tab->SetOwnImage(ContactImage(FManager, UserId));
    RefreshStatusLine();
    RefreshIcon();
}

void TFormMsg::EditorChanged(TObject* Sender)
{
    auto* editor = dynamic_cast<TWTRichEdit*>(Sender);
    TWTMsgTab* tab = CurrentTab();
    // A change in an editor other than the current one is ignored, so filling a background tab
    // does not affect the send button or the typing notice.
    if (!tab || !tab->Editor || (editor && editor != tab->Editor))
        return;
    const bool blank = IsBlankText(tab->Editor->Text());
    if (FManager) {
        // Typing is reported for text that is not empty, so spaces count although they do not
        // enable sending. An emptied editor withdraws the notice just when it was meant for this
        // contact.
        if (!tab->Editor->Text().empty())
            FManager->SetTypingTo(tab->UserId);
        else if (FManager->TypingTo() == tab->UserId)
            FManager->SetTypingTo(0);
    }
    BSend->SetEnabled(!FSending && !blank);
    RefreshStatusLine();
}

void TFormMsg::EditorKeyPress(TObject*, char& Key)
{
    // Enter, with or without Ctrl, was decided when it went down (the
    // desktop gives Ctrl+Enter no character of its own).
    if (Key == '\r' || Key == '\n')
        return;
    if (FManager)
        FManager->HandleSendKey(BSend, LastEnterTick, Key);
}

void TFormMsg::EditorKeyDown(TObject*, uint16_t& Key, TShiftState Shift)
{
    if (Key != VK_RETURN || !FManager)
        return;
    // Ctrl+Enter is passed on as a line feed and plain Enter as a carriage return. HandleSendKey
    // takes the character by reference and sets it to 0 when it has used the key.
    char c = Shift.Contains(ssCtrl) ? '\n' : '\r';
    FManager->HandleSendKey(BSend, LastEnterTick, c);
    if (c == 0)
        Key = 0;  // sent (or refused with a beep): no line break
}

// The text stays in the bar until the next accepted send clears it, and it is logged too, since a
// later warning overwrites it.
void TFormMsg::ShowWarning(const std::string& Text)
{
    WarningText = Text;
    LastWarning->SetCaption(Text);
    WriteLog("message window: " + Text);
}

// The hourglass is set on the whole screen, so each path that turns sending on must lead back here
// with false: SendFinished does so, and so does a job the client refuses.
void TFormMsg::SetSending(bool On)
{
    FSending = On;
    Screen->SetCursor(On ? crHourGlass : crDefault);
    TWTMsgTab* tab = CurrentTab();
    BSend->SetEnabled(!On && tab && tab->Editor && !IsBlankText(tab->Editor->Text()));
}

void TFormMsg::SendClick(TObject*)
{
    SendMessage();
}

// Checks the session, the tab and the length, then hands one job to the client: a single message,
// or a group with one message for each checked contact. Completion is reported to the manager's
// SendDone, not to this window, which is identified by StarterWnd.
void TFormMsg::SendMessage()
{
    if (!Online()) {
        ShowWarning(W("Тивокс не в сети.\r\nДля выполнения операции войдите в сеть"));
        return;
    }
    TWTMsgTab* tab = CurrentTab();
    if (!tab) {
        ShowWarning(W("Внутренняя ошибка"));
        return;
    }
    // The limit applies to the text with smile codes, so the length tested here can differ from
    // the one in the status line.
    const std::string text = tab->EditorText();
    if (static_cast<int>(text.size()) > kMaxMessageChars) {
        tab->Editor->SetFocus();
        ShowWarning(Format(W("Сообщение не может превышать %d символов"), kMaxMessageChars));
        return;
    }
    TOnlineClient* client = KYVForm()->OnlineClient();
    BSend->SetEnabled(false);
    LastWarning->SetCaption("");
    const std::string wire = EncodeWireText(text);
    TIdJob* job = nullptr;
    if (FMultiShown && FChooser) {
        // The chooser's list is brought up to date with the tick marks before it is read below.
        FChooser->CollectChecked();
        auto* group = new TGroupOfJobs(TJobEvent(FManager, &TMsgManager::SendDone));
        group->Name = "out msg group";
        group->StarterTag = tab->UserId;
        // A failed message to one contact must not keep the others from getting theirs.
        group->StopOnFailure = false;
        for (TUserElement* e : FChooser->CheckedElements) {
            auto* one = new TSIPMJob(0, 0, static_cast<uint32_t>(e->ID()), kMsgTypePersonal, wire, 0);
            one->Name = "out msg";
            one->StarterTag = reinterpret_cast<intptr_t>(this);
            group->AddJob(one);
        }
        // With nobody checked the group has not been handed over, so it is deleted here, and
        // SetSending(false) enables the button that was disabled above.
        if (group->JobCount() == 0) {
            delete group;
            ShowWarning(W("Не указан получатель сообщения"));
            SetSending(false);
            return;
        }
        job = group;
    } else {
        auto* one = new TSIPMJob(0, 0, static_cast<uint32_t>(tab->UserId), kMsgTypePersonal, wire, 0,
                                 TJobEvent(FManager, &TMsgManager::SendDone));
        one->Name = "out msg";
        job = one;
    }
    job->StarterWnd = Handle();
    // Switched on before the job is handed over, so that a quick completion cannot be followed by
    // a late "sending" state.
    SetSending(true);
    if (client && client->AddJob(job)) {
        tab->Editor->SetFocus();
    } else {
        // A job the client did not accept still belongs to this method; an accepted one must not
        // be touched here any more.
        delete job;
        SetSending(false);
    }
}

// After a failure the text stays in the editor for another try. After success the editor and
// stored draft of the contact the message was written to are cleared, even if the user has
// switched tabs meanwhile.
void TFormMsg::SendFinished(bool Success, const std::string& Error, int RefUserId)
{
    SetSending(false);
    if (!Success) {
        ShowWarning(Error);
        return;
    }
    if (TWTMsgTab* tab = FindTab(RefUserId)) {
        tab->Editor->SetText("");
        SaveDraft(HistoryDb(), RefUserId, "");
    }
    BSend->SetEnabled(false);
    RefreshStatusLine();
}

void TFormMsg::SetMultiSend(bool On)
{
    if (On == FMultiShown)
        return;
    TWTMsgTab* tab = CurrentTab();
    if (On) {
        // The chooser is created on first use and kept for later openings. It needs the contact
        // list, so without one the pane opens empty and sending goes to the current contact.
        if (!FChooser && FManager && FManager->ContactList())
            FChooser = std::make_unique<TBaseContactsFilter>(FManager->ContactList(), vtMulti);
        if (FChooser) {
            // Each opening starts with the current contact alone checked, whatever was chosen the
            // time before. The list is filled before Attach, the same order as in SetMultiChecked.
            FChooser->CheckedElements.clear();
            if (TUserElement* e = tab ? ElementOf(tab->UserId) : nullptr)
                FChooser->CheckedElements.push_back(e);
            FChooser->Attach();
        }
        pMultiBg->SetVisible(true);
        // A maximized window has no width to gain, so there the pane takes its room from the
        // conversation.
        if (WindowState() != wsMaximized)
            SetWidth(Width() + kMultiPaneWidth);
    } else {
        pMultiBg->SetVisible(false);
        if (WindowState() != wsMaximized)
            SetWidth(Width() - kMultiPaneWidth);
        if (FChooser)
            FChooser->Detach();
    }
    FMultiShown = On;
    LayoutHeader();
}

void TFormMsg::SetMultiChecked(const std::vector<int>& UserIds)
{
    if (!FMultiShown || !FChooser)
        return;
    // The chosen contacts are replaced while the chooser is detached from its tree. Ids missing
    // from the catalogue are left out.
    FChooser->Detach();
    FChooser->CheckedElements.clear();
    for (int id : UserIds)
        if (TUserElement* e = ElementOf(id))
            FChooser->CheckedElements.push_back(e);
    FChooser->Attach();
}

void TFormMsg::MultiClick(TObject*)
{
    SetMultiSend(!FMultiShown);
}

void TFormMsg::TabsClick(TObject*)
{
    if (FManager)
        FManager->SetUseTabs(!FUseTabs);
}

void TFormMsg::InfoClick(TObject*)
{
    if (TWTMsgTab* tab = CurrentTab())
        ExecuteElementAction("actRunInformationByElement", ElementOf(tab->UserId), 0, 0);
}

void TFormMsg::HistoryClick(TObject*)
{
    if (TWTMsgTab* tab = CurrentTab()) {
        // Without the work window the whole conversation is shown here.
        if (!ExecuteElementAction("actViewHistoryFrom", ElementOf(tab->UserId), 0, 0))
            tab->LoadConversation(-1);
    }
}

void TFormMsg::SearchClick(TObject*)
{
    ShowSearchStrPanel(sbtnSearch, TNotifyEvent(this, &TFormMsg::SearchEntered));
}

void TFormMsg::SearchEntered(TObject* Sender)
{
    auto* panel = dynamic_cast<TSearchStrPanel*>(Sender);
    if (panel && panel->Edit())
        SearchHistory(panel->Edit()->Text());
}

bool TFormMsg::SearchHistory(const std::string& Text)
{
    TWTMsgTab* tab = CurrentTab();
    if (!tab || Text.empty())
        return false;
    return ::OpenMessageHistory(ElementOf(tab->UserId), true, Text);
}

void TFormMsg::EmailClick(TObject*)
{
    TWTMsgTab* tab = CurrentTab();
    TUserElement* e = tab ? ElementOf(tab->UserId) : nullptr;
    if (!e || e->Email().empty()) {
        // The address can vanish after the button was last refreshed; the button is then hidden
        // instead of opening an empty letter.
        btnEmail->SetVisible(false);
        return;
    }
    std::string address = e->Email();
    // The field may hold several addresses separated by commas; the first one is used, with blanks
    // around it trimmed.
    if (size_t comma = address.find(','); comma != std::string::npos)
        address.resize(comma);
    address = std::string(TrimBlanks(address));
    if (FManager && FManager->OpenLink)
        FManager->OpenLink("mailto:" + address);
}

void TFormMsg::ViewMarkedRead(TObject* Sender)
{
    auto* view = dynamic_cast<TRFControlIPM*>(Sender);
    if (!view)
        return;
    const int userId = view->Tag();
    if (TMsgController* store = MsgController())
        store->MarkUserMessagesRead(userId);
    TMsgManager::ConversationRead(userId, false);
    if (TWTMsgTab* tab = FindTab(userId))
        tab->SetFlags(tab->Flags() & ~kTabUnread);
}

void TFormMsg::ViewLinkClick(TRFControl* View, TRFItem* Item)
{
    if (!View || !Item)
        return;
    std::string text;
    // A link without a stored target uses its visible text as the link. Otherwise the index
    // selects an entry in Links, and one out of range leaves the text empty, which classifies as
    // Nothing.
    if (Item->LinkIndex <= 0) {
        int start = 0, length = 0;
        View->GetLinkRange(Item, start, length);
        text = View->GetTextRange(start, length);
    } else if (Item->LinkIndex < View->Links.Count()) {
        text = View->Links[Item->LinkIndex];
    }
    std::string target;
    switch (ClassifyMessageLink(text, target)) {
        case TMsgLinkKind::Anchor:
            View->GotoAnchor(text.substr(1));
            break;
        case TMsgLinkKind::Command:
            // The message carries a pointer to a local string, so the receiver may use it during
            // the call but must not keep it.
            SendBusMessageUntilAnswered(RM_RUN_COMMAND, 0, reinterpret_cast<LPARAM>(&text));
            break;
        case TMsgLinkKind::Opener:
            if (FManager && FManager->OpenLink)
                FManager->OpenLink(target);
            break;
        case TMsgLinkKind::Nothing:
            WriteLog("message link not opened: " + text);
            break;
    }
}

void TFormMsg::WndProc(TMessage& Message)
{
    // Completes an activation that Activate put off because the window was minimized. The base
    // class handles the message first, so that IsForeground sees the restored state.
    if (Message.Msg == WM_SIZE && Message.WParam != SIZE_MINIMIZED && FActivationPending) {
        TForm::WndProc(Message);
        if (IsForeground()) {
            FActivationPending = false;
            Activated();
        }
        return;
    }
    if (Message.Msg == kWM_SYNCBLINK) {
        const bool phase = Message.LParam != 0;
        const bool reminder = Tabs && Tabs->BlinkStep(phase);
        // The icon is left alone unless a reminder exists or the alarm is showing. The second case
        // lets the step after the last reminder return it to normal.
        if (FIcon && (reminder || FIcon->State() == TIconChanger::kAlarm))
            FIcon->SetState(phase && reminder ? TIconChanger::kAlarm : TIconChanger::kNormal);
        Message.Result = 0;
        return;
    }
    TForm::WndProc(Message);
}

void TFormMsg::RefreshPublicNote()
{
    TWTMsgTab* tab = CurrentTab();
    TUserElement* e = tab ? ElementOf(tab->UserId) : nullptr;
    const uint32_t date = e ? e->LiveMessageDate() : 0;
    // A missing contact gives date 0, and the test stops there, so the contact is not used when it
    // is null.
    bool show = date != 0 && !e->LiveMessage().empty();
    if (show && FManager && FManager->SeenNotes()) {
        const std::string seen = FManager->SeenNotes()->Tags().ReadValue(std::to_string(tab->UserId));
        // The stored value is the date of the note last hidden for this contact. With 1000 stored,
        // a note of 1000 stays hidden and one of 1200 appears; no stored value shows the note.
        show = seen.empty() || std::strtoul(seen.c_str(), nullptr, 10) < date;
    }
    if (!show) {
        FNoteDate = 0;
        FNoteUser = 0;
        pPars->SetVisible(false);
        return;
    }
    // RefreshTitle runs often, so a note already on screen is not built again unless its date or
    // contact has changed.
    if (date == FNoteDate && tab->UserId == FNoteUser && pPars->Visible())
        return;
    FNoteDate = date;
    FNoteUser = tab->UserId;
    ParsView->SetBounds(24, 2, std::max(100, BrdPanelRELog->ClientWidth() - 26), 24);
    ParsView->Clear();
    AddBBCodeText(ParsView, FormatDatedText(date, e->LiveMessage(), " "), 0, true, 1, false);
    ParsView->Reformat(false);
    // The strip fits the laid-out text plus 4, kept between 24 and 100: a view of 50 gives 54, one
    // of 98 gives 100. The view's width is therefore set before it is laid out.
    pPars->SetHeight(std::min(kNoteMaxHeight, std::max(24, ParsView->Height() + 4)));
    pPars->SetVisible(true);
}

void TFormMsg::RefreshFolderButtons()
{
    TWTMsgTab* tab = CurrentTab();
    if (!tab)
        return;
    const bool available = IsPublicFilesEnabled();
    bSharedFolder->SetVisible(available);
    sbCommonFiles->SetVisible(available);
    TMsgController* store = MsgController();
    // In a conversation with himself the user gets his own folder's wording instead of the folder
    // shared with a contact.
    if (store && store->OwnUserId() == static_cast<uint32_t>(tab->UserId)) {
        sbCommonFiles->SetCaption(W("Мои файлы"));
        sbCommonFiles->SetHint(W("Открыть папку с моими файлами"));
    } else {
        sbCommonFiles->SetCaption(W("Общие файлы"));
        sbCommonFiles->SetHint(W("Открыть папку общих файлов с \"") + NameOf(tab->UserId) + "\"");
    }
    // Wide enough for its picture and whole caption.
    sbCommonFiles->SetWidth(std::max(100, Canvas()->TextWidth(sbCommonFiles->Caption()) + 44));
}

void TFormMsg::FolderMenuPopup(TObject*)
{
    TWTMsgTab* tab = CurrentTab();
    // The current contact is made the drag element before the items are updated. The loop stops at
    // the shorter of menu and action table.
    SetCurrentDragElement(tab ? ElementOf(tab->UserId) : nullptr);
    for (int i = 0; i < pMenuFolder->Items()->Count() && i < static_cast<int>(std::size(kFolderActions)); ++i)
        UpdateActionMenuItem(kFolderActions[i], pMenuFolder->Items()->Items(i));
}

void TFormMsg::SharedFolderClick(TObject*)
{
    if (TWTMsgTab* tab = CurrentTab())
        ExecuteElementAction("actRunPublicUserFolder", ElementOf(tab->UserId), 0, 0);
}

void TFormMsg::CommonFilesClick(TObject*)
{
    if (TWTMsgTab* tab = CurrentTab())
        ExecuteElementAction("actRunPublicFolderWithUser", ElementOf(tab->UserId), 0, 0);
}

void TFormMsg::NoteDblClick(TObject*)
{
    HidePublicNote();
}

// Hiding stores the note's date under the contact's id, so RefreshPublicNote keeps this note away
// but shows a newer one. Zero in both fields means no note is on display.
void TFormMsg::HidePublicNote()
{
    if (!FNoteDate || !FNoteUser)
        return;
    if (FManager && FManager->SeenNotes())
        FManager->SeenNotes()->Tags().SetValue(std::to_string(FNoteUser), std::to_string(FNoteDate));
    FNoteDate = 0;
    FNoteUser = 0;
    pPars->SetVisible(false);
}

void TFormMsg::RefreshIcon()
{
    TWTMsgTab* tab = CurrentTab();
    if (!FIcon || !tab)
        return;
    TUserElement* e = ElementOf(tab->UserId);
    TContactList* list = FManager ? FManager->ContactList() : nullptr;
    TBaseUser* user = list ? list->FindUser(tab->UserId) : nullptr;
    // Typing comes first, then the cases for the message icon, and the contact's status last. An
    // unknown contact is caught in the second branch, so the last one can use him freely.
    if (user && TBaseContactList::IsOnline(user) && TBaseContactList::IsTyping(user))
        FIcon->SetIcon(kPencilStrip, 0, true);
    else if (!e || UsesMessageIcon(FUseTabs, FManager && FManager->StatusAsIcon, e->AttentionOn()))
        FIcon->SetIcon(kMessageIcon, -1, true);
    else
        FIcon->SetIcon(e->GetStatusImageKey(), e->Status(), true);
}

void TFormMsg::Activate()
{
    TForm::Activate();
    // A window opened quietly has not been looked at.
    if (FManager && FManager->QuietOpening())
        return;
    // Nor a minimized one; but the window manager may give the keys to a
    // window it restores before the window hears it is restored: the
    // activation then counts once it is.
    FActivationPending = WindowState() == wsMinimized;
    if (!FActivationPending)
        Activated();
}

void TFormMsg::ViewMouseUp(TObject*, TMouseButton, TShiftState, int, int)
{
    // Only the click that activated the window, not a later one meant for
    // the conversation (to select text in it).
    const bool activating = FClickActivationTick != 0 && GetTickCount64() - FClickActivationTick < kClickActivationMs;
    // Cleared at each release, so one activation affects one click. Activated at tick 10000, a
    // release at 10200 moves the focus to the editor; one at 13000 is too late and leaves it where
    // it is.
    FClickActivationTick = 0;
    if (!activating)
        return;
    if (TWTMsgTab* tab = CurrentTab(); tab && tab->Editor && tab->Editor->CanFocus())
        tab->Editor->SetFocus();
}

// Reached from Activate, or from WndProc once a minimized window is restored. The unread flag is
// read for the focus decision before it is cleared further down.
void TFormMsg::Activated()
{
    if (FManager)
        FManager->WindowActivated(this);
    if (TWTMsgTab* tab = CurrentTab()) {
        // Activated by a click into the window, or while it was calling for
        // attention with an unread message: the user means to answer.
        const bool clicked = WidgetAllocated() && Widget()->frameGeometry().contains(QCursor::pos());
        if ((clicked || (tab->Flags() & kTabUnread)) && tab->Editor && tab->Editor->CanFocus())
            tab->Editor->SetFocus();
        // The click itself reaches the conversation after the activation:
        // its release gives the keys back to the editor.
        FClickActivationTick = clicked ? GetTickCount64() : 0;
        tab->View->Activated();
        tab->SetFlags(tab->Flags() & ~kTabUnread);
        if (TMsgController* store = MsgController())
            store->MarkUserMessagesRead(tab->UserId);
    }
}

void TFormMsg::KeyDown(uint16_t& Key, TShiftState Shift)
{
    if (Key == VK_ESCAPE && Shift.Empty()) {
        Key = 0;
        Close();
        return;
    }
    // Alt is excluded because AltGr arrives as Ctrl+Alt on many keyboards, and typing a character
    // with it must not close the tab.
    if (Key == 'W' && Shift.Contains(ssCtrl) && !Shift.Contains(ssAlt)) {
        Key = 0;
        CloseTab(CurrentTab());
        return;
    }
    if ((Key == VK_LEFT || Key == VK_RIGHT) && Shift.Contains(ssAlt) && Tabs) {
        // The arrows stop at the first and last tab instead of going round. The key is used up
        // even there, so it does not reach the editor.
        const int i = Tabs->TabIndex() + (Key == VK_LEFT ? -1 : 1);
        if (i >= 0 && i < Tabs->TabCount())
            Tabs->SetTabIndex(i);
        Key = 0;
        return;
    }
    TForm::KeyDown(Key, Shift);
}

void TFormMsg::TabClosing(TObject*, int Index, bool& Allow)
{
    // The strip asks also when CloseTab below closes the tab.
    if (FClosingTab) {
        Allow = true;
        return;
    }
    // The strip is told not to close the tab itself, because CloseTab has to save the draft and
    // free the pages. When CloseTab then asks the strip to close it, FClosingTab lets that second
    // question pass.
    Allow = false;
    if (Tabs && Index >= 0 && Index < Tabs->TabCount())
        CloseTab(Tabs->Tab(Index));
}

void TFormMsg::CloseTab(TWTMsgTab* Tab)
{
    if (!Tab)
        return;
    // Saved first, while the editor that holds the text still exists.
    Tab->SaveDraftNow();
    if (FManager && FManager->TypingTo() == Tab->UserId)
        FManager->SetTypingTo(0);
    // Closing the last tab closes the window. The user has then dismissed his conversations one by
    // one, so the reopen list is cleared, and FClosing keeps FormClose from filling it again.
    if (!Tabs || Tabs->TabCount() <= 1) {
        if (FManager)
            FManager->ReopenList.clear();
        FClosing = true;
        Close();
        return;
    }
    const int index = Tab->GetIndex();
    // The pages are noted before the strip closes the tab, since the tab must not be used
    // afterwards. They belong to the form and would otherwise stay until the window is destroyed.
    TWTStandardPage* log = Tab->LogPage;
    TWTStandardPage* edit = Tab->EditPage;
    FClosingTab = true;
    Tabs->CloseTab(index);
    FClosingTab = false;
    delete log;
    delete edit;
    CurrentContactChanged();
    RefreshTitle();
}

void TFormMsg::ShowWindow(bool Quiet, int UserId)
{
    if (Tabs && TabCount() > 1 && !Quiet)
        SelectTab(UserId);
    // A quiet showing takes neither the focus nor the foreground and leaves the selected tab
    // alone; a window that is already visible is not touched at all.
    if (Quiet) {
        if (!Visible()) {
            ::ShowWindow(Handle(), SW_SHOWNOACTIVATE);
            // Shown quietly once; the user's click activates it later.
            Widget()->setAttribute(Qt::WA_ShowWithoutActivating, false);
        }
        return;
    }
    if (WindowState() == wsMinimized)
        SetWindowState(FManager && FManager->Maximized ? wsMaximized : wsNormal);
    Show();
    BringToFront();
    SetForegroundWindow(Handle());
    if (TWTMsgTab* tab = CurrentTab())
        if (tab->Editor->CanFocus())
            tab->Editor->SetFocus();
}

void TFormMsg::FormClose(TObject*, TCloseAction& Action)
{
    // Closing the window as a whole records its tabs, and the next window with tabs opens them
    // again. Closing through the last tab skips this.
    if (FManager && FUseTabs && !FClosing) {
        FManager->ReopenList.clear();
        for (int i = 0; i < TabCount(); ++i)
            FManager->ReopenList.push_back(TabAt(i)->UserId);
    }
    for (int i = 0; i < TabCount(); ++i) {
        TWTMsgTab* t = TabAt(i);
        // The drafts of all tabs are stored, not just the current one, because text may be waiting
        // in any of them.
        t->SaveDraftNow();
        if (FManager && FManager->TypingTo() == t->UserId)
            FManager->SetTypingTo(0);
    }
    if (FChooser)
        FChooser->Detach();
    if (FManager) {
        FManager->UnregisterWindow(this);
        // The window is freed some time after this handler, and the null keeps its destructor and
        // late events from using the manager again.
        FManager = nullptr;
    }
    Action = caFree;
}
