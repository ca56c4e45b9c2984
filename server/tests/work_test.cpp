// The network layer and the connection state machine on real loopback
// sockets. Logins need the user database, so these tests register their own
// login handlers, which accept the connection at once, and two request
// handlers that exercise counted bodies and multi-part answers.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "protocol/commands.h"
#include "protocol/rc4.h"
#include "protocol/results.h"
#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/executer.h"
#include "server/log.h"
#include "server/net.h"
#include "server/server.h"
#include "server/tests/test_client.h"
#include "server/work.h"

namespace {

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr uint32_t kRecordData = 1000;  // data bytes of each record of a test answer

int test_plain_login(client_data* c) {
  if (c->step == 1) {
    c->uid = 42;
    c->logged_in = true;
    kyv_login_list_remove(c);
    return SENDOK(c);
  }
  return READY(c);
}

int test_secure_login(client_data* c) {
  if (c->step == 1) {
    uint8_t* b = kyv_getsendbuf(c, 1);
    b[0] = C_OK;
    return kyv_send(c, 1);
  }
  kyv_rc4_init(&c->rc4_send, kKey, 16);
  kyv_rc4_init(&c->rc4_recv, kKey, 16);
  c->encrypted = true;
  c->uid = 43;
  c->logged_in = true;
  kyv_login_list_remove(c);
  return READY(c);
}

// C_GETINFOT stand-in: u32 record count, u32 unused; answers that many
// records of kRecordData bytes as a multi-part answer.
int test_records(client_data* c) {
  if (c->step == 1) return kyv_recv(c, 8);
  uint32_t n = kyv_get_u32(c->rbuf.data());
  msgbuf_init(&c->reply);
  std::string data(kRecordData, 'x');
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t w[6] = {1, i, 7, 0x108, 0, 0};
    data[0] = static_cast<char>(i);
    if (msgbuf_add(&c->reply, w, data.data(), kRecordData) != 0) return FINISH(c, -60);
  }
  return SENDBUF(c);
}

// C_POSTINFO stand-in: a counted body, answered with one block holding it.
int test_echo(client_data* c) {
  bool empty = false;
  switch (c->step) {
    case 1:
      return kyv_recv(c, 4);
    case 2:
      return kyv_recv_counted_body(c, &empty);
    default:
      msgbuf_init(&c->reply);
      if (c->rwanted > 0 && msgbuf_add(&c->reply, nullptr, c->rbuf.data(), c->rwanted, -1) != 0)
        return FINISH(c, -60);
      return SENDBUF(c);
  }
}

// C_GETHISTORY stand-in: a counted body handed to a job with its bytes as
// the job's data; the answer is one block holding the bytes the job got.
int test_job_echo(client_data* c) {
  return kyv_counted_request(
      c,
      [](client_data* c) {
        if (executer(c, C_GETHISTORY, c->rbuf.data(), c->rwanted) != 0) return FINISH(c, -60);
        return 0;
      },
      [](client_data* c) {
        msgbuf_init(&c->reply);
        if (!c->http_reply.empty() &&
            msgbuf_add(&c->reply, nullptr, c->http_reply.data(), static_cast<uint32_t>(c->http_reply.size()), -1) != 0)
          return FINISH(c, -60);
        c->http_reply.clear();
        return SENDBUF(c);
      });
}

// The frame test_end_in_flight sends: letters that deflate well, or bytes
// that do not deflate at all.
std::string pattern_body(uint32_t n, bool noise = false) {
  std::string body(n, ' ');
  uint32_t seed = 7;
  for (size_t i = 0; i < body.size(); ++i) {
    seed = seed * 1103515245u + 12345;
    body[i] = noise ? static_cast<char>(seed >> 23) : static_cast<char>('a' + (i * 7 + i / 13) % 26);
  }
  return body;
}

// Set once test_end_in_flight has ended its connection; its job waits for it.
std::atomic<bool> ended_in_flight{false};

