// Forms, hints, the application object and the screen.

#include "platform/ui/forms.h"
#include "platform/ui/themes.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include "platform/core/cp1251.h"
#include "platform/msg/qtsync.h"
#include "platform/ui/menus.h"
#include "platform/ui/qtbridge.h"
#include "platform/ui/qtglue.h"

// Puts a form-based user interface on top of Qt widgets. Forms register with Screen, build their
// window when first needed and replay stored properties onto it; visibility, closing and modal
// runs go through SetVisible, CloseQuery and DoClose. Application creates or adopts the Qt
// application in Initialize, runs the event loop, reports exceptions and drives hints with two
// timers. These globals exist before any Qt application does, so code that needs Qt checks for an
// instance or waits for Initialize. Forms, hints and monitor lookups share Application and Screen,
// which are created here and not deleted in this code.
TApplication* const Application = new TApplication(nullptr);
TScreen* const Screen = new TScreen(nullptr);
TMouse* const Mouse = new TMouse();

namespace {

// Picks the Qt style in ApplyStyle: Fusion when true, Windows when false. Both theme queries below
// return this same flag, so enabled and active cannot differ.
bool g_visualStyles = false;

// The classic palette from the fixed system colours.
QPalette ClassicPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, ToQColor(clBtnFace));
    p.setColor(QPalette::WindowText, ToQColor(clWindowText));
    p.setColor(QPalette::Base, ToQColor(clWindow));
    p.setColor(QPalette::AlternateBase, ToQColor(clBtnFace));
    p.setColor(QPalette::Text, ToQColor(clWindowText));
    p.setColor(QPalette::Button, ToQColor(clBtnFace));
    p.setColor(QPalette::ButtonText, ToQColor(clBtnText));
    p.setColor(QPalette::Highlight, ToQColor(clHighlight));
    p.setColor(QPalette::HighlightedText, ToQColor(clHighlightText));
    p.setColor(QPalette::Light, ToQColor(clBtnHighlight));
    p.setColor(QPalette::Midlight, ToQColor(cl3DLight));
    p.setColor(QPalette::Mid, ToQColor(clBtnShadow));
    p.setColor(QPalette::Dark, ToQColor(clBtnShadow));
    p.setColor(QPalette::Shadow, ToQColor(cl3DDkShadow));
    p.setColor(QPalette::ToolTipBase, ToQColor(clInfoBk));
    p.setColor(QPalette::ToolTipText, ToQColor(clInfoText));
    // QPalette::setColor without a group writes all groups, so the disabled colours must come
    // after the general ones. Set earlier, they would be overwritten and disabled text would look
    // enabled.
    p.setColor(QPalette::Disabled, QPalette::Text, ToQColor(clGrayText));
    p.setColor(QPalette::Disabled, QPalette::WindowText, ToQColor(clGrayText));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, ToQColor(clGrayText));
    return p;
}

// Does nothing until a QApplication exists; Initialize calls it again once there is one, so a
// style chosen earlier still takes effect.
void ApplyStyle()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    QStyle* st = QStyleFactory::create(g_visualStyles ? "Fusion" : "Windows");
    // The factory returns null for a style this Qt build does not have, so Fusion is tried next.
    // If that fails too the current style stays, but the palette is still applied.
    if (!st)
        st = QStyleFactory::create("Fusion");
    if (st)
        QApplication::setStyle(st);
    QApplication::setPalette(ClassicPalette());
}

// These Qt platforms have no desktop behind them. BringToFront skips raising windows there, and
// ShowException logs without opening a box that nobody could close.
bool HeadlessPlatform()
{
    QString p = QGuiApplication::platformName();
    return p == "offscreen" || p == "minimal";
}

// QApplication keeps a reference to argc and the argv pointer for its whole life, so the fallback
// arguments need static storage; locals in Initialize would dangle.
int g_argc = 1;
char g_arg0[] = "kyvcenter";
char* g_argv[] = {g_arg0, nullptr};

}  // namespace

bool ThemeServicesEnabled() { return g_visualStyles; }
bool ThemeServicesActive() { return g_visualStyles; }

// May be called before Initialize: the flag is stored, ApplyStyle returns early, and only the
// theme notification goes out. Later calls restyle the application and repaint its open windows.
void SetVisualStyles(bool on)
{
    if (on == g_visualStyles)
        return;
    g_visualStyles = on;
    ApplyStyle();
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        for (QWidget* w : QApplication::topLevelWidgets())
            w->update();
    NotifyThemeChanged();
}

// ---------------------------------------------------------------- TCustomForm

namespace {

// The form's icon is its window's icon (none: the application's).
void ApplyFormIcon(TCustomForm* form)
{
    // An icon set before the window exists stays in the form, and InitWidget calls this again when
    // the widget is made.
    if (!form->WidgetAllocated())
        return;
    const QImage image = form->Icon()->ToImage();
    form->Widget()->setWindowIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
}

void FormIconChanged(TCustomForm* form, TObject*) { ApplyFormIcon(form); }

}  // namespace

// A form starts hidden, with its own colour and font instead of its parent's. It joins Screen's
// list at once, so it is found there before OnCreate has run.
TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner), FIcon(std::make_unique<TIcon>())
{
    FVisible = false;
    FColor = clBtnFace;
    FParentColor = false;
    FParentFont = false;
    FWidth = 320;
    FHeight = 240;
    FControlStyle = {csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks};
    FIcon->OnChange = TNotifyEvent(static_cast<TCustomForm*>(this), &FormIconChanged);
    Screen->AddForm(this);
}

TCustomForm::~TCustomForm()
{
    if (FModalLoop)
        FModalLoop->quit();
    // Windows owned by this one live on without it.
    for (int i = Screen->FormCount() - 1; i >= 0; --i)
        if (Screen->Forms(i)->FPopupParent == this)
            Screen->Forms(i)->SetPopupParent(nullptr);
    SetPopupParent(nullptr);
    Screen->RemoveForm(this);
    // Clears the application's pointer to the main form, which Run, BringToFront and the centring
    // code would otherwise still use.
    if (Application->MainForm() == this)
        Application->SetMainForm(nullptr);
}

