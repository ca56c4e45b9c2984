// The HTML subset builder: tags into document items, styles and font sizes,
// blocks, lists, tables with spans, form controls with template values and
// radio groups, reading form values back, conditional blocks, pictures and
// bounds on hostile input.

#include <chrono>

#include "SDK/gui/ImageRegistry.h"
#include "controls/FlatStyle.h"
#include "controls/WTButton.h"
#include "controls/WTCheckBox.h"
#include "platform/core/cp1251.h"
#include "richformat/HtmlBuilder.h"
#include "richformat/RFControl.h"
#include "richformat/RFTable.h"
#include "richformat/tests/rf_fixture.h"

using namespace rftest;

namespace {

// Feeds HTML text to TRFHtmlParser and checks the document items, styles and controls that appear
// in the view. Build clears the view and parses into it; the helpers then walk the item tree from
// View->Root and pick out text runs, inputs or controls in document order. Tests find text by the
// exact content of a run, so what merges into one run matters. Styles is shared between the view
// and the tests, and style groups opened during a parse must be closed when it ends. The last
// tests feed broken and oversized input and check the limits.
class HtmlBuilderTest : public RFViewTest {
protected:
    void SetUp() override
    {
        RFViewTest::SetUp();
        ShowView(520, 420, 500, 400);
    }
    // Builds the text into a cleared view.
    void Build(const std::string& html, const TTagAttribs* values = nullptr, bool relayout = true)
    {
        // Root item indexes in the tests count from 0 for each Build because the earlier content
        // is removed first.
        View->Clear();
        TRFHtmlParser p;
        p.View = View;
        p.Values = values;
        // Keeps remote pictures from being requested while tests run; the test on local paths sets
        // up its own parser without this line.
        p.RequestPictures = false;
        // The parser is gone when Build returns, yet a control may be clicked later, so the
        // handler points at the fixture and not at the parser.
        p.OnControlClick = TNotifyEvent(this, &HtmlBuilderTest::Clicked);
        p.Parse(html, relayout);
    }
    void Clicked(TObject* sender) { ClickedBy = sender; }

    // Every leaf under the container, depth first.
    static void Leaves(TRFItem* item, std::vector<TRFItem*>& out)
    {
        // Containers are descended into but not listed themselves, so an empty paragraph or cell
        // adds nothing to the result.
        if (item->IsContainer()) {
            for (auto& c : static_cast<TRFItems*>(item)->Children)
                Leaves(c.get(), out);
        } else {
            out.push_back(item);
        }
    }
    std::vector<TRFItem*> Leaves()
    {
        std::vector<TRFItem*> out;
        Leaves(View->Root.get(), out);
        return out;
    }
    // The text run holding the text, nullptr when none.
    TRFIText* RunWith(const std::string& text)
    {
        // The whole run must equal the text. Neighbouring text of the same style joins one run, so
        // a search for a part of it finds nothing; with several equal runs the first in document
        // order is returned.
        for (TRFItem* i : Leaves())
            if (auto* t = dynamic_cast<TRFIText*>(i); t && t->Text() == text)
                return t;
        return nullptr;
    }
    const TRFTextStyle& StyleOf(const std::string& text)
    {
        TRFIText* t = RunWith(text);
        EXPECT_NE(t, nullptr) << text;
        // Falls back to style 0 when the run is missing, so the test records its failure and goes
        // on instead of reading through a null pointer.
        return Styles.GetTextStyle(t ? t->TextStyle : 0);
    }
    template <class C>
    std::vector<C*> ControlsOf()
    {
        // Items whose Control is null, such as hidden inputs, drop out here, so an index into this
        // list can differ from the index into Inputs().
        std::vector<C*> out;
        for (TRFItem* i : Leaves())
            if (auto* in = dynamic_cast<TRFHTMLInput*>(i))
                if (auto* c = dynamic_cast<C*>(in->Control))
                    out.push_back(c);
        return out;
    }
    std::vector<TRFHTMLInput*> Inputs()
    {
        std::vector<TRFHTMLInput*> out;
        for (TRFItem* i : Leaves())
            if (auto* in = dynamic_cast<TRFHTMLInput*>(i))
                out.push_back(in);
        return out;
    }

    TObject* ClickedBy = nullptr;
};

}  // namespace

