// Load benchmark of the message server: the real kyvd on a private MariaDB,
// driven over loopback by an epoll login driver and an epoll load generator.
//
//   kyvd_bench [options] KYVD SOURCE_DIR
//
// First the references, on the same machine in the same run: MariaDB's
// single-row autocommitted INSERTs of 100-byte rows into the ipm table (in
// a database of its own) and its store-plus-mark rate with kyvd's own
// statements (server/db_marks), both from as many connections as
// executers, and a bare epoll relay doing the socket work of a message
// (bench_relay.h) with its thread's CPU per message.
// Then, for each executer setting (the configuration key executer_count),
// the database is made afresh, kyvd is started, and three figures are
// measured:
//   - RSA-protected logins per second, with the latency from connect to the
//     confirmation of the own status (the user is online then), and a line
//     of where that time goes, step by step (connect, greeting, login
//     answer, public key, the client's encryption, C_HSK, own status);
//   - personal messages per second for a short and a long body, with the
//     latency from C_SIPM to the C_RIPM at the recipient and from C_SIPM to
//     the sender's C_CIPM, for each count of sender/recipient pairs, driven
//     by the load generator (bench_load.h); with the generator's CPU and
//     kyvd's CPU by thread per message, and the short body's ratios to the
//     references;
//   - a login right after a recipient of many messages disconnected, beside
//     an ordinary login measured the same way.
// Each figure is printed beside its goal.
// One line per figure goes to standard output, with the MariaDB durability
// settings first; progress and errors go to standard error. Every figure is
// bounded by a count and a wall-clock cap. The exit status is 0 only when
// every figure was measured.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <ctime>
#include <fstream>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <mysql.h>

#include "bench/bench_args.h"
#include "bench/bench_client.h"
#include "bench/bench_env.h"
#include "bench/bench_load.h"
#include "bench/bench_login.h"
#include "bench/bench_relay.h"
#include "bench/bench_stats.h"
#include "protocol/crypto.h"
#include "server/db_marks.h"

namespace {

using bench::parse_int;

using bench::BenchConn;
using bench::Latencies;

constexpr int kSelfId = 7;                    // server id of the kyvd under test
constexpr int kUserRights = 5;                // information messages; messages, history and objects
constexpr uint32_t kPersonalType = 4;         // type code of a personal message
constexpr uint32_t kPairUidBase = 1001;       // senders and recipients: above the system accounts
constexpr uint32_t kLoginUidBase = 20001;     // accounts of the login figure
constexpr uint32_t kBacklogUidBase = 200001;  // sender, recipient and ordinary user of the backlog figure
constexpr const char* kDbName = "kyvbench";
constexpr const char* kRefDbName = "kyvbench_ref";  // MariaDB's own rates, on the server's schema
constexpr size_t kRefRowBytes = 100;          // body of a reference row
constexpr int kRefSelfId = 7;                 // serverid of the reference rows
// Goals printed beside the figures.
constexpr double kGoalLoginsPerS = 15000;
constexpr double kGoalLoginP99Ms = 50;
constexpr double kGoalShortPerS = 30000;      // 100-byte messages at one executer
constexpr double kGoalShortPerSMany = 50000;  // and at 4 executers or more
constexpr double kGoalShortVsStore = 0.8;     // times MariaDB's store-plus-mark rate on one connection
constexpr double kGoalShortVsStoreMany = 0.7; // and on as many connections as executers
constexpr double kGoalNetVsRelay = 1.5;       // the network thread's CPU per message, times the relay's
constexpr double kGoalClientUs = 30;          // the load generator's CPU per message
constexpr double kGoalIdleConnBytes = 3072;   // kyvd's memory per idle logged-in connection
constexpr int kSetupThreads = 64;             // threads logging in the message pairs
constexpr int kRelaySendThreads = 4;          // the relay's send threads, as kyvd's
constexpr int kCompressingThreadsFactor = 4;  // load generator threads for bodies the client compresses, times the default
constexpr double kGoalShortP99Ms = 20;
constexpr double kGoalLongPerS = 3000;        // 20 KB messages
constexpr double kGoalBacklogVsLogin = 2.0;   // login after a big recipient left, times an ordinary one
constexpr size_t kBodyHeader = 8;             // sequence number and pair index at the start of a body
constexpr int kSetupCapS = 60;                // logging in the message pairs
constexpr int kFdsSpare = 64;                 // descriptors beside the client connections
constexpr int kSettleMs = 500;                // after the clients have gone, before kyvd is stopped

const uint8_t kPassword[16] = {'b', 'e', 'n', 'c', 'h', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '1', '6'};

struct bench_options {
  std::string kyvd;
  std::string source;
  int logins = 8192;         // logins of the login figure, each with its own account
  int login_in_flight = 512;     // logins under way at once
  int login_driver_threads = 4;  // threads of the login driver
  std::vector<int> pairs{256, 1024};  // sender/recipient pair counts of the message figures
  int load_threads = 4;      // threads of the load generator driving the pairs
  int messages = 100;        // messages per pair and body size
  int window = 1;            // messages a sender may have sent but its recipient not yet received
  std::vector<int> executers{1, 4, 16};
  std::vector<int> bodies{100, 20480};
  int cap_s = 120;           // wall-clock cap of each figure
  int backlog_cap_s = 300;   // and of the backlog figure
  int ref_s = 5;             // duration of each of MariaDB's own rates
  int ref_group = 256;       // messages per transaction of MariaDB's batched rate
  bool ref_forms = true;     // the other forms of the delivered marks measured beside kyvd's
  bool ref_sequence = false; // the per-message statement sequence measured too
  bool references_only = false;  // MariaDB's own rates (and the relay) without kyvd
  int db_pool_mb = 1024;     // the private MariaDB's buffer pool
  int db_log_mb = 512;       // and its redo log (a test server's 16 MB log is flushed all the time)
  int backlog = 10000;       // messages of the recipient in the backlog figure (0: no figure)
  bool keep = false;         // keep the work folder (logs) at the end
  int debug = 0;             // the server's log level (statements from 2 on: slows it down)
};

// ---- Command line -------------------------------------------------------

void usage() {
  fprintf(stderr,
          "usage: kyvd_bench [options] KYVD SOURCE_DIR\n"
          "  KYVD          the kyvd binary to measure\n"
          "  SOURCE_DIR    the source tree (scripts/mariadb-private, server/sql/schema.sql)\n"
          "options:\n"
          "  --logins N          logins in the login figure (default 8192)\n"
          "  --login-in-flight N logins under way at once (default 512)\n"
          "  --login-drivers N   threads of the login driver (default 4)\n"
          "  --pairs A,B,..      sender/recipient pair counts (default 256,1024)\n"
          "  --load-threads N    threads of the load generator (default 4)\n"
          "  --messages N        messages per pair and body size (default 100)\n"
          "  --window N          messages in flight per pair, unconfirmed or not yet\n"
          "                      received (default 1: the next is sent\n"
          "                      once the recipient has the previous one)\n"
          "  --executers A,B,..  executer_count settings (default 1,4,16)\n"
          "  --bodies A,B,..     message body sizes in bytes (default 100,20480)\n"
          "  --cap-s N           wall-clock cap of each figure in seconds (default 120)\n"
          "  --backlog-cap-s N   and of the backlog figure (default 300)\n"
          "  --ref-s N           seconds of each of MariaDB's own rates (default 5)\n"
          "  --ref-group N       messages per transaction of MariaDB's batched rate\n"
          "                      (default 256)\n"
          "  --no-ref-forms      leave out the other forms of the delivered marks\n"
          "                      (measured at one connection beside kyvd's)\n"
          "  --ref-sequence      measure the per-message statement sequence too\n"
          "  --references-only   the references alone, without kyvd\n"
          "  --db-pool-mb N      the private MariaDB's InnoDB buffer pool (default 1024)\n"
          "  --db-log-mb N       and its redo log (default 512)\n"
          "  --backlog N         messages the recipient gets before it disconnects and\n"
          "                      logs in again (default 10000; 0 leaves the figure out)\n"
          "  --keep              keep the work folder with the server logs\n"
          "  --debug N           the server's log level (default 0; from 2 on every\n"
          "                      statement is logged, which slows the server down)\n");
}

bool parse_list(const char* s, int lo, int hi, std::vector<int>* out) {
  out->clear();
  std::string text(s);
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    int v;
    if (!parse_int(text.substr(at, end - at).c_str(), lo, hi, &v)) return false;
    out->push_back(v);
    at = end + 1;
  }
  return !out->empty();
}

