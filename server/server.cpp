// The server's process frame: configuration, start order, the main loop
// with its one-second tick, and the orderly stop. Main thread.
#include "server/server.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <csignal>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "daemon-common/conf.h"
#include "daemon-common/service.h"
#include "platform/service/service_manager.h"
#include "protocol/commands.h"
#include "server/client_data.h"
#include "server/clients.h"
#include "server/db.h"
#include "server/executer.h"
#include "server/log.h"
#include "server/net.h"
#include "server/sync.h"
#include "server/work.h"

kyv_config kyv_conf;
std::atomic<int> kyv_stop{0};
uint32_t kyv_db_mark = 0;

namespace {

constexpr int kTickMs = 1000;
constexpr int64_t kWebFetchEvery = 10;     // seconds between web fetches
constexpr int64_t kUpkeepEvery = 30;       // seconds between periodic upkeeps
constexpr int64_t kWideEvery = 28800;      // seconds between wide cleanups
constexpr int64_t kPurgeEvery = 2;         // seconds between purges of the clients table
constexpr int kInitAttempts = 100;         // attempts to prepare the database at start
constexpr int kInitRetryMs = 3000;         // pause between them
constexpr int kFdsBeside = 256;            // descriptors beside the connections: database, log, port, threads

// The pseudo connection: carries the internal periodic jobs; no socket.
client_data pseudo;

// Tick timestamps (UTC seconds); all start at 0 so the first free passes run
// the web fetch, the upkeep and the wide cleanup in that order.
int64_t last_web = 0, last_periodic = 0, last_wide = 0, last_purge = 0;
int64_t last_sync = 0;  // the last replication connection attempt of the tick

std::vector<int> bad_conf_lines;

std::string get_str(const char* key, const char* def) {
  char* v = conf_get_str(key, def);
  if (v == nullptr) return std::string();
  std::string s(v);
  free(v);
  return s;
}

// Starts an internal job of the pseudo connection: its answer comes back
// through the network port and frees the pseudo connection for the next.
void start_internal_job(int cmd, int64_t now, int64_t* stamp) {
  *stamp = now;
  pseudo.step = 0;
  pseudo.uid = kyv_conf.selfid + KYV_PSEUDO_UID_BASE;
  std::atomic_ref<int>(pseudo.cmd).store(cmd);
  if (executer(&pseudo, cmd, nullptr, 0) != 0) std::atomic_ref<int>(pseudo.cmd).store(0);
}

kyv_db_params db_params_of(const kyv_config& k) {
  kyv_db_params p;
  p.server = k.mysql_server;
  p.user = k.mysql_user;
  p.passwd = k.mysql_passwd;
  p.db = k.mysql_db;
  return p;
}

// Signals arrive on the signal thread: an interrupt or termination stops
// the server in order, a hang-up reopens the log.
void on_signal(int signo) {
  if (signo == SIGHUP) {
    app_control(4);
    return;
  }
  log_msg(nullptr, "%s catch signal %d, stopping", KYV_SERVICE_NAME, signo);
  kyv_stop.store(signo);
  service_report_state(6);
}

// Every slot of the table may hold a socket: the soft descriptor limit is
// raised to the hard one, and a limit that still cannot hold them all is
// named in the log (accepts then fail before the table is full).
void raise_fd_limit() {
  rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  if (rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    getrlimit(RLIMIT_NOFILE, &rl);
  }
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < static_cast<rlim_t>(KYV_MAX_CONNECTS + kFdsBeside))
    log_msg(nullptr, "WARNING: the descriptor limit %llu is below the %d connections and %d other descriptors",
            static_cast<unsigned long long>(rl.rlim_cur), KYV_MAX_CONNECTS, kFdsBeside);
  // The kernel grows a process's descriptor table by doubling it as
  // descriptors are opened, and while other threads share the table each
  // growth waits for an RCU grace period (milliseconds to tens of them)
  // with every accept and socket of every thread held up behind it: under a
  // burst of logins all connections in flight stalled at once, each time
  // the count passed a power of two. Opening the highest descriptor needed
  // once, now, grows the table to its full size for good.
  int want = KYV_MAX_CONNECTS + kFdsBeside;
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < static_cast<rlim_t>(want)) want = static_cast<int>(rl.rlim_cur);
  const int base = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (base >= 0) {
    const int top = fcntl(base, F_DUPFD_CLOEXEC, want - 1);
    if (top >= 0) ::close(top);
    ::close(base);
  }
}

}  // namespace

