/*
 * Feeds hand-built byte strings to KyvFrameReader and checks how it cuts them into frames, where
 * the body length depends on both the command byte and the sender. Feed() adds bytes in pieces of
 * any size and Next() is then called until it stops returning 1; 0 means more bytes are needed and
 * a negative value means the stream is refused. form_rows() is the shared table: one test expects
 * its frames to be read back, and another expects the command bytes it lacks to be refused. The
 * remaining tests cover truncation, length caps, compression, sticky errors, the short C_ERROR
 * form and the handover of unread bytes.
 */
#include "protocol/frame_reader.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "protocol/commands.h"
#include "protocol/tests/test_util.h"

namespace {

// One sample frame together with the result expected from the reader. The first byte of frame is
// the command, so frame must never be empty. For a compressed row, body holds the inflated data
// and so differs from the bytes in frame.
struct FormRow {
  const char* name;
  kyv_sender from;
  std::string frame;  // the frame on the wire
  std::string body;   // what the reader hands out as the body
  bool compressed;
};

// The count-and-char constructor keeps a zero command as a one-byte string. Commands above 127 may
// turn negative as a char, which is why the tests cast back through unsigned char before
// comparing.
std::string cmd_byte(int cmd) { return std::string(1, static_cast<char>(cmd)); }

FormRow none(const char* name, kyv_sender from, int cmd) {
  return {name, from, cmd_byte(cmd), "", false};
}

// For a body whose size follows from the command and sender alone, with no length word: C_HELLO
// from the server is 1 + 20 bytes.
FormRow fixed(const char* name, kyv_sender from, int cmd, const std::string& body) {
  return {name, from, cmd_byte(cmd) + body, body, false};
}

// For a body preceded by a length word. The reader strips that word, so the expected body is the
// payload alone, unlike in whole().
FormRow counted(const char* name, kyv_sender from, int cmd, const std::string& payload) {
  return {name, from, kyv_counted_frame(static_cast<uint8_t>(cmd), payload, false), payload, false};
}

// Builds the same bytes as fixed(), but is used for bodies that carry their own length word. That
// word stays in the body handed out: a C_PUBLICKEY with a 128-byte key gives a body of 4 + 128 =
// 132 bytes.
FormRow whole(const char* name, kyv_sender from, int cmd, const std::string& body) {
  return {name, from, cmd_byte(cmd) + body, body, false};
}

// Server and client rows are separate because one command can have two forms: C_GETINFOT is
// counted from the server but a fixed 8 bytes from a client, and C_ERROR is 12 bytes from the
// server but 4 from a client. A command newly accepted by the reader needs a row here, or
// EveryOtherCommandByteIsUnknown fails.
std::vector<FormRow> form_rows() {
  const auto S = KYV_FROM_SERVER;
  const auto C = KYV_FROM_CLIENT;
  const std::string two_records =
      kyv_test_record(7, MakeTypeCode(50, 8), "forum") + kyv_test_record(8, 1, "");
  const std::string confirm = kyv_confirm_encode({{1, 2, 3, 0, 5, 6}});
  const std::string key = kyv_test_bytes(128);
  // Four words make 16 bytes, which is the length given in the second word of the C_GETINFON and
  // C_GETHISTORYN rows. Change both together.
  const std::string pairs = kyv_test_words({1, 100, 2, 200});

  std::vector<FormRow> rows = {
      // From the server.
      none("server C_OK", S, C_OK),
      none("server C_CHECK", S, C_CHECK),
      none("server C_INVALIDSK", S, C_INVALIDSK),
      fixed("server C_ERROR", S, C_ERROR, kyv_test_words({11, 0, 0})),
      fixed("server C_END", S, C_END, kyv_test_words({17})),
      fixed("server C_HSK", S, C_HSK, kyv_test_words({0})),
      fixed("server C_NEWSK", S, C_NEWSK, kyv_test_bytes(20)),
      fixed("server C_HELLO", S, C_HELLO,
            kyv_test_words({KYV_SERVER_VERSION, 1, 12345, 7, 1700000000})),
      whole("server C_PUBLICKEY", S, C_PUBLICKEY, kyv_test_words({128}) + key),
      whole("server C_PUBLICKEY empty", S, C_PUBLICKEY, kyv_test_words({0})),
      fixed("server C_CIPM", S, C_CIPM, confirm),
      counted("server C_RIPM", S, C_RIPM, kyv_test_record(1, 4, "hello")),
      counted("server block C_GETINFOT", S, C_GETINFOT, two_records),
      counted("server block C_GETINFON", S, C_GETINFON, two_records),
      counted("server block C_GETPM", S, C_GETPM, two_records),
      counted("server block C_GETHISTORY", S, C_GETHISTORY, two_records),
      counted("server block C_GETHISTORYN", S, C_GETHISTORYN, two_records),
      counted("server block C_GETPM4", S, C_GETPM4, two_records),
      counted("server C_HTTP", S, C_HTTP, "HTTP/1.1 200 OK\r\n\r\nbody"),
      counted("server C_HTTP empty", S, C_HTTP, ""),
      counted("server C_QUEUE", S, C_QUEUE, kyv_test_bytes(64)),
      counted("server C_SYNCREQUEST", S, C_SYNCREQUEST, two_records),
      counted("server C_SYNCREQUEST2", S, C_SYNCREQUEST2, two_records),
      counted("server C_SYNCINIT", S, C_SYNCINIT, two_records),
      counted("server C_SYNC", S, C_SYNC, two_records),
      {"server C_RIPM compressed", S,
       kyv_counted_frame(C_RIPM, kyv_test_record(1, 4, std::string(500, 'a')), true),
       kyv_test_record(1, 4, std::string(500, 'a')), true},
      // From a client.
      none("client C_OK", C, C_OK),
      none("client C_CHECK", C, C_CHECK),
      fixed("client C_ERROR", C, C_ERROR, kyv_test_words({11})),
      fixed("client C_CHUID", C, C_CHUID, kyv_test_words({1234})),
      fixed("client C_END", C, C_END, kyv_test_words({0, 0})),
      fixed("client C_GETINFOT", C, C_GETINFOT, kyv_test_words({MakeTypeCode(101, 8), 0})),
      fixed("client C_GETHISTORY", C, C_GETHISTORY, kyv_test_words({4, 1700000000})),
      fixed("client C_FETCHPM", C, C_FETCHPM, kyv_test_words({0, 0, 11, 1001})),
      fixed("client C_SUBSCRIBEPM", C, C_SUBSCRIBEPM, kyv_test_words({0, 0, 1, 0})),
      fixed("client C_UNSUBSCRIBEPM", C, C_UNSUBSCRIBEPM, kyv_test_words({0, 0, 1, 5})),
      fixed("client C_CIPM", C, C_CIPM, confirm),
      whole("client C_GETINFON", C, C_GETINFON, kyv_test_words({200, 16}) + pairs),
      whole("client C_GETINFON n=0", C, C_GETINFON, kyv_test_words({200, 0})),
      whole("client C_GETHISTORYN", C, C_GETHISTORYN, kyv_test_words({4, 16}) + pairs),
      counted("client C_POSTINFO", C, C_POSTINFO, kyv_test_words({MakeTypeCode(50, 8), 0}) + "x"),
      counted("client C_HTTP", C, C_HTTP, "http://example.invalid/"),
      counted("client C_GETPM", C, C_GETPM, kyv_test_words({0, 0, 1, 1001})),
      counted("client C_SIPM", C, C_SIPM, kyv_test_record(0, 4, "text")),
      counted("client C_DELHISTORY", C, C_DELHISTORY, pairs),
      counted("client C_GETCATALOGUE", C, C_GETCATALOGUE, kyv_test_words({0, 0, 1, 2, 3})),
      counted("client C_GETCATALOGUE2", C, C_GETCATALOGUE2, kyv_test_words({0, 0, 1, 2, 3})),
      counted("client C_ADMINMSG", C, C_ADMINMSG, kyv_test_words({12, 2, 1001, 0})),
      counted("client C_FETCHPM4", C, C_FETCHPM4, kyv_test_words({0, 0, 3, 4, 5})),
      counted("client C_SUBSCRIBEPM2", C, C_SUBSCRIBEPM2, kyv_test_words({0, 0, 1, 4})),
      counted("client C_SUBSCRIBEPM3", C, C_SUBSCRIBEPM3, kyv_test_words({0, 0, 1, 4, 5})),
      counted("client C_SUBSCRIBEPM4", C, C_SUBSCRIBEPM4, kyv_test_words({0, 0, 3, 4, 5})),
      counted("client C_GETPM4", C, C_GETPM4, kyv_test_words({0, 0, 3, 4, 5})),
      counted("client C_SYNCREQUEST", C, C_SYNCREQUEST, kyv_test_bytes(40)),
      counted("client C_SYNCREQUEST2", C, C_SYNCREQUEST2, ""),
      counted("client C_SYNCINIT", C, C_SYNCINIT, ""),
      counted("client C_SYNC", C, C_SYNC, two_records),
      {"client C_SIPM compressed", C,
       kyv_counted_frame(C_SIPM, kyv_test_record(0, 4, std::string(20000, 'z')), true),
       kyv_test_record(0, 4, std::string(20000, 'z')), true},
  };
  return rows;
}

// Uses EXPECT rather than ASSERT, so one bad row reports each field that differs and the test goes
// on.
void expect_frame(const kyv_frame& f, const FormRow& r) {
  EXPECT_EQ(f.cmd, static_cast<unsigned char>(r.frame[0]));
  EXPECT_EQ(f.body, r.body);
  EXPECT_EQ(f.was_compressed, r.compressed);
}

// Every body form, fed whole (followed by a C_OK, which must come out as a
// frame of its own) and fed byte by byte (nothing before the last byte).
TEST(FrameReader, EveryBodyFormWholeAndByteByByte) {
  for (const auto& r : form_rows()) {
    SCOPED_TRACE(r.name);
    {
      KyvFrameReader rd(r.from);
      // The trailing C_OK shows that the reader stops exactly at the frame's end: a body read one
      // byte too long would swallow it.
      const std::string in = r.frame + cmd_byte(C_OK);
      rd.Feed(in.data(), in.size());
      kyv_frame f;
      ASSERT_EQ(rd.Next(f), 1);
      expect_frame(f, r);
      ASSERT_EQ(rd.Next(f), 1);
      EXPECT_EQ(f.cmd, C_OK);
      // f still held the previous row's body before this call, so this also catches a reader that
      // leaves old data in place for a frame without a body.
      EXPECT_EQ(f.body, "");
      EXPECT_EQ(rd.Next(f), 0);
      EXPECT_EQ(rd.Unread(), 0u);
    }
    {
      KyvFrameReader rd(r.from);
      kyv_frame f;
      // Stops before the last byte, which is fed separately below. For a one-byte frame such as
      // C_OK the loop does not run at all.
      for (size_t i = 0; i + 1 < r.frame.size(); ++i) {
        rd.Feed(&r.frame[i], 1);
        ASSERT_EQ(rd.Next(f), 0) << "at byte " << i;
      }
      rd.Feed(&r.frame.back(), 1);
      ASSERT_EQ(rd.Next(f), 1);
      expect_frame(f, r);
      EXPECT_EQ(rd.Next(f), 0);
    }
  }
}

// Every command byte that a sender has no row for is refused with -2: the
// table of body forms has nothing beyond what the rows above show.
TEST(FrameReader, EveryOtherCommandByteIsUnknown) {
  // Keyed by sender and command, since a byte known from one side may be unknown from the other.
  // Plain and compressed rows of the same command collapse into one entry.
  std::set<std::pair<int, int>> known;
  for (const auto& r : form_rows())
    known.insert({static_cast<int>(r.from), static_cast<unsigned char>(r.frame[0])});
  for (kyv_sender from : {KYV_FROM_SERVER, KYV_FROM_CLIENT}) {
    for (int cmd = 0; cmd < 256; ++cmd) {
      if (known.count({static_cast<int>(from), cmd})) continue;
      SCOPED_TRACE(std::to_string(from) + "/" + std::to_string(cmd));
      EXPECT_EQ(kyv_body_form_of(cmd, from).kind, KYV_BODY_UNKNOWN);
      KyvFrameReader rd(from);
      // The 28 zero bytes are more than the 20-byte C_HELLO body needs, so the refusal has to come
      // from the command byte and not from a lack of input.
      const std::string in = cmd_byte(cmd) + kyv_test_words({0, 0, 0, 0, 0, 0, 0});
      rd.Feed(in.data(), in.size());
      kyv_frame f;
      EXPECT_EQ(rd.Next(f), -2);
    }
  }
  EXPECT_EQ(kyv_body_form_of(C_READY, KYV_FROM_SERVER).kind, KYV_BODY_UNKNOWN);
  // -1 is outside the 0 to 255 range walked above, so the lookup itself has to cope with a value
  // that is no byte.
  EXPECT_EQ(kyv_body_form_of(-1, KYV_FROM_CLIENT).kind, KYV_BODY_UNKNOWN);
}

TEST(FrameReader, CountedFrameOf3000BytesInTwoPieces) {
  // 2995 payload bytes plus the command byte and the 4-byte length word give 3000. The cut at 1500
  // falls inside the body, so the first Next() knows the full length and must still wait.
  const std::string payload = kyv_test_bytes(2995);
  const std::string frame = kyv_counted_frame(C_RIPM, payload, false);
  ASSERT_EQ(frame.size(), 3000u);
  KyvFrameReader rd(KYV_FROM_SERVER);
  kyv_frame f;
  rd.Feed(frame.data(), 1500);
  EXPECT_EQ(rd.Next(f), 0);
  rd.Feed(frame.data() + 1500, 1500);
  ASSERT_EQ(rd.Next(f), 1);
  EXPECT_EQ(f.cmd, C_RIPM);
  EXPECT_EQ(f.body, payload);
  EXPECT_FALSE(f.was_compressed);
}

// Every proper prefix of a frame asks for more bytes and does not consume.
TEST(FrameReader, TruncatedFramesNeedMore) {
  struct Row {
    const char* name;
    kyv_sender from;
    std::string frame;
  };
  // The length words match the bytes that follow: 8 covers the words 5 and 6 in the INFON row, and
  // 4 covers the word 9 in the PUBLICKEY row. With a wrong length a prefix could already be a
  // complete frame.
  const Row rows[] = {
      {"fixed C_HELLO", KYV_FROM_SERVER, cmd_byte(C_HELLO) + kyv_test_bytes(20)},
      {"counted C_RIPM", KYV_FROM_SERVER, kyv_counted_frame(C_RIPM, kyv_test_bytes(40), false)},
      {"INFON", KYV_FROM_CLIENT, cmd_byte(C_GETINFON) + kyv_test_words({1, 8, 5, 6})},
      {"PUBLICKEY", KYV_FROM_SERVER, cmd_byte(C_PUBLICKEY) + kyv_test_words({4, 9})},
  };
  for (const auto& r : rows) {
    for (size_t len = 1; len < r.frame.size(); ++len) {
      SCOPED_TRACE(std::string(r.name) + " prefix " + std::to_string(len));
      KyvFrameReader rd(r.from);
      rd.Feed(r.frame.data(), len);
      kyv_frame f;
      EXPECT_EQ(rd.Next(f), 0);
      // The command byte counts as unread too, so a waiting reader has not moved past any part of
      // the frame.
      EXPECT_EQ(rd.Unread(), len);
    }
  }
}

// Lengths above their caps are refused as soon as the length word is in,
// without waiting for (or buffering room for) the body; the caps themselves
// are accepted.
TEST(FrameReader, LengthCaps) {
  struct Row {
    const char* name;
    kyv_sender from;
    std::string head;
    int expect;
  };
  // Each row ends right after the length word, so 0 means the length was accepted and the body is
  // awaited. In counted frames KYV_COMPRESSED is a flag and is left out of the comparison with the
  // cap. C_PUBLICKEY has no such flag, so 128 with bit 31 set is simply a huge length and gives
  // -7. The INFON rows keep their length in the second word and cover both C_GETINFON and
  // C_GETHISTORYN.
  const Row rows[] = {
      {"counted at cap", KYV_FROM_SERVER, cmd_byte(C_RIPM) + kyv_test_words({KYV_MAX_BODY}), 0},
      {"counted one past cap", KYV_FROM_SERVER,
       cmd_byte(C_RIPM) + kyv_test_words({KYV_MAX_BODY + 1}), -7},
      {"compressed at cap", KYV_FROM_CLIENT,
       cmd_byte(C_SIPM) + kyv_test_words({KYV_MAX_BODY | KYV_COMPRESSED}), 0},
      {"compressed one past cap", KYV_FROM_CLIENT,
       cmd_byte(C_SIPM) + kyv_test_words({(KYV_MAX_BODY + 1) | KYV_COMPRESSED}), -7},
      {"largest length word", KYV_FROM_SERVER, cmd_byte(C_GETPM) + kyv_test_words({0xFFFFFFFF}),
       -7},
      {"INFON at cap", KYV_FROM_CLIENT, cmd_byte(C_GETINFON) + kyv_test_words({1, KYV_MAX_BODY}),
       0},
      {"INFON one past cap", KYV_FROM_CLIENT,
       cmd_byte(C_GETHISTORYN) + kyv_test_words({1, KYV_MAX_BODY + 1}), -7},
      {"public key at cap", KYV_FROM_SERVER,
       cmd_byte(C_PUBLICKEY) + kyv_test_words({KYV_MAX_PUBLICKEY}), 0},
      {"public key one past cap", KYV_FROM_SERVER,
       cmd_byte(C_PUBLICKEY) + kyv_test_words({KYV_MAX_PUBLICKEY + 1}), -7},
      {"public key with bit 31", KYV_FROM_SERVER,
       cmd_byte(C_PUBLICKEY) + kyv_test_words({128 | KYV_COMPRESSED}), -7},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    KyvFrameReader rd(r.from);
    rd.Feed(r.head.data(), r.head.size());
    kyv_frame f;
    EXPECT_EQ(rd.Next(f), r.expect);
    // Error() stays 0 while the reader is merely waiting, and repeats the code of Next() once it
    // has refused the stream.
    EXPECT_EQ(rd.Error(), r.expect);
  }
}

TEST(FrameReader, ErrorsAreSticky) {
  KyvFrameReader rd(KYV_FROM_SERVER);
  // The C_OK behind the unknown command is valid by itself, but must not come out: after a refusal
  // the reader cannot know where the next frame starts.
  const std::string in = cmd_byte(200) + cmd_byte(C_OK);
  rd.Feed(in.data(), in.size());
  kyv_frame f;
  EXPECT_EQ(rd.Next(f), -2);
  const std::string ok = cmd_byte(C_OK);
  rd.Feed(ok.data(), ok.size());
  EXPECT_EQ(rd.Next(f), -2);
  // A refused reader reports nothing unread, although valid bytes were fed both before and after
  // the error.
  EXPECT_EQ(rd.Unread(), 0u);
}

TEST(FrameReader, CorruptCompressedBodyIsRefused) {
  std::string frame = kyv_counted_frame(C_RIPM, kyv_test_record(1, 4, std::string(300, 'q')), true);
  // Makes sure the helper really compressed the body. In a plain frame the byte changed below
  // would be ordinary data and the frame would be accepted.
  ASSERT_NE(kyv_get_u32(frame.data() + 1) & KYV_COMPRESSED, 0u);
  // Offset 5 is the first body byte, after the command byte and the 4-byte length word.
  frame[5] = 0x00;  // zlib header byte
  KyvFrameReader rd(KYV_FROM_SERVER);
  rd.Feed(frame.data(), frame.size());
  kyv_frame f;
  EXPECT_EQ(rd.Next(f), -20);
  EXPECT_EQ(rd.Next(f), -20);
}

// The length word holds the flag and a length of 0. An empty plain body is valid, as the empty
// C_HTTP row shows, but no bytes at all cannot form a zlib stream.
TEST(FrameReader, CompressedEmptyBodyIsCorrupt) {
  const std::string frame = cmd_byte(C_RIPM) + kyv_test_words({KYV_COMPRESSED});
  KyvFrameReader rd(KYV_FROM_SERVER);
  rd.Feed(frame.data(), frame.size());
  kyv_frame f;
  EXPECT_EQ(rd.Next(f), -20);
}

// A compressed body whose data would pass the cap once inflated.
TEST(FrameReader, CompressedBodyBeyondCapIsRefused) {
  const std::string big(KYV_MAX_BODY + 1, '\0');
  const std::string frame = kyv_counted_frame(C_RIPM, big, true);
  // Shows that the frame is small on the wire, so the length word passes the cap check and the
  // refusal is -20 from inflating, not -7.
  ASSERT_LT(frame.size(), 10000u);
  KyvFrameReader rd(KYV_FROM_SERVER);
  rd.Feed(frame.data(), frame.size());
  kyv_frame f;
  EXPECT_EQ(rd.Next(f), -20);

  // The cap is inclusive: exactly KYV_MAX_BODY inflated bytes are still delivered.
  const std::string at_cap(KYV_MAX_BODY, '\0');
  const std::string ok = kyv_counted_frame(C_RIPM, at_cap, true);
  KyvFrameReader rd2(KYV_FROM_SERVER);
  rd2.Feed(ok.data(), ok.size());
  ASSERT_EQ(rd2.Next(f), 1);
  EXPECT_EQ(f.body.size(), at_cap.size());
  EXPECT_TRUE(f.was_compressed);
}

// A C_ERROR for a request that already holds an error carries only the code.
TEST(FrameReader, ShortErrorFromServer) {
  KyvFrameReader rd(KYV_FROM_SERVER);
  rd.ExpectShortError(true);
  // With the usual 12-byte form, the first C_ERROR would take its own 4 bytes, the C_OK and 7
  // bytes of the second C_ERROR. Getting the C_OK out as its own frame proves that the short form
  // was used.
  const std::string in = cmd_byte(C_ERROR) + kyv_test_words({11}) + cmd_byte(C_OK) +
                         cmd_byte(C_ERROR) + kyv_test_words({12, 0, 0});
  rd.Feed(in.data(), in.size());
  kyv_frame f;
  ASSERT_EQ(rd.Next(f), 1);
  EXPECT_EQ(f.cmd, C_ERROR);
  EXPECT_EQ(f.body, kyv_test_words({11}));
  ASSERT_EQ(rd.Next(f), 1);
  EXPECT_EQ(f.cmd, C_OK);
  // The switch went off with the short C_ERROR: the next one has 12 bytes.
  ASSERT_EQ(rd.Next(f), 1);
  EXPECT_EQ(f.cmd, C_ERROR);
  EXPECT_EQ(f.body, kyv_test_words({12, 0, 0}));

  // Switching the short form on and off again restores the 12-byte body, so a C_ERROR with 4 bytes
  // is incomplete and Next() returns 0.
  KyvFrameReader off(KYV_FROM_SERVER);
  off.ExpectShortError(true);
  off.ExpectShortError(false);
  const std::string four = cmd_byte(C_ERROR) + kyv_test_words({11});
  off.Feed(four.data(), four.size());
  EXPECT_EQ(off.Next(f), 0);
}

// Encryption starts right after C_HSK: what came after it must be handed
// back to be decrypted and fed again.
TEST(FrameReader, TakeUnreadHandsBackTheRest) {
  KyvFrameReader rd(KYV_FROM_SERVER);
  const std::string rest = "\x9a\x01\x02";
  const std::string in = cmd_byte(C_HSK) + kyv_test_words({0}) + rest;
  rd.Feed(in.data(), in.size());
  kyv_frame f;
  ASSERT_EQ(rd.Next(f), 1);
  EXPECT_EQ(f.cmd, C_HSK);
  EXPECT_EQ(rd.Unread(), rest.size());
  // Has to come before another Next(), which would read the still encrypted 0x9a as a command
  // byte.
  EXPECT_EQ(rd.TakeUnread(), rest);
  EXPECT_EQ(rd.Unread(), 0u);
  // The reader is empty but not in error, so the decrypted bytes can be fed to it.
  EXPECT_EQ(rd.Next(f), 0);
}

// Many small frames fed in one go and taken one by one.
TEST(FrameReader, LongStreamOfFrames) {
  std::string in;
  const int count = 20000;
  // Each record carries its index as the first word, so lost, repeated or reordered frames show up
  // when they are read back.
  for (int i = 0; i < count; ++i)
    in += kyv_counted_frame(C_RIPM, kyv_test_record(static_cast<uint32_t>(i), 4, "m"), false);
  KyvFrameReader rd(KYV_FROM_SERVER);
  rd.Feed(in.data(), in.size());
  kyv_frame f;
  int got = 0;
  // The loop ends on 0 as well as on an error, so the count checked afterwards is what proves that
  // the whole stream was read.
  while (rd.Next(f) == 1) {
    std::vector<kyv_record> recs;
    ASSERT_EQ(kyv_records_parse(f.body.data(), f.body.size(), recs), 0);
    ASSERT_EQ(recs.size(), 1u);
    // got is the number of frames taken so far and thus the index expected next: the third frame
    // must carry 2.
    ASSERT_EQ(recs[0].w[0], static_cast<uint32_t>(got));
    ++got;
  }
  EXPECT_EQ(got, count);
  EXPECT_EQ(rd.Unread(), 0u);
}

}  // namespace
