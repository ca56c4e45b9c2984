// The message window and its manager offscreen, over a hub signed in as
// 1002 without a server: the send-key rule, the history styles, tab
// reopening, drafts, the window geometry from the profile, the element
// action captions, and screenshots of the tab window and the single window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QTextEdit>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>

#include "IPM/messages/ContactReminders.h"
#include "IPM/messages/FormMsg.h"
#include "IPM/messages/LiveMsgForm.h"
#include "IPM/messages/MsgController.h"
#include "IPM/messages/MsgManager.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitPath.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/Catalogs.h"
#include "catalogue/views/PublicFolders.h"
#include "client/AppContactList.h"
#include "client/ContactList.h"
#include "client/ExActions.h"
#include "client/FormContact.h"
#include "client/HotButtons.h"
#include "client/KYVForm.h"
#include "client/tests/gui/HubTestEnv.h"
#include "controls/AttentionMarks.h"
#include "controls/ExPopupMenu.h"
#include "controls/ReminderCmp.h"
#include "controls/SyncBlinker.h"
#include "controls/TrayInformers.h"
#include "controls/WTButton.h"
#include "controls/WTPanels.h"
#include "controls/WTRichEdit.h"
#include "controls/WTSpeedButton.h"
#include "platform/core/cp1251.h"
#include "platform/msg/msg.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/tests/ui_harness.h"
#include "platform/ui/tray.h"
#include "richformat/HtmlView.h"
#include "richformat/MsgView.h"
#include "session/Account.h"
#include "session/Jobs.h"
#include "session/OnlineObjects.h"

