// Personal messages, presence objects and information messages through the
// real kyvd and a private MariaDB.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "protocol/commands.h"
#include "protocol/wire.h"
#include "server/tests/kyvd_fixture.h"
#include "server/tests/session.h"

namespace {

const uint8_t kPass[16] = {'s', 'e', 'c', 'r', 'e', 't', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '!'};
const uint8_t kKeyA[16] = {0xA1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kKeyB[16] = {0xB1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

constexpr uint32_t kAlice = 2001;
constexpr uint32_t kBob = 2002;
constexpr uint32_t kSystem = 500;     // a system account without the right to act for others
constexpr int kUserRights = 1 | 4;    // information messages; messages, history and objects
constexpr uint32_t kPersonal = 4;     // type code of a personal message (group 0, kind 4)
constexpr uint32_t kStatus = 1;       // own status
constexpr uint32_t kContacts = 24 * 256 + 3;  // a per-user object: the contact list
constexpr uint32_t kForum = 60;       // an information-message group every user may use

std::string Words(std::initializer_list<uint32_t> w) {
  std::string s;
  for (uint32_t x : w) kyv_put_u32(s, x);
  return s;
}

// A counted body: the length word, then the words.
std::string Counted(std::initializer_list<uint32_t> w) {
  std::string body = Words(w);
  std::string s;
  kyv_put_u32(s, static_cast<uint32_t>(body.size()));
  return s + body;
}

class MsgTest : public kyvtest::KyvdFixture {
 protected:
  void SetUp() override {
    kyvtest::KyvdFixture::SetUp();
    AddUser(kAlice, kPass, kUserRights);
    AddUser(kBob, kPass, kUserRights);
    AddUser(kSystem, kPass, kUserRights);
    StartServer("count_qt = 1\n");
  }

  // Logs in and comes online.
  void Online(Session* s, uint32_t uid, const uint8_t key[16], bool secure = false) {
    ASSERT_TRUE(s->Login(port_, uid, kPass, key, secure));
    ASSERT_TRUE(s->GoOnline());
  }

  kyv_confirm SendMessage(Session* s, uint32_t to, const std::string& text, uint32_t ref = 77) {
    kyv_confirm c{};
    EXPECT_TRUE(s->Sipm(ref, ref + 1, to, kPersonal, 0, text, &c));
    return c;
  }

  // Waits until the row of a message says it is (not) waiting for delivery.
  bool WaitIsNew(uint32_t msgno, const char* value) {
    for (int i = 0; i < 100; ++i) {
      if (Value("SELECT isnew FROM ipm WHERE serverid=7 AND msgno=" + std::to_string(msgno)) == value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(MsgTest, TwoClientsExchangeMessages) {
  Session alice, bob;
  Online(&alice, kAlice, kKeyA);
  Online(&bob, kBob, kKeyB, /*secure=*/true);
  kyv_confirm c = SendMessage(&alice, kBob, "hello, Bob");
  EXPECT_EQ(c.w[0], 77u);
  EXPECT_EQ(c.w[1], 78u);
  EXPECT_EQ(c.w[3], 0u);
  EXPECT_EQ(c.w[4], 7u);
  EXPECT_GT(c.w[5], 0u);
  kyv_record r;
  ASSERT_TRUE(bob.WaitRipm(&r));
  EXPECT_EQ(r.w[0], 7u);
  EXPECT_EQ(r.w[1], c.w[5]);
  EXPECT_EQ(r.w[2], kAlice);
  EXPECT_EQ(r.w[3], kPersonal);
  EXPECT_EQ(r.w[4], c.w[2]);
  EXPECT_EQ(r.data, "hello, Bob");
  // Waiting until Bob confirms it; delivered afterwards.
  EXPECT_EQ(Value("SELECT isnew FROM ipm WHERE msgno=" + std::to_string(c.w[5])), "1");
  ASSERT_TRUE(bob.Confirm(r));
  EXPECT_TRUE(WaitIsNew(c.w[5], "0"));
  // And back, with consecutive numbers.
  kyv_confirm back = SendMessage(&bob, kAlice, "hi, Alice");
  EXPECT_EQ(back.w[5], c.w[5] + 1);
  ASSERT_TRUE(alice.WaitRipm(&r));
  EXPECT_EQ(r.data, "hi, Alice");
}

TEST_F(MsgTest, OfflineRecipientGetsItsMessagesAtNextLogin) {
  Session alice;
  Online(&alice, kAlice, kKeyA);
  std::vector<uint32_t> numbers;
  for (int i = 0; i < 3; ++i) numbers.push_back(SendMessage(&alice, kBob, "waiting " + std::to_string(i)).w[5]);
  Session bob;
  Online(&bob, kBob, kKeyB);
  for (int i = 0; i < 3; ++i) {
    kyv_record r;
    ASSERT_TRUE(bob.WaitRipm(&r));
    EXPECT_EQ(r.w[1], numbers[static_cast<size_t>(i)]);
    EXPECT_EQ(r.data, "waiting " + std::to_string(i));
    ASSERT_TRUE(bob.Confirm(r));
  }
  for (uint32_t n : numbers) EXPECT_TRUE(WaitIsNew(n, "0"));
}

TEST_F(MsgTest, ClientKilledMidDeliveryLosesNothing) {
  Session alice;
  Online(&alice, kAlice, kKeyA);
  std::vector<uint32_t> numbers;
  {
    Session bob;
    Online(&bob, kBob, kKeyB);
    for (int i = 0; i < 4; ++i) numbers.push_back(SendMessage(&alice, kBob, "m" + std::to_string(i)).w[5]);
    // Bob reads two and confirms only the first; then his client dies.
    kyv_record r;
    ASSERT_TRUE(bob.WaitRipm(&r));
    ASSERT_TRUE(bob.Confirm(r));
    ASSERT_TRUE(bob.WaitRipm(&r));
    EXPECT_TRUE(WaitIsNew(numbers[0], "0"));
  }
  // The server notices the closed socket; then Bob comes back.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Session bob;
  Online(&bob, kBob, kKeyB);
  std::vector<uint32_t> again;
  kyv_record r;
  while (bob.WaitRipm(&r, 2000)) {
    again.push_back(r.w[1]);
    ASSERT_TRUE(bob.Confirm(r));
  }
  EXPECT_EQ(again, (std::vector<uint32_t>{numbers[1], numbers[2], numbers[3]}));
}

TEST_F(MsgTest, StatusChangeDoesNotQueueWaitingMessagesAgain) {
  Session alice;
  Online(&alice, kAlice, kKeyA);
  std::vector<uint32_t> numbers;
  for (int i = 0; i < 2; ++i) numbers.push_back(SendMessage(&alice, kBob, "w" + std::to_string(i)).w[5]);
  Session bob;
  Online(&bob, kBob, kKeyB);
  std::vector<kyv_record> got(2);
  ASSERT_TRUE(bob.WaitRipm(&got[0]));
  ASSERT_TRUE(bob.WaitRipm(&got[1]));
  // Not confirmed yet; a new status of Bob's brings nothing twice.
  kyv_confirm c;
  ASSERT_TRUE(bob.Sipm(0, 0, 0, kStatus, 0, "AWAY", &c));
  EXPECT_TRUE(bob.NothingPushed(700));
  for (const kyv_record& r : got) ASSERT_TRUE(bob.Confirm(r));
  for (uint32_t n : numbers) EXPECT_TRUE(WaitIsNew(n, "0"));
}

TEST_F(MsgTest, NewerLoginTakesOverTheOlderConnection) {
  Session older;
  Online(&older, kAlice, kKeyA);
  Session newer;
  ASSERT_TRUE(newer.Login(port_, kAlice, kPass, kKeyA));
  kyv_confirm c;
  ASSERT_TRUE(newer.Sipm(0, 0, 0, kStatus, 0, "OnLine", &c));
  EXPECT_EQ(c.w[3], 0u);
  // By the time the newer one is confirmed the older one has been ended.
  kyv_frame f;
  ASSERT_TRUE(older.Next(&f));
  EXPECT_EQ(f.cmd, C_END);
  EXPECT_EQ(kyv_get_u32(f.body.data()), 44u);
  EXPECT_FALSE(older.Next(&f, 2000));
  EXPECT_EQ(Value("SELECT is_online FROM user_online WHERE user_id=2001"), std::to_string(newer.rnd()));
  // Messages now reach the newer connection.
  Session bob;
  Online(&bob, kBob, kKeyB);
  SendMessage(&bob, kAlice, "to the new one");
  kyv_record r;
  ASSERT_TRUE(newer.WaitRipm(&r));
  EXPECT_EQ(r.data, "to the new one");
}

// The older connection is ended while a large push to it is still going
// out (its client reads nothing yet): the push leaves whole, then C_END 44.
TEST_F(MsgTest, OlderConnectionEndedMidPushGetsTheWholeFrameThenTheEnd) {
  // Every message is pushed at once, more than the sockets' buffers hold.
  StopServer();
  StartServer("count_qt = 1\nqueue_limit = 16777216\n");
  Session older;
  Online(&older, kAlice, kKeyA);
  int small = 4096;
  ASSERT_EQ(setsockopt(older.socket().fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  // Bodies that do not compress.
  std::mt19937 rnd(44);
  Session bob;
  Online(&bob, kBob, kKeyB);
  constexpr int kMessages = 8;
  for (int i = 0; i < kMessages; ++i) {
    std::string body(1000000, '\0');
    for (char& ch : body) ch = static_cast<char>(rnd());
    EXPECT_EQ(SendMessage(&bob, kAlice, body, 100 + i).w[3], 0u);
  }
  // The first pushes wait in the sockets; the newer login ends the older one.
  Session newer;
  ASSERT_TRUE(newer.Login(port_, kAlice, kPass, kKeyA));
  ASSERT_TRUE(newer.SipmSend(0, 0, 0, kStatus, 0, "OnLine"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int roomy = 4 << 20;
  ASSERT_EQ(setsockopt(older.socket().fd(), SOL_SOCKET, SO_RCVBUF, &roomy, sizeof roomy), 0);
  int pushed = 0;
  kyv_frame f;
  for (;;) {
    ASSERT_TRUE(older.Next(&f)) << "a frame after " << pushed << " whole pushes did not arrive whole";
    if (f.cmd != C_RIPM) break;
    ++pushed;
    EXPECT_EQ(f.body.size(), 24u + 1000000u);
  }
  EXPECT_GE(pushed, 1);
  EXPECT_EQ(f.cmd, C_END);
  ASSERT_EQ(f.body.size(), 4u);
  EXPECT_EQ(kyv_get_u32(f.body.data()), 44u);
  kyv_confirm c;
  ASSERT_TRUE(newer.SipmAnswer(&c));
  EXPECT_EQ(c.w[3], 0u);
}

TEST_F(MsgTest, MessageToOneselfIsStoredNotQueued) {
  Session alice;
  Online(&alice, kAlice, kKeyA);
  kyv_confirm c = SendMessage(&alice, kAlice, "note to self");
  EXPECT_EQ(c.w[3], 0u);
  EXPECT_TRUE(alice.NothingPushed(500));
  EXPECT_EQ(Value("SELECT CONCAT(kyvid, ':', id, ':', isnew) FROM ipm WHERE msgno=" + std::to_string(c.w[5])),
            "2001:2001:0");
}

TEST_F(MsgTest, SendingNeedsToBeOnline) {
  Session alice;
  ASSERT_TRUE(alice.Login(port_, kAlice, kPass, kKeyA));
  kyv_confirm c{};
  std::string body;
  kyv_record_append(body, kyv_record{{1, 2, kBob, kPersonal, 0, 0}, "too early"});
  ASSERT_TRUE(alice.SendCounted(C_SIPM, body.substr(4)));
  kyv_frame f;
  ASSERT_TRUE(alice.Next(&f));
  ASSERT_EQ(f.cmd, C_ERROR);
  EXPECT_EQ(kyv_get_u32(f.body.data()), 43u);
  ASSERT_TRUE(alice.SendU32(C_ERROR, 43));
  ASSERT_TRUE(alice.GoOnline());
  EXPECT_TRUE(alice.Sipm(1, 2, kBob, kPersonal, 0, "now", &c));
  EXPECT_EQ(c.w[3], 0u);
}

TEST_F(MsgTest, HistoryByTimeAndByNumber) {
  Session alice, bob;
  Online(&alice, kAlice, kKeyA);
  Online(&bob, kBob, kKeyB);
  bob.set_auto_confirm(true);
  alice.set_auto_confirm(true);
  std::vector<uint32_t> numbers;
  for (int i = 0; i < 12; ++i) numbers.push_back(SendMessage(i % 2 ? &bob : &alice, i % 2 ? kAlice : kBob, std::string("h").append(std::to_string(i))).w[5]);
  // Both read (and so confirm) what was pushed to them.
  kyv_record pushed;
  while (alice.WaitRipm(&pushed, 300)) {
  }
  while (bob.WaitRipm(&pushed, 300)) {
  }
  for (uint32_t n : numbers) ASSERT_TRUE(WaitIsNew(n, "0"));
  // Ten newest first with since -1; all oldest first with since 0.
  std::vector<kyv_record> recs;
  ASSERT_TRUE(alice.Blocks(C_GETHISTORY, Words({kPersonal, 0xFFFFFFFFu}), &recs));
  ASSERT_EQ(recs.size(), 10u);
  EXPECT_GE(recs[0].w[4], recs[9].w[4]);
  ASSERT_TRUE(alice.Blocks(C_GETHISTORY, Words({kPersonal, 0}), &recs));
  ASSERT_EQ(recs.size(), 12u);
  EXPECT_EQ(recs[0].w[1], numbers[0]);
  EXPECT_EQ(recs[0].w[2], kAlice);  // sender
  EXPECT_EQ(recs[0].w[5], kBob);    // recipient in the sixth word
  // By number: after the sixth message of this server.
  ASSERT_TRUE(alice.Blocks(C_GETHISTORYN, Words({kPersonal, 8, 7, numbers[5]}), &recs));
  ASSERT_EQ(recs.size(), 6u);
  EXPECT_EQ(recs[0].w[1], numbers[6]);
  // A pair list that is not whole pairs is refused with 2.
  uint32_t error = 0;
  ASSERT_TRUE(alice.Blocks(C_GETHISTORYN, Words({kPersonal, 12, 7, 1, 2}), &recs, &error));
  EXPECT_EQ(error, 2u);
}

TEST_F(MsgTest, ObjectsAnswerWithTheirStatuses) {
  Session alice, bob;
  Online(&alice, kAlice, kKeyA);
  Online(&bob, kBob, kKeyB);
  kyv_confirm c;
  ASSERT_TRUE(alice.Sipm(1, 2, kAlice, kContacts, 0, "contacts of Alice", &c));
  ASSERT_EQ(c.w[3], 0u);
  std::string stamp = Value("SELECT date_change FROM presentity WHERE type=" + std::to_string(kContacts) +
                            " AND id=" + std::to_string(kAlice));
  ASSERT_FALSE(stamp.empty());
  uint32_t counter = static_cast<uint32_t>(std::stoul(stamp));
  std::vector<kyv_record> recs;
  ASSERT_TRUE(alice.Blocks(C_GETPM4, Counted({1, 2, kContacts, kAlice, 0, kContacts, kAlice, counter, kContacts, 999, 0}),
                           &recs));
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].w[5], 0u);
  EXPECT_EQ(recs[0].data, "contacts of Alice");
  EXPECT_EQ(recs[1].w[5], 40u);
  EXPECT_EQ(recs[1].data, "");
  EXPECT_EQ(recs[2].w[5], 3u);  // somebody else's per-user object
  // Bob cannot read Alice's contact list, by any request.
  ASSERT_TRUE(bob.Blocks(C_GETPM, Counted({1, 2, kContacts, kAlice}), &recs));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].w[5], 3u);
  // The packed answer of C_SUBSCRIBEPM3 holds nothing of Alice's.
  ASSERT_TRUE(bob.Confirmed(C_SUBSCRIBEPM3, Counted({0, 0, kContacts, kAlice}), &c));
  kyv_record r;
  while (bob.WaitRipm(&r, 500)) EXPECT_EQ(r.data.find("contacts of Alice"), std::string::npos);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM subscribers WHERE kyvid=2002"), "0");
  // The fetch is answered with Bob's own object of that type.
  ASSERT_TRUE(bob.Confirmed(C_FETCHPM, Words({5, 6, kContacts, kAlice}), &c));
  EXPECT_EQ(c.w[0], 5u);
  EXPECT_EQ(c.w[2], kContacts);
  while (bob.WaitRipm(&r, 500)) {
    EXPECT_EQ(r.w[2], kBob);
    EXPECT_EQ(r.data.find("contacts of Alice"), std::string::npos);
  }
  // An object nobody stored.
  ASSERT_TRUE(alice.Blocks(C_GETPM, Counted({1, 2, 24 * 256 + 3 + 1024, kAlice}), &recs));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].w[5], 42u);
}

TEST_F(MsgTest, SubscriptionsPushChanges) {
  Session alice, bob;
  Online(&alice, kAlice, kKeyA);
  Online(&bob, kBob, kKeyB);
  kyv_confirm c;
  ASSERT_TRUE(bob.Confirmed(C_SUBSCRIBEPM, Words({9, 10, kStatus, kAlice}), &c));
  EXPECT_EQ(c.w[0], 9u);
  EXPECT_EQ(c.w[3], 0u);
  kyv_record r;
  ASSERT_TRUE(bob.WaitRipm(&r));  // Alice's present status follows the confirmation
  EXPECT_EQ(r.data, "OnLine");
  ASSERT_TRUE(bob.Confirm(r));
  ASSERT_TRUE(alice.Sipm(0, 0, 0, kStatus, 0, "AWAY", &c));
  ASSERT_TRUE(bob.WaitRipm(&r));
  EXPECT_EQ(r.w[2], kAlice);
  EXPECT_EQ(r.w[3], kStatus);
  EXPECT_EQ(r.data, "AWAY");
  ASSERT_TRUE(bob.Confirm(r));
  // Alice going offline is pushed as an empty status.
  ASSERT_TRUE(alice.Sipm(0, 0, 0, kStatus, 0, "", &c));
  ASSERT_TRUE(bob.WaitRipm(&r));
  EXPECT_EQ(r.data, "");
  EXPECT_EQ(Value("SELECT is_online FROM user_online WHERE user_id=" + std::to_string(kAlice)), "0");
}

TEST_F(MsgTest, OnlineMarksAndSessionObjectAreWritten) {
  Session alice;
  Online(&alice, kAlice, kKeyA);
  EXPECT_EQ(Value("SELECT CONCAT(is_online, ':', server_id) FROM user_online WHERE user_id=2001"),
            std::to_string(alice.rnd()) + ":7");
  std::string session = Value("SELECT data FROM presentity WHERE type=5 AND id=2001");
  EXPECT_EQ(session.rfind("<sid>" + std::to_string(alice.rnd()) + "</sid>\n<guid>", 0), 0u) << session;
}

TEST_F(MsgTest, InformationMessagesAndCounters) {
  Session alice, bob;
  Online(&alice, kAlice, kKeyA);
  Online(&bob, kBob, kKeyB);
  // A counted message: format mark 0x0101, class 5.
  std::string body = Words({(5u << 24) | 0x0101u}) + "forum post";
  std::string post = Words({kForum, 0}) + body;
  std::string frame;
  kyv_put_u32(frame, static_cast<uint32_t>(post.size()));
  std::vector<kyv_record> recs;
  ASSERT_TRUE(alice.Blocks(C_POSTINFO, frame + post, &recs));
  EXPECT_TRUE(recs.empty());
  ASSERT_TRUE(bob.Blocks(C_GETINFOT, Words({kForum, 0}), &recs));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].w[2], kAlice);
  EXPECT_EQ(recs[0].w[3], kForum);
  EXPECT_EQ(recs[0].data, body);
  uint32_t msgno = recs[0].w[1];
  ASSERT_TRUE(bob.Blocks(C_GETINFON, Words({kForum, 8, 7, msgno - 1}), &recs));
  ASSERT_EQ(recs.size(), 1u);
  ASSERT_TRUE(bob.Blocks(C_GETINFON, Words({kForum, 8, 7, msgno}), &recs));
  EXPECT_TRUE(recs.empty());
  // The counter object of the group counts the class.
  std::string counters = Value("SELECT HEX(data) FROM presentity WHERE type=" + std::to_string(kForum * 256 + 7) +
                               " AND id=0");
  EXPECT_EQ(counters.substr(0, 16), "0500000001000000");
  // Through C_SIPM as kind 8 too; the confirmation carries the new number.
  kyv_confirm c;
  ASSERT_TRUE(alice.Sipm(3, 4, 0, kForum * 256 + 8, 0, body, &c));
  EXPECT_EQ(c.w[3], 0u);
  EXPECT_EQ(c.w[5], msgno + 1);
}

TEST_F(MsgTest, AdministrativeGroupAndMissingRightsAreRefused) {
  Session alice;
  Online(&alice, kAlice, kKeyA);
  std::string post = Words({12, 0}) + "admin record";
  std::string frame;
  kyv_put_u32(frame, static_cast<uint32_t>(post.size()));
  std::vector<kyv_record> recs;
  uint32_t error = 0;
  ASSERT_TRUE(alice.Blocks(C_POSTINFO, frame + post, &recs, &error));
  EXPECT_EQ(error, 3u);
  kyv_confirm c;
  ASSERT_TRUE(alice.Sipm(1, 2, 0, 12 * 256 + 8, 0, "admin record", &c));
  EXPECT_EQ(c.w[3], 3u);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM infomsg WHERE type=12"), "0");
  // A group without the user's right: the job's real code in the confirmation.
  ASSERT_TRUE(alice.Sipm(1, 2, 0, 300 * 256 + 8, 0, "no right here", &c));
  EXPECT_EQ(c.w[3], 3u);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM infomsg WHERE type=300"), "0");
}

TEST_F(MsgTest, SystemAccountsWriteOnlyTheirOwnObjects) {
  Session sys;
  Online(&sys, kSystem, kKeyA);
  // Claims Alice's contact list and a change time far in the future.
  kyv_record r{{1, 2, kAlice, kContacts, 0xFFFFFFF0u, 0}, "forged"};
  std::string body;
  kyv_record_append(body, r);
  ASSERT_TRUE(sys.SendCounted(C_SIPM, body.substr(4)));
  kyv_frame f;
  ASSERT_TRUE(sys.Next(&f));
  ASSERT_EQ(f.cmd, C_CIPM);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM presentity WHERE type=" + std::to_string(kContacts) + " AND id=2001"), "0");
  std::string stamp = Value("SELECT date_change FROM presentity WHERE type=" + std::to_string(kContacts) + " AND id=500");
  ASSERT_FALSE(stamp.empty());
  EXPECT_LT(std::stoll(stamp), 0xFFFFFFF0ll);
}

}  // namespace

namespace {

// The time-alive a user gives is adjusted before the message is stored: 0
// or negative means for ever, and less than 30 seconds becomes 30.
TEST_F(MsgTest, TimeAliveIsAdjustedBeforeStoring) {
  struct Row {
    uint32_t given, stored;
  };
  const Row rows[] = {
      {0, 0x7FFFFFFF}, {0xFFFFFFFF, 0x7FFFFFFF}, {0x80000000, 0x7FFFFFFF}, {1, 30},
      {29, 30},        {30, 30},                 {31, 31},                 {0x7FFFFFFE, 0x7FFFFFFE},
  };
  Session alice;
  Online(&alice, kAlice, kKeyA);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.given);
    kyv_confirm c{};
    ASSERT_TRUE(alice.Sipm(5, 6, kBob, kPersonal, r.given, "alive", &c));
    ASSERT_EQ(c.w[3], 0u);
    EXPECT_EQ(Value("SELECT timealive FROM ipm WHERE serverid=7 AND msgno=" + std::to_string(c.w[5])),
              std::to_string(r.stored));
  }
}

// Records of kind 7 and of kinds above 11 are confirmed with 0 and change
// nothing: no row anywhere, nothing for anyone.
TEST_F(MsgTest, KindsWithoutMeaningAreConfirmedWithoutEffect) {
  const uint32_t types[] = {7, 24 * 256 + 7, 12, 13, 60 * 256 + 12, 255};
  Session alice, bob;
  Online(&alice, kAlice, kKeyA);
  Online(&bob, kBob, kKeyB);
  const std::string counts = "SELECT CONCAT((SELECT COUNT(*) FROM ipm), ':', (SELECT COUNT(*) FROM presentity), ':',"
                             " (SELECT COUNT(*) FROM infomsg), ':', (SELECT COUNT(*) FROM ipm_pending))";
  const std::string before = Value(counts);
  for (uint32_t type : types) {
    SCOPED_TRACE(type);
    kyv_confirm c{};
    ASSERT_TRUE(alice.Sipm(11, 12, kBob, type, 0, "nothing to do", &c));
    EXPECT_EQ(c.w[3], 0u);
    EXPECT_EQ(c.w[0], 11u);
    EXPECT_EQ(c.w[1], 12u);
  }
  EXPECT_TRUE(bob.NothingPushed(500));
  EXPECT_EQ(Value(counts), before);
  // The connection goes on as before.
  kyv_confirm c = SendMessage(&alice, kBob, "still here");
  EXPECT_EQ(c.w[3], 0u);
}

}  // namespace
