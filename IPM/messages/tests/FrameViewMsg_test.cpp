// The work window and its messages page offscreen, over a hub signed in as
// 1002 without a server: the list's statement, lazy reading of a long
// history, the literal and caseless search, the sender filter, deletion,
// export and the arrival of new rows; the window's tabs, layout keys and
// its place on the screen; the message window's history search; a damaged
// history database going to the repair question. Screenshots of the
// window with its tabs on top and on the left and of a filtered page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "IPM/messages/FormMsg.h"
#include "SDK/gui/HelpSystem.h"
#include "catalogue/views/CatContainer.h"
#include "catalogue/views/FormGroupEdit.h"
#include "client/AppContactList.h"
#include "client/ExActions.h"
#include "platform/core/inifile.h"
#include "platform/core/tests/temp_dir.h"
#include "platform/os/opener.h"
#include "IPM/messages/FrameViewMsg.h"
#include "IPM/messages/MsgController.h"
#include "IPM/messages/MsgManager.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitPath.h"
#include "catalogue/Catalogs.h"
#include "catalogue/views/MultiFilter.h"
#include "client/FormContact.h"
#include "client/FormHistory.h"
#include "client/HubSettings.h"
#include "client/KYVForm.h"
#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/ui/FrameViewTasks.h"
#include "controls/ExVSTree.h"
#include "client/tests/gui/HubTestEnv.h"
#include "controls/ExVSTree.h"
#include "controls/WTButton.h"
#include "controls/WTSpeedButton.h"
#include "controls/FlatStyle.h"
#include "controls/ProgressReport.h"
#include "platform/core/cp1251.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/menus.h"
#include "platform/ui/tests/ui_harness.h"
#include "platform/ui/tray.h"
#include "richformat/MsgView.h"
#include "session/Account.h"