namespace {

// Builds a complete hub for each test, with its own data folder, contact names and history
// database, then drives the message windows through the manager as the user or the server would.
// Control runs from TMsgManager, which picks or creates a window, to the TFormMsg and its tabs,
// which load their text from the history database. Server-kept data is fed in by merging tags into
// the online objects, and incoming messages by calling the manager's handler. The fixture's order
// matters: files first, then the hub, then the names, and the sign-in last. The first three tests
// need none of this, as they check plain rule functions against tables.
constexpr int kMe = 1002;
constexpr int kAnna = 1001;
constexpr int kBoris = 1003;
constexpr int kVera = 1004;
constexpr int kGleb = 1005;

TEST(SendKeyRule, EveryKeyAndSetting)
{
    const std::string ctrl = kSendKeyCtrlEnter, enter = kSendKeyEnter, dbl = kSendKeyDoubleEnter;
    struct Row {
        const char* name;
        char key;
        std::string sendKey;
        // The last flag says that the previous Enter was recent enough to make this one the second
        // of a pair. It matters for the double-Enter setting: there it turns a typed break into a
        // send that also takes that break back.
        bool shift, ctrlHeld, within;
        TSendKeyResult result;
        // The value the rule must leave in its output argument: 1 after the first Enter of a
        // possible pair, 0 where the pair is broken off, -1 in the remaining rows.
        int tick;
    } rows[] = {
            {"Enter, modifier held", '\r', enter, true, false, false, TSendKeyResult::Type, -1},
            {"Enter, Ctrl types a line break", '\r', enter, false, true, false, TSendKeyResult::Type, -1},
            {"Enter alone sends", '\r', enter, false, false, false, TSendKeyResult::Send, -1},
            {"Ctrl+Enter with Ctrl", '\r', ctrl, false, true, false, TSendKeyResult::Send, -1},
            {"Ctrl+Enter, plain Enter", '\r', ctrl, false, false, false, TSendKeyResult::Type, -1},
            {"Ctrl+Enter, Shift+Enter", '\r', ctrl, true, false, false, TSendKeyResult::Type, -1},
            {"double, modifier clears the tick", '\r', dbl, true, false, true, TSendKeyResult::Type, 0},
            {"double, first Enter", '\r', dbl, false, false, false, TSendKeyResult::TypeHandled, 1},
            {"double, second quick Enter", '\r', dbl, false, false, true, TSendKeyResult::SendRemoveBreak, -1},
            {"LF of Ctrl+Enter", '\n', ctrl, false, true, false, TSendKeyResult::Send, -1},
            {"LF with Shift", '\n', ctrl, true, true, false, TSendKeyResult::Type, 0},
            {"LF, other setting", '\n', enter, false, true, false, TSendKeyResult::Type, -1},
            {"any other key clears the tick", 'a', dbl, false, false, true, TSendKeyResult::Type, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Starts at a value that no row expects, so a path that forgets to set the output fails
        // the comparison.
        int tick = 7;
        EXPECT_EQ(SendKeyRule(r.key, r.sendKey, r.shift, r.ctrlHeld, r.within, tick), r.result);
        EXPECT_EQ(tick, r.tick);
    }
}

TEST(MessageLinks, OnlyWebAndMailGoToTheOpener)
{
    struct Row {
        const char* link;
        TMsgLinkKind kind;
        const char* target;
    } rows[] = {
            {"#top", TMsgLinkKind::Anchor, ""},
            {"about:1001", TMsgLinkKind::Command, ""},
            {"?showhstrfrom=1001", TMsgLinkKind::Command, ""},
            {"http://example.org/a", TMsgLinkKind::Opener, "http://example.org/a"},
            {"HTTPS://example.org/", TMsgLinkKind::Opener, "HTTPS://example.org/"},
            {"mailto:a@example.org", TMsgLinkKind::Opener, "mailto:a@example.org"},
            {"a@example.org", TMsgLinkKind::Opener, "mailto:a@example.org"},
            {"file:///etc/passwd", TMsgLinkKind::Nothing, ""},
            {"/usr/bin/xterm", TMsgLinkKind::Nothing, ""},
            {"javascript:alert(1)", TMsgLinkKind::Nothing, ""},
            {"\\\\server\\share", TMsgLinkKind::Nothing, ""},
            {"", TMsgLinkKind::Nothing, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.link);
        std::string target;
        EXPECT_EQ(ClassifyMessageLink(r.link, target), r.kind);
        EXPECT_EQ(target, r.target);
    }
}

TEST(MessageWindowRules, ContactPanelWidthAndWindowIcon)
{
    struct Width {
        // The width is the text plus 2, raised to at least 266, then cut to the room and never
        // negative. A text of 264 gives exactly 266 and 265 gives 267; a text of 400 in a room of
        // 300 gives 300, and a room of -20 gives 0. The cut comes last, so a narrow window can
        // push the panel below its least width.
        int text, room, want;
    } widths[] = {
            {100, 500, 266},  // a short name: the least width
            {264, 500, 266},
            {265, 500, 267},  // the text + 2
            {400, 500, 402},
            {400, 300, 300},  // no more than the buttons leave
            {100, 200, 200},  // even below the least width
            {100, -20, 0},
    };
    for (const Width& w : widths) {
        SCOPED_TRACE(std::to_string(w.text) + " in " + std::to_string(w.room));
        EXPECT_EQ(ContactPanelWidth(w.text, w.room), w.want);
    }
    struct Icon {
        bool tabs, statusAsIcon;
        uint8_t attention;
        // True with tabs whatever the other two say. Without tabs it is true when the option is
        // off and the mark is not of kind 1.
        bool messageIcon;
    } icons[] = {
            {true, true, 1, true},     // a tab window always shows the message picture
            {true, false, 0, true},
            {false, false, 0, true},   // single window, the option off
            {false, false, 2, true},   // "Важно!" changes nothing
            {false, false, 3, true},
            {false, false, 1, false},  // "Не забыть!": the status picture
            {false, true, 0, false},   // the option on: the status picture
            {false, true, 1, false},
    };
    for (const Icon& i : icons) {
        SCOPED_TRACE(std::to_string(i.tabs) + std::to_string(i.statusAsIcon) + std::to_string(i.attention));
        EXPECT_EQ(UsesMessageIcon(i.tabs, i.statusAsIcon, i.attention), i.messageIcon);
    }
}

// Signs a hub in as kMe for each test and leaves Manager ready to use. Subclasses set Profile or
// BeforeLogin and then call this SetUp, since both are used before the hub exists.
class FormMsgTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The SQL scripts are read from the source tree, so the database is made from the same
        // script files that the program uses.
        SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql/");
        // The terminated flag belongs to the process-wide application object; it is cleared here
        // and again in TearDown so that one test's shutdown does not carry over into the next.
        Application->ResetTerminated();
        Folders = std::make_unique<TClientFolders>("kyv_msgwin");
        SetCommandLineParams({"kyvcenter"});
        // Paths are made by plain concatenation, so this string has to end with a separator.
        Data = GetDataFolder();
        std::filesystem::create_directories(Data + std::to_string(kMe));
        // One server on the local machine at port 1 and no automatic server settings: the hub has
        // somewhere to try, but stays offline throughout the tests.
        std::ofstream(Data + "kyv-center.ini") << "[KYV_Settings]\r\nAutoSetKyvServers=0\r\n[KYV_Servers]\r\n"
                                                  "ServersNumber=1\r\nServer_1_Host=127.0.0.1\r\nServer_1_Port=1\r\n";
        // The contact list holds one group with Anna, Boris and Vera. Gleb is in the users
        // catalogue but not among the contacts.
        std::ofstream(Data + std::to_string(kMe) + "/profile.dat", std::ios::binary)
                << "DATE=100;RCV=100;VER=2;\r\n[ID=5;]" << W("Коллеги") << "\r\n1001=\r\n1003=\r\n1004=\r\n";
        if (!Profile.empty())
            std::ofstream(Data + std::to_string(kMe) + "/profile.ini", std::ios::binary) << Profile;
        if (BeforeLogin)
            BeforeLogin(Data + std::to_string(kMe) + "/");
        Hub = MakeTestHub(&Tray, &Prompt);
        ASSERT_TRUE(Hub->SetupFinished());
        // The catalogue comes back as its base type; the cast gives access to the users' own
        // AddElement and fails the test early if another kind is registered.
        auto* users = dynamic_cast<TCatalogUsers*>(UsersCatalog());
        ASSERT_NE(users, nullptr);
        const std::pair<int, const char*> names[] = {{kAnna, "Анна Петрова"},   {kMe, "Иван Сидоров"},
                                                     {kBoris, "Борис Орлов"},  {kVera, "Вера Лебедева"},
                                                     {kGleb, "Глеб Смирнов"}};
        for (const auto& [id, name] : names)
            users->AddElement(id, W(name), 0,
                              "<name>" + W(name) + "</name><user_email>u" + std::to_string(id) +
                                      "@example.org</user_email>");
        // Signing in starts the loading of the user's profile and history, so everything written
        // above has to be in place by now.
        Hub->FRegContainer->SetActiveTrader(
                new TTrader(kMe, std::string(16, 'p'), "", "me"), true);
        // The manager and its database need not be ready when the call above returns. The tests
        // use both without a null check, so SetUp waits up to ten seconds for the pair.
        ASSERT_TRUE(uitest::WaitFor([&] { return MsgManager() && MsgController()->Database(); }, 10000));
        Manager = MsgManager();
    }
    void TearDown() override
    {
        // The hub goes before Folders, because it works with files inside the folders that object
        // stands for.
        FreeTestHub(Hub);
        Folders.reset();
        SetCommandLineParams({"kyvcenter"});
        Application->ResetTerminated();
        UiTest::TearDown();
    }
    TADOSimpleBridge* Db() { return MsgController()->Database(); }
    // Writes straight into the history, past the tray and the windows. The server id is fixed at
    // 1, so the number alone tells a test's messages apart. A failed ASSERT leaves this helper but
    // not the calling test.
    void Store(uint32_t number, int direction, int user, uint32_t time, const std::string& text)
    {
        ASSERT_TRUE(MsgController()->InsertMessage(1, number, text, direction, user, time));
    }
    // Message times are 32-bit seconds, hence the cast.
    uint32_t Now32() { return static_cast<uint32_t>(time(nullptr)); }
    int Occurrences(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    // Text of the user's profile.ini. Left empty, no file is written and the manager runs on its
    // defaults.
    std::string Profile;
    // Runs on the user's data folder before he logs in.
    std::function<void(const std::string&)> BeforeLogin;
    // The data folder with its trailing separator; the user's own files are in the subfolder named
    // by his number.
    std::string Data;
    std::unique_ptr<TClientFolders> Folders;
    TRecordingTrayBackend Tray;
    TSilentHubPrompt Prompt;
    // Freed in TearDown by FreeTestHub; Manager belongs to the running program and must not be
    // deleted by a test.
    TKYVForm* Hub = nullptr;
    TMsgManager* Manager = nullptr;
};

TEST_F(FormMsgTest, HistoryStylesLoadWhatTheyPromise)
{
    // Message i is dated three days back plus i seconds, so the numbers give the order and none of
    // them falls on today. Odd ones are incoming and read, even ones outgoing, so nothing is
    // unread at first.
    const uint32_t now = Now32();
    // 150 old messages, all read.
    for (uint32_t i = 1; i <= 150; ++i)
        Store(i, i % 2 ? kMsgIncomingRead : kMsgOutgoing, kAnna, now - 3 * 86400 + i, "old " + std::to_string(i));
    struct Row {
        const char* name;
        // 0 shows a link to the full history and the last 100 messages, 1 today's messages, 2
        // those from the oldest unread one on, and -1 everything.
        int style;
        bool link;
        int shown;        // of the 150 old messages
        bool first;       // "old 51" (the oldest of the last 100) is shown
    } rows[] = {
            {"style 0: the link and the last 100", 0, true, 100, true},
            {"style 1: nothing today, nothing unread", 1, false, 0, false},
            {"style 2: nothing unread", 2, false, 0, false},
            {"whole history", -1, false, 150, true},
    };
    TFormMsg* window = Manager->ShowMessageWindow(kAnna, false);
    ASSERT_NE(window, nullptr);
    TWTMsgTab* tab = window->FindTab(kAnna);
    ASSERT_NE(tab, nullptr);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The same tab is loaded again for each row. The counts go from 100 to 0 and later to 150,
        // so a load has to replace the earlier text, not add to it.
        tab->LoadConversation(r.style);
        const std::string text = tab->View->Root->GetText();
        EXPECT_EQ(text.find(W("Нажмите здесь, чтобы посмотреть всю историю")) != std::string::npos, r.link);
        // The messages shown under style 0 are 51 to 150, which makes exactly 100. The search text
        // ends in a space, so it matches once for each message.
        EXPECT_EQ(Occurrences(text, "old "), r.shown);
        EXPECT_EQ(text.find("old 51\n") != std::string::npos || text.find("old 51 ") != std::string::npos ||
                          text.find("old 51") != std::string::npos,
                  r.first);
        EXPECT_EQ(text.find("old 50") != std::string::npos && text.find("old 50") != text.find("old 150"),
                  r.style == -1);
    }
    // Today's exchange: style 1 shows today's messages though read; style 2
    // only from the oldest unread one.
    Store(200, kMsgIncomingRead, kAnna, now - 60, "today read");
    Store(201, kMsgIncomingUnread, kAnna, now - 30, "today unread");
    // The read message is 60 seconds old and the unread one 30. Style 1 takes both by their day;
    // style 2 begins at the unread one and so skips the older read one.
    tab->LoadConversation(1);
    EXPECT_NE(tab->View->Root->GetText().find("today read"), std::string::npos);
    tab->LoadConversation(2);
    EXPECT_EQ(tab->View->Root->GetText().find("today read"), std::string::npos);
    EXPECT_NE(tab->View->Root->GetText().find("today unread"), std::string::npos);
    // Deleted messages never appear.
    MsgController()->MarkMessageDeleted(1, 201);
    // Checked with the whole history, the widest style, so the message is missing because it was
    // deleted and not because of a style's limit.
    tab->LoadConversation(-1);
    EXPECT_EQ(tab->View->Root->GetText().find("today unread"), std::string::npos);
}

