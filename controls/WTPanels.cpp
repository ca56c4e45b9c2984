// The bordered panel, the splitter with a grip and the label with an image.

#include "controls/WTPanels.h"

#include <cmath>

#include "controls/ExControls.h"

namespace {

// Under the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int RoundEven(double v) { return int(std::nearbyint(v)); }

unsigned HorzFlag(TAlignment a)
{
    return a == taCenter ? DT_CENTER : a == taRightJustify ? DT_RIGHT : DT_LEFT;
}

}  // namespace

// Only the standard header frame colour gives way to the style; a colour chosen by the caller
// passes through unchanged.
TColor GetThemedFrameColor(TColor FrameColor)
{
    return ThemeServicesActive() && FrameColor == kHeaderFrameColor ? clBackground : FrameColor;
}

TColor GetThemedHeaderColor(TColor FrameColor, TColor FillColor)
{
    // kHeaderFillColor acts as the marker for the standard look, so any other fill is returned as
    // it is.
    if (ThemeServicesActive() && FillColor == kHeaderFillColor)
        return BlendColors(GetThemedFrameColor(FrameColor), clWindow, 70);
    return FillColor;
}

// Draws a one-pixel line on each chosen side and shrinks R by that pixel, leaving the caller the
// room inside. With all sides, 0, 0, 100, 20 becomes 1, 1, 99, 19.
void DrawSideLines(TCanvas* Canvas, TRect& R, TSides Sides, TColor Color)
{
    Canvas->Pen->Color = Color;
    Canvas->Pen->Style = psSolid;
    Canvas->Pen->Width = 1;
    // The lines are placed from this copy, so shrinking R for one side does not shift the next
    // line.
    const TRect r = R;
    if (Sides.Contains(sdLeft)) {
        Canvas->MoveTo(r.Left, r.Top);
        Canvas->LineTo(r.Left, r.Bottom);
        R.Left += 1;
    }
    if (Sides.Contains(sdTop)) {
        Canvas->MoveTo(r.Left, r.Top);
        Canvas->LineTo(r.Right, r.Top);
        R.Top += 1;
    }
    if (Sides.Contains(sdRight)) {
        // Right and Bottom lie just outside the rectangle, hence the - 1: a Right of 100 puts the
        // line at x = 99.
        Canvas->MoveTo(r.Right - 1, r.Top);
        Canvas->LineTo(r.Right - 1, r.Bottom);
        R.Right -= 1;
    }
    if (Sides.Contains(sdBottom)) {
        Canvas->MoveTo(r.Left, r.Bottom - 1);
        Canvas->LineTo(r.Right, r.Bottom - 1);
        R.Bottom -= 1;
    }
}

// ---------------------------------------------------------------- TBrdPanel

TBrdPanel::TBrdPanel(TComponent* AOwner) : TPanel(AOwner)
{
    // Without csSetCaption the panel does not take its component name as its caption.
    FControlStyle >> csSetCaption >> csOpaque;
}

void TBrdPanel::SetBorderSides(TSides s)
{
    FBorderSides = s;
    if (FParent)
        Realign();
    Invalidate();
}

void TBrdPanel::SetTopIndent(int v)
{
    if (v == FTopIndent)
        return;
    FTopIndent = v;
    Realign();
    Invalidate();
}

// Reserves the same room that Paint uses for the top strip and the side lines; change both
// together, or children will cover the border or leave a gap.
void TBrdPanel::AdjustClientRect(TRect& Rect)
{
    Rect.Top += FTopIndent;
    if (FBorderSides.Contains(sdLeft)) Rect.Left += 1;
    if (FBorderSides.Contains(sdTop)) Rect.Top += 1;
    if (FBorderSides.Contains(sdRight)) Rect.Right -= 1;
    if (FBorderSides.Contains(sdBottom)) Rect.Bottom -= 1;
    TPanel::AdjustClientRect(Rect);
}

void TBrdPanel::ColorChanged()
{
    TPanel::ColorChanged();
    OnColorChanged(this);
}

// Paint passes its text rectangle and flags by reference just before drawing the caption, so
// changes made here would take effect there. This one changes neither.
void TBrdPanel::GetTextRect(TRect&, unsigned&) {}

