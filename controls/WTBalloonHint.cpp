/*
 * Lays out, shapes, shows and hides speech-bubble balloons, both as the application's tool tips
 * and as balloons pointing at a control. Free geometry functions choose the side on which the
 * balloon lies and build its outline; the window classes measure text, header and icon, then apply
 * that geometry to a Qt widget. For a control, the hint component fills one data record, has its
 * window calculate a rectangle around the anchor, shows it, and then follows the form through a
 * message hook until a timer, a click or the form ends it. A lazily made global object holds the
 * stock icons, the list of hint components and the switch that replaces the application's hint
 * window class. Measuring must come before showing, because it sets the stem, position and text
 * offsets that placing and painting read.
 */
#include "controls/WTBalloonHint.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

#include "platform/ui/qtbridge.h"

namespace {

// Text drawing of balloons: word breaks, tabs, no accelerator prefix.
constexpr unsigned kBalloonTextFlags = DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX;
// Texts longer than this are cut and end with an ellipsis, so a server
// text of any size gives a balloon that fits the screen.
constexpr size_t kMaxBalloonText = 1024;
constexpr size_t kMaxBalloonHeader = 128;
constexpr char kEllipsis = '\x85';  // windows-1251 horizontal ellipsis
// Also the divisor that turns an animation time into a number of steps, so a time of 100 gives 10
// steps.
constexpr int kAnimationStepMs = 10;
constexpr uintptr_t kHideTimerId = 1;

// Cuts by bytes, which are whole characters in the single-byte code page of kEllipsis. The
// ellipsis comes on top of the cap, so a cut text has cap + 1 bytes: with cap 128, a header of 200
// bytes becomes 129.
std::string CutText(const std::string& s, size_t cap)
{
    if (s.size() <= cap)
        return s;
    return s.substr(0, cap) + kEllipsis;
}

// Set on the first GetGlobalCtrl call and cleared by the object's own destructor, so code that
// runs during shutdown can test it without making a new one.
TGlobalCtrl* g_globalCtrl = nullptr;

}  // namespace

// ---------------------------------------------------------------- geometry

TBalloonStem BalloonStemFor(bool large)
{
    return large ? TBalloonStem{16, 16, 15} : TBalloonStem{8, 8, 16};
}

// Down means that the body hangs below the stem and the tip is on the top edge. bpAuto counts as
// down here, in step with the default branches below, which lay it out like bpLeftDown until it is
// resolved.
bool BalloonIsDown(TWTBalloonPosition pos)
{
    return pos == bpAuto || pos == bpLeftDown || pos == bpRightDown;
}

// Gives the window's top left corner relative to the anchor, so that the stem tip meets it. The up
// positions also rise by lift, to clear the control or cursor above the anchor. With w 200, h 80,
// stemOffset 16 and lift 20, bpLeftUp gives (-184, -100), which puts the tip straight above the
// anchor by 20.
TPoint BalloonStemShift(TWTBalloonPosition pos, int w, int h, int stemOffset, int lift)
{
    switch (pos) {
    case bpRightDown: return {-stemOffset, 0};
    case bpLeftUp: return {stemOffset - w, -h - lift};
    case bpRightUp: return {-stemOffset, -h - lift};
    default: return {stemOffset - w, 0};  // bpAuto before it is resolved, bpLeftDown
    }
}

// The counterpart of BalloonStemShift: finds the tip from a placed rectangle. Both must use the
// same edge and offset for each position, or the stem would miss its target after a flip.
TPoint BalloonStemTip(TWTBalloonPosition pos, const TRect& r, int stemOffset)
{
    switch (pos) {
    case bpRightDown: return {r.Left + stemOffset, r.Top};
    case bpLeftUp: return {r.Right - stemOffset, r.Bottom};
    case bpRightUp: return {r.Left + stemOffset, r.Bottom};
    default: return {r.Right - stemOffset, r.Top};
    }
}

int BalloonBodyTop(TWTBalloonPosition pos, int stemHeight)
{
    return BalloonIsDown(pos) ? stemHeight : 0;
}

namespace {

// Moves the rectangle from the old position's offset to the new one's.
void MoveToPosition(TRect& r, TWTBalloonPosition from, TWTBalloonPosition to,
                    const TBalloonStem& stem, int lift)
{
    if (from == to)
        return;
    // The size stays the same, so the difference of the two shifts is the whole move and the
    // anchor need not be known. From bpLeftDown to bpRightDown with width 200 and offset 16 the
    // shifts are -184 and -16, so the rectangle moves right by 168.
    TPoint a = BalloonStemShift(from, r.Width(), r.Height(), stem.Offset, lift);
    TPoint b = BalloonStemShift(to, r.Width(), r.Height(), stem.Offset, lift);
    r.Offset(b.X - a.X, b.Y - a.Y);
}

}  // namespace

void BalloonResolveAuto(TRect& r, TWTBalloonPosition& pos, const TBalloonStem& stem, int lift,
                        const TRect& wa)
{
    TWTBalloonPosition old = pos;
    // Taken while pos still has its old value, since the rectangle was laid out for that one;
    // MoveToPosition needs the same old value afterwards.
    TPoint tip = BalloonStemTip(pos, r, stem.Offset);
    // Compares with the middle of the work area without halving it: for an area from 0 to 1920, a
    // tip at 959 is left and one at 960 is not.
    bool left = 2 * tip.X < wa.Left + wa.Right;
    if (2 * tip.Y < wa.Top + wa.Bottom)
        pos = left ? bpLeftUp : bpRightUp;
    else
        pos = left ? bpLeftDown : bpRightDown;
    MoveToPosition(r, old, pos, stem, lift);
}

