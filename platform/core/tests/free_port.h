// A loopback TCP port for tests that start their own servers and peers.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>

// Whether a listening socket could bind host:port now. No SO_REUSEADDR, so
// a port that a closing connection still holds counts as taken too.
inline bool LoopbackPortBindable(const char* host, int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = inet_pton(AF_INET, host, &a.sin_addr) == 1 &&
                    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Reserves `port` among the test processes of this machine until this
// process ends: a lock on the port's byte of one shared file, taken through
// a descriptor that stays open on purpose (the system drops the lock when
// the process exits, even when it is killed). A bind probe alone cannot
// stop a parallel test from choosing the same port between the probe and
// its server's bind. False when another process (or an earlier choice of
// this one) holds it; true without a reservation when the file cannot be
// used.
inline bool ReserveTestPort(int port)
{
    static const int fd = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string path = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
        path += "/kyv-test-ports.lock";
        return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }();
    static std::mutex m;  // guards `mine` and the requests on the shared descriptor
    static std::set<int> mine;
    std::lock_guard<std::mutex> g(m);
    if (!mine.insert(port).second)
        return false;
    if (fd < 0)
        return true;
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = port;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// A port on loopback address `host` (and on 127.0.0.1) that was free a
// moment ago and that no other test process has chosen, so the caller's
// server binds it next (or, used as a closed port, nobody listens on it).
// Ports come at random from below the kernel's ephemeral range: a port from
// that range can be handed to any outgoing connection of the parallel tests
// before the server binds it.
// 0 when no port could be had.
inline int FreeLoopbackPort(const char* host = "127.0.0.1")
{
    constexpr int kLow = 20000;  // the private databases take their ports below
    int high = kLow + 9999;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int ephemeral = 0;
    if (range >> ephemeral && ephemeral > kLow + 1000)
        high = ephemeral - 1;
    thread_local std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> pick(kLow, high);
    for (int tries = 0; tries < 1000; ++tries) {
        const int port = pick(rng);
        if (LoopbackPortBindable(host, port) && LoopbackPortBindable("127.0.0.1", port) && ReserveTestPort(port))
            return port;
    }
    return 0;
}

// Two consecutive free ports, port and port + 1, both reserved; the first
// is returned (0 when none could be had). For peers that bind the next port
// as well, such as baresip, whose TLS transport takes the SIP port plus one.
inline int FreeLoopbackPortPair(const char* host = "127.0.0.1")
{
    for (int tries = 0; tries < 1000; ++tries) {
        const int port = FreeLoopbackPort(host);
        if (port == 0)
            return 0;
        if (LoopbackPortBindable(host, port + 1) && LoopbackPortBindable("127.0.0.1", port + 1) &&
            ReserveTestPort(port + 1))
            return port;
    }
    return 0;
}
