#pragma once
// Brings a form that lives at the left or right side of the screen forward
// while the user pushes the mouse against that screen edge, and puts it
// back when the mouse leaves the edge: a hidden form is shown, a minimised
// one restored, a covered one raised, each without taking the activation,
// and afterwards each is put back the way it was. A 125 ms timer polls the
// cursor; a hook on the form watches its activation.
//
// GUI thread only.

#include "SDK/gui/MessageHooks.h"
#include "platform/ui/desktop.h"
#include "platform/ui/forms.h"

class QTimer;

class TMousePosChecker : public TComponent {
public:
    // 0 watching; 1 the form is active; 2 show requested; 3 put back
    // requested; 5 shown from the edge; 6 shown with the cursor over it.
    enum TState : uint8_t { msWatching = 0, msActive = 1, msShowRequested = 2, msPutBack = 3,
                            msShown = 5, msShownHovered = 6 };
    // 0 none, 1 was minimised, 2 was hidden, 3 was covered.
    enum TRestoreKind : uint8_t { rkNone = 0, rkMinimized = 1, rkHidden = 2, rkCovered = 3 };

    explicit TMousePosChecker(TComponent* AOwner = nullptr);
    ~TMousePosChecker() override;

    TCustomForm* Form() const { return FForm; }
    void SetForm(TCustomForm* form);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool on);
    int EdgeWidth = 1;
    uint8_t State() const { return FState; }
    uint8_t RestoreKind() const { return FRestoreKind; }
    TDesktopWindow CoveringWindow() const { return FCovering; }
    TPoint NormalPosition() const { return FNormalPos; }
    QTimer* PollTimer() const { return FTimer; }

    // One poll (the timer's tick): check the cursor, then show or put back.
    void PollTick();
    // The edge strip of the form's monitor (screen coordinates) and its side.
    TRect EdgeStrip(bool& leftSide) const;

    TNotifyEvent OnShowForm;
    TNotifyEvent OnHideForm;
    TNotifyEvent OnRestoreFocus;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TPoint CheckCursor();
    void ShowAtEdge(TPoint target);
    void PutBack();
    void Hook(THookComponent*, TComponent*, const THookContinuation& next, TMessage& m, int index);
    bool FormIsActive() const;

    TCustomForm* FForm = nullptr;
    QTimer* FTimer = nullptr;
    bool FEnabled = false;
    uint8_t FState = msWatching;
    bool FWasActive = false;
    bool FBusy = false;
    uint8_t FRestoreKind = rkNone;
    TPoint FNormalPos = {-1, -1};
    TDesktopWindow FCovering = 0;
};
