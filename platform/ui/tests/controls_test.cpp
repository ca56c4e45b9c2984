// Drag and drop, hints, tray icons, screen and copies of a control's
// background.

#include "platform/ui/tests/ui_harness.h"

#include "platform/ui/menus.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/tray.h"

#include <QGuiApplication>
#include <QMenu>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>

using uitest::PixelAt;

namespace {

class ControlsTest : public uitest::UiTest {};

TEST_F(ControlsTest, DragAndDropWithinTheProcess)
{
    struct Log : TObject {
        std::vector<std::string> events;
        bool accept = true;
        TControl* source = nullptr;
        void Down(TObject* s, TMouseButton, TShiftState, int, int)
        {
            // The drag is not immediate: it waits until the pointer has moved past a threshold of
            // 4 pixels. The row that moves by 2 therefore produces no events at all.
            static_cast<TControl*>(s)->BeginDrag(false, 4);
        }
        // The drag object is left unassigned, so the later handlers receive the dragged control
        // itself as their source, which the comparisons with source rely on.
        void Start(TObject*, TObject*&) { events.push_back("start"); }
        void Over(TObject*, TObject* src, int, int, TDragState st, bool& acc)
        {
            // Just the entry is logged, as the number of further move calls is not fixed. The
            // answer in acc is given on every call, whatever the state.
            if (src == source && st == dsDragEnter)
                events.push_back("enter");
            acc = accept;
        }
        void Drop(TObject*, TObject* src, int x, int y)
        {
            events.push_back("drop " + std::to_string(x) + "," + std::to_string(y) +
                             (src == source ? " from source" : ""));
        }
        void End(TObject*, TObject* target, int, int)
        {
            // A null target means that no control took the drop, which is also how a refusal ends.
            events.push_back(target ? "end on target" : "end nowhere");
        }
    };
    struct Row {
        const char* name;
        bool accept;
        // Zero stands for a move all the way onto the target panel; another value is a horizontal
        // distance in pixels from the press.
        int moveBy;  // below the threshold nothing starts
        std::vector<std::string> events;
    };
    const Row rows[] = {
        {"accepted", true, 0, {"start", "enter", "drop 10,12 from source", "end on target"}},
        {"refused", false, 0, {"start", "enter", "end nowhere"}},
        {"below the threshold", true, 2, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto* form = NewForm<TForm>(nullptr);
        form->SetBounds(50, 50, 300, 200);
        auto* src = new TPanel(form);
        src->SetParent(form);
        src->SetBounds(10, 10, 80, 80);
        auto* dst = new TPanel(form);
        dst->SetParent(form);
        dst->SetBounds(150, 10, 80, 80);
        Log log;
        log.accept = r.accept;
        log.source = src;
        src->OnMouseDown = TMouseEvent(&log, &Log::Down);
        src->OnStartDrag = TStartDragEvent(&log, &Log::Start);
        src->OnEndDrag = TEndDragEvent(&log, &Log::End);
        dst->OnDragOver = TDragOverEvent(&log, &Log::Over);
        dst->OnDragDrop = TDragDropEvent(&log, &Log::Drop);
        form->Show();
        // The points below are converted through global coordinates, so the window must really be
        // on screen first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));

        QWidget* sw = src->Widget();
        QPoint start(20, 20);
        // The real pointer is moved along with the synthetic events, so code that reads the cursor
        // and code that reads the event see the same place.
        QCursor::setPos(sw->mapToGlobal(start));
        QTest::mousePress(sw, Qt::LeftButton, Qt::NoModifier, start);
        // The point (10, 12) of the target is expressed in the source's coordinates, because the
        // source receives the events. With the panels at x = 10 and x = 150 this gives (150, 12),
        // and the drop must report it as 10,12 again.
        QPoint to = r.moveBy ? start + QPoint(r.moveBy, 0)
                             : sw->mapFromGlobal(dst->Widget()->mapToGlobal(QPoint(10, 12)));
        QPoint global = sw->mapToGlobal(to);
        QCursor::setPos(global);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(global), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(sw, &move);
        QTest::mouseRelease(sw, Qt::LeftButton, Qt::NoModifier, to);
        EXPECT_EQ(log.events, r.events);
        EXPECT_FALSE(src->Dragging());
        // Freed before log goes out of scope at the end of the iteration, since the panels' events
        // point into it.
        form->Free();
    }
}

TEST_F(ControlsTest, HintShowsAfterThePauseAndHidesOnLeave)
{
    QCursor::setPos(5000, 5000);  // the real pointer stays off the form
    auto* form = NewForm<TForm>(nullptr);
    form->SetBounds(80, 80, 200, 120);
    auto* b = new TButton(form);
    b->SetParent(form);
    b->SetBounds(10, 10, 80, 25);
    // The part before the bar is for the hint window, the part after it for Application->Hint().
    b->SetHint("Short|Long text for the status line");
    b->SetShowHint(true);
    auto* silent = new TPanel(form);
    silent->SetParent(form);
    silent->SetBounds(100, 10, 80, 25);
    silent->SetHint("never shown");  // ShowHint off
    form->Show();
    // Application outlives this test, so the shortened pause is set back to 500 at the end.
    Application->SetHintPause(20);

    struct Row {
        const char* name;
        TControl* c;
        bool shown;
        std::string appHint;
    };
    const Row rows[] = {
        {"hint on", b, true, "Long text for the status line"},
        {"hint off", silent, false, "never shown"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Drops whatever the previous row or the real pointer left pending, so each row starts
        // with no hint.
        Application->CancelHint();
        r.c->Perform(CM_MOUSEENTER);
        // The long text is set on entry, without waiting for the pause, and even for a control
        // whose ShowHint is off. A hint without a bar is used whole.
        EXPECT_EQ(Application->Hint(), r.appHint);
        // 300 ms is far longer than the 20 ms pause. For the silent panel the wait has to run out
        // in full, as that is the evidence that no window comes.
        bool shown = uitest::WaitFor(
            [] { return Application->HintWindow() && Application->HintWindow()->Visible(); }, 300);
        EXPECT_EQ(shown, r.shown);
        if (shown) {
            EXPECT_EQ(Application->HintWindow()->Caption(), "Short");
            QImage img = uitest::Render(Application->HintWindow());
            uitest::SaveScreenshot(img, "hint_window");
            // The corner belongs to the black frame. The last column and row are frame too, so the
            // second probe steps one pixel further in to hit the background.
            EXPECT_EQ(PixelAt(img, 0, 0), clBlack);
            EXPECT_EQ(PixelAt(img, img.width() - 2, img.height() - 2), ColorToRGB(clInfoBk));
        }
        r.c->Perform(CM_MOUSELEAVE);
        EXPECT_FALSE(Application->HintWindow() && Application->HintWindow()->Visible());
        EXPECT_EQ(Application->Hint(), "");
    }
    Application->SetHintPause(500);
    form->Free();
}

// Shows the form with a new panel of kind P on it whose hint is on; the
// real pointer is moved off the form first.
template <class P>
P* ShowHintedPanel(TForm* form, const std::string& hint)
{
    QCursor::setPos(5000, 5000);
    // The form owns the panel, so callers free the form and must not use the returned pointer
    // after that.
    auto* p = new P(form);
    p->SetParent(form);
    p->SetHint(hint);
    p->SetShowHint(true);
    form->Show();
    return p;
}

// Changes or cancels its hint through CM_HINTSHOW, counting the asks.
class THintingPanel : public TPanel {
public:
    using TPanel::TPanel;
    bool cancel = false;
    int asked = 0;

protected:
    void WndProc(TMessage& m) override
    {
        // LParam points to the hint's data, which is edited in place. A result of 1 cancels the
        // hint and 0 lets it show with the changes. The inherited handler is skipped so that it
        // cannot replace this answer.
        if (m.Msg == CM_HINTSHOW) {
            ++asked;
            auto* info = reinterpret_cast<THintInfo*>(m.LParam);
            info->HintStr += " (42)";
            info->HintPos = {7, 9};
            m.Result = cancel ? 1 : 0;
            return;
        }
        TPanel::WndProc(m);
    }
};

TEST_F(ControlsTest, HintShowLetsTheControlChangeOrCancelItsHint)
{
    auto* form = NewForm<TForm>(nullptr);
    auto* p = ShowHintedPanel<THintingPanel>(form, "Items");
    Application->SetHintPause(10);
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "changed");
        p->cancel = cancel;
        // The same panel serves both passes, so the count is reset to tell this pass's question
        // from the last one's.
        p->asked = 0;
        Application->CancelHint();
        // ActivateHint asks the control under the point at once; offscreen
        // it may find another, and then the control asks after the pause.
        Application->ActivateHint(p->ClientToScreen({1, 1}));
        if (p->asked == 0)
            p->Perform(CM_MOUSEENTER);
        ASSERT_TRUE(uitest::WaitFor([&] { return p->asked > 0; }, 1000));
        // Read once, without a further wait: the test relies on the window's fate being settled by
        // the time the wait for the question returns.
        bool shown = Application->HintWindow() && Application->HintWindow()->Visible();
        EXPECT_EQ(shown, !cancel);
        if (shown) {
            EXPECT_EQ(Application->HintWindow()->Caption(), "Items (42)");
            // The position is taken as the handler gave it, not from where the control or the
            // pointer is.
            EXPECT_EQ(Application->HintWindow()->Left(), 7);
            EXPECT_EQ(Application->HintWindow()->Top(), 9);
        }
        p->Perform(CM_MOUSELEAVE);
    }
    Application->SetHintPause(500);
    form->Free();
}

// A hint window of its own kind, counting how many were made.
class TCountedHint : public THintWindow {
public:
    explicit TCountedHint(TComponent* owner) : THintWindow(owner) { ++made; }
    // Shared by all instances because the windows are made inside Application, out of the test's
    // reach. It has to be zeroed before each use.
    static inline int made = 0;
};

TEST_F(ControlsTest, HintWindowClassCanBeSwappedAndPutBack)
{
    auto* form = NewForm<TForm>(nullptr);
    auto* p = ShowHintedPanel<TPanel>(form, "hint");
    Application->SetHintPause(10);
    // Kept so that the application-wide choice can be put back for the tests that follow.
    THintWindowClass saved = Application->HintWindowClass();
    // The class is represented by a factory function. The explicit return type turns the derived
    // pointer into the base pointer that the factory must return.
    Application->SetHintWindowClass([](TComponent* o) -> THintWindow* { return new TCountedHint(o); });
    // Zeroed after the swap, so the one window expected below is made on demand when a hint is
    // due, not at the moment of swapping.
    TCountedHint::made = 0;
    p->Perform(CM_MOUSEENTER);
    ASSERT_TRUE(uitest::WaitFor([] { return Application->HintWindow() != nullptr; }, 1000));
    EXPECT_NE(dynamic_cast<TCountedHint*>(Application->HintWindow()), nullptr);
    EXPECT_EQ(TCountedHint::made, 1);
    p->Perform(CM_MOUSELEAVE);
    Application->SetHintWindowClass(saved);
    // Changing the class discards the existing window. Otherwise the next hint would reuse one of
    // the old kind.
    EXPECT_EQ(Application->HintWindow(), nullptr);
    p->Perform(CM_MOUSEENTER);
    ASSERT_TRUE(uitest::WaitFor([] { return Application->HintWindow() != nullptr; }, 1000));
    EXPECT_EQ(dynamic_cast<TCountedHint*>(Application->HintWindow()), nullptr);
    p->Perform(CM_MOUSELEAVE);
    Application->SetHintPause(500);
    form->Free();
}

TEST_F(ControlsTest, HintWindowStaysOnItsScreen)
{
    // The expected places are computed from the actual screen, so the rows hold for any resolution
    // and any screen origin.
    const QRect g = QGuiApplication::primaryScreen()->geometry();
    THintWindow hint(nullptr);
    struct TRow {
        const char* Name;
        TRect Asked;
        TRect Shown;
    };
    // These edges are exclusive, one past the last pixel. QRect's right() and bottom() would give
    // one less.
    const int r = g.x() + g.width(), b = g.y() + g.height();
    // A window that sticks out is shifted, not shrunk. Asked for at r - 30 with width 120 it would
    // end at r + 90, so it moves 90 to the left, to r - 120. One wider than the screen keeps its
    // size and starts at the left edge, overflowing on the right.
    const TRow rows[] = {
            {"inside", Bounds(g.x() + 10, g.y() + 10, 120, 20), Bounds(g.x() + 10, g.y() + 10, 120, 20)},
            {"past the right edge", Bounds(r - 30, g.y() + 50, 120, 20), Bounds(r - 120, g.y() + 50, 120, 20)},
            {"past the bottom", Bounds(g.x() + 5, b - 8, 120, 20), Bounds(g.x() + 5, b - 20, 120, 20)},
            {"wider than the screen", Bounds(g.x() + 10, g.y(), g.width() + 50, 20),
             Bounds(g.x(), g.y(), g.width() + 50, 20)},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        hint.ActivateHint(row.Asked, "hint");
        EXPECT_EQ(hint.BoundsRect(), row.Shown);
        // The same hint object is used for all rows, so its window is dropped here and the next
        // row creates one afresh.
        hint.ReleaseHandle();
    }
}

TEST_F(ControlsTest, ApplicationShortCutsComeBeforeTheControl)
{
    struct Keys : TObject {
        std::vector<uint16_t> app, control;
        void Short(TMessage& m, bool& handled)
        {
            app.push_back(uint16_t(m.WParam));
            // Just F1 is claimed. A key left unhandled goes on to the focused control.
            handled = m.WParam == VK_F1;
        }
        void Down(TObject*, uint16_t& k, TShiftState) { control.push_back(k); }
    } keys;
    Application->OnShortCut = TShortCutEvent(&keys, &Keys::Short);
    auto* form = NewForm<TForm>(nullptr);
    auto* edit = new TEdit(form);
    edit->SetParent(form);
    edit->OnKeyDown = TKeyEvent(&keys, &Keys::Down);
    form->Show();
    uitest::Key(edit, Qt::Key_F1);
    uitest::Key(edit, Qt::Key_F3);
    // The application's handler sees both keys, in order. Function key codes are consecutive, so
    // VK_F1 + 2 is F3.
    EXPECT_EQ(keys.app, (std::vector<uint16_t>{VK_F1, uint16_t(VK_F1 + 2)}));
    // F1 is absent because the application's handler had already taken it.
    EXPECT_EQ(keys.control, (std::vector<uint16_t>{uint16_t(VK_F1 + 2)}));
    // The handler points into keys, a local, so it must be detached before the test returns.
    Application->OnShortCut = nullptr;
    form->Free();
}

// An item's OnClick may free the popup menu it belongs to (a form closing
// from its context menu): the popup then returns without touching it.
TEST_F(ControlsTest, PopupMenuFreedByItsOwnItemReturnsQuietly)
{
    struct Handlers : TObject {
        TPopupMenu* menu = nullptr;
        int closed = 0;
        void Click(TObject*)
        {
            // This runs while the item's own click is being delivered, and the item is owned by
            // the menu, so both disappear under the caller. The pointer is cleared at once because
            // the timer below checks it afterwards.
            delete menu;
            menu = nullptr;
        }
        void Close(TObject*) { ++closed; }
    } h;
    h.menu = new TPopupMenu(nullptr);
    auto* item = new TMenuItem(h.menu);
    item->SetCaption("Close");
    item->OnClick = TNotifyEvent(&h, &Handlers::Click);
    h.menu->Items()->Add(item);
    h.menu->OnClose = TNotifyEvent(&h, &Handlers::Close);
    bool opened = false;
    // Popup does not return until the menu closes, so the click has to be queued beforehand and
    // runs inside the popup's event loop.
    QTimer::singleShot(50, [&] {
        QMenu* m = h.menu ? h.menu->OpenMenu() : nullptr;
        opened = m != nullptr && !m->actions().isEmpty();
        if (opened)
            m->actions().value(0)->trigger();
        // After a successful trigger h.menu is null and m may be gone, so m is not used again. If
        // the item could not be triggered, this closes the menu and lets the test fail instead of
        // hanging in Popup.
        if (h.menu)
            h.menu->CloseMenu();
    });
    h.menu->Popup(10, 10);
    // Without this check a menu that never opened would also leave the close count at zero.
    EXPECT_TRUE(opened);
    EXPECT_EQ(h.menu, nullptr);
    // OnClose must not fire for a menu that was deleted during its own popup.
    EXPECT_EQ(h.closed, 0);
}

// Properties set after the control's widget was made (its parent set
// first, as forms do) reach the widget: what the user types obeys them.
TEST_F(ControlsTest, EditPropertiesSetAfterTheParentReachTheWidget)
{
    struct Row {
        const char* name;
        bool memo;
        bool readOnly;
        int maxLength;
        std::string text;  // after typing "abcdef"
    };
    const Row rows[] = {
        {"edit without a limit", false, false, 0, "abcdef"},
        {"edit with a limit", false, false, 3, "abc"},
        {"read-only edit", false, true, 0, ""},
        {"read-only memo", true, true, 0, ""},
        {"memo", true, false, 0, "abcdef"},
        {"memo with a limit", true, false, 3, "abc"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto* form = NewForm<TForm>(nullptr);
        // The two branches have different pointer types, so one is cast to the common base to give
        // the conditional a single type.
        TCustomEdit* edit = r.memo ? static_cast<TCustomEdit*>(new TMemo(form)) : new TEdit(form);
        edit->SetParent(form);
        // The test makes sense only if the widget exists before the properties are set. Otherwise
        // they could be applied while it is being created.
        ASSERT_TRUE(edit->WidgetAllocated());
        edit->SetReadOnly(r.readOnly);
        edit->SetMaxLength(r.maxLength);
        form->Show();
        uitest::Type(edit, "abcdef");
        EXPECT_EQ(edit->Text(), r.text);
        // The limit is the user's: text the program sets is kept whole.
        edit->SetText("program text");
        // What comes back depends on the kind: a TEdit with a limit of 3 returns "pro", while a
        // memo with the same limit returns the whole text. Being read-only does not stop SetText
        // in either.
        EXPECT_EQ(edit->Text(), !r.memo && r.maxLength > 0 ? "pro" : "program text");
        form->Free();
    }
}

TEST_F(ControlsTest, RadioButtonsOfOneParentCheckOneAtATime)
{
    auto* form = NewForm<TForm>(nullptr);
    TRadioButton* buttons[2];
    for (int i = 0; i < 2; ++i) {
        buttons[i] = new TRadioButton(form);
        buttons[i]->SetParent(form);
        buttons[i]->SetTop(20 * i);
    }
    form->Show();
    struct Step {
        const char* name;
        int which;
        bool check;
        bool first, second;  // Checked afterwards
    };
    // The steps run in order on the same two buttons, each starting from the state the last one
    // left. Unchecking the checked button leaves none checked, which Qt's auto-exclusive buttons
    // refuse by default, so that case needs its own steps.
    const Step steps[] = {
        {"check the first", 0, true, true, false},
        {"check the second", 1, true, false, true},
        {"uncheck the second", 1, false, false, false},
        {"check the first again", 0, true, true, false},
        {"uncheck the first", 0, false, false, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        buttons[s.which]->SetChecked(s.check);
        const bool want[] = {s.first, s.second};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(buttons[i]->Checked(), want[i]) << i;
            // The wrapper and the Qt widget each have a checked state, and the two must not drift
            // apart, for the unchecked neighbour as well.
            EXPECT_EQ(static_cast<QRadioButton*>(buttons[i]->Widget())->isChecked(), want[i]) << i;
        }
    }
    form->Free();
}

TEST_F(ControlsTest, TrayCallsReachTheBackendAndClicksComeBack)
{
    TRecordingTrayBackend fake;
    // The backend is global and fake is a local, so it has to be taken out again before the test
    // ends.
    SetTrayBackend(&fake);
    std::vector<std::pair<uintptr_t, intptr_t>> callbacks;
    HWND wnd = AllocateHWnd([&](TMessage& m) {
        // The window may receive other messages too, so the list keeps just the callback number
        // registered below.
        if (m.Msg == 7512)
            callbacks.push_back({m.WParam, m.LParam});
    });
    TNotifyIconData d;
    // The flags say which fields of the structure are filled in: the callback message, the icon
    // and the tip.
    d.Flags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    d.ID = 17;
    d.Wnd = wnd;
    d.CallbackMessage = 7512;
    d.Tip = "tip";
    EXPECT_TRUE(TrayBackend()->NotifyIcon(NIM_ADD, d));
    // The fake returns this value from NotifyIcon but still records the call, hence two calls
    // although the second one reports failure.
    fake.Result = false;
    EXPECT_FALSE(TrayBackend()->NotifyIcon(NIM_MODIFY, d));
    ASSERT_EQ(fake.Calls().size(), 2u);
    EXPECT_EQ(fake.Calls()[0].Message, NIM_ADD);
    EXPECT_EQ(fake.Calls()[1].Data.Tip, "tip");

    struct Row {
        const char* name;
        uint32_t mouse;
    };
    const Row rows[] = {{"left up", WM_LBUTTONUP},
                        {"double click", WM_LBUTTONDBLCLK},
                        {"balloon click", NIN_BALLOONUSERCLICK}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        callbacks.clear();
        // The icon is looked up by the ID it was added with. Its callback then carries that ID in
        // WParam and the mouse message in LParam.
        ASSERT_TRUE(fake.SimulateMouse(17, r.mouse));
        // Waited for, so the test does not depend on the callback being delivered inside
        // SimulateMouse.
        ASSERT_TRUE(uitest::WaitFor([&] { return !callbacks.empty(); }));
        EXPECT_EQ(callbacks[0].first, 17u);
        EXPECT_EQ(callbacks[0].second, intptr_t(r.mouse));
    }
    EXPECT_FALSE(fake.SimulateMouse(99, WM_LBUTTONUP));  // unknown icon
    DeallocateHWnd(wnd);
    SetTrayBackend(nullptr);
}

TEST_F(ControlsTest, ScreenMonitorsAndWorkArea)
{
    ASSERT_GE(Screen->MonitorCount(), 1);
    TMonitor primary = Screen->Monitors(0);
    EXPECT_TRUE(primary.Primary);
    EXPECT_GT(primary.Width(), 0);
    EXPECT_EQ(Screen->Width(), primary.Width());
    TRect wa = Screen->WorkAreaRect();
    TRect x;
    // Taskbars and docks can shrink the work area, so it is required to overlap the primary
    // monitor, not to equal it.
    EXPECT_TRUE(IntersectRect(x, wa, primary.BoundsRect));
    struct Row {
        const char* name;
        TPoint p;
    };
    // Points well outside the screen must still give a monitor with real bounds, so callers need
    // not handle a point that belongs to none.
    const Row rows[] = {
        {"inside", {primary.Left() + 1, primary.Top() + 1}},
        {"far left", {primary.Left() - 5000, primary.Top()}},
        {"far below", {primary.Left(), primary.Top() + 100000}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Screen->MonitorFromPoint(r.p).BoundsRect, primary.BoundsRect);
    }
    // An index past the end falls back to the primary monitor.
    EXPECT_EQ(Screen->Monitors(99).BoundsRect, primary.BoundsRect);
    EXPECT_EQ(Screen->PixelsPerInch(), 96);
}

// Paints a child's background as a copy of its parent (what transparent
// controls do) and records whether it painted inside such a copy.
class TGradientPanel : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    int copies = 0;

protected:
    void Paint() override
    {
        // The flag is set just for the duration of PaintTo, so ordinary repaints are not counted.
        if (ControlState().Contains(csPaintCopy))
            ++copies;
        for (int y = 0; y < Height(); ++y) {
            // Each row's blue value follows from its y, so a copied pixel tells which row it came
            // from: 0 at the top and 255 at the bottom. The max keeps a panel one pixel high from
            // dividing by zero.
            Canvas()->Pen->Color = RGB(0, 0, y * 255 / std::max(1, Height() - 1));
            Canvas()->MoveTo(0, y);
            // LineTo leaves out its end point, so drawing to Width() covers the last column,
            // Width() - 1.
            Canvas()->LineTo(Width(), y);
        }
    }
};

TEST_F(ControlsTest, PaintToCopiesTheParentsBackground)
{
    auto* form = NewForm<TForm>(nullptr);
    form->SetBounds(0, 0, 200, 120);
    auto* panel = new TGradientPanel(form);
    panel->SetParent(form);
    panel->SetBounds(0, 0, 200, 100);
    TBitmap copy(40, 20);
    // The part of the parent under a 40 x 20 control at (10, 50).
    panel->PaintTo(copy.Canvas(), -10, -50);
    EXPECT_EQ(panel->copies, 1);
    // The flag must be cleared afterwards, or later normal paints would pass for copies.
    EXPECT_FALSE(panel->ControlState().Contains(csPaintCopy));
    // The offset (-10, -50) puts the panel's point (10, 50) at the bitmap's origin, so the blue is
    // 50 * 255 / 99 = 128 in whole numbers.
    EXPECT_EQ(PixelAt(copy, 0, 0), RGB(0, 0, 50 * 255 / 99));
    // The opposite corner (39, 19) comes from the panel's point (49, 69): 69 * 255 / 99 = 177.
    EXPECT_EQ(PixelAt(copy, 39, 19), RGB(0, 0, 69 * 255 / 99));
    form->Free();
}

// A control that records its scroll messages.
class TScrolled : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    std::vector<std::pair<uint32_t, int>> scrolls;  // code, position

protected:
    void WndProc(TMessage& m) override
    {
        if (m.Msg == WM_VSCROLL) {
            // The low word is the scroll code and the high word the position. Going through
            // int16_t keeps the sign of a negative position.
            scrolls.push_back({LoWord(m.WParam), int(int16_t(HiWord(m.WParam)))});
            // The message stops here without moving the bar, which the check that the value stays
            // 0 after a click depends on.
            return;
        }
        TCustomControl::WndProc(m);
    }
};

