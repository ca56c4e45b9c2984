// The forum exchange against the real kyvd on a private MariaDB, read
// rights given through kyvadmin: 1001 and 1002 subscribe, 1001 posts and
// 1002 gets the notice pushed, unread; a delete of it sent by 1003 changes
// nothing; after a restart of 1002 only the newer notice is fetched, by
// the numbers kept. With the forums made in the server's catalogue (the
// web side's catalogue message): an important notice reaches 1002's tray,
// his read mark follows him to his second installation, and so does his
// unsubscription of a default forum; 1001 edits, prolongs and deletes his
// notice and 1002 follows each.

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
#include "SDK/UnitPath.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "catalogue/MsgsIDStorage.h"
#include "IPM/forums/tests/catalogue_service.h"
#include "controls/TrayInformers.h"
#include "platform/core/cp1251.h"
#include "platform/msg/msg.h"
#include "platform/ui/tray.h"
#include "session/OnlineObjects.h"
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
// Made in the server's catalogue: a default forum anyone may read, and one
// whose right code no user here holds.
constexpr int kTalkId = 6, kTalkType = 121;
constexpr int kDealersId = 7, kDealersType = 122;
constexpr uint32_t kCatalogGroup = 1005;
const char kReaderRight[] = "R1";

using forumtest::TServiceMessages;

// The forums catalogue as the web side leaves it for the server: the
// notices forum (for holders of R1, important notices, subscribed by
// default), a default talk forum and the dealers' forum.
std::string ForumCatalogue()
{
  using forumtest::ElementRecord;
  return forumtest::CatalogueMessage(
      ElementRecord(9, kForumId, W("Объявления"),
                    "<msg_type>120</msg_type><rights>R1, R2</rights><important>1</important>"
                    "<defsubscribe>1</defsubscribe>") +
      ElementRecord(9, kTalkId, W("Курилка"), "<msg_type>121</msg_type><defsubscribe>1</defsubscribe>") +
      ElementRecord(9, kDealersId, W("Дилеры"), "<msg_type>122</msg_type><rights>R9</rights><defsubscribe>1</defsubscribe>"));
}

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

// One installation of a user that takes its forums from the server's
// catalogue: its own data folder with catalogue and history databases, the
// catalogue receiver, the server-kept objects and the forum controller.
struct TServedInstallation {
  std::string Folder;
  std::unique_ptr<TBaseCatalogClient> Model;
  std::unique_ptr<TADOSimpleBridge> Db;
  TMsgsIDStorage Ids;
  std::unique_ptr<TOnlineObjContainer> Objects;
  std::unique_ptr<TKYVCatalogRcv> Receiver;
  TServiceMessages Service;
  std::unique_ptr<TForumController> Forums;
  TOnlineClient* Session = nullptr;

