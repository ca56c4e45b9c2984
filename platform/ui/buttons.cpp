// Classic edges, the push-button frame and the speed button.

#include "platform/ui/buttons.h"

#include <QImage>
#include <QPainter>

#include <algorithm>

#include "platform/ui/qtglue.h"

// ---------------------------------------------------------------- edges

namespace {

// One ring of r: the left and top lines in `light`, the right and bottom
// lines (with the two far corners) in `dark`, on the chosen sides.
void DrawRing(TCanvas* c, const TRect& r, TColor light, TColor dark, unsigned flags)
{
    // An empty rectangle is refused up front, since the one-pixel strips below would otherwise
    // land outside it.
    if (r.Width() <= 0 || r.Height() <= 0)
        return;
    c->Brush->Style = bsSolid;
    c->Brush->Color = light;
    // The light strips stop one pixel short of the bottom and right ends, leaving those corners to
    // the dark strips. When a dark side is not chosen, that corner pixel stays unpainted.
    if (flags & BF_LEFT)
        c->FillRect(Rect(r.Left, r.Top, r.Left + 1, r.Bottom - 1));
    if (flags & BF_TOP)
        c->FillRect(Rect(r.Left, r.Top, r.Right - 1, r.Top + 1));
    c->Brush->Color = dark;
    if (flags & BF_RIGHT)
        c->FillRect(Rect(r.Right - 1, r.Top, r.Right, r.Bottom));
    if (flags & BF_BOTTOM)
        c->FillRect(Rect(r.Left, r.Bottom - 1, r.Right, r.Bottom));
}

// Moves in only the sides that were drawn, so the next ring lies against the previous one there
// and stays flush with r on the sides left out.
void Shrink(TRect& r, unsigned flags)
{
    if (flags & BF_LEFT) ++r.Left;
    if (flags & BF_TOP) ++r.Top;
    if (flags & BF_RIGHT) --r.Right;
    if (flags & BF_BOTTOM) --r.Bottom;
}

}  // namespace

bool DrawEdge(TCanvas* canvas, TRect& r, unsigned edge, unsigned flags)
{
    if (!canvas)
        return false;
    // Rings and filling work on a copy, so r keeps its size unless BF_ADJUST is given.
    TRect inner = r;
    canvas->SaveState();
    // Raised wins if both outer bits are set; one ring is drawn and one pixel taken either way.
    // EDGE_RAISED with BF_RECT on (0,0,23,22) draws the inner ring on (1,1,22,21) and leaves
    // (2,2,21,20) for the middle.
    if (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) {
        if (edge & BDR_RAISEDOUTER)
            DrawRing(canvas, inner, cl3DLight, cl3DDkShadow, flags);
        else
            DrawRing(canvas, inner, clBtnShadow, clBtnHighlight, flags);
        Shrink(inner, flags);
    }
    if (edge & (BDR_RAISEDINNER | BDR_SUNKENINNER)) {
        if (edge & BDR_RAISEDINNER)
            DrawRing(canvas, inner, clBtnHighlight, clBtnShadow, flags);
        else
            DrawRing(canvas, inner, cl3DDkShadow, cl3DLight, flags);
        Shrink(inner, flags);
    }
    if ((flags & BF_MIDDLE) && !inner.IsEmpty()) {
        canvas->Brush->Style = bsSolid;
        canvas->Brush->Color = clBtnFace;
        canvas->FillRect(inner);
    }
    canvas->RestoreState();
    if (flags & BF_ADJUST)
        r = inner;
    return true;
}

bool DrawFrameControl(TCanvas* canvas, TRect& r, unsigned kind, unsigned state)
{
    if (!canvas || kind != DFC_BUTTON || !(state & DFCS_BUTTONPUSH))
        return false;
    TRect face = r;
    if (state & DFCS_PUSHED) {
        // A pushed button: a dark outer frame and a shadow line inside it.
        canvas->SaveState();
        canvas->Brush->Style = bsSolid;
        canvas->Brush->Color = cl3DDkShadow;
        canvas->FrameRect(face);
        face.Inflate(-1, -1);
        canvas->Brush->Color = clBtnShadow;
        canvas->FrameRect(face);
        face.Inflate(-1, -1);
        canvas->Brush->Color = clBtnFace;
        canvas->FillRect(face);
        canvas->RestoreState();
    } else {
        // Both branches take two pixels from each side, so the face has the same size pushed or
        // raised: 23 by 22 leaves 19 by 18.
        DrawEdge(canvas, face, EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST);
    }
    if (state & DFCS_ADJUSTRECT)
        r = face;
    return true;
}

