/*
 * Turns the task markup into indexed fields and back, driven by one table that gives the name and
 * kind of every field. Parsed elements and the setters both go through SetTagValue, which converts
 * the value by kind, stores it as a number or a text and sets the field's presence bit; writing
 * then walks the table and emits the fields whose bit is set. The header flag decides whether the
 * escaped kinds are translated, so it has to be known before such a text is read or written. Item
 * lines and the edited-message reference are small markups nested inside single text fields.
 */
#include "IPM/tasks/core/TaskXml.h"

#include <atomic>
#include <cstdio>
#include <string_view>

#include "platform/core/format.h"
#include "platform/core/markup.h"
#include "platform/core/stringlist.h"

namespace {

// How a field is written and stored.
enum class TKind {
  // The integer kinds and kBoolean live in FNumber, the three text kinds in FText, and kFlag has
  // no storage besides its presence bit.
  kNumber,   // 32-bit integer
  kNumber64, // 64-bit integer (dates)
  kText,     // text, written as stored
  kRaw,      // markup written as stored (the item lines)
  kEscaped,  // text escaped when the header is there
  kBoolean,  // 0 or 1
  kFlag,     // presence only: "<name/>"
  kLegacy,   // read only
};

struct TField {
  std::string_view name;
  TKind kind;
};

// The position in this table is the field's index in the header's enum, its bit in FPresent and
// its place in the written text, so rows must stay in the enum's order. The 30 rows fit the 32
// presence bits.
constexpr std::array<TField, kTxmlFieldCount> kFields{{
    {"priority", TKind::kNumber},
    {"customer_id", TKind::kNumber},
    {"executor_id", TKind::kNumber},
    {"category_id", TKind::kNumber},
    {"ex_right", TKind::kNumber},
    {"newstatus", TKind::kNumber},
    {"state", TKind::kNumber},
    {"parlog", TKind::kText},
    {"date_start", TKind::kNumber64},
    {"date_end", TKind::kNumber64},
    {"date_begin", TKind::kNumber64},
    {"subscribe", TKind::kFlag},
    {"unsubscribe", TKind::kFlag},
    {"spectators", TKind::kText},
    {"watch_on", TKind::kFlag},
    {"watch_off", TKind::kFlag},
    {"pars", TKind::kRaw},
    {"edittaskmsg", TKind::kText},
    {"newtaskmessage", TKind::kEscaped},
    {"message_text", TKind::kEscaped},
    {"skin_subject", TKind::kEscaped},
    {"keywords", TKind::kEscaped},
    {"create_pars", TKind::kBoolean},
    {"period_task_allow", TKind::kBoolean},
    {"period_task_params", TKind::kText},
    {"secfor_begin", TKind::kNumber},
    {"secfor_end", TKind::kNumber},
    {"status", TKind::kLegacy},
    {"flag_remind", TKind::kNumber},
    {"date_remind", TKind::kNumber64},
}};

constexpr const char* kSourceUnit = "UnitTaskXML";
constexpr std::string_view kCrLf = "\r\n";

// Atomic because the handler may be replaced while other threads are using messages.
std::atomic<TTaskXmlAssertHandler> gAssertHandler{nullptr};

void Assertion(const std::string& text)
{
  // Loaded once into a local, so the pointer that was tested is the one called even if another
  // thread resets it in between.
  if (TTaskXmlAssertHandler handler = gAssertHandler.load()) {
    handler(text, kSourceUnit);
    return;
  }
  std::fprintf(stderr, "%s (%s)\n", text.c_str(), kSourceUnit);
}

bool IsTextKind(TKind kind)
{
  return kind == TKind::kText || kind == TKind::kRaw || kind == TKind::kEscaped;
}

// The value as an integer of type T; false when it is none (Null, or a text
// that is no number of T's range).
template <class T>
bool ValueToInt(const TTaskXmlValue& value, T& out)
{
  if (const auto* n = std::get_if<int64_t>(&value)) {
    out = static_cast<T>(*n);
    return true;
  }
  if (const auto* b = std::get_if<bool>(&value)) {
    out = *b ? 1 : 0;
    return true;
  }
  // The element contents that SetXMLContent passes on arrive here as text, so numbers from the
  // wire are parsed at this point.
  if (const auto* s = std::get_if<std::string>(&value)) return TryStrToInt(TrimControls(*s), out);
  return false;
}

std::string ValueToText(const TTaskXmlValue& value)
{
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* n = std::get_if<int64_t>(&value)) return std::to_string(*n);
  if (const auto* b = std::get_if<bool>(&value)) return *b ? "True" : "False";
  return {};
}