namespace {

namespace fs = std::filesystem;

// The hub is signed in as kMe. The other two are written into his profile as members of one group,
// so both have rows in the contact list from the start. Tests that need someone outside that list
// add their own user.
constexpr int kMe = 1002;
constexpr int kAnna = 1001;
constexpr int kBoris = 1003;

// The mode picks which part of the statement comes back: 0 the whole SELECT, 1 the ORDER BY terms
// alone, 2 the WHERE conditions alone. Rows compare exact text, so a change in spacing or in the
// order of the conditions fails here.
TEST(MsgQuery, StatementsForEveryModeAndFilter)
{
    struct Row {
        const char* name;
        int mode;
        TMsgQueryInput in;
        const char* sql;
    };
    // State 0 sorts descending and 1 ascending. Column 2 is the date, 3 the other party, 5 the
    // text. Sorting by party adds date and number after it, so the order within one party is
    // settled; sorting by text adds nothing.
    auto in = [](int state, int column) {
        TMsgQueryInput i;
        i.SortState = state;
        i.SortColumn = column;
        return i;
    };
    TMsgQueryInput search = in(0, 2);
    search.Search = true;
    // Holds each character that LIKE treats as special, and a quote. Each special one is put in
    // brackets to stand for itself and the quote is doubled: 50%_[x]' becomes 50[%][_][[]x[]]''
    // between the two outer percent signs.
    search.SearchText = "50%_[x]'";
    TMsgQueryInput user = in(1, 2);
    user.Sender = true;
    // One user gives an equality test. Without this flag the ids become an IN list, as in the
    // section below with 1001 and 1003.
    user.SenderIsUser = true;
    user.SenderIds = {1001};
    TMsgQueryInput section = in(0, 3);
    section.Sender = true;
    section.SenderIds = {1001, 1003};
    TMsgQueryInput empty = in(0, 5);
    // The sender filter is on but has no ids. It must turn into USER_ID=0, which matches nobody;
    // leaving the condition out would list the whole history for a section without users.
    empty.Sender = true;
    empty.Since = 1700000000;
    const Row rows[] = {
            {"newest first", 0, in(0, 2),
             "SELECT * FROM MSGS WHERE MSG_DIRECTION<6 ORDER BY MSG_DATE DESC, MSG_NUM_ID DESC"},
            {"oldest first, order only", 1, in(1, 2), "MSG_DATE ASC, MSG_NUM_ID ASC"},
            {"by the other party", 1, in(0, 3), "USER_ID DESC, MSG_DATE DESC, MSG_NUM_ID DESC"},
            {"by the text", 1, in(1, 5), "MSG_CONTENT ASC"},
            {"search: specials bracketed, quote doubled", 2, search,
             "MSG_DIRECTION<6 AND MSG_CONTENT LIKE '%50[%][_][[]x[]]''%'"},
            {"one user", 2, user, "MSG_DIRECTION<6 AND USER_ID=1001"},
            {"a section's users", 2, section, "MSG_DIRECTION<6 AND USER_ID IN (1001,1003)"},
            {"a section without users, since a date", 2, empty,
             "MSG_DATE>1700000000 AND MSG_DIRECTION<6 AND USER_ID=0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(BuildMsgQuery(r.mode, r.in), r.sql);
    }
}

TEST(MsgExport, LinesNamesAndTheFile)
{
    // A multiple of 86400 (19676 days), so it is the start of a day. One hour later falls on the
    // same day and 86400 seconds earlier on the day before, which are the two cases of the line's
    // time stamp.
    const uint32_t today = 1700006400;
    // A message of today starts with hh:nn alone. Cutting off those five characters leaves the
    // names and the text, so the check does not depend on the hour that is printed.
    EXPECT_EQ(MsgExportLine(today + 3600, today, "A", "B", "hi").substr(5), " A > B: hi");
    // An older message has the date in front of the time. Only the length is compared, 23
    // characters, so the digits themselves do not matter.
    EXPECT_EQ(MsgExportLine(today - 86400, today, "A", "B", "x").size(), std::string("dd.mm.yy hh:nn A > B: x").size());
    EXPECT_EQ(MsgExportFileName(""), W("переписка.txt"));
    EXPECT_EQ(MsgExportFileName(W("Анна Петрова")), W("переписка_с_Анна_Петрова.txt"));
    // Slash and colon become underscores just as the space does above, so a name cannot add a
    // folder to the proposed path.
    EXPECT_EQ(MsgExportFileName("a/b:c"), W("переписка_с_a_b_c.txt"));

    // mkdtemp writes the folder's final name over the X's, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kyv-export-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string path = dir + "/" + W("выгрузка.txt");
    ASSERT_TRUE(WriteExportFile(path, {W("строка раз"), "two\nlines"}));
    // The program's strings are CP1251, while the file system is given UTF-8 names, so the path is
    // converted before the test opens it. The binary mode keeps the CR LF pairs visible to the
    // comparison.
    std::ifstream in(cp1251_to_utf8(path), std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(body, "строка раз\r\ntwo\r\nlines\r\n") << "UTF-8, CR LF";
    // An existing file is replaced whole; a folder that cannot be written
    // keeps the old file and leaves no temporary one.
    ASSERT_TRUE(WriteExportFile(path, {"new"}));
    // Takes away the right to create files in the folder. The existing file itself stays writable,
    // so a writer that simply opened and truncated it would succeed and lose the old content.
    chmod(dir.c_str(), 0500);
    // The superuser may write whatever the mode bits say. In that case the failure cannot be
    // provoked and the checks are skipped.
    if (access(dir.c_str(), W_OK) != 0) {
        EXPECT_FALSE(WriteExportFile(path, {"lost"}));
        chmod(dir.c_str(), 0700);
        std::ifstream again(cp1251_to_utf8(path), std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), "new\r\n");
        int files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
            ++files;
        EXPECT_EQ(files, 1);
    }
    // Needed when the branch above was skipped and the folder is still read-only; otherwise its
    // content could not be removed.
    chmod(dir.c_str(), 0700);
    fs::remove_all(dir);
}

// The hub's prompt that answers every question yes and keeps them.
struct TYesPrompt : IHubPrompt {
    // Errors are only collected. The fixture prints them when signing in times out, and the
    // damaged history test requires that there are none.
    void ShowError(const std::string& text) override { Errors.push_back(text); }
    bool AskYesNo(const std::string& text) override
    {
        // The yes lets the repair of a damaged history go on without a user, and the kept text
        // lets a test check what was asked and how many times.
        Questions.push_back(text);
        return true;
    }
    std::vector<std::string> Errors, Questions;
};

// Each test gets its own folders, hub and signed-in user 1002 with an empty history, unless
// BeforeLogin has put one there. SetUp writes the settings and the profile first, then makes the
// hub, names the users, signs in and waits for the database. Messages go in through Store and are
// looked at through OpenAll.
class WorkWindowTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql/");
        // Application is shared by all tests of the process, so its terminated state is cleared
        // both here and in TearDown.
        Application->ResetTerminated();
        Folders = std::make_unique<TClientFolders>("kyv_workwin");
        SetCommandLineParams({"kyvcenter"});
        Data = GetDataFolder();
        fs::create_directories(Data + std::to_string(kMe));
        // The one server configured is port 1 of the local machine, so the tests do not depend on
        // a real server answering.
        std::ofstream(Data + "kyv-center.ini") << "[KYV_Settings]\r\nAutoSetKyvServers=0\r\n[KYV_Servers]\r\n"
                                                  "ServersNumber=1\r\nServer_1_Host=127.0.0.1\r\nServer_1_Port=1\r\n";
        // The user's saved contact list, with Anna and Boris in group 5. It has to exist before
        // signing in, because the drag test expects Anna to have a row in the contact list
        // already.
        std::ofstream(Data + std::to_string(kMe) + "/profile.dat", std::ios::binary)
                << "DATE=100;RCV=100;VER=2;\r\n[ID=5;]" << W("Коллеги") << "\r\n1001=\r\n1003=\r\n";
        // Runs when the user's folder exists but the hub does not, the last moment at which a test
        // can prepare files that signing in will find. A derived fixture must set it before
        // calling this SetUp.
        if (BeforeLogin)
            BeforeLogin(Data + std::to_string(kMe) + "/");
        Hub = MakeTestHub(&Tray, &Prompt);
        ASSERT_TRUE(Hub->SetupFinished());
        // The users' catalogue is filled by hand, as no server sends it. This happens before
        // signing in, so the names are known when the first list is drawn.
        auto* users = dynamic_cast<TCatalogUsers*>(UsersCatalog());
        ASSERT_NE(users, nullptr);
        const std::pair<int, const char*> names[] = {
                {kAnna, "Анна Петрова"}, {kMe, "Иван Сидоров"}, {kBoris, "Борис Орлов"}};
        for (const auto& [id, name] : names)
            users->AddElement(id, W(name), 0, "<name>" + W(name) + "</name>");
        Hub->FRegContainer->SetActiveTrader(new TTrader(kMe, std::string(16, 'p'), "", "me"), true);
        // The database is not ready at once after signing in, so events are processed until it
        // appears. If it does not come in time, what the hub told or asked is printed as the
        // likely reason.
        ASSERT_TRUE(uitest::WaitFor([&] { return MsgController() && MsgController()->Database(); }, 10000))
                << ::testing::PrintToString(Prompt.Errors) << ::testing::PrintToString(Prompt.Questions);
        ASSERT_NE(FormHistory(), nullptr) << "made with the main window";
        // Plays the user in the save dialog. The proposed name is kept in every case; an empty
        // SaveAs means he cancels, anything else is the path he picks.
        SetSaveDialogHook([this](TSaveDialogRequest& r) {
            Proposed = r.FileName;
            if (SaveAs.empty())
                return false;
            r.FileName = SaveAs;
            return true;
        });
    }
    void TearDown() override
    {
        // The hook holds a pointer to this fixture and must go before the fixture does. The hub is
        // then freed ahead of the folders its files lie in.
        SetSaveDialogHook(nullptr);
        FreeTestHub(Hub);
        Folders.reset();
        SetCommandLineParams({"kyvcenter"});
        Application->ResetTerminated();
        UiTest::TearDown();
    }
    uint32_t Now32() { return static_cast<uint32_t>(time(nullptr)); }
    void Store(uint32_t number, int direction, int user, uint32_t time, const std::string& text)
    {
        // Stores into the history of whoever is signed in at the moment. A failed ASSERT leaves
        // only this helper, marks the test as failed and lets its body run on.
        ASSERT_TRUE(MsgController()->InsertMessage(1, number, text, direction, user, time));
    }
    TFrameViewMsg* OpenAll()
    {
        // No element and no search text, so the page shows the whole history. The view may be null
        // when the page was not made, therefore callers check it before use.
        EXPECT_TRUE(OpenMessageHistory(nullptr, false, ""));
        TFrameViewMsg* view = FormHistory()->MessagesViewIfMade();
        EXPECT_NE(view, nullptr);
        // A fixed size makes the number of visible rows independent of the window's layout; the
        // test of lazy reading counts on a short list.
        if (view)
            view->VTree->SetBounds(0, 0, 800, 300);
        return view;
    }
    // The texts of column 5 in list order.
    std::vector<std::string> Texts(TFrameViewMsg* view)
    {
        // Row() reads a row that has not been read yet, so going through the list this way loads
        // all of it. Do not call this before LoadedRows in a test that counts what was read.
        std::vector<std::string> out;
        for (PVirtualNode n = view->VTree->GetFirstChild(nullptr); n; n = view->VTree->GetNextSibling(n))
            out.push_back(view->Row(n)->Preview);
        return out;
    }
    int LoadedRows(TFrameViewMsg* view)
    {
        // Looks at the node's data pointer, which stays null until the row is read. Going through
        // Row() here would load the rows it is meant to count.
        int n = 0;
        for (PVirtualNode p = view->VTree->GetFirstChild(nullptr); p; p = view->VTree->GetNextSibling(p))
            n += *view->VTree->GetNodeData(p) != nullptr;
        return n;
    }
    int Rows(const std::string& where)
    {
        // Asks the database directly, past the view and its filters, so it also sees records that
        // the list hides. The condition is put into the statement as it stands.
        TBridgeSelect q(MsgController()->Database());
        q.Open("SELECT COUNT(*) FROM MSGS WHERE " + where);
        return q.FieldAsInt(0);
    }

    // Called with the user's folder, ending in a slash, so a file name can be appended directly.
    std::function<void(const std::string&)> BeforeLogin;
    // SaveAs is the answer for the next save dialog and Proposed the name the last one suggested.
    // A test that exports twice changes SaveAs in between.
    std::string Data, SaveAs, Proposed;
    std::unique_ptr<TClientFolders> Folders;
    TRecordingTrayBackend Tray;
    // The hub keeps using this object and the tray by address, so both are members and outlive it;
    // TearDown frees the hub explicitly.
    TYesPrompt Prompt;
    TKYVForm* Hub = nullptr;
};

