// The benchmarks' login driver: a few threads, each keeping its share of the
// logins in flight over non-blocking sockets with one epoll set, so the
// client's own cost per login stays small beside the server's (a blocking
// thread per login costs a context switch per step of the exchange).
//
// A login is the same exchange as BenchConn::Login followed by GoOnline:
// the greeting, the login answer, the session handle asking for the full
// RSA exchange, the public key, the RSA login block, C_HSK, then the own
// status under RC4 until its C_CIPM with result 0. The connections stay open
// afterwards, as a user's would, and are handed back to the caller.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_load.h"
#include "bench/bench_net.h"
#include "bench/bench_stats.h"
#include "protocol/commands.h"
#include "protocol/crypto.h"
#include "protocol/frame_reader.h"
#include "protocol/rc4.h"
#include "protocol/wire.h"

namespace bench {

// A descriptor closed with its holder: the logged-in connections the driver
// hands back.
class OpenSocket {
 public:
  explicit OpenSocket(int fd) : fd_(fd) {}
  ~OpenSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenSocket(const OpenSocket&) = delete;
  OpenSocket& operator=(const OpenSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// What a run of the login driver measured.
struct LoginResult {
  size_t done = 0;                            // logins confirmed online
  double seconds = 0;                         // from the start to the last confirmation
  Latencies latency;                          // connect to the own status confirmed
  Latencies after_first_wave;                 // the same, of the logins started after the first
                                              // in_flight (which all start at once and queue)
  Latencies steps[BenchConn::kLoginSteps];    // the steps of BenchConn::kLoginStepNames
  int64_t client_cpu_ns = 0;                  // the driver's threads together
  std::vector<std::unique_ptr<OpenSocket>> online;  // the logged-in connections
  std::string error;                          // empty when every login succeeded
};

// The account and credentials of login i.
struct LoginAccount {
  uint32_t uid = 0;
  uint8_t password[16] = {};
  uint8_t machine_key[16] = {};
};

namespace login_detail {

enum class Step { kConnecting, kGreeting, kAnswer, kKey, kHsk, kOnline };

// One login in flight; touched by its thread only.
struct Flight {
  int fd = -1;
  Step step = Step::kConnecting;
  LoginAccount account;
  std::string in;    // received bytes not yet taken (plain before C_HSK, not used after)
  std::string out;   // bytes not yet taken by the socket (encrypted after C_HSK)
  bool want_out = false;
  uint8_t session_key[KYV_SK_LENGTH] = {};
  kyv_rc4 send{}, recv{};
  KyvFrameReader reader{KYV_FROM_SERVER};
  int64_t stage_ns[BenchConn::kLoginSteps + 1] = {};
  size_t index = 0;  // the login's place in the run

  ~Flight() {
    if (fd >= 0) ::close(fd);
  }
};

class Driver {
 public:
  // first_wave: the logins of the whole run that start at once.
  Driver(int port, size_t in_flight, size_t first_wave, std::atomic<size_t>* next, size_t total,
         const std::function<void(size_t, LoginAccount*)>* account_of, int64_t deadline_ns,
         std::atomic<bool>* failed)
      : port_(port), in_flight_(in_flight), first_wave_(first_wave), next_(next), total_(total),
        account_of_(account_of), deadline_ns_(deadline_ns), failed_(failed) {}

  void Run() {
    const int64_t cpu0 = thread_cpu_ns();
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    if (ep_ < 0) return Fail(std::string("epoll_create1: ") + strerror(errno));
    size_t active = 0;
    while (active < in_flight_ && StartNext()) ++active;
    epoll_event evs[256];
    while (active > 0 && error_.empty()) {
      if (failed_->load(std::memory_order_relaxed)) break;
      if (steady_ns() > deadline_ns_) {
        Fail("logins not done before the deadline");
        break;
      }
      int n = epoll_wait(ep_, evs, 256, 100);
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail(std::string("epoll_wait: ") + strerror(errno));
        break;
      }
      for (int i = 0; i < n && error_.empty(); ++i) {
        Flight* f = static_cast<Flight*>(evs[i].data.ptr);
        const int r = Handle(*f, evs[i].events);
        if (r < 0) break;
        if (r == 1) {
          Finish(f);
          if (StartNext()) continue;
          --active;
        }
      }
    }
    ::close(ep_);
    flights_.clear();
    cpu_ns = thread_cpu_ns() - cpu0;
  }

  std::string error_;
  int64_t cpu_ns = 0;
  int64_t last_done_ns = 0;
  std::vector<double> latency_ms;
  std::vector<double> after_first_wave_ms;
  std::vector<double> step_ms[BenchConn::kLoginSteps];
  std::vector<std::unique_ptr<OpenSocket>> online;

 private:
  void Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    failed_->store(true);
  }
  int Bad(const Flight& f, const std::string& why) {
    Fail("login of user " + std::to_string(f.account.uid) + ": " + why);
    return -1;
  }

  // Starts the next login of the run, if any is left.
  bool StartNext() {
    const size_t i = next_->fetch_add(1);
    if (i >= total_) return false;
    auto f = std::make_unique<Flight>();
    (*account_of_)(i, &f->account);
    f->index = i;
    f->stage_ns[0] = steady_ns();
    f->fd = loopback_connect(port_, /*non_blocking=*/true);
    if (f->fd < 0) {
      Bad(*f, std::string("connect: ") + strerror(errno));
      return false;
    }
    epoll_event ev{};
    ev.events = EPOLLOUT;  // the connect's end
    ev.data.ptr = f.get();
    if (epoll_ctl(ep_, EPOLL_CTL_ADD, f->fd, &ev) != 0) {
      Fail(std::string("epoll_ctl: ") + strerror(errno));
      return false;
    }
    f->want_out = true;
    flights_.push_back(std::move(f));
    return true;
  }

  // A login confirmed online: its figures are kept, its socket handed on.
  void Finish(Flight* f) {
    const int64_t now = steady_ns();
    f->stage_ns[BenchConn::kLoginSteps] = now;
    last_done_ns = std::max(last_done_ns, now);
    latency_ms.push_back(static_cast<double>(now - f->stage_ns[0]) / 1e6);
    if (f->index >= first_wave_) after_first_wave_ms.push_back(latency_ms.back());
    for (int k = 0; k < BenchConn::kLoginSteps; ++k)
      step_ms[k].push_back(static_cast<double>(f->stage_ns[k + 1] - f->stage_ns[k]) / 1e6);
    epoll_ctl(ep_, EPOLL_CTL_DEL, f->fd, nullptr);
    online.push_back(std::make_unique<OpenSocket>(f->fd));
    f->fd = -1;
    auto it = std::find_if(flights_.begin(), flights_.end(), [f](const auto& p) { return p.get() == f; });
    if (it != flights_.end()) {
      std::swap(*it, flights_.back());
      flights_.pop_back();
    }
  }

  // Handles readiness of one login: 1 when it is online, 0 to wait for
  // more, -1 on a failure (in error_).
  int Handle(Flight& f, uint32_t events) {
    if (f.step == Step::kConnecting) {
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(f.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) return Bad(f, std::string("connect: ") + strerror(err));
      f.stage_ns[1] = steady_ns();
      f.step = Step::kGreeting;
      return Flush(f) ? 0 : -1;
    }
    if ((events & EPOLLOUT) != 0 && !Flush(f)) return -1;
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) == 0) return 0;
    char buf[4096];
    for (;;) {
      ssize_t r = ::recv(f.fd, buf, sizeof buf, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (r == 0) return Bad(f, "connection closed by the server");
      if (r < 0) return Bad(f, std::string("recv: ") + strerror(errno));
      if (f.step == Step::kOnline) {
        kyv_rc4_crypt(&f.recv, reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(r));
        f.reader.Feed(buf, static_cast<size_t>(r));
      } else {
        f.in.append(buf, static_cast<size_t>(r));
      }
      if (static_cast<size_t>(r) < sizeof buf) break;
    }
    return Advance(f);
  }