TEST(HtmlFontSizes, SizeAttributeTable)
{
    // A bare number is a position in the size table and a signed one a step from the position of
    // the current size; both are held to positions 1 to 7. In 13 points "+1" goes from position 4
    // to 5 and gives 18. "-9" ends at 8 points and "+9" at 36. Text that is no number, or one too
    // large to hold, gives 0.
    const struct {
        const char* value;
        int current;
        int points;
    } cases[] = {
        {"3", 10, 12},  {"+1", 10, 12}, {"-9", 10, 8}, {"+9", 10, 36}, {"x", 10, 0},
        {"", 10, 0},    {"1", 36, 8},   {"7", 8, 36},  {"-1", 12, 10}, {"+1", 13, 18},
        {"+-1", 10, 0}, {"0", 10, 8},   {"99999999999", 10, 0},       {"-1", 4, 24},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HtmlFontSize(c.value, c.current), c.points) << c.value << " in " << c.current;
    // The nearer entry, ties to the larger; below the table the last position.
    EXPECT_EQ(HtmlFontSizePosition(11), 3);
    // 16 is a tie and goes up to position 5, while 15 is nearer to position 4 and stays there.
    EXPECT_EQ(HtmlFontSizePosition(16), 5);
    EXPECT_EQ(HtmlFontSizePosition(15), 4);
    // This is why "-1" in 4 points gives 24 in the table above: it steps from position 7 back to
    // 6.
    EXPECT_EQ(HtmlFontSizePosition(5), 7);
}

TEST_F(HtmlBuilderTest, PlainTextIsOneRunInTheCurrentStyle)
{
    // Three blanks shrink to one and the entity is decoded, without splitting the text into
    // several runs.
    Build("Hello,   world &amp; all");
    auto leaves = Leaves();
    ASSERT_EQ(leaves.size(), 1u);
    auto* t = dynamic_cast<TRFIText*>(leaves[0]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Text(), "Hello, world & all");
    EXPECT_EQ(t->TextStyle, 0);
    EXPECT_EQ(t->LinkIndex, -1);
}

TEST_F(HtmlBuilderTest, TextStylesNestAndEndWithTheirGroup)
{
    // The dots keep the equally styled pieces apart: without them "s", "k" and "d", all struck
    // out, would join into one run and StyleOf would not find them. The i tag is left open on
    // purpose, to be ended by the font end tag.
    Build("<b>b<font color=red size=5 faces=\"Courier New, mono\"><i>bi</font>after</b>plain"
          "<u>u</u>.<s>s</s>.<strike>k</strike>.<del>d</del>.<em>e</em>.<strong>g</strong>");
    EXPECT_EQ(StyleOf("b").FontStyle, rfBold);
    const TRFTextStyle& bi = StyleOf("bi");
    EXPECT_EQ(bi.FontStyle, rfBold | rfItalic);
    EXPECT_EQ(bi.Color, clRed);
    EXPECT_EQ(bi.Size, 18);
    // From a list of font names the first one is taken.
    EXPECT_EQ(Styles.Fonts[bi.FontIndex], "Courier New");
    // The italic opened in the font group ended with it; bold outside stays.
    EXPECT_EQ(StyleOf("after").FontStyle, rfBold);
    EXPECT_EQ(StyleOf("after").Size, 10);
    EXPECT_EQ(StyleOf("plain").FontStyle, 0);
    EXPECT_EQ(StyleOf("u").FontStyle, rfUnderline);
    EXPECT_EQ(StyleOf("s").FontStyle, rfStrikeOut);
    EXPECT_EQ(StyleOf("k").FontStyle, rfStrikeOut);
    EXPECT_EQ(StyleOf("d").FontStyle, rfStrikeOut);
    EXPECT_EQ(StyleOf("e").FontStyle, rfItalic);
    EXPECT_EQ(StyleOf("g").FontStyle, rfBold);
}

TEST_F(HtmlBuilderTest, StrayFontEndTagsNeverCloseTheCallersGroup)
{
    // Plays a caller that has a style group of its own open while HTML is added. The group count
    // and the measured style are noted after that, as the state the call must restore.
    Styles.PushGroupStyle();
    Styles.BeginTextProperty(tpBold, 0);
    const size_t groups = Styles.Groups.size();
    const int before = Styles.MeasuredStyle();
    // Two end tags come before any font tag, and the last font tag is left open. The first must
    // not pop the caller's bold group, the second must be closed by the end of the call.
    AddHtmlText(View, "</font></font>x<font size=7>open", nullptr);
    EXPECT_EQ(Styles.Groups.size(), groups);
    EXPECT_EQ(Styles.MeasuredStyle(), before);
    // The added text starts from the caller's style, so it is bold without any b tag.
    EXPECT_EQ(StyleOf("x").FontStyle, rfBold);
    EXPECT_EQ(StyleOf("open").Size, 36);
    Styles.PopGroupStyle();
}