TEST_F(WorkWindowTest, ALongHistoryOpensWithoutReadingEveryRow)
{
    const uint32_t now = Now32();
    TADOSimpleBridge* db = MsgController()->Database();
    db->BeginUpdate();
    // Odd numbers are incoming and even ones outgoing; multiples of three belong to Boris. Number
    // 3000 is therefore an outgoing message to Boris, which the column texts below rely on. The
    // times are ten seconds apart and end 170000 seconds ago, so number order is date order.
    for (uint32_t i = 1; i <= 3000; ++i)
        Store(i, i % 2 ? kMsgIncomingRead : kMsgOutgoing, i % 3 ? kAnna : kBoris, now - 200000 + i * 10,
              "message " + std::to_string(i));
    db->EndUpdate();
    TFrameViewMsg* view = OpenAll();
    ASSERT_NE(view, nullptr);
    // Without a lazy result the count of loaded rows below would say nothing, hence an ASSERT.
    ASSERT_TRUE(view->ResultSet()->IsLazy());
    // The list knows its full length while most of its rows are still unread, so the scroll bar is
    // right from the start.
    EXPECT_EQ(view->VTree->RootNodeCount(), 3000u);
    uitest::ProcessEvents(50);
    EXPECT_LT(LoadedRows(view), 200) << "only the rows shown are read";
    // Oldest first by default: the list stands at its end, the last row
    // read when it is first needed.
    PVirtualNode last = view->VTree->GetLastChild(nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(view->Row(last)->Preview, "message 3000");
    EXPECT_EQ(view->Row(view->VTree->GetFirstChild(nullptr))->Preview, "message 1");
    std::string text;
    view->VTree->OnGetText(view->VTree, last, 3, ttNormal, text);
    EXPECT_EQ(text, W("> Борис Орлов")) << "outgoing rows name the other party after \"> \"";
    // Column 0 shows a mark instead of words; for this outgoing message it is the equals sign.
    view->VTree->OnGetText(view->VTree, last, 0, ttNormal, text);
    EXPECT_EQ(text, "=");

    // Sorting by the date column again turns the order.
    view->SortBy(2);
    // The list was already sorted by column 2 in ascending order, state 1. Choosing the same
    // column again flips the state to 0, and the newest message comes first.
    EXPECT_EQ(view->SortState(), 0);
    EXPECT_EQ(view->Row(view->VTree->GetFirstChild(nullptr))->Preview, "message 3000");
}

TEST_F(WorkWindowTest, SearchIsLiteralAndCaselessAndTheSenderFilterNarrows)
{
    // The messages are stored with rising times, so the oldest-first order of the expected lists
    // is the order in which they are stored here.
    const uint32_t now = Now32();
    Store(1, kMsgIncomingRead, kAnna, now - 500, W("Скидка 50% до пятницы"));
    Store(2, kMsgIncomingRead, kAnna, now - 400, W("скидка 500 рублей"));
    Store(3, kMsgOutgoing, kBoris, now - 300, W("Отчёт ГОТОВ"));
    Store(4, kMsgIncomingRead, kBoris, now - 200, W("отчёт ещё не готов"));
    Store(5, kMsgIncomingRead, kBoris, now - 100, "a_b and a*b");
    TFrameViewMsg* view = OpenAll();
    ASSERT_NE(view, nullptr);
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::string> want;  // oldest first
    };
    // If the percent sign worked as a wildcard, "50%" would find the message about 500 roubles
    // too. The Cyrillic rows differ from the stored text in case, so they need a comparison that
    // folds Cyrillic letters and not just Latin ones.
    const Row rows[] = {
            {"percent is literal", "50%", {W("Скидка 50% до пятницы")}},
            {"Cyrillic in another case", W("ГОТОВ"), {W("Отчёт ГОТОВ"), W("отчёт ещё не готов")}},
            {"lower finds upper", W("скидка"), {W("Скидка 50% до пятницы"), W("скидка 500 рублей")}},
            {"underscore is literal", "a_b", {"a_b and a*b"}},
            {"star is literal", "a*", {"a_b and a*b"}},
            {"nothing", "zzz", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new search replaces the one before it and does not narrow it: the second row finds
        // messages that the first one had filtered out.
        view->StartSearch(r.text);
        EXPECT_EQ(Texts(view), r.want);
    }
    // The last search, "zzz", is still in force here. Without the reset the sender checks below
    // would run on an empty list.
    view->Filters()->ResetAll();
    EXPECT_EQ(Texts(view).size(), 5u);

    // A user; then a section without users lists nothing.
    view->ShowFromElement(UsersCatalog()->FindElement(kAnna));
    EXPECT_EQ(Texts(view), (std::vector<std::string>{W("Скидка 50% до пятницы"), W("скидка 500 рублей")}));
    EXPECT_TRUE(view->tbtnSendMsg->Enabled()) << "the filter holds a user";
    TBaseCatalogClient* model = Hub->CatalogClient;
    TBaseCatalog* sections = model ? model->GetCatalog(1) : nullptr;
    // The section is freshly made and has no users. These checks run only if the hub has a
    // catalogue 1.
    if (sections) {
        TBaseElement* empty = sections->FindOrAddByID(777);
        view->ShowFromElement(empty);
        EXPECT_TRUE(Texts(view).empty());
        // An empty list alone could have other causes; the statement shows that the filter was
        // applied as a condition nobody meets.
        EXPECT_NE(view->LastQuery().find("USER_ID=0"), std::string::npos);
    }
    // A null element removes the sender filter and brings back the whole history.
    view->ShowFromElement(nullptr);
    EXPECT_EQ(Texts(view).size(), 5u);

    // The sender pick list offers who wrote, under the search in force.
    TBaseElement* anna = UsersCatalog()->FindElement(kAnna);
    TBaseElement* boris = UsersCatalog()->FindElement(kBoris);
    TBaseElement* me = UsersCatalog()->FindElement(kMe);
    TElements choices{anna, boris, me};
    // Works on the list in place: candidates go in, those with messages stay, and the choice for
    // everybody is put in front. A record names the other party even when it is outgoing, so the
    // signed-in user does not qualify.
    view->SenderChoices(choices);
    ASSERT_FALSE(choices.empty());
    EXPECT_EQ(choices.front(), view->AllChoice());
    EXPECT_NE(std::find(choices.begin(), choices.end(), anna), choices.end());
    EXPECT_NE(std::find(choices.begin(), choices.end(), boris), choices.end());
    EXPECT_EQ(std::find(choices.begin(), choices.end(), me), choices.end()) << "no message from himself";
    view->StartSearch(W("скидка"));
    // The call above changed the list, so the candidates are filled in again. This time Boris
    // drops out, because the search in force leaves him no message.
    choices = {anna, boris, me};
    view->SenderChoices(choices);
    EXPECT_EQ(std::find(choices.begin(), choices.end(), boris), choices.end()) << "no discount from Boris";
    EXPECT_NE(std::find(choices.begin(), choices.end(), anna), choices.end());
}

TEST_F(WorkWindowTest, DeletingAsksRemovesTheRowsAndKeepsTheRestInPlace)
{
    const uint32_t now = Now32();
    // One second apart and stored in number order, so m1 is the first row and m400 the last.
    for (uint32_t i = 1; i <= 400; ++i)
        Store(i, kMsgIncomingRead, kAnna, now - 5000 + i, "m" + std::to_string(i));
    TFrameViewMsg* view = OpenAll();
    ASSERT_NE(view, nullptr);
    std::vector<std::string> asked;
    bool answer = false;
    // Holds the variable by reference, so setting answer later changes the reply of the same
    // handler.
    view->OnConfirm = [&](const std::string& text) {
        asked.push_back(text);
        return answer;
    };
    // Rows 2..4 (m2, m3, m4) selected; rows far below not yet read.
    PVirtualNode first = view->VTree->GetFirstChild(nullptr);
    PVirtualNode n = view->VTree->GetNextSibling(first);
    for (int i = 0; i < 3; ++i, n = view->VTree->GetNextSibling(n))
        view->VTree->SetSelected(n, true);
    // The focus stands on m2, which is among the rows to be deleted. It therefore has to move, and
    // m5 is the first row below that survives.
    view->VTree->SetFocusedNode(view->VTree->GetNextSibling(first));
    view->DeleteSelected();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], W("Удалить выделенные сообщения?"));
    EXPECT_EQ(view->VTree->RootNodeCount(), 400u) << "no: nothing goes";
    answer = true;
    view->DeleteSelected();
    EXPECT_EQ(view->VTree->RootNodeCount(), 397u);
    // The records are not removed but get direction 6. The list's statement takes directions below
    // 6, which is why the rows disappear from it all the same.
    EXPECT_EQ(Rows("MSG_DIRECTION=6"), 3) << "marked for the report to the other installations";
    ASSERT_NE(view->VTree->FocusedNode(), nullptr);
    EXPECT_EQ(view->Row(view->VTree->FocusedNode())->Preview, "m5") << "the next row takes the focus";
    // Rows read after the deletion still stand for their own messages.
    std::vector<std::string> texts = Texts(view);
    ASSERT_EQ(texts.size(), 397u);
    EXPECT_EQ(texts[0], "m1");
    EXPECT_EQ(texts[1], "m5");
    // Three rows are gone after m1, so from index 1 on the number is the index plus 4: 200 gives
    // m204 and 396 gives m400. A lazy row that kept its old position in the result would show m201
    // here.
    EXPECT_EQ(texts[200], "m204");
    EXPECT_EQ(texts.back(), "m400");
    // One selected row: the singular question.
    view->VTree->ClearSelection();
    view->VTree->SetSelected(view->VTree->GetLastChild(nullptr), true);
    view->DeleteSelected();
    EXPECT_EQ(asked.back(), W("Удалить выделенное сообщение?"));
    // 400 less the three deleted first and the one deleted now.
    EXPECT_EQ(Rows("MSG_DIRECTION<6"), 396);
}

