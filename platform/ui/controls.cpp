// Controls over QWidget: geometry and alignment, messages, input, painting
// and in-process drag and drop.

#include "platform/ui/controls.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QPaintEvent>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <map>

#include "platform/core/cp1251.h"
#include "platform/ui/forms.h"
#include "platform/ui/menus.h"
#include "platform/ui/qtbridge.h"
#include "platform/ui/qtglue.h"

namespace {

// One right-button press opens at most one context menu. On X11 Qt sends a
// press's context-menu event to the widget under the mouse and, once a menu
// opened from it has closed, once more to the scroll area around it; the
// second is dropped. Presses are told apart by their time stamps.
uint64_t g_rightPresses = 0;
// Time stamp of the last right press counted. A press can arrive twice, at a viewport and at the
// scroll area around it, and the equal stamp keeps it from counting twice.
uint64_t g_lastRightPressTime = 0;
// The value of g_rightPresses when a context menu was last shown or handled; while the two are
// equal, the current press has been served. Both start at 0, so DispatchQtEvent also checks that a
// press has been counted at all.
uint64_t g_contextMenuServedFor = 0;

void NoteMousePress(QEvent* e)
{
    auto* me = static_cast<QMouseEvent*>(e);
    if (me->button() != Qt::RightButton || me->timestamp() == g_lastRightPressTime)
        return;
    g_lastRightPressTime = me->timestamp();
    ++g_rightPresses;
}


// Maps window handles to their controls for FindControl. Handle() adds an entry and the
// TWinControl destructor removes it. The map is a local static, so it exists by the time of its
// first use whatever the order of static initialisation.
std::map<HWND, TWinControl*>& HandleMap()
{
    static std::map<HWND, TWinControl*> m;
    return m;
}

// In-process drag and drop: one drag at a time.
struct DragState {
    // Set by BeginDrag, before the mouse has moved; null means that no drag is waiting or running.
    TControl* source = nullptr;
    // Turns true in TDragManager::Start, when the mouse has passed the threshold or at once for an
    // immediate drag.
    bool dragging = false;
    int threshold = 5;
    QPoint start;
    TControl* target = nullptr;
    // The target's latest answer to DragOver; Done delivers a drop only if it is true.
    bool accepted = false;
};
DragState g_drag;

// Packs buttons and modifiers into the MK_ bits of a mouse message's WParam, from which
// ShiftFromFlags unpacks them again. Alt has no bit there.
uint32_t MouseFlags(Qt::MouseButtons b, Qt::KeyboardModifiers m)
{
    uint32_t f = 0;
    if (b & Qt::LeftButton) f |= MK_LBUTTON;
    if (b & Qt::RightButton) f |= MK_RBUTTON;
    if (b & Qt::MiddleButton) f |= MK_MBUTTON;
    if (m & Qt::ShiftModifier) f |= MK_SHIFT;
    if (m & Qt::ControlModifier) f |= MK_CONTROL;
    return f;
}

TShiftState ShiftFromFlags(WPARAM w)
{
    TShiftState s;
    if (w & MK_SHIFT) s << ssShift;
    if (w & MK_CONTROL) s << ssCtrl;
    if (w & MK_LBUTTON) s << ssLeft;
    if (w & MK_RBUTTON) s << ssRight;
    if (w & MK_MBUTTON) s << ssMiddle;
    // The flags carry no Alt bit, so the keyboard is asked directly; the answer is the state at
    // this moment, not the one when the event was made.
    if (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier) s << ssAlt;
    return s;
}

// The mouse messages of each button: down, up, double click.
struct ButtonMessages {
    TMouseButton button;
    Qt::MouseButton qt;
    uint32_t down, up, dblclk;
};
// MessagesOf searches this table by Qt button and ButtonOf by message number. Further buttons,
// such as back and forward, have no row, so DispatchMouse makes no button message for them.
constexpr ButtonMessages kButtonMessages[] = {
    {mbLeft, Qt::LeftButton, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK},
    {mbRight, Qt::RightButton, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK},
    {mbMiddle, Qt::MiddleButton, WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK},
};

// The row of a Qt button, or nullptr for a button without messages.
const ButtonMessages* MessagesOf(Qt::MouseButton b)
{
    for (const ButtonMessages& m : kButtonMessages)
        if (m.qt == b)
            return &m;
    return nullptr;
}

// The button of a button message (down, up or double click).
TMouseButton ButtonOf(uint32_t msg)
{
    for (const ButtonMessages& m : kButtonMessages)
        if (msg == m.down || msg == m.up || msg == m.dblclk)
            return m.button;
    // WndProc calls this just for the nine messages in the table, so this value merely completes
    // the function.
    return mbLeft;
}

TShiftState ShiftFromModifiers(Qt::KeyboardModifiers m)
{
    TShiftState s;
    if (m & Qt::ShiftModifier) s << ssShift;
    if (m & Qt::ControlModifier) s << ssCtrl;
    if (m & Qt::AltModifier) s << ssAlt;
    return s;
}

}  // namespace

// ---------------------------------------------------------------- helpers

void CallHandler(TObject* Sender, const std::function<void()>& f)
{
    // An exception must not travel through Qt's event loop, which does not support it, so handler
    // code called from Qt runs inside this barrier and the exception goes to the application
    // object.
    try {
        f();
    } catch (...) {
        Application->HandleException(Sender, std::current_exception());
    }
}

bool BridgeEvent(TControlLink* link, QEvent* e)
{
    // The control's destructor clears this link before it deletes the widget; events that arrive
    // after that get Qt's own handling alone.
    TControl* c = link->Control;
    if (c && c->HandleQtEvent(e))
        return true;
    return link->BaseEvent(e);
}

QCursor CursorFor(int cursor)
{
    switch (cursor) {
    case crNone: return QCursor(Qt::BlankCursor);
    case crCross: return QCursor(Qt::CrossCursor);
    case crIBeam: return QCursor(Qt::IBeamCursor);
    case crSizeNESW: return QCursor(Qt::SizeBDiagCursor);
    case crSizeNS: return QCursor(Qt::SizeVerCursor);
    case crSizeNWSE: return QCursor(Qt::SizeFDiagCursor);
    case crSizeWE: return QCursor(Qt::SizeHorCursor);
    case crUpArrow: return QCursor(Qt::UpArrowCursor);
    case crHourGlass: return QCursor(Qt::WaitCursor);
    case crDrag: return QCursor(Qt::DragMoveCursor);
    case crNoDrop: case crNo: return QCursor(Qt::ForbiddenCursor);
    case crHSplit: return QCursor(Qt::SplitHCursor);
    case crVSplit: return QCursor(Qt::SplitVCursor);
    case crMultiDrag: return QCursor(Qt::DragCopyCursor);
    case crAppStart: return QCursor(Qt::BusyCursor);
    case crHelp: return QCursor(Qt::WhatsThisCursor);
    case crHandPoint: return QCursor(Qt::PointingHandCursor);
    case crSizeAll: return QCursor(Qt::SizeAllCursor);
    default: return QCursor(Qt::ArrowCursor);
    }
}

TShiftState KeyboardShiftState()
{
    // Modifier keys are asked of the system now, while the mouse buttons come from the state Qt
    // tracks through its events.
    TShiftState s = ShiftFromModifiers(QGuiApplication::queryKeyboardModifiers());
    Qt::MouseButtons b = QGuiApplication::mouseButtons();
    if (b & Qt::LeftButton) s << ssLeft;
    if (b & Qt::RightButton) s << ssRight;
    if (b & Qt::MiddleButton) s << ssMiddle;
    return s;
}

uint16_t QtKeyToVirtualKey(int k)
{
    // Qt numbers digits, letters and function keys consecutively, and the virtual keys of digits
    // and letters equal their ASCII codes: Key_C becomes 'A' + 2, which is 'C'.
    if (k >= Qt::Key_0 && k <= Qt::Key_9)
        return uint16_t('0' + (k - Qt::Key_0));
    if (k >= Qt::Key_A && k <= Qt::Key_Z)
        return uint16_t('A' + (k - Qt::Key_A));
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24)
        return uint16_t(VK_F1 + (k - Qt::Key_F1));
    switch (k) {
    case Qt::Key_Backspace: return VK_BACK;
    // Qt reports Shift+Tab as a key of its own, Backtab. Handlers get VK_TAB for both and tell
    // them apart by the shift state.
    case Qt::Key_Tab: case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Clear: return VK_CLEAR;
    case Qt::Key_Return: case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Print: return VK_SNAPSHOT;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Help: return VK_HELP;
    case Qt::Key_Meta: return VK_LWIN;
    case Qt::Key_Menu: return VK_APPS;
    case Qt::Key_Asterisk: return VK_MULTIPLY;
    case Qt::Key_Plus: case Qt::Key_Equal: return VK_OEM_PLUS;
    case Qt::Key_Minus: return VK_OEM_MINUS;
    case Qt::Key_Comma: return VK_OEM_COMMA;
    case Qt::Key_Period: return VK_OEM_PERIOD;
    case Qt::Key_Slash: return VK_OEM_2;
    case Qt::Key_Semicolon: return VK_OEM_1;
    case Qt::Key_QuoteLeft: return VK_OEM_3;
    case Qt::Key_BracketLeft: return VK_OEM_4;
    case Qt::Key_Backslash: return VK_OEM_5;
    case Qt::Key_BracketRight: return VK_OEM_6;
    case Qt::Key_Apostrophe: return VK_OEM_7;
    case Qt::Key_NumLock: return VK_NUMLOCK;
    case Qt::Key_ScrollLock: return VK_SCROLL;
    // Zero means no virtual key: DispatchKey then sends no key message but still looks at the text
    // the key produced.
    default: return 0;
    }
}

// The control a widget belongs to: its own, or its nearest parent's.
static TControl* ControlOfWidget(QWidget* w)
{
    // Inner Qt widgets, such as the scroll bars made in UpdateScrollBars, have no control of their
    // own, so the search climbs until a widget linked to one turns up.
    for (; w; w = w->parentWidget())
        if (TControl* c = TControl::FromWidget(w))
            return c;
    return nullptr;
}

