/*
 * Writes and reads the byte records of notices and deletes, and handles the texts around them. The
 * builders and readers must agree on every offset, as the fixed fields carry no names or lengths.
 * Results are put together in locals and handed over at the end, so a refused record or command
 * leaves the caller's values as they were. Nothing is shared between calls.
 */
#include "IPM/forums/ForumRecords.h"

#include "platform/core/cp1251.h"
#include "platform/core/stringlist.h"

namespace {

constexpr std::string_view kHistoryCommand = "about.boardmsg:";
// The 4 header bytes and eight 32-bit fields make 4 + 8 * 4 = 36.
constexpr size_t kNoticeFixed = 36;  // header to the parent number

void PutU32(std::string& out, uint32_t v)
{
  // Low byte first: 0x01020304 goes out as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutHeader(std::string& out, uint8_t kind)
{
  out += '\x01';
  out += '\x01';
  out += '\x00';
  out += static_cast<char>(kind);
}

void PutString(std::string& out, std::string_view s)
{
  PutU32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

// Reads forward through a record; every read checks what remains.
class TReader {
 public:
  explicit TReader(std::string_view s) : FText(s) {}
  size_t Left() const { return FText.size() - FAt; }
  bool Skip(size_t n)
  {
    // Compares with what is left instead of adding to FAt, so a huge n cannot wrap round and pass.
    if (Left() < n) return false;
    FAt += n;
    return true;
  }
  bool U8(uint8_t& v)
  {
    if (Left() < 1) return false;
    v = static_cast<uint8_t>(FText[FAt++]);
    return true;
  }
  bool U32(uint32_t& v)
  {
    if (Left() < 4) return false;
    v = 0;
    // Starts from the last byte, which is the highest: 04 03 02 01 gives 0x01020304. The cast
    // keeps bytes above 0x7F from being sign-extended.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(FText[FAt + static_cast<size_t>(i)]);
    FAt += 4;
    return true;
  }
  bool Str(std::string& s)
  {
    uint32_t n = 0;
    // A failure here may come after the 4 length bytes were consumed, so the reader is of no use
    // afterwards.
    if (!U32(n) || Left() < n) return false;
    s.assign(FText.substr(FAt, n));
    FAt += n;
    return true;
  }

 private:
  std::string_view FText;
  size_t FAt = 0;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool BuildNoticeRecord(const TForumNotice& n, std::string& out)
{
  if (n.ForumId <= 0) return false;
  std::string r;
  PutHeader(r, n.Important ? kForumImportantKind : kForumNoticeKind);
  PutU32(r, 0);
  PutU32(r, 0);
  PutU32(r, static_cast<uint32_t>(n.ForumId));
  PutU32(r, 9);
  PutU32(r, n.RootServerId);
  PutU32(r, n.RootNumber);
  PutU32(r, n.ParentServerId);
  PutU32(r, n.ParentNumber);
  PutString(r, n.Subject);
  PutString(r, n.Body);
  // The reference takes 1 + 4 + 4 = 9 bytes, the amount ReadNoticeRecord looks for after the body.
  if ((n.RefKind == kForumRefProlong || n.RefKind == kForumRefEdit) && n.RefServerId != 0 && n.RefNumber != 0) {
    r += static_cast<char>(n.RefKind);
    PutU32(r, n.RefServerId);
    PutU32(r, n.RefNumber);
  }
  out = std::move(r);
  return true;
}

bool BuildDeleteRecord(uint32_t serverId, uint32_t number, std::string& out)
{
  std::string r;
  PutHeader(r, kForumDeleteKind);
  // A second header names the kind of the record being deleted; with the two numbers this makes 4
  // + 4 + 4 + 4 = 16 bytes.
  PutHeader(r, kForumNoticeKind);
  PutU32(r, serverId);
  PutU32(r, number);
  out = std::move(r);
  return true;
}

int ForumRecordKind(std::string_view record)
{
  // The unsigned cast keeps kinds within 0 to 255, so -1 can only mean a short record.
  return record.size() < 4 ? -1 : static_cast<uint8_t>(record[3]);
}

bool ReadNoticeRecord(std::string_view record, TForumNotice& n)
{
  const int kind = ForumRecordKind(record);
  if ((kind != kForumNoticeKind && kind != kForumImportantKind) || record.size() < kNoticeFixed) return false;
  TReader r(record);
  TForumNotice got;
  uint32_t forum = 0;
  // Skips the header and two words to reach the forum id. The size test above covers the fixed
  // fields, so their reads go unchecked; the strings below need their own check.
  r.Skip(16 - 4);
  r.U32(forum);
  r.Skip(4);
  r.U32(got.RootServerId);
  r.U32(got.RootNumber);
  r.U32(got.ParentServerId);
  r.U32(got.ParentNumber);
  if (!r.Str(got.Subject) || !r.Str(got.Body)) return false;
  got.ForumId = static_cast<int>(forum);
  got.Important = kind == kForumImportantKind;
  // The kind is passed on as read, even if it is neither 2 nor 3, so callers must compare it.
  if (r.Left() >= 9) {
    r.U8(got.RefKind);
    r.U32(got.RefServerId);
    r.U32(got.RefNumber);
  }
  n = std::move(got);
  return true;
}

bool ReadDeleteRecord(std::string_view record, uint32_t& serverId, uint32_t& number)
{
  if (ForumRecordKind(record) != kForumDeleteKind || record.size() < 16) return false;
  TReader r(record);
  r.Skip(8);
  return r.U32(serverId) && r.U32(number);
}

void StripSubjectFromBody(std::string& subject, std::string& body)
{
  if (TrimControls(subject).empty()) {
    subject.clear();
    return;
  }
  // The unsigned cast matters: as signed chars, windows-1251 letters above 0x7F would be negative
  // and count as blanks.
  size_t s = 0;
  while (s < subject.size() && static_cast<unsigned char>(subject[s]) <= ' ') ++s;
  subject.erase(0, s);
  size_t b = 0;
  while (b < body.size() && static_cast<unsigned char>(body[b]) <= ' ') ++b;
  body.erase(0, b);
  // Subject "News" with body "News\r\n  text" leaves "text": 4 bytes of subject, 2 of line end and
  // 2 blanks go.
  if (body.compare(0, subject.size(), subject) != 0) return;
  size_t at = subject.size();
  if (body.compare(at, 2, "\r\n") == 0) at += 2;
  while (at < body.size() && IsBlank(body[at])) ++at;
  body.erase(0, at);
}

bool IsNoticeHistoryCommand(std::string_view command)
{
  return command.size() >= kHistoryCommand.size() &&
         Cp1251SameText(command.substr(0, kHistoryCommand.size()), kHistoryCommand);
}

bool ParseNoticeHistoryNumber(std::string_view command, uint32_t& serverId, uint32_t& number)
{
  if (!IsNoticeHistoryCommand(command)) return false;
  std::string_view text = TrimBlanks(command.substr(kHistoryCommand.size()));
  const std::string numero = W("№");
  if (text.substr(0, numero.size()) == numero) text.remove_prefix(numero.size());
  uint64_t ser = 0, num = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= 'A' && text[i] <= 'Z'; ++i) {
    // Letters count in base 26 with A as 1, so "AB" is 1 * 26 + 2 = 28; no letters give 0.
    ser = ser * 26 + static_cast<uint64_t>(text[i] - 'A' + 1);
    // Testing at each step keeps the value within 32 bits before the next multiplication, so the
    // 64-bit sum cannot overflow.
    if (ser > UINT32_MAX) return false;
  }
  const size_t digits = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    num = num * 10 + static_cast<uint64_t>(text[i] - '0');
    if (num > UINT32_MAX) return false;
  }
  // "AB12" gives 28 and 12, while "AB", "AB0" and "AB12x" are refused.
  if (i != text.size() || i == digits || num == 0) return false;
  serverId = static_cast<uint32_t>(ser);
  number = static_cast<uint32_t>(num);
  return true;
}
