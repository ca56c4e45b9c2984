/*
 * Gives blocking calls with time limits on top of a non-blocking descriptor: system calls that
 * cannot proceed report so, and poll does the waiting. Received bytes pass through one buffer:
 * Fill waits, ReceiveSome appends what the kernel holds, and ReadExact takes bytes from the front,
 * with ReadLine and both proxy handshakes built on it. The descriptor is copied under the mutex
 * and then used outside it, while the atomic connected flag tells a closed stream from a mere
 * time-out. A connect must succeed before any read or write, and a proxy handshake must consume
 * its whole reply before the caller's own bytes flow.
 */
#include "session/TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "session/ProxyInfo.h"

namespace {

// Largest read taken from the kernel at once.
constexpr size_t kReceiveChunk = 65536;
// A SOCKS5 user name or password is one counted byte.
constexpr size_t kSocks5MaxCredential = 255;

// Monotonic, so a change of the system clock neither shortens nor stretches a wait.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

// Takes the error number as an argument because later calls may overwrite errno. A refused connect
// gives code 10061 and a text that names the call on its second line.
[[noreturn]] void RaiseErrno(const char* call, int err)
{
    throw ESocketError(SocketErrorCodeOf(err), Format("Socket Error # %d\n%s: %s", SocketErrorCodeOf(err),
                                                      std::string(call), std::string(strerror(err))));
}

// High byte first, the network order SOCKS wants for ports: 443 is 0x01BB and goes out as 01 BB.
void PutU16(std::string& s, int v)
{
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
    s.push_back(static_cast<char>(v & 0xFF));
}

}  // namespace

// ECONNREFUSED, 111 on Linux, is found in the table as 61 and becomes 10061. EPIPE and ESHUTDOWN
// share 58, so writing to a stream closed by either side reports 10058.
int SocketErrorCodeOf(int Errno)
{
    struct Map {
        int err, bsd;
    };
    // Linux numbers differ from the BSD ones the error texts follow.
    static const Map kMap[] = {
            {EINTR, 4},          {EBADF, 9},          {EACCES, 13},         {EFAULT, 14},
            {EINVAL, 22},        {EMFILE, 24},        {EAGAIN, 35},         {EINPROGRESS, 36},
            {EALREADY, 37},      {ENOTSOCK, 38},      {EDESTADDRREQ, 39},   {EMSGSIZE, 40},
            {EPROTOTYPE, 41},    {ENOPROTOOPT, 42},   {EPROTONOSUPPORT, 43}, {ESOCKTNOSUPPORT, 44},
            {EOPNOTSUPP, 45},    {EPFNOSUPPORT, 46},  {EAFNOSUPPORT, 47},   {EADDRINUSE, 48},
            {EADDRNOTAVAIL, 49}, {ENETDOWN, 50},      {ENETUNREACH, 51},    {ENETRESET, 52},
            {ECONNABORTED, 53},  {ECONNRESET, 54},    {ENOBUFS, 55},        {EISCONN, 56},
            {ENOTCONN, 57},      {ESHUTDOWN, 58},     {EPIPE, 58},          {ETIMEDOUT, 60},
            {ECONNREFUSED, 61},  {ELOOP, 62},         {ENAMETOOLONG, 63},   {EHOSTDOWN, 64},
            {EHOSTUNREACH, 65},
    };
    for (const Map& m : kMap)
        if (m.err == Errno) return 10000 + m.bsd;
    // A number missing from the table keeps its Linux value, so such codes do not follow the BSD
    // numbering.
    return 10000 + Errno;
}

void ApplySocksSettings(TSocksInfo& Socks)
{
    const TProxyInfo p = GetProxyInfo();
    // Cleared before the test, so the early return leaves Version 0, a direct connection, and no
    // values from an earlier call.
    Socks = TSocksInfo();
    if (!p.Enabled || (p.Kind != kProxySocks4 && p.Kind != kProxySocks5)) return;
    Socks.Version = p.Kind == kProxySocks4 ? 4 : 5;
    Socks.Host = p.Host;
    Socks.Port = p.Port;
    Socks.Authenticate = p.Authenticate;
    Socks.Username = p.User;
    Socks.Password = p.Password;
}

TTcpSocket::~TTcpSocket()
{
    Release();
}

