// Drawing functions of the controls, probed pixel by pixel on bitmaps.

#include "platform/ui/tests/ui_harness.h"

#include <QMimeData>

#include "controls/ClipboardFunctions.h"
#include "controls/DrawFunctions.h"
#include "platform/core/cp1251.h"

using uitest::PixelAt;

namespace {

// Runs the text, bitmap, round-rectangle and clipboard functions and compares the results with
// exact expectations, mostly by reading pixels back from in-memory bitmaps. A drawing test fills a
// bitmap with a known background, draws on it, then either probes single pixels, looks for a
// colour by exact match, or compares the whole image with a reference drawn another way. Many
// tests loop over a table of rows, and SCOPED_TRACE names the row in a failure. Screenshots are
// saved for viewing only; no assertion depends on them.
class DrawFunctionsTest : public uitest::UiTest {};

// A bitmap filled with one colour.
std::unique_ptr<TBitmap> Filled(int w, int h, TColor c)
{
    // FillRect paints with the canvas brush, so colour and style are set first. The returned
    // bitmap keeps that solid brush, which is why the tests that draw text switch it to bsClear
    // before drawing.
    auto bmp = std::make_unique<TBitmap>(w, h);
    bmp->Canvas()->Brush->Color = c;
    bmp->Canvas()->Brush->Style = bsSolid;
    bmp->Canvas()->FillRect(Rect(0, 0, w, h));
    return bmp;
}

// Bounding box of the pixels of exactly this colour (empty when none).
TRect BoxOf(TBitmap& bmp, TColor c)
{
    // The box starts inside out, so the first matching pixel sets all four edges. A single match
    // at (3, 2) gives 3, 2, 4, 3.
    TRect box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    // System colours such as clBtnShadow are codes, not RGB values, and have to be resolved before
    // they can equal a pixel.
    const TColor rgb = ColorToRGB(c);
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x)
            if (bmp.Canvas()->Pixel(x, y) == rgb) {
                box.Left = std::min(box.Left, x);
                box.Top = std::min(box.Top, y);
                // Right and Bottom are exclusive, hence the + 1; Left and Top are the matching
                // pixels themselves.
                box.Right = std::max(box.Right, x + 1);
                box.Bottom = std::max(box.Bottom, y + 1);
            }
    // Left still at INT_MAX means nothing matched. The inside-out box is then replaced by a zero
    // one, so that callers can rely on IsEmpty.
    return box.Left == INT_MAX ? TRect{} : box;
}

// Compares size and every pixel with no tolerance, so both bitmaps must be drawn with the same
// font and the same background.
bool SameImage(TBitmap& a, TBitmap& b) { return a.ToImage() == b.ToImage(); }