TEST_F(HtmlBuilderTest, HeadingsAndParagraphBlocks)
{
    // After each closed block the text returns to the style and container outside it; the final h1
    // is left open to show that its size applies all the same.
    Build("<h6>small</h6>back<p align=center>mid</h1>still</p>out<h1>big");
    EXPECT_EQ(StyleOf("small").Size, 8);
    EXPECT_EQ(StyleOf("back").Size, 10);
    // The end tag of h1 does not end a p block: its text goes on in the run.
    TRFIText* mid = RunWith("midstill");
    ASSERT_NE(mid, nullptr);
    TRFItems* block = mid->Owner;
    TRFParaStyle ps = Styles.GetParaStyle(block->ParaStyle);
    EXPECT_EQ(ps.HAlign, 2);
    EXPECT_EQ(ps.Margins.Top, 14);
    EXPECT_EQ(ps.Margins.Left, 0);
    // The p block has ended, so this text belongs to the root again and not to the centred block.
    EXPECT_EQ(RunWith("out")->Owner, View->Root.get());
    EXPECT_EQ(StyleOf("big").Size, 18);
    // The centred block's text lies in the middle of the view.
    TRect r;
    mid->GetBounds(true, r);
    // Compares the middle of the run with the middle of the client area; 4 pixels are allowed for
    // rounding and margins.
    EXPECT_NEAR(r.Left + r.Width() / 2, View->ClientWidth() / 2, 4);
}

TEST_F(HtmlBuilderTest, LineBreaksLinksAndPreformattedText)
{
    Build("<a href=\"http://a.example/\">one</a>, two <a>three</a><br>"
          "<pre>  raw <b>&amp;\r\n  kept</pre>tail<br>");
    TRFIText* one = RunWith("one");
    ASSERT_NE(one, nullptr);
    // Index 0 is not expected for a link, and text outside any link carries -1.
    ASSERT_GT(one->LinkIndex, 0);
    EXPECT_EQ(View->Links[one->LinkIndex], "http://a.example/");
    ASSERT_NE(RunWith(", two "), nullptr);
    EXPECT_EQ(RunWith(", two ")->LinkIndex, -1);
    TRFIText* three = RunWith("three");
    ASSERT_NE(three, nullptr);
    // An a tag without href still makes a link entry of its own, with an empty target, and does
    // not reuse the one before.
    EXPECT_EQ(View->Links[three->LinkIndex], "");
    EXPECT_NE(three->LinkIndex, one->LinkIndex);
    // Inside pre the text is taken raw up to the end tag: blanks, the line break, the b tag and
    // the entity all stay as written.
    TRFIText* pre = RunWith("  raw <b>&amp;\r\n  kept");
    ASSERT_NE(pre, nullptr) << View->Root->GetText();
    EXPECT_EQ(pre->TextStyle, 1);
    EXPECT_NE(pre->Owner, View->Root.get());
    // The b inside pre did nothing; a document that ends with a br tag ends
    // with a line break.
    EXPECT_EQ(StyleOf("tail\r\n").FontStyle, 0);
}

TEST_F(HtmlBuilderTest, HeadIsSkippedAndBodyColourTaken)
{
    Build("<head><title>no</title><b>x</b></head><body bgcolor=#102030>yes");
    EXPECT_EQ(RunWith("no"), nullptr);
    EXPECT_EQ(RunWith("x"), nullptr);
    ASSERT_NE(RunWith("yes"), nullptr);
    // HTML writes red first, while TColor keeps red in the low byte, so #102030 turns into
    // 0x302010.
    EXPECT_EQ(View->Color(), TColor(0x302010));
}

