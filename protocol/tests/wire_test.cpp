/*
 * Pins the byte layout of the protocol: words, type codes, records, confirmations, counted frames
 * and text. Encoders are compared with literal bytes or sizes, and most results are then decoded
 * again, so that an error made alike in both directions still shows. The compression tests sit on
 * both sides of each threshold, and client frames also pass through KyvFrameReader to tie the
 * writer to the reader.
 */
#include "protocol/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/cp1251.h"
#include "protocol/commands.h"
#include "protocol/frame_reader.h"
#include "protocol/tests/test_util.h"

namespace {

TEST(Wire, WordsAreLittleEndian) {
  std::string s;
  kyv_put_u32(s, 0x01020304);
  kyv_put_u32(s, 0xFFFFFFFF);
  ASSERT_EQ(s, std::string("\x04\x03\x02\x01\xFF\xFF\xFF\xFF", 8));
  EXPECT_EQ(kyv_get_u32(s.data()), 0x01020304u);
  EXPECT_EQ(kyv_get_u32(s.data() + 4), 0xFFFFFFFFu);
  // Starting at offset 1 the bytes are 03 02 01 FF, the last one taken from the second word, which
  // gives 0xFF010203.
  EXPECT_EQ(kyv_get_u32(s.data() + 1), 0xFF010203u);  // unaligned
}

TEST(Wire, TypeCodes) {
  struct Row {
    uint32_t group, kind, code;
  };
  // The kind fills the low 8 bits and the group the 24 bits above: group 50 is 0x32, so with kind
  // 4 the code is 0x3204. The last row fills both fields to their limits.
  const Row rows[] = {
      {0, 0, 0},
      {0, 1, 1},
      {1, 0, 0x100},
      {2, 0, 0x200},
      {0, 11, 11},
      {50, 4, 0x3204},
      {101, 8, 0x6508},
      {1006, 9, 0x3EE09},
      {0xFFFFFF, 0xFF, 0xFFFFFFFF},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(MakeTypeCode(r.group, r.kind), r.code);
    EXPECT_EQ(TypeCodeKind(r.code), r.kind);
    EXPECT_EQ(TypeCodeGroup(r.code), r.group);
  }
}

TEST(Wire, EmptyRecordHasSize24) {
  std::string out;
  kyv_record_append(out, {{1, 2, 3, 4, 5, 6}, ""});
  // 28 bytes are the 4-byte size word plus the 24 bytes it announces; the size word does not count
  // itself.
  ASSERT_EQ(out.size(), 28u);
  EXPECT_EQ(kyv_get_u32(out.data()), 24u);
  std::vector<kyv_record> recs;
  ASSERT_EQ(kyv_records_parse(out.data(), out.size(), recs), 0);
  ASSERT_EQ(recs.size(), 1u);
  // The six words all differ, so a swapped or shifted word would show.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(recs[0].w[k], static_cast<uint32_t>(k + 1));
  EXPECT_EQ(recs[0].data, "");
}

TEST(Wire, RecordListRoundTrip) {
  std::string list;
  const kyv_record a{{10, 20, 1001, MakeTypeCode(0, 4), 1700000000, 0xFFFFFFFF}, "text"};
  const kyv_record b{{11, 21, 1002, MakeTypeCode(24, 3), 0, 0}, std::string(70000, 'x')};
  kyv_record_append(list, a);
  kyv_record_append(list, b);
  // 24 header bytes plus the 4 bytes of "text".
  EXPECT_EQ(kyv_get_u32(list.data()), 28u);
  std::vector<kyv_record> recs;
  ASSERT_EQ(kyv_records_parse(list.data(), list.size(), recs), 0);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].data, a.data);
  EXPECT_EQ(recs[0].w[5], 0xFFFFFFFFu);
  EXPECT_EQ(recs[1].data, b.data);
  EXPECT_EQ(recs[1].w[3], MakeTypeCode(24, 3));

  // A list of zero length is valid and adds no records; it is not a format error.
  std::vector<kyv_record> none;
  EXPECT_EQ(kyv_records_parse(list.data(), 0, none), 0);
  EXPECT_TRUE(none.empty());
}

