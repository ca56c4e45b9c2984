// Balloon hints: stem geometry and size classes, flips at the work-area
// edges, the timeout, the close button, following the form and the
// animation.

#include "platform/ui/tests/ui_harness.h"

#include <QApplication>
#include <QPainter>
#include <QWidget>

#include "controls/WTBalloonHint.h"
#include "platform/ui/stdctrls.h"

using uitest::PixelAt;

namespace {

class WTBalloonHintTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        uitest::UiTest::SetUp();
        // The desktop's tool-tip effects off unless a test turns them on.
        QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, false);
        QApplication::setEffectEnabled(Qt::UI_FadeTooltip, false);
    }
    void TearDown() override
    {
        QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, false);
        uitest::UiTest::TearDown();
    }
};

// A form with an edit near its top-left and a button; the balloon belongs
// to the form.
struct Fixture {
    TForm* form = nullptr;
    TEdit* edit = nullptr;
    TButton* button = nullptr;
    TWTBalloonHint* hint = nullptr;
    int closes = 0;
    void Closed(TObject*) { ++closes; }
};

// The balloon as the screen shows it: only its shape, on white.
QImage Shaped(TWTBalloonWindowEx* w)
{
    QImage img = uitest::Render(w);
    QImage shaped(img.size(), QImage::Format_RGB32);
    shaped.fill(Qt::white);
    QPainter p(&shaped);
    p.setClipRegion(w->Widget()->mask());
    p.drawImage(0, 0, img);
    p.end();
    return shaped;
}

Fixture MakeFixture(TRect bounds = Bounds(100, 100, 360, 200))
{
    Fixture f;
    f.form = NewForm<TForm>(nullptr);
    f.form->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
    f.edit = new TEdit(f.form);
    f.edit->SetParent(f.form);
    f.edit->SetBounds(20, 20, 160, 22);
    f.button = new TButton(f.form);
    f.button->SetParent(f.form);
    f.button->SetBounds(20, 120, 90, 25);
    f.hint = new TWTBalloonHint(f.form);
    f.form->Show();
    uitest::ProcessEvents();
    return f;
}

TEST(WTBalloonGeometry, StemShiftAndTipByPosition)
{
    // A 100 x 50 balloon, stem offset 16, lift 20.
    struct Row {
        TWTBalloonPosition pos;
        TPoint shift;
        TPoint tipOfPlaced;  // tip of the rectangle (0, 0, 100, 50)
    } rows[] = {
        {bpAuto, {-84, 0}, {84, 0}},
        {bpLeftDown, {-84, 0}, {84, 0}},
        {bpRightDown, {-16, 0}, {16, 0}},
        {bpLeftUp, {-84, -70}, {84, 50}},
        {bpRightUp, {-16, -70}, {16, 50}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.pos));
        EXPECT_EQ(BalloonStemShift(r.pos, 100, 50, 16, 20), r.shift);
        EXPECT_EQ(BalloonStemTip(r.pos, Rect(0, 0, 100, 50), 16), r.tipOfPlaced);
        // Placing a rectangle by the shift puts its tip back on the point
        // (for the Up positions, lift pixels above it).
        TRect placed = Bounds(500 + r.shift.X, 300 + r.shift.Y, 100, 50);
        TPoint tip = BalloonStemTip(r.pos, placed, 16);
        EXPECT_EQ(tip.X, 500);
        EXPECT_EQ(tip.Y, BalloonIsDown(r.pos) ? 300 : 280);
    }
}