TEST_F(HtmlBuilderTest, ListsWithMarkers)
{
    // An li tag ends the entry before it, with or without an end tag, and an li outside any list
    // adds its text to the surrounding container.
    Build("<ul type=square><li>one<li>two</li>loose<li>three</ul><ul type=CIRCLE><li>x</ul>"
          "<li>outside");
    auto* list = dynamic_cast<TRFIList*>(View->Root->GetItem(0));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->MarkerKind, 2);
    ASSERT_EQ(list->GetCount(), 3);
    EXPECT_EQ(RunWith("two")->Owner, list->GetItem(1));
    EXPECT_EQ(RunWith("loose")->Owner, View->Root.get());  // between entries: the list's container
    // Index 2, because "loose" takes index 1 in the root although it was written between the
    // second and third entry of the first list.
    auto* other = dynamic_cast<TRFIList*>(View->Root->GetItem(2));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->MarkerKind, 0);  // the type is compared exactly
    EXPECT_EQ(RunWith("outside")->Owner, View->Root.get());
    TRFParaStyle ps;
    EXPECT_TRUE(list->GetParaStyle(ps));
    EXPECT_EQ(ps.Margins.Left, 45);
    EXPECT_EQ(ps.Margins.Top, 2);

    // The marker: 5 x 5 black, 22 pixels left of the entry, mid first line.
    auto* entry = static_cast<TRFIListItem*>(list->GetItem(0));
    TRect m = entry->MarkerRect();
    TRect b;
    entry->GetBounds(false, b);
    EXPECT_EQ(m.Left, b.Left - 22);
    EXPECT_EQ(m.Width(), 5);
    EXPECT_EQ(m.Top, b.Top + (entry->Lines[0].Height - 5) / 2);
    QImage img = uitest::Render(View);
    // Two pixels in from the corner is the centre of the 5 x 5 marker. Item coordinates count from
    // the top of the document, so the scroll position is taken off to get a pixel of the rendered
    // view.
    EXPECT_EQ(uitest::PixelAt(img, m.Left + 2, m.Top + 2 - View->ScrollTop), clBlack);
    EXPECT_EQ(uitest::PixelAt(img, m.Left - 3, m.Top + 2 - View->ScrollTop), TColor(0xFFFFFF));
}

TEST_F(HtmlBuilderTest, TablesWithRowsSpansAndColours)
{
    // The second and third rows leave their cells open: a new td or tr ends the cell before it,
    // and the end of the table closes what is left.
    Build("<table border=1 cellpadding=4 width=50% bgcolor=#ffffff align=right>"
          "<tr bgcolor=#ff0000><td colspan=2>a<td bgcolor=#00ff00 valign=bottom>b</tr>"
          "<tr><td rowspan=2>c<td>d</td>e<td>f"
          "<tr><td>g<td>h</table>after");
    auto* t = dynamic_cast<TRFITable*>(View->Root->GetItem(0));
    ASSERT_NE(t, nullptr);
    // Three columns come from the first row, where the cell spanning 2 is followed by one more.
    EXPECT_EQ(t->Cols, 3);
    EXPECT_EQ(t->Rows, 3);
    EXPECT_EQ(t->BorderWidth, 1);
    EXPECT_EQ(t->CellPadding, 4);
    EXPECT_EQ(t->CellSpacing, 2);
    // Kind 2 is a percentage; the number itself is read separately with RFSizeValue.
    EXPECT_EQ(RFSizeKind(t->TableWidth), 2);
    EXPECT_EQ(RFSizeValue(t->TableWidth), 50);
    auto* a = static_cast<TRFITableCell*>(RunWith("a")->Owner);
    EXPECT_EQ(a->ColSpan, 2);
    EXPECT_EQ(a->Background, clRed);  // the row's colour
    EXPECT_EQ(a->HAlign, 3);          // the table's align through the row
    auto* b = static_cast<TRFITableCell*>(RunWith("b")->Owner);
    EXPECT_EQ(b->Background, clLime);  // its own colour wins
    EXPECT_EQ(b->VAlign, 3);
    // The spanning cell "a" covers columns 0 and 1, so "b" starts at 2.
    EXPECT_EQ(b->Col, 2);
    auto* c = static_cast<TRFITableCell*>(RunWith("c")->Owner);
    EXPECT_EQ(c->RowSpan, 2);
    EXPECT_EQ(c->Background, kRFColorNone);  // the row colour ended with /tr
    // Text after /td stays in the cell (and joins its run).
    ASSERT_NE(RunWith("de"), nullptr);
    EXPECT_NE(dynamic_cast<TRFITableCell*>(RunWith("de")->Owner), nullptr);
    auto* g = static_cast<TRFITableCell*>(RunWith("g")->Owner);
    EXPECT_EQ(g->Row, 2);
    EXPECT_EQ(g->Col, 1);  // column 0 is held by the spanning cell
    EXPECT_EQ(RunWith("after")->Owner, View->Root.get());

    Build("<tr><td>x</td></tr><table><tr><td>only</table>");
    // The text "x" from the stray row takes index 0 in the root, so the table is the second item.
    auto* one = dynamic_cast<TRFITable*>(View->Root->GetItem(1));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->Cols * one->Rows, 1);
    EXPECT_EQ(RunWith("x")->Owner, View->Root.get());  // rows and cells outside a table do nothing
}

