// The small glyph button: click only when released inside, grey disabled
// cross, transparent divider, lit glyph colours.

#include "platform/ui/tests/ui_harness.h"

#include "controls/WTSystemButton.h"
#include "platform/ui/stdctrls.h"

using uitest::PixelAt;

namespace {

// Sends presses, moves and releases to a TWTSystemButton and checks its click count, its held and
// hot flags and the pixels it draws. Make puts a button of the wanted kind on a white form, and
// the small helpers deliver events straight to its widget. Colour checks use a rendered image,
// either at fixed points or by counting matching pixels. Tests that look at a hover or pressed
// state must first send the events that lead to it.
class WTSystemButtonTest : public uitest::UiTest {};

struct Fixture {
    TForm* form = nullptr;
    TWTSystemButton* button = nullptr;
    int clicks = 0;
};

Fixture Make(TSysButtonType kind)
{
    Fixture f;
    f.form = NewForm<TForm>(nullptr);
    f.form->SetBounds(100, 100, 120, 60);
    f.form->SetColor(clWhite);
    f.button = new TWTSystemButton(f.form);
    f.button->SetParent(f.form);
    f.button->SetBounds(10, 10, 18, 18);
    f.button->SetSysBtnType(kind);
    f.button->OnClick = TNotifyEvent(&f, +[](Fixture* self, TObject*) { ++self->clicks; });
    f.form->Show();
    return f;
}

void Press(TControl* c, QPoint p) { QTest::mousePress(c->Widget(), Qt::LeftButton, Qt::NoModifier, p); }
// The event is built by hand to look like a drag: no button changed, the left one is down. Sending
// it directly runs the handler before this returns and leaves the real pointer alone.
void Move(TControl* c, QPoint p)
{
    QMouseEvent e(QEvent::MouseMove, QPointF(p), c->Widget()->mapToGlobal(QPointF(p)), Qt::NoButton,
                  Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(c->Widget(), &e);
}
void Release(TControl* c, QPoint p) { QTest::mouseRelease(c->Widget(), Qt::LeftButton, Qt::NoModifier, p); }

// How many pixels of the image have this colour.
int CountColour(const QImage& img, TColor c)
{
    // Every pixel is visited, so a count of 0 proves that the colour appears nowhere in the image.
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += PixelAt(img, x, y) == c;
    return n;
}

}  // namespace

TEST_F(WTSystemButtonTest, ClickOnlyWhenReleasedInside)
{
    struct Row {
        const char* name;
        std::vector<QPoint> moves;
        QPoint release;
        int clicks;
    };
    // The button is 18 by 18, so x = 40 is outside. The last row leaves and returns before the
    // release and must still click, so leaving may not cancel the press for good.
    const Row rows[] = {
        {"released inside", {}, {9, 9}, 1},
        {"released outside", {{40, 9}}, {40, 9}, 0},
        {"out and back in before release", {{40, 9}, {5, 5}}, {5, 5}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f = Make(sbtTooltipClose);
        Press(f.button, {9, 9});
        EXPECT_TRUE(f.button->Held());
        EXPECT_TRUE(f.button->Hot());
        for (QPoint p : row.moves) {
            Move(f.button, p);
            // The y values used here are all inside the button, so x alone decides whether it is
            // hot.
            EXPECT_EQ(f.button->Hot(), p.x() < 18);
        }
        Release(f.button, row.release);
        EXPECT_FALSE(f.button->Held());
        EXPECT_EQ(f.clicks, row.clicks);
        f.form->Free();
    }
}

TEST_F(WTSystemButtonTest, GlyphColoursByState)
{
    // The classic close cross: black when enabled, grey when disabled; a
    // held button under the mouse gets the navy box and the pressed gradient.
    Fixture f = Make(sbtTooltipClose);
    // With an opaque white background, what lies behind the button cannot add black or navy pixels
    // to the counts.
    f.button->SetTransparent(false);
    f.button->SetColor(clWhite);
    QImage normal = uitest::Render(f.button);
    EXPECT_GT(CountColour(normal, clBlack), 20);
    EXPECT_EQ(CountColour(normal, clNavy), 0);
    // The cross runs through the box centre: box (1, 1)-(17, 16), cross at (5, 5).
    EXPECT_EQ(PixelAt(normal, 5, 5), clBlack);
    EXPECT_EQ(PixelAt(normal, 6, 5), clBlack);
    Press(f.button, {9, 9});
    QImage pressed = uitest::Render(f.button);
    // The corner (1, 1) belongs to the box frame, and (2, 2) is the first pixel of the gradient
    // inside it.
    EXPECT_EQ(PixelAt(pressed, 1, 1), clNavy);
    EXPECT_EQ(PixelAt(pressed, 2, 2), TColor(0x4E91FE));
    // Letting go outside ends the press, so the disabled state is tested from a button that is no
    // longer held.
    Release(f.button, {40, 40});
    f.button->SetEnabled(false);
    // A disabled button must ignore this press, which the missing navy frame below shows.
    Press(f.button, {9, 9});
    QImage disabled = uitest::Render(f.button);
    EXPECT_EQ(CountColour(disabled, clBlack), 0);
    EXPECT_EQ(CountColour(disabled, clNavy), 0);
    EXPECT_EQ(PixelAt(disabled, 5, 5), TColor(0x808080));
    uitest::SaveScreenshot(disabled, "system_button_close_disabled");
    f.form->Free();
}

TEST_F(WTSystemButtonTest, ScrollArrowsPointTheirWay)
{
    for (TSysButtonType kind : {sbtScrollLeft, sbtScrollRight}) {
        Fixture f = Make(kind);
        f.button->SetTransparent(false);
        f.button->SetColor(clWhite);
        QImage img = uitest::Render(f.button);
        // Centre (9, 8): the tip is at cx + h, the arms end at cx - h.
        const int tip = kind == sbtScrollRight ? 13 : 5;
        // With a centre of 9 the tip lies 4 pixels to one side, at 13 or 5. The back is sampled 3
        // pixels to the other side, at 6 or 12.
        const int back = kind == sbtScrollRight ? 6 : 12;
        EXPECT_EQ(PixelAt(img, tip, 8), clBlack);
        EXPECT_EQ(PixelAt(img, back, 5), clBlack);
        EXPECT_EQ(PixelAt(img, back, 11), clBlack);
        // White halfway between the two arms shows that the arrow is an open angle and not a
        // filled triangle.
        EXPECT_EQ(PixelAt(img, back, 8), clWhite);
        // Press, release outside and move back in leaves the button hot but not held. The gradient
        // checked below is therefore the hover one, which differs from the pressed one.
        Press(f.button, {9, 9});
        Move(f.button, {9, 9});
        Release(f.button, {40, 40});
        Move(f.button, {9, 9});
        QImage hot = uitest::Render(f.button);
        EXPECT_EQ(PixelAt(hot, 2, 2), TColor(0xFBCCAF));
        uitest::SaveScreenshot(hot, kind == sbtScrollRight ? "system_button_right_hot" : "system_button_left_hot");
        f.form->Free();
    }
}

TEST_F(WTSystemButtonTest, TransparentDividerShowsThePanel)
{
    Fixture f = Make(sbtDivider);
    auto* panel = new TPanel(f.form);
    panel->SetParent(f.form);
    panel->SetBounds(40, 5, 40, 30);
    // Without a bevel the panel is plain green, so green found inside the button's bounds can be
    // taken for the panel showing through.
    panel->SetBevelOuter(bvNone);
    panel->SetColor(RGB(0, 160, 0));
    f.button->SetParent(panel);
    f.button->SetBounds(10, 4, 10, 20);
    f.button->SetColor(clBtnFace);  // not drawn while transparent
    uitest::ProcessEvents();
    // The parent is rendered because transparency can be seen only together with what lies behind
    // the button.
    QImage img = uitest::Render(panel);
    // Line at x = 10 + 5 from y = 4 + 1 to 4 + 19 (end left out).
    EXPECT_EQ(PixelAt(img, 15, 5), clGray);
    EXPECT_EQ(PixelAt(img, 15, 22), clGray);
    EXPECT_EQ(PixelAt(img, 15, 23), RGB(0, 160, 0));
    EXPECT_EQ(PixelAt(img, 12, 10), RGB(0, 160, 0));
    f.button->SetTransparent(false);
    // This is the same spot as (12, 10) in the panel, since the button stands at (10, 4) there.
    EXPECT_EQ(PixelAt(uitest::Render(f.button), 2, 6), ColorToRGB(clBtnFace));
    img = uitest::Render(panel);
    EXPECT_EQ(PixelAt(img, 12, 10), ColorToRGB(clBtnFace));
    uitest::SaveScreenshot(img, "system_button_divider");
    f.form->Free();
}
