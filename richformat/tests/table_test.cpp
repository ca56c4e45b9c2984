// Tables: grid building with spans, column widths, cell boxes, row heights.

#include "richformat/RFTable.h"
#include "richformat/tests/rf_fixture.h"

using namespace rftest;

class TableTest : public RFTest {};

TEST_F(TableTest, AddCellFillsTheGrid)
{
    TDoc d;
    TRFITable* t = d.Root.AddTable(0, 0);
    TRFITableCell* a = t->AddCell(1, 1);
    TRFITableCell* b = t->AddCell(1, 1);
    EXPECT_EQ(t->Rows, 1);
    EXPECT_EQ(t->Cols, 2);
    EXPECT_EQ(b->Col, 1);
    EXPECT_EQ(t->NextRowPos(), 1);  // NextRow was 0 < Rows
    TRFITableCell* c = t->AddCell(1, 1);
    EXPECT_EQ(c->Row, 1);
    EXPECT_EQ(c->Col, 0);
    EXPECT_EQ(t->GetCell(0, 0), a);
    EXPECT_EQ(t->GetCell(-1, 0), nullptr);
    EXPECT_EQ(t->GetCell(5, 0), nullptr);

    // A 2-column table: a (2,1) cell fills row 0; the next cell lands at
    // column 2 and widens the grid, new positions empty.
    TRFITable* u = d.Root.AddTable(2, 0);
    u->NextRow = 0;
    u->SetSize(2, 1, 0);
    u->AddCell(2, 1);
    TRFITableCell* x = u->AddCell(1, 1);
    EXPECT_EQ(x->Col, 2);
    EXPECT_EQ(u->Cols, 3);

    // A row span makes the next row skip its column.
    TRFITable* v = d.Root.AddTable(0, 0);
    TRFITableCell* tall = v->AddCell(1, 2);
    v->AddCell(1, 1);
    v->NextRowPos();
    TRFITableCell* next = v->AddCell(1, 1);
    EXPECT_EQ(next->Col, 1);
    EXPECT_EQ(v->GetCell(0, 1), tall);
    // A created table gets its cells and starts adding below them.
    TRFITable* w = d.Root.AddTable(3, 2);
    EXPECT_EQ(w->GetCount(), 6);
    EXPECT_EQ(w->NextRow, 2);
    EXPECT_EQ(w->GetCell(2, 1)->Row, 1);
}

// A table of one row whose cells need the given widths (a picture-free
// way: a rule of fixed size inside each cell is not possible, so the cells
// get a minimum through their text's fit width).
static TRFITable* RowOfNeeds(TDoc& d, const std::vector<std::string>& texts)
{
    TRFITable* t = d.Root.AddTable(int(texts.size()), 1);
    t->BorderWidth = 0;
    t->CellPadding = 0;
    t->CellSpacing = 0;
    for (size_t i = 0; i < texts.size(); ++i)
        t->GetCell(int(i), 0)->AddText(texts[i], 0, false, -1);
    return t;
}

TEST_F(TableTest, ColumnsFromNeedsScaledToTheWidth)
{
    TDoc d;
    d.Root.ParaStyle = d.BareBlock();
    TRFITable* t = RowOfNeeds(d, {"a", "bb", "c"});
    int a = d.Width("a"), b = d.Width("bb"), c = d.Width("c");
    // Needs 50/100/50 in 400 give 100/200/100: check the rule with the
    // real needs.
    int avail = 400;
    EXPECT_EQ(t->ComputeColumns(avail), avail);
    long long sum = a + b + c;
    int w2 = int(avail * (long long)c / sum);
    int w1 = int((avail - w2) * (long long)b / (sum - c));
    EXPECT_EQ(t->ColWidths[2], w2);
    EXPECT_EQ(t->ColWidths[1], w1);
    EXPECT_EQ(t->ColWidths[0], avail - w1 - w2);
    // Fixed needs through cell widths: 50, 100, 50 pixels.
    TRFITable* f = d.Root.AddTable(3, 1);
    int needs[] = {50, 100, 50};
    for (int i = 0; i < 3; ++i)
        f->GetCell(i, 0)->CellWidth = MakeRFSize(1, needs[i]);
    f->ComputeColumns(400);
    EXPECT_EQ(f->ColWidths, (std::vector<int>{100, 200, 100}));
    // A table of width 50 % still spans all of it.
    f->TableWidth = MakeRFSize(2, 50);
    EXPECT_EQ(f->ComputeColumns(400), 400);
    int total = 0;
    for (int w : f->ColWidths)
        total += w;
    EXPECT_EQ(total, 400);
    // One cell of 100 pixels: its column is 100 before scaling.
    TRFITable* g = d.Root.AddTable(2, 1);
    g->TableWidth = MakeRFSize(1, 300);
    g->GetCell(0, 0)->CellWidth = MakeRFSize(1, 100);
    g->ComputeColumns(300);
    EXPECT_EQ(g->ColNeeds[0], 100);
}

