// kyv_login_standin: answers the login window's request for a few accounts
// on 127.0.0.1, as the network's login web service would.
//
//   kyv_login_standin --accounts FILE [--port N] [--port-file FILE]
//
// The accounts file (not readable by group or others) has one account per
// line: login password userid serverpassword-hex [status [url]]; empty
// lines and lines starting with '#' are skipped. A GET of /auth?login=..&pwd=..
// (the password as two hex digits per byte) is answered with the fields the
// client reads: status, kyvid, spwd (the server password scrambled with the
// machine identifier, as hex) and rights; a wrong password or an unknown
// login gets WRONG_PWD; the optional status column answers that status
// instead (with "url" for NOTMEMBER). The demo network's web pages (the
// portfolio, the web profile, password recovery and registration: /portfolio,
// /profile, /restore, /register) are answered with a small page each. One
// request per connection; requests above a few KB are refused; one log line
// per request, without password or query.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "SDK/UnitPath.h"

namespace {

constexpr size_t kMaxRequest = 4096;
constexpr int kReadTimeoutMs = 5000;

struct Account {
  std::string password;
  unsigned long userid = 0;
  std::string server_password;  // bytes
  std::string status;           // empty: answer by the password
  std::string url;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool FromHex(const std::string& hex, std::string* out) {
  out->clear();
  if (hex.size() % 2) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int a = HexValue(hex[i]), b = HexValue(hex[i + 1]);
    if (a < 0 || b < 0) return false;
    out->push_back(static_cast<char>(a * 16 + b));
  }
  return true;
}

// Form decoding of a query value: '+' is a blank, %XX a byte.
std::string FormDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool ReadAccounts(const std::string& path, std::map<std::string, Account>* accounts, std::string* error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    *error = path + ": readable by group or others (chmod 600 it)";
    return false;
  }
  std::ifstream in(path);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string login, hex, id;
    Account a;
    if (!(fields >> login >> a.password >> id >> hex) || !FromHex(hex, &a.server_password) ||
        id.find_first_not_of("0123456789") != std::string::npos) {
      *error = path + ":" + std::to_string(n) + ": expected login password userid serverpassword-hex";
      return false;
    }
    a.userid = std::stoul(id);
    fields >> a.status >> a.url;
    (*accounts)[login] = a;
  }
  return true;
}

std::string Field(const std::string& key, const std::string& value) {
  return "<" + key + ">" + value + "</" + key + ">";
}

std::string Answer(const std::map<std::string, Account>& accounts, const std::string& login,
                   const std::string& password, std::string* logged) {
  auto it = accounts.find(login);
  if (it == accounts.end() || it->second.password != password) {
    *logged = "WRONG_PWD";
    return Field("status", "WRONG_PWD");
  }
  const Account& a = it->second;
  if (!a.status.empty() && a.status != "OK") {
    *logged = a.status;
    std::string body = Field("status", a.status);
    if (!a.url.empty()) body += Field("url", a.url);
    return body;
  }
  *logged = "OK";
  return Field("status", "OK") + Field("kyvid", std::to_string(a.userid)) +
         Field("spwd", StrToHexText(ScrambleWithMachineId(a.server_password))) + Field("rights", "user");
}

void Send(int fd, int code, const char* reason, const std::string& body,
          const char* type = "text/xml; charset=windows-1251") {
  std::string head = "HTTP/1.0 " + std::to_string(code) + " " + reason + "\r\nContent-Type: " + type +
                     "\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  std::string all = head + body;
  size_t off = 0;
  while (off < all.size()) {
    ssize_t w = send(fd, all.data() + off, all.size() - off, MSG_NOSIGNAL);
    if (w <= 0) return;
    off += static_cast<size_t>(w);
  }
}

// The demo network's web pages by path (UTF-8 titles); nullptr for others.
const char* PageTitle(const std::string& path) {
  static const std::pair<const char*, const char*> kPages[] = {
      {"/portfolio", "Личный портфель"},
      {"/profile", "Мой Вэб"},
      {"/restore", "Восстановление пароля"},
      {"/register", "Регистрация"},
  };
  for (const auto& [p, title] : kPages)
    if (path == p) return title;
  return nullptr;
}

std::string Page(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head>\n<body><h1>" + title +
         "</h1><p>Страница демонстрационной сети: настоящую страницу показывает веб-сервис "
         "сети.</p></body></html>\n";
}

