// libFuzzer target for the text functions that read what peers send:
// UTF-8 and wire-text decoding, URL decoding, the attribute and element
// readers of markup, and Base64.
//
// Every input goes through all of them; each answer is checked against a
// bound on its size and, where an encoder exists, against a round trip.

#include <cstddef>
#include <cstdint>
#include <string>

#include "SDK/StrFunctions.h"
#include "SDK/base64.h"
#include "platform/core/cp1251.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

const std::string kError = "_error_";

// Decoding gives at most one unit per input byte; the strict form either
// succeeds the same way as the lenient one or answers "_error_" and the
// input.
void utf8(const std::string& s) {
  const std::u16string lenient = Utf8ToWide(s, false);
  check(lenient.size() <= s.size());
  const std::u16string strict = Utf8ToWide(s, true);
  const bool failed = strict.size() == kError.size() + s.size() &&
                      strict.compare(0, kError.size(), u"_error_") == 0;
  check(failed || strict == lenient);

  const std::string ansi = Utf8ToAnsi(s, false);
  check(ansi.size() <= lenient.size());
  const std::string ansiStrict = Utf8ToAnsi(s, true);
  check(ansiStrict == kError + s || ansiStrict == ansi);
  check((ansiStrict == kError + s) == failed);

  // windows-1251 text written as UTF-8 comes back, but for the one
  // unassigned byte.
  std::string expect = s;
  for (char& c : expect)
    if (c == '\x98') c = '?';
  check(Utf8ToAnsi(cp1251_to_utf8(s), true) == expect);
}

void wire(const std::string& s) {
  const std::string text = DecodeWireText(s);
  check(text.size() <= s.size());
  if (s.compare(0, 3, "\xEF\xBB\xBF") != 0) check(text == s);
  check(DecodeWireText("\xEF\xBB\xBF" + cp1251_to_utf8(s)) ==
        Utf8ToAnsi(cp1251_to_utf8(s), false));
}

// The encoder keeps "%" as it is, and bytes 0x80..0xBF but for the three
// letters it writes as UTF-8 (0xA8, 0xB8, 0xB9) become one escaped byte that
// is no UTF-8: the decoder then hands the whole text back unchanged.
bool url_round_trips(const std::string& s) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '%' ||
        (b >= 0x80 && b <= 0xBF && b != 0xA8 && b != 0xB8 && b != 0xB9))
      return false;
  }
  return true;
}

void url(const std::string& s) {
  check(UrlDecodeUtf8(s).size() <= s.size());
  const std::string encoded = UrlEncodeUtf8(s);
  if (encoded.find('%') != std::string::npos && url_round_trips(s))
    check(UrlDecodeUtf8(encoded) == s);
}

// The readers take at least one character off the text each time, so a
// reader loop always ends, and nothing they hand over is longer than the
// text they got.
void markup(const std::string& s) {
  std::string list = s, name, value;
  while (!list.empty()) {
    const size_t was = list.size();
    ExtractHtmlAttribute(list, name, value);
    check(list.size() < was);
    check(name.size() + value.size() <= was);
  }

  std::string text = s, attributes, content, before;
  while (!text.empty()) {
    const size_t was = text.size();
    const bool ok =
        ExtractXmlTag(text, name, attributes, content, false, before);
    check(text.size() < was);
    check(before.size() + name.size() + attributes.size() + content.size() <=
          was);
    if (!ok) check(name.empty() && attributes.empty() && content.empty());
  }

  text = s;
  if (ExtractXmlTag(text, name, attributes, content, true, before))
    check(content.empty() && text.size() <= s.size());
}

void base64(const std::string& s) {
  check(DecodeBase64(s).size() <= s.size() / 4 * 3);
  check(DecodeBase64(EncodeBase64(s)) == s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string s(reinterpret_cast<const char*>(data), size);
  utf8(s);
  wire(s);
  url(s);
  markup(s);
  base64(s);
  return 0;
}
