// libFuzzer target for everything the protocol reads from a peer: frames of
// both senders, split at arbitrary points, the record lists inside counted
// bodies, and the wire-text decoding.
//
// Input layout: byte 0 holds switches (bit 0: the server's next C_ERROR is
// the short form), bytes 1..4 seed the split points; the rest is the stream.
// Every input is read twice, once in one piece and once in random pieces,
// and both readings must give the same frames and the same end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/cp1251.h"
#include "protocol/commands.h"
#include "protocol/frame_reader.h"
#include "protocol/wire.h"

namespace {

struct reading {
  std::vector<kyv_frame> frames;
  int end = 0;  // 0 (need more) or the reader's error
};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Takes every frame the reader has now; returns its last answer.
int drain(KyvFrameReader& rd, reading& r) {
  kyv_frame f;
  int rc;
  while ((rc = rd.Next(f)) == 1) {
    check(f.cmd >= 0 && f.cmd < 256);
    check(f.body.size() <= KYV_MAX_BODY + 8);
    r.frames.push_back(f);
  }
  return rc;
}

reading read_whole(kyv_sender from, bool short_error, const uint8_t* p, size_t n) {
  KyvFrameReader rd(from);
  rd.ExpectShortError(short_error);
  reading r;
  rd.Feed(p, n);
  r.end = drain(rd, r);
  return r;
}

reading read_split(kyv_sender from, bool short_error, uint32_t seed, const uint8_t* p, size_t n) {
  KyvFrameReader rd(from);
  rd.ExpectShortError(short_error);
  reading r;
  size_t at = 0;
  uint32_t x = seed | 1;
  while (at < n) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    size_t piece = 1 + x % 97;
    if (piece > n - at) piece = n - at;
    rd.Feed(p + at, piece);
    at += piece;
    r.end = drain(rd, r);
    if (r.end < 0) break;
  }
  return r;
}

// A counted body is a record list for most commands: when it walks, writing
// the records back must give the same bytes.
void walk_records(const kyv_frame& f, kyv_sender from) {
  if (kyv_body_form_of(f.cmd, from).kind != KYV_BODY_COUNTED) return;
  std::vector<kyv_record> recs;
  if (kyv_records_parse(f.body.data(), f.body.size(), recs) != 0) {
    check(recs.empty());
    return;
  }
  std::string again;
  for (const auto& rec : recs) {
    check(TypeCodeGroup(rec.w[3]) << 8 == (rec.w[3] & ~0xFFu));
    kyv_record_append(again, rec);
  }
  check(again == f.body);
}

// Texts arrive inside bodies; the decoding must never fail, and the
// windows-1251 table must give every byte back but the unassigned 0x98.
void check_text(const std::string& body) {
  const std::string text = kyv_text_from_wire(body);
  check(text.size() <= body.size());
  const std::string back = utf8_to_cp1251(cp1251_to_utf8(body));
  check(back.size() == body.size());
  for (size_t i = 0; i < body.size(); ++i)
    check(back[i] == (body[i] == '\x98' ? '?' : body[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const bool short_error = (data[0] & 1) != 0;
  const uint32_t seed = kyv_get_u32(data + 1);
  const uint8_t* p = data + 5;
  const size_t n = size - 5;

  for (kyv_sender from : {KYV_FROM_SERVER, KYV_FROM_CLIENT}) {
    const reading whole = read_whole(from, short_error, p, n);
    const reading split = read_split(from, short_error, seed, p, n);
    check(whole.end == split.end);
    check(whole.frames.size() == split.frames.size());
    for (size_t i = 0; i < whole.frames.size(); ++i) {
      const kyv_frame& a = whole.frames[i];
      const kyv_frame& b = split.frames[i];
      check(a.cmd == b.cmd && a.body == b.body && a.was_compressed == b.was_compressed);
      walk_records(a, from);
      check_text(a.body);
      if (a.cmd == C_CIPM) {
        check(a.body.size() == KYV_CONFIRM_SIZE);
        check(kyv_confirm_encode(kyv_confirm_decode(a.body.data())) == a.body);
      }
    }
  }
  return 0;
}