TEST_F(HtmlBuilderTest, FormControlsFromInputs)
{
    TTagAttribs values;
    // The first name has both a template value and a value in the markup; the second gives a
    // checkbox its state through a word instead of a checked attribute.
    values.Add("nick", "Ivan");
    values.Add("agree", "yes");
    Build("<input type=text name=nick value=x maxlength=5 width=150 title=Hint>"
          "<input type=password name=pw value=secret readonly>"
          "<input type=button value=\"Send it\" autofocus>"
          "<input type=checkbox name=agree caption=Agree value=1>"
          "<input type=checkbox name=news caption=News checked disabled>"
          "<input type=hidden name=h value=v><input type=Submit value=Go>",
          &values);
    auto edits = ControlsOf<TFSEdit>();
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0]->Text(), "Ivan");  // the template value wins
    EXPECT_EQ(edits[0]->MaxLength(), 5);
    EXPECT_EQ(edits[0]->Width(), 150);
    EXPECT_EQ(edits[0]->Hint(), "Hint");
    EXPECT_TRUE(edits[0]->ShowHint());
    EXPECT_EQ(edits[1]->PasswordChar(), '*');
    EXPECT_TRUE(edits[1]->ReadOnly());
    // With no width attribute a text field gets 80 pixels.
    EXPECT_EQ(edits[1]->Width(), 80);
    auto buttons = ControlsOf<TWTButton>();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->Caption(), "Send it");
    // The autofocus attribute makes the button the default one.
    EXPECT_TRUE(buttons[0]->Default());
    // Without a width the button must be at least as wide as its caption needs.
    EXPECT_GE(buttons[0]->Width(), buttons[0]->GetAutoWidth());
    EXPECT_EQ(buttons[1]->Caption(), "Go");
    auto boxes = ControlsOf<TWTCheckBox>();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[0]->Checked());  // "yes" is true
    // No template value exists for this name, so the checked attribute decides.
    EXPECT_TRUE(boxes[1]->Checked());
    EXPECT_FALSE(boxes[1]->Enabled());
    // The hidden input keeps an item and its attributes, without a control.
    auto inputs = Inputs();
    // All seven inputs have an item, while six have a control. The hidden one sits at index 5.
    ASSERT_EQ(inputs.size(), 7u);
    EXPECT_EQ(inputs[5]->Control, nullptr);
    EXPECT_EQ(inputs[5]->Attributes.GetValue("value"), "v");
    // The markup of this box has no checked attribute, so the state must have been carried over
    // from the template value into the item's attributes.
    EXPECT_TRUE(inputs[3]->Attributes.IsChecked());
    // Controls sit in the view where layout put their items.
    for (TRFHTMLInput* in : inputs)
        if (in->Control) {
            EXPECT_EQ(in->Control->Parent(), View);
            EXPECT_EQ(in->Control->Left(), in->GetLeft());
        }
    // A click reaches the builder's OnControlClick with the control.
    buttons[0]->Click();
    EXPECT_EQ(ClickedBy, buttons[0]);
    // The way back from a control to its item: the first button belongs to the third input.
    EXPECT_EQ(FindRFItemOfControl(View->Root.get(), buttons[0]), inputs[2]);
}

TEST_F(HtmlBuilderTest, SelectTakesTheTemplateValueOverSelected)
{
    const std::string html = "<select name=s width=120><option value=1>One</option>"
                             "<option value=2>T&amp;wo<b></option><option value=3 selected>Three</option>"
                             "<p>ignored</p></select>after";
    TTagAttribs values;
    values.Add("s", "2");
    Build(html, &values);
    auto combos = ControlsOf<TComboBox>();
    ASSERT_EQ(combos.size(), 1u);
    // Value "2" belongs to the second option, index 1, and overrides the selected attribute on the
    // third.
    EXPECT_EQ(combos[0]->ItemIndex(), 1);
    EXPECT_EQ(combos[0]->Width(), 120);
    ASSERT_EQ(combos[0]->Items()->Count(), 3);
    EXPECT_EQ((*combos[0]->Items())[1], "T&amp;wo<b>");  // captions raw
    // Text inside the select but outside its options is dropped; normal handling resumes after the
    // end tag.
    EXPECT_EQ(RunWith("ignored"), nullptr);
    EXPECT_NE(RunWith("after"), nullptr);
    auto* in = Inputs()[0];
    // The value of each option is kept in the item's attributes as "option" plus its index, apart
    // from the captions the combo box shows.
    EXPECT_EQ(in->Attributes.GetValue("option0"), "1");
    EXPECT_EQ(in->Attributes.GetValue("option2"), "3");

    Build(html);
    combos = ControlsOf<TComboBox>();
    ASSERT_EQ(combos.size(), 1u);
    // The same markup without template values, so now the selected attribute decides.
    EXPECT_EQ(combos[0]->ItemIndex(), 2);
    // Options without a value count from 0; no width: 90; a caption runs
    // to the option end tag, whatever it holds.
    Build("<select name=n><option>a<option>b</option><option>c</option></select>");
    combos = ControlsOf<TComboBox>();
    ASSERT_EQ(combos.size(), 1u);
    EXPECT_EQ(combos[0]->Width(), 90);
    // Neither a template value nor a selected attribute, so no entry is chosen.
    EXPECT_EQ(combos[0]->ItemIndex(), -1);
    ASSERT_EQ(combos[0]->Items()->Count(), 2);
    EXPECT_EQ((*combos[0]->Items())[0], "a<option>b");
    // The nested option tag became part of the first caption, so "c" is the second option and its
    // default value is "1".
    EXPECT_EQ(Inputs()[0]->Attributes.GetValue("option1"), "1");
}

