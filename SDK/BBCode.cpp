/*
 * Takes BB-code apart one tag at a time, keeps the style state that tags change, and rewrites
 * source text of several languages as BB-code with style markers. Plain-text conversion, the
 * emptiness test and the BB-code highlighter loop on SplitNextBBTag until the rest it hands back
 * is empty. The other highlighters scan a body that HighlightCodeBlock has already escaped and
 * write it through TStyledBody; their style numbers must match the order of the lines in the style
 * list chosen there. ApplyBBCodeTag only updates the caller's record, the one state that outlives
 * a call.
 */
#include "SDK/BBCode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace {

bool StartsWith(const std::string& s, const char* head) {
  // compare cuts the range when s is shorter than head, so a short text just compares unequal.
  return s.compare(0, std::strlen(head), head) == 0;
}

// Changes A to Z only, without the locale, so windows-1251 letters above 127 keep their bytes.
std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The compare is exact: callers that ignore case lower the word first, while IsKnownBBTag passes
// the tag as it stands.
bool IsIn(const std::string& s, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (s == w) return true;
  return false;
}

bool IsLineSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// ---------------------------------------------------------------- colours

struct ColorName {
  const char* name;  // lower-cased, with the "cl" prefix
  uint32_t value;
};

// The colour names the renderer accepts, as the classic VCL knows them.
// System colours stay unresolved ($FF0000nn); the painter resolves them.
constexpr ColorName kColorNames[] = {
    {"clblack", 0x000000},       {"clmaroon", 0x000080},
    {"clgreen", 0x008000},       {"clolive", 0x008080},
    {"clnavy", 0x800000},        {"clpurple", 0x800080},
    {"clteal", 0x808000},        {"clgray", 0x808080},
    {"clsilver", 0xC0C0C0},      {"clred", 0x0000FF},
    {"cllime", 0x00FF00},        {"clyellow", 0x00FFFF},
    {"clblue", 0xFF0000},        {"clfuchsia", 0xFF00FF},
    {"claqua", 0xFFFF00},        {"clwhite", 0xFFFFFF},
    {"clmoneygreen", 0xC0DCC0},  {"clskyblue", 0xF0CAA6},
    {"clcream", 0xF0FBFF},       {"clmedgray", 0xA4A0A0},
    {"clnone", 0x1FFFFFFF},      {"cldefault", 0x20000000},
    {"clscrollbar", 0xFF000000}, {"clbackground", 0xFF000001},
    {"clactivecaption", 0xFF000002},
    {"clinactivecaption", 0xFF000003},
    {"clmenu", 0xFF000004},      {"clwindow", 0xFF000005},
    {"clwindowframe", 0xFF000006},
    {"clmenutext", 0xFF000007},  {"clwindowtext", 0xFF000008},
    {"clcaptiontext", 0xFF000009},
    {"clactiveborder", 0xFF00000A},
    {"clinactiveborder", 0xFF00000B},
    {"clappworkspace", 0xFF00000C},
    {"clhighlight", 0xFF00000D}, {"clhighlighttext", 0xFF00000E},
    {"clbtnface", 0xFF00000F},   {"clbtnshadow", 0xFF000010},
    {"clgraytext", 0xFF000011},  {"clbtntext", 0xFF000012},
    {"clinactivecaptiontext", 0xFF000013},
    {"clbtnhighlight", 0xFF000014},
    {"cl3ddkshadow", 0xFF000015}, {"cl3dlight", 0xFF000016},
    {"clinfotext", 0xFF000017},  {"clinfobk", 0xFF000018},
    {"clhotlight", 0xFF00001A},
    {"clgradientactivecaption", 0xFF00001B},
    {"clgradientinactivecaption", 0xFF00001C},
    {"clmenuhighlight", 0xFF00001D},
    {"clmenubar", 0xFF00001E},
};

// Takes both letter cases. The -1 must be tested before digits are combined, as ParseBBColor does.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string TrimControls(const std::string& s) {
  // The casts below matter where char is signed: bytes above 127 would be negative and get trimmed
  // like control characters. A text of blanks only ends with b equal to e and gives an empty
  // string.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// ------------------------------------------------------- highlighted body

