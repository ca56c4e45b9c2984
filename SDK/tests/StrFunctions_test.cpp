/*
 * Checks string helpers by tables of inputs and exact results, from searching and splitting
 * through markup and encodings to Russian display texts. Strings hold windows-1251 bytes unless a
 * row spells out UTF-8, and W brings the source literals into that form. Functions that cut a
 * piece off their input rewrite it in place, so callers can loop until it is empty. Several
 * outputs start from junk such as "old" or -5, which shows that the function writes them even when
 * it finds nothing. The last test feeds random bytes to the readers and checks size bounds and
 * progress.
 */
#include "SDK/StrFunctions.h"

#include "platform/core/cp1251.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

// ---- Tests and searching ------------------------------------------------------

TEST(StrFunctions, TextTests) {
  // alphabet is -1 for mostly Latin letters, 1 for Cyrillic, a tie or no letters, and 0 for blank
  // text. In abв two of three letters are Latin, so the answer is -1. isTrue goes by the exact
  // text: "0" is false but "00" is true, and blanks are true although the text is blank.
  struct Row {
    const char* name;
    std::string text;
    bool blank;
    bool isTrue;
    int alphabet;
  };
  const Row rows[] = {
      {"empty", "", true, false, 0},
      {"blanks, tab, CR, LF", " \t\r\n", true, true, 0},
      {"zero", "0", false, false, 1},
      {"FALSE any case", "FaLsE", false, false, -1},
      {"net upper-case", W("НЕТ"), false, false, 1},
      {"one", "1", false, true, 1},
      {"00 is true", "00", false, true, 1},
      {"latin over half", W("abв"), false, true, -1},
      {"tie gives 1", W("aб"), false, true, 1},
      {"cyrillic reaches half", W("аб") + "cd", false, true, 1},
      {"no letters", "12 ", false, true, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(IsBlankText(r.text), r.blank);
    EXPECT_EQ(IsTrueText(r.text), r.isTrue);
    EXPECT_EQ(DetectTextAlphabet(r.text), r.alphabet);
  }
  EXPECT_EQ(FirstChar(""), '\0');
  EXPECT_EQ(LastChar(""), '\0');
  EXPECT_EQ(FirstChar("xy"), 'x');
  EXPECT_EQ(LastChar("xy"), 'y');
  EXPECT_FALSE(HasUtf8Bom("\xEF\xBB"));
  EXPECT_TRUE(HasUtf8Bom("\xEF\xBB\xBF"));
  EXPECT_FALSE(HasUtf8Bom("x\xEF\xBB\xBF"));
}

TEST(StrFunctions, Positions) {
  struct Row {
    const char* name;
    int got;
    int want;
  };
  // Positions count from 1 with 0 for not found, but IndexOfPrefix counts from 0 and uses -1.
  // LastPos of aa in aaa is 1, not 2, since a match uses up its characters and a single a remains.
  // The NUL row needs explicit lengths, because a string built from a plain literal ends at the
  // first NUL. The calls run while the table is built, before SCOPED_TRACE names a row.
  const Row rows[] = {
      {"PosFrom start 0", PosFrom("a", "abc", 0), 0},
      {"PosFrom first", PosFrom("a", "abca", 1), 1},
      {"PosFrom skips earlier", PosFrom("a", "abca", 2), 4},
      {"PosFrom last possible", PosFrom("a", "abca", 4), 4},
      {"PosFrom past end", PosFrom("a", "abca", 5), 0},
      {"PosFrom absent", PosFrom("z", "abc", 1), 0},
      {"LastPos absent", LastPos("z", "abc"), 0},
      {"LastPos no overlap", LastPos("aa", "aaa"), 1},
      {"LastPos last", LastPos("ab", "abxab"), 4},
      {"CharPosFrom start 0", CharPosFrom("abc", 'a', 0), 0},
      {"CharPosFrom start past end", CharPosFrom("abc", 'c', 4), 0},
      {"CharPosFrom last", CharPosFrom("abc", 'c', 3), 3},
      {"PosOfAnyChar", PosOfAnyChar(",;", "a;b,c", 3), 4},
      {"PosOfAnyChar none", PosOfAnyChar(",;", "abc", 1), 0},
      {"PosOfAnyChar never NUL", PosOfAnyChar(std::string("\0x", 2),
                                              std::string("a\0x", 3), 1), 3},
      {"IndexOfPrefix first match", IndexOfPrefix({"ht", "http", "ftp"}, 2, "http://"), 0},
      {"IndexOfPrefix limited by high", IndexOfPrefix({"x", "y", "ftp"}, 1, "ftp://"), -1},
      {"IndexOfPrefix high past size", IndexOfPrefix({"x", "ftp"}, 9, "ftp://"), 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.got, r.want);
  }
}

TEST(StrFunctions, MatchesAt) {
  struct Row {
    const char* name;
    bool got;
    bool want;
  };
  // The index counts from 1, so 0 and indexes past the end give false. StrStartsWith compares
  // exactly, while TextStartsWith ignores case, also for windows-1251 letters such as Ё.
  const Row rows[] = {
      {"index 0", StrMatchesAt("a", "abc", 0), false},
      {"at 1", StrMatchesAt("ab", "abc", 1), true},
      {"at end", StrMatchesAt("c", "abc", 3), true},
      {"runs past end", StrMatchesAt("cd", "abc", 3), false},
      {"far past end", StrMatchesAt("a", "abc", 9), false},
      {"starts with", StrStartsWith("ab", "abc"), true},
      {"starts with is case sensitive", StrStartsWith("AB", "abc"), false},
      {"text starts with latin", TextStartsWith("AB", "abc"), true},
      {"text starts with cyrillic",
       TextStartsWith(W("ПРИВЁТ"), W("привёт мир")), true},
      {"text starts with longer prefix", TextStartsWith("abcd", "abc"), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.got, r.want);
  }
  // StrPosFrom takes an offset from 0 and returns a pointer into the same text, so one variable
  // serves both the call and the expected address. Starting at 2 passes the match at 1 and finds
  // the one at 4. Offset 6 is the terminator and 7 lies beyond it; both give null.
  const char* text = "abcabc";
  EXPECT_EQ(StrPosFrom(text, "bc", 0), text + 1);
  EXPECT_EQ(StrPosFrom(text, "bc", 2), text + 4);
  EXPECT_EQ(StrPosFrom(text, "bc", 6), nullptr);
  EXPECT_EQ(StrPosFrom(text, "bc", 7), nullptr);
  EXPECT_EQ(StrPosFrom(text, "x", 0), nullptr);
}

// ---- Cutting and joining ---------------------------------------------------------

TEST(StrFunctions, ExtractToken) {
  struct Row {
    const char* name;
    std::string delimiter, text;
    int position;
    std::string token, rest;
  };
  // position is the delimiter's place counted from 1, or 0 when there is none and the whole text
  // becomes the token. In a::b::c it is 2 and the rest is b::c. A trailing delimiter leaves the
  // rest empty, so a loop that stops on empty text yields no last empty token.
  const Row rows[] = {
      {"empty text", ",", "", 0, "", ""},
      {"delimiter absent", ",", "abc", 0, "abc", ""},
      {"delimiter first", ",", ",abc", 1, "", "abc"},
      {"delimiter last", ",", "abc,", 4, "abc", ""},
      {"multi-char delimiter", "::", "a::b::c", 2, "a", "b::c"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string text = r.text, token = "old";
    int position = -5;
    ExtractTokenPos(r.delimiter, text, position, token);
    EXPECT_EQ(position, r.position);
    EXPECT_EQ(token, r.token);
    EXPECT_EQ(text, r.rest);
  }
  // The common loop: take tokens while the text is not empty.
  std::string list = "a;b;;c", token, joined;
  int count = 0;
  while (!list.empty()) {
    ExtractToken(";", list, token);
    joined += "[" + token + "]";
    ++count;
  }
  EXPECT_EQ(joined, "[a][b][][c]");
  EXPECT_EQ(count, 4);
}

TEST(StrFunctions, CopyAndBetween) {
  struct Row {
    const char* name;
    std::string got, want;
  };
  // CopyBefore takes what precedes a position counted from 1. CopyAfter also skips the given
  // length, so position 2 and length 2 in abcdef start at character 4. An empty answer from
  // ExtractBetween can mean a missing mark as well as nothing inside.
  const Row rows[] = {
      {"CopyBefore 1", CopyBefore("abc", 1), ""},
      {"CopyBefore 0", CopyBefore("abc", 0), ""},
      {"CopyBefore 3", CopyBefore("abc", 3), "ab"},
      {"CopyBefore past end", CopyBefore("abc", 9), "abc"},
      {"CopyAfter middle", CopyAfter("abcdef", 2, 2), "def"},
      {"CopyAfter to end", CopyAfter("abc", 3, 1), ""},
      {"CopyAfter past end", CopyAfter("abc", 9, 1), ""},
      {"Between", ExtractBetween("<", ">", "x<ab>c>"), "ab"},
      {"Between no start", ExtractBetween("[", "]", "ab]"), ""},
      {"Between end before start", ExtractBetween("[", "]", "]ab["), ""},
      {"Between empty inside", ExtractBetween("[", "]", "[]"), ""},
      {"BetweenText keeps case", ExtractBetweenText("<B>", "</b>", "x<b>Bold</B>"), "Bold"},
      {"BetweenText cyrillic marks",
       ExtractBetweenText(W("ОТ"), W("ДО"), W("от Здесь до")), W(" Здесь ")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.got, r.want);
  }
}

TEST(StrFunctions, SplitLeadingNumber) {
  struct Row {
    const char* name;
    std::string text;
    int result, number;
    std::string rest;
  };
  // result is the count of digits: 007x gives 3, with number 7. 2147483648 does not fit an int, so
  // number is 0, yet result is 10 and rest is cut as usual. Without leading digits both are -1 and
  // rest is the whole text.
  const Row rows[] = {
      {"empty", "", -1, -1, ""},
      {"no digits", "ab1", -1, -1, "ab1"},
      {"digits only", "42", 2, 42, ""},
      {"digits then rest", "007x", 3, 7, "x"},
      {"int max fits", "2147483647.", 10, 2147483647, "."},
      {"one past int max", "2147483648.", 10, 0, "."},
      {"very long", "99999999999999999999z", 20, 0, "z"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    int number = 5;
    std::string rest = "old";
    EXPECT_EQ(SplitLeadingNumber(r.text, number, rest), r.result);
    EXPECT_EQ(number, r.number);
    EXPECT_EQ(rest, r.rest);
  }
}

TEST(StrFunctions, JoinAndNul) {
  EXPECT_EQ(AppendItem("", "x", ", "), "x");
  EXPECT_EQ(AppendItem("a", "x", ", "), "a, x");
  EXPECT_EQ(AppendWithSeparator("a", "; ", "x"), "a; x");
  // The explicit length 5 keeps the NUL and the tail in the string. The first call cuts and says
  // so; the second finds nothing to cut.
  std::string text("ab\0cd", 5);
  EXPECT_TRUE(CutAtNullChar(text));
  EXPECT_EQ(text, "ab");
  EXPECT_FALSE(CutAtNullChar(text));
  EXPECT_EQ(text, "ab");
}

TEST(StrFunctions, SplitForEllipsis) {
  struct Row {
    const char* name;
    std::string text;
    int h, t;
    bool path;
    bool result;
    std::string head, middle, tail;
  };
  // A split needs more than h + t + 3 characters: with 3 and 2, eight stay whole and nine are
  // split. In path mode the ends grow to the nearest separators, so /us becomes /usr/ and .txt
  // becomes /file.txt. For /abcdef/g they grow to 8 and 2 characters, and 8 + 2 + 3 exceeds the 9
  // available, so the split is refused.
  const Row rows[] = {
      {"exactly H+T+3", "abcdefgh", 3, 2, false, false, "", "", ""},
      {"one longer", "abcdefghi", 3, 2, false, true, "abc", "defg", "hi"},
      {"path cuts at separators", "/usr/local/share/doc/file.txt", 3, 4, true,
       true, "/usr/", "local/share/doc", "/file.txt"},
      {"path grows too long", "/abcdef/g", 2, 1, true, false, "", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string head, middle, tail;
    EXPECT_EQ(SplitForEllipsis(r.text, head, middle, tail, r.h, r.t, r.path),
              r.result);
    if (r.result) {
      EXPECT_EQ(head, r.head);
      EXPECT_EQ(middle, r.middle);
      EXPECT_EQ(tail, r.tail);
    }
  }
}

// ---- Parameter texts ---------------------------------------------------------------

TEST(StrFunctions, ParamTexts) {
  struct Row {
    const char* name;
    std::string got, want;
  };
  // A name matches at the start or right after a semicolon, so b is not found in ab=1. A present
  // but empty value comes back empty, not as the default. Deleting a pair takes one semicolon
  // along, so no doubled or dangling one remains.
  const Row rows[] = {
      {"get present", GetParamValue("a=1;b=2", "b", "x"), "2"},
      {"get first", GetParamValue("a=1;b=2", "a", "x"), "1"},
      {"get name must follow ;", GetParamValue("ab=1", "b", "x"), "x"},
      {"get empty text", GetParamValue("", "a", "x"), "x"},
      {"get empty value", GetParamValue("a=;b=2", "a", "x"), ""},
      {"set middle", SetParamValue("a=1;b=2;c=3", "b", "9"), "a=1;b=9;c=3"},
      {"set first", SetParamValue("a=1;b=2", "a", "9"), "a=9;b=2"},
      {"set last", SetParamValue("a=1;b=2", "b", "9"), "a=1;b=9"},
      {"set absent", SetParamValue("a=1", "b", "9"), "a=1;b=9"},
      {"set empty text", SetParamValue("", "b", "9"), "b=9"},
      {"delete middle", DeleteParamValue("a=1;b=2;c=3", "b"), "a=1;c=3"},
      {"delete first", DeleteParamValue("a=1;b=2", "a"), "b=2"},
      {"delete last", DeleteParamValue("a=1;b=2", "b"), "a=1"},
      {"delete only", DeleteParamValue("a=1", "a"), ""},
      {"delete absent", DeleteParamValue("a=1", "b"), "a=1"},
      {"delete empty", DeleteParamValue("", "b"), ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.got, r.want);
  }
  // true means that nothing was left to extract, and name and value then keep the last pair. The
  // split is at the first equals sign, hence the value x=y.
  std::string text = "a=1;b=x=y", name = "n", value = "v";
  EXPECT_FALSE(ExtractParamPair(text, name, value));
  EXPECT_EQ(name, "a");
  EXPECT_EQ(value, "1");
  EXPECT_FALSE(ExtractParamPair(text, name, value));
  EXPECT_EQ(name, "b");
  EXPECT_EQ(value, "x=y");
  EXPECT_EQ(text, "");
  EXPECT_TRUE(ExtractParamPair(text, name, value));
  EXPECT_EQ(name, "b");
  EXPECT_EQ(value, "x=y");
}

// ---- Markup -------------------------------------------------------------------------

TEST(StrFunctions, HtmlEscaping) {
  struct Row {
    const char* name;
    std::string plain, escaped;
  };
  // Each row runs both ways. The last one depends on order: escaping must treat the ampersand
  // first, or it would escape its own entities, and unescaping must treat it last, or the restored
  // entity would be decoded again into a bare sign.
  const Row rows[] = {
      {"empty", "", ""},
      {"all four, apostrophe kept", "a&b<c>\"d'", "a&amp;b&lt;c&gt;&quot;d'"},
      {"ampersand escaped first", "&lt;", "&amp;lt;"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(EscapeHtml(r.plain), r.escaped);
    EXPECT_EQ(UnescapeHtml(r.escaped), r.plain);
  }
}

TEST(StrFunctions, ExtractHtmlAttribute) {
  struct Row {
    const char* name;
    std::string list;
    std::string attr, value, rest;
  };
  // One call takes one attribute off the front, after skipping blanks, commas and semicolons. An
  // unquoted value takes the separator behind it along, while a quoted one stops at the closing
  // quote and leaves the blank. A doubled quote inside stands for one, and a missing closing quote
  // takes everything to the end.
  const Row rows[] = {
      {"empty", "", "", "", ""},
      {"only separators", " ,; ", "", "", ""},
      {"name ends the list", "  checked", "checked", "", ""},
      {"name without value", "checked, x=1", "checked", "", " x=1"},
      {"unquoted value", "width=10 height=2", "width", "10", "height=2"},
      {"colon", ";color:red", "color", "red", ""},
      {"double quoted", "title=\"a b\" x", "title", "a b", " x"},
      {"doubled quote", "v='x''y'", "v", "x'y", ""},
      {"doubled double quote", "v=\"x\"\"y\" z", "v", "x\"y", " z"},
      {"unterminated quote", "v=\"abc", "v", "abc", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string list = r.list, name = "old", value = "old";
    ExtractHtmlAttribute(list, name, value);
    EXPECT_EQ(name, r.attr);
    EXPECT_EQ(value, r.value);
    EXPECT_EQ(list, r.rest);
  }
}

TEST(StrFunctions, ExtractXmlTag) {
  struct Row {
    const char* name;
    std::string text;
    bool headerOnly;
    bool result;
    std::string tag, attributes, content, before, rest;
  };
  // A failed call moves on too: text up to and including the opening bracket goes to before, and
  // the remainder stays in text. Empty elements and declarations need no closing tag; when they
  // have attributes, the final slash or question mark stays there. With headerOnly the element is
  // read but left in text, so repeating such a call makes no progress.
  const Row rows[] = {
      {"no tag", "plain", false, false, "", "", "", "plain", ""},
      {"no closing bracket", "ab<c d", false, false, "", "", "", "ab<", "c d"},
      {"no closing tag", "x<a>text", false, false, "", "", "", "x<", "a>text"},
      {"element", "<a x=\"1\">inner</a>rest", false, true, "a", "x=\"1\"",
       "inner", "", "rest"},
      {"text before", "pre<b>t</b>", false, true, "b", "", "t", "pre", ""},
      {"empty element", "<br/>after", false, true, "br", "", "", "", "after"},
      {"empty with attributes", "<img src=x /><i>", false, true, "img",
       "src=x /", "", "", "<i>"},
      {"declaration", "<?xml version=\"1.0\"?><r/>", false, true, "?xml",
       "version=\"1.0\"?", "", "", "<r/>"},
      {"header only", "<a x=1>in</a>", true, true, "a", "x=1", "", "",
       "<a x=1>in</a>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string text = r.text, tag, attributes, content, before;
    EXPECT_EQ(ExtractXmlTag(text, tag, attributes, content, r.headerOnly, before),
              r.result);
    EXPECT_EQ(tag, r.tag);
    EXPECT_EQ(attributes, r.attributes);
    EXPECT_EQ(content, r.content);
    EXPECT_EQ(before, r.before);
    EXPECT_EQ(text, r.rest);
  }
}

// ---- Code pages -------------------------------------------------------------------

TEST(StrFunctions, Utf8ToWide) {
  struct Row {
    const char* name;
    std::string utf8;
    std::u16string lenient;
    bool strictFails;
  };
  // Lenient decoding writes one question mark for a whole ill-formed sequence, but one cut off by
  // the end of input counts byte by byte: E2 82 gives two at the end and one before z. FFFD is
  // accepted as a real character, while FFFE, surrogates, overlong forms and values above 10FFFF
  // are not.
  const Row rows[] = {
      {"empty", "", u"", false},
      {"ascii with CR LF", "a\r\nb", u"a\r\nb", false},
      {"two-byte", "\xD0\x9F", u"\u041F", false},
      {"three-byte max FFFD", "\xEF\xBF\xBD", u"\uFFFD", false},
      {"three-byte FFFE invalid", "\xEF\xBF\xBE", u"?", true},
      {"surrogate D800 invalid", "\xED\xA0\x80", u"?", true},
      {"four-byte to pair", "\xF0\x9F\x98\x80", u"\U0001F600", false},
      {"above 10FFFF", "\xF4\x90\x80\x80", u"?", true},
      {"overlong C0 80", "\xC0\x80", u"?", true},
      {"overlong three-byte", "\xE0\x80\xAF", u"?", true},
      {"stray continuation", "a\x80z", u"a?z", true},
      {"truncated at end counts one byte", "a\xE2\x82", u"a??", true},
      {"ends early at non-continuation", "\xE2\x82z", u"?z", true},
      {"five-byte form", "\xF8\x88\x80\x80\x80!", u"?!", true},
      {"FF byte", "\xFF", u"?", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Utf8ToWide(r.utf8, false), r.lenient);
    // One bad sequence spoils the whole strict result: the entire input comes back, read as
    // windows-1251, behind a marker prefix.
    if (r.strictFails)
      EXPECT_EQ(Utf8ToWide(r.utf8, true), u"_error_" + Cp1251ToWide(r.utf8));
    else
      EXPECT_EQ(Utf8ToWide(r.utf8, true), r.lenient);
  }
  EXPECT_EQ(Utf8ToAnsi("\xC0\x80", true), "_error_\xC0\x80");
  EXPECT_EQ(Utf8ToAnsi("\xC0\x80", false), "?");
  EXPECT_EQ(Utf8ToAnsi("\xD0\x9F\xF0\x9F\x98\x80", false), W("П") + "?");
}

TEST(StrFunctions, WideConversions) {
  EXPECT_EQ(Cp1251ToWide(""), u"");
  // Conversion stops at the NUL, so the x behind it is missing from the result.
  EXPECT_EQ(Cp1251ToWide(W("Ёж") + std::string("\0x", 2)), u"\u0401\u0436");
  EXPECT_EQ(WideToCp1251(u""), "");
  EXPECT_EQ(WideToCp1251(std::u16string(u"\u0416z\0", 3)), W("Ж") + "z");
  EXPECT_EQ(WideToCp1251(u"\u4E2D\U0001F600."), "??.");
}

TEST(StrFunctions, WireText) {
  struct Row {
    const char* name;
    std::string in, out;
  };
  // The mark decides: without it even valid UTF-8 passes through as raw bytes. One literal is
  // split before its a, because a is a hex digit and would otherwise join the escape.
  const Row rows[] = {
      {"empty", "", ""},
      {"bom only", "\xEF\xBB\xBF", ""},
      {"bom and utf-8", "\xEF\xBB\xBF\xD0\x9F\xD1\x80\xD0\xB8", W("При")},
      {"bom and bad utf-8 is lenient", "\xEF\xBB\xBF" "a\xC0\x80", "a?"},
      {"valid utf-8 without bom stays", "\xD0\x9F", "\xD0\x9F"},
      {"cp1251 stays", W("Привет"), W("Привет")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(DecodeWireText(r.in), r.out);
    EXPECT_EQ(EncodeWireText(r.in), r.in);
  }
}

TEST(StrFunctions, ReadBufferString) {
  const std::string buffer = "xx\xEF\xBB\xBF\xD0\x96yz";
  struct Row {
    const char* name;
    int64_t position, length, limit;
    bool throws;
    std::string text;
    int64_t newPosition;
  };
  // The buffer has 9 bytes: xx, the three-byte mark, two bytes for Ж, then y and z. Position
  // counts from 0 and moves by bytes, so length 5 from 2 gives one letter and position 7. A length
  // equal to the limit passes, so for INT64_MAX the buffer size has to stop the read. A refused
  // read leaves the position where it was.
  const Row rows[] = {
      {"length 0", 2, 0, 10, false, "", 2},
      {"length equals limit", 7, 2, 2, false, "yz", 9},
      {"length over limit", 7, 2, 1, true, "", 7},
      {"bom text decoded", 2, 5, 100, false, W("Ж"), 7},
      {"past buffer end", 8, 2, 100, true, "", 8},
      {"negative length", 0, -1, 100, true, "", 0},
      {"huge length", 0, INT64_MAX, INT64_MAX, true, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    int64_t position = r.position;
    std::string text = "old";
    if (r.throws) {
      try {
        ReadBufferString(buffer, position, text, r.length, r.limit);
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  W("Длина строки превышает максимальное значение"));
      }
    } else {
      ReadBufferString(buffer, position, text, r.length, r.limit);
      EXPECT_EQ(text, r.text);
    }
    EXPECT_EQ(position, r.newPosition);
  }
}

TEST(StrFunctions, UrlEncoding) {
  struct Row {
    const char* name;
    std::string text, encoded;
  };
  // Rows that go both ways.
  const Row rows[] = {
      {"empty", "", ""},
      {"kept signs", "!#$%*,-./09:;@AZ[]_az~", "!#$%*,-./09:;@AZ[]_az~"},
      {"russian words", W("Привет мир"),
       "%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82+%D0%BC%D0%B8%D1%80"},
      {"first and last letters", W("Ааяп") + W("р"),
       "%D0%90%D0%B0%D1%8F%D0%BF%D1%80"},
      {"yo and numero", W("Ёё№"), "%D0%81%D1%91%E2%84%96"},
      {"other signs", "&=?+\"", "%26%3D%3F%2B%22"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(UrlEncodeUtf8(r.text), r.encoded);
    // The encoder leaves a percent sign as it is, and the decoder could take it for an escape, so
    // such a row is checked in one direction.
    if (r.text.find('%') == std::string::npos) {
      EXPECT_EQ(UrlDecodeUtf8(r.encoded), r.text);
    }
  }
  // Other windows-1251 signs go out as their single byte, not as UTF-8.
  EXPECT_EQ(UrlEncodeUtf8("\xAB\x01"), "%AB%01");

  // Here text is the encoded input and encoded the expected plain text, the reverse of the table
  // above. A plus becomes a blank just when an escape was decoded too. C0 80 is proper hex but not
  // valid UTF-8, so the input comes back unchanged.
  const Row decodeRows[] = {
      {"no escape keeps plus", "a+b", "a+b"},
      {"percent and one digit at end", "x%4", "x%4"},
      {"percent at end", "x%", "x%"},
      {"not hex", "%D0%ZZ", "%D0%ZZ"},
      {"not utf-8", "%C0%80", "%C0%80"},
      {"lower-case hex", "%d0%9f+", W("П") + " "},
      {"NUL skipped", std::string("%41\0B", 5), "AB"},
      {"char without cp1251 form", "%E4%B8%AD", "?"},
  };
  for (const Row& r : decodeRows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(UrlDecodeUtf8(r.text), r.encoded);
  }
}

// ---- Keyboard layout -------------------------------------------------------------

TEST(StrFunctions, SwapKeyboardLayoutAnsi) {
  struct Row {
    const char* name;
    std::string text;
    bool keepGoing;
    bool result;
    std::string swapped;
  };
  // The direction is chosen per character, which lets z and я swap in one pass. The digit 1 has no
  // partner: without keepGoing the rest is copied unchanged and the answer is false; with it the
  // digit is copied and the work goes on. The mapping does not reverse: a comma gives б, but б
  // gives a less-than sign.
  const Row rows[] = {
      {"empty", "", false, true, ""},
      {"latin to russian", "ghbdtn", false, true, W("привет")},
      {"russian to latin", W("руддщ"), false, true, "hello"},
      {"stops at digit", "ghbdtn1b", false, false, W("привет") + "1b"},
      {"keeps going past digit", "ghbdtn1b", true, true, W("привет") + "1" + W("и")},
      {"stops at upper-case", "aB", false, false, W("ф") + "B"},
      {"both scripts in one pass", "z " + W("я"), false, true, W("я") + " z"},
      {"sign keys to letters", "[{]}`~\"',<.>:;", false, true,
       W("ххъъёёээббююжж")},
      {"letters on sign keys", W("бжэюхъё"), false, true, "<:\">[]`"},
      {"signs that stay", "\\|^_\t\r\n", false, true, "\\|^_\t\r\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string result;
    EXPECT_EQ(SwapKeyboardLayoutAnsi(r.text, result, r.keepGoing), r.result);
    EXPECT_EQ(result, r.swapped);
  }
}

TEST(StrFunctions, SwapKeyboardLayoutWide) {
  struct Row {
    const char* name;
    std::u16string text;
    int direction;
    bool result;
    std::u16string swapped;
  };
  // -1 goes to Cyrillic, 1 to Latin, and 0 copies the text and returns false. Unlike the ANSI
  // version this one converts capitals, so Ghbdtn becomes Привет, and characters without a partner
  // stay as they are without causing a failure.
  const Row rows[] = {
      {"direction 0", u"ghbdtn", 0, false, u"ghbdtn"},
      {"latin to cyrillic", u"Ghbdtn", -1, true, u"Привет"},
      {"P is Z", u"P", -1, true, u"З"},
      {"signs to cyrillic", u"[{]}`\"',<.>:;\\|^_~1", -1, true,
       u"ххъъёэЭбБюЮжЖ\\|^_~1"},
      {"cyrillic to latin", u"Руддщ", 1, true, u"Hello"},
      {"shifted letters", u"БЖЭЮХЪ", 1, true, u"<:\">{}"},
      {"lower-case sign letters", u"бжэюхъ", 1, true, u",;'.[]"},
      {"yo stays", u"Ёё", 1, true, u"Ёё"},
      {"latin stays going to latin", u"abc", 1, true, u"abc"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::u16string result;
    EXPECT_EQ(SwapKeyboardLayout(r.text, result, r.direction), r.result);
    EXPECT_EQ(result, r.swapped);
  }
}

// ---- Russian display texts ----------------------------------------------------------

TEST(StrFunctions, FormatByteSize) {
  struct Row {
    int64_t count;
    const char* text;
  };
  // The unit changes just above its limit: 1024 is still bytes, while 1025 / 1024 = 1.001 shows as
  // 1,00. No larger unit takes over from megabytes in the last row: 5368709120 / 1048576 = 5120.
  const Row rows[] = {
      {-5, "-5 б."},
      {0, "0 б."},
      {1024, "1024 б."},
      {1025, "1,00 Кб."},
      {1536, "1,50 Кб."},
      {1048576, "1024,00 Кб."},
      {1048577, "1,00 Мб."},
      {5368709120LL, "5120,00 Мб."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.count);
    EXPECT_EQ(FormatByteSize(r.count), W(r.text));
  }
}

TEST(StrFunctions, FormatCountNoun) {
  struct Row {
    int count;
    const char* text;
  };
  // The last digit picks the ending, except that 11, 12 and 14 take the same one as 5. So 21
  // follows 1, while 111 ends in 11 and does not. The caller passes the bare stem and the function
  // adds the ending.
  const Row rows[] = {
      {0, "0 вкладок"},   {1, "1 вкладка"},    {2, "2 вкладки"},
      {4, "4 вкладки"},   {5, "5 вкладок"},    {6, "6 вкладок"},
      {10, "10 вкладок"}, {11, "11 вкладок"},  {12, "12 вкладок"},
      {14, "14 вкладок"}, {21, "21 вкладка"},  {22, "22 вкладки"},
      {111, "111 вкладок"}, {101, "101 вкладка"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.count);
    EXPECT_EQ(FormatCountNoun(r.count, W("вклад")), W(r.text));
  }
}

TEST(StrFunctions, ParseDayWordCase) {
  struct Row {
    const char* word;
    bool result;
    int wordCase;
  };
  // The number is the Russian grammatical case, 1 for nominative to 6 for prepositional.
  // Nominative and accusative of день are spelled alike, so a в glued to either end marks case 4.
  // Matching is exact, so День and the plural дни fail, and a failure sets 0.
  const Row rows[] = {
      {"", false, 0},      {" ", false, 0},     {"день", true, 1},
      {"дня", true, 2},    {"дню", true, 3},    {"деньв", true, 4},
      {"вдень", true, 4},  {"днем", true, 5},   {"дне", true, 6},
      {"День", false, 0},  {"дни", false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.word);
    int wordCase = 9;
    EXPECT_EQ(ParseDayWordCase(W(r.word), wordCase), r.result);
    EXPECT_EQ(wordCase, r.wordCase);
  }
}

TEST(StrFunctions, InflectDatePartName) {
  // The word picks both the date part and the case: месяца with May gives мая, дню with a
  // Wednesday gives среде. Blanks around the word and upper case are accepted. The 1900 row lies
  // just after a February of 28 days, since 1900 was not a leap year; counting 29 would shift the
  // weekday by one.
  struct Row {
    const char* word;
    int year, month, day;
    bool result;
    const char* name;
  };
  // 2024-01-01 was a Monday.
  const Row rows[] = {
      {"", 2024, 5, 1, false, ""},
      {"неделя", 2024, 5, 1, false, ""},
      {"месяц", 2024, 1, 1, true, "январь"},
      {"месяца", 2024, 5, 1, true, "мая"},
      {" МЕСЯЦА ", 2024, 1, 1, true, "января"},
      {"месяцу", 2024, 5, 1, true, "маю"},
      {"месяцем", 2024, 9, 1, true, "сентябрем"},
      {"месяце", 2024, 12, 1, true, "декабре"},
      {"месяца", 2024, 3, 1, true, "марта"},
      {"месяцем", 2024, 8, 1, true, "августом"},
      {"месяцы", 2024, 1, 1, true, "январь"},
      {"день", 2024, 1, 1, true, "понедельник"},
      {"дня", 2024, 1, 2, true, "вторника"},
      {"днем", 2024, 1, 4, true, "четвергом"},
      {"дне", 2024, 1, 1, true, "понедельнике"},
      {"вдень", 2024, 1, 2, true, "вторник"},
      {"дню", 2024, 1, 3, true, "среде"},
      {"деньв", 2024, 1, 3, true, "среду"},
      {"дня", 2024, 1, 5, true, "пятницы"},
      {"днем", 2024, 1, 5, true, "пятницей"},
      {"днем", 2024, 1, 6, true, "субботой"},
      {"день", 2024, 1, 6, true, "суббота"},
      {"день", 2024, 1, 7, true, "воскресенье"},
      {"дня", 2024, 1, 7, true, "воскресенья"},
      {"дню", 2024, 1, 7, true, "воскресенью"},
      {"днем", 2024, 1, 7, true, "воскресеньем"},
      {"дне", 2024, 1, 7, true, "воскресенье"},
      {"день", 1900, 3, 1, true, "четверг"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.word);
    std::string result;
    EXPECT_EQ(InflectDatePartName(result, W(r.word), r.year, r.month, r.day),
              r.result);
    if (r.result) {
      EXPECT_EQ(result, W(r.name));
    }
  }
}

// Random bytes through every reader of outside text: no crash (the test
// build runs under the sanitizers), bounded output, and the readers that
// consume their input always make progress.
TEST(StrFunctions, MalformedInputIsBounded) {
  // With a fixed seed a failing round can be repeated. The shift takes bits 16 to 23, since the
  // low bits of such a generator repeat after short cycles.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<unsigned char>(seed >> 16);
  };
  // Plain random bytes would seldom form tags, escapes or UTF-8 sequences, so about half of the
  // characters are drawn from this set.
  const std::string alphabet = "<>/=\"' ;,:%+?\xEF\xBB\xBF\xC0\x80\xF0\xD0";
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    const int length = next() % 40;
    for (int i = 0; i < length; ++i)
      text += (next() & 1) ? static_cast<char>(next())
                           : alphabet[next() % alphabet.size()];
    EXPECT_LE(Utf8ToWide(text, false).size(), text.size());
    EXPECT_LE(DecodeWireText(text).size(), text.size());
    const std::string decoded = UrlDecodeUtf8(text);
    EXPECT_LE(decoded.size(), text.size());

    std::string list = text, name, value;
    for (int steps = 0; !list.empty(); ++steps) {
      // length is at most 39 and each call must remove at least one character, so a working reader
      // stays below 100 steps. ASSERT leaves the test at once, where EXPECT would let a stuck loop
      // run on.
      ASSERT_LT(steps, 100);
      const size_t before = list.size();
      ExtractHtmlAttribute(list, name, value);
      ASSERT_LT(list.size(), before);
    }
    std::string rest = text, tag, attributes, content, textBefore;
    for (int steps = 0; !rest.empty(); ++steps) {
      ASSERT_LT(steps, 100);
      const size_t before = rest.size();
      // headerOnly has to be false here, because a header-only read would leave the element in
      // rest and the size check below would fail.
      ExtractXmlTag(rest, tag, attributes, content, false, textBefore);
      ASSERT_LT(rest.size(), before);
    }
  }
}

}  // namespace
