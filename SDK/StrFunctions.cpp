/*
 * Works on windows-1251 text held as plain bytes: searching, cutting, name=value lists, markup
 * escapes, code page conversion, keyboard layout swaps and Russian word endings. Searches run on
 * 0-based offsets inside and are turned into 1-based positions, with 0 for "not found", at the
 * public edge. Since a letter is one byte, offsets found in a lower-cased copy also hold in the
 * original text, and an ending can be changed by dropping one byte. All UTF-8 input passes through
 * DecodeUtf8 to UTF-16 and from there to windows-1251. Russian literals are written in UTF-8 and
 * pass through W before they meet such text.
 */
#include "SDK/StrFunctions.h"

#include "platform/core/cp1251.h"
#include "platform/core/stringlist.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

using uchar = unsigned char;

bool IsBlankChar(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Lower-case of one windows-1251 character: the one case table of the
// string lists (Latin, and the Cyrillic letters of the page).
char LowerChar(char c) { return Cp1251LowerChar(c); }

std::string LowerText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerChar(c);
  return out;
}

std::string TrimText(std::string_view text) { return std::string(TrimControls(text)); }

// 0-based find of sub in text from a 0-based offset; npos when absent.
size_t FindFrom(std::string_view sub, std::string_view text, size_t from) {
  // An empty sub counts as absent, whereas string_view::find would report it at once. PosFrom
  // returns 0 and ExtractToken takes the whole text for an empty delimiter because of this test.
  if (sub.empty() || from > text.size()) return std::string_view::npos;
  return text.find(sub, from);
}

// The two-way key table: the US key and the Russian lower-case letter on it.
struct KeyPair {
  char latin;
  const char* cyrillic;  // UTF-8 literal of one letter
};
// Entry n here belongs to entry n of KeyLetters, so both swap functions search by index. Only
// lower-case letters and unshifted signs are listed; the callers handle capitals and shifted
// signs.
constexpr KeyPair kKeys[] = {
    {'q', "й"}, {'w', "ц"}, {'e', "у"}, {'r', "к"}, {'t', "е"}, {'y', "н"},
    {'u', "г"}, {'i', "ш"}, {'o', "щ"}, {'p', "з"}, {'[', "х"}, {']', "ъ"},
    {'a', "ф"}, {'s', "ы"}, {'d', "в"}, {'f', "а"}, {'g', "п"}, {'h', "р"},
    {'j', "о"}, {'k', "л"}, {'l', "д"}, {';', "ж"}, {'\'', "э"}, {'z', "я"},
    {'x', "ч"}, {'c', "с"}, {'v', "м"}, {'b', "и"}, {'n', "т"}, {'m', "ь"},
    {',', "б"}, {'.', "ю"}, {'`', "ё"},
};

// The windows-1251 byte of a one-letter UTF-8 literal.
uchar Cp(const char* utf8Letter) {
  // One windows-1251 letter is one byte, so the first byte of the converted literal is the whole
  // letter.
  return static_cast<uchar>(W(utf8Letter)[0]);
}

constexpr size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

// The windows-1251 bytes of kKeys' letters, converted once.
const std::array<uchar, kKeyCount>& KeyLetters() {
  // A function-local static is initialised on the first call, once even with several threads, and
  // is only read afterwards.
  static const std::array<uchar, kKeyCount> letters = [] {
    std::array<uchar, kKeyCount> a{};
    for (size_t i = 0; i < kKeyCount; ++i) a[i] = Cp(kKeys[i].cyrillic);
    return a;
  }();
  return letters;
}

}  // namespace

// ---- Tests and single characters -------------------------------------------

bool IsBlankText(std::string_view text) {
  for (char c : text)
    if (!IsBlankChar(c)) return false;
  return true;
}

bool IsTrueText(std::string_view text) {
  // The text is compared as given, without trimming, so " 0" and "00" both count as true.
  if (text.empty() || text == "0") return false;
  const std::string lower = LowerText(text);
  return lower != "false" && lower != W("нет");
}

char FirstChar(std::string_view text) { return text.empty() ? '\0' : text.front(); }
char LastChar(std::string_view text) { return text.empty() ? '\0' : text.back(); }

int DetectTextAlphabet(std::string_view text) {
  if (IsBlankText(text)) return 0;
  // Rounded up: 5 characters give 3. Cyrillic wins on reaching half while Latin must exceed it, so
  // "abвг" (half = 2) answers 1.
  const size_t half = (text.size() + 1) / 2;
  size_t cyrillic = 0, latin = 0;
  for (char c : text) {
    const uchar b = static_cast<uchar>(c);
    // The letters А to я fill 192..255. Ё and ё lie below that and count for neither side.
    if (b >= 192) {
      if (++cyrillic >= half) return 1;
    } else if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
      if (++latin > half) return -1;
    }
  }
  // Digits, blanks and signs count in the length but for no side, so the loop can end undecided.
  // "12 ab в" has half = 4 but only 2 Latin and 1 Cyrillic letters, and gives -1; a text without
  // letters gives 1.
  return latin > cyrillic ? -1 : 1;
}

