// The classic group box.

#include "platform/ui/groupbox.h"

#include "platform/ui/buttons.h"

namespace {
constexpr int kCaptionIndent = 8;
}

TGroupBox::TGroupBox(TComponent* AOwner) : TCustomControl(AOwner)
{
    FControlStyle << csAcceptsControls;
    FControlStyle << csOpaque;
    FWidth = 185;
    FHeight = 105;
}

// Measures on a throwaway bitmap canvas, so the height can be had outside painting. Paint takes
// the same "0" height from its own canvas; the two must agree, or the children would overlap the
// caption.
int TGroupBox::CaptionHeight() const
{
    TBitmap measure;
    measure.Canvas()->Font->Assign(*Font());
    return measure.Canvas()->TextHeight("0");
}

void TGroupBox::AdjustClientRect(TRect& Rect)
{
    TCustomControl::AdjustClientRect(Rect);
    Rect.Top += CaptionHeight();
    Rect.Inflate(-2, -2);  // the etched frame is two pixels deep
}

void TGroupBox::TextChanged()
{
    TCustomControl::TextChanged();
    Invalidate();
}

void TGroupBox::FontChanged()
{
    // The caption height feeds AdjustClientRect, so a new font moves the children's area and they
    // must be laid out again.
    TCustomControl::FontChanged();
    Realign();
}

void TGroupBox::Paint()
{
    TCanvas* c = Canvas();
    c->Font->Assign(*Font());
    c->Brush->Style = bsSolid;
    c->Brush->Color = Color();
    c->FillRect({0, 0, Width(), Height()});
    const int h = c->TextHeight("0");
    // A caption height of 16 puts the top edge at y = 7, so the two-pixel etched line runs through
    // the caption's middle.
    TRect frame{0, h / 2 - 1, Width(), Height()};
    DrawEdge(c, frame, EDGE_ETCHED, BF_RECT);
    if (Caption().empty())
        return;
    TRect r{0, 0, 0, h};
    c->DrawText(Caption(), r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    const int w = r.Width();
    r = FRightToLeft ? TRect{Width() - w - kCaptionIndent, 0, Width() - kCaptionIndent, h}
                     : TRect{kCaptionIndent, 0, kCaptionIndent + w, h};
    c->Brush->Style = bsSolid;
    // Wipes out the stretch of frame behind the caption, so it must come after DrawEdge and before
    // the text.
    c->FillRect(r);
    c->Brush->Style = bsClear;
    c->Font->SetColor(Enabled() ? Font()->Color() : clGrayText);
    c->DrawText(Caption(), r, DT_SINGLELINE | DT_NOPREFIX | (FRightToLeft ? DT_RTLREADING : 0));
}