TControl* FindDragTarget(TPoint screenPos)
{
    // Qt returns null where the point lies over no widget of this application, so a drag has no
    // target there.
    return ControlOfWidget(QApplication::widgetAt(QPoint(screenPos.X, screenPos.Y)));
}

TControl* GetCaptureControl()
{
    QWidget* w = QWidget::mouseGrabber();
    return w ? TControl::FromWidget(w) : nullptr;
}

bool EffectiveShowHint(const TControl* c)
{
    // The first control up the chain that does not take the setting from
    // its parent decides; a form (no parent) always decides for itself.
    for (; c; c = c->Parent())
        if (!c->ParentShowHint() || !c->Parent())
            return c->ShowHint();
    return false;
}

int16_t GetKeyState(int vk)
{
    // Answers for Shift, Control, Alt, the Windows keys and three mouse buttons; other keys read
    // as up. The left and right Windows keys cannot be told apart here.
    Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
    Qt::MouseButtons b = QGuiApplication::mouseButtons();
    bool down = false;
    switch (vk) {
    case VK_SHIFT: down = m & Qt::ShiftModifier; break;
    case VK_CONTROL: down = m & Qt::ControlModifier; break;
    case VK_MENU: down = m & Qt::AltModifier; break;
    case VK_LWIN: case VK_RWIN: down = m & Qt::MetaModifier; break;
    case VK_LBUTTON: down = b & Qt::LeftButton; break;
    case VK_RBUTTON: down = b & Qt::RightButton; break;
    case VK_MBUTTON: down = b & Qt::MiddleButton; break;
    default: break;
    }
    // As in Win32, a pressed key sets the high bit, which makes the result negative, so tests such
    // as GetKeyState(k) < 0 work.
    return down ? int16_t(0x8000) : 0;
}

bool GetCursorPos(TPoint& p)
{
    QPoint q = QCursor::pos();
    p = {q.x(), q.y()};
    return true;
}

namespace {

QWidget* WindowOf(HWND wnd)
{
    // Unlike Widget(), this does not create a widget: asking about the state of a control that has
    // none yet must not bring one into being.
    TWinControl* c = TWinControl::FindControl(wnd);
    return c && c->WidgetAllocated() ? c->Widget() : nullptr;
}

}  // namespace

bool ShowWindow(HWND wnd, int cmd)
{
    TWinControl* c = TWinControl::FindControl(wnd);
    if (!c)
        return false;
    // As in Win32, the result tells whether the window was visible before the call, not whether
    // the call succeeded.
    bool was = c->Showing();
    auto* form = dynamic_cast<TCustomForm*>(c);
    switch (cmd) {
    case SW_HIDE:
        c->SetVisible(false);
        break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
        // Minimising and maximising apply to forms alone. The state is set before the form is made
        // visible, so that it first appears in that state.
        if (form) { form->SetWindowState(wsMinimized); form->SetVisible(true); }
        break;
    case SW_SHOWMAXIMIZED:
        if (form) { form->SetWindowState(wsMaximized); form->SetVisible(true); }
        break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
        if (form) form->SetWindowState(wsNormal);
        c->SetVisible(true);
        break;
    case SW_SHOWNOACTIVATE:
    case SW_SHOWNA:
        // The attribute has to be set before the widget is shown, so Widget() creates it here if
        // need be.
        c->Widget()->setAttribute(Qt::WA_ShowWithoutActivating);
        c->SetVisible(true);
        break;
    default:
        c->SetVisible(true);
        break;
    }
    return was;
}

bool IsWindowVisible(HWND wnd)
{
    QWidget* w = WindowOf(wnd);
    return w && w->isVisible();
}

bool IsIconic(HWND wnd)
{
    QWidget* w = WindowOf(wnd);
    return w && w->isWindow() && w->isMinimized();
}

bool IsZoomed(HWND wnd)
{
    QWidget* w = WindowOf(wnd);
    return w && w->isWindow() && w->isMaximized();
}

bool SetForegroundWindow(HWND wnd)
{
    QWidget* w = WindowOf(wnd);
    if (!w)
        return false;
    // The handle may belong to a control inside a form; the whole top-level window is brought
    // forward.
    w = w->window();
    w->raise();
    w->activateWindow();
    return true;
}

HWND GetForegroundWindow()
{
    // Without a QApplication, as in a program with no GUI, the cast yields null and the result is
    // 0.
    QWidget* w = qobject_cast<QApplication*>(QCoreApplication::instance())
                     ? QApplication::activeWindow()
                     : nullptr;
    auto* c = dynamic_cast<TWinControl*>(w ? TControl::FromWidget(w) : nullptr);
    return c ? c->Handle() : 0;
}

// ---------------------------------------------------------------- TControl

TControl::TControl(TComponent* AOwner)
    : TComponent(AOwner),
      FFont(std::make_unique<TFont>()),
      FCanvas(std::make_unique<TCanvas>()),
      FConstraints(std::make_unique<TSizeConstraints>(this))
{
    // Messages go through this function object rather than straight to WndProc, so code that
    // replaces it sees them first.
    WindowProc = [this](TMessage& m) { WndProc(m); };
    FFont->OnChange = TNotifyEvent(this, &TControl::FontChangedEvent);
    FParentColor = true;
}

TControl::~TControl()
{
    if (g_drag.source == this) {
        g_drag = DragState{};
        QApplication::restoreOverrideCursor();
    }
    // The next mouse move would otherwise send DragOver with dsDragLeave to a destroyed control.
    if (g_drag.target == this)
        g_drag.target = nullptr;
    Application->HintMouseLeave(this);
    if (FParent)
        FParent->RemoveControl(this);
    FParent = nullptr;
    if (FWidget) {
        // Deleting a widget can still send it events. With the link cleared, BridgeEvent no longer
        // passes them to this partly destroyed control.
        if (auto* link = dynamic_cast<TControlLink*>(FWidget))
            link->Control = nullptr;
        delete FWidget;
        FWidget = nullptr;
    }
}

TControl* TControl::FromWidget(QWidget* w)
{
    // Widgets made through TQtBridge carry a TControlLink. For a plain Qt widget, and for null,
    // the cast gives null and so does this function.
    auto* link = dynamic_cast<TControlLink*>(w);
    return link ? link->Control : nullptr;
}

QWidget* TControl::Widget()
{
    // The widget is created on first use. FWidget is assigned before InitWidget runs because
    // InitWidget and its overrides work on it. InitWidget asks for the parent's Widget() in turn,
    // so creating a child creates its ancestors too.
    if (!FWidget) {
        FWidget = CreateWidget();
        InitWidget();
    }
    return FWidget;
}

QWidget* TControl::CreateWidget() { return new TQtBridge<QWidget>(this); }

void TControl::InitWidget()
{
    QWidget* w = FWidget;
    if (FParent)
        w->setParent(FParent->Widget());
    // Without tracking, Qt reports mouse moves only while a button is held, and WM_MOUSEMOVE would
    // be missing for plain hovering.
    w->setMouseTracking(true);
    w->setFont(FFont->ToQFont());
    w->setEnabled(FEnabled);
    if (FCursor != crDefault)
        w->setCursor(CursorFor(FCursor));
    UpdateWidgetBounds();
    // Qt hides a widget when it gets a new parent, so the visibility is set afterwards. A control
    // without a parent stays hidden here, since showing it would open a separate window.
    if (FParent)
        w->setVisible(FVisible);
}

void TControl::UpdateWidgetBounds()
{
    if (!FWidget)
        return;
    if (FWidget->isWindow()) {
        // For a top-level window, move places the outer frame while the sizes below apply to the
        // area inside it.
        FWidget->move(FLeft, FTop);
        // A window of a fixed border style keeps a fixed size: the new one.
        if (FWidget->minimumSize() == FWidget->maximumSize())
            FWidget->setFixedSize(FWidth, FHeight);
        else
            FWidget->resize(FWidth, FHeight);
    } else {
        // FLeft and FTop count from the parent's client area, the widget's geometry from the
        // parent widget's corner. With a client offset of 4, a control at Left 10 gets x = 14.
        TPoint off = FParent ? FParent->ClientOffset() : TPoint{};
        FWidget->setGeometry(FLeft + off.X, FTop + off.Y, FWidth, FHeight);
    }
}

// ---------------------------------------------------------------- constraints

void TSizeConstraints::Constrain(int& Width, int& Height) const
{
    // A maximum of 0 means no limit. The minimum is applied last and so wins over a smaller
    // maximum: with minimum 100 and maximum 80, a width of 90 becomes 80 and then 100.
    if (FMaxWidth > 0)
        Width = std::min(Width, FMaxWidth);
    if (FMaxHeight > 0)
        Height = std::min(Height, FMaxHeight);
    Width = std::max(Width, FMinWidth);
    Height = std::max(Height, FMinHeight);
}

void TSizeConstraints::Set(int& Field, int Value)
{
    // Negative limits are stored as 0, which means none. An unchanged value returns early and
    // causes no new layout.
    Value = std::max(0, Value);
    if (Field == Value)
        return;
    Field = Value;
    if (FControl)
        FControl->ConstraintsChanged();
}

void TControl::ApplyWidgetConstraints()
{
    // Only top-level windows pass their limits to Qt, because there the user can drag the border;
    // the sizes of child controls are limited in SetBounds.
    if (!FWidget || !FWidget->isWindow())
        return;
    const TSizeConstraints& c = *FConstraints;
    FWidget->setMinimumSize(c.MinWidth(), c.MinHeight());
    // Qt is given the same precedence as Constrain: a maximum below the minimum is raised to it.
    // QWIDGETSIZE_MAX is Qt's value for "no maximum".
    FWidget->setMaximumSize(c.MaxWidth() > 0 ? std::max(c.MaxWidth(), c.MinWidth()) : QWIDGETSIZE_MAX,
                            c.MaxHeight() > 0 ? std::max(c.MaxHeight(), c.MinHeight()) : QWIDGETSIZE_MAX);
}

