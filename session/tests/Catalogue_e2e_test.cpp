// The catalogue end to end with the real kyvd on a private MariaDB: catalogue
// messages stored at the server by the network's web side (sender 0, taken
// by the server's web fetch and applied to its own catalogue tables) reach a
// logged-in client's model and catalogue database; an element the client
// knows only as a placeholder is asked for and arrives; a catalogue message
// posted by a user is refused by the client; and a reload from the client's
// database gives the same model.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SDK/ADOSimpleBridge.h"
#include "SDK/UnitPath.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/tests/record_builders.h"
#include "platform/core/cp1251.h"
#include "protocol/wire.h"
#include "session/CatalogReceiver.h"
#include "session/tests/e2e_fixture.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"

namespace {

const uint8_t kPass[16] = {'c', 'a', 't', 'a', 'l', 'o', 'g', 'u', 'e', '-', 'p', 'a', 's', 's', '!', '1'};
const uint8_t kKeyA[16] = {0xC1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kKeyM[16] = {0xC2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

constexpr uint32_t kAlice = 3001;    // reads the catalogue
constexpr uint32_t kMallory = 3002;  // may post to the catalogue group, as a moderator might
constexpr int kUserRights = 1 | 4;
constexpr uint32_t kCatalogGroup = 1005;  // section 0
constexpr uint32_t kOtherGroup = 200;     // section 1, never loaded by the client here

using kyvcat_test::Rec;
using kyvcat_test::Words;

std::string ElementAdd(int el, int cat, const std::string& name, const std::string& content)
{
    return kyvcat_test::ElRec(1, cat, el, name, content);
}

std::string LinkAdd(int el1, int cat1, int el2, int cat2) { return kyvcat_test::LinkRec(1, cat1, el1, cat2, el2, 1); }

// A catalogue message: title word (class 40, format mark 0x0101), the
// records, and padding the server's walk wants after the last record.
std::string CatalogueMsg(const std::string& records)
{
    return Words({0x28000101u}) + records + std::string(24, '\0');
}

// The bytes as an SQL hexadecimal literal.
std::string Hex(const std::string& bytes) { return "X'" + StrToHexText(bytes) + "'"; }

// The application's dispatcher of service messages, reduced to what the
// catalogue needs: kind-10 messages whose header type is 40 go to the
// receiver.
struct TServiceMessages {
    void OnMessage(TIdJob* Job, bool& FreeAfterDelivery)
    {
        auto* r = dynamic_cast<TRIPMJob*>(Job);
        if (!r || TypeCodeKind(r->TypeCode) != 10 || r->Text.size() < 4) return;
        if ((kyv_get_u32(r->Text.data()) >> 24) != 40) return;
        ++Updates;
        if (Receiver->QueueJob(Job)) FreeAfterDelivery = false;
    }
    TKYVCatalogRcv* Receiver = nullptr;
    int Updates = 0;
};

struct TLog {
    void On(TObject*, const std::string& Text) { Lines.push_back(Text); }
    bool Has(const std::string& Text) const
    {
        for (const std::string& l : Lines)
            if (l.find(Text) != std::string::npos) return true;
        return false;
    }
    std::string All() const
    {
        std::string s;
        for (const std::string& l : Lines) s += cp1251_to_utf8(l) + "\n";
        return s;
    }
    std::vector<std::string> Lines;
};

struct TSent {
    void Done(TIdJob* Job) { Codes.push_back(Job->ErrorCode()); }
    std::vector<int> Codes;
};

// What a model holds of catalogues 1 and 2, as text, to compare two models.
std::string Snapshot(TBaseCatalogClient& Model)
{
    std::string s;
    for (int cat : {1, 2}) {
        TBaseCatalog* c = Model.GetCatalog(cat);
        if (!c) continue;
        for (int i = 0; i < c->Count(); ++i) {
            TBaseElement* e = c->GetItem(i);
            s += std::to_string(cat) + ":" + std::to_string(e->ID()) + " " + cp1251_to_utf8(e->Name()) +
                 (e->IsDeleted() ? " deleted" : "") + (e->IsPlaceholder() ? " placeholder" : "");
            for (TBaseElement* p : e->Parents()) s += " under " + std::to_string(p->ID());
            s += "\n";
        }
    }
    return s;
}

class CatalogueE2ETest : public kyvsession::TSessionE2EFixture {
protected:
    void SetUp() override
    {
        kyvtest::KyvdFixture::SetUp();
        AddUser(kAlice, kPass, kUserRights);
        AddUser(kMallory, kPass, kUserRights);
        // Reading the catalogue group; Mallory may also post to it.
        Sql("INSERT INTO userinfomsgr (kyvid, type, right_) VALUES (" + std::to_string(kAlice) + ", 1005, 8192), (" +
            std::to_string(kMallory) + ", 1005, 16383)");
        clientDir_ = dir_ + "/client/";
    }
    void TearDown() override
    {
        receiver_.reset();
        sessions_.clear();
        model_.reset();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        kyvtest::KyvdFixture::TearDown();
    }

    std::unique_ptr<TBaseCatalogClient> OpenModel()
    {
        auto m = std::make_unique<TBaseCatalogClient>();
        m->SetDataFolder(clientDir_);
        EXPECT_TRUE(m->Bridge()->Connect()) << m->Bridge()->LastError();
        return m;
    }

    TOnlineClient* MakeSession(uint32_t Uid, const uint8_t Key[16]) { return AddSession(Uid, kPass, Key); }

    static bool PumpUntil(const std::function<bool()>& Done, int TimeoutMs = 30000)
    {
        return PumpEventsUntil(Done, TimeoutMs);
    }

    // A catalogue message as the web side leaves it for the server: sender
    // 0, flag 0 (not yet taken).
    void WebCatalogueMessage(uint32_t Group, uint32_t Number, const std::string& Body)
    {
        Sql("INSERT INTO infomsg (serverid, msgno, type, kyvid, timealive, timerecv, data, flag) VALUES (" +
            std::to_string(kSelfId) + ", " + std::to_string(Number) + ", " + std::to_string(Group) +
            ", 0, 100000000, " + std::to_string(time(nullptr)) + ", " + Hex(Body) + ", 0)");
    }

    std::string ClientValue(const std::string& Query)
    {
        TBridgeSelect sel(model_->Bridge());
        sel.Open(Query);
        return sel.Eof() ? std::string("<none>") : sel.FieldAsString(0);
    }

    std::string clientDir_;
    std::unique_ptr<TBaseCatalogClient> model_;
    std::unique_ptr<TKYVCatalogRcv> receiver_;
};

TEST_F(CatalogueE2ETest, ServerCatalogueReachesTheClientAndAUsersMessageIsRefused)
{
    const std::string org = W("ООО Ромашка");
    const std::string ivanov = W("Иванов");
    const std::string petrov = W("Петров");
    // Section 0: an organisation, a user under it, and a second user under
    // it whose own record comes in another section. Written before the
    // server starts, so that the server numbers its own messages after them.
    WebCatalogueMessage(kCatalogGroup, 1,
                        CatalogueMsg(ElementAdd(7, 1, org, "<phone>+7 (495) 123-45-67</phone>") +
                                     ElementAdd(5001, 2, ivanov, "<alias>ivanov</alias>") + LinkAdd(7, 1, 5001, 2) +
                                     LinkAdd(7, 1, 5002, 2)));
    WebCatalogueMessage(kOtherGroup, 2, CatalogueMsg(ElementAdd(5002, 2, petrov, "")));
    StartServer("kyvadtypes = 1005,200\ndebug = 1\n");
    // The server's web fetch takes them and applies them to its catalogue.
    ASSERT_TRUE(PumpUntil([&] { return Value("SELECT COUNT(*) FROM elements WHERE el_id IN (5001, 5002)") == "2"; }))
            << Log();

    // The client: model and database, receiver, session.
    model_ = OpenModel();
    TLog log;
    receiver_ = std::make_unique<TKYVCatalogRcv>();
    receiver_->OnLog = TCatRcvLogEvent(&log, &TLog::On);
    receiver_->RequestDelayMs = 300;
    receiver_->SetCatalogClient(model_.get());
    TServiceMessages service;
    service.Receiver = receiver_.get();
    TOnlineClient* alice = MakeSession(kAlice, kKeyA);
    alice->OnReceiveMessage = TReceiveMessageEvent(&service, &TServiceMessages::OnMessage);
    receiver_->SetOnlineClient(alice);
    receiver_->SetListening(true);
    alice->SetStatusText("OnLine");
    ASSERT_TRUE(PumpUntil([&] { return alice->IsOnline(); })) << Log();
    receiver_->LoadTable(0);
    receiver_->LoadTable(0);  // a second load asks for nothing more

    // Section 0 arrives; the placeholder user is asked for and arrives as an
    // answer of the server's own (sender 0).
    ASSERT_TRUE(PumpUntil([&] {
        TBaseElement* p = model_->FindElement(5002, 2);
        return model_->FindElement(5001, 2) && p && !p->IsPlaceholder();
    })) << log.All() << Log();
    TBaseElement* o = model_->FindElement(7, 1);
    TBaseElement* u = model_->FindElement(5001, 2);
    TBaseElement* p = model_->FindElement(5002, 2);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->Name(), org);
    EXPECT_EQ(u->Name(), ivanov);
    EXPECT_EQ(p->Name(), petrov);
    EXPECT_EQ(u->GetParent(), o);
    EXPECT_EQ(p->GetParent(), o);
    EXPECT_GE(service.Updates, 1);
    // The client's database holds them, the organisation's phone among its
    // numbers, and the highest number of section 0.
    EXPECT_EQ(ClientValue("SELECT EL_NAME FROM ELEMENTS WHERE EL_CAT_ID=2 AND EL_ID=5002"), petrov);
    EXPECT_EQ(ClientValue("SELECT PH_NUMB FROM PHONES WHERE PH_CATID=1 AND PH_ELID=7"), "74951234567");
    ASSERT_TRUE(PumpUntil([&] {
        return ClientValue("SELECT IM_NUMID FROM INFOMSG WHERE IM_SERID=7 AND IM_TYPE=40005") == "1";
    })) << log.All();
    EXPECT_TRUE(log.Has("Thread: " + W("Обработано "))) << log.All();
    // Section 0 was loaded twice but asked for once.
    size_t asked = 0;
    const std::string serverLog = Log();
    for (size_t at = serverLog.find("type=1005, time=0"); at != std::string::npos;
         at = serverLog.find("type=1005, time=0", at + 1))
        ++asked;
    EXPECT_EQ(asked, 1u);

    // A user without the right to post to the group is refused by the
    // server already.
    TSent refused;
    ASSERT_TRUE(alice->SendMessage(1, 2, 0, MakeTypeCode(kCatalogGroup, 8),
                                   CatalogueMsg(ElementAdd(5098, 2, "self-made", "")), 0, "catalogue",
                                   TJobEvent(&refused, &TSent::Done)));
    ASSERT_TRUE(PumpUntil([&] { return refused.Codes.size() == 1; })) << Log();
    EXPECT_EQ(refused.Codes[0], 3);

    // A user who may post there sends a catalogue message: the server stores
    // and forwards it, the client refuses it.
    TOnlineClient* mallory = MakeSession(kMallory, kKeyM);
    mallory->SetStatusText("OnLine");
    ASSERT_TRUE(PumpUntil([&] { return mallory->IsOnline(); })) << Log();
    const std::string before = Snapshot(*model_);
    TSent sent;
    ASSERT_TRUE(mallory->SendMessage(1, 2, 0, MakeTypeCode(kCatalogGroup, 8),
                                     CatalogueMsg(ElementAdd(5001, 2, "hijacked", "") + ElementAdd(5099, 2, "mole", "")),
                                     0, "catalogue", TJobEvent(&sent, &TSent::Done)));
    ASSERT_TRUE(PumpUntil([&] { return sent.Codes.size() == 1; })) << Log();
    EXPECT_EQ(sent.Codes[0], 0) << "the server took the message";
    ASSERT_TRUE(PumpUntil([&] { return log.Has("dropped: catalogue message from user 3002"); })) << log.All() << Log();
    EXPECT_EQ(Snapshot(*model_), before);
    EXPECT_EQ(model_->FindElement(5099, 2), nullptr);
    EXPECT_EQ(ClientValue("SELECT EL_NAME FROM ELEMENTS WHERE EL_CAT_ID=2 AND EL_ID=5001"), ivanov);
    EXPECT_EQ(ClientValue("SELECT COUNT(*) FROM ELEMENTS WHERE EL_ID=5099"), "0");

    // Asked again, the group goes by the stored numbers (C_GETINFON): the
    // server has nothing newer, so the batch changes nothing.
    const int batches = receiver_->Worker()->BatchesDone();
    log.Lines.clear();
    ASSERT_TRUE(receiver_->RequestLoad({kCatalogGroup}));
    ASSERT_TRUE(PumpUntil([&] { return receiver_->Worker()->BatchesDone() > batches; })) << log.All();
    EXPECT_TRUE(log.Has(W("Thread: каталог без изменений"))) << log.All();
    EXPECT_FALSE(log.Has(W("Обработано"))) << log.All();
    EXPECT_EQ(ClientValue("SELECT IM_NUMID FROM INFOMSG WHERE IM_SERID=7 AND IM_TYPE=40005"), "3")
            << "the refused message's number is noted too";

    // A reload of the same database gives the same model.
    receiver_.reset();
    sessions_.clear();
    auto reloaded = OpenModel();
    TKYVCatalogRcv again;
    again.SetCatalogClient(reloaded.get());
    again.LoadTable(0);
    EXPECT_EQ(Snapshot(*reloaded), before);
    again.SetCatalogClient(nullptr);
}

}  // namespace