// Runs OnCreate once, then the Loaded calls. SetVisible and ShowModal call it too, so a form that
// was not finished by its builder is finished before it is seen.
void TCustomForm::AfterConstruction()
{
    if (FCreated)
        return;
    // Set before DoCreate: an OnCreate handler that shows the form comes back here through
    // SetVisible and must not start OnCreate a second time.
    FCreated = true;
    DoCreate();
    LoadedComponents(this);
}

// Tells every control the builder made (owned by the form, directly or
// through an owned component) that its properties are all set, the form
// itself last.
void TCustomForm::LoadedComponents(TComponent* owner)
{
    for (int i = 0; i < owner->ComponentCount(); ++i) {
        TComponent* c = owner->Components(i);
        LoadedComponents(c);
        if (auto* ctl = dynamic_cast<TControl*>(c))
            ctl->Loaded();
    }
    // True only in the outermost call, because the nested calls get an owned component as owner.
    // The form's Loaded therefore runs after those of its controls.
    if (owner == this)
        Loaded();
}

void TCustomForm::DoCreate() { OnCreate(this); }
void TCustomForm::DoShow() { OnShow(this); }
void TCustomForm::DoHide() { OnHide(this); }
void TCustomForm::DoClose(TCloseAction& Action) { OnClose(this, Action); }
void TCustomForm::Activate() { OnActivate(this); }
void TCustomForm::Deactivate() { OnDeactivate(this); }
void TCustomForm::Paint() { OnPaint(this); }
void TCustomForm::PaintControl(TCanvas*) { Paint(); }

QWidget* TCustomForm::CreateWidget()
{
    auto* w = new TQtBridge<QWidget>(this, nullptr, Qt::Window);
    return w;
}

// The setters store their value and leave the window alone while there is no widget. This carries
// the stored caption, border, icon and opacity over to the new widget.
void TCustomForm::InitWidget()
{
    TWinControl::InitWidget();
    FWidget->setWindowTitle(ToQString(FText));
    ApplyWindowFlags();
    ApplyFormIcon(this);
    if (FAlphaBlend)
        FWidget->setWindowOpacity(FAlphaBlendValue / 255.0);
}

// Computes the complete set of window flags from the border style, icons and form style, so any of
// those setters can simply call it. Nothing is lost without a widget, since InitWidget calls it
// later.
void TCustomForm::ApplyWindowFlags()
{
    if (!FWidget)
        return;
    Qt::WindowFlags f = Qt::Window;
    switch (FBorderStyle) {
    case bsNone: f |= Qt::FramelessWindowHint; break;
    case bsDialog: f = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint; break;
    case bsToolWindow:
    case bsSizeToolWin: f = Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint; break;
    default:
        f |= Qt::WindowTitleHint;
        if (FBorderIcons.Contains(biSystemMenu)) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (FBorderIcons.Contains(biMinimize)) f |= Qt::WindowMinimizeButtonHint;
        // A maximize button needs a sizeable border. With bsSingle, for example, biMaximize is
        // ignored, because that window gets a fixed size below.
        if (FBorderIcons.Contains(biMaximize) && FBorderStyle == bsSizeable) f |= Qt::WindowMaximizeButtonHint;
        break;
    }
    // Without this hint Qt adds its default title bar buttons to the ones chosen above, and an
    // icon left out of FBorderIcons could still appear.
    if (FBorderStyle != bsNone)
        f |= Qt::CustomizeWindowHint;
    if (FFormStyle == fsStayOnTop)
        f |= Qt::WindowStaysOnTopHint;
    // Qt hides a window when its flags are set, so its visibility is read first and the window
    // shown again at the end.
    bool shown = FWidget->isVisible();
    FWidget->setWindowFlags(f);
    // These borders cannot be resized by the user, so the window is pinned to the form's size. The
    // other styles, bsSizeToolWin and bsNone among them, get the ordinary constraints.
    if (FBorderStyle == bsSingle || FBorderStyle == bsDialog || FBorderStyle == bsToolWindow)
        FWidget->setFixedSize(FWidth, FHeight);
    else
        ApplyWidgetConstraints();
    UpdateWidgetBounds();
    if (shown)
        FWidget->show();
}

void TCustomForm::SetBorderStyle(TFormBorderStyle s)
{
    FBorderStyle = s;
    ApplyWindowFlags();
}

void TCustomForm::SetBorderIcons(TBorderIcons b)
{
    FBorderIcons = b;
    ApplyWindowFlags();
}

void TCustomForm::SetFormStyle(TFormStyle s)
{
    FFormStyle = s;
    ApplyWindowFlags();
}

void TCustomForm::SetTextValue(const std::string& s)
{
    TWinControl::SetTextValue(s);
    if (FWidget)
        FWidget->setWindowTitle(ToQString(s));
}

// Qt takes opacity from 0.0 to 1.0, so the byte value is divided by 255: 51 gives 0.2. Turning
// blending off restores 1.0 but keeps the value for later.
void TCustomForm::SetAlphaBlend(bool v)
{
    FAlphaBlend = v;
    if (FWidget)
        FWidget->setWindowOpacity(v ? FAlphaBlendValue / 255.0 : 1.0);
}

void TCustomForm::SetAlphaBlendValue(int v)
{
    // Limits the value to a byte, then applies it through SetAlphaBlend: 300 becomes 255 and so
    // fully opaque. With blending off the window stays opaque and the value is only remembered.
    FAlphaBlendValue = std::clamp(v, 0, 255);
    SetAlphaBlend(FAlphaBlend);
}

