// The up-down control (steps within its range, auto-repeat while held,
// disabled arrows) and the classic group box (frame, caption, client area).

#include "platform/ui/tests/ui_harness.h"

#include "platform/ui/groupbox.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/updown.h"

using uitest::PixelAt;

namespace {

// The tests here put a real up-down control or group box on a form, drive it through its methods
// or through mouse events sent to its widget, and compare the resulting state. Where looks matter,
// the control is rendered to an image and single pixels are probed or counted. The fixture's
// set-up makes the QApplication before a form is created. The checks are EXPECT ones, so a failed
// one still lets the test run on to the Free of its form.
class UpDownTest : public uitest::UiTest {};

// Records the buttons in the order OnClick reports them. The event holds this object's address, so
// it has to live as long as the control can still step.
struct Steps {
    std::vector<TUDBtnType> seen;
    void Click(TObject*, TUDBtnType b) { seen.push_back(b); }
};

}  // namespace

TEST_F(UpDownTest, StepsStayInTheRange)
{
    TForm* form = NewForm<TForm>(nullptr);
    form->SetBounds(100, 100, 120, 80);
    auto* ud = new TUpDown(form);
    ud->SetParent(form);
    ud->SetTop(10);
    ud->SetRange(0, 2);
    Steps steps;
    ud->OnClick = TUDClickEvent(&steps, &Steps::Click);
    form->Show();
    // No width was set above, so 17 is the control's own default.
    EXPECT_EQ(ud->Width(), 17);
    struct Row {
        TUDBtnType button;
        int want;
    };
    // The rows build on each other: from 0 the position goes 1, 2, 2, 1, 0, 0, so each limit is
    // hit once with a step that can't move it.
    const Row rows[] = {{btNext, 1}, {btNext, 2}, {btNext, 2}, {btPrev, 1}, {btPrev, 0}, {btPrev, 0}};
    for (const Row& row : rows) {
        ud->Step(row.button);
        EXPECT_EQ(ud->Position(), row.want);
    }
    EXPECT_EQ(steps.seen.size(), 6u);  // a step at a limit is reported too
    // Setting a position directly is clamped as well: 9 becomes the upper limit 2.
    ud->SetPosition(9);
    EXPECT_EQ(ud->Position(), 2);
    form->Free();
}

TEST_F(UpDownTest, HeldButtonRepeatsAndDisabledDoesNothing)
{
    TForm* form = NewForm<TForm>(nullptr);
    form->SetBounds(100, 100, 120, 80);
    auto* ud = new TUpDown(form);
    ud->SetParent(form);
    ud->SetBounds(10, 10, 17, 24);
    ud->SetRange(0, 100);
    form->Show();
    // The control is 24 pixels high, so y = 18 falls in the lower half and y = 4 in the upper one.
    QTest::mousePress(ud->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(8, 18));
    EXPECT_EQ(ud->Position(), 0);  // the lower half: previous, at the limit
    EXPECT_EQ(ud->PressedButton(), 2);
    QTest::mouseRelease(ud->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(8, 18));
    QTest::mousePress(ud->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(8, 4));
    // The press itself steps once, before any repeat. Reaching 3 below therefore takes two repeats
    // without another mouse event.
    EXPECT_EQ(ud->Position(), 1);
    EXPECT_TRUE(uitest::WaitFor([&] { return ud->Position() >= 3; }, 2000));
    QTest::mouseRelease(ud->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(8, 4));
    // Read after the release, so that the quiet wait below proves the repeating has stopped.
    const int held = ud->Position();
    QTest::qWait(250);
    EXPECT_EQ(ud->Position(), held);
    EXPECT_EQ(ud->PressedButton(), 0);
    // Arrow tips: black when enabled, grey when disabled.
    QImage img = uitest::Render(ud);
    int black = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            black += PixelAt(img, x, y) == clBlack;
    EXPECT_GE(black, 18);
    uitest::SaveScreenshot(img, "updown");
    ud->SetEnabled(false);
    QTest::mouseClick(ud->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(8, 4));
    EXPECT_EQ(ud->Position(), held);
    img = uitest::Render(ud);
    black = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            black += PixelAt(img, x, y) == clBlack;
    EXPECT_LT(black, 4);  // only frame corners may be black
    form->Free();
}

TEST_F(UpDownTest, ClassicGroupBox)
{
    TForm* form = NewForm<TForm>(nullptr);
    form->SetBounds(100, 100, 240, 140);
    auto* box = new TGroupBox(form);
    box->SetParent(form);
    box->SetBounds(10, 10, 200, 100);
    box->SetCaption("Options & more");
    auto* child = new TPanel(form);
    child->SetParent(box);
    child->SetAlign(alClient);
    form->Show();
    TBitmap b;
    // The group box's top inset depends on the font, so it is measured here. With a height of 13
    // the client area would be (2, 15, 198, 98).
    const int h = b.Canvas()->TextHeight("0");
    EXPECT_EQ(child->BoundsRect(), TRect(2, h + 2, 198, 98));
    child->SetVisible(false);
    QImage img = uitest::Render(box);
    // The frame is two pixels thick, shadow beside highlight. Row 50 is far from the corners and
    // the caption.
    EXPECT_EQ(PixelAt(img, 0, 50), ColorToRGB(clBtnShadow));
    EXPECT_EQ(PixelAt(img, 1, 50), ColorToRGB(clBtnHighlight));
    EXPECT_EQ(PixelAt(img, 198, 50), ColorToRGB(clBtnShadow));
    EXPECT_EQ(PixelAt(img, 199, 50), ColorToRGB(clBtnHighlight));
    // The top line runs at half the caption's height, row 5 for a height of 13; x = 3 lies left of
    // the caption.
    EXPECT_EQ(PixelAt(img, 3, h / 2 - 1), ColorToRGB(clBtnShadow));
    uitest::SaveScreenshot(img, "group_box_platform");
    // Right to left: the caption moves to the right end, the left frame
    // top is a line again.
    box->SetRightToLeft(true);
    img = uitest::Render(box);
    EXPECT_EQ(PixelAt(img, 20, h / 2 - 1), ColorToRGB(clBtnShadow));
    EXPECT_EQ(PixelAt(img, 195, h / 2 - 1), ColorToRGB(clBtnShadow));
    form->Free();
}