TEST_F(HtmlBuilderTest, RadioButtonsGroupByName)
{
    Build("<input type=radio name=a value=1 caption=A1 checked>"
          "<input type=radio name=a value=2 caption=A2>"
          "<input type=radio name=b value=x caption=B checked>");
    auto radios = ControlsOf<TRadioButtonForRF>();
    ASSERT_EQ(radios.size(), 3u);
    EXPECT_TRUE(radios[0]->Checked());
    EXPECT_TRUE(radios[2]->Checked());
    // Checking a button in code must clear the others of the same name and leave group "b" as it
    // is.
    radios[1]->SetChecked(true);
    EXPECT_FALSE(radios[0]->Checked());
    EXPECT_TRUE(radios[1]->Checked());
    EXPECT_TRUE(radios[2]->Checked());
    // This marker is reached through the class and not through one button, so a name left in it
    // after a switch would carry over to other radio buttons.
    EXPECT_TRUE(TRadioButtonForRF::SwitchingGroup().empty());
    // A click by the user does the same; a click on a checked one keeps it.
    uitest::ProcessEvents();
    // The x of 4 lands near the left edge and half the height on the middle line, whatever height
    // the button got.
    uitest::Click(radios[0], {4, radios[0]->Height() / 2});
    EXPECT_TRUE(radios[0]->Checked());
    EXPECT_FALSE(radios[1]->Checked());
    EXPECT_TRUE(radios[2]->Checked());
    uitest::Click(radios[2], {4, radios[2]->Height() / 2});
    EXPECT_TRUE(radios[2]->Checked());
    EXPECT_TRUE(radios[0]->Checked());
    EXPECT_GE(radios[0]->Width(), radios[0]->GetAutoWidth());

    TTagAttribs values;
    // The clicks above left A1 and B checked, so exactly those two values are read back under
    // their group names.
    CollectFormValues(View->Root.get(), values);
    EXPECT_EQ(values.GetValue("a"), "1");
    EXPECT_EQ(values.GetValue("b"), "x");
}

TEST_F(HtmlBuilderTest, CollectFormValuesReadsEveryControl)
{
    TTagAttribs in;
    in.Add("c", "2");
    // Controls are placed in a paragraph, in a table cell and at the top level, so the collection
    // has to go through nested containers.
    Build("<p><input type=checkbox name=agree value=yes caption=Agree></p>"
          "<table><tr><td><input type=text name=t value=typed></table>"
          "<input type=checkbox name=sub value=on checked caption=S>"
          "<select name=c><option value=1>a</option><option value=2>b</option></select>"
          "<input type=radio name=r value=v caption=R>",
          &in);
    TTagAttribs values;
    // An older value under the same name must be replaced: an unchecked box writes an empty value
    // and does not leave "stale" in place.
    values.Add("agree", "stale");
    CollectFormValues(View->Root.get(), values);
    EXPECT_TRUE(values.Has("agree"));
    EXPECT_EQ(values.GetValue("agree"), "");
    EXPECT_EQ(values.GetValue("t"), "typed");
    EXPECT_EQ(values.GetValue("sub"), "on");
    EXPECT_EQ(values.GetValue("c"), "2");
    EXPECT_FALSE(values.Has("r"));  // an unchecked radio gives nothing
}