// A visible window is asked directly, since the user can minimize or maximize it without
// FWindowState hearing of it. Otherwise the stored state is returned, the one the next show will
// use.
TWindowState TCustomForm::WindowState() const
{
    if (FWidget && FWidget->isVisible()) {
        // Minimized is tested first because a Qt window minimized from the maximized state reports
        // both.
        if (FWidget->isMinimized()) return wsMinimized;
        if (FWidget->isMaximized()) return wsMaximized;
        return wsNormal;
    }
    return FWindowState;
}

// For a hidden form the state is only stored; SetVisible reads it to choose how the window is
// shown.
void TCustomForm::SetWindowState(TWindowState s)
{
    FWindowState = s;
    if (!FWidget || !FWidget->isVisible())
        return;
    if (s == wsMinimized) FWidget->showMinimized();
    else if (s == wsMaximized) FWidget->showMaximized();
    else FWidget->showNormal();
}

TWinControl* TCustomForm::ActiveControl() const
{
    if (FWidget) {
        // The focus may sit on an inner Qt widget that belongs to no control, so the search climbs
        // through the parents to the nearest control. Reaching the form itself means that no
        // control has the focus.
        QWidget* f = FWidget->focusWidget();
        for (; f; f = f->parentWidget())
            if (auto* wc = dynamic_cast<TWinControl*>(TControl::FromWidget(f)))
                return wc == this ? nullptr : wc;
    }
    return FActiveControl;
}

void TCustomForm::SetActiveControl(TWinControl* c)
{
    // Remembered even when focus cannot be given yet: SetVisible focuses this control after the
    // window is shown.
    FActiveControl = c;
    if (c && FWidget && FWidget->isVisible() && c->CanFocus())
        c->SetFocus();
}

// Uses the work area of the monitor the form overlaps most. In a 1920 x 1040 area at 0,0 a 320 x
// 240 form goes to Left 800, Top 400.
void TCustomForm::CenterOnScreen()
{
    TRect wa = Screen->MonitorFromRect(BoundsRect()).WorkareaRect;
    SetBounds(wa.Left + (wa.Width() - FWidth) / 2, wa.Top + (wa.Height() - FHeight) / 2, FWidth,
              FHeight);
}

void TCustomForm::CenterOnForm(TCustomForm* other)
{
    // A main form placed with poMainFormCenter would be centred on itself, and there may be no
    // main form at all; both cases fall back to the screen.
    if (!other || other == this) {
        CenterOnScreen();
        return;
    }
    SetBounds(other->Left() + (other->Width() - FWidth) / 2,
              other->Top() + (other->Height() - FHeight) / 2, FWidth, FHeight);
}

// Runs before OnShow, so a handler can still move the form. Positions not listed here keep Left
// and Top as they are.
void TCustomForm::PlaceForShow()
{
    switch (FPosition) {
    case poScreenCenter:
    case poDesktopCenter:
        CenterOnScreen();
        break;
    case poMainFormCenter:
        CenterOnForm(Application->MainForm());
        break;
    case poOwnerFormCenter: {
        auto* owner = dynamic_cast<TCustomForm*>(Owner());
        CenterOnForm(owner ? owner : Application->MainForm());
        break;
    }
    default:
        break;
    }
}

void TCustomForm::SetVisible(bool v)
{
    if (v) {
        AfterConstruction();
        // Both the form's flag and the real window must say visible before a second show is
        // skipped; if the two disagree, the window is shown again.
        if (FVisible && FWidget && FWidget->isVisible())
            return;
        FVisible = true;
        Widget();
        PlaceForShow();
        DoShow();
        if (!FVisible)
            return;  // OnShow hid it again
        // Showing the window can change the stored position, so the wanted one is kept aside here
        // and written back below. It is read after OnShow to include a move made by the handler.
        const int wantLeft = FLeft, wantTop = FTop;
        if (FWindowState == wsMinimized) FWidget->showMinimized();
        else if (FWindowState == wsMaximized) FWidget->showMaximized();
        else FWidget->show();
        // The frame is known only now: put it where Left and Top say.
        if (FWindowState == wsNormal && (FWidget->x() != wantLeft || FWidget->y() != wantTop))
            FWidget->move(wantLeft, wantTop);
        FLeft = wantLeft;
        FTop = wantTop;
        Perform(WM_WINDOWPOSCHANGED);
        // Focus waits until the window is on the screen; before that SetActiveControl only stores
        // the control.
        if (FActiveControl && FActiveControl->CanFocus())
            FActiveControl->SetFocus();
        Perform(CM_SHOWINGCHANGED, 1);
    } else {
        if (!FVisible)
            return;
        // Cleared before OnHide runs, so a handler that calls Hide again returns at once.
        FVisible = false;
        DoHide();
        if (FWidget)
            FWidget->hide();
        Perform(WM_WINDOWPOSCHANGED);
        Perform(CM_SHOWINGCHANGED, 0);
        // Hiding a modal form ends its run: ShowModal wakes, sees FVisible false and returns
        // mrCancel unless a result was already set.
        if (FModalLoop)
            FModalLoop->quit();
    }
}

void TCustomForm::Show()
{
    // Does little for a form already on screen, but BringToFront still follows, so Show also
    // raises a window that others cover.
    SetVisible(true);
    BringToFront();
}

void TCustomForm::Hide() { SetVisible(false); }

void TCustomForm::BringToFront()
{
    if (FWidget && FWidget->isVisible() && !HeadlessPlatform()) {
        FWidget->raise();
        FWidget->activateWindow();
    }
}

TSize TCustomForm::FrameExtent() const
{
    if (!FWidget || !FWidget->isWindow())
        return {0, 0};
    // While the window manager builds its frame, the frame can be seen
    // smaller than the client (e.g. 8 x 21 round a 181 x 94 window): the
    // frame is not known yet then.
    const QRect frame = FWidget->frameGeometry();
    // A 328 x 267 frame round a 320 x 240 widget gives 8 x 27. The case in the comment above gives
    // 8 - 181 = -173 and 21 - 94 = -73, so zero is returned.
    const int cx = frame.width() - FWidget->width(), cy = frame.height() - FWidget->height();
    if (cx < 0 || cy < 0)
        return {0, 0};
    return {cx, cy};
}

