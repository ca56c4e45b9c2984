// libFuzzer target for read-mark records of the user's other
// installations: every entry read lies within the record, and the marks
// read, written again and read back are the same.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "IPM/tasks/TaskReadRecord.h"

namespace {

void check(bool ok)
{
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string_view record(reinterpret_cast<const char*>(data), size);
  std::vector<TTaskReadMark> marks;
  if (!ParseReadMarkRecord(record, marks)) {
    check(marks.empty());
    return 0;
  }
  const size_t entry = static_cast<uint8_t>(record[4]);
  check(marks.size() == (size < 5 + 9 ? 0 : (size - 5 - 9) / entry + 1));
  std::vector<TTaskReadMark> written;
  const std::string again = BuildReadMarkRecord(marks, &written);
  check(written == marks);
  std::vector<TTaskReadMark> back;
  check(ParseReadMarkRecord(again, back) && back == marks);
  return 0;
}
