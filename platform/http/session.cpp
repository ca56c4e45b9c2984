#include "platform/http/session.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/core/cp1251.h"

namespace {

// A server may not bury us in header lines: these bound what one response
// (with its redirects and proxy answers) may send before the body.
constexpr size_t kMaxHeaderLines = 1000;
constexpr size_t kMaxHeaderBytes = 256 * 1024;

// libcurl's process-wide set-up; never undone, the library stays loaded.
void http_global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool http_ascii_iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view http_trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Percent-encodes the bytes that may not stand in a URL as they are: those
// above 0x7F (UTF-8 sequences), controls, space and DEL.
std::string http_percent_encode(std::string_view utf8)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size());
    for (char ch : utf8) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// Splits a URL into the text before the authority (scheme and "://"), the
// authority and the rest. A URL without "://" has no authority.
struct THttpUrlParts {
    std::string_view head, authority, tail;
};

THttpUrlParts http_split_url(std::string_view url)
{
    THttpUrlParts parts;
    size_t sep = url.find("://");
    if (sep == std::string_view::npos) {
        parts.tail = url;
        return parts;
    }
    size_t start = sep + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = url.size();
    parts.head = url.substr(0, start);
    parts.authority = url.substr(start, end - start);
    parts.tail = url.substr(end);
    return parts;
}

}  // namespace

namespace {

// The Content-Length header as a number; -1 when absent, not a plain
// decimal number, or too large for int64_t.
int64_t http_header_length(const THttpResponse& r)
{
    std::string v = r.Header("Content-Length");
    if (v.empty() || v.size() > 18) return -1;
    int64_t n = 0;
    for (char ch : v) {
        if (ch < '0' || ch > '9') return -1;
        n = n * 10 + (ch - '0');
    }
    return n;
}

}  // namespace

// What one Get needs in libcurl's callbacks.
struct THttpSession::TTransfer {
    THttpSession* session = nullptr;
    const THttpSink* sink = nullptr;
    curl_slist* request_headers = nullptr;
    size_t header_bytes = 0;
    bool too_large = false;        // the body passed the cap
    bool sink_failed = false;      // the sink refused a block
    bool headers_overflow = false; // past kMaxHeaderLines / kMaxHeaderBytes
    char error[CURL_ERROR_SIZE] = {};
};

std::string THttpResponse::Header(std::string_view name) const
{
    for (size_t i = 1; i < headers.size(); ++i) {
        std::string_view line = headers[i];
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (http_ascii_iequal(http_trim(line.substr(0, colon)), name))
            return std::string(http_trim(line.substr(colon + 1)));
    }
    return {};
}

THttpSession::THttpSession()
{
    http_global_init();
    curl_ = curl_easy_init();
}

THttpSession::~THttpSession()
{
    if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

// libcurl hands every header line of every response here (proxy CONNECT
// answers and redirects included); a status line starts a new response, so
// the list ends up holding the final one.
size_t THttpSession::OnHeader(char* data, size_t size, size_t count, void* self)
{
    auto* t = static_cast<TTransfer*>(self);
    THttpResponse& r = t->session->response_;
    size_t n = size * count;
    t->header_bytes += n;
    if (t->header_bytes > kMaxHeaderBytes || r.headers.size() >= kMaxHeaderLines) {
        t->headers_overflow = true;
        return 0;
    }
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) return n;
    if (line.substr(0, 5) == "HTTP/") {
        r.headers.clear();
        r.status_text.clear();
        size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            size_t sp2 = line.find(' ', sp + 1);
            if (sp2 != std::string_view::npos) r.status_text = std::string(http_trim(line.substr(sp2 + 1)));
        }
    }
    r.headers.emplace_back(line);
    return n;
}

// Body blocks go to the sink while the cap and the abort flag allow.
size_t THttpSession::OnBody(char* data, size_t size, size_t count, void* self)
{
    auto* t = static_cast<TTransfer*>(self);
    THttpSession* s = t->session;
    size_t n = size * count;
    if (s->abort_.load()) return 0;
    if (n > s->options_.max_body_bytes - s->response_.received) {
        t->too_large = true;
        return 0;
    }
    if (n > 0 && !(*t->sink)(data, n)) {
        t->sink_failed = true;
        return 0;
    }
    s->response_.received += n;
    return n;
}