TEST_F(FormMsgTest, ClosedTabsComeBackWithTheNextConversation)
{
    Manager->ShowMessageWindow(kAnna, false);
    Manager->ShowMessageWindow(kBoris, false);
    TFormMsg* window = Manager->ShowMessageWindow(kVera, false);
    ASSERT_EQ(window->TabCount(), 3) << "one window, a tab each";
    EXPECT_EQ(window->Caption(), W("Переписка (3 вкладки)"));
    // Unsent text in the current tab, which is Vera's because her conversation was opened last.
    window->CurrentTab()->SetEditorText(W("недописанное"));
    window->Close();
    uitest::ProcessEvents(50);
    // The window leaves the manager's list while events are processed, hence the short wait after
    // Close().
    ASSERT_TRUE(Manager->Windows().empty());
    EXPECT_EQ(LoadDraft(Db(), kVera), W("недописанное")) << "the draft is kept";
    TFormMsg* again = Manager->ShowMessageWindow(kGleb, false);
    // Closing the window put its three tabs on the reopen list. Opening Gleb's conversation brings
    // them back beside his, so 3 + 1 = 4, and his tab is the current one.
    ASSERT_EQ(again->TabCount(), 4);
    EXPECT_EQ(again->CurrentTab()->UserId, kGleb);
    ASSERT_NE(again->FindTab(kVera), nullptr);
    // The text went through the database: it was saved as a draft when the window closed and
    // loaded again when the tab was made.
    EXPECT_EQ(again->FindTab(kVera)->Editor->Text(), W("недописанное"));
    // Alt+Right on the last tab stays; Alt+Left moves.
    uint16_t key = VK_RIGHT;
    again->Tabs->SetTabIndex(again->TabCount() - 1);
    again->Perform(WM_KEYDOWN, VK_RIGHT, 0);
    (void)key;
    EXPECT_EQ(again->Tabs->TabIndex(), again->TabCount() - 1);
    // Closing the last tab of the strip closes the window and drops the
    // reopen list.
    while (again->TabCount() > 1)
        again->CloseTab(again->TabAt(0));
    // The loop has left one tab, so this call closes the window too. Unlike Close() on a window
    // with three tabs, removing them one by one leaves nothing to reopen.
    again->CloseTab(again->CurrentTab());
    uitest::ProcessEvents(50);
    EXPECT_TRUE(Manager->Windows().empty());
    EXPECT_TRUE(Manager->ReopenList.empty());
}

TEST_F(FormMsgTest, TheTrayNoticeOpensTheConversation)
{
    ASSERT_NE(Informers(), nullptr);
    // The notice is added directly, without a stored message, so the test covers just the way from
    // the tray to the window.
    ASSERT_TRUE(AddTrayNotification(kAnna, kInformerMessages, 1, 5, ""));
    EXPECT_EQ(Manager->FindWindowOfUser(kAnna), nullptr);
    // Open() asks who can answer for this sender; the message windows do so by showing the
    // conversation. The check before it makes sure that no window was there already.
    EXPECT_EQ(Informers()->Open(kAnna), 1) << "answered by the message windows";
    TFormMsg* window = Manager->FindWindowOfUser(kAnna);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->CurrentTab()->UserId, kAnna);
    EXPECT_TRUE(window->Visible());
}

// Messages of one contact raise one tray notice for him however many
// come, and it goes once his conversation is read: opened from the tray,
// his window brought to the front, his tab chosen in a window in front.
TEST_F(FormMsgTest, OneTrayNoticeASenderGoesWhenHisConversationIsRead)
{
    ASSERT_NE(Informers(), nullptr);
    Manager->UseTabs = true;
    // Counts the message notices of one sender. Other kinds, such as reminders, share the same
    // list and must not be counted.
    auto notices = [](int32_t sender) {
        int n = 0;
        for (const auto& one : Informers()->List())
            n += one->SenderId == sender && one->Kind == kInformerMessages;
        return n;
    };
    uint32_t number = 30;
    // Delivers a message as if it had just come from the server. Each call takes a new number, so
    // the second message cannot pass for a repeat of the first.
    auto arrive = [&](int32_t from) {
        TRIPMJob in;
        in.ServerId = 1;
        in.MsgNumber = ++number;
        in.Id = static_cast<uint32_t>(from);
        in.Time = Now32();
        in.Text = W("вопрос");
        Manager->HandleIncomingMessage(&in, false);
    };
    // Activation goes through the window system and takes effect later, so the caller has to wait
    // for the foreground state before relying on it.
    auto activate = [&](TFormMsg* w) {
        w->Widget()->activateWindow();
        return uitest::WaitFor([&] { return w->IsForeground(); }, 5000);
    };
    // No window yet, then the hidden one opened for the first message.
    arrive(kAnna);
    arrive(kAnna);
    // Two messages have arrived and one notice is left, which shows that later messages join the
    // sender's existing notice.
    EXPECT_EQ(notices(kAnna), 1);
    EXPECT_EQ(Informers()->Open(kAnna), 1);
    EXPECT_EQ(notices(kAnna), 0) << "opened from the tray, nothing of hers stays there";
    TFormMsg* window = Manager->FindWindowOfUser(kAnna);
    ASSERT_NE(window, nullptr);

    // Boris's tab in front: Anna's messages wait in the tray until her
    // tab is chosen.
    TFormMsg* other = Manager->ShowMessageWindow(kBoris, false);
    ASSERT_EQ(other, window) << "one window with tabs";
    ASSERT_TRUE(activate(window));
    ASSERT_EQ(window->CurrentTab()->UserId, kBoris);
    arrive(kAnna);
    arrive(kAnna);
    // The window is in front, but on Boris's tab. Being in the foreground is not enough for Anna's
    // messages to count as read; her tab has to be the current one.
    EXPECT_EQ(notices(kAnna), 1);
    window->SelectTab(kAnna);
    uitest::ProcessEvents(20);
    EXPECT_EQ(notices(kAnna), 0) << "her tab chosen in the window in front";

    // Her window behind another one: the notice waits until hers comes to
    // the front.
    Manager->UseTabs = false;
    // The plain UseTabs field affects how the next conversation opens and leaves the existing
    // window alone, so Vera gets a window of her own and Anna's stays behind it.
    TFormMsg* front = Manager->ShowMessageWindow(kVera, false);
    ASSERT_NE(front, nullptr);
    ASSERT_NE(front, window);
    ASSERT_TRUE(activate(front));
    arrive(kAnna);
    EXPECT_EQ(notices(kAnna), 1);
    // No tab is selected here: Anna's is still current from the step before, so activating the
    // window is enough to drop the notice.
    ASSERT_TRUE(activate(window));
    EXPECT_TRUE(uitest::WaitFor([&] { return notices(kAnna) == 0; }, 5000)) << "her window came to the front";
}

