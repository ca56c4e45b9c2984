// Colour arithmetic, readable text colours and gradient lines.

#include "platform/ui/tests/ui_harness.h"

#include "SDK/gui/ColorFunctions.h"

namespace {

// Pins the colour helpers, the gradient painter, the rectangle subtraction and the integer scaling
// to exact expected values. Most tests walk a table of named rows, and the row name goes into the
// trace so that a failure tells which case broke. The gradient test paints on a bitmap and reads
// pixels back, while the others compare returned values. The tests share no state, but they do
// share arithmetic: the half-away rounding pinned in the last test explains many of the expected
// colours in the first two.
class ColorFunctionsTest : public uitest::UiTest {};

TEST_F(ColorFunctionsTest, LuminanceDarkenLighten)
{
    struct Row {
        const char* name;
        TColor color;
        int luminance;
        int percent;
        TColor darkened;
        TColor lightened;
    };
    // The expected channels fit moving by the percentage of the distance to black or white,
    // rounded half up. Red darkened by 30: 30 % of 255 is 76.5, taken as 77, and 255 - 77 = 178;
    // its zero channels lightened become 77. Grey 64 lightened by 70: 70 % of 191 is 133.7, so 64
    // + 134 = 198.
    const Row rows[] = {
        {"black", clBlack, 0, 50, clBlack, RGB(128, 128, 128)},
        {"white", clWhite, 255, 50, RGB(127, 127, 127), clWhite},
        {"0 % keeps the colour", RGB(10, 20, 30), 18, 0, RGB(10, 20, 30), RGB(10, 20, 30)},
        {"100 % gives black and white", RGB(10, 20, 30), 18, 100, clBlack, clWhite},
        {"system colour resolved first", clBtnFace, ColorLuminance(ColorToRGB(clBtnFace)), 0,
         ColorToRGB(clBtnFace), ColorToRGB(clBtnFace)},
        // 0.299 * 255 = 76.245
        {"red", clRed, 76, 30, RGB(178, 0, 0), RGB(255, 77, 77)},
        {"grey 40", RGB(0x40, 0x40, 0x40), 64, 70, RGB(19, 19, 19), RGB(198, 198, 198)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ColorLuminance(r.color), r.luminance);
        EXPECT_EQ(DarkenColor(r.color, r.percent), r.darkened);
        EXPECT_EQ(LightenColor(r.color, r.percent), r.lightened);
    }
}

TEST_F(ColorFunctionsTest, ReadableColor)
{
    // Luminance 130 and 129 grey levels: a grey g has luminance g.
    struct Row {
        const char* name;
        TColor reference;
        TColor text;
        TColor expected;
    };
    // The rows fix two limits: a reference of luminance 130 counts as light and 129 as dark, and
    // the text stays as it is from a difference of 101 on. Changed text moves one 70 % step away
    // from the reference: 130 on 30 is 100 apart, so it gains 88 (70 % of 125 is 87.5) and becomes
    // 218.
    const Row rows[] = {
        {"black on white unchanged", clWhite, clBlack, clBlack},
        {"white on black unchanged", clBlack, clWhite, clWhite},
        {"dark grey on black lightened once", clBlack, RGB(0x40, 0x40, 0x40),
         RGB(198, 198, 198)},
        {"reference 130 is light: grey 40 darkened", RGB(130, 130, 130), RGB(40, 40, 40),
         RGB(12, 12, 12)},
        {"reference 129 is dark: grey 40 lightened", RGB(129, 129, 129), RGB(40, 40, 40),
         RGB(191, 191, 191)},
        {"text already dark still darkened one step", RGB(200, 200, 200), RGB(100, 100, 100),
         RGB(30, 30, 30)},
        {"white on light grey darkened once", RGB(200, 200, 200), clWhite, RGB(76, 76, 76)},
        {"light text on 130: unchanged when 101 apart", RGB(30, 30, 30), RGB(131, 131, 131),
         RGB(131, 131, 131)},
        {"100 apart is not enough", RGB(30, 30, 30), RGB(130, 130, 130), RGB(218, 218, 218)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(GetReadableColor(r.reference, r.text), r.expected);
    }
}

TEST_F(ColorFunctionsTest, GradientLinesByPixel)
{
    struct Row {
        const char* name;
        int w, h, direction;
        TColor from, to;
        // probes: position along the gradient -> expected colour
        std::vector<std::pair<int, TColor>> probes;
        bool drawsNothing;
    };
    // With n lines, line i has i / (n - 1) of the way done: over 5 lines white grows by 63.75 a
    // line, giving 64, 128, 191 and 255. A single line has no such step and takes the from colour.
    const Row rows[] = {
        {"height 0 draws nothing", 10, 0, 0, clRed, clBlue, {}, true},
        {"height 1 is the from colour", 10, 1, 0, clRed, clBlue, {{0, clRed}}, false},
        {"two lines are from and to", 10, 2, 0, clRed, clBlue, {{0, clRed}, {1, clBlue}}, false},
        {"horizontal lines black to white over 5",
         10, 5, 0, clBlack, clWhite,
         {{0, RGB(0, 0, 0)}, {1, RGB(64, 64, 64)}, {2, RGB(128, 128, 128)}, {3, RGB(191, 191, 191)},
          {4, clWhite}},
         false},
        {"vertical lines over 3: 127.5 rounds to even 128", 3, 6, 1, clBlack, clWhite,
         {{0, clBlack}, {1, RGB(128, 128, 128)}, {2, clWhite}}, false},
        {"unknown direction draws nothing", 10, 5, 2, clRed, clBlue, {}, true},
        {"system colours resolved", 4, 2, 0, clBtnFace, clWindow,
         {{0, ColorToRGB(clBtnFace)}, {1, ColorToRGB(clWindow)}}, false},
    };
    // The background is no grey, so an unpainted pixel cannot pass for a step of the black to
    // white rows.
    const TColor kBack = RGB(1, 2, 3);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TBitmap bmp(20, 20);
        bmp.Canvas()->Brush->Color = kBack;
        bmp.Canvas()->FillRect(Rect(0, 0, 20, 20));
        // The origin (2, 3) leaves a margin on the bitmap, so painting outside the rectangle shows
        // up in the background checks below.
        FillGradientLines(bmp.Canvas(), 2, 3, r.w, r.h, r.from, r.to, r.direction);
        if (r.drawsNothing) {
            // The whole bitmap is scanned, and the assertion stops the test at the first painted
            // pixel instead of reporting up to 400.
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 20; ++x)
                    ASSERT_EQ(bmp.Canvas()->Pixel(x, y), kBack) << x << "," << y;
            continue;
        }
        for (auto [i, color] : r.probes) {
            SCOPED_TRACE(i);
            // Direction 0 stacks horizontal lines, so the probe index moves down; direction 1 sets
            // vertical lines side by side, so it moves right.
            if (r.direction == 0) {
                EXPECT_EQ(bmp.Canvas()->Pixel(2, 3 + i), color);
                EXPECT_EQ(bmp.Canvas()->Pixel(2 + r.w - 1, 3 + i), color);
                EXPECT_EQ(bmp.Canvas()->Pixel(2 + r.w, 3 + i), kBack);  // end pixel left out
            } else {
                EXPECT_EQ(bmp.Canvas()->Pixel(2 + i, 3), color);
                EXPECT_EQ(bmp.Canvas()->Pixel(2 + i, 3 + r.h - 1), color);
                EXPECT_EQ(bmp.Canvas()->Pixel(2 + i, 3 + r.h), kBack);
            }
        }
        EXPECT_EQ(bmp.Canvas()->Pixel(1, 3), kBack);
        EXPECT_EQ(bmp.Canvas()->Pixel(2, 2), kBack);
    }
}