void TControl::ConstraintsChanged()
{
    // A window of a fixed border style keeps its fixed size.
    if (FWidget && FWidget->isWindow() && FWidget->minimumSize() != FWidget->maximumSize())
        ApplyWidgetConstraints();
    // The present size is tried against the new limits. If it still fits, SetBounds finds nothing
    // changed and returns.
    int w = FWidth, h = FHeight;
    FConstraints->Constrain(w, h);
    SetBounds(FLeft, FTop, w, h);
}

void TControl::SetParent(TWinControl* AParent)
{
    if (AParent == FParent)
        return;
    // The check for a cycle runs before anything is changed, so after the exception the control is
    // still with its old parent. A cycle would make the loops that climb the parents endless.
    for (TWinControl* p = AParent; p; p = p->Parent())
        if (p == this)
            throw EComponentError("A control cannot be its own parent");
    // The old parent lets go first, so the control is never in the lists of two parents.
    if (FParent)
        FParent->RemoveControl(this);
    FParent = AParent;
    if (FParent) {
        FParent->InsertControl(this);
        if (FParentFont) {
            ParentFontChanged();
        }
        if (FParentColor)
            FColor = FParent->Color();
        if (FWidget) {
            // Qt hides a widget when it is given a new parent and keeps its old coordinates, so
            // position and visibility are set again after it.
            FWidget->setParent(FParent->Widget());
            UpdateWidgetBounds();
            FWidget->setVisible(FVisible);
        } else {
            Widget();
        }
        if (FAlign != alNone)
            RequestAlign();
    } else if (FWidget) {
        // A Qt widget without a parent is a top-level window; it is hidden first so that it does
        // not appear on its own.
        FWidget->hide();
        FWidget->setParent(nullptr);
    }
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    // Size is cut to zero and to the constraints before the comparison, so a request that ends at
    // the present bounds does nothing. That early return also ends the chain in which aligning
    // controls calls SetBounds on them again.
    AWidth = std::max(0, AWidth);
    AHeight = std::max(0, AHeight);
    FConstraints->Constrain(AWidth, AHeight);
    bool moved = ALeft != FLeft || ATop != FTop;
    bool sized = AWidth != FWidth || AHeight != FHeight;
    if (!moved && !sized)
        return;
    // Must be read before the fields change: ClientResized derives from it how far anchored
    // children move or stretch.
    TRect oldClient = ClientRect();
    FLeft = ALeft;
    FTop = ATop;
    FWidth = AWidth;
    FHeight = AHeight;
    UpdateWidgetBounds();
    // A level above zero means that the parent is placing its controls right now, probably through
    // this very call, or has alignment disabled. Aligning again from here would then recurse.
    if (FParent && FAlign != alNone && FParent->FAlignLevel == 0) {
        TRect r = FParent->ClientRect();
        FParent->AlignControls(this, r);
    }
    if (sized) {
        // Children are laid out before WM_SIZE, so a resize handler finds them in their new
        // places. The message carries the client size, not the outer size.
        if (auto* wc = dynamic_cast<TWinControl*>(this))
            wc->ClientResized(oldClient.Width(), oldClient.Height());
        Perform(WM_SIZE, SIZE_RESTORED, MakeLParamPos(ClientWidth(), ClientHeight()));
    }
    if (moved)
        Perform(WM_MOVE, 0, MakeLParamPos(FLeft, FTop));
    Perform(WM_WINDOWPOSCHANGED);
}

TRect TControl::ClientRect() const { return Rect(0, 0, FWidth, FHeight); }

// Keeps the difference between outer and client width: with an outer width of 217 and a client
// width of 200, asking for 100 sets the outer width to 117.
void TControl::SetClientWidth(int v) { SetWidth(v + FWidth - ClientWidth()); }
void TControl::SetClientHeight(int v) { SetHeight(v + FHeight - ClientHeight()); }

// The screen position of the client area's corner: the parent's own origin, found recursively,
// plus this control's position and client offset.
TPoint TControl::ClientOrigin() const
{
    TPoint own;
    if (auto* wc = dynamic_cast<const TWinControl*>(this))
        own = wc->ClientOffset();
    if (!FParent) {
        // For a real window Qt is asked, since the frame around it is not counted in FLeft and
        // FTop. Before the widget exists, those fields serve instead.
        if (FWidget && FWidget->isWindow()) {
            QPoint g = FWidget->mapToGlobal(QPoint(0, 0));
            return {g.x() + own.X, g.y() + own.Y};
        }
        return {FLeft + own.X, FTop + own.Y};
    }
    TPoint p = FParent->ClientOrigin();
    return {p.X + FLeft + own.X, p.Y + FTop + own.Y};
}

TPoint TControl::ClientToScreen(TPoint p) const
{
    TPoint o = ClientOrigin();
    return {p.X + o.X, p.Y + o.Y};
}

TPoint TControl::ScreenToClient(TPoint p) const
{
    TPoint o = ClientOrigin();
    return {p.X - o.X, p.Y - o.Y};
}

void TControl::SendCancelMode()
{
    TCustomForm* f = GetParentForm();
    if (f == nullptr)
        return;
    TWinControl* active = f->ActiveControl();
    // Tells the form's active control that the mouse was pressed on another control, which is
    // passed in LParam. The FocusOut case in DispatchQtEvent sends the same message when the focus
    // has already moved.
    if (active != nullptr && active != this)
        active->Perform(CM_CANCELMODE, 0, reinterpret_cast<LPARAM>(this));
}

TCustomForm* TControl::GetParentForm() const
{
    const TControl* c = this;
    while (c->FParent)
        c = c->FParent;
    // The topmost ancestor counts only if it is a form; for controls not yet placed on one the
    // result is null, which callers have to check.
    return dynamic_cast<TCustomForm*>(const_cast<TControl*>(c));
}

void TControl::SetAlign(TAlign a)
{
    if (a == FAlign)
        return;
    FAlign = a;
    RequestAlign();
}

// The parent aligns its controls again, this one first among equals.
void TControl::RequestAlign()
{
    if (!FParent)
        return;
    // While alignment is disabled or running, the request is merely noted; the matching
    // EnableAlign then aligns once for all requests.
    if (FParent->FAlignLevel > 0) {
        FParent->FAlignPending = true;
        return;
    }
    TRect r = FParent->ClientRect();
    FParent->AlignControls(this, r);
}

void TControl::SetAnchors(TAnchors a) { FAnchors = a; }

void TControl::SetVisible(bool v)
{
    if (v == FVisible)
        return;
    FVisible = v;
    // Without a parent the widget is left alone, because showing it would open a separate window.
    if (FWidget && FParent)
        FWidget->setVisible(v);
    Perform(CM_VISIBLECHANGED, v ? 1 : 0);
    // AlignControls skips invisible controls, so hiding one frees its space for its siblings and
    // showing it takes the space back.
    if (FAlign != alNone)
        RequestAlign();
}

// Qt's visibility also depends on the ancestors, so this can be false while Visible() is true, as
// for a control on a hidden form.
bool TControl::Showing() const { return FWidget && FWidget->isVisible(); }

void TControl::SetEnabled(bool v)
{
    if (v == FEnabled)
        return;
    FEnabled = v;
    if (FWidget)
        FWidget->setEnabled(v);
    Perform(CM_ENABLEDCHANGED);
}

void TControl::SetColor(TColor c)
{
    // Setting a colour cuts the tie to the parent even if the value is the one already in use, so
    // later changes of the parent's colour no longer arrive.
    FParentColor = false;
    if (c == FColor)
        return;
    FColor = c;
    Perform(CM_COLORCHANGED);
}

void TControl::SetParentColor(bool v)
{
    FParentColor = v;
    if (v && FParent) {
        FColor = FParent->Color();
        Perform(CM_COLORCHANGED);
    }
}

void TControl::SetParentFont(bool v)
{
    FParentFont = v;
    if (v && FParent)
        ParentFontChanged();
}

void TControl::ParentFontChanged()
{
    if (!FParentFont || !FParent)
        return;
    // The handler is taken off during the copy: FontChangedEvent would take the assignment for a
    // change made by the user of the control and turn FParentFont off. The message is then sent
    // once, by hand.
    FFont->OnChange = nullptr;
    FFont->Assign(*FParent->Font());
    FFont->OnChange = TNotifyEvent(this, &TControl::FontChangedEvent);
    Perform(CM_FONTCHANGED);
}

void TControl::ParentColorChanged()
{
    if (!FParentColor || !FParent)
        return;
    FColor = FParent->Color();
    Perform(CM_COLORCHANGED);
}

void TControl::FontChangedEvent(TObject*)
{
    // A change made directly to this control's font ends following the parent's font, just as
    // SetColor does for the colour.
    FParentFont = false;
    Perform(CM_FONTCHANGED);
}

void TControl::SetTextValue(const std::string& s)
{
    if (s == FText)
        return;
    FText = s;
    Perform(CM_TEXTCHANGED);
}

void TControl::SetShowHint(bool v)
{
    FShowHint = v;
    FParentShowHint = false;
}

void TControl::SetParentShowHint(bool v) { FParentShowHint = v; }

void TControl::SetCursor(TCursor c)
{
    FCursor = c;
    if (FWidget) {
        // Unsetting lets the parent widget's cursor show through; setting an arrow would hide it.
        if (c == crDefault)
            FWidget->unsetCursor();
        else
            FWidget->setCursor(CursorFor(c));
    }
}

void TControl::SetPopupMenu(TPopupMenu* m) { ReplaceComponentRef(FPopupMenu, m); }

void TControl::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    // The menu may be destroyed before the control; the pointer must be dropped, or the next
    // WM_CONTEXTMENU would use a menu that is gone.
    if (Operation == opRemove && AComponent == FPopupMenu)
        FPopupMenu = nullptr;
}