bool HasUtf8Bom(std::string_view text) {
  return text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF";
}

// ---- Searching --------------------------------------------------------------

const char* StrPosFrom(const char* text, const char* sub, int offset) {
  if (text == nullptr || sub == nullptr || offset < 0) return nullptr;
  const size_t len = std::strlen(text);
  // An offset equal to the length is allowed and searches the empty tail. An empty sub is found
  // right at the offset here, unlike in PosFrom.
  if (static_cast<size_t>(offset) > len) return nullptr;
  return std::strstr(text + offset, sub);
}

int PosFrom(std::string_view sub, std::string_view text, int start) {
  // A start below 1 finds nothing here; PosOfAnyChar raises it to 1 instead.
  if (start < 1) return 0;
  const size_t p = FindFrom(sub, text, static_cast<size_t>(start) - 1);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

int LastPos(std::string_view sub, std::string_view text) {
  if (sub.empty()) return 0;
  int last = 0;
  // Each search resumes behind the previous match, so overlaps are missed: "aa" in "aaa" gives 1,
  // and in "aaaa" gives 3.
  for (int p = PosFrom(sub, text, 1); p != 0;
       p = PosFrom(sub, text, p + static_cast<int>(sub.size())))
    last = p;
  return last;
}

int CharPosFrom(std::string_view text, char ch, int start) {
  if (start < 1 || static_cast<size_t>(start) > text.size()) return 0;
  const size_t p = text.find(ch, static_cast<size_t>(start) - 1);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

int PosOfAnyChar(std::string_view chars, std::string_view text, int start) {
  if (start < 1) start = 1;
  for (size_t i = static_cast<size_t>(start) - 1; i < text.size(); ++i)
    if (text[i] != '\0' && chars.find(text[i]) != std::string_view::npos)
      return static_cast<int>(i) + 1;
  return 0;
}

bool StrMatchesAt(std::string_view sub, std::string_view text, int index) {
  if (index < 1) return false;
  const size_t at = static_cast<size_t>(index) - 1;
  // The first test must come first: the sizes are unsigned, and text.size() - at would wrap for a
  // position past the end. An empty sub matches at any position from 1 to length + 1.
  if (at > text.size() || sub.size() > text.size() - at) return false;
  return text.substr(at, sub.size()) == sub;
}

bool StrStartsWith(std::string_view prefix, std::string_view text) {
  return StrMatchesAt(prefix, text, 1);
}

bool TextStartsWith(std::string_view prefix, std::string_view text) {
  return StrStartsWith(LowerText(prefix), LowerText(text));
}

int IndexOfPrefix(const std::vector<std::string>& prefixes, int highIndex,
                  std::string_view text) {
  // Limits the caller's index to the list. An empty list or a negative highIndex makes high
  // negative, so the loop is skipped and -1 returned.
  const int high = std::min(highIndex, static_cast<int>(prefixes.size()) - 1);
  // The lowest index wins, so a longer prefix must stand before a shorter one that it begins with.
  // An empty entry matches every text.
  for (int i = 0; i <= high; ++i)
    if (StrStartsWith(prefixes[static_cast<size_t>(i)], text)) return i;
  return -1;
}

// ---- Cutting and joining ----------------------------------------------------

void ExtractTokenPos(std::string_view delimiter, std::string& text,
                     int& position, std::string& token) {
  const size_t p = FindFrom(delimiter, text, 0);
  if (p == std::string::npos) {
    position = 0;
    token = std::move(text);
    text.clear();
    return;
  }
  // "a;b" with ";" gives position 2, token "a" and text "b". For "a;" the text is then empty, so a
  // caller looping until text is empty sees no last empty token.
  position = static_cast<int>(p) + 1;
  // The token must be copied out before the erase below removes it together with the delimiter.
  token = text.substr(0, p);
  text.erase(0, p + delimiter.size());
}

void ExtractToken(std::string_view delimiter, std::string& text,
                  std::string& token) {
  int position = 0;
  ExtractTokenPos(delimiter, text, position, token);
}

std::string CopyBefore(std::string_view text, int index) {
  // An index past the end needs no test of its own, as substr limits the count and returns the
  // whole text.
  if (index <= 1) return {};
  return std::string(text.substr(0, static_cast<size_t>(index) - 1));
}

std::string CopyAfter(std::string_view text, int index, int length) {
  // Added as long long so that two large int values cannot overflow. For "abcdef", index 2 and
  // length 3, from is 5, at is 4 and the result is "ef".
  const long long from = static_cast<long long>(index) + length;
  const size_t at = from < 1 ? 0 : static_cast<size_t>(from - 1);
  if (at >= text.size()) return {};
  return std::string(text.substr(at));
}

std::string ExtractBetween(std::string_view startMark, std::string_view endMark,
                           std::string_view text) {
  const size_t s = FindFrom(startMark, text, 0);
  if (s == std::string_view::npos) return {};
  // The end mark is searched only behind the start mark, so both may be the same: a"b"c with a
  // quote for each gives b. An empty result means either a missing mark or nothing between the
  // marks.
  const size_t from = s + startMark.size();
  const size_t e = FindFrom(endMark, text, from);
  if (e == std::string_view::npos) return {};
  return std::string(text.substr(from, e - from));
}

std::string ExtractBetweenText(std::string_view startMark,
                               std::string_view endMark, std::string_view text) {
  // Lower-casing replaces byte for byte, so this copy has the same length and its offsets can cut
  // the original text below.
  const std::string lowText = LowerText(text);
  const std::string lowStart = LowerText(startMark);
  const size_t s = FindFrom(lowStart, lowText, 0);
  if (s == std::string::npos) return {};
  const size_t from = s + lowStart.size();
  const size_t e = FindFrom(LowerText(endMark), lowText, from);
  if (e == std::string::npos) return {};
  return std::string(text.substr(from, e - from));
}

int SplitLeadingNumber(std::string_view text, int& number, std::string& rest) {
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0) {
    number = -1;
    rest = std::string(text);
    return -1;
  }
  long long value = 0;
  // Stops as soon as the value passes INT_MAX, so a long run of digits cannot overflow the long
  // long. "2147483648x" sets number to 0, but still returns 10 with rest "x", because n was
  // counted beforehand.
  for (size_t i = 0; i < n && value <= INT_MAX; ++i)
    value = value * 10 + (text[i] - '0');
  number = value > INT_MAX ? 0 : static_cast<int>(value);
  rest = std::string(text.substr(n));
  return static_cast<int>(n);
}

bool CutAtNullChar(std::string& text) {
  const size_t p = text.find('\0');
  if (p == std::string::npos) return false;
  text.resize(p);
  return true;
}

std::string AppendItem(std::string_view list, std::string_view item,
                       std::string_view separator) {
  // Only an empty list suppresses the separator; an empty item is still added, so "a" with ";"
  // becomes "a;".
  if (list.empty()) return std::string(item);
  std::string out(list);
  out += separator;
  out += item;
  return out;
}

std::string AppendWithSeparator(std::string_view list,
                                std::string_view separator,
                                std::string_view item) {
  // Differs from AppendItem only in the order of the last two arguments. They have the same type,
  // so the compiler does not notice a swap.
  return AppendItem(list, item, separator);
}

bool SplitForEllipsis(std::string_view text, std::string& head,
                      std::string& middle, std::string& tail, int headLength,
                      int tailLength, bool pathMode) {
  const long long n = static_cast<long long>(text.size());
  long long h = std::max(headLength, 0);
  long long t = std::max(tailLength, 0);
  // The middle must be longer than three characters to be worth replacing. With head 3 and tail 4,
  // a text of 10 is shown whole and one of 11 is split. The outputs are not touched when the
  // answer is false.
  if (n <= h + t + 3) return false;
  if (pathMode) {
    // The head grows until it ends with a separator and the tail until it begins with one.
    // "C:/dir/subdir/file.txt" with lengths 4 and 6 gives "C:/dir/", "subdir" and "/file.txt".
    auto isSep = [&](long long i) { return text[i] == '/' || text[i] == '\\'; };
    while (h < n - t && (h == 0 || !isSep(h - 1))) ++h;
    while (n - t > h && (t == 0 || !isSep(n - t))) ++t;
    // The growth may have used up the middle, so the length is tested again. In a text without
    // separators the head runs up to the tail and the answer is false.
    if (n <= h + t + 3) return false;
  }
  head = std::string(text.substr(0, static_cast<size_t>(h)));
  tail = std::string(text.substr(static_cast<size_t>(n - t)));
  middle = std::string(text.substr(static_cast<size_t>(h),
                                   static_cast<size_t>(n - h - t)));
  return true;
}

// ---- Parameter texts ---------------------------------------------------------

namespace {

// Finds name=value in text. begin: 0-based start of the pair; end: 0-based
// index of the ";" behind its value (or text.size()). False when absent.
bool FindParamPair(std::string_view text, std::string_view name, size_t& begin,
                   size_t& valueBegin, size_t& end) {
  // With a ";" in front, the first pair looks like the others and a name matches only at the start
  // of a pair. Searching for b in "ab=1;b=2" skips the b of ab and gives begin 5, valueBegin 7 and
  // end 8.
  std::string haystack = ";";
  haystack += text;
  std::string key = ";";
  key += name;
  key += '=';
  const size_t p = haystack.find(key);
  if (p == std::string::npos) return false;
  begin = p;  // the ';' in haystack stands one before the pair in text
  // The key's length includes the added ";", which text lacks, hence the minus one.
  valueBegin = p + key.size() - 1;
  const size_t semi = text.find(';', valueBegin);
  end = semi == std::string_view::npos ? text.size() : semi;
  return true;
}

std::string JoinParts(std::string_view before, std::string_view middle,
                      std::string_view after) {
  std::string out;
  // Empty parts are left out, so removing or replacing the first, last or only pair leaves no
  // stray ";" at the joints.
  for (std::string_view part : {before, middle, after}) {
    if (part.empty()) continue;
    if (!out.empty()) out += ';';
    out += part;
  }
  return out;
}

// The pairs before a pair that starts at begin, without the joining ";".
std::string_view PairsBefore(std::string_view text, size_t begin) {
  // When begin is above 0, the character before it is the joining ";", which FindParamPair has
  // matched.
  return begin == 0 ? std::string_view() : text.substr(0, begin - 1);
}

std::string_view PairsAfter(std::string_view text, size_t end) {
  return end >= text.size() ? std::string_view() : text.substr(end + 1);
}

}  // namespace

std::string GetParamValue(std::string_view text, std::string_view name,
                          std::string_view defaultValue) {
  size_t begin = 0, valueBegin = 0, end = 0;
  // The default is for a missing name only: a in "a=;b=1" gives an empty value.
  if (text.empty() || !FindParamPair(text, name, begin, valueBegin, end))
    return std::string(defaultValue);
  return std::string(text.substr(valueBegin, end - valueBegin));
}

std::string SetParamValue(std::string_view text, std::string_view name,
                          std::string_view value) {
  std::string pair(name);
  pair += '=';
  pair += value;
  if (text.empty()) return pair;
  size_t begin = 0, valueBegin = 0, end = 0;
  if (!FindParamPair(text, name, begin, valueBegin, end))
    return std::string(text) + ";" + pair;
  // The pair keeps its place in the list. If a name occurs twice, only its first pair is replaced.
  return JoinParts(PairsBefore(text, begin), pair, PairsAfter(text, end));
}

std::string DeleteParamValue(std::string_view text, std::string_view name) {
  size_t begin = 0, valueBegin = 0, end = 0;
  if (text.empty() || !FindParamPair(text, name, begin, valueBegin, end))
    return std::string(text);
  // Deleting b from "a=1;b=2;c=3" joins "a=1" and "c=3" to "a=1;c=3". Only the first pair of that
  // name goes.
  return JoinParts(PairsBefore(text, begin), {}, PairsAfter(text, end));
}

bool ExtractParamPair(std::string& text, std::string& name, std::string& value) {
  // True means "nothing left", so a reading loop runs while the answer is false.
  if (text.empty()) return true;
  std::string pair;
  ExtractToken(";", text, pair);
  // Splits at the first "=", so "a=b=c" gives name a and value "b=c".
  const size_t eq = pair.find('=');
  if (eq == std::string::npos) {
    name = pair;
    value.clear();
  } else {
    name = pair.substr(0, eq);
    value = pair.substr(eq + 1);
  }
  return false;
}

// ---- Markup -----------------------------------------------------------------

std::string EscapeHtml(std::string_view text) {
  // The ampersand must go first; later it would also escape the ones that the other replacements
  // add, turning "<" into "&amp;lt;".
  std::string s = ReplaceAllText(text, "&", "&amp;");
  s = ReplaceAllText(s, "<", "&lt;");
  s = ReplaceAllText(s, ">", "&gt;");
  return ReplaceAllText(s, "\"", "&quot;");
}

std::string UnescapeHtml(std::string_view text) {
  std::string s = ReplaceAllText(text, "&lt;", "<");
  s = ReplaceAllText(s, "&gt;", ">");
  s = ReplaceAllText(s, "&quot;", "\"");
  // The ampersand must come last: "&amp;lt;" has to become "&lt;", and would end as "<" if this
  // ran first.
  return ReplaceAllText(s, "&amp;", "&");
}

// ---- Code pages and wire text -----------------------------------------------

std::u16string Cp1251ToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char c : text) {
    // Conversion ends at the first NUL, whereas WideToAnsiWhole carries NULs along.
    if (c == '\0') break;
    out += static_cast<char16_t>(cp1251_to_unicode(static_cast<uchar>(c)));
  }
  return out;
}

