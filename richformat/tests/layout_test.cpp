// Layout: rows, lines, tabs, alignment and minimum heights.

#include "richformat/tests/rf_fixture.h"

using namespace rftest;

class LayoutTest : public RFTest {};

TEST_F(LayoutTest, EmptyDocumentIsItsInsets)
{
    TDoc d;
    d.Layout(300);
    EXPECT_EQ(d.Root.Height, 4);
    EXPECT_EQ(d.Root.Width, 300);
}

// Rows of a text in a width, as (start, length) pairs.
static std::vector<std::pair<int, int>> Rows(TRFIText* t)
{
    std::vector<std::pair<int, int>> v;
    for (auto& r : t->DrawLines)
        v.push_back({r.Start, r.Length});
    return v;
}

TEST_F(LayoutTest, WrapsAtBlanks)
{
    TDoc d;
    d.Root.ParaStyle = d.BareBlock();
    const std::string text = "alpha beta gamma delta";
    // A row ends with whole words; the trailing blank may pass the edge.
    int avail = d.Width("alpha beta");
    struct Row { const char* text; int width; std::vector<std::pair<int, int>> rows; } rows[] = {
        {"alpha beta gamma delta", avail, {{1, 11}, {12, 6}, {18, 5}}},
        {"alpha beta gamma delta", avail - 1, {{1, 6}, {7, 5}, {12, 6}, {18, 5}}},
        {"a\n\nb", 300, {{1, 1}, {3, 0}, {4, 1}}},
        {"alpha", d.Width("alpha"), {{1, 5}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " in " + std::to_string(r.width));
        d.Root.Clear();
        d.Root.AddText(r.text, 0, false, -1);
        d.Layout(r.width);
        EXPECT_EQ(Rows(TextAt(&d.Root, 0)), r.rows);
        for (auto& row : TextAt(&d.Root, 0)->DrawLines)
            EXPECT_LE(row.Width - d.Width(" "), r.width);
    }
}

TEST_F(LayoutTest, OverlongWordIsBrokenInside)
{
    TDoc d;
    d.Root.ParaStyle = d.BareBlock();
    std::string word(65534, 'm');
    d.Root.AddText("ab " + word.substr(0, 40) + " cd", 0, false, -1);
    int avail = d.Width("mmmmmmmmmm") + 2;  // ten m fit, eleven not
    d.Layout(avail);
    auto rows = Rows(TextAt(&d.Root, 0));
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[0], std::make_pair(1, 3));   // "ab "
    EXPECT_EQ(rows[1], std::make_pair(4, 10));  // broken inside the word
    for (auto& r : rows)
        EXPECT_GE(r.second, 1);
    // A 65,534-character word in a narrow view: every row gets characters,
    // and the whole word is covered.
    d.Root.Clear();
    d.Root.AddText(word, 0, false, -1);
    d.Layout(5);  // narrower than one character
    TRFIText* t = TextAt(&d.Root, 0);
    int covered = 0;
    for (auto& r : t->DrawLines) {
        EXPECT_EQ(r.Length, 1);
        covered += r.Length;
    }
    EXPECT_EQ(covered, 65534);
}

TEST_F(LayoutTest, RunStartingMidLineKeepsItsFirstRowThere)
{
    TDoc d;
    d.Root.ParaStyle = d.BareBlock();
    d.Root.AddText("head ", 1, false, -1);
    d.Root.AddText("one two three four five six", 0, false, -1);
    d.Root.AddText("tail", 1, false, -1);
    int avail = d.Width("head ", 1) + d.Width("one two ");
    d.Layout(avail);
    TRFIText* run = TextAt(&d.Root, 1);
    TRFIText* tail = TextAt(&d.Root, 2);
    ASSERT_GE(run->DrawLines.size(), 3u);
    EXPECT_EQ(run->Line, 0);
    EXPECT_EQ(run->DrawLines[0].XOffset, d.Width("head ", 1));
    EXPECT_EQ(tail->Line, run->Line + 1);  // the continuation line
    TRect last = run->GetRowRect(int(run->DrawLines.size()) - 1);
    TRect tr = tail->GetRowRect(0);
    EXPECT_EQ(tr.Top, last.Top);
    EXPECT_EQ(tr.Left, last.Right);
    // Middle rows are stacked inside the run, each one line high.
    TRect r1 = run->GetRowRect(1);
    EXPECT_EQ(r1.Top, d.Root.Lines[0].Top + d.Root.Lines[0].Height);
    EXPECT_EQ(d.Root.Height, last.Bottom);
}

TEST_F(LayoutTest, ExactFitStaysOnOneLine)
{
    TDoc d;
    d.Root.ParaStyle = d.BareBlock();
    TRFILine* a = static_cast<TRFILine*>(nullptr);
    (void)a;
    d.Root.AddText("left", 0, false, -1);
    d.Root.AddText("right", 1, false, -1);
    int exact = d.Width("left") + d.Width("right", 1);
    for (int extra : {0, -1}) {
        SCOPED_TRACE(extra);
        d.Layout(exact + extra);
        EXPECT_EQ(d.Root.GetItem(1)->Line, extra == 0 ? 0 : 1);
    }
}

