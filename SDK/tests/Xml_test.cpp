/*
 * Checks reading and writing of simple XML text, mostly with tables of input and expected result.
 * The reading tests put a parser on a text, look at the tag it stands on and step forward until
 * the text ends. The writing tests compare built attributes, elements and whole documents with
 * exact strings. A round trip joins both sides: what the builders quote, the parser has to give
 * back unchanged.
 */
#include "SDK/Xml.h"

#include <gtest/gtest.h>

#include "platform/core/cp1251.h"

namespace {

struct Visit {
  std::string name;
  // As the rows show: 0 for a declaration or empty brackets, 1 for an open tag, 2 for an empty
  // element whose slash touches the name, 3 for a close tag. With a blank before the slash, "<x
  // />" counts as 1 and its name is "x", not "x/".
  int kind;
  // Expected TagContent; "!" when it must throw (a close tag has no
  // closing tag of its own, so it throws too).
  std::string content;
};

// The parser stands on the first tag right after construction, so NextTag comes last in each
// round. The visits have to list all tags in order, since the end of the text is checked after the
// last one.
void ExpectWalk(const std::string& text, const std::vector<Visit>& visits) {
  TXmlParce p(text);
  for (size_t i = 0; i < visits.size(); ++i) {
    SCOPED_TRACE("tag " + std::to_string(i));
    // Fatal, because the checks below need a current tag.
    ASSERT_FALSE(p.EndOfText());
    EXPECT_EQ(p.TagName(), visits[i].name);
    EXPECT_EQ(p.TagKind(), visits[i].kind);
    if (visits[i].content == "!")
      EXPECT_THROW(p.TagContent(), EXmlFormatError);
    else
      EXPECT_EQ(p.TagContent(), visits[i].content);
    // TagContent did not move the position: in the nested row "<r>" gives "<i>1</i>" as content,
    // and the next tag visited is still "i".
    p.NextTag();
  }
  EXPECT_TRUE(p.EndOfText());
  EXPECT_EQ(p.TagText(), "");
}

TEST(Xml, WalkOverTags) {
  struct Row {
    const char* label;
    std::string text;
    std::vector<Visit> visits;
  } rows[] = {
      {"empty text", "", {}},
      {"text without tags", "just words", {}},
      {"declaration",
       "<?xml version=\"1.0\" encoding=\"windows-1251\" ?>",
       {{"?xml", 0, ""}}},
      {"two items",
       "<a date=\"5\">x</a><b>y</b>",
       {{"a", 1, "x"}, {"/a", 3, "!"}, {"b", 1, "y"}, {"/b", 3, "!"}}},
      {"quote in inner text",
       "<a>say \" here</a><b>z</b>",
       {{"a", 1, "say \" here"}, {"/a", 3, "!"}, {"b", 1, "z"}, {"/b", 3, "!"}}},
      {"empty element without blank", "<x/>", {{"x/", 2, ""}}},
      {"empty element with blank", "<x />", {{"x", 1, ""}}},
      {"> inside a quoted value",
       "<a v=\"1>2\">c</a>",
       {{"a", 1, "c"}, {"/a", 3, "!"}}},
      {"nested tags visited",
       "<r><i>1</i></r>",
       {{"r", 1, "<i>1</i>"}, {"i", 1, "1"}, {"/i", 3, "!"}, {"/r", 3, "!"}}},
      {"unclosed open tag", "<a>text", {{"a", 1, "!"}}},
      {"tag cut at the end of text", "<a href=\"x", {{"a", 1, "!"}}},
      {"empty brackets", "<>", {{"", 0, "!"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    ExpectWalk(r.text, r.visits);
  }
}

TEST(Xml, UnclosedTagMessage) {
  TXmlParce p("<item>text");
  // EXPECT_THROW sees only the type, so the exception is caught here to compare its text, which
  // quotes the whole tag with its brackets.
  try {
    p.TagContent();
    FAIL() << "no exception";
  } catch (const EXmlFormatError& e) {
    EXPECT_EQ(std::string(e.what()),
              W("Ошибка формата хмл. Таг \"<item>\" не закрыт"));
  }
}

// A value needs quotes of either kind, and a doubled quote inside stands for one. Names match
// whole and by case, so "te" is not found in "ate". Whatever cannot be read gives "", the same as
// a missing attribute.
TEST(Xml, AttrValue) {
  struct Row {
    const char* label;
    std::string tag;
    std::string name;
    std::string value;
  } rows[] = {
      {"no tag", "", "a", ""},
      {"empty name", "<t a=\"1\">", "", ""},
      {"missing", "<t a=\"1\">", "b", ""},
      {"first before >", "<t a=\"1\">", "a", "1"},
      {"before />", "<t a=\"1\"/>", "a", "1"},
      {"middle", "<t a=\"1\" b=\"22\" c=\"3\">", "b", "22"},
      {"apostrophes", "<t a='q'>", "a", "q"},
      {"doubled apostrophes", "<t a='it''s'>", "a", "it's"},
      {"doubled double quote", "<t a=\"x\"\"y\">", "a", "x\"y"},
      {"apostrophe inside double quotes", "<t a=\"it's\">", "a", "it's"},
      {"name is the end of another", "<t ate=\"1\">", "te", ""},
      {"case matters", "<t A=\"1\">", "a", ""},
      {"unquoted", "<t a=1>", "a", ""},
      {"no closing quote", "<t a=\"1>", "a", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    TXmlParce p(r.tag);
    EXPECT_EQ(p.AttrValue(r.name), r.value);
  }
}

TEST(Xml, AttrNumbers) {
  struct Row {
    const char* label;
    std::string tag;
    int asInt;
    // The default also comes back for 2147483648, although it would fit in 64 bits: the 64-bit
    // reader accepts no wider range than the int one here.
    int64_t asInt64;
  } rows[] = {
      {"missing", "<t>", -7, -7},
      {"empty", "<t n=\"\">", -7, -7},
      {"zero", "<t n=\"0\">", 0, 0},
      {"negative", "<t n=\"-12\">", -12, -12},
      {"int max", "<t n=\"2147483647\">", 2147483647, 2147483647},
      {"int min", "<t n=\"-2147483648\">", -2147483647 - 1, -2147483648LL},
      {"past int max", "<t n=\"2147483648\">", -7, -7},
      {"not a number", "<t n=\"12a\">", -7, -7},
      {"blank inside", "<t n=\"1 2\">", -7, -7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    TXmlParce p(r.tag);
    EXPECT_EQ(p.AttrAsInteger("n", -7), r.asInt);
    EXPECT_EQ(p.AttrAsInt64("n", -7), r.asInt64);
  }
}

TEST(Xml, AttrRoundTrip) {
  struct Row {
    const char* label;
    std::string value;
  } rows[] = {
      {"single char", "a"},
      {"double quote", "\""},
      {"quotes around", "\"q\""},
      {"apostrophes and >", "it's > that"},
      {"cyrillic", W("Привет, мир")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // A value of one double quote is written as val="""" and has to come back as one character.
    // The ">" in another row must not end the tag early, or the content would no longer be "v".
    std::string el = MakeXmlElement("e", "v", {MakeXmlAttr("val", r.value)});
    TXmlParce p(el);
    EXPECT_EQ(p.TagName(), "e");
    EXPECT_EQ(p.AttrValue("val"), r.value);
    EXPECT_EQ(p.TagContent(), "v");
  }
}

TEST(Xml, Builders) {
  struct Row {
    const char* label;
    // Computed while the table is built, before the loop sets any trace label.
    std::string got;
    std::string want;
  } rows[] = {
      {"attr of empty value", MakeXmlAttr("a", ""), ""},
      {"attr", MakeXmlAttr("a", "x\"y"), "a=\"x\"\"y\""},
      {"int attr 0", MakeXmlIntAttr("n", 0), ""},
      {"int attr negative", MakeXmlIntAttr("n", -5), "n=\"-5\""},
      {"int attr 64-bit", MakeXmlIntAttr("n", 5000000000LL), "n=\"5000000000\""},
      {"element no attrs", MakeXmlElement("e", "v", {}), "<e>v</e>"},
      {"element skips empty attrs",
       MakeXmlElement("e", "", {"", "a=\"1\"", "", "b=\"2\""}),
       "<e a=\"1\" b=\"2\"></e>"},
      {"extract missing open", ExtractTagText("a", "x</a>"), ""},
      {"extract missing close", ExtractTagText("a", "<a>x"), ""},
      {"extract empty", ExtractTagText("a", "<a></a>"), ""},
      {"extract first", ExtractTagText("a", "<a>1</a><a>2</a>"), "1"},
      {"extract close before open", ExtractTagText("a", "</a><a>2</a>"), "2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(r.got, r.want);
  }
}

TEST(Xml, Generator) {
  {
    SCOPED_TRACE("declaration and one element");
    TXMLGen g;
    g.AddElement("k", "v");
    // The constructor adds the declaration unless it is given true, hence two lines after one
    // AddElement.
    ASSERT_EQ(g.Lines().size(), 2u);
    EXPECT_EQ(g.GetText(),
              "<?xml version=\"1.0\" encoding=\"windows-1251\" ?>\r\n"
              "<k>v</k>\r\n");
  }
  {
    SCOPED_TRACE("no declaration, nothing added");
    TXMLGen g(true);
    EXPECT_TRUE(g.Lines().empty());
    EXPECT_EQ(g.GetText(), "");
  }
  {
    SCOPED_TRACE("indent and inner line breaks");
    TXMLGen g(true);
    g.Indent = "  ";
    // A line break at the end is not doubled, and each CR LF inside starts a new indented line. A
    // lone "\r\n" gives one line with just the indent, and a single "\n" is kept as ordinary text,
    // so "c\nd" is indented once.
    g.AddLine("a\r\nb\r\n");
    g.AddLine("\r\n");
    g.AddLine("c\nd");
    EXPECT_EQ(g.GetText(), "  a\r\n  b\r\n  \r\n  c\nd\r\n");
  }
}

}  // namespace