std::string WideToCp1251(std::u16string_view text) {
  // Drops one closing NUL at most; any other NUL goes through the conversion.
  if (!text.empty() && text.back() == u'\0') text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // A surrogate pair is one character without a windows-1251 form.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() &&
        text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
      ++i;
    const int b = unicode_to_cp1251(u);
    out += b < 0 ? '?' : static_cast<char>(b);
  }
  return out;
}

namespace {

// Decodes UTF-8 into out; returns false at the first invalid sequence when
// strict (out then holds a partial result).
bool DecodeUtf8(std::string_view in, bool strict, std::u16string& out) {
  out.clear();
  // UTF-16 never needs more units than UTF-8 has bytes: four bytes give two units, and an invalid
  // sequence of at least one byte gives one "?". The input size therefore bounds the output.
  const size_t room = in.size();
  out.reserve(room);
  size_t i = 0;
  while (i < in.size()) {
    const uchar lead = static_cast<uchar>(in[i]);
    if (lead < 0x80) {
      out += static_cast<char16_t>(lead);
      ++i;
      continue;
    }
    // The number of leading one bits is the sequence length that the lead byte announces. A stray
    // continuation byte gives 1, which is rejected below.
    size_t n = 0;
    while (n < 8 && (lead & (0x80u >> n))) ++n;
    size_t used = 1;
    bool valid = false;
    char32_t value = 0;
    if (i + n <= in.size()) {
      used = 1;
      // Counts only the continuation bytes really present, so decoding resumes at the byte that
      // broke the sequence: E2 82 41 gives "?" and "A". If the input ends too early, used stays 1
      // and each leftover byte is judged on its own.
      while (used < n && (static_cast<uchar>(in[i + used]) & 0xC0) == 0x80)
        ++used;
      if (used == n && n >= 2 && n <= 4) {
        // The mask strips the length bits from the lead byte. D0 96 gives 0x10, then (0x10 << 6) |
        // 0x16 = 0x416, the letter Ж.
        value = lead & (0x7Fu >> n);
        for (size_t k = 1; k < n; ++k)
          value = (value << 6) | (static_cast<uchar>(in[i + k]) & 0x3F);
        // The lower bounds reject overlong forms such as C0 80, which would spell NUL in two
        // bytes. Surrogate values and U+FFFE and U+FFFF are rejected as well.
        if (n == 2) valid = value > 0x7F;
        else if (n == 3)
          valid = value >= 0x800 && value <= 0xFFFD &&
                  !(value >= 0xD800 && value <= 0xDFFF);
        else valid = value >= 0x10000 && value <= 0x10FFFF;
      }
    }
    i += used;
    if (!valid) {
      if (strict) return false;
      if (out.size() < room) out += u'?';
      continue;
    }
    if (value < 0x10000) {
      out += static_cast<char16_t>(value);
    } else if (out.size() + 2 <= room) {
      // Splits the value into two halves of ten bits: U+1F600 leaves 0xF600 and becomes D83D DE00.
      value -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (value >> 10));
      out += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    }
  }
  return true;
}

}  // namespace