void Serve(int fd, const std::map<std::string, Account>& accounts) {
  std::string req;
  char buf[1024];
  while (req.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kReadTimeoutMs) <= 0) return;
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r <= 0) return;
    req.append(buf, static_cast<size_t>(r));
    if (req.size() > kMaxRequest) {
      Send(fd, 413, "Request Entity Too Large", "");
      fprintf(stderr, "standin: request over %zu bytes refused\n", kMaxRequest);
      // Closing with unread bytes would reset the connection and could
      // drop the answer: the rest is read (a bounded amount) and dropped.
      shutdown(fd, SHUT_WR);
      size_t drained = 0;
      pollfd d{fd, POLLIN, 0};
      while (drained < 16 * kMaxRequest && poll(&d, 1, 200) > 0) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        drained += static_cast<size_t>(n);
      }
      return;
    }
  }
  std::string line = req.substr(0, req.find("\r\n"));
  std::istringstream words(line);
  std::string method, target;
  words >> method >> target;
  std::string path = target.substr(0, target.find('?'));
  if (method == "GET") {
    if (const char* title = PageTitle(path)) {
      Send(fd, 200, "OK", Page(title), "text/html; charset=utf-8");
      fprintf(stderr, "standin: page %s\n", path.c_str());
      return;
    }
  }
  if (method != "GET" || path != "/auth") {
    Send(fd, 404, "Not Found", "");
    fprintf(stderr, "standin: %s %s -> 404\n", method.c_str(), path.c_str());
    return;
  }
  std::string login, pwd_hex;
  size_t q = target.find('?');
  std::string query = q == std::string::npos ? "" : target.substr(q + 1);
  std::istringstream parts(query);
  std::string part;
  while (std::getline(parts, part, '&')) {
    size_t eq = part.find('=');
    std::string key = part.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : FormDecode(part.substr(eq + 1));
    if (key == "login") login = value;
    if (key == "pwd") pwd_hex = value;
  }
  std::string password;
  std::string logged;
  std::string body;
  if (!FromHex(pwd_hex, &password)) {
    logged = "WRONG_PWD (password not hex)";
    body = Field("status", "WRONG_PWD");
  } else {
    body = Answer(accounts, login, password, &logged);
  }
  Send(fd, 200, "OK", body);
  // The login name is shown as hex so that no byte of it can upset the log.
  fprintf(stderr, "standin: login %s -> %s\n", StrToHexText(login).c_str(), logged.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string accounts_path, port_file;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--accounts" && i + 1 < argc) accounts_path = argv[++i];
    else if (a == "--port" && i + 1 < argc) port = atoi(argv[++i]);
    else if (a == "--port-file" && i + 1 < argc) port_file = argv[++i];
    else {
      fprintf(stderr, "usage: %s --accounts FILE [--port N] [--port-file FILE]\n", argv[0]);
      return 2;
    }
  }
  if (accounts_path.empty() || port < 0 || port > 65535) {
    fprintf(stderr, "usage: %s --accounts FILE [--port N] [--port-file FILE]\n", argv[0]);
    return 2;
  }
  std::map<std::string, Account> accounts;
  std::string error;
  if (!ReadAccounts(accounts_path, &accounts, &error)) {
    fprintf(stderr, "standin: %s\n", error.c_str());
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 16) != 0) {
    fprintf(stderr, "standin: bind/listen on 127.0.0.1:%d: %s\n", port, strerror(errno));
    return 1;
  }
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  if (!port_file.empty()) {
    std::string tmp = port_file + ".tmp";
    FILE* f = fopen(tmp.c_str(), "w");
    if (!f || fprintf(f, "%d\n", port) < 0 || fclose(f) != 0 || rename(tmp.c_str(), port_file.c_str()) != 0) {
      fprintf(stderr, "standin: cannot write %s\n", port_file.c_str());
      return 1;
    }
  }
  fprintf(stderr, "standin: listening on 127.0.0.1:%d with %zu accounts\n", port, accounts.size());
  for (;;) {
    int c = accept(s, nullptr, nullptr);
    if (c < 0) {
      if (errno == EINTR) continue;
      fprintf(stderr, "standin: accept: %s\n", strerror(errno));
      continue;
    }
    Serve(c, accounts);
    close(c);
  }
}