TEST_F(WorkWindowTest, ExportWritesWhatTheUserChoseAndNewRowsArriveAtTheTop)
{
    const uint32_t now = Now32();
    // More than a day old, so its exported line begins with a date, while the second message may
    // show just the time. The searches in the text below start at the space before the name and
    // fit both forms.
    Store(1, kMsgIncomingRead, kAnna, now - 90000, W("Первое"));
    Store(2, kMsgOutgoing, kAnna, now - 60, W("Второе\r\nв две строки"));
    TFrameViewMsg* view = OpenAll();
    ASSERT_NE(view, nullptr);
    // Newest first, so that the message stored later belongs at the top of the list.
    FormHistory()->SetSortDescending(true);
    view->ShowFromElement(UsersCatalog()->FindElement(kAnna));
    view->VTree->SelectAll(false);
    // Cancelled: nothing written; the proposal names the sender.
    EXPECT_FALSE(view->ExportSelected());
    EXPECT_EQ(Proposed, W("переписка_с_Анна_Петрова.txt"));
    SaveAs = Folders->Root + "/out.txt";
    // The unnamed stream closes at the end of the statement, so the old content is on disk before
    // the export replaces it.
    std::ofstream(SaveAs) << "old";
    ASSERT_TRUE(view->ExportSelected());
    std::ifstream in(SaveAs, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), {});
    // The writer stands before the sign and the receiver after it, whichever of them is signed in.
    // The export keeps the message's line break, whereas the list shows the same message on one
    // line.
    EXPECT_NE(body.find(" Иван Сидоров > Анна Петрова: Второе\r\nв две строки\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find(" Анна Петрова > Иван Сидоров: Первое\r\n"), std::string::npos) << body;
    EXPECT_EQ(body.find("old"), std::string::npos);
    // A target that cannot be written is told and leaves the file as it was.
    std::vector<std::string> errors;
    view->OnError = [&](const std::string& text) { errors.push_back(text); };
    SaveAs = Folders->Root + "/no-such-folder/out.txt";
    EXPECT_FALSE(view->ExportSelected());
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 tests the beginning of the text; what follows, such as the path, is
    // left open.
    EXPECT_EQ(errors[0].rfind(W("Не удалось записать файл "), 0), 0u);

    // A message stored now shows at the top without a full load.
    const std::string query = view->LastQuery();
    // From the sender the list is filtered by, so the new message passes the filter in force.
    Store(3, kMsgIncomingUnread, kAnna, now, W("Третье"));
    view->AddNew();
    EXPECT_EQ(view->VTree->RootNodeCount(), 3u);
    EXPECT_EQ(view->Row(view->VTree->GetFirstChild(nullptr))->Preview, W("Третье"));
    EXPECT_EQ(Texts(view)[2], W("Первое"));
    // And a deletion of a row added at the top leaves the others mapped.
    view->OnConfirm = [](const std::string&) { return true; };
    view->VTree->ClearSelection();
    view->VTree->SetSelected(view->VTree->GetFirstChild(nullptr), true);
    view->DeleteSelected();
    // Removing the row that AddNew put on top shifts the older ones back by one. Each must still
    // lead to its own message.
    EXPECT_EQ(Texts(view), (std::vector<std::string>{W("Второе в две строки"), W("Первое")}));
}

TEST_F(WorkWindowTest, TabsLayoutKeysAndPlaceOnTheScreen)
{
    TFormHistory* w = FormHistory();
    Store(1, kMsgIncomingRead, kAnna, Now32() - 100, W("Добрый день! Пришлите, пожалуйста, отчёт за [b]ноябрь[/b]."));
    Store(2, kMsgOutgoing, kAnna, Now32() - 50, W("Отправил на почту, проверьте."));
    Store(3, kMsgIncomingRead, kBoris, Now32() - 20, W("Совещание переносится на 15:00"));
    // The left edge is far outside the screen while the top is fine. Both coordinates are set anew
    // all the same: the top becomes 20, not the 30 given here.
    w->SetBounds(-500, 30, 860, 520);
    ASSERT_TRUE(OpenMessageHistory(nullptr, false, ""));
    EXPECT_TRUE(w->Visible());
    EXPECT_EQ(w->Left(), 10) << "a window off the screen comes back";
    EXPECT_EQ(w->Top(), 20);
    EXPECT_EQ(w->Caption(), W("Сообщения"));
    EXPECT_FALSE(w->Icon()->Empty()) << "the window's own icon";
    // The forums and tasks pages have their tabs.
    ASSERT_EQ(w->Tabs->Tabs().size(), 3u);
    EXPECT_EQ(w->Tabs->Tabs()[1].Page, kHistPageForums);
    EXPECT_EQ(w->Tabs->Tabs()[2].Page, kHistPageTasks);
    EXPECT_GE(w->Tabs->Tabs()[0].ImageIndex, 0) << "the page's picture";
    TFrameViewMsg* view = w->MessagesViewIfMade();
    ASSERT_NE(view, nullptr);
    uitest::ProcessEvents(50);
    uitest::SaveScreenshot(uitest::Render(w), "work_window_tabs_top");

    // The tab menu ticks the position and moves the tabs.
    w->TabMenu->OnPopup(w->TabMenu);
    // The ticks are set when the menu opens, so its handler is called by hand first. Item 0 stands
    // for the top position and item 2 for the left one.
    EXPECT_TRUE(w->TabMenu->Items()->Items(0)->Checked());
    w->TabMenu->Items()->Items(2)->Click();
    EXPECT_EQ(w->TabPosition(), htpLeft);
    EXPECT_EQ(w->Tabs->Align(), alLeft);
    EXPECT_LT(w->Tabs->Width(), 40);
    EXPECT_GT(w->Tabs->TabRect(0).Height(), w->Tabs->TabRect(0).Width()) << "the caption runs along the side";
    uitest::ProcessEvents(50);
    uitest::SaveScreenshot(uitest::Render(w), "work_window_tabs_left");
    w->SaveLayout();
    {
        TProfileIniRef ini;
        // The position is saved as its number, 2 for the left side. The default of -1 is no
        // position, so a missing setting cannot pass for a saved one.
        EXPECT_EQ(ini->RestoreIntSetting("HistTabPosition", -1, "Options"), 2);
        // No position has this number. Reading the layout must keep the present one, the left, and
        // not fall back to the top.
        ini->StoreIntSetting("HistTabPosition", 9, "Options");
    }
    w->RestoreLayout();
    EXPECT_EQ(w->TabPosition(), htpLeft) << "a bad value is ignored";
    {
        TProfileIniRef ini;
        ini->StoreIntSetting("HistTabPosition", 3, "Options");
        // The key must be spelled exactly as RestoreLayout reads it, or the status bar would stay
        // visible.
        ini->StoreBoolSetting("ShowStstusBar", false, "Options");
    }
    w->RestoreLayout();
    EXPECT_EQ(w->TabPosition(), htpRight);
    EXPECT_FALSE(w->StatusBar->Visible());
    // Back to tabs on top with the status bar shown, for the picture of the filtered page.
    w->SetTabPosition(htpTop);
    w->SetStatusBarVisible(true);

    // The page filtered by a search, with the focused message's preview.
    view->StartSearch(W("отчёт"));
    // The word occurs in the first message alone. The single row also leaves the lower part of the
    // list empty for the press that follows.
    ASSERT_EQ(view->VTree->RootNodeCount(), 1u);
    view->VTree->SetFocusedNode(view->VTree->GetFirstChild(nullptr));
    view->VTree->SetSelected(view->VTree->GetFirstChild(nullptr), true);
    EXPECT_NE(view->Preview->Root->GetText().find(W("Пришлите")), std::string::npos);
    uitest::ProcessEvents(50);
    uitest::SaveScreenshot(uitest::Render(w), "work_window_messages_filtered");
    // A press below the rows: no message focused, the preview empty.
    uitest::Click(view->VTree, {200, view->VTree->Height() - 20});
    // The press was 20 pixels above the list's bottom edge, far below the one row. With nothing
    // focused or selected there is nothing to delete, so the button goes grey.
    EXPECT_EQ(view->VTree->FocusedNode(), nullptr);
    EXPECT_EQ(view->Preview->Root->GetText().find(W("Пришлите")), std::string::npos);
    EXPECT_FALSE(view->tbtnDelMsg->Enabled());

    // Escape closes (hides) the window and the page lets its rows go.
    uint16_t key = VK_ESCAPE;
    w->FormKeyDown(w, key, {});
    uitest::ProcessEvents(20);
    EXPECT_FALSE(w->Visible());
    EXPECT_FALSE(view->Active());
    EXPECT_EQ(FormHistory(), w) << "closing only hides it";
}

// The tasks page is built over the hub's task controller when it is first
// chosen, and lists the controller's tasks.
TEST_F(WorkWindowTest, TheTasksPageListsTheControllersTasks)
{
    TFormHistory* w = FormHistory();
    ASSERT_TRUE(OpenMessageHistory(nullptr, false, ""));
    w->SetBounds(10, 20, 1000, 360);
    const char* subjects[] = {"Квартальный отчёт для банка", "Сверка с контрагентом"};
    // The tasks are put into the controller's list before the page is first chosen, so the frame
    // finds them when it is built. The first was made an hour ago and is due in two days, the
    // second two hours ago and due in three.
    for (int i = 0; i < 2; ++i) {
        auto* t = new TTaskMsg;
        t->ServerId = 1;
        t->Number = 31 + i;
        t->My = kTaskMyTakesPart;
        t->SenderId = t->CustomerId = kAnna;
        t->ExecutorId = kMe;
        t->Created = t->Modified = TaskLocalNow() - 3600 * (i + 1);
        t->DateEnd = TaskLocalNow() + 86400 * (2 + i);
        t->Subject = W(subjects[i]);
        Hub->Tasks()->AllTasks().Add(t);
    }
    w->SetActivePage(kHistPageTasks);
    EXPECT_EQ(w->ActivePage(), kHistPageTasks);
    EXPECT_EQ(w->Caption(), W("Задачи"));
    TFrameViewTasks* frame = nullptr;
    // The frame is made by the window, so the test looks for it among the page's controls by type
    // and stops at the first one.
    for (int i = 0; i < w->Page(kHistPageTasks)->ControlCount() && !frame; ++i)
        frame = dynamic_cast<TFrameViewTasks*>(w->Page(kHistPageTasks)->Controls(i));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->Tree->RootNodeCount(), 2u);
    // A count above zero would mean that filling the tree began an update and did not end it,
    // which would leave the tree unpainted.
    EXPECT_EQ(frame->Tree->UpdateCount(), 0);
    EXPECT_TRUE(frame->Tree->Visible());
    EXPECT_GT(frame->Tree->Height(), 100);
    uitest::ProcessEvents(50);
    uitest::SaveScreenshot(uitest::Render(w), "work_window_tasks_page");

    // The column layout goes to the profile when the window closes.
    frame->ToggleColumn(csSpectators);
    // The column was switched just before, so the saved layout differs from the default and the
    // frame made below can prove that it was read back.
    w->Close();
    uitest::ProcessEvents(10);
    TProfileIniRef ini;
    std::string visibility;
    // The default is empty, so any text here must have been written when the window closed.
    ini->RestoreStrSetting("TasksTree_visibility", "", visibility, "TasksTree");
    EXPECT_FALSE(visibility.empty());
    // A page made again restores it.
    auto* again = new TFrameViewTasks(nullptr, Hub->Tasks());
    EXPECT_TRUE(again->Tree->Header()->Columns()->Items(csSpectators)->Options().Contains(coVisible));
    // Built without an owner, so nothing else frees it.
    delete again;
}