// Flips the balloon to another side of its anchor where it leaves the work area; it never slides
// it, so the stem keeps pointing at the target. Both r and pos may change, and whatever depends on
// pos must be worked out again by the caller.
void BalloonFitToWorkArea(TRect& r, TWTBalloonPosition& pos, const TBalloonStem& stem, int lift,
                          const TRect& wa)
{
    if (pos == bpAuto)
        BalloonResolveAuto(r, pos, stem, lift, wa);
    TWTBalloonPosition old = pos;
    // The four tests read the rectangle as it came in, because it moves only after them. Example:
    // an area ending at 1080, bpLeftDown from 1020 to 1100, lift 20. The bottom sticks out, pos
    // becomes bpLeftUp and the move is -(80 + 20), giving 920 to 1000.
    if (r.Bottom > wa.Bottom) {
        if (pos == bpLeftDown) pos = bpLeftUp;
        else if (pos == bpRightDown) pos = bpRightUp;
    }
    if (r.Right > wa.Right) {
        if (pos == bpRightDown) pos = bpLeftDown;
        else if (pos == bpRightUp) pos = bpLeftUp;
    }
    if (r.Left < wa.Left) {
        if (pos == bpLeftDown) pos = bpRightDown;
        else if (pos == bpLeftUp) pos = bpRightUp;
    }
    if (r.Top < wa.Top) {
        if (pos == bpLeftUp) pos = bpLeftDown;
        else if (pos == bpRightUp) pos = bpRightDown;
    }
    MoveToPosition(r, old, pos, stem, lift);
    // The flip itself may have pushed the balloon over the left or top edge, so these two are
    // tested again on the moved rectangle. Right and bottom are not, so a balloon with too little
    // room on both sides can still stick out there.
    if (r.Left < wa.Left) {
        old = pos;
        if (pos == bpLeftUp) pos = bpRightUp;
        else if (pos == bpLeftDown) pos = bpRightDown;
        MoveToPosition(r, old, pos, stem, lift);
    }
    if (r.Top < wa.Top) {
        old = pos;
        if (pos == bpLeftUp) pos = bpLeftDown;
        else if (pos == bpRightUp) pos = bpRightDown;
        MoveToPosition(r, old, pos, stem, lift);
    }
}

// Joins a right-angled triangle for the stem with a rounded body. The triangle's vertical side
// stands at the tip, and its base touches or overlaps the body so that the union is one piece. For
// bpRightDown with Offset 16, Height 8 and Width 8 the corners are (17, 0), (17, 9) and (26, 9),
// and the body starts at 9.
TRegion BalloonRegion(TWTBalloonPosition pos, int w, int h, const TBalloonStem& stem)
{
    const int so = stem.Offset, sh = stem.Height, sw = stem.Width;
    std::vector<TPoint> tri;
    switch (pos) {
    case bpRightDown:
        tri = {{so + 1, 0}, {so + 1, sh + 1}, {so + sw + 2, sh + 1}};
        break;
    case bpLeftUp:
        tri = {{w - so - 1, h + 1}, {w - so - 1, h - sh - 1}, {w - so - sw - 2, h - sh - 1}};
        break;
    case bpRightUp:
        tri = {{so + 1, h}, {so + 1, h - sh - 1}, {so + sw + 2, h - sh - 1}};
        break;
    default:
        tri = {{w - so - 1, 0}, {w - so - 1, sh + 1}, {w - so - sw - 2, sh + 1}};
        break;
    }
    TRegion body = BalloonIsDown(pos) ? TRegion::RoundRect(1, sh + 1, w, h - 3, 11, 11)
                                      : TRegion::RoundRect(1, 1, w, h - sh, 11, 11);
    TRegion shape = TRegion::Polygon(tri);
    shape.Combine(body, rgnOr);
    return shape;
}

// Slides the rectangle into the bounds without changing its size. Left and top come last and so
// win when it is too large: 50 to 350 in bounds 0 to 200 first moves to -100 to 200, then to 0 to
// 300, which keeps the start of the text in view.
TRect BalloonKeepInside(TRect r, const TRect& b)
{
    if (r.Bottom > b.Bottom) r.Offset(0, b.Bottom - r.Bottom);
    if (r.Right > b.Right) r.Offset(b.Right - r.Right, 0);
    if (r.Left < b.Left) r.Offset(b.Left - r.Left, 0);
    if (r.Top < b.Top) r.Offset(0, b.Top - r.Top);
    return r;
}

// ---------------------------------------------------------------- TWTBalloonWindow

TWTBalloonWindow::TWTBalloonWindow(TComponent* AOwner) : THintWindow(AOwner) {}

TWTBalloonWindow::~TWTBalloonWindow() = default;

QWidget* TWTBalloonWindow::CreateWidget()
{
    // A frameless tool window: it never takes the activation and keeps out
    // of the task bar; the shape comes from the region.
    auto* w = new TQtBridge<QWidget>(this, nullptr, Qt::Tool | Qt::FramelessWindowHint);
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    w->setAttribute(Qt::WA_X11DoNotAcceptFocus);
    // The application's activation reaches the balloon as WM_ACTIVATEAPP.
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, w,
                     [this](Qt::ApplicationState state) {
                         // The widget is the context object of the connection, so Qt drops the
                         // connection with the widget and the lambda can't run for a widget that
                         // is gone.
                         CallHandler(this, [this, state] {
                             Perform(WM_ACTIVATEAPP, state == Qt::ApplicationActive ? 1 : 0);
                         });
                     });
    return w;
}

void TWTBalloonWindow::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    // These two stop here and do not reach the base class: a new caption must not start its own
    // handling, since the size comes from CalcHintRect, and the outline is drawn by
    // EraseBackground, not as a window frame.
    case CM_TEXTCHANGED:
    case WM_NCPAINT:
        return;
    case CM_SHOWINGCHANGED:
        THintWindow::WndProc(Message);
        if (Message.WParam)
            ApplyRegion();
        return;
    default:
        THintWindow::WndProc(Message);
    }
}

// Measures in bold because Paint draws the header in bold; with the plain font a long header could
// need more room than it got. A header of 100 x 13 with a 16 x 16 icon gives 137 wide and max(24,
// 27) = 27 high. With neither header nor icon the result stays empty, which CalcHintRect takes as
// the sign for the small layout.
void TWTBalloonWindow::CalcHeaderRect(int MaxWidth, TRect& R)
{
    R = TRect{};
    if (FShowHeader) {
        FCanvas->Font->Assign(*Screen->HintFont());
        FCanvas->Font->SetStyle({fsBold});
        TRect t = Rect(0, 0, MaxWidth, 0);
        FCanvas->DrawText(FHeader, t, DT_CALCRECT | kBalloonTextFlags);
        int w = t.Width(), h = t.Height();
        R = Rect(0, 0, w + 13, h + 11);
        if (FShowIcon)
            R = Rect(0, 0, w + FIconWidth + 21, std::max(h + 11, FIconHeight + 11));
    } else if (FShowIcon) {
        R = Rect(0, 0, FIconWidth + 11, FIconHeight + 11);
    }
}