// Unlike Close, this frees the descriptor and touches the receive buffer, which has no lock of its
// own, so it must not run while another thread is reading or writing. Unread bytes are dropped so
// that they cannot appear at the start of the next connection.
void TTcpSocket::Release()
{
    std::lock_guard<std::mutex> lock(fd_mutex_);
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
    }
    fd_ = -1;
    connected_ = false;
    in_.clear();
    in_pos_ = 0;
}

// Leaves fd_ and the buffer as they are: bytes already received can still be taken by the worker
// afterwards.
void TTcpSocket::Close()
{
    std::lock_guard<std::mutex> lock(fd_mutex_);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    connected_ = false;
}

void TTcpSocket::Connect(const std::string& Host, int Port, int TimeoutMs)
{
    Release();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string port = std::to_string(Port);
    if (Host.empty() || Port <= 0 || Port > 65535 || getaddrinfo(Host.c_str(), port.c_str(), &hints, &res) != 0 ||
        res == nullptr)
        throw ESocketError(kSockErrHostNotFound, Format("Socket Error # %d\nHost not found.", kSockErrHostNotFound));
    int last_err = ECONNREFUSED;
    const char* last_call = "connect";
    // Each resolved address is tried in order with the full time-out, so two silent addresses at
    // 20000 ms can take 40 seconds. Only the last failure is reported.
    for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
        // The descriptor stays non-blocking after the connect; the read and write loops depend on
        // getting EAGAIN instead of being held in the kernel.
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            last_err = errno;
            last_call = "socket";
            continue;
        }
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            rc = ::poll(&p, 1, TimeoutMs);
            if (rc == 0) {
                errno = ETIMEDOUT;
                rc = -1;
            } else if (rc > 0) {
                // Writable only means that the attempt has ended. SO_ERROR tells whether it
                // succeeded.
                int soerr = 0;
                socklen_t len = sizeof soerr;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
                if (soerr != 0) {
                    errno = soerr;
                    rc = -1;
                } else {
                    rc = 0;
                }
            }
        }
        if (rc != 0) {
            // Saved before close, which may change errno.
            last_err = errno;
            last_call = "connect";
            ::close(fd);
            continue;
        }
        // Small writes, such as the handshake messages, go out at once instead of waiting for
        // earlier data to be acknowledged.
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        freeaddrinfo(res);
        std::lock_guard<std::mutex> lock(fd_mutex_);
        fd_ = fd;
        connected_ = true;
        return;
    }
    freeaddrinfo(res);
    RaiseErrno(last_call, last_err);
}

void TTcpSocket::ConnectVia(const TSocksInfo& Socks, const std::string& Host, int Port, int TimeoutMs)
{
    if (Socks.Version != 4 && Socks.Version != 5) {
        Connect(Host, Port, TimeoutMs);
        return;
    }
    Connect(Socks.Host, Socks.Port, TimeoutMs);
    // After a failed handshake the TCP connection to the proxy is still up. Closing it keeps
    // Connected from reporting a usable tunnel; the original exception goes on to the caller.
    try {
        if (Socks.Version == 4)
            Socks4(Socks, Host, Port, TimeoutMs);
        else
            Socks5(Socks, Host, Port, TimeoutMs);
    } catch (...) {
        Close();
        throw;
    }
}

// SOCKS4 knows only IPv4 addresses: the name is resolved here.
void TTcpSocket::Socks4(const TSocksInfo& Socks, const std::string& Host, int Port, int TimeoutMs)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(Host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr)
        throw ESocketError(kSockErrHostNotFound, Format("Socket Error # %d\nHost not found.", kSockErrHostNotFound));
    // The first address found is used, and is copied out before the list that holds it is freed.
    // It is already in network order, so its four bytes are sent unchanged.
    const in_addr addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    // Version 4, command 1 (connect), port, address, then the user id ended by a zero byte. The
    // zero is sent even without a user id.
    std::string req;
    req.push_back(4);
    req.push_back(1);
    PutU16(req, Port);
    req.append(reinterpret_cast<const char*>(&addr), 4);
    if (Socks.Authenticate) req += Socks.Username;
    req.push_back('\0');
    WriteAll(req);
    uint8_t reply[8];
    ReadExact(reply, sizeof reply, TimeoutMs);
    // The second reply byte holds the result, and 90 means granted.
    if (reply[1] != 90) throw ESocksError(reply[1], Format("SOCKS4 request refused with code %d", int(reply[1])));
}

