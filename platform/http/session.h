#pragma once
// HTTP GET downloads over libcurl: the client's HTTP component sits on this.
//
// A THttpSession keeps one libcurl handle, so requests of one session to the
// same server reuse the connection. One thread at a time runs Get; Abort may
// be called from any thread and ends the running download.
//
// URLs and all texts here are windows-1251 like the rest of the system; the
// URL is converted to UTF-8 and percent-encoded before it goes out. Only
// http and https are fetched, TLS certificates and host names are always
// verified, and redirects are followed only when the options ask for it.
// Nothing here logs: the proxy password never leaves the options.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class THttpProxyKind { None, Http, Socks4, Socks5 };

// Body bytes as they arrive. Answer false to stop the download (Get then
// answers THttpResult::Failed).
using THttpSink = std::function<bool(const char* data, size_t size)>;

struct THttpOptions {
    // Largest body accepted; a larger one ends the download with TooLarge.
    // A response announcing a larger length is refused before its body.
    uint64_t max_body_bytes = 64ull * 1024 * 1024;
    long connect_timeout_ms = 30000;      // 0: libcurl's default
    long total_timeout_ms = 0;            // whole request; 0: no limit
    long stall_timeout_s = 60;            // no body byte for this long; 0: off
    bool follow_redirects = false;
    long max_redirects = 10;              // when following
    std::string user_agent;               // empty: no User-Agent header
    std::vector<std::string> request_headers;  // "Name: value" lines
    // Certificates of the authorities trusted for https (a PEM file, UTF-8
    // path); empty: the system's store. Verification is always on.
    std::string ca_file;

    THttpProxyKind proxy_kind = THttpProxyKind::None;
    std::string proxy_host;               // empty: no proxy whatever the kind
    uint16_t proxy_port = 0;              // 0: the kind's default port
    std::string proxy_user;               // empty: no proxy authentication
    std::string proxy_password;           // never logged
    // Send the proxy credentials with the first request in Basic form
    // (after the proxy asked for Basic); otherwise libcurl finds out the
    // proxy's method first.
    bool proxy_auth_basic = false;
};

enum class THttpResult {
    Ok,         // a whole response arrived (any status code)
    Aborted,    // Abort was called
    TooLarge,   // the body passes max_body_bytes
    Truncated,  // the connection ended before the announced length
    Failed,     // anything else; LastError says what
};

// What the server answered to the last Get (the final response when
// redirects are followed).
struct THttpResponse {
    long status_code = 0;                 // 0 when no response came
    std::string status_text;              // reason phrase of the status line
    std::vector<std::string> headers;     // status line first, no CR/LF
    std::string content_type;             // empty when not given
    int64_t content_length = -1;          // -1 when not given
    uint64_t received = 0;                // body bytes given to the sink
    long new_connections = 0;             // connections opened for this Get

    // The value of the first header called `name` (case-insensitive), empty
    // when there is none.
    std::string Header(std::string_view name) const;
};

class THttpSession {
public:
    THttpSession();
    ~THttpSession();
    THttpSession(const THttpSession&) = delete;
    THttpSession& operator=(const THttpSession&) = delete;

    void SetOptions(const THttpOptions& options) { options_ = options; }
    const THttpOptions& Options() const { return options_; }

    // Downloads `url` (windows-1251) into `sink`. Fills Response() and, for
    // anything but Ok, LastError(). An Abort that came before this call
    // started is forgotten.
    THttpResult Get(std::string_view url, const THttpSink& sink);
    // Get into `body`, which is cleared first.
    THttpResult GetText(std::string_view url, std::string* body);

    // Any thread: ends the running Get with Aborted (within about a second
    // when the server sends nothing).
    void Abort() { abort_.store(true); }

    const THttpResponse& Response() const { return response_; }
    const std::string& LastError() const { return last_error_; }

private:
    struct TTransfer;
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static int OnProgress(void* self, int64_t, int64_t, int64_t, int64_t);
    bool ApplyOptions(std::string* error);
    THttpResult Finish(int code, const char* curl_error);

    void* curl_ = nullptr;                // the CURL easy handle
    THttpOptions options_;
    THttpResponse response_;
    std::string last_error_;
    std::atomic<bool> abort_{false};
    TTransfer* transfer_ = nullptr;       // state of the running Get
};

// The URL as it goes on the wire: windows-1251 to UTF-8, every byte above
// 0x7F, control byte, space and DEL percent-encoded, except in the host name
// which stays UTF-8 for libcurl's international name handling.
std::string HttpWireUrl(std::string_view url_cp1251);

// The URL fit for a log: a password in its user part becomes "***".
std::string HttpRedactUrl(std::string_view url);
