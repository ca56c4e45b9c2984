// libFuzzer target for the reader of an HTTPS proxy's answer to the tunnel
// request, and for the Digest challenge that answer may carry. The proxy's
// bytes come from the accepted end of a loopback connection, closed for
// writing behind them, so the reader ends with an answer or an exception;
// the caps on lines, headers and body must hold whatever the proxy says.
//
// Input: the proxy's byte stream.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "session/DigestAuth.h"
#include "session/IdBaseClient.h"
#include "session/TcpSocket.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Inputs above this are skipped: the socket buffers must take the whole
// stream before the reader starts.
constexpr size_t kMaxInput = 64 * 1024;
// Every read ends at once (the stream is closed behind the data); the time
// limit only guards the fuzzer against a hang should that ever change.
constexpr int kTimeoutMs = 2000;

int listener = -1;
int port = 0;

bool listen_on_loopback() {
  listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 4) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return false;
  port = ntohs(a.sin_port);
  return true;
}

bool feed(int fd, const uint8_t* data, size_t size) {
  const int buf = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  size_t at = 0;
  while (at < size) {
    const ssize_t n = send(fd, data + at, size - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return shutdown(fd, SHUT_WR) == 0;
}

// Closes with a reset, so the thousands of connections of a run leave no
// TIME_WAIT behind to use up the loopback ports.
void abort_close(int fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}

void check_answer(const THttpHeader& h, size_t size) {
  check(h.FirstLine.size() <= kMaxHttpLine);
  check(h.Tags.size() <= kMaxHttpHeaders);
  check(h.Body.size() <= kMaxHttpBody && h.Body.size() <= size);
  for (const THttpTagVal& t : h.Tags) {
    check(t.Name.size() <= kMaxHttpLine && t.Value.size() <= kMaxHttpLine);
    check(t.Kind == THttpHeader::KindOf(t.Name));
  }
  const int status = h.Status();
  check(status >= 0 && status <= 999);
  const std::string text = h.Text();
  const std::string log = h.LogText();
  if (!h.Has(4)) check(log == text);

  // The challenge a proxy sends is read and answered the way the tunnel
  // does it.
  const std::string challenge = h.ValueOf(2);
  const size_t blank = challenge.find(' ');
  const std::string params = blank == std::string::npos ? std::string() : challenge.substr(blank + 1);
  const TDigestChallenge ch = ParseDigestChallenge(params);
  check(ch.Realm.size() <= params.size() && ch.Nonce.size() <= params.size());
  std::string answer;
  if (BuildDigestAnswer(ch, "user", "secret", "", "CONNECT", "host:443", 1, "0a4f113b", answer))
    check(answer.size() > ch.Realm.size() + ch.Nonce.size() + ch.Opaque.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!listen_on_loopback()) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  TTcpSocket socket;
  try {
    socket.Connect("127.0.0.1", port, kTimeoutMs);
  } catch (const std::exception&) {
    __builtin_trap();  // the loopback listener is always there
  }
  const int proxy = accept(listener, nullptr, nullptr);
  check(proxy >= 0);
  if (!feed(proxy, data, size)) {
    abort_close(proxy);
    return 0;
  }
  try {
    const THttpHeader h = ReadHttpAnswer(socket, kTimeoutMs);
    check_answer(h, size);
  } catch (const std::exception&) {
    // A breach of a cap, a bad number or the end of the stream.
  }
  abort_close(proxy);
  return 0;
}
