#pragma once
// The control hierarchy of the window layer: TControl, TWinControl,
// TGraphicControl and TCustomControl over QWidget, with the VCL's geometry,
// alignment, colours and fonts, numbered messages, mouse, keyboard, focus,
// capture and in-process drag and drop.
//
// Every control has one QWidget, made when it is first needed (a parent is
// set, a size is asked for the screen, a handle is asked). Until then the
// control keeps its state in its own fields, so constructors may set any
// property. Qt's input and paint events reach the control as numbered
// messages through WindowProc, which may be replaced (window hooks chain
// over it) and which ends in WndProc: a control handles a message by
// overriding WndProc and calling the inherited one for the rest. A message
// that reaches DefaultHandler goes on to the Qt widget's own handling.
//
// An exception thrown by any handler while Qt delivers an event goes to
// Application->HandleException and no further.
//
// GUI thread only. Worker threads post messages to a control's Handle.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/object.h"
#include "platform/msg/msg.h"
#include "platform/ui/graphics.h"
#include "platform/ui/messages.h"
#include "platform/ui/types.h"

class QWidget;
class QEvent;
class TWinControl;
class TCustomForm;
class TPopupMenu;
class TControlLink;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
enum TAnchorKind { akLeft, akTop, akRight, akBottom };
using TAnchors = TSet<TAnchorKind>;
enum TMouseButton { mbLeft, mbRight, mbMiddle };
enum TShiftStateFlag { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateFlag>;
enum TDragMode { dmManual, dmAutomatic };
enum TDragState { dsDragEnter, dsDragLeave, dsDragMove };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TVerticalAlignment { taAlignTop, taAlignBottom, taVerticalCenter };
enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
using TBorderStyle = TFormBorderStyle;

enum TControlStyleFlag {
    csAcceptsControls, csCaptureMouse, csDesignInteractive, csClickEvents, csFramed,
    csSetCaption, csOpaque, csDoubleClicks, csFixedWidth, csFixedHeight, csNoDesignVisible,
    csReplicatable, csNoStdEvents, csDisplayDragImage, csReflector, csActionClient, csMenuEvents
};
using TControlStyle = TSet<TControlStyleFlag>;
enum TControlStateFlag {
    csLButtonDown, csClicked, csPalette, csReadingState, csAlignmentNeeded, csFocusing,
    csCreating, csPaintCopy, csCustomPaint, csDestroyingHandle, csDocking
};
using TControlState = TSet<TControlStateFlag>;

// Cursor numbers.
using TCursor = int;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crNone = -1;
inline constexpr TCursor crArrow = -2;
inline constexpr TCursor crCross = -3;
inline constexpr TCursor crIBeam = -4;
inline constexpr TCursor crSizeNESW = -6;
inline constexpr TCursor crSizeNS = -7;
inline constexpr TCursor crSizeNWSE = -8;
inline constexpr TCursor crSizeWE = -9;
inline constexpr TCursor crUpArrow = -10;
inline constexpr TCursor crHourGlass = -11;
inline constexpr TCursor crDrag = -12;
inline constexpr TCursor crNoDrop = -13;
inline constexpr TCursor crHSplit = -14;
inline constexpr TCursor crVSplit = -15;
inline constexpr TCursor crMultiDrag = -16;
inline constexpr TCursor crNo = -18;
inline constexpr TCursor crAppStart = -19;
inline constexpr TCursor crHelp = -20;
inline constexpr TCursor crHandPoint = -21;
inline constexpr TCursor crSizeAll = -22;

class TControl;
using TMouseEvent = TEvent<TObject*, TMouseButton, TShiftState, int, int>;
using TMouseMoveEvent = TEvent<TObject*, TShiftState, int, int>;
using TMouseWheelEvent = TEvent<TObject*, TShiftState, int, TPoint, bool&>;
using TKeyEvent = TEvent<TObject*, uint16_t&, TShiftState>;
using TKeyPressEvent = TEvent<TObject*, char&>;
using TDragOverEvent = TEvent<TObject*, TObject*, int, int, TDragState, bool&>;
using TDragDropEvent = TEvent<TObject*, TObject*, int, int>;
using TStartDragEvent = TEvent<TObject*, TObject*&>;
using TEndDragEvent = TEvent<TObject*, TObject*, int, int>;
using TContextPopupEvent = TEvent<TObject*, TPoint, bool&>;

// ---------------------------------------------------------------- TControl

// The limits of a control's size, in pixels (0: no limit). The control
// keeps its width and height within them whenever it is sized; a window
// also hands them to the window manager (Qt's minimum and maximum size),
// so the user cannot drag it smaller or larger either.
class TSizeConstraints {
public:
    explicit TSizeConstraints(TControl* Control) : FControl(Control) {}
    int MinWidth() const { return FMinWidth; }
    int MinHeight() const { return FMinHeight; }
    int MaxWidth() const { return FMaxWidth; }
    int MaxHeight() const { return FMaxHeight; }
    void SetMinWidth(int v) { Set(FMinWidth, v); }
    void SetMinHeight(int v) { Set(FMinHeight, v); }
    void SetMaxWidth(int v) { Set(FMaxWidth, v); }
    void SetMaxHeight(int v) { Set(FMaxHeight, v); }
    // The size brought within the limits (a maximum below the minimum
    // gives way to the minimum).
    void Constrain(int& Width, int& Height) const;

private:
    void Set(int& Field, int Value);
    TControl* FControl;
    int FMinWidth = 0, FMinHeight = 0, FMaxWidth = 0, FMaxHeight = 0;
};

class TControl : public TComponent {
public:
    explicit TControl(TComponent* AOwner = nullptr);
    ~TControl() override;

