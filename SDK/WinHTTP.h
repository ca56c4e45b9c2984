#pragma once
// The client's HTTP GET component: downloads a URL into a memory stream,
// directly or through the proxy the user configured, and answers the
// status, headers, content type and length, keeping an error text for the
// caller. The login window runs it in a TWinHTTPThread; the account's
// password check and the update check call it on the GUI thread; the
// picture cache on its own thread.
//
// Built on THttpSession (libcurl): TLS certificates and host names are
// always verified, bodies are capped (MaxBodyBytes), only http and https
// are fetched. There is no download cache: CacheMode is kept for callers
// but every request goes to the network.
//
// A client is used by one thread at a time; the only cross-thread call is
// Close, which ends a running Get.
//
// Texts (URLs, headers, error texts) are windows-1251.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/core/object.h"
#include "platform/core/stringlist.h"
#include "platform/core/thread.h"

class THttpSession;

// Scheme numbers of a cracked URL.
inline constexpr int kSchemeHttp = 1;
inline constexpr int kSchemeHttps = 2;

// Proxy kinds of TWinHTTP::ProxyKind.
inline constexpr uint8_t kHttpProxySocks4 = 0;
inline constexpr uint8_t kHttpProxySocks5 = 1;
inline constexpr uint8_t kHttpProxyHttp = 2;

class TWinHTTP : public TComponent {
public:
    explicit TWinHTTP(TComponent* owner = nullptr);
    ~TWinHTTP() override;

    // Downloads the URL, appending the body to `stream`. True for status 200
    // or 304 when the stream's whole size equals an announced length. False
    // otherwise, with LastError(): "Не задан Url", "Не задан Host", "Не
    // удалось разобрать Url", the network error, or the server's status
    // text; empty for a body shorter than announced and for an abort.
    bool Get(std::string_view url, std::string& stream);
    // Get into a new text; `text` gets it only on success.
    bool GetText(std::string_view url, std::string& text);
    // Cracks the URL and keeps the connection when host, port, user,
    // password and scheme are those of the open one; else closes it and
    // prepares a new one. Called by Get.
    bool Open(std::string_view url);
    // Drops the connection and clears the response fields. From another
    // thread while Get runs: ends that download (Get answers false without
    // an error text).
    void Close();
    // Any thread: ends a running Get and makes every later Get of this
    // client answer false at once, so a download that has not reached the
    // network yet cannot slip past the cancel.
    void Cancel();
    // failed false: nothing, false. Else LastError() := text, or
    // "Неизвестная ошибка" for an empty text; true.
    bool SetError(bool failed, std::string_view text = {});

    // The proxy: none while ProxyHost is empty. Port 0: the kind's default.
    std::string ProxyHost;
    uint16_t ProxyPort = 0;
    std::string ProxyUser;
    std::string ProxyPassword;  // never logged
    uint8_t ProxyKind = kHttpProxyHttp;
    int CacheMode = 0;          // kept for callers; nothing is cached
    uint64_t MaxBodyBytes = 64ull * 1024 * 1024;
    // Whole-request time limit in milliseconds; 0: none (a stalled body
    // still ends after the network layer's stall limit).
    long TotalTimeoutMs = 0;
    // Fired on the downloading thread before the first body block and after
    // every block.
    TNotifyEvent OnProgress;

    // The current URL and its parts.
    const std::string& Url() const { return FUrl; }
    const std::string& Host() const { return FHost; }
    int Port() const { return FPort; }
    const std::string& UserName() const { return FUserName; }
    const std::string& Password() const { return FPassword; }
    const std::string& Path() const { return FPath; }
    int Scheme() const { return FScheme; }
    bool Connected() const;
    bool Aborted() const { return FAborted.load(); }

    // The last response.
    int StatusCode() const { return FStatusCode; }
    const std::string& ContentType() const { return FContentType; }
    // One response header line per item, the status line first.
    const TStringList& Headers() const { return FHeaders; }
    bool HasContentLength() const { return FHasContentLength; }
    int64_t ContentLength() const { return FContentLength; }
    int64_t Received() const { return FReceived; }
    const std::string& LastError() const { return FLastError; }
    // Connections the network layer opened for the last Get (0 when an open
    // one was reused), and how many times Open prepared a new connection.
    long NewConnections() const { return FNewConnections; }
    int ConnectionsPrepared() const { return FConnectionsPrepared; }

private:
    void ClearResponse();
    std::string RequestUrl() const;

    std::string FUrl, FHost, FUserName, FPassword, FPath;
    int FPort = 80;
    int FScheme = kSchemeHttp;

    mutable std::mutex FLock;                // guards the three below
    std::unique_ptr<THttpSession> FSession;  // the connection
    bool FConnected = false;
    bool FRunning = false;                   // a Get is in the network layer
    std::atomic<bool> FAborted{false};
    bool FCancelled = false;                 // Cancel was called; guarded by FLock

    int FStatusCode = 0;
    std::string FContentType;
    TStringList FHeaders;
    bool FHasContentLength = false;
    int64_t FContentLength = 0;
    int64_t FReceived = 0;
    std::string FLastError;
    long FNewConnections = 0;
    int FConnectionsPrepared = 0;
};

// A worker thread that runs one download. Created not started: the caller
// sets the client's proxy fields and OnTerminate (run on the GUI thread when
// the download ended), then calls Start(). The termination handler reads
// Stream(), Failed() and Client()->LastError().
class TWinHTTPThread : public TThread {
public:
    // A null client or stream: the thread makes (and owns) its own.
    explicit TWinHTTPThread(std::string url, TWinHTTP* client = nullptr, std::string* stream = nullptr);
    // Clears OnTerminate; a running download is ended through the client's
    // Close; then waits for the thread and frees what it owns.
    ~TWinHTTPThread() override;

    const std::string& Url() const { return FUrl; }
    TWinHTTP* Client() const { return FClient; }
    std::string& Stream() const { return *FStream; }
    bool Running() const { return FRunning.load(); }
    bool Failed() const { return FFailed.load(); }

protected:
    void Execute() override;
    // Reads OnTerminate on the GUI thread, where the destructor clears it.
    void DoTerminate() override;

private:
    std::string FUrl;
    std::unique_ptr<TWinHTTP> FOwnClient;
    std::unique_ptr<std::string> FOwnStream;
    TWinHTTP* FClient;
    std::string* FStream;
    std::atomic<bool> FRunning{false};
    std::atomic<bool> FFailed{false};
};

// Form encoding of a windows-1251 text: a blank becomes "+", 0-9, A-Z, a-z
// and "_" stay, every other byte becomes "%" and two upper-case hex digits.
std::string UrlEncodeForm(std::string_view text);
