// Personal messages stored in groups through the real kyvd: a message the
// database refuses fails alone, and a kyvd killed amid groups loses no
// message whose sender had its confirmation.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/commands.h"
#include "protocol/wire.h"
#include "server/db.h"
#include "server/tests/kyvd_fixture.h"
#include "server/tests/session.h"

namespace {

const uint8_t kPass[16] = {'g', 'r', 'o', 'u', 'p', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '!', '?'};
const uint8_t kKey[16] = {0xC1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

constexpr uint32_t kBob = 2002;
constexpr uint32_t kGone = 2999;       // a recipient whose account was deleted
constexpr uint32_t kFirstSender = 3001;
constexpr int kSenders = 8;
constexpr int kUserRights = 1 | 4;
constexpr uint32_t kPersonal = 4;

class GroupTest : public kyvtest::KyvdFixture {
 protected:
  void SetUp() override {
    kyvtest::KyvdFixture::SetUp();
    AddUser(kBob, kPass, kUserRights);
    for (int i = 0; i < kSenders; ++i) AddUser(kFirstSender + static_cast<uint32_t>(i), kPass, kUserRights);
    StartServer();
  }

  void Online(Session* s, uint32_t uid) {
    ASSERT_TRUE(s->Login(port_, uid, kPass, kKey));
    ASSERT_TRUE(s->GoOnline());
  }

  void LoginsWaitingTogetherAnswerEach(bool secure);

  std::string Stored(uint32_t msgno) {
    return Value("SELECT data FROM ipm WHERE serverid=7 AND msgno=" + std::to_string(msgno));
  }

  // Bob comes online and takes every message waiting for him, confirming
  // each: how often each number arrived, and its text.
  void Receive(std::map<uint32_t, int>* times, std::map<uint32_t, std::string>* texts) {
    Session bob;
    Online(&bob, kBob);
    kyv_record r;
    while (bob.WaitRipm(&r, 3000)) {
      ++(*times)[r.w[1]];
      (*texts)[r.w[1]] = r.data;
      ASSERT_TRUE(bob.Confirm(r));
    }
  }

  // Bob receives each message stored (number -> text) once, with its text.
  void ReceivesEachOnce(const std::map<uint32_t, std::string>& sent) {
    std::map<uint32_t, int> times;
    std::map<uint32_t, std::string> texts;
    Receive(&times, &texts);
    for (const auto& [msgno, text] : sent) {
      EXPECT_EQ(times[msgno], 1) << text;
      EXPECT_EQ(texts[msgno], text);
    }
  }
};

struct RefusedCase {
  const char* name;
  // The statements that make the database refuse, or keep, one message.
  const char* setup;
  bool to_gone;       // the odd message goes to the deleted account
  bool number_taken;  // a row already holds one of the numbers the messages get
};

const RefusedCase kRefusedCases[] = {
    {"deleted recipient",
     "CREATE TRIGGER ipm_refuse BEFORE INSERT ON ipm FOR EACH ROW BEGIN IF NEW.kyvid = 2999 THEN "
     "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'recipient deleted'; END IF; END",
     true, false},
    {"number already stored", "", false, true},
};

// One executer stores the messages. While the table is locked, the first
// message holds it and the others wait in its queue; once the lock goes,
// they are stored as one group.
TEST_F(GroupTest, OneOddMessageInAGroupKeepsTheOthers) {
  for (const RefusedCase& tc : kRefusedCases) {
    SCOPED_TRACE(tc.name);
    Sql("DELETE FROM ipm");
    if (*tc.setup != '\0') Sql(tc.setup);
    std::vector<Session> senders(kSenders);
    for (int i = 0; i < kSenders; ++i) Online(&senders[static_cast<size_t>(i)], kFirstSender + static_cast<uint32_t>(i));
    kyv_confirm probe{};
    ASSERT_TRUE(senders[0].Sipm(1, 2, kBob, kPersonal, 0, "probe", &probe));
    ASSERT_EQ(probe.w[3], 0u);
    const uint32_t taken = probe.w[5] + 5;
    if (tc.number_taken)
      Sql("INSERT INTO ipm (kyvid, serverid, msgno, type, id, isnew, data) VALUES (2002, 7, " + std::to_string(taken) +
          ", 4, 3001, 0, 'stored before')");

    constexpr int kOdd = 4;  // the sender whose message is the odd one
    Sql("LOCK TABLES ipm WRITE");
    for (int i = 0; i < kSenders; ++i) {
      const uint32_t to = tc.to_gone && i == kOdd ? kGone : kBob;
      ASSERT_TRUE(senders[static_cast<size_t>(i)].SipmSend(10, static_cast<uint32_t>(i), to, kPersonal, 0,
                                                           "message " + std::to_string(i)));
      // The first one reaches the executer alone and waits for the lock.
      if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Sql("UNLOCK TABLES");

    std::map<uint32_t, std::string> sent;  // number -> text of each message stored
    for (int i = 0; i < kSenders; ++i) {
      kyv_confirm c{};
      ASSERT_TRUE(senders[static_cast<size_t>(i)].SipmAnswer(&c));
      EXPECT_EQ(c.w[1], static_cast<uint32_t>(i));
      const std::string text = "message " + std::to_string(i);
      if (tc.to_gone && i == kOdd) {
        EXPECT_NE(c.w[3], 0u) << "a refused message is answered with its failure";
        EXPECT_EQ(Stored(c.w[5]), "");
        continue;
      }
      if (tc.number_taken && c.w[5] == taken) {
        // Another message holds the number: the stored row is kept and this
        // one is answered with a failure, not as stored.
        EXPECT_NE(c.w[3], 0u) << text;
        EXPECT_EQ(Stored(c.w[5]), "stored before");
        continue;
      }
      EXPECT_EQ(c.w[3], 0u) << text;
      EXPECT_EQ(Stored(c.w[5]), text);
      sent[c.w[5]] = text;
    }
    EXPECT_EQ(sent.size(), static_cast<size_t>(kSenders - 1));
    if (tc.to_gone) {
      EXPECT_NE(Log().find("messages was not stored"), std::string::npos) << Log();
    }

    ReceivesEachOnce(sent);
    if (*tc.setup != '\0') Sql("DROP TRIGGER ipm_refuse");
  }
}

// Whether one log line shows, after `key`, a number of at least first_min
// and, after `second`, one of at least second_min (e.g. "marks=%d,
// messages=%d").
bool LoggedWithBoth(const std::string& log, const std::string& key, const std::string& second, int first_min,
                    int second_min) {
  for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
    const int a = atoi(log.c_str() + at + key.size());
    const size_t b = log.find(second, at);
    if (b == std::string::npos) break;
    if (a >= first_min && atoi(log.c_str() + b + second.size()) >= second_min) return true;
  }
  return false;
}

struct MixedCase {
  const char* name;
  bool refuse_odd;  // the odd message goes to the deleted account, which the database refuses
};

// A recipient's confirmations and other senders' messages wait together
// behind a held executer and are written as one transaction; when one of
// the messages is refused, everything is done again job by job: the
// confirmations still apply, the odd message fails alone and the others are
// stored and delivered once.
TEST_F(GroupTest, ConfirmationsAndMessagesWaitingTogetherFailOnlyTheOddRow) {
  const MixedCase cases[] = {{"all stored", false}, {"one refused", true}};
  StopServer();
  StartServer("debug = 2\n");
  for (const MixedCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    Sql("DELETE FROM ipm");
    if (tc.refuse_odd)
      Sql("CREATE TRIGGER ipm_refuse BEFORE INSERT ON ipm FOR EACH ROW BEGIN IF NEW.kyvid = 2999 THEN "
          "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'recipient deleted'; END IF; END");
    std::vector<Session> senders(kSenders);
    for (int i = 0; i < kSenders; ++i) Online(&senders[static_cast<size_t>(i)], kFirstSender + static_cast<uint32_t>(i));
    Session bob;
    Online(&bob, kBob);
    // Two messages reach Bob; he confirms them only while the executer is held.
    Session& last = senders[kSenders - 1];
    std::vector<kyv_record> got(2);
    for (size_t k = 0; k < got.size(); ++k) {
      kyv_confirm c{};
      ASSERT_TRUE(last.Sipm(1, static_cast<uint32_t>(k), kBob, kPersonal, 0, "early " + std::to_string(k), &c));
      ASSERT_EQ(c.w[3], 0u);
      ASSERT_TRUE(bob.WaitRipm(&got[k], 5000));
    }

    constexpr int kOdd = 3;
    Sql("LOCK TABLES ipm WRITE");
    ASSERT_TRUE(senders[0].SipmSend(10, 0, kBob, kPersonal, 0, "message 0"));
    // The first message reaches the executer alone and waits for the lock;
    // Bob's confirmations and the other messages queue behind it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const kyv_record& r : got) ASSERT_TRUE(bob.Confirm(r));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 1; i < kSenders - 1; ++i) {
      const uint32_t to = tc.refuse_odd && i == kOdd ? kGone : kBob;
      ASSERT_TRUE(senders[static_cast<size_t>(i)].SipmSend(10, static_cast<uint32_t>(i), to, kPersonal, 0,
                                                           "message " + std::to_string(i)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Sql("UNLOCK TABLES");

    std::map<uint32_t, std::string> sent;  // number -> text of each message stored
    for (int i = 0; i < kSenders - 1; ++i) {
      kyv_confirm c{};
      ASSERT_TRUE(senders[static_cast<size_t>(i)].SipmAnswer(&c));
      const std::string text = "message " + std::to_string(i);
      if (tc.refuse_odd && i == kOdd) {
        EXPECT_NE(c.w[3], 0u) << "a refused message is answered with its failure";
        EXPECT_EQ(Stored(c.w[5]), "");
        continue;
      }
      EXPECT_EQ(c.w[3], 0u) << text;
      EXPECT_EQ(Stored(c.w[5]), text);
      sent[c.w[5]] = text;
    }
    EXPECT_EQ(sent.size(), static_cast<size_t>(tc.refuse_odd ? kSenders - 2 : kSenders - 1));
    // Bob's confirmations are applied, whichever way the group went.
    std::string waiting;
    for (int tries = 0; tries < 50; ++tries) {
      waiting = Value("SELECT COUNT(*) FROM ipm WHERE isnew=1 AND msgno IN (" + std::to_string(got[0].w[1]) + "," +
                      std::to_string(got[1].w[1]) + ")");
      if (waiting == "0") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(waiting, "0");
    // The new messages reach Bob once each.
    std::map<uint32_t, int> times;
    kyv_record r;
    while (times.size() < sent.size() && bob.WaitRipm(&r, 5000)) {
      ++times[r.w[1]];
      EXPECT_EQ(r.data, sent[r.w[1]]);
      ASSERT_TRUE(bob.Confirm(r));
    }
    for (const auto& [msgno, text] : sent) EXPECT_EQ(times[msgno], 1) << text;
    if (tc.refuse_odd) Sql("DROP TRIGGER ipm_refuse");
  }
  const std::string log = Log();
  EXPECT_TRUE(LoggedWithBoth(log, "DB_store_group() marks=", "messages=", 1, 2)) << "confirmations and messages "
                                                                                     "were never written together";
  EXPECT_NE(log.find("messages was not stored"), std::string::npos);
}

// Messages that queue while a group's transaction runs go to the database
// as the next group once that one is committed, before the first group's
// senders are answered. Each sender is answered only once its own group is
// committed, and an odd row in the group sent ahead fails alone.
TEST_F(GroupTest, GroupSentAheadWhileTheLastFinishesFailsOnlyItsOddRow) {
  StopServer();
  // No attempt to reach a peer comes between the groups (a job that is not
  // of a group waiting first has the next group wait for it).
  StartServer("debug = 2\nsync_period = 100000\n");
  // The first attempt comes with the first tick: it is over before the groups.
  for (int tries = 0; tries < 300 && Log().find("cmd=1006 finished") == std::string::npos; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_NE(Log().find("cmd=1006 finished"), std::string::npos) << "the attempt to reach a peer never ended";
  // Rows whose text begins with "slow" hold the transaction a second each,
  // so the second group queues while the first is in the database.
  Sql("CREATE TRIGGER ipm_slow BEFORE INSERT ON ipm FOR EACH ROW BEGIN IF NEW.data LIKE 'slow%' THEN "
      "DO SLEEP(1); END IF; IF NEW.kyvid = 2999 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'recipient deleted'; "
      "END IF; END");
  std::vector<Session> senders(kSenders);
  for (int i = 0; i < kSenders; ++i) Online(&senders[static_cast<size_t>(i)], kFirstSender + static_cast<uint32_t>(i));
  auto text_of = [](int i) { return std::string(i < 4 ? "slow " : "quick ") + std::to_string(i); };
  constexpr int kOdd = 6;  // in the second group, to the deleted account
  // The first message holds the executer alone; three queue behind it and
  // become the first group.
  ASSERT_TRUE(senders[0].SipmSend(10, 0, kBob, kPersonal, 0, text_of(0)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 1; i < 4; ++i)
    ASSERT_TRUE(senders[static_cast<size_t>(i)].SipmSend(10, static_cast<uint32_t>(i), kBob, kPersonal, 0, text_of(i)));
  std::vector<kyv_confirm> answers(kSenders);
  ASSERT_TRUE(senders[0].SipmAnswer(&answers[0]));
  // The first group is in the database now (three seconds): the rest queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 4; i < kSenders; ++i)
    ASSERT_TRUE(senders[static_cast<size_t>(i)].SipmSend(10, static_cast<uint32_t>(i), i == kOdd ? kGone : kBob,
                                                         kPersonal, 0, text_of(i)));
  std::map<uint32_t, std::string> sent;  // number -> text of each message stored
  for (int i = 0; i < kSenders; ++i) {
    kyv_confirm& c = answers[static_cast<size_t>(i)];
    if (i > 0) {
      ASSERT_TRUE(senders[static_cast<size_t>(i)].SipmAnswer(&c));
    }
    EXPECT_EQ(c.w[1], static_cast<uint32_t>(i));
    if (i == kOdd) {
      EXPECT_NE(c.w[3], 0u) << "a refused message is answered with its failure";
      EXPECT_EQ(Stored(c.w[5]), "");
      continue;
    }
    // Answered as stored only once stored.
    EXPECT_EQ(c.w[3], 0u) << text_of(i);
    EXPECT_EQ(Stored(c.w[5]), text_of(i));
    sent[c.w[5]] = text_of(i);
  }
  EXPECT_EQ(sent.size(), static_cast<size_t>(kSenders - 1));
  Sql("DROP TRIGGER ipm_slow");
  const std::string log = Log();
  EXPECT_NE(log.find("sent ahead while the last group's 3 jobs finish"), std::string::npos) << log;
  EXPECT_NE(log.find("messages was not stored"), std::string::npos);
  ReceivesEachOnce(sent);
}

// A message stored alone whose number another stored message holds is
// answered with a failure and not stored; the client's next try gets a free
// number.
TEST_F(GroupTest, MessageAloneUnderATakenNumberIsRefused) {
  constexpr uint32_t kTaken = 5;  // numbers held after the probe's
  Session alice;
  Online(&alice, kFirstSender);
  kyv_confirm probe{};
  ASSERT_TRUE(alice.Sipm(1, 1, kBob, kPersonal, 0, "probe", &probe));
  ASSERT_EQ(probe.w[3], 0u);
  for (uint32_t n = probe.w[5] + 1; n <= probe.w[5] + kTaken; ++n)
    Sql("INSERT INTO ipm (kyvid, serverid, msgno, type, id, isnew, data) VALUES (2002, 7, " + std::to_string(n) +
        ", 4, 3002, 0, 'stored before')");
  int refused = 0;
  kyv_confirm c{};
  for (uint32_t ref = 2; ref < 2 + kTaken + 1; ++ref) {
    ASSERT_TRUE(alice.Sipm(1, ref, kBob, kPersonal, 0, "mine", &c));
    if (c.w[3] == 0) break;
    ++refused;
    EXPECT_GT(c.w[5], probe.w[5]);
    EXPECT_LE(c.w[5], probe.w[5] + kTaken);
    EXPECT_EQ(Stored(c.w[5]), "stored before");
  }
  EXPECT_GE(refused, 1) << "no message met a taken number";
  ASSERT_EQ(c.w[3], 0u);
  EXPECT_GT(c.w[5], probe.w[5] + kTaken);
  EXPECT_EQ(Stored(c.w[5]), "mine");
  EXPECT_NE(Log().find("is held by another stored message"), std::string::npos);
}

// A transaction the last run left running (held open here by another
// connection) stores messages of this server after the new start began.
// The start waits for it, so the first messages of the new run get numbers
// above the stored ones (a number taken twice would keep the old row and
// lose the new message).
TEST_F(GroupTest, StartWaitsForATransactionTheLastRunLeftRunning) {
  constexpr uint32_t kHeld = 20;  // numbers the held transaction stores
  uint32_t late = 0;
  {
    Session alice;
    Online(&alice, kFirstSender);
    kyv_confirm first{};
    ASSERT_TRUE(alice.Sipm(1, 1, kBob, kPersonal, 0, "before", &first));
    ASSERT_EQ(first.w[3], 0u);
    late = first.w[5] + 1;
  }
  StopServer();
  const kyv_db_params p = Params();
  MYSQL* held = mysql_init(nullptr);
  ASSERT_NE(held, nullptr);
  ASSERT_NE(mysql_real_connect(held, nullptr, p.user.c_str(), p.passwd.c_str(), p.db.c_str(), 0,
                               p.server.c_str(), 0),
            nullptr)
      << mysql_error(held);
  std::string insert = "INSERT INTO ipm (kyvid, serverid, msgno, type, id, isnew, data) VALUES ";
  for (uint32_t n = late; n < late + kHeld; ++n)
    insert += (n == late ? "(2002, 7, " : ", (2002, 7, ") + std::to_string(n) + ", 4, 3001, 1, 'left by the last run')";
  ASSERT_EQ(mysql_query(held, "START TRANSACTION"), 0) << mysql_error(held);
  ASSERT_EQ(mysql_query(held, insert.c_str()), 0) << mysql_error(held);
  std::thread commit([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(mysql_query(held, "COMMIT"), 0) << mysql_error(held);
  });
  StartServer();
  commit.join();
  mysql_close(held);

  Session alice;
  Online(&alice, kFirstSender);
  kyv_confirm after{};
  ASSERT_TRUE(alice.Sipm(1, 2, kBob, kPersonal, 0, "after", &after));
  EXPECT_EQ(after.w[3], 0u);
  EXPECT_GE(after.w[5], late + kHeld);
  EXPECT_EQ(Stored(after.w[5]), "after");
  EXPECT_EQ(Stored(late + kHeld - 1), "left by the last run");
  EXPECT_NE(Log().find("Waiting for transactions of earlier connections"), std::string::npos) << Log();
}

// Senders keep sending while kyvd is killed with SIGKILL at random moments
// (after the round's first answer), twenty times; after each kill it starts
// again. Every message confirmed with result 0 is stored and reaches its
// recipient once.
TEST_F(GroupTest, KilledAmidGroupsLosesNoConfirmedMessage) {
  constexpr int kKills = 20;
  std::mt19937 rnd(20261218);
  std::uniform_int_distribution<int> pause_ms(100, 400);
  std::mutex lock;
  std::map<uint32_t, std::string> confirmed;
  for (int round = 0; round < kKills; ++round) {
    if (round > 0) StartServer();
    std::atomic<bool> go{true};
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kSenders; ++i) {
      threads.emplace_back([&, i, round] {
        Session s;
        if (!s.Login(port_, kFirstSender + static_cast<uint32_t>(i), kPass, kKey) || !s.GoOnline()) return;
        for (uint32_t k = 0; go.load(); ++k) {
          std::string text = "round " + std::to_string(round) + " sender " + std::to_string(i) + " #" +
                             std::to_string(k) + " ";
          text.resize(100, '.');
          kyv_confirm c{};
          if (!s.Sipm(1, k, kBob, kPersonal, 0, text, &c)) return;
          if (c.w[3] != 0) continue;
          ++answered;
          std::lock_guard<std::mutex> g(lock);
          confirmed[c.w[5]] = text;
        }
      });
    }
    // The kill falls at a random moment once messages flow: logins take
    // longer on a loaded machine, and a kill before the first answer would
    // test nothing.
    for (int waited = 0; answered.load() == 0 && waited < 60000; waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rnd)));
    kill(proc_->pid, SIGKILL);
    proc_->Wait();
    proc_.reset();
    go = false;
    for (std::thread& t : threads) t.join();
    EXPECT_GT(answered.load(), 0) << "round " << round << " stored nothing before the kill";
  }
  StartServer();

  std::lock_guard<std::mutex> g(lock);
  for (const auto& [msgno, text] : confirmed) ASSERT_EQ(Stored(msgno), text);
  std::map<uint32_t, int> times;
  std::map<uint32_t, std::string> texts;
  Receive(&times, &texts);
  for (const auto& [msgno, text] : confirmed) {
    ASSERT_EQ(times[msgno], 1) << text;
    EXPECT_EQ(texts[msgno], text);
  }
  for (const auto& [msgno, n] : times) EXPECT_EQ(n, 1) << "message " << msgno << " arrived more than once";
}

// The wide cleanup, which scans whole tables, runs beside the executer: while
// it waits for a table held by another session, logins and messages go on.
TEST_F(GroupTest, WideCleanupHoldsUpNoLoginOrMessage) {
  StopServer();
  MYSQL* holder = nullptr;
  ASSERT_EQ(DB_init(&holder, Params()), 0);
  ASSERT_EQ(mysql_query(holder, "LOCK TABLES archive_infomsg WRITE"), 0) << mysql_error(holder);
  StartServer("debug = 2\n");
  // The cleanup starts a few seconds after the server and waits for the table.
  std::string waiting;
  for (int tries = 0; tries < 100 && waiting != "1"; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    waiting = Value("SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE 'REPLACE INTO archive_infomsg%'");
  }
  ASSERT_EQ(waiting, "1") << "the cleanup never reached the held table";

  Session sender, bob;
  Online(&sender, kFirstSender);
  Online(&bob, kBob);
  kyv_confirm c{};
  ASSERT_TRUE(sender.Sipm(1, 1, kBob, kPersonal, 0, "during the cleanup", &c));
  EXPECT_EQ(c.w[3], 0u);
  kyv_record r;
  ASSERT_TRUE(bob.WaitRipm(&r, 5000));
  EXPECT_EQ(r.data, "during the cleanup");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE 'REPLACE INTO archive_infomsg%'"),
            "1")
      << "the cleanup was still waiting meanwhile";

  ASSERT_EQ(mysql_query(holder, "UNLOCK TABLES"), 0);
  DB_end(holder);
}

struct OnlineCase {
  const char* name;
  const char* setup;     // statements that make the database refuse one login's online mark
  uint32_t refused_uid;  // that login (0: none)
};

// Logins coming online while the executer is held wait in its queue and come
// online together: each gets its own answer, its online mark with its
// session, its status, session object and version record, and its
// subscriber hears of its status. A login whose online mark the database
// refuses fails alone.
TEST_F(GroupTest, LoginsWaitingTogetherComeOnlineTogether) {
  const OnlineCase cases[] = {
      {"all come online", "", 0},
      {"one refused", "CREATE TRIGGER online_refuse BEFORE INSERT ON user_online FOR EACH ROW BEGIN IF NEW.user_id = "
                      "3114 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; END",
       3114},
  };
  constexpr int kLogins = 8;
  auto uid_of = [](size_t round, int i) { return 3100 + 10 * static_cast<uint32_t>(round) + static_cast<uint32_t>(i); };
  StopServer();
  for (size_t round = 0; round < std::size(cases); ++round)
    for (int i = 0; i < kLogins; ++i) AddUser(uid_of(round, i), kPass, kUserRights);
  StartServer("debug = 2\n");
  Session bob;
  Online(&bob, kBob);
  // Bob watches every status of theirs (the server's start clears the
  // subscriptions).
  for (size_t round = 0; round < std::size(cases); ++round)
    for (int i = 0; i < kLogins; ++i)
      Sql("INSERT INTO subscribers (kyvid, type, id) VALUES (2002, 1, " + std::to_string(uid_of(round, i)) + ")");

  for (size_t round = 0; round < std::size(cases); ++round) {
    const OnlineCase& tc = cases[round];
    SCOPED_TRACE(tc.name);
    if (*tc.setup != '\0') Sql(tc.setup);
    std::vector<Session> users(kLogins);
    for (int i = 0; i < kLogins; ++i)
      ASSERT_TRUE(users[static_cast<size_t>(i)].Login(port_, uid_of(round, i), kPass, kKey, /*secure=*/true));

    Sql("LOCK TABLES user_online WRITE");
    for (int i = 0; i < kLogins; ++i) {
      ASSERT_TRUE(users[static_cast<size_t>(i)].SipmSend(0, 0, 0, 1, 0, "status " + std::to_string(i)));
      // The first one reaches the executer alone and waits for the lock.
      if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Sql("UNLOCK TABLES");

    std::set<uint32_t> online;
    for (int i = 0; i < kLogins; ++i) {
      Session& u = users[static_cast<size_t>(i)];
      const uint32_t uid = uid_of(round, i);
      const std::string id = std::to_string(uid);
      kyv_confirm c{};
      ASSERT_TRUE(u.SipmAnswer(&c));
      if (uid == tc.refused_uid) {
        EXPECT_NE(c.w[3], 0u) << "a refused login is answered with its failure";
        EXPECT_EQ(Value("SELECT COUNT(*) FROM presentity WHERE id=" + id), "0");
        continue;
      }
      EXPECT_EQ(c.w[3], 0u) << uid;
      online.insert(uid);
      EXPECT_EQ(Value("SELECT CONCAT(is_online, '/', server_id) FROM user_online WHERE user_id=" + id),
                std::to_string(u.rnd()) + "/7");
      EXPECT_EQ(Value("SELECT data FROM presentity WHERE type=1 AND id=" + id), "status " + std::to_string(i));
      EXPECT_EQ(Value("SELECT LOCATE('<sid>" + std::to_string(static_cast<int>(u.rnd())) +
                      "</sid>', data) FROM presentity WHERE type=5 AND id=" + id),
                "1");
      EXPECT_EQ(Value("SELECT LENGTH(data) FROM presentity WHERE type=517 AND id=" + id), "36");
    }
    std::set<uint32_t> heard;
    kyv_record r;
    while (heard.size() < online.size() && bob.WaitRipm(&r, 5000)) {
      if (r.w[3] == 1 && r.data.rfind("status ", 0) == 0) heard.insert(r.w[2]);
      ASSERT_TRUE(bob.Confirm(r));
    }
    EXPECT_EQ(heard, online);
    if (*tc.setup != '\0') Sql("DROP TRIGGER online_refuse");
  }
  // The logins that waited were written together.
  const std::string log = Log();
  bool grouped = false;
  for (size_t at = log.find("DB_online_group() count="); at != std::string::npos;
       at = log.find("DB_online_group() count=", at + 1))
    grouped = grouped || atoi(log.c_str() + at + 24) > 1;
  EXPECT_TRUE(grouped);
}

// Logins coming online and password checks waiting behind a held executer
// are done in one round trip: each login gets its own answer (a wrong
// password is refused). When the database refuses one login's online mark,
// the password checks and the logins coming online are done again apart:
// only that login fails.
TEST_F(GroupTest, PasswordChecksAndLoginsComingOnlineWaitTogether) {
  const OnlineCase cases[] = {
      {"all accepted", "", 0},
      {"one refused", "CREATE TRIGGER online_refuse BEFORE INSERT ON user_online FOR EACH ROW BEGIN IF NEW.user_id = "
                      "3212 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; END",
       3212},
  };
  constexpr int kOnline = 4;  // logged in, coming online during the hold
  constexpr int kChecks = 4;  // logging in during the hold; the third with a wrong password
  auto uid_of = [](size_t round, int i) { return 3200 + 10 * static_cast<uint32_t>(round) + static_cast<uint32_t>(i); };
  StopServer();
  for (size_t round = 0; round < std::size(cases); ++round)
    for (int i = 0; i < kOnline + kChecks; ++i) AddUser(uid_of(round, i), kPass, kUserRights);
  StartServer("debug = 2\n");
  const uint8_t wrong[16] = {'w', 'r', 'o', 'n', 'g'};
  for (size_t round = 0; round < std::size(cases); ++round) {
    const OnlineCase& tc = cases[round];
    SCOPED_TRACE(tc.name);
    if (*tc.setup != '\0') Sql(tc.setup);
    std::vector<Session> users(kOnline + kChecks);
    for (int i = 0; i < kOnline; ++i)
      ASSERT_TRUE(users[static_cast<size_t>(i)].Login(port_, uid_of(round, i), kPass, kKey, /*secure=*/true));

    Sql("LOCK TABLES user_online WRITE");
    ASSERT_TRUE(users[0].SipmSend(0, 0, 0, 1, 0, "status 0"));
    // The first one reaches the executer alone and waits for the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 1; i < kOnline; ++i)
      ASSERT_TRUE(users[static_cast<size_t>(i)].SipmSend(0, 0, 0, 1, 0, "status " + std::to_string(i)));
    std::vector<int> accepted(kChecks, -1);
    std::vector<std::thread> threads;
    for (int k = 0; k < kChecks; ++k)
      threads.emplace_back([&, k] {
        const size_t at = static_cast<size_t>(kOnline + k);
        // Plain logins: their passwords are checked by the executer (a
        // secure login's is checked where its block is decrypted).
        accepted[static_cast<size_t>(k)] =
            users[at].Login(port_, uid_of(round, kOnline + k), k == 2 ? wrong : kPass, kKey) ? 1 : 0;
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Sql("UNLOCK TABLES");
    for (std::thread& t : threads) t.join();

    for (int k = 0; k < kChecks; ++k) EXPECT_EQ(accepted[static_cast<size_t>(k)], k == 2 ? 0 : 1) << k;
    for (int i = 0; i < kOnline; ++i) {
      const uint32_t uid = uid_of(round, i);
      kyv_confirm c{};
      ASSERT_TRUE(users[static_cast<size_t>(i)].SipmAnswer(&c));
      const std::string id = std::to_string(uid);
      if (uid == tc.refused_uid) {
        EXPECT_NE(c.w[3], 0u) << "a refused login is answered with its failure";
        EXPECT_EQ(Value("SELECT COUNT(*) FROM user_online WHERE user_id=" + id), "0");
        continue;
      }
      EXPECT_EQ(c.w[3], 0u) << uid;
      EXPECT_EQ(Value("SELECT CONCAT(is_online, '/', server_id) FROM user_online WHERE user_id=" + id),
                std::to_string(users[static_cast<size_t>(i)].rnd()) + "/7");
      EXPECT_EQ(Value("SELECT data FROM presentity WHERE type=1 AND id=" + id), "status " + std::to_string(i));
    }
    // The accepted logins come online in turn.
    for (int k = 0; k < kChecks; ++k) {
      if (k == 2) continue;
      EXPECT_TRUE(users[static_cast<size_t>(kOnline + k)].GoOnline()) << k;
    }
    if (*tc.setup != '\0') Sql("DROP TRIGGER online_refuse");
  }
  const std::string log = Log();
  EXPECT_TRUE(LoggedWithBoth(log, "DB_login_online_group() logins=", "online=", 1, 1))
      << "password checks and logins coming online were never done together";
  EXPECT_NE(log.find("was not read with"), std::string::npos);
}

// A secure login's password is checked by the thread that decrypts its
// block, over that thread's own connection: while the executer is held,
// secure logins are still answered, each with its own result.
TEST_F(GroupTest, SecureLoginsAreCheckedWhileTheExecuterIsHeld) {
  const uint8_t wrong[16] = {'w', 'r', 'o', 'n', 'g'};
  struct Attempt {
    const char* name;
    uint32_t uid;
    const uint8_t* pass;
    bool accepted;
  };
  const Attempt attempts[] = {
      {"right password", kFirstSender + 1, kPass, true},
      {"wrong password", kFirstSender + 2, wrong, false},
      {"unknown account", 4242, kPass, false},
      {"right password again", kFirstSender + 3, kPass, true},
  };
  Session held;
  ASSERT_TRUE(held.Login(port_, kFirstSender, kPass, kKey, /*secure=*/true));
  Sql("LOCK TABLES user_online WRITE");
  // This status takes the one executer, which waits for the lock.
  ASSERT_TRUE(held.SipmSend(0, 0, 0, 1, 0, "held"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.name);
    Session s;
    EXPECT_EQ(s.Login(port_, a.uid, a.pass, kKey, /*secure=*/true), a.accepted);
  }
  Sql("UNLOCK TABLES");
  kyv_confirm c{};
  ASSERT_TRUE(held.SipmAnswer(&c));
  EXPECT_EQ(c.w[3], 0u);
  // An accepted secure login goes on under RC4 as before.
  Session after;
  ASSERT_TRUE(after.Login(port_, kFirstSender + 1, kPass, kKey, /*secure=*/true));
  EXPECT_TRUE(after.GoOnline());
}

// Logins whose password checks wait together (plain ones in the executer's
// queue, secure ones for the threads that decrypt their blocks, all of
// which wait for the lock) read their accounts with one statement; each
// login gets its own answer: a wrong password and an unknown account are
// refused, the others go on.
void GroupTest::LoginsWaitingTogetherAnswerEach(bool secure) {
  StopServer();
  StartServer("debug = 2\n");
  const uint8_t wrong[16] = {'w', 'r', 'o', 'n', 'g'};
  struct Attempt {
    uint32_t uid;
    const uint8_t* pass;
    bool accepted;
  };
  // More secure logins than decryption threads, so that some wait for one.
  const Attempt attempts[] = {
      {kFirstSender, kPass, true},     {kFirstSender + 1, kPass, true}, {kFirstSender + 2, wrong, false},
      {kFirstSender + 3, kPass, true}, {4242, kPass, false},            {kFirstSender + 3, kPass, true},
      {kFirstSender + 4, kPass, true}, {kFirstSender + 5, wrong, false}, {kFirstSender + 6, kPass, true},
      {4243, kPass, false},
  };
  Sql("LOCK TABLES userright WRITE, presentity WRITE");
  std::vector<Session> users(std::size(attempts));
  std::vector<int> accepted(std::size(attempts), -1);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::size(attempts); ++i) {
    threads.emplace_back(
        [&, i] { accepted[i] = users[i].Login(port_, attempts[i].uid, attempts[i].pass, kKey, secure) ? 1 : 0; });
    // The first one reaches the database alone and waits for the lock.
    if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Sql("UNLOCK TABLES");
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < std::size(attempts); ++i) EXPECT_EQ(accepted[i], attempts[i].accepted ? 1 : 0) << i;
  const std::string log = Log();
  bool grouped = false;
  for (size_t at = log.find("DB_get_logins() count="); at != std::string::npos;
       at = log.find("DB_get_logins() count=", at + 1))
    grouped = grouped || atoi(log.c_str() + at + 22) > 1;
  EXPECT_TRUE(grouped);
  // An accepted login goes on as before (under RC4 after a secure one).
  Session after;
  ASSERT_TRUE(after.Login(port_, kFirstSender + 1, kPass, kKey, secure));
  EXPECT_TRUE(after.GoOnline());
}

TEST_F(GroupTest, PasswordChecksWaitingTogetherAnswerEachLogin) { LoginsWaitingTogetherAnswerEach(false); }

TEST_F(GroupTest, SecureLoginsWaitingForDecryptionAnswerEachLogin) { LoginsWaitingTogetherAnswerEach(true); }

}  // namespace
