/*
 * Downloads a URL over a reusable session and turns the session's result into a yes or no, an
 * error text and response fields. Get passes its URL to Open, which splits it and either keeps the
 * session or replaces it, then runs the transfer and copies the response out of the session. FLock
 * guards the session pointer and the flags with which Close and Cancel, called from another
 * thread, stop a transfer; the response fields are written without it. TWinHTTPThread wraps one
 * Get in a worker whose destructor aborts the transfer before waiting. UrlEncodeForm stands apart
 * and prepares text for requests.
 */
#include "SDK/WinHTTP.h"

#include <charconv>

#include "platform/core/cp1251.h"
#include "platform/http/session.h"

namespace {

constexpr char kUserAgent[] = "Mozilla/3.0 (compatible)";
constexpr int kProxyAuthRequired = 407;

struct TCrackedUrl {
    int scheme = kSchemeHttp;
    std::string host, user, password, path;
    int port = 80;
};

// Folds A-Z alone, so the result does not depend on the locale and windows-1251 letters must match
// byte for byte. An empty prefix matches any text.
bool AsciiStartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// scheme "://" [user [":" password] "@"] host [":" port] [path]; the path
// keeps its query, a fragment is dropped. False for anything else.
bool CrackUrl(std::string_view url, TCrackedUrl* out)
{
    size_t pos;
    if (AsciiStartsWithNoCase(url, "http://")) {
        out->scheme = kSchemeHttp;
        out->port = 80;
        pos = 7;
    } else if (AsciiStartsWithNoCase(url, "https://")) {
        out->scheme = kSchemeHttps;
        out->port = 443;
        pos = 8;
    } else {
        return false;
    }
    std::string_view rest = url.substr(pos);
    const size_t hash = rest.find('#');
    if (hash != std::string_view::npos) rest = rest.substr(0, hash);
    const size_t end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The last "@" separates the user info, so a password may itself contain "@"; the first ":"
    // before it ends the user name.
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const size_t colon = userinfo.find(':');
        out->user = std::string(userinfo.substr(0, colon));
        if (colon != std::string_view::npos) out->password = std::string(userinfo.substr(colon + 1));
    }
    std::string_view host = authority, port;
    // A bracketed IPv6 address holds colons of its own, so the port is looked for after the "]".
    // The brackets stay in the host, which lets RequestUrl put it back unchanged.
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            port = after.substr(1);
        }
    } else {
        const size_t colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
    }
    if (host.find_first_of(" \t\r\n") != std::string_view::npos) return false;
    if (!port.empty()) {
        int n = 0;
        const auto r = std::from_chars(port.data(), port.data() + port.size(), n);
        // The whole port text must be a number: "80a" stops early and fails, as do 0 and 70000. An
        // empty port, as in "host:", never gets here and keeps the scheme's default.
        if (r.ec != std::errc() || r.ptr != port.data() + port.size() || n < 1 || n > 65535) return false;
        out->port = n;
    }
    out->host = std::string(host);
    out->path = std::string(path);
    if (!out->path.empty() && out->path.front() == '?') out->path = "/" + out->path;
    return true;
}

std::string ConnectionKey(const std::string& host, int port, const std::string& user, const std::string& password,
                          int scheme)
{
    return host + ":" + std::to_string(port) + ":" + user + ":" + password + ":" + std::to_string(scheme);
}

// The status code of the first line of a header list ("HTTP/1.1 407 ...").
long StatusOfLines(const std::vector<std::string>& headers)
{
    if (headers.empty()) return 0;
    const std::string& line = headers.front();
    const size_t sp = line.find(' ');
    if (sp == std::string::npos) return 0;
    long n = 0;
    // Parsing stops at the blank after the number; without digits n stays 0, which callers read as
    // no status.
    std::from_chars(line.data() + sp + 1, line.data() + line.size(), n);
    return n;
}

}  // namespace

TWinHTTP::TWinHTTP(TComponent* owner) : TComponent(owner) {}

TWinHTTP::~TWinHTTP() { Close(); }

bool TWinHTTP::Connected() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FConnected;
}

// Header lines are not touched here: they outlast a Close and are cleared by the next Get.
void TWinHTTP::ClearResponse()
{
    FContentType.clear();
    FLastError.clear();
    FStatusCode = 0;
    FHasContentLength = false;
    FReceived = 0;
    FContentLength = 0;
}

void TWinHTTP::Close()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FConnected = false;
        // Set before Abort, so the data callback and the end of Get both see that the transfer was
        // stopped on purpose.
        FAborted.store(true);
        if (FRunning) {
            // Another thread is downloading: end its transfer; it drops the
            // connection and owns the response fields until it returns.
            FSession->Abort();
            return;
        }
        FSession.reset();
    }
    ClearResponse();
}

