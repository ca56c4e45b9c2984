#pragma once
// Colour arithmetic and screen geometry the client's windows share: a
// perceived-brightness measure, darkening and lightening by a percentage,
// a text colour kept readable on a background, a line-by-line two-colour
// gradient and the desktop's work area.
//
// Every function resolves system colours to RGB before it computes. Pure
// functions except FillGradientLines (draws on the canvas it is given) and
// GetDesktopWorkArea (asks the screen); those run on the GUI thread.

#include "platform/core/color.h"
#include "platform/ui/graphics.h"
#include "platform/ui/types.h"

// Perceived brightness 0..255: round(0.299 R + 0.587 G + 0.114 B), halves to
// the even neighbour.
int ColorLuminance(TColor color);
// Each channel c becomes c - MulDiv(c, percent, 100).
TColor DarkenColor(TColor color, int percent);
// Each channel c becomes c + MulDiv(255 - c, percent, 100).
TColor LightenColor(TColor color, int percent);
// The text colour itself when it contrasts enough with the reference
// (one light, one dark, luminances more than 100 apart); else up to three
// steps of 70 % darkening (light reference) or lightening (dark reference).
TColor GetReadableColor(TColor reference, TColor textColor);

// Gradient directions of FillGradientLines.
inline constexpr int kGradientHorizontalLines = 0;  // lines top to bottom
inline constexpr int kGradientVerticalLines = 1;    // lines left to right

// Fills (x, y, width, height) with one-pixel pen lines going from `from` to
// `to`; the first line has `from`, the last `to`. Other directions draw
// nothing. Leaves the pen in the last line's colour.
void FillGradientLines(TCanvas* canvas, int x, int y, int width, int height, TColor from,
                       TColor to, int direction);

// The desktop without the panels the desktop environment reserves, in
// screen coordinates.
void GetDesktopWorkArea(TRect& area);
// The bounding box of `desktop` with `bar` cut away: only a bar covering a
// whole edge of the desktop shrinks it.
TRect RectMinusBounds(const TRect& desktop, const TRect& bar);

// a * b / c rounded to the nearest integer (halves away from zero); -1 when
// c is 0.
int MulDiv(int a, int b, int c);
