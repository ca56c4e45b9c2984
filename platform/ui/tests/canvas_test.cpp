// Canvas drawing by the GDI rules, DrawText layout and image lists.

#include "platform/ui/tests/ui_harness.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>

#include "platform/core/cp1251.h"
#include "platform/ui/graphics.h"
#include "platform/ui/qtglue.h"

using uitest::PixelAt;

namespace {

// gtest builds a new fixture for each test, so a test may resize or repaint bmp without affecting
// the next. Each one starts with 24 x 24 white pixels.
class CanvasTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        bmp.SetSize(24, 24);
        // The brush stays white after SetUp; the pen is not set here, so tests that draw lines
        // choose its colour themselves.
        bmp.Canvas()->Brush->Color = clWhite;
        bmp.Canvas()->FillRect(Rect(0, 0, 24, 24));
    }
    TBitmap bmp;
};

TEST_F(CanvasTest, LineToLeavesOutItsEndPixel)
{
    // Lines run both ways to show that the pixel left out is the one given to LineTo, not the one
    // with the larger coordinate. From (10, 7) to (2, 7), columns 10 down to 3 are drawn and
    // column 2 stays white.
    struct Row {
        const char* name;
        TPoint from, to;
        TPoint lastDrawn;   // must be black
        TPoint endPixel;    // must stay white
    };
    const Row rows[] = {
        {"one pixel long", {5, 5}, {6, 5}, {5, 5}, {6, 5}},
        {"horizontal right", {2, 5}, {10, 5}, {9, 5}, {10, 5}},
        {"horizontal left", {10, 7}, {2, 7}, {3, 7}, {2, 7}},
        {"vertical down", {4, 2}, {4, 12}, {4, 11}, {4, 12}},
        {"vertical up", {6, 12}, {6, 2}, {6, 3}, {6, 2}},
        {"diagonal", {2, 14}, {8, 20}, {7, 19}, {8, 20}},
        {"diagonal back", {20, 20}, {14, 14}, {15, 15}, {14, 14}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TCanvas* c = bmp.Canvas();
        // The rows share pixels, so the bitmap is cleared for each: (6, 5) must stay white in the
        // first row and is drawn in the second.
        c->Brush->Color = clWhite;
        c->FillRect(Rect(0, 0, 24, 24));
        c->Pen->Color = clBlack;
        c->MoveTo(r.from.X, r.from.Y);
        c->LineTo(r.to.X, r.to.Y);
        EXPECT_EQ(PixelAt(bmp, r.from.X, r.from.Y), clBlack);
        EXPECT_EQ(PixelAt(bmp, r.lastDrawn.X, r.lastDrawn.Y), clBlack);
        EXPECT_EQ(PixelAt(bmp, r.endPixel.X, r.endPixel.Y), clWhite);
        // The pen still moves to the pixel it left out. A following LineTo starts there and paints
        // it, so joined lines have no gaps.
        EXPECT_EQ(c->PenPos(), r.to);
    }
    // A line to the pen's own position draws nothing.
    TCanvas* c = bmp.Canvas();
    c->Brush->Color = clWhite;
    c->FillRect(Rect(0, 0, 24, 24));
    c->MoveTo(3, 3);
    c->LineTo(3, 3);
    EXPECT_EQ(PixelAt(bmp, 3, 3), clWhite);
}

TEST_F(CanvasTest, OnePixelLinesStaySolidOnAScaledScreen)
{
    // A canvas painting a window of a scaled screen: one of its pixels is
    // scale x scale device pixels, and a one-pixel line covers them all
    // (a dotted line here was the fault).
    struct Row {
        const char* name;
        TPoint from, to;
        int pixels;  // pixels of the canvas's own scale the line covers
    };
    // With the end pixel left out, a line covers as many pixels as its longer span. From (3, 1) to
    // (6, 13) the spans are 3 and 12, which gives 12.
    const Row rows[] = {
        {"diagonal", {2, 2}, {12, 12}, 10},
        {"steep", {3, 1}, {6, 13}, 12},
        {"flat", {1, 4}, {15, 8}, 14},
        {"horizontal", {2, 9}, {14, 9}, 12},
    };
    for (int scale : {1, 2, 3}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << r.name << " at scale " << scale);
            QImage img(20 * scale, 20 * scale, QImage::Format_RGB32);
            // The ratio is set before the painter opens, so the canvas works in 20 x 20 units at
            // each scale while the image holds the device pixels.
            img.setDevicePixelRatio(scale);
            img.fill(Qt::white);
            {
                // The inner block ends the painter before the image is read. The canvas only
                // borrows the painter, so it is detached while that still exists.
                QPainter p(&img);
                TCanvas c;
                c.Attach(&p);
                c.Pen->Color = clBlack;
                c.MoveTo(r.from.X, r.from.Y);
                c.LineTo(r.to.X, r.to.Y);
                c.Detach();
            }
            int dark = 0;
            // A pixel counts as dark when its red channel is below half, and the comparison adds 0
            // or 1.
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    dark += qRed(img.pixel(x, y)) < 128;
            // The diagonal at scale 3 must give 10 * 9 = 90 dark pixels. Gaps would give fewer, a
            // thicker line more.
            EXPECT_EQ(dark, r.pixels * scale * scale);
            // Every device pixel of the line's first canvas pixel is drawn.
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                    EXPECT_LT(qRed(img.pixel(r.from.X * scale + dx, r.from.Y * scale + dy)), 128);
        }
    }
}

