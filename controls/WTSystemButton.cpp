// The small glyph button: close cross, divider, scroll arrows.

#include "controls/WTSystemButton.h"

#include "controls/ExControls.h"
#include "platform/ui/forms.h"
#include "platform/ui/themes.h"

namespace {

// The classic cross and arrows are drawn in a box of this fixed size that CenterSizeInRect places
// in the button, so a larger button gets more margin around the glyph, not a larger glyph.
constexpr int kGlyphBoxWidth = 16;
constexpr int kGlyphBoxHeight = 15;
constexpr TColor kDisabledPen = 0x808080;
// Lit close cross: pressed and hot gradients (top to bottom).
constexpr TColor kClosePressedTop = 0x4E91FE, kClosePressedBottom = 0x8ED3FF;
constexpr TColor kCloseHotTop = 0xCCF4FF, kCloseHotBottom = 0x91D0FF;
// Lit scroll arrow: pressed gradient, hot fill.
constexpr TColor kScrollPressedTop = 0xEFA490, kScrollPressedBottom = 0xEDBFAF;
constexpr TColor kScrollHot = 0xFBCCAF;

// Draws a theme part; true when the style drew it.
bool DrawStyled(TCanvas* canvas, const char* cls, int part, int state, const TRect& r)
{
    // The theme handle is opened and closed within each call. False means either no theme data for
    // the class or a failed drawing, and the callers then go on to their classic glyph.
    HTHEME theme = OpenThemeData(cls);
    if (!theme)
        return false;
    const bool ok = DrawThemeBackground(theme, canvas, part, state, r);
    CloseThemeData(theme);
    return ok;
}

// The navy outline of a lit box; the inside is left to the caller.
void OutlineBox(TCanvas* canvas, const TRect& box)
{
    // Leaves the canvas with a navy pen and a clear brush. Callers therefore set the brush again
    // before a solid fill and the pen again before the glyph.
    canvas->Pen->Color = clNavy;
    canvas->Pen->Width = 1;
    canvas->Pen->Style = psSolid;
    canvas->Brush->Style = bsClear;
    canvas->Rectangle(box);
}

// With d = 1 this is the inside of an outlined box, so the fill does not cover the navy line.
TRect Shrunk(const TRect& r, int d) { return TRect{r.Left + d, r.Top + d, r.Right - d, r.Bottom - d}; }

// Draws each diagonal twice, one pixel apart, for a stroke two pixels thick. In the 16 x 15 box
// both offsets are 4: (16 - 7) / 2 and (15 - 7) / 2, rounded down. The end points lie one step
// past the seven rows because LineTo, as in GDI, leaves its last pixel out.
void DrawCross(TCanvas* canvas, const TRect& box)
{
    const int x = box.Left + (box.Width() - 7) / 2;
    const int y = box.Top + (box.Height() - 7) / 2;
    canvas->MoveTo(x, y);
    canvas->LineTo(x + 7, y + 7);
    canvas->MoveTo(x + 1, y);
    canvas->LineTo(x + 8, y + 7);
    canvas->MoveTo(x + 6, y);
    canvas->LineTo(x - 1, y + 7);
    canvas->MoveTo(x + 7, y);
    canvas->LineTo(x, y + 7);
}

// Both strokes start at the tip, and the sign of h turns the arrow. For right, h = 4 puts the tip
// at cx + 4 and the arms' ends at cx - 4; for left, h = -4 mirrors that.
void DrawChevron(TCanvas* canvas, const TRect& box, bool right)
{
    const int cx = (box.Left + box.Right) / 2, cy = (box.Top + box.Bottom) / 2;
    const int h = right ? 4 : -4;
    canvas->MoveTo(cx + h, cy);
    canvas->LineTo(cx - h, cy - h);
    canvas->MoveTo(cx + h, cy);
    canvas->LineTo(cx - h, cy + h);
}

}  // namespace

