// libFuzzer target for what the dispatch daemon reads from the message
// server: the greeting and login exchange, counted (and compressed) bodies,
// server commands that arrive while another answer is awaited, and
// multi-part answers. The server's bytes come through one end of a socket
// pair, closed for writing behind them, so every read ends with the data
// or with "connection lost"; what the client sends is read and dropped by
// a second thread, so the client's writes never fill the socket buffer.
//
// Input layout: byte 0 holds switches (bits 0..1: the entry point, bit 2:
// frame dumps in the log (debug level 2), bit 3: RC4 on the received bytes
// with a fixed key), byte 1 the command byte or the login protocol; the
// rest is the server's byte stream.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "dispatch/kyvclient.h"
#include "dispatch/log.h"
#include "protocol/commands.h"
#include "protocol/wire.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Inputs above this are skipped: the socket buffer must take the whole
// stream before the client reads it.
constexpr size_t kMaxInput = 64 * 1024;

const uint32_t kProtocols[4] = {0x300, 0x301, 0x302, 1};

// The codes the reads may end with.
bool known_code(int r) {
  switch (r) {
    case KYV_RN_OK:
    case KYV_RN_BADCMD:
    case KYV_RN_LOGON:
    case KYV_RN_INTERNAL:
    case KYV_RN_IDLE:
    case KYV_RN_LOST:
    case KYV_RN_INTERRUPTED:
    case KYV_RN_END:
    case KYV_RN_ERROR:
    case KYV_RN_PROTO:
      return true;
    default:
      return false;
  }
}

size_t blocks_seen = 0;

int count_block(server_conn*, int, const uint8_t* block, size_t size) {
  check(size <= KYV_MAX_BODY);
  if (size > 0) check(block != nullptr);
  ++blocks_seen;
  return 0;
}

// Writes the stream into the server's end and closes it for writing. The
// socket buffer takes the whole input (kMaxInput), so it is all there
// before the client starts reading.
bool feed(int fd, const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    const ssize_t n = send(fd, data + at, size - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return shutdown(fd, SHUT_WR) == 0;
}

// Reads and drops what the client sends until the client's end is closed.
void drain(int fd) {
  char sink[4096];
  while (recv(fd, sink, sizeof sink, 0) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A closed stream ends every read at once; the limit only guards the
  // fuzzer against a hang should that ever change.
  kyv_idle_ms = 2000;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kMaxInput) return 0;
  const int entry = data[0] & 3;
  log_debug_level = (data[0] & 4) != 0 ? 2 : 0;
  const bool rc4 = (data[0] & 8) != 0;
  const int arg = data[1];

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  const int buf = 1 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  if (!feed(fds[1], data + 2, size - 2)) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }

  std::thread sink(drain, fds[1]);

  server_conn conn;
  conn.sock = fds[0];
  conn.uid = 1001;
  conn.connected = 1;
  if (rc4) {
    static const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    conn.rc4_on = 1;
    kyv_rc4_init(&conn.rc4_recv, key, sizeof key);
    kyv_rc4_init(&conn.rc4_send, key, sizeof key);
  }

  int r = 0;
  switch (entry) {
    case 0: {
      std::string body;
      r = recv_frame(&conn, &body);
      check(body.size() <= KYV_MAX_BODY);
      if (r == 0 && (size - 2 < 4 || (kyv_get_u32(data + 2) & KYV_COMPRESSED) == 0) && !rc4)
        check(body.size() + 4 <= size - 2);
      break;
    }
    case 1:
      r = kyv_globalcommand(&conn, arg);
      check(conn.held_record.size() <= KYV_MAX_BODY);
      break;
    case 2:
      blocks_seen = 0;
      r = kyv_recv_data(&conn, arg, count_block);
      check(blocks_seen * 5 <= size - 2);  // a command byte and a length word each
      break;
    case 3: {
      static const uint8_t auth[32] = {'a', 'u', 't', 'h'};
      kyv_kept_login kept;
      conn.rc4_on = 0;
      conn.proto = kProtocols[arg & 3];
      if ((arg & 4) != 0) kept.hsk = 77;
      r = kyv_auth(&conn, (arg & 8) != 0 ? &kept : nullptr, auth);
      break;
    }
  }
  check(known_code(r));
  check(conn.bytes_received >= 0 && static_cast<size_t>(conn.bytes_received) <= size - 2);

  if (conn.sock >= 0) close(conn.sock);
  sink.join();
  close(fds[1]);
  return 0;
}