TEST_F(CanvasTest, ShapesKeepRightAndBottomEdgesOut)
{
    TCanvas* c = bmp.Canvas();
    c->Pen->Color = clBlack;
    c->Brush->Color = clRed;
    // The outline lies inside the rectangle: columns 2 to 9 and rows 2 to 7 are covered, the
    // border by the pen and the rest by the brush.
    c->Rectangle(2, 2, 10, 8);
    struct Probe {
        const char* name;
        int x, y;
        TColor color;
    };
    const Probe probes[] = {
        {"top-left corner", 2, 2, clBlack},      {"bottom-right corner", 9, 7, clBlack},
        {"past the right edge", 10, 5, clWhite}, {"past the bottom edge", 5, 8, clWhite},
        {"inside", 5, 5, clRed},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(PixelAt(bmp, p.x, p.y), p.color);
    }

    c->Brush->Color = clBlue;
    c->FillRect(Rect(12, 12, 16, 16));
    EXPECT_EQ(PixelAt(bmp, 12, 12), clBlue);
    EXPECT_EQ(PixelAt(bmp, 15, 15), clBlue);
    EXPECT_EQ(PixelAt(bmp, 16, 15), clWhite);

    c->Brush->Color = clLime;
    // The frame takes the brush's colour, not the pen's, which is still black here. It is one
    // pixel wide and runs over columns 17 to 22 and rows 2 to 7.
    c->FrameRect(Rect(17, 2, 23, 8));
    EXPECT_EQ(PixelAt(bmp, 17, 2), clLime);
    EXPECT_EQ(PixelAt(bmp, 22, 7), clLime);
    EXPECT_EQ(PixelAt(bmp, 19, 4), clWhite);  // a frame only

    // A system colour is drawn as its fixed RGB value.
    c->Brush->Color = clBtnFace;
    c->FillRect(Rect(0, 20, 4, 24));
    EXPECT_EQ(PixelAt(bmp, 1, 21), ColorToRGB(clBtnFace));
    EXPECT_EQ(ColorToRGB(clBtnFace), TColor(0xC8D0D4));
    // Plain colours pass through unchanged, which is why the tests can compare PixelAt with clRed
    // directly, while system colours go through ColorToRGB first.
    EXPECT_EQ(ColorToRGB(clRed), clRed);
}

TEST_F(CanvasTest, PolygonAndEllipseFillTheirInside)
{
    TCanvas* c = bmp.Canvas();
    c->Pen->Color = clBlack;
    c->Brush->Color = clRed;
    // The long side runs along x + y = 14, so (4, 4) is inside the triangle and (11, 11) is well
    // beyond it.
    c->Polygon({{2, 2}, {12, 2}, {2, 12}});
    EXPECT_EQ(PixelAt(bmp, 4, 4), clRed);
    EXPECT_EQ(PixelAt(bmp, 11, 11), clWhite);
    c->Ellipse(12, 12, 22, 22);
    EXPECT_EQ(PixelAt(bmp, 17, 17), clRed);
    EXPECT_EQ(PixelAt(bmp, 12, 12), clWhite);  // corners stay out
}