    // ---- hierarchy and geometry (pixels, relative to the parent's client
    // area; a form's are screen coordinates)
    TWinControl* Parent() const { return FParent; }
    virtual void SetParent(TWinControl* AParent);
    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int v) { SetBounds(v, FTop, FWidth, FHeight); }
    void SetTop(int v) { SetBounds(FLeft, v, FWidth, FHeight); }
    void SetWidth(int v) { SetBounds(FLeft, FTop, v, FHeight); }
    void SetHeight(int v) { SetBounds(FLeft, FTop, FWidth, v); }
    // Moves and sizes at once; the parent realigns its aligned controls,
    // a resized windowed control realigns its own, and the control gets
    // WM_MOVE / WM_SIZE (Resize, OnResize).
    virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    TRect BoundsRect() const { return Bounds(FLeft, FTop, FWidth, FHeight); }
    void SetBoundsRect(const TRect& r) { SetBounds(r.Left, r.Top, r.Width(), r.Height()); }
    // The client area in the control's own coordinates: (0, 0, width,
    // height) less any border the control has.
    virtual TRect ClientRect() const;
    int ClientWidth() const { return ClientRect().Width(); }
    int ClientHeight() const { return ClientRect().Height(); }
    void SetClientWidth(int v);
    void SetClientHeight(int v);
    TPoint ClientOrigin() const;  // screen position of the client's (0, 0)
    TPoint ClientToScreen(TPoint p) const;
    TPoint ScreenToClient(TPoint p) const;
    // The form the control sits on (itself for a form), or nullptr.
    TCustomForm* GetParentForm() const;
    // Tells the form's active control, when it is another control, that
    // this one took the mouse (CM_CANCELMODE with this control as LParam):
    // what the active control has dropped down closes. Run by a left or
    // right press.
    void SendCancelMode();

    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign a);
    TAnchors Anchors() const { return FAnchors; }
    void SetAnchors(TAnchors a);
    // The limits of the control's size.
    TSizeConstraints* Constraints() const { return FConstraints.get(); }

    // ---- state
    bool Visible() const { return FVisible; }
    virtual void SetVisible(bool v);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Visible on the screen: it and all its parents are visible.
    bool Showing() const;
    bool Enabled() const { return FEnabled; }
    virtual void SetEnabled(bool v);
    TColor Color() const { return FColor; }
    void SetColor(TColor c);
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool v);
    TFont* Font() const { return FFont.get(); }
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool v);
    // Caption and Text are the same text (windows-1251).
    std::string Caption() const { return GetTextValue(); }
    void SetCaption(const std::string& s) { SetTextValue(s); }
    std::string Text() const { return GetTextValue(); }
    void SetText(const std::string& s) { SetTextValue(s); }
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& s) { FHint = s; }
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool v);
    bool ParentShowHint() const { return FParentShowHint; }
    void SetParentShowHint(bool v);
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor c);
    intptr_t Tag() const { return FTag; }
    void SetTag(intptr_t t) { FTag = t; }
    TPopupMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(TPopupMenu* m);
    TControlStyle ControlStyle() const { return FControlStyle; }
    void SetControlStyle(TControlStyle s) { FControlStyle = s; }
    TControlState ControlState() const { return FControlState; }
    void SetControlState(TControlState s) { FControlState = s; }
    TDragMode DragMode() const { return FDragMode; }
    void SetDragMode(TDragMode m) { FDragMode = m; }

    // ---- painting
    void Invalidate();
    void InvalidateRect(const TRect& r);
    // Repaints at once (Repaint) or paints what is invalid now (Update).
    virtual void Repaint();
    void Update();
    // Paints the control (without its children) into the canvas with its
    // top-left at (x, y), as for a copy of its background.
    void PaintTo(TCanvas* canvas, int x, int y);
    // Brings the control above or below its siblings.
    void BringToFront();
    void SendToBack();

    // ---- messages
    // The control's procedure; starts as WndProc. Replacing it chains a
    // hook: save the old value and call it for messages passed on.
    TWndMethod WindowProc;
    // Sends a message to WindowProc at once and answers its result.
    LRESULT Perform(uint32_t Msg, WPARAM WParam = 0, LPARAM LParam = 0);

    // ---- mouse and drag
    bool MouseCapture() const;
    void SetMouseCapture(bool on);
    // Starts dragging this control: at once, or after the mouse moved
    // Threshold pixels (-1: the system's distance) with the button down.
    void BeginDrag(bool Immediate, int Threshold = -1);
    void EndDrag(bool Drop);
    bool Dragging() const;

    // ---- events
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnResize;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    TMouseWheelEvent OnMouseWheel;
    TDragOverEvent OnDragOver;
    TDragDropEvent OnDragDrop;
    TStartDragEvent OnStartDrag;
    TEndDragEvent OnEndDrag;
    TContextPopupEvent OnContextPopup;

    // The Qt widget, made on first call. Owned by the control.
    QWidget* Widget();
    bool WidgetAllocated() const { return FWidget != nullptr; }
    // The control behind a widget (one of ours), or nullptr.
    static TControl* FromWidget(QWidget* w);
    // Qt event entry (called by the widget); answers true when the event
    // was handled and the widget's own handling must not run. A scroll
    // area's mouse input arrives through its viewport (fromViewport): the
    // viewport then does its own handling unless the control kept it.
    bool HandleQtEvent(QEvent* e, bool fromViewport = false);

    // Click as the user's click does: OnClick.
    virtual void Click();

    // The form's builder has finished: every control it made has its
    // properties. A form calls it once, after OnCreate, for each control
    // it owns (controls made later in code never get it).
    virtual void Loaded() {}

