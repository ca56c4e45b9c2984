#pragma once
// The task record: the body of every task message on the wire (type code
// (101 shl 8) or 8), little-endian. Bytes 1, 1, 11 (the dispatch daemon
// writes 111) and the record kind; then two words, the task id, the item
// id, the subject and the task XML (each string a 4-byte length and its
// windows-1251 bytes). A delete record (kind 124) is 16 bytes: the marker,
// a zero word and the task id. Pure functions: any thread.

#include <cstdint>
#include <string>
#include <string_view>

// Record kinds.
inline constexpr int kTaskRecNewTask = 21;
inline constexpr int kTaskRecMessage = 25;
inline constexpr int kTaskRecMessageToo = 24;   // handled as 25
inline constexpr int kTaskRecReadMarks = 27;
inline constexpr int kTaskRecNewTaskToo = 121;  // handled as 21
inline constexpr int kTaskRecDelete = 124;
inline constexpr int kTaskRecRootReplaced = 125;
inline constexpr int kTaskRecItemRule = 126;
inline constexpr int kTaskRecAutoItem = 127;

// The type code of task messages: (101 shl 8) or 8.
inline constexpr uint32_t kTaskMsgTypeCode = (101u << 8) | 8u;
// Their message group: the fetches ask for it and INFOMSG keeps the highest
// numbers under it.
inline constexpr uint32_t kTaskMsgGroup = 101;

// A decoded task record.
struct TPostMsgRecord {
  uint8_t Head[4] = {};
  uint32_t Word4 = 0;
  uint32_t Word8 = 0;
  int TaskServerId = 0;
  int TaskNumber = 0;
  int ItemServerId = 0;
  int ItemNumber = 0;
  std::string Subject;
  std::string Xml;
  int Kind() const { return Head[3]; }
};

// The record of one task message. Kind 0 stands for a message within a task
// (25) when a task id is given, else a new task (21).
std::string BuildTaskRecord(int taskServerId, int taskNumber, const std::string& subject, int itemServerId,
                            int itemNumber, int kind, const std::string& xml);

enum class TTaskRecordRead {
  Ok,     // a task record, read whole
  Short,  // a task record whose fields or strings run past its end
  Other,  // a kind the task engine does not apply (read marks and others)
};

// Reads a record; the strings may not run past the record's end, and a
// text marked as UTF-8 is turned into windows-1251.
TTaskRecordRead ReadTaskRecord(std::string_view bytes, TPostMsgRecord& record);
