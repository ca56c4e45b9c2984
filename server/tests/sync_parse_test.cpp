// Bounds of the replication batch parser: every length is checked against
// the bytes left before it is used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/wire.h"
#include "server/sync.h"

namespace {

// A record in batch form: size word, six words, data, optional trailer.
std::string Rec(uint32_t type, const std::string& data, bool trailer = false, uint32_t status = 9,
                uint32_t recipient = 1002) {
  std::string body;
  // The fourth word is the record's type, which decides whether the parser looks for a trailer;
  // the test below reads it back as w[3].
  for (uint32_t w : {1u, 7u, 1001u, type, 100u, 0u}) kyv_put_u32(body, w);
  body += data;
  if (trailer) {
    kyv_put_u32(body, status);
    kyv_put_u32(body, recipient);
  }
  std::string r;
  // The size word counts what follows it and not itself: six words and "object" give 30, in a
  // record 34 bytes long.
  kyv_put_u32(r, static_cast<uint32_t>(body.size()));
  return r + body;
}

// The same record with its size word replaced.
std::string WithSize(std::string rec, uint32_t size) {
  std::string w;
  kyv_put_u32(w, size);
  // Only the four size bytes change, so the stated size and the bytes present can disagree.
  rec.replace(0, 4, w);
  return rec;
}

TEST(SyncParse, LengthsAreCheckedAgainstTheBytesLeft) {
  const std::string obj = Rec(0x0203, "object");
  const std::string msg = Rec(4, "text", true);
  struct Row {
    const char* name;
    std::string batch;
    int result;
    size_t records;  // when accepted
  };
  // With obj at 34 bytes, size() - 3 states 31 where 30 follow, one too many. Types 4 and 10 need
  // the 8 trailer bytes, so "1234567" falls one short, while 0x0203 passes with no data at all.
  const Row rows[] = {
      {"empty batch", "", -60, 0},
      {"shorter than a header", std::string(23, '\0'), -60, 0},
      {"size word below a header", WithSize(obj, 23) + std::string(4, 'x'), -60, 0},
      {"size word past the end", WithSize(obj, static_cast<uint32_t>(obj.size() - 3)), -60, 0},
      {"size word far past the end", WithSize(obj, 0xFFFFFFF0u), -60, 0},
      {"exactly one record", obj, 0, 1},
      {"record with no data", Rec(0x0203, ""), 0, 1},
      {"second record truncated", obj + obj.substr(0, obj.size() - 1), -60, 0},
      {"trailing bytes shorter than a size word", obj + "abc", -60, 0},
      {"personal message with its trailer", msg, 0, 1},
      {"personal message without trailer", Rec(4, "1234567"), -60, 0},
      {"typed message with an empty body and trailer", Rec(10, "", true), 0, 1},
      {"two records", obj + msg, 0, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<kyv_sync_record> out;
    EXPECT_EQ(sync_parse(reinterpret_cast<const uint8_t*>(r.batch.data()), r.batch.size(), &out), r.result);
    // The count is compared for accepted batches only; what a rejected one leaves in out is not
    // checked.
    if (r.result == 0) {
      EXPECT_EQ(out.size(), r.records);
    }
    // A null output must give the same result, so a batch can be checked without collecting its
    // records.
    EXPECT_EQ(sync_parse(reinterpret_cast<const uint8_t*>(r.batch.data()), r.batch.size(), nullptr), r.result);
  }
}

TEST(SyncParse, TrailerAndDataAreSplit) {
  const std::string batch = Rec(0x0203, "object") + Rec(4, "text", true, 9, 1002);
  std::vector<kyv_sync_record> out;
  ASSERT_EQ(sync_parse(reinterpret_cast<const uint8_t*>(batch.data()), batch.size(), &out), 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FALSE(out[0].trailer);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out[0].data), out[0].size), "object");
  EXPECT_EQ(out[0].w[3], 0x0203u);
  EXPECT_TRUE(out[1].trailer);
  // The size word of this record covers 24 + 4 + 8 bytes, yet size must be 4, without the trailer.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out[1].data), out[1].size), "text");
  EXPECT_EQ(out[1].status, 9u);
  EXPECT_EQ(out[1].recipient, 1002u);
  // Offsets count from the start of the batch to a record's size word, here just past the 34 bytes
  // of the first record.
  EXPECT_EQ(out[1].offset, 4 + 24 + 6u);
}

}  // namespace