protected:
    // Makes the control's widget; the base makes a plain widget that
    // paints through WM_ERASEBKGND and WM_PAINT. Subclasses wrapping a Qt
    // widget return it (made with TQtBridge, see qtbridge.h).
    virtual QWidget* CreateWidget();
    // Pushes the control's state into a new widget; subclasses call the
    // inherited one and push their own.
    virtual void InitWidget();
    // Whether painting is ours (WM_ERASEBKGND, WM_PAINT) rather than the
    // Qt widget's own.
    virtual bool OwnsPaint() const { return true; }

    virtual void WndProc(TMessage& Message);
    // Unhandled messages end here; input messages then go on to the Qt
    // widget's own handling.
    virtual void DefaultHandler(TMessage& Message);

    virtual std::string GetTextValue() const { return FText; }
    virtual void SetTextValue(const std::string& s);

    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseMove(TShiftState Shift, int X, int Y);
    virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos);
    virtual void DblClick();
    virtual void MouseEnter();
    virtual void MouseLeave();
    virtual void Resize();
    virtual void DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept);
    virtual void DragDrop(TObject* Source, int X, int Y);
    virtual void DoStartDrag(TObject*& DragObject);
    virtual void DoEndDrag(TObject* Target, int X, int Y);
    virtual void DoContextPopup(TPoint MousePos, bool& Handled);
    // Painting of the erase and paint messages; the base erases with
    // Color (unless csOpaque) and paints nothing.
    virtual void EraseBackground(TCanvas* canvas);
    virtual void PaintControl(TCanvas* canvas);
    // A property changed; the base repaints. Subclasses wrapping a Qt
    // widget push the new value there.
    virtual void FontChanged();
    virtual void ColorChanged();
    virtual void EnabledChanged();
    virtual void TextChanged();
    virtual void VisibleChanged();

    void Notification(TComponent* AComponent, TOperation Operation) override;
    // The widget geometry follows the fields.
    void UpdateWidgetBounds();
    // The constraints changed: the size is brought within them, and a
    // window's widget takes them as its minimum and maximum size.
    friend class TSizeConstraints;
    virtual void ConstraintsChanged();
    void ApplyWidgetConstraints();
    void RequestAlign();
    // The parent's colour or font changed and this control follows it.
    void ParentFontChanged();
    void ParentColorChanged();

    TWinControl* FParent = nullptr;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    TAlign FAlign = alNone;
    TAnchors FAnchors = {akLeft, akTop};
    bool FVisible = true;
    bool FEnabled = true;
    TColor FColor = clBtnFace;
    bool FParentColor = false;
    std::unique_ptr<TFont> FFont;
    bool FParentFont = true;
    std::string FText;
    std::string FHint;
    bool FShowHint = false;
    bool FParentShowHint = true;
    TCursor FCursor = crDefault;
    intptr_t FTag = 0;
    TPopupMenu* FPopupMenu = nullptr;
    TControlStyle FControlStyle = {csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks};
    TControlState FControlState;
    TDragMode FDragMode = dmManual;
    QWidget* FWidget = nullptr;
    bool FMouseInside = false;
    // The canvas paint messages draw on (made with the control).
    std::unique_ptr<TCanvas> FCanvas;
    std::unique_ptr<TSizeConstraints> FConstraints;

