// Drawing functions of the client's controls.

#include "controls/DrawFunctions.h"

#include <algorithm>
#include <cmath>

#include "platform/core/stringlist.h"

namespace {

// Rounds to the nearest integer, with ties going to the even neighbour in the default
// floating-point mode: 2.5 gives 2 and 3.5 gives 4.
int RoundHalfEven(double v)
{
    return int(std::nearbyint(v));
}

}  // namespace

int DrawStateText(TCanvas* canvas, const std::string& text, TRect& rect, bool enabled,
                  unsigned format)
{
    if (!canvas)
        return 0;
    if (enabled)
        return canvas->DrawText(text, rect, format);
    canvas->Font->SetColor(clBtnHighlight);
    // The highlight copy goes first so that the shadow-coloured text, drawn after moving the
    // rectangle back, lies on top of it.
    rect.Offset(1, 1);
    canvas->DrawText(text, rect, format);
    rect.Offset(-1, -1);
    canvas->Font->SetColor(clBtnShadow);
    return canvas->DrawText(text, rect, format);
}

void MeasureText(const std::string& text, const TFont* font, TRect& rect, TSize& size,
                 unsigned format)
{
    // Both results are cleared before the early return, so a caller never sees old values. The
    // zero rectangle is also the starting point for DT_CALCRECT, which measures without drawing.
    rect = TRect{};
    size = TSize{};
    if (text.empty() || !font)
        return;
    TCanvas screen;
    screen.Font->Assign(*font);
    screen.DrawText(text, rect, format | DT_CALCRECT);
    size = {rect.Right - rect.Left, rect.Bottom - rect.Top};
}

int MeasureTextWidth(const std::string& text, TCanvas* canvas)
{
    return canvas ? canvas->TextWidth(text) : 0;
}

void DrawBitmapTranslucent(TCanvas* canvas, int x, int y, TColor transparentColor, int percent,
                           TBitmap* bitmap)
{
    if (percent == 0 || !canvas || !bitmap)
        return;
    // With clNone the bitmap keeps whatever transparency settings it already has.
    if (transparentColor != clNone) {
        bitmap->SetTransparentColor(transparentColor);
        bitmap->SetTransparent(true);
    }
    const int w = bitmap->Width(), h = bitmap->Height();
    // Turns percent into the 0..255 scale: 40 gives 102 and 100 gives 255.
    const int opacity = RoundHalfEven(percent * 2.55);
    canvas->AlphaBlend(Bounds(x, y, w, h), bitmap, Rect(0, 0, w, h), opacity, false);
}

void StretchBltKeepCorners(TCanvas* dest, TCanvas* source, const TRect& d, const TRect& s)
{
    if (!dest || !source)
        return;
    const int dw = d.Width(), dh = d.Height(), sw = s.Width(), sh = s.Height();
    if (dw < 0 || dh < 0)
        return;
    if (dw == sw && dh == sh) {
        dest->CopyRect(d, source, s);
        return;
    }
    // The odd pixel goes to the left and top blocks. A source 9 wide drawn 100 wide gives left 5,
    // right 4 and midW 91; drawn 6 wide it gives 3, 3 and 0. Left and right together never exceed
    // dw, so midW cannot be negative, and the same holds for the height.
    const int left = std::min((sw + 1) / 2, (dw + 1) / 2);
    const int right = std::min(sw / 2, dw / 2);
    const int top = std::min((sh + 1) / 2, (dh + 1) / 2);
    const int bottom = std::min(sh / 2, dh / 2);
    const int midW = dw - left - right, midH = dh - top - bottom;
    // Offsets are relative to the two rectangles' own corners. Pieces without any area are
    // skipped, so the calls below need no size tests of their own.
    auto copy = [&](int dx, int dy, int w, int h, int sx, int sy, int sw2, int sh2) {
        if (w > 0 && h > 0 && sw2 > 0 && sh2 > 0)
            dest->CopyRect(Bounds(d.Left + dx, d.Top + dy, w, h), source,
                           Bounds(s.Left + sx, s.Top + sy, sw2, sh2));
    };
    const int midRow = top + 1, midCol = left;
    // With equal widths nothing is stretched sideways, so full-width strips replace the separate
    // corners; the equal-height case below does the same with columns.
    if (dw == sw) {
        copy(0, 0, dw, top, 0, 0, sw, top);
        copy(0, dh - bottom, dw, bottom, 0, sh - bottom, sw, bottom);
        copy(0, top, dw, midH, 0, midRow, sw, 1);
        return;
    }
    if (dh == sh) {
        copy(0, 0, left, dh, 0, 0, left, sh);
        copy(dw - right, 0, right, dh, sw - right, 0, right, sh);
        copy(left, 0, midW, dh, midCol, 0, 1, sh);
        return;
    }
    copy(0, 0, left, top, 0, 0, left, top);
    copy(dw - right, 0, right, top, sw - right, 0, right, top);
    copy(0, dh - bottom, left, bottom, 0, sh - bottom, left, bottom);
    copy(dw - right, dh - bottom, right, bottom, sw - right, sh - bottom, right, bottom);
    // A middle band exists only where the destination is larger than the source; otherwise the
    // corner blocks already cover that direction.
    const bool midX = left + right < dw, midY = top + bottom < dh;
    if (midX) {
        copy(left, 0, midW, top, midCol, 0, 1, top);
        copy(left, dh - bottom, midW, bottom, midCol, sh - bottom, 1, bottom);
    }
    if (midY) {
        copy(0, top, left, midH, 0, midRow, left, 1);
        copy(dw - right, top, right, midH, sw - right, midRow, right, 1);
    }
    if (midX && midY)
        copy(left, top, midW, midH, left + 1, top + 1, 1, 1);
}