TEST_F(LayoutTest, TabStops)
{
    TDoc d;
    d.Root.ParaStyle = d.BareBlock();
    int blank = d.Width(" ");
    // Text exactly as wide as the offset we want, then a tab.
    std::string lead;
    while (d.Width(lead) < 30 && lead.size() < 100)
        lead += "i";
    int x = d.Width(lead);
    d.Root.AddText(lead + "\t\tz", 0, false, -1);
    d.Layout(1000);
    auto* tab = dynamic_cast<TRFITabulation*>(d.Root.GetItem(1));
    ASSERT_NE(tab, nullptr);
    int tw = 8 * blank;
    EXPECT_EQ(tab->TabWidth, tw);
    int first = tw + tw * (x / tw) - x;
    EXPECT_EQ(tab->FirstWidth, first > 0 ? first : tw);
    EXPECT_EQ(tab->TotalWidth, tab->FirstWidth + tw);
    EXPECT_EQ(TextAt(&d.Root, 2)->DrawLines[0].XOffset, x + tab->TotalWidth);
    // Caret positions through the run.
    TRect c;
    tab->GetCaretRect(tab->TextPos + 1, c);
    EXPECT_EQ(c.Left, x + tab->FirstWidth);
    // The worked case: X 30 with a blank of 4 gives 32 and 2.
}

TEST_F(LayoutTest, TabFirstWidthRule)
{
    // X 30, blank 4: TabWidth 32 and FirstWidth 2; X 0 a whole tab.
    TDoc d;
    TRFItems* b = &d.Root;
    b->ParaStyle = d.BareBlock();
    TRFITabulation tab(b);
    TRFFormatObj ctx(nullptr);
    ctx.Available = 500;
    tab.TabWidth = 32;
    ctx.X = 30;
    tab.Format(ctx);
    EXPECT_EQ(tab.FirstWidth, 2);
    ctx.X = 0;
    tab.Format(ctx);
    EXPECT_EQ(tab.FirstWidth, 32);
    ctx.X = 64;
    tab.Format(ctx);
    EXPECT_EQ(tab.FirstWidth, 32);
}

TEST_F(LayoutTest, HorizontalAlignment)
{
    for (int align : {2, 3}) {
        SCOPED_TRACE(align);
        TDoc d;
        TRFParaStyle p;
        p.HAlign = uint8_t(align);
        d.Root.ParaStyle = d.Styles->AddParaStyle(p, true);
        d.Root.AddText("short", 0, false, -1);
        d.Root.AddText("x", 0, true, -1);
        const int width = 201;
        d.Layout(width);
        for (int i = 0; i < 2; ++i) {
            TRFIText* t = TextAt(&d.Root, i);
            int free = width - t->DrawLines[0].Width;
            TRect r = t->GetRowRect(0);
            EXPECT_EQ(r.Left, align == 3 ? free : free / 2);
            if (align == 3)
                EXPECT_EQ(r.Right, width);
            else
                EXPECT_EQ(width - r.Right - r.Left, free % 2);  // extra pixel right
        }
    }
}

TEST_F(LayoutTest, MinHeightWithBottomAlignment)
{
    TDoc d;
    d.Root.ParaStyle = d.BareBlock();
    TRFParaStyle p;
    p.VAlign = 3;
    auto* b = static_cast<TRFDIV*>(d.Root.AddBlock(d.Styles->AddParaStyle(p, true)));
    b->MinHeight = MakeRFSize(1, 120);
    b->AddText("bottom", 0, false, -1);
    d.Layout(300);
    EXPECT_EQ(b->Height, 120);
    TRect r = TextAt(b, 0)->GetRowRect(0);
    EXPECT_EQ(r.Bottom, 120);
    // Percent of the client height for the root.
    d.Host.ClientHeight = 500;
    d.Root.MinHeight = MakeRFSize(2, 100);
    d.Layout(300);
    EXPECT_EQ(d.Root.Height, 500);
}

TEST_F(LayoutTest, InlineBlockShrinksToItsContent)
{
    TDoc d;
    d.Root.ParaStyle = d.BareBlock();
    d.Root.AddText("x", 0, false, -1);
    TRFItems* b = d.Root.AddBlock(1);  // margins and padding around it
    b->Flags = uint8_t((b->Flags | ifInline) & ~ifBlock);
    b->AddText("ab", 0, false, -1);
    d.Root.AddText("y", 0, false, -1);
    d.Layout(300);
    TRFSides ins = d.Styles->GetParaStyle(1).Insets();
    EXPECT_EQ(b->Line, 0);
    EXPECT_EQ(b->X, d.Width("x"));
    EXPECT_EQ(b->Width, d.Width("ab") + ins.Left + ins.Right);
    EXPECT_EQ(b->GetFitWidth(0), b->Width);
    EXPECT_EQ(b->GetNaturalWidth(), b->Width);
    TRFIText* y = TextAt(&d.Root, 2);
    EXPECT_EQ(y->Line, 0);
    EXPECT_EQ(y->DrawLines[0].XOffset, b->X + b->Width);
    // The block stands on the baseline; the text's descent stays below it.
    const TRFTextStyle& ts = d.Styles->GetTextStyle(0);
    EXPECT_EQ(d.Root.Lines[0].Ascent, b->Height);
    EXPECT_EQ(d.Root.Lines[0].Height, b->Height + ts.Height - ts.Ascent);
    // Too narrow for the block next to x: it starts a line of its own.
    d.Layout(b->Width);
    EXPECT_EQ(b->Line, 1);
}