// ---------------------------------------------------------------- TSpeedButton

TSpeedButton::TSpeedButton(TComponent* AOwner)
    : TGraphicControl(AOwner), FGlyph(std::make_unique<TBitmap>())
{
    FWidth = 23;
    FHeight = 22;
    FControlStyle = {csCaptureMouse, csDoubleClicks, csOpaque};
    FColor = clBtnFace;
    FParentFont = true;
}

TSpeedButton::~TSpeedButton() = default;

void TSpeedButton::SetGroupIndex(int v)
{
    if (v == FGroupIndex)
        return;
    FGroupIndex = v;
    UpdateExclusive();
}

void TSpeedButton::SetDown(bool v)
{
    // A button outside a group cannot stay down, so a request to put it down becomes a request for
    // up.
    if (FGroupIndex == 0)
        v = false;
    if (v == FDown)
        return;
    // FDown differs from v here, so this is a request to come up. Without AllowAllUp it is
    // refused; the button then comes up through CM_BUTTONPRESSED from another member of its group.
    if (FDown && !FAllowAllUp)
        return;
    FDown = v;
    if (v) {
        FState = bsExclusive;
        Invalidate();
    } else {
        FState = bsUp;
        Repaint();
    }
    // Must follow the change of FDown, because UpdateExclusive does nothing for a button that is
    // up.
    if (v)
        UpdateExclusive();
}

void TSpeedButton::SetAllowAllUp(bool v)
{
    if (v == FAllowAllUp)
        return;
    FAllowAllUp = v;
    UpdateExclusive();
}

void TSpeedButton::SetLayout(TButtonLayout v)
{
    if (v != FLayout) {
        FLayout = v;
        Invalidate();
    }
}

void TSpeedButton::SetSpacing(int v)
{
    if (v != FSpacing) {
        FSpacing = v;
        Invalidate();
    }
}

void TSpeedButton::SetMargin(int v)
{
    // -1 is the lowest value accepted; anything smaller is ignored and the old margin stays.
    if (v != FMargin && v >= -1) {
        FMargin = v;
        Invalidate();
    }
}

void TSpeedButton::SetFlat(bool v)
{
    if (v != FFlat) {
        FFlat = v;
        Invalidate();
    }
}

void TSpeedButton::SetTransparent(bool v)
{
    if (v == FTransparent)
        return;
    // csOpaque is kept as the opposite of FTransparent, so the two must change together.
    FTransparent = v;
    if (v)
        FControlStyle >> csOpaque;
    else
        FControlStyle << csOpaque;
    Invalidate();
}

void TSpeedButton::SetGlyph(TBitmap* bmp)
{
    if (bmp)
        FGlyph->Assign(*bmp);
    else
        FGlyph->SetSize(0, 0);
    // The height test also guards the division. A 32 by 16 bitmap gives 2 pictures and 96 by 16
    // gives 6, cut to 4; 20 by 16 is no multiple, so the earlier count stays. Call SetNumGlyphs
    // after SetGlyph to override the count.
    if (FGlyph->Width() > 0 && FGlyph->Height() > 0 && FGlyph->Width() % FGlyph->Height() == 0)
        FNumGlyphs = std::clamp(FGlyph->Width() / FGlyph->Height(), 1, 4);
    Invalidate();
}

void TSpeedButton::SetNumGlyphs(int n)
{
    n = std::clamp(n, 1, 4);
    if (n != FNumGlyphs) {
        FNumGlyphs = n;
        Invalidate();
    }
}

// Lets the other buttons of the group on the same parent know that this
// one is down, so they come up.
void TSpeedButton::UpdateExclusive()
{
    if (FGroupIndex == 0 || !FParent || !FDown)
        return;
    // The message goes to the parent's other controls whatever their class; the receiver compares
    // the group index itself.
    for (int i = 0; i < FParent->ControlCount(); ++i) {
        TControl* c = FParent->Controls(i);
        if (c != this)
            c->Perform(CM_BUTTONPRESSED, WPARAM(FGroupIndex), LPARAM(this));
    }
}