void TControl::Invalidate()
{
    if (!FWidget)
        return;
    FWidget->update();
    // A scrolled control draws its contents in its viewport, which the
    // frame's update leaves as it was on a real display.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(FWidget))
        area->viewport()->update();
}

void TControl::InvalidateRect(const TRect& r)
{
    if (!FWidget)
        return;
    FWidget->update(ToQRect(r));
    // The rectangle counts from the frame's corner, while the viewport wants its own coordinates:
    // with the viewport at (2, 2), a left edge of 10 becomes 8.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(FWidget))
        area->viewport()->update(ToQRect(r).translated(-area->viewport()->pos()));
}

void TControl::Repaint()
{
    // Paints before returning, whereas Invalidate just queues a paint that Qt carries out later
    // and may merge with others.
    if (FWidget && FWidget->isVisible())
        FWidget->repaint();
}

void TControl::Update()
{
    // Delivers the window's queued update request at once, so earlier Invalidate calls become
    // visible now. With nothing queued, nothing is painted.
    if (FWidget && FWidget->isVisible())
        QCoreApplication::sendPostedEvents(FWidget->window(), QEvent::UpdateRequest);
}

void TControl::PaintTo(TCanvas* canvas, int x, int y)
{
    QPainter* p = canvas ? canvas->Painter() : nullptr;
    if (!p)
        return;
    // The flag lets painting code tell a copy onto another canvas from a normal paint. It has to
    // come off on an exception too, or later paints would still look like copies.
    FControlState << csPaintCopy;
    try {
        // DrawChildren is left out, so child widgets do not appear in the copy; PaintWithChildren
        // includes them.
        Widget()->render(p, QPoint(x, y), QRegion(), QWidget::DrawWindowBackground);
    } catch (...) {
        FControlState >> csPaintCopy;
        throw;
    }
    FControlState >> csPaintCopy;
}

void TControl::BringToFront()
{
    if (FWidget)
        FWidget->raise();
    if (FParent) {
        // The list is kept in Qt's stacking order, with the front control last, so it has to
        // change together with raise(). SendToBack does the reverse.
        auto& v = FParent->FControls;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
        v.push_back(this);
    }
}

void TControl::SendToBack()
{
    if (FWidget)
        FWidget->lower();
    if (FParent) {
        auto& v = FParent->FControls;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
        v.insert(v.begin(), this);
    }
}

LRESULT TControl::Perform(uint32_t Msg, WPARAM WParam, LPARAM LParam)
{
    TMessage m;
    m.Msg = Msg;
    m.WParam = WParam;
    m.LParam = LParam;
    // The call is synchronous: handlers have run by the time it returns, and Result is what they
    // left in the message.
    WindowProc(m);
    return m.Result;
}

bool TControl::MouseCapture() const { return FWidget && QWidget::mouseGrabber() == FWidget; }

// Capturing creates the widget if needed. Releasing takes effect only if this control holds the
// mouse, so one control cannot end another's capture.
void TControl::SetMouseCapture(bool on)
{
    if (on)
        Widget()->grabMouse();
    else if (FWidget && QWidget::mouseGrabber() == FWidget)
        FWidget->releaseMouse();
}

// ---- drag and drop

class TDragManager {
public:
    static void Start()
    {
        TControl* s = g_drag.source;
        g_drag.dragging = true;
        TObject* obj = nullptr;
        s->DoStartDrag(obj);
        // OnStartDrag may call EndDrag, which resets g_drag; the cursor is then left alone.
        if (g_drag.source != s)
            return;  // the handler ended it
        QApplication::setOverrideCursor(CursorFor(crNoDrop));
    }
    // Finds the control under the mouse and keeps it informed: on a change the old target hears
    // dsDragLeave and the new one dsDragEnter, and without a change the target hears dsDragMove.
    // The last answer decides the cursor and whether a release drops.
    static void MoveTo(QPoint gp)
    {
        TControl* s = g_drag.source;
        TControl* t = FindDragTarget({gp.x(), gp.y()});
        if (t != g_drag.target) {
            if (g_drag.target) {
                bool acc = false;
                TPoint p = g_drag.target->ScreenToClient({gp.x(), gp.y()});
                g_drag.target->DragOver(s, p.X, p.Y, dsDragLeave, acc);
            }
            g_drag.target = t;
            // Cleared before the new target is asked, so that it cannot inherit the previous
            // target's consent.
            g_drag.accepted = false;
            if (t) {
                TPoint p = t->ScreenToClient({gp.x(), gp.y()});
                bool acc = false;
                t->DragOver(s, p.X, p.Y, dsDragEnter, acc);
                g_drag.accepted = acc;
            }
        } else if (t) {
            TPoint p = t->ScreenToClient({gp.x(), gp.y()});
            bool acc = false;
            t->DragOver(s, p.X, p.Y, dsDragMove, acc);
            g_drag.accepted = acc;
        }
        if (QApplication::overrideCursor())
            QApplication::changeOverrideCursor(CursorFor(g_drag.accepted ? crDrag : crNoDrop));
    }
    static void Done(bool drop, QPoint gp)
    {
        // The state is copied and cleared before any handler runs. A handler may thus begin a new
        // drag, and a nested EndDrag finds nothing left to finish.
        DragState d = g_drag;
        g_drag = DragState{};
        if (d.dragging)
            QApplication::restoreOverrideCursor();
        if (!d.source)
            return;
        TControl* target = nullptr;
        TPoint p{gp.x(), gp.y()};
        // A drop needs a running drag, a wish to drop and a target that accepted last. Otherwise
        // OnEndDrag gets a null target and the screen position instead of one in the target's
        // coordinates.
        if (d.dragging && drop && d.target && d.accepted) {
            target = d.target;
            p = target->ScreenToClient(p);
            target->DragDrop(d.source, p.X, p.Y);
        }
        // A press that never passed the threshold was no drag to the outside, so it ends without
        // an event.
        if (d.dragging)
            d.source->DoEndDrag(target, p.X, p.Y);
    }
};

void TControl::BeginDrag(bool Immediate, int Threshold)
{
    // A second drag is ignored while one is waiting or running.
    if (g_drag.source)
        return;
    g_drag = DragState{};
    g_drag.source = this;
    // A negative threshold means 5 pixels. With 0, the first move with the left button held starts
    // the drag.
    g_drag.threshold = Threshold < 0 ? 5 : Threshold;
    g_drag.start = QCursor::pos();
    if (Immediate)
        TDragManager::Start();
}

void TControl::EndDrag(bool Drop)
{
    if (g_drag.source == this)
        TDragManager::Done(Drop, QCursor::pos());
}

bool TControl::Dragging() const { return g_drag.source == this && g_drag.dragging; }

void TControl::DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept)
{
    // Without a handler the control refuses drops. With one, acceptance is assumed and the handler
    // has to set Accept to false to refuse.
    Accept = OnDragOver.Assigned();
    if (Accept)
        OnDragOver(this, Source, X, Y, State, Accept);
}

void TControl::DragDrop(TObject* Source, int X, int Y) { OnDragDrop(this, Source, X, Y); }
void TControl::DoStartDrag(TObject*& DragObject) { OnStartDrag(this, DragObject); }
void TControl::DoEndDrag(TObject* Target, int X, int Y) { OnEndDrag(this, Target, X, Y); }

// ---- message handling

void TControl::Click() { OnClick(this); }
void TControl::DblClick() { OnDblClick(this); }
void TControl::Resize() { OnResize(this); }
void TControl::MouseEnter() { OnMouseEnter(this); }
void TControl::MouseLeave() { OnMouseLeave(this); }

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    OnMouseDown(this, Button, Shift, X, Y);
}

void TControl::MouseMove(TShiftState Shift, int X, int Y) { OnMouseMove(this, Shift, X, Y); }

void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    OnMouseUp(this, Button, Shift, X, Y);
}

bool TControl::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos)
{
    bool handled = false;
    OnMouseWheel(this, Shift, WheelDelta, MousePos, handled);
    return handled;
}

void TControl::DoContextPopup(TPoint MousePos, bool& Handled)
{
    OnContextPopup(this, MousePos, Handled);
}

void TControl::EraseBackground(TCanvas* canvas)
{
    // An opaque control paints its whole area itself, so a fill beforehand would be wasted work.
    if (FControlStyle.Contains(csOpaque) || !canvas)
        return;
    canvas->Brush->Color = FColor;
    canvas->Brush->Style = bsSolid;
    canvas->FillRect(ClientRect());
}

void TControl::PaintControl(TCanvas*) {}
void TControl::FontChanged()
{
    if (FWidget)
        FWidget->setFont(FFont->ToQFont());
    Invalidate();
}
void TControl::ColorChanged() { Invalidate(); }
void TControl::EnabledChanged() { Invalidate(); }
void TControl::TextChanged() { Invalidate(); }
void TControl::VisibleChanged() {}

// Reaching this method is what marks a message as not consumed: PerformPassesOn reads the flag,
// and the Qt event goes on to the widget. A handler that returns without coming here keeps the
// event.
void TControl::DefaultHandler(TMessage&) { FPassToQt = true; }