TEST(Wire, LargestRecordIsAccepted) {
  std::string list;
  // The 24 header bytes count towards the limit, so this data brings the size word to exactly
  // KYV_MAX_RECORD, which must still pass.
  kyv_record_append(list, {{0, 0, 0, 0, 0, 0}, std::string(KYV_MAX_RECORD - 24, 'r')});
  EXPECT_EQ(kyv_get_u32(list.data()), KYV_MAX_RECORD);
  std::vector<kyv_record> recs;
  ASSERT_EQ(kyv_records_parse(list.data(), list.size(), recs), 0);
  EXPECT_EQ(recs.size(), 1u);
}

// A bad size word anywhere refuses the whole list and appends nothing.
TEST(Wire, RecordListWithBadSizeWord) {
  // A valid record precedes each bad one, so a parser that appended records as it went would leave
  // this one behind.
  const std::string good = kyv_test_record(1, 4, "ok");
  std::string over;
  kyv_put_u32(over, KYV_MAX_RECORD + 1);
  // The announced bytes are really there, so only the upper limit can refuse this record, not the
  // end of the list.
  over += std::string(KYV_MAX_RECORD + 1, '\0');
  struct Row {
    const char* name;
    std::string list;
  };
  // Each row aims at one check: size 23 is followed by 23 bytes and fails only for being smaller
  // than the header, size 30 has just 29 bytes after it, and the cut size word has two of its four
  // bytes.
  const Row rows[] = {
      {"size 23", good + kyv_test_words({23}) + std::string(23, '\0')},
      {"size 0", good + kyv_test_words({0})},
      {"size above the largest record", good + over},
      {"runs past the end by one", good + kyv_test_words({30}) + std::string(29, '\0')},
      {"size word cut short", good + std::string("\x18\x00", 2)},
      {"huge size word", good + kyv_test_words({0xFFFFFFFF}) + std::string(24, '\0')},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The vector starts with one entry to show that a refusal leaves earlier contents alone.
    std::vector<kyv_record> recs(1);
    recs[0].data = "kept";
    EXPECT_EQ(kyv_records_parse(r.list.data(), r.list.size(), recs), -7);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].data, "kept");
  }
}

TEST(Wire, ConfirmationRoundTrip) {
  const kyv_confirm c{{0xDEADBEEF, 2, 1700000000, 43, 5, 0x80000001}};
  const std::string bytes = kyv_confirm_encode(c);
  ASSERT_EQ(bytes.size(), KYV_CONFIRM_SIZE);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\xEF\xBE\xAD\xDE", 4));
  const kyv_confirm d = kyv_confirm_decode(bytes.data());
  for (int k = 0; k < 6; ++k) EXPECT_EQ(d.w[k], c.w[k]) << k;
}