std::u16string Utf8ToWide(std::string_view utf8, bool strict) {
  std::u16string out;
  // Only strict decoding can fail. The partial result is then replaced, and the marker text is the
  // only sign of the failure.
  if (!DecodeUtf8(utf8, strict, out)) {
    out = u"_error_";
    for (char c : utf8)
      out += static_cast<char16_t>(cp1251_to_unicode(static_cast<uchar>(c)));
  }
  return out;
}

namespace {

// UTF-16 to windows-1251 keeping every unit, NUL included (decoded wire
// text may hold it); a surrogate pair is one '?'.
std::string WideToAnsiWhole(const std::u16string& wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t u = wide[i];
    // Skips the unit after a high surrogate without checking it. That relies on input from
    // DecodeUtf8, which writes surrogates only in full pairs.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < wide.size()) ++i;
    const int b = unicode_to_cp1251(u);
    out += b < 0 ? '?' : static_cast<char>(b);
  }
  return out;
}

}  // namespace

std::string Utf8ToAnsi(std::string_view utf8, bool strict) {
  std::u16string wide;
  if (!DecodeUtf8(utf8, strict, wide)) return "_error_" + std::string(utf8);
  return WideToAnsiWhole(wide);
}

std::string DecodeWireText(std::string_view text) {
  if (!HasUtf8Bom(text)) return std::string(text);
  return Utf8ToAnsi(text.substr(3), false);
}

