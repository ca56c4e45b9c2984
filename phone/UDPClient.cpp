/*
 * Runs one IPv4 UDP socket with a receive thread of its own. Setup stores the settings, and Open
 * binds the port, resolves the remote host and starts the thread, which waits on the socket and on
 * an eventfd that tells it to stop. Deliver hands a datagram to the handler on that thread or
 * through the queue. FLock covers the handler, the peer address and its text; FGeneration grows
 * with each open, so notices and queued datagrams of an earlier one are recognised and ignored.
 */
#include "phone/UDPClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "SDK/UnitLog.h"

namespace {

// Posted to the endpoint's window when its receive thread ended by itself
// (WParam: the thread's generation).
constexpr uint32_t kUdpThreadEnded = WM_USER + 3901;

std::string DottedOf(const in_addr& a)
{
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

}  // namespace

TUDPClient::TUDPClient() : FQueue(kQueueCapacity)
{
    FWindow = AllocateHWnd([this](TMessage& m) {
        if (m.Msg == kUdpThreadEnded) OnThreadTerminate(static_cast<uint64_t>(m.WParam));
    });
}

TUDPClient::~TUDPClient()
{
    // Dropped first, so Close below cannot call into an owner that is going away.
    OnClosed = nullptr;
    OnTerminated = nullptr;
    Close();
    StopThread();
    // Freed after the join, because the thread may post to this window until it ends.
    DeallocateHWnd(FWindow);
}

void TUDPClient::Setup(const std::string& RemoteHost, uint16_t RemotePort, bool SearchFreePort, bool DirectReceive,
                       TUDPReceiveEvent OnReceive, uint16_t LocalPort)
{
    Close();
    FRemoteHost = RemoteHost;
    FRemotePort = RemotePort;
    FLocalPort = LocalPort;
    FSearchFreePort = SearchFreePort;
    FDirectReceive = DirectReceive;
    std::lock_guard<std::mutex> g(FLock);
    FOnReceive = std::move(OnReceive);
    // An empty FRemoteIP makes the next Open look the host up again.
    FRemoteIP.clear();
}

std::string TUDPClient::RemoteIP() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FRemoteIP;
}

void TUDPClient::Resolve()
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(FRemoteHost.c_str(), nullptr, &hints, &res) != 0 || res == nullptr)
        throw EUDPError("host ip not found");
    sockaddr_in peer = *reinterpret_cast<sockaddr_in*>(res->ai_addr);
    freeaddrinfo(res);
    peer.sin_port = htons(FRemotePort);
    // Taken after the lookup, which can block, so Send is not held up meanwhile. Address and text
    // change together, as Send treats a filled FRemoteIP as a valid FPeer.
    std::lock_guard<std::mutex> g(FLock);
    FPeer = peer;
    FRemoteIP = DottedOf(peer.sin_addr);
}

void TUDPClient::SetRemote(const std::string& Host, uint16_t Port)
{
    FRemoteHost = Host;
    FRemotePort = Port;
    {
        std::lock_guard<std::mutex> g(FLock);
        FRemoteIP.clear();
    }
    if (!Host.empty() && FActive) Resolve();
}

void TUDPClient::SetOnReceive(TUDPReceiveEvent Handler)
{
    std::lock_guard<std::mutex> g(FLock);
    FOnReceive = std::move(Handler);
}

void TUDPClient::SetActive(bool On)
{
    if (On == FActive) return;
    if (On) Open();
    else Close();
}

void TUDPClient::Open()
{
    if (FActive) Close();
    StopThread();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw EUDPError("INVALID_SOCKET");
    // A failed open releases its socket at once.
    struct TGuard {
        int fd;
        ~TGuard() { if (fd >= 0) ::close(fd); }
    } guard{fd};
    auto bind_at = [fd](int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(static_cast<uint16_t>(port));
        return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    };
    if (FSearchFreePort) {
        int port = FLocalPort;
        bool bound = false;
        // Steps by 2 and so keeps the port's parity: 5000, 5002, 5004. As port is an int, 65534 +
        // 2 gives 65536 and fails the range test instead of wrapping to 0.
        for (int i = 0; i < kPortSearchAttempts && !bound; ++i, port += 2)
            bound = port <= 65535 && bind_at(port);
        if (!bound) throw EUDPError("free port not found");
        // A later Open binds the port found here again and does not search.
        FSearchFreePort = false;
    } else if (!bind_at(FLocalPort)) {
        throw EUDPError("Bind port already in use");
    }
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) FLocalPort = ntohs(local.sin_port);

    if (FRemoteHost.empty()) {
        std::lock_guard<std::mutex> g(FLock);
        FRemoteIP.clear();
    } else if (RemoteIP().empty()) {
        Resolve();
    }
    const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop < 0) throw EUDPError("INVALID_SOCKET");
    // From here the socket belongs to the object, and the guard must not close it.
    guard.fd = -1;
    FSocket = fd;
    FStopFd = stop;
    FActive = true;
    const uint64_t generation = ++FGeneration;
    FThread = std::thread([this, fd, stop, generation] { Execute(fd, stop, generation); });
}