void TWTBalloonWindow::CalcTextRect(int MaxWidth, TRect& R)
{
    R = TRect{};
    if (Caption().empty())
        return;
    FCanvas->Font->Assign(*Screen->HintFont());
    R = Rect(0, 0, MaxWidth, 0);
    FCanvas->DrawText(Caption(), R, DT_CALCRECT | kBalloonTextFlags);
    // Room for the left margin of 12 at which Paint starts the text, and for 15 more on the right.
    R.Right += 27;
}

// The data pointer is not used: everything comes from the application hint component, which is
// made here if there is none yet.
void TWTBalloonWindow::LoadDefaults(void*)
{
    // The application's tool tips take the look of the application hint
    // component.
    TWTBalloonHint* c = GetGlobalCtrl()->ApplicationHintComponent();
    FFont->Assign(*Screen->HintFont());
    SetColor(Application->HintColor());
    FShowIcon = c->ApplicationHintOptions.Contains(ahShowIconInHint) && c->DefaultIcon != ikNone &&
                !(c->DefaultIcon == ikCustom && c->DefaultImageIndex < 0);
    FShowHeader = c->ApplicationHintOptions.Contains(ahShowHeaderInHint) && !c->DefaultHeader.empty();
    FHeader = CutText(c->DefaultHeader, kMaxBalloonHeader);
    FPosition = c->DefaultBalloonPosition;
    TSize s = GetGlobalCtrl()->KindIconSize(c->DefaultIcon, c->DefaultImageIndex);
    FIconWidth = s.cx;
    FIconHeight = s.cy;
    // A tool tip that opens upwards rises by the height of the mouse cursor, so the cursor does
    // not cover it.
    FLift = GetSystemMetrics(SM_CYCURSOR);
}

// Returns the rectangle relative to an anchor at (0, 0); the caller must offset it to the real
// point. LoadDefaults has to run first, as both measuring methods read the header, icon and
// position it sets. These calls also reach the overrides of TWTBalloonWindowEx, so both kinds of
// balloon share this layout.
TRect TWTBalloonWindow::CalcHintRect(int MaxWidth, const std::string& AHint, void* AData)
{
    LoadDefaults(AData);
    SetCaption(CutText(AHint, kMaxBalloonText));
    TRect t, h;
    CalcTextRect(MaxWidth, t);
    CalcHeaderRect(MaxWidth, h);
    bool large = !h.IsEmpty();
    // Without a header area a strip of 9 is kept instead. A text measured 100 x 13 then gives a
    // width of 127 and a height of 9 + 13 + 13 = 35 plus the stem. FTextTop counts from the top of
    // the body, so it stays valid when the balloon flips.
    if (!large) {
        h.Bottom = 9;
        FTextTop = 7;
    } else {
        h.Right += 12;
        FTextTop = h.Bottom + 1;
    }
    FStem = BalloonStemFor(large);
    TRect r = Rect(0, 0, std::max(t.Right, h.Right), h.Bottom + t.Bottom + FStem.Height + 13);
    TPoint shift = BalloonStemShift(FPosition, r.Width(), r.Height(), FStem.Offset, FLift);
    r.Offset(shift.X, shift.Y);
    FBodyTop = BalloonBodyTop(FPosition, FStem.Height);
    return r;
}

// The fit may turn the balloon from down to up, which moves the body to the other end of the
// window, so FBodyTop must follow the new position before anything is painted.
void TWTBalloonWindow::FitToWorkArea(TRect& r)
{
    BalloonFitToWorkArea(r, FPosition, FStem, FLift, Screen->WorkAreaRect());
    FBodyTop = BalloonBodyTop(FPosition, FStem.Height);
}

// Uses the window's current size, so it has to run after SetBounds and after each change of
// position; otherwise the old outline would clip the new balloon.
void TWTBalloonWindow::ApplyRegion()
{
    TRegion rgn = BalloonRegion(FPosition, Width(), Height(), FStem);
    SetWindowRegion(&rgn);
}

void TWTBalloonWindow::SetStayOnTop(bool on)
{
    QWidget* w = Widget();
    if (on != FStayOnTop) {
        FStayOnTop = on;
        // Must be read before the flag changes, because Qt hides a window when its flags are set
        // and the old state would be lost.
        bool wasVisible = w->isVisible();
        w->setWindowFlag(Qt::WindowStaysOnTopHint, on);  // hides the window
        if (wasVisible)
            w->show();
    }
    // Runs even when the flag did not change, so a repeated call still brings a visible balloon to
    // the front, also with on false.
    if (w->isVisible())
        w->raise();
}

// Expects a rectangle from CalcHintRect, already moved to the screen, and the stem and position
// which that call left behind. The window is hidden first, so that the user doesn't see the old
// balloon jump and change shape, and is shown only once bounds and region fit together.
void TWTBalloonWindow::ActivateHint(TRect ARect, const std::string& AHint)
{
    if (FWidget && FWidget->isVisible())
        FWidget->hide();
    FitToWorkArea(ARect);
    SetCaption(CutText(AHint, kMaxBalloonText));
    SetBounds(ARect.Left, ARect.Top, ARect.Width(), ARect.Height() + 4);
    ApplyRegion();
    TWTBalloonHint* c = GetGlobalCtrl()->ApplicationHintComponent();
    if (c->ApplicationHintOptions.Contains(ahPlaySound))
        GetGlobalCtrl()->PlayKindSound(c->DefaultIcon);
    SetStayOnTop(true);
    FVisible = true;
    Widget()->show();
    Invalidate();
}

void TWTBalloonWindow::EraseBackground(TCanvas* canvas)
{
    // The window has no frame of its own, so its region and its client
    // area share one origin: the outline is drawn on the region's own edge
    // (drawn one pixel up and left it fell outside the region and the left
    // and top edges of the balloon were cut off).
    TRegion rgn = BalloonRegion(FPosition, Width(), Height(), FStem);
    canvas->Brush->Style = bsSolid;
    canvas->Brush->Color = Color();
    canvas->FillRegion(rgn);
    canvas->Brush->Color = clBlack;
    canvas->FrameRegion(rgn, 1, 1);
}