int FieldIndex(std::string_view name)
{
  // The match is exact and case-sensitive; -1 makes SetXMLContent skip an element it does not
  // know.
  for (int i = 0; i < kTxmlFieldCount; ++i)
    if (kFields[i].name == name) return i;
  return -1;
}

// The id attribute of an item line: empty for an item of this message.
std::string ItemIdAttribute(int serverId, int number)
{
  // Both parts must be zero to drop the attribute: (0, 5) still gives id="0:5". The leading space
  // separates it from the element name it is appended to.
  if (serverId == 0 && number == 0) return {};
  return Format(" id=\"%d:%d\"", serverId, number);
}

// The text between the first open mark and the next close mark after it;
// empty when either is missing.
std::string TextBetween(const std::string& text, std::string_view open, std::string_view close)
{
  const size_t a = text.find(open);
  if (a == std::string::npos) return {};
  const size_t from = a + open.size();
  // The search starts behind the open mark, so a stray close mark earlier in the text is not
  // taken.
  const size_t b = text.find(close, from);
  if (b == std::string::npos) return {};
  return text.substr(from, b - from);
}

// The header's version attribute: 1 for "1.0", 2 for any other value, 0
// when the header has none.
int HeaderFlagOf(std::string attributes)
{
  // The loop works on its own copy of the attributes and relies on ExtractHtmlAttribute shortening
  // it. An empty version value is passed over, so a header with nothing else counts as none, and
  // its texts are then read as unescaped.
  while (!attributes.empty()) {
    std::string name, value;
    ExtractHtmlAttribute(attributes, name, value);
    if (Cp1251SameText(name, "version") && !value.empty())
      return value == "1.0" ? kTxmlHeader10 : kTxmlHeaderOther;
  }
  return kTxmlNoHeader;
}

}  // namespace

int LegacyTaskStage(int stage)
{
  switch (stage) {
    case -1: return 80;
    case 0: return 90;
    case 1: return 96;
    case 2: return 150;
    case 3: return 200;
    default: return stage;
  }
}

std::string_view TaskXmlTagName(int index)
{
  if (index < 0 || index >= kTxmlFieldCount) return {};
  // The view points into the static table, so it stays valid independently of any message object.
  return kFields[index].name;
}

void SetTaskXmlAssertHandler(TTaskXmlAssertHandler handler) { gAssertHandler.store(handler); }

std::string TaskXmlEscape(std::string_view text, bool withQuotes)
{
  if (text.empty()) return {};
  // The ampersand goes first so that those of the entities added below are not escaped again: "<"
  // would otherwise end up as "&amp;lt;".
  std::string s = ReplaceAllText(text, "&", "&amp;");
  s = ReplaceAllText(s, "<", "&lt;");
  s = ReplaceAllText(s, ">", "&gt;");
  if (withQuotes) {
    s = ReplaceAllText(s, "\"", "&quot;");
    s = ReplaceAllText(s, "'", "&apos;");
  }
  return s;
}

std::string TaskXmlUnescape(std::string_view text, bool withQuotes)
{
  std::string s = ReplaceAllText(text, "&lt;", "<");
  s = ReplaceAllText(s, "&gt;", ">");
  if (withQuotes) {
    s = ReplaceAllText(s, "&quot;", "\"");
    s = ReplaceAllText(s, "&apos;", "'");
  }
  // Last, so that an escaped entity survives: "&amp;lt;" becomes "&lt;", whereas replacing the
  // ampersand first would turn it into "<".
  return ReplaceAllText(s, "&amp;", "&");
}

