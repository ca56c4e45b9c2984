// Card templates: splitting the value document, field values, every kind of
// placeholder with exact output texts, repeated and conditional blocks, and
// the bounds on forged counts.

#include <gtest/gtest.h>

#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "richformat/CardTemplates.h"

namespace {

// Wraps the fields in the edit element that TDESkin looks for to tell the values from the template
// in front of them.
std::string Values(const std::string& fields) { return "<edit Version=\"1.0\">\r\n" + fields + "</edit>\r\n"; }

// Each call builds a new skin from template and values joined in one text, so splitting is
// exercised every time and nothing carries over between cases.
std::string RenderWith(const std::string& tmpl, const std::string& fields)
{
    TDESkin skin(tmpl + Values(fields));
    return skin.Render();
}

}  // namespace

TEST(CardTemplates, SplitsTemplateAndValues)
{
    // The values hold the awkward cases: a value with a tag inside, an empty field, the html name,
    // which is dropped, and a field that is never closed, which is dropped too.
    TDESkin skin("<b><TEXT NAME=\"Name\"></b><edit Version=\"1.0\">\r\n<Name>Ivan <x></Name>\r\n"
                 "<empty></empty><html>dropped</html><open>never closed\r\n</edit>");
    EXPECT_TRUE(skin.HasValues);
    EXPECT_EQ(skin.Template, "<b><TEXT NAME=\"Name\"></b>");
    EXPECT_EQ(skin.GetValue("NAME"), "Ivan <x>");
    // With true the name must equal the stored one, and names are stored in lower case: "name" is
    // found, "Name" is not. GetValue ignores case.
    EXPECT_EQ(skin.IndexOf("name", true), 0);
    EXPECT_EQ(skin.IndexOf("Name", true), -1);
    EXPECT_EQ(skin.IndexOf("html", false), -1);
    // An empty field keeps its place in the list, at index 1 here, but ValuesText leaves it out.
    EXPECT_EQ(skin.IndexOf("empty", false), 1);
    EXPECT_EQ(skin.IndexOf("open", false), -1);
    EXPECT_EQ(skin.ValuesText(), "<edit Version=\"1.0\">\r\n<name>Ivan <x></name>\r\n</edit>\r\n");
    skin.SetValue("Phone", "1");
    // Writes to the same field, since case does not count, so the later value replaces the first.
    // GetInt then reads 2, and gives back its default for text that is no number and for a missing
    // field.
    skin.SetValue("PHONE", "2");
    EXPECT_EQ(skin.GetValue("phone"), "2");
    EXPECT_EQ(skin.GetInt("phone", 7), 2);
    EXPECT_EQ(skin.GetInt("name", 7), 7);
    EXPECT_EQ(skin.GetInt("absent", 7), 7);
    skin.Delete("Phone");
    EXPECT_EQ(skin.IndexOf("phone", false), -1);
}

TEST(CardTemplates, WithoutTemplateOrWithoutValues)
{
    // With no template in front, the values themselves are shown as preformatted text, without the
    // empty field.
    TDESkin onlyValues(Values("<a>1</a>\r\n<b></b>\r\n"));
    EXPECT_EQ(onlyValues.Render(),
              "<html><body><pre><edit Version=\"1.0\">\r\n<a>1</a>\r\n</edit>\r\n</pre></body></html>");
    // With no values, a text placeholder leaves nothing, while a date says that there is no data.
    TDESkin onlyTemplate("x<TEXT NAME=\"a\">y<INPUT TYPE=\"DATE\" NAME=\"d\">");
    EXPECT_FALSE(onlyTemplate.HasValues);
    EXPECT_EQ(onlyTemplate.Render(), "xy" + W("Нет Данных"));
}

