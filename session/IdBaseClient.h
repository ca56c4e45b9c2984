#pragma once
// One TCP connection of the client to one server address: the socket
// (directly, through a SOCKS4 or SOCKS5 proxy, or through an HTTPS proxy
// tunnel), the frames with their read time-outs, the RC4 switch, the
// traffic log and the queue of jobs its worker thread runs.
//
// Threads: the socket is read and written only by the connection's worker
// thread. AddJob, AddJobs, PendingJobCount, TakeAllJobs, Disconnect and
// StopThread may be called from any thread. The traffic log carries byte
// counts and labels only: credentials, keys and the tunnel's
// Proxy-Authorization value never reach it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/thread.h"
#include "session/AuthJob.h"
#include "session/Jobs.h"
#include "session/ProxyInfo.h"
#include "session/TcpSocket.h"

class TIdBaseClient;

// What a connection needs of the container that owns it (the session's
// client container implements it). Every call may come from the
// connection's worker thread; the container hands on to the GUI thread what
// must run there.
class TConnectionHost {
public:
    virtual ~TConnectionHost() = default;
    // The login the handshake sends: user id, the credential text (its
    // first 32 bytes are the authentication data) and the client build.
    virtual uint32_t HostUserId() = 0;
    virtual std::string HostCredential() = 0;
    virtual uint32_t HostClientBuild() = 0;
    // The greeting arrived on Client (worker thread). True when Client is
    // now the active connection; false when another one already is (the
    // handshake then closes Client and fails with client error 3).
    virtual bool ActivateClient(TIdBaseClient* Client) = 0;
    // OnRcvHello: the greeting's last three words (worker thread).
    virtual void RcvHello(TIdBaseClient* Client, TIdJob* Job, uint32_t W3, uint32_t W4, uint32_t W5) = 0;
    // The handshake failed with this error (worker thread).
    virtual void ClientError(TIdBaseClient* Client, TErrorKind Kind, int Code) = 0;
    // The socket of Client was closed (any thread; not while connecting).
    virtual void ClientDisconnected(TIdBaseClient* Client) = 0;
    // OnLog: one traffic or state line (any thread).
    virtual void WriteLog(const std::string& Text) = 0;
};

// Read time-out of every command byte and body, milliseconds.
constexpr int kReadTimeoutMs = 65000;
// Step of WaitForData's polling, milliseconds.
constexpr int kWaitStepMs = 50;
// Caps of what an HTTPS proxy may announce in its answer to the tunnel.
constexpr size_t kMaxHttpLine = 8192;         // one status or header line
constexpr size_t kMaxHttpHeaders = 100;       // header lines of one answer
constexpr size_t kMaxHttpBody = 1048576;      // Content-Length or chunks together

// The server's counted body was larger than the wire allows; the stream
// cannot be resynchronised, so the connection is closed. Classified as
// client error 2.
class EProtocolError : public Exception {
public:
    using Exception::Exception;
};

// The server sent a command byte whose frame the client cannot read where it
// came: what follows cannot be told apart from the next command, so the
// connection is closed. Classified as client error 1.
class EBadCommandError : public Exception {
public:
    using Exception::Exception;
};

// One header of an HTTP request or answer.
struct THttpTagVal {
    std::string Name;
    std::string Value;
    int Kind = 0;  // 1 Content-Length, 2 Proxy-Authenticate, 3 Transfer-Encoding, 4 Proxy-Authorization
};

// The request or answer of the HTTPS tunnel.
class THttpHeader {
public:
    // The kind number of a header name (case-insensitive), 0 for others.
    static int KindOf(std::string_view Name);
    void Add(std::string_view Name, std::string_view Value);
    // First value of that kind, empty when absent.
    std::string ValueOf(int Kind) const;
    bool Has(int Kind) const;
    // First line, CRLF, "name: value" CRLF each, CRLF, body.
    std::string Text() const;
    // The same with every Proxy-Authorization value replaced by "***".
    std::string LogText() const;
    // The second word of the first line as a number, 0 when it is none.
    int Status() const;

    std::string FirstLine;
    std::vector<THttpTagVal> Tags;
    std::string Body;
};

// Reads one proxy answer: the first line, headers up to the empty line,
// then a body of Content-Length bytes or, with Transfer-Encoding chunked and
// no Content-Length, the chunks up to the zero chunk and one more line.
// Every line, the header count, Content-Length and the chunks together are
// capped (kMaxHttp...) before anything is allocated; a breach raises
// Exception. Read errors pass.
THttpHeader ReadHttpAnswer(TTcpSocket& Socket, int TimeoutMs);

// The Basic answer to a proxy's challenge: "Basic " + Base64(user without
// its colons + ":" + password). The challenge's realm is not repeated:
// real proxies refuse anything after the Base64 text.
std::string BasicProxyAuthorization(std::string_view User, std::string_view Password, std::string_view Challenge);

class TIdBaseClient : public TObject {
public:
    // Host may be null for a stand-alone connection (the login web
    // service); its log lines then go to the program log, and its login
    // comes from UserId, Credential and ClientBuild below.
    explicit TIdBaseClient(TConnectionHost* AHost = nullptr);
    // Stops the worker (with disconnect), frees the queued jobs.
    ~TIdBaseClient() override;
    TIdBaseClient(const TIdBaseClient&) = delete;
    TIdBaseClient& operator=(const TIdBaseClient&) = delete;

