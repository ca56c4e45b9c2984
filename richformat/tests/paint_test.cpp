// Painting: boxes and borders, the selection in rows and tab runs, and
// which children get painted.

#include "richformat/RFTable.h"
#include "richformat/tests/rf_fixture.h"

using namespace rftest;

class PaintTest : public RFTest {};

static TRFPaintContext Ctx(TDoc& d, int w, int h, int selStart = 0, int selLength = 0)
{
    TRFPaintContext pc;
    pc.Width = w;
    pc.Height = h;
    pc.SelStart = selStart;
    pc.SelLength = selLength;
    pc.Styles = d.Styles.get();
    return pc;
}

static void Fill(TBitmap& bmp, TColor c)
{
    bmp.Canvas()->Brush->Style = bsSolid;
    bmp.Canvas()->Brush->Color = c;
    bmp.Canvas()->FillRect(Rect(0, 0, bmp.Width(), bmp.Height()));
}

TEST_F(PaintTest, BlendAndOverlap)
{
    EXPECT_EQ(BlendColor(0x808080, 0xFFFFFF, 70), RGB(217, 217, 217));
    EXPECT_EQ(BlendColor(0x808080, clBlack, 27), RGB(93, 93, 93));
    EXPECT_EQ(BlendColor(clRed, clBlue, 100), clBlue);
    struct Row { int as, al, bs, bl, res, os, ol; } rows[] = {
        {5, -1, 0, 3, -1, 0, 0}, {5, 3, 0, 5, -1, 0, 0}, {5, 3, 8, 2, -2, 0, 0},
        {5, 3, 5, 3, 1, 0, 0},   {5, 3, 6, 1, 1, 0, 0},  {5, 3, 3, 4, 0, 5, 2},
        {5, 3, 7, 5, 0, 7, 1},   {0, 10, 2, 3, 1, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.as << "," << r.al << " / " << r.bs << "," << r.bl);
        int s = 0, l = 0;
        EXPECT_EQ(RangeOverlap(r.as, r.al, r.bs, r.bl, &s, &l), r.res);
        if (r.res == 0) {
            EXPECT_EQ(s, r.os);
            EXPECT_EQ(l, r.ol);
        }
    }
}

TEST_F(PaintTest, BorderWithoutColourOnlyMovesContent)
{
    TBitmap bmp(40, 40);
    Fill(bmp, clWhite);
    TRFParaStyle st;
    st.Borders = {3, 3, 3, 3};
    st.Background = clYellow;
    DrawBox(bmp.Canvas(), Rect(0, 0, 40, 40), st);
    EXPECT_EQ(bmp.Canvas()->Pixel(1, 1), clWhite);
    EXPECT_EQ(bmp.Canvas()->Pixel(2, 20), clWhite);
    EXPECT_EQ(bmp.Canvas()->Pixel(3, 3), clYellow);
    EXPECT_EQ(bmp.Canvas()->Pixel(36, 36), clYellow);
    EXPECT_EQ(bmp.Canvas()->Pixel(37, 37), clWhite);
    // Flat sides in a colour, then margins.
    Fill(bmp, clWhite);
    st.BorderColor = clRed;
    st.Margins = {2, 2, 2, 2};
    DrawBox(bmp.Canvas(), Rect(0, 0, 40, 40), st);
    EXPECT_EQ(bmp.Canvas()->Pixel(1, 20), clWhite);
    EXPECT_EQ(bmp.Canvas()->Pixel(2, 20), clRed);
    EXPECT_EQ(bmp.Canvas()->Pixel(4, 20), clRed);
    EXPECT_EQ(bmp.Canvas()->Pixel(5, 20), clYellow);
    EXPECT_EQ(bmp.Canvas()->Pixel(20, 37), clRed);
    EXPECT_EQ(bmp.Canvas()->Pixel(37, 20), clRed);
}

TEST_F(PaintTest, ThreeDimensionalEdges)
{
    TColor light = BlendColor(0x808080, 0xFFFFFF, 70);
    TColor dark = BlendColor(0x808080, clBlack, 27);
    for (int width : {1, 3}) {
        for (int style : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "width " << width << " style " << style);
            TBitmap bmp(30, 20);
            Fill(bmp, clWhite);
            TRFParaStyle st;
            st.BorderStyle = uint8_t(style);
            st.Borders = {width, width, width, width};
            st.BorderColor = 0x808080;
            st.Background = clAqua;
            DrawBox(bmp.Canvas(), Rect(0, 0, 30, 20), st);
            TColor tl = style == 1 ? light : dark;
            TColor br = style == 1 ? dark : light;
            TCanvas* c = bmp.Canvas();
            EXPECT_EQ(c->Pixel(0, 10), tl);   // left
            EXPECT_EQ(c->Pixel(15, 0), tl);   // top
            EXPECT_EQ(c->Pixel(29, 10), br);  // right
            EXPECT_EQ(c->Pixel(15, 19), br);  // bottom
            // A wide edge shows one pixel less than its width.
            int in = width == 1 ? 1 : width - 1;
            EXPECT_EQ(c->Pixel(in - 1, 10), tl);
            EXPECT_EQ(c->Pixel(in, 10), clAqua);
            EXPECT_EQ(c->Pixel(29 - in, 10), clAqua);
            EXPECT_EQ(c->Pixel(30 - in, 10), br);
        }
    }
}