  // Looks at the head of f.in: 1 when it is the command byte cmd with at
  // least `need` bytes received, 0 when more must arrive, -1 on anything
  // else (a C_ERROR with its code, or another command).
  int Head(Flight& f, int cmd, size_t need, const char* after) {
    if (f.in.empty()) return 0;
    const int got = static_cast<uint8_t>(f.in[0]);
    if (got == cmd) return f.in.size() >= need ? 1 : 0;
    if (got == C_ERROR) {
      if (f.in.size() < 5) return 0;
      return Bad(f, std::string("login refused after the ") + after + " with C_ERROR " +
                        std::to_string(kyv_get_u32(f.in.data() + 1)));
    }
    return Bad(f, std::string("expected ") + kyv_cmd_name(cmd) + " after the " + after + ", got " + kyv_cmd_name(got));
  }

  // Moves the login on as far as the received bytes allow.
  int Advance(Flight& f) {
    for (;;) {
      switch (f.step) {
        case Step::kConnecting:
          return 0;
        case Step::kGreeting: {
          if (f.in.size() < 1 + KYV_HELLO_BODY) return 0;
          if (static_cast<uint8_t>(f.in[0]) != C_HELLO) return Bad(f, "greeting is not C_HELLO");
          f.in.erase(0, 1 + KYV_HELLO_BODY);
          f.stage_ns[2] = steady_ns();
          std::string answer;
          kyv_put_u32(answer, KYV_PROTO_SECURE);
          kyv_put_u32(answer, f.account.uid);
          kyv_put_u32(answer, kClientBuild);
          if (!Send(f, answer)) return -1;
          f.step = Step::kAnswer;
          break;
        }
        case Step::kAnswer: {
          const int r = Head(f, C_OK, 1, "login answer");
          if (r <= 0) return r;
          f.in.erase(0, 1);
          f.stage_ns[3] = steady_ns();
          std::string handle;
          kyv_put_u32(handle, kNoSessionHandle);
          if (!Send(f, handle)) return -1;
          f.step = Step::kKey;
          break;
        }
        case Step::kKey: {
          const int r = Head(f, C_PUBLICKEY, 5, "session handle");
          if (r <= 0) return r;
          const uint32_t n = kyv_get_u32(f.in.data() + 1);
          if (n < KYV_RSA_MODULUS_MIN || n > KYV_RSA_MODULUS_MAX)
            return Bad(f, "public key of " + std::to_string(n) + " bytes");
          if (f.in.size() < 5 + n) return 0;
          f.stage_ns[4] = steady_ns();
          uint8_t auth[KYV_AUTHDATA_LEN];
          memcpy(auth, f.account.password, 16);
          memcpy(auth + 16, f.account.machine_key, 16);
          if (kyv_random_bytes(f.session_key, sizeof f.session_key) != 0)
            return Bad(f, "random generator failed");
          std::string block = kyv_login_block(auth, f.session_key);
          std::string enc, err;
          // The server's key is the same for every login: it is made once
          // per thread, and again only when another modulus comes.
          if (!pub_ || pub_modulus_.compare(0, std::string::npos, f.in.data() + 5, n) != 0) {
            pub_.reset(kyv_rsa_public_new(f.in.data() + 5, n, &err));
            if (!pub_) return Bad(f, "RSA key refused: " + err);
            pub_modulus_.assign(f.in.data() + 5, n);
          }
          if (kyv_rsa_encrypt_public(pub_.get(), block.data(), block.size(), &enc, &err) < 0)
            return Bad(f, "RSA encryption failed: " + err);
          f.in.erase(0, 5 + n);
          std::string frame;
          kyv_put_u32(frame, static_cast<uint32_t>(enc.size()));
          frame += enc;
          f.stage_ns[5] = steady_ns();
          if (!Send(f, frame)) return -1;
          f.step = Step::kHsk;
          break;
        }
        case Step::kHsk: {
          const int r = Head(f, C_HSK, 5, "RSA login block");
          if (r <= 0) return r;
          f.in.erase(0, 5);
          f.stage_ns[6] = steady_ns();
          kyv_rc4_init(&f.send, f.session_key, sizeof f.session_key);
          kyv_rc4_init(&f.recv, f.session_key, sizeof f.session_key);
          f.step = Step::kOnline;
          // Whatever came after C_HSK is under RC4 already.
          if (!f.in.empty()) {
            kyv_rc4_crypt(&f.recv, reinterpret_cast<uint8_t*>(f.in.data()), f.in.size());
            f.reader.Feed(f.in.data(), f.in.size());
            f.in.clear();
          }
          kyv_record status{{0, 0, 0, kOwnStatusType, 0, 0}, "OnLine"};
          std::string wire;
          kyv_record_append(wire, status);
          std::string_view payload(wire.data() + 4, wire.size() - 4);
          if (!Send(f, kyv_counted_frame(C_SIPM, payload, false))) return -1;
          break;
        }
        case Step::kOnline: {
          kyv_frame fr;
          const int r = f.reader.Next(fr);
          if (r == 0) return 0;
          if (r < 0) return Bad(f, "bad frame from the server (" + std::to_string(r) + ")");
          if (fr.cmd == C_CIPM) {
            const kyv_confirm c = kyv_confirm_decode(fr.body.data());
            if (c.w[3] != 0) return Bad(f, "own status refused with " + std::to_string(c.w[3]));
            return 1;
          }
          return Bad(f, "unexpected frame " + kyv_cmd_name(fr.cmd) + " while waiting for C_CIPM");
        }
      }
    }
  }