// Adds no byte-order mark, so DecodeWireText returns these bytes unchanged unless the text itself
// begins with EF BB BF.
std::string EncodeWireText(std::string_view text) { return std::string(text); }

void ReadBufferString(std::string_view buffer, int64_t& position,
                      std::string& text, int64_t length, int64_t limit) {
  const auto size = static_cast<int64_t>(buffer.size());
  // The position is checked before it is subtracted, and comparing with size - position avoids the
  // overflow that position + length could cause. A throw leaves position and text as they were.
  if (length > limit || length < 0 || position < 0 || position > size ||
      length > size - position)
    throw std::runtime_error(W("Длина строки превышает максимальное значение"));
  text.clear();
  if (length == 0) return;
  text.assign(buffer.substr(static_cast<size_t>(position),
                            static_cast<size_t>(length)));
  // Advances by the bytes taken from the buffer, not by the decoded length, which may be shorter;
  // the next read depends on it.
  position += length;
  text = DecodeWireText(text);
}

std::string UrlEncodeUtf8(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  static const std::string_view kKept = "!#$%*,-./:;@[]_~";
  // These three lie outside the block C0..FF that is converted by arithmetic, so their UTF-8 forms
  // are written out below.
  const uchar yoUpper = Cp("Ё"), yoLower = Cp("ё"), numero = Cp("№");
  std::string out;
  out.reserve(text.size() * 3);
  auto escape = [&](uchar b) {
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  };
  for (char c : text) {
    const uchar b = static_cast<uchar>(c);
    if (b == ' ') {
      out += '+';
    } else if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') ||
               (b >= 'a' && b <= 'z') || (b != 0 && kKept.find(c) != std::string_view::npos)) {
      out += c;
    } else if (b >= 0xC0 && b <= 0xEF) {
      // А to п are U+0410..U+043F, in UTF-8 D0 90..D0 BF, so byte C0 becomes %D0%90.
      out += "%D0";
      escape(static_cast<uchar>(b - 0x30));
    } else if (b >= 0xF0) {
      // From р on, the UTF-8 lead byte changes to D1 and the second byte restarts at 80: F0
      // becomes %D1%80.
      out += "%D1";
      escape(static_cast<uchar>(b - 0x70));
    } else if (b == yoUpper) {
      out += "%D0%81";
    } else if (b == yoLower) {
      out += "%D1%91";
    } else if (b == numero) {
      out += "%E2%84%96";
    } else {
      // A literal plus also ends up here and becomes %2B, because a bare "+" stands for a blank.
      escape(b);
    }
  }
  return out;
}

