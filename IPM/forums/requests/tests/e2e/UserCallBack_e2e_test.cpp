// Requests of a service through the real kyvd on a private MariaDB: 1001,
// the service, pushes requests to 1002, whose client subscribes, fetches,
// shows them one at a time, answers with a button (confirmed by the
// server, its echo skipped), follows a withdraw by the service, ignores a
// status from 1003, keeps a request of the future waiting and shows one
// whose skin was missing once the skin arrives. The skins are elements of
// the server's catalogue, left by the web side and pushed to the client.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "IPM/forums/requests/tests/request_records.h"
#include "IPM/forums/requests/KYVUserCallBack.h"
#include "IPM/forums/tests/catalogue_service.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "SDK/StrFunctions.h"
#include "catalogue/tests/model_fixture.h"
#include "platform/core/cp1251.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/tests/ui_harness.h"
#include "richformat/HtmlView.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"
#include "session/OnlineObjects.h"
#include "session/tests/e2e_fixture.h"

namespace {

using namespace ucbtest;

const uint8_t kPass[16] = {'s', 'e', 'c', 'r', 'e', 't', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '!'};
const uint8_t kKey[16] = {0xA1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr uint32_t kType = (50 << 8) | 9;
constexpr uint32_t kCatalogGroup = 1005;

// A skin element of catalogue 14 in a catalogue message of the web side.
std::string SkinMessage(int id, const std::string& name, const std::string& content)
{
    return forumtest::CatalogueMessage(forumtest::ElementRecord(14, id, name, content));
}

const bool kScripts = [] {
    SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql/");
    return true;
}();




struct TSendWait : TObject {
    bool done = false, ok = false;
    void Done(TIdJob* j)
    {
        done = true;
        ok = !j->HasError();
    }
};

class UserCallBackE2ETest : public kyvsession::TSessionE2EFixture {
protected:
    static void SetUpTestSuite()
    {
        uitest::App();
        kyvsession::TSessionE2EFixture::SetUpTestSuite();
    }
    void SetUp() override
    {
        (void)kScripts;
        kyvtest::KyvdFixture::SetUp();
        for (uint32_t u : {1001u, 1002u, 1003u})
            AddUser(u, kPass, 1 | 4);
        Sql("INSERT INTO userinfomsgr (kyvid, type, right_) VALUES (1001, 50, 65535), (1002, 50, 65535), "
            "(1003, 50, 65535), (1002, 1005, 8192)");
        // The first skin is in the server's catalogue from the start.
        WebCatalogueMessage(kCatalogGroup, 1,
                            SkinMessage(1, "vote",
                                        "<KYV_DE_DOCUMENT_TYPE>ucb.vote</KYV_DE_DOCUMENT_TYPE><p>__q__</p>"
                                        "<p><input type=button value=\"\xc4\xe0\" status=2> <input type=button "
                                        "value=\"\xcd\xe5\xf2\"></p><edit v>"));
        StartServer("kyvadtypes = 1005\n");
        ASSERT_TRUE(Model.Connected);
        Model.Client.GetOrCreateCatalog(14);
        char tmpl[] = "/tmp/kyv-ucb-e2e-XXXXXX";
        Folder = mkdtemp(tmpl);
        Db = std::make_unique<TADOSimpleBridge>(Folder + "/history.mdb");
        Db->ScriptResource = "SQL_HISTORY";
        ASSERT_TRUE(Db->Connect()) << Db->LastError();
    }
    void TearDown() override
    {
        // As the program does: the requests object goes before the session
        // (the test waits for its sends to complete first).
        Cb.reset();
        Receiver.reset();
        Objects.reset();
        sessions_.clear();
        Db.reset();
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
        kyvtest::KyvdFixture::TearDown();
    }
    TOnlineClient* Online(uint32_t user)
    {
        TOnlineClient* s = AddSession(user, kPass, kKey);
        s->SetStatusText("OnLine");
        EXPECT_TRUE(PumpEventsUntil([&] { return s->IsOnline(); }, 30000)) << Log();
        return s;
    }
    void Attach(TOnlineClient* s)
    {
        // The catalogue from the server: the skins arrive with it.
        Receiver = forumtest::ReceiveCatalogue(&Model.Client, s, Service);
        ASSERT_TRUE(PumpEventsUntil(
            [&] {
                TBaseElement* skin = Model.Client.FindElement(1, 14);
                return skin && !skin->IsPlaceholder();
            },
            30000))
            << Log();
        // The user's own server-kept object names the ids of the requests
        // the server hands him.
        Objects = std::make_unique<TOnlineObjContainer>();
        Objects->SetBridge(Db.get());
        Objects->SetOnlineClient(s);
        Objects->OwnObject();
        Objects->RequestObjects(false);
        ASSERT_TRUE(PumpEventsUntil([&] { return Objects->OwnObjectLoaded(); }, 30000)) << Log();
        Cb = std::make_unique<TKYVUserCallBack>(nullptr);
        Cb->OnlineObjects = Objects.get();
        Cb->SetOnlineClient(s);
        Cb->SetHistoryBridge(Db.get());
        Cb->SetCatalogClient(&Model.Client);
        Cb->SetListening(true);
        Cb->Start();
        ASSERT_TRUE(PumpEventsUntil([&] { return Cb->IsDone(); }, 30000)) << Log();
        EXPECT_TRUE(Cb->Subscribed());
    }
    bool Send(TOnlineClient* from, const std::string& record)
    {
        TSendWait w;
        from->AddJob(new TSIPMJob(0, 0, 1002, kType, record, 0x7FFFFFFF, TJobEvent(&w, &TSendWait::Done)));
        PumpEventsUntil([&] { return w.done; }, 30000);
        return w.ok;
    }
    std::string Dump()
    {
        std::string out = "ucb rows " + std::to_string(Cb->Store().AllRows().size()) + " batches " +
                          std::to_string(Cb->Worker()->BatchesDone()) + "\n";
        for (const char* t : {"SELECT serverid, msgno, type, kyvid, flag FROM infomsg", "SELECT user_id, type, typepm, guid FROM userguids"}) {
            out += std::string(t) + ":\n";
            for (const auto& row : Rows(t)) {
                for (const auto& v : row) out += v + " ";
                out += "\n";
            }
        }
        return out;
    }
    bool Row(uint8_t n, TUcbRow& r) { return Cb->Store().ReadRow(50, GuidToHex(Sid(n)), r); }
    int Status(uint8_t n)
    {
        TUcbRow r;
        return Row(n, r) ? r.Status : -100;
    }
    bool Shows(uint8_t n)
    {
        return Cb->RequestWindow() && Cb->CurrentSid() == GuidToHex(Sid(n));
    }
    void Press(const std::string& caption)
    {
        ASSERT_NE(Cb->RequestWindow(), nullptr);
        for (QWidget* w : Cb->RequestWindow()->Widget()->findChildren<QWidget*>())
            if (auto* b = dynamic_cast<TButton*>(TControl::FromWidget(w)); b && b->Caption() == caption) {
                b->Click();
                return;
            }
        FAIL() << "no button " << caption;
    }

    kyv_model_test::TModelWithDb Model;
    std::string Folder;
    std::unique_ptr<TADOSimpleBridge> Db;
    std::unique_ptr<TOnlineObjContainer> Objects;
    std::unique_ptr<TKYVCatalogRcv> Receiver;
    forumtest::TServiceMessages Service;
    std::unique_ptr<TKYVUserCallBack> Cb;
};

TEST_F(UserCallBackE2ETest, ServiceRequestsShownAnsweredWithdrawnAndGuarded)
{
    TOnlineClient* service = Online(1001);
    TOnlineClient* other = Online(1003);
    // One request waits on the server before 1002 comes online: fetched.
    ASSERT_TRUE(Send(service, Record(21, 1, 0, Request(W("Подтвердите <сделку> №1 & \"сумму\""))))) << Log();
    Attach(Online(1002));
    ASSERT_TRUE(PumpEventsUntil([&] { return Shows(1); }, 30000)) << Log() << Dump();
    EXPECT_NE(Cb->RequestBrowser()->Root->GetText().find(W("Подтвердите <сделку> №1 & \"сумму\"")),
              std::string::npos);

    // Pushed while online: the next, one of the future, one without its skin.
    const int64_t future = int64_t(time(nullptr)) + 3600;
    ASSERT_TRUE(Send(service, Record(21, 2, 0, Request(W("Второй")))));
    ASSERT_TRUE(Send(service, Record(21, 3, 0, Request("later", "ucb.vote", future))));
    ASSERT_TRUE(Send(service, Record(21, 4, 0, Request("poll", "ucb.poll"))));
    ASSERT_TRUE(PumpEventsUntil([&] { return Status(2) == 0 && Status(3) == 0 && Status(4) == 0; }, 30000))
        << Log() << Dump();
    EXPECT_TRUE(Shows(1)) << "the window stays with its request";

    // The answer: stored, sent to the server and confirmed; the server's
    // copy of it comes back and is skipped (it would reset the send state).
    Press(W("Да"));
    EXPECT_EQ(Status(1), 2);
    ASSERT_TRUE(PumpEventsUntil([&] { return Shows(2); }, 30000));
    TUcbRow r;
    ASSERT_TRUE(PumpEventsUntil([&] { return Row(1, r) && r.SendStatus == 2; }, 30000)) << Log();
    const int batches = Cb->Worker()->BatchesDone();
    PumpEventsUntil([&] { return Cb->Worker()->BatchesDone() > batches; }, 10000);
    ASSERT_TRUE(Row(1, r));
    EXPECT_EQ(r.SendStatus, 2);
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.AnswerUserId, 1002);

    // A status from another user is ignored; the service withdraws the
    // request shown and the window goes.
    ASSERT_TRUE(Send(other, Record(24, 2, 9, "<x>1</x>")));
    ASSERT_TRUE(Send(other, Record(125, 2)));
    const int before = Cb->Worker()->BatchesDone();
    ASSERT_TRUE(PumpEventsUntil([&] { return Cb->Worker()->BatchesDone() > before; }, 30000));
    EXPECT_EQ(Status(2), 0);
    EXPECT_TRUE(Shows(2));
    ASSERT_TRUE(Send(service, Record(125, 2)));
    // The walk goes on: the request of the future is left, the one whose
    // skin is missing is marked.
    ASSERT_TRUE(PumpEventsUntil([&] { return Status(2) == -100 && !Cb->RequestWindow() && Status(4) == -10; }, 30000))
        << Log();
    EXPECT_EQ(Status(3), 0);

    // The skin arrives: the web side adds it to the server's catalogue, the
    // server pushes it, and the request that waited for it is shown.
    WebCatalogueMessage(kCatalogGroup, 1000000,
                        SkinMessage(2, "poll",
                                    "<KYV_DE_DOCUMENT_TYPE>ucb.poll</KYV_DE_DOCUMENT_TYPE><p>__q__</p>"
                                    "<input type=button value=OK><edit p>"));
    ASSERT_TRUE(PumpEventsUntil([&] { return Shows(4); }, 60000)) << Log();
    Press("OK");
    ASSERT_TRUE(PumpEventsUntil([&] { return !Cb->RequestWindow(); }, 30000));
    EXPECT_EQ(Status(4), 1);
    ASSERT_TRUE(PumpEventsUntil([&] { return Row(4, r) && r.SendStatus == 2 && Cb->AnswersInFlight() == 0; }, 30000))
        << Log();
    // The request of the future still waits.
    EXPECT_EQ(Status(3), 0);
    Cb->Now = [future] { return future; };
    Cb->ShowNextRequest();
    EXPECT_TRUE(Shows(3));
    ASSERT_TRUE(PumpEventsUntil([&] { return !Cb->IsBusy() && Cb->AnswersInFlight() == 0; }, 30000));
}

}  // namespace