TEST(CardTemplates, ExactPlaceholderTexts)
{
    // The suffix is a global setting. It adds the copy link after each address and is cleared at
    // the end of the test, so that other tests see plain links.
    SetSkinEmailLinkSuffix(SkinCopyEmailSuffix());
    // One set of values serves all cases. The first holds markup, a quote and a line break: TEXT
    // puts it out as it is, while INPUT escapes it and turns the break into a br tag. The mail
    // list ends in a comma, which must not give a third link.
    const std::string fields =
        "<t>a<b>&\"c\r\nd</t><mail>ivan@x.ru, petr@y.ru,</mail><phone>callto:123, 456</phone>"
        "<web>http://a.example/?q=\"x\"</web><img>http://p.example/a\"b.png</img><chk>1</chk>"
        "<d>12.3.2010</d><bad>12.13.2010</bad><may>5.5.2011</may><di>40000</di><zero>0</zero>"
        "<sel>2</sel><w>words</w><f>formula</f><cat>7</cat>";
    // Each tag is rendered alone. A tag that is not a known placeholder, such as text without a
    // name or an input of type RANGE, stays as written, whereas SUBMIT is known and leaves
    // nothing.
    const struct {
        const char* tag;
        // SELECT pairs its lists by position: value 2 is second in VALUES, so the second option,
        // "two", is shown; a value not in the list gives the no-data text. For date_int the number
        // counts days from 30.12.1899, so 40000 is 06.07.2009.
        std::string out;
    } cases[] = {
        {"<TEXT NAME=\"t\">", "a<b>&\"c\r\nd"},
        {"<text>", "<text>"},
        {"<INPUT TYPE=\"TEXT\" NAME=\"t\">", "a&lt;b&gt;&amp;&quot;c<br>d"},
        {"<INPUT TYPE=\"textarea\" NAME=\"t\" EDITTYPE=\"plain\">", "a&lt;b&gt;&amp;&quot;c<br>d"},
        {"<INPUT TYPE=\"TEXT\" NAME=\"mail\" EDITTYPE=\"EMAIL\">",
         "<a href=\"mailto:ivan@x.ru\" target=\"_blank\">ivan@x.ru</a>&nbsp;<a href=\"?clipbrdcopy:ivan@x.ru\" >"
         "<img src=\"?res:QUOTE_COPY#1\" title=\"" + W("Копировать email") + "\"></a>, "
         "<a href=\"mailto:petr@y.ru\" target=\"_blank\">petr@y.ru</a>&nbsp;<a href=\"?clipbrdcopy:petr@y.ru\" >"
         "<img src=\"?res:QUOTE_COPY#1\" title=\"" + W("Копировать email") + "\"></a>"},
        {"<INPUT TYPE=\"TEXT\" NAME=\"phone\" EDITTYPE=\"phone\">",
         "<a href=\"callto:123\" target=\"_blank\">callto:123</a>, <a href=\"callto:456\" target=\"_blank\">456</a>"},
        {"<INPUT TYPE=\"TEXT\" NAME=\"web\" EDITTYPE=\"href\">",
         "<a href=\"http://a.example/?q=%22x%22\" target=\"_blank\">http://a.example/?q=&quot;x&quot;</a>"},
        {"<INPUT TYPE=\"IMAGE\" NAME=\"img\">", "<img src=\"http://p.example/a%22b.png\">"},
        {"<INPUT TYPE=\"CHECKBOX\" NAME=\"chk\">", "<INPUT TYPE=\"checkbox\" checked disabled>"},
        {"<INPUT TYPE=\"CHECKBOX\" NAME=\"none\">", "<INPUT TYPE=\"checkbox\" disabled>"},
        {"<INPUT TYPE=\"DATE\" NAME=\"d\">", W("12 Марта 2010 г.")},
        {"<INPUT TYPE=\"DATETIME\" NAME=\"bad\">", W("Нет Данных")},
        {"<INPUT TYPE=\"DATEJS\" NAME=\"may\">", W("5 Мая 2011 г.")},
        {"<INPUT TYPE=\"DATE\" NAME=\"none\">", W("Нет Данных")},
        {"<INPUT TYPE=\"BUTTON\" NAME=\"d\" EDITTYPE=\"date_str\">", W("12 Марта 2010 г.")},
        {"<INPUT TYPE=\"BUTTON\" NAME=\"zero\" EDITTYPE=\"date_str\">", W("Нет Данных")},
        {"<INPUT TYPE=\"BUTTON\" NAME=\"di\" EDITTYPE=\"date_int\">", "06.07.2009"},
        {"<INPUT TYPE=\"BUTTON\" NAME=\"w\" EDITTYPE=\"date_int\">", W("Нет Данных")},
        {"<INPUT TYPE=\"BUTTON\" NAME=\"d\" EDITTYPE=\"DATE_STR\">", ""},
        {"<INPUT TYPE=\"PASSWORD\" NAME=\"t\">", "***********"},
        {"<INPUT TYPE=\"HIDDEN\" NAME=\"w\" TAGTYPE=\"inwords\">", "words"},
        {"<INPUT TYPE=\"HIDDEN\" NAME=\"w\" EDITTYPE=\"x\">", ""},
        {"<INPUT TYPE=\"HIDDEN\" NAME=\"w\" FORMULA=\"f\">", "formula"},
        {"<INPUT TYPE=\"HIDDEN\" NAME=\"w\">", ""},
        {"<INPUT TYPE=\"SUBMIT\" NAME=\"w\">", ""},
        {"<INPUT TYPE=\"SELECT\" NAME=\"sel\" VALUES=\"1|2|3\" OPTIONS=\"one|two|three\">", "two"},
        {"<INPUT TYPE=\"SELECT\" NAME=\"sel\" VALUES=\"1|3\" OPTIONS=\"one|three\">", W("Нет Данных")},
        {"<INPUT TYPE=\"LIST\" NAME=\"cat\">", "7"},
        {"<INPUT TYPE=\"RANGE\" NAME=\"cat\">", "<INPUT TYPE=\"RANGE\" NAME=\"cat\">"},
        {"<b>", "<b>"},
    };
    // The tag is printed on a mismatch to tell which case failed. EXPECT lets the loop go on, so
    // the suffix is still reset afterwards.
    for (const auto& c : cases)
        EXPECT_EQ(RenderWith(c.tag, fields), c.out) << c.tag;
    SetSkinEmailLinkSuffix("");
}

