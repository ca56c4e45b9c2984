// The new task form end to end with the real kyvd on a private MariaDB. The
// users and a task category with its default executors reach 1001's
// catalogue from the server's catalogue (the web side's messages); 1001's
// form sends through its session and 1002's task engine takes what the
// server pushes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/ReadingSynchro.h"
#include "IPM/tasks/NewTaskSend.h"
#include "IPM/tasks/TaskExchange.h"
#include "IPM/tasks/core/PeriodicRule.h"
#include "IPM/tasks/core/TaskRecord.h"
#include "IPM/tasks/core/TaskXml.h"
#include "IPM/tasks/ui/FormChooseCategory.h"
#include "IPM/tasks/ui/FormTaskNew.h"
#include "IPM/tasks/ui/FormTaskTyping.h"
#include "IPM/tasks/ui/TaskStageBar.h"
#include "IPM/tasks/ui/tests/task_window_e2e_fixture.h"
#include "IPM/tasks/ui/FramePeriodTask.h"
#include "IPM/tasks/ui/TaskForms.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/gui/TreeUtils.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/tests/record_builders.h"
#include "catalogue/views/CatContainer.h"
#include "catalogue/views/CatControls.h"
#include "controls/ExVSTree.h"
#include "controls/ReminderCmp.h"
#include "controls/WTRichEdit.h"
#include "controls/WTSpeedButton.h"
#include "platform/core/cp1251.h"
#include "platform/ui/tests/ui_harness.h"
#include "protocol/wire.h"
#include "session/CatalogReceiver.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"
#include "session/tests/e2e_fixture.h"

