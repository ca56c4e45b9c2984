// Classic edges, the push-button frame, theme parts over Qt's style and the
// speed button.

#include "platform/ui/tests/ui_harness.h"

#include "platform/core/cp1251.h"
#include "platform/msg/msg.h"
#include "platform/ui/buttons.h"
#include "platform/ui/themes.h"

using uitest::PixelAt;

namespace {

// SetVisualStyles is a free function whose setting outlives a test body, so the fixture puts it
// back to off. ThemeClassesOpenOnlyWithVisualStyles counts on this, as its first check expects a
// zero handle.
class ButtonsTest : public uitest::UiTest {
protected:
    void TearDown() override
    {
        // gtest runs TearDown even when an ASSERT left the body early, and
        // ThemeChangeReachesListenersOnEverySwitch ends with the styles still on.
        SetVisualStyles(false);
        uitest::UiTest::TearDown();
    }
};

// The caller owns the bitmap. The tests mostly fill with clRed, which none of the frames use, so a
// pixel that still reads red was left alone.
std::unique_ptr<TBitmap> Filled(int w, int h, TColor c)
{
    auto bmp = std::make_unique<TBitmap>(w, h);
    bmp->Canvas()->Brush->Color = c;
    bmp->Canvas()->FillRect(Rect(0, 0, w, h));
    return bmp;
}

TEST_F(ButtonsTest, EdgeRingsTakeTheirColoursAndAdjustTheRectangle)
{
    // Light and Dark here mean position, not brightness: Light is the left and top side, Dark the
    // right and bottom. The sunken row therefore has the shadow colour as its outerLight. rings is
    // also the number of pixels BF_ADJUST takes off each side.
    struct Row {
        const char* name;
        unsigned edge;
        TColor outerLight, outerDark, innerLight, innerDark;
        int rings;
    };
    const Row rows[] = {
        {"raised", EDGE_RAISED, cl3DLight, cl3DDkShadow, clBtnHighlight, clBtnShadow, 2},
        {"sunken", EDGE_SUNKEN, clBtnShadow, clBtnHighlight, cl3DDkShadow, cl3DLight, 2},
        // An inner ring alone is drawn at the edge.
        {"raised inner", BDR_RAISEDINNER, clBtnHighlight, clBtnShadow, clNone, clNone, 1},
        {"sunken outer", BDR_SUNKENOUTER, clBtnShadow, clBtnHighlight, clNone, clNone, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The bitmap is larger than the rectangle by two pixels on each side, which leaves a red
        // margin to show that nothing is painted outside.
        auto bmp = Filled(20, 16, clRed);
        TRect r = Rect(2, 2, 18, 14);
        ASSERT_TRUE(DrawEdge(bmp->Canvas(), r, row.edge, BF_RECT | BF_MIDDLE | BF_ADJUST));
        // Two rings turn (2, 2, 18, 14) into (4, 4, 16, 12), one ring into (3, 3, 17, 13).
        // DrawEdge has changed r by now, so the probes below use the original numbers.
        EXPECT_EQ(r, Rect(2 + row.rings, 2 + row.rings, 18 - row.rings, 14 - row.rings));
        EXPECT_EQ(PixelAt(*bmp, 2, 5), ColorToRGB(row.outerLight)) << "left";
        EXPECT_EQ(PixelAt(*bmp, 5, 2), ColorToRGB(row.outerLight)) << "top";
        // Right and bottom are exclusive, so the last column is 17 and the last row 13.
        EXPECT_EQ(PixelAt(*bmp, 17, 5), ColorToRGB(row.outerDark)) << "right";
        EXPECT_EQ(PixelAt(*bmp, 5, 13), ColorToRGB(row.outerDark)) << "bottom";
        EXPECT_EQ(PixelAt(*bmp, 17, 2), ColorToRGB(row.outerDark)) << "top-right corner is dark";
        // The inner ring lies one pixel further in, at columns 3 and 16. The one-ring rows hold
        // clNone there, which must not be compared.
        if (row.rings == 2) {
            EXPECT_EQ(PixelAt(*bmp, 3, 6), ColorToRGB(row.innerLight));
            EXPECT_EQ(PixelAt(*bmp, 16, 6), ColorToRGB(row.innerDark));
        }
        EXPECT_EQ(PixelAt(*bmp, 9, 8), ColorToRGB(clBtnFace)) << "middle";
        EXPECT_EQ(PixelAt(*bmp, 1, 1), ColorToRGB(clRed)) << "outside untouched";
    }
}

TEST_F(ButtonsTest, EdgeOnChosenSidesOnlyAndWithoutMiddle)
{
    auto bmp = Filled(20, 20, clRed);
    TRect r = Rect(0, 0, 20, 20);
    // Without BF_MIDDLE the inside stays red, and the right column 19 and bottom row 19 are not
    // asked for.
    DrawEdge(bmp->Canvas(), r, BDR_RAISEDINNER, BF_LEFT | BF_TOP);
    EXPECT_EQ(r, Rect(0, 0, 20, 20)) << "no BF_ADJUST";
    EXPECT_EQ(PixelAt(*bmp, 0, 10), ColorToRGB(clBtnHighlight));
    EXPECT_EQ(PixelAt(*bmp, 19, 10), ColorToRGB(clRed));
    EXPECT_EQ(PixelAt(*bmp, 10, 19), ColorToRGB(clRed));
    EXPECT_EQ(PixelAt(*bmp, 10, 10), ColorToRGB(clRed));
}

TEST_F(ButtonsTest, PushFrameRaisedOrPushed)
{
    for (bool pushed : {false, true}) {
        SCOPED_TRACE(pushed ? "pushed" : "raised");
        auto bmp = Filled(30, 20, clRed);
        TRect r = Rect(0, 0, 30, 20);
        ASSERT_TRUE(DrawFrameControl(bmp->Canvas(), r, DFC_BUTTON,
                                     DFCS_BUTTONPUSH | DFCS_ADJUSTRECT | (pushed ? DFCS_PUSHED : 0)));
        EXPECT_EQ(r, Rect(2, 2, 28, 18));
        // The outer ring of a pushed button is dark on the left and on the right alike. That
        // differs from EDGE_SUNKEN, whose right side is clBtnHighlight, so one cannot stand in for
        // the other.
        EXPECT_EQ(PixelAt(*bmp, 0, 5), ColorToRGB(pushed ? cl3DDkShadow : cl3DLight));
        EXPECT_EQ(PixelAt(*bmp, 29, 5), ColorToRGB(cl3DDkShadow));
        EXPECT_EQ(PixelAt(*bmp, 1, 5), ColorToRGB(pushed ? clBtnShadow : clBtnHighlight));
        EXPECT_EQ(PixelAt(*bmp, 15, 10), ColorToRGB(clBtnFace));
    }
    auto bmp = Filled(10, 10, clRed);
    TRect r = Rect(0, 0, 10, 10);
    EXPECT_FALSE(DrawFrameControl(bmp->Canvas(), r, 3, DFCS_BUTTONPUSH)) << "other kinds";
}

TEST_F(ButtonsTest, ThemeClassesOpenOnlyWithVisualStyles)
{
    EXPECT_EQ(OpenThemeData(kThemeButton), 0);
    SetVisualStyles(true);
    EXPECT_NE(OpenThemeData(kThemeButton), 0);
    EXPECT_NE(OpenThemeData("toolbar"), 0) << "names compare case-insensitively";
    EXPECT_EQ(OpenThemeData("EDIT"), 0) << "unknown class";
    SetVisualStyles(false);
    EXPECT_EQ(OpenThemeData(kThemeToolBar), 0);
}

TEST_F(ButtonsTest, ThemePartsDrawOrFailForPartsTheLayerLacks)
{
    SetVisualStyles(true);
    // drawn is checked twice, as the returned value and as a changed pixel. A part that fails must
    // leave the bitmap untouched.
    struct Row {
        const char* cls;
        int part, state;
        bool drawn;
    };
    const Row rows[] = {
        {kThemeButton, BP_PUSHBUTTON, PBS_NORMAL, true},
        {kThemeButton, BP_PUSHBUTTON, PBS_PRESSED, true},
        {kThemeToolBar, TP_BUTTON, TS_HOT, true},
        {kThemeToolBar, TP_SPLITBUTTONDROPDOWN, TS_NORMAL, true},
        {kThemeToolTip, TTP_CLOSE, 1, false},
        {kThemeScrollBar, SBP_ARROWBTN, 1, false},
        {kThemeButton, 2, 1, false},  // radio buttons are not ours
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.cls) + " " + std::to_string(row.part));
        HTHEME th = OpenThemeData(row.cls);
        // A class can open and still lack a part: the tool-tip class gives a handle although its
        // TTP_CLOSE is refused below.
        ASSERT_NE(th, 0);
        auto bmp = Filled(40, 24, clRed);
        EXPECT_EQ(DrawThemeBackground(th, bmp->Canvas(), row.part, row.state, Rect(0, 0, 40, 24)),
                  row.drawn);
        bool changed = false;
        // The scan stops at the first pixel that is no longer red.
        for (int y = 0; y < 24 && !changed; ++y)
            for (int x = 0; x < 40 && !changed; ++x)
                changed = PixelAt(*bmp, x, y) != clRed;
        // A normal tool-bar panel is flat, but its arrow still shows.
        EXPECT_EQ(changed, row.drawn);
    }
    HTHEME button = OpenThemeData(kThemeButton);
    TRect content;
    ASSERT_TRUE(GetThemeBackgroundContentRect(button, BP_PUSHBUTTON, PBS_NORMAL,
                                              Rect(0, 0, 75, 25), content));
    // The exact inset is left open; the content only has to lie inside the 75-pixel width on both
    // sides.
    EXPECT_GT(content.Left, 0);
    EXPECT_LT(content.Right, 75);
    TSize size;
    TRect r = Rect(0, 0, 40, 22);
    ASSERT_TRUE(GetThemePartSize(OpenThemeData(kThemeToolBar), TP_SPLITBUTTONDROPDOWN, TS_NORMAL,
                                 &r, TS_TRUE, size));
    EXPECT_GT(size.cx, 0);
    EXPECT_FALSE(GetThemePartSize(OpenThemeData(kThemeToolTip), TTP_CLOSE, 1, &r, TS_TRUE, size));
    // The temporary bitmap lives until the end of the full expression, so its canvas is valid
    // during the call.
    EXPECT_FALSE(DrawThemeBackground(0, Filled(4, 4, clRed)->Canvas(), BP_PUSHBUTTON, 1,
                                     Rect(0, 0, 4, 4)))
        << "no theme";
}