TEST(CardTemplates, ValueAndListHooks)
{
    TDESkin skin("<INPUT TYPE=\"TEXT\" NAME=\"a\">|<INPUT TYPE=\"SELECT_FROM_CAT\" NAME=\"c\">|"
                 "<INPUT TYPE=\"TEXT\" NAME=\"b\">" +
                 Values("<a>raw</a><b><i></b><c>2:15</c>"));
    // Setting handled makes the skin insert the text as it stands, with its u tags. Field b is not
    // handled here and is therefore still escaped.
    skin.OnGetValue = TSkinGetValueEvent(&skin, +[](TDESkin*, TDESkin*, const std::string& name, bool& handled, std::string& v) {
        if (name == "a") {
            handled = true;
            v = "<u>" + v + "</u>";
        }
    });
    // The hook receives the raw value in out and overwrites it, so 2:15 becomes "c=2:15 (Ivanov)".
    skin.OnListValue = TSkinListValueEvent(&skin, +[](TDESkin*, TDESkin*, const std::string& name, std::string& out) {
        out = name + "=" + out + " (Ivanov)";
    });
    EXPECT_EQ(skin.Render(), "<u>raw</u>|c=2:15 (Ivanov)|&lt;i&gt;");
}

TEST(CardTemplates, MultiplyBlocks)
{
    // In a row _curr_line_number_ counts from 1 and %d from 0, so the row with n=1 shows the field
    // acc_0.
    const std::string tmpl =
        "<MULTIPLY NAME=\"acc\" CAPTION=\"Accounts:\">n=_curr_line_number_ "
        "<TEXT NAME=\"acc_%d\">;</MULTIPLY>end";
    // The count is the last row's index, not the number of rows: 2 gives the rows 0, 1 and 2. The
    // caption comes once, in front of row 0.
    EXPECT_EQ(RenderWith(tmpl, "<count_acc>2</count_acc><acc_0>A</acc_0><acc_1>B</acc_1><acc_2>C</acc_2>"),
              "Accounts:<div id=acc_0>n=1 A;</div><div id=acc_1>n=2 B;</div><div id=acc_2>n=3 C;</div>end");
    // The block's end marker (a hidden input) is replaced in turn like every
    // tag of the expansion: it leaves nothing.
    // Rows in a table; coupon_period counts its rows exactly.
    EXPECT_EQ(RenderWith("<MULTIPLY NAME=\"coupon_period\" MULTIPLYTYPE=\"TABLE\"><td>%d</td></MULTIPLY>",
                         "<count_coupon_period>2</count_coupon_period>"),
              "<tr id=coupon_period_0><td>0</td></tr><tr id=coupon_period_1><td>1</td></tr>");
    // Without a count this name gives no rows at all.
    EXPECT_EQ(RenderWith("<MULTIPLY NAME=\"ofert_period\">x</MULTIPLY>y", ""), "y");
    // A row whose mandatory field is empty is left out, and with row 0 its
    // caption.
    EXPECT_EQ(RenderWith("<MULTIPLY NAME=\"m\" MULTIPLYTYPE=\"DIV\" CAPTION=\"cap\">"
                         "<TEXT MANDATORY NAME=\"m_%d\"></MULTIPLY>",
                         "<count_m>2</count_m><m_1>one</m_1>"),
              "<div id=m_1>one</div>");
    // A stray placeholder in a row body is the format's error.
    EXPECT_THROW(RenderWith("<MULTIPLY NAME=\"x\">%s</MULTIPLY>", ""), EConvertError);
}

