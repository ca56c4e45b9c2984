#include "SDK/Xml.h"

#include <utility>

#include "platform/core/cp1251.h"

namespace {

const char kCRLF[] = "\r\n";

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() &&
         s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Optional sign and decimal digits within the 32-bit range, nothing else.
bool ParseInt32(const std::string& s, int& out) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > 2147483647LL) return false;
  out = static_cast<int>(v);
  return true;
}

// Reads a quoted value that starts at `from` and runs to the next `quote`
// followed by a blank; doubled quotes in it become single ones. Empty when no
// such end exists.
std::string ReadQuoted(const std::string& tag, size_t from, char quote) {
  for (size_t i = from; i + 1 < tag.size(); ++i) {
    if (tag[i] == quote && tag[i + 1] == ' ') {
      std::string raw = tag.substr(from, i - from);
      std::string value;
      value.reserve(raw.size());
      for (size_t j = 0; j < raw.size(); ++j) {
        value += raw[j];
        if (raw[j] == quote && j + 1 < raw.size() && raw[j + 1] == quote) ++j;
      }
      return value;
    }
  }
  return std::string();
}

// A value written directly before ">" or "/>" gets a blank behind its
// closing quote, so that every quoted value is followed by a blank.
std::string NormaliseTag(std::string tag) {
  size_t q = tag.find_last_of("\"'");
  if (q != std::string::npos && tag.find(' ', q + 1) == std::string::npos)
    tag.insert(q + 1, 1, ' ');
  return tag;
}

}  // namespace

TXmlParce::TXmlParce(std::string text) : FText(std::move(text)), FRest(FText) {
  NextTag();
}

void TXmlParce::NextTag() {
  FTagText.clear();
  FTagName.clear();
  size_t pos = 0;
  size_t quotes = 0;
  bool ended = false;
  for (; pos < FRest.size(); ++pos) {
    char c = FRest[pos];
    if (FTagText.empty() && c != '<') continue;
    FTagText += c;
    if (c == '"') {
      ++quotes;
    } else if (c == '>' && quotes % 2 == 0) {
      ended = true;
      break;
    }
  }
  FRest.erase(0, ended ? pos + 1 : FRest.size());
  FEndOfText = FTagText.empty();

  std::string bare;
  for (char c : FTagText)
    if (c != '<' && c != '>') bare += c;
  FTagName = bare.substr(0, bare.find(' '));

  if (FTagName.empty())
    FTagKind = kDeclaration;
  else if (FTagName.front() == '/')
    FTagKind = kClose;
  else if (FTagName.back() == '/')
    FTagKind = kEmpty;
  else if (FTagName.front() == '?' || FTagName.back() == '?')
    FTagKind = kDeclaration;
  else
    FTagKind = kOpen;
}

std::string TXmlParce::TagContent() const {
  if (FTagText.empty() || EndsWith(FTagText, "/>") || EndsWith(FTagText, "?>"))
    return std::string();
  size_t end = FRest.find("</" + FTagName + ">");
  if (end == std::string::npos)
    throw EXmlFormatError(W("Ошибка формата хмл. Таг \"<") + FTagName +
                          W(">\" не закрыт"));
  return FRest.substr(0, end);
}

std::string TXmlParce::AttrValue(const std::string& name) const {
  if (name.empty()) return std::string();
  const std::string tag = NormaliseTag(FTagText);
  std::string value;
  size_t at = tag.find(" " + name + "=\"");
  if (at != std::string::npos)
    value = ReadQuoted(tag, at + name.size() + 3, '"');
  if (value.empty()) {
    at = tag.find(" " + name + "='");
    if (at != std::string::npos)
      value = ReadQuoted(tag, at + name.size() + 3, '\'');
  }
  return value;
}

int TXmlParce::AttrAsInteger(const std::string& name, int def) const {
  int v = 0;
  return ParseInt32(AttrValue(name), v) ? v : def;
}

int64_t TXmlParce::AttrAsInt64(const std::string& name, int64_t def) const {
  int v = 0;
  return ParseInt32(AttrValue(name), v) ? static_cast<int64_t>(v) : def;
}

TXMLGen::TXMLGen(bool omitDeclaration) {
  if (!omitDeclaration)
    FLines.push_back("<?xml version=\"1.0\" encoding=\"windows-1251\" ?>");
}

void TXMLGen::AddLine(const std::string& text) {
  std::string body = text;
  if (EndsWith(body, kCRLF)) body.resize(body.size() - 2);
  std::string line = Indent;
  for (size_t i = 0; i < body.size(); ++i) {
    line += body[i];
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') {
      line += '\n';
      ++i;
      line += Indent;
    }
  }
  FLines.push_back(std::move(line));
}

void TXMLGen::AddElement(const std::string& name, const std::string& value) {
  AddLine("<" + name + ">" + value + "</" + name + ">");
}

std::string TXMLGen::GetText() const {
  std::string out;
  for (const std::string& line : FLines) {
    out += line;
    out += kCRLF;
  }
  return out;
}

std::string ExtractTagText(const std::string& name, const std::string& text) {
  const std::string open = "<" + name + ">";
  size_t start = text.find(open);
  if (start == std::string::npos) return std::string();
  start += open.size();
  size_t end = text.find("</" + name + ">", start);
  if (end == std::string::npos) return std::string();
  return text.substr(start, end - start);
}

std::string MakeXmlElement(const std::string& name, const std::string& value,
                           const std::vector<std::string>& attrs) {
  std::string out = "<" + name;
  for (const std::string& a : attrs)
    if (!a.empty()) out += " " + a;
  return out + ">" + value + "</" + name + ">";
}

std::string MakeXmlAttr(const std::string& name, const std::string& value) {
  if (value.empty()) return std::string();
  std::string out = name + "=\"";
  for (char c : value) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string MakeXmlIntAttr(const std::string& name, int64_t number) {
  if (number == 0) return std::string();
  return MakeXmlAttr(name, std::to_string(number));
}