TXMLTaskMsg::TXMLTaskMsg() { Clear(); }

void TXMLTaskMsg::Clear()
{
  // FHeader is not touched here. That keeps a new message at its initial flag of 1 and is why
  // SetXMLContent resets the flag itself.
  FNumber.fill(0);
  FNumber[kTxmlNewStatus] = -1;
  FNumber[kTxmlState] = -1;
  for (std::string& s : FText) s.clear();
  FPresent = 0;
}

bool TXMLTaskMsg::IsPresent(int index) const
{
  // The range is tested before the shift, since shifting by a negative count or by 32 and more is
  // undefined.
  return index >= 0 && index < kTxmlFieldCount && (FPresent & (1u << index)) != 0;
}

void TXMLTaskMsg::SetTagValue(int index, const TTaskXmlValue& value)
{
  if (index < 0 || index >= kTxmlFieldCount) {
    Assertion("SetTagValue(" + std::to_string(index) + ") unknown index");
    return;
  }
  // Kinds that leave the switch with break get their presence bit below, even when the value could
  // not be converted: "abc" for priority is stored as 0 and counts as present.
  switch (kFields[index].kind) {
    case TKind::kNumber: {
      int32_t n = 0;
      if (!ValueToInt(value, n)) n = 0;
      FNumber[index] = n;
      break;
    }
    case TKind::kNumber64: {
      int64_t n = 0;
      if (!ValueToInt(value, n)) n = 0;
      FNumber[index] = n;
      break;
    }
    case TKind::kBoolean: {
      int64_t n = 0;
      // The number is read in 64 bits so that a non-zero value with empty low 32 bits still counts
      // as true.
      FNumber[index] = ValueToInt(value, n) && n != 0 ? 1 : 0;
      break;
    }
    // The value is ignored, so even SetBool(index, false) marks a flag element as present; Clear
    // is what takes the mark away.
    case TKind::kFlag:
      break;
    case TKind::kText:
    case TKind::kRaw:
    case TKind::kEscaped:
      FText[index] = ValueToText(value);
      break;
    // A newstatus element wins in either order: when it comes first this case returns early, and
    // when it comes later it overwrites the translated value. A status of 0 is stored as newstatus
    // 90.
    case TKind::kLegacy: {
      // The old stage scale: stored as newstatus unless the message already
      // carries one; the legacy bit itself is never kept.
      if (IsPresent(kTxmlNewStatus)) return;
      int32_t n = 0;
      if (!ValueToInt(value, n)) n = 0;
      FNumber[kTxmlNewStatus] = LegacyTaskStage(n);
      FPresent |= 1u << kTxmlNewStatus;
      return;
    }
  }
  FPresent |= 1u << index;
}

TTaskXmlValue TXMLTaskMsg::GetTagValue(int index) const
{
  // The legacy index is refused because its value is kept under newstatus, so there is nothing
  // stored at 27 to hand out.
  if (index < 0 || index >= kTxmlFieldCount || kFields[index].kind == TKind::kLegacy) {
    Assertion("GetTagValue(" + std::to_string(index) + ") unknown index");
    return {};
  }
  switch (kFields[index].kind) {
    case TKind::kNumber:
    case TKind::kNumber64:
      return FNumber[index];
    case TKind::kBoolean:
      return FNumber[index] != 0;
    case TKind::kFlag:
      return IsPresent(index);
    default:
      return FText[index];
  }
}

int64_t TXMLTaskMsg::GetInt(int index) const
{
  if (index < 0 || index >= kTxmlFieldCount) return 0;
  const TKind kind = kFields[index].kind;
  // Booleans share FNumber but give 0 here; GetBool reads them. The presence bit is not consulted,
  // so a cleared newstatus reads as -1.
  return kind == TKind::kNumber || kind == TKind::kNumber64 ? FNumber[index] : 0;
}