TEST(CardTemplates, HideIfEmptyBlocks)
{
    // The block goes when the field is missing or equals EMPTYVALUE, here "-". The bar behind it
    // shows that the text after the block is kept.
    const std::string tmpl = "<HIDEIFEMPTY TAGNAME=\"a\" EMPTYVALUE=\"-\">[<TEXT NAME=\"a\">]</HIDEIFEMPTY>|";
    EXPECT_EQ(RenderWith(tmpl, "<a>x</a>"), "[x]|");
    EXPECT_EQ(RenderWith(tmpl, "<a>-</a>"), "|");
    EXPECT_EQ(RenderWith(tmpl, ""), "|");
    // A block that is never closed runs to the end of the template and still follows its field.
    EXPECT_EQ(RenderWith("<HIDEIFEMPTY TAGNAME=\"a\">open <TEXT NAME=\"a\">", "<a>v</a>"), "open v");
}

TEST(CardTemplates, DateTexts)
{
    // The month number picks the name, and the day is written without a leading zero. Month 0, a
    // month that is no number and a date with fewer than three parts all give the no-data text.
    EXPECT_EQ(SkinDateText("1.12.1999"), W("1 Декабря 1999 г."));
    EXPECT_EQ(SkinDateText("1.0.1999"), W("Нет Данных"));
    EXPECT_EQ(SkinDateText("1.x.1999"), W("Нет Данных"));
    EXPECT_EQ(SkinDateText("2010"), W("Нет Данных"));
    EXPECT_EQ(SkinDateText("1.1"), W("Нет Данных"));
}

TEST(CardTemplates, ForgedCountsAndNestingStayBounded)
{
    // The count asks for two billion rows; the number really made must stop at kSkinMaxRows.
    std::string out = RenderWith("<MULTIPLY NAME=\"r\">x</MULTIPLY>", "<count_r>2000000000</count_r>");
    size_t rows = 0;
    // Counts the opening div of each row, going on one character after the last match.
    for (size_t p = out.find("<div id="); p != std::string::npos; p = out.find("<div id=", p + 1))
        ++rows;
    EXPECT_EQ(rows, size_t(kSkinMaxRows));
    // Unclosed blocks whose rows hold further blocks multiply; rendering
    // stops at its bound.
    TDESkin skin("<MULTIPLY NAME=\"r\"><MULTIPLY NAME=\"r\"><MULTIPLY NAME=\"r\"><MULTIPLY NAME=\"r\">x" +
                 Values("<count_r>999</count_r>"));
    // A count of 999 means rows 0 to 999, so four nested levels would ask for 1000 x 1000 x 1000 x
    // 1000 rows. Rendering has to give up early and say so in Truncated.
    const std::string big = skin.Render();
    EXPECT_TRUE(skin.Truncated);
    // The text may run past kSkinMaxOutput, but by no more than half of it.
    EXPECT_LE(big.size(), kSkinMaxOutput + kSkinMaxOutput / 2);
}
