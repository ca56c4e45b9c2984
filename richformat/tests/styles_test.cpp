// Style set: indexes, reuse through the hash, measured metrics and the
// builders' style groups.

#include <QFont>
#include <QFontMetrics>

#include "richformat/tests/rf_fixture.h"

using namespace rftest;

// Exercises TRFStyles both as a table of records and as a stack of open tags. The early tests add
// text styles, paragraph styles and fonts and compare the returned indexes and measured fields.
// The later ones open and close properties and groups, then read MeasuredStyle, an index that
// GetTextStyle turns back into a record. The last test carries a style on to a canvas, with the
// focus taken from the host. Nearly every test builds its own set, so no index carries over from
// one test to another.
class StylesTest : public RFTest {};

TEST_F(StylesTest, OutOfRangeTextStyleIsStyleZero)
{
    TRFStyles s;
    TRFTextStyle big;
    // A size unlike style 0's 10 makes the last record distinct, so falling back to the last style
    // instead of the first would fail below.
    big.Size = 20;
    s.AddTextStyle(big, false);
    // A fresh set already holds two text styles, so the added one has index 2 and size() is 3, the
    // first index past the end.
    for (int index : {-1, int(s.TextStyles.size()), 1000}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(s.GetTextStyle(index).Size, 10);
        // Comparing addresses shows that the stored record itself comes back, not an equal copy.
        EXPECT_EQ(&s.GetTextStyle(index), &s.TextStyles[0]);
    }
    // Out-of-range paragraph indexes are answered too, here with no background image index and no
    // border colour.
    EXPECT_EQ(s.GetParaStyle(-1).BackgroundIndex, -1);
    EXPECT_EQ(s.GetParaStyle(99).BorderColor, kRFColorNone);
    EXPECT_EQ(s.GetParaStyle(0).Padding.Left, 2);
    EXPECT_EQ(s.GetParaStyle(1).Background, TColor(0xEEEEEE));
}

TEST_F(StylesTest, ReuseFindsTheFirstEqualRecord)
{
    TRFStyles s;
    TRFTextStyle t0;  // equal to style 0
    EXPECT_EQ(s.AddTextStyle(t0, true), 0);
    EXPECT_EQ(s.TextStyles.size(), 2u);
    // Without reuse a copy is appended; reuse still answers the first one.
    EXPECT_EQ(s.AddTextStyle(t0, false), 2);
    EXPECT_EQ(s.AddTextStyle(t0, true), 0);
    // Many distinct styles: each found again by its own record.
    for (int i = 0; i < 500; ++i) {
        TRFTextStyle t;
        // The colour alone makes the 500 records distinct; the size only cycles through 8 to 12.
        t.Color = TColor(i);
        t.Size = 8 + i % 5;
        int a = s.AddTextStyle(t, true);
        EXPECT_EQ(s.AddTextStyle(t, true), a);
    }
    size_t n = s.TextStyles.size();
    TRFTextStyle t;
    // Rebuilds the record of the loop's last pass, i = 499: 499 % 5 is 4, so its size is 12.
    // Adding it must not grow the list.
    t.Color = 499;
    t.Size = 8 + 499 % 5;
    s.AddTextStyle(t, true);
    EXPECT_EQ(s.TextStyles.size(), n);
    // Paragraph styles by all their fields.
    TRFParaStyle p = s.GetParaStyle(1);
    EXPECT_EQ(s.AddParaStyle(p, true), 1);
    // One changed field is enough for a new record. The set starts with paragraph styles 0 and 1,
    // so this one becomes 2.
    p.VAlign = 3;
    int added = s.AddParaStyle(p, true);
    EXPECT_EQ(added, int(s.ParaStyles.size()) - 1);
    EXPECT_EQ(added, 2);
    // Font names match without regard to case, so "arial" finds entry 0. Verdana is new and lands
    // behind the two names already there.
    EXPECT_EQ(s.AddFont("arial"), 0);
    EXPECT_EQ(s.AddFont("Verdana"), 2);
}

TEST_F(StylesTest, MetricsComeFromTheMeasuringFont)
{
    TRFStyles s;
    for (int size : {8, 10, 14, 24}) {
        SCOPED_TRACE(size);
        TRFTextStyle t;
        t.Size = size;
        t.FontStyle = rfBold;
        int i = s.AddTextStyle(t, true);
        const TRFTextStyle& m = s.GetTextStyle(i);
        // The expected values come from a font built separately here. The style keeps its default
        // font index 0, which is Arial, so name, size and bold must all match.
        TFont f;
        f.SetName("Arial");
        f.SetSize(size);
        f.SetStyle({fsBold});
        QFontMetrics fm(f.ToQFont());
        EXPECT_EQ(m.Height, fm.height());
        EXPECT_EQ(m.Ascent, fm.height() - fm.descent());
        EXPECT_GT(m.Height, m.Ascent);
    }
}

TEST_F(StylesTest, BoldCountsOpenTags)
{
    TRFStyles s;
    // Properties take effect only inside a group; with none open, BeginTextProperty does nothing.
    s.PushGroupStyle();
    auto bold = [&] { return (s.GetTextStyle(s.MeasuredStyle()).FontStyle & rfBold) != 0; };
    // The open tags count 1, 2, then 1 after the first end, so the text is still bold. The second
    // end brings the count to 0.
    s.BeginTextProperty(tpBold, 0);
    s.BeginTextProperty(tpBold, 0);
    s.EndTextProperty(tpBold);
    EXPECT_TRUE(bold());
    s.EndTextProperty(tpBold);
    EXPECT_FALSE(bold());
    int before = s.MeasuredStyle();
    // A surplus end is ignored: even the index of the measured style stays as it was.
    s.EndTextProperty(tpBold);
    EXPECT_FALSE(bold());
    EXPECT_EQ(s.MeasuredStyle(), before);
}