TEST_F(PaintTest, SelectionInThreePiecesLinesUp)
{
    TDoc d;
    d.Root.ParaStyle = d.BareBlock();
    d.Root.AddText("abcdefgh", 0, false, -1);
    d.Layout(300);
    d.Host.Focused = true;
    int h = d.Root.Height;
    auto paint = [&](int s, int l) {
        TBitmap bmp(120, h);
        Fill(bmp, clWhite);
        d.Root.Paint(bmp.Canvas(), Ctx(d, 120, h, s, l));
        return bmp.Image().copy();
    };
    QImage plain = paint(0, 0);
    QImage sel = paint(3, 2);  // "de"
    int x0 = d.Width("abc"), x1 = d.Width("abcde");
    TColor hl = ColorToRGB(clHighlight);
    // The selection background covers exactly the selected characters.
    EXPECT_EQ(uitest::PixelAt(sel, x0, 1), hl);
    EXPECT_EQ(uitest::PixelAt(sel, x1 - 1, 1), hl);
    EXPECT_EQ(uitest::PixelAt(sel, x0 - 1, 1), clWhite);
    EXPECT_EQ(uitest::PixelAt(sel, x1, 1), clWhite);
    // Outside the selection the pixels are those of the plain drawing.
    int diff = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 120; ++x)
            if ((x < x0 || x >= x1) && plain.pixel(x, y) != sel.pixel(x, y))
                ++diff;
    EXPECT_EQ(diff, 0);
    // Without focus: button face.
    d.Host.Focused = false;
    QImage inactive = paint(3, 2);
    EXPECT_EQ(uitest::PixelAt(inactive, x0, 1), ColorToRGB(clBtnFace));
}

TEST_F(PaintTest, TabRunPaintsOnlyItsSelectedPart)
{
    TDoc d;
    d.Root.ParaStyle = d.BareBlock();
    d.Root.AddText("ab\t\t\tc", 0, false, -1);
    d.Layout(400);
    d.Host.Focused = true;
    auto* tab = dynamic_cast<TRFITabulation*>(d.Root.GetItem(1));
    ASSERT_NE(tab, nullptr);
    int h = d.Root.Height;
    int left = tab->GetLeft();
    TColor hl = ColorToRGB(clHighlight);
    // From the second tab to the end of the run.
    TBitmap bmp(400, h);
    Fill(bmp, clWhite);
    TRFPaintContext pc = Ctx(d, 400, h, tab->TextPos + 1, 2);
    tab->Paint(bmp.Canvas(), pc);
    TCanvas* c = bmp.Canvas();
    EXPECT_EQ(c->Pixel(left + tab->FirstWidth - 1, 2), clWhite);
    EXPECT_EQ(c->Pixel(left + tab->FirstWidth, 2), hl);
    EXPECT_EQ(c->Pixel(left + tab->TotalWidth - 1, 2), hl);
    EXPECT_EQ(c->Pixel(left + tab->TotalWidth, 2), clWhite);
    // Not selected: nothing at all.
    Fill(bmp, clWhite);
    tab->Paint(bmp.Canvas(), Ctx(d, 400, h, 0, 2));
    EXPECT_EQ(c->Pixel(left + 1, 2), clWhite);
}

// An item that counts its paints and can raise while painting.
class TProbeItem : public TRFItem {
public:
    TProbeItem(TRFItems* owner, bool raise) : TRFItem(owner), Raise(raise) { Flags |= ifBlock; }
    int GetWidth() override { return 20; }
    int GetHeight() override { return 30; }
    void Paint(TCanvas*, const TRFPaintContext&) override
    {
        ++Painted;
        if (Raise)
            throw std::runtime_error("broken item");
    }
    bool Raise;
    int Painted = 0;
};

TEST_F(PaintTest, OnlyVisibleChildrenPaintAndFailuresStayLocal)
{
    TDoc d;
    d.Root.ParaStyle = d.BareBlock();
    std::vector<TProbeItem*> items;
    for (int i = 0; i < 100; ++i) {
        auto* p = new TProbeItem(&d.Root, i == 3);
        d.Root.AddItem(p);
        items.push_back(p);
    }
    d.Layout(100);
    TBitmap bmp(100, 100);
    TRFPaintContext pc = Ctx(d, 100, 100);
    pc.OriginY = 60;  // items 2..5 meet rows 60..159
    d.Root.Paint(bmp.Canvas(), pc);
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i]->Painted, i >= 2 && i <= 5 ? 1 : 0);
    }
}
