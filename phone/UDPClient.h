#pragma once
// TUDPClient: one bound IPv4 UDP socket with one fixed peer and a receive
// thread that hands every datagram to a handler. The SIP user agent owns one
// for signalling; every call owns one for its RTP stream.
//
// Create, open, close and free it on the GUI thread (the thread's end
// notification comes back there through a hidden window). The receive
// thread waits in poll() on the socket and on an eventfd that Close writes,
// so a stop is noticed at once without busy waiting. The handler runs on the
// receive thread (DirectReceive) or, through a bounded ordered queue, on
// the GUI thread. A direct handler must not close or free the endpoint.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <netinet/in.h>

#include "platform/msg/msg.h"
#include "platform/msg/ordered_queue.h"

class TUDPClient;

// Raised by Open and SetRemote; the text says what failed.
class EUDPError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using TUDPReceiveEvent =
    std::function<void(TUDPClient* Sender, const char* Data, int Length, const std::string& IP, uint16_t Port)>;
using TUDPNotifyEvent = std::function<void(TUDPClient* Sender)>;

class TUDPClient {
public:
    // Datagrams are read into a buffer of this size; longer ones are cut
    // by the kernel and dropped here.
    static constexpr int kMaxDatagram = 65536;
    // Bind attempts when searching a free port, 2 apart.
    static constexpr int kPortSearchAttempts = 101;
    // Datagrams waiting for the GUI thread when not delivered directly.
    static constexpr size_t kQueueCapacity = 256;

    TUDPClient();
    ~TUDPClient();
    TUDPClient(const TUDPClient&) = delete;
    TUDPClient& operator=(const TUDPClient&) = delete;

    // Closes, then stores the settings; RemoteIP is resolved on the next open.
    void Setup(const std::string& RemoteHost, uint16_t RemotePort, bool SearchFreePort, bool DirectReceive,
               TUDPReceiveEvent OnReceive, uint16_t LocalPort);
    // A new peer; resolved at once when the endpoint is active and the host
    // is not empty (EUDPError "host ip not found").
    void SetRemote(const std::string& Host, uint16_t Port);
    // Replaces the handler, for the running thread too. Any thread.
    void SetOnReceive(TUDPReceiveEvent Handler);
    void SetActive(bool On);
    // Binds and starts the receive thread; EUDPError "INVALID_SOCKET",
    // "free port not found", "Bind port already in use" or
    // "host ip not found", the endpoint left closed.
    void Open();
    void Close();
    // One datagram to the peer; false unless active with a peer, or when
    // the system refused it. Any thread.
    bool Send(const void* Data, size_t Length);
    bool SendText(const std::string& Text) { return Send(Text.data(), Text.size()); }
    // Asks the thread to stop; the endpoint closes once it has ended.
    void Detach();

    bool Active() const { return FActive; }
    // Datagrams dropped because the GUI thread's queue was full.
    uint64_t DroppedCount() const { return FQueue.Dropped(); }
    uint16_t LocalPort() const { return FLocalPort; }
    bool SearchFreePort() const { return FSearchFreePort; }
    std::string RemoteIP() const;
    const std::string& RemoteHost() const { return FRemoteHost; }
    uint16_t RemotePort() const { return FRemotePort; }

    TUDPNotifyEvent OnTerminated;  // the receive thread ended by itself
    TUDPNotifyEvent OnClosed;      // the endpoint was closed

private:
    void Execute(int Socket, int StopFd, uint64_t Generation);
    void Deliver(const char* Data, int Length, const sockaddr_in& From);
    void OnThreadTerminate(uint64_t Generation);
    void StopThread();
    void Resolve();

    HWND FWindow = 0;                   // the thread's end notification arrives here
    std::atomic<bool> FActive{false};
    bool FSearchFreePort = true;
    bool FDirectReceive = true;
    uint16_t FLocalPort = 0;
    std::string FRemoteHost;
    uint16_t FRemotePort = 0;
    mutable std::mutex FLock;           // guards FRemoteIP, FPeer, FOnReceive
    std::string FRemoteIP;              // empty: no peer
    sockaddr_in FPeer{};
    TUDPReceiveEvent FOnReceive;
    std::atomic<int> FSocket{-1};
    int FStopFd = -1;                   // eventfd the thread polls beside the socket
    std::thread FThread;
    std::atomic<uint64_t> FGeneration{0};  // which thread a notification is about
    TOrderedQueue FQueue;               // datagrams for the GUI thread
};
