// The HTTP gate: the server fetches allowed web pages for its clients.
#pragma once

#include <string>

struct client_data;

constexpr size_t KYV_HTTP_URL_MAX = 8192;        // longest URL a client may send
constexpr long KYV_HTTP_CONNECT_TIMEOUT_S = 10;  // connecting to the web server
constexpr long KYV_HTTP_TOTAL_TIMEOUT_S = 60;    // the whole fetch

// The C_HTTP step machine (network thread).
int HTTP_handle(client_data* c);
// 0 when the URL is allowed by `http_hosts`, else -3. The URL is judged on
// its parsed parts: scheme http or https, the exact host and port of an
// entry, and the entry's path as a prefix that ends on a "/" boundary.
// *normalized receives the URL as it will be fetched.
int check_http_host(const std::string& url, std::string* normalized);

// A fetch thread's handle (libcurl), made and freed by that thread.
void* http_handle_new();
void http_handle_free(void* handle);
// Fetches the URL into c->http_reply: 0, or -60 when the fetch failed or
// the reply is larger than a counted body may be. Fetch thread.
int http_fetch(void* handle, client_data* c, const std::string& url);
