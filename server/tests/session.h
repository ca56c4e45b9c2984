// A protocol-speaking test client for the server's end-to-end tests: login,
// own status, sent records with their confirmations, requests answered with
// blocks, and the pushed records in between.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <deque>
#include <string>
#include <vector>

#include "protocol/commands.h"
#include "protocol/crypto.h"
#include "protocol/frame_reader.h"
#include "protocol/rc4.h"
#include "protocol/wire.h"
#include "server/tests/test_client.h"

class Session {
 public:
  Session() : reader_(KYV_FROM_SERVER) {}

  // Plain (or RSA-protected) login; true when the server accepted it.
  bool Login(int port, uint32_t uid, const uint8_t password[16], const uint8_t key[16], bool secure = false,
             const char* host = "127.0.0.1") {
    if (!t_.Connect(port, host)) return false;
    std::string hello;
    if (!t_.Read(21, &hello)) return false;
    rnd_ = kyv_get_u32(hello.data() + 9);
    std::string auth(reinterpret_cast<const char*>(password), 16);
    auth.append(reinterpret_cast<const char*>(key), 16);
    if (!t_.SendU32s({static_cast<uint32_t>(secure ? KYV_PROTO_SECURE : KYV_PROTO_PLAIN), uid, 1}) || t_.ReadByte() != C_OK) return false;
    if (!secure) return t_.Send(auth) && t_.ReadByte() == C_OK;
    if (!t_.SendU32s({0xFFFFFFFFu}) || t_.ReadByte() != C_PUBLICKEY) return false;
    uint32_t n = t_.ReadU32();
    std::string modulus, enc, err;
    if (n > 512 || !t_.Read(n, &modulus)) return false;
    uint8_t sk[16];
    kyv_random_bytes(sk, sizeof sk);
    std::string block = kyv_login_block(reinterpret_cast<const uint8_t*>(auth.data()), sk);
    if (kyv_rsa_encrypt_with_modulus(modulus.data(), modulus.size(), block.data(), block.size(), &enc, &err) < 0)
      return false;
    std::string frame;
    kyv_put_u32(frame, static_cast<uint32_t>(enc.size()));
    if (!t_.Send(frame + enc) || t_.ReadByte() != C_HSK || t_.ReadU32() != 0) return false;
    t_.Encrypt(sk);
    return true;
  }

  // Sends a record with C_SIPM and waits for its confirmation; records
  // pushed meanwhile are kept (and confirmed when auto-confirm is on). A
  // C_ERROR answer is acknowledged and given as a confirmation whose fourth
  // word holds its code.
  bool Sipm(uint32_t w1, uint32_t w2, uint32_t id, uint32_t type, uint32_t alive, const std::string& data,
            kyv_confirm* out) {
    return SipmSend(w1, w2, id, type, alive, data) && SipmAnswer(out);
  }

  // The two halves of Sipm, for records whose answers are awaited later.
  bool SipmSend(uint32_t w1, uint32_t w2, uint32_t id, uint32_t type, uint32_t alive, const std::string& data) {
    kyv_record r{{w1, w2, id, type, 0, alive}, data};
    std::string body;
    kyv_record_append(body, r);
    return SendCounted(C_SIPM, body.substr(4));
  }
  bool SipmAnswer(kyv_confirm* out) {
    kyv_frame f;
    while (Next(&f)) {
      if (f.cmd == C_CIPM) {
        *out = kyv_confirm_decode(f.body.data());
        return true;
      }
      if (f.cmd == C_ERROR) {
        *out = kyv_confirm{{0, 0, 0, kyv_get_u32(f.body.data()), 0, 0}};
        return SendU32(C_ERROR, out->w[3]);
      }
      if (!Other(f)) return false;
    }
    return false;
  }

  // The own status (kind 1) with data: the user comes online.
  bool GoOnline(const std::string& status = "OnLine") {
    kyv_confirm c;
    return Sipm(0, 0, 0, 1, 0, status, &c) && c.w[3] == 0;
  }

  // A request answered with blocks: the records of all blocks, or the
  // C_ERROR code in *error.
  bool Blocks(int cmd, const std::string& frame_body, std::vector<kyv_record>* out, uint32_t* error = nullptr) {
    out->clear();
    if (error) *error = 0;
    std::string f(1, static_cast<char>(cmd));
    if (!Send(f + frame_body)) return false;
    kyv_frame fr;
    while (Next(&fr)) {
      if (fr.cmd == C_OK) return true;
      if (fr.cmd == C_ERROR) {
        if (error) *error = kyv_get_u32(fr.body.data());
        return SendU32(C_ERROR, kyv_get_u32(fr.body.data()));
      }
      if (fr.cmd == cmd) {
        std::vector<kyv_record> recs;
        if (kyv_records_parse(fr.body.data(), fr.body.size(), recs) != 0) return false;
        out->insert(out->end(), recs.begin(), recs.end());
        if (!Send(std::string(1, C_OK))) return false;
        continue;
      }
      if (!Other(fr)) return false;
    }
    return false;
  }

