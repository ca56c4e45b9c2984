// libFuzzer target for the reader of the client's small XML texts, which
// come from the server (kept objects, call-history commands) and from phone
// contact files.
//
// Input layout: byte 0 picks the check (bit 0: also write an element of the
// input's words and read it back); the rest is the text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "SDK/Xml.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Names of the attributes written in a tag: the word behind each blank up
// to "=".
void attr_names(const std::string& tag, std::string names[], size_t& count,
                size_t room) {
  count = 0;
  size_t at = tag.find(' ');
  while (at != std::string::npos && count < room) {
    const size_t eq = tag.find('=', at + 1);
    if (eq == std::string::npos) break;
    names[count++] = tag.substr(at + 1, eq - at - 1);
    at = tag.find(' ', eq + 1);
  }
}

// Visits every tag as the client's readers do: name and kind, attributes,
// content (which may be missing for a broken text).
void walk(const std::string& text) {
  TXmlParce xml(text);
  size_t steps = 0;
  while (!xml.EndOfText()) {
    check(++steps <= text.size());
    check(xml.Text() == text);
    check(!xml.TagText().empty() && xml.TagText().front() == '<');
    check(xml.TagName().size() < xml.TagText().size());
    check(xml.TagKind() >= TXmlParce::kDeclaration &&
          xml.TagKind() <= TXmlParce::kClose);
    check(xml.Rest().size() < text.size());

    std::string names[8];
    size_t count = 0;
    attr_names(xml.TagText(), names, count, 8);
    for (size_t i = 0; i < count; ++i) {
      check(xml.AttrValue(names[i]).size() <= xml.TagText().size());
      const int small = xml.AttrAsInteger(names[i], 7);
      const int64_t wide = xml.AttrAsInt64(names[i], INT64_MIN);
      check(wide == INT64_MIN ? small == 7 : wide == small);
    }
    check(xml.AttrValue("").empty());
    try {
      const std::string content = xml.TagContent();
      check(content.size() <= xml.Rest().size());
      check(xml.Rest().compare(0, content.size(), content) == 0);
    } catch (const EXmlFormatError& e) {
      // The message names the tag (up to a NUL in it, where what() ends).
      const std::string name = xml.TagName().substr(0, xml.TagName().find('\0'));
      check(std::string(e.what()).find(name) != std::string::npos);
    }
    const size_t was = xml.Rest().size();
    xml.NextTag();
    check(xml.Rest().size() <= was);
  }
  check(xml.TagText().empty());
}

// An element the client writes is read back with its attribute and content.
void round_trip(const std::string& text) {
  std::string name = "e", value, content;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) name += c;
    if (c != '"' && c != '<' && c != '>') value += c;
    if (c != '<') content += c;
  }
  const std::string attr = MakeXmlAttr(name, value);
  check(value.empty() == attr.empty());
  const std::string element = MakeXmlElement(name, content, {attr});
  TXmlParce xml(element);
  check(!xml.EndOfText() && xml.TagName() == name);
  check(xml.TagKind() == TXmlParce::kOpen);
  check(xml.AttrValue(name) == value);
  check(xml.TagContent() == content);
  check(ExtractTagText(name, "<" + name + ">" + content + "</" + name + ">") ==
        content);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  walk(text);
  check(ExtractTagText("a", text).size() <= text.size());
  if (data[0] & 1) round_trip(text);
  return 0;
}