void TUDPClient::Execute(int Socket, int StopFd, uint64_t Generation)
{
    std::vector<char> buffer(kMaxDatagram);
    for (;;) {
        pollfd p[2] = {{Socket, POLLIN, 0}, {StopFd, POLLIN, 0}};
        const int n = ::poll(p, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            WriteLog("UDP: SOCKET_ERROR=" + std::to_string(errno), 0);
            break;
        }
        // Looked at before the socket, so datagrams still waiting at a stop are left unread.
        if (p[1].revents != 0) return;  // asked to stop: Close joins us
        if (p[0].revents == 0) continue;
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        // MSG_TRUNC makes the return value the datagram's real length, even beyond the buffer,
        // which lets the check below spot an oversized one.
        const ssize_t got = ::recvfrom(Socket, buffer.data(), buffer.size(), MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&from), &flen);
        if (got < 0) {
            // An ICMP error of an earlier send is reported here; it ends
            // nothing. Other errors end the thread.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNREFUSED) continue;
            break;
        }
        // An empty datagram carries nothing and must not end receiving; an
        // oversized one was cut by the kernel and is dropped whole.
        if (got == 0 || got > kMaxDatagram) continue;
        try {
            Deliver(buffer.data(), static_cast<int>(got), from);
        } catch (const std::exception& e) {
            try {
                LogException("UDP.Execute", e, nullptr);
            } catch (...) {
            }
            break;
        }
    }
    // The thread cannot join itself, so the window's handler does it. The generation lets
    // OnThreadTerminate ignore a notice from before a reopening.
    PostMessage(FWindow, kUdpThreadEnded, static_cast<WPARAM>(Generation), 0);
}

void TUDPClient::Deliver(const char* Data, int Length, const sockaddr_in& From)
{
    if (FDirectReceive) {
        TUDPReceiveEvent h;
        {
            std::lock_guard<std::mutex> g(FLock);
            h = FOnReceive;
        }
        // Called from the copy with FLock free, so the handler may call SetOnReceive or Send,
        // which take the same lock. Data points into the receive buffer, which the next datagram
        // overwrites.
        if (h) h(this, Data, Length, DottedOf(From.sin_addr), ntohs(From.sin_port));
        return;
    }
    // A copy goes through the ordered queue: the thread never waits for the
    // GUI thread, which may be joining it in Close.
    auto bytes = std::make_shared<std::string>(Data, static_cast<size_t>(Length));
    const std::string ip = DottedOf(From.sin_addr);
    const uint16_t port = ntohs(From.sin_port);
    const uint64_t generation = FGeneration;
    FQueue.Push([this, bytes, ip, port, generation] {
        if (generation != FGeneration || !FActive) return;  // closed meanwhile
        TUDPReceiveEvent h;
        {
            std::lock_guard<std::mutex> g(FLock);
            // Read at delivery, so a datagram queued earlier goes to the handler set now.
            h = FOnReceive;
        }
        if (h) h(this, bytes->data(), static_cast<int>(bytes->size()), ip, port);
    });
}

void TUDPClient::OnThreadTerminate(uint64_t Generation)
{
    if (Generation != FGeneration || !FThread.joinable()) return;
    WriteLog("udp client terminated", 0);
    if (OnTerminated) OnTerminated(this);
    StopThread();
    // OnTerminated may already have closed the client.
    if (FActive) Close();
}

void TUDPClient::StopThread()
{
    if (!FThread.joinable()) return;
    if (FStopFd >= 0) {
        const uint64_t one = 1;
        (void)!::write(FStopFd, &one, sizeof one);
    }
    WriteLog("UDP Tth closing", 0);
    // The join comes before the close: the thread still polls FStopFd, and a closed descriptor's
    // number could be given to something else.
    FThread.join();
    WriteLog("UDP Tth done", 0);
    if (FStopFd >= 0) ::close(FStopFd);
    FStopFd = -1;
}

void TUDPClient::Close()
{
    if (!FActive) return;
    WriteLog("TUDPClient.Close", 3);
    // Cleared first, so Send and datagrams still in the queue are refused from here on. The socket
    // is closed after the join, since the thread reads from it.
    FActive = false;
    StopThread();
    const int fd = FSocket.exchange(-1);
    if (fd >= 0) ::close(fd);
    if (OnClosed) OnClosed(this);
}

void TUDPClient::Detach()
{
    if (!FThread.joinable()) {
        Close();
        return;
    }
    if (FStopFd >= 0) {
        const uint64_t one = 1;
        (void)!::write(FStopFd, &one, sizeof one);
    }
    // The thread sees the stop and returns without posting; the close
    // follows from the GUI thread's event loop.
    const uint64_t generation = FGeneration;
    PostMessage(FWindow, kUdpThreadEnded, static_cast<WPARAM>(generation), 0);
}

bool TUDPClient::Send(const void* Data, size_t Length)
{
    const int fd = FSocket.load();
    if (!FActive || fd < 0) return false;
    sockaddr_in peer;
    {
        std::lock_guard<std::mutex> g(FLock);
        if (FRemoteIP.empty()) return false;
        peer = FPeer;
    }
    // True means the kernel took the whole datagram, not that it arrived.
    return ::sendto(fd, Data, Length, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer) ==
           static_cast<ssize_t>(Length);
}