bool parse_args(int argc, char** argv, bench_options* o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char** v) {
      if (i + 1 >= argc) return false;
      *v = argv[++i];
      return true;
    };
    const char* v = nullptr;
    bool ok = true;
    if (a == "--logins") ok = value(&v) && parse_int(v, 1, 100000, &o->logins);
    else if (a == "--login-in-flight") ok = value(&v) && parse_int(v, 1, 4096, &o->login_in_flight);
    else if (a == "--login-drivers") ok = value(&v) && parse_int(v, 1, 64, &o->login_driver_threads);
    else if (a == "--pairs") ok = value(&v) && parse_list(v, 1, 4000, &o->pairs);
    else if (a == "--messages") ok = value(&v) && parse_int(v, 1, 1000000, &o->messages);
    else if (a == "--window") ok = value(&v) && parse_int(v, 1, 100000, &o->window);
    else if (a == "--executers") ok = value(&v) && parse_list(v, 1, 256, &o->executers);
    else if (a == "--bodies") ok = value(&v) && parse_list(v, static_cast<int>(kBodyHeader), 1000000, &o->bodies);
    else if (a == "--cap-s") ok = value(&v) && parse_int(v, 1, 3600, &o->cap_s);
    else if (a == "--backlog-cap-s") ok = value(&v) && parse_int(v, 1, 3600, &o->backlog_cap_s);
    else if (a == "--load-threads") ok = value(&v) && parse_int(v, 1, 64, &o->load_threads);
    else if (a == "--ref-s") ok = value(&v) && parse_int(v, 1, 3600, &o->ref_s);
    else if (a == "--ref-group") ok = value(&v) && parse_int(v, 1, 10000, &o->ref_group);
    else if (a == "--db-pool-mb") ok = value(&v) && parse_int(v, 16, 1 << 20, &o->db_pool_mb);
    else if (a == "--db-log-mb") ok = value(&v) && parse_int(v, 16, 1 << 20, &o->db_log_mb);
    else if (a == "--backlog") ok = value(&v) && parse_int(v, 0, 10000000, &o->backlog);
    else if (a == "--keep") o->keep = true;
    else if (a == "--no-ref-forms") o->ref_forms = false;
    else if (a == "--ref-sequence") o->ref_sequence = true;
    else if (a == "--references-only") o->references_only = true;
    else if (a == "--debug") ok = value(&v) && parse_int(v, 0, 9, &o->debug);
    else if (a == "-h" || a == "--help") return false;
    else if (!a.empty() && a[0] == '-') ok = false;
    else positional.push_back(a);
    if (!ok) {
      fprintf(stderr, "kyvd_bench: bad option %s%s%s\n", a.c_str(), v ? " " : "", v ? v : "");
      return false;
    }
  }
  if (positional.size() != 2) return false;
  o->kyvd = positional[0];
  o->source = positional[1];
  return true;
}

// ---- Shared state of one figure -------------------------------------------

// The first failure of a figure's threads, and a flag the others watch.
class FigureError {
 public:
  void Set(const std::string& what) {
    std::lock_guard<std::mutex> g(lock_);
    if (text_.empty()) text_ = what;
    failed_.store(true);
  }
  bool failed() const { return failed_.load(); }
  std::string text() {
    std::lock_guard<std::mutex> g(lock_);
    return text_;
  }

 private:
  std::mutex lock_;
  std::string text_;
  std::atomic<bool> failed_{false};
};

void machine_key_of(uint32_t uid, uint8_t key[16]) {
  memset(key, 0, 16);
  memcpy(key, "bench-host-", 11);
  memcpy(key + 12, &uid, 4);
}

// The bare relay's figure at one pair count.
struct relay_figure {
  double rate = 0;       // messages per second
  double thread_us = 0;  // its thread's CPU per message
};

// The references a message figure is compared with (0: not measured).
struct message_refs {
  double insert = 0;           // MariaDB's single-row INSERTs at the executers' connection count
  double store_plus_mark = 0;  // MariaDB's batched store-plus-mark rate, kyvd's statements, same count
  double relay_rate = 0;       // the bare relay at the pairs' count
  double relay_thread_us = 0;  // and its thread's CPU per message
};

// ---- Logins -----------------------------------------------------------------

// Run time of each thread of a process by thread id, in nanoseconds (from
// /proc/PID/task/*/schedstat). Empty when unreadable.
std::map<long, int64_t> thread_ns_by_id(pid_t pid) {
  std::map<long, int64_t> out;
  if (pid <= 0) return out;
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(base.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream sched(base + "/" + e->d_name + "/schedstat");
    int64_t ns = 0;
    if (sched >> ns) out[atol(e->d_name)] = ns;
  }
  closedir(d);
  return out;
}

// Between two readings of thread_ns_by_id: the whole process's run time
// and its busiest thread's (at one executer, MariaDB's one connection).
void busiest_since(const std::map<long, int64_t>& before, const std::map<long, int64_t>& after, int64_t* total,
                   int64_t* busiest) {
  *total = *busiest = 0;
  for (const auto& [tid, ns] : after) {
    auto it = before.find(tid);
    const int64_t d = ns - (it == before.end() ? 0 : it->second);
    *total += d;
    *busiest = std::max(*busiest, d);
  }
}

// Logs in o.logins accounts (one login each), o.login_in_flight at a time,
// driven by o.login_driver_threads threads of the login driver
// (bench_login.h). The connections stay open, as a user's would, and are
// handed to *keep. True with the figure printed; false with the reason in
// *err.
bool figure_logins(const bench_options& o, int executers, int port, pid_t kyvd_pid, pid_t db_pid,
                   std::vector<std::unique_ptr<bench::OpenSocket>>* keep, std::string* err) {
  auto deadline = bench_clock::now() + std::chrono::seconds(o.cap_s);
  auto account_of = [](size_t i, bench::LoginAccount* a) {
    a->uid = kLoginUidBase + static_cast<uint32_t>(i);
    memcpy(a->password, kPassword, sizeof a->password);
    machine_key_of(a->uid, a->machine_key);
  };
  bench::LoginResult res;
  const auto cpu_before = bench::process_thread_ns(kyvd_pid);
  const auto db_before = thread_ns_by_id(db_pid);
  bench::run_logins(port, static_cast<size_t>(o.logins), static_cast<size_t>(o.login_in_flight),
                    o.login_driver_threads, account_of, deadline, &res);
  const auto cpu = bench::thread_ns_since(cpu_before, bench::process_thread_ns(kyvd_pid));
  int64_t db_ns = 0, db_busiest_ns = 0;
  busiest_since(db_before, thread_ns_by_id(db_pid), &db_ns, &db_busiest_ns);
  const double client_us = static_cast<double>(res.client_cpu_ns) / 1e3 / o.logins;
  if (!res.error.empty()) {
    *err = res.error + " (" + std::to_string(res.done) + " of " + std::to_string(o.logins) + " logins done)";
    return false;
  }
  for (auto& s : res.online) keep->push_back(std::move(s));
  Latencies& lat = res.latency;
  Latencies* steps = res.steps;
  double rate = o.logins / res.seconds;
  double p99 = lat.Percentile(99);
  printf("executers=%d logins_per_s=%.1f login_p50_ms=%.2f login_p99_ms=%.2f logins=%d in_flight=%d "
         "goal: logins_per_s>=%.0f login_p99_ms<%.0f %s\n",
         executers, rate, lat.Percentile(50), p99, o.logins, o.login_in_flight, kGoalLoginsPerS, kGoalLoginP99Ms,
         rate >= kGoalLoginsPerS && p99 < kGoalLoginP99Ms ? "met" : "MISSED");
  // Where a login's time goes, step by step (p50/p99 of each): the client's
  // own steps (connect, encrypt) beside the server's answers.
  std::string where;
  for (int k = 0; k < BenchConn::kLoginSteps; ++k) {
    char part[96];
    snprintf(part, sizeof part, " %s_ms=%.2f/%.2f", BenchConn::kLoginStepNames[k], steps[k].Percentile(50),
             steps[k].Percentile(99));
    where += part;
  }
  printf("executers=%d login_steps_p50/p99%s\n", executers, where.c_str());
  // The first in-flight logins start in the same instant and queue behind
  // one another in every step; the logins after them start as others end,
  // the server's steady state.
  printf("executers=%d logins_after_first_wave=%zu login_p50_ms=%.2f login_p99_ms=%.2f\n", executers,
         res.after_first_wave.Count(), res.after_first_wave.Percentile(50), res.after_first_wave.Percentile(99));
  // And the CPU per login by thread kind: the server's network thread,
  // decryption threads, executers, send threads and whole process, the
  // login driver's threads, and MariaDB's whole process and busiest thread.
  double net = 0, rsa = 0, ex = 0, send = 0, total = 0;
  for (const auto& [name, ns] : cpu) {
    const double us = static_cast<double>(ns) / 1e3 / o.logins;
    total += us;
    if (name == "kyvd-work") net += us;
    else if (name.rfind("kyvd-rsa(", 0) == 0) rsa += us;
    else if (name.rfind("kyvd-ex(", 0) == 0) ex += us;
    else if (name == "port-send") send += us;
  }
  printf("executers=%d login_cpu_us_per_login net_thread=%.1f decryption_threads=%.1f executers=%.1f "
         "send_threads=%.1f kyvd=%.1f bench_client=%.1f mariadb=%.1f mariadb_busiest_thread=%.1f\n",
         executers, net, rsa, ex, send, total, client_us, static_cast<double>(db_ns) / 1e3 / o.logins,
         static_cast<double>(db_busiest_ns) / 1e3 / o.logins);
  fflush(stdout);
  return true;
}