TEST_F(WorkWindowTest, TheMessageWindowAndTheMainMenuOpenThePage)
{
    // Both messages contain the word, in different case and from different people. Finding Anna's
    // alone shows that the sender filter and the search are in force together.
    Store(1, kMsgIncomingRead, kAnna, Now32() - 100, W("Договор ПОДПИСАН"));
    Store(2, kMsgIncomingRead, kBoris, Now32() - 50, W("договор у меня"));
    TFormMsg* window = MsgManager()->ShowMessageWindow(kAnna, false);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->sbtnSearch, nullptr);
    EXPECT_EQ(window->sbtnSearch->Hint(), W("Поиск в переписке"));
    // Makes the page before the count is taken, so loads done while building it are not charged to
    // the search.
    FormHistory()->MessagesView();
    const int loads = FormHistory()->MessagesView()->LoadCount();
    ASSERT_TRUE(window->SearchHistory(W("договор")));
    TFrameViewMsg* view = FormHistory()->MessagesViewIfMade();
    ASSERT_NE(view, nullptr);
    // Each filter would reload the list if applied by itself. One more load shows that the changes
    // are gathered and the history is read once.
    EXPECT_EQ(view->LoadCount(), loads + 1) << "shown, filtered and searched with one load";
    EXPECT_TRUE(FormHistory()->Visible());
    EXPECT_EQ(view->SenderFilter()->Element(), UsersCatalog()->FindElement(kAnna));
    EXPECT_TRUE(view->SearchFilter()->IsActive());
    EXPECT_EQ(Texts(view), std::vector<std::string>{W("Договор ПОДПИСАН")});
    FormHistory()->Hide();

    // "История" goes through the element action to the same page.
    window->BHistory->Click();
    EXPECT_TRUE(FormHistory()->Visible());
    EXPECT_EQ(view->SenderFilter()->Element(), UsersCatalog()->FindElement(kAnna));
    // The button sets the sender but must clear the word left over from the search; otherwise the
    // history would look shorter than it is.
    EXPECT_FALSE(view->SearchFilter()->IsActive());
    FormHistory()->Hide();

    // The main window's "Сообщения" shows every message.
    TFormContact* main = Hub->MainWindow();
    ASSERT_NE(main, nullptr);
    TMenuItem* item = main->PopupMenuOpen->FindItemByName("NOpenMsgs");
    ASSERT_NE(item, nullptr);
    item->Click();
    EXPECT_TRUE(FormHistory()->Visible());
    // The sender filter set by the message window must be gone as well, or Boris's message would
    // be missing.
    EXPECT_EQ(Texts(view).size(), 2u);
}