void DrawTextHighlightMatches(const std::string& search, const std::string& text,
                              TCanvas* canvas, TFontStyles highlightStyle,
                              TColor highlightColor, TRect rect)
{
    if (!canvas)
        return;
    const TFont saved(*canvas->Font);
    // Matching runs on upper-case copies while the pieces are cut from the original text. This
    // relies on windows-1251 using one byte per character, which keeps positions equal in both.
    const std::string upSearch = Cp1251Upper(search), upText = Cp1251Upper(text);
    const unsigned format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
    // Draws one piece and moves the left edge past it. The width is measured in the font now set,
    // so a wider highlight style still pushes the following text along correctly.
    auto piece = [&](const std::string& s) {
        if (s.empty())
            return;
        TRect r = rect;
        canvas->DrawText(s, r, format);
        rect.Left += canvas->TextWidth(s);
    };
    size_t p = 0;  // 0-based position of the next character to draw
    while (p < text.size()) {
        // An empty search string would match at every position with length 0 and p would never
        // advance, so it counts as no match. For "an" in "Banana" the pieces are "B", "an", "an"
        // and "a".
        size_t at = upSearch.empty() ? std::string::npos : upText.find(upSearch, p);
        if (at == std::string::npos) {
            piece(text.substr(p));
            break;
        }
        piece(text.substr(p, at - p));
        canvas->Font->SetColor(highlightColor);
        canvas->Font->SetStyle(highlightStyle);
        piece(text.substr(at, upSearch.size()));
        // The plain font must be back before the next piece is drawn and measured.
        canvas->Font->Assign(saved);
        p = at + upSearch.size();
        if (rect.Left >= rect.Right)
            break;
    }
    canvas->Font->Assign(saved);
}

int RoundRectCoverage(int j, int i, int radius)
{
    // Beyond the radius in either direction the pixel belongs to a straight side or the interior.
    if (j > radius || i > radius)
        return 255;
    const double d = std::sqrt(double(radius - j) * (radius - j) + double(radius - i) * (radius - i));
    if (d <= radius)
        return 255;
    // Coverage falls from full to none over one pixel outside the arc. For radius 4, pixel (1, 1)
    // has d = 4.243 and gets 0.757 * 255, rounded to 193; pixel (0, 0) has d = 5.657 and gets 0.
    if (d < radius + 1)
        return RoundHalfEven((1.0 - (d - radius)) * 255.0);
    return 0;
}

void DrawRoundRectAA(TCanvas* canvas, const TRect& rect, int diameter, bool smooth, TColor color)
{
    if (!canvas)
        return;
    if (!smooth) {
        canvas->Brush->Style = bsSolid;
        canvas->Brush->Color = color;
        canvas->Pen->Style = psSolid;
        canvas->Pen->Color = color;
        canvas->RoundRect(rect.Left, rect.Top, rect.Right, rect.Bottom, diameter, diameter);
        return;
    }
    const int w = rect.Width(), h = rect.Height();
    if (w <= 0 || h <= 0)
        return;
    const int radius = diameter / 2;
    // System colours have to become real RGB values before their channels can be taken apart.
    const TColor rgb = ColorToRGB(color);
    TBitmap bmp(w, h);
    bmp.SetPixelFormat(pf32bit);
    for (int i = 0; i <= h / 2 && i < h; ++i) {
        for (int j = 0; j <= w / 2 && j < w; ++j) {
            const int a = RoundRectCoverage(j, i, radius);
            // Each channel is premultiplied by the coverage, as per-pixel alpha blending expects:
            // 200 at coverage 193 becomes 151.
            auto pre = [a](int c) { return RoundHalfEven(c * a / 255.0); };
            const uint32_t px = (uint32_t(a) << 24) | (uint32_t(pre(GetRValue(rgb))) << 16) |
                                (uint32_t(pre(GetGValue(rgb))) << 8) | uint32_t(pre(GetBValue(rgb)));
            // One computed quarter is mirrored into all four corners.
            bmp.ScanLine(i)[j] = px;
            bmp.ScanLine(i)[w - 1 - j] = px;
            bmp.ScanLine(h - 1 - i)[j] = px;
            bmp.ScanLine(h - 1 - i)[w - 1 - j] = px;
        }
    }
    canvas->AlphaBlend(rect, &bmp, Rect(0, 0, w, h), 255, true);
}