// ---- Messages ---------------------------------------------------------------

// Logs in and brings online n senders and recipients of the message
// figures, accounts from uid_base on, from kSetupThreads threads, and hands
// their connections to the load generator. False with the reason in *err.
bool login_pairs(int n, uint32_t uid_base, int port, std::vector<bench::LoadPair>* pairs, std::string* err) {
  auto deadline = bench_clock::now() + std::chrono::seconds(kSetupCapS);
  pairs->clear();
  pairs->resize(static_cast<size_t>(n));
  FigureError fail;
  std::atomic<int> next{0};
  auto worker = [&] {
    for (int i = next++; i < 2 * n && !fail.failed(); i = next++) {
      bench::LoadPair& lp = (*pairs)[static_cast<size_t>(i / 2)];
      const bool sender = i % 2 == 0;
      const uint32_t uid = uid_base + static_cast<uint32_t>(sender ? i / 2 : n + i / 2);
      (sender ? lp.sender_uid : lp.recipient_uid) = uid;
      uint8_t key[16];
      machine_key_of(uid, key);
      BenchConn conn;
      if (!conn.Login(port, uid, kPassword, key, deadline) || !conn.GoOnline(deadline)) {
        fail.Set("login of message user " + std::to_string(uid) + ": " + conn.error());
        return;
      }
      auto lc = std::make_unique<bench::LoadConn>();
      std::string unread;
      lc->fd = conn.Release(&lc->send, &lc->recv, &unread);
      lc->encrypted = true;
      lc->reader.Feed(unread.data(), unread.size());
      if (!bench::load_nonblocking(lc->fd)) {
        fail.Set("cannot make a connection non-blocking");
        return;
      }
      (sender ? lp.sender : lp.recipient) = std::move(lc);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kSetupThreads; ++t) threads.emplace_back(worker);
  for (std::thread& th : threads) th.join();
  if (fail.failed()) *err = fail.text();
  return !fail.failed();
}

// v with the given count of decimals.
std::string fixed(double v, int decimals) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Text-like filler for a body: lower-case letters and spaces, so a long
// body compresses about as a typed message does.
std::string filler(size_t n, uint32_t seed) {
  std::string s(n, ' ');
  uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345;
    uint32_t r = (x >> 16) % 32;
    s[i] = r < 26 ? static_cast<char>('a' + r) : ' ';
  }
  return s;
}

// The figures of one run of the load generator, as the line's fields:
// rate, latencies, and the load generator's own CPU per message.
std::string load_fields(const bench::LoadResult& r, double* rate, double* p99, double* client_us) {
  *rate = r.seconds > 0 ? static_cast<double>(r.messages) / r.seconds : 0;
  *p99 = const_cast<bench::Latencies&>(r.deliver).Percentile(99);
  *client_us = r.messages > 0 ? static_cast<double>(r.client_cpu_ns) / 1e3 / static_cast<double>(r.messages) : 0;
  bench::Latencies& d = const_cast<bench::Latencies&>(r.deliver);
  bench::Latencies& c = const_cast<bench::Latencies&>(r.confirm);
  return " msgs_per_s=" + fixed(*rate, 1) + " deliver_p50_ms=" + fixed(d.Percentile(50), 2) +
         " deliver_p99_ms=" + fixed(*p99, 2) + " confirm_p50_ms=" + fixed(c.Percentile(50), 2) +
         " confirm_p99_ms=" + fixed(c.Percentile(99), 2) + " msgs=" + std::to_string(r.messages) +
         " client_cpu_us_per_msg=" + fixed(*client_us, 1);
}

// The bare relay's figure at n pairs (100-byte bodies, the window of the
// message figures): its rate and its thread's CPU per message, the
// reference of kyvd's network thread. False with the reason in *err.
bool figure_relay(const bench_options& o, int n, relay_figure* out, std::string* err) {
  bench::BareRelay relay;
  if (!relay.Start(kRelaySendThreads, err)) return false;
  std::vector<bench::LoadPair> pairs(static_cast<size_t>(n));
  for (int p = 0; p < n; ++p) {
    bench::LoadPair& lp = pairs[static_cast<size_t>(p)];
    lp.sender_uid = kPairUidBase + static_cast<uint32_t>(p);
    lp.recipient_uid = kPairUidBase + static_cast<uint32_t>(n + p);
    lp.sender = std::make_unique<bench::LoadConn>();
    lp.recipient = std::make_unique<bench::LoadConn>();
    if (!bench::relay_connect(relay.port(), lp.sender_uid, lp.sender.get(), err) ||
        !bench::relay_connect(relay.port(), lp.recipient_uid, lp.recipient.get(), err))
      return false;
  }
  bench::LoadResult r;
  const int64_t relay0 = relay.relay_ns(), send0 = relay.senders_ns();
  bench::run_load(pairs, static_cast<size_t>(o.messages), static_cast<size_t>(o.window), kRefRowBytes,
                  o.load_threads, bench_clock::now() + std::chrono::seconds(o.cap_s),
                  filler(kRefRowBytes, 1), &r);
  const int64_t relay_ns = relay.relay_ns() - relay0, send_ns = relay.senders_ns() - send0;
  pairs.clear();
  relay.Stop();
  if (!r.error.empty()) {
    *err = "relay: " + r.error;
    return false;
  }
  double rate = 0, p99 = 0, client_us = 0;
  std::string fields = load_fields(r, &rate, &p99, &client_us);
  out->rate = rate;
  out->thread_us = static_cast<double>(relay_ns) / 1e3 / static_cast<double>(r.messages);
  printf("relay pairs=%d body=%zu%s relay_thread_us_per_msg=%.2f send_threads_us_per_msg=%.2f window=%d\n", n,
         kRefRowBytes, fields.c_str(), out->thread_us, static_cast<double>(send_ns) / 1e3 / static_cast<double>(r.messages),
         o.window);
  fflush(stdout);
  return true;
}

// The CPU of kyvd's threads during a figure, per message: the network
// thread, the executers, the send threads, the zip threads and the whole
// process.
struct kyvd_cpu {
  double net_us = 0, executers_us = 0, senders_us = 0, zip_us = 0, total_us = 0;
};

kyvd_cpu kyvd_cpu_of(const std::map<std::string, int64_t>& ns, size_t messages) {
  kyvd_cpu c;
  const double m = messages > 0 ? static_cast<double>(messages) * 1e3 : 1;
  for (const auto& [name, v] : ns) {
    const double us = static_cast<double>(v) / m;
    c.total_us += us;
    if (name == "kyvd-work") c.net_us += us;
    else if (name.rfind("kyvd-ex(", 0) == 0) c.executers_us += us;
    else if (name == "port-send") c.senders_us += us;
    else if (name == "kyvd-zip") c.zip_us += us;
  }
  return c;
}

// MariaDB's statement counters (SHOW GLOBAL STATUS) that tell how kyvd's
// executers group their work: commits, and the INSERTs, UPDATEs and SELECTs
// run. Empty when they cannot be read.
std::map<std::string, int64_t> db_counters(int port) {
  std::map<std::string, int64_t> out;
  MYSQL* h = mysql_init(nullptr);
  if (h == nullptr) return out;
  if (mysql_real_connect(h, "127.0.0.1", "root", "", nullptr, static_cast<unsigned>(port), nullptr, 0) != nullptr &&
      mysql_query(h, "SHOW GLOBAL STATUS WHERE Variable_name IN ('Com_commit','Com_insert','Com_update','Com_select')") ==
          0) {
    if (MYSQL_RES* res = mysql_store_result(h)) {
      while (MYSQL_ROW row = mysql_fetch_row(res))
        if (row[0] != nullptr && row[1] != nullptr) out[row[0]] = atoll(row[1]);
      mysql_free_result(res);
    }
  }
  mysql_close(h);
  return out;
}

// Where a message figure's time went in MariaDB: its busiest thread's CPU
// per message and its share of the figure's time (at one executer, the
// executer's connection: near 1.0 the database is the limit, well below it
// the executer or the network leave it idle), the whole process's CPU per
// message, and per commit the messages and statements kyvd sent.
std::string db_fields(const std::map<long, int64_t>& threads_before, const std::map<long, int64_t>& threads_after,
                      const std::map<std::string, int64_t>& before, const std::map<std::string, int64_t>& after,
                      size_t messages, double seconds) {
  int64_t total = 0, busiest = 0;
  busiest_since(threads_before, threads_after, &total, &busiest);
  const double m = messages > 0 ? static_cast<double>(messages) : 1;
  auto delta = [&](const char* k) {
    auto a = after.find(k), b = before.find(k);
    return a == after.end() || b == before.end() ? int64_t{0} : a->second - b->second;
  };
  const int64_t commits = delta("Com_commit");
  const double per_commit = commits > 0 ? static_cast<double>(commits) : 1;
  return " mariadb_us_per_msg=" + fixed(static_cast<double>(total) / 1e3 / m, 2) +
         " mariadb_busiest_thread_us_per_msg=" + fixed(static_cast<double>(busiest) / 1e3 / m, 2) +
         " mariadb_busiest_thread_busy=" + fixed(seconds > 0 ? static_cast<double>(busiest) / 1e9 / seconds : 0, 2) +
         " commits=" + std::to_string(commits) + " msgs_per_commit=" + fixed(static_cast<double>(messages) / per_commit, 1) +
         " inserts_per_commit=" + fixed(static_cast<double>(delta("Com_insert")) / per_commit, 2) +
         " updates_per_commit=" + fixed(static_cast<double>(delta("Com_update")) / per_commit, 2) +
         " selects_per_commit=" + fixed(static_cast<double>(delta("Com_select")) / per_commit, 2);
}