void TControl::WndProc(TMessage& Message)
{
    const uint32_t msg = Message.Msg;
    const int x = LParamX(Message.LParam), y = LParamY(Message.LParam);
    switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
        TMouseButton b = ButtonOf(msg);
        Application->HintMouseDown();
        if (b != mbMiddle)
            SendCancelMode();
        if (b == mbLeft) {
            // A click is a press and a release on the same control. csClicked remembers the press;
            // the release below calls Click only if the flag is set and the mouse is still inside.
            FControlState << csLButtonDown;
            if (FControlStyle.Contains(csClickEvents))
                FControlState << csClicked;
            // Automatic dragging is only armed here; DispatchMouse starts it when the mouse has
            // moved far enough, so a plain click still works.
            if (FDragMode == dmAutomatic)
                BeginDrag(false);
        }
        MouseDown(b, ShiftFromFlags(Message.WParam), x, y);
        DefaultHandler(Message);
        break;
    }
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK: {
        TMouseButton b = ButtonOf(msg);
        // csClicked is not set here, so the release that ends a double click does not call Click a
        // second time.
        if (b == mbLeft && FControlStyle.Contains(csClickEvents))
            DblClick();
        MouseDown(b, ShiftFromFlags(Message.WParam) << ssDouble, x, y);
        DefaultHandler(Message);
        break;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
        TMouseButton b = ButtonOf(msg);
        if (b == mbLeft) {
            FControlState >> csLButtonDown;
            if (FControlState.Contains(csClicked)) {
                // The flag comes off even if the mouse has left the control: press, move out and
                // release gives no click.
                FControlState >> csClicked;
                if (ClientRect().Contains({x, y}))
                    Click();
            }
        }
        MouseUp(b, ShiftFromFlags(Message.WParam), x, y);
        DefaultHandler(Message);
        break;
    }
    case WM_MOUSEMOVE:
        MouseMove(ShiftFromFlags(Message.WParam), x, y);
        DefaultHandler(Message);
        break;
    case WM_MOUSEWHEEL: {
        // The high word is a signed number: 0xFF88 stands for -120, which is one notch towards the
        // user.
        int delta = int16_t(HiWord(Message.WParam));
        if (!DoMouseWheel(ShiftFromFlags(LoWord(Message.WParam)), delta, {x, y}))
            DefaultHandler(Message);
        else
            Message.Result = 1;
        break;
    }
    case CM_MOUSEENTER:
        FMouseInside = true;
        Application->HintMouseEnter(this);
        MouseEnter();
        break;
    case CM_MOUSELEAVE:
        FMouseInside = false;
        Application->HintMouseLeave(this);
        MouseLeave();
        break;
    case WM_CONTEXTMENU: {
        TPoint screen{x, y};
        TPoint local = ScreenToClient(screen);
        bool handled = false;
        DoContextPopup(local, handled);
        // A handler that took care of the request has served this press too, so a repeated event
        // for it shows no menu.
        if (handled)
            g_contextMenuServedFor = g_rightPresses;
        if (!handled && FPopupMenu) {
            // Noted before the menu opens, so that a repeated event is recognised even if it
            // arrives while Popup has not returned.
            g_contextMenuServedFor = g_rightPresses;
            FPopupMenu->SetPopupComponent(this);
            FPopupMenu->Popup(screen.X, screen.Y);
            handled = true;
        }
        if (!handled)
            DefaultHandler(Message);
        else
            Message.Result = 1;
        break;
    }
    case WM_SIZE:
        Resize();
        break;
    case WM_ERASEBKGND:
        // WParam carries the canvas pointer that PaintEvent put there; the same holds for
        // WM_PAINT.
        EraseBackground(reinterpret_cast<TCanvas*>(Message.WParam));
        Message.Result = 1;
        break;
    case WM_PAINT:
        PaintControl(reinterpret_cast<TCanvas*>(Message.WParam));
        break;
    case CM_ENABLEDCHANGED: EnabledChanged(); break;
    case CM_FONTCHANGED: FontChanged(); break;
    case CM_COLORCHANGED: ColorChanged(); break;
    case CM_TEXTCHANGED: TextChanged(); break;
    case CM_VISIBLECHANGED: VisibleChanged(); break;
    case CM_PARENTFONTCHANGED: ParentFontChanged(); break;
    case CM_PARENTCOLORCHANGED: ParentColorChanged(); break;
    default:
        DefaultHandler(Message);
        break;
    }
}

// ---- Qt events

bool TControl::HandleQtEvent(QEvent* e, bool fromViewport)
{
    // A handler can cause further Qt events for this control, so the flag is restored afterwards
    // and the outer event keeps its own value.
    bool saved = FFromViewport;
    FFromViewport = fromViewport;
    bool handled = true;  // an event whose handler threw is not handled again by Qt
    CallHandler(this, [&] { handled = DispatchQtEvent(e); });
    FFromViewport = saved;
    return handled;
}

void TControl::PaintEvent(QEvent*)
{
    QPainter painter(FWidget);
    if (auto* wc = dynamic_cast<TWinControl*>(this)) {
        TPoint off = wc->ClientOffset();
        if (off.X || off.Y) {
            // Moves the origin to the client area's corner, so painting code can count from (0,
            // 0), and clips to the client area so that it cannot draw over the border around it.
            painter.translate(off.X, off.Y);
            painter.setClipRect(ToQRect(ClientRect()));
        }
    }
    TCanvas* canvas = FCanvas.get();
    canvas->Attach(&painter);
    // The painter is local to this call, so the canvas must let go of it even if a handler throws.
    // Declared after the painter, the guard is destroyed before it.
    struct DetachGuard {
        TCanvas* c;
        ~DetachGuard() { c->Detach(); }
    } guard{canvas};
    // Font, brush and pen are reset for each paint, so settings left over from the last one do not
    // show up in this one.
    canvas->Font->Assign(*FFont);
    canvas->Brush->Color = FColor;
    canvas->Brush->Style = bsSolid;
    canvas->Pen->Color = clBlack;
    canvas->Pen->Width = 1;
    canvas->Pen->Style = psSolid;
    canvas->Pen->Mode = pmCopy;
    Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(canvas));
    Perform(WM_PAINT, reinterpret_cast<WPARAM>(canvas));
}

// Turns a Qt mouse event into a Win32-style message with client coordinates and sends it through
// WindowProc. A drag that this control started is served first and can use up the event.
bool TControl::DispatchMouse(QEvent* e)
{
    auto* me = static_cast<QMouseEvent*>(e);
    QPoint gp = me->globalPosition().toPoint();
    // A drag in progress takes the source's mouse input.
    if (g_drag.source == this) {
        if (e->type() == QEvent::MouseMove && (me->buttons() & Qt::LeftButton)) {
            // Movement along either axis is enough: from (100, 100) with threshold 5, (104, 104)
            // does not start the drag and (105, 100) does.
            if (!g_drag.dragging &&
                (std::abs(gp.x() - g_drag.start.x()) >= g_drag.threshold ||
                 std::abs(gp.y() - g_drag.start.y()) >= g_drag.threshold))
                TDragManager::Start();
            // Asked again because OnStartDrag may have ended the drag just now; the move is then
            // an ordinary one.
            if (g_drag.source == this && g_drag.dragging) {
                TDragManager::MoveTo(gp);
                return true;
            }
        } else if (e->type() == QEvent::MouseButtonRelease) {
            if (g_drag.dragging) {
                // The mouse may have moved since the last move event, so target and consent are
                // brought up to date at the point of release before the drop.
                TDragManager::MoveTo(gp);
                TDragManager::Done(true, gp);
                // The release is used up here and WM_LBUTTONUP is not sent, so the mark of the
                // press is removed by hand; otherwise it would linger and count for a later
                // release.
                FControlState >> csClicked;
                return true;
            }
            g_drag = DragState{};  // released before the drag began
        }
    }

    uint32_t msg = 0;
    Qt::MouseButton b = me->button();
    const ButtonMessages* row = MessagesOf(b);
    switch (e->type()) {
    case QEvent::MouseButtonPress:
        msg = row ? row->down : 0;
        break;
    case QEvent::MouseButtonDblClick:
        // A control without csDoubleClicks gets the second press as a plain press, so quick
        // clicking yields one click for each press.
        msg = !row ? 0 : FControlStyle.Contains(csDoubleClicks) ? row->dblclk : row->down;
        break;
    case QEvent::MouseButtonRelease:
        msg = row ? row->up : 0;
        break;
    case QEvent::MouseMove: msg = WM_MOUSEMOVE; break;
    default: break;
    }
    if (!msg)
        return false;
    QPoint p = me->position().toPoint();
    if (auto* wc = dynamic_cast<TWinControl*>(this))
        p -= QPoint(wc->ClientOffset().X, wc->ClientOffset().Y);
    TMessage m;
    m.Msg = msg;
    // On a release the button has gone up and must not be among the flags; on a press it is added
    // in any case.
    m.WParam = MouseFlags(me->buttons() | (e->type() == QEvent::MouseButtonRelease ? Qt::NoButton : b),
                          me->modifiers());
    m.LParam = MakeLParamPos(p.x(), p.y());
    return PerformPassesOn(m) ? PassOnWithoutPropagation(e) : true;
}

bool TControl::PerformPassesOn(TMessage& m)
{
    // Nested messages (a handler that sends more) keep the outer state.
    bool saved = FPassToQt;
    // The flag is cleared first, so that afterwards it tells whether this message reached
    // DefaultHandler.
    FPassToQt = false;
    WindowProc(m);
    bool pass = FPassToQt;
    FPassToQt = saved;
    return pass;
}

// Runs the Qt widget's own handling of an input event and keeps the event
// from going on to the parent widget: a control's mouse and key input is
// its own, parents do not see what it left unhandled.
bool TControl::PassOnWithoutPropagation(QEvent* e)
{
    // Returning false lets the viewport's own Qt code process the event; running BaseEvent here as
    // well would handle it in the wrong widget.
    if (FFromViewport)
        return false;  // the viewport handles it
    if (auto* link = dynamic_cast<TControlLink*>(FWidget))
        link->BaseEvent(e);
    // Qt offers an event that is not accepted to the parent widget; accepting it stops that.
    e->accept();
    return true;
}

