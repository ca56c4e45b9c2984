// A small blocking client of the message server for the benchmarks: the
// RSA-protected login with RC4 afterwards, the own status that brings a user
// online, records sent with C_SIPM and records pushed with C_RIPM.
//
// Every wait ends at a deadline the caller gives, so a server that stops
// answering cannot hold a benchmark run. A failure leaves its reason in
// error(); the connection is of no further use then. One object belongs to
// one thread at a time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "bench/bench_net.h"
#include "protocol/commands.h"
#include "protocol/crypto.h"
#include "protocol/frame_reader.h"
#include "protocol/rc4.h"
#include "protocol/wire.h"

using bench_clock = std::chrono::steady_clock;

namespace bench {

constexpr uint32_t kClientBuild = 1;        // build number the client announces
constexpr uint32_t kNoSessionHandle = 0xFFFFFFFFu;  // "no kept session key": full RSA exchange
constexpr uint32_t kOwnStatusType = 1;      // type code of the own status object
constexpr size_t kReadChunk = 65536;        // bytes taken from the socket per read

class BenchConn {
 public:
  BenchConn() : reader_(KYV_FROM_SERVER) {}
  ~BenchConn() { Close(); }
  BenchConn(const BenchConn&) = delete;
  BenchConn& operator=(const BenchConn&) = delete;

  // Connects to 127.0.0.1:port, takes the greeting and logs in as uid with
  // the RSA exchange: the 16-byte password and the machine key travel under
  // the server's public key together with a fresh RC4 session key, which
  // encrypts everything afterwards. True when the server accepted it.
  bool Login(int port, uint32_t uid, const uint8_t password[16], const uint8_t machine_key[16],
             bench_clock::time_point deadline) {
    stages_[0] = bench_clock::now();
    if (!Connect(port)) return false;
    stages_[1] = bench_clock::now();
    std::string hello;
    if (!ReadExact(1 + KYV_HELLO_BODY, &hello, deadline)) return false;
    stages_[2] = bench_clock::now();
    if (static_cast<uint8_t>(hello[0]) != C_HELLO) return Fail("greeting is not C_HELLO");
    std::string answer;
    kyv_put_u32(answer, KYV_PROTO_SECURE);
    kyv_put_u32(answer, uid);
    kyv_put_u32(answer, kClientBuild);
    if (!SendRaw(answer) || !ExpectByte(C_OK, "login answer", deadline)) return false;
    stages_[3] = bench_clock::now();
    std::string handle;
    kyv_put_u32(handle, kNoSessionHandle);
    if (!SendRaw(handle) || !ExpectByte(C_PUBLICKEY, "session handle", deadline)) return false;
    std::string len_word, modulus;
    if (!ReadExact(4, &len_word, deadline)) return false;
    uint32_t n = kyv_get_u32(len_word.data());
    if (n < KYV_RSA_MODULUS_MIN || n > KYV_RSA_MODULUS_MAX)
      return Fail("public key of " + std::to_string(n) + " bytes");
    if (!ReadExact(n, &modulus, deadline)) return false;
    stages_[4] = bench_clock::now();

    uint8_t auth[KYV_AUTHDATA_LEN];
    memcpy(auth, password, 16);
    memcpy(auth + 16, machine_key, 16);
    uint8_t session_key[KYV_SK_LENGTH];
    if (kyv_random_bytes(session_key, sizeof session_key) != 0) return Fail("random generator failed");
    std::string block = kyv_login_block(auth, session_key);
    std::string enc, err;
    if (kyv_rsa_encrypt_with_modulus(modulus.data(), modulus.size(), block.data(), block.size(), &enc, &err) < 0)
      return Fail("RSA encryption failed: " + err);
    std::string frame;
    kyv_put_u32(frame, static_cast<uint32_t>(enc.size()));
    frame += enc;
    stages_[5] = bench_clock::now();
    if (!SendRaw(frame) || !ExpectByte(C_HSK, "RSA login block", deadline)) return false;
    std::string hsk;
    if (!ReadExact(4, &hsk, deadline)) return false;
    stages_[6] = bench_clock::now();
    kyv_rc4_init(&send_, session_key, sizeof session_key);
    kyv_rc4_init(&recv_, session_key, sizeof session_key);
    encrypted_ = true;
    return true;
  }