// One figure of personal messages: every pair's sender sends o.messages
// records of body_size bytes to its recipient, no more than o.window of
// them unconfirmed (C_CIPM) or on their way to the recipient at once; the
// recipient confirms every C_RIPM. The load generator drives all pairs.
// `refs` are the run's references at this executer count and pair count;
// the figure is printed with its ratio to each. True with the figure
// printed; false with the reason in *err (the pairs' connections are of no
// use then).
bool figure_messages(const bench_options& o, int executers, int body_size, std::vector<bench::LoadPair>& pairs,
                     pid_t kyvd_pid, int db_port, pid_t db_pid, const message_refs& refs, double* rate_out,
                     std::string* err) {
  const size_t n_pairs = pairs.size();
  bench::LoadResult r;
  const auto db_status_before = db_counters(db_port);
  const auto db_before = thread_ns_by_id(db_pid);
  const auto before = bench::process_thread_ns(kyvd_pid);
  // A client compresses long bodies (zlib, about 0.8 ms of CPU for 20 KB):
  // more threads then, so the generator keeps up.
  const bool compressing = kyv_client_compresses(C_SIPM, static_cast<size_t>(body_size) + KYV_RECORD_HEADER);
  const int threads = compressing ? o.load_threads * kCompressingThreadsFactor : o.load_threads;
  bench::run_load(pairs, static_cast<size_t>(o.messages), static_cast<size_t>(o.window),
                  static_cast<size_t>(body_size), threads, bench_clock::now() + std::chrono::seconds(o.cap_s),
                  filler(static_cast<size_t>(body_size), static_cast<uint32_t>(body_size)), &r);
  const kyvd_cpu cpu = kyvd_cpu_of(bench::thread_ns_since(before, bench::process_thread_ns(kyvd_pid)), r.messages);
  const auto db_after = thread_ns_by_id(db_pid);
  const auto db_status_after = db_counters(db_port);
  if (!r.error.empty()) {
    *err = "body=" + std::to_string(body_size) + ": " + r.error;
    return false;
  }
  double rate = 0, p99 = 0, client_us = 0;
  std::string line = "executers=" + std::to_string(executers) + " body=" + std::to_string(body_size);
  line += load_fields(r, &rate, &p99, &client_us);
  *rate_out = rate;
  line += " pairs=" + std::to_string(n_pairs) + " window=" + std::to_string(o.window) +
          " load_threads=" + std::to_string(threads);
  line += " net_thread_us_per_msg=" + fixed(cpu.net_us, 2) + " executers_us_per_msg=" + fixed(cpu.executers_us, 2) +
          " send_threads_us_per_msg=" + fixed(cpu.senders_us, 2) + " zip_threads_us_per_msg=" + fixed(cpu.zip_us, 2) +
          " kyvd_us_per_msg=" + fixed(cpu.total_us, 2);
  // The executers' share of the figure's time on their CPU (the rest they
  // wait: for the database's answers or for jobs).
  if (r.seconds > 0)
    line += " executers_cpu_busy=" +
            fixed(cpu.executers_us * static_cast<double>(r.messages) / 1e6 / r.seconds / std::max(executers, 1), 2);
  line += db_fields(db_before, db_after, db_status_before, db_status_after, r.messages, r.seconds);
  // The reference rows are of the short body's size: other sizes get no ratio.
  const bool comparable = static_cast<size_t>(body_size) == kRefRowBytes;
  auto ratio = [](double a, double b) { return b > 0 ? fixed(a / b, 2) + "x" : std::string("n/a"); };
  const double vs_store = refs.store_plus_mark > 0 ? rate / refs.store_plus_mark : 0;
  const double vs_relay = refs.relay_thread_us > 0 ? cpu.net_us / refs.relay_thread_us : 0;
  if (comparable) {
    line += " vs_mariadb_insert=" + ratio(rate, refs.insert);
    line += " vs_store_plus_mark=" + ratio(rate, refs.store_plus_mark);
    line += " net_thread_vs_relay=" + ratio(cpu.net_us, refs.relay_thread_us);
    line += " vs_relay_rate=" + ratio(rate, refs.relay_rate);
  }
  if (comparable) {
    // The goals by executer count: one executer against MariaDB on one
    // connection, more against it on as many (16 as at 4).
    const bool one = executers == 1;
    const double goal_rate = one ? kGoalShortPerS : kGoalShortPerSMany;
    const double goal_vs = one ? kGoalShortVsStore : kGoalShortVsStoreMany;
    bool met = rate >= goal_rate && p99 < kGoalShortP99Ms && (refs.store_plus_mark <= 0 || vs_store >= goal_vs) &&
               (refs.relay_thread_us <= 0 || vs_relay <= kGoalNetVsRelay) && client_us <= kGoalClientUs;
    line += " goal: msgs_per_s>=" + fixed(goal_rate, 0) + " deliver_p99_ms<" + fixed(kGoalShortP99Ms, 0) +
            " vs_store_plus_mark>=" + fixed(goal_vs, 1) + "x net_thread_vs_relay<=" + fixed(kGoalNetVsRelay, 1) +
            "x client_cpu_us_per_msg<=" + fixed(kGoalClientUs, 0) + " " + (met ? "met" : "MISSED");
  } else if (body_size == 20480) {
    line += " goal: msgs_per_s>=" + fixed(kGoalLongPerS, 0) + (rate >= kGoalLongPerS ? " met" : " MISSED");
  }
  printf("%s\n", line.c_str());
  fflush(stdout);
  return true;
}

// ---- A login after a big recipient left ------------------------------------

// The steps of conn's last login as " connect_ms=.. greeting_ms=.. ...".
std::string login_steps_of(const BenchConn& conn) {
  std::string where;
  for (int k = 0; k < BenchConn::kLoginSteps; ++k) {
    char part[64];
    snprintf(part, sizeof part, " %s_ms=%.2f", BenchConn::kLoginStepNames[k], conn.LoginStepMs(k));
    where += part;
  }
  return where;
}

// Connects uid and brings it online, timed from connect to the confirmed own
// status. False with the reason in *err.
bool timed_login(int port, uint32_t uid, bench_clock::time_point deadline, std::unique_ptr<BenchConn>* conn,
                 double* ms, std::string* err) {
  uint8_t key[16];
  machine_key_of(uid, key);
  *conn = std::make_unique<BenchConn>();
  auto t0 = bench_clock::now();
  if (!(*conn)->Login(port, uid, kPassword, key, deadline) || !(*conn)->GoOnline(deadline)) {
    *err = "login of user " + std::to_string(uid) + ": " + (*conn)->error();
    return false;
  }
  *ms = bench::ms_of(bench_clock::now() - t0);
  return true;
}

