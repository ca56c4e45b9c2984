#pragma once
// The task XML: the small markup text every task message carries (what the
// message sets or changes in its task, and the message text). Written by the
// client and by the dispatch daemon, stored as it arrived in the task
// database, read back with a forgiving scanner: a flat sequence of elements
// after one optional header "<?task version="1.0"?>".
//
// Pure unit (platform/core only). Text is windows-1251 bytes. A TXMLTaskMsg
// is a plain value owned by whoever creates it; it keeps no shared state, so
// separate objects may be used on separate threads.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

// A field's value as GetTagValue hands it out and SetTagValue takes it:
// Null, an integer (numbers and 64-bit dates), a text or a boolean.
using TTaskXmlValue = std::variant<std::monostate, int64_t, std::string, bool>;

// The 30 fields, by index; each is one element of the text.
enum : int {
  kTxmlPriority = 0,
  kTxmlCustomerId = 1,
  kTxmlExecutorId = 2,
  kTxmlCategoryId = 3,
  kTxmlExRight = 4,
  kTxmlNewStatus = 5,          // stage value; -1 when cleared
  kTxmlState = 6,              // -1 when cleared
  kTxmlParLog = 7,             // "done/total" item counts
  kTxmlDateStart = 8,          // 64-bit, seconds of local wall time
  kTxmlDateEnd = 9,
  kTxmlDateBegin = 10,
  kTxmlSubscribe = 11,         // flag element: presence only
  kTxmlUnsubscribe = 12,
  kTxmlSpectators = 13,        // list of element references
  kTxmlWatchOn = 14,
  kTxmlWatchOff = 15,
  kTxmlPars = 16,              // the item lines, raw
  kTxmlEditTaskMsg = 17,       // reference of an edited message
  kTxmlNewTaskMessage = 18,    // new text of an edited message (escaped)
  kTxmlMessageText = 19,       // the message text, BB-code (escaped)
  kTxmlSkinSubject = 20,       // subject (escaped)
  kTxmlKeywords = 21,          // keyword list (escaped)
  kTxmlCreatePars = 22,        // boolean
  kTxmlPeriodTaskAllow = 23,   // boolean
  kTxmlPeriodTaskParams = 24,  // periodic rule text
  kTxmlSecForBegin = 25,       // seconds after creation
  kTxmlSecForEnd = 26,
  kTxmlStatus = 27,            // legacy stage element, read only
  kTxmlFlagRemind = 28,
  kTxmlDateRemind = 29,        // 64-bit
  kTxmlFieldCount = 30,
};

// Header flag values.
inline constexpr int kTxmlNoHeader = 0;     // old form: texts not escaped
inline constexpr int kTxmlHeader10 = 1;     // header with version "1.0"
inline constexpr int kTxmlHeaderOther = 2;  // header with another version

// The stage value of the old stage numbers (-1, 0, 1, 2, 3 become 80, 90,
// 96, 150, 200); any other value is already one of the new scale.
int LegacyTaskStage(int stage);

// Element name of a field index ("" past the table).
std::string_view TaskXmlTagName(int index);

// A programming error of a caller (an index the unit has no field for) is
// reported here as an assertion text and its source unit, then the call
// goes on with its neutral result. Without a handler the text goes to
// stderr. The handler may run on any thread that uses a TXMLTaskMsg.
using TTaskXmlAssertHandler = void (*)(const std::string& text, const char* source);
void SetTaskXmlAssertHandler(TTaskXmlAssertHandler handler);

class TXMLTaskMsg {
 public:
  // An empty message whose text will carry the header (flag 1).
  TXMLTaskMsg();

  // Every number 0 (newstatus and state -1), every text empty, both
  // booleans false, no field present. The header flag is left as it is.
  void Clear();

  // Sets a field and its presence bit, converting the value to the field's
  // type: numbers from text (0 when it is no number), booleans true for a
  // value that is a non-zero integer, texts empty for Null. Flag elements
  // keep only the presence bit. The legacy stage (index 27) is stored as
  // newstatus in the new scale, unless newstatus is already present.
  void SetTagValue(int index, const TTaskXmlValue& value);
  void SetBool(int index, bool value) { SetTagValue(index, TTaskXmlValue(value)); }
  void SetInt(int index, int32_t value) { SetTagValue(index, TTaskXmlValue(int64_t{value})); }
  void SetInt64(int index, int64_t value) { SetTagValue(index, TTaskXmlValue(value)); }
  void SetString(int index, const std::string& value) { SetTagValue(index, TTaskXmlValue(value)); }

  // The field as a value: integers for numbers and dates, texts, booleans;
  // for flag elements whether the element is present. Index 27 or one
  // outside the table is an assertion; the result is Null then.
  TTaskXmlValue GetTagValue(int index) const;

  // Typed reads of a field as stored (present or not); 0, "" or false for an
  // index of another kind.
  int64_t GetInt(int index) const;
  std::string GetString(int index) const;
  bool GetBool(int index) const;

  // Writes the text: the header when the flag is not 0, then each present
  // field in index order, elements separated by CRLF, no CRLF at the end.
  void GetXMLContent(std::string& text) const;
  std::string XMLContent() const;

  // Clears, then reads the text; the header flag comes from the text.
  void SetXMLContent(const std::string& text);

  bool IsEmpty() const { return FPresent == 0; }
  bool IsPresent(int index) const;
  uint32_t PresenceSet() const { return FPresent; }
  int HeaderFlag() const { return FHeader; }

  // State or newstatus when present, else the default.
  int GetState(int def) const;
  int GetNewStatus(int def) const;

  // Marks the message as an edit of message (serverId, number) with the new
  // text.
  void SetEditedMessage(int serverId, int number, const std::string& text);
  // The reference of the edited message; zeros when there is none.
  void GetEditedMessage(int& serverId, int& number) const;

  // Appends one item line to pars: the item's name, executor or status. The
  // id attribute names the message that created the item; both zero means
  // this message itself.
  void AddItemName(int serverId, int number, const std::string& name);
  void AddItemExecutor(int serverId, int number, int userId);
  void AddItemStatus(int serverId, int number, int status);

  // The first item created by this message (a line without id attribute):
  // its name, unescaped, or "" ; its executor, or 0.
  std::string FirstItemName() const;
  int FirstItemExecutor() const;

 private:
  void AppendItemLine(const std::string& line);
  bool HasHeader() const { return FHeader != kTxmlNoHeader; }

  std::array<int64_t, kTxmlFieldCount> FNumber{};   // numbers, dates, booleans
  std::array<std::string, kTxmlFieldCount> FText;   // text fields
  uint32_t FPresent = 0;                            // bit n: field n present
  int FHeader = kTxmlHeader10;                      // header flag
};

// The message text of a task XML text.
std::string TaskXmlMessageText(const std::string& xml);

// The escaping pair of the texts: "&" "<" ">" (and with quotes '"' and "'")
// to entities and back; "&amp;" is replaced first when escaping and last
// when unescaping.
std::string TaskXmlEscape(std::string_view text, bool withQuotes);
std::string TaskXmlUnescape(std::string_view text, bool withQuotes);