namespace {

// The one password all four users are added and logged in with. The initialiser fills the 16 bytes
// exactly, so there is no terminating zero and the array must not be handled as a C string.
const uint8_t kPass[16] = {'n', 'e', 'w', '-', 't', 'a', 's', 'k', '-', 'p', 'a', 's', 's', '!', '2', '6'};
// The session keys differ in their first byte. A goes with 1001's session; B serves every session
// of 1002, including the two extra installations of the last test.
const uint8_t kKeyA[16] = {0xD1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kKeyB[16] = {0xD2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr int kUserRights = 1 | 4;
constexpr int kCategory = 7;

// Kind-10 service messages of catalogue class 40 go to the receiver.
struct TServiceMessages {
    // Takes only jobs that are the message type, of kind 10, and long enough to hold the leading
    // 32-bit word; the length test has to come before that word is read. The top byte is the
    // class: the fixture's own message starts with 0x28000101, whose top byte 0x28 is 40. When the
    // receiver queues the job it owns it, so the flag is cleared; otherwise it stays as the
    // session set it.
    void OnMessage(TIdJob* Job, bool& FreeAfterDelivery)
    {
        auto* r = dynamic_cast<TRIPMJob*>(Job);
        if (!r || TypeCodeKind(r->TypeCode) != 10 || r->Text.size() < 4) return;
        if ((kyv_get_u32(r->Text.data()) >> 24) != 40) return;
        if (Receiver->QueueJob(Job)) FreeAfterDelivery = false;
    }
    // Borrowed, and used by OnMessage without a null check, so SetUp fills it in before the event
    // is attached to the session.
    TKYVCatalogRcv* Receiver = nullptr;
};

// Turns the text of SQL HEX() back into bytes, two digits at a time: "4D53" gives "MS". Writing
// the bound as i + 1 < size leaves an empty string empty and drops an odd last digit; a pair that
// doesn't start with a hex digit makes std::stoi throw.
std::string FromHex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

class NewTaskE2ETest : public kyvsession::TSessionE2EFixture {
protected:
    static void SetUpTestSuite()
    {
        uitest::App();  // forms need the widgets application
        kyvsession::TSessionE2EFixture::SetUpTestSuite();
    }
    // Builds everything from the server outwards: users and rights, the catalogue, 1001's session
    // with its model and forms container, then both task engines. A fatal assertion here skips the
    // test body, but TearDown still runs, so TearDown has to cope with members that were not made
    // yet.
    void SetUp() override
    {
        kyvtest::KyvdFixture::SetUp();
        SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql/");
        // 1004 may not post to the task group.
        for (uint32_t u : {1001u, 1002u, 1003u, 1004u}) AddUser(u, kPass, kUserRights);
        // Type 101 is the one task records are stored under. Users 1001 to 1003 get a row for it
        // and 1004 gets none, which is what the refused send relies on. The last row concerns type
        // 1005, which carries the catalogue message below.
        Sql("INSERT INTO userinfomsgr (kyvid, type, right_) VALUES (1001, 101, 65535), (1002, 101, 65535), "
            "(1003, 101, 65535), (1001, 1005, 8192)");
        // The directory as the web side leaves it: two users and a task
        // category whose default executor is 1002.
        using kyvcat_test::ElRec;
        const std::string records =
            ElRec(1, kCatUsers, 1001, W("Андреев Антон"), W("<name>Андреев Антон</name>")) +
            ElRec(1, kCatUsers, 1002, W("Борисов Борис"), W("<name>Борисов Борис</name>")) +
            ElRec(1, kCatTasksCategory, kCategory, W("Казначейство"), "<defexecutors>2:1002</defexecutors>");
        WebCatalogueMessage(1005, 1, kyvcat_test::Words({0x28000101u}) + records + std::string(24, '\0'));
        StartServer("kyvadtypes = 1005\n");
        // The elements appear once the running server has worked through the message, so the test
        // polls the table. The three ids are the records built above; the 7 is kCategory written
        // out and must change together with it.
        ASSERT_TRUE(PumpEventsUntil(
            [&] { return Value("SELECT COUNT(*) FROM elements WHERE el_id IN (1001, 1002, 7)") == "3"; }, 30000))
            << Log();
        // mkdtemp writes the generated name over the X's, so the template has to be a writable
        // array. Each installation gets its own subfolder, which keeps their local databases
        // apart.
        char tmpl[] = "/tmp/kyv-newtask-e2e-XXXXXX";
        folder_ = mkdtemp(tmpl);

        // 1001: the catalogue from the server, the task engine, the form's container.
        model_ = std::make_unique<TBaseCatalogClient>();
        model_->SetDataFolder(folder_ + "/a/");
        ASSERT_TRUE(model_->Bridge()->Connect()) << model_->Bridge()->LastError();
        receiver_ = std::make_unique<TKYVCatalogRcv>();
        receiver_->RequestDelayMs = 300;
        receiver_->SetCatalogClient(model_.get());
        service_.Receiver = receiver_.get();
        // The event, the receiver's session and its listening are all set up before the wait for
        // the session to be online, so catalogue messages arriving around the login find a
        // receiver.
        alice_ = AddSession(1001, kPass, kKeyA);
        alice_->OnReceiveMessage = TReceiveMessageEvent(&service_, &TServiceMessages::OnMessage);
        receiver_->SetOnlineClient(alice_);
        receiver_->SetListening(true);
        alice_->SetStatusText("OnLine");
        ASSERT_TRUE(PumpEventsUntil([&] { return alice_->IsOnline(); }, 30000)) << Log();
        // The form needs both elements: 1002 as an executor to select and the category for the
        // chooser. Without this wait a test could open its form on a catalogue that is still
        // empty.
        receiver_->LoadTable(0);
        ASSERT_TRUE(PumpEventsUntil(
            [&] { return model_->FindElement(1002, kCatUsers) && model_->FindElement(kCategory, kCatTasksCategory); },
            30000))
            << Log();
        container_ = std::make_unique<TBaseCatContainer>();
        container_->SetCatalogClient(model_.get());
        // The task forms reach the container through this shared pointer rather than a parameter.
        // It outlives the test unless it is cleared, which TearDown does before the container is
        // destroyed.
        SetTaskFormsContainer(container_.get());
        // The folder, catalogue and user are given before the database is opened, and the hooks
        // below are set before StartExchange, so the first applied batch already finds them.
        A.DataFolder = folder_ + "/a/";
        A.SetCatalogClient(model_.get());
        A.SetUserId(1001);
        ASSERT_TRUE(A.TryOpenDB());
        // The windows follow the controller as the work window wires them;
        // the requests to open one are only recorded (the tests open them).
        A.OnOpenTaskWindow = [this](TTaskMsg& t) { opened_.push_back({t.ServerId, t.Number}); };
        A.OnRefreshTaskWindow = [](TTaskMsg& t) { RefreshTaskWindow(t); };
        A.OnTasksApplied = [this](const TTaskBatch& b) { TaskWindowsApplied(A, model_.get(), b, false); };
        // When the controller replaces its tasks, windows opened on the old records are closed
        // instead of being left pointing at them.
        A.OnTasksReplaced = [] { CloseAllTaskWindows(); };
        A.StartExchange(alice_);

        // 1002 on his own installation.
        B.DataFolder = folder_ + "/b/";
        // This engine has no catalogue and no window hooks: the tests use it just to see what
        // reaches 1002.
        B.SetUserId(1002);
        ASSERT_TRUE(B.TryOpenDB());
        B.StartExchange(Online(1002, kKeyB));
        // With both first synchronisations finished, whatever a test later finds at 1002 came
        // through the exchange during that test and not from the initial load.
        ASSERT_TRUE(PumpEventsUntil([&] { return A.SyncDone() && B.SyncDone(); }, 30000)) << Log();
    }
    // Takes things down against the direction of their use. Forms go first, while the controllers
    // and the model still exist; the receiver goes before the sessions it listens to, and the
    // container before the model it shows. The events pumped in between let deferred deletions and
    // queued calls run while their targets are alive.
    void TearDown() override
    {
        for (TFormTaskNew* f : OpenNewTaskForms()) delete f;
        uitest::ProcessEvents(20);
        SetTaskFormsContainer(nullptr);
        A.StopExchange();
        B.StopExchange();
        receiver_.reset();
        sessions_.clear();
        container_.reset();
        model_.reset();
        uitest::ProcessEvents(20);
        // The overload with an error code keeps a failed removal from throwing, so the base
        // TearDown still runs.
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        kyvtest::KyvdFixture::TearDown();
    }
    TOnlineClient* Online(uint32_t user, const uint8_t key[16]) { return OnlineSession(user, kPass, key); }

    // Checks the type of a form just opened and replaces its message boxes, which would otherwise
    // wait for a user. Notices and questions are recorded, and every question is answered Yes. A
    // wrong type is a non-fatal failure with a null result, so the tests assert on the returned
    // pointer before using it.
    TFormTaskNew* Form(TForm* f)
    {
        auto* form = dynamic_cast<TFormTaskNew*>(f);
        EXPECT_NE(form, nullptr);
        if (!form) return nullptr;
        form->OnNotice = [this](const std::string& text, bool) { notices_.push_back(text); };
        form->OnAsk = [this](const std::string& text, TAskButtons) {
            questions_.push_back(text);
            return TAnswer::Yes;
        };
        uitest::ProcessEvents(20);
        return form;
    }
    // The chooser opened from the form: the category, then its default
    // executor, then OK.
    void ChooseCategory(TFormTaskNew* f)
    {
        // This hook stands in for running the chooser as a dialog, and sbCategoryClick calls it.
        // The assertion inside leaves the lambda and not the test: with no executor offered, OK is
        // never clicked and the test's own check of the form's selection fails next.
        f->OnRunChooser = [&](TFormChooseCategory* chooser) {
            chooser->Show();
            uitest::ProcessEvents(10);
            TExVSTree* cats = chooser->CatTreeCategory->Tree();
            for (PVirtualNode n = cats->GetFirst(); n; n = cats->GetNext(n))
                if (GetTreeElementObject(cats, n)->Element->ID() == kCategory) cats->SetFocusedNode(n);
            // The executors offered depend on the focused category, so the focus change has to be
            // processed before the users' tree is read.
            uitest::ProcessEvents(10);
            TExVSTree* users = chooser->CatTreeUsr->Tree();
            PVirtualNode user = users->GetFirst();
            ASSERT_NE(user, nullptr) << "no default executor offered";
            EXPECT_EQ(GetTreeElementObject(users, user)->Element->ID(), 1002);
            users->SetFocusedNode(user);
            uitest::ProcessEvents(10);
            chooser->bOK->Click();
            uitest::ProcessEvents(10);
        };
        f->sbCategoryClick(nullptr);
    }
    // A form counts as closed when it is hidden or gone from the list of open ones. The pointer is
    // compared first and dereferenced just for a form still in that list, so passing an already
    // deleted form is allowed.
    bool Closed(TFormTaskNew* f)
    {
        for (TFormTaskNew* open : OpenNewTaskForms())
            if (open == f && open->Visible()) return false;
        return true;
    }
    // The task records 1001 sent, decoded, in the server's order.
    std::vector<TPostMsgRecord> SentRecords()
    {
        std::vector<TPostMsgRecord> out;
        // HEX carries the binary data through the text result. The filter on kyvid leaves out what
        // 1002 sends, such as acknowledgements. A record that can't be decoded is skipped, so it
        // shows up in the tests as a count that is too small.
        for (const auto& row : Rows("SELECT HEX(data) FROM infomsg WHERE type = 101 AND kyvid = 1001 ORDER BY msgno")) {
            TPostMsgRecord r;
            if (ReadTaskRecord(FromHex(row[0]), r) == TTaskRecordRead::Ok) out.push_back(r);
        }
        return out;
    }
    // For failure messages: the texts are kept in cp1251, and the test output is UTF-8.
    std::string All(const std::vector<std::string>& texts)
    {
        std::string s;
        for (const auto& t : texts) s += cp1251_to_utf8(t) + "\n";
        return s;
    }

    std::string folder_;
    std::unique_ptr<TBaseCatalogClient> model_;
    std::unique_ptr<TKYVCatalogRcv> receiver_;
    std::unique_ptr<TBaseCatContainer> container_;
    TServiceMessages service_;
    // Borrowed from AddSession, not deleted here; it must not be used after TearDown has cleared
    // the sessions.
    TOnlineClient* alice_ = nullptr;
    // A is 1001's engine, the one the forms work on; B is 1002's.
    TControlTasks A, B;
    // Server id and number of each task A asked to have a window for, in order.
    std::vector<std::pair<int, int>> opened_;
    std::vector<std::string> notices_, questions_;
};

TEST_F(NewTaskE2ETest, TaskWithCategoryFromTheChooserAndTypedItemsReachesTheExecutor)
{
    // After the model come the customer, the executor (0 for none yet), the text for the editor,
    // whether a template is being made, and the template to start from. Here the executor and the
    // category are left to the chooser.
    TFormTaskNew* f = Form(ShowNewTaskForm(A, model_.get(), 1001, 0, "", false, nullptr));
    ASSERT_NE(f, nullptr);
    ChooseCategory(f);
    ASSERT_NE(f->Category(), nullptr);
    EXPECT_EQ(f->Category()->ID(), kCategory);
    EXPECT_EQ(f->pCategory->Caption(), W("Казначейство"));
    ASSERT_NE(f->catExecutor->SelectedElement(), nullptr);
    EXPECT_EQ(f->catExecutor->SelectedElement()->ID(), 1002);

    f->eSubject->SetText(W("Квартальный отчёт"));
    f->Editor->SetText(W("1. Собрать данные\n2. Отправить отчёт"));
    f->bOK->Click();
    // The question is put inside the click, so it can be checked without pumping events. The send
    // itself is not finished by then: the form is busy until the server answers.
    ASSERT_EQ(questions_.size(), 1u) << All(notices_);
    EXPECT_EQ(questions_[0], W("Создать пункты в задаче?\r\n1. Собрать данные\r\n2. Отправить отчёт"));
    EXPECT_TRUE(f->Busy());
    ASSERT_TRUE(PumpEventsUntil([&] { return Closed(f); }, 30000)) << All(notices_) << Log();
    EXPECT_TRUE(notices_.empty()) << All(notices_);
    EXPECT_EQ(questions_.size(), 1u) << "closed once the server confirmed, without asking again: "
                                     << All(questions_);

    // The server has the task and then its two items, for the task's id.
    const std::vector<TPostMsgRecord> sent = SentRecords();
    // One record for the task and one for each typed item. Their order matters, because the items
    // name the task by the number the server gave it.
    ASSERT_EQ(sent.size(), 3u) << Log();
    EXPECT_EQ(sent[0].Kind(), kTaskRecNewTask);
    EXPECT_EQ(sent[0].Subject, W("Квартальный отчёт"));
    TXMLTaskMsg task;
    task.SetXMLContent(sent[0].Xml);
    EXPECT_EQ(task.GetInt(kTxmlCategoryId), kCategory);
    EXPECT_EQ(task.GetInt(kTxmlExecutorId), 1002);
    EXPECT_FALSE(task.IsPresent(kTxmlMessageText)) << "the text went into the items";
    // The task was the first record stored, so the lowest msgno is its number. Server id and
    // number together identify it in the item records and in both engines.
    const std::string taskNumber = Value("SELECT MIN(msgno) FROM infomsg WHERE type = 101 AND kyvid = 1001");
    const int serverId = std::atoi(Value("SELECT MIN(serverid) FROM infomsg WHERE type = 101").c_str());
    const int number = std::atoi(taskNumber.c_str());
    // Index 0 is the task, so i serves both as index and as item number: sent[1] must be named
    // "1." and hold the text without that prefix.
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[size_t(i)].Kind(), kTaskRecMessage);
        EXPECT_EQ(sent[size_t(i)].TaskServerId, serverId);
        EXPECT_EQ(sent[size_t(i)].TaskNumber, number);
        TXMLTaskMsg item;
        item.SetXMLContent(sent[size_t(i)].Xml);
        EXPECT_EQ(item.FirstItemName(), std::to_string(i) + ".");
        EXPECT_EQ(item.GetString(kTxmlMessageText), W(i == 1 ? "Собрать данные" : "Отправить отчёт"));
    }

    // 1002 has it with both items; 1001's window opens once it is here.
    ASSERT_TRUE(PumpEventsUntil(
        [&] {
            const TTaskMsg* t = B.AllTasks().Find(serverId, number);
            return t && t->ItemCount == 2;
        },
        30000))
        << "loaded " << B.AllTasks().Count() << " items "
        << (B.AllTasks().Find(serverId, number) ? B.AllTasks().Find(serverId, number)->ItemCount : -1) << " id "
        << serverId << ":" << number << " first " << (B.AllTasks().Count() ? B.AllTasks().Item(0)->Number : -1)
        << Log();
    // Looked up again rather than kept from the wait, whose pointer is local to the predicate. The
    // wait was for ItemCount 2 because task and items are separate records and the task alone may
    // arrive first.
    const TTaskMsg* got = B.AllTasks().Find(serverId, number);
    EXPECT_EQ(got->CategoryId, kCategory);
    EXPECT_EQ(got->CustomerId, 1001);
    EXPECT_EQ(got->ExecutorId, 1002);
    EXPECT_EQ(got->DoneItemCount, 0);
    EXPECT_TRUE(got->IsNew);
    {
        TBridgeSelect q(B.Bridge());
        q.Open("SELECT COUNT(*) FROM HISTORY WHERE MSG_PAR_STATUS=100 AND MSG_PAR_NAME IN ('1.', '2.')");
        EXPECT_EQ(q.FieldAsInt64(0), 2);
    }
    // The request comes from 1001's own engine, once the sent task has come back to it. Comparing
    // with a one-element list also proves that the hook ran once.
    ASSERT_TRUE(PumpEventsUntil([&] { return !opened_.empty(); }, 30000));
    EXPECT_EQ(opened_, (std::vector<std::pair<int, int>>{{serverId, number}}));
}

TEST_F(NewTaskE2ETest, DraftSavedOnlyForItsFilesIsDeletedWhenClosedUntouched)
{
    TFormTaskNew* f = Form(ShowNewTaskForm(A, model_.get(), 1001, 1002, W("Документы к сделке"), false, nullptr));
    ASSERT_NE(f, nullptr);
    std::vector<std::pair<int, int>> folders;
    // The files button needs a task with an id before there is a folder to open. The form
    // therefore saves itself as a draft first and calls this hook after the server has answered,
    // which is why the test waits for it.
    f->OnOpenFolder = [&](int serverId, int number) { folders.push_back({serverId, number}); };
    f->sbFilesClick(nullptr);
    ASSERT_TRUE(PumpEventsUntil([&] { return !folders.empty(); }, 30000)) << All(notices_) << Log();
    EXPECT_EQ(f->Mode(), kNewTaskModeDraft);
    EXPECT_TRUE(f->AutoDraft());
    EXPECT_EQ(folders[0], std::make_pair(f->ServerId(), f->Number()));
    EXPECT_EQ(f->Caption(), W("Черновик ") + TaskDisplayNumber(f->ServerId(), f->Number()));
    // Copied now, because the form is not to be touched after Close.
    const int serverId = f->ServerId(), number = f->Number();
    // The draft has to be in A's list before the form closes; otherwise the wait for its deletion
    // below would succeed at once on a task that had never arrived.
    ASSERT_TRUE(PumpEventsUntil([&] { return A.AllTasks().Find(serverId, number) != nullptr; }, 30000)) << Log();
    EXPECT_EQ(A.AllTasks().Find(serverId, number)->State, kTaskStateDraft);

    // Closed untouched: no question, and the draft goes.
    f->Close();
    uitest::ProcessEvents(20);
    EXPECT_TRUE(questions_.empty()) << All(questions_);
    // Either outcome counts: the task is gone from the list, or it is still there in the deleted
    // state.
    ASSERT_TRUE(PumpEventsUntil(
        [&] {
            const TTaskMsg* t = A.AllTasks().Find(serverId, number);
            return !t || t->State == kTaskStateDeleted;
        },
        30000))
        << Log();
    const std::vector<TPostMsgRecord> sent = SentRecords();
    // The draft and its deletion, and nothing else: closing didn't save the draft a second time.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].Kind(), kTaskRecDelete);
}

TEST_F(NewTaskE2ETest, TemplateWithWeeklyRuleShowsItsSentenceAndItsTaskGetsDeadlinesFromNow)
{
    TFormTaskNew* f = Form(ShowNewTaskForm(A, model_.get(), 1001, 1002, W("Сверить остатки"), true, nullptr));
    ASSERT_NE(f, nullptr);
    // The rule dialog as the user fills it: weekly on Monday, Wednesday
    // and Friday.
    f->OnRuleDialog = [](std::string& rule, std::string& description) {
        // Starts from the rule the form passes in, and hands rule and sentence back only if the
        // dialog accepts them. The result tells the form whether to take them: 1 for yes, 0 for
        // no.
        TFormPeriodRule dialog;
        dialog.Frame->SetRuleText(rule);
        dialog.Frame->rbWeekly->SetChecked(true);
        // Index 0 is Monday. Days 0, 2 and 4 set the bits 1, 4 and 16, which add up to the
        // weekdays=21 looked for in the stored rule further down.
        for (size_t i = 0; i < 7; ++i) dialog.Frame->cbDays[i]->SetChecked(i == 0 || i == 2 || i == 4);
        if (!dialog.Accept()) return 0;
        rule = dialog.Rule;
        description = dialog.Description;
        return 1;
    };
    f->chAutoRun->SetChecked(true);  // checking the box opens the dialog
    uitest::ProcessEvents(10);
    ASSERT_TRUE(f->chAutoRun->Checked());
    const std::string sentence = f->PPeriodCpt->Caption();
    EXPECT_NE(sentence.find(W("еженедельно")), std::string::npos) << cp1251_to_utf8(sentence);
    f->eSkinName->SetText(W("Еженедельная сверка"));
    f->eSubject->SetText(W("Сверка остатков"));
    // Offsets and not dates: one hour (3600 s) and two days (172800 s). The template keeps them as
    // seconds, which is why SecForBegin reads 3600 when it is opened again.
    f->DateStart->SetRemindTime(3600);
    f->DateEnd->SetRemindTime(2 * 86400);
    f->bSaveSkin->Click();
    ASSERT_TRUE(PumpEventsUntil([&] { return Closed(f); }, 30000)) << All(notices_) << Log();

    // Points into A's task list, which owns the task. The loop has no break, so the last template
    // would win, but this test makes just one.
    TTaskMsg* skin = nullptr;
    ASSERT_TRUE(PumpEventsUntil(
        [&] {
            for (int i = 0; i < A.AllTasks().Count(); ++i)
                if (A.AllTasks().Item(i)->State == kTaskStateTemplate) skin = A.AllTasks().Item(i);
            return skin != nullptr;
        },
        30000))
        << Log();
    // In the list a template goes by its own name; the subject typed for its tasks is kept apart
    // and comes back in the form opened from it below.
    EXPECT_EQ(skin->Subject, W("Еженедельная сверка"));
    // Opened again, the template shows its rule's sentence.
    TFormTaskNew* again = Form(ShowTaskDraftForm(A, model_.get(), *skin));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Mode(), kNewTaskModeTemplate);
    EXPECT_EQ(again->PPeriodCpt->Caption(), RuleDescription(again->Fields().RuleText, 0));
    EXPECT_NE(again->Fields().RuleText.find("weekdays=21;"), std::string::npos);
    EXPECT_TRUE(again->chAutoRun->Checked());
    EXPECT_EQ(again->Fields().SecForBegin, 3600);
    again->Close();
    uitest::ProcessEvents(20);