void TWTBalloonWindow::Paint()
{
    TWTBalloonHint* c = GetGlobalCtrl()->ApplicationHintComponent();
    TCanvas* cv = FCanvas.get();
    // A clear brush lets text and icon lie on the fill that EraseBackground painted.
    cv->Brush->Style = bsClear;
    if (FShowIcon)
        GetGlobalCtrl()->DrawKindIcon(cv, 12, Color(), c->DefaultImageIndex, c->DefaultIcon,
                                      FBodyTop + 8);
    cv->Font->Assign(*Screen->HintFont());
    TRect tr = Rect(12, FBodyTop + FTextTop, ClientWidth(), ClientHeight());
    cv->DrawText(Caption(), tr, kBalloonTextFlags);
    // Drawn after the text because it makes the canvas font bold. It starts 8 to the right of the
    // icon: with a 16 wide icon, at 12 + 16 + 8 = 36.
    if (FShowHeader) {
        cv->Font->SetStyle({fsBold});
        TRect hr = Rect(FShowIcon ? FIconWidth + 20 : 12, FBodyTop + 8, ClientWidth(), ClientHeight());
        cv->DrawText(FHeader, hr, kBalloonTextFlags);
    }
}

// ---------------------------------------------------------------- TWTBalloonWindowEx

TWTBalloonWindowEx::TWTBalloonWindowEx(TWTBalloonHint* AComponent)
    : TWTBalloonWindow(AComponent), FComponent(AComponent)
{
}

TWTBalloonWindowEx::~TWTBalloonWindowEx() { StopAnimation(); }

void TWTBalloonWindowEx::CalcHeaderRect(int MaxWidth, TRect& R)
{
    TWTBalloonWindow::CalcHeaderRect(MaxWidth, R);
    // Reserves room for the button at the right of the header. The rectangle is then no longer
    // empty, so a balloon with a close button gets the large layout even without header and icon.
    if (FShowCloseBtn) {
        R.Right += 20;
        R.Bottom = std::max(R.Bottom, 20);
    }
}

// Data must point to a TWTBalloonData and is read without a test; DoShow passes the component's
// own record. Unlike in the base class, the header, icon and lift come from that record; only the
// position comes from the component.
void TWTBalloonWindowEx::LoadDefaults(void* Data)
{
    auto* d = static_cast<TWTBalloonData*>(Data);
    FFont->Assign(*Screen->HintFont());
    SetColor(Application->HintColor());
    FImageIndex = d->ImageIndex;
    FIconKind = d->IconKind;
    FHeader = CutText(d->Header, kMaxBalloonHeader);
    FShowHeader = !FHeader.empty();
    FShowIcon = !(FIconKind == ikNone || (FIconKind == ikCustom && FImageIndex == -1));
    FShowCloseBtn = d->ShowCloseBtn;
    FAnimationTime = d->AnimationTime;
    FAnimationStyle = d->Animation;
    FLift = d->Lift;
    FOwnedByApplication = d->Form != nullptr;
    TSize s = GetGlobalCtrl()->KindIconSize(FIconKind, FImageIndex, FComponent->Images());
    FIconWidth = s.cx;
    FIconHeight = s.cy;
    FPosition = FComponent->DefaultBalloonPosition;
}

// Takes a screen rectangle from CalcHintRect, so the layout fields must belong to the same
// balloon. Placing, shaping and the button rectangle are finished before the widget appears.
void TWTBalloonWindowEx::ShowAt(TRect r)
{
    StopAnimation();
    FitToWorkArea(r);
    if (FWidget && FWidget->isVisible())
        FWidget->hide();
    // Owned by the form it points into: the window manager keeps it with
    // that window.
    FOwnerForm = FOwnedByApplication ? FComponent->Data().Form : nullptr;
    QWidget* w = Widget();
    // Asking for the id makes Qt create the native window; before that windowHandle() can be null
    // and the transient parent could not be set.
    w->winId();
    if (QWindow* win = w->windowHandle())
        win->setTransientParent(FOwnerForm ? FOwnerForm->Widget()->windowHandle() : nullptr);
    // Last resort after the flips: here the balloon slides to stay on its monitor, and the stem
    // may then no longer meet the target.
    r = BalloonKeepInside(r, Screen->MonitorFromPoint(r.TopLeft()).BoundsRect);
    SetBounds(r.Left, r.Top, r.Width(), r.Height());
    ApplyRegion();
    // A 16 x 16 square, 6 from the right edge and 5 below the top of the body; for a width of 200
    // it spans 178 to 194. It depends on FBodyTop, so it comes after FitToWorkArea.
    FCloseBtnRect = Rect(r.Width() - 22, FBodyTop + 5, r.Width() - 6, FBodyTop + 21);
    FCloseBtnPushed = FCloseBtnHot = false;
    // The balloon is fully laid out but not shown while its form can't be seen. FormHook shows it
    // on WM_WINDOWPOSCHANGED once the form is on the screen.
    if (FOwnerForm && (!FOwnerForm->Visible() || FOwnerForm->WindowState() == wsMinimized))
        return;
    FVisible = true;
    ApplyZOrder();
    if (FAnimationStyle != atNone && FAnimationTime > 0)
        StartAnimation(Rect(0, 0, r.Width(), r.Height()));
    // A fade must start transparent before show(), or the full balloon would flash up first. For
    // the other styles the step straight after show() cuts the region down at once.
    w->setWindowOpacity(FAnimationStyle == atBlend && FAnimTimer ? 0.0 : 1.0);
    w->show();
    if (FAnimTimer)
        AnimationStep();
    Repaint();
}

// A balloon without a form stays on top of everything. One with a form is on top only while the
// form is active or holds the focused control, so that it does not cover the windows of other
// programs.
void TWTBalloonWindowEx::ApplyZOrder()
{
    if (!FOwnerForm) {
        SetStayOnTop(true);
        return;
    }
    TWinControl* focused = Screen->ActiveControl();
    bool focusInForm = FOwnerForm->Active() || (focused && FOwnerForm->ContainsControl(focused));
    SetStayOnTop(focusInForm);
}