// Collects a highlighted body: a "[sN]" marker is written only where the
// style changes, and only in front of text that is actually written.
class TStyledBody {
public:
  // Put(1, "begin"), Raw(" "), Put(0, "x") gives "[s1]begin [s0]x". Text that opens in style 0
  // gets no marker.
  void Put(int style, const std::string& s) {
    // Callers rely on this and pass empty pieces, such as the key of the line "=x" or the tail of
    // an unclosed PHP string.
    if (s.empty()) return;
    if (style != FCurrent) {
      FOut += "[s" + std::to_string(style) + "]";
      FCurrent = style;
    }
    FOut += s;
  }
  // Copied in whatever style is current.
  void Raw(const std::string& s) { FOut += s; }
  std::string& Text() { return FOut; }

private:
  std::string FOut;
  int FCurrent = 0;  // the body starts in style 0
};

// End of a span that closes with `close` (included), searched from `from`;
// the whole rest when it never closes.
size_t EndAfter(const std::string& e, const std::string& close, size_t from) {
  // With from at or past the end nothing is found, and the span runs to the end of the text.
  size_t at = e.find(close, from);
  return at == std::string::npos ? e.size() : at + close.size();
}

// Position of the first of `stops` from `from`; the end when none.
size_t EndAt(const std::string& e, const char* stops, size_t from) {
  size_t at = e.find_first_of(stops, from);
  return at == std::string::npos ? e.size() : at;
}

// Needs the unescaped code, since it has to find real tags, and escapes each piece itself. "[b]hi"
// becomes "[b][ b][/b]hi": the known tag shows as bold text and no longer acts as a tag.
std::string HighlightBBCode(const std::string& code) {
  std::string rest = code, tag, before, out;
  while (!rest.empty()) {
    SplitNextBBTag(rest, tag, 0, before);
    out += EscapeBBCode(before);
    // No tag means SplitNextBBTag has moved everything into before and emptied rest, so the loop
    // ends here.
    if (tag.empty()) continue;
    if (IsKnownBBTag(tag))
      out += "[b]" + EscapeBBCode("[" + tag + "]") + "[/b]";
    else
      out += EscapeBBCode("[" + tag + "]");
  }
  return out;
}

// Works line by line: a line that starts with "[" is style 1, the first "=" of any other line is
// style 2, the remaining text is style 0. "a=1" becomes "a[s2]=[s0]1".
std::string HighlightIni(const std::string& e) {
  TStyledBody body;
  size_t i = 0;
  while (i < e.size()) {
    size_t end = EndAt(e, "\r\n", i);
    std::string line = e.substr(i, end - i);
    if (end < e.size()) {
      i = end + 1;
      // CR LF, a lone CR and a lone LF each count as one line break; the output uses CR LF for all
      // of them.
      if (e[end] == '\r' && i < e.size() && e[i] == '\n') ++i;
    } else {
      i = end;
    }
    size_t eq = line.find('=');
    // Tested before the "=" so that a section name holding "=" still gets the section style as a
    // whole. The escaping blank comes after the bracket and does not disturb the test.
    if (!line.empty() && line[0] == '[') {
      body.Put(1, line);
    } else if (eq == std::string::npos) {
      body.Put(0, line);
    } else {
      // Only the first "=" splits the line: "a=b=c" has the key "a" and the value "b=c".
      body.Put(0, line.substr(0, eq));
      body.Put(2, "=");
      body.Put(0, line.substr(eq + 1));
    }
    body.Raw("\r\n");
  }
  std::string& out = body.Text();
  // The loop puts a break behind the last line too, and it is cut off again here. An empty input
  // has written nothing, hence the size check.
  if (out.size() >= 2) out.resize(out.size() - 2);
  return out;
}

bool IsDigitsAndHashes(const std::string& w, size_t from) {
  // Nothing behind from is not a number, so a lone "$" in Pascal stays in style 0.
  if (from >= w.size()) return false;
  for (size_t k = from; k < w.size(); ++k)
    if (!((w[k] >= '0' && w[k] <= '9') || w[k] == '#')) return false;
  return true;
}

