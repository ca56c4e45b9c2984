// The catalogue receiver without a server: catalogue messages handed to its
// worker are decoded, written to a catalogue database on a temporary file
// and applied to the model on the GUI thread; other users' messages are
// refused; a failed record does not stop the others; a database error keeps
// the stored message numbers; sections load once; placeholder requests
// gather into one request per command.
#include "session/CatalogReceiver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/CatalogStore.h"
#include "catalogue/MsgsIDStorage.h"
#include "catalogue/tests/record_builders.h"
#include "platform/core/cp1251.h"
#include "platform/msg/tests/qt_test_app.h"
#include "platform/msg/timer.h"
#include "protocol/commands.h"
#include "protocol/wire.h"
#include "session/Jobs.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kCatalogTitle = 0x28000101;
constexpr uint32_t kServer = 7;
constexpr uint32_t kGroup = 1005;

using kyvcat_test::Rec;
using kyvcat_test::Words;

std::string ElementAdd(int el, int cat, const std::string& name, const std::string& content, int op = 1)
{
    return kyvcat_test::ElRec(op, cat, el, name, content);
}

std::string ElementDel(int el, int cat) { return kyvcat_test::ElRec(3, cat, el); }

std::string LinkAdd(int el1, int cat1, int el2, int cat2, int tag)
{
    return kyvcat_test::LinkRec(1, cat1, el1, cat2, el2, tag);
}

std::string Msg(const std::string& records)
{
    return Words({kCatalogTitle}) + records;
}

// An incoming catalogue message as the session delivers it.
TRIPMJob* Incoming(uint32_t Number, uint32_t Sender, const std::string& Text, uint32_t Kind = 8)
{
    auto* job = new TRIPMJob();
    job->ServerId = kServer;
    job->MsgNumber = Number;
    job->Id = Sender;
    job->TypeCode = MakeTypeCode(kGroup, Kind);
    job->Time = 1700000000 + Number;
    job->Text = Text;
    return job;
}

struct TBus {
    void On(TObject*, TMessage& m)
    {
        if (m.Msg == RM_CATALOGSTORE_ENDCASH || m.Msg == RM_CATALOG_CHANGED) Seen.push_back({m.Msg, m.WParam});
    }
    std::vector<std::pair<uint32_t, WPARAM>> Seen;
};

class CatalogReceiverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(); }
    static void TearDownTestSuite() { TQtTestApp::Stop(); }

    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("kyv_catrcv_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        OpenModel();
    }
    void TearDown() override
    {
        CloseModel();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void OpenModel()
    {
        model_ = std::make_unique<TBaseCatalogClient>();
        model_->SetDataFolder(utf8_to_cp1251(dir_.string()));
        ASSERT_TRUE(model_->Bridge()->Connect()) << model_->Bridge()->LastError();
        rcv_ = std::make_unique<TKYVCatalogRcv>();
        rcv_->SetCatalogClient(model_.get());
        rcv_->OnLog = TCatRcvLogEvent(this, &CatalogReceiverTest::OnLog);
    }
    void CloseModel()
    {
        rcv_.reset();
        model_.reset();
    }

    void OnLog(TObject*, const std::string& Text) { lines_.push_back(Text); }
    bool Logged(const std::string& Text) const
    {
        for (const std::string& l : lines_)
            if (l.find(Text) != std::string::npos) return true;
        return false;
    }
    std::string AllLines() const
    {
        std::string s;
        for (const std::string& l : lines_) s += cp1251_to_utf8(l) + "\n";
        return s;
    }

    // Hands the jobs to the worker and waits until it finished their batch.
    void Deliver(std::vector<TIdJob*> Jobs)
    {
        const int before = rcv_->Worker()->BatchesDone();
        for (TIdJob* j : Jobs) ASSERT_TRUE(rcv_->QueueJob(j));
        QElapsedTimer t;
        t.start();
        while (rcv_->Worker()->BatchesDone() == before && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_GT(rcv_->Worker()->BatchesDone(), before) << AllLines();
    }

    std::string Value(const std::string& Sql)
    {
        TBridgeSelect sel(model_->Bridge());
        sel.Open(Sql);
        return sel.Eof() ? std::string("<none>") : sel.FieldAsString(0);
    }
    std::string StoredNumber()
    {
        return Value("SELECT IM_NUMID FROM INFOMSG WHERE IM_SERID=7 AND IM_TYPE=40005");
    }

    fs::path dir_;
    std::unique_ptr<TBaseCatalogClient> model_;
    std::unique_ptr<TKYVCatalogRcv> rcv_;
    std::vector<std::string> lines_;
};

TEST_F(CatalogReceiverTest, ServerMessagesReachModelAndDatabaseAndOtherUsersAreRefused)
{
    TBus bus;
    TKYVEvents events;
    events.SetOnBusMessage(TBusMessageEvent(&bus, &TBus::On));
    // As the hub does at start: the section's catalogues exist before any
    // message arrives.
    rcv_->LoadTable(0);
    bus.Seen.clear();

    const std::string org = W("ООО Ромашка");
    const std::string ivanov = W("Иванов");
    const std::string server = Msg(ElementAdd(7, 1, org, "") + ElementAdd(5001, 2, ivanov, "<alias>ivanov</alias>") +
                                   LinkAdd(7, 1, 5001, 2, 1));
    const std::string intruder = Msg(ElementAdd(5002, 2, W("Взломщик"), "") + ElementAdd(7, 1, "hijacked", ""));
    Deliver({Incoming(11, 0, server), Incoming(12, 4002, intruder)});

    // The model: both elements, the user under the organisation.
    TBaseElement* o = model_->FindElement(7, 1);
    TBaseElement* u = model_->FindElement(5001, 2);
    ASSERT_NE(o, nullptr);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(o->Name(), org);
    EXPECT_EQ(u->Name(), ivanov);
    EXPECT_EQ(u->GetParent(), o);
    EXPECT_EQ(model_->FindElement(5002, 2), nullptr) << "another user's record is not applied";
    // The database.
    EXPECT_EQ(Value("SELECT EL_NAME FROM ELEMENTS WHERE EL_CAT_ID=1 AND EL_ID=7"), org);
    EXPECT_EQ(Value("SELECT EL_DATE FROM ELEMENTS WHERE EL_CAT_ID=2 AND EL_ID=5001"), "1700000011");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ELEMENTS WHERE EL_ID=5002"), "0");
    EXPECT_EQ(Value("SELECT LINK_TAG FROM LINKS WHERE LINK_EL_ID_1=7 AND LINK_EL_ID_2=5001"), "1");
    // The numbers: the refused message is not fetched again either.
    EXPECT_EQ(StoredNumber(), "12");
    // The log, each worker line prefixed.
    EXPECT_TRUE(Logged("Thread: MSG=7:12 type=1005 dropped: catalogue message from user 4002")) << AllLines();
    EXPECT_TRUE(Logged("Thread: " + W("Обработано 3 сообщений каталоа за "))) << AllLines();
    // Store notice first, then one batched change notice per catalogue.
    ASSERT_FALSE(bus.Seen.empty());
    std::string order;
    for (auto& m : bus.Seen) order += std::to_string(m.first) + "/" + std::to_string(m.second) + " ";
    EXPECT_EQ(bus.Seen[0].first, RM_CATALOGSTORE_ENDCASH) << order;
    int usersChanged = 0;
    for (auto& m : bus.Seen) usersChanged += m.first == RM_CATALOG_CHANGED && m.second == 2;
    EXPECT_EQ(usersChanged, 1);

    // A reload from the database gives the same model.
    CloseModel();
    OpenModel();
    EXPECT_EQ(model_->FindElement(5001, 2), nullptr);
    rcv_->LoadTable(0);
    o = model_->FindElement(7, 1);
    u = model_->FindElement(5001, 2);
    ASSERT_NE(o, nullptr);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(o->Name(), org);
    EXPECT_EQ(u->GetParent(), o);
    EXPECT_EQ(model_->FindElement(5002, 2), nullptr);
}

TEST_F(CatalogReceiverTest, AFailedRecordDoesNotStopTheOthersAndNumbersAdvance)
{
    // Deleting a row that is not there fails as "no row"; the add after it
    // is written and applied all the same.
    Deliver({Incoming(21, 0, Msg(ElementDel(9999, 2) + ElementAdd(5003, 2, "Petrov", "")))});
    ASSERT_NE(model_->FindElement(5003, 2), nullptr);
    EXPECT_EQ(Value("SELECT EL_NAME FROM ELEMENTS WHERE EL_ID=5003"), "Petrov");
    EXPECT_EQ(model_->FindElement(9999, 2), nullptr);
    EXPECT_EQ(StoredNumber(), "21");
    EXPECT_TRUE(Logged("Thread: " + W("Обработано 1 сообщений каталоа за "))) << AllLines();
}

TEST_F(CatalogReceiverTest, ADatabaseErrorKeepsTheStoredNumbers)
{
    Deliver({Incoming(31, 0, Msg(ElementAdd(5004, 2, "first", "")))});
    ASSERT_EQ(StoredNumber(), "31");
    // The table the elements go to is gone: every element write fails with a
    // database error, not for want of a row.
    model_->Bridge()->ExecSQL("DROP TABLE ELEMENTS");
    Deliver({Incoming(32, 0, Msg(ElementAdd(5005, 2, "second", "")))});
    EXPECT_EQ(model_->FindElement(5005, 2), nullptr);
    EXPECT_EQ(StoredNumber(), "31") << "the message is fetched again next time";
    EXPECT_TRUE(Logged("Thread: message numbers kept: a database error in the batch")) << AllLines();
}

TEST_F(CatalogReceiverTest, ABatchThatChangesNothingSaysSo)
{
    struct Row {
        const char* what;
        std::string text;
    };
    const Row rows[] = {
            {"title word only", Msg("")},
            {"empty body", ""},
            {"a header past the end", Msg(std::string("\x01\x02\x40", 3))},
            {"a body longer than the message", Msg(Rec(1, 2, Words({5006, 2, 4, 0})).substr(0, 14))},
    };
    uint32_t number = 40;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        lines_.clear();
        Deliver({Incoming(++number, 0, r.text)});
        EXPECT_TRUE(Logged(W("Thread: каталог без изменений"))) << AllLines();
        EXPECT_EQ(model_->FindElement(5006, 2), nullptr);
    }
}

