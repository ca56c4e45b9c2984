#pragma once
// Forms, the application object and the screen.
//
// Application and Screen are the process-wide objects (never freed). A
// program (or a test) calls Application->Initialize() on its main thread
// first; it makes the QApplication when there is none, binds worker-thread
// Synchronize and posted-message exceptions to the application, and fixes
// the fonts the client names to ones the system has.
//
// A form is a top-level window. Its builder runs in the constructor or in
// FormCreate (OnCreate), which runs once after construction: create forms
// with NewForm<T>(...) or Application->CreateForm, or let the first Show
// run it. GUI thread only; PostMessage to Handle() from any thread.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/stringlist.h"
#include "platform/ui/controls.h"

class QEventLoop;
class QMenuBar;
class QTimer;
class TIcon;
class TMainMenu;

// Modal results.
using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;
inline constexpr TModalResult mrAll = 8;
inline constexpr TModalResult mrNoToAll = 9;
inline constexpr TModalResult mrYesToAll = 10;

enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
enum TPosition {
    poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter,
    poDesktopCenter, poMainFormCenter, poOwnerFormCenter
};
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
enum TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = TSet<TBorderIcon>;
enum TFormStateFlag { fsCreating, fsVisible, fsShowing, fsModal, fsCreatedMDIChild, fsActivated };
using TFormState = TSet<TFormStateFlag>;

using TCloseEvent = TEvent<TObject*, TCloseAction&>;
using TCloseQueryEvent = TEvent<TObject*, bool&>;

// ---------------------------------------------------------------- forms

class TCustomForm : public TWinControl {
public:
    explicit TCustomForm(TComponent* AOwner = nullptr);
    ~TCustomForm() override;

    // Runs OnCreate once (NewForm and CreateForm call it after the
    // constructor; Show and ShowModal call it when nobody did), then
    // Loaded of every control the form owns and of the form.
    void AfterConstruction();

    void Show();
    void Hide();
    void SetVisible(bool v) override;
    // Shows the form modally: other windows take no input until the form
    // sets ModalResult (or is closed, which gives mrCancel). Answers the
    // result and leaves the form hidden.
    TModalResult ShowModal();
    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult r);
    // Asks CloseQuery and OnClose, then hides, frees, minimises or keeps
    // the form as the close action says. Closing the main form ends the
    // application.
    void Close();
    virtual bool CloseQuery();
    // Frees the form once the messages now queued are handled.
    void Release();
    // Runs OnDestroy and frees the form at once. Use it (or Release)
    // rather than delete, so OnDestroy runs while the form is whole.
    void Free();

    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle s);
    TBorderIcons BorderIcons() const { return FBorderIcons; }
    void SetBorderIcons(TBorderIcons b);
    TFormStyle FormStyle() const { return FFormStyle; }
    void SetFormStyle(TFormStyle s);
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition p) { FPosition = p; }
    TWindowState WindowState() const;
    void SetWindowState(TWindowState s);
    TFormState FormState() const { return FFormState; }
    bool Active() const { return FActive; }
    bool KeyPreview() const { return FKeyPreview; }
    void SetKeyPreview(bool v) { FKeyPreview = v; }
    TWinControl* ActiveControl() const;
    void SetActiveControl(TWinControl* c);
    TIcon* Icon() { return FIcon.get(); }
    bool AlphaBlend() const { return FAlphaBlend; }
    void SetAlphaBlend(bool v);
    int AlphaBlendValue() const { return FAlphaBlendValue; }
    void SetAlphaBlendValue(int v);
    TCanvas* Canvas() { return FCanvas.get(); }
    // Brings the window to the front and activates it.
    void BringToFront();
    // How much wider and higher the window is on the screen than Width and
    // Height: the window manager's frame (borders and caption). Known once
    // the window has been shown; 0 before, and without a frame.
    TSize FrameExtent() const;
    // The window this one belongs to: it stays above it and leaves the
    // taskbar to it (the owner window of a dialog). nullptr: none.
    TCustomForm* PopupParent() const { return FPopupParent; }
    void SetPopupParent(TCustomForm* parent);
    // Asks the desktop to draw attention to the window (caption or
    // taskbar flashing); off stops it where the desktop allows.
    void Flash(bool on);
    // The menu bar above the client area (nullptr: none). The bar is built
    // from the menu's items; after changing them call SetMenu again.
    TMainMenu* Menu() const { return FMenu; }
    void SetMenu(TMainMenu* menu);
    TRect ClientRect() const override;
    TPoint ClientOffset() const override;
    // Places the form centred on the screen's work area or on another form.
    void CenterOnScreen();
    void CenterOnForm(TCustomForm* other);

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TNotifyEvent OnActivate;
    TNotifyEvent OnDeactivate;
    TNotifyEvent OnPaint;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;