// The reveal rectangle of an animation step, in window coordinates.
static TRect RevealRect(TWTAnimationStyle style, bool down, const TRect& full, double f)
{
    const int w = full.Width(), h = full.Height();
    // At least one pixel, so the part shown is not empty at the first steps of a small balloon.
    const int pw = std::max(1, int(w * f)), ph = std::max(1, int(h * f));
    switch (style) {
    // Grows out of the stem: from the top edge when the body hangs below it, from the bottom edge
    // when it stands above.
    case atSlide:
    case atRoll:
        return down ? Rect(0, 0, w, ph) : Rect(0, h - ph, w, h);
    case atRollVerPos:
    case atSlideVerPos: return Rect(0, 0, w, ph);
    case atRollVerNeg:
    case atSlideVerNeg: return Rect(0, h - ph, w, h);
    case atRollHorPos:
    case atSlideHorPos: return Rect(0, 0, pw, h);
    case atRollHorNeg:
    case atSlideHorNeg: return Rect(w - pw, 0, w, h);
    // Grows from the middle to both sides: with w 200 and f 0.1, pw is 20 and the visible part
    // runs from 90 to 110.
    case atCenter: return Rect((w - pw) / 2, (h - ph) / 2, (w + pw) / 2, (h + ph) / 2);
    default: return full;
    }
}

void TWTBalloonWindowEx::StartAnimation(const TRect& target)
{
    FAnimTarget = target;
    FAnimStep = 0;
    // A non-null FAnimTimer is the mark of a running animation; ShowAt, AnimationStep and
    // StopAnimation all test it.
    FAnimTimer = new QTimer(Widget());
    FAnimTimer->setInterval(kAnimationStepMs);
    QObject::connect(FAnimTimer, &QTimer::timeout, FAnimTimer,
                     [this] { CallHandler(this, [this] { AnimationStep(); }); });
    FAnimTimer->start();
}

void TWTBalloonWindowEx::AnimationStep()
{
    if (!FAnimTimer)
        return;
    // With a time of 100 there are 10 steps, and the third shows 0.3 of the balloon. A time below
    // 10 divides to 0 and is raised to one step, which also avoids a division by zero. ShowAt
    // makes the first step itself, the timer the others.
    const int steps = std::max(1, FAnimationTime / kAnimationStepMs);
    ++FAnimStep;
    double f = std::min(1.0, double(FAnimStep) / steps);
    if (FAnimationStyle == atBlend) {
        Widget()->setWindowOpacity(f);
    } else {
        // Slides and rolls reveal the balloon step by step through its
        // shape.
        TRegion rgn = BalloonRegion(FPosition, Width(), Height(), FStem);
        rgn.Combine(TRegion::FromRect(RevealRect(FAnimationStyle, BalloonIsDown(FPosition),
                                                 FAnimTarget, f)),
                    rgnAnd);
        SetWindowRegion(&rgn);
        FAnimReveal = RevealRect(FAnimationStyle, BalloonIsDown(FPosition), FAnimTarget, f);
    }
    if (f >= 1.0)
        StopAnimation();
}

// Ends in the finished state, with full opacity and the whole region, however far the animation
// had come. Calling it with no animation running does nothing.
void TWTBalloonWindowEx::StopAnimation()
{
    if (!FAnimTimer)
        return;
    FAnimTimer->stop();
    // The call can come from the timer's own timeout through AnimationStep, so the timer must not
    // be deleted while its signal is still being handled.
    FAnimTimer->deleteLater();
    FAnimTimer = nullptr;
    if (FWidget) {
        FWidget->setWindowOpacity(1.0);
        ApplyRegion();
    }
}

void TWTBalloonWindowEx::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_LBUTTONDOWN:
        if (FShowCloseBtn && FCloseBtnRect.Contains({LParamX(Message.LParam), LParamY(Message.LParam)})) {
            FCloseBtnPushed = true;
            InvalidateRect(FCloseBtnRect);
        }
        break;
    case WM_MOUSEMOVE: {
        bool hot = FShowCloseBtn &&
                   FCloseBtnRect.Contains({LParamX(Message.LParam), LParamY(Message.LParam)});
        if (hot != FCloseBtnHot) {
            FCloseBtnHot = hot;
            InvalidateRect(FCloseBtnRect);
        }
        break;
    }
    case WM_LBUTTONUP:
        // The button acts only when both press and release fall on it; dragging off before the
        // release cancels it. The handler of OnCloseBtnClick can keep the balloon open by setting
        // canClose to false.
        if (FCloseBtnPushed) {
            FCloseBtnPushed = false;
            InvalidateRect(FCloseBtnRect);
            if (FCloseBtnRect.Contains({LParamX(Message.LParam), LParamY(Message.LParam)})) {
                FSuppressClick = true;
                bool canClose = true;
                FComponent->OnCloseBtnClick(FComponent, canClose);
                if (canClose)
                    FComponent->HideBalloon();
            }
        }
        // The base class may turn this release into a click. FSuppressClick is still set at that
        // point, so WindowClick does not report the close button as a click on the balloon, and it
        // is cleared right after for the next one.
        TWTBalloonWindow::WndProc(Message);
        FSuppressClick = false;
        return;
    case WM_ACTIVATEAPP:
        // Sent by the handler connected in CreateWidget. When the program becomes active again,
        // the focus decides anew whether the balloon goes on top.
        if (Message.WParam && Visible())
            ApplyZOrder();
        break;
    default:
        break;
    }
    TWTBalloonWindow::WndProc(Message);
}