void TCustomForm::SetPopupParent(TCustomForm* parent)
{
    if (parent == FPopupParent || parent == this)
        return;
    FPopupParent = parent;
    // With no widget there is nothing to detach. A real parent does need the widget, so Widget()
    // creates it here if necessary.
    if (!FWidget && !parent)
        return;
    QWidget* w = Widget();
    bool shown = w->isVisible();
    // Reparenting a Qt widget hides it, and without explicit flags would turn it into a plain
    // child inside the parent. The saved flags keep it a window, and the saved visibility brings
    // it back.
    Qt::WindowFlags flags = w->windowFlags();
    w->setParent(parent ? parent->Widget() : nullptr, flags);
    UpdateWidgetBounds();
    if (shown)
        w->show();
}

void TCustomForm::SetMenu(TMainMenu* menu)
{
    // Measured before the bar changes, because ClientRect subtracts the bar's height.
    // ClientResized needs the old size to compare with the new one.
    TRect oldClient = ClientRect();
    if (FMenu && FMenu != menu)
        RemoveFreeNotification(FMenu);
    FMenu = menu;
    delete FMenuBar;
    FMenuBar = nullptr;
    if (menu) {
        // Asks to be told when the menu is destroyed; Notification then drops the pointer and the
        // bar.
        FreeNotification(menu);
        FMenuBar = menu->BuildMenuBar(Widget());
        FMenuBar->setFont(Screen->MenuFont()->ToQFont());
        PlaceMenuBar();
        FMenuBar->show();
    }
    // The client area moved: children follow.
    UpdateChildrenBounds();
    ClientResized(oldClient.Width(), oldClient.Height());
    Invalidate();
}

// Stretches the bar over the form's width at its preferred height. The WM_SIZE handler calls it so
// the bar follows when the form is resized.
void TCustomForm::PlaceMenuBar()
{
    if (FMenuBar)
        FMenuBar->setGeometry(0, 0, FWidth, FMenuBar->sizeHint().height());
}

TRect TCustomForm::ClientRect() const
{
    TRect r = TWinControl::ClientRect();
    // The menu bar takes its height from the client area: 240 high with a 22 high bar leaves 218.
    // A form lower than its bar gets an empty area instead of a negative one.
    r.Bottom = std::max(r.Top, r.Bottom - ClientOffset().Y);
    return r;
}

// Where client position 0,0 lies inside the widget: just below the menu bar, or at the corner when
// there is none.
TPoint TCustomForm::ClientOffset() const
{
    return FMenuBar ? TPoint{0, FMenuBar->sizeHint().height()} : TPoint{};
}

void TCustomForm::Notification(TComponent* AComponent, TOperation Operation)
{
    TWinControl::Notification(AComponent, Operation);
    // The menu is already being destroyed, so it is only forgotten. The bar built from it belongs
    // to the form and is deleted here.
    if (Operation == opRemove && AComponent == FMenu) {
        FMenu = nullptr;
        delete FMenuBar;
        FMenuBar = nullptr;
    }
}

void TCustomForm::Flash(bool on)
{
    // A duration of 0 makes Qt keep the alert going until the window becomes active.
    if (on && FWidget && qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::alert(FWidget, 0);
}

void TCustomForm::SetModalResult(TModalResult r)
{
    FModalResult = r;
    // Wakes ShowModal, which decides whether the form may close. Storing mrNone leaves the loop
    // running.
    if (FModalLoop && r != mrNone)
        FModalLoop->quit();
}

TModalResult TCustomForm::ShowModal()
{
    if (FVisible || !FEnabled || FFormState.Contains(fsModal))
        throw Exception("Cannot make a visible window modal");
    AfterConstruction();
    FModalResult = mrNone;
    FFormState << fsModal;
    Widget()->setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    FModalLoop = &loop;
    // A destructor does the clean-up so that it also happens when a handler throws. FModalLoop
    // points to a local of ShowModal and must not outlive it.
    struct Leave {
        TCustomForm* f;
        ~Leave()
        {
            f->FModalLoop = nullptr;
            f->FFormState >> fsModal;
            if (f->FWidget)
                f->FWidget->setWindowModality(Qt::NonModal);
        }
    } leave{this};
    Show();
    TCloseAction action = caHide;
    for (;;) {
        // OnShow may already have set a result, hidden the form or ended the application. Quitting
        // a loop that has not started has no effect, so entering exec then would wait for a
        // wake-up that has already passed.
        if (FModalResult == mrNone && FVisible && !Application->Terminated())
            loop.exec();
        // Neither case can be refused, so CloseQuery and OnClose are skipped. A result that was
        // already set is kept.
        if (Application->Terminated() || !FVisible) {
            if (FModalResult == mrNone)
                FModalResult = mrCancel;
            break;
        }
        if (FModalResult == mrNone)
            continue;
        // Closing the modal form: it may refuse.
        action = caHide;
        if (!CloseQuery())
            action = caNone;
        else
            DoClose(action);
        if (action == caNone) {
            // A refused close clears the result; otherwise the next pass would skip the loop and
            // ask again at once, without end.
            FModalResult = mrNone;
            continue;
        }
        break;
    }
    // Copied before Hide, because OnHide runs there and could change FModalResult.
    TModalResult result = FModalResult;
    Hide();
    if (action == caFree)
        Release();
    return result;
}

bool TCustomForm::CloseQuery()
{
    // Starts as true, so a form without an OnCloseQuery handler can close.
    bool can = true;
    OnCloseQuery(this, can);
    return can;
}

void TCustomForm::Close()
{
    // A modal form only gets mrCancel here. ShowModal then asks CloseQuery and OnClose itself, so
    // the user is not asked twice.
    if (FFormState.Contains(fsModal)) {
        SetModalResult(mrCancel);
        return;
    }
    if (!CloseQuery())
        return;
    TCloseAction action = caHide;
    DoClose(action);
    if (action == caNone)
        return;
    // For the main form any action other than caNone hides it and ends the application, even
    // caMinimize or caFree.
    if (Application->MainForm() == this) {
        Hide();
        Application->Terminate();
    } else if (action == caHide) {
        Hide();
    } else if (action == caMinimize) {
        SetWindowState(wsMinimized);
    } else {
        Release();
    }
}

// Hides the form now and frees it later through a posted message, so it can be called from the
// form's own event handlers. FReleasing keeps a second call from posting again.
void TCustomForm::Release()
{
    if (FReleasing)
        return;
    FReleasing = true;
    Hide();
    PostMessage(Handle(), CM_RELEASE, 0, 0);
}

void TCustomForm::Free()
{
    // OnDestroy runs before the delete, while the form and its controls are still whole; inside
    // the destructor the parts of derived classes would be gone.
    CallHandler(this, [this] { OnDestroy(this); });
    delete this;
}

void TCustomForm::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_CLOSE:
        Close();
        break;
    case WM_SIZE:
        PlaceMenuBar();
        TWinControl::WndProc(Message);
        break;
    case CM_RELEASE:
        // Release posts this to the handle, whose procedure frees the form
        // before WindowProc is reached. Sent with Perform it is ignored:
        // freeing the form here would pull it from under the caller.
        break;
    case WM_ACTIVATE:
        // The low word of WParam holds the activation state. FActive filters repeats, so
        // OnActivate and OnDeactivate run on real changes only. Deactivation leaves Screen's
        // active form as it was.
        if (LoWord(Message.WParam) == WA_INACTIVE) {
            if (FActive) {
                FActive = false;
                Perform(CM_DEACTIVATE);
                Deactivate();
            }
        } else if (!FActive) {
            FActive = true;
            Screen->SetActiveForm(this);
            Perform(CM_ACTIVATE);
            Activate();
        }
        TWinControl::WndProc(Message);
        break;
    case CM_DIALOGKEY: {
        // Enter and Esc go to the default and cancel buttons.
        std::vector<TControl*> stack(FControls.begin(), FControls.end());
        // Asks controls from the last to the first, and a control's children right after it
        // declines. With A and B on the form and C inside B, the order is B, C, A. The first
        // nonzero answer ends the search.
        while (!stack.empty()) {
            TControl* c = stack.back();
            stack.pop_back();
            if (c->Perform(CM_DIALOGKEY, Message.WParam) != 0) {
                Message.Result = 1;
                return;
            }
            if (auto* wc = dynamic_cast<TWinControl*>(c))
                for (int i = 0; i < wc->ControlCount(); ++i)
                    stack.push_back(wc->Controls(i));
        }
        break;
    }
    default:
        TWinControl::WndProc(Message);
        break;
    }
}