void DrawSystemGlyph(TCanvas* canvas, bool useStyles, TSysButtonType kind, bool held, bool hot,
                     bool enabled, const TRect& r)
{
    if (!canvas)
        return;
    // A button held while the mouse has been dragged off it is lit but not pressed, so it falls
    // back to the hot look. That shows the user that letting go there does not click.
    const bool lit = held || hot;
    const bool pressed = held && hot;
    const bool styled = useStyles && ThemeServicesActive();
    const TColor pen = enabled ? clBlack : kDisabledPen;
    switch (kind) {
    case sbtTooltipClose: {
        if (styled && DrawStyled(canvas, kThemeToolTip, TTP_CLOSE, pressed ? 3 : lit ? 2 : 1, r))
            return;
        const TRect box = CenterSizeInRect(r, kGlyphBoxWidth, kGlyphBoxHeight);
        if (lit && enabled) {
            OutlineBox(canvas, box);
            DrawGradientRect(canvas, Shrunk(box, 1), pressed ? kClosePressedTop : kCloseHotTop,
                             pressed ? kClosePressedBottom : kCloseHotBottom, 0);
        }
        // Needed even after the highlight, because OutlineBox has left the pen navy.
        canvas->Pen->Color = pen;
        canvas->Pen->Width = 1;
        canvas->Pen->Style = psSolid;
        DrawCross(canvas, box);
        return;
    }
    case sbtDivider: {
        TRect area = r;
        if (styled) {
            HTHEME theme = OpenThemeData(kThemeToolBar);
            if (theme) {
                TSize size;
                // A separator narrower than the button is drawn at its own
                // width, centred: the rectangle widens by the difference on
                // both sides and the drawing stays clipped to the button.
                if (GetThemePartSize(theme, TP_SEPARATOR, TS_NORMAL, &r, TS_TRUE, size) &&
                    size.cx < area.Width()) {
                    // With a button 18 wide at 0 and a separator 6 wide, d is 12 and the area runs
                    // from -12 to 30, still centred on 9.
                    const int d = area.Width() - size.cx;
                    area.Left -= d;
                    area.Right += d;
                }
                // The clip must be undone before returning, or later drawing on the same canvas
                // would stay cut to this button.
                canvas->SaveState();
                canvas->IntersectClipRect(r);
                const bool ok = DrawThemeBackground(theme, canvas, TP_SEPARATOR, TS_NORMAL, area);
                canvas->RestoreState();
                CloseThemeData(theme);
                if (ok)
                    return;
            }
        }
        canvas->Pen->Color = clGray;
        canvas->Pen->Width = 1;
        canvas->Pen->Style = psSolid;
        canvas->Brush->Style = bsClear;
        // Reached without styles, without a theme handle or after a failed drawing. The line keeps
        // one pixel clear at the top and bottom.
        const int x = (r.Left + r.Right) / 2;
        canvas->MoveTo(x, r.Top + 1);
        canvas->LineTo(x, r.Bottom - 1);
        return;
    }
    case sbtScrollLeft:
    case sbtScrollRight: {
        // Disabled is tested first, so it wins over held and hot. The state is then added to the
        // base: a hot left arrow is 8 + 2 = 10, a pressed right arrow 12 + 3 = 15.
        const int state = !enabled ? 4 : pressed ? 3 : lit ? 2 : 1;
        // Arrow button states: left 9..12, right 13..16.
        const int base = kind == sbtScrollLeft ? 8 : 12;
        if (styled && DrawStyled(canvas, kThemeScrollBar, SBP_ARROWBTN, base + state, r))
            return;
        const TRect box = CenterSizeInRect(r, kGlyphBoxWidth, kGlyphBoxHeight);
        if (lit && enabled) {
            OutlineBox(canvas, box);
            const TRect inner = Shrunk(box, 1);
            if (pressed) {
                DrawGradientRect(canvas, inner, kScrollPressedTop, kScrollPressedBottom, 0);
            } else {
                // OutlineBox has set the brush to clear, so it has to be made solid again for the
                // fill.
                canvas->Brush->Style = bsSolid;
                canvas->Brush->Color = kScrollHot;
                canvas->FillRect(inner);
            }
        }
        canvas->Pen->Color = pen;
        canvas->Pen->Width = 1;
        canvas->Pen->Style = psSolid;
        DrawChevron(canvas, box, kind == sbtScrollRight);
        return;
    }
    }
}