TEST_F(ButtonsTest, ThemeChangeReachesListenersOnEverySwitch)
{
    int seen = 0;
    // The handler holds seen by reference, so the window must be gone before seen leaves scope.
    HWND wnd = AllocateHWnd([&](TMessage& m) {
        if (m.Msg == WM_THEMECHANGED)
            ++seen;
    });
    AddThemeChangeListener(wnd);
    AddThemeChangeListener(wnd);  // once is enough
    SetVisualStyles(true);
    // The notice arrives inside SetVisualStyles, with no event processing in between. A listener
    // entered twice would make this 2.
    EXPECT_EQ(seen, 1);
    SetVisualStyles(true);
    EXPECT_EQ(seen, 1) << "no change, no notice";
    SetVisualStyles(false);
    EXPECT_EQ(seen, 2);
    // One removal undoes both additions, as the next switch leaves seen at 2.
    RemoveThemeChangeListener(wnd);
    SetVisualStyles(true);
    EXPECT_EQ(seen, 2);
    DeallocateHWnd(wnd);
}

// ---- speed button

struct SpeedForm {
    // The buttons are created with the form as their owner, so the tests free the form and nothing
    // else.
    TForm* form;
    TSpeedButton* b[3];
};

SpeedForm MakeSpeedForm()
{
    SpeedForm s{};
    s.form = NewForm<TForm>(nullptr);
    s.form->SetBounds(0, 0, 200, 60);
    for (int i = 0; i < 3; ++i) {
        s.b[i] = new TSpeedButton(s.form);
        s.b[i]->SetParent(s.form);
        // The buttons start at x = 4, 44 and 84 and are 36 wide, which leaves gaps of 4 pixels.
        s.b[i]->SetBounds(4 + i * 40, 4, 36, 24);
    }
    s.form->Show();
    uitest::ProcessEvents();
    return s;
}