TEST(WTBalloonGeometry, FlipsAtWorkAreaEdges)
{
    const TBalloonStem stem = BalloonStemFor(true);
    const TRect bottomBar = Rect(0, 0, 800, 570);  // task bar at the bottom
    const TRect topBar = Rect(0, 30, 800, 600);    // task bar at the top
    struct Row {
        const char* name;
        TWTBalloonPosition pos;
        TPoint point;  // where the stem touches
        TRect work;
        TWTBalloonPosition expected;
    } rows[] = {
        {"auto near bottom right", bpAuto, {780, 560}, bottomBar, bpLeftUp},
        {"auto near top left", bpAuto, {30, 60}, bottomBar, bpRightDown},
        {"auto top right", bpAuto, {700, 60}, bottomBar, bpLeftDown},
        {"down past the bottom, bar at top", bpLeftDown, {400, 580}, topBar, bpLeftUp},
        {"down past the bottom, bar at bottom", bpRightDown, {400, 550}, bottomBar, bpRightUp},
        {"right past the right edge", bpRightDown, {780, 100}, bottomBar, bpLeftDown},
        {"left past the left edge", bpLeftUp, {10, 400}, bottomBar, bpRightUp},
        {"up past the top, bar at top", bpRightUp, {300, 60}, topBar, bpRightDown},
        {"fits: kept", bpLeftDown, {400, 200}, bottomBar, bpLeftDown},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TWTBalloonPosition pos = row.pos;
        TPoint shift = BalloonStemShift(pos, 200, 80, stem.Offset, 20);
        TRect r = Bounds(row.point.X + shift.X, row.point.Y + shift.Y, 200, 80);
        BalloonFitToWorkArea(r, pos, stem, 20, row.work);
        EXPECT_EQ(pos, row.expected);
        EXPECT_EQ(r.Width(), 200);
        // The tip still touches the point (lift above it for Up).
        TPoint tip = BalloonStemTip(pos, r, stem.Offset);
        EXPECT_EQ(tip.X, row.point.X);
        EXPECT_EQ(tip.Y, BalloonIsDown(pos) ? row.point.Y : row.point.Y - 20);
        if (row.expected == bpLeftUp && row.pos == bpAuto) {
            EXPECT_LE(r.Right, row.work.Right);
            EXPECT_LE(r.Bottom, row.work.Bottom);
        }
    }
}

TEST(WTBalloonGeometry, KeepInsideMonitor)
{
    const TRect mon = Rect(0, 0, 800, 600);
    struct Row {
        TRect in, out;
    } rows[] = {
        {Bounds(700, 100, 200, 50), Bounds(600, 100, 200, 50)},
        {Bounds(-30, 100, 200, 50), Bounds(0, 100, 200, 50)},
        {Bounds(100, 580, 200, 50), Bounds(100, 550, 200, 50)},
        {Bounds(100, -10, 200, 50), Bounds(100, 0, 200, 50)},
        {Bounds(100, 100, 200, 50), Bounds(100, 100, 200, 50)},
    };
    for (const Row& r : rows)
        EXPECT_EQ(BalloonKeepInside(r.in, mon), r.out);
}

