// Form add-ons: the extra caption button's rectangle and click, the
// activation handed back on close, flashing, translucency, quiet showing
// and the window functions behind them.

#include "platform/ui/tests/ui_harness.h"

#include <QCursor>

#include "controls/FormControllers.h"

namespace {

// Each test builds its forms, constructs a controller with a form as its owner, and drives it
// through direct calls or messages performed on the form. Results are read back from the
// controller, the form or the Qt widget underneath, after pending events have been pumped where a
// message or activation may arrive late. Which form is active decides many of the outcomes, so the
// tests settle activation before they check anything that depends on it. They free only the forms,
// never the controllers.
class FormControllersTest : public uitest::UiTest {};

TForm* MakeForm(TRect r, const char* title)
{
    TForm* f = NewForm<TForm>(nullptr);
    f->SetBounds(r.Left, r.Top, r.Width(), r.Height());
    f->SetCaption(title);
    return f;
}

// The result of the one-second wait is dropped, so an activation that never arrives shows up only
// in the caller's later checks. The final pump lets the handlers of the activation run first.
void Activate(TForm* f)
{
    f->Widget()->activateWindow();
    uitest::WaitFor([f] { return f->Widget()->isActiveWindow(); }, 1000);
    uitest::ProcessEvents();
}

// Passes each message on through next, so counting does not cut off the rest of the hook chain.
struct Counter {
    int clicks = 0;
    void Hook(THookComponent*, TComponent*, const THookContinuation& next, TMessage& m, int index)
    {
        if (m.Msg == WM_ADDBTN_CLICKED)
            ++clicks;
        next(index, m);
    }
};

TEST_F(FormControllersTest, DesktopManagerCallsAreNotAvailable)
{
    LRESULT r = 7;
    EXPECT_FALSE(IsWindowsVistaOrLater());
    EXPECT_FALSE(IsDwmCompositionEnabled());
    EXPECT_FALSE(DwmDefWindowProcSafe(0, 0x85, 0, 0, r));
    EXPECT_EQ(DwmSetWindowAttributeSafe(0, 2, &r, 4), 0);
}

TEST_F(FormControllersTest, ExtraCaptionButtonRectAndClick)
{
    TForm* form = MakeForm(Bounds(60, 60, 300, 200), "A");
    form->Show();
    auto* ctl = new TAddBtnController(form);
    ctl->SetForm(form);
    ctl->SetButtonShown(true);
    // The rectangle is relative to the form, not the screen: the form's top is at 60, yet the
    // button's top is 6. It is 14 by 12 pixels and ends 22 pixels before the form's width of 300.
    EXPECT_EQ(ctl->ButtonRect(), Rect(264, 6, 278, 18));
    EXPECT_EQ(ctl->Flags(), 4);
    Counter counter;
    AddWindowHook(ctl, form, THookMethod(&counter, &Counter::Hook));
    struct Row {
        const char* name;
        TPoint down, up;
        int clicks;
    } rows[] = {
        {"inside, released inside", {270, 10}, {271, 12}, 1},
        {"inside, released outside", {270, 10}, {200, 10}, 0},
        {"outside, released inside", {200, 10}, {270, 10}, 0},
    };
    // A click needs both the press and the release inside the rectangle. x = 270 lies between 264
    // and 278, while x = 200 is left of it.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        counter.clicks = 0;
        ctl->ButtonDown(r.down);
        ctl->ButtonUp(r.up);
        uitest::ProcessEvents();
        EXPECT_EQ(counter.clicks, r.clicks);
        // Bit 1 must be clear after a release outside as well, or the next row would start with a
        // press still pending.
        EXPECT_EQ(ctl->Flags() & 1, 0);
    }
    ctl->ButtonMove({270, 10});
    EXPECT_EQ(ctl->Flags() & 2, 2);
    ctl->ButtonMove({100, 10});
    EXPECT_EQ(ctl->Flags() & 2, 0);
    // The hook holds a pointer to the local counter, so it is taken off while both the counter and
    // the form still exist.
    RemoveWindowHook(ctl, form, THookMethod(&counter, &Counter::Hook));
    form->Free();
}

TEST_F(FormControllersTest, TransparencyFollowsActivationAndMouse)
{
    TForm* other = MakeForm(Bounds(500, 300, 200, 150), "B");
    TForm* form = MakeForm(Bounds(40, 40, 300, 200), "A");
    form->Show();
    other->Show();
    // Parks the cursor clear of both forms, which end at (340, 240) and (700, 450), so that
    // hovering cannot affect the first opacity check.
    QCursor::setPos(750, 550);
    Activate(other);
    auto* tc = new TTransparencyController(form);
    tc->SetActiveOpacity(100);
    tc->SetInactiveOpacity(60);
    tc->SetEnabled(true);
    EXPECT_TRUE(form->AlphaBlend());
    // Opacity is given in percent and stored as a byte: 60 percent of 255 is 153.
    EXPECT_EQ(form->AlphaBlendValue(), 153);
    EXPECT_NEAR(form->Widget()->windowOpacity(), 0.6, 0.01);
    // The mouse over it: opaque at once.
    QCursor::setPos(140, 140);
    form->Perform(CM_MOUSEENTER);
    EXPECT_EQ(form->AlphaBlendValue(), 255);
    EXPECT_TRUE(tc->HoverTimer()->isActive());
    // Leaving the form: back at once.
    QCursor::setPos(750, 550);
    form->Perform(CM_MOUSELEAVE);
    EXPECT_EQ(form->AlphaBlendValue(), 153);
    // A leave the form did not report is caught by the hover timer.
    QCursor::setPos(140, 140);
    form->Perform(CM_MOUSEENTER);
    QCursor::setPos(750, 550);
    // Called directly instead of waiting for the interval; no CM_MOUSELEAVE is performed this
    // time, so the cursor's position has to be enough.
    tc->HoverTimerFired();
    EXPECT_EQ(form->AlphaBlendValue(), 153);
    // Active: opaque.
    Activate(form);
    EXPECT_EQ(form->AlphaBlendValue(), 255);
    tc->SetEnabled(false);
    EXPECT_FALSE(form->AlphaBlend());
    other->Free();
    form->Free();
}