// The sender sends n 100-byte messages to the recipient, one at a time,
// and the recipient confirms each. False with the reason in *err.
bool send_burst(BenchConn& sender, BenchConn& recipient, uint32_t recipient_uid, size_t n,
                bench_clock::time_point deadline, std::string* err) {
  FigureError fail;
  std::thread send([&] {
    std::string body = filler(100, 1);
    for (size_t i = 0; i < n && !fail.failed(); ++i) {
      uint32_t ref = static_cast<uint32_t>(i + 1);
      kyv_record r{{ref, ref, recipient_uid, kPersonalType, 0, 0}, body};
      kyv_confirm c;
      if (!sender.SendRecord(r) || !sender.WaitConfirm(&c, deadline) || c.w[3] != 0) {
        if (!fail.failed())
          fail.Set("backlog sender, message " + std::to_string(i) + ": " +
                   (sender.error().empty() ? "result " + std::to_string(c.w[3]) : sender.error()));
        recipient.Shutdown();
        break;
      }
    }
  });
  for (size_t got = 0; got < n && !fail.failed(); ++got) {
    kyv_record r;
    if (!recipient.WaitRipm(&r, deadline) || !recipient.Confirm(r)) {
      if (!fail.failed())
        fail.Set("backlog recipient, " + std::to_string(got) + " of " + std::to_string(n) +
                 " received: " + recipient.error());
      sender.Shutdown();
      break;
    }
  }
  send.join();
  if (fail.failed()) *err = fail.text();
  return !fail.failed();
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A recipient gets o.backlog 100-byte messages (confirming each), closes its
// connection and logs in again at once. That login is compared with an
// ordinary one measured the same way: right after an equal burst between
// the same two users, a user without messages closes its connection and
// logs in again. Both follow the same burst, so the machine and the
// server's threads are in the same state (a login after seconds of other
// work is slower than one of a row of logins, on the client's side too),
// and the ratio shows what the recipient's backlog and its disconnect
// cost. kRounds of each, alternating; medians compared. A row of quiet
// logins back to back is printed beside them. True with the figure
// printed; false with the reason in *err.
bool figure_backlog(const bench_options& o, int executers, int port, std::string* err) {
  constexpr int kQuietLogins = 5;
  constexpr int kRounds = 3;
  const uint32_t sender_uid = kBacklogUidBase, recipient_uid = kBacklogUidBase + 1, ordinary_uid = kBacklogUidBase + 2;
  auto deadline = bench_clock::now() + std::chrono::seconds(o.backlog_cap_s);
  std::unique_ptr<BenchConn> ordinary, sender, recipient;
  std::vector<double> quiet_ms, ordinary_ms, after_ms;
  std::string ordinary_steps, after_steps;
  double ms = 0;
  if (!timed_login(port, ordinary_uid, deadline, &ordinary, &ms, err)) return false;
  for (int i = 0; i < kQuietLogins; ++i) {
    ordinary.reset();
    if (!timed_login(port, ordinary_uid, deadline, &ordinary, &ms, err)) return false;
    quiet_ms.push_back(ms);
  }
  if (!timed_login(port, sender_uid, deadline, &sender, &ms, err) ||
      !timed_login(port, recipient_uid, deadline, &recipient, &ms, err))
    return false;
  const size_t n = static_cast<size_t>(o.backlog);
  for (int round = 0; round < kRounds; ++round) {
    if (!send_burst(*sender, *recipient, recipient_uid, n, deadline, err)) return false;
    ordinary.reset();
    if (!timed_login(port, ordinary_uid, deadline, &ordinary, &ms, err)) return false;
    ordinary_ms.push_back(ms);
    ordinary_steps = login_steps_of(*ordinary);
    if (!send_burst(*sender, *recipient, recipient_uid, n, deadline, err)) return false;
    recipient.reset();
    if (!timed_login(port, recipient_uid, deadline, &recipient, &ms, err)) return false;
    after_ms.push_back(ms);
    after_steps = login_steps_of(*recipient);
  }
  const double after = median_of(after_ms), ordinary_after = median_of(ordinary_ms), quiet = median_of(quiet_ms);
  const double ratio = ordinary_after > 0 ? after / ordinary_after : 0;
  printf("executers=%d login_after_backlog_ms=%.2f ordinary_login_after_burst_ms=%.2f ratio=%.2fx "
         "quiet_login_ms=%.2f ratio_to_quiet=%.2fx backlog=%d rounds=%d goal: ratio<=%.1fx %s\n",
         executers, after, ordinary_after, ratio, quiet, quiet > 0 ? after / quiet : 0, o.backlog, kRounds,
         kGoalBacklogVsLogin, ratio <= kGoalBacklogVsLogin ? "met" : "MISSED");
  // Where the two logins' time goes (the last round's), step by step.
  printf("executers=%d login_after_backlog_steps%s\n", executers, after_steps.c_str());
  printf("executers=%d ordinary_login_after_burst_steps%s\n", executers, ordinary_steps.c_str());
  fflush(stdout);
  return true;
}

// ---- MariaDB's own rates ------------------------------------------------------

// One libmariadb connection to the reference database, with the connection
// character set kyvd uses. Null with the reason in *err.
MYSQL* ref_connect(int port, std::string* err, unsigned long flags = 0) {
  MYSQL* h = mysql_init(nullptr);
  if (h == nullptr) {
    *err = "mysql_init failed";
    return nullptr;
  }
  mysql_options(h, MYSQL_SET_CHARSET_NAME, "cp1251");
  if (mysql_real_connect(h, "127.0.0.1", "root", "", kRefDbName, static_cast<unsigned>(port), nullptr, flags) ==
      nullptr) {
    *err = std::string("cannot connect: ") + mysql_error(h);
    mysql_close(h);
    return nullptr;
  }
  return h;
}

void bind_param(MYSQL_BIND* b, enum_field_types type, void* value, bool is_unsigned) {
  memset(b, 0, sizeof *b);
  b->buffer_type = type;
  b->buffer = value;
  b->is_unsigned = is_unsigned;
}

// One message row of the reference as kyvd stores it, every value bound.
struct ref_row {
  int32_t kyvid = 0, serverid = kRefSelfId, sender = 0, changer = kRefSelfId;
  uint32_t msgno = 0, type = kPersonalType;
  int64_t alive = 0, recv = 0, change = 0;
  int8_t isnew = 1, del_sender = 0, del_recipient = 0;
  std::string data;
  unsigned long data_len = 0;
};

constexpr const char* kRefInsert =
    "INSERT INTO ipm (kyvid, serverid, msgno, type, id, timealive, timerecv, timechange, serverid_change,"
    " isnew, isdelid, isdelkyvid, data) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kRefDelivered =
    "UPDATE ipm SET isnew=0, timechange=?, serverid_change=? WHERE serverid=? AND msgno=?"
    " AND kyvid=? AND isnew=1 AND timechange<=?";

// One connection's loop of the reference: for seconds s once every
// connection is made, each row one autocommitted INSERT, followed by the
// delivered mark's UPDATE when `sequence`. Adds its rows to *rows; false
// with the reason in *err.
bool ref_worker(int port, int index, bool sequence, std::atomic<uint32_t>* next_msgno, int s, std::latch* start,
                std::atomic<size_t>* rows, std::string* err) {
  MYSQL* h = ref_connect(port, err);
  MYSQL_STMT* ins = nullptr;
  MYSQL_STMT* upd = nullptr;
  bool ok = h != nullptr;
  ref_row row;
  row.data = filler(kRefRowBytes, static_cast<uint32_t>(index));
  row.data_len = static_cast<unsigned long>(row.data.size());
  row.sender = static_cast<int32_t>(kPairUidBase) + index;
  row.kyvid = row.sender + 1;
  MYSQL_BIND ib[13], ub[6];
  if (ok) {
    ins = mysql_stmt_init(h);
    upd = mysql_stmt_init(h);
    ok = ins != nullptr && upd != nullptr && mysql_stmt_prepare(ins, kRefInsert, strlen(kRefInsert)) == 0 &&
         mysql_stmt_prepare(upd, kRefDelivered, strlen(kRefDelivered)) == 0;
    if (!ok) *err = std::string("cannot prepare: ") + mysql_error(h);
  }
  if (ok) {
    bind_param(&ib[0], MYSQL_TYPE_LONG, &row.kyvid, false);
    bind_param(&ib[1], MYSQL_TYPE_LONG, &row.serverid, false);
    bind_param(&ib[2], MYSQL_TYPE_LONG, &row.msgno, true);
    bind_param(&ib[3], MYSQL_TYPE_LONG, &row.type, true);
    bind_param(&ib[4], MYSQL_TYPE_LONG, &row.sender, false);
    bind_param(&ib[5], MYSQL_TYPE_LONGLONG, &row.alive, false);
    bind_param(&ib[6], MYSQL_TYPE_LONGLONG, &row.recv, false);
    bind_param(&ib[7], MYSQL_TYPE_LONGLONG, &row.change, false);
    bind_param(&ib[8], MYSQL_TYPE_LONG, &row.changer, false);
    bind_param(&ib[9], MYSQL_TYPE_TINY, &row.isnew, false);
    bind_param(&ib[10], MYSQL_TYPE_TINY, &row.del_sender, false);
    bind_param(&ib[11], MYSQL_TYPE_TINY, &row.del_recipient, false);
    bind_param(&ib[12], MYSQL_TYPE_BLOB, row.data.data(), false);
    ib[12].buffer_length = row.data_len;
    ib[12].length = &row.data_len;
    bind_param(&ub[0], MYSQL_TYPE_LONGLONG, &row.change, false);
    bind_param(&ub[1], MYSQL_TYPE_LONG, &row.changer, false);
    bind_param(&ub[2], MYSQL_TYPE_LONG, &row.serverid, false);
    bind_param(&ub[3], MYSQL_TYPE_LONG, &row.msgno, true);
    bind_param(&ub[4], MYSQL_TYPE_LONG, &row.kyvid, false);
    bind_param(&ub[5], MYSQL_TYPE_LONGLONG, &row.change, false);
    ok = mysql_stmt_bind_param(ins, ib) == 0 && mysql_stmt_bind_param(upd, ub) == 0;
    if (!ok) *err = std::string("cannot bind: ") + mysql_stmt_error(ins);
  }
  start->arrive_and_wait();
  const auto until = bench_clock::now() + std::chrono::seconds(s);
  size_t mine = 0;
  while (ok && bench_clock::now() < until) {
    row.msgno = (*next_msgno)++;
    row.recv = row.change = static_cast<int64_t>(time(nullptr));
    if (mysql_stmt_execute(ins) != 0) {
      *err = std::string("INSERT: ") + mysql_stmt_error(ins);
      ok = false;
    } else if (sequence && mysql_stmt_execute(upd) != 0) {
      *err = std::string("UPDATE: ") + mysql_stmt_error(upd);
      ok = false;
    } else if (sequence && mysql_stmt_affected_rows(upd) != 1) {
      *err = "UPDATE marked " + std::to_string(mysql_stmt_affected_rows(upd)) + " rows instead of 1";
      ok = false;
    } else {
      ++mine;
    }
  }
  *rows += mine;
  if (ins != nullptr) mysql_stmt_close(ins);
  if (upd != nullptr) mysql_stmt_close(upd);
  if (h != nullptr) mysql_close(h);
  return ok;
}

// MariaDB's own rates: single-row INSERTs, the per-message statement
// sequence of one message at a time, and the batched writes of messages.
enum class ref_kind { insert, sequence, batched };

const char* mark_form_name(kyv_mark_form f) {
  return f == kyv_mark_form::terms ? "terms" : f == kyv_mark_form::recipient_lists ? "recipient_lists" : "number_list";
}

const char* ref_name(ref_kind k) {
  return k == ref_kind::insert ? "single_row_insert" : k == ref_kind::sequence ? "statement_sequence" : "batched_writes";
}

// One connection's loop of the batched reference: for seconds s once every
// connection is made, transactions each sent in one round trip as kyvd
// sends a group, with kyvd's own statements (server/db_marks.h): the
// delivered marks of the previous transaction's `group` messages (one
// UPDATE in `form`), the INSERT of `group` new messages (one statement of
// many rows), the count of rows it added, then the commit. Each message of
// a transaction has a recipient of its own, as a group of confirmations
// from many connections has. The database's own rate for a message's two
// writes when they are batched. Adds its messages to *rows; false with the
// reason in *err.
bool ref_batched_worker(int port, int index, int group, kyv_mark_form form, std::atomic<uint32_t>* next_msgno,
                        int s, std::latch* start, std::atomic<size_t>* rows, std::string* err) {
  MYSQL* h = ref_connect(port, err, CLIENT_MULTI_STATEMENTS);
  bool ok = h != nullptr;
  std::string body;
  if (ok) {
    const std::string raw = filler(kRefRowBytes, static_cast<uint32_t>(index));
    body.resize(2 * raw.size() + 1);
    body.resize(mysql_real_escape_string(h, body.data(), raw.data(), static_cast<unsigned long>(raw.size())));
  }
  const int32_t sender = static_cast<int32_t>(kPairUidBase) + index * group;
  const size_t n = static_cast<size_t>(group);
  std::vector<kyv_mark> previous;  // the last transaction's messages, confirmed by their recipients
  start->arrive_and_wait();
  const auto until = bench_clock::now() + std::chrono::seconds(s);
  size_t mine = 0;
  std::string sql;
  while (ok && bench_clock::now() < until) {
    const uint32_t first = next_msgno->fetch_add(static_cast<uint32_t>(n));
    const uint32_t now = static_cast<uint32_t>(time(nullptr));
    sql = "START TRANSACTION;";
    if (!previous.empty())
      sql += kyv_marks_update(kyv_marks_where(previous.data(), previous.size(), now, form), now, kRefSelfId) + ";";
    sql += "INSERT INTO ipm (kyvid, serverid, msgno, type, id, timealive, timerecv, timechange, serverid_change,"
           " isnew, isdelid, isdelkyvid, data) VALUES ";
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) sql += ',';
      sql += "(" + std::to_string(sender + static_cast<int32_t>(i) + 1) + "," + std::to_string(kRefSelfId) + "," +
             std::to_string(first + i) + "," + std::to_string(kPersonalType) + "," + std::to_string(sender) + ",0," +
             std::to_string(now) + "," + std::to_string(now) + "," + std::to_string(kRefSelfId) + ",1,0,0,'" + body +
             "')";
    }
    sql += " ON DUPLICATE KEY UPDATE ai=ai;SELECT ROW_COUNT();COMMIT";
    // The results in order: START, the UPDATE (when there is one), the
    // INSERT, its row count, COMMIT; each must have succeeded and changed
    // every row.
    if (mysql_real_query(h, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
      *err = std::string("batch: ") + mysql_error(h);
      ok = false;
    }
    for (int at = 0; ok; ++at) {
      const my_ulonglong changed = mysql_affected_rows(h);
      const bool update = !previous.empty() && at == 1, insert = at == (previous.empty() ? 1 : 2);
      if ((update && changed != previous.size()) || (insert && changed != n)) {
        *err = std::string(update ? "UPDATE" : "INSERT") + " changed " + std::to_string(changed) + " rows instead of " +
               std::to_string(update ? previous.size() : n);
        ok = false;
      }
      if (MYSQL_RES* res = mysql_store_result(h)) mysql_free_result(res);
      const int next = mysql_next_result(h);
      if (next > 0) {
        *err = std::string("batch: ") + mysql_error(h);
        ok = false;
      }
      if (next != 0) break;
    }
    if (!ok) break;
    previous.resize(n);
    for (size_t i = 0; i < n; ++i)
      previous[i] = {sender + static_cast<int32_t>(i) + 1, static_cast<uint32_t>(kRefSelfId), first + static_cast<uint32_t>(i)};
    mine += n;
  }
  *rows += mine;
  if (h != nullptr) mysql_close(h);
  return ok;
}