bool TControl::DispatchKey(QEvent* e)
{
    auto* wc = dynamic_cast<TWinControl*>(this);
    if (!wc)
        return false;
    auto* ke = static_cast<QKeyEvent*>(e);
    // Esc cancels a running drag whichever control has the focus, and the key goes no further.
    if (g_drag.dragging && ke->key() == Qt::Key_Escape && e->type() == QEvent::KeyPress) {
        TDragManager::Done(false, QCursor::pos());
        return true;
    }
    uint16_t vk = QtKeyToVirtualKey(ke->key());
    bool alt = ke->modifiers() & Qt::AltModifier;
    bool down = e->type() == QEvent::KeyPress;
    if (vk) {
        TMessage m;
        // As in Win32, keys pressed together with Alt use the SYS messages. Bit 29 of LParam marks
        // Alt, bit 30 an automatic repeat, and the low word holds a repeat count of 1.
        m.Msg = down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
        m.WParam = vk;
        m.LParam = (alt ? (1 << 29) : 0) | (ke->isAutoRepeat() ? (1 << 30) : 0) | 1;
        // Application-wide keys come first.
        if (down && Application->IsShortCut(m))
            return true;
        // A key that a handler consumed, for example by setting it to 0, also produces no
        // character message.
        if (!PerformPassesOn(m))
            return true;
    }
    if (!down)
        return PassOnWithoutPropagation(e);
    QString text = ke->text();
    // Keys without text, such as arrows, and texts longer than one unit make no WM_CHAR; the
    // widget gets the original event.
    if (text.size() != 1)
        return PassOnWithoutPropagation(e);
    // A negative result means that windows-1251 has no such character. It cannot be offered to
    // handlers as a single byte, so the widget receives it directly.
    int ch = unicode_to_cp1251(char32_t(text.at(0).unicode()));
    if (ch < 0)
        return PassOnWithoutPropagation(e);
    TMessage m;
    m.Msg = alt ? WM_SYSCHAR : WM_CHAR;
    m.WParam = uint8_t(ch);
    // A handler rejects a character by setting it to 0; the widget then never sees it.
    if (!PerformPassesOn(m) || m.WParam == 0)
        return true;
    if (m.WParam != WPARAM(uint8_t(ch))) {
        // The handler changed the character: the widget gets the new one.
        char c = char(m.WParam);
        // A handler that turns a comma into a point, say, needs the widget to insert the point, so
        // a new event with that text replaces the original.
        QKeyEvent changed(ke->type(), ke->key(), ke->modifiers(), ToQString(std::string_view(&c, 1)),
                          ke->isAutoRepeat(), ushort(ke->count()));
        if (auto* link = dynamic_cast<TControlLink*>(FWidget))
            link->BaseEvent(&changed);
        return true;
    }
    return PassOnWithoutPropagation(e);
}

// Sorts Qt events into messages. True means that the event is finished; false lets BridgeEvent go
// on to the Qt widget's own handling, which focus, enter, leave, move and resize events still
// need.
bool TControl::DispatchQtEvent(QEvent* e)
{
    switch (e->type()) {
    case QEvent::Paint:
        // Controls drawn by Qt itself, such as the progress bar, answer false here and keep Qt's
        // painting.
        if (!OwnsPaint())
            return false;
        PaintEvent(e);
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        if (e->type() == QEvent::MouseButtonPress)
            NoteMousePress(e);
        // A scroll area hears its mouse through the viewport; what reaches
        // the area itself was left by the viewport and is not ours again.
        if (!FFromViewport && qobject_cast<QAbstractScrollArea*>(FWidget))
            return false;
        return DispatchMouse(e);
    case QEvent::Wheel: {
        if (!FFromViewport && qobject_cast<QAbstractScrollArea*>(FWidget))
            return false;
        auto* we = static_cast<QWheelEvent*>(e);
        QPoint gp = we->globalPosition().toPoint();
        int delta = we->angleDelta().y();
        TMessage m;
        m.Msg = WM_MOUSEWHEEL;
        // Qt and Win32 both count 120 for a wheel notch, so the value is taken over as it is. The
        // casts keep the sign within 16 bits: -120 becomes 0xFF88 in the high word.
        m.WParam = (WPARAM(uint16_t(int16_t(delta))) << 16) | MouseFlags(we->buttons(), we->modifiers());
        // Wheel messages carry screen coordinates, unlike the other mouse messages, which are
        // relative to the client area.
        m.LParam = MakeLParamPos(gp.x(), gp.y());
        return !PerformPassesOn(m);
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return DispatchKey(e);
    case QEvent::FocusIn:
        Perform(WM_SETFOCUS);
        Perform(CM_ENTER);
        return false;
    case QEvent::FocusOut:
        // Qt moves the focus to a pressed control before the press reaches
        // it, so the press can no longer tell this control (the active one
        // until now) that the mouse went elsewhere: the focus change does.
        if (static_cast<QFocusEvent*>(e)->reason() == Qt::MouseFocusReason)
            if (TControl* pressed = ControlOfWidget(QApplication::focusWidget()))
                if (pressed != this && pressed->GetParentForm() == GetParentForm())
                    Perform(CM_CANCELMODE, 0, reinterpret_cast<LPARAM>(pressed));
        Perform(CM_EXIT);
        Perform(WM_KILLFOCUS);
        return false;
    case QEvent::Enter:
        // FMouseInside keeps enter and leave in pairs, even if Qt reports the same one twice.
        if (!FMouseInside)
            Perform(CM_MOUSEENTER);
        return false;
    case QEvent::Leave:
        if (FMouseInside)
            Perform(CM_MOUSELEAVE);
        return false;
    case QEvent::ContextMenu: {
        auto* ce = static_cast<QContextMenuEvent*>(e);
        // A menu asked for with the keyboard belongs to no mouse press, so it is never dropped as
        // a repetition.
        const bool byMouse = ce->reason() == QContextMenuEvent::Mouse && g_rightPresses != 0;
        if (byMouse && g_contextMenuServedFor == g_rightPresses)
            return true;  // this press had its menu
        TMessage m;
        m.Msg = WM_CONTEXTMENU;
        m.LParam = MakeLParamPos(ce->globalPos().x(), ce->globalPos().y());
        const bool handled = !PerformPassesOn(m);
        // A control that showed a menu for it may still pass the message
        // on: the press has had its menu all the same.
        return handled || (byMouse && g_contextMenuServedFor == g_rightPresses);
    }
    case QEvent::ToolTip:
        return true;  // hints are the application's
    case QEvent::Resize:
        // When SetBounds resized the window, the fields already hold this size and nothing is
        // reported again; only a change from outside gets through.
        if (FWidget && FWidget->isWindow() &&
            (FWidget->width() != FWidth || FWidget->height() != FHeight)) {
            // The window manager (or the user) resized the window.
            TRect oldClient = ClientRect();
            // The widget already has the new size, so the fields are just brought in line; then
            // the children and the handlers hear of it as they do after SetBounds.
            FWidth = FWidget->width();
            FHeight = FWidget->height();
            if (auto* wc = dynamic_cast<TWinControl*>(this))
                wc->ClientResized(oldClient.Width(), oldClient.Height());
            Perform(WM_SIZE, SIZE_RESTORED, MakeLParamPos(ClientWidth(), ClientHeight()));
            Perform(WM_WINDOWPOSCHANGED);
        }
        return false;
    case QEvent::Move:
        if (FWidget && FWidget->isWindow() && (FWidget->x() != FLeft || FWidget->y() != FTop)) {
            FLeft = FWidget->x();
            FTop = FWidget->y();
            Perform(WM_MOVE, 0, MakeLParamPos(FLeft, FTop));
            Perform(WM_WINDOWPOSCHANGED);
        }
        return false;
    case QEvent::Close:
        if (dynamic_cast<TCustomForm*>(this)) {
            // Qt must not close the window by itself: the event is refused and WM_CLOSE leaves the
            // decision to the form.
            e->ignore();
            Perform(WM_CLOSE);
            return true;
        }
        return false;
    case QEvent::WindowStateChange:
        if (FWidget && FWidget->isWindow()) {
            // Minimised is tested first, because in Qt a window can be both minimised and
            // maximised, and it is the minimised state that shows.
            uint32_t kind = FWidget->isMinimized()   ? SIZE_MINIMIZED
                            : FWidget->isMaximized() ? SIZE_MAXIMIZED
                                                     : SIZE_RESTORED;
            Perform(WM_SIZE, kind, MakeLParamPos(ClientWidth(), ClientHeight()));
            Perform(WM_WINDOWPOSCHANGED);
        }
        return false;
    case QEvent::WindowActivate:
        // The caption's state first, then the window's, as hooks expect.
        Perform(WM_NCACTIVATE, 1);
        Perform(WM_ACTIVATE, WA_ACTIVE);
        return false;
    case QEvent::WindowDeactivate:
        Perform(WM_NCACTIVATE, 0);
        Perform(WM_ACTIVATE, WA_INACTIVE);
        return false;
    default:
        return false;
    }
}

// ---------------------------------------------------------------- TWinControl

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl()
{
    // Children owned by this control go first; the others are only
    // detached (their owner frees them).
    FControlState << csDestroyingHandle;
    DestroyComponents();
    // SetParent(nullptr) takes the control out of FControls, so the loop comes to an end.
    // csDestroyingHandle keeps RemoveControl from aligning the remaining ones each time.
    while (!FControls.empty())
        FControls.back()->SetParent(nullptr);
    if (FHandle) {
        // The handle leaves the map before it is freed, so FindControl cannot lead to this control
        // any more.
        HandleMap().erase(FHandle);
        DeallocateHWnd(FHandle);
        FHandle = 0;
    }
}

TControl* TWinControl::Controls(int i) const
{
    return i >= 0 && i < ControlCount() ? FControls[size_t(i)] : nullptr;
}

int TWinControl::ContainsControl(TControl* c) const
{
    // The control itself counts as contained, so the result is 1 for c == this; null gives 0.
    for (; c; c = c->Parent())
        if (c == this)
            return 1;
    return 0;
}

void TWinControl::InsertControl(TControl* c) { FControls.push_back(c); }

void TWinControl::RemoveControl(TControl* c)
{
    auto it = std::find(FControls.begin(), FControls.end(), c);
    if (it == FControls.end())
        return;
    FControls.erase(it);
    // The gap left by an aligned control is closed by its siblings; a free-standing one leaves the
    // layout as it is.
    if (c->Align() != alNone && !FControlState.Contains(csDestroyingHandle))
        Realign();
}

HWND TWinControl::Handle()
{
    if (!FHandle) {
        // The handle is made on first use and the widget before it, so a control with a handle
        // also has a widget. The callback sends messages that arrive for the handle through the
        // same WindowProc as Qt's input.
        Widget();
        FHandle = AllocateHWnd([this](TMessage& m) {
            // A released form frees itself here, outside its own WindowProc.
            if (m.Msg == CM_RELEASE)
                if (auto* form = dynamic_cast<TCustomForm*>(this)) {
                    form->Free();
                    return;
                }
            WindowProc(m);
        });
        HandleMap()[FHandle] = this;
    }
    return FHandle;
}

TWinControl* TWinControl::FindControl(HWND h)
{
    auto it = HandleMap().find(h);
    return it == HandleMap().end() ? nullptr : it->second;
}

void TWinControl::InitWidget()
{
    TControl::InitWidget();
    // Without a tab stop the control is skipped by the Tab key but still takes the focus on a
    // click.
    FWidget->setFocusPolicy(FTabStop ? Qt::StrongFocus : Qt::ClickFocus);
}

void TWinControl::SetTabStop(bool v)
{
    FTabStop = v;
    if (FWidget)
        FWidget->setFocusPolicy(v ? Qt::StrongFocus : Qt::ClickFocus);
}

bool TWinControl::CanFocus() const
{
    // One hidden or disabled ancestor is enough to rule out the focus.
    for (const TControl* c = this; c; c = c->Parent())
        if (!c->Visible() || !c->Enabled())
            return false;
    return true;
}

bool TWinControl::Focused() const { return FWidget && FWidget->hasFocus(); }

void TWinControl::SetFocus()
{
    QWidget* w = Widget();
    // In an inactive window Qt merely remembers the focus widget, so the window is activated
    // first.
    if (QWidget* win = w->window())
        win->activateWindow();
    w->setFocus(Qt::OtherFocusReason);
}

void TWinControl::DoEnter() { OnEnter(this); }
void TWinControl::DoExit() { OnExit(this); }

void TWinControl::KeyDown(uint16_t& Key, TShiftState Shift) { OnKeyDown(this, Key, Shift); }
void TWinControl::KeyUp(uint16_t& Key, TShiftState Shift) { OnKeyUp(this, Key, Shift); }
void TWinControl::KeyPress(char& Key) { OnKeyPress(this, Key); }

void TWinControl::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
        uint16_t key = uint16_t(Message.WParam);
        bool down = Message.Msg == WM_KEYDOWN || Message.Msg == WM_SYSKEYDOWN;
        TShiftState shift = ShiftFromModifiers(QGuiApplication::keyboardModifiers());
        TCustomForm* form = GetParentForm();
        // With KeyPreview the form sees the key before the control. It can change it, or set it to
        // 0 so that the control's own handler is not called.
        if (form && form != this && form->KeyPreview()) {
            if (down)
                form->KeyDown(key, shift);
            else
                form->KeyUp(key, shift);
        }
        if (key) {
            if (down)
                KeyDown(key, shift);
            else
                KeyUp(key, shift);
        }
        // Enter and Esc go to the form's default and cancel buttons unless
        // the control wants every key itself (a memo).
        if (down && (key == VK_RETURN || key == VK_ESCAPE) && form &&
            !(Perform(WM_GETDLGCODE) & DLGC_WANTALLKEYS) &&
            form->Perform(CM_DIALOGKEY, key) != 0)
            key = 0;
        // The key is written back for the code that sent the message. At 0 DefaultHandler is left
        // out, so DispatchKey sees the key as consumed and gives the widget nothing.
        Message.WParam = key;
        if (key)
            DefaultHandler(Message);
        break;
    }
    case WM_CHAR:
    case WM_SYSCHAR: {
        char key = char(Message.WParam);
        TCustomForm* form = GetParentForm();
        if (form && form != this && form->KeyPreview())
            form->KeyPress(key);
        if (key)
            KeyPress(key);
        // char may be signed, so a Cyrillic letter such as 0xC0 would be extended to a huge
        // number. The cast keeps it a byte, which DispatchKey compares with the original
        // character.
        Message.WParam = uint8_t(key);
        if (key)
            DefaultHandler(Message);
        break;
    }
    case CM_ENTER:
        DoEnter();
        break;
    case CM_EXIT:
        DoExit();
        break;
    case CM_FONTCHANGED:
        // The control updates itself first; then those children that follow the parent's font take
        // it over and in turn tell their own children.
        TControl::WndProc(Message);
        // A copy of the list is walked, because a handler that adds or removes children would
        // invalidate iterators into FControls.
        for (TControl* c : std::vector<TControl*>(FControls))
            if (c->ParentFont())
                c->Perform(CM_PARENTFONTCHANGED);
        break;
    case CM_COLORCHANGED:
        TControl::WndProc(Message);
        for (TControl* c : std::vector<TControl*>(FControls))
            if (c->ParentColor())
                c->Perform(CM_PARENTCOLORCHANGED);
        break;
    default:
        TControl::WndProc(Message);
        break;
    }
}

