#pragma once
// Balloon hints: a speech-bubble window (a rounded body with a triangular
// stem pointing at a control) with an optional bold header, icon and close
// button. TWTBalloonHint shows one under a control, keeps it with the
// control's form while the form moves, hides it after a timeout, on its
// close button or when the form closes. TGlobalCtrl holds what all balloons
// share: the system icons, the sounds by icon kind and the switch that makes
// the application's tool tips balloons too.
//
// The balloon is a frameless tool window over the form (transient for it),
// shown without activation and shaped by a window region. It stays on top
// while the keyboard focus is in its form and sits just above the form
// otherwise.
//
// GUI thread only.

#include <memory>
#include <string>
#include <vector>

#include "SDK/gui/MessageHooks.h"
#include "platform/ui/forms.h"

class QTimer;

enum TWTIconKind { ikCustom, ikNone, ikApplication, ikError, ikInformation, ikQuestion, ikWarning };
enum TWTBalloonOption {
    boUseDefaultHeader, boUseDefaultIcon, boUseDefaultImageIndex, boShowCloseBtn,
    boCustomAnimation, boPlaySound
};
using TWTBalloonOptions = TSet<TWTBalloonOption>;
enum TWTApplicationHintOption { ahShowHeaderInHint, ahShowIconInHint, ahPlaySound };
using TWTApplicationHintOptions = TSet<TWTApplicationHintOption>;
// Where the balloon lies from the point its stem touches: Left extends to
// the left (stem near its right edge), Down lies below the point (stem on
// top).
enum TWTBalloonPosition { bpAuto, bpLeftDown, bpRightDown, bpLeftUp, bpRightUp };
enum TWTAnimationStyle {
    atNone, atSlide, atRoll, atRollHorNeg, atRollHorPos, atRollVerNeg, atRollVerPos,
    atSlideHorNeg, atSlideHorPos, atSlideVerNeg, atSlideVerPos, atCenter, atBlend
};

// ---------------------------------------------------------------- geometry

// The stem of a size class: small (neither header nor icon) 8 x 8 at 16
// pixels from the near side, large 16 x 16 at 15.
struct TBalloonStem {
    int Height = 8;
    int Width = 8;
    int Offset = 16;
};
TBalloonStem BalloonStemFor(bool large);

// Offset of a W x H balloon rectangle from the point its stem touches.
TPoint BalloonStemShift(TWTBalloonPosition pos, int w, int h, int stemOffset, int lift);
// The stem tip of a placed rectangle.
TPoint BalloonStemTip(TWTBalloonPosition pos, const TRect& r, int stemOffset);
// Pixels above the body: the stem height for the Down positions (and
// bpAuto), 0 for the Up ones.
int BalloonBodyTop(TWTBalloonPosition pos, int stemHeight);
bool BalloonIsDown(TWTBalloonPosition pos);

// Resolves bpAuto by the quarter of the work area the stem tip lies in;
// the rectangle (screen coordinates) moves with the position.
void BalloonResolveAuto(TRect& r, TWTBalloonPosition& pos, const TBalloonStem& stem, int lift,
                        const TRect& workArea);
// Flips the position at the work area's edges and moves the rectangle with
// it (bpAuto is resolved first).
void BalloonFitToWorkArea(TRect& r, TWTBalloonPosition& pos, const TBalloonStem& stem, int lift,
                          const TRect& workArea);
// The window's shape: the stem triangle and the rounded body.
TRegion BalloonRegion(TWTBalloonPosition pos, int w, int h, const TBalloonStem& stem);
// Moves the rectangle inside the monitor bounds (up, left, right, down).
TRect BalloonKeepInside(TRect r, const TRect& bounds);

// ---------------------------------------------------------------- windows

class TWTBalloonHint;

// What a balloon shows (the component's balloon data).
struct TWTBalloonData {
    TCustomForm* Form = nullptr;
    TPoint Point;  // form client coordinates; after showing, the balloon's top-left
    TPoint Tip;    // stem tip, form client coordinates
    std::string Header;
    std::string Text;
    TWTIconKind IconKind = ikNone;
    int ImageIndex = -1;
    int Timeout = 0;  // ms
    bool ShowCloseBtn = false;
    TWTAnimationStyle Animation = atNone;
    int AnimationTime = 0;  // ms
    int Lift = 0;           // the anchor control's height
};