// Rows (or statement sequences) per second from `connections` connections
// for seconds s, on an emptied ipm of the reference database. False with
// the reason in *err.
bool ref_rate(int port, int connections, ref_kind kind, int group, kyv_mark_form form, int s, double* rate,
              std::string* err) {
  {
    MYSQL* h = ref_connect(port, err);
    if (h == nullptr) return false;
    bool ok = mysql_query(h, "TRUNCATE TABLE ipm") == 0;
    if (!ok) *err = std::string("TRUNCATE: ") + mysql_error(h);
    mysql_close(h);
    if (!ok) return false;
  }
  std::atomic<uint32_t> next_msgno{1};
  std::atomic<size_t> rows{0};
  std::latch start(connections + 1);
  std::vector<std::string> errs(static_cast<size_t>(connections));
  std::vector<char> oks(static_cast<size_t>(connections), 0);
  std::vector<std::thread> threads;
  // The connections are made before the clock starts.
  for (int t = 0; t < connections; ++t) {
    threads.emplace_back([&, t] {
      std::string* e = &errs[static_cast<size_t>(t)];
      oks[static_cast<size_t>(t)] =
          kind == ref_kind::batched
              ? ref_batched_worker(port, t, group, form, &next_msgno, s, &start, &rows, e)
              : ref_worker(port, t, kind == ref_kind::sequence, &next_msgno, s, &start, &rows, e);
    });
  }
  start.arrive_and_wait();
  const auto t_start = bench_clock::now();
  for (std::thread& th : threads) th.join();
  double seconds = std::chrono::duration<double>(bench_clock::now() - t_start).count();
  for (int t = 0; t < connections; ++t) {
    if (!oks[static_cast<size_t>(t)]) {
      *err = "connection " + std::to_string(t) + ": " + errs[static_cast<size_t>(t)];
      return false;
    }
  }
  *rate = static_cast<double>(rows.load()) / seconds;
  return true;
}