// ---------------------------------------------------------------- THintWindow

THintWindow::THintWindow(TComponent* AOwner) : TCustomControl(AOwner)
{
    FVisible = false;
    FColor = Application->HintColor();
    FParentColor = false;
    FParentFont = false;
    // Copies the hint font when the window is made. Its size and face stay as they were then,
    // while Paint reads the colour from Screen each time.
    FFont->Assign(*Screen->HintFont());
}

QWidget* THintWindow::CreateWidget()
{
    auto* w = new TQtBridge<QWidget>(this, nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    // Keeps the focus where it is when a hint appears; otherwise typing would be interrupted.
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    return w;
}

TRect THintWindow::CalcHintRect(int MaxWidth, const std::string& AHint, void*)
{
    TRect r = Rect(0, 0, MaxWidth, 0);
    FCanvas->Font->Assign(*FFont);
    // DT_CALCRECT draws nothing and sets r to the size of the text wrapped at MaxWidth. The
    // margins follow: text of 100 x 13 gives a 106 x 15 window.
    FCanvas->DrawText(AHint, r, DT_CALCRECT | DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
    r.Right += 6;
    r.Bottom += 2;
    return r;
}

void THintWindow::ActivateHint(TRect ARect, const std::string& AHint)
{
    // Kept on the monitor it starts on: moved left and up when it would
    // reach past the right or bottom edge.
    if (QScreen* screen = QGuiApplication::screenAt(QPoint(ARect.Left, ARect.Top))) {
        const QRect g = screen->geometry();
        // On a monitor from 0 to 1920, a hint from 1900 to 2000 moves by 1820 - 1900 = -80 and
        // ends at the edge. One wider than the monitor starts at its left edge, so the beginning
        // of the text stays readable.
        if (ARect.Right > g.x() + g.width())
            ARect.Offset(std::max(g.x(), g.x() + g.width() - ARect.Width()) - ARect.Left, 0);
        if (ARect.Bottom > g.y() + g.height())
            ARect.Offset(0, std::max(g.y(), g.y() + g.height() - ARect.Height()) - ARect.Top);
    }
    SetCaption(AHint);
    SetBounds(ARect.Left, ARect.Top, ARect.Width(), ARect.Height());
    FVisible = true;
    Widget()->show();
    Widget()->raise();
    Invalidate();
}

// Only hides the window. The widget is kept and shown again for the next hint.
void THintWindow::ReleaseHandle()
{
    FVisible = false;
    if (FWidget)
        FWidget->hide();
}

void THintWindow::Paint()
{
    TRect r = ClientRect();
    FCanvas->Brush->Color = clBlack;
    FCanvas->FrameRect(r);
    r.Left += 2;
    r.Top += 2;
    // FrameRect needs the black brush, the text a clear one, or its background would be filled.
    // The wrapping flags match CalcHintRect, so lines break where they were measured.
    FCanvas->Brush->Style = bsClear;
    FCanvas->Font->SetColor(Screen->HintFont()->Color());
    FCanvas->DrawText(Caption(), r, DT_LEFT | DT_NOPREFIX | DT_WORDBREAK);
}

// ---------------------------------------------------------------- TApplication

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}
TApplication::~TApplication() = default;

void TApplication::Initialize(int* argc, char** argv)
{
    // Run calls this without arguments, so an earlier call with the real ones must win.
    if (FInitialized)
        return;
    // A Qt application that already exists is used as it is; Qt allows one per process.
    if (!QCoreApplication::instance()) {
        if (argc && argv)
            new QApplication(*argc, argv);
        else
            new QApplication(g_argc, g_argv);
    }
    FInitialized = true;
    InstallQtSyncDispatcher();
    SetMsgExceptionHandler([](std::exception_ptr e) { Application->HandleException(nullptr, e); });
    // The fonts the client names, mapped to the ones a Debian desktop has.
    for (const char* name : {"Tahoma", "MS Sans Serif", "Microsoft Sans Serif", "Arial", "Verdana",
                             "Segoe UI", "Times New Roman"})
        QFont::insertSubstitutions(name, {"DejaVu Sans", "Liberation Sans"});
    QFont::insertSubstitutions("Courier New", {"DejaVu Sans Mono", "Liberation Mono"});
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        TFont def;
        QApplication::setFont(def.ToQFont());
        ApplyStyle();
    }
    // The timers are made here and not in the constructor, since Application is constructed before
    // Qt is running. The hint methods check for null because they may be called before this point.
    FHintTimer = new QTimer();
    FHintTimer->setSingleShot(true);
    QObject::connect(FHintTimer, &QTimer::timeout, [this]() { HintTimerFired(); });
    FHintHideTimer = new QTimer();
    FHintHideTimer->setSingleShot(true);
    QObject::connect(FHintHideTimer, &QTimer::timeout, [this]() { CancelHint(); });
    // aboutToBlock fires when the event loop has nothing left to do and is going to sleep, which
    // is the moment for OnIdle.
    if (auto* d = QAbstractEventDispatcher::instance())
        QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, [this]() { DoIdle(); });
}