protected:
    QWidget* CreateWidget() override;
    void InitWidget() override;
    void WndProc(TMessage& Message) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void PaintControl(TCanvas* canvas) override;
    void SetTextValue(const std::string& s) override;
    virtual void DoCreate();
    virtual void DoShow();
    virtual void DoHide();
    virtual void DoClose(TCloseAction& Action);
    virtual void Activate();
    virtual void Deactivate();
    virtual void Paint();
    void ApplyWindowFlags();
    void PlaceForShow();
    void LoadedComponents(TComponent* owner);

private:
    friend class TApplication;
    bool FCreated = false;
    TModalResult FModalResult = mrNone;
    TFormBorderStyle FBorderStyle = bsSizeable;
    TBorderIcons FBorderIcons = {biSystemMenu, biMinimize, biMaximize};
    TFormStyle FFormStyle = fsNormal;
    TPosition FPosition = poDesigned;
    TWindowState FWindowState = wsNormal;
    TFormState FFormState;
    bool FActive = false;
    bool FKeyPreview = false;
    bool FAlphaBlend = false;
    int FAlphaBlendValue = 255;
    TWinControl* FActiveControl = nullptr;
    std::unique_ptr<TIcon> FIcon;
    QEventLoop* FModalLoop = nullptr;
    bool FReleasing = false;
    TCustomForm* FPopupParent = nullptr;
    TMainMenu* FMenu = nullptr;
    QMenuBar* FMenuBar = nullptr;
    void PlaceMenuBar();
};

class TForm : public TCustomForm {
public:
    explicit TForm(TComponent* AOwner = nullptr) : TCustomForm(AOwner) {}
};

// Makes a form and runs its OnCreate.
template <class F, class... A>
F* NewForm(A&&... args)
{
    F* f = new F(std::forward<A>(args)...);
    f->AfterConstruction();
    return f;
}

// Presents a form to the user: a hidden one is shown in the normal state,
// a minimised one restored, and the form comes to the front.
void PresentForm(TCustomForm* Form);

// ---------------------------------------------------------------- hints

// The window that shows a control's hint. Descendants change its size and
// look (CalcHintRect, Paint) and how it appears (ActivateHint).
class THintWindow : public TCustomControl {
public:
    explicit THintWindow(TComponent* AOwner = nullptr);
    // The window's size for the hint, at most maxWidth wide, with (0, 0) at
    // the top-left.
    virtual TRect CalcHintRect(int MaxWidth, const std::string& AHint, void* AData);
    // Shows the hint in the rectangle (screen coordinates).
    virtual void ActivateHint(TRect ARect, const std::string& AHint);
    virtual void ReleaseHandle();

protected:
    QWidget* CreateWidget() override;
    void Paint() override;
};
using THintWindowClass = std::function<THintWindow*(TComponent* owner)>;

// What a hint about to show will look like; CM_HINTSHOW hands it to the
// control (LParam = THintInfo*) and OnShowHint to the application, which
// may change it. A non-zero answer to CM_HINTSHOW cancels the hint.
struct THintInfo {
    TControl* HintControl = nullptr;
    THintWindowClass HintWindowClass;  // empty: the application's
    TPoint HintPos;                    // screen position of the window
    int HintMaxWidth = 0;
    TColor HintColor = clInfoBk;
    TRect CursorRect;                  // hint stays while the mouse is inside (client)
    TPoint CursorPos;                  // client position of the mouse
    int ReshowTimeout = 0;             // ms; > 0 asks again after that time
    int HideTimeout = 0;               // ms; 0 = the application's HintHidePause
    std::string HintStr;
    void* HintData = nullptr;
};
using TShowHintEvent = TEvent<std::string&, bool&, THintInfo&>;