TEST_F(WorkWindowTest, AUserChangeLetsThePreviousUsersRowsGo)
{
    Store(1, kMsgIncomingRead, kAnna, Now32() - 100, W("только для 1002"));
    TFrameViewMsg* view = OpenAll();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(Texts(view).size(), 1u);
    // Remembered so that the wait below can tell the new user's database from the old one, which
    // may still be there for a while.
    TADOSimpleBridge* before = MsgController()->Database();
    fs::create_directories(Data + std::to_string(kBoris));
    Hub->FRegContainer->SetActiveTrader(new TTrader(kBoris, std::string(16, 'q'), "", "boris"), true);
    ASSERT_TRUE(uitest::WaitFor(
            [&] { return MsgController()->Database() && MsgController()->Database() != before; }, 10000));
    EXPECT_FALSE(view->Active());
    // Checked before the window is opened again: the previous user's rows must be gone by the
    // change itself and not only by the next load.
    EXPECT_EQ(view->VTree->RootNodeCount(), 0u);
    EXPECT_FALSE(FormHistory()->Visible()) << "the window closes at a user change";
    ASSERT_TRUE(OpenMessageHistory(nullptr, false, ""));
    // The window and its page are reused for the new user, so the old pointer still holds; just
    // the content is different.
    EXPECT_TRUE(view->Active());
    EXPECT_TRUE(Texts(view).empty()) << "the new user's history";
}

// Dropping an element on the list filters it by that sender; the list
// names its focused row's element (or the sender filter's) to the element
// actions, to its popup menu and to the views its rows are dragged to.
TEST_F(WorkWindowTest, TheListTakesDroppedSendersAndIsASourceOfElementActions)
{
    // Not in the profile written by SetUp, so she is missing from the contact list until the drag
    // at the end of the test adds her.
    constexpr int kVera = 1004;
    auto* users = dynamic_cast<TCatalogUsers*>(UsersCatalog());
    TBaseElement* vera = users->AddElement(kVera, W("Вера Кузнецова"), 0, "<name>" + W("Вера Кузнецова") + "</name>");
    TBaseElement* firm = Hub->CatalogClient->GetOrCreateCatalog(kCatOrgs)->AddElement(7, W("ООО Ромашка"), 0, "");
    // Makes the firm her organisation, which gives column 4 an element to offer.
    vera->AddParent(firm, false);
    TBaseElement* anna = users->FindElement(kAnna);
    TBaseElement* boris = users->FindElement(kBoris);
    Store(1, kMsgIncomingRead, kAnna, Now32() - 300, W("от Анны"));
    Store(2, kMsgIncomingRead, kBoris, Now32() - 200, W("от Бориса"));
    Store(3, kMsgIncomingRead, kVera, Now32() - 100, W("от Веры"));
    TFrameViewMsg* view = OpenAll();
    ASSERT_NE(view, nullptr);
    // Drags as the drag manager hands them to the controls under the mouse.
    TExVSTree* contacts = Hub->MainWindow()->ContactsTree;
    TExVSTree* rows = view->VTree;
    TContactList* list = Hub->ContactList();
    // Preconditions for the drags: Anna needs a row to be dragged from, and Vera must be absent
    // for the last check to prove anything.
    ASSERT_NE(list->FindUser(kAnna), nullptr);
    ASSERT_NE(list->FindUser(kAnna)->Node, nullptr);
    ASSERT_EQ(list->FindUser(kVera), nullptr);

    // A contact dragged from the contact list onto the rows: his messages only.
    contacts->ClearSelection();
    // The drag handlers get only the source control and ask it for its current element, so the row
    // has to be focused and selected before they are called.
    contacts->SetFocusedNode(list->FindUser(kAnna)->Node);
    contacts->SetSelected(list->FindUser(kAnna)->Node, true);
    // Starts as false so that only the handler can accept the drag. For the refused sources below
    // it starts as true, and the handler has to clear it.
    bool accept = false;
    rows->OnDragOver(rows, contacts, 40, 30, dsDragMove, accept);
    EXPECT_TRUE(accept);
    rows->OnDragDrop(rows, contacts, 40, 30);
    EXPECT_EQ(view->SenderFilter()->Element(), anna);
    EXPECT_TRUE(view->chCatMsgUser->Checked());
    EXPECT_EQ(Texts(view), std::vector<std::string>{W("от Анны")});
    // The list's own rows, and a control that carries no element, are no
    // request to filter.
    view->VTree->SetFocusedNode(view->VTree->GetFirstChild(nullptr));
    for (TObject* source : std::initializer_list<TObject*>{view->VTree, view->pToolMsg}) {
        accept = true;
        rows->OnDragOver(rows, source, 40, 30, dsDragMove, accept);
        EXPECT_FALSE(accept);
    }

    // The target of the element actions, column by column.
    view->Filters()->ResetAll();
    ASSERT_EQ(Texts(view).size(), 3u);
    // Finds the row by its sender. Changing a filter loads the list again, so nodes are looked up
    // anew after each change and not kept.
    auto rowOf = [&](TBaseElement* sender) {
        for (PVirtualNode n = view->VTree->GetFirstChild(nullptr); n; n = view->VTree->GetNextSibling(n))
            if (view->Row(n)->User == sender)
                return n;
        return PVirtualNode(nullptr);
    };
    PVirtualNode veraRow = rowOf(vera);
    ASSERT_NE(veraRow, nullptr);
    // Normally hidden. The cases switch it on and off, because an organisation is carried along
    // only while its column is shown.
    TVirtualTreeColumn* orgColumn = view->VTree->Header()->Columns()->Items(4);
    // The focused column decides which element comes first: column 4 puts the firm before Vera,
    // the other columns put Vera first. Without a focused row the sender filter's element is used,
    // and without that nothing is carried.
    struct Case {
        const char* name;
        bool focused;
        TColumnIndex column;
        bool orgShown;
        TBaseElement* senderFilter;
        std::vector<TBaseElement*> carried;  // the main element first
    } cases[] = {
            {"the sender's column", true, 3, false, nullptr, {vera}},
            {"the text's column, his organisation hidden", true, 5, false, nullptr, {vera}},
            {"the organisation's column", true, 4, true, nullptr, {firm, vera}},
            {"the text's column, his organisation shown", true, 5, true, nullptr, {vera, firm}},
            {"no row focused: the sender filter's element", false, 3, false, boris, {boris}},
            {"no row focused, no filter: nothing", false, 3, false, nullptr, {}},
    };
    TExActionList* actions = ExActionList();
    ASSERT_NE(actions, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Groups the reset and the new filter so that they take effect together at EndUpdate.
        view->Filters()->BeginUpdate();
        view->Filters()->ResetAll();
        if (c.senderFilter)
            view->ShowFromElement(c.senderFilter);
        view->Filters()->EndUpdate();
        orgColumn->SetOptions(c.orgShown ? orgColumn->Options() + TVTColumnOptions{coVisible}
                                         : orgColumn->Options() - TVTColumnOptions{coVisible});
        view->VTree->ClearSelection();
        view->VTree->SetFocusedNode(c.focused ? rowOf(vera) : nullptr);
        view->VTree->SetFocusedColumn(c.column);
        // Works out the target for the given control without needing the keyboard focus. The
        // result is left in the current drag object, which is read next.
        actions->DetectDragObjFor(view->VTree);
        TDragBaseObj* obj = GetCurrentDragObj();
        std::vector<TBaseElement*> carried;
        // The object may be null when there is nothing to act on; the vector then stays empty, as
        // the last case expects.
        for (int i = 0; obj && i < obj->Count(); ++i)
            carried.push_back(obj->GetElement(i));
        EXPECT_EQ(carried, c.carried);
        if (obj && !c.carried.empty()) {
            EXPECT_EQ(obj->GetMainElement(), c.carried[0]);
            EXPECT_EQ(obj->Caption, c.carried[0]->GetName());
        }
    }
    orgColumn->SetOptions(orgColumn->Options() - TVTColumnOptions{coVisible});
    view->Filters()->ResetAll();
    veraRow = rowOf(vera);

    // The list focused in the active window answers for the screen's active control.
    FormHistory()->Widget()->activateWindow();
    // Activating a window takes effect only when its events are processed, so the test waits
    // before moving the focus inside it.
    ASSERT_TRUE(uitest::WaitFor([&] { return Screen->ActiveForm() == FormHistory(); }, 5000));
    view->VTree->SetFocus();
    view->VTree->SetFocusedNode(veraRow);
    view->VTree->SetFocusedColumn(3);
    ASSERT_TRUE(uitest::WaitFor([&] { return view->VTree->Focused(); }, 5000));
    // Unlike DetectDragObjFor it is given no control and starts from the screen's active one,
    // hence the real focus set up above.
    ASSERT_TRUE(DetectActiveDragObj());
    ASSERT_NE(GetCurrentDragObj(), nullptr);
    EXPECT_EQ(GetCurrentDragObj()->GetMainElement(), vera);

    // The popup's items follow their actions on that target.
    view->pMenuAll->OnPopup(view->pMenuAll);
    // The handler called just before brings the items up to date with the target; without it they
    // would show the state of an earlier one.
    TMenuItem* send = view->pMenuAll->FindItemByName("miSendMsg");
    ASSERT_NE(send, nullptr);
    EXPECT_TRUE(send->Visible());
    EXPECT_TRUE(send->Enabled());
    send->Click();
    EXPECT_NE(MsgManager()->FindWindowOfUser(kVera), nullptr) << "a message to the row's sender";

    // A row dragged onto the contact list adds its sender there.
    view->VTree->SetFocusedNode(veraRow);
    view->VTree->SetFocusedColumn(3);
    accept = false;
    // Five pixels above the bottom of the contact list. The focused column is the sender's, so
    // Vera is the element being dragged.
    contacts->OnDragOver(contacts, view->VTree, 40, contacts->ClientHeight() - 5, dsDragMove, accept);
    EXPECT_TRUE(accept);
    contacts->OnDragDrop(contacts, view->VTree, 40, contacts->ClientHeight() - 5);
    EXPECT_NE(list->FindUser(kVera), nullptr);
}