std::string TXMLTaskMsg::GetString(int index) const
{
  if (index < 0 || index >= kTxmlFieldCount || !IsTextKind(kFields[index].kind)) return {};
  return FText[index];
}

bool TXMLTaskMsg::GetBool(int index) const
{
  if (index < 0 || index >= kTxmlFieldCount) return false;
  const TKind kind = kFields[index].kind;
  if (kind == TKind::kFlag) return IsPresent(index);
  return kind == TKind::kBoolean && FNumber[index] != 0;
}

void TXMLTaskMsg::GetXMLContent(std::string& text) const
{
  text.clear();
  // Version 1.0 is written for any non-zero flag, so a text read with another version does not
  // keep that version when written again.
  if (HasHeader()) text = Format("<?task %s=\"%s\"?>", "version", "1.0");
  for (int i = 0; i < kTxmlFieldCount; ++i) {
    if (!IsPresent(i)) continue;
    const TField& f = kFields[i];
    std::string value;
    switch (f.kind) {
      case TKind::kNumber:
      case TKind::kNumber64:
        value = std::to_string(FNumber[i]);
        break;
      case TKind::kBoolean:
        value = FNumber[i] != 0 ? "1" : "0";
        break;
      case TKind::kText:
      case TKind::kRaw:
        value = FText[i];
        break;
      case TKind::kEscaped:
        // Escaping follows the same flag that reading uses, so an old-form message is written back
        // unescaped. Quotes stay as they are because the text becomes element content, not an
        // attribute.
        value = HasHeader() ? TaskXmlEscape(FText[i], false) : FText[i];
        break;
      case TKind::kFlag:
        break;
      // SetTagValue keeps bit 27 clear, so reaching this case means that rule was broken; the
      // field is reported and left out.
      case TKind::kLegacy:
        Assertion("GetXMLContent unknown type for index " + std::to_string(i));
        continue;
    }
    // The separator goes before an element and only when something precedes it, which leaves no
    // CRLF at either end, with or without a header.
    if (!text.empty()) text += kCrLf;
    const std::string name(f.name);
    if (f.kind == TKind::kFlag)
      text += "<" + name + "/>";
    else
      text += "<" + name + ">" + value + "</" + name + ">";
  }
}

std::string TXMLTaskMsg::XMLContent() const
{
  std::string text;
  GetXMLContent(text);
  return text;
}

void TXMLTaskMsg::SetXMLContent(const std::string& source)
{
  Clear();
  // Until a header element is met the text counts as old form. The flag applies from that point
  // on, so escaped elements ahead of the header are not unescaped.
  FHeader = kTxmlNoHeader;
  std::string text = source;
  std::string name, attributes, content, before;
  while (!text.empty()) {
    // The loop ends because ExtractXmlTag takes what it has read off the front of text; a call
    // that finds no element just goes round again.
    if (!ExtractXmlTag(text, name, attributes, content, false, before)) continue;
    if (!name.empty() && name.front() == '?') {
      FHeader = HeaderFlagOf(attributes);
      continue;
    }
    const int index = FieldIndex(name);
    if (index < 0) continue;
    if (kFields[index].kind == TKind::kEscaped) {
      if (HasHeader()) {
        content = TaskXmlUnescape(content, false);
      } else {
        // An old-form text is not escaped, so its content may hold markup
        // with this element's own closing tag: the content runs to the last
        // closing tag of the name.
        const std::string closing = "</" + name + ">";
        // Example: in "<message_text>a</message_text>b</message_text>" the scanner stops at "a"
        // and leaves "b</message_text>". The closing tag and "b" are then put back, giving
        // "a</message_text>b". Anything up to the last closing tag goes into the content, other
        // elements included.
        const size_t last = text.rfind(closing);
        if (last != std::string::npos) {
          content += closing;
          content.append(text, 0, last);
          text.erase(0, last + closing.size());
        }
      }
    }
    // A repeated element replaces the earlier value, the legacy status excepted.
    SetTagValue(index, TTaskXmlValue(content));
  }
}