  TForumElement* Forum(int id) const
  {
    TBaseCatalog* cat = Model ? Model->GetCatalog(9) : nullptr;
    return cat ? dynamic_cast<TForumElement*>(cat->FindElement(id)) : nullptr;
  }
  bool Stored(uint32_t ser, uint32_t num, TStoredNotice* out = nullptr)
  {
    TStoredNotice n;
    const bool ok = Forums && Forums->Store()->GetNotice(ser, num, n);
    if (out) *out = n;
    return ok;
  }
  void Close()
  {
    Forums.reset();
    Receiver.reset();
    if (Objects) Objects->SetOnlineClient(nullptr);
    Objects.reset();
    Ids.SetBridge(nullptr);
    Db.reset();
    Model.reset();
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
    WebCatalogueMessage(kCatalogGroup, 1, ForumCatalogue());
    StartServer("kyvadtypes = 1005\n");
    // The server's web fetch has taken the forums into its catalogue before
    // any client logs in (so they come with the catalogue's load, not also
    // pushed while a client starts).
    ASSERT_TRUE(PumpEventsUntil([&] { return Value("SELECT COUNT(*) FROM elements WHERE cat_id=9") == "3"; }, 30000))
        << Log();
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
                            " 121:0x3FFF 1005:0x2000 inforight 1002 " + g +
                            ":0x2000 50:0x3FFF 121:0x2000 122:0x2000 1005:0x2000 inforight 1003 " + g + ":0x3FFF";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd << "\n" << Log();
  }
  void TearDown() override
  {
    for (auto* i : {&a_, &b_, &c_})
      if (*i) (*i)->Close();
    for (auto* i : {&sb2_, &sb1_, &sa_})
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

  // Sets the installation up in its own folder, online, with the forums of
  // the server's catalogue and the user's subscription object loaded, its
  // controller through its first exchange. `created`: a new history file.
  void Serve(TServedInstallation& i, const std::string& name, uint32_t user)
  {
    i.Folder = folder_ + "/" + name + "/";
    std::filesystem::create_directories(i.Folder);
    i.Model = std::make_unique<TBaseCatalogClient>();
    i.Model->SetDataFolder(i.Folder);
    ASSERT_TRUE(i.Model->Bridge()->Connect()) << i.Model->Bridge()->LastError();
    i.Model->SetCurrentUserID(static_cast<int>(user));
    ASSERT_NE(dynamic_cast<TCatalogForums*>(i.Model->GetOrCreateCatalog(9)), nullptr);
    i.Db = std::make_unique<TADOSimpleBridge>(i.Folder + "history.mdb");
    i.Db->ScriptResource = "SQL_HISTORY";
    ASSERT_TRUE(i.Db->Connect()) << i.Db->LastError();
    i.Ids.SetBridge(i.Db.get());
    i.Session = AddSession(user, kPass, kKey);
    i.Objects = std::make_unique<TOnlineObjContainer>();
    i.Objects->SetBridge(i.Db.get());
    i.Objects->SetOnlineClient(i.Session);
    i.Session->SetStatusText("OnLine");
    ASSERT_TRUE(PumpEventsUntil([&] { return i.Session->IsOnline(); }, 30000)) << Log();
    i.Receiver = forumtest::ReceiveCatalogue(i.Model.get(), i.Session, i.Service);
    ASSERT_TRUE(PumpEventsUntil(
        [&] {
          for (int id : {kForumId, kTalkId, kDealersId})
            if (!i.Forum(id) || i.Forum(id)->IsPlaceholder()) return false;
          return true;
        },
        30000))
        << Log();
    i.Forums = std::make_unique<TForumController>();
    i.Forums->SetCatalog(dynamic_cast<TCatalogForums*>(i.Model->GetCatalog(9)));
    i.Forums->HasRight = [](const std::string& code) { return code == kReaderRight; };
    i.Forums->SetOnlineObjects(i.Objects.get());
    TOnlineObjInfo* subscriptions = i.Forums->SubscriptionObject();
    ASSERT_NE(subscriptions, nullptr);
    i.Objects->RequestObjects(false);
    ASSERT_TRUE(PumpEventsUntil([&] { return (subscriptions->Marks & kObjMarkLoaded) != 0; }, 30000)) << Log();
    i.Forums->SetDatabase(i.Db.get(), &i.Ids, static_cast<int>(user), i.Db->Created());
    i.Forums->Attach(i.Session);
    ASSERT_TRUE(PumpEventsUntil([&] { return i.Forums->IsDone(); }, 30000)) << Log();
    ASSERT_EQ(i.Forums->SubscribedForums().count(kForumId), 1u);
  }
  // Waits until the worker has applied everything queued.
  bool Settled(TForumController& f)
  {
    return PumpEventsUntil(
        [&] { return !f.IsBusy() && f.Worker()->QueueLength() == 0 && !f.Worker()->IsBusy(); }, 30000);
  }

  std::string folder_;
  std::unique_ptr<TServedInstallation> sa_, sb1_, sb2_;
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

TEST_F(ForumExchangeE2ETest, TrayReadMarksAndSubscriptionsFollowTheUserAuthorEditsProlongsDeletes)
{
  // The tray through its recording backend, for this test only.
  struct TTray {
    TRecordingTrayBackend Fake;
    TTray()
    {
      SetTrayBackend(&Fake);
      AcquireInformers();
    }
    ~TTray()
    {
      ReleaseInformers();
      SetTrayBackend(nullptr);
    }
  } trayOwner;
  TRecordingTrayBackend& tray = trayOwner.Fake;
  ASSERT_NE(Informers(), nullptr);
  const auto trayEntry = [] { return Informers()->Find(0, kInformerNotices, kForumId, 0); };

  // 1001's installation first: 1002's controller hears the bus after his
  // (both live in this one process), so the tray shows 1002's count.
  sa_ = std::make_unique<TServedInstallation>();
  Serve(*sa_, "a", 1001);
  sb1_ = std::make_unique<TServedInstallation>();
  Serve(*sb1_, "b1", 1002);
  // Access from the right codes: the dealers' forum is not his.
  EXPECT_TRUE(sb1_->Forum(kForumId)->Access);
  EXPECT_FALSE(sb1_->Forum(kDealersId)->Access);
  EXPECT_EQ(sb1_->Forums->SubscribedForums().count(kDealersId), 0u);
  ASSERT_EQ(sb1_->Forums->SubscribedForums().count(kTalkId), 1u) << "a default forum";

  // 1002 leaves the default talk forum: his object keeps "0" on the server
  // and the controller unsubscribes it.
  TOnlineObjInfo* subscriptions = sb1_->Forums->SubscriptionObject();
  sb1_->Forums->SetSubscribed(sb1_->Forum(kTalkId), false);
  ASSERT_TRUE(PumpEventsUntil([&] { return sb1_->Forums->SubscribedForums().count(kTalkId) == 0; }, 30000));
  ASSERT_TRUE(PumpEventsUntil(
      [&] { return subscriptions->LocalMarker == 0 && !(subscriptions->Flags & kObjFlagModified); }, 30000))
      << Log();

  // 1001 posts an important notice: pushed to 1002 unread and important,
  // and the tray tells of it.
  TForumElement* forumA = sa_->Forum(kForumId);
  TSendWait first;
  sa_->Forums->OnSendDone = [&](TIdJob* j) { first.Done(j); };
  TForumNotice notice;
  notice.Subject = W("Собрание");
  notice.Body = W("Акционеры собираются в пятницу");
  notice.Important = true;
  std::string error;
  ASSERT_TRUE(sa_->Forums->SendNotice(notice, forumA, error)) << error;
  ASSERT_TRUE(PumpEventsUntil([&] { return first.done; }, 30000)) << Log();
  ASSERT_TRUE(first.ok) << Log();
  ASSERT_TRUE(PumpEventsUntil([&] { return sb1_->Stored(first.server, first.number); }, 30000)) << Log();
  TStoredNotice got;
  sb1_->Stored(first.server, first.number, &got);
  EXPECT_TRUE(got.Unread);
  EXPECT_TRUE(got.Important);
  ASSERT_TRUE(PumpEventsUntil([&] { return trayEntry() != nullptr; }, 30000));
  EXPECT_EQ(sb1_->Forum(kForumId)->ImportantUnread(), 1);
  bool told = false;
  for (const auto& call : tray.Calls())
    told = told || call.Data.Tip.find(W("Есть важные объявления")) != std::string::npos;
  EXPECT_TRUE(told);

  // 1002 reads it (as the page does once it was shown long enough): the
  // tray entry goes; the report's timer is armed and fires here (its 30 s
  // cut short); the report is confirmed.
  sb1_->Forums->ReadingSynch().MarkNoticeRead(first.server, first.number, got.DateBeg);
  sb1_->Forums->RecountUnread();
  ASSERT_TRUE(PumpEventsUntil([&] { return trayEntry() == nullptr; }, 30000));
  ASSERT_TRUE(sb1_->Forums->ReadingSynch().TimerEnabled());
  sb1_->Forums->ReadingSynch().TimerTick(nullptr);
  ASSERT_TRUE(PumpEventsUntil(
      [&] {
        return !sb1_->Forums->ReadingSynch().Sending() && sb1_->Forums->Store()->ReadMarks(kForumReadHere).empty();
      },
      30000))
      << Log();

  // 1002's second installation (a new data folder) logs in after the
  // first left: the notice arrives read, the talk forum stays unsubscribed.
  sb1_->Close();
  DropSession(sb1_->Session);
  sb2_ = std::make_unique<TServedInstallation>();
  Serve(*sb2_, "b2", 1002);
  EXPECT_FALSE(sb2_->Forum(kTalkId)->Subscribed);
  EXPECT_EQ(sb2_->Forums->SubscriptionObject()->Tags().ReadValue(std::to_string(kTalkId)), "0");
  EXPECT_EQ(sb2_->Forums->SubscribedForums().count(kTalkId), 0u);
  EXPECT_EQ(sb2_->Forums->SubscribedForums().count(kDealersId), 0u);
  ASSERT_TRUE(PumpEventsUntil([&] { return sb2_->Stored(first.server, first.number, &got) && !got.Unread; }, 30000))
      << "stored: " << sb2_->Stored(first.server, first.number) << "\n"
      << Log();
  ASSERT_TRUE(Settled(*sb2_->Forums));
  EXPECT_EQ(sb2_->Forum(kForumId)->UnreadCount(), 0);
  EXPECT_EQ(trayEntry(), nullptr);

  // 1001 edits his notice; the window that sent it is told when it is done.
  std::vector<std::pair<WPARAM, LPARAM>> told1123;
  const HWND starter = AllocateHWnd([&](TMessage& m) {
    if (m.Msg == kForumJobDoneMsg) told1123.emplace_back(m.WParam, m.LParam);
  });
  TSendWait edit;
  sa_->Forums->OnSendDone = [&](TIdJob* j) { edit.Done(j); };
  TForumNotice changed = notice;
  changed.Body = W("Акционеры собираются в понедельник");
  changed.RefKind = kForumRefEdit;
  changed.RefServerId = first.server;
  changed.RefNumber = first.number;
  ASSERT_TRUE(sa_->Forums->SendNotice(changed, forumA, error, starter)) << error;
  ASSERT_TRUE(PumpEventsUntil([&] { return edit.done; }, 30000)) << Log();
  ASSERT_TRUE(edit.ok) << Log();
  ASSERT_EQ(told1123.size(), 1u);
  EXPECT_EQ(told1123[0].second, 0);
  DeallocateHWnd(starter);
  ASSERT_TRUE(PumpEventsUntil(
      [&] { return sb2_->Stored(edit.server, edit.number) && !sb2_->Stored(first.server, first.number); }, 30000))
      << Log();
  TStoredNotice edited;
  sb2_->Stored(edit.server, edit.number, &edited);
  EXPECT_EQ(edited.Body, changed.Body);
  EXPECT_EQ(edited.IncrementId, got.IncrementId) << "the chain is kept";
  EXPECT_EQ(edited.DateBeg, got.DateBeg);
  // Its edit history on 1002's side: the first version, the line, the
  // current one.
  std::string history;
  sb2_->Forums->ShowHistory = [&](const std::string&, const std::string& text) { history = text; };
  EXPECT_TRUE(sb2_->Forums->ShowNoticeHistory("about.boardmsg:" + FormatMsgNumber(edit.server, edit.number)));
  const size_t old = history.find(notice.Body), line = history.find("--------------------------"),
               now = history.find(changed.Body);
  ASSERT_NE(old, std::string::npos) << cp1251_to_utf8(history);
  ASSERT_NE(line, std::string::npos);
  ASSERT_NE(now, std::string::npos);
  EXPECT_LT(old, line);
  EXPECT_LT(line, now);

  // 1001 prolongs it: a new copy, the old one deleted, on both sides.
  TStoredNotice mine;
  ASSERT_TRUE(PumpEventsUntil([&] { return sa_->Stored(edit.server, edit.number, &mine); }, 30000));
  TSendWait prolong;
  sa_->Forums->OnSendDone = [&](TIdJob* j) { prolong.Done(j); };
  ASSERT_TRUE(sa_->Forums->DeleteNotices({mine}, forumA, error, true)) << error;
  ASSERT_TRUE(PumpEventsUntil([&] { return prolong.done; }, 30000)) << Log();
  ASSERT_TRUE(prolong.ok) << Log();
  ASSERT_TRUE(PumpEventsUntil(
      [&] {
        TStoredNotice o;
        return sb2_->Stored(prolong.server, prolong.number) && sb2_->Stored(edit.server, edit.number, &o) &&
               o.Status == kNoticeDeleted;
      },
      30000))
      << Log();
  TStoredNotice again;
  sb2_->Stored(prolong.server, prolong.number, &again);
  EXPECT_EQ(again.Status, kNoticePresent);
  EXPECT_EQ(again.Subject, notice.Subject);
  EXPECT_EQ(again.Body, changed.Body);
  EXPECT_TRUE(again.Important) << "the forum takes important notices";
  sb2_->Stored(edit.server, edit.number, &edited);
  EXPECT_TRUE(edited.Subject.empty());
  EXPECT_TRUE(edited.Body.empty());

  // 1001 deletes the prolonged one: gone on 1002's side too.
  ASSERT_TRUE(PumpEventsUntil([&] { return sa_->Stored(prolong.server, prolong.number, &mine); }, 30000));
  TSendWait del;
  sa_->Forums->OnSendDone = [&](TIdJob* j) { del.Done(j); };
  ASSERT_TRUE(sa_->Forums->DeleteNotices({mine}, forumA, error, false)) << error;
  ASSERT_TRUE(PumpEventsUntil([&] { return del.done; }, 30000)) << Log();
  ASSERT_TRUE(del.ok) << Log();
  ASSERT_TRUE(PumpEventsUntil(
      [&] {
        TStoredNotice o;
        return sb2_->Stored(prolong.server, prolong.number, &o) && o.Status == kNoticeDeleted;
      },
      30000))
      << Log();
  ASSERT_TRUE(sa_->Stored(prolong.server, prolong.number, &mine));
  EXPECT_EQ(mine.Status, kNoticeDeleted) << "the author sees it at once";

  // 1001 writes in the talk forum, which 1002 left; 1002 takes it again:
  // subscribed and its notices fetched at once.
  TSendWait talk;
  sa_->Forums->OnSendDone = [&](TIdJob* j) { talk.Done(j); };
  TForumNotice chat;
  chat.Subject = W("Обед");
  chat.Body = W("Кто идёт в столовую?");
  ASSERT_TRUE(sa_->Forums->SendNotice(chat, sa_->Forum(kTalkId), error)) << error;
  ASSERT_TRUE(PumpEventsUntil([&] { return talk.done; }, 30000)) << Log();
  ASSERT_TRUE(talk.ok) << Log();
  sa_->Forums->OnSendDone = nullptr;
  ASSERT_TRUE(Settled(*sb2_->Forums));
  EXPECT_FALSE(sb2_->Stored(talk.server, talk.number)) << "not pushed while unsubscribed";
  sb2_->Forums->SetSubscribed(sb2_->Forum(kTalkId), true);
  ASSERT_TRUE(PumpEventsUntil([&] { return sb2_->Stored(talk.server, talk.number, &got); }, 30000)) << Log();
  EXPECT_EQ(got.ForumId, kTalkId);
  EXPECT_EQ(sb2_->Forums->FetchedForums().count(kTalkId), 1u);

  sa_->Close();
  sb2_->Close();
}

}  // namespace
