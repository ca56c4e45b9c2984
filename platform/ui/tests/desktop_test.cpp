// The desktop's windows without a window manager (our forms in the order
// they were shown, activated or raised), the caption-activation message,
// and the masked edit with its beep.

#include "platform/ui/tests/ui_harness.h"

#include <QLineEdit>

#include "platform/ui/desktop.h"
#include "platform/ui/mask.h"

namespace {

// Opens pairs of overlapping or separate forms, moves activation between them, and compares the
// stacking list, the covering tests and the order of activation messages with what was done; a
// last test checks input masks and the beep handler. The window tests go through ActivateAndSettle
// first, since their results mean nothing while an activation is still pending.
class DesktopTest : public uitest::UiTest {};

TForm* MakeForm(TRect r)
{
    TForm* f = NewForm<TForm>(nullptr);
    f->SetBounds(r.Left, r.Top, r.Width(), r.Height());
    return f;
}

// Events are drained before activating, so a show still in the queue is dealt with first, and
// again afterwards, so the messages that follow from it arrive before the caller looks. The wait
// is bounded and its result dropped: a form that stays inactive shows up in the caller's
// expectations.
void ActivateAndSettle(TForm* f)
{
    uitest::ProcessEvents();
    f->Widget()->activateWindow();
    uitest::WaitFor([f] { return f->Widget()->isActiveWindow(); }, 1000);
    uitest::ProcessEvents();
}

TEST_F(DesktopTest, OurFormsInStackingOrder)
{
    TForm* a = MakeForm(Bounds(20, 20, 200, 150));
    TForm* b = MakeForm(Bounds(100, 80, 200, 150));
    a->Show();
    b->Show();
    ActivateAndSettle(b);
    EXPECT_FALSE(DesktopHasWindowManager());
    // Reads the list afresh on each call; a smaller index is nearer the front, -1 means not
    // listed.
    auto index = [](TForm* f) {
        std::vector<TDesktopWindowInfo> all = DesktopWindows();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].Id == FormDesktopWindow(f))
                return int(i);
        return -1;
    };
    EXPECT_LT(index(b), index(a));
    EXPECT_EQ(DesktopActiveWindow(), FormDesktopWindow(b));
    EXPECT_EQ(FormOfDesktopWindow(FormDesktopWindow(a)), a);
    // Restacking a above b, then below it again.
    ASSERT_TRUE(DesktopRestack(FormDesktopWindow(a), 0));
    EXPECT_LT(index(a), index(b));
    // The second argument names the window to go beneath; the 0 above meant the front.
    ASSERT_TRUE(DesktopRestack(FormDesktopWindow(a), FormDesktopWindow(b)));
    EXPECT_GT(index(a), index(b));
    // a is covered by b (not active) where they meet.
    ActivateAndSettle(b);
    EXPECT_TRUE(TestWindowOverlap(a, nullptr));
    EXPECT_EQ(FindCoveringWindow(a), FormDesktopWindow(b));
    // a spans 20..220 by 20..170 and b 100..300 by 80..230, so they share 100..220 by 80..170: the
    // first point lies there, the second in a alone. With a point the answer turns round: true
    // means that a is uncovered there.
    const TPoint under = {150, 100}, free = {30, 30};
    EXPECT_FALSE(TestWindowOverlap(a, &under));
    EXPECT_TRUE(TestWindowOverlap(a, &free));
    // The active window is never covered.
    EXPECT_FALSE(TestWindowOverlap(b, nullptr));
    // a activated after b: b was active before it.
    ActivateAndSettle(a);
    EXPECT_EQ(DesktopPreviousActive(a), FormDesktopWindow(b));
    a->Free();
    b->Free();
}

// Notes the two activation messages and passes every message on, so the form still activates as
// usual.
struct Recorder {
    std::vector<std::pair<uint32_t, WPARAM>> seen;
    void Hook(TMessage& m, const TWndMethod& old)
    {
        if (m.Msg == WM_NCACTIVATE || m.Msg == WM_ACTIVATE)
            seen.emplace_back(m.Msg, m.WParam);
        old(m);
    }
};

TEST_F(DesktopTest, CaptionActivationComesBeforeActivation)
{
    TForm* a = MakeForm(Bounds(20, 20, 200, 150));
    TForm* b = MakeForm(Bounds(300, 80, 200, 150));
    a->Show();
    b->Show();
    ActivateAndSettle(b);
    Recorder rec;
    // Hooked once b has settled, so the messages of a's first showing stay out of the log.
    TWndMethod old = a->WindowProc;
    a->WindowProc = [&rec, old](TMessage& m) { rec.Hook(m, old); };
    ActivateAndSettle(a);
    ActivateAndSettle(b);
    a->WindowProc = old;
    using P = std::pair<uint32_t, WPARAM>;
    EXPECT_EQ(rec.seen, (std::vector<P>{{WM_NCACTIVATE, 1}, {WM_ACTIVATE, WA_ACTIVE},
                                        {WM_NCACTIVATE, 0}, {WM_ACTIVATE, WA_INACTIVE}}));
    a->Free();
    b->Free();
}

TEST_F(DesktopTest, MaskedEditAndBeep)
{
    TForm* f = MakeForm(Bounds(20, 20, 200, 100));
    auto* e = new TMaskEdit(f);
    e->SetParent(f);
    e->SetEditMask("!99:99;0;0");
    f->Show();
    EXPECT_EQ(e->BlankChar(), '0');
    // The mask's last field is the blank character. Qt's mask carries it after the semicolon, with
    // the colon escaped as a literal and the leading "!" left out.
    EXPECT_EQ(e->LineEdit()->inputMask(), QString("99\\:99;0"));
    e->SetFocus();
    e->SetSelStart(0);
    uitest::Type(e, "1a2");  // the letter is not taken
    EXPECT_EQ(e->LineEdit()->displayText().left(3), QString("12:"));
    int beeps = 0;
    // The handler counts into a local, so the previous one, returned here, has to be put back
    // before the test ends.
    auto old = SetMessageBeepHandler([&beeps](uint32_t) { ++beeps; });
    MessageBeep(0);
    MessageBeep(0x30);
    EXPECT_EQ(beeps, 2);
    SetMessageBeepHandler(old);
    f->Free();
}

}  // namespace
