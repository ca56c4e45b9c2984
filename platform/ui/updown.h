#pragma once
// TUpDown: the pair of small arrow buttons that steps a number, as the
// system's vertical up-down control. A press on the upper (next) or lower
// (previous) half steps Position within Min..Max at once and, while the
// button is held, again after 400 ms and then every 100 ms; each step
// reports through Changed (OnClick in the base). Classic look: two raised
// push-button frames with black arrows (grey when disabled).
//
// GUI thread only.

#include "platform/ui/controls.h"

enum TUDBtnType { btNext, btPrev };
using TUDClickEvent = TEvent<TObject*, TUDBtnType>;

class TUpDown : public TCustomControl {
public:
    explicit TUpDown(TComponent* AOwner = nullptr);
    ~TUpDown() override;

    int Min() const { return FMin; }
    int Max() const { return FMax; }
    void SetRange(int min, int max);
    int Position() const { return FPosition; }
    // Limited to Min..Max; no step is reported.
    void SetPosition(int v);
    // The held half: 0 none, 1 next (upper), 2 previous (lower).
    int PressedButton() const { return FPressed; }
    // One step as a press of that half gives.
    void Step(TUDBtnType button);

    TUDClickEvent OnClick;

protected:
    // A step moved the position (or hit a limit); the base fires OnClick.
    virtual void Changed(TUDBtnType button);
    void Paint() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void WndProc(TMessage& Message) override;

private:
    void StopRepeat();
    int FMin = 0, FMax = 100, FPosition = 0;
    int FPressed = 0;
    bool FRepeating = false;
};
