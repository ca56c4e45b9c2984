// Real windows under a real window manager (openbox) with another
// program's window (xlogo at the right edge of the screen): edge auto-show
// over it without taking the activation, the activation handed back on
// close, and a balloon following its moved form. Runs only where the
// test environment provides them (KYV_OPENBOX=1, see openbox_run.sh).

#include "platform/ui/tests/ui_harness.h"

#include <QCursor>
#include <QGuiApplication>

#include "controls/FormControllers.h"
#include "controls/MousePosChecker.h"
#include "controls/WTBalloonHint.h"
#include "platform/ui/stdctrls.h"

namespace {

class OpenboxDesktopTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        const char* on = std::getenv("KYV_OPENBOX");
        if (!on || std::string(on) != "1")
            GTEST_SKIP() << "needs openbox and xlogo on the display (openbox_run.sh)";
        uitest::UiTest::SetUp();
        ASSERT_TRUE(uitest::WaitFor([] { return DesktopHasWindowManager(); }, 5000));
        ASSERT_TRUE(uitest::WaitFor([this] { return (logo = FindLogo()) != 0; }, 5000));
    }

    static TDesktopWindow FindLogo()
    {
        for (const TDesktopWindowInfo& w : DesktopWindows())
            if (!w.Ours && w.Title == "xlogo")
                return w.Id;
        return 0;
    }

    static TDesktopWindowInfo Info(TDesktopWindow id)
    {
        for (const TDesktopWindowInfo& w : DesktopWindows())
            if (w.Id == id)
                return w;
        return {};
    }

    // Index in the stack, 0 = top; -1 when not listed.
    static int StackIndex(TDesktopWindow id)
    {
        std::vector<TDesktopWindowInfo> all = DesktopWindows();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].Id == id)
                return int(i);
        return -1;
    }

    // The request is repeated: a window just mapped may not take it yet.
    void ActivateLogo()
    {
        bool active = false;
        for (int i = 0; i < 10 && !active; ++i) {
            DesktopActivateWindow(logo);
            active = uitest::WaitFor([this] { return DesktopActiveWindow() == logo; }, 500);
        }
        ASSERT_TRUE(active);
    }

    TDesktopWindow logo = 0;
};

TEST_F(OpenboxDesktopTest, CoveredFormComesUpFromTheRightEdgeWithoutFocus)
{
    const TRect wa = Screen->WorkAreaRect();
    TDesktopWindowInfo logoInfo = Info(logo);
    TForm* form = NewForm<TForm>(nullptr);
    form->SetCaption("side");
    form->SetBounds(wa.Right - 260, logoInfo.Bounds.Top + 20, 220, 240);
    form->Show();
    // Mapped and given the focus a new window gets, before xlogo takes it.
    ASSERT_TRUE(uitest::WaitFor([&] { return Info(FormDesktopWindow(form)).Visible; }, 5000));
    uitest::WaitFor([&] { return DesktopActiveWindow() == FormDesktopWindow(form); }, 1000);
    uitest::ProcessEvents(200);
    DesktopRestack(FormDesktopWindow(form), logo);  // below xlogo
    ActivateLogo();
    ASSERT_TRUE(uitest::WaitFor([&] { return TestWindowOverlap(form, nullptr); }, 5000));
    EXPECT_EQ(FindCoveringWindow(form), logo);

    auto* checker = new TMousePosChecker(form);
    checker->SetForm(form);
    checker->SetEnabled(true);
    checker->PollTimer()->stop();
    QCursor::setPos(wa.Right - 1, form->Top() + 100);
    ASSERT_TRUE(uitest::WaitFor([] { return QCursor::pos().x() > 0; }, 2000));
    checker->PollTick();
    EXPECT_EQ(checker->State(), TMousePosChecker::msShown);
    EXPECT_EQ(checker->RestoreKind(), TMousePosChecker::rkCovered);
    EXPECT_EQ(checker->CoveringWindow(), logo);
    EXPECT_TRUE(uitest::WaitFor(
        [&] { return StackIndex(FormDesktopWindow(form)) < StackIndex(logo); }, 5000));
    uitest::ProcessEvents(200);
    EXPECT_EQ(DesktopActiveWindow(), logo);  // the keyboard stays with xlogo
    // Leaving the edge puts it back below xlogo.
    QCursor::setPos(wa.Right - 300, form->Top() + 100);
    uitest::ProcessEvents(50);
    checker->PollTick();
    EXPECT_EQ(checker->State(), TMousePosChecker::msWatching);
    EXPECT_TRUE(uitest::WaitFor(
        [&] { return StackIndex(FormDesktopWindow(form)) > StackIndex(logo); }, 5000));
    form->Free();
}