// Without the ellipsis option a name too long for its column is not
// shortened: it fades out into the row at the column's edge, so it still
// reads as cut. With the option it ends in "...".
TEST_F(WorkWindowTest, ACutNameFadesOutAtTheColumnsEdge)
{
    auto* users = dynamic_cast<TCatalogUsers*>(UsersCatalog());
    const std::string longName = W("Анна Петрова-Водкина-Заславская");
    // The id is already in the catalogue, so this renames Anna rather than adding another user.
    users->AddElement(kAnna, longName, 0, "<name>" + longName + "</name>");
    Store(1, kMsgIncomingRead, kAnna, Now32() - 100, W("Добрый день"));
    TFrameViewMsg* view = OpenAll();
    ASSERT_NE(view, nullptr);
    PVirtualNode row = view->VTree->GetFirstChild(nullptr);
    ASSERT_NE(row, nullptr);
    ASSERT_FALSE(view->ShowEllipsis());
    // The name must really be too long for the column, or the empty strip at its edge would prove
    // nothing about fading.
    ASSERT_TRUE(view->VTree->IsTextCut(row, 3));
    std::string text;
    view->VTree->OnGetText(view->VTree, row, 3, ttNormal, text);
    EXPECT_EQ(text, longName) << "the whole name, not shortened";
    uitest::ProcessEvents(20);
    const QImage img = uitest::Render(view->VTree);
    // The cell in the picture: below the header, its right edge at the
    // column's grid line (the frame's width off the rows' coordinates).
    TRect cell = view->VTree->GetDisplayRect(row, 3, false);
    // The rectangle counts from the top of the rows, while the picture includes the header.
    cell.Offset(0, view->VTree->RowsTop());
    const int midY = (cell.Top + cell.Bottom) / 2;
    int grid = -1;
    // Tries five pixels around the expected edge and takes the first in the grid line's colour.
    for (int x = cell.Right - 1; x <= cell.Right + 3 && grid < 0; ++x)
        if (uitest::PixelAt(img, x, midY) == clSilver)
            grid = x;
    ASSERT_GE(grid, 0) << "the column's grid line";
    // How far the picture lies to the right of the rows' coordinates. With a right edge of 200 and
    // the line found at 201, it is 201 - 199 = 2.
    const int shift = grid - (cell.Right - 1);
    // The single row has index 0, so it is painted in the colour of even lines. Any pixel of
    // another colour counts as ink.
    const TColor background = ListColors().EvenLine;
    int inkNearStart = 0, inkAtEdge = 0;
    // The first and last pixel lines are left out so that horizontal lines are not taken for ink.
    // Near the left side 26 columns are counted, and at the edge the last four before the grid
    // line.
    for (int y = cell.Top + 1; y < cell.Bottom - 1; ++y) {
        for (int x = cell.Left + shift + 4; x < cell.Left + shift + 30; ++x)
            inkNearStart += uitest::PixelAt(img, x, y) != background;
        for (int x = grid - 4; x < grid; ++x)
            inkAtEdge += uitest::PixelAt(img, x, y) != background;
    }
    EXPECT_GT(inkNearStart, 10) << "the name is drawn";
    EXPECT_EQ(inkAtEdge, 0) << "and has faded out before the column's edge";
    uitest::SaveScreenshot(img, "work_window_cut_name");

    // The hint shows the whole name.
    std::string hint;
    view->VTree->OnGetHint(view->VTree, row, 3, hint);
    EXPECT_EQ(hint, longName);
    // The option is set on the window and must reach the page that is already made.
    FormHistory()->SetShowEllipsis(true);
    EXPECT_TRUE(view->ShowEllipsis());
}

