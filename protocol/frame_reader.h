#pragma once
// Incremental frame reader: bytes go in as they arrive, split anywhere;
// whole frames come out. Used by the client connections, the dispatch
// daemon, the tests and the fuzz target. It works on clear bytes: with an
// encrypted session the caller runs RC4 before feeding.

#include <cstddef>
#include <string>

#include "protocol/wire.h"

struct kyv_frame {
  int cmd = 0;            // the command byte, 0..255
  std::string body;       // fixed bytes; counted: the data after the length
                          // word, already inflated; INFON and PUBLICKEY: the
                          // whole body as sent (words included); none: empty
  bool was_compressed = false;  // bit 31 was set in the length word
};

class KyvFrameReader {
 public:
  // from: who sends the bytes this reader sees (a client reads frames from
  // the server).
  explicit KyvFrameReader(kyv_sender from);

  // Appends received bytes. Ignored once the reader is in error.
  void Feed(const void* p, size_t n);

  // Takes the next whole frame. 1 with a frame in out; 0 when more bytes are
  // needed; a negative result code on a protocol violation: -2 a command
  // byte the sender never sends, -7 a length above KYV_MAX_BODY (or above
  // KYV_MAX_PUBLICKEY for a key), -20 a compressed body that does not inflate
  // within KYV_MAX_BODY. Announced lengths are checked before any byte of the
  // body is waited for; after an error every call returns the same error.
  int Next(kyv_frame& out);

  // The server's C_ERROR for a request that already holds an error code
  // carries only the u32 code. On, the next C_ERROR from the server is read
  // with 4 bytes; the switch goes off again once that frame is taken.
  void ExpectShortError(bool on);

  // Bytes fed but not yet taken as frames; they are handed back and dropped
  // from the reader. Used when encryption starts in the middle of what was
  // received: the caller decrypts the rest and feeds it again.
  std::string TakeUnread();

  size_t Unread() const { return buf_.size() - pos_; }
  int Error() const { return error_; }

 private:
  int Fail(int code);
  void Consume(size_t n);

  kyv_sender from_;
  std::string buf_;          // received bytes; frames start at pos_
  size_t pos_ = 0;           // first byte not yet taken
  int error_ = 0;            // sticky negative result code
  bool short_error_ = false; // next server C_ERROR has 4 bytes
};
