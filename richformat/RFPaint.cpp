// Painting of laid-out documents: boxes with flat or three-dimensional
// borders, text rows with the selection in its colours, the selected part
// of tab runs; containers paint only the children that meet the canvas.

#include <algorithm>

#include "platform/ui/graphics.h"
#include "richformat/RFItems.h"

// Paints laid-out documents onto a canvas, with positions turned from document into canvas
// coordinates by subtracting the context's origin. A container draws its own box first and then
// passes the same canvas and context to the children that reach the visible height. Text rows are
// split where the selection cuts them, and each piece goes through DrawTextRun, whose returned
// width places the next piece. The brush is shared state: painters set it solid to fill and leave
// it clear, so a style has to be applied again before each run.
int DrawTextRun(TCanvas* canvas, int x, int y, std::string_view text)
{
    TSize ext = canvas->TextExtent(text);
    if (canvas->Brush->Style == bsSolid) {
        canvas->FillRect(Bounds(x, y, ext.cx, ext.cy));
        canvas->Brush->Style = bsClear;
    }
    canvas->TextOut(x, y, text);
    return ext.cx;
}

// Moves each channel the given percentage of the way to the other colour, clamped to 0..255. A
// channel of 55 blended 70 percent towards 255 becomes 55 + 140 = 195; one of 200 blended 27
// percent towards 0 becomes 146.
TColor BlendColor(TColor color, TColor towards, int percent)
{
    TColor a = ColorToRGB(color), b = ColorToRGB(towards);
    auto ch = [&](int x, int y) {
        return std::clamp(x + RFRound(double(y - x) * percent / 100.0), 0, 255);
    };
    return RGB(ch(GetRValue(a), GetRValue(b)), ch(GetGValue(a), GetGValue(b)),
               ch(GetBValue(a), GetBValue(b)));
}

// Tells how range b lies against range a: -1 when b ends before a begins or a has a negative
// length, -2 when b begins after a ends, 1 when b is wholly inside a, 0 otherwise. Only for 0 are
// start and length written. With a = 3..6 and b = 0..4 the result is 0, start 3, length 2. An
// empty a strictly inside b also answers 0, with length 0, so callers must test the length too.
int RangeOverlap(int aStart, int aLength, int bStart, int bLength, int* start, int* length)
{
    if (aLength < 0 || bStart + bLength <= aStart)
        return -1;
    if (bStart >= aStart + aLength)
        return -2;
    if (bStart >= aStart && bStart + bLength <= aStart + aLength)
        return 1;
    int s = std::max(aStart, bStart);
    int len = std::min(aStart + aLength - s, bStart + bLength - s);
    if (start)
        *start = s;
    if (length)
        *length = len;
    return 0;
}