// The database's part of every job: done at once, except the job of
// test_end_in_flight, which is still running when its connection is ended.
int test_job(executer_job* j) {
  if (j->cmd == C_GETHISTORY) {
    // The bytes the job was given come back as the answer (the fetch
    // reply's field belongs to the job while it runs).
    j->conn->http_reply = j->data;
    return 0;
  }
  if (j->cmd != C_GETPM) return 0;
  for (int i = 0; i < 1000 && !ended_in_flight.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return 0;
}

// What is under way on a connection when it is ended (test_end_in_flight).
enum in_flight : uint32_t { kNothing, kFrame, kJob, kNoise };

// C_GETPM stand-in: u32 what is to be under way (in_flight), u32 bytes of
// the frame; the connection is then ended with 44 at once, as a newer
// login of its user ends it.
int test_end_in_flight(client_data* c) {
  if (c->step == 1) return kyv_recv(c, 8);
  const uint32_t what = kyv_get_u32(c->rbuf.data());
  const uint32_t bytes = kyv_get_u32(c->rbuf.data() + 4);
  if (what == kFrame || what == kNoise) {
    // From some 10 KB on the body is compressed on a zip thread first.
    const std::string body = pattern_body(bytes, what == kNoise);
    if (kyv_sendbuf(c, body.data(), bytes) != 0) return FINISH(c, -60);
  } else if (what == kJob) {
    if (executer(c, C_GETPM, nullptr, 0) != 0) return FINISH(c, -60);
  }
  int r = FINISH(c, -KYV_ERR_ONLINE_OTHER_CONN);
  ended_in_flight.store(true);
  return r;
}

class WorkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string dir = ::testing::TempDir() + "work_test_log_" + std::to_string(getpid());
    log_path_ = dir + ".log";
    ASSERT_EQ(log_open(log_path_.c_str(), 0640, 0), 0);
    kyv_register_handler(C_PLAINAUTH, test_plain_login);
    kyv_register_handler(C_SECUREAUTH, test_secure_login);
    kyv_register_handler(C_GETINFOT, test_records);
    kyv_register_handler(C_POSTINFO, test_echo);
    kyv_register_handler(C_GETPM, test_end_in_flight);
    kyv_register_handler(C_GETHISTORY, test_job_echo);
  }
  static void TearDownTestSuite() {
    for (int cmd : {C_PLAINAUTH, C_SECUREAUTH, C_GETINFOT, C_POSTINFO, C_GETPM, C_GETHISTORY}) kyv_register_handler(cmd, nullptr);
    log_close();
    if (getenv("KYV_KEEP_TEST_LOG") == nullptr) unlink(log_path_.c_str());
  }
  void SetUp() override {
    kyv_conf.idle_time_limit = KYV_DEFAULT_IDLE_LIMIT;
    kyv_login_deadline = KYV_LOGIN_DEADLINE;
    if (const char* d = getenv("KYV_TEST_DEBUG")) kyv_debug.store(atoi(d));
    kyv_conf.selfid = 3;
    kyv_stop.store(0);
    ASSERT_EQ(kyv_net_start(0, "127.0.0.1", kyv_work), 0);
    port_ = kyv_net_port();
    executer_set_work(test_job);
    executer_start();
  }
  void TearDown() override {
    executer_stop();
    executer_set_work(nullptr);
    kyv_net_stop();
  }

  // Connects, reads the greeting and sends the login answer.
  void Login(TestClient* t, uint32_t proto) {
    ASSERT_TRUE(t->Connect(port_));
    std::string hello;
    ASSERT_TRUE(t->Read(21, &hello));
    ASSERT_EQ(static_cast<uint8_t>(hello[0]), C_HELLO);
    ASSERT_TRUE(t->SendU32s({proto, 42, 1}));
    ASSERT_EQ(t->ReadByte(), C_OK);
    if (proto == KYV_PROTO_SECURE) t->Encrypt(kKey);
  }

  // Reads one counted block of command `cmd`, inflating it when compressed.
  void ReadBlock(TestClient* t, int cmd, std::string* body) {
    ASSERT_EQ(t->ReadByte(), cmd);
    uint32_t word = t->ReadU32();
    std::string raw;
    ASSERT_TRUE(t->Read(word & ~KYV_COMPRESSED, &raw));
    if (word & KYV_COMPRESSED) {
      ASSERT_EQ(kyv_inflate(raw.data(), raw.size(), KYV_MAX_BODY, *body), 0);
    } else {
      *body = raw;
    }
  }

  // n lower-case letters from a seed: text that deflates to about 60%.
  static std::string Letters(size_t n, uint32_t seed) {
    std::string s(n, ' ');
    for (char& ch : s) {
      seed = seed * 1103515245u + 12345;
      ch = static_cast<char>('a' + (seed >> 16) % 26);
    }
    return s;
  }

  // A C_POSTINFO frame carrying payload compressed.
  static std::string CompressedFrame(const std::string& payload) {
    std::string packed;
    EXPECT_EQ(kyv_deflate(payload.data(), payload.size(), packed), 0);
    std::string frame(1, C_POSTINFO);
    kyv_put_u32(frame, static_cast<uint32_t>(packed.size()) | KYV_COMPRESSED);
    return frame + packed;
  }

  // Waits until the server holds only its pending accepts again.
  bool ConnectionsBackTo(int n) {
    for (int i = 0; i < 200; ++i) {
      if (kyv_net_count() == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  static std::string log_path_;
  int port_ = 0;
};

std::string WorkTest::log_path_;

TEST_F(WorkTest, GreetingHasItsWordsAndDiffersPerConnection) {
  TestClient a, b;
  ASSERT_TRUE(a.Connect(port_));
  ASSERT_TRUE(b.Connect(port_));
  std::string ha, hb;
  ASSERT_TRUE(a.Read(21, &ha));
  ASSERT_TRUE(b.Read(21, &hb));
  EXPECT_EQ(static_cast<uint8_t>(ha[0]), C_HELLO);
  EXPECT_EQ(kyv_get_u32(ha.data() + 1), 0x401u);
  EXPECT_EQ(kyv_get_u32(ha.data() + 5), 3u);
  int32_t ra = static_cast<int32_t>(kyv_get_u32(ha.data() + 9));
  int32_t rb = static_cast<int32_t>(kyv_get_u32(hb.data() + 9));
  EXPECT_GT(ra, 0);
  EXPECT_GT(rb, 0);
  EXPECT_NE(ra, rb);
  int64_t t = static_cast<int64_t>(kyv_get_u32(ha.data() + 17));
  EXPECT_LE(std::llabs(t - static_cast<int64_t>(::time(nullptr))), 5);
}

// The server's end of a client's connection (in this process: the server
// runs in the test), found among the open descriptors as the socket whose
// peer is the client's local address; -1 when there is none.
int ServerEndOf(int client_fd) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (getsockname(client_fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return -1;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int found = -1;
  while (dirent* e = readdir(d)) {
    const int fd = atoi(e->d_name);
    if (fd == client_fd || e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0 || plen != sizeof peer) continue;
    if (peer.sin_family == AF_INET && peer.sin_port == local.sin_port && peer.sin_addr.s_addr == local.sin_addr.s_addr) {
      found = fd;
      break;
    }
  }
  closedir(d);
  return found;
}

// Frames leave in small pieces that must not wait for acknowledgements:
// every accepted connection sends without Nagle's delay, and the port's
// socket never blocks the network thread.
TEST_F(WorkTest, AcceptedConnectionsSendAtOnceAndNeverBlock) {
  TestClient clients[3];
  for (TestClient& t : clients) {
    ASSERT_TRUE(t.Connect(port_));
    std::string hello;
    ASSERT_TRUE(t.Read(21, &hello));  // greeted: the server has taken the connection up
    const int fd = ServerEndOf(t.fd());
    ASSERT_GE(fd, 0) << "the server's end of the connection was not found";
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_NE(nodelay, 0);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  }
}

TEST_F(WorkTest, LoginAnswerWithAnUnknownProtocolEndsWithCode10) {
  for (uint32_t proto : {0x301u, 0u, 0x303u}) {
    SCOPED_TRACE(proto);
    TestClient t;
    ASSERT_TRUE(t.Connect(port_));
    std::string hello;
    ASSERT_TRUE(t.Read(21, &hello));
    ASSERT_TRUE(t.SendU32s({proto, 42, 1}));
    EXPECT_EQ(t.ReadByte(), C_END);
    EXPECT_EQ(t.ReadU32(), 10u);
    EXPECT_TRUE(t.ClosedByPeer());
  }
}

TEST_F(WorkTest, KeepAliveAndCheckAreAnsweredWithOk) {
  TestClient t;
  Login(&t, KYV_PROTO_PLAIN);
  for (int cmd : {C_OK, C_CHECK, C_OK}) {
    SCOPED_TRACE(cmd);
    ASSERT_TRUE(t.Send(std::string(1, static_cast<char>(cmd))));
    EXPECT_EQ(t.ReadByte(), C_OK);
  }
}

TEST_F(WorkTest, CommandsWithoutHandlerEndTheConnection) {
  struct Row {
    int byte;
    uint32_t code;
    std::string body;  // follows the command byte
  };
  // Commands of the server's own side (greeting, push, replication steps)
  // have handlers, but not for a client.
  const Row rows[] = {
      {C_CHLIFETIME, 2, ""}, {20, 2, ""},      {C_SYNCREQUEST2, 2, ""}, {0xC8, 2, ""},
      {0, 2, ""},            {C_HELLO, 2, ""}, {C_SYNC, 2, std::string(4, '\0')},
      {C_SYNCINIT, 2, ""},   {C_RIPM, 2, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.byte);
    TestClient t;
    Login(&t, KYV_PROTO_PLAIN);
    ASSERT_TRUE(t.Send(std::string(1, static_cast<char>(r.byte)) + r.body));
    EXPECT_EQ(t.ReadByte(), C_END);
    EXPECT_EQ(t.ReadU32(), r.code);
    EXPECT_TRUE(t.ClosedByPeer());
  }
}

TEST_F(WorkTest, MultiPartAnswerIsSentBlockByBlock) {
  TestClient t;
  Login(&t, KYV_PROTO_PLAIN);
  // 100 records of 1028 bytes each: more than one chunk of 65520 bytes.
  const uint32_t n = 100;
  ASSERT_TRUE(t.SendU32s({n, 0}, C_GETINFOT));
  std::string all;
  int blocks = 0;
  for (;;) {
    int cmd = t.ReadByte();
    ASSERT_NE(cmd, -1);
    if (cmd == C_OK) break;
    ASSERT_EQ(cmd, C_GETINFOT);
    uint32_t word = t.ReadU32();
    std::string raw, body;
    ASSERT_TRUE(t.Read(word & ~KYV_COMPRESSED, &raw));
    if (word & KYV_COMPRESSED) ASSERT_EQ(kyv_inflate(raw.data(), raw.size(), KYV_MAX_BODY, body), 0);
    else body = raw;
    EXPECT_LE(body.size(), static_cast<size_t>(KYV_CHUNK_MAX));
    all += body;
    ++blocks;
    ASSERT_TRUE(t.Send(std::string(1, C_OK)));
  }
  EXPECT_EQ(blocks, 2);
  std::vector<kyv_record> recs;
  ASSERT_EQ(kyv_records_parse(all.data(), all.size(), recs), 0);
  ASSERT_EQ(recs.size(), n);
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_EQ(recs[i].w[1], i);
    EXPECT_EQ(recs[i].data.size(), kRecordData);
  }
  // The connection is idle again.
  ASSERT_TRUE(t.Send(std::string(1, C_OK)));
  EXPECT_EQ(t.ReadByte(), C_OK);
}

TEST_F(WorkTest, EmptyAnswerIsOkAlone) {
  TestClient t;
  Login(&t, KYV_PROTO_PLAIN);
  ASSERT_TRUE(t.SendU32s({0, 0}, C_GETINFOT));
  EXPECT_EQ(t.ReadByte(), C_OK);
  ASSERT_TRUE(t.Send(std::string(1, C_CHECK)));
  EXPECT_EQ(t.ReadByte(), C_OK);
}

TEST_F(WorkTest, BlockAcknowledgedWithAnythingButOkGetsError2) {
  TestClient t;
  Login(&t, KYV_PROTO_PLAIN);
  ASSERT_TRUE(t.SendU32s({100, 0}, C_GETINFOT));
  std::string body;
  ReadBlock(&t, C_GETINFOT, &body);
  ASSERT_TRUE(t.Send(std::string(1, C_CHECK)));
  EXPECT_EQ(t.ReadByte(), C_ERROR);
  std::string words;
  ASSERT_TRUE(t.Read(12, &words));
  EXPECT_EQ(kyv_get_u32(words.data()), 2u);
  // The client acknowledges the error; the connection goes on.
  ASSERT_TRUE(t.SendU32s({2}, C_ERROR));
  ASSERT_TRUE(t.Send(std::string(1, C_OK)));
  EXPECT_EQ(t.ReadByte(), C_OK);
}

TEST_F(WorkTest, ClientErrorEndsTheConnectionWithItsCode) {
  // As acknowledgement of a block and as a command of its own.
  for (bool during_answer : {true, false}) {
    SCOPED_TRACE(during_answer);
    TestClient t;
    Login(&t, KYV_PROTO_PLAIN);
    if (during_answer) {
      ASSERT_TRUE(t.SendU32s({100, 0}, C_GETINFOT));
      std::string body;
      ReadBlock(&t, C_GETINFOT, &body);
    }
    ASSERT_TRUE(t.SendU32s({5}, C_ERROR));
    EXPECT_EQ(t.ReadByte(), C_END);
    EXPECT_EQ(t.ReadU32(), 5u);
    EXPECT_TRUE(t.ClosedByPeer());
  }
}

TEST_F(WorkTest, CountedBodyArrivingInPiecesIsTakenWhole) {
  TestClient t;
  Login(&t, KYV_PROTO_PLAIN);
  std::string payload(2995, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  std::string frame(1, C_POSTINFO);
  kyv_put_u32(frame, static_cast<uint32_t>(payload.size()));
  frame += payload;
  ASSERT_EQ(frame.size(), 3000u);
  ASSERT_TRUE(t.Send(frame.substr(0, 1500)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(t.Send(frame.substr(1500)));
  std::string body;
  ReadBlock(&t, C_POSTINFO, &body);
  EXPECT_EQ(body.substr(4), payload);  // the block is one record without header: size word, data
  ASSERT_TRUE(t.Send(std::string(1, C_OK)));
  EXPECT_EQ(t.ReadByte(), C_OK);
}

// A request's bytes taken wherever its writes were cut: the pieces after the
// command byte come from what the port read ahead when they are all there,
// and from receives when only part of them is (cut inside the length word,
// just after it, inside the body). Each request is answered whole, and the
// stream goes on in order after it.
TEST_F(WorkTest, RequestsAreTakenWholeWhereverTheirWritesAreCut) {
  std::string frame(1, C_GETHISTORY);
  kyv_put_u32(frame, 200);
  for (size_t i = 0; i < 200; ++i) frame += static_cast<char>(i * 11 + 1);
  const size_t cuts[] = {1, 3, 5, 6, 105, frame.size() - 1, frame.size()};
  TestClient t;
  Login(&t, KYV_PROTO_PLAIN);
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    ASSERT_TRUE(t.Send(frame.substr(0, cut)));
    if (cut < frame.size()) {
      // The first piece is read on its own before the rest comes.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ASSERT_TRUE(t.Send(frame.substr(cut)));
    }
    std::string body;
    ReadBlock(&t, C_GETHISTORY, &body);
    ASSERT_GE(body.size(), 4u);
    EXPECT_EQ(body.substr(4), frame.substr(5));
    ASSERT_TRUE(t.Send(std::string(1, C_OK)));
    ASSERT_EQ(t.ReadByte(), C_OK);
  }
}

// Job records are used again for later jobs: each job gets exactly the
// bytes posted with it, none left from a longer or a later-emptied job
// before it, whatever the sizes (past the room a kept record holds too).
TEST_F(WorkTest, EachJobGetsTheBytesPostedWithItAlone) {
  TestClient t;
  Login(&t, KYV_PROTO_PLAIN);
  const size_t sizes[] = {300, 0, 17, 5000, 0, 1, 300, 40, 0};
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    std::string payload(n, '\0');
    for (size_t i = 0; i < n; ++i) payload[i] = static_cast<char>(i * 13 + n);
    std::string frame(1, C_GETHISTORY);
    kyv_put_u32(frame, static_cast<uint32_t>(n));
    frame += payload;
    ASSERT_TRUE(t.Send(frame));
    if (n == 0) {
      // An empty answer is C_OK alone.
      ASSERT_EQ(t.ReadByte(), C_OK);
      continue;
    }
    std::string body;
    ReadBlock(&t, C_GETHISTORY, &body);
    ASSERT_GE(body.size(), 4u);
    EXPECT_EQ(body.substr(4), payload);
    ASSERT_TRUE(t.Send(std::string(1, C_OK)));
    EXPECT_EQ(t.ReadByte(), C_OK);
  }
}

// Compressed blocks are inflated: small ones on the network thread, large
// ones by the zip threads while the connection waits. On plain and
// encrypted sessions alike each body arrives whole, and the stream goes on
// in order after it (the next frames read and answered rightly). A large
// block that does not inflate ends the connection with 20 as a small one
// does.
TEST_F(WorkTest, CompressedBodiesAreInflatedInTheirPlaceInTheStream) {
  // Text-like bytes that deflate to some tens of kilobytes, past the size
  // inflated off the network thread.
  const std::string varied = Letters(60000, 7);
  struct Row {
    const char* name;
    uint32_t proto;
    std::string payload;
  };
  const Row rows[] = {
      {"small block, plain session", KYV_PROTO_PLAIN, std::string(50000, 'k')},
      {"large block, plain session", KYV_PROTO_PLAIN, varied},
      {"small block, encrypted session", KYV_PROTO_SECURE, std::string(50000, 'k')},
      {"large block, encrypted session", KYV_PROTO_SECURE, varied},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TestClient t;
    Login(&t, r.proto);
    const std::string frame = CompressedFrame(r.payload);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      // The block, and a plain frame right behind it in the same send.
      ASSERT_TRUE(t.Send(frame + std::string(1, C_OK)));
      std::string body;
      ReadBlock(&t, C_POSTINFO, &body);
      EXPECT_EQ(body.substr(4), r.payload);
      EXPECT_EQ(t.ReadByte(), C_OK);
    }
  }
  std::string packed;
  ASSERT_EQ(kyv_deflate(varied.data(), varied.size(), packed), 0);
  ASSERT_GT(packed.size(), 8192u);
  packed[packed.size() / 2] = static_cast<char>(packed[packed.size() / 2] ^ 0x5a);
  packed.resize(packed.size() - 16);  // and cut short
  for (uint32_t proto : {KYV_PROTO_PLAIN, KYV_PROTO_SECURE}) {
    SCOPED_TRACE(proto);
    TestClient t;
    Login(&t, proto);
    std::string frame(1, C_POSTINFO);
    kyv_put_u32(frame, static_cast<uint32_t>(packed.size()) | KYV_COMPRESSED);
    ASSERT_TRUE(t.Send(frame + packed));
    EXPECT_EQ(t.ReadByte(), C_END);
    EXPECT_EQ(t.ReadU32(), 20u);
    EXPECT_TRUE(t.ClosedByPeer());
  }
}

// Connections that go away while their large blocks are being inflated are
// freed without harm, and the server goes on serving.
TEST_F(WorkTest, ConnectionsGoneWhileTheirBlockIsInflatedAreFreed) {
  const std::string varied = Letters(200000, 11);
  const std::string frame = CompressedFrame(varied);
  ASSERT_TRUE(ConnectionsBackTo(KYV_PENDING_ACCEPTS));
  std::vector<std::thread> clients;
  for (int i = 0; i < 24; ++i) {
    clients.emplace_back([&] {
      TestClient t;
      Login(&t, KYV_PROTO_SECURE);
      EXPECT_TRUE(t.Send(frame));  // and closed at once
    });
  }
  for (std::thread& th : clients) th.join();
  EXPECT_TRUE(ConnectionsBackTo(KYV_PENDING_ACCEPTS));
  TestClient t;
  Login(&t, KYV_PROTO_SECURE);
  ASSERT_TRUE(t.Send(frame));
  std::string body;
  ReadBlock(&t, C_POSTINFO, &body);
  EXPECT_EQ(body.substr(4), varied);
}

TEST_F(WorkTest, BadBodiesEndTheConnectionWithTheirCode) {
  std::string bomb_data(KYV_MAX_BODY + 4096, '\0'), bomb;
  ASSERT_EQ(kyv_deflate(bomb_data.data(), bomb_data.size(), bomb), 0);
  struct Row {
    const char* name;
    uint32_t word;
    std::string data;
    uint32_t code;
  };
  const Row rows[] = {
      {"length over the largest body", static_cast<uint32_t>(KYV_MAX_BODY) + 1, "", 7},
      {"compressed length over the largest body", (static_cast<uint32_t>(KYV_MAX_BODY) + 1) | KYV_COMPRESSED, "", 7},
      {"inflates past the cap", static_cast<uint32_t>(bomb.size()) | KYV_COMPRESSED, bomb, 20},
      {"not a zlib stream", 16 | KYV_COMPRESSED, std::string(16, 'z'), 20},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TestClient t;
    Login(&t, KYV_PROTO_PLAIN);
    std::string frame(1, C_POSTINFO);
    kyv_put_u32(frame, r.word);
    frame += r.data;
    ASSERT_TRUE(t.Send(frame));
    EXPECT_EQ(t.ReadByte(), C_END);
    EXPECT_EQ(t.ReadU32(), r.code);
    EXPECT_TRUE(t.ClosedByPeer());
  }
}

TEST_F(WorkTest, TruncatedFrameAndCloseFreeTheConnection) {
  ASSERT_TRUE(ConnectionsBackTo(KYV_PENDING_ACCEPTS));
  {
    TestClient t;
    Login(&t, KYV_PROTO_PLAIN);
    std::string frame(1, C_POSTINFO);
    kyv_put_u32(frame, 1000);
    frame += std::string(10, 'a');
    ASSERT_TRUE(t.Send(frame));
    EXPECT_EQ(kyv_net_count(), KYV_PENDING_ACCEPTS + 1);
  }
  EXPECT_TRUE(ConnectionsBackTo(KYV_PENDING_ACCEPTS));
  // The server goes on serving.
  TestClient t;
  Login(&t, KYV_PROTO_PLAIN);
  ASSERT_TRUE(t.Send(std::string(1, C_OK)));
  EXPECT_EQ(t.ReadByte(), C_OK);
}

TEST_F(WorkTest, EncryptedSessionRunsRc4BothWays) {
  TestClient t;
  Login(&t, KYV_PROTO_SECURE);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(t.Send(std::string(1, C_OK)));
    EXPECT_EQ(t.ReadByte(), C_OK);
  }
  std::string payload(20000, 'e');
  std::string frame(1, C_POSTINFO);
  kyv_put_u32(frame, static_cast<uint32_t>(payload.size()));
  ASSERT_TRUE(t.Send(frame + payload));
  std::string body;
  ReadBlock(&t, C_POSTINFO, &body);
  EXPECT_EQ(body.substr(4), payload);
  ASSERT_TRUE(t.Send(std::string(1, C_OK)));
  EXPECT_EQ(t.ReadByte(), C_OK);
}

// Large answers are compressed off the network thread and sent when their
// bytes come back: on many encrypted connections at once each answer still
// arrives whole and in its place in the RC4 stream, and a connection that
// goes away while its answer is being compressed is freed without harm.
TEST_F(WorkTest, CompressedAnswersOfManyConnectionsArriveWholeAndInOrder) {
  struct Row {
    const char* name;
    int clients;
    int frames;         // answers each client asks for in turn
    size_t bytes;       // payload of each (above the compression threshold)
    bool close_at_once; // the client closes right after asking
  };
  const Row rows[] = {
      {"one client, smallest compressed answer (10215 bytes)", 1, 2, 10211, false},
      {"twelve clients asking in turn", 12, 6, 40000, false},
      {"clients gone while their answer is compressed", 24, 1, 60000, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(ConnectionsBackTo(KYV_PENDING_ACCEPTS));
    std::vector<std::string> failures(static_cast<size_t>(r.clients));
    auto client = [&](int n) {
      std::string& why = failures[static_cast<size_t>(n)];
      TestClient t;
      if (!t.Connect(port_)) return void(why = "connect");
      std::string hello;
      if (!t.Read(21, &hello) || !t.SendU32s({KYV_PROTO_SECURE, 42, 1}) || t.ReadByte() != C_OK)
        return void(why = "login");
      t.Encrypt(kKey);
      for (int f = 0; f < r.frames; ++f) {
        std::string payload(r.bytes, '\0');
        for (size_t i = 0; i < payload.size(); ++i)
          payload[i] = static_cast<char>((i * 31 + static_cast<size_t>(n) * 7 + static_cast<size_t>(f)) % 251);
        std::string frame(1, C_POSTINFO);
        kyv_put_u32(frame, static_cast<uint32_t>(payload.size()));
        if (!t.Send(frame + payload)) return void(why = "send");
        if (r.close_at_once) return;
        std::string raw, body;
        if (t.ReadByte() != C_POSTINFO) return void(why = "answer command of frame " + std::to_string(f));
        uint32_t word = t.ReadU32();
        if ((word & KYV_COMPRESSED) == 0) return void(why = "answer not compressed");
        if (!t.Read(word & ~KYV_COMPRESSED, &raw) || kyv_inflate(raw.data(), raw.size(), KYV_MAX_BODY, body) != 0)
          return void(why = "answer does not inflate");
        if (body.size() != payload.size() + 4 || body.compare(4, std::string::npos, payload) != 0)
          return void(why = "answer differs from frame " + std::to_string(f));
        if (!t.Send(std::string(1, C_OK)) || t.ReadByte() != C_OK) return void(why = "end of the answer");
      }
    };
    std::vector<std::thread> threads;
    for (int n = 0; n < r.clients; ++n) threads.emplace_back(client, n);
    for (std::thread& th : threads) th.join();
    for (int n = 0; n < r.clients; ++n) EXPECT_EQ(failures[static_cast<size_t>(n)], "") << "client " << n;
    EXPECT_TRUE(ConnectionsBackTo(KYV_PENDING_ACCEPTS));
    // The server goes on serving.
    TestClient t;
    Login(&t, KYV_PROTO_PLAIN);
    ASSERT_TRUE(t.Send(std::string(1, C_OK)));
    EXPECT_EQ(t.ReadByte(), C_OK);
  }
}

// A connection ended while a frame of its is going out, or is still being
// compressed, or while one of its jobs runs, sends that frame whole, then
// C_END with its code, and only then closes.
TEST_F(WorkTest, ConnectionEndedWithSomethingUnderWaySendsItWholeThenTheEnd) {
  struct Row {
    const char* name;
    uint32_t what;
    uint32_t bytes;
  };
  const Row rows[] = {
      {"nothing under way", kNothing, 0},
      {"a plain frame going out in pieces", kFrame, 10000},
      {"a frame still being compressed", kFrame, 400000},
      {"a job running", kJob, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ended_in_flight.store(false);
    TestClient t;
    Login(&t, KYV_PROTO_SECURE);
    ASSERT_TRUE(t.SendU32s({r.what, r.bytes}, C_GETPM));
    if (r.what == kFrame) {
      std::string body;
      ReadBlock(&t, C_GETPM, &body);
      EXPECT_TRUE(body == pattern_body(r.bytes)) << body.size() << " bytes";
    }
    EXPECT_EQ(t.ReadByte(), C_END);
    EXPECT_EQ(t.ReadU32(), static_cast<uint32_t>(KYV_ERR_ONLINE_OTHER_CONN));
    EXPECT_TRUE(t.ClosedByPeer());
  }
  EXPECT_TRUE(ConnectionsBackTo(KYV_PENDING_ACCEPTS));
}

// A peer that reads slowly and goes on sending while it is being ended
// (a client confirming the pushes it has read) still gets every byte the
// server sent: what it sent meanwhile, left unread, must not make the end
// reset the connection, which would drop the frame's last bytes and C_END.
TEST_F(WorkTest, PeerSendingWhileItIsEndedStillGetsTheFrameAndTheEnd) {
  constexpr uint32_t kBytes = 1 << 20;
  TestClient t;
  Login(&t, KYV_PROTO_PLAIN);
  ASSERT_TRUE(t.SendU32s({kNoise, kBytes}, C_GETPM));
  // More than the server's read-ahead takes: most stays in its socket.
  ASSERT_TRUE(t.Send(std::string(65536, static_cast<char>(C_OK))));
  // A pause after the first bytes (the server ends the connection
  // meanwhile, most of the frame still queued), then to the end of the
  // stream, or its reset.
  std::string all;
  while (TestClient::PollFor(t.fd(), POLLIN, 10000) > 0) {
    char buf[65536];
    ssize_t n = ::recv(t.fd(), buf, all.empty() ? 4096 : sizeof buf, 0);
    if (n <= 0) break;
    if (all.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    all.append(buf, static_cast<size_t>(n));
  }
  ASSERT_GE(all.size(), 5u + 5u);
  ASSERT_EQ(static_cast<uint8_t>(all[0]), C_GETPM);
  const uint32_t word = kyv_get_u32(all.data() + 1);
  ASSERT_NE(word & KYV_COMPRESSED, 0u);
  const size_t packed = word & ~KYV_COMPRESSED;
  ASSERT_EQ(all.size(), 5 + packed + 5) << "the stream ended early";
  std::string body;
  ASSERT_EQ(kyv_inflate(all.data() + 5, packed, KYV_MAX_BODY, body), 0);
  EXPECT_TRUE(body == pattern_body(kBytes, true));
  EXPECT_EQ(static_cast<uint8_t>(all[5 + packed]), C_END);
  EXPECT_EQ(kyv_get_u32(all.data() + 5 + packed + 1), static_cast<uint32_t>(KYV_ERR_ONLINE_OTHER_CONN));
}

TEST_F(WorkTest, SilentConnectionsAreEndedEvenWhenAlone) {
  kyv_conf.idle_time_limit = 1;
  TestClient greeted, logged_in;
  ASSERT_TRUE(greeted.Connect(port_));
  std::string hello;
  ASSERT_TRUE(greeted.Read(21, &hello));
  Login(&logged_in, KYV_PROTO_PLAIN);
  // Nobody speaks: the network thread's time-out runs the watchdog.
  EXPECT_TRUE(greeted.ClosedByPeer(8000));
  EXPECT_TRUE(logged_in.ClosedByPeer(8000));
  EXPECT_TRUE(ConnectionsBackTo(KYV_PENDING_ACCEPTS));
}

TEST_F(WorkTest, ConnectionsThatDoNotLogInMeetTheirDeadline) {
  kyv_login_deadline = 1;
  TestClient silent, trickling, logged_in;
  ASSERT_TRUE(silent.Connect(port_));
  ASSERT_TRUE(trickling.Connect(port_));
  std::string hello;
  ASSERT_TRUE(silent.Read(21, &hello));
  ASSERT_TRUE(trickling.Read(21, &hello));
  Login(&logged_in, KYV_PROTO_PLAIN);
  // One byte of the login answer every 300 ms: activity, but no login.
  bool closed = false;
  for (int i = 0; i < 11 && !closed; ++i) {
    closed = !trickling.Send(std::string(1, '\0'));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(trickling.ClosedByPeer(8000));
  EXPECT_TRUE(silent.ClosedByPeer(8000));
  kyv_login_deadline = KYV_LOGIN_DEADLINE;
  // The logged-in connection is not concerned.
  ASSERT_TRUE(logged_in.Send(std::string(1, C_OK)));
  EXPECT_EQ(logged_in.ReadByte(), C_OK);
}

TEST_F(WorkTest, ActiveConnectionOutlivesTheLimit) {
  kyv_conf.idle_time_limit = 2;
  TestClient t;
  Login(&t, KYV_PROTO_PLAIN);
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(t.Send(std::string(1, C_OK)));
    ASSERT_EQ(t.ReadByte(), C_OK);
  }
}

// Every wire byte against every kind of connection: a command is taken up
// only where that kind's exchanges use it.
TEST(ConnKindTest, EachKindTakesOnlyTheCommandsOfItsExchanges) {
  const std::vector<int> client_cmds = {
      C_OK, C_CHECK, C_ERROR, C_END, C_CHUID, C_GETINFOT, C_GETHISTORY, C_GETINFON, C_GETHISTORYN,
      C_POSTINFO, C_HTTP, C_GETPM, C_GETPM4, C_CIPM, C_SIPM, C_FETCHPM, C_SUBSCRIBEPM, C_UNSUBSCRIBEPM,
      C_DELHISTORY, C_GETCATALOGUE, C_GETCATALOGUE2, C_ADMINMSG, C_FETCHPM4, C_SUBSCRIBEPM2, C_SUBSCRIBEPM3,
      C_SUBSCRIBEPM4, C_SYNCREQUEST};
  struct Row {
    const char* name;
    bool logged_in;
    int proto;
    int repl_mark;
    kyv_conn_kind kind;
    std::vector<int> allowed;
  };
  const Row rows[] = {
      {"greeted, not logged in", false, KYV_PROTO_SECURE, 0, kyv_conn_kind::login, {}},
      {"gate", false, KYV_PROTO_HTTP, 0, kyv_conn_kind::gate, {}},
      {"logged-in client", true, KYV_PROTO_SECURE, 0, kyv_conn_kind::client, client_cmds},
      {"peer after its request", true, KYV_PROTO_SECURE, -1, kyv_conn_kind::peer_in, {C_OK, C_ERROR, C_END}},
      {"our connection to a peer", false, 0, 17, kyv_conn_kind::peer_out, {C_OK, C_ERROR, C_END, C_SYNC}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    client_data c;
    c.logged_in = r.logged_in;
    c.proto = r.proto;
    c.repl_mark = r.repl_mark;
    ASSERT_EQ(kyv_conn_kind_of(&c), r.kind);
    for (int byte = -128; byte < 128; ++byte) {
      const bool expected = std::find(r.allowed.begin(), r.allowed.end(), byte) != r.allowed.end();
      EXPECT_EQ(kyv_command_allowed(r.kind, byte), expected) << "command byte " << byte;
    }
    // Internal codes never come from the wire.
    for (int code : {C_READY, C_PLAINAUTH, C_HTTPAUTH, C_SYNCSTART, C_NEWCONNECTION, C_FINISH})
      EXPECT_FALSE(kyv_command_allowed(r.kind, code)) << code;
  }
}

TEST(MsgbufTest, RecordSizesAndChunks) {
  msgbuf b;
  msgbuf_init(&b);
  uint32_t w[6] = {1, 2, 3, 4, 5, 6};
  std::string big(KYV_MAX_RECORD - KYV_RECORD_HEADER, 'b');
  EXPECT_EQ(msgbuf_add(&b, w, big.data(), static_cast<uint32_t>(big.size())), 0);
  EXPECT_EQ(msgbuf_add(&b, w, big.data(), static_cast<uint32_t>(big.size() + 1)), -62);
  EXPECT_EQ(b.chunks.size(), 1u);
  EXPECT_EQ(b.chunks[0].size(), 4 + static_cast<size_t>(KYV_MAX_RECORD));
  // Small records share a chunk until it would pass 65520 bytes.
  std::string small(1000, 's');
  for (int i = 0; i < 70; ++i) ASSERT_EQ(msgbuf_add(&b, w, small.data(), 1000), 0);
  ASSERT_EQ(b.chunks.size(), 3u);
  EXPECT_EQ(b.chunks[1].size(), 63u * 1028);
  EXPECT_EQ(b.chunks[2].size(), 7u * 1028);
  // No header, and header with status words.
  msgbuf_free(&b);
  msgbuf_init(&b);
  ASSERT_EQ(msgbuf_add(&b, w, "ab", 2, -1), 0);
  ASSERT_EQ(msgbuf_add(&b, w, "ab", 2, 5, 9), 0);
  const std::string& c = b.chunks[0];
  ASSERT_EQ(c.size(), 6u + 4 + 24 + 2 + 8);
  EXPECT_EQ(kyv_get_u32(c.data()), 2u);
  EXPECT_EQ(kyv_get_u32(c.data() + 6), 34u);
  EXPECT_EQ(kyv_get_u32(c.data() + c.size() - 8), 5u);
  EXPECT_EQ(kyv_get_u32(c.data() + c.size() - 4), 9u);
  EXPECT_TRUE(msgbuf_count(&b));
  msgbuf_free(&b);
  EXPECT_FALSE(msgbuf_count(&b));
}

}  // namespace
