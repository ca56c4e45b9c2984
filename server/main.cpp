// kyvd: the message server's process entry.
#include <getopt.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "daemon-common/service.h"
#include "server/log.h"
#include "server/server.h"

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitConfig = 78;
constexpr size_t kTailMax = 1023;
// Free memory at the top of a heap that the allocator keeps before giving it
// back to the system: the network thread frees and allocates frames all the
// time, and giving back each small excess (and faulting the pages in again)
// cost it more than the frames' own work.
constexpr int kTrimThreshold = 8 << 20;

[[noreturn]] void usage() {
  fprintf(stderr, "usage: nkyvd <options>\n");
  fprintf(stderr, "\t-c\tconfig file, default us %s\n", KYV_DEFAULT_CONF);
  fprintf(stderr, "\t-w workdir\tchdir to given directory\n");
  fprintf(stderr, "\t-u user\twork from given user\n");
  fprintf(stderr, "\t-l file\tlog file\n");
  fprintf(stderr, "\t-p file\tfile to write pid number\n");
  fprintf(stderr, "\t-k [install|remove|run]\tinstall/remove/run Windows service\n");
  fprintf(stderr, "\t-d level\tdebug mode set to level \n");
  fprintf(stderr, "\t-V\tverbose mode\n");
  fprintf(stderr, "\t-v\tprint version and exit\n");
  fprintf(stderr, "\t-h\tprint this message\n");
  exit(kExitUsage);
}

}  // namespace

// Large blocks (the read buffers of big bodies) are mapped on their own and
// go back to the system when freed. Left to itself the allocator raises
// this threshold after the first such free and serves later ones from its
// heap, which keeps what many connections' partial bodies once held.
constexpr int kMappedBlockBytes = 128 * 1024;

int daemon_main(int argc, char** argv) {
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  tzset();
  mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
  int mode = SERVICE_NONE;
  const char* user = nullptr;
  int opt;
  opterr = 0;
  while ((opt = getopt(argc, argv, "hVvd:l:p:m:w:u:c:k:")) != -1) {
    switch (opt) {
      case 'V':
        kyv_conf.verbose = true;
        break;
      case 'c':
        kyv_conf.conf_file = optarg;
        break;
      case 'l':
        kyv_conf.logfile = optarg;
        kyv_conf.logfile_cmdline = true;
        break;
      case 'p':
        kyv_conf.pidfile = optarg;
        kyv_conf.pidfile_cmdline = true;
        break;
      case 'w':
        kyv_conf.workdir = optarg;
        kyv_conf.workdir_cmdline = true;
        break;
      case 'd': {
        char* end = nullptr;
        errno = 0;
        long v = strtol(optarg, &end, 10);
        if (errno != 0 || end == optarg || *end != '\0' || v < 0 || v > 1000) {
          fprintf(stderr, "fatal: invalid debug level %s\n", optarg);
          return kExitConfig;
        }
        kyv_conf.debug = static_cast<int>(v);
        break;
      }
      case 'k':
        if (strcmp(optarg, "install") == 0) mode = SERVICE_INSTALL;
        else if (strcmp(optarg, "remove") == 0) mode = SERVICE_REMOVE;
        else if (strcmp(optarg, "run") == 0) mode = SERVICE_RUN;
        else usage();
        break;
      case 'u':
        user = optarg;
        break;
      default:
        usage();
    }
  }
  if (optind < argc) usage();
  if (user != nullptr) {
    fprintf(stderr, "error: could not get uid of user %s: %s\n", user, strerror(ENOTSUP));
    return kExitConfig;
  }

  // The command line of an installed service.
  std::string tail;
  if (!kyv_conf.workdir.empty()) tail += " -w \"" + kyv_conf.workdir + "\"";
  tail += " -c \"" + kyv_conf.conf_file + "\"";
  if (tail.size() > kTailMax) tail.resize(kTailMax);

  int r = service_command(mode, KYV_SERVICE_NAME, tail.c_str(), app_control);
  return r == 0 ? 0 : 1;
}

int main(int argc, char** argv) { return daemon_main(argc, argv); }
