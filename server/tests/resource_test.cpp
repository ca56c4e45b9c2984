// What one connection may make the server hold: memory for bodies that are
// announced and never sent, the outgoing queue of a recipient that does not
// read, the executer time of a large backlog, and the confirmations of a
// fast stream (real kyvd, a private MariaDB, loopback).
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/commands.h"
#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/route.h"
#include "server/server.h"
#include "server/tests/kyvd_fixture.h"
#include "server/tests/session.h"

namespace {

using Clock = std::chrono::steady_clock;

const uint8_t kPass[16] = {'r', 'e', 's', 'o', 'u', 'r', 'c', 'e', '-', 'p', 'a', 's', 's', 'w', 'd', '!'};
const uint8_t kKeyA[16] = {0xA1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kKeyB[16] = {0xB1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kKeyC[16] = {0xC1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

constexpr uint32_t kAlice = 2001;
constexpr uint32_t kBob = 2002;
constexpr uint32_t kCarol = 2003;
constexpr uint32_t kSenderBase = 3000;  // further senders: 3001, 3002, ...
constexpr int kUserRights = 1 | 4;
constexpr uint32_t kPersonal = 4;
constexpr uint32_t kPeerServer = 8;     // a server whose messages wait here

// kyvd's resident memory in KB, from /proc.
long RssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Under AddressSanitizer freed memory is held back in a quarantine of up to
// 256 MB, which would hide what the server keeps: kyvd runs with a small one.
std::vector<std::string> SmallQuarantine() {
#if defined(__SANITIZE_ADDRESS__)
  const char* cur = getenv("ASAN_OPTIONS");
  std::string opts = cur != nullptr ? cur : "";
  if (!opts.empty()) opts += ":";
  return {"ASAN_OPTIONS=" + opts + "quarantine_size_mb=4:thread_local_quarantine_size_kb=64"};
#else
  return {};
#endif
}

// A C_SIPM frame of one personal message.
std::string SipmFrame(uint32_t to, const std::string& text, uint32_t ref) {
  std::string body;
  kyv_record_append(body, kyv_record{{ref, ref, to, kPersonal, 0, 0}, text});
  return std::string(1, static_cast<char>(C_SIPM)) + body;
}

// Sends `count` messages of `size` bytes to `to`, `window` frames at a time
// before their confirmations are read. The message numbers given, in order;
// empty when a confirmation failed.
std::vector<uint32_t> Stream(Session* s, uint32_t to, int count, size_t size, int window = 50) {
  std::vector<uint32_t> numbers;
  std::string text(size, 'x');
  for (int at = 0; at < count; at += window) {
    const int n = std::min(window, count - at);
    std::string frames;
    for (int i = 0; i < n; ++i) frames += SipmFrame(to, text, static_cast<uint32_t>(at + i));
    if (!s->Send(frames)) return {};
    for (int i = 0; i < n;) {
      kyv_frame f;
      if (!s->Next(&f, 30000)) return {};
      if (f.cmd != C_CIPM) continue;
      kyv_confirm c = kyv_confirm_decode(f.body.data());
      if (c.w[3] != 0) return {};
      numbers.push_back(c.w[5]);
      ++i;
    }
  }
  return numbers;
}

// Reads pushed messages and confirms each until `count` have come (or
// nothing comes for the time-out); their keys (server id, number) in order.
std::vector<std::pair<uint32_t, uint32_t>> ReadAll(Session* s, size_t count, int timeout_ms = 15000) {
  std::vector<std::pair<uint32_t, uint32_t>> got;
  kyv_record r;
  while (got.size() < count && s->WaitRipm(&r, timeout_ms)) {
    got.emplace_back(r.w[0], r.w[1]);
    if (!s->Confirm(r)) break;
  }
  return got;
}

// Closes the socket with a reset: what the server has not read of it is lost.
void Abort(Session* s) {
  linger l{1, 0};
  setsockopt(s->socket().fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  s->socket().Close();
}

// A record of six header words and `size` bytes of data.
std::string Record(uint32_t server, uint32_t msgno, uint32_t type, size_t size) {
  std::string r;
  for (uint32_t w : {server, msgno, 2001u, type, 1u, 30u}) kyv_put_u32(r, w);
  return r + std::string(size, 'q');
}

// The bound of a client's outgoing queue: personal messages past it stay
// stored (the queue then waits for pages), other records are kept up to
// eight bounds and dropped past that; a peer server's queue has no bound.
TEST(OutgoingQueue, BoundsDuplicatesAndPeers) {
  const kyv_config saved = kyv_conf;
  kyv_conf.queue_limit = 1000;
  struct Row {
    const char* name;
    int repl_mark;
    uint32_t type;
    size_t size;       // data bytes of each record
    int count;         // records appended
    size_t queued;     // records queued at the end
    bool waiting;      // the queue waits for pages
    int last_result;   // of the last append
  } rows[] = {
      {"first personal message of any size", 0, 4, 5000, 1, 1, false, 0},
      {"personal messages up to the bound", 0, 4, 100, 8, 8, false, 0},  // 8 x 124 = 992
      {"one past the bound stays stored", 0, 4, 100, 9, 8, true, 0},
      {"others up to eight bounds", 0, 3, 100, 64, 64, false, 0},       // 64 x 124 = 7936
      {"others past eight bounds are dropped", 0, 3, 100, 70, 64, false, -60},
      {"a peer's queue has no bound", -1, 4, 100, 200, 200, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    client_data c;
    c.repl_mark = r.repl_mark;
    c.outq = std::make_unique<kyv_outqueue>();
    int result = 0;
    for (int i = 0; i < r.count; ++i) {
      std::string rec = Record(7, static_cast<uint32_t>(i + 1), r.type, r.size);
      result = kyv_queue_append(&c, rec.data(), rec.size());
    }
    EXPECT_EQ(c.outq->records.size(), r.queued);
    EXPECT_EQ(c.outq->more_waiting, r.waiting);
    EXPECT_EQ(result, r.last_result);
  }
  {
    SCOPED_TRACE("a personal message queued or sent is not queued again");
    client_data c;
    c.outq = std::make_unique<kyv_outqueue>();
    std::string m1 = Record(7, 1, 4, 10), m2 = Record(7, 2, 4, 10);
    c.outq->sent.insert(kyv_msg_key(7, 2));
    for (const std::string* m : {&m1, &m1, &m2}) EXPECT_EQ(kyv_queue_append(&c, m->data(), m->size()), 0);
    EXPECT_EQ(c.outq->records.size(), 1u);
    EXPECT_EQ(c.outq->bytes, m1.size());
  }
  {
    SCOPED_TRACE("no queue");
    client_data c;
    std::string m = Record(7, 1, 4, 10);
    EXPECT_EQ(kyv_queue_append(&c, m.data(), m.size()), -60);
  }
  kyv_conf = saved;
}

class ResourceTest : public kyvtest::KyvdFixture {
 protected:
  void SetUp() override {
    kyvtest::KyvdFixture::SetUp();
    for (uint32_t uid : {kAlice, kBob, kCarol}) AddUser(uid, kPass, kUserRights);
  }

  void Online(Session* s, uint32_t uid, const uint8_t key[16]) {
    ASSERT_TRUE(s->Login(port_, uid, kPass, key));
    ASSERT_TRUE(s->GoOnline());
  }

  int Waiting(uint32_t uid) {
    return std::stoi(Value("SELECT COUNT(*) FROM ipm WHERE isnew=1 AND kyvid=" + std::to_string(uid)));
  }

  // Waits until no message of `uid` waits for delivery.
  bool WaitNoneWaiting(uint32_t uid, int timeout_ms = 20000) {
    for (int waited = 0; waited < timeout_ms; waited += 100) {
      if (Waiting(uid) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // `count` messages of another server waiting for `uid`, numbered 1...
  void StoreWaiting(uint32_t uid, int count, size_t size) {
    Sql("INSERT INTO ipm (kyvid, serverid, msgno, type, id, timealive, timerecv, timechange, serverid_change, isnew, data)"
        " SELECT " + std::to_string(uid) + ", " + std::to_string(kPeerServer) +
        ", seq, 4, 2001, 2147483647, UNIX_TIMESTAMP(), UNIX_TIMESTAMP(), 8, 1, REPEAT('w', " + std::to_string(size) +
        ") FROM seq_1_to_" + std::to_string(count));
  }
};

// Bodies announced and never sent take no memory in advance: 300 logged-in
// connections each announcing a 2,000,000-byte C_SIPM leave kyvd well below
// the 600 MB that buffers of the announced size would take.
TEST_F(ResourceTest, AnnouncedBodiesTakeNoMemoryBeforeTheirBytes) {
  StartServer("", SmallQuarantine());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long idle = RssKb(proc_->pid);
  ASSERT_GT(idle, 0);
  constexpr int kConnections = 300;
  std::vector<std::unique_ptr<Session>> conns;
  for (int i = 0; i < kConnections; ++i) {
    conns.push_back(std::make_unique<Session>());
    ASSERT_TRUE(conns.back()->Login(port_, kAlice, kPass, kKeyA)) << i;
    std::string head(1, static_cast<char>(C_SIPM));
    kyv_put_u32(head, 2000000);
    ASSERT_TRUE(conns.back()->Send(head + std::string(100, 'b')));
  }
  // Every announcement has been taken up once a later login is answered.
  Session probe;
  ASSERT_TRUE(probe.Login(port_, kBob, kPass, kKeyB));
  long top = 0;
  for (int i = 0; i < 10; ++i) {
    top = std::max(top, RssKb(proc_->pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LT(top - idle, 100 * 1024) << "idle " << idle << " KB, with the announcements " << top << " KB";
  // The server goes on: a whole body still arrives.
  ASSERT_TRUE(probe.GoOnline());
  kyv_confirm c;
  ASSERT_TRUE(probe.Sipm(1, 2, kBob, kPersonal, 0, "still here", &c));
  EXPECT_EQ(c.w[3], 0u);
}

// Bodies sent in part share one budget: 40 connections each sending a little
// more than half of an announced 2,000,000-byte body (a buffer that doubled
// would hold all of it), after one that sent three quarters of its own, hold
// no more than the budget (32 MB) beyond the idle server; the connection
// with the largest incomplete body is ended first, others keep theirs, and
// once they close their memory and budget are free again: a message of the
// largest size is stored.
TEST_F(ResourceTest, IncompleteBodiesShareOneBudget) {
  constexpr long kBudget = 32L << 20;
  constexpr uint32_t kAnnounced = 2000000;
  constexpr int kSmall = 40;
  StartServer("body_budget = " + std::to_string(kBudget) + "\n", SmallQuarantine());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long idle = RssKb(proc_->pid);
  ASSERT_GT(idle, 0);
  auto announce = [&](Session* s, const uint8_t key[16], size_t sent) {
    ASSERT_TRUE(s->Login(port_, kAlice, kPass, key));
    std::string head(1, static_cast<char>(C_SIPM));
    kyv_put_u32(head, kAnnounced);
    ASSERT_TRUE(s->Send(head + std::string(sent, 'b')));
  };
  Session large;
  ASSERT_NO_FATAL_FAILURE(announce(&large, kKeyA, kAnnounced / 4 * 3));
  // The large body is read before the others come.
  for (int waited = 0; RssKb(proc_->pid) - idle < 1400 && waited < 20000; waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<std::unique_ptr<Session>> small;
  for (int i = 0; i < kSmall; ++i) {
    small.push_back(std::make_unique<Session>());
    ASSERT_NO_FATAL_FAILURE(announce(small.back().get(), kKeyA, kAnnounced / 20 * 11)) << i;
  }
  long top = 0;
  for (int i = 0; i < 20; ++i) {
    top = std::max(top, RssKb(proc_->pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LT(top - idle, kBudget / 1024 + 16 * 1024) << "idle " << idle << " KB, with the bodies " << top << " KB";
  EXPECT_TRUE(large.socket().ClosedByPeer(20000)) << "the largest incomplete body's connection was not ended";
  // 44 MB arrived of which 32 MB may be held: some of the small bodies'
  // connections end too, not all.
  int ended = 0;
  std::vector<bool> gone(kSmall, false);
  for (int round = 0; round < 100 && ended < kSmall / 4; ++round)
    for (int i = 0; i < kSmall; ++i)
      if (!gone[i] && small[i]->socket().ClosedByPeer(round == 0 ? 100 : 10)) {
        gone[i] = true;
        ++ended;
      }
  EXPECT_GE(ended, kSmall / 4);
  EXPECT_LT(ended, kSmall);
  for (auto& s : small) Abort(s.get());
  small.clear();
  Abort(&large);
  // Their memory goes back to the system, and their budget is free.
  long after = RssKb(proc_->pid);
  for (int waited = 0; after - idle > 16 * 1024 && waited < 20000; waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = RssKb(proc_->pid);
  }
  EXPECT_LT(after - idle, 16 * 1024) << "idle " << idle << " KB, after the bodies' connections closed " << after << " KB";
  Session bob, carol;
  Online(&bob, kBob, kKeyB);
  Online(&carol, kCarol, kKeyC);
  kyv_confirm c;
  const std::string whole(KYV_MAX_RECORD - 24, 'z');
  ASSERT_TRUE(carol.Sipm(1, 2, kBob, kPersonal, 0, whole, &c));
  EXPECT_EQ(c.w[3], 0u);
  kyv_record r;
  ASSERT_TRUE(bob.WaitRipm(&r, 30000));
  EXPECT_EQ(r.data.size(), whole.size());
}

// A body arrives whole whatever its size and however it is split: the read
// buffer grows as the bytes come.
TEST_F(ResourceTest, BodiesArriveWholeAsTheBufferGrows) {
  StartServer();
  Session alice, bob;
  Online(&alice, kAlice, kKeyA);
  Online(&bob, kBob, kKeyB);
  struct Case {
    size_t size;   // bytes of data
    size_t piece;  // bytes per send
  } cases[] = {
      {1, 1},           {65536 - 24 - 1, 4096}, {65536 - 24, 65536}, {65536 - 24 + 1, 1000},
      {200000, 7},      {200000, 131072},       {KYV_MAX_RECORD - 24, 65536}, {KYV_MAX_RECORD - 24, KYV_MAX_RECORD + 5},
  };
  uint32_t ref = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE("size " + std::to_string(k.size) + " in pieces of " + std::to_string(k.piece));
    std::string text;
    for (size_t i = 0; i < k.size; ++i) text.push_back(static_cast<char>('a' + (i * 7 + i / 251) % 26));
    std::string frame = SipmFrame(kBob, text, ++ref);
    for (size_t at = 0; at < frame.size(); at += k.piece) {
      ASSERT_TRUE(alice.Send(frame.substr(at, k.piece)));
      if (k.piece < 16) continue;  // byte by byte: no pause, or the test takes minutes
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kyv_frame f;
    ASSERT_TRUE(alice.Next(&f, 30000));
    ASSERT_EQ(f.cmd, C_CIPM);
    EXPECT_EQ(kyv_confirm_decode(f.body.data()).w[3], 0u);
    kyv_record r;
    ASSERT_TRUE(bob.WaitRipm(&r, 30000));
    EXPECT_EQ(r.data.size(), text.size());
    EXPECT_TRUE(r.data == text);
    ASSERT_TRUE(bob.Confirm(r));
  }
}

// A recipient that reads nothing while 100,000 messages are sent to it: the
// server keeps a bounded queue for it (the rest waits stored), and once it
// reads again every message reaches it, once.
TEST_F(ResourceTest, NeverReadingRecipientKeepsMemoryBounded) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 25000;
  constexpr int kTotal = kSenders * kPerSender;
  for (int i = 1; i <= kSenders; ++i) AddUser(kSenderBase + static_cast<uint32_t>(i), kPass, kUserRights);
  StartServer("executer_count = 4\n", SmallQuarantine());
  Session bob;
  Online(&bob, kBob, kKeyB);  // online, and from now on reads nothing
  std::vector<std::unique_ptr<Session>> senders;
  for (int i = 1; i <= kSenders; ++i) {
    senders.push_back(std::make_unique<Session>());
    uint8_t key[16] = {static_cast<uint8_t>(i)};
    ASSERT_NO_FATAL_FAILURE(Online(senders.back().get(), kSenderBase + static_cast<uint32_t>(i), key));
  }
  // A fifth of the messages first, then the RSS; then the rest.
  auto send_part = [&](int per_sender) {
    std::vector<std::thread> threads;
    std::vector<size_t> sent(kSenders);
    for (int i = 0; i < kSenders; ++i)
      threads.emplace_back([&, i] { sent[i] = Stream(senders[i].get(), kBob, per_sender, 1000).size(); });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kSenders; ++i) EXPECT_EQ(sent[i], static_cast<size_t>(per_sender)) << "sender " << i;
  };
  send_part(kPerSender / 5);
  const long early = RssKb(proc_->pid);
  send_part(kPerSender - kPerSender / 5);
  const long late = RssKb(proc_->pid);
  // 80,000 messages of 1,000 bytes more: a queue without bound grows by
  // more than 80 MB.
  EXPECT_LT(late - early, 30 * 1024) << "after 20,000 messages " << early << " KB, after 100,000 " << late << " KB";
  EXPECT_EQ(Waiting(kBob), kTotal);
  // Bob reads again: everything, each message once.
  auto got = ReadAll(&bob, kTotal);
  EXPECT_EQ(got.size(), static_cast<size_t>(kTotal));
  std::set<std::pair<uint32_t, uint32_t>> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kTotal));
  EXPECT_TRUE(bob.NothingPushed(500));
  EXPECT_TRUE(WaitNoneWaiting(kBob));
}

// A recipient with 60,000 waiting messages: its own status is confirmed at
// once, the messages follow page by page, and another user's login does not
// wait behind them.
TEST_F(ResourceTest, LargeBacklogDoesNotHoldUpOtherLogins) {
  constexpr int kBacklog = 60000;
  StoreWaiting(kBob, kBacklog, 100);
  StartServer();
  Session bob;
  ASSERT_TRUE(bob.Login(port_, kBob, kPass, kKeyB));
  const auto t0 = Clock::now();
  kyv_confirm c;
  ASSERT_TRUE(bob.Sipm(0, 0, 0, 1, 0, "OnLine", &c));
  const auto status_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  EXPECT_EQ(c.w[3], 0u);
  EXPECT_LT(status_ms, 1000) << "own status confirmed after " << status_ms << " ms";
  // Bob reads his backlog meanwhile.
  std::vector<std::pair<uint32_t, uint32_t>> got;
  std::thread reader([&] { got = ReadAll(&bob, kBacklog); });
  long worst = 0;
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Session carol;
    const auto t = Clock::now();
    ASSERT_TRUE(carol.Login(port_, kCarol, kPass, kKeyC));
    worst = std::max<long>(worst, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
  }
  EXPECT_LT(worst, 100) << "slowest login during the backlog: " << worst << " ms";
  reader.join();
  ASSERT_EQ(got.size(), static_cast<size_t>(kBacklog));
  for (int i = 0; i < kBacklog; ++i) {
    ASSERT_EQ(got[static_cast<size_t>(i)], std::make_pair(kPeerServer, static_cast<uint32_t>(i + 1))) << i;
  }
  EXPECT_TRUE(WaitNoneWaiting(kBob));
}

// A recipient confirms every message of a fast stream and then closes with
// a reset: the confirmations the server had read by then are applied, so the
// next login shows again only what was confirmed in the last moments.
TEST_F(ResourceTest, ConfirmationsOfAFastStreamSurviveAnAbruptClose) {
  constexpr int kMessages = 3000;
  constexpr int kReadBeforeClose = 2000;
  StartServer();
  Session alice;
  Online(&alice, kAlice, kKeyA);
  std::vector<uint32_t> numbers;
  std::map<uint32_t, Clock::time_point> confirmed_at;
  Clock::time_point closed;
  {
    Session bob;
    Online(&bob, kBob, kKeyB);
    // The stream is in the queue and stored before Bob reads any of it.
    numbers = Stream(&alice, kBob, kMessages, 200);
    ASSERT_EQ(numbers.size(), static_cast<size_t>(kMessages));
    // Bob confirms at a steady pace of about ten messages a millisecond.
    kyv_record r;
    while (confirmed_at.size() < kReadBeforeClose && bob.WaitRipm(&r)) {
      ASSERT_TRUE(bob.Confirm(r));
      confirmed_at[r.w[1]] = Clock::now();
      if (confirmed_at.size() % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(confirmed_at.size(), static_cast<size_t>(kReadBeforeClose));
    closed = Clock::now();
    Abort(&bob);
  }
  const auto first = confirmed_at.begin()->second;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Session bob;
  Online(&bob, kBob, kKeyB);
  auto again = ReadAll(&bob, kMessages, 1500);
  int shown_again = 0;
  long oldest_ms = 0;
  for (const auto& k : again) {
    auto it = confirmed_at.find(k.second);
    if (it == confirmed_at.end()) continue;
    ++shown_again;
    oldest_ms = std::max<long>(oldest_ms, std::chrono::duration_cast<std::chrono::milliseconds>(closed - it->second).count());
  }
  // Every message that was not confirmed comes again.
  EXPECT_EQ(again.size() - static_cast<size_t>(shown_again), static_cast<size_t>(kMessages - kReadBeforeClose));
  const long span_ms = std::chrono::duration_cast<std::chrono::milliseconds>(closed - first).count();
  ASSERT_GT(span_ms, 150);  // long enough to tell the last moments from the rest
  EXPECT_LT(oldest_ms, 100) << shown_again << " confirmed messages shown again, confirmed up to " << oldest_ms
                            << " ms before the close; the confirmations took " << span_ms << " ms";
  EXPECT_LT(shown_again, kReadBeforeClose / 4);
  EXPECT_TRUE(WaitNoneWaiting(kBob));
}

// Confirmations the database could not take (the table was away) are kept
// and applied when it is back, without further traffic.
TEST_F(ResourceTest, ConfirmationsMadeDuringAnOutageAreAppliedLater) {
  StartServer();
  Session alice, bob;
  Online(&alice, kAlice, kKeyA);
  std::vector<uint32_t> numbers = Stream(&alice, kBob, 5, 50);
  ASSERT_EQ(numbers.size(), 5u);
  Online(&bob, kBob, kKeyB);
  std::vector<kyv_record> got(5);
  for (kyv_record& r : got) ASSERT_TRUE(bob.WaitRipm(&r));
  Sql("RENAME TABLE ipm TO ipm_away");
  for (const kyv_record& r : got) ASSERT_TRUE(bob.Confirm(r));
  // Bob's delivery job fails; then he leaves.
  bool failed = false;
  for (int i = 0; i < 100 && !failed; ++i) {
    failed = Log().find("confirmations not applied") != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(failed) << Log();
  Abort(&bob);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Sql("RENAME TABLE ipm_away TO ipm");
  EXPECT_EQ(Waiting(kBob), 5);
  EXPECT_TRUE(WaitNoneWaiting(kBob, 30000));
  Session again;
  Online(&again, kBob, kKeyB);
  EXPECT_TRUE(again.NothingPushed(1000));
}

}  // namespace

// A recipient of ten thousand messages reads them all and goes without
// confirming any: they still wait, untouched, and the next login does not
// queue behind a replay of every one of them.
TEST_F(ResourceTest, LoginAfterALargeUnconfirmedBacklogLeavesIsPrompt) {
  constexpr int kBacklog = 10000;
  StoreWaiting(kBob, kBacklog, 100);
  StartServer();
  {
    Session bob;
    Online(&bob, kBob, kKeyB);
    kyv_record r;
    int got = 0;
    while (got < kBacklog && bob.WaitRipm(&r)) ++got;
    ASSERT_EQ(got, kBacklog);
  }
  const auto t = Clock::now();
  Session carol;
  ASSERT_TRUE(carol.Login(port_, kCarol, kPass, kKeyC));
  const long login_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
  EXPECT_LT(login_ms, 1000) << "login after the disconnect took " << login_ms << " ms";
  // Bob's end is handled by now (jobs run in order): every message waits
  // as it was stored.
  EXPECT_EQ(Waiting(kBob), kBacklog);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm WHERE kyvid=" + std::to_string(kBob) + " AND serverid_change<>8"), "0");
  // And they come again, whole, to his next login.
  Session bob;
  Online(&bob, kBob, kKeyB);
  EXPECT_EQ(ReadAll(&bob, kBacklog).size(), static_cast<size_t>(kBacklog));
  EXPECT_TRUE(WaitNoneWaiting(kBob));
}
