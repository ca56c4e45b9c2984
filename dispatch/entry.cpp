// kyvrn's command line.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "daemon-common/service.h"
#include "dispatch/dispatch.h"
#include "dispatch/log.h"

namespace {

constexpr const char* kVersion = "0.5";
constexpr const char* kRevision = "kyvrn sources of this tree";

// A whole decimal number, or false.
bool whole(const char* text, long* out) {
  // strtol accepts a prefix, so three tests together mean "whole": end == text catches "" and
  // "abc", a byte left at end catches "12x", and errno catches a value outside long. errno is
  // cleared first because strtol sets it on failure but never resets it. Leading blanks and a sign
  // pass: "-5" gives -5, so callers check the range themselves.
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0) return false;
  *out = v;
  // The output is written on success alone, so a rejected text leaves the caller's variable as it
  // was.
  return true;
}

}  // namespace

// Does not return: exit ends the process, which is why the switch in daemon_main can call it
// without a break behind it.
void usage() {
  fprintf(stderr, "usage: dispatch <options>\n");
  fprintf(stderr, "\t-c config file, default us %s\n", kDefaultConf);
  fprintf(stderr, "\t-w workdir\tchdir to given directory\n");
  fprintf(stderr, "\t-u user\t\twork from given user\n");
  fprintf(stderr, "\t-l file\t\tlog file\n");
  fprintf(stderr, "\t-p file\t\tfile to write pid number\n");
  fprintf(stderr, "\t-k [install|remove|run]\tinstall/remove/run Windows service\n");
  fprintf(stderr, "\t-i time\t\ttime period between dispatches\n");
  fprintf(stderr, "\t-m proto\tKYV protocol\n");
  fprintf(stderr, "\t\t\t\t0 - plain text (default)\n");
  fprintf(stderr, "\t\t\t\t1 - auth only crypted\n");
  fprintf(stderr, "\t\t\t\t2 - all traffic is crypted\n");
  fprintf(stderr, "\t-d level\tdebug mode set to level \n");
  fprintf(stderr, "\t-I\t\tinitialise staptup - don't receive anything, only sending\n");
  fprintf(stderr, "\t-V\t\tverbose mode\n");
  fprintf(stderr, "\t-v\t\tprint version and exit\n");
  fprintf(stderr, "\t-h\t\tprint this message\n");
  exit(kExitUsage);
}

// Reads the options into the global settings, then acts once through service_command. Options are
// taken from left to right, so a repeated one overrides the earlier.
int daemon_main(int argc, char** argv) {
  tzset();
  dispatch_settings& c = dispatch_conf;
  memset(c.auth, 0, sizeof c.auth);
  dispatch_conn = server_conn{};
  int service = SERVICE_NONE;
  int opt;
  long v = 0;
  // Silences getopt's own messages. An unknown letter or a missing argument comes back as '?' and
  // reaches usage() through the default case.
  opterr = 0;
  while ((opt = getopt(argc, argv, "hVvId:l:p:i:m:w:u:c:k:")) != -1) {
    switch (opt) {
      case 'c':
        c.conf_file = optarg;
        // Records that the path came from the command line; only such paths are repeated in the
        // service's option tail below.
        c.conf_given = true;
        break;
      case 'd':
        if (!whole(optarg, &v) || v < 0) {
          fprintf(stderr, "fatal: invalid debug level %s\n", optarg);
          return kExitConfig;
        }
        c.debug = static_cast<int>(v);
        break;
      case 'i':
        if (!whole(optarg, &v) || v < 0) {
          fprintf(stderr, "fatal: invalid time period %s\n", optarg);
          return kExitConfig;
        }
        c.period = static_cast<int>(v);
        break;
      case 'l':
        c.logfile = optarg;
        c.logfile_given = true;
        break;
      case 'p':
        c.pidfile = optarg;
        c.pidfile_given = true;
        break;
      case 'w':
        c.workdir = optarg;
        c.workdir_given = true;
        break;
      case 'm': {
        char* end = nullptr;
        errno = 0;
        long p = strtol(optarg, &end, 10);
        // "x" or "1x" stops here as no number, while a clean "3" passes and is refused by the
        // range test below with another message.
        if (end == optarg || *end != '\0' || errno != 0) {
          fprintf(stderr, "error: wrong kyvproto number %s\n", optarg);
          return kExitConfig;
        }
        if (p < 0 || p > 2) {
          fprintf(stderr, "Wrong version number\n");
          return kExitConfig;
        }
        c.proto = static_cast<int>(p);
        break;
      }
      case 'V':
        log_echo = true;
        break;
      case 'I':
        c.init_only = true;
        break;
      case 'k':
        if (strcmp(optarg, "install") == 0) {
          // Only remembered here. The command runs after the loop, so a -w or -c that follows -k
          // still gets into the tail.
          service = SERVICE_INSTALL;
        } else if (strcmp(optarg, "remove") == 0) {
          service = SERVICE_REMOVE;
        } else if (strcmp(optarg, "run") == 0) {
          service = SERVICE_RUN;
        } else {
          usage();
        }
        break;
      case 'u':
        // The process cannot switch to another user here.
        fprintf(stderr, "error: could not get uid of user %s: %s\n", optarg, strerror(ENOTSUP));
        return kExitConfig;
      case 'v':
        fprintf(stderr, "kyvrn %s\n%s\n", kVersion, kRevision);
        usage();
      default:
        usage();
    }
  }
  if (optind < argc) usage();

  // The option tail an installed service starts with.
  std::string tail;
  // The quotes keep a path with blanks in one argument: -w "/srv/my dir" -c a.conf gives ` -w
  // "/srv/my dir" -c "a.conf"`.
  if (c.workdir_given) tail += " -w \"" + c.workdir + "\"";
  if (c.conf_given) tail += " -c \"" + c.conf_file + "\"";
  if (tail.size() > kServiceTailMax) tail.resize(kServiceTailMax);

  int r = service_command(service, kServiceName, tail.c_str(), app_control);
  if (r == 0) return 0;
  // A process status keeps only the low eight bits, so 256 would look like success. Results from 1
  // to 255 pass unchanged; others, such as -21 or 256, become 1.
  return r > 0 && r < 256 ? r : 1;
}