TEST_F(CanvasTest, TextOutFillsItsCellWithASolidBrushOnly)
{
    TCanvas* c = bmp.Canvas();
    // The canvas pointer was taken before the resize and stays in use after it. The new area is
    // painted white before any probe.
    bmp.SetSize(120, 30);
    c->Brush->Color = clWhite;
    c->FillRect(Rect(0, 0, 120, 30));
    c->Font->SetColor(clBlack);
    TSize ext = c->TextExtent("W");
    ASSERT_GT(ext.cx, 0);
    ASSERT_GT(ext.cy, 0);
    c->Brush->Color = clYellow;
    c->TextOut(0, 0, "W");
    // The cell's bottom-left corner is below the glyph: background colour.
    EXPECT_EQ(PixelAt(bmp, 0, ext.cy - 1), clYellow);
    // TextOut moves the pen to the end of the text: starting from x = 0, it stands at the text's
    // width.
    EXPECT_EQ(c->PenPos().X, ext.cx);
    // With a clear brush only the glyph is painted, so the same corner of the second cell keeps
    // the white beneath it.
    c->Brush->Style = bsClear;
    c->TextOut(60, 0, "W");
    EXPECT_EQ(PixelAt(bmp, 60, ext.cy - 1), clWhite);
}

TEST_F(CanvasTest, DrawTextLayoutFollowsTheFlags)
{
    TCanvas* c = bmp.Canvas();
    // Widths and heights are measured, not written as numbers, so the expectations hold for
    // whichever font is in use.
    const int wide = c->TextWidth("abcdefghij");
    const int lineH = c->TextHeight("Ay");
    struct Row {
        const char* name;
        std::string text;
        int width;
        unsigned flags;
        std::vector<std::string> lines;
    };
    // Empty text still gives one empty line, not an empty list. Under DT_SINGLELINE a line break
    // becomes one space. The tab after "a" is filled up to column 8, so seven spaces stand before
    // "b".
    const Row rows[] = {
        {"empty", "", 100, DT_SINGLELINE, {""}},
        {"fits, no ellipsis", "abc", wide, DT_SINGLELINE | DT_END_ELLIPSIS, {"abc"}},
        {"prefix taken out", "&File", 100, DT_SINGLELINE, {"File"}},
        {"double ampersand", "a&&b", 100, DT_SINGLELINE, {"a&b"}},
        {"no prefix keeps it", "&File", 100, DT_SINGLELINE | DT_NOPREFIX, {"&File"}},
        {"line breaks", "one\r\ntwo\nthree", 1000, 0, {"one", "two", "three"}},
        {"single line joins", "one\ntwo", 1000, DT_SINGLELINE, {"one two"}},
        {"tabs expand", "a\tb", 1000, DT_EXPANDTABS | DT_SINGLELINE, {"a       b"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(c->TextLayout(r.text, Rect(0, 0, r.width, 100), r.flags), r.lines);
    }

    // End ellipsis: cut so that the line with "..." fits.
    {
        SCOPED_TRACE("end ellipsis");
        // The width is taken from the wanted result, so exactly five letters and the dots fit.
        int w = c->TextWidth("abcde...");
        auto lines = c->TextLayout("abcdefghijklmnop", Rect(0, 0, w, 20),
                                   DT_SINGLELINE | DT_END_ELLIPSIS);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "abcde...");
        EXPECT_LE(c->TextWidth(lines[0]), w);
    }
    // The end ellipsis keeps the longest prefix that fits with "...", for
    // short texts, Cyrillic ones and a name of 60,000 characters alike.
    {
        // W gives one byte per Cyrillic letter, so the sizes and substr calls below count
        // characters and cannot cut one in half.
        const std::string cyr = W("Торговая площадка Московской биржи");
        std::string huge;
        // Each round adds four characters, three letters and a digit, so the text reaches 60,000
        // after 15,000 rounds.
        for (int i = 0; huge.size() < 60000; ++i)
            huge += W("Имя") + std::to_string(i % 10);
        struct ERow {
            const char* name;
            std::string text;
            int width;
        };
        const ERow erows[] = {
            {"nothing fits but the dots", "abcdef", c->TextWidth("...")},
            {"one character", "abcdef", c->TextWidth("a...")},
            {"Cyrillic", cyr, c->TextWidth(W("Торговая пл..."))},
            {"60,000 characters", huge, 300},
        };
        for (const ERow& r : erows) {
            SCOPED_TRACE(r.name);
            auto lines = c->TextLayout(r.text, Rect(0, 0, r.width, 20), DT_SINGLELINE | DT_END_ELLIPSIS);
            ASSERT_EQ(lines.size(), 1u);
            const std::string& out = lines[0];
            // The size is unsigned, so size() - 3 would wrap round on a shorter string; the
            // assertion stops the test before that.
            ASSERT_GE(out.size(), 3u);
            EXPECT_EQ(out.substr(out.size() - 3), "...");
            const std::string kept = out.substr(0, out.size() - 3);
            EXPECT_EQ(r.text.compare(0, kept.size(), kept), 0);
            EXPECT_LE(c->TextWidth(out), r.width);
            // One character more would not fit.
            if (kept.size() + 1 < r.text.size()) {
                EXPECT_GT(c->TextWidth(r.text.substr(0, kept.size() + 1) + "..."), r.width);
            }
        }
    }
    // Path ellipsis keeps the file name and cuts the folders.
    {
        SCOPED_TRACE("path ellipsis");
        std::string path = "C:\\Program Files\\Company\\kyv\\settings.ini";
        int w = c->TextWidth("C:\\Pro...\\settings.ini");
        auto lines = c->TextLayout(path, Rect(0, 0, w, 20), DT_SINGLELINE | DT_PATH_ELLIPSIS);
        ASSERT_EQ(lines.size(), 1u);
        // How many characters of the folders remain is left open; only the unbroken file name
        // after the dots and the fit are required.
        EXPECT_NE(lines[0].find("...\\settings.ini"), std::string::npos) << lines[0];
        EXPECT_LE(c->TextWidth(lines[0]), w);
    }
    // Word break: every line fits, no word is split, blanks at breaks go.
    {
        SCOPED_TRACE("word break");
        // The width is that of the wider expected line, so both lines fit, while a third word
        // would not fit on the first.
        int w = std::max(c->TextWidth("alpha bravo"), c->TextWidth("charlie delta"));
        auto lines = c->TextLayout("alpha bravo charlie delta", Rect(0, 0, w, 100), DT_WORDBREAK);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "alpha bravo");
        EXPECT_EQ(lines[1], "charlie delta");
    }
    {
        SCOPED_TRACE("word longer than the line stays whole");
        // The long word is wider than the rectangle. It gets a line to itself and runs over
        // instead of being split, and "b" starts a third line.
        auto lines = c->TextLayout("a verylongword b", Rect(0, 0, c->TextWidth("a v"), 100),
                                   DT_WORDBREAK);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1], "verylongword");
    }
    // CALCRECT: the rectangle of the wrapped text.
    {
        SCOPED_TRACE("calcrect");
        int w = c->TextWidth("alpha bravo") + 2;
        // The rectangle comes in with no height and two pixels too wide. DT_CALCRECT sets the
        // bottom from the two lines and pulls the right side in to the widest of them, while left
        // and top stay.
        TRect r = Rect(10, 20, 10 + w, 20);
        int h = c->DrawText("alpha bravo charlie", r, DT_WORDBREAK | DT_CALCRECT);
        EXPECT_EQ(h, 2 * lineH);
        EXPECT_EQ(r.Left, 10);
        EXPECT_EQ(r.Top, 20);
        EXPECT_EQ(r.Bottom, 20 + 2 * lineH);
        EXPECT_EQ(r.Right, 10 + c->TextWidth("alpha bravo"));
        // A single line does not wrap, so even an empty rectangle grows to the full width and
        // height of the text.
        TRect single = Rect(0, 0, 0, 0);
        c->DrawText("abcdefghij", single, DT_SINGLELINE | DT_CALCRECT);
        EXPECT_EQ(single.Right, wide);
        EXPECT_EQ(single.Bottom, lineH);
    }
    // Vertical centring answers the offset to the text's bottom.
    {
        SCOPED_TRACE("vcenter result");
        // The rectangle has 10 pixels to spare. Centring puts 5 of them above the text, so the
        // result is 5 + lineH; DT_BOTTOM puts all 10 there.
        TRect r = Rect(0, 0, 100, lineH + 10);
        EXPECT_EQ(c->DrawText("x", r, DT_SINGLELINE | DT_VCENTER), 5 + lineH);
        r = Rect(0, 0, 100, lineH + 10);
        EXPECT_EQ(c->DrawText("x", r, DT_SINGLELINE | DT_BOTTOM), 10 + lineH);
    }
}