void TApplication::DoIdle()
{
    // A handler that processes messages can bring the loop to the point of sleeping again; the
    // flag stops OnIdle from being entered inside itself.
    if (FInIdle || !OnIdle.Assigned())
        return;
    FInIdle = true;
    CallHandler(this, [this] {
        bool done = true;
        OnIdle(this, done);
    });
    FInIdle = false;
}

void TApplication::Run()
{
    Initialize();
    if (FMainForm && FShowMainForm && !FTerminated)
        FMainForm->Show();
    // Checked again because OnShow of the main form may have called Terminate, and a loop started
    // after that would have nothing to end it.
    if (!FTerminated)
        QCoreApplication::exec();
}

// Handles what is waiting and returns without sleeping; HandleMessage below sleeps until something
// arrives when nothing is pending.
void TApplication::ProcessMessages()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::HandleMessage()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TApplication::Terminate()
{
    FTerminated = true;
    // Ends the loops running now: Run's and those nested in it. With none
    // running there is nothing to end (Run and ShowModal read Terminated),
    // and Qt's exit would stay armed: every loop started later, a popup
    // menu's or a dialog's, would end at once, even after ResetTerminated.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && app->thread()->loopLevel() > 0)
        QCoreApplication::exit(0);
}

void TApplication::HandleException(TObject* Sender)
{
    // Meant for use inside a catch block. Elsewhere current_exception is null and the call does
    // nothing.
    HandleException(Sender, std::current_exception());
}

void TApplication::HandleException(TObject* Sender, std::exception_ptr error)
{
    if (!error)
        return;
    if (FHandlingException) {
        // An exception while showing one: only log it.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kyv: exception: %s\n", cp1251_to_utf8(e.what()).c_str());
        } catch (...) {
            std::fprintf(stderr, "kyv: unknown exception\n");
        }
        return;
    }
    FHandlingException = true;
    // Resets the flag on the way out, so the next exception is shown again and not merely logged.
    struct Leave {
        bool& f;
        ~Leave() { f = false; }
    } leave{FHandlingException};
    // The handler gets a std::exception; anything else thrown reaches it as
    // "Unknown exception". What the handler itself throws is only logged.
    auto report = [&](const std::exception& e) {
        try {
            if (OnException.Assigned())
                OnException(Sender, e);
            else
                ShowException(e);
        } catch (const std::exception& inner) {
            std::fprintf(stderr, "kyv: exception in the exception handler: %s\n",
                         cp1251_to_utf8(inner.what()).c_str());
        } catch (...) {
            std::fprintf(stderr, "kyv: unknown exception in the exception handler\n");
        }
    };
    try {
        // Rethrowing is how the type behind an exception_ptr is found out. Both catch branches end
        // in report, so OnException sees one kind of argument.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        report(e);
    } catch (...) {
        report(Exception("Unknown exception"));
    }
}