void TSpeedButton::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case CM_BUTTONPRESSED: {
        auto* sender = reinterpret_cast<TSpeedButton*>(Message.LParam);
        if (int(Message.WParam) == FGroupIndex && sender && sender != this && FDown) {
            // Written directly rather than through SetDown, which would refuse to raise a down
            // button without AllowAllUp.
            FDown = false;
            FState = bsUp;
            if (Enabled() && FWidget)
                Invalidate();
        }
        return;
    }
    case CM_MOUSEENTER:
        TGraphicControl::WndProc(Message);
        // Hover does not start while GetCaptureControl reports a control. Only a flat button looks
        // different under the mouse, so only that one is redrawn.
        if (!FMouseInControl && Enabled() && !GetCaptureControl()) {
            FMouseInControl = true;
            if (FFlat)
                Invalidate();
        }
        return;
    case CM_MOUSELEAVE:
        TGraphicControl::WndProc(Message);
        // During a drag the hover flag is kept, and MouseUp settles it for a button without a
        // group.
        if (FMouseInControl && Enabled() && !FDragging) {
            FMouseInControl = false;
            if (FFlat)
                Invalidate();
        }
        return;
    default:
        TGraphicControl::WndProc(Message);
    }
}

void TSpeedButton::EnabledChanged()
{
    if (!Enabled()) {
        FMouseInControl = false;
        FState = bsDisabled;
    } else if (FState == bsDisabled) {
        // Leaving the disabled state brings back the look that FDown calls for, since FDown itself
        // was not touched by disabling.
        FState = (FDown && FGroupIndex != 0) ? bsExclusive : bsUp;
    }
    Invalidate();
}

void TSpeedButton::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TGraphicControl::MouseDown(Button, Shift, X, Y);
    if (Button == mbLeft && Enabled()) {
        if (!FDown) {
            FState = bsDown;
            Invalidate();
        }
        // Set for a button that is already down too, so that its release still reaches the toggle
        // and the click in MouseUp.
        FDragging = true;
    }
}

void TSpeedButton::MouseMove(TShiftState Shift, int X, int Y)
{
    TGraphicControl::MouseMove(Shift, X, Y);
    if (!FDragging)
        return;
    // An up button looks pressed only while the pointer is inside it and springs back outside; a
    // down button looks the same in both places.
    TButtonState s = FDown ? bsExclusive : bsUp;
    if (X >= 0 && X < Width() && Y >= 0 && Y < Height())
        s = FDown ? bsExclusive : bsDown;
    if (s != FState) {
        FState = s;
        Invalidate();
    }
}

void TSpeedButton::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TGraphicControl::MouseUp(Button, Shift, X, Y);
    // A release counts only if the press began on this button.
    if (!FDragging)
        return;
    FDragging = false;
    const bool doClick = X >= 0 && X < Width() && Y >= 0 && Y < Height();
    if (FGroupIndex == 0) {
        FState = bsUp;
        FMouseInControl = doClick;
        Invalidate();
    } else if (doClick) {
        // SetDown may refuse when the button is down and AllowAllUp is off. It then stays down,
        // but Click below still runs.
        SetDown(!FDown);
        if (FDown)
            Invalidate();
    } else {
        if (FDown)
            FState = bsExclusive;
        Invalidate();
    }
    // Click comes last, when the drag is over and FDown is settled, so code run from it reads the
    // new Down().
    if (doClick)
        Click();
}

void TSpeedButton::Click() { TGraphicControl::Click(); }

void TSpeedButton::SetPressed(bool on)
{
    // Only the look changes: FDown stays and the group is not told. Being disabled overrides
    // either choice.
    TButtonState s = on ? bsDown : (FDown && FGroupIndex != 0) ? bsExclusive : bsUp;
    if (!Enabled())
        s = bsDisabled;
    if (s != FState) {
        FState = s;
        Invalidate();
    }
}

QImage TSpeedButton::GlyphImage(TButtonState state) const
{
    if (FGlyph->Width() <= 0 || FGlyph->Height() <= 0)
        return QImage();
    const int w = FGlyph->Width() / FNumGlyphs, h = FGlyph->Height();
    // The state's enum value is the picture's index: up 0, disabled 1, down 2, exclusive 3. A
    // state without a picture falls back to the first one, greyed only for disabled. With 2
    // pictures in 32 by 16, disabled copies from x = 16 and down uses picture 0.
    int index = int(state);
    bool grey = false;
    if (index >= FNumGlyphs) {
        grey = state == bsDisabled;
        index = 0;
    }
    QImage img = FGlyph->Image().copy(index * w, 0, w, h).convertToFormat(QImage::Format_ARGB32);
    // The key colour comes from the copied picture's own bottom-left corner, after the conversion
    // to 32-bit pixels that the QRgb access below relies on. Alpha is forced to opaque here and in
    // the comparison, so only the colour decides.
    const QRgb key = img.pixel(0, h - 1) | 0xFF000000u;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            if ((line[x] | 0xFF000000u) == key) {
                line[x] = 0;
            } else if (grey) {
                // Squeezes the grey range 0 to 255 into 100 to 227, which gives a pale,
                // low-contrast picture; alpha is kept.
                int g = qGray(line[x]) / 2 + 100;
                line[x] = qRgba(g, g, g, qAlpha(line[x]));
            }
        }
    }
    return img;
}