    // ---- Settings (set before connecting) ----
    std::string Host;
    int Port = 0;
    TSocksInfo Socks;                  // the container's SOCKS settings
    int Protocol = 0x302;              // login protocol word
    uint32_t UserId = 10000;           // stand-alone login
    std::string Credential;            // stand-alone login; never logged
    uint32_t ClientBuild = 1;          // stand-alone login

    TConnectionHost* Container() const { return FHost; }
    TRC4crypt& Cipher() { return FCipher; }
    bool Encrypted() const { return FEncrypted; }
    void SetEncrypted(bool On) { FEncrypted = On; }

    // The worker thread (owned while set). The worker sets itself here.
    TThread* Worker() const;
    void SetWorker(TThread* AWorker);

    // ---- Connecting ----
    // Closes an open socket, then opens it: through the HTTPS tunnel when
    // the process-wide proxy is enabled with kind HTTPS (raising
    // "<status> <reason>" when the tunnel does not stand), else with Socks.
    // Raises the socket and SOCKS errors.
    void ConnectToServer();
    // Encryption off; ConnectToServer and the handshake with the disconnect
    // notice held back (a failure reaches the container once, as an error);
    // the handshake (TAuthJob) with the container's login; on failure the
    // container's ClientError and the socket closed; encryption on for
    // protocol 0x302. True when the handshake succeeded. Connect errors
    // pass as exceptions; handshake errors are kept in LoginError*.
    bool ConnectAndLogin();
    TErrorKind LoginErrorKind = esNone;
    int LoginErrorCode = 0;
    std::string LoginErrorText;

    bool Connected() const { return FSocket.Connected(); }
    // Looks for a closed socket without waiting; a closed one is
    // disconnected (notice to the container) and false answered.
    bool CheckForDisconnect();
    // Closes the socket (errors ignored), encryption off, and tells the
    // container when the socket was open and the notice is attached.
    void Disconnect();
    // Stops the worker thread. On the worker itself it is told to stop and
    // frees itself; from another thread it is told to stop, awaited and
    // freed. A nested call does nothing. With ADisconnect the socket is
    // closed afterwards.
    void StopThread(bool ADisconnect);

    // ---- Reading and writing (worker thread) ----
    // True as soon as bytes are buffered or arrive within Milliseconds
    // (polled in steps of 50 ms); false early when the connection is being
    // destroyed, its worker was told to stop, or the socket closed.
    bool WaitForData(int Milliseconds);
    size_t BufferedBytes() const { return FSocket.Buffered(); }
    // Exactly Count bytes within 65000 ms (else TReadTimeOutException),
    // decrypted when encrypted; logs "--> <count> bytes <note>".
    void ReadData(void* Buffer, size_t Count, std::string_view Note);
    std::string ReadData(size_t Count, std::string_view Note);
    uint32_t ReadWord(std::string_view Note);
    // One command byte, logged with its label.
    uint8_t ReadCommand();
    // A counted body: the length word, then the data, inflated when bit 31
    // is set. Lengths above KYV_MAX_BODY close the connection and raise
    // EProtocolError before anything is allocated. False (Out empty) when
    // compressed data does not inflate within KYV_MAX_BODY.
    bool ReadCountedBody(std::string& Out, std::string_view Note);
    void WriteData(const void* Buffer, size_t Count);
    void WriteCommand(uint8_t Command);
    // Command byte and body as one buffer.
    void WriteFrame(uint8_t Command, const void* Body, size_t Count, std::string_view Note);
    // Command byte, the u32 Word, then Count bytes of Data.
    void WriteCountedFrame(uint8_t Command, uint32_t Word, std::string_view Note, const void* Data, size_t Count);

    // ---- Jobs ----
    void AddJob(TIdJob* Job);                 // takes ownership
    void AddJobs(const std::vector<TIdJob*>& Jobs);
    // 1 while a job runs, else the number queued.
    int PendingJobCount();
    // Takes the first queued job (nullptr when none) and how many remain.
    TIdJob* TakeNextJob(int* Remaining = nullptr);
    // Empties the queue into the caller's hands, in order.
    std::vector<TIdJob*> TakeAllJobs();
    // The job the worker runs (not owned here while it runs).
    TIdJob* CurrentJob();
    void SetCurrentJob(TIdJob* Job);
    // Runs Job->Execute; an exception it raises is classified into the
    // job's error (SetErrorFromException) and rethrown when Rethrow is set.
    // False when an exception ended it.
    bool RunJob(TIdJob* Job, bool Rethrow = false);

    // ---- Log ----
    void Log(const std::string& Text);
    // Host ":" port.
    std::string GetName() const;

    // The raw socket (tests and the login web service).
    TTcpSocket& Socket() { return FSocket; }
    // Marks the socket opened by hand (the raw Socket) as this connection's.
    void SetOpened() { FOpen = true; }

private:
    void HttpsConnect(const TProxyInfo& Proxy);
    void HttpsTunnel(const TProxyInfo& Proxy, const std::string& Authorization, int& Attempts, int& Requests);
    bool StopRequested() const;

    TConnectionHost* FHost;
    TTcpSocket FSocket;
    TRC4crypt FCipher;
    std::atomic<bool> FEncrypted{false};  // read by the worker, cleared by Disconnect from any thread
    std::atomic<bool> FNotifyDisconnect{true};
    std::atomic<bool> FOpen{false};    // opened and no disconnect noticed yet
    std::atomic<bool> FDestroying{false};
    int FStopDepth = 0;

    mutable std::mutex FLock;          // queue, current job, worker
    std::vector<TIdJob*> FQueue;
    TIdJob* FCurrentJob = nullptr;
    TThread* FWorker = nullptr;
};
