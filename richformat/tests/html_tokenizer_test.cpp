// The HTML subset tokenizer: tokens, condition comments, attribute lists,
// entities, colours and alignment keywords.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "richformat/HtmlTokenizer.h"

namespace {

// One token as the tests compare it: copied out of the parser, because each Next replaces the
// parser's current token.
struct Tok {
    int kind;
    std::string text;  // Token for text and comments, TagName for tags
};

std::vector<Tok> Tokens(const std::string& input)
{
    std::vector<Tok> out;
    // The constructor already stands on the first token, so the loop reads before it calls Next.
    THtmlParser p(input);
    // The size limit ends the loop if the parser never reaches its end, so such a failure shows as
    // a wrong result and not as a hang.
    while (!p.AtEnd() && out.size() < 10000) {
        // Relies on the order of the kinds: comments (1) and text (2) come before kHtmlClosedTag,
        // tags from there on.
        out.push_back({p.Kind, p.Kind >= kHtmlClosedTag ? p.TagName : p.Token});
        p.Next();
    }
    return out;
}

// Flattens the list to "kind:text|" per token, so "text<br>" becomes "2:text|4:br|" and a mismatch
// prints the whole sequence.
std::string Show(const std::vector<Tok>& tokens)
{
    std::string s;
    for (const Tok& t : tokens)
        s += std::to_string(t.kind) + ":" + t.text + "|";
    return s;
}

}  // namespace