TEST_F(WTBalloonHintTest, SizeClassFollowsHeaderAndIcon)
{
    Fixture f = MakeFixture();
    struct Row {
        const char* name;
        const char* header;
        bool icon;
        int stemH, stemOffset;
        bool textTop7;
    } rows[] = {
        {"neither", "", false, 8, 16, true},
        {"header", "\xce\xf8\xe8\xe1\xea\xe0", false, 16, 15, false},  // Ошибка
        {"icon", "", true, 16, 15, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        f.hint->SetOptions(r.icon ? TWTBalloonOptions{boUseDefaultIcon} : TWTBalloonOptions{});
        f.hint->DefaultBalloonPosition = r.icon ? bpLeftDown : bpRightDown;
        f.hint->DefaultIcon = ikWarning;
        f.hint->ShowBalloon(f.edit, "\xd2\xe5\xea\xf1\xf2", r.header, 0);  // Текст
        TWTBalloonWindowEx* w = f.hint->BalloonWindow();
        EXPECT_EQ(w->Stem().Height, r.stemH);
        EXPECT_EQ(w->Stem().Width, r.stemH);
        EXPECT_EQ(w->Stem().Offset, r.stemOffset);
        if (r.textTop7)
            EXPECT_EQ(w->TextTop(), 7);
        else
            EXPECT_GT(w->TextTop(), 7);
        uitest::SaveScreenshot(Shaped(w), std::string("balloon_hint_") + r.name);
        f.hint->HideBalloon();
    }
    f.form->Free();
}

TEST_F(WTBalloonHintTest, ShowsUnderEditWithShapeAndStem)
{
    Fixture f = MakeFixture();
    f.hint->SetOptions({boUseDefaultIcon, boShowCloseBtn});
    f.hint->DefaultIcon = ikError;
    f.hint->DefaultBalloonPosition = bpRightDown;
    f.hint->ShowBalloon(f.edit, "\xc2\xe2\xe5\xe4\xe8\xf2\xe5 \xed\xee\xec\xe5\xf0 \xf2\xe5\xeb\xe5\xf4\xee\xed\xe0",  // Введите номер телефона
                        "\xce\xf8\xe8\xe1\xea\xe0 \xe2\xe2\xee\xe4\xe0", 0);  // Ошибка ввода
    TWTBalloonWindowEx* w = f.hint->BalloonWindow();
    ASSERT_TRUE(f.hint->Shown());
    ASSERT_TRUE(w->Widget()->isVisible());
    EXPECT_FALSE(w->Widget()->isActiveWindow());
    EXPECT_EQ(w->BalloonPosition(), bpRightDown);
    // The stem tip touches the middle of the edit's bottom edge.
    TPoint tip = BalloonStemTip(w->BalloonPosition(), w->BoundsRect(), w->Stem().Offset);
    EXPECT_EQ(tip, f.edit->ClientToScreen({80, 22}));
    EXPECT_EQ(f.hint->Data().Tip, f.form->ScreenToClient(tip));
    // The region: the stem column inside, the corner outside.
    QRegion mask = w->Widget()->mask();
    EXPECT_TRUE(mask.contains(QPoint(w->Stem().Offset + 2, w->Stem().Height)));
    EXPECT_FALSE(mask.contains(QPoint(w->Width() - 2, 2)));
    EXPECT_FALSE(mask.contains(QPoint(1, w->Stem().Height + 1)));  // rounded corner
    QImage img = uitest::Render(w);
    {
        // The picture as the screen shows it: only the shape.
        QImage shaped(img.size(), QImage::Format_RGB32);
        shaped.fill(Qt::white);
        QPainter p(&shaped);
        p.setClipRegion(mask);
        p.drawImage(0, 0, img);
        p.end();
        uitest::SaveScreenshot(shaped, "balloon_hint_error");
    }
    // Frame black at the body's left edge, on the shape (the screen shows
    // it), hint colour inside.
    int midY = w->Stem().Height + (w->Height() - w->Stem().Height) / 2;
    EXPECT_FALSE(mask.contains(QPoint(0, midY)));
    ASSERT_TRUE(mask.contains(QPoint(1, midY)));
    EXPECT_EQ(PixelAt(img, 1, midY), clBlack);
    EXPECT_EQ(PixelAt(img, 5, midY), ColorToRGB(Application->HintColor()));
    // The close button lies at the top right of the body.
    EXPECT_EQ(w->CloseBtnRect(), Rect(w->Width() - 22, 16 + 5, w->Width() - 6, 16 + 21));
    f.form->Free();
}

TEST_F(WTBalloonHintTest, TimeoutHidesOnceWithOneOnClose)
{
    Fixture f = MakeFixture();
    f.hint->OnClose = TNotifyEvent(&f, &Fixture::Closed);
    f.hint->ShowBalloon(f.edit, "\xd2\xe5\xea\xf1\xf2", "", 5000);
    ASSERT_NE(f.hint->TimerWindow(), 0u);
    EXPECT_TRUE(f.hint->Shown());
    // A timer of another id does nothing; id 1 hides.
    SendMessage(f.hint->TimerWindow(), WM_TIMER, 2, 0);
    EXPECT_TRUE(f.hint->Shown());
    SendMessage(f.hint->TimerWindow(), WM_TIMER, 1, 0);
    EXPECT_FALSE(f.hint->Shown());
    EXPECT_FALSE(f.hint->BalloonWindow()->Widget()->isVisible());
    SendMessage(f.hint->TimerWindow(), WM_TIMER, 1, 0);
    f.hint->HideBalloon();
    EXPECT_EQ(f.closes, 1);
    // The timer was stopped with the balloon.
    EXPECT_FALSE(KillTimer(f.hint->TimerWindow(), 1));
    f.form->Free();
}

TEST_F(WTBalloonHintTest, CloseButtonPressAndRelease)
{
    struct Row {
        const char* name;
        bool releaseInside;
        bool allow;
        bool shownAfter;
    } rows[] = {
        {"release outside", false, true, true},
        {"release inside", true, true, false},
        {"release inside, refused", true, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Fixture f = MakeFixture();
        int clicks = 0;
        bool allow = r.allow;
        struct Handler {
            int* clicks;
            bool* allow;
            void Btn(TObject*, bool& can) { can = *allow; }
            void Click(TObject*) { ++*clicks; }
        } h{&clicks, &allow};
        f.hint->OnCloseBtnClick = TWTCloseBtnClickEvent(&h, &Handler::Btn);
        f.hint->OnBalloonClick = TNotifyEvent(&h, &Handler::Click);
        f.hint->ShowBalloon(f.edit, "\xd2\xe5\xea\xf1\xf2", "\xc7\xe0\xe3\xee\xeb\xee\xe2\xee\xea", 0);
        TWTBalloonWindowEx* w = f.hint->BalloonWindow();
        TRect b = w->CloseBtnRect();
        TPoint in = {b.Left + 8, b.Top + 8};
        TPoint out = {12, w->Height() - 12};
        QTest::mousePress(w->Widget(), Qt::LeftButton, {}, QPoint(in.X, in.Y));
        EXPECT_TRUE(w->CloseBtnPushed());
        TPoint up = r.releaseInside ? in : out;
        QTest::mouseRelease(w->Widget(), Qt::LeftButton, {}, QPoint(up.X, up.Y));
        EXPECT_FALSE(w->CloseBtnPushed());
        EXPECT_EQ(f.hint->Shown(), r.shownAfter);
        if (r.releaseInside) {
            EXPECT_EQ(clicks, 0);  // the close button's click is not a balloon click
        }
        f.form->Free();
    }
}

TEST_F(WTBalloonHintTest, FollowsFormAndHidesWithIt)
{
    Fixture f = MakeFixture();
    f.hint->OnClose = TNotifyEvent(&f, &Fixture::Closed);
    f.hint->ShowBalloon(f.button, "\xd2\xe5\xea\xf1\xf2", "", 0);
    TWTBalloonWindowEx* w = f.hint->BalloonWindow();
    TPoint offset = {w->Left() - f.form->Left(), w->Top() - f.form->Top()};
    // Moving the form takes the balloon along.
    f.form->SetBounds(f.form->Left() + 40, f.form->Top() + 30, f.form->Width(), f.form->Height());
    uitest::ProcessEvents();
    EXPECT_EQ(w->Left() - f.form->Left(), offset.X);
    EXPECT_EQ(w->Top() - f.form->Top(), offset.Y);
    // Minimising hides it, restoring shows it again.
    f.form->SetWindowState(wsMinimized);
    uitest::ProcessEvents();
    EXPECT_FALSE(w->Widget()->isVisible());
    EXPECT_TRUE(f.hint->Shown());
    f.form->SetWindowState(wsNormal);
    uitest::ProcessEvents();
    EXPECT_TRUE(w->Widget()->isVisible());
    // Shrinking the form so that the tip leaves its client area hides it.
    f.form->SetBounds(f.form->Left(), f.form->Top(), f.form->Width(), 100);
    uitest::ProcessEvents();
    EXPECT_FALSE(f.hint->Shown());
    EXPECT_EQ(f.closes, 1);
    // Closing the form hides it for good.
    f.hint->ShowBalloon(f.edit, "\xd2\xe5\xea\xf1\xf2", "", 0);
    f.form->Widget()->close();  // closed through the window system
    uitest::ProcessEvents();
    EXPECT_FALSE(f.hint->Shown());
    EXPECT_EQ(f.closes, 2);
    f.form->Free();
}

TEST_F(WTBalloonHintTest, SlidesTopToBottomWithoutFade)
{
    Fixture f = MakeFixture();
    QApplication::setEffectEnabled(Qt::UI_General, true);
    QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, true);
    QApplication::setEffectEnabled(Qt::UI_FadeTooltip, false);
    f.hint->DefaultBalloonPosition = bpRightDown;
    f.hint->ShowBalloon(f.edit, "\xd2\xe5\xea\xf1\xf2", "", 0);
    TWTBalloonWindowEx* w = f.hint->BalloonWindow();
    EXPECT_EQ(w->AnimationStyle(), atSlide);
    ASSERT_TRUE(w->Animating());
    // The first step shows the top of the balloon only.
    TRect reveal = w->AnimationReveal();
    EXPECT_EQ(reveal.Top, 0);
    EXPECT_LT(reveal.Bottom, w->Height());
    EXPECT_TRUE(uitest::WaitFor([&] { return !w->Animating(); }, 2000));
    f.hint->HideBalloon();
    // With the fade setting on, the balloon fades in.
    QApplication::setEffectEnabled(Qt::UI_FadeTooltip, true);
    f.hint->ShowBalloon(f.edit, "\xd2\xe5\xea\xf1\xf2", "", 0);
    EXPECT_EQ(w->AnimationStyle(), atBlend);
    EXPECT_LT(w->Widget()->windowOpacity(), 1.0);
    // The form freed while the balloon animates: nothing is left running.
    f.form->Free();
    uitest::ProcessEvents(50);
}

TEST_F(WTBalloonHintTest, ServerTextIsPlainAndCut)
{
    Fixture f = MakeFixture();
    std::string text(5000, 'a');
    text.replace(0, 4, "&Aaa");
    f.hint->ShowBalloon(f.edit, text, "", 0);
    TWTBalloonWindowEx* w = f.hint->BalloonWindow();
    std::string shown = w->Caption();
    ASSERT_LT(shown.size(), text.size());
    EXPECT_EQ(shown.back(), '\x85');
    EXPECT_EQ(shown.substr(0, 4), "&Aaa");  // the prefix character stays a character
    EXPECT_LE(w->Height(), Screen->Height());
    f.form->Free();
}

TEST_F(WTBalloonHintTest, GlobalCtrlIconsSoundsAndApplicationHint)
{
    TGlobalCtrl* g = GetGlobalCtrl();
    EXPECT_EQ(g->SystemIcons()->Count(), 5);
    EXPECT_EQ(g->SystemIcons()->Width(), 16);
    for (int k = ikCustom; k <= ikWarning; ++k)
        EXPECT_TRUE(g->SoundPath(TWTIconKind(k)).empty());
    EXPECT_EQ(g->KindIconSize(ikNone, -1), (TSize{0, 0}));
    EXPECT_EQ(g->KindIconSize(ikError, -1), (TSize{16, 16}));
    // The error icon is drawn (not blank) on a white bitmap.
    TBitmap bmp;
    bmp.SetSize(16, 16);
    bmp.Canvas()->Brush->Color = clWhite;
    bmp.Canvas()->FillRect(Rect(0, 0, 16, 16));
    g->DrawKindIcon(bmp.Canvas(), 0, clWhite, -1, ikError, 0);
    int coloured = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            coloured += bmp.Canvas()->Pixel(x, y) != clWhite;
    EXPECT_GT(coloured, 20);

    auto* hint = new TWTBalloonHint(nullptr);
    hint->SetUseBalloonAsApplicationHint(true);
    ASSERT_TRUE(bool(Application->HintWindowClass()));
    THintWindow* win = Application->HintWindowClass()(nullptr);
    EXPECT_NE(dynamic_cast<TWTBalloonWindow*>(win), nullptr);
    delete win;
    delete hint;  // the last component: ordinary hints come back
    EXPECT_FALSE(bool(Application->HintWindowClass()));
}

}  // namespace
