/*
 * Packs a task message into its binary record and parses one back. Both directions rely on the
 * same byte positions, so a change to one must be mirrored in the other. The kind byte picks
 * between a 16-byte delete form and a long form whose two strings start at byte 36. Reading checks
 * the size before it touches the fields, and nothing is kept between calls.
 */
#include "IPM/tasks/core/TaskRecord.h"

#include "protocol/wire.h"

namespace {

constexpr size_t kDeleteRecordSize = 16;
constexpr size_t kFixedPartSize = 36;  // up to the subject's length

void PutString(std::string& out, const std::string& s)
{
  kyv_put_u32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

// A length-counted string at `at`; false when it runs past the end.
bool TakeString(std::string_view bytes, size_t& at, std::string& out)
{
  // The subtraction cannot wrap while at lies within bytes: the caller starts at 36 after a size
  // check, and a successful read leaves at no further than the end.
  if (bytes.size() - at < 4) return false;
  const uint32_t len = kyv_get_u32(bytes.data() + at);
  at += 4;
  if (len > bytes.size() - at) return false;
  out = kyv_text_from_wire(bytes.substr(at, len));
  at += len;
  return true;
}

int Int32At(std::string_view bytes, size_t at) { return static_cast<int>(kyv_get_u32(bytes.data() + at)); }

bool IsAppliedKind(int kind)
{
  switch (kind) {
    case kTaskRecNewTask: case kTaskRecMessage: case kTaskRecMessageToo: case kTaskRecNewTaskToo:
    case kTaskRecDelete: case kTaskRecRootReplaced: case kTaskRecItemRule: case kTaskRecAutoItem:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string BuildTaskRecord(int taskServerId, int taskNumber, const std::string& subject, int itemServerId,
                            int itemNumber, int kind, const std::string& xml)
{
  // Either half of the id is enough: (0, 7) gives 25, while (0, 0) gives 21.
  if (kind == 0) kind = taskServerId != 0 || taskNumber != 0 ? kTaskRecMessage : kTaskRecNewTask;
  std::string out = {'\x01', '\x01', '\x0b', static_cast<char>(kind)};
  kyv_put_u32(out, 0);
  if (kind == kTaskRecDelete) {
    kyv_put_u32(out, static_cast<uint32_t>(taskServerId));
    kyv_put_u32(out, static_cast<uint32_t>(taskNumber));
    return out;
  }
  // These zeros fill bytes 8 to 19, which puts the four ids at 20, 24, 28 and 32, where
  // ReadTaskRecord looks for them.
  for (int i = 0; i < 3; ++i) kyv_put_u32(out, 0);
  for (int v : {taskServerId, taskNumber, itemServerId, itemNumber}) kyv_put_u32(out, static_cast<uint32_t>(v));
  PutString(out, subject);
  PutString(out, xml);
  return out;
}

TTaskRecordRead ReadTaskRecord(std::string_view bytes, TPostMsgRecord& r)
{
  r = TPostMsgRecord{};
  if (bytes.size() < 4) return TTaskRecordRead::Short;
  for (int i = 0; i < 4; ++i) r.Head[i] = static_cast<uint8_t>(bytes[static_cast<size_t>(i)]);
  // Tested before the form's size, so a cut-off record of an unapplied kind is Other, not Short,
  // once its four head bytes are there.
  if (!IsAppliedKind(r.Kind())) return TTaskRecordRead::Other;
  if (r.Kind() == kTaskRecDelete) {
    if (bytes.size() < kDeleteRecordSize) return TTaskRecordRead::Short;
    r.TaskServerId = Int32At(bytes, 8);
    r.TaskNumber = Int32At(bytes, 12);
    return TTaskRecordRead::Ok;
  }
  if (bytes.size() < kFixedPartSize) return TTaskRecordRead::Short;
  r.Word4 = kyv_get_u32(bytes.data() + 4);
  r.Word8 = kyv_get_u32(bytes.data() + 8);
  r.TaskServerId = Int32At(bytes, 20);
  r.TaskNumber = Int32At(bytes, 24);
  r.ItemServerId = Int32At(bytes, 28);
  r.ItemNumber = Int32At(bytes, 32);
  size_t at = kFixedPartSize;
  // When this gives Short, the ids and perhaps the subject are already filled in r.
  if (!TakeString(bytes, at, r.Subject) || !TakeString(bytes, at, r.Xml)) return TTaskRecordRead::Short;
  return TTaskRecordRead::Ok;
}