// Disabled text is expected as two copies in different colours. The test finds each copy by its
// colour and compares their bounding boxes.
TEST_F(DrawFunctionsTest, DisabledTextIsEmbossed)
{
    // The background must differ from both emboss colours, or BoxOf would take in the whole bitmap
    // instead of the letter.
    const TColor back = RGB(0, 0, 128);
    auto bmp = Filled(80, 40, back);
    TCanvas* c = bmp->Canvas();
    c->Brush->Style = bsClear;
    c->Font->SetSize(20);
    c->Font->SetStyle({fsBold});
    c->Font->SetColor(clBlack);
    TRect r = Rect(4, 2, 80, 40);
    EXPECT_GT(DrawStateText(c, "L", r, false, DT_SINGLELINE | DT_NOPREFIX), 0);
    // The rectangle is passed as a variable the call may shift for the second copy; the caller
    // must get it back unchanged.
    EXPECT_EQ(r, Rect(4, 2, 80, 40)) << "rectangle moved back";
    EXPECT_EQ(c->Font->Color(), clBtnShadow) << "the shadow colour stays";
    const TRect shadow = BoxOf(*bmp, clBtnShadow), light = BoxOf(*bmp, clBtnHighlight);
    ASSERT_FALSE(shadow.IsEmpty());
    ASSERT_FALSE(light.IsEmpty());
    // The highlight copy lies one pixel right of and below the shadow copy, so its right and
    // bottom edges stick out by exactly one.
    EXPECT_EQ(light.Right, shadow.Right + 1);
    EXPECT_EQ(light.Bottom, shadow.Bottom + 1);
    uitest::SaveScreenshot(bmp->ToImage(), "draw_state_text_disabled");

    // Enabled: one copy in the font's colour, nothing in the other two.
    auto en = Filled(80, 40, back);
    en->Canvas()->Brush->Style = bsClear;
    // Assign also copies the clBtnShadow colour that the disabled call left on the font, so the
    // text colour has to be set after it.
    en->Canvas()->Font->Assign(*c->Font);
    en->Canvas()->Font->SetColor(clYellow);
    TRect r2 = Rect(4, 2, 80, 40);
    DrawStateText(en->Canvas(), "L", r2, true, DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_FALSE(BoxOf(*en, clYellow).IsEmpty());
    EXPECT_TRUE(BoxOf(*en, clBtnShadow).IsEmpty());
}

// DrawStateText is checked against a second bitmap on which the lines from TextLayout are put out
// one at a time. Both flags must therefore reach the layout and give identical pixels.
TEST_F(DrawFunctionsTest, DrawStateTextPassesEllipsisAndWordBreak)
{
    // The text must be wider than the 70 pixel rectangles; if it fitted, there would be neither an
    // ellipsis nor a second line and the checks below would fail.
    const std::string text = W("Длинная подпись кнопки");
    struct Row {
        const char* name;
        unsigned flags;
        TRect rect;
    };
    const Row rows[] = {
        {"end ellipsis", DT_SINGLELINE | DT_END_ELLIPSIS, Rect(0, 0, 70, 20)},
        {"word break", DT_WORDBREAK, Rect(0, 0, 70, 60)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto drawn = Filled(80, 60, clWhite);
        drawn->Canvas()->Brush->Style = bsClear;
        drawn->Canvas()->Font->SetColor(clBlack);
        // DrawStateText works on a copy, so row.rect stays as given for the reference drawing.
        TRect r = row.rect;
        const int h = DrawStateText(drawn->Canvas(), text, r, true, row.flags);

        // The same lines drawn one by one, as the layout gives them.
        auto expected = Filled(80, 60, clWhite);
        TCanvas* e = expected->Canvas();
        e->Brush->Style = bsClear;
        e->Font->SetColor(clBlack);
        const std::vector<std::string> lines = e->TextLayout(text, row.rect, row.flags);
        // A fatal check, because lines[0] is read right after it.
        ASSERT_FALSE(lines.empty());
        if (row.flags & DT_END_ELLIPSIS) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].substr(lines[0].size() - 3), "...");
            EXPECT_EQ(h, e->TextHeight(text));
        } else {
            EXPECT_GE(lines.size(), 2u);
            // The returned height covers all the lines: three lines would give three times the
            // height of one.
            EXPECT_EQ(h, int(lines.size()) * e->TextHeight(text));
        }
        // Lines are stacked from the top of the rectangle with no extra spacing, each moving y
        // down by its own height.
        int y = row.rect.Top;
        for (const std::string& line : lines) {
            e->TextOut(row.rect.Left, y, line);
            y += e->TextHeight(line);
        }
        EXPECT_TRUE(SameImage(*drawn, *expected));
        uitest::SaveScreenshot(drawn->ToImage(), std::string("draw_state_text_") +
                                                     (row.flags & DT_WORDBREAK ? "wordbreak" : "ellipsis"));
    }
}

