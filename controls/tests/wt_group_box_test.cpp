// The group box: classic and styled frames, the caption over the frame
// line, the client rectangle of each look, a switch of the look.

#include "platform/ui/tests/ui_harness.h"

#include "controls/WTGroupBox.h"
#include "platform/core/cp1251.h"
#include "platform/ui/stdctrls.h"

using uitest::PixelAt;

namespace {

class WTGroupBoxTest : public uitest::UiTest {
protected:
    void TearDown() override
    {
        SetVisualStyles(false);
        uitest::UiTest::TearDown();
    }
};

struct Fixture {
    TForm* form = nullptr;
    TWTGroupBox* box = nullptr;
    TPanel* child = nullptr;
};

Fixture Make()
{
    Fixture f;
    f.form = NewForm<TForm>(nullptr);
    f.form->SetBounds(100, 100, 260, 160);
    f.box = new TWTGroupBox(f.form);
    f.box->SetParent(f.form);
    f.box->SetBounds(10, 10, 220, 110);
    f.box->SetCaption(W("Параметры соединения"));
    f.child = new TPanel(f.form);
    f.child->SetParent(f.box);
    f.child->SetAlign(alClient);
    f.child->SetBevelOuter(bvNone);
    f.child->SetColor(RGB(0, 128, 0));
    f.form->Show();
    return f;
}

int CaptionHeight(TControl* c)
{
    TBitmap b;
    b.Canvas()->Font->Assign(*c->Font());
    return b.Canvas()->TextHeight("0");
}

}  // namespace

TEST_F(WTGroupBoxTest, ClassicAndStyledLooks)
{
    Fixture f = Make();
    const int h = CaptionHeight(f.box);
    EXPECT_EQ(f.box->GetThemeHandle(), 0);
    // Classic: the children start below the caption, inside the etched frame.
    EXPECT_EQ(f.child->BoundsRect(), TRect(2, h + 2, 218, 108));
    QImage img = uitest::Render(f.box);
    EXPECT_EQ(PixelAt(img, 0, 60), ColorToRGB(clBtnShadow));
    EXPECT_EQ(PixelAt(img, 1, 60), ColorToRGB(clBtnHighlight));
    EXPECT_EQ(PixelAt(img, 4, h / 2 - 1), ColorToRGB(clBtnShadow));  // the frame's top left of the caption
    // The caption is filled with the box colour: no frame line through it.
    int frameInCaption = 0;
    for (int x = 9; x < 60; ++x)
        frameInCaption += PixelAt(img, x, h / 2 - 1) == ColorToRGB(clBtnShadow) &&
                          PixelAt(img, x, h / 2) == ColorToRGB(clBtnHighlight);
    EXPECT_EQ(frameInCaption, 0);
    uitest::SaveScreenshot(img, "group_box_classic");

    // The style switched on: repainted and realigned to the styled client rectangle.
    SetVisualStyles(true);
    uitest::ProcessEvents();
    ASSERT_NE(f.box->GetThemeHandle(), 0);
    EXPECT_EQ(f.child->BoundsRect(), TRect(1, h + 1, 219, 109));
    uitest::SaveScreenshot(uitest::Render(f.box), "group_box_styled");
    f.box->SetEnabled(false);
    uitest::SaveScreenshot(uitest::Render(f.box), "group_box_styled_disabled");
    // And back to the classic look.
    SetVisualStyles(false);
    uitest::ProcessEvents();
    EXPECT_EQ(f.box->GetThemeHandle(), 0);
    EXPECT_EQ(f.child->BoundsRect(), TRect(2, h + 2, 218, 108));
    f.form->Free();
}

TEST_F(WTGroupBoxTest, DisabledStyledCaptionIsGrey)
{
    Fixture f = Make();
    f.child->SetVisible(false);
    SetVisualStyles(true);
    uitest::ProcessEvents();
    auto darkest = [](const QImage& img, int h) {
        int best = 255 * 3;
        for (int y = 0; y < h; ++y)
            for (int x = 8; x < 120; ++x) {
                const TColor c = PixelAt(img, x, y);
                best = std::min(best, GetRValue(c) + GetGValue(c) + GetBValue(c));
            }
        return best;
    };
    const int h = CaptionHeight(f.box);
    const QImage styled = uitest::Render(f.box);
    uitest::SaveScreenshot(styled, "group_box_styled_empty");
    const int enabled = darkest(styled, h);
    f.box->SetEnabled(false);
    const int disabled = darkest(uitest::Render(f.box), h);
    EXPECT_LT(enabled, 150);
    EXPECT_GT(disabled, enabled + 60);
    f.form->Free();
}
