// The HTTP gate. A connection that chose the gate in its login answer, or a
// logged-in client, sends a URL; the server fetches it with libcurl on a
// fetch thread when `http_hosts` allows it, and answers C_HTTP with the
// reply bytes.
//
// The URL of the login web service carries a password: no URL is ever
// written to the log, only its host.
#include "server/http_gate.h"

#include <curl/curl.h>
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "protocol/commands.h"
#include "protocol/results.h"
#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/executer.h"
#include "server/log.h"
#include "server/net.h"
#include "server/server.h"
#include "server/work.h"

namespace {

constexpr size_t kMaxEntries = 100;  // entries of http_hosts looked at

// The parts of a URL the gate judges.
struct url_parts {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case
  long port = 0;       // 0: not given
  std::string path;    // "/" at least
  std::string url;     // the whole URL as libcurl will fetch it
};

std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Parses a URL; one without a scheme is taken as http. false when it does
// not parse, or its scheme is neither http nor https.
bool parse_url(const std::string& text, url_parts* out) {
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_DEFAULT_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  auto part = [&](CURLUPart which, std::string* dst, unsigned flags) {
    char* v = nullptr;
    if (curl_url_get(u, which, &v, flags) != CURLUE_OK || v == nullptr) return false;
    dst->assign(v);
    curl_free(v);
    return true;
  };
  std::string port;
  ok = ok && part(CURLUPART_SCHEME, &out->scheme, 0) && part(CURLUPART_HOST, &out->host, 0) &&
       part(CURLUPART_URL, &out->url, 0);
  if (ok && !part(CURLUPART_PATH, &out->path, 0)) out->path.assign(1, '/');
  if (ok && part(CURLUPART_PORT, &port, 0)) out->port = strtol(port.c_str(), nullptr, 10);
  curl_url_cleanup(u);
  if (!ok) return false;
  out->scheme = lower(out->scheme);
  out->host = lower(out->host);
  if (out->path.empty()) out->path.assign(1, '/');
  return out->scheme == "http" || out->scheme == "https";
}

long effective_port(const url_parts& u, const std::string& scheme) {
  if (u.port != 0) return u.port;
  return scheme == "https" ? 443 : 80;
}

// The entry's path is a prefix of the URL's path that ends on a "/"
// boundary ("/api" allows "/api" and "/api/x", not "/apix").
bool path_allowed(const std::string& prefix, const std::string& path) {
  if (prefix.empty() || prefix == "/") return true;
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  if (path.size() == prefix.size()) return true;
  return prefix.back() == '/' || path[prefix.size()] == '/';
}

size_t write_cb(char* bytes, size_t size, size_t count, void* userdata) {
  auto* c = static_cast<client_data*>(userdata);
  size_t n = size * count;
  if (c->http_reply.size() + n > KYV_MAX_BODY) {
    log_msg(c, "WARNING: HTTP reply larger than %u bytes, fetch aborted", static_cast<unsigned>(KYV_MAX_BODY));
    return 0;
  }
  try {
    c->http_reply.append(bytes, n);
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR realloc(%d) failed: %s", static_cast<int>(c->http_reply.size() + n), strerror(ENOMEM));
    c->http_reply.clear();
    return 0;
  }
  return n;
}

// Sends the reply as one C_HTTP frame.
int send_reply(client_data* c) {
  c->cmd = C_HTTP;
  std::string reply;
  reply.swap(c->http_reply);
  if (kyv_sendbuf(c, reply.data(), static_cast<uint32_t>(reply.size())) != 0) return FINISH(c, -KYV_ERR_INTERNAL);
  return 0;
}

}  // namespace

int check_http_host(const std::string& url, std::string* normalized) {
  url_parts u;
  if (!parse_url(url, &u)) return -KYV_ERR_RIGHTS;
  size_t n = 0;
  for (const std::string& entry : kyv_conf.http_hosts) {
    if (n++ >= kMaxEntries) break;
    url_parts e;
    // An entry names a host with an optional scheme, port and path prefix.
    if (!parse_url(entry, &e)) continue;
    bool entry_has_scheme = entry.find("://") != std::string::npos;
    if (entry_has_scheme && e.scheme != u.scheme) continue;
    if (e.host != u.host) continue;
    if (effective_port(e, u.scheme) != effective_port(u, u.scheme)) continue;
    if (!path_allowed(e.path, u.path)) continue;
    *normalized = u.url;
    return 0;
  }
  return -KYV_ERR_RIGHTS;
}

void* http_handle_new() {
  CURL* h = curl_easy_init();
  return h;
}

void http_handle_free(void* handle) { curl_easy_cleanup(static_cast<CURL*>(handle)); }

int http_fetch(void* handle, client_data* c, const std::string& url) {
  CURL* h = static_cast<CURL*>(handle);
  curl_easy_reset(h);
  c->http_reply.clear();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, KYV_HTTP_CONNECT_TIMEOUT_S);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, KYV_HTTP_TOTAL_TIMEOUT_S);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(KYV_MAX_BODY));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, c);
  CURLcode r = curl_easy_perform(h);
  if (r != CURLE_OK) {
    char* host = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &host);
    url_parts u;
    log_msg(c, "WARNING: HTTP fetch from %s failed: %s", host && parse_url(host, &u) ? u.host.c_str() : "?",
            curl_easy_strerror(r));
    c->http_reply.clear();
    return -KYV_ERR_INTERNAL;
  }
  return 0;
}

int HTTP_handle(client_data* c) {
  LOG_AT(2, c, "HTTP_handle uid=%d", c->uid);
  switch (c->step) {
    case 1:
      return kyv_recv(c, 4);
    case 2: {
      uint32_t len = kyv_get_u32(c->rbuf.data());
      if (len == 0 || len > KYV_HTTP_URL_MAX) {
        log_msg(c, "CLIENT_ERROR: URL of %u bytes", len);
        return FINISH(c, -KYV_ERR_FORMAT);
      }
      c->secret_read = true;  // a URL may carry a password: never dumped
      return kyv_recv(c, len);
    }
    case 3: {
      std::string url(reinterpret_cast<const char*>(c->rbuf.data()), c->rwanted);
      std::string normalized;
      if (kyv_conf.http_hosts.empty() || check_http_host(url, &normalized) != 0) {
        url_parts u;
        log_msg(c, "USER_ERROR: HTTP gate refused a URL of host %s", parse_url(url, &u) ? u.host.c_str() : "?");
        // A gate connection has no login: after its one refusal it takes
        // nothing more.
        if (!c->logged_in) return kyv_refuse_and_end(c, -KYV_ERR_RIGHTS);
        return SENDERROR(c, -KYV_ERR_RIGHTS);
      }
      if (executer(c, C_HTTP, normalized.data(), normalized.size()) != 0) return FINISH(c, -KYV_ERR_INTERNAL);
      return 0;
    }
    case 4:
      if (c->job_result.load() != 0) return FINISH(c, -KYV_ERR_INTERNAL);
      return send_reply(c);
    case 5:
      if (!c->logged_in) return DISCONNECT(c);  // a gate connection serves one URL
      return READY(c);
    default:
      return FINISH(c, -KYV_ERR_INTERNAL);
  }
}