    // A task from it: the deadlines are counted from now.
    const int64_t before = TaskLocalNow();
    TFormTaskNew* task = Form(ShowNewTaskForm(A, model_.get(), 1001, 0, "", false, skin));
    const int64_t after = TaskLocalNow();
    ASSERT_NE(task, nullptr);
    // A copy, since the form is closed by the time these dates are compared with what 1002
    // received.
    const TNewTaskFields fields = task->Fields();
    EXPECT_GE(fields.DateBegin, before + 3600);
    EXPECT_LE(fields.DateBegin, after + 3600);
    EXPECT_GE(fields.DateEnd, before + 2 * 86400);
    EXPECT_LE(fields.DateEnd, after + 2 * 86400);
    EXPECT_EQ(task->eSubject->Text(), W("Сверка остатков"));
    EXPECT_EQ(task->catExecutor->SelectedElement()->ID(), 1002);
    task->bOK->Click();
    ASSERT_TRUE(PumpEventsUntil([&] { return Closed(task); }, 30000)) << All(notices_) << Log();
    ASSERT_TRUE(PumpEventsUntil(
        [&] {
            for (int i = 0; i < B.AllTasks().Count(); ++i)
                if (B.AllTasks().Item(i)->State == kTaskStateOpen) return true;
            return false;
        },
        30000))
        << Log();
    // The wait above guarantees at least one open task, so the comparison can't be passed over;
    // tasks in other states are skipped.
    for (int i = 0; i < B.AllTasks().Count(); ++i) {
        const TTaskMsg* t = B.AllTasks().Item(i);
        if (t->State != kTaskStateOpen) continue;
        EXPECT_EQ(t->DateBegin, fields.DateBegin);
        EXPECT_EQ(t->DateEnd, fields.DateEnd);
    }
}

