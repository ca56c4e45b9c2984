// The edge auto-show of a form: a hidden, a minimised and a covered form
// come forward from the screen edge without activation and go back when
// the cursor leaves the edge; an active form and held buttons stop it.

#include "platform/ui/tests/ui_harness.h"

#include <QCursor>

#include "controls/MousePosChecker.h"

namespace {

class MousePosCheckerTest : public uitest::UiTest {};

struct Fixture {
    TForm* active = nullptr;  // the window the user works in
    TForm* side = nullptr;    // the form at the right edge
    TMousePosChecker* checker = nullptr;
    TRect wa;
    std::vector<int> states;
    int hides = 0;
    int shows = 0;
    void Hidden(TObject*) { ++hides; }
    void ShowAsked(TObject*)
    {
        ++shows;
        states.push_back(checker->State());
    }
    void Tick()
    {
        checker->PollTick();
        uitest::ProcessEvents();
        states.push_back(checker->State());
    }
};

// Activation is delivered later by the window system: settle it first.
void ActivateAndSettle(TForm* form)
{
    uitest::ProcessEvents();
    form->Widget()->activateWindow();
    uitest::WaitFor([form] { return form->Widget()->isActiveWindow(); }, 1000);
    uitest::ProcessEvents();
}

void MakeFixture(Fixture& f)
{
    f.wa = Screen->WorkAreaRect();
    f.active = NewForm<TForm>(nullptr);
    f.active->SetBounds(f.wa.Left + 40, f.wa.Top + 40, 300, 200);
    f.active->Show();
    ActivateAndSettle(f.active);
    f.side = NewForm<TForm>(nullptr);
    f.side->SetBounds(f.wa.Right - 260, f.wa.Top + 100, 220, 300);
    f.checker = new TMousePosChecker(f.side);
    f.checker->SetForm(f.side);
    f.checker->SetEnabled(true);
    f.checker->PollTimer()->stop();  // the test ticks by hand
}

void Free(Fixture& f)
{
    f.side->Free();
    f.active->Free();
    uitest::ProcessEvents();
}

// The side form, covered by another form, shown from the edge: the cover
// is returned (the caller frees it).
TForm* ShowCoveredFromTheEdge(Fixture& f)
{
    f.side->Show();
    TForm* cover = NewForm<TForm>(nullptr);
    cover->SetBounds(f.wa.Right - 300, f.wa.Top + 150, 280, 200);
    cover->Show();
    ActivateAndSettle(f.active);
    EXPECT_TRUE(TestWindowOverlap(f.side, nullptr));
    QCursor::setPos(f.wa.Right - 1, f.wa.Top + 120);
    f.Tick();
    EXPECT_EQ(f.checker->State(), TMousePosChecker::msShown);
    return cover;
}

TEST_F(MousePosCheckerTest, HiddenFormCycle)
{
    Fixture f;
    MakeFixture(f);
    f.checker->OnHideForm = TNotifyEvent(&f, &Fixture::Hidden);
    const int y = f.wa.Top + 150;
    // Away from the edge: watching.
    QCursor::setPos(f.wa.Right - 2, y);
    f.Tick();
    // Into the rightmost column: shown at the edge, not active.
    QCursor::setPos(f.wa.Right - 1, y);
    f.Tick();
    ASSERT_EQ(f.checker->State(), TMousePosChecker::msShown);
    EXPECT_TRUE(f.side->Widget()->isVisible());
    EXPECT_EQ(f.side->Left(), f.wa.Right - 220);
    EXPECT_EQ(f.side->Top(), f.wa.Top + 100);
    EXPECT_EQ(f.checker->RestoreKind(), TMousePosChecker::rkHidden);
    EXPECT_TRUE(f.active->Widget()->isActiveWindow());
    // One pixel inwards: put back (state 3, then 0), hidden by the handler.
    QCursor::setPos(f.wa.Right - 2, y);
    f.Tick();
    EXPECT_EQ(f.hides, 1);
    EXPECT_EQ(f.side->Left(), f.wa.Right - 260);
    EXPECT_EQ(f.states, (std::vector<int>{0, 5, 0}));
    Free(f);
}

TEST_F(MousePosCheckerTest, ShowRequestRepeatsUntilHandled)
{
    Fixture f;
    MakeFixture(f);
    f.checker->OnShowForm = TNotifyEvent(&f, &Fixture::ShowAsked);
    QCursor::setPos(f.wa.Right - 1, f.wa.Top + 150);
    f.Tick();
    f.Tick();
    EXPECT_EQ(f.shows, 2);
    EXPECT_EQ(f.states.front(), TMousePosChecker::msShowRequested);
    EXPECT_FALSE(f.side->Widget()->isVisible());
    Free(f);
}

TEST_F(MousePosCheckerTest, NothingOutsideTheRowsWithButtonsOrWhileActive)
{
    struct Row {
        const char* name;
        int dy;  // cursor below the form's top
        bool buttonHeld;
        bool formActive;
    } rows[] = {
        {"above the form", -20, false, false},
        {"below the form", 320, false, false},
        {"button held", 150, true, false},
        {"form active", 150, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Fixture f;
        MakeFixture(f);
        if (r.formActive) {
            f.side->Show();
            ActivateAndSettle(f.side);
        }
        QCursor::setPos(f.wa.Right - 1, f.wa.Top + 100 + r.dy);
        if (r.buttonHeld)
            QTest::mousePress(f.active->Widget(), Qt::LeftButton, {}, QPoint(5, 5));
        f.Tick();
        if (r.buttonHeld)
            QTest::mouseRelease(f.active->Widget(), Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_NE(f.checker->State(), TMousePosChecker::msShown);
        EXPECT_EQ(f.side->Widget()->isVisible(), r.formActive);
        if (r.formActive) {
            EXPECT_EQ(f.checker->State(), TMousePosChecker::msActive);
        }
        Free(f);
    }
}

TEST_F(MousePosCheckerTest, CoveredFormGoesBackBelowItsCover)
{
    Fixture f;
    MakeFixture(f);
    TForm* cover = ShowCoveredFromTheEdge(f);
    EXPECT_EQ(f.checker->RestoreKind(), TMousePosChecker::rkCovered);
    EXPECT_EQ(f.checker->CoveringWindow(), FormDesktopWindow(cover));
    EXPECT_FALSE(TestWindowOverlap(f.side, nullptr));
    QCursor::setPos(f.wa.Right - 40, f.wa.Top + 120);
    f.Tick();
    EXPECT_EQ(f.checker->State(), TMousePosChecker::msWatching);
    EXPECT_TRUE(TestWindowOverlap(f.side, nullptr));
    EXPECT_EQ(FindCoveringWindow(f.side), FormDesktopWindow(cover));
    cover->Free();
    Free(f);
}

// The window system delivers the activation notices of a showing after it
// has returned (an X desktop does): they leave a shown form shown, so it
// still goes back when the cursor leaves. An activation the desktop really
// made keeps the form where it is.
TEST_F(MousePosCheckerTest, LateActivationNoticesLeaveTheShownFormToGoBack)
{
    struct Row {
        const char* name;
        std::vector<WPARAM> notices;  // delivered to the shown form
        bool activateForReal;
        bool putBack;
    } rows[] = {
        {"late deactivation", {WA_INACTIVE}, false, true},
        {"late activation and deactivation", {WA_ACTIVE, WA_INACTIVE}, false, true},
        {"late activation alone", {WA_ACTIVE}, false, true},
        {"activated by the user", {}, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Fixture f;
        MakeFixture(f);
        TForm* cover = ShowCoveredFromTheEdge(f);
        for (WPARAM n : r.notices)
            f.side->Perform(WM_ACTIVATE, n);
        if (r.activateForReal)
            ActivateAndSettle(f.side);
        f.Tick();  // the cursor still at the edge
        const int state = f.checker->State();
        if (r.activateForReal)
            EXPECT_EQ(state, TMousePosChecker::msActive);
        else
            EXPECT_TRUE(state == TMousePosChecker::msShown ||
                        state == TMousePosChecker::msShownHovered)
                << state;
        QCursor::setPos(f.wa.Right - 40, f.wa.Top + 120);
        f.Tick();
        EXPECT_EQ(TestWindowOverlap(f.side, nullptr), r.putBack);
        EXPECT_EQ(f.side->Left(), r.putBack ? f.wa.Right - 260 : f.wa.Right - 220);
        cover->Free();
        Free(f);
    }
}

TEST_F(MousePosCheckerTest, MinimisedFormIsRestoredAndMinimisedAgain)
{
    Fixture f;
    MakeFixture(f);
    f.side->Show();
    f.side->SetWindowState(wsMinimized);
    ActivateAndSettle(f.active);
    QCursor::setPos(f.wa.Right - 1, f.wa.Top + 120);
    f.Tick();
    ASSERT_EQ(f.checker->State(), TMousePosChecker::msShown);
    EXPECT_EQ(f.checker->RestoreKind(), TMousePosChecker::rkMinimized);
    EXPECT_FALSE(f.side->Widget()->isMinimized());
    QCursor::setPos(f.wa.Right - 40, f.wa.Top + 120);
    f.Tick();
    EXPECT_TRUE(f.side->Widget()->isMinimized());
    Free(f);
}

}  // namespace