// The balloon-shaped hint window; also the application's hint window while
// balloons serve as tool tips.
class TWTBalloonWindow : public THintWindow {
public:
    explicit TWTBalloonWindow(TComponent* AOwner = nullptr);
    ~TWTBalloonWindow() override;

    virtual void CalcHeaderRect(int MaxWidth, TRect& R);
    virtual void CalcTextRect(int MaxWidth, TRect& R);
    virtual void LoadDefaults(void* Data);
    TRect CalcHintRect(int MaxWidth, const std::string& AHint, void* AData) override;
    void ActivateHint(TRect ARect, const std::string& AHint) override;

    TWTBalloonPosition BalloonPosition() const { return FPosition; }
    int BodyTop() const { return FBodyTop; }
    int TextTop() const { return FTextTop; }
    const TBalloonStem& Stem() const { return FStem; }
    bool StayOnTop() const { return FStayOnTop; }
    // Puts the stem's shape on the window for its present size.
    void ApplyRegion();
    // Top-most (true) or directly above the owner form (false).
    void SetStayOnTop(bool on);

protected:
    QWidget* CreateWidget() override;
    void WndProc(TMessage& Message) override;
    void EraseBackground(TCanvas* canvas) override;
    void Paint() override;
    void FitToWorkArea(TRect& r);

    TWTBalloonPosition FPosition = bpAuto;
    int FBodyTop = 0;
    int FLift = 0;
    bool FShowIcon = false;
    bool FShowHeader = false;
    std::string FHeader;
    int FTextTop = 7;
    TBalloonStem FStem;
    int FIconWidth = 0;
    int FIconHeight = 0;
    bool FStayOnTop = false;
    TCustomForm* FOwnerForm = nullptr;  // the window it stays above
};

// The clickable balloon a TWTBalloonHint shows.
class TWTBalloonWindowEx : public TWTBalloonWindow {
public:
    explicit TWTBalloonWindowEx(TWTBalloonHint* AComponent);
    ~TWTBalloonWindowEx() override;

    void CalcHeaderRect(int MaxWidth, TRect& R) override;
    void LoadDefaults(void* Data) override;
    // Places and shows the balloon at the rectangle (screen coordinates).
    void ShowAt(TRect r);
    // The z-order of a shown balloon: top-most while the focus is in its
    // form, just above the form otherwise.
    void ApplyZOrder();
    void StopAnimation();
    bool Animating() const { return FAnimTimer != nullptr; }
    TWTAnimationStyle AnimationStyle() const { return FAnimationStyle; }
    // The close button's rectangle (client coordinates) and whether it is
    // pressed or under the mouse.
    TRect CloseBtnRect() const { return FCloseBtnRect; }
    bool CloseBtnPushed() const { return FCloseBtnPushed; }
    bool CloseBtnHot() const { return FCloseBtnHot; }
    TCustomForm* OwnerForm() const { return FOwnerForm; }
    // The part of the balloon the last animation step revealed.
    TRect AnimationReveal() const { return FAnimReveal; }

protected:
    void WndProc(TMessage& Message) override;
    void Paint() override;

private:
    void StartAnimation(const TRect& target);
    void AnimationStep();

    TWTBalloonHint* FComponent;
    TRect FCloseBtnRect;
    bool FCloseBtnPushed = false;
    bool FCloseBtnHot = false;
    int FImageIndex = -1;
    TWTIconKind FIconKind = ikNone;
    int FAnimationTime = 0;
    TWTAnimationStyle FAnimationStyle = atNone;
    bool FShowCloseBtn = false;
    bool FOwnedByApplication = false;
    QTimer* FAnimTimer = nullptr;
    TRect FAnimTarget;
    int FAnimStep = 0;
    TRect FAnimReveal;
    bool FSuppressClick = false;
    friend class TWTBalloonHint;
};

// ---------------------------------------------------------------- component

using TWTCloseBtnClickEvent = TEvent<TObject*, bool&>;

class TWTBalloonHint : public TComponent {
public:
    explicit TWTBalloonHint(TComponent* AOwner = nullptr);
    ~TWTBalloonHint() override;

