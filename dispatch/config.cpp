// kyvrn's configuration: the keys of the configuration file, the mode bits
// and the type list, and the start-up that prepares the run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "daemon-common/conf.h"
#include "daemon-common/service.h"
#include "dispatch/dispatch.h"
#include "dispatch/jobs.h"
#include "dispatch/log.h"
#include "platform/service/service_manager.h"
#include "protocol/commands.h"

// Holds the settings and connection state shared by the whole program and fills them once at
// start-up. dispatch_init reads the configuration file into dispatch_conf, using the small parsers
// above it for modes and types, then opens the log, starts signal handling and prepares the
// connection, web-user slots, database settings and outgoing queue. Values set before the call
// generally take precedence over the file. Each step relies on earlier ones, and a failing step
// returns -1 with the later ones not run.
dispatch_settings dispatch_conf;
std::atomic<int> dispatch_stop{0};
server_conn dispatch_conn;
kyv_kept_login dispatch_kept;

namespace {

constexpr int kWebSlots = 100;

// A whole decimal number: 1 parsed, 0 trailing text (or none at all).
bool whole_number(const char* text, long* out) {
  char* end = nullptr;
  // strtol reports overflow only through errno and does not clear it, so an old value would reject
  // a good number. Leading blanks pass, but "5 " and "5x" are refused.
  errno = 0;
  long v = strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0) return false;
  *out = v;
  return true;
}

// The signals of the run: stop on SIGINT and SIGTERM, reopen the log on
// SIGHUP.
void dispatch_on_signal(int signo) {
  if (signo == SIGHUP) {
    // SIGHUP returns here so that it does not count as a stop request.
    app_control(APP_CONTROL_REOPEN_LOG);
    return;
  }
  catch_signal(signo);
  service_report_state(APP_STATE_STOP_PENDING);
}

// Returns -1 so that callers can report and leave in one statement. Arguments the format does not
// use are ignored by fprintf.
int fail(const char* fmt, const char* arg = nullptr, const char* arg2 = nullptr) {
  fprintf(stderr, fmt, arg, arg2);
  return -1;
}

}  // namespace

// Values other than 0 and 1 fall to the secure protocol, so an unexpected number never lowers the
// protection.
uint32_t dispatch_proto_word(int proto) {
  switch (proto) {
    case 0: return KYV_PROTO_PLAIN;
    case 1: return KYV_PROTO_LOGINONLY;
    default: return KYV_PROTO_SECURE;
  }
}

int dispatch_parse_mode(const char* text) {
  if (text == nullptr) return MODE_ALL;
  // "full" wins over any other word, and a missing key means the same. Words are found as
  // substrings, so separators do not matter: "webstatus,sid" sets two bits, and a text without a
  // known word gives 0.
  if (strstr(text, "full") != nullptr) return MODE_ALL;
  static const struct {
    const char* word;
    int bit;
  } kWords[] = {{"register", MODE_REGISTER}, {"webstatus", MODE_WEBSTATUS}, {"webclients", MODE_WEBCLIENTS},
                {"tasks", MODE_TASKS},       {"sid", MODE_SID},             {"rightlevel", MODE_RIGHTLEVEL},
                {"guid", MODE_GUID}};
  int mode = 0;
  for (const auto& w : kWords)
    if (strstr(text, w.word) != nullptr) mode |= w.bit;
  return mode;
}

std::vector<infotype_entry> dispatch_parse_types(const char* text) {
  std::vector<infotype_entry> out;
  const char* p = text != nullptr ? text : "";
  while (static_cast<int>(out.size()) < kTypesMax) {
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    // Base 0 accepts prefixes, so "0x10" is 16 and "010" is 8.
    long v = strtol(p, &end, 0);
    // The list ends at the first thing that is not a number, keeping what was read so far.
    if (end == p) break;
    p = end;
    // Numbers out of range and repeats are skipped without ending the list: "5,0,7,5" gives 5 and
    // 7.
    if (v > 0 && v < kTypeLimit) {
      bool seen = false;
      for (const infotype_entry& e : out) seen = seen || e.type == v;
      if (!seen) out.push_back({static_cast<int>(v), 0, 0});
    }
    if (*p == '\0') break;
    ++p;  // one separator of any kind
  }
  return out;
}

