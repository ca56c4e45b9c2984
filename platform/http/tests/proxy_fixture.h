// Real proxies from Debian for the tests, each started on a free loopback
// port with a configuration written to a folder of the test's: dante
// (SOCKS4 and SOCKS5 without a method), microsocks (SOCKS5 with a user and
// password), tinyproxy (HTTP with Basic credentials), squid (HTTP with Basic
// credentials through its NCSA helper, or with Digest credentials through
// its digest_file_auth helper).
//
// The proxies are installed by scripts/install-deps; a missing one is
// reported with the package to install. Each proxy runs in a process group
// of its own and is killed with the whole group when its TProcess ends (and
// by the kernel when the test program dies).
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include "platform/core/tests/exec_args.h"
#include "platform/core/tests/free_port.h"
#include "platform/core/tests/read_file.h"

namespace kyvproxy {

inline int FreePort() { return FreeLoopbackPort(); }

inline bool Accepts(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A program started in a process group of its own, its output in a log
// file; stopped (the whole group) when the object ends.
class TProcess {
public:
    TProcess() = default;
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;
    ~TProcess() { Stop(); }

    void Start(const std::vector<std::string>& argv, const std::string& dir, const std::string& log)
    {
        log_ = log;
        const TExecArgs exec(argv);
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // no stray proxy when a test run is killed
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            if (chdir(dir.c_str()) != 0) _exit(127);
            exec.Exec();
            _exit(127);
        }
        if (pid_ > 0) setpgid(pid_, pid_);
    }

    // Waits until the port accepts connections; false when the program
    // ended or did not listen in time.
    bool WaitListening(int port)
    {
        for (int i = 0; i < 1000; ++i) {
            if (Accepts(port)) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void Stop()
    {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Whatever of the group is left (helpers, a leader that ignored
        // SIGTERM) goes now.
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status, WNOHANG);
        pid_ = -1;
    }

    std::string Log() const { return ReadFile(log_); }

private:
    pid_t pid_ = -1;
    std::string log_;
};

// "" when the program is there, else what to install.
inline std::string MissingBinary(const std::string& path, const std::string& package)
{
    if (access(path.c_str(), X_OK) == 0) return "";
    return path + " is missing: install the Debian package " + package + " (scripts/install-deps)";
}

// A folder of its own for one proxy under `root`, readable by the user a
// proxy drops to.
inline std::string ProxyDir(const std::string& root, const std::string& name)
{
    const std::string d = root + "/" + name;
    mkdir(d.c_str(), 0777);
    chmod(d.c_str(), 0777);
    return d;
}

// Each Start... writes the proxy's configuration into dir, starts it on
// port and waits until it listens. "" on success, else the reason with the
// proxy's own output.

inline std::string StartDante(TProcess& proxy, const std::string& dir, int port)
{
    std::string missing = MissingBinary("/usr/sbin/danted", "dante-server");
    if (!missing.empty()) return missing;
    const bool root = geteuid() == 0;
    std::ofstream(dir + "/danted.conf") << "logoutput: stderr\n"
                                        << "internal: 127.0.0.1 port = " << port << "\n"
                                        << "external: 127.0.0.1\n"
                                        << "clientmethod: none\n"
                                        << "socksmethod: none\n"
                                        << (root ? "user.privileged: root\nuser.unprivileged: nobody\n" : "")
                                        << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                        << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
    proxy.Start({"/usr/sbin/danted", "-f", dir + "/danted.conf", "-p", dir + "/danted.pid", "-N", "1"}, dir,
                dir + "/danted.log");
    return proxy.WaitListening(port) ? "" : "danted did not start: " + proxy.Log();
}

inline std::string StartMicrosocks(TProcess& proxy, const std::string& dir, int port, const std::string& user,
                                   const std::string& password)
{
    std::string missing = MissingBinary("/usr/bin/microsocks", "microsocks");
    if (!missing.empty()) return missing;
    proxy.Start({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", user, "-P", password},
                dir, dir + "/microsocks.log");
    return proxy.WaitListening(port) ? "" : "microsocks did not start: " + proxy.Log();
}

inline std::string StartTinyproxy(TProcess& proxy, const std::string& dir, int port, const std::string& user,
                                  const std::string& password)
{
    std::string missing = MissingBinary("/usr/bin/tinyproxy", "tinyproxy");
    if (!missing.empty()) return missing;
    const bool root = geteuid() == 0;
    std::ofstream(dir + "/tinyproxy.conf") << "Port " << port << "\n"
                                           << "Listen 127.0.0.1\n"
                                           << "Timeout 60\n"
                                           << "MaxClients 20\n"
                                           << "LogLevel Info\n"
                                           << (root ? "User nobody\nGroup nogroup\n" : "")
                                           << "BasicAuth " << user << " " << password << "\n";
    proxy.Start({"/usr/bin/tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"}, dir, dir + "/tinyproxy.log");
    return proxy.WaitListening(port) ? "" : "tinyproxy did not start: " + proxy.Log();
}

// Squid asking for credentials: Basic (NCSA helper, password file made
// with `openssl passwd -1`) or Digest (digest_file_auth, plain
// "user:password" lines) with the realm "kyv".
inline std::string StartSquid(TProcess& proxy, const std::string& dir, int port, const std::string& user,
                              const std::string& password, bool digest)
{
    std::string missing = MissingBinary("/usr/sbin/squid", "squid");
    if (missing.empty())
        missing = MissingBinary(digest ? "/usr/lib/squid/digest_file_auth" : "/usr/lib/squid/basic_ncsa_auth", "squid");
    if (!missing.empty()) return missing;
    const bool root = geteuid() == 0;
    if (digest) {
        std::ofstream(dir + "/passwd") << user << ":" << password << "\n";
    } else if (std::system(("printf '" + user + ":%s\\n' \"$(openssl passwd -1 '" + password + "')\" > '" + dir +
                            "/passwd'")
                                   .c_str()) != 0) {
        return "cannot write the squid password file";
    }
    chmod((dir + "/passwd").c_str(), 0644);
    std::ofstream conf(dir + "/squid.conf");
    conf << "http_port 127.0.0.1:" << port << "\n"
         << "pid_filename " << dir << "/squid.pid\n"
         << "cache_log " << dir << "/cache.log\n"
         << "access_log none\n"
         << "cache deny all\n"
         << "coredump_dir " << dir << "\n"
         << "shutdown_lifetime 0 seconds\n"
         << (root ? "cache_effective_user nobody\n" : "");
    if (digest)
        conf << "auth_param digest program /usr/lib/squid/digest_file_auth " << dir << "/passwd\n"
             << "auth_param digest children 1\n"
             << "auth_param digest realm kyv\n";
    else
        conf << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << dir << "/passwd\n"
             << "auth_param basic children 1\n"
             << "auth_param basic realm kyv\n";
    conf << "acl authed proxy_auth REQUIRED\n"
         << "http_access allow authed\n"
         << "http_access deny all\n";
    conf.close();
    proxy.Start({"/usr/sbin/squid", "-N", "-f", dir + "/squid.conf"}, dir, dir + "/squid.out");
    return proxy.WaitListening(port) ? "" : "squid did not start: " + proxy.Log() + ReadFile(dir + "/cache.log");
}

}  // namespace kyvproxy
