#pragma once
// Visual-style drawing of theme parts over Qt's style, in the shape the
// client's controls call it: open the theme data of a class, draw a part in
// a state over a rectangle, ask its content rectangle or its size.
//
// Only the parts the client's controls draw in the visual style are known
// (push button, tool-bar button, split button and its drop-down part,
// tool-bar separator). A class opens only while visual styles are switched
// on; drawing a part this layer lacks (the tooltip's close button, scroll
// arrows) fails, and the caller then draws its classic look.
//
// The numbers of classes, parts and states are the theme library's own
// values, so code written against it reads the same.
//
// GUI thread only.

#include <cstdint>
#include <string>

#include "platform/msg/msg.h"
#include "platform/ui/graphics.h"

// A handle of an open theme class; 0 = none.
using HTHEME = intptr_t;

// Classes.
inline constexpr const char* kThemeButton = "BUTTON";
inline constexpr const char* kThemeToolBar = "TOOLBAR";
inline constexpr const char* kThemeToolTip = "TOOLTIP";
inline constexpr const char* kThemeScrollBar = "SCROLLBAR";

// BUTTON parts and push-button states.
inline constexpr int BP_PUSHBUTTON = 1;
inline constexpr int PBS_NORMAL = 1;
inline constexpr int PBS_HOT = 2;
inline constexpr int PBS_PRESSED = 3;
inline constexpr int PBS_DISABLED = 4;
inline constexpr int PBS_DEFAULTED = 5;
// BUTTON group-box part and states.
inline constexpr int BP_GROUPBOX = 4;
inline constexpr int GBS_NORMAL = 1;
inline constexpr int GBS_DISABLED = 2;

// TOOLBAR parts and states.
inline constexpr int TP_BUTTON = 1;
inline constexpr int TP_DROPDOWNBUTTON = 2;
inline constexpr int TP_SPLITBUTTON = 3;
inline constexpr int TP_SPLITBUTTONDROPDOWN = 4;
inline constexpr int TP_SEPARATOR = 5;
inline constexpr int TS_NORMAL = 1;
inline constexpr int TS_HOT = 2;
inline constexpr int TS_PRESSED = 3;
inline constexpr int TS_DISABLED = 4;
inline constexpr int TS_CHECKED = 5;
inline constexpr int TS_HOTCHECKED = 6;

// TOOLTIP and SCROLLBAR parts (opened, never drawn here).
inline constexpr int TTP_CLOSE = 5;
inline constexpr int SBP_ARROWBTN = 1;

enum THEMESIZE { TS_MIN, TS_TRUE, TS_DRAW };

// The theme data of a class (any of the names above, case-insensitive), or
// 0 when visual styles are off or the class is unknown.
HTHEME OpenThemeData(const char* classList);
void CloseThemeData(HTHEME theme);
// Draws the part over r on the canvas; false (nothing drawn) without a
// theme, for a part this layer lacks, or with nothing to draw on.
bool DrawThemeBackground(HTHEME theme, TCanvas* canvas, int part, int state, const TRect& r);
// Draws one line of text (windows-1251) in the part's text colour for the
// state (the group box's caption), in the canvas's font; false without a
// theme or for a part this layer lacks.
bool DrawThemeText(HTHEME theme, TCanvas* canvas, int part, int state, const std::string& text,
                   unsigned flags, const TRect& r);
// The area inside the part's border where content goes.
bool GetThemeBackgroundContentRect(HTHEME theme, int part, int state, const TRect& bounds,
                                   TRect& content);
// The part's size (TS_TRUE: its natural size) for the rectangle given.
bool GetThemePartSize(HTHEME theme, int part, int state, const TRect* r, THEMESIZE kind,
                      TSize& size);

// The platform's theme-change message, sent to every window that asked for
// it when the visual-style switch changes (SetVisualStyles).
inline constexpr uint32_t WM_THEMECHANGED = 0x031A;
void AddThemeChangeListener(HWND wnd);
void RemoveThemeChangeListener(HWND wnd);
// Sends WM_THEMECHANGED to each listener (called by SetVisualStyles).
void NotifyThemeChanged();
