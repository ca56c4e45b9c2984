// libFuzzer target for task records as the server hands them over: a
// record read is its own bytes when written again (apart from the marker's
// third byte and the words the writer leaves 0), and a short record reads
// nothing past its end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "IPM/tasks/core/TaskRecord.h"

namespace {

void check(bool ok)
{
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TPostMsgRecord r;
  if (ReadTaskRecord(bytes, r) != TTaskRecordRead::Ok) return 0;
  check(r.Subject.size() <= size && r.Xml.size() <= size);
  const std::string again =
      BuildTaskRecord(r.TaskServerId, r.TaskNumber, r.Subject, r.ItemServerId, r.ItemNumber, r.Kind(), r.Xml);
  TPostMsgRecord back;
  check(ReadTaskRecord(again, back) == TTaskRecordRead::Ok);
  check(back.Kind() == r.Kind() && back.TaskServerId == r.TaskServerId && back.TaskNumber == r.TaskNumber);
  if (r.Kind() != kTaskRecDelete) {
    check(back.ItemServerId == r.ItemServerId && back.ItemNumber == r.ItemNumber);
    // Texts already in windows-1251 come back as they are.
    if (r.Subject.rfind("\xEF\xBB\xBF", 0) != 0) check(back.Subject == r.Subject);
    if (r.Xml.rfind("\xEF\xBB\xBF", 0) != 0) check(back.Xml == r.Xml);
  }
  return 0;
}