// Collects characters in word until a separator arrives, and flush then picks the style for the
// whole word. Style 1 is for keywords, style 2 for numbers, strings and comments. The escaped "a[
// 1]" becomes "a[ [s2]1[s0]]".
std::string HighlightPascal(const std::string& e) {
  TStyledBody body;
  std::string word;
  bool inProperty = false;
  // Each branch that writes something itself must call this first, or the pending word would land
  // behind the later text. Once more after the loop it writes a word that reaches the end.
  auto flush = [&]() {
    if (word.empty()) return;
    const std::string low = LowerAscii(word);
    int style = 0;
    if (low == "property") {
      // From here until the next "end", the words read, write, index and default count as
      // keywords; elsewhere they are ordinary names.
      inProperty = true;
      style = 1;
    } else if (low == "end") {
      inProperty = false;
      style = 1;
    } else if (IsIn(low, {"begin", "or", "then", "var", "and", "for", "case",
                          "do", "else", "if", "to", "string", "while", "not",
                          "inherited", "function", "procedure", "is", "of",
                          "const", "array", "unit", "interface", "uses",
                          "type", "record", "set", "implementation", "break",
                          "try", "except", "in", "class", "private", "public",
                          "protected", "with", "nil", "finally", "div", "mod",
                          "downto", "repeat", "until", "constructor",
                          "destructor", "override", "reintroduce", "stdcall",
                          "safecall", "virtual", "dynamic", "initialization",
                          "finalization"}) ||
               (inProperty &&
                IsIn(low, {"read", "write", "index", "default"}))) {
      style = 1;
    } else if (IsDigitsAndHashes(word, word[0] == '$' ? 1 : 0)) {
      style = 2;
    }
    body.Put(style, word);
    word.clear();
  };
  size_t i = 0;
  while (i < e.size()) {
    const char c = e[i];
    const char next = i + 1 < e.size() ? e[i + 1] : '\0';
    size_t end = i + 1;
    if (IsLineSpace(c)) {
      flush();
      // Blanks go out raw, so they cause no marker. This also keeps the blank that escaping added
      // directly behind its "[", ahead of any marker for the next word.
      body.Raw(std::string(1, c));
    } else if (std::strchr("\"),+-.:;<=>[]}", c)) {
      flush();
      body.Put(0, std::string(1, c));
    } else if (c == '(') {
      flush();
      if (next == '*') {
        // The search starts behind the "*", so "(*)" does not close itself.
        end = EndAfter(e, "*)", i + 2);
        body.Put(2, e.substr(i, end - i));
      } else {
        body.Put(0, "(");
      }
    } else if (c == '{') {
      flush();
      end = EndAfter(e, "}", i + 1);
      body.Put(2, e.substr(i, end - i));
    } else if (c == '/') {
      flush();
      if (next == '/') {
        end = EndAt(e, "\r", i);
        body.Put(2, e.substr(i, end - i));
      } else {
        body.Raw("/");
      }
    } else if (c == '\'') {
      flush();
      end = i + 1;
      while (end < e.size()) {
        // A string left open ends at the line break, which is not part of it, so the next line is
        // scanned normally.
        if (e[end] == '\r' || e[end] == '\n') break;
        if (e[end] == '\'') {
          // A doubled quote is a quote inside the string: 'it''s' stays one span instead of two.
          if (end + 1 < e.size() && e[end + 1] == '\'') {
            end += 2;
            continue;
          }
          ++end;
          break;
        }
        ++end;
      }
      body.Put(2, e.substr(i, end - i));
    } else {
      word += c;
    }
    i = end;
  }
  flush();
  return body.Text();
}

bool IsPhpNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

// A "$" and the name behind it, from `i`; answers the end.
size_t PhpVariableEnd(const std::string& e, size_t i) {
  size_t j = i + 1;
  while (j < e.size() && IsPhpNameChar(e[j])) ++j;
  return j;
}

