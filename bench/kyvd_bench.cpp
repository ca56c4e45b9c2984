// Load benchmark of the message server: the real kyvd on a private MariaDB,
// driven over loopback by many client threads.
//
//   kyvd_bench [options] KYVD SOURCE_DIR
//
// For each executer setting (the configuration key executer_count) the
// database is made afresh, kyvd is started, and three figures are measured:
//   - RSA-protected logins per second, with the latency from connect to the
//     confirmation of the own status (the user is online then);
//   - personal messages per second for a short and a long body, with the
//     latency from C_SIPM to the C_RIPM at the recipient and from C_SIPM to
//     the sender's C_CIPM; recipients confirm every record.
// One line per figure goes to standard output, with the MariaDB durability
// settings first; progress and errors go to standard error. Every figure is
// bounded by a count and a wall-clock cap. The exit status is 0 only when
// every figure was measured.
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_args.h"
#include "bench/bench_client.h"
#include "bench/bench_env.h"
#include "bench/bench_stats.h"
#include "protocol/crypto.h"

namespace {

using bench::parse_int;

using bench::BenchConn;
using bench::Latencies;

constexpr int kSelfId = 7;                    // server id of the kyvd under test
constexpr int kUserRights = 5;                // information messages; messages, history and objects
constexpr uint32_t kPersonalType = 4;         // type code of a personal message
constexpr uint32_t kPairUidBase = 1001;       // senders and recipients: above the system accounts
constexpr uint32_t kLoginUidBase = 20001;     // accounts of the login figure
constexpr const char* kDbName = "kyvbench";
constexpr size_t kBodyHeader = 8;             // sequence number and pair index at the start of a body
constexpr int kSetupCapS = 60;                // logging in the message pairs
constexpr int kFdsSpare = 64;                 // descriptors beside the client connections
constexpr int kSettleMs = 500;                // after the clients have gone, before kyvd is stopped

const uint8_t kPassword[16] = {'b', 'e', 'n', 'c', 'h', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '1', '6'};

struct bench_options {
  std::string kyvd;
  std::string source;
  int logins = 512;          // logins of the login figure, each with its own account
  int login_threads = 32;    // client threads logging in at once
  int pairs = 16;            // sender/recipient pairs of the message figures
  int messages = 200;        // messages per pair and body size
  int window = 1;            // messages a sender may have sent but its recipient not yet received
  std::vector<int> executers{1, 4, 16};
  std::vector<int> bodies{100, 20480};
  int cap_s = 60;            // wall-clock cap of each figure
  bool keep = false;         // keep the work folder (logs) at the end
};

// ---- Command line -------------------------------------------------------

void usage() {
  fprintf(stderr,
          "usage: kyvd_bench [options] KYVD SOURCE_DIR\n"
          "  KYVD          the kyvd binary to measure\n"
          "  SOURCE_DIR    the source tree (scripts/mariadb-private, server/sql/schema.sql)\n"
          "options:\n"
          "  --logins N          logins in the login figure (default 512)\n"
          "  --login-threads N   client threads logging in at once (default 32)\n"
          "  --pairs N           sender/recipient pairs (default 16)\n"
          "  --messages N        messages per pair and body size (default 200)\n"
          "  --window N          messages in flight per pair (default 1: the next is sent\n"
          "                      once the recipient has the previous one)\n"
          "  --executers A,B,..  executer_count settings (default 1,4,16)\n"
          "  --bodies A,B,..     message body sizes in bytes (default 100,20480)\n"
          "  --cap-s N           wall-clock cap of each figure in seconds (default 60)\n"
          "  --keep              keep the work folder with the server logs\n");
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
    else if (a == "--login-threads") ok = value(&v) && parse_int(v, 1, 1024, &o->login_threads);
    else if (a == "--pairs") ok = value(&v) && parse_int(v, 1, 512, &o->pairs);
    else if (a == "--messages") ok = value(&v) && parse_int(v, 1, 1000000, &o->messages);
    else if (a == "--window") ok = value(&v) && parse_int(v, 1, 100000, &o->window);
    else if (a == "--executers") ok = value(&v) && parse_list(v, 1, 256, &o->executers);
    else if (a == "--bodies") ok = value(&v) && parse_list(v, static_cast<int>(kBodyHeader), 1000000, &o->bodies);
    else if (a == "--cap-s") ok = value(&v) && parse_int(v, 1, 3600, &o->cap_s);
    else if (a == "--keep") o->keep = true;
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

// ---- Logins -----------------------------------------------------------------

// Logs in o.logins accounts (one login each) from o.login_threads threads.
// The connections stay open, as a user's would, and are handed to *keep.
// True with the figure printed; false with the reason in *err.
bool figure_logins(const bench_options& o, int executers, int port,
                   std::vector<std::unique_ptr<BenchConn>>* keep, std::string* err) {
  FigureError fail;
  Latencies lat;
  std::atomic<int> next{0};
  std::mutex keep_lock;
  std::latch start(o.login_threads + 1);
  auto deadline = bench_clock::now() + std::chrono::seconds(o.cap_s);
  std::vector<bench_clock::time_point> ends(static_cast<size_t>(o.login_threads));

  auto worker = [&](int t) {
    std::vector<double> mine;
    start.arrive_and_wait();
    for (int i = next++; i < o.logins && !fail.failed(); i = next++) {
      uint32_t uid = kLoginUidBase + static_cast<uint32_t>(i);
      uint8_t key[16];
      machine_key_of(uid, key);
      auto conn = std::make_unique<BenchConn>();
      auto t0 = bench_clock::now();
      if (!conn->Login(port, uid, kPassword, key, deadline) || !conn->GoOnline(deadline)) {
        fail.Set("login of user " + std::to_string(uid) + ": " + conn->error());
        break;
      }
      mine.push_back(bench::ms_of(bench_clock::now() - t0));
      std::lock_guard<std::mutex> g(keep_lock);
      keep->push_back(std::move(conn));
    }
    ends[static_cast<size_t>(t)] = bench_clock::now();
    lat.AddAll(mine);
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < o.login_threads; ++t) threads.emplace_back(worker, t);
  auto t_start = bench_clock::now();
  start.arrive_and_wait();
  for (std::thread& th : threads) th.join();
  if (fail.failed()) {
    *err = fail.text() + " (" + std::to_string(lat.Count()) + " of " + std::to_string(o.logins) + " logins done)";
    return false;
  }
  auto t_end = t_start;
  for (auto e : ends) t_end = std::max(t_end, e);
  double seconds = std::chrono::duration<double>(t_end - t_start).count();
  printf("executers=%d logins_per_s=%.1f login_p50_ms=%.2f login_p99_ms=%.2f logins=%d threads=%d\n", executers,
         o.logins / seconds, lat.Percentile(50), lat.Percentile(99), o.logins, o.login_threads);
  fflush(stdout);
  return true;
}

// ---- Messages ---------------------------------------------------------------

struct message_pair {
  uint32_t sender_uid = 0;
  uint32_t recipient_uid = 0;
  std::unique_ptr<BenchConn> sender;
  std::unique_ptr<BenchConn> recipient;
};

// How far a pair's recipient has got; the sender waits on it so that no
// more than the window's messages are on their way at once. Without the
// window a sender runs ahead of delivery and the latencies measure only
// the length of the queue it built.
class PairProgress {
 public:
  void Received() {
    {
      std::lock_guard<std::mutex> g(lock_);
      ++received_;
    }
    cv_.notify_all();
  }
  void Wake() { cv_.notify_all(); }

  // Waits until at least n messages were received; false at the deadline
  // or when the figure has failed.
  bool WaitReceived(size_t n, bench_clock::time_point deadline, const FigureError& fail) {
    std::unique_lock<std::mutex> g(lock_);
    while (received_ < n) {
      if (fail.failed() || bench_clock::now() >= deadline) return false;
      cv_.wait_until(g, std::min(deadline, bench_clock::now() + std::chrono::milliseconds(100)));
    }
    return true;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  size_t received_ = 0;
};

// Logs in and brings online the senders and recipients of the message
// figures. False with the reason in *err.
bool login_pairs(const bench_options& o, int port, std::vector<message_pair>* pairs, std::string* err) {
  auto deadline = bench_clock::now() + std::chrono::seconds(kSetupCapS);
  pairs->resize(static_cast<size_t>(o.pairs));
  for (int p = 0; p < o.pairs; ++p) {
    message_pair& mp = (*pairs)[static_cast<size_t>(p)];
    mp.sender_uid = kPairUidBase + static_cast<uint32_t>(p);
    mp.recipient_uid = kPairUidBase + static_cast<uint32_t>(o.pairs + p);
    for (auto [uid, conn] : {std::pair{mp.sender_uid, &mp.sender}, std::pair{mp.recipient_uid, &mp.recipient}}) {
      uint8_t key[16];
      machine_key_of(uid, key);
      *conn = std::make_unique<BenchConn>();
      if (!(*conn)->Login(port, uid, kPassword, key, deadline) || !(*conn)->GoOnline(deadline)) {
        *err = "login of message user " + std::to_string(uid) + ": " + (*conn)->error();
        return false;
      }
    }
  }
  return true;
}

// A steady-clock time in nanoseconds, as kept between threads.
int64_t ns_of(bench_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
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

// One figure of personal messages: every pair's sender sends o.messages
// records of body_size bytes to its recipient, each after the C_CIPM of the
// previous one and once no more than o.window - 1 messages are still on
// their way to the recipient; the recipient confirms every C_RIPM.
// True with the figure printed; false with the reason in *err (the pairs'
// connections are of no use then).
bool figure_messages(const bench_options& o, int executers, int body_size, std::vector<message_pair>& pairs,
                     std::string* err) {
  const size_t n_pairs = pairs.size();
  const size_t per_pair = static_cast<size_t>(o.messages);
  FigureError fail;
  Latencies deliver, confirm;
  // Send time of every message in steady-clock nanoseconds, written by the
  // sender before its C_SIPM goes out and read by the recipient.
  auto sent_ns = std::make_unique<std::atomic<int64_t>[]>(n_pairs * per_pair);
  std::vector<bench_clock::time_point> last_receipt(n_pairs);
  std::vector<PairProgress> progress(n_pairs);
  std::latch start(static_cast<ptrdiff_t>(2 * n_pairs + 1));
  auto deadline = bench_clock::now() + std::chrono::seconds(o.cap_s);
  std::string tag = "body=" + std::to_string(body_size) + ": pair ";

  // A failure ends the figure: the other threads' sockets are shut so that
  // nobody waits for the cap.
  auto abort_all = [&](const std::string& what) {
    fail.Set(what);
    for (PairProgress& pp : progress) pp.Wake();
    for (message_pair& mp : pairs) {
      mp.sender->Shutdown();
      mp.recipient->Shutdown();
    }
  };

  auto sender = [&](size_t p) {
    message_pair& mp = pairs[p];
    std::string body = filler(static_cast<size_t>(body_size), static_cast<uint32_t>(p));
    std::vector<double> mine;
    start.arrive_and_wait();
    const size_t window = static_cast<size_t>(o.window);
    for (size_t i = 0; i < per_pair && !fail.failed(); ++i) {
      if (i >= window && !progress[p].WaitReceived(i + 1 - window, deadline, fail)) {
        if (!fail.failed())
          abort_all(tag + std::to_string(p) + " sender: message " + std::to_string(i - window) +
                    " not received before the deadline");
        break;
      }
      std::string head;
      kyv_put_u32(head, static_cast<uint32_t>(i));
      kyv_put_u32(head, static_cast<uint32_t>(p));
      body.replace(0, kBodyHeader, head);
      uint32_t ref = static_cast<uint32_t>(i + 1);
      kyv_record r{{ref, ref, mp.recipient_uid, kPersonalType, 0, 0}, body};
      auto t0 = bench_clock::now();
      sent_ns[p * per_pair + i].store(ns_of(t0));
      kyv_confirm c;
      if (!mp.sender->SendRecord(r) || !mp.sender->WaitConfirm(&c, deadline)) {
        if (!fail.failed())
          abort_all(tag + std::to_string(p) + " sender, message " + std::to_string(i) + ": " + mp.sender->error());
        break;
      }
      mine.push_back(bench::ms_of(bench_clock::now() - t0));
      if (c.w[3] != 0) {
        abort_all(tag + std::to_string(p) + " sender: message " + std::to_string(i) + " confirmed with result " +
                  std::to_string(c.w[3]));
        break;
      }
    }
    confirm.AddAll(mine);
  };

  auto recipient = [&](size_t p) {
    message_pair& mp = pairs[p];
    std::vector<bool> seen(per_pair, false);
    std::vector<double> mine;
    start.arrive_and_wait();
    for (size_t got = 0; got < per_pair && !fail.failed(); ++got) {
      kyv_record r;
      if (!mp.recipient->WaitRipm(&r, deadline)) {
        if (!fail.failed())
          abort_all(tag + std::to_string(p) + " recipient, " + std::to_string(got) + " of " + std::to_string(per_pair) +
                    " received: " + mp.recipient->error());
        break;
      }
      auto t = bench_clock::now();
      uint32_t seq = r.data.size() >= kBodyHeader ? kyv_get_u32(r.data.data()) : 0xFFFFFFFFu;
      uint32_t from_pair = r.data.size() >= kBodyHeader ? kyv_get_u32(r.data.data() + 4) : 0xFFFFFFFFu;
      std::string wrong;
      if (r.w[2] != mp.sender_uid) wrong = "sender " + std::to_string(r.w[2]);
      else if (r.w[3] != kPersonalType) wrong = "type " + std::to_string(r.w[3]);
      else if (r.data.size() != static_cast<size_t>(body_size))
        wrong = "body of " + std::to_string(r.data.size()) + " bytes";
      else if (from_pair != p || seq >= per_pair) wrong = "body header of another message";
      else if (seen[seq]) wrong = "message " + std::to_string(seq) + " a second time";
      if (!wrong.empty()) {
        abort_all(tag + std::to_string(p) + " recipient: received " + wrong);
        break;
      }
      seen[seq] = true;
      int64_t sent = sent_ns[p * per_pair + seq].load();
      mine.push_back(static_cast<double>(ns_of(t) - sent) / 1e6);
      last_receipt[p] = t;
      progress[p].Received();
      if (!mp.recipient->Confirm(r)) {
        abort_all(tag + std::to_string(p) + " recipient: " + mp.recipient->error());
        break;
      }
    }
    deliver.AddAll(mine);
  };

  std::vector<std::thread> threads;
  for (size_t p = 0; p < n_pairs; ++p) {
    threads.emplace_back(sender, p);
    threads.emplace_back(recipient, p);
  }
  auto t_start = bench_clock::now();
  start.arrive_and_wait();
  for (std::thread& th : threads) th.join();
  if (fail.failed()) {
    *err = fail.text();
    return false;
  }
  auto t_end = t_start;
  for (auto e : last_receipt) t_end = std::max(t_end, e);
  double seconds = std::chrono::duration<double>(t_end - t_start).count();
  size_t total = n_pairs * per_pair;
  printf("executers=%d body=%d msgs_per_s=%.1f deliver_p50_ms=%.2f deliver_p99_ms=%.2f confirm_p50_ms=%.2f "
         "confirm_p99_ms=%.2f msgs=%zu pairs=%zu window=%d\n",
         executers, body_size, static_cast<double>(total) / seconds, deliver.Percentile(50), deliver.Percentile(99),
         confirm.Percentile(50), confirm.Percentile(99), total, n_pairs, o.window);
  fflush(stdout);
  return true;
}

// ---- One executer setting -----------------------------------------------------

struct bench_run {
  bench_options o;
  std::string work;        // the run's folder
  std::string schema;      // server/sql/schema.sql
  std::string accounts;    // the accounts' INSERT, made once
  bench::PrivateDb* db = nullptr;
};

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
  for (int i = 0; i < 2 * run.o.pairs; ++i) add(kPairUidBase + static_cast<uint32_t>(i));
  for (int i = 0; i < run.o.logins; ++i) add(kLoginUidBase + static_cast<uint32_t>(i));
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
                     "executer_count = " + std::to_string(executers) + "\n";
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
  std::vector<std::unique_ptr<BenchConn>> online;
  fprintf(stderr, "kyvd_bench: executers=%d: %d logins from %d threads\n", executers, o.logins, o.login_threads);
  if (!figure_logins(o, executers, port, &online, &err)) failed("logins", err);
  std::vector<message_pair> pairs;
  if (ok && !login_pairs(o, port, &pairs, &err)) failed("messages", err);
  for (size_t b = 0; ok && b < o.bodies.size(); ++b) {
    fprintf(stderr, "kyvd_bench: executers=%d: %d x %d messages of %d bytes\n", executers, o.pairs, o.messages,
            o.bodies[b]);
    if (!figure_messages(o, executers, o.bodies[b], pairs, &err))
      failed("messages of " + std::to_string(o.bodies[b]) + " bytes", err);
  }
  pairs.clear();
  online.clear();
  // The server is stopped as an operator would stop it: once the ends of
  // the connections have been handled.
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
  if (!kyvd.Stop(&err)) {
    // The figures stand; an unclean stop is the server's fault to look at.
    fprintf(stderr, "kyvd_bench: WARNING: executers=%d: %s\n%s\n", executers, err.c_str(), kyvd.Output().c_str());
  }
  return ok;
}

// Reads the settings that decide how much each commit costs.
bool print_durability(bench::PrivateDb& db) {
  std::string out;
  if (!db.Client({"-N", "-B", "-e", "SELECT @@version, @@innodb_flush_log_at_trx_commit, @@sync_binlog, @@log_bin"},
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
  if (f.size() != 4) {
    fprintf(stderr, "kyvd_bench: unexpected answer to the settings query: %s\n", out.c_str());
    return false;
  }
  printf("mariadb version=%s innodb_flush_log_at_trx_commit=%s sync_binlog=%s log_bin=%s\n", f[0].c_str(),
         f[1].c_str(), f[2].c_str(), f[3].c_str());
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
  rlim_t need = static_cast<rlim_t>(o.logins + 2 * o.pairs + kFdsSpare);
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < need) {
    fprintf(stderr, "kyvd_bench: %d logins and %d pairs need %llu descriptors; the limit is %llu\n", o.logins, o.pairs,
            static_cast<unsigned long long>(need), static_cast<unsigned long long>(rl.rlim_cur));
    return false;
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

  int status = 0;
  {
    bench::PrivateDb db(script, db_dir);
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
      printf("config logins=%d login_threads=%d pairs=%d messages_per_pair=%d window=%d cap_s=%d cpus=%u\n",
             o.logins, o.login_threads, o.pairs, o.messages, o.window, o.cap_s, std::thread::hardware_concurrency());
      fflush(stdout);
      for (int e : o.executers)
        if (!run_setting(run, e)) status = 1;
    }
    db.Stop();
  }
  if (o.keep) {
    fprintf(stderr, "kyvd_bench: work folder kept: %s\n", run.work.c_str());
  } else {
    std::string out;
    bench::run_program({"rm", "-rf", "--", run.work}, "", &out);
  }
  if (status != 0) fprintf(stderr, "kyvd_bench: FAILED: not every figure could be measured\n");
  return status;
}