void TWTBalloonWindowEx::Paint()
{
    TCanvas* cv = FCanvas.get();
    cv->Brush->Style = bsClear;
    if (FShowIcon)
        GetGlobalCtrl()->DrawKindIcon(cv, 12, Color(), FImageIndex, FIconKind, FBodyTop + 7,
                                      FComponent->Images());
    if (FShowCloseBtn) {
        // A flat caption close button: a cross, framed while hot, sunken
        // while pressed.
        const TRect b = FCloseBtnRect;
        if (FCloseBtnHot || FCloseBtnPushed) {
            cv->Brush->Style = bsSolid;
            cv->Brush->Color = FCloseBtnPushed ? clBtnShadow : clBtnFace;
            cv->FillRect(b);
            cv->Brush->Color = FCloseBtnPushed ? clBlack : clBtnShadow;
            cv->FrameRect(b);
            cv->Brush->Style = bsClear;
        }
        // The pressed cross moves down and right by one. For a button at 0 to 16 the two diagonals
        // run from (4, 4) to (12, 12) and from (11, 4) to (3, 12); the second pass, one pixel
        // further right, makes them two pixels thick.
        const int d = FCloseBtnPushed ? 1 : 0;
        cv->Pen->Color = clBlack;
        cv->Pen->Width = 1;
        for (int i = 0; i < 2; ++i) {
            cv->MoveTo(b.Left + 4 + i + d, b.Top + 4 + d);
            cv->LineTo(b.Right - 4 + i + d, b.Bottom - 4 + d);
            cv->MoveTo(b.Right - 5 + i + d, b.Top + 4 + d);
            cv->LineTo(b.Left + 3 + i + d, b.Bottom - 4 + d);
        }
    }
    cv->Font->Assign(*Screen->HintFont());
    cv->Font->SetColor(clInfoText);
    TRect tr = Rect(12, FBodyTop + FTextTop, ClientWidth(), ClientHeight());
    cv->DrawText(Caption(), tr, kBalloonTextFlags);
    if (FShowHeader) {
        cv->Font->SetStyle({fsBold});
        // The header ends at the close button, so a long one wraps or is clipped instead of
        // running under it.
        TRect hr = Rect(FShowIcon ? FIconWidth + 20 : 12, FBodyTop + 8,
                        FShowCloseBtn ? FCloseBtnRect.Left : ClientWidth(), ClientHeight());
        cv->DrawText(FHeader, hr, kBalloonTextFlags);
    }
}

// ---------------------------------------------------------------- TWTBalloonHint

TWTBalloonHint::TWTBalloonHint(TComponent* AOwner) : TComponent(AOwner)
{
    // The window's mouse events go to this component's forwarding methods, so handlers get the
    // hint component as sender and not the inner window.
    FWindow = new TWTBalloonWindowEx(this);
    FWindow->OnMouseDown = TMouseEvent(this, &TWTBalloonHint::WindowMouseDown);
    FWindow->OnMouseUp = TMouseEvent(this, &TWTBalloonHint::WindowMouseUp);
    FWindow->OnMouseMove = TMouseMoveEvent(this, &TWTBalloonHint::WindowMouseMove);
    FWindow->OnClick = TNotifyEvent(this, &TWTBalloonHint::WindowClick);
    FWindow->OnDblClick = TNotifyEvent(this, &TWTBalloonHint::WindowDblClick);
    GetGlobalCtrl()->RegisterHint(this);
}

TWTBalloonHint::~TWTBalloonHint()
{
    // The order matters: hiding needs the timer window to stop the timer and the balloon window to
    // release it, so both are freed afterwards. A balloon still showing fires OnClose from here.
    HideBalloon();
    if (FTimerWnd) {
        DeallocateHWnd(FTimerWnd);
        FTimerWnd = 0;
    }
    delete FWindow;
    FWindow = nullptr;
    // Tests the pointer directly, because GetGlobalCtrl would make a new global object during
    // shutdown.
    if (g_globalCtrl)
        g_globalCtrl->UnregisterHint(this);
}

void TWTBalloonHint::SetImages(TImageList* list)
{
    if (FImages == list)
        return;
    // The list is not owned. The free notification lets Notification drop the pointer when the
    // list is destroyed first.
    if (FImages)
        FImages->RemoveFreeNotification(this);
    FImages = list;
    if (FImages)
        FImages->FreeNotification(this);
}

bool TWTBalloonHint::UseBalloonAsApplicationHint() const
{
    return GetGlobalCtrl()->UseBalloonAsApplicationHint();
}

void TWTBalloonHint::SetUseBalloonAsApplicationHint(bool on)
{
    GetGlobalCtrl()->SetUseBalloonAsApplicationHint(on);
}

void TWTBalloonHint::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    if (AComponent == FImages)
        FImages = nullptr;
    if (AComponent == FData.Form) {
        // The form goes without closing: its hooks go with it.
        FHookedForm = nullptr;
        HideBalloon();
        FData.Form = nullptr;
    }
}

void TWTBalloonHint::ShowBalloon(TControl* Control, const std::string& Text,
                                 const std::string& Header, int Timeout)
{
    if (!Control)
        return;
    // Closes the balloon before the record is overwritten, so its timer, hook and OnClose still
    // belong to the old one.
    HideBalloon();
    FData.Text = Text;
    FData.Header = Header;
    FData.Timeout = Timeout;
    FData.IconKind = ikNone;
    ShowAtControl(Control);
}

// The anchor is the middle of the control's bottom edge, kept in client coordinates of the form so
// that it stays right when the form moves. A button of 80 x 24 gives (40, 24) and lift 24, so a
// balloon that opens upwards points at the button's top edge. Without a parent form the point
// stays in screen coordinates.
void TWTBalloonHint::ShowAtControl(TControl* control)
{
    TCustomForm* form = control->GetParentForm();
    // Only one form is watched at a time; the old one is let go before the pointer to it is
    // replaced.
    if (FData.Form && FData.Form != form)
        FData.Form->RemoveFreeNotification(this);
    FData.Form = form;
    if (form)
        form->FreeNotification(this);
    TPoint p;
    if (control == form)
        p = {form->Width() / 2, form->ClientHeight()};
    else
        p = {control->Width() / 2, control->Height()};
    TPoint screen = control == form ? form->ClientToScreen(p) : control->ClientToScreen(p);
    FData.Point = form ? form->ScreenToClient(screen) : screen;
    FData.Lift = control->Height();
    DoShow();
}

TPoint TWTBalloonHint::FormToScreen(TPoint p) const
{
    return FData.Form ? FData.Form->ClientToScreen(p) : p;
}

TPoint TWTBalloonHint::ScreenToForm(TPoint p) const
{
    return FData.Form ? FData.Form->ScreenToClient(p) : p;
}