void TApplication::ShowException(const std::exception& E)
{
    // Logged in every case, converted to UTF-8 for the terminal. The box is extra and needs
    // dialogs switched on, a widget application and a real desktop.
    std::fprintf(stderr, "kyv: exception: %s\n", cp1251_to_utf8(E.what()).c_str());
    if (!FShowExceptionDialogs || !qobject_cast<QApplication*>(QCoreApplication::instance()) ||
        HeadlessPlatform())
        return;
    auto* box = new QMessageBox(QMessageBox::Critical, ToQString(FTitle), ToQString(E.what()),
                                QMessageBox::Ok);
    // The box is shown without waiting, so this returns at once; the box deletes itself when the
    // user closes it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void TApplication::SetTitle(const std::string& t)
{
    FTitle = t;
    if (QCoreApplication::instance())
        QCoreApplication::setApplicationName(ToQString(t));
}

std::string TApplication::ExeName() const
{
    return QCoreApplication::instance() ? FromQString(QCoreApplication::applicationFilePath())
                                        : std::string();
}

HWND TApplication::Handle()
{
    // The handle is allocated on first use, and its procedure ignores the messages sent to it.
    if (!FHandle)
        FHandle = AllocateHWnd([](TMessage&) {});
    return FHandle;
}

bool TApplication::Active() const
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void TApplication::Minimize()
{
    for (int i = 0; i < Screen->FormCount(); ++i)
        if (Screen->Forms(i)->Visible())
            Screen->Forms(i)->SetWindowState(wsMinimized);
}

void TApplication::Restore()
{
    for (int i = 0; i < Screen->FormCount(); ++i)
        if (Screen->Forms(i)->Visible())
            Screen->Forms(i)->SetWindowState(wsNormal);
}

void TApplication::BringToFront()
{
    if (FMainForm)
        FMainForm->BringToFront();
}

void TApplication::SetHint(const std::string& h)
{
    // OnHint runs only when the text changes, so moving between controls with the same hint does
    // not repeat it.
    if (h == FHint)
        return;
    FHint = h;
    OnHint(this);
}

void TApplication::HintMouseEnter(TControl* c)
{
    if (c == FHintControl)
        return;
    CancelHint();
    FHintControl = c;
    std::string long_hint = c->Hint();
    // A hint may have two parts: of "Open|Opens a file", SetHint gets "Opens a file" and the popup
    // shows "Open". Without a bar both use the whole text.
    size_t bar = long_hint.find('|');
    SetHint(bar == std::string::npos ? long_hint : long_hint.substr(bar + 1));
    if (FHintTimer && FShowHint && EffectiveShowHint(c) && !c->Hint().empty())
        FHintTimer->start(FHintPause);
}

void TApplication::HintMouseLeave(TControl* c)
{
    // A leave from a control that is no longer current is ignored; otherwise it would cancel the
    // hint of the control entered since.
    if (c != FHintControl)
        return;
    CancelHint();
    FHintControl = nullptr;
    SetHint(std::string());
}

void TApplication::HintMouseDown() { CancelHint(); }

// FHintControl is kept, so after a click or a timeout the popup does not return by itself while
// the mouse stays on the same control.
void TApplication::CancelHint()
{
    if (FHintTimer)
        FHintTimer->stop();
    if (FHintHideTimer)
        FHintHideTimer->stop();
    if (FHintWindow)
        FHintWindow->ReleaseHandle();
}

void TApplication::HintTimerFired()
{
    if (FHintControl)
        ShowHintFor(FHintControl);
}

void TApplication::ActivateHint(TPoint CursorPos)
{
    if (TControl* c = FindDragTarget(CursorPos)) {
        FHintControl = c;
        ShowHintFor(c);
    }
}

void TApplication::ShowHintFor(TControl* c)
{
    std::string hint = c->Hint();
    size_t bar = hint.find('|');
    if (bar != std::string::npos)
        hint.resize(bar);
    CallHandler(c, [&] {
        THintInfo info;
        info.HintControl = c;
        info.HintWindowClass = FHintWindowClass;
        info.HintMaxWidth = Screen->Width();
        info.HintColor = FHintColor;
        info.CursorPos = c->ScreenToClient(Mouse->CursorPos());
        info.CursorRect = c->ClientRect();
        info.HintStr = hint;
        TPoint p = Mouse->CursorPos();
        // Places the hint below the pointer by five eighths of the cursor height: 20 pixels for a
        // 32 pixel cursor.
        info.HintPos = {p.X, p.Y + GetSystemMetrics(SM_CYCURSOR) * 5 / 8};
        // The control gets the info block itself and may change its text, position, colour or
        // times. A nonzero answer stops the hint before OnShowHint is asked.
        bool canShow = c->Perform(CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&info)) == 0;
        if (canShow)
            OnShowHint(info.HintStr, canShow, info);
        if (!canShow || info.HintStr.empty())
            return;
        // The window is created for the first hint and reused, so the class in info matters only
        // while there is none.
        if (!FHintWindow)
            FHintWindow = info.HintWindowClass ? info.HintWindowClass(this) : new THintWindow(this);
        FHintWindow->SetColor(info.HintColor);
        TRect r = FHintWindow->CalcHintRect(info.HintMaxWidth, info.HintStr, info.HintData);
        r.Offset(info.HintPos.X, info.HintPos.Y);
        FHintWindow->ActivateHint(r, info.HintStr);
        if (FHintHideTimer)
            FHintHideTimer->start(info.HideTimeout > 0 ? info.HideTimeout : FHintHidePause);
        // Starts the show timer again, so the control is asked anew later; this lets a hint's text
        // change while it is open.
        if (info.ReshowTimeout > 0 && FHintTimer)
            FHintTimer->start(info.ReshowTimeout);
    });
}

void TApplication::SetHintWindowClass(THintWindowClass cls)
{
    CancelHint();
    FHintWindowClass = std::move(cls);
    // The old window has the old class, so it is removed and the next hint creates one of the new
    // class.
    delete FHintWindow;
    FHintWindow = nullptr;
}

bool TApplication::IsShortCut(TMessage& Message)
{
    if (!OnShortCut.Assigned())
        return false;
    bool handled = false;
    OnShortCut(Message, handled);
    return handled;
}

// ---------------------------------------------------------------- TScreen

namespace {

TMonitor MakeMonitor(QScreen* s, int num)
{
    TMonitor m;
    m.MonitorNum = num;
    m.Primary = s == QGuiApplication::primaryScreen();
    m.BoundsRect = FromQRect(s->geometry());
    m.WorkareaRect = FromQRect(s->availableGeometry());
    return m;
}

// Puts the primary screen first. Width, Height and WorkAreaRect rely on it being monitor 0. The
// list is empty without a graphical Qt application.
std::vector<QScreen*> OrderedScreens()
{
    std::vector<QScreen*> out;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return out;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        out.push_back(primary);
    for (QScreen* s : QGuiApplication::screens())
        if (s != primary)
            out.push_back(s);
    return out;
}

}  // namespace

TScreen::TScreen(TComponent* AOwner)
    : TComponent(AOwner),
      FHintFont(std::make_unique<TFont>()),
      FMenuFont(std::make_unique<TFont>()),
      FIconFont(std::make_unique<TFont>())
{
    FHintFont->SetColor(clInfoText);
    FMenuFont->SetColor(clMenuText);
}