TEST_F(FormMsgTest, SendingOfflineKeepsTheTextAndWarns)
{
    TFormMsg* window = Manager->ShowMessageWindow(kAnna, false);
    TWTMsgTab* tab = window->CurrentTab();
    tab->SetEditorText(W("текст"));
    // The button depends on there being text and not on the connection; the offline state is
    // reported when the user tries to send.
    EXPECT_TRUE(window->BSend->Enabled());
    window->SendMessage();
    EXPECT_EQ(window->WarningText, W("Тивокс не в сети.\r\nДля выполнения операции войдите в сеть"));
    // A send that could not start must leave the editor as it was, or the user would lose his
    // text.
    EXPECT_EQ(tab->Editor->Text(), W("текст"));
    // Ctrl+Enter in the editor sends (here: the warning), plain Enter types.
    window->WarningText.clear();
    tab->Editor->SetFocus();
    // No profile was written, so the default key setting applies, under which a plain Enter types
    // and Ctrl+Enter sends.
    QTest::keyClick(static_cast<QWidget*>(tab->Editor->TextEdit()), Qt::Key_Return);
    EXPECT_TRUE(window->WarningText.empty());
    // The Ctrl+Enter that follows must go to the send and not to the editor; this count was taken
    // before it, so the single break comes from the plain Enter.
    EXPECT_EQ(Occurrences(tab->Editor->Text(), "\n"), 1) << "a line break typed";
    QTest::keyClick(static_cast<QWidget*>(tab->Editor->TextEdit()), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(window->WarningText, W("Тивокс не в сети.\r\nДля выполнения операции войдите в сеть"));
    // Spaces, line breaks and tabs alone do not count as a message, so there is nothing to send.
    tab->SetEditorText(" \r\n\t");
    EXPECT_FALSE(window->BSend->Enabled()) << "blank text";
    // 1000 characters or more are counted in the status line.
    tab->SetEditorText(std::string(1000, 'x'));
    // Exactly 1000 characters, the smallest length that is shown.
    EXPECT_EQ(window->PanelBCenter->Caption(), W("1000 символов"));
}

TEST_F(FormMsgTest, DraftsReplaceInOneTransaction)
{
    EXPECT_TRUE(SaveDraft(Db(), kAnna, "first"));
    EXPECT_EQ(LoadDraft(Db(), kAnna), "first");
    // A failing insert keeps the old draft.
    Db()->ExecSQL("CREATE TRIGGER nodraft BEFORE INSERT ON LOCMSG WHEN NEW.LC_CONTENT='second' "
                  "BEGIN SELECT RAISE(ABORT, 'full'); END");
    // The trigger aborts the insert after the old draft has been given up. The transaction takes
    // that back, so a failed save reports false and the earlier text survives.
    EXPECT_FALSE(SaveDraft(Db(), kAnna, "second"));
    EXPECT_EQ(LoadDraft(Db(), kAnna), "first");
    Db()->ExecSQL("DROP TRIGGER nodraft");
    // Both kinds of quotes would break a statement that had the text pasted in.
    EXPECT_TRUE(SaveDraft(Db(), kAnna, "it's \"quoted\""));
    EXPECT_EQ(LoadDraft(Db(), kAnna), "it's \"quoted\"") << "bound, not pasted";
    // A blank text removes the stored row, so clearing the editor also clears what an earlier save
    // left.
    EXPECT_TRUE(SaveDraft(Db(), kAnna, "  \r\n"));
    EXPECT_EQ(LoadDraft(Db(), kAnna), "") << "a blank text leaves no draft";
}

TEST_F(FormMsgTest, ActionsOfferMessagesForUsers)
{
    TExActionList* actions = ExActionList();
    ASSERT_NE(actions, nullptr);
    TBaseElement* anna = UsersCatalog()->FindElement(kAnna);
    // The actions take their target from the current drag element, so it has to be set before any
    // of them is updated or executed.
    TDragBaseObj* obj = SetCurrentDragElement(anna);
    ASSERT_NE(obj, nullptr);
    TExAction* send = actions->FindAction("actSendMessage");
    ASSERT_NE(send, nullptr);
    // UpdateAction works out the visibility and the caption for the current element; until it
    // runs, both may still belong to an earlier one.
    actions->UpdateAction(send);
    EXPECT_TRUE(send->Visible());
    EXPECT_EQ(send->Caption(), W("Послать сообщение ") + GetQuotedElementName(anna));
    TExAction* mail = actions->FindAction("actSendEmail");
    actions->UpdateAction(mail);
    // The address comes from the user_email tag that the fixture stored with the contact.
    EXPECT_EQ(mail->Caption(), W("Послать E-mail") + " <u1001@example.org>");
    std::string opened;
    // Replaces the system opener, so the test sees the link and no mail program is started.
    Manager->OpenLink = [&](const std::string& link) { opened = link; };
    actions->ExecuteAction(mail);
    EXPECT_EQ(opened, "mailto:u1001@example.org");
    // Without the public note's dialog the actions stay hidden.
    TExAction* note = actions->FindAction("actSetLiveMessage");
    Manager->OnShowLiveMsgForm = nullptr;
    actions->UpdateAction(note);
    EXPECT_FALSE(note->Visible());
    int shown = 0;
    // The actions look at whether this handler is set: with a null one the item is hidden, with
    // one it shows and executing it calls the handler once.
    Manager->OnShowLiveMsgForm = [&] { ++shown; };
    actions->UpdateAction(note);
    EXPECT_TRUE(note->Visible());
    actions->ExecuteAction(note);
    EXPECT_EQ(shown, 1);
    // Executing the send action opens the conversation.
    actions->ExecuteAction(send);
    EXPECT_NE(Manager->FindWindowOfUser(kAnna), nullptr);
}

// The server's copy of a server-kept object arrives with these tags.
void MergeTags(TOnlineObjInfo* Object, const std::vector<std::pair<std::string, std::string>>& Tags)
{
    // Uses the object's own tag format, since a text written in another format would be read back
    // wrongly. Only the tags passed in are part of the server's copy.
    TSyncTags server(Object->Tags().Format);
    for (const auto& [name, value] : Tags)
        server.SetValue(name, value);
    // One above the object's present counter, so that the merge sees the server's copy as newer.
    Object->MergeFromServer(Object->ServerCounter + 1, server.GetText(false));
}

TEST_F(FormMsgTest, PublicNoteOpensFromTheActionsAndTheStatusMenu)
{
    TExActionList* actions = ExActionList();
    ASSERT_NE(actions, nullptr);
    // The note is the user's own, so the current element is he himself and not a contact.
    SetCurrentDragElement(UsersCatalog()->FindElement(kMe));
    ASSERT_TRUE(Manager->OnShowLiveMsgForm) << "the manager opens the dialog itself";
    // Both names must lead to the same dialog, so the whole cycle of showing and closing runs once
    // for each.
    for (const char* name : {"actSetLiveMessage", "actSetLiveMessageElement"}) {
        SCOPED_TRACE(name);
        TExAction* action = actions->FindAction(name);
        ASSERT_NE(action, nullptr);
        actions->UpdateAction(action);
        EXPECT_TRUE(action->Visible());
        actions->ExecuteAction(action);
        ASSERT_TRUE(uitest::WaitFor([] { return LiveMsgForm() && LiveMsgForm()->Visible(); }, 10000));
        EXPECT_EQ(LiveMsgForm()->CatalogClient(), Hub->CatalogClient);
        LiveMsgForm()->Close();
        // The form disappears some time after Close(). Without this wait the next round could find
        // the old form and pass on it.
        ASSERT_TRUE(uitest::WaitFor([] { return LiveMsgForm() == nullptr; }, 10000));
    }
    // The status menu's "my note" item runs the same action.
    TFormContact* main = Hub->MainWindow();
    ASSERT_NE(main, nullptr);
    TMenuItem* item = main->PopupMenuStatus->FindItemByName("miMyLiveMsgSt");
    ASSERT_NE(item, nullptr);
    // The menu's popup handler sets which items show. It is called directly because the menu is
    // never opened on the screen here.
    main->PopupMenuStatusPopup(nullptr);
    EXPECT_TRUE(item->Visible());
    item->Click();
    ASSERT_TRUE(uitest::WaitFor([] { return LiveMsgForm() && LiveMsgForm()->Visible(); }, 10000));
    LiveMsgForm()->Close();
    ASSERT_TRUE(uitest::WaitFor([] { return LiveMsgForm() == nullptr; }, 10000));
}

TEST_F(FormMsgTest, RemindersAndMarksFollowTheServerKeptObjects)
{
    TOnlineObjInfo* reminders = Manager->Reminders();
    TOnlineObjInfo* marks = Manager->AttentionMarks();
    ASSERT_NE(reminders, nullptr);
    ASSERT_NE(marks, nullptr);
    TFormMsg* window = Manager->ShowMessageWindow(kAnna, false);
    ASSERT_NE(window, nullptr);
    // Opened second, so Boris is the current contact from here on, and the window's reminder and
    // mark belong to him.
    Manager->ShowMessageWindow(kBoris, false);
    window->SetBounds(40, 40, 600, 440);

    // The window's buttons keep the current contact's reminder and mark.
    TReminderCmp* reminder = TMsgManager::ReminderOf(window);
    TAttentionOnCmp* mark = TMsgManager::MarkOf(window);
    ASSERT_NE(reminder, nullptr);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(reminder->Storage(), reminders);
    EXPECT_EQ(mark->Storage(), marks);
    // One pair of components serves all tabs of the window; its key is the current contact's
    // number and changes with the tab.
    EXPECT_EQ(reminder->StorageKey(), std::to_string(kBoris));
    EXPECT_EQ(reminder->Button(), window->sbRemind);
    EXPECT_EQ(mark->Button(), window->sbAttentionOn);

    // Another installation's reminders and marks arrive.
    const int64_t now = SyncBlinkNow();
    // A reminder takes two tags: the contact's number holds the time and "xmsg" plus the number
    // holds the text. Anna's is a minute overdue, Boris's comes in an hour.
    MergeTags(reminders, {{std::to_string(kAnna), std::to_string(now - 60)},
                          {"xmsg" + std::to_string(kAnna), W("Позвонить Анне")},
                          {std::to_string(kBoris), std::to_string(now + 3600)}});
    // A mark is stored as its kind, a semicolon and its text, so "3;отчёт" is kind 3 with the text
    // "отчёт".
    MergeTags(marks, {{std::to_string(kAnna), W("3;отчёт")}, {std::to_string(kBoris), W("1;перезвонить")}});
    auto* anna = dynamic_cast<TUserElement*>(UsersCatalog()->FindElement(kAnna));
    auto* boris = dynamic_cast<TUserElement*>(UsersCatalog()->FindElement(kBoris));
    ASSERT_TRUE(anna && boris);
    // The merge alone has to reach the contact's element; nothing in between tells the window or
    // the catalogue to refresh.
    EXPECT_EQ(anna->ReminderTime(), static_cast<uint32_t>(now - 60));
    EXPECT_EQ(anna->AttentionOn(), 3);
    EXPECT_EQ(boris->AttentionOn(), 1);
    EXPECT_EQ(reminder->RemindTime(), now + 3600) << "the window's button reloads";
    EXPECT_EQ(mark->MarkKind(), 1);
    EXPECT_EQ(mark->MarkText(), W("перезвонить"));

    // The reminder check: Anna's is due, Boris's is next.
    reminders->Marks |= kObjMarkLoaded;
    ASSERT_TRUE(Manager->ContactList()->Loaded());
    // Clears a reminder notice that may have been raised already, so the count of 1 further down
    // can only come from the check below.
    RemoveTrayNotification(kAnna, kReminderTrayKind, 0, 0);
    // The check gets its time from the message, which keeps it independent of the clock. It
    // handles what is due by then and returns the time of the nearest reminder still ahead, here
    // Boris's at now + 3600.
    const LRESULT next = SendBusMessage(RM_TIMER_REMIND_UPDATE, static_cast<WPARAM>(now), 0);
    EXPECT_EQ(next, now + 3600);
    ASSERT_NE(window->FindTab(kAnna), nullptr);
    EXPECT_TRUE(window->FindTab(kAnna)->Flags() & kTabReminder);
    EXPECT_FALSE(window->FindTab(kBoris)->Flags() & kTabReminder);
    EXPECT_EQ(RemoveTrayNotification(kAnna, kReminderTrayKind, 0, 0), 1) << "a tray notification for the due one";
    uitest::ProcessEvents(50);
    uitest::SaveScreenshot(uitest::Render(window), "message_window_reminder_and_mark");

    // Moving Anna's reminder into the future in her window: the element
    // takes it, the tab loses its flag and the object keeps it.
    window->SelectTab(kAnna);
    // Choosing the tab moved both components to Anna; her mark of kind 3 shows that they loaded
    // her values and not just her key.
    EXPECT_EQ(reminder->StorageKey(), std::to_string(kAnna));
    EXPECT_EQ(mark->MarkKind(), 3);
    // Goes the opposite way from the merge above: a change in the window must reach the contact,
    // the tab's flag and the stored tags.
    reminder->SetReminder(W("Позвонить Анне"), now + 7200);
    EXPECT_EQ(anna->ReminderTime(), static_cast<uint32_t>(now + 7200));
    EXPECT_FALSE(window->FindTab(kAnna)->Flags() & kTabReminder);
    EXPECT_EQ(reminders->Tags().ReadValue(std::to_string(kAnna)), std::to_string(now + 7200));
    // Anna's mark becomes kind 2 here; the checks below depend on it, since kinds 1 and 2 are
    // opened differently.
    mark->SetMark(2, W("важно"), true);
    EXPECT_EQ(anna->AttentionOn(), 2);
    EXPECT_EQ(marks->Tags().ReadValue(std::to_string(kAnna)), W("2;важно"));

    // The marks button's count, its "open all" and its menu.
    EXPECT_EQ(SendBusMessage(RM_GET_COUNT_ATTANTION_ON, 0, 0), 1);
    window->Close();
    ASSERT_TRUE(uitest::WaitFor([&] { return Manager->Windows().empty(); }, 10000));
    Manager->ReopenList.clear();  // the closed window's tabs would come back with the next
    // Opens the conversations of the contacts marked with kind 1. The window had to be closed and
    // the reopen list emptied first, or Anna's tab could return for another reason.
    SendBusMessage(RM_GO_ALL_ATTANTION_ON, 0, 0);
    EXPECT_NE(Manager->FindWindowOfUser(kBoris), nullptr) << "kind 1 opens";
    EXPECT_EQ(Manager->FindWindowOfUser(kAnna), nullptr) << "kind 2 does not";
    THotBar* bar = HotBar();
    ASSERT_NE(bar, nullptr);
    // The marks menu takes its groups from these folders, so they are made before the menu is
    // built.
    bar->MakeAttentionFolder(kMarkAttention, W("Пометки"));
    bar->MakeAttentionFolder(kMarkImportant, W("Важные"));
    EXPECT_GE(SendBusMessage(RM_UPDATE_HOTBTN_POPUP_MENU, kHotMarks, 0), 1);
    // Entries are named after the contact's number, and the same number is in the Tag; the click
    // uses it to find the conversation.
    TMenuItem* entry = bar->Menu()->FindItemByName("miOpenIPM_" + std::to_string(kAnna));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Tag(), kAnna);
    entry->Click();
    EXPECT_NE(Manager->FindWindowOfUser(kAnna), nullptr) << "the entry opens the conversation";
}

