// The forum exchange against the real kyvd on a private MariaDB, read
// rights given through kyvadmin: 1001 and 1002 subscribe, 1001 posts and
// 1002 gets the notice pushed, unread; a delete of it sent by 1003 changes
// nothing; after a restart of 1002 only the newer notice is fetched, by
// the numbers kept.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "IPM/forums/ForumController.h"
#include "IPM/forums/ForumRecords.h"
#include "IPM/forums/ForumStore.h"
#include "IPM/forums/ForumThread.h"
#include "SDK/ADOSimpleBridge.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "catalogue/MsgsIDStorage.h"
#include "platform/core/cp1251.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"
#include "platform/ui/tests/ui_harness.h"
#include "session/tests/e2e_fixture.h"

namespace {

const uint8_t kPass[16] = {'s', 'e', 'c', 'r', 'e', 't', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '!'};
const uint8_t kKey[16] = {0xA1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr int kUserRights = 1 | 4;
constexpr int kAdminRights = 0xFF47 | 8;
constexpr int kMsgType = 120;
constexpr int kForumId = 5;

const bool kScripts = [] {
  SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql/");
  return true;
}();

// One user's installation: history database, numbers kept, forums
// catalogue and the forum controller.
struct TInstallation {
  std::unique_ptr<TADOSimpleBridge> Db;
  TMsgsIDStorage Ids;
  TBaseCatalogClient Catalogs;
  std::unique_ptr<TForumController> Forums;
  TForumElement* Forum = nullptr;

  void Open(const std::string& file, int user, bool created)
  {
    Db = std::make_unique<TADOSimpleBridge>(file);
    Db->ScriptResource = "SQL_HISTORY";
    ASSERT_TRUE(Db->Connect()) << Db->LastError();
    Ids.SetBridge(Db.get());
    auto* cat = dynamic_cast<TCatalogForums*>(Catalogs.GetOrCreateCatalog(9));
    ASSERT_NE(cat, nullptr);
    Forum = dynamic_cast<TForumElement*>(
        cat->AddElement(kForumId, W("Объявления"), 0,
                        "<msg_type>" + std::to_string(kMsgType) + "</msg_type><defsubscribe>1</defsubscribe>"));
    ASSERT_NE(Forum, nullptr);
    ASSERT_EQ(Forum->MsgType(), kMsgType);
    Forums = std::make_unique<TForumController>();
    Forums->SetCatalog(cat);
    Forums->SetDatabase(Db.get(), &Ids, user, created);
  }
  void Close()
  {
    Forums.reset();
    Ids.SetBridge(nullptr);
    Db.reset();
  }
  bool Stored(uint32_t ser, uint32_t num, TStoredNotice* out = nullptr)
  {
    TStoredNotice n;
    const bool ok = Forums->Store()->GetNotice(ser, num, n);
    if (out) *out = n;
    return ok;
  }
};

struct TSendWait : TObject {
  bool done = false, ok = false;
  uint32_t server = 0, number = 0;
  void Done(TIdJob* j)
  {
    done = true;
    ok = !j->HasError();
    const TIdJob* first = j;
    if (auto* g = dynamic_cast<TGroupOfJobs*>(j)) first = g->FirstJob();
    if (auto* o = dynamic_cast<const TOnlineJob*>(first)) {
      server = o->ServerId;
      number = o->MsgNumber;
      ok = ok && !o->HasError();
    }
  }
};

class ForumExchangeE2ETest : public kyvsession::TSessionE2EFixture {
 protected:
  // The client's catalogue elements announce their changes through the
  // desktop's application.
  static void SetUpTestSuite() { uitest::App(); }
  static void TearDownTestSuite() {}
  void SetUp() override
  {
    kyvtest::KyvdFixture::SetUp();
    AddUser(1000, kPass, kAdminRights);
    for (uint32_t u : {1001u, 1002u, 1003u}) AddUser(u, kPass, kUserRights);
    StartServer();
    char tmpl[] = "/tmp/kyv-forum-e2e-XXXXXX";
    folder_ = mkdtemp(tmpl);
    // Read rights on the forum's group (and posting for the writers) and
    // on the read marks' group, set the way the administrator sets them.
    const std::string pw = folder_ + "/admin.pw";
    {
      std::ofstream f(pw);
      for (uint8_t b : kPass) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02X", b);
        f << hex;
      }
    }
    const std::string g = std::to_string(kMsgType);
    const std::string cmd = std::string(KYVADMIN_PATH) + " --send 127.0.0.1:" + std::to_string(port_) +
                            " --as 1000 --password-file " + pw + " inforight 1001 " + g + ":0x3FFF 50:0x3FFF" +
                            " inforight 1002 " + g + ":0x2000 50:0x3FFF inforight 1003 " + g + ":0x3FFF";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd << "\n" << Log();
  }
  void TearDown() override
  {
    for (auto* i : {&a_, &b_, &c_})
      if (*i) (*i)->Close();
    sessions_.clear();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    kyvtest::KyvdFixture::TearDown();
  }
  TOnlineClient* Online(uint32_t user) { return OnlineSession(user, kPass, kKey); }
  void Offline(TOnlineClient* session) { DropSession(session); }
  // Attached and through its first exchange (subscribed, fetched).
  void Join(TInstallation& i, TOnlineClient* s)
  {
    i.Forums->Attach(s);
    ASSERT_TRUE(PumpEventsUntil([&] { return i.Forums->IsDone(); }, 30000)) << Log();
    ASSERT_EQ(i.Forums->SubscribedForums().count(kForumId), 1u);
  }
  void Post(TInstallation& i, const std::string& subject, const std::string& body, TSendWait& w)
  {
    i.Forums->OnSendDone = [&w](TIdJob* j) { w.Done(j); };
    TForumNotice n;
    n.Subject = subject;
    n.Body = body;
    std::string error;
    EXPECT_TRUE(i.Forums->SendNotice(n, i.Forum, error)) << error;
    EXPECT_TRUE(PumpEventsUntil([&] { return w.done; }, 30000)) << Log();
    i.Forums->OnSendDone = nullptr;
  }

  std::string folder_;
  std::unique_ptr<TInstallation> a_ = std::make_unique<TInstallation>(), b_ = std::make_unique<TInstallation>(),
                                 c_ = std::make_unique<TInstallation>();
};

TEST_F(ForumExchangeE2ETest, PostPushedUnreadForeignDeleteIgnoredRestartFetchesOnlyNew)
{
  TOnlineClient* sa = Online(1001);
  TOnlineClient* sb = Online(1002);
  a_->Open(folder_ + "/1001.mdb", 1001, true);
  b_->Open(folder_ + "/1002.mdb", 1002, true);
  Join(*a_, sa);
  Join(*b_, sb);

  // 1001 posts: applied at once on his side, pushed unread to 1002.
  TSendWait first;
  Post(*a_, W("Первое"), W("Текст первого объявления"), first);
  ASSERT_TRUE(first.ok) << Log();
  ASSERT_TRUE(PumpEventsUntil([&] { return a_->Stored(first.server, first.number); }, 30000));
  TStoredNotice mine;
  a_->Stored(first.server, first.number, &mine);
  EXPECT_FALSE(mine.Unread);
  ASSERT_TRUE(PumpEventsUntil([&] { return b_->Stored(first.server, first.number); }, 30000)) << Log();
  TStoredNotice got;
  b_->Stored(first.server, first.number, &got);
  EXPECT_TRUE(got.Unread);
  EXPECT_EQ(got.SenderId, 1001);
  EXPECT_EQ(got.Subject, W("Первое"));
  EXPECT_EQ(got.Body, W("Текст первого объявления"));
  EXPECT_EQ(got.ForumId, kForumId);
  PumpEventsUntil([&] { return b_->Forum->UnreadCount() == 1; }, 10000);
  EXPECT_EQ(b_->Forum->UnreadCount(), 1);

  // 1003 sends a delete of 1001's notice: 1002 receives it and keeps the notice.
  TOnlineClient* sc = Online(1003);
  c_->Open(folder_ + "/1003.mdb", 1003, true);
  Join(*c_, sc);
  const int batches = b_->Forums->Worker()->BatchesDone();
  const int items = b_->Forums->Worker()->ItemsApplied();
  std::string del;
  ASSERT_TRUE(BuildDeleteRecord(first.server, first.number, del));
  TSendWait w;
  sc->AddJob(new TSIPMJob(0, 0, 1003, ForumNoticeTypeCode(kMsgType), del, -1, TJobEvent(&w, &TSendWait::Done)));
  ASSERT_TRUE(PumpEventsUntil([&] { return w.done; }, 30000));
  ASSERT_TRUE(w.ok) << Log();
  ASSERT_TRUE(PumpEventsUntil(
      [&] { return b_->Forums->Worker()->ItemsApplied() > items && b_->Forums->Worker()->BatchesDone() > batches; },
      30000))
      << Log();
  b_->Stored(first.server, first.number, &got);
  EXPECT_EQ(got.Status, kNoticePresent);
  EXPECT_EQ(got.Body, W("Текст первого объявления"));

  // 1002 goes away; 1001 posts again; 1002 comes back on the same database
  // and fetches by the numbers kept: only the new notice arrives. (The
  // first notice is dropped locally: a fetch from the start would bring it
  // back.)
  std::string packed;
  ASSERT_GT(b_->Ids.ReadLastIDs(kMsgType, packed), 0);
  ASSERT_TRUE(b_->Forums->Store()->RemoveNotice(first.server, first.number));
  const std::string file = b_->Db->FileName();
  b_->Close();
  Offline(sb);
  TSendWait second;
  Post(*a_, W("Второе"), W("Текст второго"), second);
  ASSERT_TRUE(second.ok);
  sb = Online(1002);
  b_ = std::make_unique<TInstallation>();
  b_->Open(file, 1002, false);
  Join(*b_, sb);
  ASSERT_TRUE(PumpEventsUntil([&] { return b_->Stored(second.server, second.number); }, 30000)) << Log();
  b_->Stored(second.server, second.number, &got);
  EXPECT_TRUE(got.Unread);
  // Every answer of the exchange has been applied.
  ASSERT_TRUE(PumpEventsUntil(
      [&] { return b_->Forums->IsDone() && b_->Forums->Worker()->QueueLength() == 0 && !b_->Forums->Worker()->IsBusy(); },
      30000));
  EXPECT_FALSE(b_->Stored(first.server, first.number));
}

}  // namespace