// ---------------------------------------------------------------- application

using TExceptionEvent = TEvent<TObject*, const std::exception&>;
// A key before any control sees it (Msg: WM_KEYDOWN with the virtual key in
// WParam); Handled stops it.
using TShortCutEvent = TEvent<TMessage&, bool&>;
using TIdleEvent = TEvent<TObject*, bool&>;

class TApplication : public TComponent {
public:
    explicit TApplication(TComponent* AOwner = nullptr);
    ~TApplication() override;

    // Makes the QApplication when there is none (with the given arguments
    // or a program name only), and binds Synchronize and the message layer's
    // exceptions to this object. Calling it again does nothing.
    void Initialize(int* argc = nullptr, char** argv = nullptr);
    bool Initialized() const { return FInitialized; }
    // Makes a form owned by the application and runs OnCreate; the first
    // form made so becomes the main form.
    template <class F>
    void CreateForm(F*& ref)
    {
        ref = new F(this);
        if (!FMainForm)
            FMainForm = ref;
        ref->AfterConstruction();
    }
    TCustomForm* MainForm() const { return FMainForm; }
    void SetMainForm(TCustomForm* f) { FMainForm = f; }
    bool ShowMainForm() const { return FShowMainForm; }
    void SetShowMainForm(bool v) { FShowMainForm = v; }

    // Shows the main form (unless ShowMainForm is off) and runs the event
    // loop until Terminate.
    void Run();
    // Handles every event now waiting and returns.
    void ProcessMessages();
    // Waits for one event and handles it (and the rest waiting).
    void HandleMessage();
    void Terminate();
    bool Terminated() const { return FTerminated; }
    // Forgets an earlier Terminate, so the loop can run again (tests that
    // end the application more than once in one process).
    void ResetTerminated() { FTerminated = false; }

    // The exception being handled (catch block) goes to OnException, or to
    // ShowException when none is set. Never raises.
    void HandleException(TObject* Sender);
    void HandleException(TObject* Sender, std::exception_ptr error);
    // Logs the message to stderr and, on a real display with dialogs on,
    // shows it in a message box.
    void ShowException(const std::exception& E);
    bool ShowExceptionDialogs() const { return FShowExceptionDialogs; }
    void SetShowExceptionDialogs(bool v) { FShowExceptionDialogs = v; }

    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& t);
    std::string ExeName() const;
    // The application's own window handle for messages.
    HWND Handle();
    bool Active() const;
    void Minimize();
    void Restore();
    void BringToFront();

    // Hints.
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& h);
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool v) { FShowHint = v; }
    int HintPause() const { return FHintPause; }
    void SetHintPause(int ms) { FHintPause = ms; }
    int HintHidePause() const { return FHintHidePause; }
    void SetHintHidePause(int ms) { FHintHidePause = ms; }
    TColor HintColor() const { return FHintColor; }
    void SetHintColor(TColor c) { FHintColor = c; }
    // What makes the hint window; empty makes a THintWindow. Setting it
    // frees the hint window made by the one before.
    const THintWindowClass& HintWindowClass() const { return FHintWindowClass; }
    void SetHintWindowClass(THintWindowClass cls);
    void CancelHint();
    // Shows the hint of the control under the mouse at once.
    void ActivateHint(TPoint CursorPos);
    THintWindow* HintWindow() const { return FHintWindow; }

    TExceptionEvent OnException;
    TShortCutEvent OnShortCut;
    TShowHintEvent OnShowHint;
    TNotifyEvent OnHint;
    TIdleEvent OnIdle;
    TNotifyEvent OnActivate;
    TNotifyEvent OnDeactivate;

    // Called by controls as the mouse enters and leaves them.
    void HintMouseEnter(TControl* c);
    void HintMouseLeave(TControl* c);
    void HintMouseDown();
    // Runs OnShortCut for a key going down; answers whether it was handled.
    bool IsShortCut(TMessage& Message);