// MariaDB's own rates on a database of the server's schema made for them:
// single-row INSERTs at each executer and pairs count, the per-message statements at each
// executer count, each line printed. False when one could not be measured
// (reported on stderr; its rate stays out of the maps).
bool measure_references(bench::PrivateDb& db, const bench_options& o, const std::string& schema,
                        std::map<int, double>* insert_rates, std::map<int, double>* sequence_rates,
                        std::map<int, double>* batched_rates) {
  std::string out;
  std::string make = std::string("DROP DATABASE IF EXISTS ") + kRefDbName + "; CREATE DATABASE " + kRefDbName +
                     " CHARACTER SET cp1251";
  if (!db.Client({"-e", make}, "", &out) || !db.Client({kRefDbName}, schema, &out)) {
    fprintf(stderr, "kyvd_bench: cannot make the reference database: %s\n", out.c_str());
    return false;
  }
  bool ok = true;
  auto one = [&](int n, ref_kind kind, kyv_mark_form form, std::map<int, double>* rates) {
    if (rates != nullptr && rates->count(n) != 0) return;
    const char* what = ref_name(kind);
    fprintf(stderr, "kyvd_bench: MariaDB %s from %d connections for %d s\n", what, n, o.ref_s);
    double rate = 0;
    std::string err;
    const auto threads_before = thread_ns_by_id(db.pid());
    const auto t0 = bench_clock::now();
    if (!ref_rate(db.port(), n, kind, o.ref_group, form, o.ref_s, &rate, &err)) {
      fprintf(stderr, "kyvd_bench: MariaDB %s from %d connections could not be measured: %s\n", what, n,
              err.c_str());
      ok = false;
      return;
    }
    if (rates != nullptr) (*rates)[n] = rate;
    std::string shape = kind == ref_kind::batched ? " msgs_per_transaction=" + std::to_string(o.ref_group) +
                                                        " marks_form=" + mark_form_name(form) +
                                                        (form == KYV_MARK_FORM ? "(kyvd's)" : "")
                                                  : "";
    // MariaDB's CPU per row, and its busiest thread's per row and share of
    // the time (the one connection's thread at one connection), to set
    // beside the same figures of kyvd's message figures.
    int64_t total_ns = 0, busiest_ns = 0;
    busiest_since(threads_before, thread_ns_by_id(db.pid()), &total_ns, &busiest_ns);
    const double seconds = std::chrono::duration<double>(bench_clock::now() - t0).count();
    const double rows = rate * seconds > 0 ? rate * seconds : 1;
    printf("mariadb %s connections=%d %s=%.1f row_bytes=%zu%s seconds=%d mariadb_us_per_msg=%.2f "
           "mariadb_busiest_thread_us_per_msg=%.2f mariadb_busiest_thread_busy=%.2f\n",
           what, n, kind == ref_kind::insert ? "rows_per_s" : "msgs_per_s", rate, kRefRowBytes, shape.c_str(), o.ref_s,
           static_cast<double>(total_ns) / 1e3 / rows, static_cast<double>(busiest_ns) / 1e3 / rows,
           seconds > 0 ? static_cast<double>(busiest_ns) / 1e9 / seconds : 0);
    fflush(stdout);
  };
  for (int n : o.executers) one(n, ref_kind::insert, KYV_MARK_FORM, insert_rates);
  if (o.ref_sequence)
    for (int n : o.executers) one(n, ref_kind::sequence, KYV_MARK_FORM, sequence_rates);
  // The store-plus-mark rate with kyvd's statements at the connection
  // counts kyvd writes through, and at one connection the other forms of
  // the marks beside kyvd's.
  for (int n : o.executers) one(n, ref_kind::batched, KYV_MARK_FORM, batched_rates);
  for (kyv_mark_form f : {kyv_mark_form::terms, kyv_mark_form::recipient_lists, kyv_mark_form::number_list})
    if (f != KYV_MARK_FORM && o.ref_forms) one(1, ref_kind::batched, f, nullptr);
  std::string drop = std::string("DROP DATABASE ") + kRefDbName;
  if (!db.Client({"-e", drop}, "", &out)) fprintf(stderr, "kyvd_bench: WARNING: %s\n", out.c_str());
  return ok;
}

// ---- One executer setting -----------------------------------------------------

struct bench_run {
  bench_options o;
  std::string work;        // the run's folder
  std::string schema;      // server/sql/schema.sql
  std::string accounts;    // the accounts' INSERT, made once
  bench::PrivateDb* db = nullptr;
  std::map<int, double> insert_rates;    // MariaDB's single-row INSERTs per second by connections
  std::map<int, double> sequence_rates;  // kyvd's per-message statements per second by connections
  std::map<int, double> batched_rates;   // a message's two writes, batched, per second by connections
  std::map<int, relay_figure> relay;     // the bare relay by pair count
  std::map<std::pair<int, int>, double> short_rates;  // 100-byte messages per second by (executers, pairs)
};

// The first account of the pairs of o.pairs[index]: each count has its own,
// so a login never meets the end of an earlier connection of its account.
uint32_t pair_uid_base(const bench_options& o, size_t index) {
  uint32_t base = kPairUidBase;
  for (size_t i = 0; i < index; ++i) base += 2 * static_cast<uint32_t>(o.pairs[i]);
  return base;
}

// Writes the INSERT of every account the figures use.
bool write_accounts(bench_run& run) {
  std::string sql = "INSERT INTO userright (kyvid, pass, right_) VALUES\n";
  auto add = [&](uint32_t uid) {
    uint8_t digest[16];
    kyv_passwd_digest(uid, kPassword, digest);
    char hex[33];
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02X", digest[i]);
    sql += "(" + std::to_string(uid) + ",'" + std::string(hex, 32) + "'," + std::to_string(kUserRights) + "),\n";
  };
  for (uint32_t uid = kPairUidBase; uid < pair_uid_base(run.o, run.o.pairs.size()); ++uid) add(uid);
  for (int i = 0; i < run.o.logins; ++i) add(kLoginUidBase + static_cast<uint32_t>(i));
  for (uint32_t i = 0; i < 3; ++i) add(kBacklogUidBase + i);
  sql.replace(sql.size() - 2, 2, ";\n");
  run.accounts = run.work + "/accounts.sql";
  std::ofstream f(run.accounts);
  f << sql;
  return static_cast<bool>(f);
}

// Drops and makes the database with the schema and the accounts, so every
// setting starts from the same empty tables.
bool fresh_database(bench_run& run, std::string* err) {
  std::string out;
  std::string make = std::string("DROP DATABASE IF EXISTS ") + kDbName + "; CREATE DATABASE " + kDbName +
                     " CHARACTER SET cp1251";
  if (!run.db->Client({"-e", make}, "", &out)) {
    *err = "cannot make the database: " + out;
    return false;
  }
  if (!run.db->Client({kDbName}, run.schema, &out)) {
    *err = "cannot load " + run.schema + ": " + out;
    return false;
  }
  if (!run.db->Client({kDbName}, run.accounts, &out)) {
    *err = "cannot add the accounts: " + out;
    return false;
  }
  return true;
}

std::string random_hex(size_t bytes) {
  std::vector<uint8_t> b(bytes);
  kyv_random_bytes(b.data(), b.size());
  std::string s;
  char two[3];
  for (uint8_t x : b) {
    snprintf(two, sizeof two, "%02x", x);
    s += two;
  }
  return s;
}

// The resident memory of a process in KB (VmRSS), 0 when unreadable.
int64_t rss_kb_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  return 0;
}

// Runs every figure with one executer setting; false when a figure could
// not be measured or the server would not start (reported on stderr).
bool run_setting(bench_run& run, int executers) {
  const bench_options& o = run.o;
  auto report = [&](const std::string& what) {
    fprintf(stderr, "kyvd_bench: executers=%d: %s\n", executers, what.c_str());
  };
  std::string err;
  if (!fresh_database(run, &err)) {
    report(err);
    return false;
  }
  std::string dir = run.work + "/kyvd-" + std::to_string(executers);
  if (mkdir(dir.c_str(), 0700) != 0) {
    report("cannot create " + dir + ": " + strerror(errno));
    return false;
  }
  int port = bench::free_port();
  std::string conf = "selfid = " + std::to_string(kSelfId) + "\n" +
                     "port = " + std::to_string(port) + "\n" +
                     "host = 127.0.0.1\n" +
                     "passwd = \"" + random_hex(12) + "\"\n" +
                     "logfile = \"" + dir + "/kyv.log\"\n" +
                     "mysql_server = \"127.0.0.1:" + std::to_string(run.db->port()) + "\"\n" +
                     "mysql_user = root\n" +
                     "mysql_passwd = \"\"\n" +
                     "mysql_db = " + kDbName + "\n" +
                     "executer_count = " + std::to_string(executers) + "\n" +
                     "debug = " + std::to_string(o.debug) + "\n";
  bench::KyvdProcess kyvd;
  fprintf(stderr, "kyvd_bench: executers=%d: starting kyvd on port %d\n", executers, port);
  if (!kyvd.Start(o.kyvd, dir, conf, port, &err)) {
    report("the server could not be started: " + err);
    return false;
  }

  bool ok = true;
  // A figure that fails leaves its connections broken and possibly the
  // server in trouble: the setting's remaining figures are skipped.
  auto failed = [&](const std::string& figure, const std::string& why) {
    std::string text = figure + " could not be measured: " + why;
    if (!kyvd.Alive()) text += "\nkyvd has exited (" + kyvd.status_text() + ")\n" + kyvd.Output();
    report(text);
    ok = false;
  };
  std::vector<std::unique_ptr<bench::OpenSocket>> online;
  fprintf(stderr, "kyvd_bench: executers=%d: %d logins, %d in flight from %d threads\n", executers, o.logins,
          o.login_in_flight, o.login_driver_threads);
  const int64_t rss_before = rss_kb_of(kyvd.pid());
  if (!figure_logins(o, executers, port, kyvd.pid(), run.db->pid(), &online, &err)) failed("logins", err);
  if (ok) {
    // The logged-in connections, idle now: what each costs in kyvd's memory
    // once their logins' work is done.
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    const double per = static_cast<double>(rss_kb_of(kyvd.pid()) - rss_before) * 1024.0 /
                       static_cast<double>(online.size());
    printf("executers=%d idle_connections=%zu kyvd_rss_bytes_per_connection=%.0f goal: <=%.0f %s\n", executers,
           online.size(), per, kGoalIdleConnBytes, per <= kGoalIdleConnBytes ? "met" : "MISSED");
    fflush(stdout);
  }
  // The message pairs need the slots (9,990 at most): the logins' users
  // leave, and their ends are handled before the next figure starts.
  online.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(4 * kSettleMs));
  auto rate_of = [](const std::map<int, double>& rates, int n) {
    auto it = rates.find(n);
    return it == rates.end() ? 0.0 : it->second;
  };
  for (size_t pc = 0; ok && pc < o.pairs.size(); ++pc) {
    const int n = o.pairs[pc];
    std::vector<bench::LoadPair> pairs;
    fprintf(stderr, "kyvd_bench: executers=%d: logging in %d pairs\n", executers, n);
    if (!login_pairs(n, pair_uid_base(o, pc), port, &pairs, &err)) failed("messages", err);
    message_refs refs;
    refs.insert = rate_of(run.insert_rates, executers);
    refs.store_plus_mark = rate_of(run.batched_rates, executers);
    if (auto it = run.relay.find(n); it != run.relay.end()) {
      refs.relay_rate = it->second.rate;
      refs.relay_thread_us = it->second.thread_us;
    }
    for (size_t b = 0; ok && b < o.bodies.size(); ++b) {
      fprintf(stderr, "kyvd_bench: executers=%d: %d x %d messages of %d bytes\n", executers, n, o.messages,
              o.bodies[b]);
      double rate = 0;
      if (!figure_messages(o, executers, o.bodies[b], pairs, kyvd.pid(), run.db->port(), run.db->pid(), refs, &rate, &err))
        failed("messages of " + std::to_string(o.bodies[b]) + " bytes from " + std::to_string(n) + " pairs", err);
      else if (static_cast<size_t>(o.bodies[b]) == kRefRowBytes)
        run.short_rates[{executers, n}] = rate;
    }
  }
  if (ok && o.backlog > 0) {
    fprintf(stderr, "kyvd_bench: executers=%d: login after a recipient of %d messages left\n", executers,
            o.backlog);
    if (!figure_backlog(o, executers, port, &err)) failed("login after a recipient's disconnect", err);
  }
  // The server is stopped as an operator would stop it: once the ends of
  // the connections have been handled.
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
  if (!kyvd.Stop(&err)) {
    // The figures stand; an unclean stop is the server's fault to look at.
    fprintf(stderr, "kyvd_bench: WARNING: executers=%d: %s\n%s\n", executers, err.c_str(), kyvd.Output().c_str());
  }
  return ok;
}