private:
    friend class TWinControl;
    friend class TDragManager;
    void FontChangedEvent(TObject*);
    bool DispatchQtEvent(QEvent* e);
    bool DispatchMouse(QEvent* e);
    bool DispatchKey(QEvent* e);
    bool PassOnWithoutPropagation(QEvent* e);
    // Sends the message to WindowProc; answers whether it reached
    // DefaultHandler (the Qt widget's own handling is then to run).
    bool PerformPassesOn(TMessage& m);
    void PaintEvent(QEvent* e);
    bool FPassToQt = false;  // set by DefaultHandler for the current Qt event
    bool FFromViewport = false;
};

// ---------------------------------------------------------------- scroll bars

inline constexpr int SB_HORZ = 0;
inline constexpr int SB_VERT = 1;
// WM_HSCROLL / WM_VSCROLL codes (low word of WParam; the high word holds
// the position for SB_THUMBPOSITION and SB_THUMBTRACK).
inline constexpr uint32_t SB_LINEUP = 0;
inline constexpr uint32_t SB_LINELEFT = 0;
inline constexpr uint32_t SB_LINEDOWN = 1;
inline constexpr uint32_t SB_LINERIGHT = 1;
inline constexpr uint32_t SB_PAGEUP = 2;
inline constexpr uint32_t SB_PAGELEFT = 2;
inline constexpr uint32_t SB_PAGEDOWN = 3;
inline constexpr uint32_t SB_PAGERIGHT = 3;
inline constexpr uint32_t SB_THUMBPOSITION = 4;
inline constexpr uint32_t SB_THUMBTRACK = 5;
inline constexpr uint32_t SB_TOP = 6;
inline constexpr uint32_t SB_BOTTOM = 7;
inline constexpr uint32_t SB_ENDSCROLL = 8;
inline constexpr uint32_t SIF_RANGE = 0x1;
inline constexpr uint32_t SIF_PAGE = 0x2;
inline constexpr uint32_t SIF_POS = 0x4;
inline constexpr uint32_t SIF_DISABLENOSCROLL = 0x8;
inline constexpr uint32_t SIF_TRACKPOS = 0x10;
inline constexpr uint32_t SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