TEST_F(TableTest, SpansAndLayout)
{
    TDoc d;
    d.Root.ParaStyle = d.BareBlock();
    TRFITable* t = d.Root.AddTable(0, 0);
    TRFITableCell* wide = t->AddCell(2, 1);
    TRFITableCell* tall = t->AddCell(1, 2);
    t->NextRowPos();
    TRFITableCell* a = t->AddCell(1, 1);
    TRFITableCell* b = t->AddCell(1, 1);
    wide->AddText("wide", 0, false, -1);
    tall->AddText("tall\ntall\ntall\ntall", 0, false, -1);
    a->AddText("a", 0, false, -1);
    b->AddText("b", 0, false, -1);
    b->VAlign = 2;
    t->GetCell(0, 0)->CellWidth = MakeRFSize(1, 100);
    wide->CellWidth = 0;
    d.Layout(400);
    EXPECT_EQ(t->Width, 400);
    EXPECT_EQ(t->SpanWidth(wide), t->ColWidths[0] + t->ColWidths[1]);
    TRect rw, rt, ra, rb;
    wide->GetBounds(false, rw);
    tall->GetBounds(false, rt);
    a->GetBounds(false, ra);
    b->GetBounds(false, rb);
    EXPECT_EQ(ra.Left, rw.Left);
    EXPECT_EQ(rb.Left, ra.Left + a->Width);
    EXPECT_EQ(rt.Left, rw.Left + wide->Width);
    // The spanning cell reaches the bottom of row 1, as do a and b.
    EXPECT_EQ(rt.Top + tall->Height, ra.Top + a->Height);
    EXPECT_EQ(a->Height, b->Height);
    // b is middle-aligned: its text sits in the middle of its height.
    TRect tb = TextAt(b, 0)->GetRowRect(0);
    TRFSides ins = b->GetInsets();
    int content = b->Height - ins.Top - ins.Bottom;
    int free = content - tb.Height();
    EXPECT_NEAR(tb.Top - (rb.Top + ins.Top), free / 2, 1);
    EXPECT_GT(free, 10);
    // The table's height holds its rows and insets.
    TRFSides ti = t->GetInsets();
    EXPECT_EQ(t->Height, ti.Top + ti.Bottom + t->RowTops[2]);
}

TEST_F(TableTest, CellBoxes)
{
    TDoc d;
    TRFITable* t = d.Root.AddTable(1, 1);
    TRFITableCell* c = t->GetCell(0, 0);
    TRFParaStyle st;
    EXPECT_TRUE(t->GetParaStyle(st));
    EXPECT_EQ(st.Borders.Left, 1);
    EXPECT_EQ(st.Padding.Right, 2);
    EXPECT_TRUE(c->GetParaStyle(st));
    EXPECT_EQ(st.BorderStyle, 2);  // raised table, sunken cells
    EXPECT_EQ(st.Margins.Left, 2);
    EXPECT_EQ(st.Margins.Right, 0);
    EXPECT_EQ(st.Padding.Top, 2);
    t->BorderWidth = 0;
    t->CellPadding = 0;
    EXPECT_FALSE(t->GetParaStyle(st));
    EXPECT_FALSE(c->GetParaStyle(st));
    EXPECT_EQ(c->GetInsets().Left, 0);
    c->Background = clYellow;
    EXPECT_TRUE(c->GetParaStyle(st));
    EXPECT_EQ(st.Padding.Left, 0);
    EXPECT_EQ(st.Background, clYellow);
    TRFITableCell loose(nullptr);
    EXPECT_FALSE(loose.GetParaStyle(st));
}