// Unlike Close, this leaves FConnected alone, so the session is kept; FCancelled is never reset,
// which makes the client unusable for further downloads.
void TWinHTTP::Cancel()
{
    std::lock_guard<std::mutex> lock(FLock);
    FCancelled = true;
    if (FRunning) {
        FAborted.store(true);
        FSession->Abort();
    }
}

bool TWinHTTP::SetError(bool failed, std::string_view text)
{
    // Answers its own argument, which lets Open write "return !SetError(true, ...)" to store the
    // text and fail in one step.
    if (!failed) return false;
    FLastError = text.empty() ? W("Неизвестная ошибка") : std::string(text);
    return true;
}

bool TWinHTTP::Open(std::string_view url)
{
    FUrl = std::string(url);
    std::string key;
    bool was_connected;
    {
        std::lock_guard<std::mutex> lock(FLock);
        was_connected = FConnected && FSession;
    }
    // The key of the open connection must be built before the fields below are overwritten. An
    // empty or unreadable URL returns before that, leaving the old parts and connection in place.
    if (was_connected) key = ConnectionKey(FHost, FPort, FUserName, FPassword, FScheme);
    if (url.empty()) return !SetError(true, W("Не задан Url"));
    TCrackedUrl parts;
    if (!CrackUrl(url, &parts)) return !SetError(true, W("Не удалось разобрать Url"));
    FHost = parts.host;
    FPort = parts.port;
    FUserName = parts.user;
    FPassword = parts.password;
    FPath = parts.path;
    FScheme = parts.scheme;
    if (FPath.empty()) FPath.assign(1, '/');
    if (was_connected && key == ConnectionKey(FHost, FPort, FUserName, FPassword, FScheme)) return true;
    Close();
    // Close has just raised the flag; left set, it would end the new session's first transfer.
    FAborted.store(false);
    if (FHost.empty()) return !SetError(true, W("Не задан Host"));
    {
        std::lock_guard<std::mutex> lock(FLock);
        FSession = std::make_unique<THttpSession>();
        FConnected = true;
    }
    ++FConnectionsPrepared;
    return true;
}

std::string TWinHTTP::RequestUrl() const
{
    std::string url = FScheme == kSchemeHttps ? "https://" : "http://";
    if (!FUserName.empty() || !FPassword.empty()) {
        url += FUserName;
        if (!FPassword.empty()) url += ":" + FPassword;
        url += "@";
    }
    url += FHost + ":" + std::to_string(FPort) + FPath;
    return url;
}