std::string UrlDecodeUtf8(std::string_view text) {
  auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size());
  bool escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') continue;
    if (c == '%') {
      // Decoding is all or nothing: a cut-off or non-hex escape returns the whole input unchanged.
      // This length test also keeps the two reads below inside the text.
      if (text.size() - i < 3) return std::string(text);
      const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::string(text);
      bytes += static_cast<char>(hi * 16 + lo);
      escaped = true;
      i += 2;
    } else {
      bytes += c == '+' ? ' ' : c;
    }
  }
  // Without any escape the input comes back as it was, plus signs included: "a+b" stays, while
  // "a+b%21" becomes "a b!".
  if (!escaped) return std::string(text);
  std::u16string wide;
  // Decoded strictly, so escapes that do not form UTF-8, such as a lone %C0, return the input
  // instead of question marks.
  if (!DecodeUtf8(bytes, true, wide)) return std::string(text);
  return WideToAnsiWhole(wide);
}

// ---- Keyboard layout and Russian texts ---------------------------------------

bool SwapKeyboardLayoutAnsi(std::string_view text, std::string& result,
                            bool keepGoing) {
  // Characters are replaced one for one in this copy, so after an early false it holds swapped
  // text up to the failing character and the original from there on.
  result = std::string(text);
  for (size_t i = 0; i < result.size(); ++i) {
    const char c = result[i];
    const uchar b = static_cast<uchar>(c);
    if (IsBlankChar(c) || c == '\\' || c == '|' || c == '^' || c == '_')
      continue;
    // Shifted signs type the same Russian letter as their unshifted key.
    char key = c;
    switch (c) {
      case '{': key = '['; break;
      case '}': key = ']'; break;
      case '~': key = '`'; break;
      case '"': key = '\''; break;
      case '<': key = ','; break;
      case '>': key = '.'; break;
      case ':': key = ';'; break;
      default: break;
    }
    bool mapped = false;
    for (size_t n = 0; n < kKeyCount; ++n) {
      const KeyPair& k = kKeys[n];
      // The Latin side is compared with the unshifted key, the Cyrillic side with the byte as
      // typed. "ghbdtn" becomes "привет".
      if (k.latin == key) {
        result[i] = static_cast<char>(KeyLetters()[n]);
        mapped = true;
        break;
      }
      if (KeyLetters()[n] == b) {
        // Cyrillic letters on sign keys go to the shifted sign, as typed
        // with the Russian layout's capitals in mind.
        switch (k.latin) {
          case ',': result[i] = '<'; break;
          case ';': result[i] = ':'; break;
          case '\'': result[i] = '"'; break;
          case '.': result[i] = '>'; break;
          default: result[i] = k.latin; break;
        }
        mapped = true;
        break;
      }
    }
    // Capitals of both alphabets and digits are not in the table, so they count as unmapped: kept
    // with keepGoing, the end of the run without it.
    if (!mapped && !keepGoing) return false;
  }
  return true;
}