TEST_F(CatalogReceiverTest, SectionsLoadOnceAndNameTheirGroups)
{
    // Rows already in the database come into the model with their section.
    model_->Bridge()->ExecSQL(
            "INSERT INTO ELEMENTS (EL_CAT_ID, EL_ID, EL_NAME, EL_CONTENT, EL_DATE, EL_STATE) VALUES (3, 77, 'Moscow', '', 1, 0)");
    EXPECT_FALSE(rcv_->HandlesType(kGroup));
    struct Row {
        const char* what;
        int section;
        std::vector<uint32_t> groups;
    };
    const Row rows[] = {
            {"below the table", -1, {}},
            {"section 0", 0, {1005}},
            {"section 0 again", 0, {1005}},
            {"section 1", 1, {1005, 200}},
            {"the last section", 5, {1005, 200, 600}},
            {"past the table", 6, {1005, 200, 600}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        rcv_->LoadTable(r.section);
        EXPECT_EQ(rcv_->LoadedGroups(), r.groups);
    }
    ASSERT_NE(model_->FindElement(77, 3), nullptr);
    EXPECT_EQ(model_->FindElement(77, 3)->Name(), "Moscow");
    EXPECT_TRUE(rcv_->HandlesType(1005));
    EXPECT_TRUE(rcv_->HandlesType(kCatalogCountsType));
    EXPECT_TRUE(rcv_->HandlesType(600));
    EXPECT_FALSE(rcv_->HandlesType(700));
    // Offline nothing is asked for.
    EXPECT_FALSE(rcv_->SubscribeTypes({1005}));
    EXPECT_FALSE(rcv_->RequestLoad({1005}));
}

TEST_F(CatalogReceiverTest, PlaceholderRequestsGatherIntoOneRequestPerCommand)
{
    TBaseCatalog* users = model_->GetOrCreateCatalog(2);
    TBaseCatalog* orgs = model_->GetOrCreateCatalog(1);
    // A placeholder made before the handler is reported when it is given.
    users->FindOrAddElement(6001);
    rcv_->InstallUnknownElementHandler();
    ASSERT_NE(rcv_->UserRequest(), nullptr);
    orgs->FindOrAddElement(8001);
    users->FindOrAddElement(6002);
    users->FindOrAddElement(6002);  // known now: no second entry
    ASSERT_NE(rcv_->ElementRequest(), nullptr);
    EXPECT_EQ(rcv_->UserRequest()->Command, C_GETCATALOGUE2);
    EXPECT_EQ(rcv_->ElementRequest()->Command, C_GETCATALOGUE);
    // Length word, ref1, ref2, then 12 bytes per element.
    EXPECT_EQ(rcv_->UserRequest()->Stream.GetAsString().substr(4), Words({0, 0, 6001, 2, 0, 6002, 2, 0}));
    EXPECT_EQ(rcv_->ElementRequest()->Stream.GetAsString().substr(4), Words({0, 0, 8001, 1, 0}));
    ASSERT_NE(rcv_->RequestTimer(), nullptr);
    EXPECT_TRUE(rcv_->RequestTimer()->Enabled());
    EXPECT_EQ(rcv_->RequestTimer()->Interval(), kElementRequestDelayMs);
    // Offline the timer stops and the requests wait.
    rcv_->RequestTimerFired(nullptr);
    EXPECT_FALSE(rcv_->RequestTimer()->Enabled());
    EXPECT_NE(rcv_->UserRequest(), nullptr);
    EXPECT_NE(rcv_->ElementRequest(), nullptr);
    // Reset takes the handler away: new placeholders are not asked for.
    rcv_->Reset();
    users->FindOrAddElement(6003);
    EXPECT_EQ(rcv_->UserRequest()->Stream.Size(), 4u + 8u + 24u);
}

TEST_F(CatalogReceiverTest, AFullRequestWaitsAndANewOneTakesTheNextElements)
{
    TBaseCatalog* orgs = model_->GetOrCreateCatalog(1);
    rcv_->InstallUnknownElementHandler();
    struct Row {
        const char* what;
        int placeholders;  // made in this row
        int full;
        int entriesInOpen;
    };
    const Row rows[] = {
            {"one short of full", kMaxRequestEntries - 1, 0, kMaxRequestEntries - 1},
            {"exactly full", 1, 0, kMaxRequestEntries},
            {"one past: a new request", 1, 1, 1},
    };
    int next = 100000;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        for (int i = 0; i < r.placeholders; ++i) orgs->FindOrAddElement(next++);
        EXPECT_EQ(rcv_->FullRequestCount(), r.full);
        ASSERT_NE(rcv_->ElementRequest(), nullptr);
        EXPECT_EQ(rcv_->ElementRequest()->Stream.Size(), 12u + 12u * static_cast<size_t>(r.entriesInOpen));
    }
    rcv_->RequestTimerFired(nullptr);  // offline: everything waits
    EXPECT_EQ(rcv_->FullRequestCount(), 1);
}

TEST_F(CatalogReceiverTest, OnlyInformationMessagesOfTheGroupAreTaken)
{
    struct Row {
        const char* what;
        uint32_t kind;
        bool error;
        bool handled;
    };
    const Row rows[] = {
            {"an information message", 8, false, true},
            {"one with a guid", 9, false, true},
            {"a counter object of the group", 7, false, false},
            {"a failed job", 8, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::unique_ptr<TRIPMJob> job(Incoming(50, 0, Msg("")));
        job->TypeCode = MakeTypeCode(kGroup, r.kind);
        if (r.error) job->SetUserError(2);
        bool free = true, handled = false;
        rcv_->ProcessMessage(job.get(), free, handled);
        EXPECT_EQ(handled, r.handled);
        EXPECT_EQ(free, !r.handled);
        if (handled) job.release();  // the worker owns it now
    }
    EXPECT_FALSE(rcv_->QueueJob(nullptr));
}

}  // namespace