TEST_F(ButtonsTest, SpeedButtonGroupKeepsOneDown)
{
    SpeedForm s = MakeSpeedForm();
    int clicks = 0;
    for (auto* b : s.b) {
        b->SetGroupIndex(1);
        // The plus turns the lambda into a plain function pointer, so it cannot capture; the
        // counter travels as the first argument instead.
        b->OnClick = TNotifyEvent(&clicks, +[](int* n, TObject*) { ++*n; });
    }
    uitest::Click(s.b[0], {10, 10});
    EXPECT_TRUE(s.b[0]->Down());
    EXPECT_EQ(s.b[0]->State(), bsExclusive);
    uitest::Click(s.b[1], {10, 10});
    EXPECT_TRUE(s.b[1]->Down());
    EXPECT_FALSE(s.b[0]->Down()) << "the group raises the other";
    EXPECT_EQ(s.b[0]->State(), bsUp);
    uitest::Click(s.b[1], {10, 10});
    EXPECT_TRUE(s.b[1]->Down()) << "without AllowAllUp it stays down";
    s.b[1]->SetAllowAllUp(true);
    uitest::Click(s.b[1], {10, 10});
    EXPECT_FALSE(s.b[1]->Down());
    // The third click changed no state but still fired OnClick, so all four count.
    EXPECT_EQ(clicks, 4);
    s.b[2]->SetGroupIndex(0);
    s.b[2]->SetDown(true);
    EXPECT_FALSE(s.b[2]->Down()) << "a button outside any group never stays down";
    s.form->Free();
}