TEST_F(ControlsTest, ScrollBarsFollowTheirRangeAndReportActions)
{
    auto* form = NewForm<TForm>(nullptr);
    form->SetBounds(0, 0, 200, 150);
    auto* c = new TScrolled(form);
    c->SetParent(form);
    c->SetBounds(0, 0, 100, 80);
    auto* child = new TPanel(form);
    child->SetParent(c);
    // Filling the client area makes this child show whether alignment runs again when the bar
    // appears or goes.
    child->SetAlign(alClient);
    form->Show();

    struct Row {
        const char* name;
        int min, max, page, pos;
        bool visible;
        int posAfter;
    };
    // Both ends of the range count, so 0 to 79 is 80 units and fits a page of 80, while 0 to 80 is
    // 81 and needs the bar. The last position is max - page + 1: with 199 and 80 that is 120,
    // where 500 ends up. An empty range with no page shows no bar.
    const Row rows[] = {
        {"range fits the page", 0, 79, 80, 0, false, 0},
        {"one more than the page", 0, 80, 80, 0, true, 0},
        {"position past the end is clamped", 0, 199, 80, 500, true, 120},
        {"negative position", 0, 199, 80, -4, true, 0},
        {"empty range", 0, 0, 0, 0, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TScrollInfo si;
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        si.nMin = r.min;
        si.nMax = r.max;
        si.nPage = uint32_t(r.page);
        si.nPos = r.pos;
        // The call returns the position after clamping, not the one asked for.
        EXPECT_EQ(c->SetScrollInfo(SB_VERT, si), r.posAfter);
        EXPECT_EQ(c->ScrollBarVisible(SB_VERT), r.visible);
        // The bar takes its width out of the control's 100 pixels, and hiding it gives them back.
        EXPECT_EQ(c->ClientWidth(), r.visible ? 100 - GetSystemMetrics(SM_CXVSCROLL) : 100);
        // Aligned children follow the client area.
        EXPECT_EQ(child->Width(), c->ClientWidth());
        TScrollInfo back;
        back.fMask = SIF_ALL;
        ASSERT_TRUE(c->GetScrollInfo(SB_VERT, back));
        EXPECT_EQ(back.nPos, r.posAfter);
    }

    TScrollInfo si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMax = 199;
    si.nPage = 80;
    si.nPos = 0;
    // The last row left the bar hidden, so a scrollable range is set again before the click.
    c->SetScrollInfo(SB_VERT, si);
    auto* bar = c->Widget()->findChild<QScrollBar*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible());
    // Setting the range may have sent messages of its own, so the list starts empty for the click.
    c->scrolls.clear();
    // A click below the thumb pages down; the position stays until the
    // control moves it.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() / 2, bar->height() - 25));
    ASSERT_FALSE(c->scrolls.empty());
    // Just the first code is checked, as a click may be followed by further scroll messages.
    EXPECT_EQ(c->scrolls[0].first, SB_PAGEDOWN);
    EXPECT_EQ(bar->value(), 0);
    // With this mask the range and page stay as they were. The new position 80 is below the limit
    // of 120, so it is not clamped.
    si.fMask = SIF_POS;
    si.nPos = 80;
    c->SetScrollInfo(SB_VERT, si);
    EXPECT_EQ(bar->value(), 80);
    form->Free();
}

}  // namespace

