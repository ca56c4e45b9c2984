// Forum records: notice, delete and read-mark records written and read
// within their bytes, the subject/body normalisation and the notice
// history command.

#include <gtest/gtest.h>

#include "IPM/forums/ForumRecords.h"
#include "platform/core/cp1251.h"

namespace {

// Reads four bytes least significant first by walking from the highest byte down: 07 00 00 00
// gives 7. The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended over the rest
// of the value. The caller must make sure that at + 4 lies within the string.
uint32_t U32At(const std::string& s, size_t at)
{
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}

// A valid notice without a reference, so each test sets only the fields it is about. The forum id
// must stay nonzero, because BuildNoticeRecord refuses 0.
TForumNotice Sample()
{
  TForumNotice n;
  n.ForumId = 7;
  n.RootServerId = 1;
  n.RootNumber = 100;
  n.ParentServerId = 1;
  n.ParentNumber = 101;
  n.Subject = W("Тема");
  n.Body = W("Текст объявления");
  return n;
}

}  // namespace

TEST(ForumRecords, NoticeLayoutAndRoundTrip)
{
  TForumNotice n = Sample();
  n.Important = true;
  n.RefKind = kForumRefEdit;
  n.RefServerId = 2;
  n.RefNumber = 55;
  std::string r;
  ASSERT_TRUE(BuildNoticeRecord(n, r));
  // The length is passed because the literal holds a zero byte; without it the string would end
  // after two bytes.
  EXPECT_EQ(r.substr(0, 4), std::string("\x01\x01\x00\x1a", 4));
  EXPECT_EQ(U32At(r, 4), 0u);
  EXPECT_EQ(U32At(r, 12), 7u);
  EXPECT_EQ(U32At(r, 16), 9u);
  EXPECT_EQ(U32At(r, 24), 100u);
  EXPECT_EQ(U32At(r, 32), 101u);
  EXPECT_EQ(U32At(r, 36), n.Subject.size());
  // The fixed part takes 36 bytes, each text follows its own 4-byte length, and the reference
  // closes the record with 9 bytes: the kind, then two 4-byte numbers.
  EXPECT_EQ(r.size(), 36 + 4 + n.Subject.size() + 4 + n.Body.size() + 9);
  EXPECT_EQ(r[r.size() - 9], 3);

  TForumNotice back;
  ASSERT_TRUE(ReadNoticeRecord(r, back));
  EXPECT_EQ(back.ForumId, 7);
  EXPECT_TRUE(back.Important);
  EXPECT_EQ(back.Subject, n.Subject);
  EXPECT_EQ(back.Body, n.Body);
  EXPECT_EQ(back.RootNumber, 100u);
  EXPECT_EQ(back.ParentNumber, 101u);
  EXPECT_EQ(back.RefKind, kForumRefEdit);
  EXPECT_EQ(back.RefServerId, 2u);
  EXPECT_EQ(back.RefNumber, 55u);
}

TEST(ForumRecords, ReferenceWrittenOnlyForProlongOrEditWithBothNumbers)
{
  struct Case {
    uint8_t kind;
    uint32_t ser, num;
    bool written;
  };
  // Kind 1 is dropped even with both numbers set, and a zero in either number drops an otherwise
  // good reference. The record is still built in these cases, just without the reference.
  for (const Case& c : {Case{kForumRefProlong, 1, 2, true}, Case{kForumRefEdit, 1, 2, true}, Case{1, 1, 2, false},
                        Case{kForumRefEdit, 0, 2, false}, Case{kForumRefProlong, 1, 0, false}}) {
    TForumNotice n = Sample();
    n.RefKind = c.kind;
    n.RefServerId = c.ser;
    n.RefNumber = c.num;
    std::string r;
    ASSERT_TRUE(BuildNoticeRecord(n, r));
    TForumNotice back;
    ASSERT_TRUE(ReadNoticeRecord(r, back));
    EXPECT_EQ(back.RefKind, c.written ? c.kind : 0) << int(c.kind) << " " << c.ser << " " << c.num;
    EXPECT_FALSE(back.Important);
    EXPECT_EQ(ForumRecordKind(r), kForumNoticeKind);
  }
  // A refused build must leave the output string as it was, hence the text put there beforehand.
  TForumNotice none = Sample();
  none.ForumId = 0;
  std::string r = "kept";
  EXPECT_FALSE(BuildNoticeRecord(none, r));
  EXPECT_EQ(r, "kept");
}