// Expects text, point, lift and form in FData. The options then replace header, icon and image
// index with the component's defaults, whatever the caller had set.
void TWTBalloonHint::DoShow()
{
    if (FOptions.Contains(boUseDefaultHeader))
        FData.Header = DefaultHeader;
    if (FOptions.Contains(boUseDefaultIcon))
        FData.IconKind = DefaultIcon;
    if (FOptions.Contains(boUseDefaultImageIndex))
        FData.ImageIndex = DefaultImageIndex;
    FData.ShowCloseBtn = FOptions.Contains(boShowCloseBtn);
    // The desktop's tool-tip effects: fade or slide, as Qt's tool-tip
    // effect flags say.
    if (FOptions.Contains(boCustomAnimation)) {
        FData.Animation = CustomAnimationStyle;
        FData.AnimationTime = CustomAnimationTime;
    } else {
        FData.Animation = !QApplication::isEffectEnabled(Qt::UI_AnimateTooltip) ? atNone
                          : QApplication::isEffectEnabled(Qt::UI_FadeTooltip)   ? atBlend
                                                                                : atSlide;
        FData.AnimationTime = 100;
    }
    // Set before the window is shown, because FormHook ignores messages and HideBalloon returns at
    // once while it is false.
    FShown = true;
    if (FData.Form && FHookedForm != FData.Form) {
        FHookedForm = FData.Form;
        AddWindowHook(this, FHookedForm, THookMethod(this, &TWTBalloonHint::FormHook));
    }
    TRect r = FWindow->CalcHintRect(Screen->Width(), FData.Text, &FData);
    TPoint at = FormToScreen(FData.Point);
    r.Offset(at.X, at.Y);
    if (FOptions.Contains(boPlaySound))
        GetGlobalCtrl()->PlayKindSound(FData.IconKind);
    FWindow->ShowAt(r);
    TRect placed = FWindow->BoundsRect();
    // From here on Point is no longer the anchor but the window's top left corner, and Tip the
    // place the stem points at. FormHook uses the first to move the balloon and the second to see
    // whether its target is still inside the form.
    FData.Point = ScreenToForm(placed.TopLeft());
    FData.Tip = ScreenToForm(BalloonStemTip(FWindow->BalloonPosition(), placed, FWindow->Stem().Offset));
    // The time is in milliseconds; with zero or less the balloon stays until something else closes
    // it. If no timer can be had it is hidden at once, as nothing would end it later. The timer
    // window is made once and used again by later balloons.
    if (FData.Timeout > 0) {
        if (!FTimerWnd)
            FTimerWnd = AllocateHWnd([this](TMessage& m) { TimerProc(m); });
        FTimerRunning = SetTimer(FTimerWnd, kHideTimerId, uint32_t(FData.Timeout)) != 0;
        if (!FTimerRunning)
            HideBalloon();
    }
}

void TWTBalloonHint::TimerProc(TMessage& message)
{
    if (message.Msg != WM_TIMER || message.WParam != kHideTimerId)
        return;
    // Closing runs the user's OnClose handler. An exception from it is reported here and does not
    // travel out through the message callback.
    try {
        HideBalloon();
    } catch (...) {
        Application->HandleException(this);
    }
}

// Undoes what DoShow set up and may be called at any time; without a balloon it does nothing. The
// flag falls first, so a nested call from one of these steps returns at once, and OnClose comes
// last, when timer, hook and window are already released.
void TWTBalloonHint::HideBalloon()
{
    if (!FShown)
        return;
    FShown = false;
    if (FTimerRunning) {
        // The timer repeats by nature; this makes it fire once for each balloon.
        KillTimer(FTimerWnd, kHideTimerId);
        FTimerRunning = false;
    }
    if (FHookedForm) {
        RemoveWindowHook(this, FHookedForm, THookMethod(this, &TWTBalloonHint::FormHook));
        FHookedForm = nullptr;
    }
    if (FWindow->MouseCapture())
        FWindow->SetMouseCapture(false);
    FWindow->StopAnimation();
    FWindow->ReleaseHandle();
    if (FWindow->WidgetAllocated())
        if (QWindow* win = FWindow->Widget()->windowHandle())
            win->setTransientParent(nullptr);
    OnClose(this);
}

void TWTBalloonHint::FormHook(THookComponent*, TComponent*, const THookContinuation& next,
                              TMessage& message, int index)
{
    // Held in a local because HideBalloon runs a user handler in the middle of this method and the
    // record may change there.
    TCustomForm* form = FData.Form;
    if (FShown && form) {
        switch (message.Msg) {
        case WM_MOVE: {
            // Keeps the distance to the form and does not fit the balloon to the work area again.
            TPoint p = FormToScreen(FData.Point);
            FWindow->SetBounds(p.X, p.Y, FWindow->Width(), FWindow->Height());
            break;
        }
        case WM_SIZE:
            // A smaller form may have cut off the place the stem points at; the balloon would then
            // point at nothing.
            if (!form->ClientRect().Contains(FData.Tip))
                HideBalloon();
            break;
        case WM_ACTIVATE:
            FWindow->SetStayOnTop(LoWord(message.WParam) != WA_INACTIVE);
            break;
        case WM_NCACTIVATE:
        case WM_EXITSIZEMOVE:
            FWindow->SetStayOnTop(true);
            break;
        case WM_CLOSE:
            HideBalloon();
            break;
        case WM_WINDOWPOSCHANGED: {
            // Shown exactly while its form is on the screen and not
            // minimised.
            bool show = form->Visible() && form->WindowState() != wsMinimized;
            QWidget* w = FWindow->Widget();
            if (show && !w->isVisible()) {
                FWindow->SetVisible(true);
                w->show();
                FWindow->ApplyZOrder();
            } else if (!show && w->isVisible()) {
                w->hide();
            }
            break;
        }
        default:
            break;
        }
    }
    // Reached on every path that returns normally, also after the balloon was hidden: the hook
    // only watches, and the form must still get its message.
    next(index, message);
}

void TWTBalloonHint::WindowMouseDown(TObject*, TMouseButton b, TShiftState s, int x, int y)
{
    OnMouseDown(this, b, s, x, y);
}

void TWTBalloonHint::WindowMouseUp(TObject*, TMouseButton b, TShiftState s, int x, int y)
{
    OnMouseUp(this, b, s, x, y);
}