private:
    void HintTimerFired();
    void ShowHintFor(TControl* c);
    void DoIdle();

    bool FInitialized = false;
    bool FTerminated = false;
    bool FShowMainForm = true;
    bool FShowExceptionDialogs = true;
    TCustomForm* FMainForm = nullptr;
    std::string FTitle;
    std::string FHint;
    bool FShowHint = true;
    int FHintPause = 500;
    int FHintHidePause = 2500;
    TColor FHintColor = clInfoBk;
    HWND FHandle = 0;
    TControl* FHintControl = nullptr;
    THintWindow* FHintWindow = nullptr;
    THintWindowClass FHintWindowClass;
    QTimer* FHintTimer = nullptr;
    QTimer* FHintHideTimer = nullptr;
    bool FInIdle = false;
    bool FHandlingException = false;
};

// ---------------------------------------------------------------- screen

struct TMonitor {
    int MonitorNum = 0;
    bool Primary = false;
    TRect BoundsRect;
    TRect WorkareaRect;
    int Left() const { return BoundsRect.Left; }
    int Top() const { return BoundsRect.Top; }
    int Width() const { return BoundsRect.Width(); }
    int Height() const { return BoundsRect.Height(); }
};

class TScreen : public TComponent {
public:
    explicit TScreen(TComponent* AOwner = nullptr);
    ~TScreen() override;

    int MonitorCount() const;
    // Monitor i (0 = primary); a copy. Out of range gives the primary.
    TMonitor Monitors(int i) const;
    // The monitor holding the point or the largest part of the rectangle;
    // the nearest (primary when none) otherwise.
    TMonitor MonitorFromPoint(TPoint p) const;
    TMonitor MonitorFromRect(const TRect& r) const;
    int Width() const;
    int Height() const;
    TRect DesktopRect() const;
    TRect WorkAreaRect() const;
    int WorkAreaLeft() const { return WorkAreaRect().Left; }
    int WorkAreaTop() const { return WorkAreaRect().Top; }
    int WorkAreaWidth() const { return WorkAreaRect().Width(); }
    int WorkAreaHeight() const { return WorkAreaRect().Height(); }
    int PixelsPerInch() const { return kScreenDpi; }

    TCustomForm* ActiveForm() const { return FActiveForm; }
    TWinControl* ActiveControl() const;
    // Forms in the order they were made.
    int FormCount() const { return int(FForms.size()); }
    TCustomForm* Forms(int i) const;

    // The application-wide cursor; crDefault lets each control show its own.
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor c);
    TFont* HintFont() { return FHintFont.get(); }
    TFont* MenuFont() { return FMenuFont.get(); }
    TFont* IconFont() { return FIconFont.get(); }
    // Names of the installed font families, sorted.
    TStringList* Fonts();

    TNotifyEvent OnActiveFormChange;

private:
    friend class TCustomForm;
    void AddForm(TCustomForm* f);
    void RemoveForm(TCustomForm* f);
    void SetActiveForm(TCustomForm* f);

    std::vector<TCustomForm*> FForms;
    TCustomForm* FActiveForm = nullptr;
    TCursor FCursor = crDefault;
    std::unique_ptr<TFont> FHintFont, FMenuFont, FIconFont;
    std::unique_ptr<TStringList> FFonts;
};

// The mouse pointer.
class TMouse {
public:
    TPoint CursorPos() const;
    void SetCursorPos(TPoint p);
    TControl* Capture() const { return GetCaptureControl(); }
    int DragThreshold() const { return 5; }
};

extern TApplication* const Application;
extern TScreen* const Screen;
extern TMouse* const Mouse;

// Whether visual styles draw the controls (off by default: the classic
// drawing). Both tests the client's controls make answer this one switch.
bool ThemeServicesEnabled();
bool ThemeServicesActive();
void SetVisualStyles(bool on);