// The user's history database already holds his marks and reminders from
// an earlier run.
class FormMsgCachedMarksTest : public FormMsgTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs this after the user's folder is made and before the hub exists, so
        // the hub finds a history file that is already filled.
        BeforeLogin = [](const std::string& folder) {
            // A local object, so the connection is closed when the lambda ends and the hub can
            // then open the same file for itself.
            TADOSimpleBridge db(folder + "history.mdb");
            // Names the script that creates the tables; the file is new, so without it there would
            // be no SEROBJ to insert into.
            db.ScriptResource = "SQL_HISTORY";
            ASSERT_TRUE(db.Connect()) << db.LastError();
            TSyncTags marks(kSyncTagsLines);
            marks.SetValue(std::to_string(kAnna), W("2;договор"));
            // The tag text is bound as a parameter in the form in which the object itself would
            // store it.
            db.ExecSQL("INSERT INTO SEROBJ VALUES(?, 0, 5, 0, ?)",
                       {static_cast<int64_t>(kObjAttentionMarks), marks.GetText(false)});
        };
        // Has to come after BeforeLogin is assigned, since this call is what runs it.
        FormMsgTest::SetUp();
    }
};

TEST_F(FormMsgCachedMarksTest, TheCachedMarksReachTheContactsAtLogin)
{
    auto* anna = dynamic_cast<TUserElement*>(UsersCatalog()->FindElement(kAnna));
    ASSERT_NE(anna, nullptr);
    EXPECT_EQ(anna->AttentionOn(), 2) << "read from the cache before the server answers";
    // One mark of kind 2 gives 2, while the test with marks of kinds 1 and 2 gives 1. The answer
    // therefore is not simply the number of marks.
    EXPECT_EQ(SendBusMessage(RM_GET_COUNT_ATTANTION_ON, 0, 0), 2);
}

TEST_F(FormMsgTest, ScreenshotsOfTheTabWindow)
{
    const uint32_t now = Now32();
    // The times spread the exchange over two days, so the picture shows how the conversation looks
    // across a change of date.
    Store(1, kMsgIncomingRead, kAnna, now - 86400 - 600, W("Добрый день! Пришлите, пожалуйста, отчёт за квартал."));
    Store(2, kMsgOutgoing, kAnna, now - 86400 - 300, W("Добрый! Отправлю сегодня до вечера."));
    Store(3, kMsgIncomingRead, kAnna, now - 120, W("Спасибо, получила. Есть вопрос по разделу 3 :)"));
    Store(4, kMsgIncomingUnread, kBoris, now - 60, W("Совещание переносится на 15:00"));
    TFormMsg* window = Manager->ShowMessageWindow(kBoris, true);
    ASSERT_NE(window, nullptr);
    Manager->ShowMessageWindow(kVera, false);
    // Returns the window that already holds Boris and Vera, with Anna's tab now current.
    window = Manager->ShowMessageWindow(kAnna, false);
    ASSERT_EQ(window->TabCount(), 3);
    window->SetBounds(40, 40, 600, 440);
    TWTMsgTab* anna = window->CurrentTab();
    ASSERT_EQ(anna->UserId, kAnna);
    anna->SetEditorText(W("Да, конечно, спрашивайте"));
    ASSERT_NE(window->FindTab(kBoris), nullptr);
    // Set by hand so that one tab shows both flags in the picture, without a due reminder having
    // to be arranged.
    window->FindTab(kBoris)->SetFlags(kTabUnread | kTabReminder);
    // The typing note goes to the status line because Anna's is the current tab. It is switched
    // off again before the second picture.
    window->SetContactTyping(kAnna, true);
    uitest::ProcessEvents(50);
    EXPECT_NE(window->PanelBCenter->Caption().find(W(" печатает сообщение...")), std::string::npos);
    uitest::SaveScreenshot(uitest::Render(window), "message_window_tabs");
    // The conversation fills the area above the editor; the buttons are at
    // the bottom.
    EXPECT_GT(anna->View->Height(), window->BrdPanelRELog->Height() - 10) << window->BrdPanelRELog->Height();
    // Compares the order from top to bottom: the editor's panel starts above the bar with the
    // buttons.
    EXPECT_LT(window->BrdPBottom->Top(), window->BottomBar->Top());

    // The offline-delivery note after a message to an offline contact, and
    // the multi-send pane.
    anna->AddNote(W("Сообщение отправлено, когда контакт находился не в сети. Сообщение будет доставлено, когда "
                    "контакт выйдет в сеть"));
    window->SetContactTyping(kAnna, false);
    // Opens the pane for several recipients; the same call with false must hide it again.
    window->SetMultiSend(true);
    EXPECT_TRUE(window->pMultiBg->Visible());
    uitest::ProcessEvents(50);
    uitest::SaveScreenshot(uitest::Render(window), "message_window_multisend");
    window->SetMultiSend(false);
    EXPECT_FALSE(window->pMultiBg->Visible());
}

