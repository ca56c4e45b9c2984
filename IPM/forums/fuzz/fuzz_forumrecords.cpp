// libFuzzer target for forum records from other users and the server:
// notice, delete and read-mark readers stay within the record, and what
// they read, written again, reads back the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "IPM/forums/ForumRecords.h"

namespace {

void check(bool ok)
{
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string_view record(reinterpret_cast<const char*>(data), size);
  TForumNotice n;
  if (ReadNoticeRecord(record, n)) {
    // Both texts and 44 more bytes must fit in the input, which catches a reader that runs past
    // its end: a record of 50 bytes leaves at most 6 for the texts.
    check(n.Subject.size() + n.Body.size() + 44 <= size);
    std::string again;
    if (BuildNoticeRecord(n, again)) {
      TForumNotice back;
      check(ReadNoticeRecord(again, back));
      check(back.Subject == n.Subject && back.Body == n.Body && back.ForumId == n.ForumId &&
            back.Important == n.Important && back.RootNumber == n.RootNumber && back.ParentNumber == n.ParentNumber);
    }
    std::string s = n.Subject, b = n.Body;
    StripSubjectFromBody(s, b);
    check(s.size() <= n.Subject.size() && b.size() <= n.Body.size());
  }
  uint32_t ser = 0, num = 0;
  if (ReadDeleteRecord(record, ser, num)) check(size >= 16);
  std::vector<TReadMark> marks;
  if (ParseReadMarks(kForumReadLayout, record, marks)) {
    const size_t entry = static_cast<uint8_t>(record[4]);
    // Entries are record[4] bytes apart after the first 5 bytes, but the last needs only 5 bytes
    // of its own. With entries of 8, a size of 10 gives 1 mark, 17 still 1, 18 gives 2.
    check(marks.size() == (size < 5 + 5 ? 0 : (size - 5 - 5) / entry + 1));
    std::vector<TReadMark> written;
    const std::string again = BuildReadMarks(kForumReadLayout, marks, &written);
    check(written == marks);
    std::vector<TReadMark> back;
    check(ParseReadMarks(kForumReadLayout, again, back) && back == marks);
  } else {
    // A rejected record must not leave half-read marks behind.
    check(marks.empty());
  }
  uint32_t hs = 0, hn = 0;
  // The result is not compared; the call looks for crashes on arbitrary text after the prefix.
  ParseNoticeHistoryNumber(std::string("about.boardmsg:") + std::string(record), hs, hn);
  return 0;
}