TScreen::~TScreen() = default;

int TScreen::MonitorCount() const { return int(OrderedScreens().size()); }

TMonitor TScreen::Monitors(int i) const
{
    std::vector<QScreen*> s = OrderedScreens();
    // Without screens a 1024 x 768 monitor is made up, so callers can place forms without
    // checking. An index out of range gives monitor 0.
    if (s.empty()) {
        TMonitor m;
        m.Primary = true;
        m.BoundsRect = m.WorkareaRect = Rect(0, 0, 1024, 768);
        return m;
    }
    if (i < 0 || i >= int(s.size()))
        i = 0;
    return MakeMonitor(s[size_t(i)], i);
}

TMonitor TScreen::MonitorFromPoint(TPoint p) const
{
    int n = MonitorCount();
    int best = 0;
    long long bestDist = -1;
    for (int i = 0; i < n; ++i) {
        TRect b = Monitors(i).BoundsRect;
        if (b.Contains(p))
            return Monitors(i);
        // Distance to the nearest column inside the monitor, 0 when already within. Right is
        // exclusive, hence the + 1: at a right edge of 1920, X = 1920 is 1 away. Squared distances
        // suffice for comparing, and a tie keeps the lower index.
        long long dx = p.X < b.Left ? b.Left - p.X : p.X >= b.Right ? p.X - b.Right + 1 : 0;
        long long dy = p.Y < b.Top ? b.Top - p.Y : p.Y >= b.Bottom ? p.Y - b.Bottom + 1 : 0;
        long long d = dx * dx + dy * dy;
        if (bestDist < 0 || d < bestDist) {
            bestDist = d;
            best = i;
        }
    }
    return Monitors(best);
}

TMonitor TScreen::MonitorFromRect(const TRect& r) const
{
    int n = MonitorCount();
    int best = -1;
    long long bestArea = 0;
    for (int i = 0; i < n; ++i) {
        TRect x;
        if (IntersectRect(x, r, Monitors(i).BoundsRect)) {
            // The largest overlap wins. A 320 x 240 rectangle with 100 columns on one monitor and
            // 220 on the next covers 24000 and 52800 pixels, so the second is taken.
            long long a = (long long)x.Width() * x.Height();
            if (a > bestArea) {
                bestArea = a;
                best = i;
            }
        }
    }
    if (best >= 0)
        return Monitors(best);
    // A rectangle that touches no monitor, or is empty, goes to the monitor nearest its centre.
    return MonitorFromPoint({r.Left + r.Width() / 2, r.Top + r.Height() / 2});
}

int TScreen::Width() const { return Monitors(0).Width(); }
int TScreen::Height() const { return Monitors(0).Height(); }

TRect TScreen::DesktopRect() const
{
    TRect r;
    for (int i = 0; i < MonitorCount(); ++i)
        UnionRect(r, r, Monitors(i).BoundsRect);
    return r.IsEmpty() ? Monitors(0).BoundsRect : r;
}

TRect TScreen::WorkAreaRect() const { return Monitors(0).WorkareaRect; }

TWinControl* TScreen::ActiveControl() const
{
    QWidget* f = qobject_cast<QApplication*>(QCoreApplication::instance())
                     ? QApplication::focusWidget()
                     : nullptr;
    // Works like the form's ActiveControl but over the whole application, and returns the form
    // itself when the focus is on it.
    for (; f; f = f->parentWidget())
        if (auto* wc = dynamic_cast<TWinControl*>(TControl::FromWidget(f)))
            return wc;
    return nullptr;
}

TStringList* TScreen::Fonts()
{
    // Built on the first call and kept, so fonts installed later do not appear. The list stays
    // owned by Screen.
    if (!FFonts) {
        FFonts = std::make_unique<TStringList>();
        for (const QString& family : QFontDatabase::families())
            FFonts->Add(FromQString(family));
        FFonts->Sort();
    }
    return FFonts.get();
}

TCustomForm* TScreen::Forms(int i) const
{
    return i >= 0 && i < FormCount() ? FForms[size_t(i)] : nullptr;
}

void TScreen::AddForm(TCustomForm* f) { FForms.push_back(f); }

void TScreen::RemoveForm(TCustomForm* f)
{
    // Removed from the list before the active form is cleared, so an OnActiveFormChange handler no
    // longer finds the form being destroyed.
    FForms.erase(std::remove(FForms.begin(), FForms.end(), f), FForms.end());
    if (FActiveForm == f)
        SetActiveForm(nullptr);
}

void TScreen::SetActiveForm(TCustomForm* f)
{
    if (f == FActiveForm)
        return;
    FActiveForm = f;
    OnActiveFormChange(this);
}

void TScreen::SetCursor(TCursor c)
{
    if (c == FCursor)
        return;
    // Qt stacks override cursors. The previous one is taken off before a new one goes on, so this
    // method keeps at most one there and crDefault leaves none of its own.
    if (FCursor != crDefault)
        QApplication::restoreOverrideCursor();
    FCursor = c;
    if (c != crDefault)
        QApplication::setOverrideCursor(CursorFor(c));
}

// ---------------------------------------------------------------- TMouse

TPoint TMouse::CursorPos() const
{
    QPoint p = QCursor::pos();
    return {p.x(), p.y()};
}

void TMouse::SetCursorPos(TPoint p) { QCursor::setPos(p.X, p.Y); }

void PresentForm(TCustomForm* Form)
{
    if (!Form)
        return;
    if (!Form->Visible()) {
        // A hidden form that was last minimized would be shown minimized, so its stored state is
        // reset first. A visible maximized form keeps its size and is only raised.
        Form->SetWindowState(wsNormal);
        Form->Show();
    } else if (Form->WindowState() == wsMinimized) {
        Form->SetWindowState(wsNormal);
    }
    Form->BringToFront();
}