void TWTBalloonHint::WindowMouseMove(TObject*, TShiftState s, int x, int y)
{
    OnMouseMove(this, s, x, y);
}

void TWTBalloonHint::WindowClick(TObject*)
{
    // Set by the window while it handles a release on the close button, which is not a click on
    // the balloon.
    if (!FWindow->FSuppressClick)
        OnBalloonClick(this);
}

void TWTBalloonHint::WindowDblClick(TObject*) { OnDblClick(this); }

// ---------------------------------------------------------------- TGlobalCtrl

TGlobalCtrl* GetGlobalCtrl()
{
    // Made on first use and owned by the application; the constructor must not call this function,
    // since the pointer is set only after it returns.
    if (!g_globalCtrl)
        g_globalCtrl = new TGlobalCtrl();
    return g_globalCtrl;
}

TGlobalCtrl* GlobalCtrlIfAny() { return g_globalCtrl; }

// Kept by the application until the program ends.
TGlobalCtrl::TGlobalCtrl() : TComponent(Application)
{
    FIcons = new TImageList(this);
    FIcons->SetSize(16, 16);
    LoadIcons();
    // No per-user event sounds on this desktop: every path stays empty, as
    // for a missing key, and nothing plays.
}

TGlobalCtrl::~TGlobalCtrl()
{
    if (g_globalCtrl == this)
        g_globalCtrl = nullptr;
}

void TGlobalCtrl::LoadIcons()
{
    // Application, error, information, question, warning: the style's
    // message-box icons at 16 x 16.
    QStyle* style = QApplication::style();
    QIcon app = QApplication::windowIcon();
    if (app.isNull())
        app = style->standardIcon(QStyle::SP_DesktopIcon);
    // DrawKindIcon addresses these by position, 0 to 4, so the order here and the numbers there
    // must change together.
    const QIcon icons[] = {app, style->standardIcon(QStyle::SP_MessageBoxCritical),
                           style->standardIcon(QStyle::SP_MessageBoxInformation),
                           style->standardIcon(QStyle::SP_MessageBoxQuestion),
                           style->standardIcon(QStyle::SP_MessageBoxWarning)};
    for (const QIcon& i : icons) {
        QImage img = i.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
        // The style may give no picture or one of another size, for instance on a scaled display.
        // Each icon still adds one 16 x 16 image, a transparent one if need be, because a skipped
        // one would shift the indexes after it.
        if (img.isNull() || img.width() != 16) {
            QImage blank(16, 16, QImage::Format_ARGB32);
            blank.fill(Qt::transparent);
            if (!img.isNull())
                blank = img.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            img = blank;
        }
        FIcons->AddImage(img);
    }
}

void TGlobalCtrl::RegisterHint(TWTBalloonHint* hint)
{
    FHints.push_back(hint);
}

void TGlobalCtrl::UnregisterHint(TWTBalloonHint* hint)
{
    FHints.erase(std::remove(FHints.begin(), FHints.end(), hint), FHints.end());
    if (hint == FOwnHint)
        FOwnHint = nullptr;
    // With the last component gone nothing supplies the look of the tool tips, so the application
    // gets back its former hint window.
    if (FHints.empty())
        SetUseBalloonAsApplicationHint(false);
}

// The component registered first gives the tool tips their look. With none, one is made here; it
// enters the list in its constructor, so the next call finds it at the front.
TWTBalloonHint* TGlobalCtrl::ApplicationHintComponent()
{
    if (!FHints.empty())
        return FHints.front();
    if (!FOwnHint)
        FOwnHint = new TWTBalloonHint(this);  // registers itself
    return FOwnHint;
}

void TGlobalCtrl::SetUseBalloonAsApplicationHint(bool on)
{
    // Also protects the saved class: a second switch-on would otherwise save the balloon class
    // itself, and switching off could not bring the former one back.
    if (on == FUseBalloon)
        return;
    FUseBalloon = on;
    // A hint now showing belongs to the old class, so it is ended before the class changes.
    Application->CancelHint();
    if (on) {
        FSavedHintClass = Application->HintWindowClass();
        Application->SetHintWindowClass([](TComponent* owner) { return new TWTBalloonWindow(owner); });
    } else {
        Application->SetHintWindowClass(FSavedHintClass);
        FSavedHintClass = nullptr;
    }
}

void TGlobalCtrl::PlayKindSound(TWTIconKind)
{
    // Sounds play from the kind's path; the desktop has no per-user event
    // sounds, so every path is empty and, as for a missing key, nothing
    // plays.
}

// Must agree with DrawKindIcon on the list and the fallback. A custom icon with an index outside
// the list is measured as 16 x 16, because a stock icon is drawn in its place; a valid one takes
// the list's size, say 32 x 32.
TSize TGlobalCtrl::KindIconSize(TWTIconKind kind, int imageIndex, TImageList* images)
{
    if (!images && !FHints.empty())
        images = FHints.front()->Images();
    if (kind == ikCustom && images && imageIndex >= 0 && imageIndex < images->Count())
        return {images->Width(), images->Height()};
    if (kind == ikNone)
        return {0, 0};
    return {16, 16};
}

void TGlobalCtrl::DrawKindIcon(TCanvas* canvas, int x, TColor, int imageIndex, TWTIconKind kind,
                               int y, TImageList* images)
{
    // Tool tips pass no list, so the custom images of the first registered component are used.
    if (!images && !FHints.empty())
        images = FHints.front()->Images();
    int system = 2;
    switch (kind) {
    case ikNone: return;
    case ikCustom:
        if (images && imageIndex >= 0 && imageIndex < images->Count()) {
            images->Draw(canvas, x, y, imageIndex);
            return;
        }
        // A custom picture that can't be found is replaced by the information icon, so the room
        // measured for it doesn't stay empty.
        system = 2;
        break;
    case ikApplication: system = 0; break;
    case ikError: system = 1; break;
    case ikInformation: system = 2; break;
    case ikQuestion: system = 3; break;
    case ikWarning: system = 4; break;
    }
    // The icons keep their alpha channel: no pre-blending on the balloon
    // colour is needed.
    FIcons->Draw(canvas, x, y, system);
}