TWTSystemButton::TWTSystemButton(TComponent* AOwner) : TGraphicControl(AOwner)
{
    SetBounds(FLeft, FTop, 18, 18);
    // Capturing the mouse lets the button see the release even when it happens outside, which
    // MouseUp needs to clear FHeld. csOpaque is left out to match FTransparent, which starts as
    // true.
    FControlStyle = {csCaptureMouse, csDoubleClicks};
    FParentFont = true;
    FColor = clBtnFace;
    // Paired with the release in the destructor.
    AcquireGraphicControlManager();
}

TWTSystemButton::~TWTSystemButton() { ReleaseGraphicControlManager(this); }

void TWTSystemButton::SetSysBtnType(TSysButtonType kind)
{
    if (kind == FSysBtnType)
        return;
    FSysBtnType = kind;
    Invalidate();
}

void TWTSystemButton::SetTransparent(bool on)
{
    if (on == FTransparent)
        return;
    // The flag and csOpaque must change together: Paint and WndProc read the flag, while the
    // control's parent goes by the style.
    FTransparent = on;
    if (on)
        FControlStyle >> csOpaque;
    else
        FControlStyle << csOpaque;
    Invalidate();
}

void TWTSystemButton::Paint()
{
    TCanvas* c = Canvas();
    const TRect r{0, 0, Width(), Height()};
    c->Font->Assign(*Font());
    if (!FTransparent) {
        c->Brush->Style = bsSolid;
        c->Brush->Color = Color();
        c->FillRect(r);
    }
    DrawSystemGlyph(c, true, FSysBtnType, FHeld, FHot, Enabled(), r);
}

void TWTSystemButton::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TGraphicControl::MouseDown(Button, Shift, X, Y);
    if (Button != mbLeft || FHeld)
        return;
    // Hot is worked out from the point itself, so the press shows correctly even if no enter
    // message came first.
    FHot = Inside(X, Y);
    FHeld = true;
    Invalidate();
}

void TWTSystemButton::MouseMove(TShiftState Shift, int X, int Y)
{
    TGraphicControl::MouseMove(Shift, X, Y);
    // Repaints just when the mouse crosses the edge, not on each move.
    if (Inside(X, Y) != FHot) {
        FHot = !FHot;
        Invalidate();
    }
}

void TWTSystemButton::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TGraphicControl::MouseUp(Button, Shift, X, Y);
    if (Button != mbLeft || !FHeld)
        return;
    // The state is cleared and the repaint requested before Click, so a click handler finds the
    // button already released. A release outside ends the press without a click.
    FHeld = false;
    FHot = Inside(X, Y);
    Invalidate();
    if (FHot)
        Click();
}

void TWTSystemButton::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case CM_MOUSEENTER:
        FHot = true;
        TGraphicControl::WndProc(Message);
        // The manager may be null, so it is tested here and on leaving.
        if (TGraphicControlManager* m = GraphicControlManager())
            m->SetHotControl(this);
        Invalidate();
        return;
    case CM_MOUSELEAVE: {
        if (TGraphicControlManager* m = GraphicControlManager())
            m->ReleaseHotControl(this);
        // MouseMove may already have cleared FHot during a drag off the button; then no second
        // repaint is needed.
        const bool wasHot = FHot;
        FHot = false;
        TGraphicControl::WndProc(Message);
        if (wasHot)
            Invalidate();
        return;
    }
    case WM_ERASEBKGND:
        // A transparent button leaves its parent's drawing behind the glyph.
        if (FTransparent) {
            // A nonzero result tells the sender that the background has been dealt with.
            Message.Result = 1;
            return;
        }
        break;
    default:
        break;
    }
    TGraphicControl::WndProc(Message);
}