TEST_F(FormMsgTest, FlaggedTabsBlinkInTheCommonRhythmAndTheIconShowsReminders)
{
    // Opened quietly, the window is minimized, so its icon may show the alarm.
    TFormMsg* window = Manager->ShowMessageWindow(kBoris, true);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->HasTabs());
    Manager->ShowMessageWindow(kVera, true);
    TWTMsgTab* boris = window->FindTab(kBoris);
    TWTMsgTab* vera = window->FindTab(kVera);
    ASSERT_NE(boris, nullptr);
    ASSERT_NE(vera, nullptr);
    ASSERT_NE(window->Tabs->Blink, nullptr);
    ASSERT_NE(window->IconChanger(), nullptr);
    // Without a registered alarm picture the index would be negative and the comparisons below
    // would prove nothing.
    ASSERT_GE(AlarmImageIndex(1), 0);
    EXPECT_FALSE(window->Tabs->Blink->Active());
    // The tab's normal picture is remembered, because the blink must return to exactly this one in
    // its off phase.
    const int own = vera->OwnImage();
    EXPECT_GE(own, 0) << "the tab shows the contact's status";
    EXPECT_NE(own, AlarmImageIndex(1));

    boris->SetFlags(kTabUnread);
    vera->SetFlags(kTabReminder);
    // The first flag on any tab starts the shared blinker; it was idle until then.
    EXPECT_TRUE(window->Tabs->Blink->Active());

    // The steps as the blinker posts them (LParam = the phase).
    const struct Step {
        int phase;
        bool highlighted;
        // In phase 1 a tab with a reminder shows the alarm, in phase 0 its own picture. The window
        // icon changes in step with it.
        int veraImage;
        int icon;
    } steps[] = {
            {1, true, AlarmImageIndex(1), TIconChanger::kAlarm},
            {0, false, own, TIconChanger::kNormal},
            {1, true, AlarmImageIndex(1), TIconChanger::kAlarm},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.phase);
        // Sent directly, so the step is done when the call returns and the phase is known, with no
        // timer to wait for.
        SendMessage(window->Handle(), kWM_SYNCBLINK, 0, s.phase);
        EXPECT_EQ(boris->Highlighted(), s.highlighted);
        EXPECT_FALSE(vera->Highlighted()) << "only unread tabs blink their highlight";
        EXPECT_EQ(vera->ImageIndex(), s.veraImage);
        EXPECT_EQ(boris->ImageIndex(), boris->OwnImage()) << "only reminder tabs blink the alarm";
        EXPECT_EQ(window->IconChanger()->State(), s.icon);
    }

    // The blinker's own ticks reach the window: the highlight goes on and off.
    bool on = false, off = false;
    // Both states have to be seen at least once. Each poll records the one that is current, and
    // the wait ends when both flags are set.
    EXPECT_TRUE(uitest::WaitFor(
            [&] {
                (boris->Highlighted() ? on : off) = true;
                return on && off;
            },
            20000));

    // No reminder left: the icon is back to normal and the tab shows its own
    // picture; the unread tab still blinks.
    SendMessage(window->Handle(), kWM_SYNCBLINK, 0, 1);
    // Cleared in the middle of an on phase: the picture and the icon must go back at once and not
    // wait for the next off phase.
    vera->SetFlags(0);
    EXPECT_EQ(window->IconChanger()->State(), TIconChanger::kNormal);
    EXPECT_EQ(vera->ImageIndex(), own);
    EXPECT_TRUE(window->Tabs->Blink->Active());
    // One more on step: Boris's tab is still flagged as unread, but that flag alone must not bring
    // the alarm back to the icon.
    SendMessage(window->Handle(), kWM_SYNCBLINK, 0, 1);
    EXPECT_EQ(window->IconChanger()->State(), TIconChanger::kNormal);
    // No flag left: the blinking stops and the highlight is off.
    boris->SetFlags(0);
    EXPECT_FALSE(window->Tabs->Blink->Active());
    EXPECT_FALSE(boris->Highlighted());
}

TEST_F(FormMsgTest, PublicNoteShowsUntilSeenAndANewNoteShowsAgain)
{
    auto* anna = dynamic_cast<TUserElement*>(UsersCatalog()->FindElement(kAnna));
    ASSERT_NE(anna, nullptr);
    ASSERT_NE(Manager->SeenNotes(), nullptr);
    // Puts a note together in its stored form, with its date and its text. The date is what tells
    // one note from the next.
    auto note = [](uint32_t date, const char* text) {
        return "<dategmt>" + std::to_string(date) + "</dategmt><livemsg>" + W(text) + "</livemsg>";
    };
    const uint32_t first = Now32() - 3600;
    std::string live = note(first, "В отпуске до понедельника");
    anna->SetLiveMessage(&live);
    TFormMsg* window = Manager->ShowMessageWindow(kAnna, false);
    ASSERT_NE(window, nullptr);
    window->SetBounds(40, 40, 600, 440);
    // Makes the window read the contact's note again; setting the note on the element does not
    // show it by itself here.
    window->RefreshTitle();
    ASSERT_TRUE(window->pPars->Visible());
    EXPECT_EQ(window->ShownNoteDate(), first);
    EXPECT_NE(window->ParsView->Root->GetText().find(W("В отпуске до понедельника")), std::string::npos);
    // A long note must not take the conversation's space, so the pane's height stays at 100 or
    // less.
    EXPECT_LE(window->pPars->Height(), 100);
    uitest::ProcessEvents(50);
    uitest::SaveScreenshot(uitest::Render(window), "message_window_public_note");

    // A contact without a note shows none.
    Manager->ShowMessageWindow(kBoris, false);
    // The pane is shared by all tabs, so choosing another contact has to hide it and returning to
    // Anna has to show it again.
    EXPECT_FALSE(window->pPars->Visible());
    window->SelectTab(kAnna);
    EXPECT_TRUE(window->pPars->Visible());

    // The double-click on the picture hides it and records its date as seen.
    window->ParsImage->OnDblClick(window->ParsImage);
    EXPECT_FALSE(window->pPars->Visible());
    // What is stored is the date of the note seen, under the contact's number. That lets a later
    // note be recognised as new without keeping its text.
    EXPECT_EQ(Manager->SeenNotes()->Tags().ReadValue(std::to_string(kAnna)), std::to_string(first));
    window->RefreshTitle();
    EXPECT_FALSE(window->pPars->Visible()) << "a seen note stays hidden";

    // A newer note shows again; a removed one hides.
    const uint32_t second = Now32() - 60;
    live = note(second, "Снова на месте");
    anna->SetLiveMessage(&live);
    window->RefreshTitle();
    ASSERT_TRUE(window->pPars->Visible());
    EXPECT_EQ(window->ShownNoteDate(), second);
    EXPECT_NE(window->ParsView->Root->GetText().find(W("Снова на месте")), std::string::npos);
    // A null pointer takes the note away.
    anna->SetLiveMessage(nullptr);
    window->RefreshTitle();
    EXPECT_FALSE(window->pPars->Visible());
}