// F1 opens the topic of the page it is pressed on.
TEST_F(WorkWindowTest, F1OpensTheTopicOfThePage)
{
    THelpSystem* help = HelpSystem();
    ASSERT_NE(help, nullptr);
    TTempDir tmp("workhelp");
    // The help system is shared by the tests, so its folder is put back at the end.
    const std::string programDir = help->ProgramDir;
    help->ProgramDir = tmp.dir.string() + "/";
    const std::string page = "Help/Vuro_daredideduze/2.Tivox_Interface/Link_unified_interface_messages.htm";
    // Only this page exists on disk, since it is the one that F1 opens. For the other two topics
    // just the resulting path is compared.
    tmp.Write(page, "<html></html>");
    TFormHistory* w = FormHistory();
    const char* const topics[3] = {"2.Tivox_Interface/Link_unified_interface_messages.htm",
                                   "2.Tivox_Interface/Link_unified_interface_forums.htm",
                                   "4.Task_system/2.Interface.htm"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(help->TopicPage(HelpContextOf(w->Page(i))), tmp.File(std::string("Help/Vuro_daredideduze/") + topics[i]))
                << i;
    TFrameViewMsg* view = OpenAll();
    ASSERT_NE(view, nullptr);
    w->Widget()->activateWindow();
    ASSERT_TRUE(uitest::WaitFor([&] { return Screen->ActiveForm() == w; }, 5000));
    view->VTree->SetFocus();
    ASSERT_TRUE(uitest::WaitFor([&] { return view->VTree->Focused(); }, 5000));
    {
        // Records requests to open a file while it lives, so the test can read what F1 asked for.
        // The page's path is the last argument of the call.
        os_open_recorder rec;
        uitest::Key(view->VTree, Qt::Key_F1);
        ASSERT_EQ(rec.calls().size(), 1u);
        EXPECT_EQ(rec.calls()[0].back(), tmp.File(page));
    }
    help->ProgramDir = programDir;
}

// Coming back to the work window keeps what the user composed in the
// favourites dialog of its sender edit.
TEST_F(WorkWindowTest, ActivatingTheWindowSavesTheOpenFavouritesDialog)
{
    TFrameViewMsg* view = OpenAll();
    ASSERT_NE(view, nullptr);
    TBaseCatContainer* container = Hub->CatViewContainer;
    // Starts from an empty list so that whatever appears later came from the dialog.
    container->Favourites().clear();
    container->EditFavourites(view->CatMsgUser);
    TFormGroupEdit* editor = container->FavouritesEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->Visible());
    // The user works in another window meanwhile.
    Hub->MainWindow()->Widget()->activateWindow();
    // The work window has to lose the activation first, because it is becoming active again that
    // triggers the saving.
    ASSERT_TRUE(uitest::WaitFor([&] { return Screen->ActiveForm() == Hub->MainWindow(); }, 5000));
    TBaseElement* anna = UsersCatalog()->FindElement(kAnna);
    editor->Tree()->SelectElement(anna);
    editor->AddSelected();
    // Adding changes the dialog's own list; the container's favourites stay as they were until the
    // dialog is saved.
    ASSERT_EQ(editor->Composed(), TElements{anna});
    EXPECT_TRUE(container->Favourites().empty()) << "nothing saved yet";

    FormHistory()->Widget()->activateWindow();
    // The editor disappears once the activation has been handled, so waiting for null also waits
    // for the saving.
    EXPECT_TRUE(uitest::WaitFor([&] { return container->FavouritesEditor() == nullptr; }, 5000));
    EXPECT_EQ(container->Favourites(), TElements{anna});
    // Without a dialog, activating does nothing more.
    FormHistory()->Widget()->activateWindow();
    uitest::ProcessEvents(20);
    EXPECT_EQ(container->Favourites(), TElements{anna});
}

// The recent and favourite elements of the catalogue views are the user's:
// kept in his profile when he signs out, back when he signs in again.
TEST_F(WorkWindowTest, RecentAndFavouriteElementsFollowTheUser)
{
    TBaseCatContainer* container = Hub->CatViewContainer;
    TBaseElement* anna = UsersCatalog()->FindElement(kAnna);
    TBaseElement* boris = UsersCatalog()->FindElement(kBoris);
    // The newest use comes first: Boris is added before Anna, and the text lists 1001 before 1003.
    container->AddRecent(boris);
    container->AddRecent(anna);
    container->Favourites() = {boris};
    const std::string recent = container->GetRecentText();
    const std::string favourites = container->GetFavouritesText();
    ASSERT_EQ(recent, "2:1001,2:1003");

    // Another user signs in: 1002's lists are in his profile, the new user
    // starts with none.
    fs::create_directories(Data + std::to_string(kBoris));
    TADOSimpleBridge* before = MsgController()->Database();
    Hub->FRegContainer->SetActiveTrader(new TTrader(kBoris, std::string(16, 'q'), "", "boris"), true);
    // The old user's lists are written during the change, so the profile is read only once the new
    // database is there.
    ASSERT_TRUE(uitest::WaitFor(
            [&] { return MsgController()->Database() && MsgController()->Database() != before; }, 10000));
    {
        // Read from the file itself and not from the container. The default "?" would show a
        // missing key, which an empty default could hide.
        TIniFile mine(Data + std::to_string(kMe) + "/profile.ini");
        EXPECT_EQ(mine.ReadString("CMGUIDE", "hotelements", "?"), recent);
        EXPECT_EQ(mine.ReadString("CMGUIDE", "ownelements", "?"), favourites);
    }
    EXPECT_EQ(container->GetRecentText(), "");
    EXPECT_EQ(container->GetFavouritesText(), "");

    // 1002 again: his lists are back.
    before = MsgController()->Database();
    Hub->FRegContainer->SetActiveTrader(new TTrader(kMe, std::string(16, 'p'), "", "me"), true);
    ASSERT_TRUE(uitest::WaitFor(
            [&] { return MsgController()->Database() && MsgController()->Database() != before; }, 10000));
    EXPECT_EQ(container->GetRecentText(), recent);
    EXPECT_EQ(container->GetFavouritesText(), favourites);
}

// Signs in over a history file that exists but cannot be opened as it is. The question and the
// repair both happen inside SetUp, so the test body sees the result.
class DamagedHistoryTest : public WorkWindowTest {
protected:
    void SetUp() override
    {
        // A history with one message whose file header is then overwritten.
        BeforeLogin = [](const std::string& folder) {
            {
                // The inner block closes the database before its file is overwritten; otherwise
                // the connection could still write its own header back.
                TADOSimpleBridge db(folder + "history.mdb");
                db.ScriptResource = "SQL_HISTORY";
                ASSERT_TRUE(db.Connect()) << db.LastError();
                db.ExecSQL("INSERT INTO MSGS VALUES (1, 9, 1001, 1, 1700000000, ?)", {W("до поломки")});
            }
            // Opening for reading and writing keeps the content, while writing alone would empty
            // the file. Just the first 16 bytes are lost, so the message is still there for the
            // repair to recover.
            std::fstream f(folder + "history.mdb", std::ios::in | std::ios::out | std::ios::binary);
            f.write("garbage garbage!", 16);
        };
        // Must come after BeforeLogin is set, since the base SetUp calls it once on the way to
        // signing in.
        WorkWindowTest::SetUp();
    }
};

TEST_F(DamagedHistoryTest, ADamagedHistoryGoesToTheRepairQuestion)
{
    // Asked once, while signing in. The prompt said yes, so the repair is already done at this
    // point.
    ASSERT_EQ(Prompt.Questions.size(), 1u);
    EXPECT_NE(Prompt.Questions[0].find(W(" повреждена. Пробовать отремонтировать?")), std::string::npos)
            << Prompt.Questions[0];
    EXPECT_TRUE(Prompt.Errors.empty()) << ::testing::PrintToString(Prompt.Errors);
    // Repaired: the page lists what was kept and what comes now.
    Store(10, kMsgIncomingRead, kAnna, Now32(), W("после ремонта"));
    TFrameViewMsg* view = OpenAll();
    ASSERT_NE(view, nullptr);
    // The recovered message carries its old date and therefore stands first. The second one shows
    // that the repaired database also takes new messages.
    EXPECT_EQ(Texts(view), (std::vector<std::string>{W("до поломки"), W("после ремонта")}));
}

}  // namespace