struct TScrollInfo {
    uint32_t fMask = 0;
    int nMin = 0;
    int nMax = 0;
    uint32_t nPage = 0;
    int nPos = 0;
    int nTrackPos = 0;
};

// System sizes the client's layout code asks for.
inline constexpr int SM_CXVSCROLL = 2;
inline constexpr int SM_CYHSCROLL = 3;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXEDGE = 45;
inline constexpr int SM_CYEDGE = 46;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CYCURSOR = 14;
inline constexpr int SM_CXDRAG = 68;
inline constexpr int SM_CYDRAG = 69;
// The classic values at 96 dpi (scroll bar 17, caption 18, icons 32 and
// 16, cursor 32, drag distance 4).
int GetSystemMetrics(int index);

// ---------------------------------------------------------------- TWinControl

// A control that holds child controls, takes the keyboard focus and has a
// window handle (an HWND of platform/msg) to which any thread may post.
class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* AOwner = nullptr);
    ~TWinControl() override;

    int ControlCount() const { return int(FControls.size()); }
    TControl* Controls(int i) const;
    // Whether c is this control or lies inside it (1), or not (0).
    int ContainsControl(TControl* c) const;

    // Aligns the aligned children into the client area less
    // AdjustClientRect, in the order top, bottom, left, right, client; the
    // controls of one kind by their position (for alBottom and alRight the
    // outermost first).
    void Realign();
    void DisableAlign();
    void EnableAlign();

    // Window handle for numbered messages and timers; made on first use.
    HWND Handle();
    bool HandleAllocated() const { return FHandle != 0; }
    void HandleNeeded() { Handle(); }
    // The control with this handle, or nullptr.
    static TWinControl* FindControl(HWND h);

    // ---- focus
    bool TabStop() const { return FTabStop; }
    void SetTabStop(bool v);
    int TabOrder() const { return FTabOrder; }
    void SetTabOrder(int v) { FTabOrder = v; }
    virtual bool CanFocus() const;
    bool Focused() const;
    virtual void SetFocus();
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TKeyPressEvent OnKeyPress;

    // Keyboard handling, called for WM_KEYDOWN / WM_KEYUP / WM_CHAR. Setting
    // Key to 0 stops the key: neither the Qt widget nor anyone else sees it.
    virtual void KeyDown(uint16_t& Key, TShiftState Shift);
    virtual void KeyUp(uint16_t& Key, TShiftState Shift);
    virtual void KeyPress(char& Key);

    // Paints the control with its children into the canvas at (x, y).
    void PaintWithChildren(TCanvas* canvas, int x, int y);
    // Shapes the window (clicks outside the region go through, nothing is
    // drawn there); nullptr makes it rectangular again.
    void SetWindowRegion(const TRegion* region);

    // The window's own scroll bars, as the system's: a bar shows when its
    // range is larger than its page (or always with SIF_DISABLENOSCROLL)
    // and takes its width from the client area. User actions arrive as
    // WM_VSCROLL / WM_HSCROLL; the position moves only when the control
    // sets it (except while the thumb is dragged). Answers the position.
    int SetScrollInfo(int bar, const TScrollInfo& info, bool redraw = true);
    bool GetScrollInfo(int bar, TScrollInfo& info) const;
    void ShowScrollBar(int bar, bool show);
    bool ScrollBarVisible(int bar) const;
    TRect ClientRect() const override;
    // Where the client area starts inside the widget (below a form's menu
    // bar); children and painting are placed relative to it.
    virtual TPoint ClientOffset() const { return {0, 0}; }