// libcurl calls this often during a transfer and about once a second while
// it waits, so an abort from another thread is seen soon.
int THttpSession::OnProgress(void* self, int64_t, int64_t, int64_t, int64_t)
{
    return static_cast<TTransfer*>(self)->session->abort_.load() ? 1 : 0;
}

// Sets every option for the coming request, so nothing of an earlier
// request's options lingers. The handle and its connections stay.
bool THttpSession::ApplyOptions(std::string* error)
{
    CURL* c = static_cast<CURL*>(curl_);
    const THttpOptions& o = options_;
    TTransfer* t = transfer_;
    curl_off_t cap = o.max_body_bytes > static_cast<uint64_t>(std::numeric_limits<curl_off_t>::max())
                         ? std::numeric_limits<curl_off_t>::max()
                         : static_cast<curl_off_t>(o.max_body_bytes);
    for (const std::string& h : o.request_headers) {
        curl_slist* next = curl_slist_append(t->request_headers, h.c_str());
        if (!next) {
            *error = "out of memory for the request headers";
            return false;
        }
        t->request_headers = next;
    }
    bool proxy = o.proxy_kind != THttpProxyKind::None && !o.proxy_host.empty();
    long proxy_type = CURLPROXY_HTTP;
    if (o.proxy_kind == THttpProxyKind::Socks4) proxy_type = CURLPROXY_SOCKS4;
    // The proxy resolves the server's name: inside a company network the
    // client often cannot.
    if (o.proxy_kind == THttpProxyKind::Socks5) proxy_type = CURLPROXY_SOCKS5_HOSTNAME;
    std::string proxy_host = proxy ? cp1251_to_utf8(o.proxy_host) : std::string();
    bool auth = proxy && !o.proxy_user.empty();

    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(c, opt, value);
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, t->error);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    if (!o.ca_file.empty())
        set(CURLOPT_CAINFO, o.ca_file.c_str());
    // HTTP/1.1 keeps the reason phrase of the status line, which callers
    // show as the error text of a failed request.
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_FOLLOWLOCATION, o.follow_redirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, o.max_redirects);
    set(CURLOPT_CONNECTTIMEOUT_MS, o.connect_timeout_ms);
    set(CURLOPT_TIMEOUT_MS, o.total_timeout_ms);
    set(CURLOPT_LOW_SPEED_LIMIT, o.stall_timeout_s > 0 ? 1L : 0L);
    set(CURLOPT_LOW_SPEED_TIME, o.stall_timeout_s);
    set(CURLOPT_MAXFILESIZE_LARGE, cap);
    set(CURLOPT_USERAGENT, o.user_agent.empty() ? nullptr : o.user_agent.c_str());
    set(CURLOPT_HTTPHEADER, t->request_headers);
    // An empty proxy text also keeps libcurl from taking one from the
    // environment; an empty no-proxy list keeps it from skipping ours.
    set(CURLOPT_PROXY, proxy_host.c_str());
    set(CURLOPT_NOPROXY, "");
    set(CURLOPT_PROXYTYPE, proxy_type);
    set(CURLOPT_PROXYPORT, proxy ? static_cast<long>(o.proxy_port) : 0L);
    set(CURLOPT_PROXYUSERNAME, auth ? o.proxy_user.c_str() : nullptr);
    set(CURLOPT_PROXYPASSWORD, auth ? o.proxy_password.c_str() : nullptr);
    set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(o.proxy_auth_basic ? CURLAUTH_BASIC : CURLAUTH_ANY));
    set(CURLOPT_HEADERFUNCTION, &THttpSession::OnHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(t));
    set(CURLOPT_WRITEFUNCTION, &THttpSession::OnBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(t));
    set(CURLOPT_XFERINFOFUNCTION, &THttpSession::OnProgress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(t));
    set(CURLOPT_NOPROGRESS, 0L);
    if (rc != CURLE_OK) {
        *error = curl_easy_strerror(rc);
        return false;
    }
    return true;
}