TEST_F(HtmlBuilderTest, HideIfEmptyBlocksAndConditions)
{
    // Three states are compared: a name with a value, one with an empty value and one that is not
    // there. The last two both drop their block.
    TTagAttribs values;
    values.Add("full", "1");
    values.Add("empty", "");
    Build("<hideifempty tagname=empty><b>gone</b></hideifempty>next"
          "<hideifempty tagname=full><i>shown</i></hideifempty>"
          "<hideifempty tagname=missing>no</HIDEIFEMPTY><u>u</u>"
          "<!--if{3 in [1..5]} name=c-->yes<!--elsec-->no<!--endc-->",
          &values);
    EXPECT_EQ(RunWith("gone"), nullptr);
    // The token after a dropped block is still handled, in the style before.
    EXPECT_EQ(StyleOf("next").FontStyle, 0);
    EXPECT_EQ(StyleOf("shown").FontStyle, rfItalic);
    // Covers two places at once: the block for the missing name and the else branch of the
    // condition, since 3 lies in 1..5.
    EXPECT_EQ(RunWith("no"), nullptr);
    EXPECT_EQ(StyleOf("u").FontStyle, rfUnderline);
    EXPECT_NE(RunWith("yes"), nullptr);
    // Without values every block is dropped.
    Build("<hideifempty tagname=full>x</hideifempty>y");
    EXPECT_EQ(RunWith("x"), nullptr);
    EXPECT_NE(RunWith("y"), nullptr);
}

TEST_F(HtmlBuilderTest, Pictures)
{
    AddRefRecourceImages();
    // The three sources are a resource picture, a remote address and a local path; the last one
    // also carries sizes out of range on both sides.
    Build("<img src=\"?RES:QUOTE_COPY#1\" title=Copy><img src=\"http://pic.example/A.png\" width=30 "
          "height=20 title=Remote><img src=\"/etc/passwd\" width=99999 height=-5>");
    std::vector<TRFIPicture*> pics;
    for (TRFItem* i : Leaves())
        if (auto* p = dynamic_cast<TRFIPicture*>(i))
            pics.push_back(p);
    // The resource picture may be unavailable. Its tag then leaves no item and the other two move
    // up by one, which k makes up for below.
    const int res = GetResImageIndex("QUOTE_COPY", 1);
    ASSERT_EQ(pics.size(), res >= 0 ? 3u : 2u);
    size_t k = 0;
    if (res >= 0) {
        EXPECT_EQ(pics[0]->Index, res);
        // Resource pictures are drawn from the shared image list, while the other two get entries
        // in the picture list of Styles.
        EXPECT_EQ(pics[0]->Source, GetResImageList());
        EXPECT_EQ(pics[0]->Hint, "Copy");
        k = 1;
    }
    TRFPictureList* list = Styles.Pictures();
    EXPECT_EQ(pics[k]->Source, list);
    TRFPictureObj* remote = list->GetPicture(pics[k]->Index);
    EXPECT_EQ(remote->Name, "http://pic.example/a.png");  // sources are lower-cased
    EXPECT_EQ(remote->Width, 30);
    EXPECT_EQ(remote->Height, 20);
    EXPECT_EQ(pics[k]->Hint, "Remote");
    TRFPictureObj* local = list->GetPicture(pics[k + 1]->Index);
    // A width of 99999 is cut to the limit and a negative height counts as 0.
    EXPECT_EQ(local->Width, kHtmlMaxPictureSide);
    EXPECT_EQ(local->Height, 0);
    RemoveRefRecourceImages();
}

TEST_F(HtmlBuilderTest, LocalPathsAreNeverRead)
{
    // Through the download cache a local or unknown source is not available.
    View->Clear();
    // Built by hand because Build switches picture requests off, and here the request path itself
    // is tested.
    TRFHtmlParser p;
    p.View = View;
    p.Parse("<img src=\"/etc/hostname\"><img src=\"\\\\server\\share\\x.png\"><img src=\"file:///etc/hostname\">",
            false);
    TRFPictureList* list = Styles.Pictures();
    // Each source still gets an entry in the list; what it lacks is a graphic, and State 3 marks
    // it as not available.
    ASSERT_EQ(list->PictureCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list->GetPicture(i)->Graphic, nullptr) << i;
        EXPECT_EQ(list->GetPicture(i)->State, 3) << i;
    }
}

TEST_F(HtmlBuilderTest, MalformedInputEndsItsStructures)
{
    // Each text leaves something open, ends something that was never opened, or gives attributes
    // that cannot be read.
    const char* cases[] = {
        "<table><tr><td>never closed",
        "<ul><li>open",
        "<select name=s><option>open",
        "<p><h2>open",
        "<pre>no end",
        "<hideifempty tagname=x>no end",
        "<head>no end",
        "</b></i></font></ul></table></p></td></tr><li><td><tr><option>",
        "<<<>>><a href=\"unterminated><img src=>",
        "<font size=+99999999999999999999 color=#zzzzzz>x",
        "<td colspan=-5 rowspan=abc>x",
        "<unknown attr=1>text</unknown>",
    };
    for (const char* c : cases) {
        EXPECT_NO_THROW(Build(c)) << c;
        // No caller group is open here, so any group left over comes from the parse and would pass
        // its style on to text added later.
        EXPECT_TRUE(Styles.Groups.empty()) << c;
    }
}