// The client compresses only C_SIPM bodies above 16384 bytes, length word
// included; the compressed size goes into the low 31 bits.
TEST(Wire, ClientCompressionThreshold) {
  struct Row {
    const char* name;
    int cmd;
    size_t payload;
    bool compressed;
  };
  // The 4-byte length word counts: 16380 + 4 = 16384 is not above the threshold, 16381 + 4 = 16385
  // is. The C_POSTINFO and C_GETPM rows show that size alone does not trigger compression.
  const Row rows[] = {
      {"C_SIPM body of 16384 incl. length word", C_SIPM, 16380, false},
      {"C_SIPM body of 16385 incl. length word", C_SIPM, 16381, true},
      {"empty C_SIPM", C_SIPM, 0, false},
      {"large C_POSTINFO stays plain", C_POSTINFO, 100000, false},
      {"large C_GETPM stays plain", C_GETPM, 100000, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(kyv_client_compresses(r.cmd, r.payload), r.compressed);
    const std::string payload(r.payload, 'm');
    const std::string frame =
        kyv_counted_frame(static_cast<uint8_t>(r.cmd), payload, kyv_client_compresses(r.cmd, r.payload));
    const uint32_t word = kyv_get_u32(frame.data() + 1);
    EXPECT_EQ((word & KYV_COMPRESSED) != 0, r.compressed);
    // The low 31 bits give the bytes that follow the 5-byte prefix of command and length word, so
    // for a compressed body they hold the packed size.
    EXPECT_EQ(word & ~KYV_COMPRESSED, frame.size() - 5);
    if (r.compressed) {
      EXPECT_LT(frame.size(), payload.size());
    }

    // The reader is told which side sent the frame, because the same command code can have a
    // different body form in each direction. The body must come back inflated, with the flag
    // reporting how it travelled.
    KyvFrameReader rd(KYV_FROM_CLIENT);
    rd.Feed(frame.data(), frame.size());
    kyv_frame f;
    ASSERT_EQ(rd.Next(f), 1);
    EXPECT_EQ(f.body, payload);
    EXPECT_EQ(f.was_compressed, r.compressed);
  }
}

TEST(Wire, ServerCompressionThreshold) {
  struct Row {
    size_t payload;
    bool compressed;
  };
  // 10214 gives 12256 + 32 = 12288, which is not above the limit; 10215 gives 12258 + 32 = 12290,
  // which is.
  const Row rows[] = {{0, false}, {10214, false}, {10215, true}, {65520, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.payload);
    EXPECT_EQ(kyv_server_compresses(r.payload), r.compressed);
  }
}

TEST(Wire, CountedFrameLayout) {
  // The explicit length keeps the zero bytes in the expected string, and the split literal stops
  // "abc" from being read as more hex digits of the last escape.
  const std::string plain = kyv_counted_frame(C_RIPM, "abc", false);
  EXPECT_EQ(plain, std::string("\x20\x03\x00\x00\x00" "abc", 8));
  // An empty payload still carries its length word, so the frame is 5 bytes long.
  const std::string empty = kyv_counted_frame(C_OK, "", false);
  EXPECT_EQ(empty, std::string("\x01\x00\x00\x00\x00", 5));

  // The long run of zeros compresses well, while the patterned start gives the round trip varied
  // bytes to restore.
  const std::string payload = kyv_test_bytes(1000) + std::string(20000, '\0');
  const std::string packed = kyv_counted_frame(C_GETINFOT, payload, true);
  EXPECT_EQ(packed[0], static_cast<char>(C_GETINFOT));
  const uint32_t word = kyv_get_u32(packed.data() + 1);
  ASSERT_NE(word & KYV_COMPRESSED, 0u);
  ASSERT_EQ(word & ~KYV_COMPRESSED, packed.size() - 5);
  std::string back;
  ASSERT_EQ(kyv_inflate(packed.data() + 5, packed.size() - 5, KYV_MAX_BODY, back), 0);
  EXPECT_EQ(back, payload);
}

TEST(Wire, TextFromWire) {
  struct Row {
    const char* name;
    std::string in;
    std::string out;
  };
  // Only a complete byte order mark at the very start switches to UTF-8 conversion, and the mark
  // itself is dropped. A character without a windows-1251 form becomes one "?", however many bytes
  // it had, and so does the broken sequence.
  const Row rows[] = {
      {"empty", "", ""},
      {"plain ascii", "hello", "hello"},
      {"cp1251 text unchanged", W("Привет"), W("Привет")},
      {"bom only", "\xEF\xBB\xBF", ""},
      {"bom and utf-8", "\xEF\xBB\xBF\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82!",
       W("Привет!")},
      {"bom and an unconvertible char", "\xEF\xBB\xBF" "a\xE2\x98\x83" "b", "a?b"},
      {"bom and a broken sequence", "\xEF\xBB\xBF\xD0", "?"},
      {"partial bom is text", "\xEF\xBB" "x", "\xEF\xBB" "x"},
      {"bom not at the start", "x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(kyv_text_from_wire(r.in), r.out);
  }
}

}  // namespace