void TTcpSocket::Socks5(const TSocksInfo& Socks, const std::string& Host, int Port, int TimeoutMs)
{
    const bool auth = Socks.Authenticate;
    std::string hello;
    hello.push_back(5);
    // The greeting carries a count and then the methods: 0 is no authentication, 2 is user name
    // and password. With credentials both are offered, and the proxy chooses.
    if (auth) {
        hello.push_back(2);
        hello.push_back(0);
        hello.push_back(2);
    } else {
        hello.push_back(1);
        hello.push_back(0);
    }
    WriteAll(hello);
    uint8_t method[2];
    ReadExact(method, 2, TimeoutMs);
    if (method[0] != 5) throw ESocksError(-1, "SOCKS5: the proxy speaks another version");
    if (method[1] == 2 && auth) {
        // Each length travels in one byte; 256 would be sent as 0 and the proxy would misread what
        // follows.
        if (Socks.Username.size() > kSocks5MaxCredential || Socks.Password.size() > kSocks5MaxCredential)
            throw ESocksError(10, "SOCKS5: user name or password too long");
        std::string a;
        a.push_back(1);
        a.push_back(static_cast<char>(Socks.Username.size()));
        a += Socks.Username;
        a.push_back(static_cast<char>(Socks.Password.size()));
        a += Socks.Password;
        WriteAll(a);
        uint8_t status[2];
        // A proxy may hang up instead of sending a failure status, so a close here counts as
        // refused credentials. A time-out passes through unchanged.
        try {
            ReadExact(status, 2, TimeoutMs);
        } catch (const EConnClosedGracefully&) {
            throw ESocksError(10, "SOCKS5: the proxy refused the user name and password");
        }
        if (status[1] != 0) throw ESocksError(10, "SOCKS5: the proxy refused the user name and password");
    } else if (method[1] != 0) {
        throw ESocksError(-1, "SOCKS5: the proxy accepts none of our methods");
    }
    std::string req;
    req.push_back(5);
    req.push_back(1);
    req.push_back(0);
    // A dotted IPv4 address is sent as four raw bytes, type 1. Anything else goes as a counted
    // name, type 3, which leaves the lookup to the proxy.
    in_addr v4{};
    if (inet_pton(AF_INET, Host.c_str(), &v4) == 1) {
        req.push_back(1);
        req.append(reinterpret_cast<const char*>(&v4), 4);
    } else {
        if (Host.size() > 255) throw ESocksError(-1, "SOCKS5: host name too long");
        req.push_back(3);
        req.push_back(static_cast<char>(Host.size()));
        req += Host;
    }
    PutU16(req, Port);
    WriteAll(req);
    uint8_t head[4];
    ReadExact(head, 4, TimeoutMs);
    if (head[0] != 5) throw ESocksError(-1, "SOCKS5: the proxy speaks another version");
    if (head[1] != 0) throw ESocksError(head[1], Format("SOCKS5 request refused with code %d", int(head[1])));
    // The reply ends with an address of variable length and a port. They are not used but must be
    // read, or they would be taken for the server's first bytes.
    size_t rest = 0;
    if (head[3] == 1) {
        rest = 4;
    } else if (head[3] == 4) {
        rest = 16;
    } else if (head[3] == 3) {
        uint8_t len = 0;
        ReadExact(&len, 1, TimeoutMs);
        rest = len;
    } else {
        throw ESocksError(-1, "SOCKS5: bad address type in the reply");
    }
    // The longest case is a 255-byte name plus the two port bytes, 257 in all.
    uint8_t skip[256 + 2];
    ReadExact(skip, rest + 2, TimeoutMs);
}

// Makes one successful read at most. SIZE_MAX means nothing was there yet, which callers must keep
// apart from 0, the end of the stream.
size_t TTcpSocket::ReceiveSome()
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(fd_mutex_);
        fd = fd_;
    }
    if (fd < 0) return 0;
    // Space is reclaimed only once every byte has been taken; until then new data is appended
    // behind the unread part.
    if (in_pos_ == in_.size()) {
        in_.clear();
        in_pos_ = 0;
    }
    char buf[kReceiveChunk];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            in_.append(buf, static_cast<size_t>(n));
            return static_cast<size_t>(n);
        }
        if (n == 0) {
            connected_ = false;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return SIZE_MAX;
        const int err = errno;
        connected_ = false;
        RaiseErrno("recv", err);
    }
}