bool SwapKeyboardLayout(std::u16string_view text, std::u16string& result,
                        int direction) {
  // Characters without a partner stay as they are and do not make the call fail, unlike in
  // SwapKeyboardLayoutAnsi without keepGoing. Direction 0 still fills result with the unchanged
  // text.
  result = std::u16string(text);
  if (direction == 0) return false;
  auto wideOf = [](size_t n) {
    return static_cast<char16_t>(cp1251_to_unicode(KeyLetters()[n]));
  };
  for (char16_t& u : result) {
    if (direction > 0) {
      // Covers А to я. Ё and ё lie outside this range and are left alone.
      if (u < 0x0410 || u > 0x044F) continue;
      const bool upper = u < 0x0430;
      const char16_t lower = upper ? static_cast<char16_t>(u + 0x20) : u;
      for (size_t n = 0; n < kKeyCount; ++n) {
        if (wideOf(n) != lower) continue;
        char key = kKeys[n].latin;
        if (upper) {
          switch (key) {
            case ',': key = '<'; break;
            case ';': key = ':'; break;
            case '\'': key = '"'; break;
            case '.': key = '>'; break;
            case '[': key = '{'; break;
            case ']': key = '}'; break;
            // The signs are handled above and ё never gets here, so only a..z remain, whose
            // capitals are 32 lower.
            default: key = static_cast<char>(key - 32); break;
          }
        }
        u = static_cast<char16_t>(key);
        break;
      }
    } else {
      if (u >= 0x80) continue;
      char key = static_cast<char>(u);
      // The table knows lower case only, so the shift is remembered here and applied to the letter
      // found: "G" is looked up as g, gives п and ends as П.
      bool upper = false;
      if (key >= 'A' && key <= 'Z') {
        key = static_cast<char>(key + 32);
        upper = true;
      } else {
        switch (key) {
          case '{': key = '['; break;
          case '}': key = ']'; break;
          case '"': key = '\''; break;
          case '\'': key = '\''; upper = true; break;
          case '<': key = ','; upper = true; break;
          case '>': key = '.'; upper = true; break;
          case ';': key = ';'; upper = true; break;
          case ':': key = ';'; break;
          default: break;
        }
      }
      for (size_t n = 0; n < kKeyCount; ++n) {
        if (kKeys[n].latin != key) continue;
        char16_t letter = wideOf(n);
        if (upper && letter >= 0x0430 && letter <= 0x044F) letter -= 0x20;
        u = letter;
        break;
      }
    }
  }
  return true;
}

std::string FormatByteSize(int64_t count) {
  char buf[64];
  if (count <= 1024) {
    std::snprintf(buf, sizeof buf, "%lld ", static_cast<long long>(count));
    return buf + W("б.");
  }
  // Both limits belong to the smaller unit: 1024 is still shown in bytes, and 1048576 as "1024,00
  // Кб.".
  const bool kilo = count <= 1048576;
  const double value = static_cast<double>(count) / (kilo ? 1024.0 : 1048576.0);
  std::snprintf(buf, sizeof buf, "%.2f ", value);
  std::string out = buf;
  // Must run before the unit is added, or the dot that closes the unit would become a comma too.
  for (char& c : out)
    if (c == '.') c = ',';  // the Russian decimal separator
  return out + W(kilo ? "Кб." : "Мб.");
}

std::string FormatCountNoun(int count, std::string_view stem) {
  const int last = count % 10;
  const char* ending = "ок";
  // Multiples of 5 and numbers whose tens digit is 1 keep "ок": 5, 11 and 112. Otherwise the last
  // digit decides: 21 takes "ка", 3 takes "ки" and 7 falls back to "ок".
  if (count % 5 != 0 && (count / 10) % 10 != 1) {
    if (last == 1) ending = "ка";
    else if (last >= 2 && last <= 4) ending = "ки";
  }
  return std::to_string(count) + " " + std::string(stem) + W(ending);
}

