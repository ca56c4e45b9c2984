#pragma once
// Components without a window of their own that give a form extra window
// behaviour through a hook on its window procedure: an extra caption button
// (state only: the window manager draws the caption), the activation handed
// back when the form closes, attention flashing, and translucency while the
// form is neither active nor under the mouse. With the window functions
// they share: showing a form quietly or in front, raising without
// activation, and the next window of another program.
//
// The desktop window manager's composition calls of other systems are not
// available here: those functions answer false or 0.
//
// GUI thread only.

#include <string>

#include "SDK/gui/MessageHooks.h"
#include "platform/ui/desktop.h"
#include "platform/ui/forms.h"

class QTimer;

// Posted to the form when its extra caption button is clicked.
inline constexpr uint32_t WM_ADDBTN_CLICKED = 1135;

bool IsWindowsVistaOrLater();
bool IsDwmCompositionEnabled();
bool DwmDefWindowProcSafe(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
long DwmSetWindowAttributeSafe(HWND wnd, uint32_t attribute, const void* value, uint32_t size);

// Shows the form: quietly (without taking the activation; a minimised form
// is restored in place) or in front (restored, shown, activated).
void PresentForm(TCustomForm* form, bool quietly);
bool IsTopMost(TCustomForm* form);
// Puts the form on top of the stack, shown and not resized, moved to (x, y)
// unless either is -1, activated only when asked.
void RaiseWindow(TCustomForm* form, bool activate, int x, int y);
// The first window below the form, in stacking order, of another program
// that is visible and has a title; 0 and an empty title when none.
TDesktopWindow FindNextAppWindow(TCustomForm* form, std::string& title);

// The extra small caption button left of the close button. The window
// manager draws the caption, so the button is not drawn; its rectangle,
// state and click message are kept for the code that uses it.
class TAddBtnController : public TComponent {
public:
    explicit TAddBtnController(TComponent* AOwner = nullptr);
    ~TAddBtnController() override;
    TCustomForm* Form() const { return FForm; }
    void SetForm(TCustomForm* form);
    bool ButtonShown() const { return FShown; }
    void SetButtonShown(bool shown);
    uint8_t Flags() const { return FFlags; }  // 1 pressed, 2 hot, 4 caption active
    void SetFlags(uint8_t flags);
    TRect ButtonRect() const { return FRect; }
    // One small-button width left of the close button, window coordinates.
    void CalcButtonRect();
    void DrawButton() {}
    // The caption's press and release at a window point: a release inside
    // after a press inside posts WM_ADDBTN_CLICKED.
    void ButtonDown(TPoint p);
    void ButtonUp(TPoint p);
    void ButtonMove(TPoint p);
    static constexpr int kSmallCaptionButton = 16;
    static constexpr int kSizingFrame = 4;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void Hook(THookComponent*, TComponent*, const THookContinuation& next, TMessage& m, int index);
    TCustomForm* FForm = nullptr;
    TRect FRect = {-1, -1, -1, -1};
    bool FShown = false;
    uint8_t FFlags = 0;
};

// Hands the activation back, when the form closes, to the window that was
// active before it (or the next window of another program).
class TFocusController : public TComponent {
public:
    explicit TFocusController(TComponent* AOwner = nullptr);
    ~TFocusController() override;
    TCustomForm* Form() const { return FForm; }
    void SetForm(TCustomForm* form);
    void RestorePreviousFocus();
    TDesktopWindow PreviousWindow() const { return FPrevious; }

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void Hook(THookComponent*, TComponent*, const THookContinuation& next, TMessage& m, int index);
    TCustomForm* FForm = nullptr;
    TDesktopWindow FPrevious = 0;
};

// Flashes the form (the urgency hint) until told to stop; the request is
// renewed every 24 hours.
class TBlinkingController : public TComponent {
public:
    explicit TBlinkingController(TComponent* AOwner = nullptr);
    ~TBlinkingController() override;
    bool Blinking() const { return FBlinking; }
    void SetBlinking(bool on);
    bool LeaveForegroundFirst = true;
    void Flash(bool on);
    QTimer* RefreshTimer() const { return FTimer; }
    int FlashRequests() const { return FFlashRequests; }

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void TimerFired();
    TCustomForm* FForm = nullptr;
    bool FBlinking = false;
    QTimer* FTimer = nullptr;
    int FFlashRequests = 0;
};

// Makes its owner form translucent at InactiveOpacity while it is neither
// active nor under the mouse, at ActiveOpacity otherwise.
class TTransparencyController : public TComponent {
public:
    explicit TTransparencyController(TComponent* AOwner = nullptr);
    ~TTransparencyController() override;
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool on);
    int ActiveOpacity() const { return FActiveOpacity; }
    void SetActiveOpacity(int percent);
    int InactiveOpacity() const { return FInactiveOpacity; }
    void SetInactiveOpacity(int percent);
    bool IsHovered() const;
    void ApplyOpacity(bool deactivating);
    void HoverTimerFired();
    QTimer* HoverTimer() const { return FHover; }

private:
    TCustomForm* OwnerForm() const;
    void Hook(THookComponent*, TComponent*, const THookContinuation& next, TMessage& m, int index);
    QTimer* FHover = nullptr;
    bool FEnabled = false;
    int FActiveOpacity = 100;
    int FInactiveOpacity = 100;
    bool FDestroying = false;
};
