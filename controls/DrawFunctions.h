#pragma once
// Free drawing functions under the client's own controls: windows-1251
// texts drawn and measured (embossed when disabled), bitmaps drawn with a
// constant opacity, skin pictures stretched with unscaled corners, a text
// with every match of a search string highlighted, and rounded rectangles
// with smoothed corners.
//
// The canvas stands for the device context the controls draw on. GUI
// thread (or a worker on a bitmap canvas it owns).

#include <string>

#include "platform/ui/graphics.h"

// Draws the text with DrawText's format flags in the canvas's font and
// text colour; answers the height DrawText reports. Disabled text is drawn
// twice: in the button-highlight colour 1 pixel right and down, then in the
// button-shadow colour, which stays the font colour afterwards.
int DrawStateText(TCanvas* canvas, const std::string& text, TRect& rect, bool enabled,
                  unsigned format);
// The extent of the text in the font with these flags (DT_CALCRECT added),
// measured from (0, 0, 0, 0); zero for an empty text or no font.
void MeasureText(const std::string& text, const TFont* font, TRect& rect, TSize& size,
                 unsigned format);
// Single-line width of the text in the canvas's font.
int MeasureTextWidth(const std::string& text, TCanvas* canvas);
// Blends the bitmap at (x, y) at its own size with opacity round(percent x
// 2.55); nothing at 0 %. A transparent colour other than clNone is set on
// the bitmap (and stays) with the bitmap marked transparent.
void DrawBitmapTranslucent(TCanvas* canvas, int x, int y, TColor transparentColor, int percent,
                           TBitmap* bitmap);
// Copies the source rectangle of a bitmap canvas into the destination
// rectangle, keeping the corner blocks at their size and stretching the
// bands between them from a single row or column.
void StretchBltKeepCorners(TCanvas* dest, TCanvas* source, const TRect& destRect,
                           const TRect& sourceRect);
// Draws the text on one line from the rectangle's left edge, every
// case-insensitive match of `search` in the highlight colour and style.
void DrawTextHighlightMatches(const std::string& search, const std::string& text,
                              TCanvas* canvas, TFontStyles highlightStyle,
                              TColor highlightColor, TRect rect);
// A filled rounded rectangle in one colour; with smooth, the corners are
// anti-aliased by coverage.
void DrawRoundRectAA(TCanvas* canvas, const TRect& rect, int diameter, bool smooth, TColor color);
// The coverage 0..255 of pixel (j, i) of a corner of the given radius, as
// the smoothed rounded rectangle computes it.
int RoundRectCoverage(int j, int i, int radius);
