// A scripted peer on a loopback port for the connection's tests: it
// accepts connections one after the other and runs the test's script on
// each, with blocking reads and writes on the real socket.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "protocol/rc4.h"
#include "protocol/wire.h"

namespace kyvsession {

// One accepted connection, seen from the peer's side.
class TPeerConn {
public:
    explicit TPeerConn(int fd) : fd_(fd) {}

    // Exactly n bytes, within 10 s; throws when the client closed or was
    // silent (the test then fails on the client's side as well).
    std::string Read(size_t n)
    {
        std::string s(n, '\0');
        size_t got = 0;
        while (got < n) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) throw std::runtime_error("peer: read timed out");
            const ssize_t r = recv(fd_, s.data() + got, n - got, 0);
            if (r <= 0) throw std::runtime_error("peer: client closed");
            got += static_cast<size_t>(r);
        }
        if (recv_rc4_) kyv_rc4_crypt(&recv_, reinterpret_cast<uint8_t*>(s.data()), s.size());
        return s;
    }
    uint32_t ReadU32() { return kyv_get_u32(Read(4).data()); }
    uint8_t ReadByte() { return static_cast<uint8_t>(Read(1)[0]); }

    void Write(std::string s)
    {
        if (send_rc4_) kyv_rc4_crypt(&send_, reinterpret_cast<uint8_t*>(s.data()), s.size());
        size_t at = 0;
        while (at < s.size()) {
            const ssize_t w = send(fd_, s.data() + at, s.size() - at, MSG_NOSIGNAL);
            if (w <= 0) throw std::runtime_error("peer: write failed");
            at += static_cast<size_t>(w);
        }
    }
    void WriteByte(uint8_t b) { Write(std::string(1, static_cast<char>(b))); }
    void WriteU32(uint32_t v)
    {
        std::string s;
        kyv_put_u32(s, v);
        Write(s);
    }

    // True when the client has closed its side (read gives 0) within ms.
    bool ClientClosed(int ms)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char c;
        return recv(fd_, &c, 1, MSG_PEEK) == 0;
    }

    // From here on both directions run through RC4 keyed with key16.
    void StartRc4(const uint8_t* key16)
    {
        kyv_rc4_init(&send_, key16, 16);
        kyv_rc4_init(&recv_, key16, 16);
        send_rc4_ = recv_rc4_ = true;
    }

private:
    int fd_;
    kyv_rc4 send_{}, recv_{};
    bool send_rc4_ = false, recv_rc4_ = false;
};

// Listens on 127.0.0.1 and runs Script on each accepted connection, one at
// a time, Connections times. An exception in the script is kept and
// reported by Error(). The destructor waits for the scripts to end.
class TLoopbackPeer {
public:
    explicit TLoopbackPeer(std::function<void(TPeerConn&)> Script, int Connections = 1)
    {
        listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_fd_, 4) != 0 ||
            getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("peer: cannot listen");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, Script, Connections] {
            for (int i = 0; i < Connections; ++i) {
                pollfd p{listen_fd_, POLLIN, 0};
                if (poll(&p, 1, 15000) <= 0) {
                    error_ = "peer: no connection came";
                    return;
                }
                const int fd = accept(listen_fd_, nullptr, nullptr);
                if (fd < 0) {
                    error_ = "peer: accept failed";
                    return;
                }
                try {
                    TPeerConn c(fd);
                    Script(c);
                } catch (const std::exception& e) {
                    error_ = e.what();
                }
                close(fd);
            }
        });
    }
    ~TLoopbackPeer()
    {
        if (thread_.joinable()) thread_.join();
        close(listen_fd_);
    }
    TLoopbackPeer(const TLoopbackPeer&) = delete;
    TLoopbackPeer& operator=(const TLoopbackPeer&) = delete;

    int Port() const { return port_; }
    // Waits for the scripts to end and answers the first failure, or "".
    std::string Finish()
    {
        if (thread_.joinable()) thread_.join();
        return error_;
    }

private:
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string error_;
};

}  // namespace kyvsession