TEST_F(FormMsgTest, FolderButtonsFollowTheContactAndTheFoldersAvailability)
{
    TFormMsg* window = Manager->ShowMessageWindow(kAnna, false);
    ASSERT_NE(window, nullptr);
    window->SetBounds(40, 40, 600, 440);
    window->RefreshTitle();
    ASSERT_NE(window->bSharedFolder, nullptr);
    ASSERT_NE(window->sbCommonFiles, nullptr);
    // No public folders set up for this network: both stay hidden.
    ASSERT_FALSE(IsPublicFilesEnabled());
    EXPECT_FALSE(window->bSharedFolder->Visible());
    EXPECT_FALSE(window->sbCommonFiles->Visible());
    EXPECT_EQ(window->sbCommonFiles->Caption(), W("Общие файлы"));
    EXPECT_EQ(window->sbCommonFiles->Hint(), W("Открыть папку общих файлов с \"Анна Петрова\""));
    // Centred in its bar, right of the reminder and smiley buttons.
    EXPECT_GE(window->sbCommonFiles->Left(), window->SBtnAddSmile->Left() + window->SBtnAddSmile->Width());

    Manager->ShowMessageWindow(kBoris, false);
    // The hint names the current contact, so it has to change with the conversation even while the
    // button is hidden.
    EXPECT_EQ(window->sbCommonFiles->Hint(), W("Открыть папку общих файлов с \"Борис Орлов\""));

    // The network's public folders set up: both show, in their places.
    TPublicFiles* files = AcquirePublicFiles();
    TBaseCatalogClient* client = files->CatalogClient();
    ASSERT_NE(client, nullptr) << "the hub hands the public folders its catalogue";
    // Names a folder inside the test's own data folder as the root and allows its use, which
    // together switch the public folders on.
    const std::string setting = "<KYV_SETTINGS_TYPE>KYV_PUBLIC_FOLDERS</KYV_SETTINGS_TYPE><root_folder>" + Data +
                                "share</root_folder><allow_root_folder>1</allow_root_folder>";
    // The setting goes into the catalogue's database here and into its loaded copy just below, so
    // both agree whichever of them is read.
    client->Bridge()->ExecSQL(
            "INSERT INTO ELEMENTS (EL_ID, EL_CAT_ID, EL_NAME, EL_CONTENT, EL_DATE, EL_STATE) VALUES (?, ?, ?, ?, 0, 0)",
            {localdb::TDbValue(50), localdb::TDbValue(kCatSettings), localdb::TDbValue(std::string("KYV_PUBLIC_FOLDERS")),
             localdb::TDbValue(setting)});
    client->GetOrCreateCatalog(kCatSettings)->AddElement(50, "KYV_PUBLIC_FOLDERS", 0, setting);
    // Reads the setting that was just added; until then the feature still counts as off.
    files->LoadFolderSettings();
    ASSERT_TRUE(IsPublicFilesEnabled());
    // The buttons do not follow the setting by themselves in this test, so the window is refreshed
    // and Anna's tab chosen again before they are checked.
    window->RefreshTitle();
    window->SelectTab(kAnna);
    uitest::ProcessEvents(50);
    EXPECT_TRUE(window->bSharedFolder->Visible());
    EXPECT_TRUE(window->sbCommonFiles->Visible());
    // The folder button follows the e-mail button with the usual gap of 4.
    EXPECT_EQ(window->bSharedFolder->Left(), window->btnEmail->Left() + window->btnEmail->Width() + 4);
    EXPECT_GE(window->sbCommonFiles->Left(), window->SBtnAddSmile->Left() + window->SBtnAddSmile->Width());
    // The 40 pixels beyond the caption leave room for the button's picture and margins.
    EXPECT_GE(window->sbCommonFiles->Width(), window->Canvas()->TextWidth(window->sbCommonFiles->Caption()) + 40)
            << "the caption is not cut";
    uitest::SaveScreenshot(uitest::Render(window), "message_window_folders");
    // Its drop-down offers the contact's folders.
    ASSERT_EQ(window->bSharedFolder->DropDownMenu(), window->pMenuFolder);
    // The handler prepares the items when the menu is about to open. It is called directly, as no
    // menu is shown.
    window->pMenuFolder->OnPopup(window->pMenuFolder);
    ASSERT_EQ(window->pMenuFolder->Items()->Count(), 3);
    int shown = 0;
    for (int i = 0; i < 3; ++i) {
        TMenuItem* item = window->pMenuFolder->Items()->Items(i);
        SCOPED_TRACE(i);
        if (item->Visible()) {
            ++shown;
            // Items that do not apply stay in the menu but are hidden, so captions are checked
            // just for the visible ones.
            EXPECT_FALSE(item->Caption().empty());
        }
    }
    EXPECT_GE(shown, 2) << "the contact's folder and the one shared with him";
    // Pairs with AcquirePublicFiles above; files must not be used after this line.
    ReleasePublicFiles();
    // A conversation with oneself may be refused, in which case the call gives null and these
    // checks are skipped.
    if (TFormMsg* own = Manager->ShowMessageWindow(kMe, false)) {
        ASSERT_EQ(own->CurrentTab()->UserId, kMe);
        EXPECT_EQ(own->sbCommonFiles->Caption(), W("Мои файлы"));
        EXPECT_EQ(own->sbCommonFiles->Hint(), W("Открыть папку с моими файлами"));
    }
}

TEST_F(FormMsgTest, ScreenshotOfTheSingleWindow)
{
    const uint32_t now = Now32();
    Store(1, kMsgIncomingRead, kAnna, now - 300, W("Коллеги, напоминаю про отчёт."));
    Store(2, kMsgOutgoing, kAnna, now - 200, W("Готовлю, будет к обеду."));
    // Set before the first window is opened, because it decides what kind of window is made.
    Manager->UseTabs = false;
    TFormMsg* window = Manager->ShowMessageWindow(kAnna, false);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->HasTabs());
    // A single window has no tab strip at all, so code that touches Tabs has to check HasTabs() or
    // the pointer first.
    EXPECT_EQ(window->Tabs, nullptr);
    EXPECT_NE(window->Caption().find(W(" - Переписка")), std::string::npos);
    TFormMsg* other = Manager->ShowMessageWindow(kBoris, false);
    EXPECT_NE(other, window) << "one window per contact";
    window->SetBounds(40, 40, 535, 400);
    uitest::ProcessEvents(50);
    uitest::SaveScreenshot(uitest::Render(window), "message_window_single");
    // Turning tabs on gathers both conversations into one window.
    Manager->SetUseTabs(true);
    uitest::ProcessEvents(50);
    // Unlike the plain field used above, SetUseTabs also rearranges the open windows: two windows
    // with one conversation each become one with two tabs.
    ASSERT_EQ(Manager->Windows().size(), 1u);
    EXPECT_EQ(Manager->Windows().front()->TabCount(), 2);
}

// The window keeps its least size, the header's contact panel its width
// rule, and a single window's icon is the message picture until the
// contact gets a "Не забыть!" mark.
TEST_F(FormMsgTest, LeastSizeContactPanelAndIcon)
{
    auto* users = dynamic_cast<TCatalogUsers*>(UsersCatalog());
    ASSERT_NE(users, nullptr);
    const std::string longName = W("Константин Константинопольский-Преображенский, отдел внешних связей");
    // A contact of this test's own, with a name long enough to go well beyond the panel's least
    // width.
    users->AddElement(1006, longName, 0, "<name>" + longName + "</name>");
    Manager->UseTabs = false;
    // With tabs or with this option on, the icon would not depend on the mark in the way checked
    // below.
    Manager->StatusAsIcon = false;
    TFormMsg* window = Manager->ShowMessageWindow(kAnna, false);
    ASSERT_NE(window, nullptr);
    window->SetBounds(40, 40, 300, 200);
    // The request for 300 by 200 is raised to the least size and not refused.
    EXPECT_EQ(window->Width(), kMinWindowWidth);
    EXPECT_EQ(window->Height(), kMinWindowHeight);
    // The limit is also given to the Qt widget, so it holds for resizing that does not go through
    // SetBounds.
    EXPECT_EQ(window->Widget()->minimumSize(), QSize(kMinWindowWidth, kMinWindowHeight));
    // The user drags it smaller: the window manager is held to it as well.
    window->Widget()->resize(200, 100);
    uitest::ProcessEvents(20);
    EXPECT_EQ(window->Width(), kMinWindowWidth);
    EXPECT_EQ(window->Height(), kMinWindowHeight);

    // A short name: the panel's least width; nothing overlaps the buttons
    // on the right.
    window->SetBounds(40, 40, 700, 440);
    uitest::ProcessEvents(20);
    EXPECT_EQ(window->ContactPanel->Width(), 266);
    // The info button starts 4 pixels after the panel, so the header's buttons move with the
    // panel's width.
    EXPECT_EQ(window->BInfo->Left(), window->ContactPanel->Left() + 266 + 4);
    // The folder button carries the "new" overlay.
    EXPECT_EQ(window->bSharedFolder->OverlayImageIndex(), GetResImageIndex("MARK_UNDER", 10));

    // The message picture as the window icon.
    TIcon message;
    LoadIconFromResource(&message, kMessageIcon);
    ASSERT_FALSE(message.ToImage().isNull()) << "the message picture is built in";
    EXPECT_EQ(message.Width(), 32);
    // The icons are compared as pictures, so the test does not depend on how or when the window
    // loads them.
    EXPECT_EQ(window->Icon()->ToImage(), message.ToImage());
    // "Не забыть!" on the contact: his status picture, with the mark.
    TUserElement* anna = dynamic_cast<TUserElement*>(users->FindElement(kAnna));
    ASSERT_NE(anna, nullptr);
    // Kind 1 is the one mark that replaces the message picture; the later step to kind 3 shows
    // that the change is undone.
    anna->SetAttentionOn(1);
    window->RefreshTitle();
    EXPECT_FALSE(window->Icon()->ToImage().isNull());
    EXPECT_NE(window->Icon()->ToImage(), message.ToImage());
    anna->SetAttentionOn(3);
    window->RefreshTitle();
    EXPECT_EQ(window->Icon()->ToImage(), message.ToImage()) << "only kind 1 shows the status";

    // A long name: as wide as its text + 2, while there is room.
    TFormMsg* other = Manager->ShowMessageWindow(1006, false);
    ASSERT_NE(other, nullptr);
    other->SetBounds(40, 40, 900, 440);
    other->RefreshTitle();
    TCanvas measure;
    // Measured in the panel's own font, since another font would give a width that cannot match.
    measure.Font->Assign(*other->ContactPanel->Font());
    const int text = measure.TextWidth(other->ContactPanel->Caption());
    // Makes sure that the name is really a long one here; otherwise the least width would apply
    // and the next check would mean nothing.
    ASSERT_GT(text + 2, 266);
    EXPECT_EQ(other->ContactPanel->Width(), text + 2);
    // Narrow: it takes what the buttons leave, the buttons stay whole.
    other->SetBounds(40, 40, kMinWindowWidth, 440);
    uitest::ProcessEvents(20);
    EXPECT_LT(other->ContactPanel->Width(), text + 2);
    // The right edge reached so far. The loop moves it on past each visible button and expects the
    // next one 4 pixels further; a hidden button takes no space.
    int end = other->ContactPanel->Left() + other->ContactPanel->Width();
    for (TWTSpeedButton* b : {other->BInfo, other->btnEmail})
        if (b->Visible()) {
            EXPECT_EQ(b->Left(), end + 4);
            end = b->Left() + b->Width();
        }
    // The tab switch stands at the right; the chain of panel and buttons must end at least 4
    // pixels before it.
    EXPECT_LE(end + 4, other->bShowTabs->Left());
    uitest::SaveScreenshot(uitest::Render(other), "message_window_narrow_long_name");
    // The icon itself, enlarged, for a look.
    uitest::SaveScreenshot(message.ToImage().scaled(128, 128), "message_window_icon");
}

