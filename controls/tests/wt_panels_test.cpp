// The bordered panel, the splitter grip and the label with an image.

#include "platform/ui/tests/ui_harness.h"

#include <cmath>

#include "controls/ExControls.h"
#include "controls/WTPanels.h"

using uitest::PixelAt;

namespace {

class WTPanelsTest : public uitest::UiTest {
protected:
    // Visual styles are a global switch. It is put back to off so that a test that turned it on
    // cannot change the looks the next one expects.
    void TearDown() override
    {
        SetVisualStyles(false);
        uitest::UiTest::TearDown();
    }
};

// A bordered panel on a form, with one client-aligned child.
struct PanelFixture {
    // The form has to stay the first member: panel and child take its address as their owner when
    // they are initialised, in order of declaration.
    TForm form;
    TBrdPanel* panel = new TBrdPanel(&form);
    TPanel* child = new TPanel(&form);
    PanelFixture()
    {
        form.SetBounds(0, 0, 300, 200);
        panel->SetParent(&form);
        panel->SetBounds(10, 10, 200, 100);
        panel->SetColor(RGB(250, 240, 200));
        child->SetParent(panel);
        child->SetAlign(alClient);
        child->SetBevelOuter(bvNone);
        // The child has the panel's own colour, so a pixel check for the plain fill gives the same
        // answer whether it hits the panel or the child.
        child->SetColor(RGB(250, 240, 200));
        form.Show();
        uitest::ProcessEvents();
    }
};

TEST_F(WTPanelsTest, ChildrenSitInsideFrameLinesBordersAndBevels)
{
    struct Row { const char* name; TSides sides; int border; TBevelCut outer, inner; int bevelW, indent; TRect want; };
    const TSides all = {sdLeft, sdTop, sdRight, sdBottom};
    // The inset of a side is its frame line plus border width plus bevels. The third row gives 1 +
    // 2 + 1 = 4 on each side, the fourth 2 + 2 = 4 from bevels that only take up room. In the last
    // row the top is 1 + 7 = 8, while the right and bottom edges have no line and stay at 200 and
    // 100.
    const Row rows[] = {
        {"nothing", {}, 0, bvNone, bvNone, 1, 0, Rect(0, 0, 200, 100)},
        {"all four sides", all, 0, bvNone, bvNone, 1, 0, Rect(1, 1, 199, 99)},
        {"sides, border and raised bevel", all, 2, bvRaised, bvNone, 1, 0, Rect(4, 4, 196, 96)},
        {"two bevels of 2, never drawn", {}, 0, bvRaised, bvLowered, 2, 0, Rect(4, 4, 196, 96)},
        {"left and top with an indent", {sdLeft, sdTop}, 0, bvNone, bvNone, 1, 7, Rect(1, 8, 200, 100)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PanelFixture f;
        f.panel->SetBevelOuter(r.outer);
        f.panel->SetBevelInner(r.inner);
        f.panel->SetBevelWidth(r.bevelW);
        f.panel->SetBorderWidth(r.border);
        f.panel->SetBorderSides(r.sides);
        f.panel->SetTopIndent(r.indent);
        // No events are processed between the setters and this check, so each setter that changes
        // the client area has to realign the child at once.
        EXPECT_EQ(f.child->BoundsRect(), r.want);
    }
}

TEST_F(WTPanelsTest, FrameLinesAndPlainFill)
{
    PanelFixture f;
    f.panel->SetBevelOuter(bvRaised);  // not drawn
    QImage img = uitest::Render(f.panel);
    // Three of these points lie on the outer edge, where a drawn raised bevel would show. With no
    // sides set they must have the fill colour.
    for (TPoint p : {TPoint{0, 0}, TPoint{199, 99}, TPoint{100, 50}, TPoint{0, 50}})
        EXPECT_EQ(PixelAt(img, p.X, p.Y), RGB(250, 240, 200)) << p.X << "," << p.Y;
    f.panel->SetFrameColor(clBlue);
    f.panel->SetBorderSides({sdLeft, sdRight, sdBottom});
    img = uitest::Render(f.panel);
    uitest::SaveScreenshot(img, "brd_panel_sides");
    EXPECT_EQ(PixelAt(img, 0, 50), clBlue);
    EXPECT_EQ(PixelAt(img, 199, 50), clBlue);
    EXPECT_EQ(PixelAt(img, 100, 99), clBlue);
    EXPECT_EQ(PixelAt(img, 100, 0), RGB(250, 240, 200)) << "no top line";
    // The frame line is one pixel wide, so the column next to it is fill again.
    EXPECT_EQ(PixelAt(img, 1, 50), RGB(250, 240, 200));
}

TEST_F(WTPanelsTest, HeaderColoursFollowVisualStyles)
{
    const TColor blended = BlendColors(clBackground, clWindow, 70);
    struct Row { const char* name; TFillType fill; bool styles; TColor wantLeft; };
    const Row rows[] = {
        {"gradient, styled", ftVGradient, true, blended},
        {"gradient, classic", ftVGradient, false, kHeaderFillColor},
        {"plain, styled", ftDefault, true, kHeaderFillColor},
        {"plain, classic", ftDefault, false, kHeaderFillColor},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The style is switched before the panel exists, so each row starts out in the look it
        // tests.
        SetVisualStyles(r.styles);
        PanelFixture f;
        f.panel->SetColor(kHeaderFillColor);
        f.panel->SetFrameColor(kHeaderFrameColor);
        f.panel->SetColorEnd(clWhite);
        f.panel->SetFillType(r.fill);
        // Only the top line is on. That leaves the left and right columns free to show the two
        // ends of the gradient, which runs from left to right.
        f.panel->SetBorderSides({sdTop});
        QImage img = uitest::Render(f.panel);
        EXPECT_EQ(PixelAt(img, 0, 50), ColorToRGB(r.wantLeft));
        // The frame line depends on the style alone: the plain styled row also gets clBackground,
        // although its fill keeps the header colour.
        EXPECT_EQ(PixelAt(img, 100, 0), ColorToRGB(r.styles ? clBackground : kHeaderFrameColor));
        if (r.fill == ftVGradient) {
            EXPECT_EQ(PixelAt(img, 199, 50), clWhite) << "end colour at the right";
        }
        if (r.styles && r.fill == ftVGradient)
            uitest::SaveScreenshot(img, "brd_panel_gradient_styled");
    }
    SetVisualStyles(true);
    EXPECT_EQ(GetThemedFrameColor(kHeaderFrameColor), clBackground);
    EXPECT_EQ(GetThemedHeaderColor(kHeaderFrameColor, kHeaderFillColor), blended);
    // A fill colour other than the standard header one comes back unchanged even with styles on,
    // so a panel coloured by its user keeps that colour.
    EXPECT_EQ(GetThemedHeaderColor(kHeaderFrameColor, clRed), clRed);
    SetVisualStyles(false);
    EXPECT_EQ(GetThemedFrameColor(kHeaderFrameColor), kHeaderFrameColor);
    EXPECT_EQ(GetThemedHeaderColor(kHeaderFrameColor, kHeaderFillColor), kHeaderFillColor);
}

TEST_F(WTPanelsTest, ColourChangeIsReportedAndPaintEnds)
{
    PanelFixture f;
    // Both handlers write to one log, which records their order as well as their number. Colour
    // reads the panel's colour at the moment of the call, so the entry shows whether the new value
    // was already stored.
    struct Spy : TObject {
        std::vector<std::string> log;
        TBrdPanel* panel = nullptr;
        void Colour(TObject*) { log.push_back("colour " + std::to_string(panel->Color())); }
        void Painted(TObject*) { log.push_back("paint"); }
    } spy;
    spy.panel = f.panel;
    f.panel->OnColorChanged = TNotifyEvent(&spy, &Spy::Colour);
    f.panel->OnPaint = TNotifyEvent(&spy, &Spy::Painted);
    f.panel->SetColor(clRed);
    // This one must be an ASSERT, because front() on an empty vector is undefined.
    ASSERT_FALSE(spy.log.empty());
    EXPECT_EQ(spy.log.front(), "colour " + std::to_string(clRed)) << "after the colour changed";
    // Entries left by the colour change, such as a repaint, are dropped so that the next check
    // counts just the one render.
    spy.log.clear();
    uitest::Render(f.panel);
    EXPECT_EQ(spy.log, std::vector<std::string>{"paint"});
}

TEST_F(WTPanelsTest, TopIndentShadowFadesIntoTheFill)
{
    PanelFixture f;
    const int n = 6;
    f.panel->SetTopIndent(n);
    QImage img = uitest::Render(f.panel);
    const TColor fill = RGB(250, 240, 200);
    // With n = 6 the first line uses 100 / 8 = 12.5, which nearbyint rounds to the even 12 in the
    // default rounding mode. A function that rounds halves up would give 13 and another colour.
    EXPECT_EQ(PixelAt(img, 50, 0), BlendColors(0x808080, fill, int(std::nearbyint(100.0 / (n + 2)))));
    // The last shadow line uses 30 * 7 / 8 = 26.25, rounded to 26, plus 70, so 96. The line after
    // it is pure fill.
    EXPECT_EQ(PixelAt(img, 50, n - 1), BlendColors(0x808080, fill, int(std::nearbyint(30.0 * (n + 1) / (n + 2))) + 70));
    EXPECT_EQ(PixelAt(img, 50, n), fill);
}

// Records the rectangle offered for the caption and counts the calls, which makes the text layout
// visible to the test without reading pixels.
class TCaptionProbe : public TBrdPanel {
public:
    using TBrdPanel::TBrdPanel;
    int calls = 0;
    TRect seen;

protected:
    void GetTextRect(TRect& R, unsigned& Flags) override
    {
        ++calls;
        seen = R;
        // DT_LEFT is zero, so adding it alone would leave the text centred. DT_CENTER has to be
        // cleared first.
        Flags = (Flags & ~DT_CENTER) | DT_LEFT;
    }
};

TEST_F(WTPanelsTest, CaptionGoesThroughGetTextRectOnlyWhenThere)
{
    TForm form;
    form.SetBounds(0, 0, 300, 100);
    auto* p = new TCaptionProbe(&form);
    p->SetParent(&form);
    p->SetBounds(0, 0, 200, 30);
    p->SetBorderSides({sdLeft});
    form.Show();
    uitest::ProcessEvents();
    uitest::Render(p);
    EXPECT_EQ(p->calls, 0) << "no caption, no call";
    p->SetCaption("\xc7\xe0\xe3\xee\xeb\xee\xe2\xee\xea");  // "Заголовок"
    QImage img = uitest::Render(p);
    uitest::SaveScreenshot(img, "brd_panel_caption");
    EXPECT_GE(p->calls, 1);
    // The left edge is 1 for the frame line plus 2, so 3. The right side has no line and gives 200
    // - 2 = 198. The height is not reduced.
    EXPECT_EQ(p->seen, Rect(3, 0, 198, 30)) << "frame line, then 2 pixels each side";
}

TEST_F(WTPanelsTest, SplitterGripDots)
{
    struct Row { const char* name; TAlign align; int w, h; bool enabled; TPoint firstDot; bool wantDots; };
    // Ten dots at a step of 4 take 40 pixels and are centred: (100 - 40) / 2 = 30 on the long
    // side, and (30 - 40) / 2 = -5 when the splitter is shorter than the grip.
    const Row rows[] = {
        {"vertical", alLeft, 5, 100, true, {1, 30}, true},
        {"horizontal", alTop, 100, 5, true, {30, 1}, true},
        {"narrow horizontal, partly outside", alTop, 30, 5, true, {-5, 1}, true},
        {"disabled", alLeft, 5, 100, false, {1, 30}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TForm form;
        form.SetBounds(0, 0, 200, 200);
        auto* s = new TWTSplitter(&form);
        s->SetAlign(r.align);
        s->SetParent(&form);
        // Alignment is released before the bounds are set, since the form would otherwise stretch
        // the splitter along its edge and override the size from the row.
        s->SetAlign(alNone);
        s->SetBounds(0, 0, r.w, r.h);
        s->SetColor(clBtnFace);
        s->SetEnabled(r.enabled);
        form.Show();
        uitest::ProcessEvents();
        // The grip's direction follows the alignment, so paint it for that.
        TBitmap bmp(r.w, r.h);
        bmp.Canvas()->Brush->Color = clBtnFace;
        bmp.Canvas()->FillRect(Rect(0, 0, r.w, r.h));
        if (r.enabled)
            DrawSplitterGrip(bmp.Canvas(), Rect(0, 0, r.w, r.h), r.align);
        const bool vertical = r.align == alLeft;
        int seen = 0;
        for (int i = 0; i < 10; ++i) {
            const int x = r.firstDot.X + (vertical ? 0 : 4 * i), y = r.firstDot.Y + (vertical ? 4 * i : 0);
            // Dots not wholly inside the bitmap are skipped. In the narrow row x runs -5, -1, 3 up
            // to 31, and the first two and the last drop out, which leaves 7.
            if (x < 0 || x + 2 >= r.w)
                continue;
            ++seen;
            // A dot is three pixels on a diagonal, from dark through kDotLight to white.
            EXPECT_EQ(PixelAt(bmp, x, y), r.wantDots ? ColorToRGB(cl3DDkShadow) : ColorToRGB(clBtnFace)) << i;
            EXPECT_EQ(PixelAt(bmp, x + 1, y + 1), r.wantDots ? TWTSplitter::kDotLight : ColorToRGB(clBtnFace));
            EXPECT_EQ(PixelAt(bmp, x + 2, y + 2), r.wantDots ? clWhite : ColorToRGB(clBtnFace));
        }
        // Guards against a loop that skipped nearly all dots and so checked almost nothing.
        EXPECT_GT(seen, 5);
        if (r.align == alLeft && r.enabled)
            uitest::SaveScreenshot(uitest::Render(s), "wt_splitter_grip");
    }
}

// A label with a 16 x 24 picture list on a form.
struct LabelFixture {
    TForm form;
    // Members are destroyed in reverse order, so the picture list goes before the form while the
    // label still refers to it. The label must therefore let go of a list that is freed.
    TImageList images{&form};
    TLabelWithImage* label = new TLabelWithImage(&form);
    LabelFixture()
    {
        form.SetBounds(0, 0, 300, 150);
        images.SetSize(16, 24);
        QImage img(16, 24, QImage::Format_ARGB32);
        // One solid colour makes the picture easy to find: a red pixel in a render belongs to it.
        img.fill(Qt::red);
        images.AddImage(img);
        label->SetParent(&form);
        label->SetCaption("\xd2\xe5\xea\xf1\xf2");  // "Текст"
        label->SetImageList(&images);
        label->SetImageIndex(0);
        // Only the position is set. The size is left to the label's automatic sizing, which the
        // tests measure.
        label->SetLeft(10);
        label->SetTop(10);
        form.Show();
        uitest::ProcessEvents();
    }
};

TEST_F(WTPanelsTest, LabelAutoSizeAndCentredLayout)
{
    LabelFixture f;
    TCanvas c;
    // The text is measured on a separate canvas with the label's font, so the expected sizes
    // follow whatever font the machine has.
    c.Font->Assign(*f.label->Font());
    const TSize text = c.TextExtent("\xd2\xe5\xea\xf1\xf2");
    EXPECT_EQ(f.label->Width(), text.cx + 16 + 2);
    EXPECT_EQ(f.label->Height(), 24) << "at least the picture's height";
    // The render has to come before the checks of LastImagePos and LastTextRect, which report the
    // layout of the last paint.
    QImage img = uitest::Render(f.label);
    uitest::SaveScreenshot(img, "label_with_image");
    // One line lower than the picture: text and picture centred.
    EXPECT_EQ(f.label->LastImagePos(), (TPoint{0, (0 + 24 - 24 - 1) / 2}));
    EXPECT_EQ(f.label->LastTextRect().Top, (24 - text.cy + 1) / 2);
    EXPECT_EQ(PixelAt(img, 5, 12), clRed);
    // Frame lines and a margin widen it.
    f.label->SetBorderSides({sdLeft, sdTop, sdRight, sdBottom});
    f.label->SetMargin(3);
    f.label->SetBorderColor(clBlue);
    // The additions are the picture, the gap of 2 beside it, two frame lines of 1 and two margins
    // of 3. The height grows by the same 2 + 6, from 24 to 32.
    EXPECT_EQ(f.label->Width(), text.cx + 16 + 2 + 2 + 6);
    EXPECT_EQ(f.label->Height(), 24 + 2 + 6);
    img = uitest::Render(f.label);
    uitest::SaveScreenshot(img, "label_with_image_frame");
    EXPECT_EQ(PixelAt(img, 0, 10), clBlue);
    // Frame line and margin move the picture by 1 + 3 = 4 in both directions, so this is the same
    // spot of the picture as (5, 12) before.
    EXPECT_EQ(PixelAt(img, 4 + 5, 4 + 12), clRed);
}

TEST_F(WTPanelsTest, LabelEdgeCases)
{
    LabelFixture f;
    const int width = f.label->Width();
    f.label->SetImageMargin(-1);
    EXPECT_EQ(f.label->ImageMargin(), 2) << "negative margins are ignored";
    f.label->SetImageIndex(5);  // beyond the list: no picture, room kept
    EXPECT_EQ(f.label->Width(), width);
    QImage img = uitest::Render(f.label);
    // The position (-1, -1) stands for a paint that drew no picture.
    EXPECT_EQ(f.label->LastImagePos(), (TPoint{-1, -1}));
    // The text still starts at 16 + 2 = 18, so it does not jump when an index becomes invalid.
    EXPECT_EQ(f.label->LastTextRect().Left, 18);
    for (int x = 0; x < 16; ++x)
        ASSERT_NE(PixelAt(img, x, 12), clRed);
    f.label->SetImageIndex(0);
    f.label->SetEnabled(false);
    img = uitest::Render(f.label);
    EXPECT_NE(PixelAt(img, 5, 12), clRed) << "greyed picture";
}

TEST_F(WTPanelsTest, LabelForgetsAFreedImageList)
{
    TForm form;
    form.SetBounds(0, 0, 200, 100);
    // The list has no owner, so the test can free it while the label still uses it.
    auto* images = new TImageList(nullptr);
    images->AddImage(QImage(16, 16, QImage::Format_ARGB32));
    auto* label = new TLabelWithImage(&form);
    label->SetParent(&form);
    label->SetCaption("x");
    label->SetImageList(images);
    label->SetImageIndex(0);
    const int withImage = label->Width();
    form.Show();
    uitest::ProcessEvents();
    delete images;
    EXPECT_EQ(label->ImageList(), nullptr);
    EXPECT_FALSE(label->HasImage());
    EXPECT_LT(label->Width(), withImage) << "re-sized without the picture";
    // Nothing is compared here: painting must simply get through after the list is gone.
    uitest::Render(label);
}

TEST_F(WTPanelsTest, RightAlignedLabelKeepsItsRightEdge)
{
    LabelFixture f;
    // Automatic sizing is off while the bounds are set, so that the width of 200 holds. Turning it
    // on again shrinks the label, and with right alignment Left moves instead of the right edge at
    // 10 + 200 = 210.
    f.label->SetAutoSize(false);
    f.label->SetAlignment(taRightJustify);
    f.label->SetBounds(10, 10, 200, 24);
    f.label->SetAutoSize(true);
    EXPECT_EQ(f.label->Left() + f.label->Width(), 210);
    EXPECT_LT(f.label->Width(), 200);
}

}  // namespace
