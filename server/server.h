// Process-wide settings and state of the message server.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct client_data;

constexpr const char* KYV_SERVICE_NAME = "KYVServer";
constexpr int KYV_DEFAULT_PORT = 12800;
constexpr int KYV_DEFAULT_IDLE_LIMIT = 200;          // seconds
constexpr int64_t KYV_DEFAULT_LOG_LIMIT = 10485760;  // bytes
constexpr const char* KYV_DEFAULT_CONF = "etc/kyv.conf";
constexpr const char* KYV_DEFAULT_LOG = "var/log/kyv.log";
constexpr int KYV_PSEUDO_UID_BASE = 10000000;        // pseudo connection: selfid + this
constexpr int KYV_DEFAULT_SYNC_PERIOD = 30;         // seconds between replication connection attempts
constexpr int KYV_DEFAULT_SYNC_RETRY = 300;         // seconds before the same peer is tried again
constexpr int64_t KYV_DEFAULT_QUEUE_LIMIT = 1048576;  // bytes of records queued for one client connection
constexpr int64_t KYV_DEFAULT_BODY_BUDGET = 268435456;  // bytes all connections' incomplete bodies may hold
constexpr int KYV_DEFAULT_UNAUTH_PER_ADDRESS = 1024; // connections of one address waiting for their login

// Settings from the command line and the configuration file (a command-line
// value wins where both exist).
struct kyv_config {
  std::string conf_file = KYV_DEFAULT_CONF;
  std::string workdir;
  std::string logfile;
  std::string pidfile;
  bool workdir_cmdline = false, logfile_cmdline = false, pidfile_cmdline = false;
  int debug = 0;
  bool verbose = false;

  int selfid = 1;
  std::string passwd;        // used to log in to peer servers; never logged
  bool passwd_set = false;
  int port = KYV_DEFAULT_PORT;
  std::string host;
  std::string mysql_server, mysql_user, mysql_passwd, mysql_db;
  int count_qt = 0;
  int idle_time_limit = KYV_DEFAULT_IDLE_LIMIT;
  int64_t logfile_limit = KYV_DEFAULT_LOG_LIMIT;
  std::vector<std::string> http_hosts;
  std::vector<int> kyvadtypes;
  int executer_count = 1;    // executer threads, each with its own database connection
  std::string keyfile;       // where the RSA key pair is kept across restarts (none: a new one each start)
  int sync_period = KYV_DEFAULT_SYNC_PERIOD;  // seconds between attempts to connect to a peer
  int sync_retry = KYV_DEFAULT_SYNC_RETRY;    // seconds before a peer is tried again after an attempt
  int64_t queue_limit = KYV_DEFAULT_QUEUE_LIMIT;  // bytes queued per client connection; further messages wait stored
  // Bytes the read buffers of bodies still arriving may hold together;
  // past it the connection with the largest is ended (net.cpp).
  int64_t body_budget = KYV_DEFAULT_BODY_BUDGET;
  // Connections from one address that may wait for their login at once
  // (0: no cap); the slot guard refuses more (slots.h).
  int max_unauth_per_address = KYV_DEFAULT_UNAUTH_PER_ADDRESS;
};

extern kyv_config kyv_conf;

// 0 while the server runs; a signal stores its number, the service stop 2,
// any other stop request 1.
extern std::atomic<int> kyv_stop;

// Reads the configuration file into kyv_conf (keys the command line set are
// kept). Logs nothing: returns the numbers of malformed lines in `bad`.
// false when the file cannot be opened (no key is read then).
bool load_config(std::vector<int>* bad);
// Checks what the run needs: log file, passwd, working directory, pid file.
// 0 or -1 after a message on standard error.
int check_config();
// Starts log, network and the rest; 0 or -1 after logging why.
int server_start();
// Runs the one-second tick until the stop flag is set, then the orderly stop.
void server_loop();
// One pass of the main loop's tick.
void periodic_tick();
// The orderly stop: stops the network, removes the pid file, logs the stop.
void server_stop();
// The entry of the service wrapper and the console run.
int app_control(int code);
// The process entry.
int daemon_main(int argc, char** argv);

// The mark of the server's database sent in every greeting.
extern uint32_t kyv_db_mark;