TEST_F(CanvasTest, DrawTextClipsToItsRectangle)
{
    TCanvas* c = bmp.Canvas();
    bmp.SetSize(60, 20);
    c->Brush->Color = clWhite;
    c->FillRect(Rect(0, 0, 60, 20));
    c->Brush->Style = bsClear;
    c->Font->SetColor(clBlack);
    c->Font->SetHeight(-16);
    TRect r = Rect(0, 0, 10, 20);
    // Eight wide letters at this height need far more than 10 pixels, so text that was not clipped
    // would reach the columns to the right.
    c->DrawText("WWWWWWWW", r, DT_SINGLELINE);
    // Both flags are needed: outside alone would also stay false if nothing had been drawn. The
    // conditional expression in the loop chooses which flag is set.
    bool inside = false, outside = false;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x)
            if (PixelAt(bmp, x, y) != clWhite)
                (x < 10 ? inside : outside) = true;
    EXPECT_TRUE(inside);
    EXPECT_FALSE(outside);
}

TEST_F(CanvasTest, CharsThatFitAndCp1251Text)
{
    TCanvas* c = bmp.Canvas();
    std::string text = W("Привет");
    ASSERT_EQ(text.size(), 6u);
    // The widths are running totals from the start of the text. They are filled for all six
    // characters even when none fits, and each call must replace the earlier contents, since the
    // vector is reused.
    std::vector<int> widths;
    int all = c->TextWidth(text);
    struct Row {
        const char* name;
        int maxWidth;
        int fit;
    };
    // The last letter ends at exactly all, so a limit of all fits six and one pixel less fits
    // five.
    const Row rows[] = {
        {"nothing", 0, 0},
        {"all", all, 6},
        {"more than all", all + 50, 6},
        {"one short", all - 1, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(c->TextFitCount(text, r.maxWidth, &widths), r.fit);
        ASSERT_EQ(widths.size(), 6u);
        EXPECT_EQ(widths.back(), all);
    }
    EXPECT_GT(c->TextWidth(text), c->TextWidth(W("Приве")));
}

TEST_F(CanvasTest, ImageListDrawsMaskedPictures)
{
    // Two 8 x 8 frames on fuchsia: a red square in frame 0, blue in frame 1.
    TBitmap strip(16, 8);
    TCanvas* sc = strip.Canvas();
    sc->Brush->Color = clFuchsia;
    sc->FillRect(Rect(0, 0, 16, 8));
    sc->Brush->Color = clRed;
    // Both squares cover columns and rows 2 to 5 of their own frame; the second frame starts at x
    // = 8, hence the 10 to 14 below.
    sc->FillRect(Rect(2, 2, 6, 6));
    sc->Brush->Color = clBlue;
    sc->FillRect(Rect(10, 2, 14, 6));

    TImageList list;
    // The size comes first because it decides how a strip is cut: 16 pixels at 8 each give two
    // frames. AddMasked answers the index of the first one.
    list.SetSize(8, 8);
    EXPECT_EQ(list.AddMasked(&strip, clFuchsia), 0);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.AddMasked(nullptr, clFuchsia), -1);

    struct Row {
        const char* name;
        int index;
        bool enabled;
        TColor inside;      // at the square
        TColor background;  // where the mask colour was
    };
    // An index out of range draws nothing and does not throw, so both probes stay white.
    const Row rows[] = {
        {"first", 0, true, clRed, clWhite},
        {"last", 1, true, clBlue, clWhite},
        {"past the end", 2, true, clWhite, clWhite},
        {"negative", -1, true, clWhite, clWhite},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TCanvas* c = bmp.Canvas();
        c->Brush->Color = clWhite;
        c->FillRect(Rect(0, 0, 24, 24));
        list.Draw(c, 4, 4, r.index, r.enabled);
        // The frame is drawn at (4, 4), so bitmap pixel (7, 7) is frame pixel (3, 3), inside the
        // square.
        EXPECT_EQ(PixelAt(bmp, 4 + 3, 4 + 3), r.inside);
        EXPECT_EQ(PixelAt(bmp, 4 + 0, 4 + 0), r.background);
    }
    // Disabled: grey, still masked.
    TCanvas* c = bmp.Canvas();
    // The brush is still white from the loop above, which used the same canvas.
    c->FillRect(Rect(0, 0, 24, 24));
    list.Draw(c, 4, 4, 0, false);
    TColor g = PixelAt(bmp, 7, 7);
    EXPECT_EQ(GetRValue(g), GetGValue(g));
    EXPECT_EQ(GetGValue(g), GetBValue(g));
    // White has equal channels too, so without this check a picture that was not drawn would pass
    // as grey.
    EXPECT_NE(g, clWhite);
    EXPECT_EQ(PixelAt(bmp, 4, 4), clWhite);

    // GetBitmap fills the transparent part with the background colour.
    list.SetBkColor(clLime);
    TBitmap out;
    ASSERT_TRUE(list.GetBitmap(1, &out));
    EXPECT_EQ(out.Width(), 8);
    EXPECT_EQ(PixelAt(out, 0, 0), clLime);
    EXPECT_EQ(PixelAt(out, 3, 3), clBlue);
    EXPECT_FALSE(list.GetBitmap(5, &out));
}