    // Shows the balloon under the control (nothing without one) with the
    // text and header, hiding after timeout ms (0: stays).
    void ShowBalloon(TControl* Control, const std::string& Text, const std::string& Header,
                     int Timeout);
    void HideBalloon();
    bool Shown() const { return FShown; }

    TWTAnimationStyle CustomAnimationStyle = atBlend;
    int CustomAnimationTime = 100;
    TWTBalloonPosition DefaultBalloonPosition = bpAuto;
    int DefaultImageIndex = -1;
    std::string DefaultHeader;
    TWTIconKind DefaultIcon = ikInformation;
    TWTApplicationHintOptions ApplicationHintOptions = {ahShowHeaderInHint, ahShowIconInHint};

    TImageList* Images() const { return FImages; }
    void SetImages(TImageList* list);
    TWTBalloonOptions Options() const { return FOptions; }
    void SetOptions(TWTBalloonOptions o) { FOptions = o; }
    bool UseBalloonAsApplicationHint() const;
    void SetUseBalloonAsApplicationHint(bool on);

    TNotifyEvent OnBalloonClick;
    TNotifyEvent OnClose;
    TNotifyEvent OnDblClick;
    TWTCloseBtnClickEvent OnCloseBtnClick;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;

    TWTBalloonWindowEx* BalloonWindow() const { return FWindow; }
    const TWTBalloonData& Data() const { return FData; }
    // The hidden window of the hide timer (timer id 1), 0 before the first
    // timeout.
    HWND TimerWindow() const { return FTimerWnd; }

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    friend class TWTBalloonWindowEx;
    void ShowAtControl(TControl* control);
    void DoShow();
    void FormHook(THookComponent*, TComponent*, const THookContinuation& next, TMessage& message,
                  int index);
    void TimerProc(TMessage& message);
    void WindowMouseDown(TObject*, TMouseButton b, TShiftState s, int x, int y);
    void WindowMouseUp(TObject*, TMouseButton b, TShiftState s, int x, int y);
    void WindowMouseMove(TObject*, TShiftState s, int x, int y);
    void WindowClick(TObject*);
    void WindowDblClick(TObject*);
    TPoint FormToScreen(TPoint p) const;
    TPoint ScreenToForm(TPoint p) const;

    TWTBalloonWindowEx* FWindow = nullptr;  // owned
    bool FShown = false;
    TWTBalloonData FData;
    TCustomForm* FHookedForm = nullptr;
    TImageList* FImages = nullptr;
    TWTBalloonOptions FOptions = {boShowCloseBtn};
    HWND FTimerWnd = 0;
    bool FTimerRunning = false;
};

// ---------------------------------------------------------------- shared

class TGlobalCtrl : public TComponent {
public:
    TGlobalCtrl();
    ~TGlobalCtrl() override;

    void RegisterHint(TWTBalloonHint* hint);
    void UnregisterHint(TWTBalloonHint* hint);
    TWTBalloonHint* ApplicationHintComponent();
    bool UseBalloonAsApplicationHint() const { return FUseBalloon; }
    void SetUseBalloonAsApplicationHint(bool on);
    // Plays the kind's sound; Linux has no per-user event sounds, so the
    // paths stay empty and nothing plays.
    void PlayKindSound(TWTIconKind kind);
    const std::string& SoundPath(TWTIconKind kind) const { return FSounds[size_t(kind)]; }
    // Sizes and draws the kind's icon; ikCustom takes the picture from
    // images (the application hint component's when nullptr).
    TSize KindIconSize(TWTIconKind kind, int imageIndex, TImageList* images = nullptr);
    void DrawKindIcon(TCanvas* canvas, int x, TColor background, int imageIndex, TWTIconKind kind,
                      int y, TImageList* images = nullptr);
    TImageList* SystemIcons() { return FIcons; }
    int RegisteredCount() const { return int(FHints.size()); }

private:
    void LoadIcons();
    std::vector<TWTBalloonHint*> FHints;
    TImageList* FIcons = nullptr;  // owned
    std::string FSounds[7];
    THintWindowClass FSavedHintClass;
    bool FUseBalloon = false;
    TWTBalloonHint* FOwnHint = nullptr;
};

// The process's TGlobalCtrl, made on first call.
TGlobalCtrl* GetGlobalCtrl();
// The process's TGlobalCtrl, or nullptr when none was made.
TGlobalCtrl* GlobalCtrlIfAny();