void TWinControl::PaintWithChildren(TCanvas* canvas, int x, int y)
{
    QPainter* p = canvas ? canvas->Painter() : nullptr;
    if (!p)
        return;
    Widget()->render(p, QPoint(x, y), QRegion(),
                     QWidget::DrawWindowBackground | QWidget::DrawChildren);
}

void TWinControl::SetWindowRegion(const TRegion* region)
{
    if (region)
        Widget()->setMask(region->ToQRegion());
    else if (FWidget)
        FWidget->clearMask();
}

void TWinControl::UpdateChildrenBounds()
{
    // The child widgets' positions include ClientOffset, so they have to be set anew when the
    // offset changes although Left and Top stay the same.
    for (TControl* c : FControls)
        c->UpdateWidgetBounds();
}

// ---- scroll bars

int GetSystemMetrics(int index)
{
    // Fixed values rather than those of the desktop: ClientRect and PlaceScrollBars both take the
    // bar sizes from here and so agree with each other. Unknown indices give 0.
    switch (index) {
    case SM_CXVSCROLL: case SM_CYHSCROLL: return 17;
    case SM_CYCAPTION: return 18;
    case SM_CXEDGE: case SM_CYEDGE: return 2;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    case SM_CXICON: case SM_CYICON: case SM_CYCURSOR: return 32;
    case SM_CXDRAG: case SM_CYDRAG: return 4;
    default: return 0;
    }
}

TRect TWinControl::ClientRect() const
{
    // Visible scroll bars take space from the right and bottom: a control 200 wide with a vertical
    // bar has a client width of 183. Very small controls end at 0 rather than at a negative size.
    TRect r = TControl::ClientRect();
    if (FScroll[SB_VERT].visible)
        r.Right = std::max(r.Left, r.Right - GetSystemMetrics(SM_CXVSCROLL));
    if (FScroll[SB_HORZ].visible)
        r.Bottom = std::max(r.Top, r.Bottom - GetSystemMetrics(SM_CYHSCROLL));
    return r;
}

namespace {

uint32_t ScrollCode(int action)
{
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: return SB_LINEDOWN;
    case QAbstractSlider::SliderSingleStepSub: return SB_LINEUP;
    case QAbstractSlider::SliderPageStepAdd: return SB_PAGEDOWN;
    case QAbstractSlider::SliderPageStepSub: return SB_PAGEUP;
    case QAbstractSlider::SliderToMinimum: return SB_TOP;
    case QAbstractSlider::SliderToMaximum: return SB_BOTTOM;
    case QAbstractSlider::SliderMove: return SB_THUMBTRACK;
    default: return SB_ENDSCROLL;
    }
}

}  // namespace

// Brings both Qt scroll bars in line with the stored state: decides which are visible, creates
// missing ones, sets their values and reports a changed client area.
void TWinControl::UpdateScrollBars()
{
    TRect oldClient = ClientRect();
    for (int b = 0; b < 2; ++b) {
        ScrollState& s = FScroll[b];
        const TScrollInfo& i = s.info;
        // A bar is needed if the range holds more units than one page: 0..99 with page 20 scrolls,
        // with page 100 it does not. A forced bar is shown anyway, but disabled below.
        bool scrollable = i.nMax - i.nMin + 1 > int(i.nPage) && i.nMax > i.nMin;
        s.visible = scrollable || s.forced;
    }
    for (int b = 0; b < 2; ++b) {
        ScrollState& s = FScroll[b];
        if (!s.visible && !s.bar)
            continue;
        if (!s.bar) {
            // Created when first shown and then kept. The control's widget is its parent, so Qt
            // deletes the bar together with it.
            auto* bar = new QScrollBar(b == SB_VERT ? Qt::Vertical : Qt::Horizontal, Widget());
            s.bar = bar;
            const uint32_t msg = b == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
            const int which = b;
            QObject::connect(bar, &QAbstractSlider::actionTriggered, bar, [this, bar, msg, which](int action) {
                // Qt sends actionTriggered after the slider position has been moved but before the
                // value follows, so this is already the position asked for.
                int track = bar->sliderPosition();
                FScroll[which].info.nTrackPos = track;
                if (action != QAbstractSlider::SliderMove) {
                    // The control moves the bar itself, by SetScrollInfo.
                    QSignalBlocker block(bar);
                    bar->setSliderPosition(FScroll[which].info.nPos);
                }
                uint32_t code = ScrollCode(action);
                // The message has room for just 16 bits of the position; for larger ranges
                // handlers find the full number in nTrackPos.
                CallHandler(this, [&] { Perform(msg, (WPARAM(uint16_t(track)) << 16) | code, 0); });
            });
            QObject::connect(bar, &QAbstractSlider::sliderReleased, bar, [this, bar, msg, which]() {
                int track = bar->sliderPosition();
                FScroll[which].info.nTrackPos = track;
                CallHandler(this, [&] {
                    // Letting go of the slider gives the final position first and then the end of
                    // scrolling, each as a message of its own.
                    Perform(msg, (WPARAM(uint16_t(track)) << 16) | SB_THUMBPOSITION, 0);
                    Perform(msg, SB_ENDSCROLL, 0);
                });
            });
        }
        auto* bar = static_cast<QScrollBar*>(s.bar);
        // Setting range and value below would otherwise send signals as if the user had scrolled.
        QSignalBlocker block(bar);
        const TScrollInfo& i = s.info;
        int page = int(i.nPage);
        // Qt's maximum is the last position, while nMax is the last unit of the content, so the
        // page is taken off: 0..99 with page 20 gives Qt 0..80.
        bar->setRange(i.nMin, std::max(i.nMin, i.nMax - std::max(page - 1, 0)));
        bar->setPageStep(std::max(page, 1));
        bar->setSingleStep(1);
        bar->setValue(i.nPos);
        bar->setEnabled(i.nMax - i.nMin + 1 > page);
        bar->setVisible(s.visible);
        bar->raise();
    }
    PlaceScrollBars();
    TRect newClient = ClientRect();
    // Showing or hiding a bar changes the client area, so children and handlers are told as after
    // a resize. If it stayed the same nothing is sent, which also ends the recursion when a
    // WM_SIZE handler sets the scroll range again.
    if (newClient.Width() != oldClient.Width() || newClient.Height() != oldClient.Height()) {
        ClientResized(oldClient.Width(), oldClient.Height());
        Perform(WM_SIZE, SIZE_RESTORED, MakeLParamPos(newClient.Width(), newClient.Height()));
    }
}