namespace {

// A press on another control tells the form's active control that the
// mouse went elsewhere (CM_CANCELMODE naming the pressed control), so what
// the active control has dropped down closes: a left or right press, and
// any press that takes the focus (the panel takes it); a press on the
// active control itself tells nothing.
TEST_F(ControlsTest, PressTellsTheActiveControlToCancelItsMode)
{
    struct Row {
        const char* name;
        bool onActive;
        Qt::MouseButton button;
        bool told;
    };
    const Row rows[] = {
        {"left press elsewhere", false, Qt::LeftButton, true},
        {"right press elsewhere", false, Qt::RightButton, true},
        {"middle press that takes the focus", false, Qt::MiddleButton, true},
        {"left press on the active control", true, Qt::LeftButton, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto* form = NewForm<TForm>(nullptr);
        form->SetBounds(60, 60, 260, 120);
        auto* active = new TEdit(form);
        active->SetParent(form);
        active->SetBounds(10, 10, 100, 24);
        auto* other = new TPanel(form);
        other->SetParent(form);
        other->SetBounds(130, 10, 100, 60);
        form->Show();
        form->Widget()->activateWindow();
        // The active control matters here only in a window that has the focus, and activation is
        // asynchronous.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form->Widget()));
        form->SetActiveControl(active);
        ASSERT_EQ(form->ActiveControl(), active);
        std::vector<LPARAM> senders;
        TWndMethod old = active->WindowProc;
        // The old procedure is captured by value because the property it came from is being
        // overwritten. Each message is passed on, so the edit goes on working normally while it is
        // watched.
        active->WindowProc = [&senders, old](TMessage& m) {
            if (m.Msg == CM_CANCELMODE)
                senders.push_back(m.LParam);
            old(m);
        };
        TControl* target = r.onActive ? static_cast<TControl*>(active) : other;
        // The point (5, 5) lies inside both controls, so one click position serves every row.
        uitest::Click(target, TPoint{5, 5}, r.button);
        // Put back right after the click, so that the list holds just what the click caused.
        active->WindowProc = old;
        if (r.told) {
            // Exactly one message, even for a left press that also takes the focus: the two
            // reasons must not each send their own.
            ASSERT_EQ(senders.size(), 1u);
            // LParam carries the pressed control, which lets the active control tell whether the
            // press landed on a part of its own, such as a drop-down.
            EXPECT_EQ(senders[0], reinterpret_cast<LPARAM>(other));
        } else {
            EXPECT_TRUE(senders.empty());
        }
        form->Free();
    }
}

}  // namespace