void TBrdPanel::Paint()
{
    TCanvas* c = FCanvas.get();
    // Local copies take the themed colours, so the stored properties keep their values when the
    // style goes away.
    TColor frame = FFrameColor, fill = FColor, end = FColorEnd;
    if (ThemeServicesActive()) {
        frame = GetThemedFrameColor(frame);
        if (fill == kHeaderFillColor) fill = BlendColors(frame, clWindow, 70);
        if (end == kHeaderFillColor) end = BlendColors(frame, clWindow, 70);
    }
    TRect R = Rect(0, 0, FWidth, FHeight);
    DrawSideLines(c, R, FBorderSides, frame);
    if (const int n = FTopIndent; n > 0) {
        // The percentages depend on the strip height. For n = 4, top uses 100 / 6, rounded to 17,
        // and bottom uses 30 * 5 / 6 + 70 = 95.
        const TColor top = BlendColors(0x808080, fill, RoundEven(100.0 / (n + 2)));
        const TColor bottom = BlendColors(0x808080, fill, RoundEven(30.0 * (n + 1) / (n + 2)) + 70);
        DrawGradientRect(c, Rect(R.Left, R.Top, R.Right, R.Top + n), top, bottom, 0);
        R.Top += n;
    }
    switch (FFillType) {
    case ftVGradient: DrawGradientRect(c, R, fill, end, 1); break;
    case ftHGradient: DrawGradientRect(c, R, fill, end, 0); break;
    case ftDefault:
        c->Brush->Style = bsSolid;
        c->Brush->Color = FColor;
        c->FillRect(R);
        break;
    }
    if (!FText.empty()) {
        R.Left += 2;
        R.Right -= 2;
        // A clear brush lets the fill show behind the letters.
        c->Brush->Style = bsClear;
        c->Font->Assign(*FFont);
        unsigned flags = HorzFlag(Alignment()) | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;
        GetTextRect(R, flags);
        c->DrawText(FText, R, flags);
    }
    OnPaint(this);
}

// ---------------------------------------------------------------- TWTSplitter

void DrawSplitterGrip(TCanvas* Canvas, const TRect& C, TAlign Align)
{
    const int cx = C.Left + (C.Right - C.Left) / 2;
    const int cy = C.Top + (C.Bottom - C.Top) / 2;
    // A splitter docked left or right is an upright bar, so its dots run down; otherwise they run
    // across.
    const bool vertical = Align == alLeft || Align == alRight;
    // Ten dots at a step of 4 take 40 pixels, so the row starts 20 before the centre. In an
    // upright bar 5 wide and 200 high, the first dot is at 1, 80 and the last at 1, 116.
    int x = vertical ? cx - 1 : cx - 20;
    int y = vertical ? cy - 20 : cy - 1;
    Canvas->Brush->Style = bsSolid;
    for (int i = 0; i < 10; ++i) {
        Canvas->Brush->Color = cl3DDkShadow;
        Canvas->FillRect(Rect(x, y, x + 2, y + 2));
        Canvas->Brush->Color = clWhite;
        // The white square lies one pixel right of and below the dark one. They share the pixel at
        // x + 1, y + 1, which then gets its own colour.
        Canvas->FillRect(Rect(x + 1, y + 1, x + 3, y + 3));
        Canvas->SetPixel(x + 1, y + 1, TWTSplitter::kDotLight);
        if (vertical) y += 4;
        else x += 4;
    }
}

void TWTSplitter::Paint()
{
    TSplitter::Paint();
    if (FEnabled)
        DrawSplitterGrip(FCanvas.get(), ClientRect(), FAlign);
}

// ---------------------------------------------------------------- TLabelWithImage

TLabelWithImage::TLabelWithImage(TComponent* AOwner) : TLabel(AOwner) {}

TLabelWithImage::~TLabelWithImage()
{
    if (FImageList)
        RemoveFreeNotification(FImageList);
    FImageList = nullptr;
}

// Common end of the property setters: with AutoSize the bounds follow the new content, and the
// label is repainted in either case.
void TLabelWithImage::Changed()
{
    if (AutoSize())
        AdjustBoundsImage();
    Invalidate();
}