TEST_F(FormControllersTest, CoveredPointsAreNotHovered)
{
    TForm* below = MakeForm(Bounds(40, 40, 300, 200), "A");
    TForm* above = MakeForm(Bounds(200, 100, 200, 150), "B");
    TForm* away = MakeForm(Bounds(600, 400, 100, 100), "C");
    below->Show();
    above->Show();
    away->Show();
    // Activating a form that overlaps neither of the others keeps the active-window rule at the
    // end of this test out of the first checks.
    Activate(away);
    struct Row {
        const char* name;
        TPoint p;
        bool open;
    } rows[] = {
        {"uncovered part", {60, 60}, true},
        {"under the other form", {250, 150}, false},
        {"outside", {30, 30}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // With a point, true means that the form is open there. The forms overlap from (200, 100)
        // to (340, 240), so (250, 150) is covered and (60, 60) is not.
        EXPECT_EQ(TestWindowOverlap(below, &r.p), r.open);
    }
    // Without a point the sense is reversed: true means that another window covers part of the
    // form.
    EXPECT_TRUE(TestWindowOverlap(below, nullptr));
    EXPECT_EQ(FindCoveringWindow(below), FormDesktopWindow(above));
    EXPECT_FALSE(TestWindowOverlap(above, nullptr));
    EXPECT_EQ(FindCoveringWindow(above), 0u);
    // The active window is never covered.
    Activate(below);
    EXPECT_FALSE(TestWindowOverlap(below, nullptr));
    above->Free();
    below->Free();
    away->Free();
}

TEST_F(FormControllersTest, ClosingHandsActivationBack)
{
    TForm* first = MakeForm(Bounds(40, 40, 300, 200), "A");
    first->Show();
    Activate(first);
    TForm* dialog = MakeForm(Bounds(100, 100, 200, 120), "B");
    auto* fc = new TFocusController(dialog);
    fc->SetForm(dialog);
    dialog->Show();
    Activate(dialog);
    // The first form was active before the dialog was shown, so it is the window to return to.
    EXPECT_EQ(fc->PreviousWindow(), FormDesktopWindow(first));
    dialog->Widget()->close();
    uitest::ProcessEvents();
    // Activation comes back through the window system, so it is waited for instead of being
    // checked right after the close.
    EXPECT_TRUE(uitest::WaitFor([first] { return first->Widget()->isActiveWindow(); }, 2000));
    dialog->Free();
    first->Free();
}

TEST_F(FormControllersTest, BlinkingRenewsAndStops)
{
    TForm* form = MakeForm(Bounds(40, 40, 300, 200), "A");
    form->Show();
    auto* bc = new TBlinkingController(form);
    bc->SetBlinking(true);
    EXPECT_TRUE(bc->Blinking());
    EXPECT_EQ(bc->FlashRequests(), 1);
    EXPECT_TRUE(bc->RefreshTimer()->isActive());
    // One day in milliseconds: 24 * 60 * 60 * 1000.
    EXPECT_EQ(bc->RefreshTimer()->interval(), 86400000);
    // Raises the timer's signal by hand; the direct connection runs it within this call, so the
    // next line already sees the second request.
    QMetaObject::invokeMethod(bc->RefreshTimer(), "timeout", Qt::DirectConnection);
    EXPECT_EQ(bc->FlashRequests(), 2);
    bc->SetBlinking(true);  // unchanged: nothing
    EXPECT_EQ(bc->FlashRequests(), 2);
    bc->SetBlinking(false);
    EXPECT_FALSE(bc->RefreshTimer()->isActive());
    form->Free();
}

TEST_F(FormControllersTest, PresentQuietlyKeepsTheActiveWindow)
{
    TForm* active = MakeForm(Bounds(400, 300, 200, 150), "A");
    TForm* form = MakeForm(Bounds(40, 40, 300, 200), "B");
    form->Show();
    active->Show();
    Activate(active);
    form->SetWindowState(wsMinimized);
    uitest::ProcessEvents();
    ASSERT_TRUE(form->Widget()->isMinimized());
    // The quiet form of the call must restore the minimised window yet leave activation with the
    // other form; passing false below does activate it.
    PresentForm(form, true);
    uitest::ProcessEvents();
    EXPECT_FALSE(form->Widget()->isMinimized());
    EXPECT_TRUE(form->Widget()->isVisible());
    EXPECT_TRUE(form->Widget()->isEnabled());
    EXPECT_TRUE(active->Widget()->isActiveWindow());
    PresentForm(form, false);
    EXPECT_TRUE(uitest::WaitFor([form] { return form->Widget()->isActiveWindow(); }, 2000));
    std::string title;
    EXPECT_EQ(FindNextAppWindow(form, title), 0u);  // only our own windows here
    EXPECT_TRUE(title.empty());
    active->Free();
    form->Free();
}

}  // namespace