TEST(HtmlTokenizer, TokenSequences)
{
    // Kind 3 is a self-closed tag such as <BR/>, while </B> is an ordinary tag named "/b". Blanks
    // between tags give no token. An if without its end still drops the else part, and a condition
    // that does not parse counts as false. In the nested case a is true and b is false, so x and z
    // are skipped and "y" and "!" remain. The uppercase IF is a plain comment.
    const struct {
        const char* input;
        const char* tokens;
    } cases[] = {
        {"", ""},
        {"   \r\n ", ""},
        {"a", "2:a|"},
        {"<", "4:|"},
        {"<br", "4:br|"},
        {"<BR/>", "3:br|"},
        {"</B>", "4:/b|"},
        {"text<br>", "2:text|4:br|"},
        {"<b> \r\n <i>", "4:b|4:i|"},
        {"  Hello \r\n  world  <p>", "2:Hello world |4:p|"},
        {"<!-- note -->x", "1: note |2:x|"},
        {"<!-- open", "1: open|"},
        {"<!--if{1=1} name=a-->yes<!--elsea-->no<!--enda-->tail", "2:yes|2:tail|"},
        {"<!--if{1=2} name=a-->yes<!--elsea-->no<!--enda-->tail", "2:no|2:tail|"},
        {"<!--if{1=2} name=a-->yes<!--enda-->tail", "2:tail|"},
        {"<!--if{1} name=a-->yes<!--elsea-->no", "2:yes|"},
        {"<!--if{(1 = 1} name=a-->yes<!--elsea-->no<!--enda-->", "2:no|"},
        {"<!--if{1} name=a--><!--if{0} name=b-->x<!--elseb-->y<!--endb--><!--elsea-->z<!--enda-->!",
         "2:y|2:!|"},
        {"<!--IF{1}-->x", "1:IF{1}|2:x|"},
        {"a &amp; b &lt;c&gt;", "2:a & b <c>|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Show(Tokens(c.input)), c.tokens);
    }
}

TEST(HtmlTokenizer, TagAttributes)
{
    THtmlParser p("<INPUT Type=text name=\"a b\" readonly><img src=x.gif>");
    EXPECT_TRUE(p.IsTag("input"));
    EXPECT_EQ(p.Kind, kHtmlTag);
    // Stops the test here on a wrong count, since the table below assumes exactly three
    // attributes.
    ASSERT_EQ(p.Attributes.Count(), 3);
    // Names come back in lower case and quotes are stripped. Indexes 3 and -1 lie outside the list
    // and must give an empty item.
    const struct {
        int index;
        const char* name;
        const char* value;
    } cases[] = {{0, "type", "text"}, {1, "name", "a b"}, {2, "readonly", ""}, {3, "", ""}, {-1, "", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(p.Attributes.GetItem(c.index).Name, c.name);
        EXPECT_EQ(p.Attributes.GetItem(c.index).Value, c.value);
    }
    EXPECT_TRUE(p.Attributes.Has("readonly"));
    // The result is the position in the given list, not in the document; an empty list can match
    // nothing.
    EXPECT_EQ(p.IndexOfTag({"b", "input"}), 1);
    EXPECT_EQ(p.IndexOfTag({}), -1);
    p.Next();
    EXPECT_TRUE(p.IsTag("img"));
    EXPECT_EQ(p.Attributes.GetValue("src"), "x.gif");
    p.Next();
    EXPECT_TRUE(p.AtEnd());
    // At the end even the empty name must not match, and a further Next has to stay at the end.
    EXPECT_FALSE(p.IsTag(""));
    p.Next();
    EXPECT_TRUE(p.AtEnd());
}

TEST(HtmlTokenizer, ConditionsAreCapped)
{
    std::string input;
    // Five conditions more than the cap, all true and none closed.
    for (int i = 0; i < THtmlParser::kMaxConditions + 5; ++i)
        input += "<!--if{1}-->";
    input += "end";
    const std::vector<Tok> t = Tokens(input);
    // The conditions within the cap vanish, the five beyond it come out as plain comments, and
    // "end" makes six. The assertion also guards the indexing of t[5].
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[0].kind, kHtmlComment);
    EXPECT_EQ(t[5].text, "end");
}

TEST(HtmlTokenizer, Entities)
{
    // Results are single bytes: 1078 becomes 0xE6, its place in Windows-1251, while 12354 has no
    // place there and stays as written. Unknown names, hexadecimal references and numbers too
    // large are also left alone.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"&", "&;"},
        {"&;", "&;"},
        {"a &amp; b &lt;c&gt;", "a & b <c>"},
        {"&AMP;", "&"},
        {"&nbsp;", " "},
        {"&quot;", "\""},
        {"&copy;", "\xA9"},
        {"&iexcl;&yuml;", "\xA1\xFF"},
        {"&Agrave;&agrave;", "\xC0\xC0"},
        {"&#1078;", "\xE6"},
        {"&#65;", "A"},
        {"&#x41;", "&#x41;"},
        {"&#;", "&#;"},
        {"&#99999999999;", "&#99999999999;"},
        {"&#12354;", "&#12354;"},
        {"&foo;", "&foo;"},
        {"AT&T is", "AT&T is;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(DecodeHtmlEntities(c.in), c.out);
    }
    // The single-entity function wants both the ampersand and the semicolon; with either one
    // absent the input comes back unchanged.
    EXPECT_EQ(DecodeHtmlEntity("amp;"), "amp;");
    EXPECT_EQ(DecodeHtmlEntity("&amp"), "&amp");
}

TEST(HtmlTokenizer, Whitespace)
{
    // Leading blanks are dropped, but a trailing run is kept as one blank. Entities are not
    // decoded at this stage, so &nbsp; does not join the blank after it.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""}, {" ", ""}, {"a", "a"}, {"  Hello \r\n  world  ", "Hello world "},
                 {"a\t\tb", "a b"}, {"a&nbsp; b", "a&nbsp; b"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(CollapseHtmlWhitespace(c.in), c.out);
    }
}

TEST(HtmlTokenizer, Colors)
{
    // A fallback that no other row expects, so taking it by mistake is noticed.
    const TColor def = 0x123456;
    // TColor keeps red in the low byte: #F80 doubles to FF, 88, 00 and is stored as 0x0088FF.
    // Components of rgb() are cut to eight bits, so 300 gives 0x2C and -1 gives 0xFF, while x
    // reads as 0.
    const struct {
        const char* in;
        TColor out;
    } cases[] = {
        {"", def},
        {"#", def},
        {"#F80", 0x0088FF},
        {"#ff8800", 0x0088FF},
        {"rgb(255, 136, 0)", 0x0088FF},
        {"RGB(1,2,3)", 0x030201},
        {"rgb(", 0},
        {"rgb(300,x,-1)", 0xFF002C},
        {"#ff88", def},
        {"#zz8800", 0x008800},
        {"Red", 0x0000FF},
        {"red ", def},
        {"mediumpurple", 0xD87093},
        {"palevioletred", 0x9370D8},
        {"grey", 0x808080},
        {"buttonface", clBtnFace},
        {"threedlightshadow", clBtnHighlight},
        {"hightlighttext", clHighlightText},
        {"transparent", 0x1FFFFFFF},
        {"nocolour", def},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ParseHtmlColor(c.in, def), c.out);
    }
}