TEST_F(CanvasTest, BitmapsRoundTripThroughFilesAndPictures)
{
    std::string dir = std::string(KYV_SCREENSHOT_DIR) + "/../ui_test_files";
    // mkpath creates missing parent folders and also succeeds when the folder exists, so repeated
    // runs work.
    QDir().mkpath(QString::fromStdString(dir));
    TCanvas* c = bmp.Canvas();
    c->Brush->Color = clRed;
    // Only the left half is red, so the probes at x = 1 and x = 20 also show that the sides are
    // not swapped.
    c->FillRect(Rect(0, 0, 12, 24));
    std::string path = dir + "/probe.bmp";
    bmp.SaveToFile(path);

    TPicture pic;
    pic.LoadFromFile(path);
    // TPicture chooses its graphic by the content it loads: a TBitmap here, a TRasterImage for the
    // GIF and a TIcon for the icon file below.
    ASSERT_NE(dynamic_cast<TBitmap*>(pic.Graphic()), nullptr);
    EXPECT_EQ(pic.Width(), 24);
    EXPECT_EQ(PixelAt(*pic.Bitmap(), 1, 1), clRed);
    EXPECT_EQ(PixelAt(*pic.Bitmap(), 20, 1), clWhite);

    // A two-frame GIF (1 x 1, white then black, 100 ms each) keeps both
    // frames with their delays.
    const std::string frameHead("!\xf9\x04\x00\x0a\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00", 18);
    // The lengths are given because the data holds zero bytes, at which a string built from a bare
    // literal would end.
    std::string gif = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00", 19) +
                      frameHead + std::string("\x02\x02\x44\x01\x00", 5) + frameHead +
                      std::string("\x02\x02\x4c\x01\x00", 5) + ";";
    pic.LoadFromData(gif);
    auto* anim = dynamic_cast<TRasterImage*>(pic.Graphic());
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(anim->Format(), "gif");
    ASSERT_EQ(anim->FrameCount(), 2);
    struct Frame {
        int index;
        QRgb rgb;
        int delay;
    };
    for (const Frame& f : {Frame{0, 0xFFFFFF, 100}, Frame{1, 0x000000, 100}}) {
        SCOPED_TRACE(f.index);
        // The mask drops the alpha byte, so only the colour is compared.
        EXPECT_EQ(anim->Frame(f.index).pixel(0, 0) & 0xFFFFFF, f.rgb);
        EXPECT_EQ(anim->FrameDelay(f.index), f.delay);
    }
    EXPECT_TRUE(anim->Frame(2).isNull());
    // Cut-off data, data that is no picture and a missing file all raise the same exception type,
    // so one handler covers them.
    EXPECT_THROW(pic.LoadFromData(gif.substr(0, 12)), EInvalidGraphic);
    EXPECT_THROW(pic.LoadFromData("not a picture"), EInvalidGraphic);
    EXPECT_THROW(pic.LoadFromFile(dir + "/missing.bmp"), EInvalidGraphic);

    // An icon keeps its transparency through a file.
    TIcon icon;
    QImage face(16, 16, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it must be cleared before the opaque square at 4 to 11
    // is set.
    face.fill(Qt::transparent);
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x)
            face.setPixel(x, y, qRgba(0, 0, 255, 255));
    icon.AssignImage(face);
    icon.SaveToFile(dir + "/probe.ico");
    TIcon back;
    back.LoadFromFile(dir + "/probe.ico");
    EXPECT_EQ(back.Width(), 16);
    c->Brush->Color = clWhite;
    // The left half is still red from the bitmap test. It is cleared so that white at (1, 1) can
    // only mean the icon let the background through.
    c->FillRect(Rect(0, 0, 24, 24));
    c->Draw(0, 0, &back);
    EXPECT_EQ(PixelAt(bmp, 1, 1), clWhite);
    EXPECT_EQ(PixelAt(bmp, 6, 6), clBlue);
    pic.LoadFromFile(dir + "/probe.ico");
    EXPECT_NE(dynamic_cast<TIcon*>(pic.Graphic()), nullptr);

    // Transparent bitmaps draw without their transparent colour.
    TBitmap t(4, 4);
    t.Canvas()->Brush->Color = clFuchsia;
    t.Canvas()->FillRect(Rect(0, 0, 4, 4));
    t.Canvas()->Brush->Color = clBlue;
    t.Canvas()->FillRect(Rect(1, 1, 3, 3));
    // No colour is named: turning transparency on is enough, and the key is read from the picture
    // itself. The fuchsia border then lets white through at (0, 0).
    t.SetTransparent(true);
    EXPECT_EQ(t.TransparentColor(), clFuchsia);  // bottom-left pixel
    c->Brush->Color = clWhite;
    c->FillRect(Rect(0, 0, 24, 24));
    c->Draw(0, 0, &t);
    EXPECT_EQ(PixelAt(bmp, 0, 0), clWhite);
    EXPECT_EQ(PixelAt(bmp, 1, 1), clBlue);
}