TEST_F(ColorFunctionsTest, DesktopMinusTaskbar)
{
    const TRect desk = Rect(0, 0, 1024, 768);
    struct Row {
        const char* name;
        TRect bar;
        TRect expected;
    };
    // A bar shrinks the desktop only when it spans a full edge, since the rest must still be one
    // rectangle. The 500 wide bar at the bottom leaves an L-shaped rest, whose bounds are the
    // whole desktop again.
    const Row rows[] = {
        {"no bar", TRect{}, desk},
        {"bar along the left edge", Rect(0, 0, 60, 768), Rect(60, 0, 1024, 768)},
        {"bar along the bottom", Rect(0, 738, 1024, 768), Rect(0, 0, 1024, 738)},
        {"bar along the top", Rect(0, 0, 1024, 30), Rect(0, 30, 1024, 768)},
        {"bar along the right", Rect(990, 0, 1024, 768), Rect(0, 0, 990, 768)},
        {"bar not covering an edge leaves the whole desktop", Rect(0, 700, 500, 768), desk},
        {"bar off the desktop", Rect(2000, 0, 2100, 768), desk},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(RectMinusBounds(desk, r.bar), r.expected);
    }
    TRect area;
    // The real work area depends on the machine, so no more than its not being empty can be
    // checked.
    GetDesktopWorkArea(area);
    EXPECT_FALSE(area.IsEmpty());
}

TEST_F(ColorFunctionsTest, MulDivRoundsHalfAway)
{
    // 2.5 becomes 3 and -2.5 becomes -3; a zero divisor gives -1 instead of a fault. The last
    // line, 178.5 to 179, is the step behind white darkened by 70 % to 76.
    EXPECT_EQ(MulDiv(5, 1, 2), 3);
    EXPECT_EQ(MulDiv(-5, 1, 2), -3);
    EXPECT_EQ(MulDiv(4, 1, 3), 1);
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
    EXPECT_EQ(MulDiv(255, 70, 100), 179);
}

}  // namespace