namespace {

void FlatSides(TCanvas* canvas, TRect& r, const TRFParaStyle& st)
{
    const TRFSides& b = st.Borders;
    // Without a border colour the widths still take up room, so the content stays where layout put
    // it.
    if (st.BorderColor == kRFColorNone) {
        r = Rect(r.Left + b.Left, r.Top + b.Top, r.Right - b.Right, r.Bottom - b.Bottom);
        return;
    }
    canvas->Brush->Style = bsSolid;
    canvas->Brush->Color = st.BorderColor;
    canvas->Pen->Color = st.BorderColor;
    // Each strip shrinks r before the next one is drawn, so strips never overlap: the left one
    // takes the full height with both corners, and the top one starts to its right.
    if (b.Left > 0) {
        canvas->FillRect(Rect(r.Left, r.Top, r.Left + b.Left, r.Bottom));
        r.Left += b.Left;
    }
    if (b.Top > 0) {
        canvas->FillRect(Rect(r.Left, r.Top, r.Right, r.Top + b.Top));
        r.Top += b.Top;
    }
    if (b.Right > 0) {
        canvas->FillRect(Rect(r.Right - b.Right, r.Top, r.Right, r.Bottom));
        r.Right -= b.Right;
    }
    if (b.Bottom > 0) {
        canvas->FillRect(Rect(r.Left, r.Bottom - b.Bottom, r.Right, r.Bottom));
        r.Bottom -= b.Bottom;
    }
}

void Edge3D(TCanvas* canvas, TRect& r, const TRFParaStyle& st, bool raised)
{
    // The left width stands for all four sides here; the other three are not read.
    int w = st.Borders.Left;
    if (w <= 0)
        return;
    if (st.BorderColor == kRFColorNone) {
        r = Rect(r.Left + w, r.Top + w, r.Right - w, r.Bottom - w);
        return;
    }
    TColor light = BlendColor(st.BorderColor, 0xFFFFFF, 70);
    TColor dark = BlendColor(st.BorderColor, clBlack, 27);
    // The light falls from the top left: a raised edge has its left and top sides light, a sunken
    // one has them dark.
    TColor first = raised ? light : dark;
    TColor second = raised ? dark : light;
    canvas->Pen->Width = 1;
    canvas->Pen->Style = psSolid;
    if (w == 1) {
        canvas->Pen->Color = first;
        canvas->MoveTo(r.Left, r.Bottom - 2);
        canvas->LineTo(r.Left, r.Top);
        canvas->LineTo(r.Right - 1, r.Top);
        canvas->Pen->Color = second;
        canvas->LineTo(r.Right - 1, r.Bottom - 1);
        canvas->LineTo(r.Left - 1, r.Bottom - 1);
        r = Rect(r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1);
        return;
    }
    // Distance from the outer to the inner outline of the band. For w = 3 it is 2, so the left
    // band has its outlines at r.Left and r.Left + 2.
    int c = w - 1;
    canvas->Brush->Style = bsSolid;
    canvas->Pen->Color = canvas->Brush->Color = first;
    canvas->Polygon({{r.Left, r.Top}, {r.Right - 2, r.Top}, {r.Right - 2 - c, r.Top + c},
                     {r.Left + c, r.Top + c}, {r.Left + c, r.Bottom - 2 - c}, {r.Left, r.Bottom - 2}});
    canvas->Pen->Color = canvas->Brush->Color = second;
    canvas->Polygon({{r.Right - 1 - c, r.Top + c}, {r.Right - 1, r.Top}, {r.Right - 1, r.Bottom - 1},
                     {r.Left, r.Bottom - 1}, {r.Left + c, r.Bottom - 1 - c},
                     {r.Right - 1 - c, r.Bottom - 1 - c}});
    r = Rect(r.Left + c, r.Top + c, r.Right - c, r.Bottom - c);
}

}  // namespace

// Works from the outside in: margins stay unpainted, the border follows, and the background fills
// what the border left of r. Border style 1 is raised, 2 is sunken, and other values are flat.
void DrawBox(TCanvas* canvas, TRect r, const TRFParaStyle& st)
{
    r = Rect(r.Left + st.Margins.Left, r.Top + st.Margins.Top, r.Right - st.Margins.Right,
             r.Bottom - st.Margins.Bottom);
    if (st.BorderStyle == 1 || st.BorderStyle == 2)
        Edge3D(canvas, r, st, st.BorderStyle == 1);
    else
        FlatSides(canvas, r, st);
    if (st.Background != kRFColorNone && !r.IsEmpty()) {
        canvas->Brush->Style = bsSolid;
        canvas->Brush->Color = st.Background;
        canvas->FillRect(r);
    }
    canvas->Brush->Style = bsClear;
}

