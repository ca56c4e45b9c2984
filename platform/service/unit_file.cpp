// Installing and removing a daemon as a systemd service: the unit file,
// and the systemctl calls that make systemd see the change.

#include "platform/service/service_manager.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kDefaultUnitDir = "/etc/systemd/system";
constexpr const char* kSystemdRunDir = "/run/systemd/system";
constexpr size_t kUnitNameMax = 200;   // systemd's own limit is 255 with the suffix

// Stores the reason (when the caller wants it) and returns -1 with errno.
int unit_fail(std::string* err, int code, const std::string& reason) {
  if (err != nullptr) *err = reason;
  errno = code;
  return -1;
}

// Only the default folder belongs to the running systemd; a folder given
// through the environment is a private one (tests, packaging).
bool unit_dir_is_default() {
  const char* dir = getenv("KYV_SYSTEMD_UNIT_DIR");
  return dir == nullptr || dir[0] == '\0' || strcmp(dir, kDefaultUnitDir) == 0;
}

bool unit_systemd_runs() {
  struct stat st;
  return stat(kSystemdRunDir, &st) == 0 && S_ISDIR(st.st_mode);
}

// A unit name is used as a file name and shown by systemctl: letters,
// digits and ":_.-@" only.
bool unit_name_valid(const char* name) {
  if (name == nullptr || name[0] == '\0' || strlen(name) > kUnitNameMax) return false;
  for (const char* p = name; *p != '\0'; ++p) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == ':' || c == '_' || c == '.' || c == '-' || c == '@';
    if (!ok) return false;
  }
  return true;
}

bool unit_has_line_break(const char* text) {
  return strpbrk(text, "\r\n") != nullptr;
}

// systemd expands "%x" specifiers and "$VAR" in ExecStart and reads C escapes:
// double each so the command line reaches the program as written.
std::string unit_escape_exec(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '%' || *p == '$' || *p == '\\') out += *p;
    out += *p;
  }
  return out;
}

// WorkingDirectory knows specifiers but no variables or escapes.
std::string unit_escape_path(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '%') out += '%';
    out += *p;
  }
  return out;
}

std::string unit_path(const char* name) {
  return service_unit_dir() + "/" + name + ".service";
}

// Runs systemctl with the given arguments (no shell) and waits for it.
// Returns its exit code, or -1 with errno when it could not be started.
int unit_systemctl(std::initializer_list<const char*> args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("systemctl"));
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Tells systemd to read the unit files again. Returns 0, or -1 with a reason.
int unit_daemon_reload(std::string* err) {
  int rc = unit_systemctl({"daemon-reload"});
  if (rc == 0) return 0;
  if (rc < 0) {
    int code = errno;
    return unit_fail(err, code, std::string("could not run systemctl daemon-reload: ") + strerror(code));
  }
  return unit_fail(err, EIO, "systemctl daemon-reload failed with exit code " + std::to_string(rc));
}

// Writes the whole text to the descriptor. Returns 0 or -1 with errno.
int unit_write_all(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

std::string unit_text(const char* name, const char* exec_line, const char* workdir) {
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + std::string(name) + "\n";
  text += "After=network.target\n";
  text += "\n[Service]\n";
  text += "Type=notify\n";
  text += "ExecStart=" + unit_escape_exec(exec_line) + "\n";
  if (workdir != nullptr && workdir[0] != '\0') {
    text += "WorkingDirectory=" + unit_escape_path(workdir) + "\n";
  }
  text += "Restart=on-failure\n";
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

}  // namespace

std::string service_unit_dir() {
  const char* dir = getenv("KYV_SYSTEMD_UNIT_DIR");
  if (dir != nullptr && dir[0] != '\0') return dir;
  return kDefaultUnitDir;
}

bool service_manager_available(std::string* err) {
  std::string dir = service_unit_dir();
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    int code = errno;
    unit_fail(err, code,
              "systemd is not available on this machine (" + dir + ": " + strerror(code) + ")");
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    unit_fail(err, ENOTDIR, "systemd is not available on this machine (" + dir + " is not a folder)");
    return false;
  }
  return true;
}

int service_unit_install(const char* name, const char* exec_line, std::string* err,
                         const char* workdir) {
  if (!unit_name_valid(name)) {
    return unit_fail(err, EINVAL, "the service name may hold only letters, digits and \":_.-@\"");
  }
  if (exec_line == nullptr || exec_line[0] == '\0' || unit_has_line_break(exec_line)) {
    return unit_fail(err, EINVAL, "the service command line is empty or holds a line break");
  }
  if (workdir != nullptr && (workdir[0] != '/' || unit_has_line_break(workdir))) {
    return unit_fail(err, EINVAL, "the service working directory is not an absolute path");
  }
  if (!service_manager_available(err)) return -1;

  std::string path = unit_path(name);
  std::string temp = service_unit_dir() + "/." + name + ".service.XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    int code = errno;
    return unit_fail(err, code, "could not create a file in " + service_unit_dir() + ": " + strerror(code));
  }
  int rc = fchmod(fd, 0644);
  if (rc == 0) rc = unit_write_all(fd, unit_text(name, exec_line, workdir));
  if (rc == 0) rc = fsync(fd);
  int code = errno;
  if (close(fd) != 0 && rc == 0) {
    rc = -1;
    code = errno;
  }
  if (rc == 0 && rename(temp.c_str(), path.c_str()) != 0) {
    rc = -1;
    code = errno;
  }
  if (rc != 0) {
    unlink(temp.c_str());
    return unit_fail(err, code, "could not write " + path + ": " + strerror(code));
  }

  if (unit_dir_is_default() && unit_systemd_runs()) return unit_daemon_reload(err);
  return 0;
}

int service_unit_remove(const char* name, std::string* err) {
  if (!unit_name_valid(name)) {
    return unit_fail(err, EINVAL, "the service name may hold only letters, digits and \":_.-@\"");
  }
  if (!service_manager_available(err)) return -1;

  std::string path = unit_path(name);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    int code = errno;
    return unit_fail(err, code, "could not read " + path + ": " + strerror(code));
  }

  const bool systemd = unit_dir_is_default() && unit_systemd_runs();
  if (systemd) {
    std::string unit = std::string(name) + ".service";
    unit_systemctl({"stop", unit.c_str()});
    unit_systemctl({"disable", "--quiet", unit.c_str()});
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    int code = errno;
    return unit_fail(err, code, "could not delete " + path + ": " + strerror(code));
  }
  if (systemd) return unit_daemon_reload(err);
  return 0;
}

std::string service_own_executable() {
  std::vector<char> buf(256);
  while (buf.size() <= 65536) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
  errno = ENAMETOOLONG;
  return std::string();
}