void TWinControl::PlaceScrollBars()
{
    const int sv = GetSystemMetrics(SM_CXVSCROLL), sh = GetSystemMetrics(SM_CYHSCROLL);
    // When both bars are visible, each stops short of the corner where they would overlap.
    if (QWidget* bar = FScroll[SB_VERT].bar)
        bar->setGeometry(FWidth - sv, 0, sv, FHeight - (FScroll[SB_HORZ].visible ? sh : 0));
    if (QWidget* bar = FScroll[SB_HORZ].bar)
        bar->setGeometry(0, FHeight - sh, FWidth - (FScroll[SB_VERT].visible ? sv : 0), sh);
}

int TWinControl::SetScrollInfo(int bar, const TScrollInfo& info, bool)
{
    if (bar != SB_HORZ && bar != SB_VERT)
        return 0;
    TScrollInfo& i = FScroll[bar].info;
    // fMask says which fields of the argument count; the others keep their stored values.
    if (info.fMask & SIF_RANGE) {
        i.nMin = info.nMin;
        i.nMax = std::max(info.nMin, info.nMax);
    }
    if (info.fMask & SIF_PAGE)
        i.nPage = std::min<uint32_t>(info.nPage, uint32_t(i.nMax - i.nMin + 1));
    if (info.fMask & SIF_POS)
        i.nPos = info.nPos;
    // The position stays within min .. max - page + 1, as the system keeps it.
    i.nPos = std::clamp(i.nPos, i.nMin, std::max(i.nMin, i.nMax - std::max(int(i.nPage) - 1, 0)));
    // The bar then remains visible even with nothing to scroll, until ShowScrollBar hides it.
    if (info.fMask & SIF_DISABLENOSCROLL)
        FScroll[bar].forced = true;
    UpdateScrollBars();
    // The stored position after clamping, which may differ from the one asked for.
    return i.nPos;
}

bool TWinControl::GetScrollInfo(int bar, TScrollInfo& info) const
{
    if (bar != SB_HORZ && bar != SB_VERT)
        return false;
    // All stored fields are copied whatever the mask asks for; just the caller's mask is put back.
    uint32_t mask = info.fMask;
    info = FScroll[bar].info;
    info.fMask = mask;
    return true;
}

void TWinControl::ShowScrollBar(int bar, bool show)
{
    if (bar != SB_HORZ && bar != SB_VERT)
        return;
    FScroll[bar].forced = show;
    if (!show) {
        // Hiding also drops the range, as the system does.
        FScroll[bar].info.nMin = FScroll[bar].info.nMax = 0;
    }
    UpdateScrollBars();
}

bool TWinControl::ScrollBarVisible(int bar) const
{
    return (bar == SB_HORZ || bar == SB_VERT) && FScroll[bar].visible;
}

// ---- alignment

void TWinControl::AdjustClientRect(TRect&) {}

// Calls nest: each needs its own EnableAlign, and alignment resumes at the outermost one.
void TWinControl::DisableAlign() { ++FAlignLevel; }

void TWinControl::EnableAlign()
{
    // The first test keeps an extra call from pushing the level below zero. Aligning happens only
    // if a request came in meanwhile.
    if (FAlignLevel > 0 && --FAlignLevel == 0 && FAlignPending) {
        FAlignPending = false;
        Realign();
    }
}

void TWinControl::Realign()
{
    if (FAlignLevel > 0) {
        FAlignPending = true;
        return;
    }
    TRect r = ClientRect();
    AlignControls(nullptr, r);
}

namespace {

// Whether c1 goes before c2 among the controls of one alignment.
bool InsertBefore(TControl* c1, TControl* c2, TAlign a)
{
    // Top and left controls are ordered by their near edge, bottom and right ones by their far
    // edge, so the outermost comes first. With equal edges the >= puts the newly inserted control
    // before, while the < leaves it behind.
    switch (a) {
    case alTop: return c1->Top() < c2->Top();
    case alBottom: return c1->Top() + c1->Height() >= c2->Top() + c2->Height();
    case alLeft: return c1->Left() < c2->Left();
    case alRight: return c1->Left() + c1->Width() >= c2->Left() + c2->Width();
    default: return false;
    }
}

}  // namespace

// Gives the aligned controls their places by cutting strips off Rect, which ends up as the area
// left over. AControl is the control that caused the call, or null.
void TWinControl::AlignControls(TControl* AControl, TRect& Rect)
{
    // While the level is raised, SetBounds on the children does not start another alignment. The
    // guard lowers it again even if a handler throws.
    ++FAlignLevel;
    struct Leave {
        TWinControl* w;
        ~Leave() { --w->FAlignLevel; }
    } leave{this};
    AdjustClientRect(Rect);
    // The order decides who gets the corners: in 300 by 200, a top control 30 high spans all 300;
    // a left one 50 wide then gets the 170 below it, and the client control the remaining 250 by
    // 170.
    for (TAlign a : {alTop, alBottom, alLeft, alRight, alClient}) {
        std::vector<TControl*> list;
        // The causing control starts the list, so top or left controls that share its edge are
        // placed after it.
        if (AControl && AControl->Align() == a && AControl->Visible())
            list.push_back(AControl);
        for (TControl* c : FControls) {
            if (c == AControl || c->Align() != a || !c->Visible())
                continue;
            size_t j = 0;
            while (j < list.size() && !InsertBefore(c, list[j], a))
                ++j;
            list.insert(list.begin() + long(j), c);
        }
        for (TControl* c : list) {
            // The control starts with all the space left; the case below cuts one dimension to its
            // own size and shrinks Rect by as much. For alClient nothing is cut, so several such
            // controls cover one another.
            int l = Rect.Left, t = Rect.Top, w = Rect.Width(), h = Rect.Height();
            switch (a) {
            case alTop:
                h = c->Height();
                Rect.Top += h;
                break;
            case alBottom:
                h = c->Height();
                Rect.Bottom -= h;
                t = Rect.Bottom;
                break;
            case alLeft:
                w = c->Width();
                Rect.Left += w;
                break;
            case alRight:
                w = c->Width();
                Rect.Right -= w;
                l = Rect.Right;
                break;
            default:
                break;
            }
            c->SetBounds(l, t, std::max(0, w), std::max(0, h));
        }
    }
}

void TWinControl::ClientResized(int oldW, int oldH)
{
    PlaceScrollBars();
    // The old size comes from the caller, because the control already has its new one. Only the
    // difference matters to the anchors.
    int dw = ClientWidth() - oldW, dh = ClientHeight() - oldH;
    if (dw || dh) {
        // Requests for alignment made by the children's handlers wait, because Realign below
        // places everything once they have moved.
        ++FAlignLevel;
        for (TControl* c : std::vector<TControl*>(FControls)) {
            if (c->Align() != alNone)
                continue;
            TAnchors an = c->Anchors();
            int l = c->Left(), t = c->Top(), w = c->Width(), h = c->Height();
            if (an.Contains(akRight)) {
                // With dw = 20, a control anchored left and right grows by 20, one anchored right
                // only moves by 20, and one with neither moves by 10. One anchored left only
                // stays. The same goes for dh below.
                if (an.Contains(akLeft)) w += dw; else l += dw;
            } else if (!an.Contains(akLeft)) {
                l += dw / 2;
            }
            if (an.Contains(akBottom)) {
                if (an.Contains(akTop)) h += dh; else t += dh;
            } else if (!an.Contains(akTop)) {
                t += dh / 2;
            }
            c->SetBounds(l, t, w, h);
        }
        --FAlignLevel;
    }
    Realign();
}

// ---------------------------------------------------------------- painted controls

TGraphicControl::TGraphicControl(TComponent* AOwner) : TControl(AOwner) {}
TGraphicControl::~TGraphicControl() = default;

void TGraphicControl::InitWidget()
{
    TControl::InitWidget();
    // The base class sets no policy; this makes sure that clicking a painted control leaves the
    // focus where it is.
    FWidget->setFocusPolicy(Qt::NoFocus);
}

// The canvas argument can be dropped, because PaintEvent passes FCanvas, already attached to the
// painter, and Paint draws on that member.
void TGraphicControl::PaintControl(TCanvas*) { Paint(); }

TCustomControl::TCustomControl(TComponent* AOwner) : TWinControl(AOwner) {}
TCustomControl::~TCustomControl() = default;
void TCustomControl::PaintControl(TCanvas*) { Paint(); }