// Reads the settings that decide how much each commit costs, and the
// sizes of the buffer pool and the redo log (in MB).
bool print_durability(bench::PrivateDb& db) {
  std::string out;
  if (!db.Client({"-N", "-B", "-e",
                  "SELECT @@version, @@innodb_flush_log_at_trx_commit, @@sync_binlog, @@log_bin,"
                  " @@innodb_buffer_pool_size DIV 1048576, @@innodb_log_file_size DIV 1048576"},
                 "", &out)) {
    fprintf(stderr, "kyvd_bench: cannot read the MariaDB settings: %s\n", out.c_str());
    return false;
  }
  std::vector<std::string> f;
  size_t at = 0;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  for (;;) {
    size_t tab = out.find('\t', at);
    f.push_back(out.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  if (f.size() != 6) {
    fprintf(stderr, "kyvd_bench: unexpected answer to the settings query: %s\n", out.c_str());
    return false;
  }
  printf("mariadb version=%s innodb_flush_log_at_trx_commit=%s sync_binlog=%s log_bin=%s buffer_pool_mb=%s "
         "redo_log_mb=%s\n",
         f[0].c_str(), f[1].c_str(), f[2].c_str(), f[3].c_str(), f[4].c_str(), f[5].c_str());
  fflush(stdout);
  return true;
}

// Lifts the descriptor limit to its hard maximum; false when the client
// connections would still not fit.
bool enough_descriptors(const bench_options& o) {
  rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return true;
  if (rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    getrlimit(RLIMIT_NOFILE, &rl);
  }
  const int most_pairs = *std::max_element(o.pairs.begin(), o.pairs.end());
  rlim_t need = static_cast<rlim_t>(o.logins + 2 * most_pairs + kFdsSpare);
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < need) {
    fprintf(stderr, "kyvd_bench: %d logins and %d pairs need %llu descriptors; the limit is %llu\n", o.logins,
            most_pairs,
            static_cast<unsigned long long>(need), static_cast<unsigned long long>(rl.rlim_cur));
    return false;
  }
  // The client's descriptor table is grown to its full size now, before
  // any thread starts: grown on the way, each doubling would hold up every
  // connect of the login driver for an RCU grace period, and the login
  // figure would measure the client's own stalls.
  const int base = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (base >= 0) {
    const int top = fcntl(base, F_DUPFD_CLOEXEC, static_cast<int>(need) - 1);
    if (top >= 0) ::close(top);
    ::close(base);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bench_run run;
  if (!parse_args(argc, argv, &run.o)) {
    usage();
    return 2;
  }
  const bench_options& o = run.o;
  if (access(o.kyvd.c_str(), X_OK) != 0) {
    fprintf(stderr, "kyvd_bench: %s is not an executable program\n", o.kyvd.c_str());
    return 1;
  }
  std::string script = o.source + "/scripts/mariadb-private";
  run.schema = o.source + "/server/sql/schema.sql";
  if (access(script.c_str(), X_OK) != 0 || access(run.schema.c_str(), R_OK) != 0) {
    fprintf(stderr, "kyvd_bench: %s is not the source tree (no scripts/mariadb-private or server/sql/schema.sql)\n",
            o.source.c_str());
    return 1;
  }
  if (!enough_descriptors(o)) return 1;

  const char* tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kyvbench.XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    fprintf(stderr, "kyvd_bench: cannot create %s: %s\n", tmpl.c_str(), strerror(errno));
    return 1;
  }
  run.work = tmpl;
  std::string db_dir = run.work + "/db";
  if (!o.keep) bench::start_watcher(script, db_dir, run.work);

  if (mysql_library_init(0, nullptr, nullptr) != 0) {
    fprintf(stderr, "kyvd_bench: the MariaDB client library could not be initialised\n");
    return 1;
  }
  int status = 0;
  {
    bench::PrivateDb db(script, db_dir,
                        {"--innodb-buffer-pool-size=" + std::to_string(o.db_pool_mb) + "M",
                         "--innodb-log-file-size=" + std::to_string(o.db_log_mb) + "M"});
    run.db = &db;
    std::string err;
    fprintf(stderr, "kyvd_bench: starting a private MariaDB in %s\n", db_dir.c_str());
    if (!db.Start(&err)) {
      fprintf(stderr, "kyvd_bench: %s\n", err.c_str());
      status = 1;
    } else if (!write_accounts(run)) {
      fprintf(stderr, "kyvd_bench: cannot write %s\n", run.accounts.c_str());
      status = 1;
    } else if (!print_durability(db)) {
      status = 1;
    } else {
      std::string pair_counts;
      for (int n : o.pairs) pair_counts += (pair_counts.empty() ? "" : ",") + std::to_string(n);
      printf("config logins=%d login_in_flight=%d login_drivers=%d pairs=%s messages_per_pair=%d window=%d cap_s=%d ref_s=%d "
             "backlog=%d cpus=%u\n",
             o.logins, o.login_in_flight, o.login_driver_threads, pair_counts.c_str(), o.messages, o.window, o.cap_s, o.ref_s, o.backlog,
             std::thread::hardware_concurrency());
      fflush(stdout);
      if (!measure_references(db, o, run.schema, &run.insert_rates, &run.sequence_rates, &run.batched_rates))
        status = 1;
      for (int n : o.pairs) {
        fprintf(stderr, "kyvd_bench: the bare relay with %d pairs\n", n);
        std::string err;
        if (!figure_relay(o, n, &run.relay[n], &err)) {
          fprintf(stderr, "kyvd_bench: the relay with %d pairs could not be measured: %s\n", n, err.c_str());
          run.relay.erase(n);
          status = 1;
        }
      }
      for (int e : o.executers)
        if (!o.references_only && !run_setting(run, e)) status = 1;
    }
    // More executers than 4 must never do worse than 4.
    for (const auto& [key, rate] : run.short_rates) {
      auto four = run.short_rates.find({4, key.second});
      if (key.first <= 4 || four == run.short_rates.end() || four->second <= 0) continue;
      const double ratio = rate / four->second;
      printf("executers=%d vs executers=4 body=%zu pairs=%d ratio=%.2fx goal: ratio>=1.0x %s\n", key.first,
             kRefRowBytes, key.second, ratio, ratio >= 1.0 ? "met" : "MISSED");
    }
    fflush(stdout);
    db.Stop();
  }
  mysql_library_end();
  if (o.keep) {
    fprintf(stderr, "kyvd_bench: work folder kept: %s\n", run.work.c_str());
  } else {
    std::string out;
    bench::run_program({"rm", "-rf", "--", run.work}, "", &out);
  }
  if (status != 0) fprintf(stderr, "kyvd_bench: FAILED: not every figure could be measured\n");
  return status;
}