bool ParseDayWordCase(std::string_view word, int& wordCase) {
  static const struct {
    const char* form;
    int wordCase;
  } kForms[] = {{"день", 1}, {"дня", 2},   {"дню", 3}, {"деньв", 4},
                {"вдень", 4}, {"днем", 5}, {"дне", 6}};
  // Stays 0 when no form matches. The comparison is exact, so the caller must pass the word
  // trimmed and in lower case.
  wordCase = 0;
  for (const auto& f : kForms)
    if (word == W(f.form)) {
      wordCase = f.wordCase;
      return true;
    }
  return false;
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and the leap
  // day falls at the very end.
  y -= m <= 2;
  // Rounds down for negative years too: -1 belongs to era -1, where plain division would give 0.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, the formula gives the days before a month: 31 for April, 61 for May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. 1970-01-01 has era 4 and doe 135080; 584388 + 135080 -
  // 719468 is 0, as required.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

const char* const kMonthNames[12] = {
    "январь", "февраль", "март",     "апрель",  "май",    "июнь",
    "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};

// Monday first.
const char* const kWeekdayNames[7] = {"понедельник", "вторник", "среда",
                                      "четверг",     "пятница", "суббота",
                                      "воскресенье"};

void InflectMonth(std::string& result, const std::string& word, int month) {
  // The base form is set first, so a bare or unknown ending returns the plain month name. The word
  // must begin with "месяц", which the caller has checked, and month must be 1..12.
  result = W(kMonthNames[month - 1]);
  std::string ending = word.substr(W("месяц").size());
  if (ending.empty() ||
      W(";а;у;;ем;е;").find(";" + ending + ";") == std::string::npos)
    return;
  // March and August end in a hard consonant and take the ending as an addition: "марта",
  // "мартом".
  if (month == 3 || month == 8) {
    if (ending == W("ем")) ending = W("ом");
    result += ending;
    return;
  }
  if (ending == W("а")) ending = W("я");
  else if (ending == W("у")) ending = W("ю");
  // The other names end in ь or й, which the ending replaces: "январь" gives "января", "май" gives
  // "мая".
  result.pop_back();
  result += ending;
}

void InflectWeekday(std::string& result, int wordCase, int weekday) {
  result = W(kWeekdayNames[weekday]);
  switch (weekday) {
    case 0: case 1: case 3: {  // Monday, Tuesday, Thursday
      // The arrays are indexed by case 1..6, and slot 0 is only a filler. These names end in a
      // consonant, so an ending is added and an empty entry leaves the base form.
      const char* add[7] = {"", "", "а", "у", "", "ом", "е"};
      result += W(add[wordCase]);
      break;
    }
    case 2: case 4: case 5: {  // Wednesday, Friday, Saturday
      const char* last[7] = {"", "", "ы", "е", "у", weekday == 4 ? "ей" : "ой", "е"};
      // The nominative must leave before pop_back takes off the final "а".
      if (wordCase == 1) break;
      result.pop_back();
      result += W(last[wordCase]);
      break;
    }
    default: {  // Sunday
      const char* last[7] = {"", "", "я", "ю", "", "ем", ""};
      // An empty entry means the same form as the nominative, so the last letter must stay.
      // Otherwise the final "е" is replaced, as in "воскресенья".
      if (*last[wordCase] == '\0') break;
      result.pop_back();
      result += W(last[wordCase]);
      break;
    }
  }
}

}  // namespace

bool InflectDatePartName(std::string& result, std::string_view word, int year,
                         int month, int day) {
  const std::string w = LowerText(TrimText(word));
  // The month indexes the name table, so its range must be checked before use. Every false answer
  // leaves result untouched.
  if (w.empty() || month < 1 || month > 12 || day < 1 || day > 31) return false;
  if (StrStartsWith(W("месяц"), w)) {
    InflectMonth(result, w, month);
    return true;
  }
  int wordCase = 0;
  if (!ParseDayWordCase(w, wordCase)) return false;
  // 1970-01-01 was a Thursday (index 3 with Monday first).
  const long long days = DaysFromCivil(year, static_cast<unsigned>(month),
                                       static_cast<unsigned>(day));
  // Dates before 1970 give negative days, and % keeps the sign, hence the + 7 and the second % 7.
  // For 1969-12-28 days is -4: -1 % 7 is -1, plus 7 is 6, Sunday.
  const int weekday = static_cast<int>(((days + 3) % 7 + 7) % 7);
  InflectWeekday(result, wordCase, weekday);
  return true;
}