int TXMLTaskMsg::GetState(int def) const
{
  return IsPresent(kTxmlState) ? static_cast<int>(FNumber[kTxmlState]) : def;
}

int TXMLTaskMsg::GetNewStatus(int def) const
{
  return IsPresent(kTxmlNewStatus) ? static_cast<int>(FNumber[kTxmlNewStatus]) : def;
}

void TXMLTaskMsg::SetEditedMessage(int serverId, int number, const std::string& text)
{
  SetString(kTxmlNewTaskMessage, text);
  // The reference is nested markup in a kText field, which is written without escaping, so
  // GetEditedMessage can scan it again.
  SetString(kTxmlEditTaskMsg, Format("\r\n<serid>%d</serid>\r\n<numid>%d</numid>\r\n", serverId, number));
}

void TXMLTaskMsg::GetEditedMessage(int& serverId, int& number) const
{
  serverId = 0;
  number = 0;
  std::string text = FText[kTxmlEditTaskMsg];
  std::string name, attributes, content, before;
  // Stops as soon as both parts are non-zero. Without a reference the text is empty, the loop does
  // not run and both results stay 0.
  while (!text.empty() && (serverId == 0 || number == 0)) {
    if (!ExtractXmlTag(text, name, attributes, content, false, before)) continue;
    int value = 0;
    if (!TryStrToInt(TrimControls(content), value)) value = 0;
    if (name == "serid")
      serverId = value;
    else if (name == "numid")
      number = value;
  }
}

void TXMLTaskMsg::AppendItemLine(const std::string& line)
{
  const std::string& pars = FText[kTxmlPars];
  // Going through SetString sets the presence bit along with the text. The lines passed in already
  // end in CRLF, so the separator leaves an empty line between two items.
  SetString(kTxmlPars, pars.empty() ? line : pars + std::string(kCrLf) + line);
}

void TXMLTaskMsg::AddItemName(int serverId, int number, const std::string& name)
{
  // The name is escaped here because pars is written raw. This happens with or without a header,
  // and FirstItemName undoes it the same way.
  AppendItemLine(Format("<parname%s>%s</parname>\r\n", ItemIdAttribute(serverId, number),
                        TaskXmlEscape(name, false)));
}

void TXMLTaskMsg::AddItemExecutor(int serverId, int number, int userId)
{
  AppendItemLine(Format("<parexctr%s>%d</parexctr>\r\n", ItemIdAttribute(serverId, number), userId));
}

void TXMLTaskMsg::AddItemStatus(int serverId, int number, int status)
{
  AppendItemLine(Format("<parstatus%s>%d</parstatus>\r\n", ItemIdAttribute(serverId, number), status));
}

std::string TXMLTaskMsg::FirstItemName() const
{
  if (!IsPresent(kTxmlPars) || FText[kTxmlPars].empty()) return {};
  // The search includes the closing angle bracket, so a line with an id, which starts "<parname
  // id=", does not match and items of other messages are passed over.
  return TaskXmlUnescape(TextBetween(FText[kTxmlPars], "<parname>", "</parname>"), false);
}

int TXMLTaskMsg::FirstItemExecutor() const
{
  if (!IsPresent(kTxmlPars) || FText[kTxmlPars].empty()) return 0;
  int id = 0;
  // A missing line gives an empty text, which is no number, so it ends as 0 just like an
  // unreadable one.
  if (!TryStrToInt(TrimControls(TextBetween(FText[kTxmlPars], "<parexctr>", "</parexctr>")), id)) id = 0;
  return id;
}

std::string TaskXmlMessageText(const std::string& xml)
{
  TXMLTaskMsg msg;
  msg.SetXMLContent(xml);
  // Old-form and headed texts both come out unescaped; a text without the element gives an empty
  // result.
  return msg.GetString(kTxmlMessageText);
}
