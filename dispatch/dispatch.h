// kyvrn's entry, configuration and main cycle: the command line, the
// configuration keys, the mode bits that switch the jobs on, the one-shot
// sending run and the cycle that keeps the daemon's own session with the
// message server and runs a dispatch round every `period` seconds.
//
// The settings are written by daemon_main and dispatch_init on the main
// thread before any other thread starts and only read afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "dispatch/db.h"
#include "dispatch/kyvclient.h"

// Mode bits (key `mode`).
constexpr int MODE_REGISTER = 1;     // directory changes to administrative records
constexpr int MODE_WEBSTATUS = 2;    // presence of web users in user_online
constexpr int MODE_WEBCLIENTS = 4;   // web users' sessions, statuses and messages
constexpr int MODE_TASKS = 8;        // scheduled tasks and info-message polling
constexpr int MODE_SID = 16;         // user_online of the mysql_db_sid database
constexpr int MODE_RIGHTLEVEL = 32;  // rights queries by right level, area texts
constexpr int MODE_GUID = 64;        // guid-typed subscriptions and group ids
constexpr int MODE_ALL = 127;

constexpr int kExitUsage = 64;
constexpr int kExitSockets = 70;
constexpr int kExitInitRun = 77;
constexpr int kExitConfig = 78;

constexpr int kDefaultPeriod = 5;          // seconds between dispatch rounds
constexpr int kDefaultPort = 12800;
constexpr int kRetryWait = 30;             // seconds before a failed session is tried again
constexpr int kMaxGreetingTimeout = 3600;  // largest `greeting_timeout`, seconds
constexpr int kKeepAliveEvery = 60;        // seconds between acknowledged keep-alives
constexpr int kRowConfirmWaitS = 30;       // a round waits this long for a row's confirmations
constexpr int kStopDrainS = 10;            // longest wait for the step in hand after a stop
constexpr int kRoundBurst = 5;             // items after which the next round comes in 1 s
constexpr int kTypesMax = 200;             // entries of the type list
constexpr int kTypeLimit = 10000;          // types from here on are skipped
constexpr size_t kServiceTailMax = 1024;   // option tail of an installed service
constexpr const char* kServiceName = "KYVDispatch";
constexpr const char* kDefaultConf = "etc/kyvrn.conf";
constexpr const char* kDefaultLog = "var/log/kyvrn.log";
constexpr const char* kOnlineText = "online";
constexpr const char* kGuidAny = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";

struct dispatch_settings {
  std::string conf_file = kDefaultConf;
  bool conf_given = false;
  std::string workdir;            // -w or key workdir
  bool workdir_given = false;
  std::string logfile;
  bool logfile_given = false;
  std::string pidfile;
  bool pidfile_given = false;
  int debug = 0;
  int period = 0;                 // 0: unset
  int proto = -1;                 // -m or key kyvproto (0, 1, 2); -1 unset
  bool init_only = false;         // -I
  std::string kyvserv;
  int kyvport = kDefaultPort;
  std::string mysql_server, mysql_user, mysql_passwd, mysql_db, mysql_db_sid;
  int mode = MODE_ALL;
  int kyvid = 0;
  uint8_t auth[32] = {};          // kyvpassword, zero-padded; never logged
  std::string lu_rights;
  std::vector<infotype_entry> types;
  std::string guid_list;          // with the guid bit: the guid list object
  int guid_type_ad = 0;
};

extern dispatch_settings dispatch_conf;
// 0 running; the signal number after SIGINT/SIGTERM; 2 after a service stop;
// 1 after any other control code.
extern std::atomic<int> dispatch_stop;
// The daemon's own session and the login key kept across its sessions.
extern server_conn dispatch_conn;
extern kyv_kept_login dispatch_kept;

// Process entry; its exit code.
int daemon_main(int argc, char** argv);
// The usage text on standard error, exit 64.
[[noreturn]] void usage();
// The service wrapper's callback: 4 reopen the log, 5 run, 6 stop.
int app_control(int code);
// Reads and checks the configuration, opens the log, prepares the run.
// 0, or -1 after a message on standard error.
int dispatch_init();
// The main cycle until stopped; 0, or 1 when the socket wait failed.
int dispatch_cycle();
// The one-shot sending run (-I); the exit code.
int dispatch_initdata();
void catch_signal(int signo);

// The mode bits of a `mode` value.
int dispatch_parse_mode(const char* text);
// The type list of a `kyvtypes` value.
std::vector<infotype_entry> dispatch_parse_types(const char* text);
// The guid list object text of a type list.
std::string dispatch_guid_list(const std::vector<infotype_entry>& types);
// The login protocol word of a kyvproto number (0, 1, 2).
uint32_t dispatch_proto_word(int proto);

// One exchange step with the server on conn: the pending command or a
// 10 ms wait, a late confirmation, a pushed record (applied and confirmed),
// or another server command. 0 or a negative code.
int recv_server_traffic(server_conn* conn);
