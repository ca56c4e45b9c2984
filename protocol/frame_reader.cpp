#include "protocol/frame_reader.h"

#include "protocol/commands.h"
#include "protocol/results.h"

namespace {

// Once this many taken bytes sit at the front of the buffer (and they are
// more than half of it), they are dropped, so a long stream of small frames
// does not keep its whole history.
constexpr size_t kCompactAfter = 65536;

}  // namespace

KyvFrameReader::KyvFrameReader(kyv_sender from) : from_(from) {}

void KyvFrameReader::Feed(const void* p, size_t n) {
  if (error_ != 0 || n == 0) return;
  buf_.append(static_cast<const char*>(p), n);
}

void KyvFrameReader::ExpectShortError(bool on) { short_error_ = on; }

std::string KyvFrameReader::TakeUnread() {
  std::string rest = buf_.substr(pos_);
  buf_.clear();
  pos_ = 0;
  return rest;
}

int KyvFrameReader::Fail(int code) {
  error_ = code;
  buf_.clear();
  buf_.shrink_to_fit();
  pos_ = 0;
  return code;
}

void KyvFrameReader::Consume(size_t n) {
  pos_ += n;
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ >= kCompactAfter && pos_ > buf_.size() / 2) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
}

// Decides from the bytes at hand whether a whole frame is there. The form
// of the body comes from the command byte; a length word is checked against
// its cap as soon as its four bytes are in, before the body is awaited.
int KyvFrameReader::Next(kyv_frame& out) {
  if (error_ != 0) return error_;
  const size_t avail = buf_.size() - pos_;
  if (avail == 0) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + pos_);
  const int cmd = p[0];

  kyv_body_form form = kyv_body_form_of(cmd, from_);
  if (cmd == C_ERROR && from_ == KYV_FROM_SERVER && short_error_) form = {KYV_BODY_FIXED, 4};

  size_t body_at = 1;  // offset of what goes into out.body
  size_t total = 1;    // whole frame, command byte included
  bool compressed = false;
  switch (form.kind) {
    case KYV_BODY_UNKNOWN:
      return Fail(-KYV_ERR_BADCMD);
    case KYV_BODY_NONE:
      break;
    case KYV_BODY_FIXED:
      total = 1 + form.size;
      break;
    case KYV_BODY_COUNTED: {
      if (avail < 5) return 0;
      const uint32_t word = kyv_get_u32(p + 1);
      const uint32_t len = word & ~KYV_COMPRESSED;
      if (len > KYV_MAX_BODY) return Fail(-KYV_ERR_FORMAT);
      compressed = (word & KYV_COMPRESSED) != 0;
      body_at = 5;
      total = 5 + static_cast<size_t>(len);
      break;
    }
    case KYV_BODY_INFON: {
      if (avail < 9) return 0;
      const uint32_t n = kyv_get_u32(p + 5);
      if (n > KYV_MAX_BODY) return Fail(-KYV_ERR_FORMAT);
      total = 9 + static_cast<size_t>(n);
      break;
    }
    case KYV_BODY_PUBLICKEY: {
      if (avail < 5) return 0;
      const uint32_t len = kyv_get_u32(p + 1);
      if (len > KYV_MAX_PUBLICKEY) return Fail(-KYV_ERR_FORMAT);
      total = 5 + static_cast<size_t>(len);
      break;
    }
  }
  if (avail < total) return 0;

  out.cmd = cmd;
  out.was_compressed = compressed;
  if (compressed) {
    const int rc = kyv_inflate(p + body_at, total - body_at, KYV_MAX_BODY, out.body);
    if (rc != 0) return Fail(rc);
  } else {
    out.body.assign(reinterpret_cast<const char*>(p + body_at), total - body_at);
  }
  if (cmd == C_ERROR) short_error_ = false;
  Consume(total);
  return 1;
}