// Little-endian fields of picture headers.
std::string Le16(unsigned v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
// The low half goes first, so 0x00010002 becomes the bytes 02 00 01 00.
std::string Le32(unsigned v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// A BMP header (file and info headers, 24 bits) announcing w x h pixels,
// with no pixel data after it.
std::string BmpHeader(unsigned w, unsigned h)
{
    // The two headers take 14 + 40 = 54 bytes. The same number serves as the file's size and as
    // the offset of the pixels, because none follow.
    return "BM" + Le32(54) + Le32(0) + Le32(54) + Le32(40) + Le32(w) + Le32(h) + Le16(1) +
           Le16(24) + Le32(0) + Le32(0) + Le32(2835) + Le32(2835) + Le32(0) + Le32(0);
}

// A GIF whose screen and image descriptor announce w x h pixels, with a
// two-colour table and no pixel data.
std::string GifHeader(unsigned w, unsigned h)
{
    // The lengths keep the zero bytes in the string. Screen and image announce the same size, so
    // both carry the oversized numbers.
    return "GIF89a" + Le16(w) + Le16(h) + std::string("\x80\x00\x00\xff\xff\xff\x00\x00\x00", 9) +
           "," + Le16(0) + Le16(0) + Le16(w) + Le16(h) + std::string(1, '\0');
}

TEST_F(CanvasTest, OversizedPicturesAreRefusedBeforeTheirPixels)
{
    struct Row {
        const char* name;
        std::string bytes;
    };
    // The first kind is one past the limit on a side but only one pixel high, so its area is
    // small. The second asks for 100,000,000 pixels in all.
    const Row rows[] = {
        {"bmp one past the side cap", BmpHeader(kMaxPictureSide + 1, 1)},
        {"bmp past the pixel cap", BmpHeader(10000, 10000)},
        {"gif one past the side cap", GifHeader(kMaxPictureSide + 1, 1)},
        {"gif past the pixel cap", GifHeader(10000, 10000)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        for (int kind = 0; kind < 2; ++kind) {
            SCOPED_TRACE(kind == 0 ? "picture" : "bitmap");
            // EXPECT_THROW could not tell the reasons apart. These files have no pixel data and
            // might fail for that too, so the message must say "too large".
            try {
                if (kind == 0) {
                    TPicture pic;
                    pic.LoadFromData(r.bytes);
                } else {
                    TBitmap b;
                    b.LoadFromData(r.bytes);
                }
                ADD_FAILURE() << "loaded";
            } catch (const EInvalidGraphic& e) {
                EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
            }
        }
    }
    // A picture at the caps' edge in one side still loads.
    TBitmap line;
    // One row at 24 bits takes three bytes per pixel. The limit itself is allowed; only a longer
    // side is refused.
    line.LoadFromData(BmpHeader(kMaxPictureSide, 1) + std::string(kMaxPictureSide * 3, '\0'));
    EXPECT_EQ(line.Width(), kMaxPictureSide);
}

TEST_F(CanvasTest, IconFilesGiveTheSizeNearestToTheOneAsked)
{
    // One icon file holding a 16 x 16 and then a 32 x 32 picture, each
    // written by Qt alone and joined under one directory.
    std::string parts[2];
    for (int i = 0; i < 2; ++i) {
        // The shift gives sides of 16 and 32. Red and blue tell later which of the two was loaded.
        QImage img(16 << i, 16 << i, QImage::Format_ARGB32);
        img.fill(i == 0 ? Qt::red : Qt::blue);
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        ASSERT_TRUE(img.save(&buf, "ICO"));
        parts[i] = bytes.toStdString();
        // A file with one picture starts with a 6-byte header and a 16-byte entry, 22 bytes
        // together. Being longer means there is a payload for substr(22).
        ASSERT_GT(parts[i].size(), 22u);
    }
    std::string ico = std::string("\0\0\1\0", 4) + Le16(2);
    std::string data;
    // The first payload follows the header and two entries, at 6 + 32 = 38.
    const unsigned firstData = 6 + 2 * 16;
    for (const std::string& part : parts) {
        std::string payload = part.substr(22);
        // The first 8 bytes of Qt's entry are kept, and the length and offset are written anew.
        // The offset uses data before this payload is added, so the append must come last: the
        // second picture starts at 38 plus the first one's size.
        ico += part.substr(6, 8) + Le32(unsigned(payload.size())) +
               Le32(firstData + unsigned(data.size()));
        data += payload;
    }
    ico += data;
    std::string dir = std::string(KYV_SCREENSHOT_DIR) + "/../ui_test_files";
    QDir().mkpath(QString::fromStdString(dir));
    std::string path = dir + "/two_sizes.ico";
    {
        // Leaving the block closes the file, so its contents are on disk before the icons read it.
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ico.data(), qint64(ico.size()));
    }

    struct Row {
        const char* name;
        int asked;  // 0: none
        int width;
        TColor color;
    };
    // Asking for 48 gives the 32-pixel picture at its own width; the size asked only selects and
    // does not stretch.
    const Row rows[] = {
        {"default", 0, 32, clBlue},
        {"small asked", 16, 16, clRed},
        {"large asked", 48, 32, clBlue},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TIcon icon;
        // The size has to be set before loading, because that is when the picture is chosen.
        if (r.asked)
            icon.SetSize(r.asked, r.asked);
        icon.LoadFromFile(path);
        EXPECT_EQ(icon.Width(), r.width);
        EXPECT_EQ(FromQColor(icon.ToImage().pixelColor(1, 1)), r.color);
    }
    // A picture holding an icon takes the default size too.
    TPicture pic;
    pic.LoadFromData(ico);
    ASSERT_NE(dynamic_cast<TIcon*>(pic.Graphic()), nullptr);
    EXPECT_EQ(pic.Width(), 32);
    // The cut leaves the header and one entry, 22 bytes, though the header announces two pictures
    // and neither has data.
    EXPECT_THROW(pic.LoadFromData(ico.substr(0, 6 + 16)), EInvalidGraphic);
}

}  // namespace