void TRFItems::Paint(TCanvas* canvas, const TRFPaintContext& pc)
{
    TRect r;
    GetBounds(false, r);
    r.Offset(-pc.OriginX, -pc.OriginY);
    TRFParaStyle st;
    GetParaStyle(st);
    DrawBox(canvas, r, st);
    // Full-line bottoms grow in document order, so the first child that
    // reaches into the canvas is found by halving.
    auto bottomOf = [&](TRFItem* c) {
        TRect cr;
        c->GetBounds(false, cr);
        return cr.Bottom - pc.OriginY;
    };
    // With canvas bottoms of -40, -10, 15 and 60 the search ends at lo = 2, the first child below
    // the top edge. If none qualifies, lo equals the child count and the loop below does nothing.
    size_t lo = 0, hi = Children.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (bottomOf(Children[mid].get()) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (size_t i = lo; i < Children.size(); ++i) {
        TRFItem* c = Children[i].get();
        try {
            TRect cr;
            c->GetBounds(false, cr);
            cr.Offset(-pc.OriginX, -pc.OriginY);
            // Later children lie further down, so the first one starting below the canvas ends the
            // loop.
            if (cr.Top >= pc.Height)
                break;
            if (cr.Bottom <= 0)
                continue;
            c->Paint(canvas, pc);
        } catch (const std::exception&) {
            // One broken child does not stop its siblings.
        }
    }
}

void TRFIText::Paint(TCanvas* canvas, const TRFPaintContext& pc)
{
    TRFStyles* st = pc.Styles;
    if (!st || DrawLines.empty())
        return;
    const TRFTextStyle& ts = st->GetTextStyle(TextStyle);
    int styleAscent = ts.Ascent;
    int n = int(DrawLines.size());
    bool link = Flags & ifHasLink;
    for (int i = 0; i < n; ++i) {
        const TTextDrawLine& d = DrawLines[i];
        int offset = 0;
        // The first row shares its line with items before it and the last row with items after it,
        // so both are lowered to that line's baseline. A line ascent of 14 with a style ascent of
        // 10 gives an offset of 4. Rows between them have the line to themselves and need none.
        if (i == 0) {
            if (TRFLineObj* l = LineObj())
                offset = l->Ascent - styleAscent;
        } else if (i == n - 1 && Owner && Line + 1 < int(Owner->Lines.size())) {
            offset = Owner->Lines[Line + 1].Ascent - styleAscent;
        }
        TRect rr = GetRowRect(i);
        int x = rr.Left - pc.OriginX;
        int y = rr.Top - pc.OriginY + offset;
        if (y >= pc.Height || rr.Bottom - pc.OriginY <= 0)
            continue;
        std::string_view text(Text());
        text = text.substr(d.Start - 1, d.Length);
        int os = 0, ol = 0;
        // Both ranges count from 0 at the start of the item's text, while d.Start counts from 1.
        int res = RangeOverlap(pc.SelStart - TextPos, pc.SelLength, d.Start - 1, d.Length, &os, &ol);
        // The row is drawn in one run when it is wholly selected (res 1) or not selected at all,
        // which includes an empty selection.
        if (res != 0 || ol <= 0) {
            st->ApplyTextStyle(this, canvas, link, res == 1, TextStyle);
            DrawTextRun(canvas, x, y, text);
            continue;
        }
        // A row of 8 with characters 2 to 4 selected gives rel = 2 and ol = 3, and is drawn as 2
        // plain, 3 selected and 3 plain characters.
        int rel = os - (d.Start - 1);  // selected part inside the row
        if (rel > 0) {
            st->ApplyTextStyle(this, canvas, link, false, TextStyle);
            x += DrawTextRun(canvas, x, y, text.substr(0, rel));
        }
        st->ApplyTextStyle(this, canvas, link, true, TextStyle);
        x += DrawTextRun(canvas, x, y, text.substr(rel, ol));
        if (rel + ol < int(text.size())) {
            st->ApplyTextStyle(this, canvas, link, false, TextStyle);
            DrawTextRun(canvas, x, y, text.substr(rel + ol));
        }
    }
}

void TRFITabulation::Paint(TCanvas* canvas, const TRFPaintContext& pc)
{
    TRFStyles* st = pc.Styles;
    if (!st)
        return;
    // Numbers the selected tabs from 1, with e one past the last. For TextPos 20, SelStart 21 and
    // SelLength 2 this gives s = 2 and e = 4, so tabs 2 and 3 are filled. Tabs outside the
    // selection paint nothing.
    int s = pc.SelStart - TextPos + 1;
    int e = s + pc.SelLength;
    if (pc.SelLength <= 0 || e <= 1 || s > Count)
        return;
    int left = GetLeft() - pc.OriginX;
    int right = left + TotalWidth;
    int x, w;
    if (s <= 1 && e > Count) {
        x = left;
        w = TotalWidth;
    } else {
        // The first tab has a width of its own, the others share TabWidth, so tab s starts after
        // FirstWidth and s - 2 full tabs.
        x = left + (s >= 2 ? FirstWidth + (s - 2) * TabWidth : 0);
        int first = std::max(s, 1);
        int lastTab = std::min(e - 1, Count);
        w = 0;
        for (int k = first; k <= lastTab; ++k)
            w += k == 1 ? FirstWidth : TabWidth;
        w = std::min(w, right - x);
    }
    int ascent = 0;
    if (TRFLineObj* l = LineObj())
        ascent = l->Ascent;
    // Puts the fill at the height where text of the same style sits on this line, so the selection
    // runs on evenly.
    int y = GetTop() + ascent - st->GetTextStyle(TextStyle).Ascent - pc.OriginY;
    st->ApplyTextStyle(this, canvas, false, true, TextStyle);
    canvas->FillRect(Bounds(x, y, std::max(0, w), Height));
    canvas->Brush->Style = bsClear;
}
