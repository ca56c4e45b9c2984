// A drop-down form and an owner-drawn menu opened from buttons in a real X
// window (under xvfb-run as controls_real_window), kept as PNG screenshots.

#include "platform/ui/tests/ui_harness.h"

#include <QScreen>

#include "controls/DropDownForms.h"
#include "controls/ExPopupMenu.h"
#include "controls/WTSpeedButton.h"
#include "controls/WTSplitButton.h"
#include "platform/core/cp1251.h"

using uitest::PixelAt;

namespace {

// Clicks buttons on a running X server and judges the result by the screen's own pixels as well as
// by the objects' state. Each test shows a form, waits until it is exposed, clicks, waits for the
// popup window and grabs the part of the screen that starts at the form's client origin, so pixel
// positions are relative to that origin. The waits are needed because an X server maps and
// activates windows some time after the request. Without the display set-up that SetUp looks for,
// the tests are skipped.
class ButtonsRealWindowTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        uitest::UiTest::SetUp();
        // Only the variable's presence counts, not its value. A skip in SetUp keeps the test body
        // from running.
        if (!std::getenv("KYV_REAL_WINDOW") || QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "runs under xvfb-run as controls_real_window";
    }
};

class TColourDropDown : public TBaseDropDownCnt {
public:
    using TBaseDropDownCnt::TBaseDropDownCnt;
    // Holds one entry for each close, in order. Comparing the whole vector also catches a popup
    // that reports twice.
    std::vector<TModalResult> results;

    TControl* CreateContent() override
    {
        // The drop-down owns the panel and the panel owns the label and the swatch, so the parts
        // go when the panel does.
        auto* panel = new TDropPanel(this);
        panel->SetBounds(0, 0, 180, 64);
        panel->SetColor(clWindow);
        auto* label = new TLabel(panel);
        label->SetParent(panel);
        label->SetCaption(W("Цвет текста"));
        label->SetBounds(10, 10, 150, 16);
        auto* swatch = new TPanel(panel);
        swatch->SetParent(panel);
        swatch->SetBevelOuter(bvNone);
        swatch->SetColor(clRed);
        // Fills x 10 to 169 and y 34 to 53 of the content; the screen check samples a point inside
        // this area.
        swatch->SetBounds(10, 34, 160, 20);
        return panel;
    }
    // Only records the result; the base method is not called.
    void CloseUp(TModalResult r) override { results.push_back(r); }
};

// The screen's pixels over a rectangle of screen coordinates.
QImage GrabScreen(TCustomForm* any, const TRect& r)
{
    // The form serves only to find the screen. Window id 0 grabs the screen itself, so a popup
    // lying over the form is in the picture too. RGB32 drops the alpha channel, leaving plain
    // colours to compare.
    QScreen* screen = any->Widget()->screen();
    return screen->grabWindow(0, r.Left, r.Top, r.Width(), r.Height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

TEST_F(ButtonsRealWindowTest, DropDownFormRealWindow)
{
    TForm* f = NewForm<TForm>(nullptr);
    f->SetCaption(W("Выпадающая форма"));
    f->SetBounds(80, 80, 320, 200);
    auto* drop = new TColourDropDown(f);
    auto* button = new TWTSpeedButton(f);
    button->SetParent(f);
    button->SetCaption(W("Цвет"));
    button->SetShowDropMark(true);
    button->SetBounds(20, 20, 90, 24);
    button->OnClick = TNotifyEvent(drop, +[](TColourDropDown* d, TObject*) { d->DropDown(); });
    drop->SetButton(button);
    f->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f->Widget()));
    QTest::mouseClick(button->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    TFormDropDown* popup = drop->Form();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup->Widget()));
    // Exposed does not yet mean painted, so events run a little longer before the grab.
    uitest::ProcessEvents(100);
    // The button's bottom left corner on the screen, where the popup's top left corner has to be.
    const TPoint under = button->ClientToScreen({0, button->Height()});
    const QRect frame = popup->Widget()->geometry();
    EXPECT_EQ(frame.topLeft(), QPoint(under.X, under.Y));
    const TPoint origin = f->ClientToScreen({0, 0});
    // In this picture the button's bottom left corner is at 20, 44, so the sample below lies at
    // 40, 84: 20 right and 40 down within the popup, inside the swatch.
    QImage shot = GrabScreen(f, Bounds(origin.X, origin.Y, 320, 200));
    uitest::SaveScreenshot(shot, "drop_down_form_real_window");
    // The swatch of the popup's content shows on the screen.
    EXPECT_EQ(PixelAt(shot, under.X - origin.X + 20, under.Y - origin.Y + 40), clRed);
    // Esc closes it with the cancel result and the anchor comes up.
    uitest::Key(popup, Qt::Key_Escape);
    // The popup may go away only after the key event has returned, hence a wait instead of a
    // direct check.
    ASSERT_TRUE(uitest::WaitFor([&] { return drop->Form() == nullptr; }));
    EXPECT_EQ(drop->results, std::vector<TModalResult>{mrCancel});
    EXPECT_EQ(button->State(), bsUp);

    // Open again; activating the anchor's window closes the popup with 0.
    QTest::mouseClick(button->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    // Read again because the first popup is gone and the old pointer with it.
    popup = drop->Form();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup->Widget()));
    // The popup has to be active first: it closes on losing activation, and it cannot lose what it
    // never had.
    ASSERT_TRUE(uitest::WaitFor([&] { return popup->Active(); }, 3000)) << "shown active";
    f->Widget()->activateWindow();
    ASSERT_TRUE(uitest::WaitFor([&] { return drop->Form() == nullptr; }, 3000));
    EXPECT_EQ(drop->results, (std::vector<TModalResult>{mrCancel, mrNone}));
    f->Free();
}