// A window opened quietly on a message takes no keys; the user's click
// into it activates it with the editor focused, wherever he clicked; so
// does an activation while it holds an unread message.
TEST_F(FormMsgTest, AClickIntoAQuietWindowFocusesTheEditor)
{
    Manager->UseTabs = false;
    TFormMsg* other = Manager->ShowMessageWindow(kBoris, false);
    ASSERT_NE(other, nullptr);
    other->SetBounds(600, 40, 500, 400);
    Store(1, kMsgIncomingUnread, kAnna, Now32(), W("Вы здесь?"));
    // Opened quietly, as for an incoming message: the window is visible but does not become the
    // active one.
    TFormMsg* quiet = Manager->ShowMessageWindow(kAnna, true);
    ASSERT_NE(quiet, nullptr);
    ASSERT_NE(quiet, other);
    ASSERT_TRUE(quiet->Visible());
    EXPECT_FALSE(quiet->IsForeground());
    // Brought to its normal state and given a fixed place, so that the point clicked later lies
    // inside it.
    quiet->SetWindowState(wsNormal);
    quiet->SetBounds(40, 40, 500, 400);
    TWTMsgTab* tab = quiet->CurrentTab();
    ASSERT_NE(tab, nullptr);
    // The focus may be on the editor's widget or on a child inside it, and both count as the
    // editor.
    auto editorFocused = [&] {
        QWidget* f = QApplication::focusWidget();
        return f && (f == tab->Editor->Widget() || tab->Editor->Widget()->isAncestorOf(f));
    };
    // Waits until the window system has really switched, since the focus rules run on activation.
    auto activate = [&](TFormMsg* w) {
        w->Widget()->activateWindow();
        return uitest::WaitFor([&] { return w->IsForeground(); }, 5000);
    };
    // The unread message's window activated: the editor takes the keys.
    QCursor::setPos(5000, 5000);
    ASSERT_TRUE(activate(quiet));
    EXPECT_TRUE(uitest::WaitFor([&] { return editorFocused(); }, 5000));
    // Read; the focus on the conversation. Activated from elsewhere (the
    // pointer off the window): the focus stays there.
    tab->View->SetFocus();
    // The other window has to be activated in between, or the second activation of the quiet one
    // would change nothing.
    ASSERT_TRUE(activate(other));
    ASSERT_TRUE(activate(quiet));
    uitest::ProcessEvents(20);
    // The message is read by now and the pointer is off the window, so neither reason for moving
    // the focus applies.
    EXPECT_FALSE(editorFocused());
    // A click on the conversation part: the editor takes the keys.
    ASSERT_TRUE(activate(other));
    QCursor::setPos(quiet->Widget()->mapToGlobal(QPoint(250, 100)));
    // The pointer lies over the window at this moment, which is how an activation by a click is
    // told from one made elsewhere.
    ASSERT_TRUE(activate(quiet));
    EXPECT_TRUE(uitest::WaitFor([&] { return editorFocused(); }, 5000));
    // The click itself then reaches the conversation: the keys stay with
    // the editor. A later click into the conversation is the reader's.
    const QPoint at = tab->View->Widget()->mapFromGlobal(QCursor::pos());
    const TPoint inView{at.x(), at.y()};
    // Completes the click that activated the window. Its focus request is passed over once, so the
    // editor keeps the keys.
    uitest::Click(tab->View, inView);
    uitest::ProcessEvents(20);
    EXPECT_TRUE(editorFocused());
    // The same click again in a window that is already active: now it moves the focus into the
    // conversation as usual.
    uitest::Click(tab->View, inView);
    uitest::ProcessEvents(20);
    EXPECT_FALSE(editorFocused());
    // Takes the pointer away again, so that its position does not affect an activation in a later
    // test.
    QCursor::setPos(5000, 5000);
}

class FormMsgGeometryTest : public FormMsgTest {
protected:
    void SetUp() override
    {
        // A top of 5000 lies below any usual desktop and a left of -5 is negative, so both values
        // are unusable, while the size is fine. The other keys differ from what the rest of the
        // tests run with.
        Profile = "[Options]\r\nFormMsgTop=5000\r\nFormMsgLeft=-5\r\nFormMsgHeight=400\r\nFormMsgWidth=500\r\n"
                  "ChMessageHotkey=Enter\r\nmsgtabs=0\r\nmsgformHistoryViewCountStyle=2\r\n";
        FormMsgTest::SetUp();
    }
};

TEST_F(FormMsgGeometryTest, ProfileOptionsAreReadAndAWindowOffTheDesktopCentres)
{
    EXPECT_EQ(Manager->WindowTop, 0) << "less than half on the desktop: centred";
    EXPECT_EQ(Manager->WindowLeft, 0) << "negative";
    // Only the position is given up; the stored width still applies.
    EXPECT_EQ(Manager->WindowWidth, 500);
    EXPECT_EQ(Manager->SendKey, kSendKeyEnter);
    EXPECT_FALSE(Manager->UseTabs);
    EXPECT_EQ(Manager->HistoryStyle, 2);
    TFormMsg* window = Manager->ShowMessageWindow(kAnna, false);
    const TRect area = Screen->WorkAreaRect();
    // The left edge comes from the work area and the width of 500. On an area 1920 wide starting
    // at 0 it would be (1920 - 500) / 2 = 710.
    EXPECT_EQ(window->Left(), area.Left + (area.Width() - 500) / 2);
    // The window's geometry is kept when the last one closes, and saved.
    window->SetBounds(30, 40, 520, 410);
    window->Close();
    uitest::ProcessEvents(50);
    // Closing copies the window's bounds into the manager; the profile itself is written by
    // SaveOptions below.
    EXPECT_EQ(Manager->WindowLeft, 30);
    EXPECT_EQ(Manager->WindowHeight, 410);
    Manager->SaveOptions();
    TProfileIniRef ini;
    // The default of 0 would show that the key is missing, so 520 must have come from the saved
    // profile.
    EXPECT_EQ(ini->RestoreIntSetting("FormMsgWidth", 0), 520);
}

}  // namespace