TEST(ForumRecords, TruncatedNoticeIsRefusedAndPartialReferenceIgnored)
{
  TForumNotice n = Sample();
  n.RefKind = kForumRefProlong;
  n.RefServerId = 1;
  n.RefNumber = 9;
  std::string r;
  ASSERT_TRUE(BuildNoticeRecord(n, r));
  const size_t bodyEnd = r.size() - 9;
  // Tries every proper prefix. Up to bodyEnd a text or the fixed part is cut, so the read fails;
  // from there on 0 to 8 bytes of the reference remain, and the notice is accepted without it. The
  // id -5 shows whether a failed read wrote to its output.
  for (size_t len = 0; len < r.size(); ++len) {
    TForumNotice back;
    back.ForumId = -5;
    const bool ok = ReadNoticeRecord(std::string_view(r).substr(0, len), back);
    EXPECT_EQ(ok, len >= bodyEnd) << len;
    if (ok) EXPECT_EQ(back.RefKind, 0) << len;  // fewer than 9 bytes left
    else EXPECT_EQ(back.ForumId, -5) << len;    // untouched
  }
  // A subject length beyond the record.
  std::string bad = r;
  // Changing the lowest and highest length bytes makes the subject length 0x7F0000FF, which is far
  // past the record's end yet still positive as a signed number.
  bad[36] = '\xff';
  bad[39] = '\x7f';
  TForumNotice back;
  EXPECT_FALSE(ReadNoticeRecord(bad, back));
}

TEST(ForumRecords, DeleteRecord)
{
  std::string r;
  // Two 4-byte headers are followed by the server id and the number, 16 bytes in all, so a record
  // cut to 15 must be refused.
  ASSERT_TRUE(BuildDeleteRecord(3, 77, r));
  EXPECT_EQ(r.size(), 16u);
  EXPECT_EQ(r.substr(0, 8), std::string("\x01\x01\x00\x18\x01\x01\x00\x17", 8));
  uint32_t ser = 0, num = 0;
  ASSERT_TRUE(ReadDeleteRecord(r, ser, num));
  EXPECT_EQ(ser, 3u);
  EXPECT_EQ(num, 77u);
  EXPECT_FALSE(ReadDeleteRecord(std::string_view(r).substr(0, 15), ser, num));
  TForumNotice n;
  EXPECT_FALSE(ReadNoticeRecord(r, n));
  EXPECT_FALSE(ReadDeleteRecord(std::string("\x01\x01\x00\x17") + r.substr(4), ser, num));
}

TEST(ForumRecords, ReadMarksEntrySizes)
{
  // Written: header 1 1 0 27, entry size 5; server ids beyond one byte left out.
  std::vector<TReadMark> written;
  // 255 is the largest server id that fits its single byte. The written list returns just the
  // marks that went into the record, so a caller can tell that 300 was left out.
  const std::string r = BuildReadMarks(kForumReadLayout, {{1, 10, 0}, {300, 11, 0}, {255, 12, 0}}, &written);
  EXPECT_EQ(r.substr(0, 5), std::string("\x01\x01\x00\x1b\x05", 5));
  EXPECT_EQ(r.size(), 5u + 2 * 5);
  EXPECT_EQ(written, (std::vector<TReadMark>{{1, 10, 0}, {255, 12, 0}}));

  struct Case {
    std::string record;
    bool ok;
    std::vector<TReadMark> marks;
  };
  // The first header byte may be 0 as well as 1. In the second entry 06 01 00 00 is 0x106, that is
  // 262.
  const std::string e7 = std::string("\x00\x01\x00\x1b\x07", 5) + std::string("\x02\x05\x00\x00\x00\xaa\xbb", 7) +
                         std::string("\x03\x06\x01\x00\x00\xcc\xdd", 7);
  // An entry needs 5 bytes, one for the server id and four for the number, so size 4 is refused,
  // as is a record that ends before the size byte. A cut last entry is merely dropped and the read
  // still succeeds.
  const Case cases[] = {
      {e7, true, {{2, 5, 0}, {3, 0x106, 0}}},  // two bytes skipped after each entry
      {std::string("\x01\x01\x00\x1b\x04", 5) + std::string("\x02\x05\x00\x00\x00\x03\x06\x00", 8), false, {}},
      {std::string("\x02\x01\x00\x1b\x05\x01\x01\x00\x00\x00", 10), false, {}},  // format byte 2
      {std::string("\x01\x01\x00\x1b\x05\x01\x01\x00\x00", 9), true, {}},        // incomplete entry
      {std::string("\x01\x01\x00\x1b", 4), false, {}},
  };
  for (const Case& c : cases) {
    std::vector<TReadMark> got;
    EXPECT_EQ(ParseReadMarks(kForumReadLayout, c.record, got), c.ok);
    EXPECT_EQ(got, c.marks);
  }
}