  // A request answered with C_CIPM (confirm and queue) or C_ERROR.
  bool Confirmed(int cmd, const std::string& frame_body, kyv_confirm* out, uint32_t* error = nullptr) {
    if (error) *error = 0;
    if (!Send(std::string(1, static_cast<char>(cmd)) + frame_body)) return false;
    kyv_frame fr;
    while (Next(&fr)) {
      if (fr.cmd == C_CIPM) {
        *out = kyv_confirm_decode(fr.body.data());
        return true;
      }
      if (fr.cmd == C_ERROR) {
        if (error) *error = kyv_get_u32(fr.body.data());
        return SendU32(C_ERROR, kyv_get_u32(fr.body.data()));
      }
      if (!Other(fr)) return false;
    }
    return false;
  }

  // Waits for the next pushed record (C_RIPM).
  bool WaitRipm(kyv_record* out, int timeout_ms = 10000) {
    while (inbox_.empty()) {
      kyv_frame f;
      if (!Next(&f, timeout_ms)) return false;
      if (!Other(f)) return false;
    }
    *out = inbox_.front();
    inbox_.pop_front();
    return true;
  }

  // True when no pushed record arrives within the time.
  bool NothingPushed(int timeout_ms) {
    kyv_record r;
    if (!inbox_.empty()) return false;
    return !WaitRipm(&r, timeout_ms);
  }

  // Confirms a pushed record with C_CIPM.
  bool Confirm(const kyv_record& r) {
    kyv_confirm c{{r.w[0], r.w[1], r.w[3], 0, r.w[0], r.w[1]}};
    return Send(std::string(1, C_CIPM) + kyv_confirm_encode(c));
  }

  bool SendCounted(int cmd, const std::string& body) {
    std::string f(1, static_cast<char>(cmd));
    kyv_put_u32(f, static_cast<uint32_t>(body.size()));
    return Send(f + body);
  }
  bool SendU32(int cmd, uint32_t v) {
    std::string f(1, static_cast<char>(cmd));
    kyv_put_u32(f, v);
    return Send(f);
  }
  bool Send(const std::string& bytes) { return t_.Send(bytes); }

  // The next frame from the server; false on close, time-out or a bad frame.
  bool Next(kyv_frame* f, int timeout_ms = 10000) {
    for (;;) {
      int r = reader_.Next(*f);
      if (r == 1) return true;
      if (r < 0) return false;
      std::string chunk;
      if (!ReadSome(&chunk, timeout_ms)) return false;
      reader_.Feed(chunk.data(), chunk.size());
    }
  }

  void set_auto_confirm(bool on) { auto_confirm_ = on; }
  uint32_t rnd() const { return rnd_; }
  TestClient& socket() { return t_; }
  std::deque<kyv_record>& inbox() { return inbox_; }

 private:
  // A frame outside the exchange: pushed records are kept.
  bool Other(const kyv_frame& f) {
    if (f.cmd != C_RIPM) {
      ADD_FAILURE() << "unexpected frame " << f.cmd;
      return false;
    }
    std::vector<kyv_record> recs;
    std::string body;
    kyv_put_u32(body, static_cast<uint32_t>(f.body.size()));
    body += f.body;
    if (kyv_records_parse(body.data(), body.size(), recs) != 0 || recs.size() != 1) {
      ADD_FAILURE() << "bad C_RIPM record";
      return false;
    }
    inbox_.push_back(recs[0]);
    if (auto_confirm_) return Confirm(recs[0]);
    return true;
  }

  bool ReadSome(std::string* out, int timeout_ms) {
    // One byte at least, then whatever else is there (decrypted in order).
    if (!t_.Read(1, out, timeout_ms)) return false;
    pollfd p{t_.fd(), POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
      int avail = 0;
      std::string more;
      char buf[4096];
      ssize_t n = ::recv(t_.fd(), buf, sizeof buf, MSG_PEEK);
      if (n <= 0) break;
      avail = static_cast<int>(n);
      if (!t_.Read(static_cast<size_t>(avail), &more, timeout_ms)) break;
      *out += more;
    }
    return true;
  }

  TestClient t_;
  KyvFrameReader reader_;
  std::deque<kyv_record> inbox_;
  bool auto_confirm_ = false;
  uint32_t rnd_ = 0;
};