// The classic look: frame by Flat and state, then the glyph and the caption
// placed by Layout, Margin and Spacing, moved by one pixel while down.
void TSpeedButton::Paint()
{
    TCanvas* c = Canvas();
    // Brings FState back in line with Enabled() before it is used to pick the frame, glyph and
    // caption colours.
    if (!Enabled())
        FState = bsDisabled;
    else if (FState == bsDisabled)
        FState = (FDown && FGroupIndex != 0) ? bsExclusive : bsUp;
    c->Font->Assign(*Font());
    TRect r = ClientRect();
    const bool down = FState == bsDown || FState == bsExclusive;
    if (!FFlat) {
        DrawFrameControl(c, r, DFC_BUTTON,
                         DFCS_BUTTONPUSH | DFCS_ADJUSTRECT | (down ? DFCS_PUSHED : 0));
    } else {
        if (down || (FMouseInControl && FState != bsDisabled)) {
            DrawEdge(c, r, down ? BDR_SUNKENOUTER : BDR_RAISEDINNER,
                     BF_RECT | (FTransparent ? 0 : BF_MIDDLE));
        } else if (!FTransparent) {
            c->Brush->Style = bsSolid;
            c->Brush->Color = Color();
            c->FillRect(r);
        }
        // DrawEdge ran without BF_ADJUST, so the ring's pixel is taken off here, even when no
        // frame was drawn. The content therefore does not move when the frame appears on hover.
        r.Inflate(-1, -1);
    }
    const int off = down ? 1 : 0;
    const QImage glyph = GlyphImage(FState);
    const std::string caption = Caption();
    const TSize text = caption.empty() ? TSize{} : c->TextExtent(caption);
    const int gw = glyph.width(), gh = glyph.height();
    const bool vertical = FLayout == blGlyphTop || FLayout == blGlyphBottom;
    const int axis = vertical ? r.Height() : r.Width();
    const int gAxis = vertical ? gh : gw, tAxis = vertical ? text.cy : text.cx;
    // Spacing matters only when both glyph and caption have a size along the axis.
    int spacing = (gAxis && tAxis) ? FSpacing : 0;
    int margin = FMargin;
    if (margin < 0) {
        if (spacing < 0)
            spacing = 0;
        // Centres the pair as one block. A 16-pixel glyph without caption in a 19-pixel face gets
        // margin 1; content too large for the face starts at margin 0.
        margin = std::max(0, (axis - gAxis - spacing - tAxis) / 2);
    } else if (spacing < 0) {
        // With a fixed margin, the caption is centred in the room after the glyph: axis 76, margin
        // 6, glyph 16 and text 30 give 12.
        spacing = std::max(0, (axis - margin - gAxis - tAxis) / 2);
    }
    // Both parts start centred in both directions; the switch then replaces only the coordinate
    // along the layout axis.
    int gx = r.Left + (r.Width() - gw) / 2, gy = r.Top + (r.Height() - gh) / 2;
    int tx = r.Left + (r.Width() - text.cx) / 2, ty = r.Top + (r.Height() - text.cy) / 2;
    switch (FLayout) {
    case blGlyphLeft: gx = r.Left + margin; tx = gx + gw + spacing; break;
    case blGlyphRight: gx = r.Right - margin - gw; tx = gx - spacing - text.cx; break;
    case blGlyphTop: gy = r.Top + margin; ty = gy + gh + spacing; break;
    case blGlyphBottom: gy = r.Bottom - margin - gh; ty = gy - spacing - text.cy; break;
    }
    if (!glyph.isNull())
        if (QPainter* p = c->Painter())
            p->drawImage(gx + off, gy + off, glyph);
    if (!caption.empty()) {
        c->Brush->Style = bsClear;
        TRect tr = Rect(tx + off, ty + off, tx + off + text.cx, ty + off + text.cy);
        // The disabled caption is drawn twice for an engraved look: highlight one pixel down and
        // right first, then shadow colour over it.
        if (FState == bsDisabled) {
            c->Font->SetColor(clBtnHighlight);
            TRect light = tr;
            light.Offset(1, 1);
            c->DrawText(caption, light, DT_SINGLELINE | DT_NOCLIP);
            c->Font->SetColor(clBtnShadow);
        }
        c->DrawText(caption, tr, DT_SINGLELINE | DT_NOCLIP);
    }
}