bool load_config(std::vector<int>* bad) {
  if (conf_open(kyv_conf.conf_file.c_str()) != 0) return false;
  if (bad != nullptr) {
    bad->clear();
    for (int line = conf_check(); line > 0; line = conf_check_next(line)) bad->push_back(line);
  }
  kyv_config& k = kyv_conf;
  if (k.debug == 0) k.debug = conf_get_int("debug", 0);
  k.selfid = conf_get_int("selfid", 1);
  if (const char* pw = conf_find("passwd")) {
    k.passwd = pw;
    k.passwd_set = true;
  }
  k.port = conf_get_int("port", KYV_DEFAULT_PORT);
  k.host = get_str("host", nullptr);
  if (!k.workdir_cmdline) k.workdir = get_str("workdir", nullptr);
  if (!k.logfile_cmdline) k.logfile = get_str("logfile", KYV_DEFAULT_LOG);
  if (!k.pidfile_cmdline) k.pidfile = get_str("pidfile", nullptr);
  k.mysql_server = get_str("mysql_server", nullptr);
  k.mysql_user = get_str("mysql_user", nullptr);
  k.mysql_passwd = get_str("mysql_passwd", nullptr);
  k.mysql_db = get_str("mysql_db", nullptr);
  k.count_qt = conf_get_int("count_qt", 0);
  k.executer_count = conf_get_int("executer_count", KYV_EXECUTERS_DEFAULT);
  k.keyfile = get_str("keyfile", nullptr);
  if (k.executer_count < 1) k.executer_count = KYV_EXECUTERS_DEFAULT;
  k.idle_time_limit = conf_get_int("idle_time_limit", KYV_DEFAULT_IDLE_LIMIT);
  k.sync_period = conf_get_int("sync_period", KYV_DEFAULT_SYNC_PERIOD);
  if (k.sync_period < 1) k.sync_period = KYV_DEFAULT_SYNC_PERIOD;
  k.sync_retry = conf_get_int("sync_retry", KYV_DEFAULT_SYNC_RETRY);
  if (k.sync_retry < 0) k.sync_retry = KYV_DEFAULT_SYNC_RETRY;
  k.queue_limit = conf_get_int("queue_limit", static_cast<int>(KYV_DEFAULT_QUEUE_LIMIT));
  if (k.queue_limit < 1) k.queue_limit = KYV_DEFAULT_QUEUE_LIMIT;
  k.body_budget = conf_get_int("body_budget", static_cast<int>(KYV_DEFAULT_BODY_BUDGET));
  if (k.body_budget < 1) k.body_budget = KYV_DEFAULT_BODY_BUDGET;
  k.max_unauth_per_address = conf_get_int("max_unauth_per_address", KYV_DEFAULT_UNAUTH_PER_ADDRESS);
  if (k.max_unauth_per_address < 0) k.max_unauth_per_address = KYV_DEFAULT_UNAUTH_PER_ADDRESS;
  // The size limit is read as a decimal text so limits above 2 GiB work too.
  std::string lim = get_str("logfile_limit", nullptr);
  if (!lim.empty()) {
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(lim.c_str(), &end, 10);
    if (errno == 0 && end != nullptr && *end == '\0' && v >= 0) k.logfile_limit = v;
  }
  k.http_hosts.clear();
  if (char** list = conf_get_list("http_hosts", nullptr)) {
    for (char** p = list; *p != nullptr; ++p) k.http_hosts.emplace_back(*p);
    conf_free_list(list);
  }
  k.kyvadtypes.clear();
  if (int* ints = conf_get_int_list("kyvadtypes", nullptr)) {
    for (int* p = ints; *p != 0; ++p) k.kyvadtypes.push_back(*p);
    conf_free_int_list(ints);
  }
  conf_close();
  return true;
}

int check_config() {
  service_report_state(5);
  if (!load_config(&bad_conf_lines)) bad_conf_lines.clear();
  kyv_debug.store(kyv_conf.debug);
  kyv_verbose.store(kyv_conf.verbose);
  if (kyv_conf.logfile.empty()) {
    fprintf(stderr, "fatal: config error - logfile not found\n");
    return -1;
  }
  if (!kyv_conf.passwd_set) {
    fprintf(stderr, "fatal: config error - passwd not found\n");
    return -1;
  }
  if (!kyv_conf.workdir.empty() && chdir(kyv_conf.workdir.c_str()) != 0) {
    fprintf(stderr, "error: could not chdir to %s: %s\n", kyv_conf.workdir.c_str(), strerror(errno));
    return -1;
  }
  if (!kyv_conf.pidfile.empty()) {
    FILE* f = fopen(kyv_conf.pidfile.c_str(), "w");
    if (f == nullptr) {
      fprintf(stderr, "fatal: pidfile \"%s\" is not accessible: %s\n", kyv_conf.pidfile.c_str(), strerror(errno));
      return -1;
    }
    fprintf(f, "%d\n", static_cast<int>(getpid()));
    fclose(f);
  }
  return 0;
}