  // Queues bytes (encrypted once the session key is in use) and sends what
  // the socket takes.
  bool Send(Flight& f, std::string bytes) {
    if (f.step == Step::kHsk || f.step == Step::kOnline)
      kyv_rc4_crypt(&f.send, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    f.out += bytes;
    return Flush(f);
  }

  bool Flush(Flight& f) {
    while (!f.out.empty()) {
      ssize_t w = ::send(f.fd, f.out.data(), f.out.size(), MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (w <= 0) return Bad(f, std::string("send: ") + (w < 0 ? strerror(errno) : "nothing sent")) == 0;
      f.out.erase(0, static_cast<size_t>(w));
    }
    const bool want = !f.out.empty();
    if (want != f.want_out || f.step == Step::kGreeting) {
      epoll_event ev{};
      ev.events = want ? (EPOLLIN | EPOLLOUT) : static_cast<uint32_t>(EPOLLIN);
      ev.data.ptr = &f;
      epoll_ctl(ep_, EPOLL_CTL_MOD, f.fd, &ev);
      f.want_out = want;
    }
    return true;
  }

  int port_;
  size_t in_flight_;
  size_t first_wave_;
  std::atomic<size_t>* next_;
  size_t total_;
  const std::function<void(size_t, LoginAccount*)>* account_of_;
  int64_t deadline_ns_;
  std::atomic<bool>* failed_;
  int ep_ = -1;
  std::vector<std::unique_ptr<Flight>> flights_;
  std::unique_ptr<kyv_rsa_public, void (*)(kyv_rsa_public*)> pub_{nullptr, kyv_rsa_public_free};
  std::string pub_modulus_;
};

}  // namespace login_detail

// Logs in `total` accounts (account_of gives login i's) against
// 127.0.0.1:port, `in_flight` at a time, from `threads` threads, until all
// are online or the deadline passed (then out->error says why).
inline void run_logins(int port, size_t total, size_t in_flight, int threads,
                       const std::function<void(size_t, LoginAccount*)>& account_of,
                       std::chrono::steady_clock::time_point deadline, LoginResult* out) {
  threads = std::max(1, std::min<int>(threads, static_cast<int>(std::max<size_t>(1, in_flight))));
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const int64_t deadline_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  std::vector<std::unique_ptr<login_detail::Driver>> drivers;
  for (int t = 0; t < threads; ++t) {
    const size_t share = in_flight / static_cast<size_t>(threads) +
                         (static_cast<size_t>(t) < in_flight % static_cast<size_t>(threads) ? 1 : 0);
    drivers.push_back(std::make_unique<login_detail::Driver>(port, std::max<size_t>(1, share), in_flight, &next, total,
                                                             &account_of, deadline_ns, &failed));
  }
  const int64_t t0 = steady_ns();
  std::vector<std::thread> ths;
  for (auto& d : drivers) ths.emplace_back([&d] { d->Run(); });
  for (std::thread& t : ths) t.join();
  int64_t last = t0;
  for (auto& d : drivers) {
    if (out->error.empty() && !d->error_.empty()) out->error = d->error_;
    out->client_cpu_ns += d->cpu_ns;
    out->latency.AddAll(d->latency_ms);
    out->after_first_wave.AddAll(d->after_first_wave_ms);
    for (int k = 0; k < BenchConn::kLoginSteps; ++k) out->steps[k].AddAll(d->step_ms[k]);
    for (auto& s : d->online) out->online.push_back(std::move(s));
    last = std::max(last, d->last_done_ns);
  }
  out->done = out->online.size();
  out->seconds = static_cast<double>(last - t0) / 1e9;
}

}  // namespace bench