  // Sends the own status with data: the user comes online. True when the
  // server confirmed it with result 0.
  bool GoOnline(bench_clock::time_point deadline) {
    kyv_record status{{0, 0, 0, kOwnStatusType, 0, 0}, "OnLine"};
    if (!SendRecord(status)) return false;
    kyv_confirm c;
    if (!WaitConfirm(&c, deadline)) return false;
    if (c.w[3] != 0) return Fail("own status refused with " + std::to_string(c.w[3]));
    stages_[7] = bench_clock::now();
    return true;
  }

  // The steps of the last Login and GoOnline, each ending at a point on the
  // clock: connect, the greeting, the login answer's C_OK, the public key,
  // the client's own RSA encryption, the server's C_HSK, and the own status
  // confirmed.
  static constexpr int kLoginSteps = 7;
  static constexpr const char* kLoginStepNames[kLoginSteps] = {"connect", "greeting", "answer", "key",
                                                              "encrypt", "hsk", "online"};
  // The milliseconds of step i of the last login (0 <= i < kLoginSteps).
  double LoginStepMs(int i) const {
    return std::chrono::duration<double, std::milli>(stages_[i + 1] - stages_[i]).count();
  }

  // Sends a record with C_SIPM, compressed when the client would compress
  // it (long bodies).
  bool SendRecord(const kyv_record& r) {
    std::string wire;
    kyv_record_append(wire, r);
    std::string_view payload(wire.data() + 4, wire.size() - 4);  // the counted length replaces the size word
    return SendRaw(kyv_counted_frame(C_SIPM, payload, kyv_client_compresses(C_SIPM, payload.size())));
  }

  // Waits for the C_CIPM that answers the record just sent. A C_ERROR is
  // acknowledged and reported as a failure; any other frame is one too (the
  // benchmarks' senders get nothing pushed).
  bool WaitConfirm(kyv_confirm* out, bench_clock::time_point deadline) {
    kyv_frame f;
    if (!NextFrame(&f, deadline)) return false;
    if (f.cmd == C_CIPM) {
      *out = kyv_confirm_decode(f.body.data());
      return true;
    }
    if (f.cmd == C_ERROR) {
      uint32_t code = kyv_get_u32(f.body.data());
      std::string ack(1, static_cast<char>(C_ERROR));
      kyv_put_u32(ack, code);
      SendRaw(ack);
      return Fail("C_SIPM answered with C_ERROR " + std::to_string(code));
    }
    return Fail("unexpected frame " + kyv_cmd_name(f.cmd) + " while waiting for C_CIPM");
  }

  // Waits for the next pushed record (C_RIPM).
  bool WaitRipm(kyv_record* out, bench_clock::time_point deadline) {
    kyv_frame f;
    if (!NextFrame(&f, deadline)) return false;
    if (f.cmd != C_RIPM) return Fail("unexpected frame " + kyv_cmd_name(f.cmd) + " while waiting for C_RIPM");
    if (f.body.size() < KYV_RECORD_HEADER) return Fail("C_RIPM of " + std::to_string(f.body.size()) + " bytes");
    for (int i = 0; i < 6; ++i) out->w[i] = kyv_get_u32(f.body.data() + 4 * i);
    out->data.assign(f.body, KYV_RECORD_HEADER, std::string::npos);
    return true;
  }

  // Confirms a pushed record with C_CIPM, as the client does once it has
  // kept the record.
  bool Confirm(const kyv_record& r) {
    kyv_confirm c{{r.w[0], r.w[1], r.w[3], 0, r.w[0], r.w[1]}};
    return SendRaw(std::string(1, static_cast<char>(C_CIPM)) + kyv_confirm_encode(c));
  }