TEST_F(ButtonsTest, SpeedButtonFacesByState)
{
    SpeedForm s = MakeSpeedForm();
    TSpeedButton* flat = s.b[0];
    flat->SetFlat(true);
    flat->SetColor(clWhite);
    TSpeedButton* raised = s.b[1];
    raised->SetGroupIndex(2);
    // The group index has to come first, because SetDown(true) has no effect on a button outside a
    // group.
    raised->SetDown(true);
    TSpeedButton* off = s.b[2];
    auto glyph = Filled(8, 8, clBlue);
    glyph->Canvas()->Brush->Color = clLime;  // bottom-left colour: transparent
    glyph->Canvas()->FillRect(Rect(0, 6, 8, 8));
    off->SetGlyph(glyph.get());
    off->SetEnabled(false);
    uitest::ProcessEvents();

    QImage img = uitest::Render(flat);
    EXPECT_EQ(PixelAt(img, 0, 5), clWhite) << "flat, no mouse: no frame";
    // The message is sent directly, so the result does not depend on where the real pointer is.
    // Each state needs a new Render, since the image is a snapshot.
    flat->Perform(CM_MOUSEENTER);
    EXPECT_TRUE(flat->MouseInControl());
    img = uitest::Render(flat);
    EXPECT_EQ(PixelAt(img, 0, 5), ColorToRGB(clBtnHighlight)) << "raised under the mouse";
    EXPECT_EQ(PixelAt(img, 35, 5), ColorToRGB(clBtnShadow));
    flat->Perform(CM_MOUSELEAVE);
    EXPECT_FALSE(flat->MouseInControl());

    img = uitest::Render(raised);
    EXPECT_EQ(PixelAt(img, 0, 5), ColorToRGB(cl3DDkShadow)) << "down: pushed frame";

    img = uitest::Render(off);
    // An 8 x 8 glyph centred in 36 x 24 starts at (14, 8). Point (18, 12) is then glyph pixel (4,
    // 4), blue, and (18, 15) is (4, 7), in the lime rows.
    const TColor centre = PixelAt(img, 18, 12);
    EXPECT_EQ(GetRValue(centre), GetGValue(centre)) << "disabled glyph greyed";
    EXPECT_EQ(GetGValue(centre), GetBValue(centre));
    EXPECT_NE(centre, ColorToRGB(clBtnFace));
    // Enabling brings the blue back, so greying must not alter the stored glyph.
    off->SetEnabled(true);
    img = uitest::Render(off);
    EXPECT_EQ(PixelAt(img, 18, 12), clBlue) << "enabled glyph in colour";
    EXPECT_EQ(PixelAt(img, 18, 15), ColorToRGB(clBtnFace)) << "key colour is transparent";
    uitest::SaveScreenshot(uitest::Render(s.form), "platform_speed_buttons");
    s.form->Free();
}

TEST_F(ButtonsTest, SpeedButtonReleasedOutsideDoesNotClick)
{
    SpeedForm s = MakeSpeedForm();
    int clicks = 0;
    s.b[0]->OnClick = TNotifyEvent(&clicks, +[](int* n, TObject*) { ++*n; });
    QWidget* w = s.b[0]->Widget();
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(s.b[0]->State(), bsDown);
    // Positions are relative to the pressed button, which is 36 wide, so x = 60 is outside it. On
    // the form that is x = 64, over the second button.
    QTest::mouseMove(w, QPoint(60, 5));
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(60, 5));
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(s.b[0]->State(), bsUp);
    s.form->Free();
}

}  // namespace
