// Blocks, rules, captions and embedded controls.

#include "richformat/RFBlocks.h"

#include <algorithm>

#include "platform/ui/controls.h"
#include "platform/ui/graphics.h"

// ---------------------------------------------------------------- TRFDIV

bool TRFDIV::GetParaStyle(TRFParaStyle& style)
{
    // Overrides go on top of the base's style. Alignment alone leaves the result as the base gave
    // it; only a background of its own turns it true.
    bool has = TRFItems::GetParaStyle(style);
    if (HAlign != 0)
        style.HAlign = HAlign;
    if (VAlign != 0)
        style.VAlign = VAlign;
    if (Background != kRFColorNone) {
        style.Background = Background;
        has = true;
    }
    return has;
}

int TRFDIV::GetMinHeight()
{
    switch (RFSizeKind(MinHeight)) {
    case 1: return std::max(0, RFSizeValue(MinHeight));
    case 2: {
        // A percentage of the owner's height inside its insets, or of the view's client height
        // when there is no owner. 50 percent of an owner 400 high with insets of 10 and 10 gives
        // 190.
        int h = 0;
        if (Owner) {
            TRect r;
            Owner->GetBounds(false, r);
            TRFSides ins = Owner->GetInsets();
            h = r.Height() - ins.Top - ins.Bottom;
        } else if (View) {
            h = View->RFClientHeight();
        }
        return RFRound(double(std::max(0, h)) * RFSizeValue(MinHeight) / 100.0);
    }
    default: return 0;
    }
}

// ---------------------------------------------------------------- TRFILine

void TRFILine::Format(TRFFormatObj& ctx)
{
    // An inline rule fills the rest of its line; with no room left, it takes the whole available
    // width.
    if ((Flags & ifInline) && ctx.RemainingWidth() > 0)
        Width = ctx.RemainingWidth();
    else
        Width = ctx.Available;
    TRFItem::Format(ctx);
}

void TRFILine::Paint(TCanvas* canvas, const TRFPaintContext& pc)
{
    TRect r;
    GetBounds(true, r);
    r.Offset(-pc.OriginX, -pc.OriginY);
    canvas->Pen->Color = Color;
    canvas->Pen->Width = PenWidth;
    canvas->Pen->Style = TPenStyle(std::min<int>(PenStyle, psInsideFrame));
    int y = r.Top + Margins.Top;
    if (PenWidth > 1) {
        // A wide pen is drawn as a band below the margin, so the rule keeps
        // the height layout gave it.
        canvas->Brush->Style = bsSolid;
        canvas->Brush->Color = Color;
        // With margins of 3 and a pen of 5, the band covers 3 to 8 of a height of 11.
        canvas->FillRect(Rect(r.Left + Margins.Left, y, r.Right - Margins.Right, y + PenWidth));
        canvas->Brush->Style = bsClear;
    } else {
        canvas->MoveTo(r.Left + Margins.Left, y);
        canvas->LineTo(r.Right - Margins.Right, y);
    }
    // The canvas is shared with the items painted next, so the pen goes back to a plain one.
    canvas->Pen->Width = 1;
    canvas->Pen->Style = psSolid;
}

// ---------------------------------------------------------------- TRFICaption

TRFICaption::TRFICaption(TRFItems* owner) : TRFItem(owner)
{
    Flags = uint8_t((Flags | ifInline) & ~ifBlock);
}

TRFSides TRFICaption::GetInsets()
{
    TRFStyles* st = GetStyles();
    if (ParaStyle < 0 || !st)
        return {};
    return st->GetParaStyle(ParaStyle).Insets();
}

void TRFICaption::Format(TRFFormatObj& ctx)
{
    // Zeroed first, so a caption with no text, no styles or a negative TextStyle takes up only its
    // insets.
    Width = Height = 0;
    TRFStyles* st = GetStyles();
    std::string cap = GetCaption();
    if (st && !cap.empty() && TextStyle >= 0) {
        TSize ext = st->TextExtentInStyle(cap, TextStyle);
        Width = ext.cx;
        Height = ext.cy;
    }
    TRFItem::Format(ctx);
}

int TRFICaption::GetWidth()
{
    TRFSides ins = GetInsets();
    return Width + ins.Left + ins.Right;
}

int TRFICaption::GetHeight()
{
    TRFSides ins = GetInsets();
    return Height + ins.Top + ins.Bottom;
}

int TRFICaption::GetAscent()
{
    TRFStyles* st = GetStyles();
    if (!st || GetCaption().empty())
        return TRFItem::GetAscent();
    // The top inset pushes the text down inside the box, so it counts towards the ascent; this
    // keeps the caption's text on the baseline of its neighbours.
    return st->GetTextStyle(TextStyle).Ascent + GetInsets().Top;
}