// Same word-and-flush scheme as HighlightPascal. Style 1 is for keywords and "::", 2 for strings,
// 3 for numbers, 4 for comments and 5 for variables.
std::string HighlightPhp(const std::string& e) {
  TStyledBody body;
  std::string word;
  auto flush = [&]() {
    if (word.empty()) return;
    const std::string low = LowerAscii(word);
    int style = 0;
    // "this" matches only as a bare word; "$this" is taken whole by the "$" branch and gets the
    // variable style.
    if (IsIn(low,
             {"and", "or", "xor", "__file__", "__line__", "array", "as",
              "break", "case", "cfunction", "class", "const", "continue",
              "declare", "default", "die", "do", "echo", "else", "elseif",
              "empty", "enddeclare", "endfor", "endforeach", "endif",
              "endswitch", "endwhile", "eval", "exit", "extends", "for",
              "foreach", "function", "global", "if", "include",
              "include_once", "isset", "list", "new", "old_function", "print",
              "require", "require_once", "return", "static", "switch",
              "unset", "use", "var", "while", "__function__", "__class__",
              "true", "false", "null", "__method__", "abstract", "catch",
              "clone", "exception", "final", "implements", "interface",
              "private", "protected", "public", "this", "throw", "try"}))
      style = 1;
    else if (IsDigitsAndHashes(word, 0))
      style = 3;
    body.Put(style, word);
    word.clear();
  };
  size_t i = 0;
  while (i < e.size()) {
    const char c = e[i];
    const char next = i + 1 < e.size() ? e[i + 1] : '\0';
    size_t end = i + 1;
    if (IsLineSpace(c)) {
      flush();
      body.Raw(std::string(1, c));
    } else if (std::strchr("()+,-.;<=>[]}", c)) {
      flush();
      body.Put(0, std::string(1, c));
    } else if (c == ':') {
      flush();
      if (next == ':') {
        end = i + 2;
        body.Put(1, "::");
      } else {
        body.Put(0, ":");
      }
    } else if (c == '$') {
      flush();
      end = PhpVariableEnd(e, i);
      body.Put(5, e.substr(i, end - i));
    } else if (c == '"') {
      // The string is written in parts: a variable inside it ends the part
      // written so far and shows in the variable style.
      flush();
      // part marks the first character not yet written and end the scan position. "Hi $n!" in
      // double quotes is written as three pieces: the opening quote with "Hi ", then "$n", then
      // "!" with the closing quote.
      size_t part = i;
      end = i + 1;
      while (true) {
        if (end >= e.size()) {
          body.Put(2, e.substr(part));
          break;
        }
        // The backslash and its quote are stepped over together, so an escaped quote does not end
        // the string.
        if (e[end] == '\\' && end + 1 < e.size() && e[end + 1] == '"') {
          end += 2;
        } else if (e[end] == '"') {
          ++end;
          body.Put(2, e.substr(part, end - part));
          break;
        } else if (e[end] == '$') {
          body.Put(2, e.substr(part, end - part));
          part = PhpVariableEnd(e, end);
          body.Put(5, e.substr(end, part - end));
          // The scan resumes behind the variable, where the next string part begins.
          end = part;
        } else {
          ++end;
        }
      }
    } else if (c == '\'') {
      flush();
      end = i + 1;
      while (end < e.size()) {
        if (e[end] == '\\' && end + 1 < e.size() && e[end + 1] == '\'') {
          end += 2;
        } else if (e[end] == '\'') {
          ++end;
          break;
        } else {
          ++end;
        }
      }
      body.Put(2, e.substr(i, end - i));
    } else if (c == '#') {
      flush();
      end = EndAt(e, "\r", i);
      body.Put(4, e.substr(i, end - i));
    } else if (c == '/') {
      flush();
      if (next == '/') {
        end = EndAt(e, "\r\n", i);
        body.Put(4, e.substr(i, end - i));
      } else if (next == '*') {
        end = EndAfter(e, "*/", i + 2);
        body.Put(4, e.substr(i, end - i));
      } else {
        body.Put(0, "/");
      }
    } else {
      word += c;
    }
    i = std::min(end, e.size());
  }
  flush();
  return body.Text();
}

// Finds the next "<" followed by "/script" (letter case ignored).
size_t ScriptBodyEnd(const std::string& e, size_t from) {
  // at is a valid index, so at + 1 is at most the size and substr cannot throw; near the end it
  // just gives a shorter text that does not match.
  for (size_t at = e.find('<', from); at != std::string::npos;
       at = e.find('<', at + 1))
    if (LowerAscii(e.substr(at + 1, 7)) == "/script") return at;
  return e.size();
}

