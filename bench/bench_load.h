// The benchmarks' load generator: a few threads, each driving its share of
// the sender/recipient pairs over non-blocking sockets with one epoll set,
// so the client's own cost per message stays small beside the server's
// (a blocking thread per connection costs a context switch per frame).
//
// A pair's sender sends personal messages with C_SIPM, at most `window` of
// them unconfirmed (C_CIPM) or not yet received; its recipient confirms
// every C_RIPM at once. The connections come logged in (BenchConn::Release)
// or from the bare relay (bench_relay.h), which speaks the same frames.
#pragma once

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_stats.h"
#include "protocol/commands.h"
#include "protocol/frame_reader.h"
#include "protocol/rc4.h"
#include "protocol/wire.h"

namespace bench {

constexpr size_t kLoadBodyHeader = 8;   // sequence number and pair index at the start of a body
constexpr uint32_t kLoadPersonalType = 4;
constexpr size_t kLoadReadChunk = 65536;

// CPU time of the calling thread in nanoseconds.
inline int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

inline int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Run time of each thread of a process, summed by thread name, in
// nanoseconds (from /proc/PID/task/*/schedstat). Empty when unreadable.
inline std::map<std::string, int64_t> process_thread_ns(pid_t pid) {
  std::map<std::string, int64_t> out;
  std::string base = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(base.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string dir = base + "/" + e->d_name;
    std::ifstream comm(dir + "/comm"), sched(dir + "/schedstat");
    std::string name;
    int64_t ns = 0;
    if (std::getline(comm, name) && (sched >> ns)) out[name] += ns;
  }
  closedir(d);
  return out;
}

// The difference of two readings of process_thread_ns.
inline std::map<std::string, int64_t> thread_ns_since(const std::map<std::string, int64_t>& before,
                                                      const std::map<std::string, int64_t>& after) {
  std::map<std::string, int64_t> out;
  for (const auto& [name, ns] : after) {
    auto it = before.find(name);
    out[name] = ns - (it == before.end() ? 0 : it->second);
  }
  return out;
}

// One non-blocking connection of the load generator.
struct LoadConn {
  int fd = -1;
  bool encrypted = false;
  kyv_rc4 send{}, recv{};
  KyvFrameReader reader{KYV_FROM_SERVER};
  std::string out;     // encrypted bytes not yet taken by the socket
  bool want_out = false;  // EPOLLOUT is asked for
  void* slot = nullptr;   // the generator's epoll tag of this connection

  LoadConn() = default;
  LoadConn(const LoadConn&) = delete;
  LoadConn& operator=(const LoadConn&) = delete;
  ~LoadConn() {
    if (fd >= 0) ::close(fd);
  }
};

// A sender and its recipient, with the users they are.
struct LoadPair {
  uint32_t sender_uid = 0, recipient_uid = 0;
  std::unique_ptr<LoadConn> sender, recipient;
};

// What a run of the load generator measured.
struct LoadResult {
  size_t messages = 0;        // received by their recipients
  double seconds = 0;         // from the start to the last receipt
  Latencies deliver, confirm; // C_SIPM to C_RIPM at the recipient, and to the sender's C_CIPM
  int64_t client_cpu_ns = 0;  // the generator's threads together
  std::string error;          // empty when every message arrived and was confirmed
};

namespace load_detail {

// State of one pair during a run; touched by its thread only.
struct PairRun {
  LoadPair* pair = nullptr;
  size_t index = 0;
  size_t sent = 0, received = 0, confirmed = 0;
  std::deque<std::pair<uint32_t, int64_t>> unconfirmed;  // reference and send time, oldest first
  std::vector<int64_t> sent_ns;   // per message
  std::vector<char> seen;         // per message, at the recipient
  std::string body;               // the next body (its head rewritten per message)
  std::string frame;              // built per message, reused
};

struct Slot {
  PairRun* run;
  bool is_sender;
};

class Worker {
 public:
  Worker(std::vector<PairRun*> runs, size_t per_pair, size_t window, size_t body_size, int64_t deadline_ns,
         std::atomic<bool>* failed)
      : runs_(std::move(runs)), per_pair_(per_pair), window_(window), body_size_(body_size),
        deadline_ns_(deadline_ns), failed_(failed) {}