TEST_F(DrawFunctionsTest, MeasureText)
{
    TFont font;
    TCanvas ref;
    // Expected sizes are measured on a canvas with the same font instead of being written as
    // numbers, so they hold whatever font the system supplies.
    ref.Font->Assign(font);
    const int lineH = ref.TextHeight("Ag");
    struct Row {
        const char* name;
        std::string text;
        const TFont* font;
        unsigned flags;
        TSize expected;
    };
    const Row rows[] = {
        {"empty text", "", &font, 0, {0, 0}},
        {"no font", "abc", nullptr, 0, {0, 0}},
        {"one line", W("Поиск"), &font, DT_SINGLELINE, {ref.TextWidth(W("Поиск")), lineH}},
        {"word break from a zero width: a line per word", "alpha beta", &font, DT_WORDBREAK,
         {std::max(ref.TextWidth("alpha"), ref.TextWidth("beta")), 2 * lineH}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The rectangle and the size start with values that no row expects. A call that left
        // either one untouched would fail, including in the two rows that expect zero.
        TRect rect = Rect(5, 5, 9, 9);
        TSize size{7, 7};
        MeasureText(r.text, r.font, rect, size, r.flags);
        EXPECT_EQ(size, r.expected);
        // The rectangle comes back moved to the origin, with the measured size as its right and
        // bottom edges.
        EXPECT_EQ(rect, Rect(0, 0, r.expected.cx, r.expected.cy));
    }
    TCanvas c;
    EXPECT_EQ(MeasureTextWidth(W("Ширина"), &c), c.TextExtent(W("Ширина")).cx);
    EXPECT_EQ(MeasureTextWidth("", &c), 0);
}

// The 8 x 8 source is drawn at (4, 4) and covers destination pixels 4 to 11. Probe (8, 8)
// therefore shows source pixel (4, 4), and probe (5, 5) shows the white pixel at (1, 1).
TEST_F(DrawFunctionsTest, TranslucentBitmap)
{
    const TColor back = RGB(0, 0, 0), fore = RGB(200, 100, 50);
    struct Row {
        const char* name;
        int percent;
        TColor transparent;
        TColor centre;  // expected at a bitmap pixel
        TColor keyed;   // expected at the pixel of the transparent colour
        // Largest difference allowed in each colour channel; 0 asks for an exact match. At 50 %
        // the blend uses 128 of 255, so 200 over black gives about 100.4 and rounding may differ.
        int tolerance;
    };
    const Row rows[] = {
        {"0 % draws nothing", 0, clNone, back, back, 0},
        {"100 % is opaque", 100, clNone, fore, clWhite, 0},
        {"50 % is half (opacity 128; the blend may be 2 off)", 50, clNone, RGB(100, 50, 25), RGB(128, 128, 128), 2},
        {"transparent colour set on the bitmap", 100, clWhite, fore, clWhite, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto dest = Filled(20, 20, back);
        auto src = Filled(8, 8, fore);
        src->Canvas()->SetPixel(1, 1, clWhite);
        DrawBitmapTranslucent(dest->Canvas(), 4, 4, r.transparent, r.percent, src.get());
        // Compares channel by channel, since a difference between whole colour values would weigh
        // the channels unequally.
        auto near = [&](TColor a, TColor b) {
            return std::abs(GetRValue(a) - GetRValue(b)) <= r.tolerance &&
                   std::abs(GetGValue(a) - GetGValue(b)) <= r.tolerance &&
                   std::abs(GetBValue(a) - GetBValue(b)) <= r.tolerance;
        };
        EXPECT_PRED2(near, PixelAt(*dest, 8, 8), r.centre);
        EXPECT_PRED2(near, PixelAt(*dest, 5, 5), r.keyed);
        EXPECT_EQ(PixelAt(*dest, 3, 3), back) << "outside the bitmap";
        // Pixel 12 is the first one past 4 + 8, as 3 is the last one before the bitmap, so an
        // error of one pixel in position or size shows up.
        EXPECT_EQ(PixelAt(*dest, 12, 12), back) << "past its size";
        // The call changes the source bitmap too: a colour other than clNone must be left on it as
        // its transparent colour, while clNone must leave it not transparent.
        EXPECT_EQ(src->Transparent(), r.transparent != clNone);
        if (r.transparent != clNone) {
            EXPECT_EQ(src->TransparentColor(), r.transparent);
        }
    }
}

TEST_F(DrawFunctionsTest, StretchKeepsCorners)
{
    // Source 4 x 4, every pixel its own colour.
    auto src = Filled(4, 4, clBlack);
    // Channels run from 10 to 190 and encode the column in red and the row in green, so each
    // destination colour tells which source pixel it came from.
    auto colour = [](int x, int y) { return RGB(x * 60 + 10, y * 60 + 10, 100); };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            src->Canvas()->SetPixel(x, y, colour(x, y));
    struct Probe {
        // The corners are 2 x 2. On the far side a pixel maps by its distance from the end: in a
        // 10 wide target, dx 8 is source column 8 - (10 - 4) = 2. At 3 x 3 the corners overlap,
        // and (1, 1) is expected from the top left one.
        int dx, dy;  // destination pixel (relative to the destination rectangle)
        int sx, sy;  // source pixel it must show
    };
    struct Row {
        const char* name;
        int w, h;
        std::vector<Probe> probes;
    };
    const Row rows[] = {
        {"same size: a plain copy", 4, 4, {{0, 0, 0, 0}, {3, 3, 3, 3}, {2, 1, 2, 1}}},
        {"both larger: corners kept, bands from one row or column", 10, 10,
         {{0, 0, 0, 0}, {1, 1, 1, 1}, {9, 0, 3, 0}, {8, 1, 2, 1}, {0, 9, 0, 3}, {9, 9, 3, 3},
          {5, 0, 2, 0}, {5, 9, 2, 3},    // top and bottom bands: column left
          {0, 5, 0, 3}, {9, 5, 3, 3},    // side bands: row top + 1
          {5, 5, 3, 3}, {2, 2, 3, 3}}},  // centre: pixel (left + 1, top + 1)
        {"same widths: top and bottom unscaled, middle from row top + 1", 4, 9,
         {{0, 0, 0, 0}, {3, 1, 3, 1}, {1, 7, 1, 2}, {2, 8, 2, 3}, {0, 4, 0, 3}, {3, 6, 3, 3}}},
        {"same heights: sides unscaled, middle from column left", 9, 4,
         {{0, 0, 0, 0}, {1, 3, 1, 3}, {7, 0, 2, 0}, {8, 2, 3, 2}, {4, 1, 2, 1}, {6, 3, 2, 3}}},
        {"smaller: corners only", 3, 3, {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 3, 3}, {2, 0, 3, 0}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto dest = Filled(16, 16, clWhite);
        // Bounds takes a width and height while Rect takes edges. The offsets 2 and 3 differ, so
        // swapped axes would show.
        StretchBltKeepCorners(dest->Canvas(), src->Canvas(), Bounds(2, 3, r.w, r.h),
                              Rect(0, 0, 4, 4));
        for (const Probe& p : r.probes) {
            SCOPED_TRACE(std::to_string(p.dx) + "," + std::to_string(p.dy));
            EXPECT_EQ(PixelAt(*dest, 2 + p.dx, 3 + p.dy), colour(p.sx, p.sy));
        }
        EXPECT_EQ(PixelAt(*dest, 1, 3), clWhite);
        // The first column past the target, in its last row, must stay white.
        EXPECT_EQ(PixelAt(*dest, 2 + r.w, 3 + r.h - 1), clWhite);
    }
    auto dest = Filled(8, 8, clWhite);
    // The right edge 2 lies left of the left edge 5, which makes the width -3.
    StretchBltKeepCorners(dest->Canvas(), src->Canvas(), Rect(5, 5, 2, 8), Rect(0, 0, 4, 4));
    EXPECT_TRUE(BoxOf(*dest, clWhite) == Rect(0, 0, 8, 8)) << "negative width draws nothing";
}

// Columns in which any pixel has exactly this colour.
std::vector<bool> ColumnsWith(TBitmap& bmp, TColor c)
{
    // One flag per column. The colour is compared as it stands, without the ColorToRGB step of
    // BoxOf, so callers must pass a plain RGB value.
    std::vector<bool> cols(size_t(bmp.Width()), false);
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x)
            if (bmp.Canvas()->Pixel(x, y) == c)
                cols[size_t(x)] = true;
    return cols;
}

TEST_F(DrawFunctionsTest, HighlightedMatches)
{
    const TColor hl = RGB(255, 0, 0);
    struct Row {
        const char* name;
        std::string search;
        std::string text;
        // The pieces joined together give the whole text in its own letter case: searching for
        // "BC" in "abcd" highlights "bc".
        std::vector<std::pair<std::string, bool>> pieces;  // drawn pieces, highlighted?
    };
    const Row rows[] = {
        {"BC in abcd", "BC", "abcd", {{"a", false}, {"bc", true}, {"d", false}}},
        {"one character, no match", "z", "x", {{"x", false}}},
        {"every match, Cyrillic ignoring case", W("аб"), W("АБвАб"),
         {{W("АБ"), true}, {W("в"), false}, {W("Аб"), true}}},
        {"match at the end", "cd", "abcd", {{"ab", false}, {"cd", true}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto bmp = Filled(200, 20, clWhite);
        TCanvas* c = bmp->Canvas();
        c->Brush->Style = bsClear;
        c->Font->SetColor(clBlack);
        c->Font->SetSize(12);
        // Matches are drawn in bold as well as in red, so they may be wider than the same letters
        // in the plain font.
        DrawTextHighlightMatches(r.search, r.text, c, {fsBold}, hl, Rect(10, 0, 200, 20));
        EXPECT_EQ(c->Font->Color(), clBlack) << "canvas font restored";
        EXPECT_FALSE(c->Font->Style().Contains(fsBold));

        // Measure the pieces in their fonts; each lies in its own column span.
        TCanvas m;
        m.Font->Assign(*c->Font);
        const std::vector<bool> red = ColumnsWith(*bmp, hl);
        // x walks over the pieces from the left edge of the rectangle. Measuring a highlighted
        // piece without bold would shift the spans of all the pieces after it.
        int x = 10;
        for (auto& [piece, highlighted] : r.pieces) {
            SCOPED_TRACE(piece);
            m.Font->SetStyle(highlighted ? TFontStyles{fsBold} : TFontStyles{});
            const int w = m.TextWidth(piece);
            bool anyRed = false;
            for (int i = x; i < x + w; ++i)
                anyRed = anyRed || red[size_t(i)];
            // Works both ways: a highlighted piece needs at least one pure red column, and a plain
            // piece must have none.
            EXPECT_EQ(anyRed, highlighted);
            x += w;
        }
        // One column past the measured end is left out, which allows a glyph to run a pixel over
        // its width.
        for (int i = x + 1; i < 200; ++i)
            ASSERT_FALSE(red[size_t(i)]) << "nothing after the text";
        for (int i = 0; i < 10; ++i)
            ASSERT_FALSE(red[size_t(i)]) << "nothing before the rectangle";
        // r is a reference into the array, so the pointer difference is the row's index and gives
        // each screenshot its own name.
        uitest::SaveScreenshot(bmp->ToImage(), std::string("highlight_matches_") +
                                                   std::to_string(&r - rows));
    }
}

TEST_F(DrawFunctionsTest, RoundRectCoverage)
{
    struct Row {
        // j and i count from the corner of the rectangle, and d is the distance to (radius,
        // radius). For (1, 1) with radius 4, d is the root of 9 + 9 = 4.243, leaving 0.757 * 255 =
        // 193. Up to the radius the coverage is full, and from radius + 1 on it is zero.
        int j, i, radius, coverage;
    };
    const Row rows[] = {
        {0, 0, 4, 0},      // corner pixel outside
        {4, 4, 4, 255},    // centre of the corner circle
        {5, 0, 4, 255},    // past the radius: full
        {0, 4, 4, 255},    // d == radius
        {1, 1, 4, 193},    // d = 4.243: (1 - 0.243) * 255
        {0, 3, 4, 224},    // d = 4.123
        {1, 0, 4, 0},      // d == radius + 1
        {0, 0, 0, 255},    // no radius: square corners
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.j) + "," + std::to_string(r.i) + " r" +
                     std::to_string(r.radius));
        EXPECT_EQ(RoundRectCoverage(r.j, r.i, r.radius), r.coverage);
    }

    for (bool smooth : {true, false}) {
        SCOPED_TRACE(smooth ? "smooth" : "plain");
        auto bmp = Filled(30, 20, clWhite);
        // The argument 8 gives corners of radius 4: pixel (1, 1) below is expected to have the
        // coverage listed above for that radius.
        DrawRoundRectAA(bmp->Canvas(), Rect(5, 4, 25, 16), 8, smooth, clBlue);
        // Only Left and Top are used; the rectangles serve as points.
        const TRect corners[] = {Rect(5, 4, 0, 0), Rect(24, 4, 0, 0), Rect(5, 15, 0, 0),
                                 Rect(24, 15, 0, 0)};
        for (const TRect& p : corners)
            EXPECT_EQ(PixelAt(*bmp, p.Left, p.Top), clWhite);
        EXPECT_EQ(PixelAt(*bmp, 15, 10), clBlue);
        // Four pixels in from the left the distance to the corner's centre is exactly 4, so the
        // top edge is already fully blue.
        EXPECT_EQ(PixelAt(*bmp, 9, 4), clBlue) << "top edge past the corner";
        EXPECT_EQ(PixelAt(*bmp, 4, 10), clWhite);
        EXPECT_EQ(PixelAt(*bmp, 25, 10), clWhite);
        if (smooth) {
            // (1, 1) of the corner has coverage 193 over white.
            const TColor p = PixelAt(*bmp, 6, 5);
            // Blue has no red, so 193 parts of blue over white leave 255 - 193 = 62 in the red
            // channel, while the blue channel stays at 255.
            EXPECT_NEAR(GetRValue(p), 255 - 193, 1);
            EXPECT_NEAR(GetBValue(p), 255, 1);
            // (23, 14) is one pixel in from the bottom right corner pixel (24, 15), as (6, 5) is
            // from (5, 4).
            EXPECT_EQ(PixelAt(*bmp, 23, 14), p) << "mirrored";
        }
        uitest::SaveScreenshot(bmp->ToImage().scaled(120, 80), std::string("round_rect_") +
                                                                    (smooth ? "smooth" : "plain"));
    }
}

TEST_F(DrawFunctionsTest, ClipboardInCp1251)
{
    QClipboard* board = QGuiApplication::clipboard();
    struct Row {
        const char* name;
        std::function<void()> put;
        // A null QString skips the check; an empty but non-null one would still be compared.
        QString unicode;     // what a Unicode reader sees (null: not checked)
        std::string cp1251;  // what the client reads back
    };
    const Row rows[] = {
        {"copied Cyrillic reaches Unicode readers",
         [] { CopyTextToClipboard(W("Привет, мир! №5")); }, QString::fromUtf8("Привет, мир! №5"),
         W("Привет, мир! №5")},
        {"plain text only is read", [board] {
             // The clipboard takes ownership of the object in setMimeData, so it must not be
             // deleted here.
             auto* data = new QMimeData;
             data->setData("text/plain", QByteArray("plain text"));
             board->setMimeData(data);
         },
         QString(), "plain text"},
        {"characters without a cp1251 form become ?",
         [board] { board->setText(QString::fromUtf8("Да ☺")); }, QString(), W("Да ?")},
        {"empty clipboard", [board] { board->clear(); }, QString(), ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each put replaces or clears the whole clipboard content, so no row depends on the one
        // before it.
        r.put();
        if (!r.unicode.isNull()) {
            EXPECT_EQ(board->text(), r.unicode);
        }
        EXPECT_EQ(GetClipboardText(), r.cp1251);
        // ClipboardHasText has to agree with what GetClipboardText returns: true exactly when the
        // expected text is not empty.
        EXPECT_EQ(ClipboardHasText(), !r.cp1251.empty());
    }
}

}  // namespace