int server_start() {
  if (log_open(kyv_conf.logfile.c_str(), 0640, kyv_conf.logfile_limit) != 0) return -1;
  log_msg(nullptr, "%s starting", KYV_SERVICE_NAME);
  service_report_state(2);
  for (int line : bad_conf_lines)
    log_msg(nullptr, "WARNING: %s line %d does not parse", kyv_conf.conf_file.c_str(), line);

  random_int(static_cast<uint32_t>(kyv_now()));
  raise_fd_limit();
  std::string key_error;
  if (keypair_init(kyv_conf.keyfile, &key_error) != 0) {
    log_msg(nullptr, "FATAL: keypair_init() failed: %s", key_error.c_str());
    return -1;
  }

  pseudo.cmd = 0;
  pseudo.step = 0;
  pseudo.uid = kyv_conf.selfid + KYV_PSEUDO_UID_BASE;
  pseudo.ov_read.ctx = pseudo.ov_write.ctx = pseudo.ov_ctl.ctx = &pseudo;

  for (int attempt = 1;; ++attempt) {
    if (executer_init(kyv_conf.executer_count, db_params_of(kyv_conf)) == 0) break;
    log_msg(nullptr, "executer_init() failed");
    if (attempt >= kInitAttempts) {
      log_msg(nullptr, "FATAL: executer_init() failed more more times, exiting!");
      return -1;
    }
    for (int waited = 0; waited < kInitRetryMs && kyv_stop.load() == 0; waited += 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (kyv_stop.load() != 0) return -1;
  }

  if (kyv_net_start(kyv_conf.port, kyv_conf.host.empty() ? nullptr : kyv_conf.host.c_str(), kyv_work) != 0) {
    log_msg(nullptr, "FATAL: kyv_net_start() failed: %s", strerror(errno));
    return -1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  executer_start();
  log_msg(nullptr, "%s started", KYV_SERVICE_NAME);
  log_msg(nullptr, "Server id = %d, msgno = %u, ipm_msgno=%u ", kyv_conf.selfid, kyv_info_msgno.load(),
          kyv_ipm_msgno.load());
  return 0;
}

void periodic_tick() {
  int64_t now = kyv_now();
  if (now - last_sync >= kyv_conf.sync_period) {
    last_sync = now;
    SYNCSTART();
  }
  if (std::atomic_ref<int>(pseudo.cmd).load() != 0) return;  // an internal job is still running
  if (now - last_web > kWebFetchEvery) {
    start_internal_job(C_FETCH_WEB, now, &last_web);
  } else if (now - last_periodic > kUpkeepEvery) {
    log_rotate();
    start_internal_job(C_PERIODIC, now, &last_periodic);
  } else if (now - last_wide > kWideEvery) {
    start_internal_job(C_PERIODIC_WIDE, now, &last_wide);
  }
  if (now - last_purge > kPurgeEvery) {
    last_purge = now;
    clients_purge();
  }
}

void server_stop() {
  // The executers first: a running job still hands its result to its
  // connection, which must exist until then.
  executer_stop();
  kyv_net_stop();
  clients_clear();
  keypair_free();
  if (!kyv_conf.pidfile.empty()) unlink(kyv_conf.pidfile.c_str());
  log_msg(nullptr, "%s stopped", KYV_SERVICE_NAME);
  service_report_state(7);
  service_signals_stop();
  log_close();
}

void server_loop() {
  while (kyv_stop.load() == 0) {
    // Sleep the tick in slices so a stop is taken up promptly.
    for (int slept = 0; slept < kTickMs && kyv_stop.load() == 0; slept += 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (kyv_stop.load() != 0) break;
    periodic_tick();
  }
  server_stop();
}

int app_control(int code) {
  switch (code) {
    case 4:
      log_reopen();
      return 0;
    case 5:
      // Signal handling first: every thread started later inherits the mask.
      if (service_signals_start(on_signal) != 0) {
        fprintf(stderr, "fatal: could not set up signal handling: %s\n", strerror(errno));
        return -1;
      }
      if (check_config() != 0) {
        service_signals_stop();
        return -1;
      }
      if (server_start() != 0) {
        executer_stop();
        kyv_net_stop();
        keypair_free();
        if (!kyv_conf.pidfile.empty()) unlink(kyv_conf.pidfile.c_str());
        service_report_state(7);
        service_signals_stop();
        return -1;
      }
      server_loop();
      return 0;
    case 6:
      kyv_stop.store(2);
      return 0;
    default:
      kyv_stop.store(1);
      return 0;
  }
}
