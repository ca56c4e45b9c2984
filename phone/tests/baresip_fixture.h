// A baresip instance for the phone's end-to-end tests: one account
// registered at the test's kamailio, answering calls by itself, driven
// (dial, hang up) and watched (call events) through its ctrl_tcp control
// interface, which speaks JSON in netstrings.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "phone/tests/child_process.h"
#include "platform/core/tests/exec_args.h"
#include "platform/core/tests/free_port.h"
#include "platform/core/tests/read_file.h"
#include "platform/core/tests/temp_dir.h"

class TBaresip {
public:
    // User at the registrar Server ("host:port"); AutoAnswer answers every
    // call at once.
    // With SourceWav, baresip sends that file (aufile) as its microphone and
    // records what it receives (sndfile) into RecordDir.
    TBaresip(const std::string& User, const std::string& Password, const std::string& Server, bool AutoAnswer,
             const std::string& SourceWav = "", const std::string& RecordDir = "")
        : dir_("baresip")
    {
        // baresip listens on the SIP port for UDP and TCP and on the next
        // one for TLS; a port taken there stops it at start.
        sip_port_ = FreeLoopbackPortPair();
        ctrl_port_ = FreeLoopbackPort();
        const int rtp = FreeLoopbackPort();
        dir_.Write("config", "poll_method epoll\n"
                             "sip_listen 127.0.0.1:" + std::to_string(sip_port_) + "\n"
                             "sip_transports udp\n"
                             "audio_player aubridge,none\n"
                             + (SourceWav.empty() ? std::string("audio_source aubridge,src\n")
                                                  : "net_interface 127.0.0.1\naudio_source aufile," + SourceWav +
                                                        "\nmodule aufile.so\n" +
                                                        "module sndfile.so\nsnd_path " + RecordDir + "\n") +
                             "audio_alert aubridge,none\n"
                             "module_path /usr/lib/baresip/modules\n"
                             "module g711.so\nmodule aubridge.so\n"
                             "module_app account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\n"
                             "ctrl_tcp_listen 127.0.0.1:" + std::to_string(ctrl_port_) + "\n"
                             "rtp_ports " + std::to_string(rtp) + "-" + std::to_string(rtp + 20) + "\n");
        dir_.Write("accounts", "<sip:" + User + "@127.0.0.1>;auth_pass=" + Password + ";outbound=\"sip:" + Server +
                                   "\";regint=60" + (AutoAnswer ? ";answermode=auto" : ";answermode=manual") +
                                   "\n");
        log_ = dir_.File("baresip.log");
        TExecArgs args({"/usr/bin/baresip", "-f", dir_.File(""), "-v"}, {"HOME=" + dir_.File("")});
        pid_ = StartLoggedChild(log_, args, true);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end && ctrl_ < 0) {
            ctrl_ = Connect();
            if (ctrl_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~TBaresip()
    {
        if (ctrl_ >= 0) ::close(ctrl_);
        StopChild(pid_);
    }
    TBaresip(const TBaresip&) = delete;
    TBaresip& operator=(const TBaresip&) = delete;

    bool Ready() const { return ctrl_ >= 0; }
    // Runs a command of the menu (dial, hangup, accept) through ctrl_tcp.
    bool Command(const std::string& Name, const std::string& Params = "")
    {
        const std::string json =
            "{\"command\":\"" + Name + "\",\"params\":\"" + Params + "\",\"token\":\"t" + std::to_string(++token_) + "\"}";
        const std::string ns = std::to_string(json.size()) + ":" + json + ",";
        return ::send(ctrl_, ns.data(), ns.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ns.size());
    }
    // Reads what the control socket has for up to Ms; every event and
    // answer text seen so far.
    const std::string& Events(int Ms = 0)
    {
        pollfd p{ctrl_, POLLIN, 0};
        while (::poll(&p, 1, Ms) == 1) {
            char buf[4096];
            const ssize_t n = ::recv(ctrl_, buf, sizeof buf, 0);
            if (n <= 0) break;
            events_.append(buf, static_cast<size_t>(n));
            Ms = 0;
        }
        return events_;
    }
    bool Saw(const std::string& Text) { return Events().find(Text) != std::string::npos; }
    std::string Log() const { return ReadFile(log_); }

private:
    int Connect() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(ctrl_port_));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        ::close(fd);
        return -1;
    }

    TTempDir dir_;
    std::string log_;
    int sip_port_ = 0, ctrl_port_ = 0, ctrl_ = -1, token_ = 0;
    pid_t pid_ = -1;
    std::string events_;
};