TEST(HtmlTokenizer, Align)
{
    // The fallback 7 is used for empty input alone. A word that one direction does not know gives
    // 1, as "middle" does horizontally and "RIGHT" vertically.
    const struct {
        const char* in;
        int align, valign;
    } cases[] = {{"", 7, 7},          {"RIGHT", 3, 1}, {"center", 2, 2}, {"middle", 1, 2},
                 {"bottom", 1, 3},    {"x", 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ParseHtmlAlign(c.in, 7), c.align);
        EXPECT_EQ(ParseHtmlVAlign(c.in, 7), c.valign);
    }
}

TEST(TagAttribs, Operations)
{
    TTagAttribs a;
    EXPECT_EQ(a.IndexOf(""), -1);
    EXPECT_EQ(a.GetDef("x", "d"), "d");
    // Add appends even when the name exists, whereas SetValue changes the first match or appends a
    // new entry. The list ends as x=3, x=2, y=abc and one entry without a name.
    a.Add("x", "1");
    a.Add("x", "2");
    a.SetValue("y", "abc");
    a.SetValue("x", "3");
    a.Add("", "hidden");
    // Lookup is case-sensitive and finds the first match. The empty name is never found, although
    // such an entry exists, and GetInt falls back to -5 when the value is absent or not a number.
    const struct {
        const char* name;
        int index;
        const char* value;
        int asInt;
    } cases[] = {{"", -1, "", -5}, {"x", 0, "3", 3}, {"y", 2, "abc", -5}, {"X", -1, "", -5}, {"z", -1, "", -5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(a.IndexOf(c.name), c.index);
        EXPECT_EQ(a.GetValue(c.name), c.value);
        EXPECT_EQ(a.GetInt(c.name, -5), c.asInt);
    }
    EXPECT_EQ(a.Count(), 4);
    // The nameless entry counts towards the four but is left out of the text. Line breaks stand
    // between entries, not after the last.
    EXPECT_EQ(a.ToTaggedText(), "<x>3</x>\r\n<x>2</x>\r\n<y>abc</y>");
    TTagAttribs b;
    b.Assign(a);
    EXPECT_EQ(b.ToTaggedText(), a.ToTaggedText());
    a.Clear();
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.ToTaggedText(), "");
}

TEST(TagAttribs, Checked)
{
    TTagAttribs a;
    EXPECT_FALSE(a.IsChecked());
    a.SetChecked(false);
    EXPECT_EQ(a.Count(), 0);
    a.SetChecked(true);
    EXPECT_EQ(a.GetValue("checked"), "1");
    a.Add("checked", "");
    // Each call removes one entry, so with two of them the item stays checked until the second
    // call.
    a.SetChecked(false);
    EXPECT_TRUE(a.IsChecked());
    a.SetChecked(false);
    EXPECT_FALSE(a.IsChecked());
}

TEST(TagAttribs, TaggedTextRoundTrip)
{
    TTagAttribs a;
    // Characters that are markup themselves must survive being written between tags and read back.
    a.Add("name", "a<b & \"c\"");
    a.Add("n2", "");
    TTagAttribs b;
    b.LoadTaggedText(a.ToTaggedText());
    EXPECT_EQ(b.GetValue("name"), "a<b & \"c\"");
    EXPECT_TRUE(b.Has("n2"));
    TTagAttribs c;
    // The same object takes every string in turn. Loading does not clear it: the value 2 set by
    // the fourth string, where the second pair replaces the first, is still there after the last
    // one.
    for (const char* junk : {"", "<", "<a>", "x<a>1</a>y<a>2</a>", "<<<>>>"}) {
        SCOPED_TRACE(junk);
        c.LoadTaggedText(junk);
    }
    EXPECT_EQ(c.GetValue("a"), "2");
}