// A send the server refuses keeps the form open with its text and the
// error, and nothing counts as created.
TEST_F(NewTaskE2ETest, ARefusedSendKeepsTheFormAndItsText)
{
    const uint8_t key[16] = {0xD4, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // A third engine, local to this test, for the user without the right to the task group. It
    // borrows 1001's catalogue model, so the form can still show the chosen executor.
    TControlTasks D;
    D.DataFolder = folder_ + "/d/";
    D.SetCatalogClient(model_.get());
    D.SetUserId(1004);
    ASSERT_TRUE(D.TryOpenDB());
    TOnlineClient* session = Online(1004, key);
    D.StartExchange(session);
    TFormTaskNew* f = Form(ShowNewTaskForm(D, model_.get(), 1001, 1002, W("Без права на группу"), false, nullptr));
    ASSERT_NE(f, nullptr);
    f->eSubject->SetText(W("Отказ"));
    f->bOK->Click();
    // No notice and a busy form right after the click show that nothing was refused locally: the
    // record went out, and the error below is the server's answer.
    ASSERT_TRUE(notices_.empty()) << All(notices_);
    ASSERT_TRUE(f->Busy());
    ASSERT_TRUE(PumpEventsUntil([&] { return !f->Busy(); }, 30000)) << Log();
    ASSERT_EQ(notices_.size(), 1u);
    // rfind with position 0 tests for a prefix, so the error text after the opening quote is left
    // free.
    EXPECT_EQ(notices_[0].rfind(W("Не удалось отправить задачу. \r\nОшибка \""), 0), 0u) << All(notices_);
    EXPECT_TRUE(f->Visible());
    EXPECT_EQ(f->Editor->Text(), W("Без права на группу"));
    EXPECT_EQ(f->eSubject->Text(), W("Отказ"));
    EXPECT_TRUE(f->bOK->Enabled());
    EXPECT_EQ(Value("SELECT COUNT(*) FROM infomsg WHERE type = 101"), "0");
    // The form works on D, which is local, so it must go before the exchange stops and D is
    // destroyed. Leaving it to TearDown would be too late.
    delete f;
    D.StopExchange();
}

// The whole road of one task in one run: 1001 makes it for 1002 through the
// form (category from the chooser, executor from its defaults, typed items
// asked), 1002's window opens minimised with the option, the executor's
// opening acknowledges once, item 1 done gives 150 (1/2), "Выполнено"
// with an open item asks to mark all; 1001 checks and closes it (mode 3),
// a message to the closed task asks first, mode 6 reopens it; read on
// 1002's installation, not new on one that logs in afterwards.
TEST_F(NewTaskE2ETest, OneTaskFromTheFormThroughBothConversationWindows)
{
    using kyv_taskui_test::TInstall;
    // Takes the place of the conversation windows' dialogs. It records the questions and the modes
    // used, and gives the answers put into Answers beforehand.
    kyv_taskui_test::TScript script;
    script.Install();
    const std::vector<std::string> names = {W("Андреев Антон"), W("Борисов Борис")};
    TInstall executor, later;
    // The option that opens a window for an arriving task; it is set before Start so that it
    // already holds for the first one.
    executor.EnsureWindow = true;
    // A destructor does this so that it also runs when an assertion leaves the test early. The
    // object is declared after the script and both installations and is therefore destroyed before
    // them, which lets the windows close while their controllers still exist.
    struct TCleanUp {
        TInstall &First, &Second;
        ~TCleanUp()
        {
            CloseAllTaskWindows();
            uitest::ProcessEvents(50);
            First.Stop();
            Second.Stop();
            ResetTaskWindowDialogs();
        }
    } cleanUp{executor, later};
    executor.Start(1002, Online(1002, kKeyB), names);
    ASSERT_TRUE(PumpEventsUntil([&] { return executor.C.SyncDone(); }, 30000)) << Log();
    // Counts rows in an installation's local database. The result is -1 if the query gave no row,
    // so a failed query is not mistaken for a count of 0.
    auto history = [](TInstall& i, const std::string& where) {
        TBridgeSelect q(i.C.Bridge());
        q.Open("SELECT COUNT(*) FROM HISTORY WHERE " + where);
        return q.Eof() ? -1 : q.FieldAsInt64(0);
    };

    TFormTaskNew* f = Form(ShowNewTaskForm(A, model_.get(), 1001, 0, "", false, nullptr));
    ASSERT_NE(f, nullptr);
    ChooseCategory(f);
    ASSERT_NE(f->catExecutor->SelectedElement(), nullptr);
    EXPECT_EQ(f->catExecutor->SelectedElement()->ID(), 1002);
    f->eSubject->SetText(W("Сверка остатков"));
    f->Editor->SetText(W("1. Касса\n2. Банк"));
    f->bOK->Click();
    ASSERT_EQ(questions_.size(), 1u) << All(notices_);
    EXPECT_EQ(questions_[0].rfind(W("Создать пункты в задаче?"), 0), 0u);
    ASSERT_TRUE(PumpEventsUntil([&] { return Closed(f); }, 30000)) << All(notices_) << Log();

    // 1002: the task and its two items; the window opened minimised, unread.
    auto task = [&]() -> TTaskMsg* { return executor.C.AllTasks().Count() ? executor.C.AllTasks().Item(0) : nullptr; };
    ASSERT_TRUE(PumpEventsUntil([&] { return task() && task()->ItemCount == 2; }, 30000)) << Log();
    // From here on the task is looked up by its id each time, so no pointer is held while batches
    // are being applied.
    const int s = task()->ServerId, n = task()->Number;
    TFormTaskTyping* w = nullptr;
    ASSERT_TRUE(PumpEventsUntil(
        [&] { return (w = dynamic_cast<TFormTaskTyping*>(FindTaskWindow(*executor.Task(s, n)))) != nullptr; }, 30000))
        << Log();
    EXPECT_EQ(w->WindowState(), wsMinimized);
    EXPECT_TRUE(executor.Task(s, n)->IsNew);

    // Opened by the executor: acknowledged once.
    ASSERT_EQ(ShowTaskWindow(executor.C, &executor.M.Client, *executor.Task(s, n), false, false), w);
    // Stage 90 is the acknowledged one. The refresh and the pumping afterwards give a second
    // acknowledgement the chance to be made before the rows are counted.
    ASSERT_TRUE(PumpEventsUntil([&] { return executor.Task(s, n)->Stage == 90; }, 30000)) << Log();
    w->RefreshTask();
    uitest::ProcessEvents(200);
    EXPECT_EQ(history(executor, "MSG_XML LIKE '%newstatus%'"), 1) << "acknowledged once";

    // Item 1 done: 150 (1/2); "Выполнено" with item 2 open asks, Yes marks it.
    ASSERT_TRUE(PumpEventsUntil([&] { return w->Entries().FindByName("1.") != nullptr; }, 30000));
    w->ToggleClick(*w->Entries().FindByName("1."), false);
    ASSERT_TRUE(PumpEventsUntil([&] { return executor.Task(s, n)->Stage == 150; }, 30000)) << Log();
    EXPECT_EQ(executor.Task(s, n)->DoneItemCount, 1);
    // The window follows the engine, so its stage bar may lag behind the task and gets a wait of
    // its own.
    ASSERT_TRUE(PumpEventsUntil([&] { return w->StageBar->ItemsDone() == 1; }, 30000));
    // Going to 200 with item 2 open puts the question. The script agrees, which marks the
    // remaining item: the count goes from 1 to 2 together with the stage.
    w->StageClicked(200, false);
    EXPECT_TRUE(script.WasAsked("Отметить все пункты выполненными?"));
    ASSERT_TRUE(PumpEventsUntil(
        [&] { return executor.Task(s, n)->Stage == 200 && executor.Task(s, n)->DoneItemCount == 2; }, 30000))
        << Log();

    // One window a task in a process: the two users share this one, so the
    // executor's goes before the customer's opens.
    w->Close();
    // Waits until the window is no longer registered for the task; the ShowTaskWindow for 1001
    // would otherwise find the executor's.
    ASSERT_TRUE(PumpEventsUntil([&] { return FindTaskWindow(*executor.Task(s, n)) == nullptr; }, 30000));
    w = nullptr;

    // 1001 sees it done, checks it: "Закрыть задачу?", mode 3, closed.
    ASSERT_TRUE(PumpEventsUntil([&] { return A.AllTasks().Find(s, n) && A.AllTasks().Find(s, n)->Stage == 200; }, 30000))
        << Log();
    auto* customer = dynamic_cast<TFormTaskTyping*>(ShowTaskWindow(A, model_.get(), *A.AllTasks().Find(s, n), false, false));
    ASSERT_NE(customer, nullptr);
    EXPECT_TRUE(customer->brdAttention->Visible()) << "done: only the customer may close it";
    EXPECT_EQ(customer->StageBar->MaxStage(), 210);
    uitest::SaveScreenshot(uitest::Render(customer), "task_window_done_attention_e2e");
    // 210 is the highest stage the bar offers the customer; clicking it closes the task. Comparing
    // Modes with exactly {3} also shows that none of the earlier steps used a mode.
    customer->StageClicked(210, false);
    EXPECT_TRUE(script.WasAsked("Закрыть задачу?"));
    EXPECT_EQ(script.Modes, std::vector<int>{3});
    ASSERT_TRUE(PumpEventsUntil([&] { return executor.Task(s, n)->State == kTaskStateClosed; }, 30000)) << Log();
    ASSERT_TRUE(PumpEventsUntil([&] { return !customer->bSendMsgTask->Enabled(); }, 30000));

    // A message to the closed task asks first (Cancel keeps it); mode 6
    // reopens the task for both.
    customer->SetEditorText(W("Ещё одно замечание"));
    // One prepared answer, for the question the send is about to put. Cancel must leave the typed
    // text in the editor, and the task is then reopened by the menu item instead of by the
    // message.
    script.Answers = {TAnswer::Cancel};
    customer->SendClick(false);
    EXPECT_TRUE(script.WasAsked("Задача будет \"Открыта\". Продолжить?"));
    EXPECT_EQ(customer->GetEditorText(), W("Ещё одно замечание"));
    customer->miOpenTask->Click();
    EXPECT_EQ(script.Modes.back(), 6);
    ASSERT_TRUE(PumpEventsUntil([&] { return executor.Task(s, n)->State == kTaskStateOpen; }, 30000)) << Log();
    customer->Close();
    ASSERT_TRUE(PumpEventsUntil([&] { return FindTaskWindow(*executor.Task(s, n)) == nullptr; }, 30000));

    // Read on this installation of 1002 through its window; one logging in
    // afterwards has it read too.
    ASSERT_TRUE(PumpEventsUntil([&] { return executor.Task(s, n)->IsNew; }, 30000)) << "the reopening is news";
    w = dynamic_cast<TFormTaskTyping*>(ShowTaskWindow(executor.C, &executor.M.Client, *executor.Task(s, n), false, false));
    ASSERT_NE(w, nullptr);
    w->MarkRead();
    EXPECT_FALSE(executor.Task(s, n)->IsNew);
    // Sends the reading marks now, and the wait ensures none is pending before the other
    // installation logs in. Otherwise it could synchronise before the server knew of the reading.
    executor.C.ReadingSynchro().Flush();
    ASSERT_TRUE(PumpEventsUntil([&] { return executor.C.ReadingSynchro().PendingCount() == 0; }, 30000)) << Log();
    // A fresh installation of the same user with an empty database. The task and its reading mark
    // may arrive separately, so they are waited for one after the other.
    later.Start(1002, Online(1002, kKeyB), names);
    ASSERT_TRUE(PumpEventsUntil([&] { return later.Task(s, n) != nullptr; }, 30000)) << Log();
    ASSERT_TRUE(PumpEventsUntil([&] { return !later.Task(s, n)->IsNew; }, 30000)) << "read on the first installation";
}

}  // namespace