void TLabelWithImage::SetMargin(int v)
{
    if (v == FMargin) return;
    FMargin = v;
    Changed();
}

void TLabelWithImage::SetImageMargin(int v)
{
    // A negative image margin is ignored and the old value stays.
    if (v < 0 || v == FImageMargin) return;
    FImageMargin = v;
    Changed();
}

void TLabelWithImage::SetBorderSides(TSides s)
{
    if (s == FBorderSides) return;
    FBorderSides = s;
    Changed();
}

void TLabelWithImage::SetBorderColor(TColor c)
{
    if (c == FBorderColor) return;
    FBorderColor = c;
    Changed();
}

void TLabelWithImage::SetImageIndex(int v)
{
    if (v == FImageIndex) return;
    FImageIndex = v;
    Changed();
}

void TLabelWithImage::SetImageList(TImageList* List)
{
    if (!ReplaceComponentRef(FImageList, List))
        return;
    if (!Destroying())
        Changed();
}

void TLabelWithImage::Notification(TComponent* AComponent, TOperation Operation)
{
    TLabel::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FImageList) {
        // The pointer is dropped before Changed, because measuring must no longer reach the list
        // that is going away.
        FImageList = nullptr;
        if (!Destroying())
            Changed();
    }
}

void TLabelWithImage::TextChanged()
{
    TLabel::TextChanged();
    AdjustBoundsImage();
}

void TLabelWithImage::FontChanged()
{
    TLabel::FontChanged();
    AdjustBoundsImage();
}

void TLabelWithImage::Resize()
{
    // AdjustBoundsImage calls SetBounds, which can lead back here. Only the outermost call adjusts
    // the bounds, so the two do not chase each other; the catch block restores the level when
    // something throws.
    ++FResizeLevel;
    try {
        TLabel::Resize();
        if (FResizeLevel == 1 && AutoSize())
            AdjustBoundsImage();
    } catch (...) {
        --FResizeLevel;
        throw;
    }
    --FResizeLevel;
}

void TLabelWithImage::DoDrawText(TCanvas* c, TRect& Rect, unsigned Flags)
{
    if (!WordWrap())
        Flags |= DT_SINGLELINE | DT_END_ELLIPSIS;
    if (!ShowAccelChar())
        Flags |= DT_NOPREFIX;
    // Empty text is measured as one space, so it still has the height of a line; when drawing, it
    // stays empty.
    const std::string text = FText.empty() && (Flags & DT_CALCRECT) ? std::string(" ") : FText;
    if (Flags & DT_CALCRECT) {
        c->DrawText(text, Rect, Flags);
        return;
    }
    // Disabled text looks engraved: a highlight copy one pixel right and down, then the shadow
    // colour on top. The canvas font keeps that colour, and Paint assigns the font afresh each
    // time.
    if (!FEnabled) {
        TRect sh = Rect;
        sh.Offset(1, 1);
        c->Font->SetColor(clBtnHighlight);
        c->DrawText(text, sh, Flags);
        c->Font->SetColor(clBtnShadow);
    }
    c->DrawText(text, Rect, Flags);
}