void TRFICaption::Paint(TCanvas* canvas, const TRFPaintContext& pc)
{
    TRFStyles* st = pc.Styles;
    if (!st)
        return;
    // The box is the caption's own size, standing on the line's baseline
    // (a full-line box would hang below a line made tall by a picture).
    int offset = 0;
    // On a line with ascent 40, a caption with ascent 14 is drawn 26 pixels lower.
    if (TRFLineObj* l = LineObj())
        offset = l->Ascent - GetAscent();
    TRect r = Bounds(GetLeft(), GetTop(), GetWidth(), GetHeight());
    r.Offset(-pc.OriginX, offset - pc.OriginY);
    if (ParaStyle >= 0)
        DrawBox(canvas, r, st->GetParaStyle(ParaStyle));
    TRFSides ins = GetInsets();
    r.Offset(ins.Left, ins.Top);
    // Selection positions count the characters of Text, not of the caption drawn, and the two may
    // differ in length.
    bool selected = RangeOverlap(pc.SelStart, pc.SelLength, TextPos, GetTextLength()) == 1;
    st->ApplyTextStyle(this, canvas, Flags & ifHasLink, selected, TextStyle);
    DrawTextRun(canvas, r.Left, r.Top, GetCaption());
}

// ---------------------------------------------------------------- TRFIOutSideControl

namespace {

class TRFControlWatch : public TComponent {
public:
    explicit TRFControlWatch(TRFIOutSideControl* item) : FItem(item) {}
    void Notification(TComponent* c, TOperation op) override
    {
        TComponent::Notification(c, op);
        if (op == opRemove && FItem->Control == c)
            FItem->Control = nullptr;
    }

private:
    TRFIOutSideControl* FItem;
};

}  // namespace

TRFIOutSideControl::TRFIOutSideControl(TRFItems* owner, TControl* control)
    : TRFItem(owner), Control(control)
{
    if (control) {
        FWatch = std::make_unique<TRFControlWatch>(this);
        control->FreeNotification(FWatch.get());
        // Parked above the window until the item is first placed: a control 30 high goes to -40.
        control->SetBounds(control->Left(), -control->Height() - 10, control->Width(),
                           control->Height());
    }
}

TRFIOutSideControl::~TRFIOutSideControl()
{
    TControl* c = Control;
    // The watch is unregistered before it is freed, so deleting the control cannot notify a dead
    // object. A control with an owner is left to that owner; one without is deleted here.
    if (c && FWatch)
        c->RemoveFreeNotification(FWatch.get());
    FWatch.reset();
    if (c && !c->Owner())
        delete c;
}

int TRFIOutSideControl::GetWidth() { return (Control ? Control->Width() : 1) + LeftGap; }
int TRFIOutSideControl::GetHeight() { return Control ? Control->Height() : 1; }

void TRFIOutSideControl::Format(TRFFormatObj& ctx)
{
    if (RightGap != 0) {
        // Pushes the control to the right edge, less the gap: with 300 left, a width of 100 and a
        // gap of 20, X moves by 180. Without enough room it stays in the flow.
        int dx = ctx.RemainingWidth() - (GetWidth() + RightGap);
        if (dx > 0)
            ctx.X += dx;
    }
    TRFItem::Format(ctx);
    // Layout may have moved the item, so the next Paint has to place the control again. While
    // Placed is true, Paint leaves it alone.
    Placed = false;
}

void TRFIOutSideControl::Paint(TCanvas*, const TRFPaintContext& pc)
{
    if (!Placed)
        PlaceControl(pc.OriginY, pc.Height);
}

void TRFIOutSideControl::PlaceControl(int scrollTop, int clientHeight)
{
    if (!Control || FStopped)
        return;
    try {
        int x = GetLeft() + LeftGap;
        int y = GetTop() + GetLineOffset();
        int h = Control->Height();
        int top;
        // For scroll 500 and client height 300: a control 30 high at 450 ends above the window and
        // goes to -40, one at 900 goes to 100000, and one at 600 is shown at 100.
        if (y + h < scrollTop)
            top = -h - 10;
        else if (scrollTop + clientHeight < y)
            top = std::max(100000, scrollTop + clientHeight + 10);
        else
            top = y - scrollTop;
        if (Control->Top() != top || Control->Left() != x)
            Control->SetBounds(x, top, Control->Width(), h);
        Placed = true;
    } catch (const std::exception&) {
        // A control that cannot be placed keeps its room in the flow (and is
        // still freed with the item) but is never moved again.
        FStopped = true;
        Placed = false;
    }
}