// Writes one ordinary tag from its "<"; answers the position behind it.
size_t HighlightTag(const std::string& e, size_t i, TStyledBody& body) {
  body.Put(0, "<");
  ++i;
  const bool closing = i < e.size() && e[i] == '/';
  if (closing) {
    body.Raw("/");
    ++i;
  }
  size_t j = i;
  while (j < e.size() && !IsLineSpace(e[j]) && e[j] != '>' && e[j] != '/') ++j;
  const std::string name = e.substr(i, j - i);
  body.Put(1, name);
  i = j;
  bool emptyElement = false;
  bool ended = false;
  while (i < e.size()) {
    const char c = e[i];
    if (IsLineSpace(c)) {
      body.Raw(std::string(1, c));
      ++i;
    } else if (c == '>') {
      body.Put(0, ">");
      ++i;
      ended = true;
      break;
    } else if (c == '/' && i + 1 < e.size() && e[i + 1] == '>') {
      body.Put(5, "/");
      emptyElement = true;
      // Only the slash is consumed; the next round takes the ">" and sets ended.
      ++i;
    } else if (c == '"' || c == '\'') {
      size_t end = EndAfter(e, std::string(1, c), i + 1);
      body.Put(3, e.substr(i, end - i));
      i = end;
    } else {
      j = i;
      // Each round moves forward: the character at i is either an "=", taken with the name below,
      // or one this loop steps over. A "/" stops the name only when ">" follows.
      while (j < e.size() && !IsLineSpace(e[j]) && e[j] != '=' &&
             e[j] != '>' && e[j] != '"' && e[j] != '\'' &&
             !(e[j] == '/' && j + 1 < e.size() && e[j + 1] == '>'))
        ++j;
      if (j < e.size() && e[j] == '=') {
        body.Put(2, e.substr(i, j + 1 - i));
        i = j + 1;
        if (i < e.size() && (e[i] == '"' || e[i] == '\'')) {
          size_t end = EndAfter(e, std::string(1, e[i]), i + 1);
          body.Put(3, e.substr(i, end - i));
          i = end;
        } else {
          size_t end = i;
          // An unquoted value runs to a blank, ">" or "/>", so in "<td width=10>" the value is
          // "10".
          while (end < e.size() && !IsLineSpace(e[end]) && e[end] != '>' &&
                 !(e[end] == '/' && end + 1 < e.size() && e[end + 1] == '>'))
            ++end;
          body.Put(0, e.substr(i, end - i));
          i = end;
        }
      } else {
        body.Put(2, e.substr(i, j - i));
        i = j;
      }
    }
  }
  // Script text may contain "<" that opens no tag, so it is written plain up to "</script". A
  // closing tag, an empty element or a tag cut off by the end of the text has no such body.
  if (ended && !closing && !emptyElement &&
      LowerAscii(name).compare(0, 6, "script") == 0) {
    size_t end = ScriptBodyEnd(e, i);
    body.Put(0, e.substr(i, end - i));
    i = end;
  }
  return i;
}

std::string HighlightMarkup(const std::string& e) {
  TStyledBody body;
  size_t i = 0;
  while (i < e.size()) {
    if (e[i] != '<') {
      size_t end = EndAt(e, "<", i);
      body.Put(0, e.substr(i, end - i));
      i = end;
    } else if (e.compare(i, 4, "<!--") == 0) {
      size_t end = EndAfter(e, "-->", i + 4);
      body.Put(4, e.substr(i, end - i));
      i = end;
    } else if (i + 1 < e.size() && (e[i + 1] == '!' || e[i + 1] == '?')) {
      body.Put(0, "<");
      size_t close = e.find('>', i + 1);
      if (close == std::string::npos) {
        // Without a ">" the rest of the text belongs to the declaration.
        body.Put(6, e.substr(i + 1));
        i = e.size();
      } else {
        body.Put(6, e.substr(i + 1, close - i - 1));
        body.Put(0, ">");
        i = close + 1;
      }
    } else {
      i = HighlightTag(e, i, body);
    }
  }
  return body.Text();
}

}  // namespace

// Works because tag names are compared exactly: "[b]" becomes "[ b]", and SplitNextBBTag then
// reports " b", which no tag test accepts.
std::string EscapeBBCode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '[') out += ' ';
  }
  return out;
}

std::string UnescapeBBCode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // Skips one blank per bracket, exactly what EscapeBBCode added: "[ x" is escaped to "[  x" and
    // comes back as "[ x".
    if (text[i] == '[' && i + 1 < text.size() && text[i + 1] == ' ') ++i;
  }
  return out;
}