TEST_F(StylesTest, ColourStackRestoresOuterValue)
{
    TRFStyles s;
    TRFTextStyle green;
    green.Color = clGreen;
    // Measuring green before the group opens makes it the group's base, so the last colour end
    // must return to green and not to style 0's colour.
    s.MeasureTextStyle(s.AddTextStyle(green, true));
    s.PushGroupStyle();
    auto colour = [&] { return s.GetTextStyle(s.MeasuredStyle()).Color; };
    s.BeginTextProperty(tpColor, int(clRed));
    s.BeginTextProperty(tpColor, int(clBlue));
    // An end names only the property, not a value: it drops blue and uncovers red.
    s.EndTextProperty(tpColor);
    EXPECT_EQ(colour(), clRed);
    s.EndTextProperty(tpColor);
    EXPECT_EQ(colour(), clGreen);
    s.BeginTextProperty(tpSize, 18);
    EXPECT_EQ(s.GetTextStyle(s.MeasuredStyle()).Size, 18);
    s.EndTextProperty(tpSize);
    EXPECT_EQ(s.GetTextStyle(s.MeasuredStyle()).Size, 10);
}

TEST_F(StylesTest, FontFaceGroupInsideBold)
{
    TRFStyles s;
    s.PushGroupStyle();
    s.BeginTextProperty(tpBold, 0);
    int bold = s.MeasuredStyle();
    // Size 0 and kRFColorNone mean "keep the current one". The face opens a group of its own that
    // inherits the bold.
    s.PushFontFace("Monospace", 0, kRFColorNone);
    const TRFTextStyle& mono = s.GetTextStyle(s.MeasuredStyle());
    EXPECT_EQ(s.Fonts[mono.FontIndex], "Courier New");
    EXPECT_TRUE(mono.FontStyle & rfBold);
    s.PopGroupStyle();
    // Closing the group gives back the very index measured before it, not merely an equal style.
    EXPECT_EQ(s.MeasuredStyle(), bold);
    // Generic families and a list of families.
    struct Row { const char* face; const char* font; } rows[] = {
        {"serif", "Times New Roman"}, {" Cursive ", "Times New Roman"}, {"fantasy", "Times New Roman"},
        {"sans-serif", "Arial"}, {"Verdana, Arial", "Verdana"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.face);
        s.PushFontFace(r.face, 12, clRed);
        const TRFTextStyle& t = s.GetTextStyle(s.MeasuredStyle());
        EXPECT_EQ(s.Fonts[t.FontIndex], r.font);
        EXPECT_EQ(t.Size, 12);
        EXPECT_EQ(t.Color, clRed);
        // Each row must close its group, or the next face would nest in it and the final check
        // against bold would fail.
        s.PopGroupStyle();
    }
    // Nothing to change: the same style, but a group is open.
    size_t groups = s.Groups.size();
    s.PushFontFace("", 0, kRFColorNone);
    EXPECT_EQ(s.MeasuredStyle(), bold);
    // A face that changes nothing still owes one PopGroupStyle, so callers can pair the calls
    // without looking at the arguments.
    EXPECT_EQ(s.Groups.size(), groups + 1);
}

TEST_F(StylesTest, PopWithoutGroupsChangesNothing)
{
    TRFStyles s;
    TRFTextStyle t;
    t.Size = 30;
    int i = s.AddTextStyle(t, true);
    s.MeasureTextStyle(i);
    s.PopGroupStyle();
    EXPECT_EQ(s.MeasuredStyle(), i);
    s.BeginTextProperty(tpBold, 0);  // no group: nothing
    EXPECT_EQ(s.MeasuredStyle(), i);
    s.PushGroupStyle();
    // Closing the last group resets to style 0, not to style i, which was measured before the
    // group opened.
    s.PopGroupStyle();  // last group closed: style 0
    EXPECT_EQ(s.MeasuredStyle(), 0);
}

TEST_F(StylesTest, ApplyTextStyleColours)
{
    TDoc d;
    TRFTextStyle t;
    t.Color = clGreen;
    t.Background = clYellow;
    int i = d.Styles->AddTextStyle(t, true);
    d.Root.AddText("x", i, false, -1);
    TRFItem* item = d.Root.GetItem(0);
    TBitmap bmp(10, 10);
    TCanvas* c = bmp.Canvas();
    // A link changes the font colour and keeps the style's background. A selection replaces both
    // colours: highlight colours with focus, black on button face without.
    struct Row { bool focused, link, selected; TColor font; TBrushStyle brush; TColor brushColor; } rows[] = {
        {false, false, false, clGreen, bsSolid, clYellow},
        {false, true, false, clBlue, bsSolid, clYellow},
        {true, false, true, clHighlightText, bsSolid, clHighlight},
        {false, false, true, clBlack, bsSolid, clBtnFace},
    };
    for (const Row& r : rows) {
        d.Host.Focused = r.focused;
        d.Styles->ApplyTextStyle(item, c, r.link, r.selected, i);
        EXPECT_EQ(c->Font->Color(), r.font);
        EXPECT_EQ(c->Brush->Style, r.brush);
        EXPECT_EQ(c->Brush->Color, r.brushColor);
        EXPECT_EQ(c->Font->Style().Contains(fsUnderline), r.link);
    }
    // The last row left the brush solid, so style 0 has to set it to clear actively.
    d.Styles->ApplyTextStyle(item, c, false, false, 0);
    EXPECT_EQ(c->Brush->Style, bsClear);
}
