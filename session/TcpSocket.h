#pragma once
// The blocking TCP socket of a server connection: connect with a time-out,
// read exactly n bytes with a time-out, write everything, and the SOCKS4 and
// SOCKS5 client handshakes (SOCKS5 with a user name and password).
//
// One thread (the connection's worker) reads and writes; any other thread
// may call Close, which shuts the socket down so that a worker blocked in a
// read or a write wakes at once. The descriptor itself is released only by
// the next Connect or by the destructor, so a descriptor number is never
// reused under a worker that still polls it.
//
// Failures raise exceptions whose classes the jobs turn into their error
// kinds and codes: ESocketError (a socket error code in the WinSock
// numbering the error texts use: 10000 + the BSD error number, 11001 for a
// host that cannot be resolved), ESocksError (a SOCKS reply code),
// TReadTimeOutException ("read timeout") and EConnClosedGracefully (the
// peer closed the connection).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/core/format.h"

// A failed system call on the socket; Code is 10000 + the BSD error number
// (10061 connection refused, 10060 timed out, ...), or 11001 when the host
// name does not resolve.
class ESocketError : public Exception {
public:
    ESocketError(int ACode, const std::string& AMessage) : Exception(AMessage), Code(ACode) {}
    int Code;
};

// Socket error codes used by the connection.
constexpr int kSockErrTimedOut = 10060;
constexpr int kSockErrConnRefused = 10061;
constexpr int kSockErrHostNotFound = 11001;

// The proxy refused or spoke nonsense. Code is the SOCKS reply: 91..93 for
// SOCKS4, 1..8 for SOCKS5, 10 for refused SOCKS5 credentials, -1 for
// anything else (wrong version byte, no acceptable method, bad reply).
class ESocksError : public Exception {
public:
    ESocksError(int ACode, const std::string& AMessage) : Exception(AMessage), Code(ACode) {}
    int Code;
};

// No byte within the read time-out. Message "read timeout".
class TReadTimeOutException : public Exception {
public:
    TReadTimeOutException() : Exception("read timeout") {}
};

// The peer closed the connection (or it was closed from another thread)
// while bytes were still expected.
class EConnClosedGracefully : public Exception {
public:
    EConnClosedGracefully() : Exception("Connection Closed Gracefully.") {}
};

// How a connection reaches its server: directly (Version 0), or through a
// SOCKS4 or SOCKS5 proxy, with a user name and password when Authenticate
// is set (SOCKS4 sends the user name as its user id).
struct TSocksInfo {
    int Version = 0;          // 0 none, 4 SOCKS4, 5 SOCKS5
    std::string Host;
    int Port = 0;
    bool Authenticate = false;
    std::string Username;
    std::string Password;     // never logged
};

// Copies the process-wide proxy settings (session/ProxyInfo.h) into Socks:
// no SOCKS unless the proxy is enabled with kind SOCKS4 or SOCKS5; host,
// port, user and password, the user-name method when authenticate is set.
void ApplySocksSettings(TSocksInfo& Socks);

// Time-out of a connect, milliseconds.
constexpr int kConnectTimeoutMs = 20000;

class TTcpSocket {
public:
    TTcpSocket() = default;
    ~TTcpSocket();
    TTcpSocket(const TTcpSocket&) = delete;
    TTcpSocket& operator=(const TTcpSocket&) = delete;

    // Opens a TCP connection to Host:Port (a name or a dotted address),
    // releasing any earlier descriptor first. Raises ESocketError.
    void Connect(const std::string& Host, int Port, int TimeoutMs = kConnectTimeoutMs);
    // Connects to the proxy and asks it for Host:Port. Socks.Version 0 is a
    // direct Connect. Raises ESocketError, ESocksError, the read errors.
    void ConnectVia(const TSocksInfo& Socks, const std::string& Host, int Port, int TimeoutMs = kConnectTimeoutMs);

    // Shuts the socket down; any thread, any number of times. A worker
    // blocked in a read or write wakes with EConnClosedGracefully or
    // ESocketError.
    void Close();
    // Open and not closed, as far as this side knows.
    bool Connected() const { return connected_.load(); }
    // Looks at the socket without waiting: false (and the socket marked
    // closed) when the peer has closed it and nothing is left to read.
    bool CheckConnected();

    // Bytes received and not yet taken.
    size_t Buffered() const { return in_.size() - in_pos_; }
    // Waits up to TimeoutMs for bytes, taking whatever arrives into the
    // buffer. True when bytes are buffered. False on a time-out, and when
    // the socket is closed (then Connected turns false).
    bool Fill(int TimeoutMs);
    // Takes exactly N bytes, waiting up to TimeoutMs for each arrival.
    // Raises TReadTimeOutException, EConnClosedGracefully, ESocketError.
    void ReadExact(void* Buffer, size_t N, int TimeoutMs);
    // One line up to LF (the CR LF or LF is dropped). Raises EInOutError-like
    // Exception when the line passes MaxLength bytes, and the read errors.
    std::string ReadLine(size_t MaxLength, int TimeoutMs);
    // Writes every byte. Raises ESocketError (10058 once closed).
    void WriteAll(const void* Buffer, size_t N);
    void WriteAll(std::string_view Bytes) { WriteAll(Bytes.data(), Bytes.size()); }

private:
    void Release();
    void Socks4(const TSocksInfo& Socks, const std::string& Host, int Port, int TimeoutMs);
    void Socks5(const TSocksInfo& Socks, const std::string& Host, int Port, int TimeoutMs);
    // Reads whatever is there into the buffer; 0 on a clean close.
    size_t ReceiveSome();

    std::mutex fd_mutex_;           // guards fd_ against Close from another thread
    int fd_ = -1;
    std::atomic<bool> connected_{false};
    std::string in_;                // received bytes
    size_t in_pos_ = 0;             // first byte not yet taken
};

// 10000 + the BSD number of a Linux errno, the way the error texts count.
int SocketErrorCodeOf(int Errno);