  void Run() {
    const int64_t cpu0 = thread_cpu_ns();
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    if (ep_ < 0) return Fail(std::string("epoll_create1: ") + strerror(errno));
    slots_.reserve(2 * runs_.size());
    for (PairRun* r : runs_) {
      slots_.push_back({r, true});
      slots_.push_back({r, false});
    }
    for (Slot& s : slots_) {
      LoadConn& c = conn_of(s);
      c.slot = &s;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.ptr = &s;
      if (epoll_ctl(ep_, EPOLL_CTL_ADD, c.fd, &ev) != 0) return Fail(std::string("epoll_ctl: ") + strerror(errno));
    }
    for (PairRun* r : runs_) {
      SendWhatMay(*r);
      // Bytes read during the login and not yet framed.
      for (bool sender : {true, false}) {
        Slot s{r, sender};
        if (!error_.empty() || !Frames(s)) break;
      }
    }
    epoll_event evs[256];
    while (error_.empty() && done_ < runs_.size() && !failed_->load()) {
      if (steady_ns() > deadline_ns_) {
        Fail(Progress("not every message arrived before the deadline"));
        break;
      }
      int n = epoll_wait(ep_, evs, 256, 100);
      if (n < 0 && errno != EINTR) {
        Fail(std::string("epoll_wait: ") + strerror(errno));
        break;
      }
      for (int i = 0; i < n && error_.empty(); ++i) {
        Slot& s = *static_cast<Slot*>(evs[i].data.ptr);
        if ((evs[i].events & EPOLLOUT) != 0 && !Flush(conn_of(s))) break;
        if ((evs[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0 && !Read(s)) break;
      }
    }
    ::close(ep_);
    cpu_ns = thread_cpu_ns() - cpu0;
  }

  std::string error_;
  int64_t cpu_ns = 0;
  std::vector<double> deliver_ms, confirm_ms;
  int64_t last_receipt_ns = 0;

 private:
  static LoadConn& conn_of(const Slot& s) { return s.is_sender ? *s.run->pair->sender : *s.run->pair->recipient; }

  void Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    failed_->store(true);
  }

  std::string Progress(const std::string& why) {
    for (PairRun* r : runs_) {
      if (r->received < per_pair_ || r->confirmed < per_pair_)
        return why + " (pair " + std::to_string(r->index) + ": " + std::to_string(r->sent) + " sent, " +
               std::to_string(r->received) + " received, " + std::to_string(r->confirmed) + " confirmed of " +
               std::to_string(per_pair_) + ")";
    }
    return why;
  }

  // Appends bytes for the connection (encrypting them) and tries to send.
  bool Queue(LoadConn& c, const char* p, size_t n) {
    const size_t at = c.out.size();
    c.out.append(p, n);
    if (c.encrypted) kyv_rc4_crypt(&c.send, reinterpret_cast<uint8_t*>(c.out.data() + at), n);
    return Flush(c);
  }

  bool Flush(LoadConn& c) {
    size_t off = 0;
    while (off < c.out.size()) {
      ssize_t w = ::send(c.fd, c.out.data() + off, c.out.size() - off, MSG_NOSIGNAL);
      if (w > 0) {
        off += static_cast<size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      Fail(std::string("send: ") + (w < 0 ? strerror(errno) : "nothing sent"));
      return false;
    }
    c.out.erase(0, off);
    const bool want = !c.out.empty();
    if (want != c.want_out) {
      c.want_out = want;
      epoll_event ev{};
      ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
      ev.data.ptr = c.slot;
      epoll_ctl(ep_, EPOLL_CTL_MOD, c.fd, &ev);
    }
    return true;
  }

  // Sends the pair's next messages while the window lets it.
  void SendWhatMay(PairRun& r) {
    while (r.sent < per_pair_ && r.sent - r.received < window_ && r.sent - r.confirmed < window_) {
      const size_t i = r.sent++;
      char head[kLoadBodyHeader];
      const uint32_t seq = static_cast<uint32_t>(i), idx = static_cast<uint32_t>(r.index);
      memcpy(head, &seq, 4);
      memcpy(head + 4, &idx, 4);
      r.body.replace(0, kLoadBodyHeader, head, kLoadBodyHeader);
      const uint32_t ref = static_cast<uint32_t>(i + 1);
      kyv_record rec{{ref, ref, r.pair->recipient_uid, kLoadPersonalType, 0, 0}, {}};
      rec.data = r.body;
      r.frame.clear();
      kyv_record_append(r.frame, rec);
      std::string_view payload(r.frame.data() + 4, r.frame.size() - 4);
      std::string wire = kyv_counted_frame(C_SIPM, payload, kyv_client_compresses(C_SIPM, payload.size()));
      const int64_t now = steady_ns();
      r.sent_ns[i] = now;
      r.unconfirmed.emplace_back(ref, now);
      if (!Queue(*r.pair->sender, wire.data(), wire.size())) return;
    }
  }

  bool Read(Slot& s) {
    LoadConn& c = conn_of(s);
    char buf[kLoadReadChunk];
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) {
      Fail(Progress(n == 0 ? "connection closed by the server" : std::string("recv: ") + strerror(errno)));
      return false;
    }
    if (c.encrypted) kyv_rc4_crypt(&c.recv, reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(n));
    c.reader.Feed(buf, static_cast<size_t>(n));
    return Frames(s);
  }

  // Takes every whole frame the connection's reader holds.
  bool Frames(Slot& s) {
    LoadConn& c = conn_of(s);
    PairRun& r = *s.run;
    kyv_frame f;
    for (;;) {
      int got = c.reader.Next(f);
      if (got == 0) return true;
      if (got < 0) {
        Fail("bad frame from the server (" + std::to_string(got) + ")");
        return false;
      }
      const int64_t now = steady_ns();
      const std::string who = "pair " + std::to_string(r.index) + (s.is_sender ? " sender: " : " recipient: ");
      if (s.is_sender) {
        if (f.cmd != C_CIPM || r.unconfirmed.empty()) {
          Fail(who + "unexpected frame " + kyv_cmd_name(f.cmd));
          return false;
        }
        kyv_confirm k = kyv_confirm_decode(f.body.data());
        const auto [ref, t0] = r.unconfirmed.front();
        r.unconfirmed.pop_front();
        if (k.w[3] != 0 || k.w[0] != ref) {
          Fail(who + "message " + std::to_string(ref - 1) + " confirmed with result " + std::to_string(k.w[3]) +
               " for reference " + std::to_string(k.w[0]));
          return false;
        }
        confirm_ms.push_back(static_cast<double>(now - t0) / 1e6);
        ++r.confirmed;
      } else {
        if (f.cmd != C_RIPM || f.body.size() < KYV_RECORD_HEADER) {
          Fail(who + "unexpected frame " + kyv_cmd_name(f.cmd));
          return false;
        }
        uint32_t w[6];
        for (int k = 0; k < 6; ++k) w[k] = kyv_get_u32(f.body.data() + 4 * k);
        const size_t data = f.body.size() - KYV_RECORD_HEADER;
        uint32_t seq = 0xFFFFFFFFu, from = 0xFFFFFFFFu;
        if (data >= kLoadBodyHeader) {
          memcpy(&seq, f.body.data() + KYV_RECORD_HEADER, 4);
          memcpy(&from, f.body.data() + KYV_RECORD_HEADER + 4, 4);
        }
        std::string wrong;
        if (w[2] != r.pair->sender_uid) wrong = "sender " + std::to_string(w[2]);
        else if (w[3] != kLoadPersonalType) wrong = "type " + std::to_string(w[3]);
        else if (data != body_size_) wrong = "body of " + std::to_string(data) + " bytes";
        else if (from != r.index || seq >= per_pair_) wrong = "body header of another message";
        else if (r.seen[seq]) wrong = "message " + std::to_string(seq) + " a second time";
        if (!wrong.empty()) {
          Fail(who + "received " + wrong);
          return false;
        }
        r.seen[seq] = 1;
        deliver_ms.push_back(static_cast<double>(now - r.sent_ns[seq]) / 1e6);
        last_receipt_ns = std::max(last_receipt_ns, now);
        ++r.received;
        kyv_confirm k{{w[0], w[1], w[3], 0, w[0], w[1]}};
        std::string ack(1, static_cast<char>(C_CIPM));
        ack += kyv_confirm_encode(k);
        if (!Queue(c, ack.data(), ack.size())) return false;
      }
      if (r.received == per_pair_ && r.confirmed == per_pair_) ++done_;
      SendWhatMay(r);
      if (!error_.empty()) return false;
    }
  }

  std::vector<PairRun*> runs_;
  std::vector<Slot> slots_;
  size_t per_pair_, window_, body_size_;
  int64_t deadline_ns_;
  std::atomic<bool>* failed_;
  int ep_ = -1;
  size_t done_ = 0;
};

}  // namespace load_detail

// Makes a connection of the load generator non-blocking.
inline bool load_nonblocking(int fd) {
  int fl = fcntl(fd, F_GETFL);
  return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

// Drives every pair: per_pair messages of body_size bytes each (the body's
// first 8 bytes carry the sequence number and the pair's index), from
// `threads` threads, until all arrived and were confirmed or the deadline
// passed. `filler` gives each pair's body.
inline void run_load(std::vector<LoadPair>& pairs, size_t per_pair, size_t window, size_t body_size, int threads,
                     std::chrono::steady_clock::time_point deadline, const std::string& body, LoadResult* out) {
  std::vector<load_detail::PairRun> runs(pairs.size());
  for (size_t p = 0; p < pairs.size(); ++p) {
    runs[p].pair = &pairs[p];
    runs[p].index = p;
    runs[p].sent_ns.assign(per_pair, 0);
    runs[p].seen.assign(per_pair, 0);
    runs[p].body = body;
  }
  threads = std::max(1, std::min<int>(threads, static_cast<int>(pairs.size())));
  std::atomic<bool> failed{false};
  const int64_t deadline_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  std::vector<std::unique_ptr<load_detail::Worker>> workers;
  for (int t = 0; t < threads; ++t) {
    std::vector<load_detail::PairRun*> mine;
    for (size_t p = static_cast<size_t>(t); p < runs.size(); p += static_cast<size_t>(threads)) mine.push_back(&runs[p]);
    workers.push_back(std::make_unique<load_detail::Worker>(std::move(mine), per_pair, window, body_size,
                                                            deadline_ns, &failed));
  }
  const int64_t t0 = steady_ns();
  std::vector<std::thread> ths;
  for (auto& w : workers) ths.emplace_back([&w] { w->Run(); });
  for (std::thread& t : ths) t.join();
  int64_t last = t0;
  for (auto& w : workers) {
    if (out->error.empty() && !w->error_.empty()) out->error = w->error_;
    out->client_cpu_ns += w->cpu_ns;
    out->deliver.AddAll(w->deliver_ms);
    out->confirm.AddAll(w->confirm_ms);
    last = std::max(last, w->last_receipt_ns);
  }
  out->messages = pairs.size() * per_pair;
  out->seconds = static_cast<double>(last - t0) / 1e9;
}

}  // namespace bench