TEST_F(HtmlBuilderTest, HostileInputStaysBounded)
{
    std::string deep;
    // Cycles through a paragraph, a list entry and a table cell, none of them closed, so each
    // round goes deeper.
    for (int i = 0; i < 5000; ++i)
        deep += i % 3 == 0 ? "<p>" : i % 3 == 1 ? "<ul><li>" : "<table><tr><td>";
    deep += "bottom";
    Build(deep);
    // Past the depth limit the text must be kept, in a container no deeper than kRFMaxDepth.
    ASSERT_NE(RunWith("bottom"), nullptr);
    EXPECT_LE(RunWith("bottom")->Owner->Depth, kRFMaxDepth);

    Build("<table><tr><td colspan=100000 rowspan=100000>big<td colspan=100>x</table>");
    auto* t = dynamic_cast<TRFITable*>(View->Root->GetItem(0));
    ASSERT_NE(t, nullptr);
    // Both column spans, 100000 and 100, are cut to kHtmlMaxSpan, and the two cells stand side by
    // side, hence twice the limit.
    EXPECT_EQ(t->Cols, 2 * kHtmlMaxSpan);
    // There is one row in the markup; the others exist because the capped row span reaches down
    // that far.
    EXPECT_EQ(t->Rows, kHtmlMaxSpan);
    EXPECT_LE(t->Cols * t->Rows, kHtmlMaxTableCells);

    std::string rows = "<table>";
    // Uncut, this would ask for 3000 x 50 = 150000 cells.
    for (int i = 0; i < 3000; ++i)
        rows += "<tr><td colspan=50>r";
    // Layout is skipped here and in the builds below, since the checks read counts and not
    // positions.
    Build(rows, nullptr, false);
    t = dynamic_cast<TRFITable*>(View->Root->GetItem(0));
    ASSERT_NE(t, nullptr);
    EXPECT_LE(t->Cols * t->Rows, kHtmlMaxTableCells);
    // The lower bound shows that the limit cuts the table short and does not throw it away.
    EXPECT_GT(t->Rows, 100);

    std::string controls;
    for (int i = 0; i < 700; ++i)
        controls += "<input type=text>";
    Build(controls, nullptr, false);
    // Controls stop at 500, but the other 200 inputs still get their items, without a control.
    EXPECT_EQ(int(ControlsOf<TFSEdit>().size()), 500);
    EXPECT_EQ(int(Inputs().size()), 700);

    std::string colours;
    // The numbers 100000 to 102999 are read as hex digits, which gives 3000 different colours and
    // so asks for a new text style each time.
    for (int i = 0; i < 3000; ++i)
        colours += "<font color=#" + std::to_string(100000 + i) + ">c</font>";
    Build(colours, nullptr, false);
    EXPECT_LE(int(Styles.TextStyles.size()), kHtmlMaxTextStyles + 2);
}

TEST_F(HtmlBuilderTest, EntitiesAndConditionsReachTheText)
{
    // Entities are decoded once, so "&amp;amp;" ends as "&amp;". Two nbsp entities stay two
    // blanks, unlike plain blanks in a row. A condition that cannot be parsed drops its block and
    // the text after it goes on, and an unknown tag disappears while its content stays.
    const struct {
        const char* html;
        const char* text;
    } cases[] = {
        {"a &lt;b&gt; &amp;amp; &quot;q&quot;", "a <b> &amp; \"q\""},
        {"x&nbsp;&nbsp;y", "x  y"},
        {"<!--if{1=1} name=a-->yes<!--elsea-->no<!--enda-->", "yes"},
        {"<!--if{2 > 3} name=a-->yes<!--elsea-->no<!--enda-->", "no"},
        {"<!--if{(1 = 1} name=a-->yes<!--enda-->z", "z"},
        {"<!--if{5 in [1..9]} name=a--><b>in</b><!--enda-->", "in"},
        {"<!-- a comment -->t", "t"},
        {"<zzz>u</zzz>", "u"},
    };
    for (const auto& c : cases) {
        Build(c.html);
        // Reads the text of the whole document, so anything left of a dropped branch, comment or
        // tag would show up as a difference.
        EXPECT_EQ(View->Root->GetText(), c.text) << c.html;
    }
}