protected:
    friend class TControl;
    virtual void AdjustClientRect(TRect& Rect);
    virtual void AlignControls(TControl* AControl, TRect& Rect);
    virtual void DoEnter();
    virtual void DoExit();
    void WndProc(TMessage& Message) override;
    void InitWidget() override;
    void InsertControl(TControl* c);
    void RemoveControl(TControl* c);
    // The client area changed size: anchored children follow, aligned
    // children realign.
    void ClientResized(int oldW, int oldH);

    void UpdateScrollBars();
    // Puts the made scroll bars along the right and bottom edges.
    void PlaceScrollBars();
    // The children's widgets follow a change of ClientOffset.
    void UpdateChildrenBounds();
    struct ScrollState {
        TScrollInfo info;
        bool visible = false;
        bool forced = false;  // shown by ShowScrollBar or SIF_DISABLENOSCROLL
        QWidget* bar = nullptr;  // a QScrollBar child, made on first need
    };
    ScrollState FScroll[2];

    std::vector<TControl*> FControls;  // not owned; in z-order, bottom first
    bool FTabStop = false;
    int FTabOrder = -1;
    int FAlignLevel = 0;
    bool FAlignPending = false;
    HWND FHandle = 0;
};

// ---------------------------------------------------------------- painted controls

// A control without children that the program paints (Paint on Canvas).
// It does not take the focus.
class TGraphicControl : public TControl {
public:
    explicit TGraphicControl(TComponent* AOwner = nullptr);
    ~TGraphicControl() override;
    TCanvas* Canvas() { return FCanvas.get(); }

protected:
    virtual void Paint() {}
    void PaintControl(TCanvas* canvas) override;
    void InitWidget() override;
};

// A windowed control that the program paints (Paint on Canvas).
class TCustomControl : public TWinControl {
public:
    explicit TCustomControl(TComponent* AOwner = nullptr);
    ~TCustomControl() override;
    TCanvas* Canvas() { return FCanvas.get(); }

protected:
    virtual void Paint() {}
    void PaintControl(TCanvas* canvas) override;
};

// ---------------------------------------------------------------- helpers

// Runs a handler for Qt (a signal, an event, a paint): an exception it
// throws goes to Application->HandleException with Sender, never into Qt.
void CallHandler(TObject* Sender, const std::function<void()>& f);
// The shift state of Qt modifiers and buttons.
TShiftState KeyboardShiftState();
// The VCL virtual key of a Qt key code (0 when it has none).
uint16_t QtKeyToVirtualKey(int qtKey);
// The control under the mouse pointer, or nullptr.
TControl* FindDragTarget(TPoint screenPos);
// The control holding the mouse capture, or nullptr.
TControl* GetCaptureControl();
// The hint a control shows: its own or, through ParentShowHint, its
// parents' decision.
bool EffectiveShowHint(const TControl* c);

// State of a key or mouse button now: the high bit (value < 0) when it is
// down. Only the modifier keys and mouse buttons are known; other keys
// answer 0.
int16_t GetKeyState(int vk);
inline int16_t GetAsyncKeyState(int vk) { return GetKeyState(vk); }
bool GetCursorPos(TPoint& p);

// Window operations by handle, for code that keeps handles (a handle that
// names no control, or one that is not a window, answers false / 0).
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
bool ShowWindow(HWND wnd, int cmd);
bool IsWindowVisible(HWND wnd);
bool IsIconic(HWND wnd);
bool IsZoomed(HWND wnd);
bool SetForegroundWindow(HWND wnd);
// The handle of the active window's form, 0 when none of ours is active.
HWND GetForegroundWindow();