THttpResult THttpSession::Get(std::string_view url, const THttpSink& sink)
{
    response_ = THttpResponse();
    last_error_.clear();
    abort_.store(false);
    if (!curl_) {
        last_error_ = "the HTTP library could not be initialised";
        return THttpResult::Failed;
    }
    if (url.empty()) {
        last_error_ = "no URL given";
        return THttpResult::Failed;
    }
    TTransfer transfer;
    transfer.session = this;
    transfer.sink = &sink;
    transfer_ = &transfer;
    std::string error;
    std::string wire = HttpWireUrl(url);
    CURL* c = static_cast<CURL*>(curl_);
    CURLcode code = CURLE_OK;
    if (!ApplyOptions(&error)) {
        last_error_ = error;
        code = CURLE_FAILED_INIT;
    } else if ((code = curl_easy_setopt(c, CURLOPT_URL, wire.c_str())) == CURLE_OK) {
        code = curl_easy_perform(c);
    }
    THttpResult result = error.empty() ? Finish(code, transfer.error) : THttpResult::Failed;
    // The handle must not keep pointers into this call's frame.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_slist_free_all(transfer.request_headers);
    transfer_ = nullptr;
    return result;
}

// Reads what the response was and turns libcurl's code into our result and
// error text.
THttpResult THttpSession::Finish(int code, const char* curl_error)
{
    CURL* c = static_cast<CURL*>(curl_);
    TTransfer* t = transfer_;
    long status = 0;
    char* type = nullptr;
    curl_off_t length = -1;
    long connects = 0;
    if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) response_.status_code = status;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) response_.content_type = type;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) response_.content_length = length;
    if (curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) response_.new_connections = connects;
    // A body refused for its announced size leaves libcurl without a length;
    // the header still tells it.
    if (response_.content_length < 0) response_.content_length = http_header_length(response_);

    if (code == CURLE_OK) return THttpResult::Ok;
    if (abort_.load() && (code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_WRITE_ERROR)) {
        last_error_ = "the download was aborted";
        return THttpResult::Aborted;
    }
    if (t->too_large || code == CURLE_FILESIZE_EXCEEDED) {
        last_error_ = "the response body is larger than " + std::to_string(options_.max_body_bytes) + " bytes";
        return THttpResult::TooLarge;
    }
    if (t->headers_overflow) {
        last_error_ = "the response headers are larger than " + std::to_string(kMaxHeaderBytes) +
                      " bytes or " + std::to_string(kMaxHeaderLines) + " lines";
        return THttpResult::Failed;
    }
    if (t->sink_failed) {
        last_error_ = "the downloaded data could not be stored";
        return THttpResult::Failed;
    }
    last_error_ = curl_error && curl_error[0] ? curl_error : curl_easy_strerror(static_cast<CURLcode>(code));
    while (!last_error_.empty() && (last_error_.back() == '\n' || last_error_.back() == '\r'))
        last_error_.pop_back();
    return code == CURLE_PARTIAL_FILE ? THttpResult::Truncated : THttpResult::Failed;
}

THttpResult THttpSession::GetText(std::string_view url, std::string* body)
{
    body->clear();
    return Get(url, [body](const char* data, size_t size) {
        body->append(data, size);
        return true;
    });
}

std::string HttpWireUrl(std::string_view url_cp1251)
{
    THttpUrlParts p = http_split_url(url_cp1251);
    std::string out = http_percent_encode(cp1251_to_utf8(p.head));
    size_t at = p.authority.rfind('@');
    std::string_view user = at == std::string_view::npos ? std::string_view() : p.authority.substr(0, at + 1);
    std::string_view host = at == std::string_view::npos ? p.authority : p.authority.substr(at + 1);
    out += http_percent_encode(cp1251_to_utf8(user));
    out += cp1251_to_utf8(host);
    out += http_percent_encode(cp1251_to_utf8(p.tail));
    return out;
}

std::string HttpRedactUrl(std::string_view url)
{
    THttpUrlParts p = http_split_url(url);
    size_t at = p.authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    std::string_view user = p.authority.substr(0, at);
    size_t colon = user.find(':');
    if (colon == std::string_view::npos) return std::string(url);
    std::string out(p.head);
    out += user.substr(0, colon + 1);
    out += "***";
    out += p.authority.substr(at);
    out += p.tail;
    return out;
}