TEST(ForumRecords, StripSubjectFromBody)
{
  struct Case {
    const char *subject, *body, *wantSubject, *wantBody;
  };
  // The subject is trimmed in every case, but the body changes only if it starts with the subject,
  // leading spaces aside. One line break and the spaces after it go too; a second line break
  // stays. With a blank subject the body keeps even its leading spaces.
  const Case cases[] = {
      {"  ", "  text", "", "  text"},
      {"  Hello", "  Hello\r\n  world", "Hello", "world"},
      {"Hello", "Hello world", "Hello", "world"},
      {"Hello", "Hello\r\n\r\nworld", "Hello", "\r\nworld"},
      {"Hello", "Other text", "Hello", "Other text"},
      {"Hello", "Hell", "Hello", "Hell"},
  };
  for (const Case& c : cases) {
    std::string s = c.subject, b = c.body;
    StripSubjectFromBody(s, b);
    EXPECT_EQ(s, c.wantSubject) << c.subject << "|" << c.body;
    EXPECT_EQ(b, c.wantBody) << c.subject << "|" << c.body;
  }
}

TEST(ForumRecords, NoticeHistoryCommand)
{
  struct Case {
    std::string text;
    bool ok;
    uint32_t ser, num;
  };
  // Letters give the server id in base 26 with A as 1, so AA is 26 + 1 = 27; no letters give 0.
  // The command word ignores case but the server letters must be capitals. Number 0 is refused,
  // and so are a number or letters whose value exceeds 32 bits.
  const Case cases[] = {
      {"about.boardmsg:B12", true, 2, 12},
      {"ABOUT.BoardMsg:12", true, 0, 12},
      {"about.boardmsg:" + W("№") + "AA7", true, 27, 7},
      {"about.boardmsg:", false, 0, 0},
      {"about.boardmsg:A", false, 0, 0},
      {"about.boardmsg:0", false, 0, 0},
      {"about.boardmsg:12x", false, 0, 0},
      {"about.boardmsg:b12", false, 0, 0},
      {"about.boardmsg:99999999999", false, 0, 0},
      {"about.boardmsg:ZZZZZZZZ1", false, 0, 0},
      {"about.board:12", false, 0, 0},
  };
  for (const Case& c : cases) {
    // 99 is a marker: after a refusal the server id must still hold it.
    uint32_t ser = 99, num = 99;
    EXPECT_EQ(ParseNoticeHistoryNumber(c.text, ser, num), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ser, c.ser) << c.text;
      EXPECT_EQ(num, c.num) << c.text;
    } else {
      EXPECT_EQ(ser, 99u) << c.text;
    }
  }
  // Only the prefix is checked here, so a malformed number still counts as this command, while a
  // prefix cut short does not.
  EXPECT_TRUE(IsNoticeHistoryCommand("About.BoardMsg:x"));
  EXPECT_FALSE(IsNoticeHistoryCommand("about.boardms"));
}