bool TTcpSocket::Fill(int TimeoutMs)
{
    if (Buffered() > 0) return true;
    // The deadline is fixed once, so interrupted polls and wake-ups without data do not extend the
    // wait.
    const int64_t until = NowMs() + TimeoutMs;
    for (;;) {
        if (!connected_) return false;
        int fd;
        {
            std::lock_guard<std::mutex> lock(fd_mutex_);
            fd = fd_;
        }
        if (fd < 0) return false;
        const int64_t left = until - NowMs();
        pollfd p{fd, POLLIN, 0};
        // Clamped because poll takes a negative time as no limit. With TimeoutMs 0 the socket is
        // still looked at once.
        const int rc = ::poll(&p, 1, static_cast<int>(left > 0 ? left : 0));
        if (rc < 0 && errno != EINTR) RaiseErrno("poll", errno);
        if (rc > 0) {
            const size_t got = ReceiveSome();
            // A Close from another thread also ends up here: the shutdown makes the poll return
            // and the read yields 0.
            if (got == 0) return false;
            if (got != SIZE_MAX) return true;
        }
        if (NowMs() >= until) return false;
    }
}

bool TTcpSocket::CheckConnected()
{
    if (Buffered() > 0) return true;
    if (!connected_) return false;
    int fd;
    {
        std::lock_guard<std::mutex> lock(fd_mutex_);
        fd = fd_;
    }
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
        try {
            // Bytes found by this look stay in the buffer for the next read. An exception can be
            // dropped because the connected flag is already cleared before a receive error is
            // raised.
            ReceiveSome();
        } catch (const ESocketError&) {
        }
    }
    return connected_ || Buffered() > 0;
}

void TTcpSocket::ReadExact(void* Buffer, size_t N, int TimeoutMs)
{
    char* out = static_cast<char*>(Buffer);
    while (N > 0) {
        // Buffered bytes are served before the connected flag is consulted, so data that came
        // ahead of a close is still delivered. If an exception ends the call midway, the bytes
        // copied so far stay taken.
        if (Buffered() == 0) {
            if (!connected_) throw EConnClosedGracefully();
            if (!Fill(TimeoutMs)) {
                if (!connected_) throw EConnClosedGracefully();
                throw TReadTimeOutException();
            }
        }
        // With 8 bytes wanted and 3 buffered, this takes 3, then waits for more and takes up to 5.
        const size_t take = std::min(N, Buffered());
        std::memcpy(out, in_.data() + in_pos_, take);
        in_pos_ += take;
        out += take;
        N -= take;
    }
}

// Goes byte by byte through the buffer, so whatever follows the LF stays there for the next read.
// A CR before the LF counts towards MaxLength although it is removed.
std::string TTcpSocket::ReadLine(size_t MaxLength, int TimeoutMs)
{
    std::string line;
    for (;;) {
        char c;
        ReadExact(&c, 1, TimeoutMs);
        if (c == '\n') break;
        if (line.size() >= MaxLength) throw Exception(Format("HTTP line longer than %d bytes", int(MaxLength)));
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void TTcpSocket::WriteAll(const void* Buffer, size_t N)
{
    const char* p = static_cast<const char*>(Buffer);
    while (N > 0) {
        int fd;
        {
            std::lock_guard<std::mutex> lock(fd_mutex_);
            fd = fd_;
        }
        if (fd < 0 || !connected_) RaiseErrno("send", ESHUTDOWN);
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a signal that
        // would by default end the process.
        const ssize_t n = ::send(fd, p, N, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            N -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The kernel's send buffer is full. The limit applies to each wait for room, not to
            // the whole write.
            pollfd q{fd, POLLOUT, 0};
            if (::poll(&q, 1, kConnectTimeoutMs) <= 0) RaiseErrno("send", ETIMEDOUT);
            continue;
        }
        const int err = n < 0 ? errno : EPIPE;
        connected_ = false;
        RaiseErrno("send", err);
    }
}