void SplitNextBBTag(std::string& text, std::string& tag, int limit,
                    std::string& before) {
  const size_t none = std::string::npos;
  size_t start = none;  // position behind the pending "["
  for (size_t i = 0; i < text.size(); ++i) {
    if (start == none && limit > 0 && i >= static_cast<size_t>(limit)) break;
    const char c = text[i];
    if (c == '[') {
      // A later "[" replaces the pending one, so "[a[b]" gives before "[a" and tag "b".
      start = i + 1;
    } else if (c == ']') {
      // "[]" has i equal to start and is no tag; the scan goes on behind it with nothing pending.
      if (start != none && i > start) {
        // The parts are cut while text is still whole. For "x [b]y" start is 3 and i is 4, which
        // gives "x ", "b" and "y".
        std::string b = text.substr(0, start - 1);
        std::string t = text.substr(start, i - start);
        std::string rest = text.substr(i + 1);
        before = std::move(b);
        tag = std::move(t);
        text = std::move(rest);
        return;
      }
      start = none;
    } else if (c == '\r' || c == '\n') {
      start = none;
    }
  }
  std::string whole = std::move(text);
  // A moved-from string has no defined content, so text is cleared explicitly; the callers' loops
  // end on it being empty.
  text.clear();
  tag.clear();
  before = std::move(whole);
}

std::string GetTagArgument(const std::string& tag) {
  // Splitting at the first "=" keeps later ones: "url=a?b=c" gives "a?b=c".
  size_t eq = tag.find('=');
  return eq == std::string::npos ? std::string() : tag.substr(eq + 1);
}

void InitBBCodeStyle(TBBCodeStyleRec& state) { state = TBBCodeStyleRec(); }

bool ApplyBBCodeTag(const std::string& tag, TBBCodeStyleRec& state,
                    int kinds) {
  // Styles are counted, not switched, so after "[b][b]x[/b]" the text is still bold. A closing tag
  // with no open one is taken and leaves the count at 0.
  if (kinds & kBBFontStyles) {
    int* counts[] = {&state.Bold, &state.Italic, &state.Underline,
                     &state.StrikeOut};
    const char* opens[] = {"b", "i", "u", "s"};
    const char* closes[] = {"/b", "/i", "/u", "/s"};
    for (int k = 0; k < 4; ++k) {
      if (tag == opens[k]) {
        ++*counts[k];
        return true;
      }
      if (tag == closes[k]) {
        if (*counts[k] > 0) --*counts[k];
        return true;
      }
    }
  }
  if (kinds & kBBTextColor) {
    if (StartsWith(tag, "color=")) {
      // An unknown colour still pushes an entry, here 0, so that the matching "/color" removes
      // this one and not the colour around it.
      state.ColorStack.push_back(ParseBBColor(GetTagArgument(tag), 0));
      return true;
    }
    if (tag == "/color") {
      if (!state.ColorStack.empty()) state.ColorStack.pop_back();
      return true;
    }
  }
  if (kinds & kBBBackground) {
    if (StartsWith(tag, "bgcolor=")) {
      state.BgColorStack.push_back(
          ParseBBColor(GetTagArgument(tag), kBBColorWindow));
      return true;
    }
    if (tag == "/bgcolor") {
      if (!state.BgColorStack.empty()) state.BgColorStack.pop_back();
      return true;
    }
  }
  if (kinds & kBBSize) {
    if (StartsWith(tag, "size=")) {
      const std::string arg = GetTagArgument(tag);
      size_t d = 0;
      int64_t n = 0;
      // Saturates: anything past 100 is cut to 100 below anyway.
      while (d < arg.size() && arg[d] >= '0' && arg[d] <= '9') {
        // Digits after the bound are read but not added. n stays below 10000000, so no length of
        // input can overflow it.
        if (n < 1000000) n = n * 10 + (arg[d] - '0');
        ++d;
      }
      if (d == 0 || n <= 0) return false;
      // Percentages refer to BaseSize, not to the enclosing size: "150%" of 10 is 15. Any other
      // tail is ignored, so "12pt" gives 12.
      if (arg.compare(d, std::string::npos, "%") == 0)
        n = static_cast<int64_t>(std::nearbyint(
            static_cast<double>(n) * state.BaseSize / 100.0));
      if (n > 0) state.SizeStack.push_back(static_cast<int>(std::min<int64_t>(n, 100)));
      return true;
    }
    if (tag == "/size") {
      if (!state.SizeStack.empty()) state.SizeStack.pop_back();
      return true;
    }
  }
  return false;
}