void TLabelWithImage::AdjustBoundsImage()
{
    if (!AutoSize())
        return;
    const bool image = HasImage();
    const int imgW = image ? FImageList->Width() + FImageMargin : 0;
    const int sidesW = (FBorderSides.Contains(sdLeft) ? 1 : 0) + (FBorderSides.Contains(sdRight) ? 1 : 0);
    const int sidesH = (FBorderSides.Contains(sdTop) ? 1 : 0) + (FBorderSides.Contains(sdBottom) ? 1 : 0);
    // The room left for text. A width of 200 with a 16-pixel image, image margin 4, two side lines
    // and margin 3 leaves 200 - 20 - 2 - 6 = 172, the width at which wrapped text breaks.
    TRect r = Rect(0, 0, FWidth - imgW - sidesW - 2 * FMargin, FHeight - sidesH - 2 * FMargin);
    TCanvas c;
    c.Font->Assign(*FFont);
    unsigned flags = DT_CALCRECT | DT_EXPANDTABS | (WordWrap() ? DT_WORDBREAK : DT_SINGLELINE);
    if (!ShowAccelChar())
        flags |= DT_NOPREFIX;
    if (!WordWrap())
        r.Right = r.Left;  // a single line takes the width it needs
    c.DrawText(FText.empty() ? std::string(" ") : FText, r, flags);
    int h = r.Height();
    // The taller of text and image decides: text 13 and image 16 with margin 3 and no borders give
    // 22.
    if (image)
        h = std::max(h, FImageList->Height());
    const int w = r.Width() + imgW + sidesW + 2 * FMargin;
    h += sidesH + 2 * FMargin;
    int x = FLeft;
    if (Alignment() == taRightJustify)
        x = FLeft + FWidth - w;
    // An aligned label sets only the dimension that its alignment leaves free; with alClient both
    // belong to the parent.
    switch (FAlign) {
    case alTop: case alBottom: SetBounds(FLeft, FTop, FWidth, h); break;
    case alLeft: case alRight: SetBounds(FLeft, FTop, w, FHeight); break;
    case alClient: break;
    default: SetBounds(x, FTop, w, h); break;
    }
}

void TLabelWithImage::Paint()
{
    TCanvas* c = FCanvas.get();
    TRect R = Rect(0, 0, FWidth, FHeight);
    if (!Transparent()) {
        c->Brush->Style = bsSolid;
        c->Brush->Color = FColor;
        c->FillRect(R);
    }
    c->Brush->Style = bsClear;
    // DrawSideLines shrinks the rectangle it is given, so it gets this copy; R is inset separately
    // for margin and borders.
    TRect frame = R;
    R.Left += FMargin + (FBorderSides.Contains(sdLeft) ? 1 : 0);
    R.Top += FMargin + (FBorderSides.Contains(sdTop) ? 1 : 0);
    R.Right -= FMargin + (FBorderSides.Contains(sdRight) ? 1 : 0);
    R.Bottom -= FMargin + (FBorderSides.Contains(sdBottom) ? 1 : 0);
    DrawSideLines(c, frame, FBorderSides, GetThemedFrameColor(FBorderColor));
    const bool image = HasImage();
    TRect I, T = R;
    if (image) {
        I = R;
        // The image margin lies between image and text: with R.Left 3, margin 4 and a 16-pixel
        // image, the text starts at 23.
        I.Right = R.Left + FImageMargin + FImageList->Width();
        T.Left = I.Right;
    }
    unsigned flags = (WordWrap() ? DT_WORDBREAK : 0) | DT_EXPANDTABS | HorzFlag(Alignment());
    c->Font->Assign(*FFont);
    // DT_CALCRECT overwrites its rectangle, and T must keep the full height for the placement
    // below.
    TRect calc = T;
    DoDrawText(c, calc, flags | DT_CALCRECT);
    const int h = calc.Height();
    TTextLayout layout = Layout();
    // Text shorter than the image would sit at its upper edge, so both are centred instead.
    if (layout == tlTop && image && h < FImageList->Height())
        layout = tlCenter;
    const int free = T.Height() - h;
    // Room of 20 and text of 13 leave 7, so the text moves down by 4. Text that is too tall moves
    // up when centred, but is left at the top for tlBottom.
    if (layout == tlCenter) T.Offset(0, (free + 1) / 2);
    else if (layout == tlBottom && free > 0) T.Offset(0, free);
    // -1, -1 means that no image was drawn; the real position is stored only after Draw returns.
    FLastImagePos = {-1, -1};
    if (image && FImageIndex < FImageList->Count()) {
        const int ih = FImageList->Height();
        const int y = layout == tlTop ? I.Top : layout == tlCenter ? (I.Top + I.Bottom - ih - 1) / 2 : I.Bottom - ih;
        try {
            FImageList->Draw(c, I.Left, y, FImageIndex, FEnabled);
            FLastImagePos = {I.Left, y};
        } catch (const std::exception&) {
            // A picture that cannot be drawn leaves its room empty.
        }
    }
    // Saved before drawing, because DoDrawText takes T by reference.
    FLastTextRect = T;
    DoDrawText(c, T, flags);
}
