// Colour arithmetic, gradients and the desktop's work area.

#include "SDK/gui/ColorFunctions.h"

#include <cstdlib>

#include "platform/ui/forms.h"

namespace {

// Luminance thresholds: at or above kLightFrom a colour counts as light.
constexpr int kLightFrom = 130;
constexpr int kDarkenedEnough = 128;
constexpr int kMinContrast = 100;
constexpr int kReadableStepPercent = 70;
constexpr int kReadableSteps = 3;

// num / den rounded to nearest, halves to even; num >= 0, den > 0.
int RoundHalfEven(long long num, long long den)
{
    long long q = num / den, r = num % den;
    if (2 * r > den || (2 * r == den && (q & 1)))
        ++q;
    return int(q);
}

int Channel(TColor c, int i) { return int((c >> (8 * i)) & 0xFF); }

}  // namespace

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    long long p = (long long)a * b;
    bool negative = (p < 0) != (c < 0);
    long long n = std::llabs(p), d = std::llabs((long long)c);
    long long q = (n + d / 2) / d;
    return int(negative ? -q : q);
}

int ColorLuminance(TColor color)
{
    TColor c = ColorToRGB(color);
    long long v = 299LL * GetRValue(c) + 587LL * GetGValue(c) + 114LL * GetBValue(c);
    return RoundHalfEven(v, 1000);
}

TColor DarkenColor(TColor color, int percent)
{
    percent &= 0xFF;
    TColor c = ColorToRGB(color), out = 0;
    for (int i = 0; i < 3; ++i) {
        int v = Channel(c, i);
        int n = v - MulDiv(v, percent, 100);
        out |= TColor(n < 0 ? 0 : n) << (8 * i);
    }
    return out;
}

TColor LightenColor(TColor color, int percent)
{
    percent &= 0xFF;
    TColor c = ColorToRGB(color), out = 0;
    for (int i = 0; i < 3; ++i) {
        int v = Channel(c, i);
        int n = v + MulDiv(255 - v, percent, 100);
        out |= TColor(n > 255 ? 255 : n) << (8 * i);
    }
    return out;
}

TColor GetReadableColor(TColor reference, TColor textColor)
{
    const int l1 = ColorLuminance(reference), l2 = ColorLuminance(textColor);
    const bool light1 = l1 >= kLightFrom, light2 = l2 >= kLightFrom;
    if (light1 != light2 && std::abs(l1 - l2) > kMinContrast)
        return textColor;
    TColor result = textColor;
    for (int step = 0; step < kReadableSteps; ++step) {
        if (light1) {
            result = DarkenColor(result, kReadableStepPercent);
            if (ColorLuminance(result) <= kDarkenedEnough)
                break;
        } else {
            result = LightenColor(result, kReadableStepPercent);
            if (ColorLuminance(result) >= kLightFrom)
                break;
        }
    }
    return result;
}

void FillGradientLines(TCanvas* canvas, int x, int y, int width, int height, TColor from,
                       TColor to, int direction)
{
    if (!canvas || (direction != kGradientHorizontalLines && direction != kGradientVerticalLines))
        return;
    const int n = direction == kGradientHorizontalLines ? height : width;
    if (n <= 0)
        return;
    const TColor a = ColorToRGB(from), b = ColorToRGB(to);
    canvas->Pen->Width = 1;
    canvas->Pen->Style = psSolid;
    canvas->Pen->Mode = pmCopy;
    for (int i = 0; i < n; ++i) {
        TColor c = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const int ca = Channel(a, ch), cb = Channel(b, ch);
            int v = ca;
            if (n > 1) {
                // from + i * (to - from) / (n - 1), kept exact and non-negative.
                long long num = (long long)ca * (n - 1) + (long long)i * (cb - ca);
                v = RoundHalfEven(num, n - 1);
            }
            c |= TColor(v) << (8 * ch);
        }
        canvas->Pen->Color = c;
        if (direction == kGradientHorizontalLines) {
            canvas->MoveTo(x, y + i);
            canvas->LineTo(x + width, y + i);
        } else {
            canvas->MoveTo(x + i, y);
            canvas->LineTo(x + i, y + height);
        }
    }
}

TRect RectMinusBounds(const TRect& desktop, const TRect& bar)
{
    TRect cut;
    if (!IntersectRect(cut, desktop, bar))
        return desktop;
    TRect r = desktop;
    const bool fullWidth = cut.Left == desktop.Left && cut.Right == desktop.Right;
    const bool fullHeight = cut.Top == desktop.Top && cut.Bottom == desktop.Bottom;
    if (fullWidth && fullHeight)
        return TRect{};
    if (fullWidth) {
        if (cut.Top == desktop.Top)
            r.Top = cut.Bottom;
        else if (cut.Bottom == desktop.Bottom)
            r.Bottom = cut.Top;
    } else if (fullHeight) {
        if (cut.Left == desktop.Left)
            r.Left = cut.Right;
        else if (cut.Right == desktop.Right)
            r.Right = cut.Left;
    }
    return r;
}

void GetDesktopWorkArea(TRect& area)
{
    // The desktop environment publishes what its panels leave free; that
    // is the desktop with the taskbar already cut away.
    area = Screen->WorkAreaRect();
}