int ParseBBColor(const std::string& text, int def) {
  if (text.empty()) return def;
  if (text[0] == '#') {
    // Needs "#" and six digits; characters after those are ignored.
    if (text.size() <= 6) return def;
    int rgb[3];
    for (int k = 0; k < 3; ++k) {
      int hi = HexDigit(text[1 + 2 * k]), lo = HexDigit(text[2 + 2 * k]);
      if (hi < 0 || lo < 0) return def;
      rgb[k] = hi * 16 + lo;
    }
    // Red goes into the lowest byte: "#FF8000" gives 255, 128 and 0, packed as 0x0080FF.
    return rgb[0] | (rgb[1] << 8) | (rgb[2] << 16);
  }
  std::string name = LowerAscii(TrimControls(text));
  // Lets "red" and "clRed" reach the same table entry, "clred".
  if (!StartsWith(name, "cl")) name = "cl" + name;
  for (const ColorName& c : kColorNames)
    if (name == c.name) return static_cast<int>(c.value);
  return def;
}

// Judges the form only, not the argument, and knows more than ApplyBBCodeTag takes: the code and
// url tags are known here but change no style state.
bool IsKnownBBTag(const std::string& tag) {
  return IsIn(tag, {"b", "i", "u", "s", "/b", "/i", "/u", "/s", "/color",
                    "/bgcolor", "/size", "code", "/code", "/url"}) ||
         StartsWith(tag, "color=") || StartsWith(tag, "bgcolor=") ||
         StartsWith(tag, "size=") || StartsWith(tag, "code=") ||
         StartsWith(tag, "url=");
}

std::string BBCodeToPlainText(const std::string& text, int limit,
                              bool flatten) {
  std::string result, rest = text, tag, before;
  // Stops early once enough text is there, though the last piece is added whole and may pass the
  // limit.
  while (!rest.empty() &&
         (limit <= 0 || result.size() < static_cast<size_t>(limit))) {
    SplitNextBBTag(rest, tag, 0, before);
    result += before;
    if (!tag.empty() && !IsKnownBBTag(tag)) result += "[" + tag + "]";
  }
  if (flatten) {
    std::string flat;
    flat.reserve(result.size());
    for (char c : result) {
      if (c == '\r')
        flat += ' ';
      else if (c == '\t')
        flat += "  ";
      else if (c != '\n')
        flat += c;
    }
    result = std::move(flat);
  }
  // Cut after flattening, because a tab grows to two blanks. With limit 8, "[b]Hello[/b] world"
  // gives "Hello...", the dots included in the 8.
  if (limit > 3 && result.size() > static_cast<size_t>(limit))
    result = result.substr(0, limit - 3) + "...";
  return result;
}

bool IsBBCodeTextEmpty(const std::string& text) {
  std::string rest = text, tag, before;
  while (!rest.empty()) {
    SplitNextBBTag(rest, tag, 0, before);
    for (char c : before)
      if (!IsLineSpace(c)) return false;
    // An unknown tag counts as content because BBCodeToPlainText would show it.
    if (!tag.empty() && !IsKnownBBTag(tag)) return false;
  }
  return true;
}

bool HighlightCodeBlock(std::string& language, std::string& styleList,
                        std::string& code) {
  styleList.clear();
  const std::string lang = LowerAscii(language);
  if (lang == "bbcode") {
    language = "BBCode";
    code = HighlightBBCode(code);
    return true;
  }
  // Escaping comes before highlighting: afterwards it would break the "[sN]" markers as well.
  const std::string escaped = EscapeBBCode(code);
  if (lang == "ini") {
    // Line N of each list is the look of style N in the matching highlighter, so a new or moved
    // line needs the same change in its Put calls.
    styleList = "[b][color=clPurple]\r[color=clRed]";
    code = HighlightIni(escaped);
  } else if (IsIn(lang, {"pas", "delphi", "pascal"})) {
    styleList = "[b]\r[color=clNavy]";
    code = HighlightPascal(escaped);
  } else if (IsIn(lang, {"php", "php3"})) {
    styleList =
        "[b][color=#0F127B]\r[color=#2B682F]\r[color=#9B3737]\r"
        "[color=clGray]\r[color=#520819]";
    code = HighlightPhp(escaped);
  } else if (IsIn(lang, {"xml", "html", "xhtml"})) {
    styleList =
        "[b][color=clPurple]\r[b]\r[color=clBlue]\r[i][color=clGreen]\r"
        "[b][color=clRed]\r[i][color=#4682B4]";
    code = HighlightMarkup(escaped);
  } else {
    // code and language are still untouched at this point.
    return false;
  }
  return true;
}