std::string dispatch_guid_list(const std::vector<infotype_entry>& types) {
  std::string text = std::string(kGuidAny) + "=";
  for (const infotype_entry& e : types) text += std::to_string(e.type) + ",";
  // Types 5 and 7 give "=5,7" and a newline after kGuidAny, the last comma becoming the newline.
  // With no types the text ends at "=" and has no newline.
  if (text.back() == ',') text.back() = '\n';
  return text;
}

int dispatch_init() {
  dispatch_settings& c = dispatch_conf;
  service_report_state(APP_STATE_START_PENDING);
  // A directory given beforehand is entered before the file is opened, so a relative configuration
  // path is resolved inside it.
  if (c.workdir_given && chdir(c.workdir.c_str()) != 0)
    return fail("error: could not chdir to %s: %s\n", c.workdir.c_str(), strerror(errno));

  const char* path = c.conf_file.c_str();
  if (access(path, R_OK) != 0) return fail("error: could not find config file %s or it has wrong permissions\n", path);
  if (conf_open(path) != 0) return fail("error: could not open config file %s: %s\n", path, strerror(errno));
  struct conf_closer {
    ~conf_closer() { conf_close(); }
  } closer;
  if (int line = conf_check(); line != 0) {
    fprintf(stderr, "error: in config file %s line %d\n", path, line);
    return -1;
  }

  long v = 0;
  if (const char* s = conf_find("debug")) {
    if (!whole_number(s, &v)) return fail("error: wrong debug number %s\n", s);
    // The higher of the two levels wins, so the file can raise the debug level but not lower it.
    if (v > c.debug) c.debug = static_cast<int>(v);
  }
  // 0 marks a period not yet set, as a negative number does for proto below; only then is the file
  // asked, and after that the default.
  if (c.period == 0) {
    if (const char* s = conf_find("period")) {
      if (!whole_number(s, &v)) return fail("error: wrong period number %s\n", s);
      c.period = static_cast<int>(v);
    }
  }
  if (c.period <= 0) c.period = kDefaultPeriod;
  if (c.proto < 0) {
    if (const char* s = conf_find("kyvproto")) {
      if (!whole_number(s, &v)) return fail("error: wrong kyvproto number %s\n", s);
      if (v < 0 || v > 2) return fail("Wrong version number\n");
      c.proto = static_cast<int>(v);
    }
  }
  if (c.proto < 0) c.proto = 2;
  if (const char* s = conf_find("kyvport")) {
    if (!whole_number(s, &v) || v < 0 || v > 65535) return fail("error: wrong kyvport number %s\n", s);
    // Port 0 in the file selects the default port.
    c.kyvport = v == 0 ? kDefaultPort : static_cast<int>(v);
  }
  if (const char* s = conf_find("greeting_timeout")) {
    if (!whole_number(s, &v) || v < 1 || v > kMaxGreetingTimeout)
      return fail("error: wrong greeting_timeout number %s\n", s);
    // The file gives seconds and the variable holds milliseconds, so 30 becomes 30000.
    kyv_greeting_ms = static_cast<int>(v) * 1000;
  }
  const char* serv = conf_find("kyvserv");
  if (serv == nullptr || serv[0] == '\0') return fail("error: kyvserv not specified\n");
  c.kyvserv = serv;

  if (!c.workdir_given) {
    // The file's own workdir applies only when none was given. It comes before the log and pid
    // files are opened, as their relative paths depend on it.
    if (const char* s = conf_find("workdir")) {
      c.workdir = s;
      if (chdir(s) != 0) return fail("error: could not chdir to %s: %s\n", s, strerror(errno));
    }
  }
  if (!c.logfile_given) {
    const char* s = conf_find("logfile");
    c.logfile = s != nullptr ? s : kDefaultLog;
  }
  if (!c.pidfile_given) {
    if (const char* s = conf_find("pidfile")) c.pidfile = s;
  }

  static const struct {
    const char* key;
    std::string dispatch_settings::*field;
  } kDb[] = {{"mysql_server", &dispatch_settings::mysql_server},
             {"mysql_user", &dispatch_settings::mysql_user},
             {"mysql_passwd", &dispatch_settings::mysql_passwd},
             {"mysql_db", &dispatch_settings::mysql_db}};
  for (const auto& k : kDb) {
    const char* s = conf_find(k.key);
    if (s == nullptr) return fail("error: %s not specified\n", k.key);
    c.*(k.field) = s;
  }

  c.mode = dispatch_parse_mode(conf_find("mode"));
  // Without MODE_SID the second database name is the main one, so DB_set receives a usable name in
  // both cases.
  c.mysql_db_sid = c.mysql_db;
  if (c.mode & MODE_SID) {
    const char* s = conf_find("mysql_db_sid");
    if (s == nullptr) return fail("error: mysql_db_sid not specified\n");
    c.mysql_db_sid = s;
  }

  const char* id = conf_find("kyvid");
  if (id == nullptr) return fail("KYV user not specified\n");
  if (!whole_number(id, &v)) return fail("error: wrong kyvid number %s\n", id);
  c.kyvid = static_cast<int>(v);
  const char* pw = conf_find("kyvpassword");
  if (pw == nullptr) return fail("KYV password not specified\n");
  memset(c.auth, 0, sizeof c.auth);
  // The field is fixed in size: a shorter password is padded with zeros and a longer one is cut.
  memcpy(c.auth, pw, strnlen(pw, sizeof c.auth));
  const char* rights = conf_find("lu_rights");
  if (rights == nullptr) return fail("lu_rights not specified\n");
  c.lu_rights = rights;

  c.types = dispatch_parse_types(conf_find("kyvtypes"));
  // The group list and the group-typed area matter only in this mode; insert_ad_msg tests the same
  // bit before it compares a type with guid_type_ad.
  if (c.mode & MODE_GUID) {
    c.guid_list = dispatch_guid_list(c.types);
    const char* g = conf_find("guid_type_ad");
    if (g == nullptr) return fail("error: guid_type_ad not specified\n");
    if (!whole_number(g, &v)) return fail("error: wrong guid_type_ad number %s\n", g);
    c.guid_type_ad = static_cast<int>(v);
  }
  conf_close();

  if (!c.pidfile.empty()) {
    // Creating the pid file now shows early that its path is writable. It stays empty here, and is
    // removed again if the log cannot be opened.
    int fd = open(c.pidfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail("fatal: pidfile \"%s\" is not accessible: %s\n", c.pidfile.c_str(), strerror(errno));
    close(fd);
  }
  log_debug_level = c.debug;
  log_set_thread_names(true);
  if (log_open(c.logfile.c_str(), 0640) != 0) {
    if (!c.pidfile.empty()) unlink(c.pidfile.c_str());
    return -1;
  }
  // Signals start after the log is open, since SIGHUP asks for it to be reopened. Later failures
  // must call service_signals_stop before returning.
  if (service_signals_start(dispatch_on_signal) != 0) {
    log_msg("ERROR: could not catch the stop signals: %s", strerror(errno));
    fprintf(stderr, "fatal: could not catch the stop signals: %s\n", strerror(errno));
    return -1;
  }
  log_msg("%s started ", kServiceName);

  dispatch_conn.uid = c.kyvid;
  dispatch_conn.proto = dispatch_proto_word(c.proto);
  dispatch_conn.pending_cmd = 0;
  if (web_slots_create(kWebSlots) != 0) {
    service_signals_stop();
    return fail("fatal: could not create the web-user slots\n");
  }
  DB_set(c.mysql_user.c_str(), c.mysql_passwd.c_str(), c.mysql_db.c_str(), c.mysql_server.c_str(),
         c.mysql_db_sid.c_str());
  if (outgoing_queue_create() != 0) {
    service_signals_stop();
    return fail("fatal: could not create the outgoing record queue\n");
  }
  return 0;
}