TEST_F(OpenboxDesktopTest, ClosingHandsActivationBackToTheOtherProgram)
{
    ActivateLogo();
    TForm* form = NewForm<TForm>(nullptr);
    form->SetCaption("dialog");
    form->SetBounds(100, 100, 240, 160);
    auto* fc = new TFocusController(form);
    fc->SetForm(form);
    form->Show();
    DesktopActivateWindow(FormDesktopWindow(form));
    ASSERT_TRUE(uitest::WaitFor([&] { return DesktopActiveWindow() == FormDesktopWindow(form); }, 5000));
    std::string title;
    EXPECT_EQ(FindNextAppWindow(form, title), logo);
    EXPECT_EQ(title, "xlogo");
    form->Widget()->close();
    EXPECT_TRUE(uitest::WaitFor([this] { return DesktopActiveWindow() == logo; }, 5000));
    form->Free();
}

TEST_F(OpenboxDesktopTest, BalloonFollowsItsMovedForm)
{
    TForm* form = NewForm<TForm>(nullptr);
    form->SetCaption("balloon");
    form->SetBounds(80, 80, 320, 200);
    auto* edit = new TEdit(form);
    edit->SetParent(form);
    edit->SetBounds(20, 20, 160, 22);
    form->Show();
    DesktopActivateWindow(FormDesktopWindow(form));
    ASSERT_TRUE(uitest::WaitFor([&] { return form->Widget()->isActiveWindow(); }, 5000));
    auto* hint = new TWTBalloonHint(form);
    hint->DefaultBalloonPosition = bpRightDown;
    hint->ShowBalloon(edit, "\xd2\xe5\xea\xf1\xf2", "", 0);
    TWTBalloonWindowEx* w = hint->BalloonWindow();
    ASSERT_TRUE(uitest::WaitFor([&] { return w->Widget()->isVisible(); }, 5000));
    EXPECT_FALSE(w->Widget()->isActiveWindow());
    const TPoint offset = {w->Left() - form->ClientOrigin().X, w->Top() - form->ClientOrigin().Y};
    form->SetBounds(form->Left() + 60, form->Top() + 40, form->Width(), form->Height());
    EXPECT_TRUE(uitest::WaitFor(
        [&] {
            return w->Left() - form->ClientOrigin().X == offset.X &&
                   w->Top() - form->ClientOrigin().Y == offset.Y &&
                   w->Widget()->geometry().topLeft() == QPoint(w->Left(), w->Top());
        },
        5000));
    uitest::ProcessEvents(300);
    QTest::qWait(300);
    // On the screen: the balloon's stem tip lies on the moved edit's bottom.
    QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    uitest::SaveScreenshot(screen, "balloon_openbox");
    const TPoint tip = edit->ClientToScreen({80, 22});
    const TPoint body = {tip.X + 4, tip.Y + w->Stem().Height + 8};
    EXPECT_EQ(uitest::PixelAt(screen, body.X, body.Y), ColorToRGB(Application->HintColor()));
    form->Free();
}

}  // namespace

namespace {

TEST_F(OpenboxDesktopTest, WindowTitlesAreCappedAndConverted)
{
    // 400 Cyrillic letters: the window manager holds them as UTF-8; we read
    // at most 259 windows-1251 bytes back.
    TForm* form = NewForm<TForm>(nullptr);
    form->SetCaption(std::string(400, '\xc6'));  // Ж
    form->SetBounds(60, 60, 200, 120);
    form->Show();
    TDesktopWindowInfo info;
    ASSERT_TRUE(uitest::WaitFor(
        [&] {
            info = Info(FormDesktopWindow(form));
            return !info.Title.empty();
        },
        5000));
    EXPECT_TRUE(info.Ours);
    EXPECT_EQ(info.Title, std::string(kMaxWindowTitle, '\xc6'));
    form->Free();
}

}  // namespace
