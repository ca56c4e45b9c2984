/*
 * Drives the BBCode helpers with tables: a test walks an array of rows, feeds the input to the
 * function and compares the outputs with literal text or numbers. SCOPED_TRACE puts the row into a
 * failure message, since the assertions sit in one shared loop. Style tests turn the counters and
 * stacks into one string with Describe, so a change in the wrong field shows up too. Highlighting
 * is checked twice: exact bodies for chosen snippets, then every prefix of three samples, where
 * StripMarkers must give back the escaped input. The tests share no state and can run in any
 * order.
 */
#include "SDK/BBCode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Escaping puts one blank behind each "[" and leaves "]" alone, so "[[" becomes "[ [ ". Rows are
// checked in both directions, so a new row must hold a pair that survives the round trip.
TEST(BBCode, EscapeAndUnescape) {
  struct Row {
    const char* label;
    std::string plain;
    std::string escaped;
  } rows[] = {
      {"empty", "", ""},
      {"lone bracket", "[", "[ "},
      {"tag", "a[b]c", "a[ b]c"},
      {"two brackets", "[[", "[ [ "},
      {"closing only", "]", "]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(EscapeBBCode(r.plain), r.escaped);
    EXPECT_EQ(UnescapeBBCode(r.escaped), r.plain);
  }
  EXPECT_EQ(UnescapeBBCode("[  x"), "[ x");  // only one blank is eaten
}

// The text is consumed in place: what stands in front of the first tag goes to before, the tag
// goes out without its brackets, and text keeps the remainder. If no tag is found, before gets the
// whole text and text ends up empty, which lets a caller loop until text is empty.
TEST(BBCode, SplitNextBBTag) {
  struct Row {
    const char* label;
    std::string text;
    // 0 means no limit. The limit bounds where a "[" may be found, not where the tag ends: in
    // "abcdef[b]" six characters precede the bracket, so 6 finds nothing and 7 finds "b", while
    // "[abcdef]" with limit 2 still yields the complete tag.
    int limit;
    std::string before, tag, rest;
  } rows[] = {
      {"empty", "", 0, "", "", ""},
      {"tag only", "[b]", 0, "", "b", ""},
      {"tag in the middle", "a[b]c", 0, "a", "b", "c"},
      {"empty brackets", "x[]y", 0, "x[]y", "", ""},
      {"brackets on two lines LF", "[a\n]", 0, "[a\n]", "", ""},
      {"brackets on two lines CR", "[a\r]b", 0, "[a\r]b", "", ""},
      {"later [ replaces", "[[b]", 0, "[", "b", ""},
      {"] before [", "]x[b]y", 0, "]x", "b", "y"},
      {"escaped bracket is a tag", "[ b]", 0, "", " b", ""},
      {"first of two tags", "[b]x[/b]", 0, "", "b", "x[/b]"},
      {"limit passed before [", "abcdef[b]", 6, "abcdef[b]", "", ""},
      {"limit reaches [", "abcdef[b]", 7, "abcdef", "b", ""},
      {"pending [ passes limit", "[abcdef]", 2, "", "abcdef", ""},
      {"no closing bracket", "a[b", 0, "a[b", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // The outputs start with "old" so that a call which leaves them untouched fails the rows
    // expecting an empty tag or before.
    std::string text = r.text, tag = "old", before = "old";
    SplitNextBBTag(text, tag, r.limit, before);
    EXPECT_EQ(before, r.before);
    EXPECT_EQ(tag, r.tag);
    EXPECT_EQ(text, r.rest);
  }
}

// The argument is what follows the first "=", so "url=a=b" gives "a=b", and it is cut out even
// when the tag is unknown. Knowing a tag depends on letter case and form: "color=red" is known,
// but "Color=red" and a bare "color" are not.
TEST(BBCode, GetTagArgumentAndKnownTags) {
  struct Row {
    std::string tag;
    std::string argument;
    bool known;
  } rows[] = {
      {"", "", false},       {"b", "", true},
      {"B", "", false},      {"s", "", true},
      {"/s", "", true},      {"code", "", true},
      {"/code", "", true},   {"/url", "", true},
      {"/size", "", true},   {"/bgcolor", "", true},
      {"color", "", false},  {"img", "", false},
      {"=", "", false},      {"color=red", "red", true},
      {"bgcolor=", "", true}, {"size=12", "12", true},
      {"code=pas", "pas", true}, {"url=a=b", "a=b", true},
      {"Color=red", "red", false}, {"quote=x", "x", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("[" + r.tag + "]");
    EXPECT_EQ(GetTagArgument(r.tag), r.argument);
    EXPECT_EQ(IsKnownBBTag(r.tag), r.known);
  }
}

// Red sits in the low byte of the result, so "#FF0000" gives 0x0000FF. A "#" needs six hex digits
// and ignores what follows them; names ignore case, surrounding blanks and a leading "cl". What
// can't be read gives the caller's default.
TEST(BBCode, ParseBBColor) {
  // Differs from the literal colours in the table, so a fallback can't pass for a parsed value.
  const int def = 0x123456;
  struct Row {
    std::string text;
    int color;
  } rows[] = {
      {"", def},
      {"#F00", def},
      {"#FF000", def},
      {"#FF0000", 0x0000FF},
      {"#00ff00", 0x00FF00},
      {"#0000FF", 0xFF0000},
      {"#0000FFxx", 0xFF0000},
      {"#GG0000", def},
      {"blue", 0xFF0000},
      {"Red", 0x0000FF},
      {"clRed", 0x0000FF},
      {"CLRED", 0x0000FF},
      {"  red\t", 0x0000FF},
      {"window", kBBColorWindow},
      {"none", kBBColorNone},
      {"notacolor", def},
      {"cl", def},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("'" + r.text + "'");
    EXPECT_EQ(ParseBBColor(r.text, def), r.color);
  }
}

// The state as one comparable line.
std::string Describe(const TBBCodeStyleRec& s) {
  auto list = [](const std::vector<int>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i)
      out.append(i ? "," : "").append(std::to_string(v[i]));
    return out + "]";
  };
  std::string out = "b";
  out.append(std::to_string(s.Bold)).append(" i").append(std::to_string(s.Italic));
  out.append(" u").append(std::to_string(s.Underline)).append(" s").append(std::to_string(s.StrikeOut));
  out.append(" c").append(list(s.ColorStack)).append(" bg").append(list(s.BgColorStack));
  out.append(" sz").append(list(s.SizeStack));
  return out;
}

// The record is filled with odd values first, because a fresh one could pass even if the call did
// nothing.
TEST(BBCode, InitBBCodeStyle) {
  TBBCodeStyleRec s;
  s.BaseSize = 3;
  s.BaseColor = 7;
  s.BaseBgColor = 7;
  s.Bold = 2;
  s.SizeStack = {4};
  InitBBCodeStyle(s);
  EXPECT_EQ(s.BaseSize, 10);
  EXPECT_EQ(s.BaseColor, 0);
  EXPECT_EQ(s.BaseBgColor, kBBColorNone);
  EXPECT_EQ(Describe(s), "b0 i0 u0 s0 c[] bg[] sz[]");
}

// A tag outside the requested kinds returns false and leaves the state alone. Font styles are
// counters that nest and stop at 0; colours and sizes are stacks. An unreadable colour still
// pushes an entry, 0 for text or the window colour for background, so its closing tag pops that
// entry and not an outer one.
TEST(BBCode, ApplyBBCodeTag) {
  const std::string window = std::to_string(kBBColorWindow);
  struct Row {
    const char* label;
    std::vector<std::string> before;  // applied first with all kinds
    std::string tag;
    int kinds;
    bool taken;
    // Percent sizes are taken from the base size 10: 150% gives 15, 25% is 2.5 and becomes 2, 35%
    // is 3.5 and becomes 4, as halves go to the even number. 1% rounds to 0, so the tag is taken
    // but nothing is pushed. Plain sizes above 100 become 100, even when the digits would overflow
    // an int.
    std::string state;
  } rows[] = {
      {"empty tag", {}, "", kBBAllKinds, false, "b0 i0 u0 s0 c[] bg[] sz[]"},
      {"close bold at 0", {}, "/b", kBBFontStyles, true,
       "b0 i0 u0 s0 c[] bg[] sz[]"},
      {"bold", {}, "b", kBBFontStyles, true, "b1 i0 u0 s0 c[] bg[] sz[]"},
      {"bold not asked", {}, "b", kBBAllKinds & ~kBBFontStyles, false,
       "b0 i0 u0 s0 c[] bg[] sz[]"},
      {"upper case B", {}, "B", kBBAllKinds, false,
       "b0 i0 u0 s0 c[] bg[] sz[]"},
      {"strike twice, close once", {"s", "s"}, "/s", kBBFontStyles, true,
       "b0 i0 u0 s1 c[] bg[] sz[]"},
      {"colour", {}, "color=red", kBBTextColor, true,
       "b0 i0 u0 s0 c[255] bg[] sz[]"},
      {"colour not asked", {}, "color=red", kBBFontStyles, false,
       "b0 i0 u0 s0 c[] bg[] sz[]"},
      {"unknown colour pushes 0", {}, "color=zzz", kBBTextColor, true,
       "b0 i0 u0 s0 c[0] bg[] sz[]"},
      {"close colour on empty stack", {}, "/color", kBBTextColor, true,
       "b0 i0 u0 s0 c[] bg[] sz[]"},
      {"close colour pops top", {"color=red", "color=blue"}, "/color",
       kBBTextColor, true, "b0 i0 u0 s0 c[255] bg[] sz[]"},
      {"unknown background is window", {}, "bgcolor=zzz", kBBBackground, true,
       "b0 i0 u0 s0 c[] bg[" + window + "] sz[]"},
      {"close background", {"bgcolor=#000000"}, "/bgcolor", kBBBackground,
       true, "b0 i0 u0 s0 c[] bg[] sz[]"},
      {"size without digits", {}, "size=abc", kBBSize, false,
       "b0 i0 u0 s0 c[] bg[] sz[]"},
      {"size 0", {}, "size=0", kBBSize, false, "b0 i0 u0 s0 c[] bg[] sz[]"},
      {"size 1", {}, "size=1", kBBSize, true, "b0 i0 u0 s0 c[] bg[] sz[1]"},
      {"size 100", {}, "size=100", kBBSize, true,
       "b0 i0 u0 s0 c[] bg[] sz[100]"},
      {"size 300 capped", {}, "size=300", kBBSize, true,
       "b0 i0 u0 s0 c[] bg[] sz[100]"},
      {"size huge", {}, "size=99999999999999999999", kBBSize, true,
       "b0 i0 u0 s0 c[] bg[] sz[100]"},
      {"size with unit", {}, "size=12px", kBBSize, true,
       "b0 i0 u0 s0 c[] bg[] sz[12]"},
      {"size 150%", {}, "size=150%", kBBSize, true,
       "b0 i0 u0 s0 c[] bg[] sz[15]"},
      {"size 1% rounds to 0", {}, "size=1%", kBBSize, true,
       "b0 i0 u0 s0 c[] bg[] sz[]"},
      {"size 25% half to even", {}, "size=25%", kBBSize, true,
       "b0 i0 u0 s0 c[] bg[] sz[2]"},
      {"size 35% half to even", {}, "size=35%", kBBSize, true,
       "b0 i0 u0 s0 c[] bg[] sz[4]"},
      {"size 10%x not percent", {}, "size=10%x", kBBSize, true,
       "b0 i0 u0 s0 c[] bg[] sz[10]"},
      {"close size", {"size=12"}, "/size", kBBSize, true,
       "b0 i0 u0 s0 c[] bg[] sz[]"},
      {"url is no style", {}, "url=x", kBBAllKinds, false,
       "b0 i0 u0 s0 c[] bg[] sz[]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    TBBCodeStyleRec s;
    InitBBCodeStyle(s);
    // The preparing tags get all kinds, so the row's mask restricts only the tag under test.
    for (const std::string& t : r.before) ApplyBBCodeTag(t, s, kBBAllKinds);
    EXPECT_EQ(ApplyBBCodeTag(r.tag, s, r.kinds), r.taken);
    EXPECT_EQ(Describe(s), r.state);
  }
}

// Known tags vanish and unknown ones stay as text. The three dots count towards the limit, so
// "abcde" with limit 4 becomes "a...". Limit 3 adds no dots, and the result "bold" is longer than
// the limit. Flattening turns CR LF into one blank and a tab into two.
TEST(BBCode, BBCodeToPlainText) {
  const std::string sample = "[b]bold[/b] [img]x[/img]";
  struct Row {
    const char* label;
    std::string text;
    int limit;
    bool flatten;
    std::string plain;
  } rows[] = {
      {"empty", "", 0, false, ""},
      {"unknown tags kept", sample, 0, false, "bold [img]x[/img]"},
      {"negative limit is none", sample, -1, false, "bold [img]x[/img]"},
      {"limit 5", sample, 5, false, "bo..."},
      {"limit 3 is not cut", sample, 3, false, "bold"},
      {"exactly the limit", "abcd", 4, false, "abcd"},
      {"one past the limit", "abcde", 4, false, "a..."},
      {"flatten", "a\r\nb\tc", 0, true, "a b  c"},
      {"no flatten", "a\r\nb\tc", 0, false, "a\r\nb\tc"},
      {"escaped stays escaped", "[ b]x", 0, false, "[ b]x"},
      {"colour dropped", "[color=red]r[/color]", 0, false, "r"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(BBCodeToPlainText(r.text, r.limit, r.flatten), r.plain);
  }
}

// Whitespace and known tags count as nothing. An unknown tag, a lone "[" or a tag in the wrong
// case such as "[B]" is visible text and makes the answer false.
TEST(BBCode, IsBBCodeTextEmpty) {
  struct Row {
    std::string text;
    bool empty;
  } rows[] = {
      {"", true},          {" \t\r\n", true},     {"[b][/b]", true},
      {" [b] \r\n[/b]", true}, {"[img]", false},  {"[B]", false},
      {"x", false},        {"[", false},          {"[b]x[/b]", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("'" + r.text + "'");
    EXPECT_EQ(IsBBCodeTextEmpty(r.text), r.empty);
  }
}

// All three strings are changed in place. On success styles holds one entry per style, separated
// by CR, and a marker "[sN]" in the body switches to entry N counted from 1; "[s0]" goes back to
// plain text. For ini, "[s2]=" therefore shows the equals sign in clRed.
TEST(BBCode, HighlightCodeBlock) {
  const std::string ini = "[b][color=clPurple]\r[color=clRed]";
  const std::string pas = "[b]\r[color=clNavy]";
  const std::string php =
      "[b][color=#0F127B]\r[color=#2B682F]\r[color=#9B3737]\r"
      "[color=clGray]\r[color=#520819]";
  const std::string xml =
      "[b][color=clPurple]\r[b]\r[color=clBlue]\r[i][color=clGreen]\r"
      "[b][color=clRed]\r[i][color=#4682B4]";
  struct Row {
    const char* label;
    // The language is matched without regard to case and keeps the caller's spelling ("INI",
    // "PHP3"), except that "BbCode" comes back as "BBCode".
    std::string language, code;
    // False for an empty or unknown language. The styles are then emptied and the code comes back
    // as it was, with its brackets not escaped.
    bool ok;
    // A body starts in plain style without a marker, and blanks after a token keep its style:
    // "[s1]begin [s0]x". Some results depend on context: Pascal's "read" is a keyword inside a
    // property declaration but plain after "end". Ini output uses CR LF and drops a trailing line
    // break.
    std::string languageOut, styles, body;
  } rows[] = {
      {"no language", "", "x", false, "", "", "x"},
      {"unknown language", "cobol", "a[b]", false, "cobol", "", "a[b]"},
      {"ini empty", "ini", "", true, "ini", ini, ""},
      {"ini section and key", "ini", "[sec]\r\nk=v", true, "ini", ini,
       "[s1][ sec]\r\n[s0]k[s2]=[s0]v"},
      {"ini upper case, LF lines, trailing break", "INI", "a\n=v\n", true,
       "INI", ini, "a\r\n[s2]=[s0]v"},
      {"bbcode", "BbCode", "[b]x[/b] [img]", true, "BBCode", "",
       "[b][ b][/b]x[b][ /b][/b] [ img]"},
      {"pascal statement", "pas", "begin x := 1; end", true, "pas", pas,
       "[s1]begin [s0]x := [s2]1[s0]; [s1]end"},
      {"pascal comments, strings, numbers", "Delphi",
       "{c} (*d*) // e\r\n'it''s' $1F #13 $12", true, "Delphi", pas,
       "[s2]{c} (*d*) // e\r\n'it''s' [s0]$1F [s2]#13 $12"},
      {"pascal property", "pascal", "property P read F end read", true,
       "pascal", pas, "[s1]property [s0]P [s1]read [s0]F [s1]end [s0]read"},
      {"pascal string ended by line break", "pas", "'ab\r\nx", true, "pas",
       pas, "[s2]'ab\r\n[s0]x"},
      {"pascal unterminated comment", "pas", "x (* y", true, "pas", pas,
       "x [s2](* y"},
      {"pascal brackets and slash", "pas", "a[1]/b", true, "pas", pas,
       "a[ [s2]1[s0]]/b"},
      {"php variables in strings", "php", "$x = \"a $y b\"; // c", true,
       "php", php, "[s5]$x [s0]= [s2]\"a [s5]$y[s2] b\"[s0]; [s4]// c"},
      {"php keyword, ::, hash comment", "PHP3", "echo A::b # c\r\n1", true,
       "PHP3", php, "[s1]echo [s0]A[s1]::[s0]b [s4]# c\r\n[s3]1"},
      {"php unterminated block comment", "php", "1 /* x", true, "php", php,
       "[s3]1 [s4]/* x"},
      {"php single quote with backslash", "php", "'it\\'s' {", true, "php",
       php, "[s2]'it\\'s' [s0]{"},
      {"xml declaration, attributes, comment", "xml",
       "<?xml v=\"1\"?><a href=\"x\" b=c/><!-- n --></a>", true, "xml", xml,
       "<[s6]?xml v=\"1\"?[s0]><[s1]a [s2]href=[s3]\"x\" [s2]b=[s0]c[s5]/"
       "[s0]>[s4]<!-- n -->[s0]</[s1]a[s0]>"},
      {"html script body", "html", "<script>if (a<b) x=\"</p>\";</SCRIPT>",
       true, "html", xml,
       "<[s1]script[s0]>if (a<b) x=\"</p>\";</[s1]SCRIPT[s0]>"},
      {"xhtml brackets in text", "xhtml", "<b>[x]</b>", true, "xhtml", xml,
       "<[s1]b[s0]>[ x]</[s1]b[s0]>"},
      {"xml cut inside a tag", "xml", "<a href=\"x", true, "xml", xml,
       "<[s1]a [s2]href=[s3]\"x"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    std::string language = r.language, styles = "old", code = r.code;
    EXPECT_EQ(HighlightCodeBlock(language, styles, code), r.ok);
    EXPECT_EQ(language, r.languageOut);
    EXPECT_EQ(styles, r.styles);
    EXPECT_EQ(code, r.body);
  }
}

// Drops the "[sN]" markers; checks on the way that every other "[" in the
// body is an escaped one, so no text of the code can form a tag.
std::string StripMarkers(const std::string& body, bool& onlyEscaped) {
  std::string out;
  onlyEscaped = true;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '[' && i + 1 < body.size() && body[i + 1] == 's') {
      size_t j = i + 2;
      while (j < body.size() && body[j] >= '0' && body[j] <= '9') ++j;
      if (j > i + 2 && j < body.size() && body[j] == ']') {
        // Leaves i on the closing "]"; the loop's own increment steps past it.
        i = j;
        continue;
      }
    }
    // A "[" at the very end counts as unescaped too, since escaping adds the blank even there.
    if (body[i] == '[' && (i + 1 >= body.size() || body[i + 1] != ' '))
      onlyEscaped = false;
    out += body[i];
  }
  return out;
}

// Every prefix of hostile code: the body without its markers is the escaped
// code, and the code's own brackets stay escaped.
TEST(BBCode, HighlightKeepsEveryCharacter) {
  // The samples contain text that looks like a marker or tag, such as "{[s1]}", and each one also
  // runs through the two languages it was not written for.
  const std::string samples[] = {
      "unit U; {[s1]} (*[x]*) //[b]\r\n'a''[' $F #1 \"q\" x/y (",
      "<?php $a[\"k\"] = \"s $v [u]\\\" t\" . 'w\\'[' ; # [c]\r\n"
      "// d\n/* [e] */ A::B : {x} /",
      "<!DOCTYPE x><a b='[1]' c=[d] e/><!-- [f] --><Script a=1>[<]</p>"
      "</script ><x y=\"z\"/>< >",
  };
  const char* languages[] = {"pas", "php", "xml"};
  for (const std::string& sample : samples) {
    // The bound is inclusive, so both the empty prefix and the whole sample are tried.
    for (size_t len = 0; len <= sample.size(); ++len) {
      for (const char* lang : languages) {
        SCOPED_TRACE(std::string(lang) + " prefix " + std::to_string(len));
        std::string language = lang, styles, code = sample.substr(0, len);
        ASSERT_TRUE(HighlightCodeBlock(language, styles, code));
        bool onlyEscaped = false;
        ASSERT_EQ(StripMarkers(code, onlyEscaped),
                  EscapeBBCode(sample.substr(0, len)));
        ASSERT_TRUE(onlyEscaped);
      }
    }
  }
}

}  // namespace
