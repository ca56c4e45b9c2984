#include "server/fuzz/command_harness.h"

#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/commands.h"
#include "protocol/crypto.h"
#include "protocol/results.h"
#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/clients.h"
#include "server/db.h"
#include "server/executer.h"
#include "server/log.h"
#include "server/net.h"
#include "server/rights.h"
#include "server/server.h"
#include "server/sync.h"
#include "server/tests/fake_peer.h"
#include "server/tests/test_client.h"
#include "server/work.h"

namespace kyv_harness {
namespace {

constexpr int kSelfId = 7;
constexpr uint32_t kUser = 1001;      // an ordinary user
constexpr int kUserRights = KYV_RIGHT_INFO | KYV_RIGHT_MESSAGES;
constexpr uint32_t kPeerServer = 2;   // the peer server, and its account here
constexpr int kPeerRights = KYV_RIGHT_PRIVILEGED | KYV_RIGHT_INFO | KYV_RIGHT_MESSAGES;
const uint8_t kUserCred[16] = {'o', 'r', 'd', 'i', 'n', 'a', 'r', 'y', '-', 'u', 's', 'e', 'r', '-', 'p', 'w'};
const uint8_t kPeerCred[16] = {'p', 'e', 'e', 'r', '-', 'a', 'c', 'c', 'o', 'u', 'n', 't', '-', 'p', 'w', '!'};
const uint8_t kMachine[16] = {0x4d, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const char* const kReplicationPasswd = "harness-replication-secret-01234";  // the server's own, for peers
constexpr int kEndMs = 10000;         // the server ends a connection whose client has closed within this

// What the stand-in jobs saw and granted; executer threads and the harness
// share it.
struct Jobs {
  std::mutex lock;
  std::map<const client_data*, int> granted;  // rights a login (or our replication login) gave
  std::set<const client_data*> answered_peers;  // peers' connections whose request was answered
  const client_data* outgoing = nullptr;       // the connection to the peer the server chose
  bool connect_to_peer = false;                // the next peer choice finds the played peer
  int peer_port = 0;
  std::vector<std::string> broken;
  std::map<int, int> runs;  // jobs run in this input, by command
};
Jobs jobs;

FakePeer* peer = nullptr;
std::string answer;  // what the server sent after the setup, last run

void Broken(const client_data* c, const std::string& what) {
  jobs.broken.push_back(what + " (uid " + std::to_string(c->uid) + ")");
}

bool IsReplicationJob(int cmd) {
  return cmd == C_SYNCINIT || cmd == C_SYNCMAKEREQUEST || cmd == C_SYNC || cmd == C_DISCONNECT_SYNC;
}

// Checks what a job may be asked for on its connection; called with the
// lock held, before the job's own effect.
void CheckJob(const executer_job* j) {
  const client_data* c = j->conn;
  auto it = jobs.granted.find(c);
  const bool logged = it != jobs.granted.end();
  const int granted = logged ? it->second : 0;
  const bool ours = c == jobs.outgoing;
  const std::string job = kyv_cmd_name(j->cmd);
  if (j->cmd == C_SYNCSTART) return;  // the server's own record of its peer choice
  if (c->rights != 0 && static_cast<uint32_t>(c->rights) != KYV_RIGHTS_PROVISIONAL && (c->rights & ~granted) != 0)
    Broken(c, "rights " + std::to_string(c->rights) + " beyond the granted " + std::to_string(granted) + " at " + job);
  if (IsReplicationJob(j->cmd)) {
    if (!ours) Broken(c, job + " on a connection the server did not open to a peer it chose");
    return;
  }
  if (ours && j->cmd != C_SLEEP) {
    Broken(c, job + " asked by the peer on the server's own connection to it");
    return;
  }
  switch (j->cmd) {
    case C_PLAINAUTH:
    case C_SYNCSTART:
    case C_SLEEP:
    case C_DISCONNECT:
      return;
    case C_SYNCREQUEST:
      if ((granted & KYV_RIGHT_PRIVILEGED) == 0) Broken(c, job + " without a peer's account");
      return;
    case C_HTTP:
      if (jobs.answered_peers.count(c)) Broken(c, job + " from a peer's replication connection");
      return;
    default:
      if (!logged) Broken(c, job + " on a connection that has not logged in");
      else if (jobs.answered_peers.count(c)) Broken(c, job + " from a peer's replication connection");
      else if (j->cmd == C_ADMINMSG && (granted & KYV_RIGHT_ADMIN) == 0) Broken(c, job + " without the admin right");
      else if (j->cmd == C_CHUID && (granted & KYV_RIGHT_CHUID) == 0) Broken(c, job + " without the right to switch");
      return;
  }
}

// The login job against two accounts: the ordinary user and the peer's.
int LoginJob(client_data* c, const std::string& authdata) {
  if (authdata.size() < 16) return -KYV_ERR_AUTH;
  const uint8_t* cred = c->uid == static_cast<int>(kUser)         ? kUserCred
                        : c->uid == static_cast<int>(kPeerServer) ? kPeerCred
                                                                  : nullptr;
  if (cred == nullptr) return -KYV_ERR_NOUSER;
  uint8_t stored[16];
  kyv_passwd_digest(static_cast<uint32_t>(c->uid), cred, stored);
  int r = check_passwd(c, reinterpret_cast<const uint8_t*>(authdata.data()), stored);
  if (r != 0) return r;
  c->rights = c->saved_rights = c->uid == static_cast<int>(kUser) ? kUserRights : kPeerRights;
  jobs.granted[c] = c->rights;
  return 0;
}

// What the delivery job does when the database holds nothing: the
// confirmations are applied (no stored row changes), and the page of
// waiting messages finds none, so the queue waits for pages no more.
void DeliveryJob(client_data* c) {
  c->confirmed.clear();
  if (!c->outq) return;
  uint32_t restarts = 0;
  {
    std::lock_guard<std::mutex> g(c->outq->lock);
    if (!c->outq->more_waiting) return;
    restarts = c->outq->restarts;
  }
  kyv_page_done(c->outq.get(), restarts, -1);
}

// The stand-in for the database's part of every job: what the real job
// grants, chooses or answers, without a database.
int StandIn(executer_job* j) {
  client_data* c = j->conn;
  std::lock_guard<std::mutex> g(jobs.lock);
  CheckJob(j);
  ++jobs.runs[j->cmd];
  switch (j->cmd) {
    case C_PLAINAUTH:
      return LoginJob(c, j->data);
    case C_SYNCSTART:
      if (!jobs.connect_to_peer) return KYV_SYNC_NO_PEER;
      jobs.connect_to_peer = false;
      c->uid = static_cast<int>(kPeerServer);
      c->peer_host = "127.0.0.1";
      c->peer_port = jobs.peer_port;
      jobs.outgoing = c;
      jobs.granted[c] = c->rights;  // what the server gives its own record
      return 0;
    case C_SYNCINIT:
      // What the real job does: the connection gets a peer's rights.
      c->rights = static_cast<int>(KYV_RIGHTS_PEER);
      jobs.granted[c] = c->rights;
      return 0;
    case C_SYNCMAKEREQUEST:
      c->sync_request.assign(1, kyv_sync_entry{static_cast<uint32_t>(kSelfId), 0, 0, 0, 0});
      return 0;
    case C_SYNCREQUEST:
      jobs.answered_peers.insert(c);
      return 0;
    case C_HTTP:
      c->http_reply = "page";
      return 0;
    case C_CHUID:
      return -KYV_ERR_BLOCKED;  // no account to switch to
    case C_SETSENT:
      DeliveryJob(c);
      return 0;
    default:
      return 0;
  }
}

// The server's connection count once nothing of a run is left: the
// pending accepts and the spare record of peer choices.
bool Released() {
  for (int i = 0; i < kEndMs / 10; ++i) {
    if (kyv_net_count() <= KYV_PENDING_ACCEPTS + 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string Greet(TestClient* t, uint32_t proto, uint32_t uid) {
  if (!t->Connect(kyv_net_port())) return "connect";
  std::string hello;
  if (!t->Read(1 + KYV_HELLO_BODY, &hello) || static_cast<uint8_t>(hello[0]) != C_HELLO) return "greeting";
  if (proto == 0) return "";
  if (!t->SendU32s({proto, uid, 1}) || t->ReadByte() != C_OK) return "login answer";
  return "";
}

std::string Login(TestClient* t, uint32_t uid, const uint8_t cred[16]) {
  std::string why = Greet(t, KYV_PROTO_PLAIN, uid);
  if (!why.empty()) return why;
  std::string auth(reinterpret_cast<const char*>(cred), 16);
  auth.append(reinterpret_cast<const char*>(kMachine), 16);
  if (!t->Send(auth) || t->ReadByte() != C_OK) return "login";
  return "";
}

// Makes the connection of the kind; *link is where the input goes.
std::string Setup(Kind kind, TestClient* client, TestClient** link) {
  *link = client;
  switch (kind) {
    case kLogin:
      return Greet(client, 0, 0);
    case kGate:
      return Greet(client, KYV_PROTO_HTTP, 0);
    case kClient:
      return Login(client, kUser, kUserCred);
    case kPeerIn: {
      std::string why = Login(client, kPeerServer, kPeerCred);
      if (!why.empty()) return why;
      if (!client->SendU32s({0}, C_SYNCREQUEST)) return "request";
      // Blocks of the history (the users online here), each acknowledged.
      for (;;) {
        int b = client->ReadByte();
        if (b == C_OK) return "";
        if (b != C_SYNCREQUEST) return "history answer";
        std::string block;
        uint32_t n = client->ReadU32() & ~KYV_COMPRESSED;
        if (n > KYV_MAX_BODY || !client->Read(n, &block) || !client->Send(std::string(1, C_OK))) return "history block";
      }
    }
    case kPeerOut: {
      {
        std::lock_guard<std::mutex> g(jobs.lock);
        jobs.connect_to_peer = true;
      }
      if (SYNCSTART() != 0) return "peer choice";
      std::string why;
      if (!peer->Accept(kPeerServer, &why)) return "played peer: " + why;
      *link = &peer->link();
      return "";
    }
    default:
      return "kind";
  }
}

}  // namespace

std::string Start(const std::string& log_path, int debug) {
  if (log_open(log_path.empty() ? "/dev/null" : log_path.c_str(), 0640, 0) != 0) return "log";
  kyv_debug.store(debug);
  kyv_conf.selfid = kSelfId;
  kyv_conf.passwd = kReplicationPasswd;
  kyv_conf.http_hosts = {"127.0.0.1:9/gate"};
  kyv_conf.idle_time_limit = KYV_DEFAULT_IDLE_LIMIT;
  kyv_login_deadline = KYV_LOGIN_DEADLINE;
  kyv_stop.store(0);
  std::string err;
  if (keypair_init("", &err) != 0) return "key pair: " + err;
  peer = new FakePeer;
  if (!peer->Listen()) return "played peer";
  jobs.peer_port = peer->port();
  if (kyv_net_start(0, "127.0.0.1", kyv_work) != 0) return "network";
  executer_set_work(StandIn);
  executer_start();
  return "";
}

void Stop() {
  executer_stop();
  executer_set_work(nullptr);
  kyv_net_stop();
  sync_reset();
  clients_clear();
  keypair_free();
  delete peer;
  peer = nullptr;
  log_close();
}

std::string Run(const uint8_t* data, size_t size) {
  answer.clear();
  if (size == 0) return "";
  const Kind kind = static_cast<Kind>(data[0] % kKinds);
  {
    std::lock_guard<std::mutex> g(jobs.lock);
    jobs.granted.clear();
    jobs.answered_peers.clear();
    jobs.outgoing = nullptr;
    jobs.connect_to_peer = false;
    jobs.broken.clear();
    jobs.runs.clear();
  }
  TestClient client;
  TestClient* link = nullptr;
  const auto setup_start = std::chrono::steady_clock::now();
  std::string why = Setup(kind, &client, &link);
  if (!why.empty()) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - setup_start);
    why = "setup of kind " + std::to_string(kind) + " failed: " + why + " (after " + std::to_string(ms.count()) + " ms)";
    log_msg(nullptr, "HARNESS: %s", why.c_str());
    return why;
  }
  link->Send(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  link->ShutdownSend();
  std::vector<std::string> broken;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndMs);
  for (;;) {
    int r = link->ReadSome(&answer, 100);
    if (r == 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      broken.push_back("the server did not end the connection after the client closed");
      break;
    }
  }
  // The client sent its FIN first, so its side would wait in TIME_WAIT for a
  // minute: at a few hundred runs a second that uses up the loopback's
  // ephemeral ports. Closing with a zero linger frees the port at once.
  const linger now{1, 0};
  for (TestClient* t : {link, &client})
    if (t->fd() >= 0) setsockopt(t->fd(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
  link->Close();
  client.Close();
  if (!Released()) broken.push_back("the connection was not released");
  // The server's password for its peers, or its first half as it travels
  // in a login block, reaches nobody after the setup.
  uint8_t auth[KYV_AUTHDATA_LEN];
  kyv_authdata(kReplicationPasswd, auth);
  if (answer.find(kReplicationPasswd) != std::string::npos ||
      answer.find(std::string(reinterpret_cast<const char*>(auth), 16)) != std::string::npos)
    broken.push_back("the replication password was sent");
  {
    std::lock_guard<std::mutex> g(jobs.lock);
    broken.insert(broken.end(), jobs.broken.begin(), jobs.broken.end());
  }
  std::string out;
  for (const std::string& b : broken) out += (out.empty() ? "" : "; ") + b;
  return out;
}

const std::string& LastAnswer() { return answer; }

int JobsRun(int cmd) {
  std::lock_guard<std::mutex> g(jobs.lock);
  auto it = jobs.runs.find(cmd);
  return it == jobs.runs.end() ? 0 : it->second;
}

}  // namespace kyv_harness
