// Helpers of the phone's tests: the Qt event loop, a plain UDP socket on
// loopback and waiting for a condition with a generous bound.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <functional>
#include <string>

#include "platform/msg/tests/qt_test_app.h"

// Runs the event loop until Done() or the bound passes; Done()'s last value.
inline bool PumpUntil(const std::function<bool()>& Done, int BoundMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(BoundMs);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > end) return Done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Runs the event loop for a while (to show that something does not happen).
inline void PumpFor(int Ms)
{
    PumpUntil([] { return false; }, Ms);
}

// A bound UDP socket on 127.0.0.1 for the far side of a test.
class TTestUdp {
public:
    explicit TTestUdp(int Port = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(Port));
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~TTestUdp() { ::close(fd_); }
    TTestUdp(const TTestUdp&) = delete;
    TTestUdp& operator=(const TTestUdp&) = delete;

    bool Bound() const { return bound_; }
    int Port() const { return port_; }
    bool SendTo(int Port, const std::string& Data) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(Port));
        return ::sendto(fd_, Data.data(), Data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
               static_cast<ssize_t>(Data.size());
    }
    // One datagram within the bound, or false. FromPort gets the sender.
    bool Receive(std::string& Data, int BoundMs, int* FromPort = nullptr) const
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, BoundMs) != 1) return false;
        char buf[65536];
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (n < 0) return false;
        Data.assign(buf, static_cast<size_t>(n));
        if (FromPort) *FromPort = ntohs(a.sin_port);
        return true;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    bool bound_ = false;
};
