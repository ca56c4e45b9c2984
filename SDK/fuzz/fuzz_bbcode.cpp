// libFuzzer target for the BB-code functions that read text typed by other
// users: splitting off tags, applying them to the style state, the
// plain-text conversion and the highlighters of [code=...] blocks.
//
// Input layout: byte 0 holds switches (bits 0..3: the tag kinds applied,
// bit 4: flatten), byte 1 the limit for splitting and plain text; the rest
// is the text.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string>

#include "SDK/BBCode.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Splits the whole text tag by tag: the pieces put back give the text, a tag
// never holds a bracket or a line break, and every tag goes into the style
// state, whose counts never fall below zero and whose stacks never grow
// beyond the number of tags.
void split_and_apply(const std::string& text, int limit, int kinds) {
  TBBCodeStyleRec state;
  InitBBCodeStyle(state);
  std::string rest = text, tag, before, joined;
  size_t tags = 0;
  while (!rest.empty()) {
    const size_t was = rest.size();
    SplitNextBBTag(rest, tag, limit, before);
    check(rest.size() < was);
    joined += before;
    if (tag.empty()) {
      check(rest.empty());
      break;
    }
    check(tag.find_first_of("[]\r\n") == std::string::npos);
    joined += "[" + tag + "]";
    ++tags;
    ApplyBBCodeTag(tag, state, kinds);
    check(state.Bold >= 0 && state.Italic >= 0 && state.Underline >= 0 &&
          state.StrikeOut >= 0);
    check(state.ColorStack.size() <= tags && state.BgColorStack.size() <= tags &&
          state.SizeStack.size() <= tags);
  }
  check(joined == text);
}

// Drops the "[sN]" markers; notes whether any other "[" is not an escaped
// one, which would let text of the code form a tag.
std::string strip_markers(const std::string& body, bool& only_escaped) {
  std::string out;
  only_escaped = true;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '[' && i + 1 < body.size() && body[i + 1] == 's') {
      size_t j = i + 2;
      while (j < body.size() && body[j] >= '0' && body[j] <= '9') ++j;
      if (j > i + 2 && j < body.size() && body[j] == ']') {
        i = j;
        continue;
      }
    }
    if (body[i] == '[' && (i + 1 >= body.size() || body[i + 1] != ' '))
      only_escaped = false;
    out += body[i];
  }
  return out;
}

// The "bbcode" highlighter marks known tags with "[b]" ... "[/b]"; every
// other "[" of its output is escaped.
std::string strip_bold(const std::string& body, bool& only_escaped) {
  std::string out;
  only_escaped = true;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body.compare(i, 3, "[b]") == 0) {
      i += 2;
      continue;
    }
    if (body.compare(i, 4, "[/b]") == 0) {
      i += 3;
      continue;
    }
    if (body[i] == '[' && (i + 1 >= body.size() || body[i + 1] != ' '))
      only_escaped = false;
    out += body[i];
  }
  return out;
}

// The "ini" highlighter reads the code line by line (lines end with CR LF,
// CR or LF) and writes the lines back separated by CR LF, so a line break at
// the very end goes away.
std::string ini_lines(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t end = std::min(text.find_first_of("\r\n", i), text.size());
    out.append(text, i, end - i);
    out += "\r\n";
    i = end;
    if (i < text.size()) {
      ++i;
      if (text[i - 1] == '\r' && i < text.size() && text[i] == '\n') ++i;
    }
  }
  if (!out.empty()) out.resize(out.size() - 2);
  return out;
}

void highlight(const std::string& text) {
  const std::string escaped = EscapeBBCode(text);
  check(UnescapeBBCode(escaped) == text);
  for (const char* lang : {"ini", "pas", "php", "xml"}) {
    std::string language = lang, styles, code = text;
    check(HighlightCodeBlock(language, styles, code));
    check(language == lang && !styles.empty());
    bool only_escaped = false;
    const std::string& expect =
        std::string(lang) == "ini" ? EscapeBBCode(ini_lines(text)) : escaped;
    check(strip_markers(code, only_escaped) == expect);
    check(only_escaped);
  }
  std::string language = "bbcode", styles = "old", code = text;
  check(HighlightCodeBlock(language, styles, code));
  check(language == "BBCode" && styles.empty());
  bool only_escaped = false;
  check(strip_bold(code, only_escaped) == escaped);
  check(only_escaped);

  language = "none";
  code = text;
  check(!HighlightCodeBlock(language, styles, code));
  check(language == "none" && styles.empty() && code == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int kinds = data[0] & kBBAllKinds;
  const bool flatten = (data[0] & 0x10) != 0;
  const int limit = data[1];
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

  split_and_apply(text, 0, kinds);
  split_and_apply(text, limit, kinds);

  // Dropping tags never lengthens the text; flattening turns a TAB into two
  // blanks at most; a limit cuts to that many characters.
  const std::string plain = BBCodeToPlainText(text, 0, flatten);
  check(plain.size() <= (flatten ? 2 * text.size() : text.size()));
  const std::string cut = BBCodeToPlainText(text, limit, flatten);
  if (limit > 3) check(cut.size() <= static_cast<size_t>(limit));
  if (IsBBCodeTextEmpty(text))
    check(BBCodeToPlainText(text, 0, true).find_first_not_of(' ') ==
          std::string::npos);

  highlight(text);
  return 0;
}