bool TWinHTTP::Get(std::string_view url, std::string& stream)
{
    if (!Open(url)) return false;
    // Open lowers this flag only when it prepares a new session, so a reused one needs it here.
    FAborted.store(false);
    ClearResponse();
    FHeaders.Clear();
    FNewConnections = 0;

    THttpSession* session;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // The bare pointer stays valid outside the lock because Close does not free the session
        // while FRunning is set.
        session = FSession.get();
        if (!session) return false;  // closed from another thread meanwhile
        // Tested in the same locked section that sets FRunning: a Cancel either came earlier and
        // is seen here, or comes later, finds FRunning set and aborts the transfer.
        if (FCancelled) return false;
        FRunning = true;
    }
    THttpOptions options;
    options.max_body_bytes = MaxBodyBytes;
    options.total_timeout_ms = TotalTimeoutMs;
    options.user_agent = kUserAgent;
    if (!ProxyHost.empty()) {
        options.proxy_kind = ProxyKind == kHttpProxySocks4   ? THttpProxyKind::Socks4
                             : ProxyKind == kHttpProxySocks5 ? THttpProxyKind::Socks5
                                                             : THttpProxyKind::Http;
        options.proxy_host = ProxyHost;
        options.proxy_port = ProxyPort;
        // A SOCKS proxy takes its credentials in the handshake; an HTTP
        // proxy gets them after it answered 407.
        if (options.proxy_kind != THttpProxyKind::Http) {
            options.proxy_user = ProxyUser;
            options.proxy_password = ProxyPassword;
        }
    }

    const std::string request = RequestUrl();
    const size_t start = stream.size();
    THttpResult result = THttpResult::Failed;
    bool first_block = true;
    // The second pass happens only when an HTTP proxy answered 407 and a proxy user is configured;
    // a second 407 ends the loop as the final answer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Removes the body of the 407 page but keeps what the caller already had: with 10 bytes on
        // entry and a 300-byte page, the stream returns to 10.
        stream.resize(start);
        FReceived = 0;
        first_block = true;
        session->SetOptions(options);
        result = session->Get(request, [&](const char* data, size_t size) {
            if (FAborted.load()) return false;
            if (first_block) {
                first_block = false;
                // This first call comes before the block is counted, so the handler sees
                // Received() as 0 and can already tell that data is arriving.
                OnProgress(static_cast<TObject*>(this));
            }
            stream.append(data, size);
            FReceived += static_cast<int64_t>(size);
            OnProgress(static_cast<TObject*>(this));
            return true;
        });
        // Summed over both passes, since the retry with credentials may open another connection.
        FNewConnections += session->Response().new_connections;
        const THttpResponse& r = session->Response();
        long status = r.status_code != 0 ? r.status_code : StatusOfLines(r.headers);
        if (status == kProxyAuthRequired && attempt == 0 && options.proxy_kind == THttpProxyKind::Http &&
            !ProxyUser.empty() && !FAborted.load()) {
            options.proxy_user = ProxyUser;
            options.proxy_password = ProxyPassword;
            // Tells the session whether the proxy asked for Basic, as in "Basic realm=...". It
            // must be read before the next pass replaces the response that r refers to.
            options.proxy_auth_basic = AsciiStartsWithNoCase(r.Header("Proxy-Authenticate"), "basic");
            continue;
        }
        break;
    }

    // Copies: once FRunning is clear, a Close from another thread may free
    // the session.
    const THttpResponse r = session->Response();
    const std::string network_error = session->LastError();
    bool aborted;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Clearing FRunning and reading FAborted form one step under the lock. A Close before it
        // has left the session to be dropped here; a Close after it frees the session itself.
        FRunning = false;
        aborted = FAborted.load();
        if (!FConnected) FSession.reset();  // Close came from another thread
    }
    // Leaves the status at 0 and the error text empty, as ClearResponse set them; bytes received
    // so far remain in the stream.
    if (aborted || result == THttpResult::Aborted) return false;
    // An empty body still reports once that the answer is in.
    if (first_block && result == THttpResult::Ok) OnProgress(static_cast<TObject*>(this));

    FStatusCode = static_cast<int>(r.status_code != 0 ? r.status_code : StatusOfLines(r.headers));
    for (const std::string& line : r.headers) FHeaders.Add(line);
    FContentType = r.content_type;
    // A negative length means that the server announced none; it is stored as 0 with the flag
    // false, which keeps it apart from a real length of 0.
    FHasContentLength = r.content_length >= 0;
    FContentLength = FHasContentLength ? r.content_length : 0;
    if (result == THttpResult::Failed || result == THttpResult::TooLarge) {
        SetError(true, network_error);
        return false;
    }
    // A body that ended early (Truncated) fails the length check below.
    if (FStatusCode == 200 || FStatusCode == 304) {
        // With an empty stream on entry, 700 bytes against an announced 1000 answer false and
        // leave LastError empty.
        return !FHasContentLength || static_cast<int64_t>(stream.size()) == FContentLength;
    }
    // For other statuses, such as 404, the server's status text becomes the error, and the body it
    // sent stays in the stream.
    FLastError = r.status_text;
    return false;
}

bool TWinHTTP::GetText(std::string_view url, std::string& text)
{
    // A fresh body starts at size 0, so the length check in Get counts this download alone.
    std::string body;
    if (!Get(url, body)) return false;
    text = std::move(body);
    return true;
}

// ---------------------------------------------------------------------------

TWinHTTPThread::TWinHTTPThread(std::string url, TWinHTTP* client, std::string* stream) : FUrl(std::move(url))
{
    if (!client) FOwnClient = std::make_unique<TWinHTTP>();
    if (!stream) FOwnStream = std::make_unique<std::string>();
    FClient = client ? client : FOwnClient.get();
    FStream = stream ? stream : FOwnStream.get();
}

TWinHTTPThread::~TWinHTTPThread()
{
    OnTerminate = nullptr;
    if (Started()) {
        if (FRunning.load()) {
            try {
                // Without this the wait below would last as long as the transfer. Exceptions are
                // swallowed because one leaving a destructor would end the program.
                FClient->Close();
            } catch (...) {
            }
        }
        Terminate();
        WaitFor();
    }
}

void TWinHTTPThread::Execute()
{
    FRunning.store(true);
    try {
        // The result is stored before FRunning is cleared, so whoever sees Running() turn false
        // after a download reads the final Failed(). An exception counts as a failure and does not
        // leave the thread.
        FFailed.store(!FClient->Get(FUrl, *FStream));
    } catch (...) {
        FFailed.store(true);
    }
    FRunning.store(false);
}

void TWinHTTPThread::DoTerminate()
{
    Synchronize([this] {
        if (OnTerminate) OnTerminate(static_cast<TObject*>(this));
    });
}

// ---------------------------------------------------------------------------

std::string UrlEncodeForm(std::string_view text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // As a signed char, a byte above 127 would be negative and c >> 4 would index before kHex.
        // The windows-1251 letter "Я", 0xDF, becomes "%DF".
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == ' ') {
            out += '+';
        } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}