TEST_F(ButtonsRealWindowTest, OwnerDrawnMenuRealWindow)
{
    TForm* f = NewForm<TForm>(nullptr);
    f->SetCaption(W("Меню"));
    f->SetBounds(80, 80, 320, 200);
    auto* menu = new TExPopupMenu(f);
    // A single dash as caption is the VCL's way to write a separator line, and it takes up an
    // index like any other item.
    for (const char* c : {"Заметку", "Задачу", "-", "Напоминание"}) {
        auto* it = new TExMenuItem(menu);
        it->SetCaption(W(c));
        menu->Items()->Add(it);
    }
    menu->Items()->Items(1)->SetChecked(true);
    auto* split = new TWTSplitButton(f);
    split->SetParent(f);
    split->SetCaption(W("Создать"));
    split->SetAutoWidth(true);
    split->SetLeft(20);
    split->SetTop(20);
    split->SetDropDownMenu(menu);
    f->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f->Widget()));
    QImage shot;
    bool sawMenu = false;
    // Queued before the click because the click may not return while the menu is open; the check
    // then runs inside the menu's own event loop. CloseMenu is called even when no menu was seen,
    // so that the click can return.
    QTimer::singleShot(0, [&] {
        QMenu* qm = menu->OpenMenu();
        if (qm && QTest::qWaitForWindowExposed(qm)) {
            sawMenu = true;
            uitest::ProcessEvents(100);
            const TPoint origin = f->ClientToScreen({0, 0});
            shot = GrabScreen(f, Bounds(origin.X, origin.Y, 320, 200));
        }
        menu->CloseMenu();
    });
    // Five pixels from the right edge hits the drop-down part of the split button rather than its
    // main part.
    QTest::mouseClick(split->Widget(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(split->Width() - 5, 10));
    ASSERT_TRUE(sawMenu);
    uitest::SaveScreenshot(shot, "ex_popup_menu_real_window");
    // The menu's first row, below the button: the bar on the left, the
    // white body beside it.
    const int y = split->Top() + split->Height() + 10;
    // Counting over 120 pixels instead of testing fixed positions leaves room for the bar's exact
    // width and for text in the row.
    int bar = 0, body = 0;
    for (int x = split->Left(); x < split->Left() + 120; ++x) {
        bar += PixelAt(shot, x, y) == ColorToRGB(clBtnFace);
        body += PixelAt(shot, x, y) == clWhite;
    }
    EXPECT_GT(bar, 10);
    EXPECT_GT(body, 30);
    f->Free();
}

}  // namespace