  // The next whole frame from the server.
  bool NextFrame(kyv_frame* f, bench_clock::time_point deadline) {
    for (;;) {
      int r = reader_.Next(*f);
      if (r == 1) return true;
      if (r < 0) return Fail("bad frame from the server (" + std::to_string(r) + ")");
      std::string chunk;
      if (!ReadSome(&chunk, deadline)) return false;
      reader_.Feed(chunk.data(), chunk.size());
    }
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Ends the connection in both directions without closing the descriptor,
  // so a thread blocked on it wakes up with "closed". May be called from
  // another thread than the owner's.
  void Shutdown() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }

  const std::string& error() const { return error_; }

  // Hands the logged-in connection over to another driver (the load
  // generator): its descriptor, both RC4 states and the bytes read but not
  // yet taken as frames. The object holds no connection afterwards.
  int Release(kyv_rc4* send, kyv_rc4* recv, std::string* unread) {
    *send = send_;
    *recv = recv_;
    *unread = reader_.TakeUnread();
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  bench_clock::time_point stages_[kLoginSteps + 1];

  bool Connect(int port) {
    fd_ = loopback_connect(port, /*non_blocking=*/false);
    if (fd_ < 0) return Fail(std::string("connect: ") + strerror(errno));
    return true;
  }

  bool SendRaw(std::string bytes) {
    if (fd_ < 0) return Fail("not connected");
    if (encrypted_) kyv_rc4_crypt(&send_, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t w = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return Fail(std::string("send: ") + (w < 0 ? strerror(errno) : "nothing sent"));
      off += static_cast<size_t>(w);
    }
    return true;
  }

  // Waits until the socket is readable; false at the deadline.
  bool WaitReadable(bench_clock::time_point deadline) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - bench_clock::now()).count();
      if (left <= 0) return Fail("no answer before the deadline");
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return Fail(std::string("poll: ") + strerror(errno));
    }
  }

  // Reads exactly n bytes and not one more: the login exchange switches to
  // RC4 in the middle of the stream, so nothing of the encrypted part may be
  // read here.
  bool ReadExact(size_t n, std::string* out, bench_clock::time_point deadline) {
    out->clear();
    while (out->size() < n) {
      if (!WaitReadable(deadline)) return false;
      char buf[4096];
      size_t want = std::min(n - out->size(), sizeof buf);
      ssize_t r = ::recv(fd_, buf, want, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) return Fail("connection closed by the server");
      if (r < 0) return Fail(std::string("recv: ") + strerror(errno));
      out->append(buf, static_cast<size_t>(r));
    }
    if (encrypted_) kyv_rc4_crypt(&recv_, reinterpret_cast<uint8_t*>(out->data()), out->size());
    return true;
  }

  // Reads whatever has arrived (at least one byte), decrypted.
  bool ReadSome(std::string* out, bench_clock::time_point deadline) {
    if (!WaitReadable(deadline)) return false;
    out->resize(kReadChunk);
    ssize_t r;
    do {
      r = ::recv(fd_, out->data(), out->size(), 0);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return Fail("connection closed by the server");
    if (r < 0) return Fail(std::string("recv: ") + strerror(errno));
    out->resize(static_cast<size_t>(r));
    if (encrypted_) kyv_rc4_crypt(&recv_, reinterpret_cast<uint8_t*>(out->data()), out->size());
    return true;
  }

  // Reads one command byte during the login; a C_ERROR carries the code.
  bool ExpectByte(int cmd, const char* after, bench_clock::time_point deadline) {
    std::string b;
    if (!ReadExact(1, &b, deadline)) return Fail(error_ + " (after the " + after + ")");
    int got = static_cast<uint8_t>(b[0]);
    if (got == cmd) return true;
    if (got == C_ERROR) {
      std::string code;
      if (ReadExact(4, &code, deadline))
        return Fail(std::string("login refused after the ") + after + " with C_ERROR " +
                    std::to_string(kyv_get_u32(code.data())));
    }
    return Fail(std::string("expected ") + kyv_cmd_name(cmd) + " after the " + after + ", got " + kyv_cmd_name(got));
  }

  bool Fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  int fd_ = -1;
  bool encrypted_ = false;
  kyv_rc4 send_{}, recv_{};
  KyvFrameReader reader_;
  std::string error_;
};

}  // namespace bench
