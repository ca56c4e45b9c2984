// The up-down control.

#include "platform/ui/updown.h"

#include "platform/ui/buttons.h"

namespace {

constexpr uintptr_t kRepeatTimer = 1;
constexpr uint32_t kRepeatDelayMs = 400;
constexpr uint32_t kRepeatIntervalMs = 100;

// A filled triangle pointing up or down, centred in r.
void DrawArrow(TCanvas* c, const TRect& r, bool up, TColor color)
{
    // The middle is rounded down. For the up arrow, row 0 sits at cy - 1 and spans cx to cx + 1,
    // row 1 spans cx - 1 to cx + 2 and row 2 spans cx - 2 to cx + 3, so the tip is the first row.
    // The down arrow starts at cy + 1 and climbs.
    const int cx = (r.Left + r.Right) / 2, cy = (r.Top + r.Bottom) / 2;
    c->Pen->Color = color;
    c->Pen->Width = 1;
    c->Pen->Style = psSolid;
    for (int i = 0; i < 3; ++i) {
        const int y = up ? cy - 1 + i : cy + 1 - i;
        c->MoveTo(cx - i, y);
        c->LineTo(cx + i + 1, y);
    }
}

}  // namespace

TUpDown::TUpDown(TComponent* AOwner) : TCustomControl(AOwner)
{
    FWidth = GetSystemMetrics(SM_CXVSCROLL);
    FHeight = 22;
    FControlStyle << csOpaque;
    FControlStyle >> csDoubleClicks;
}

TUpDown::~TUpDown() = default;

void TUpDown::SetRange(int min, int max)
{
    FMin = min;
    FMax = max;
    // Setting the current position again pulls it into the new limits. No click is reported for
    // such a move.
    SetPosition(FPosition);
}

void TUpDown::SetPosition(int v)
{
    v = v < FMin ? FMin : v > FMax ? FMax : v;
    if (v == FPosition)
        return;
    FPosition = v;
}

void TUpDown::Step(TUDBtnType button)
{
    const int v = FPosition + (button == btNext ? 1 : -1);
    // At a limit the position stays but Changed still runs: with Max 100 and Position 100, btNext
    // computes 101, stores 100 and reports the click.
    FPosition = v < FMin ? FMin : v > FMax ? FMax : v;
    Changed(button);
}

void TUpDown::Changed(TUDBtnType button)
{
    if (OnClick)
        OnClick(this, button);
}

void TUpDown::Paint()
{
    TCanvas* c = Canvas();
    const int half = Height() / 2;
    TRect top{0, 0, Width(), half}, bottom{0, half, Width(), Height()};
    const TColor arrow = Enabled() ? clBlack : clGrayText;
    TRect face = top;
    DrawFrameControl(c, face, DFC_BUTTON, DFCS_BUTTONPUSH | DFCS_ADJUSTRECT | (FPressed == 1 ? DFCS_PUSHED : 0));
    DrawArrow(c, face, true, arrow);
    face = bottom;
    DrawFrameControl(c, face, DFC_BUTTON, DFCS_BUTTONPUSH | DFCS_ADJUSTRECT | (FPressed == 2 ? DFCS_PUSHED : 0));
    DrawArrow(c, face, false, arrow);
}

void TUpDown::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TCustomControl::MouseDown(Button, Shift, X, Y);
    if (Button != mbLeft || !Enabled())
        return;
    FPressed = Y < Height() / 2 ? 1 : 2;
    Invalidate();
    // FPressed and the timer are set before Step runs the click handler, so a StopRepeat reached
    // from inside that handler finds both and clears them.
    SetTimer(Handle(), kRepeatTimer, kRepeatDelayMs);
    FRepeating = false;
    Step(FPressed == 1 ? btNext : btPrev);
}

void TUpDown::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    if (Button == mbLeft)
        StopRepeat();
    TCustomControl::MouseUp(Button, Shift, X, Y);
}

void TUpDown::StopRepeat()
{
    if (HandleAllocated())
        KillTimer(Handle(), kRepeatTimer);
    FRepeating = false;
    if (FPressed) {
        FPressed = 0;
        Invalidate();
    }
}

void TUpDown::WndProc(TMessage& Message)
{
    if (Message.Msg == WM_TIMER && Message.WParam == kRepeatTimer) {
        if (!FPressed || !Enabled()) {
            StopRepeat();
            return;
        }
        // The first tick ends the 400 ms delay and sets the same timer number again at 100 ms.
        // FRepeating keeps later ticks from setting it once more.
        if (!FRepeating) {
            FRepeating = true;
            SetTimer(Handle(), kRepeatTimer, kRepeatIntervalMs);
        }
        Step(FPressed == 1 ? btNext : btPrev);
        return;
    }
    if (Message.Msg == CM_ENABLEDCHANGED && !Enabled())
        StopRepeat();
    TCustomControl::WndProc(Message);
}
