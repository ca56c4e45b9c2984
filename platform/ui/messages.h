/*
 * Defines the numbers by which messages, keys and flags are told apart, and the helpers that pack
 * two coordinates into one LParam and take them out again. Window messages lie below 0x8000,
 * control messages start at 0xB000 and reflected notices at 0xBC00, so a single message number
 * identifies its family. Everything is inline, so the header can be included in many source files
 * without duplicate definitions.
 */
#pragma once
// Numbered window messages of the window layer, virtual key codes and the
// mouse-message flags.
//
// Controls receive their input and state changes as TMessage records
// through their WindowProc, the way the client's controls were written:
// WM_* messages for input, painting and window changes, CM_* messages for
// changes of control properties (enabled, font, text, mouse enter/leave,
// ...). WM_NULL, WM_TIMER and WM_USER come from platform/msg.
//
// Mouse messages carry the MK_* flags in WParam and the client position in
// LParam (x in the low 16 bits, y in the high 16 bits, both signed).
// Paint and erase messages carry the control's TCanvas* in WParam.

#include <cstdint>

#include "platform/msg/msg.h"

// The WM_* values are those of Windows, which explains the gaps. A message added here should take
// its Windows number, so that it cannot clash with another one added later.
inline constexpr uint32_t WM_CREATE = 0x0001;
inline constexpr uint32_t WM_DESTROY = 0x0002;
inline constexpr uint32_t WM_MOVE = 0x0003;
inline constexpr uint32_t WM_SIZE = 0x0005;
inline constexpr uint32_t WM_ACTIVATE = 0x0006;
inline constexpr uint32_t WM_SETFOCUS = 0x0007;
inline constexpr uint32_t WM_KILLFOCUS = 0x0008;
inline constexpr uint32_t WM_ENABLE = 0x000A;
inline constexpr uint32_t WM_SETTEXT = 0x000C;
inline constexpr uint32_t WM_PAINT = 0x000F;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_ERASEBKGND = 0x0014;
inline constexpr uint32_t WM_SHOWWINDOW = 0x0018;
inline constexpr uint32_t WM_ACTIVATEAPP = 0x001C;
inline constexpr uint32_t WM_CANCELMODE = 0x001F;
inline constexpr uint32_t WM_SETCURSOR = 0x0020;
inline constexpr uint32_t WM_DRAWITEM = 0x002B;
inline constexpr uint32_t WM_MEASUREITEM = 0x002C;
inline constexpr uint32_t WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr uint32_t WM_CONTEXTMENU = 0x007B;
inline constexpr uint32_t WM_NCHITTEST = 0x0084;
inline constexpr uint32_t WM_NCPAINT = 0x0085;
inline constexpr uint32_t WM_NCACTIVATE = 0x0086;
inline constexpr uint32_t WM_GETDLGCODE = 0x0087;
inline constexpr uint32_t WM_KEYDOWN = 0x0100;
inline constexpr uint32_t WM_KEYUP = 0x0101;
inline constexpr uint32_t WM_CHAR = 0x0102;
// The SYS forms are the Windows variants for keys pressed with Alt held. Code handling only
// WM_KEYDOWN does not see those.
inline constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
inline constexpr uint32_t WM_SYSKEYUP = 0x0105;
inline constexpr uint32_t WM_SYSCHAR = 0x0106;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_SYSCOMMAND = 0x0112;
inline constexpr uint32_t WM_HSCROLL = 0x0114;
inline constexpr uint32_t WM_VSCROLL = 0x0115;
inline constexpr uint32_t WM_CHANGEUISTATE = 0x0127;
inline constexpr uint32_t WM_UPDATEUISTATE = 0x0128;
inline constexpr uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
inline constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr uint32_t WM_RBUTTONUP = 0x0205;
inline constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
inline constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
inline constexpr uint32_t WM_MBUTTONUP = 0x0208;
inline constexpr uint32_t WM_MBUTTONDBLCLK = 0x0209;
inline constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
inline constexpr uint32_t WM_EXITSIZEMOVE = 0x0232;
inline constexpr uint32_t WM_MOUSELEAVE = 0x02A3;
inline constexpr uint32_t WM_CUT = 0x0300;
inline constexpr uint32_t WM_COPY = 0x0301;
inline constexpr uint32_t WM_PASTE = 0x0302;
inline constexpr uint32_t WM_CLEAR = 0x0303;
inline constexpr uint32_t WM_UNDO = 0x0304;
// Start of the range Windows leaves to applications. The control messages begin 0x3000 above it,
// so WM_APP + n stays clear of them only while n is below 0x3000.
inline constexpr uint32_t WM_APP = 0x8000;

// Control messages (property changes and control-level notices).
inline constexpr uint32_t CM_BASE = 0xB000;
// Each control message is a fixed offset from CM_BASE, so CM_FONTCHANGED is 0xB000 + 14 = 0xB00E.
// The offsets have gaps and must be unique: two names with one number could not both be cases of
// the same switch.
inline constexpr uint32_t CM_ACTIVATE = CM_BASE + 0;
inline constexpr uint32_t CM_DEACTIVATE = CM_BASE + 1;
inline constexpr uint32_t CM_DIALOGKEY = CM_BASE + 5;
inline constexpr uint32_t CM_DIALOGCHAR = CM_BASE + 6;
inline constexpr uint32_t CM_FOCUSCHANGED = CM_BASE + 7;
inline constexpr uint32_t CM_PARENTFONTCHANGED = CM_BASE + 8;
inline constexpr uint32_t CM_PARENTCOLORCHANGED = CM_BASE + 9;
inline constexpr uint32_t CM_VISIBLECHANGED = CM_BASE + 11;
inline constexpr uint32_t CM_ENABLEDCHANGED = CM_BASE + 12;
inline constexpr uint32_t CM_COLORCHANGED = CM_BASE + 13;
inline constexpr uint32_t CM_FONTCHANGED = CM_BASE + 14;
inline constexpr uint32_t CM_CURSORCHANGED = CM_BASE + 15;
inline constexpr uint32_t CM_TEXTCHANGED = CM_BASE + 18;
inline constexpr uint32_t CM_MOUSEENTER = CM_BASE + 19;
inline constexpr uint32_t CM_MOUSELEAVE = CM_BASE + 20;
inline constexpr uint32_t CM_BUTTONPRESSED = CM_BASE + 24;
inline constexpr uint32_t CM_SHOWINGCHANGED = CM_BASE + 25;
inline constexpr uint32_t CM_ENTER = CM_BASE + 26;
inline constexpr uint32_t CM_EXIT = CM_BASE + 27;
inline constexpr uint32_t CM_RELEASE = CM_BASE + 33;
inline constexpr uint32_t CM_SHOWHINTCHANGED = CM_BASE + 34;
inline constexpr uint32_t CM_PARENTSHOWHINTCHANGED = CM_BASE + 35;
inline constexpr uint32_t CM_HINTSHOW = CM_BASE + 48;
inline constexpr uint32_t CM_INVALIDATE = CM_BASE + 52;
// Listed out of numeric order: its offset 4 falls between CM_DEACTIVATE and CM_DIALOGKEY. Look
// here too before choosing a new offset.
inline constexpr uint32_t CM_CANCELMODE = CM_BASE + 4;

// Notices reflected back to the control that caused them.
inline constexpr uint32_t CN_BASE = 0xBC00;
// A notice is CN_BASE plus the original message, so CN_KEYDOWN is 0xBC00 + 0x0100 = 0xBD00, and
// subtracting CN_BASE gives the WM_* number back.
inline constexpr uint32_t CN_KEYDOWN = CN_BASE + WM_KEYDOWN;
inline constexpr uint32_t CN_SYSKEYDOWN = CN_BASE + WM_SYSKEYDOWN;
inline constexpr uint32_t CN_CHAR = CN_BASE + WM_CHAR;

// WM_ACTIVATE states.
inline constexpr uint32_t WA_INACTIVE = 0;
// Both this and WA_CLICKACTIVE mean the window became active, so a test for activation should
// compare with WA_INACTIVE.
inline constexpr uint32_t WA_ACTIVE = 1;
inline constexpr uint32_t WA_CLICKACTIVE = 2;

// Mouse flags in WParam.
inline constexpr uint32_t MK_LBUTTON = 0x0001;
// These are single bits to be combined and tested with &: the left button with Ctrl held is 0x0001
// | 0x0008 = 0x0009. Alt has no bit here.
inline constexpr uint32_t MK_RBUTTON = 0x0002;
inline constexpr uint32_t MK_SHIFT = 0x0004;
inline constexpr uint32_t MK_CONTROL = 0x0008;
inline constexpr uint32_t MK_MBUTTON = 0x0010;

// WM_SIZE kinds.
inline constexpr uint32_t SIZE_RESTORED = 0;
// The size kinds are plain values, not bits; compare them with ==.
inline constexpr uint32_t SIZE_MINIMIZED = 1;
inline constexpr uint32_t SIZE_MAXIMIZED = 2;

// WM_GETDLGCODE answers.
inline constexpr uint32_t DLGC_WANTARROWS = 0x0001;
// Answers are bits and may be combined: a control that wants both arrows and Tab returns 0x0001 |
// 0x0002 = 0x0003.
inline constexpr uint32_t DLGC_WANTTAB = 0x0002;
inline constexpr uint32_t DLGC_WANTALLKEYS = 0x0004;
inline constexpr uint32_t DLGC_WANTCHARS = 0x0080;

// Virtual key codes.
inline constexpr uint16_t VK_LBUTTON = 0x01;
// Key codes of the mouse buttons, not to be mixed with the MK_* flags: the middle button is 0x04
// here but 0x0010 there, where 0x0004 means Shift.
inline constexpr uint16_t VK_RBUTTON = 0x02;
inline constexpr uint16_t VK_MBUTTON = 0x04;
inline constexpr uint16_t VK_BACK = 0x08;
inline constexpr uint16_t VK_TAB = 0x09;
inline constexpr uint16_t VK_CLEAR = 0x0C;
inline constexpr uint16_t VK_RETURN = 0x0D;
inline constexpr uint16_t VK_SHIFT = 0x10;
inline constexpr uint16_t VK_CONTROL = 0x11;
// The Alt key, under its Windows name.
inline constexpr uint16_t VK_MENU = 0x12;
inline constexpr uint16_t VK_PAUSE = 0x13;
inline constexpr uint16_t VK_CAPITAL = 0x14;
inline constexpr uint16_t VK_ESCAPE = 0x1B;
inline constexpr uint16_t VK_SPACE = 0x20;
// VK_PRIOR and VK_NEXT are Page Up and Page Down; ShortCutToText writes them as "PgUp" and "PgDn".
inline constexpr uint16_t VK_PRIOR = 0x21;
inline constexpr uint16_t VK_NEXT = 0x22;
inline constexpr uint16_t VK_END = 0x23;
inline constexpr uint16_t VK_HOME = 0x24;
inline constexpr uint16_t VK_LEFT = 0x25;
inline constexpr uint16_t VK_UP = 0x26;
inline constexpr uint16_t VK_RIGHT = 0x27;
inline constexpr uint16_t VK_DOWN = 0x28;
inline constexpr uint16_t VK_SNAPSHOT = 0x2C;
inline constexpr uint16_t VK_INSERT = 0x2D;
inline constexpr uint16_t VK_DELETE = 0x2E;
inline constexpr uint16_t VK_HELP = 0x2F;
// '0'..'9' and 'A'..'Z' are their ASCII codes.
inline constexpr uint16_t VK_LWIN = 0x5B;
inline constexpr uint16_t VK_RWIN = 0x5C;
inline constexpr uint16_t VK_APPS = 0x5D;
// The keypad digits follow in order up to 0x69, right before VK_MULTIPLY. They differ from the
// codes of the main row, '0' to '9', so ShortCutToText does not recognise them and prints "?".
inline constexpr uint16_t VK_NUMPAD0 = 0x60;
inline constexpr uint16_t VK_MULTIPLY = 0x6A;
inline constexpr uint16_t VK_ADD = 0x6B;
inline constexpr uint16_t VK_SEPARATOR = 0x6C;
inline constexpr uint16_t VK_SUBTRACT = 0x6D;
inline constexpr uint16_t VK_DECIMAL = 0x6E;
inline constexpr uint16_t VK_DIVIDE = 0x6F;
inline constexpr uint16_t VK_F1 = 0x70;  // VK_F1 + n - 1 is Fn, up to F24
// The function keys before it end with F24 at 0x70 + 23 = 0x87, so the two ranges do not meet.
inline constexpr uint16_t VK_NUMLOCK = 0x90;
inline constexpr uint16_t VK_SCROLL = 0x91;
// The characters noted beside the numbered OEM keys are those of the US layout; other layouts may
// put different characters on the same codes.
inline constexpr uint16_t VK_OEM_1 = 0xBA;       // ;:
inline constexpr uint16_t VK_OEM_PLUS = 0xBB;
inline constexpr uint16_t VK_OEM_COMMA = 0xBC;
inline constexpr uint16_t VK_OEM_MINUS = 0xBD;
inline constexpr uint16_t VK_OEM_PERIOD = 0xBE;
inline constexpr uint16_t VK_OEM_2 = 0xBF;       // /?
inline constexpr uint16_t VK_OEM_3 = 0xC0;       // `~
inline constexpr uint16_t VK_OEM_4 = 0xDB;       // [{
inline constexpr uint16_t VK_OEM_5 = 0xDC;       // \|
inline constexpr uint16_t VK_OEM_6 = 0xDD;       // ]}
inline constexpr uint16_t VK_OEM_7 = 0xDE;       // '"

// Packing of positions into LParam.
inline LPARAM MakeLParamPos(int x, int y)
{
    // The cast to uint16_t keeps a negative x from spreading its sign bits over y: x = -5, y = 10
    // packs as 0x000AFFFB. Coordinates outside -32768..32767 lose their upper bits.
    return LPARAM((uint32_t(uint16_t(int16_t(x)))) | (uint32_t(uint16_t(int16_t(y))) << 16));
}
// Going through int16_t restores the sign: 0xFFFB comes back as -5, as needed when a position lies
// left of or above the control.
inline int LParamX(LPARAM l) { return int16_t(uint16_t(uint32_t(l) & 0xFFFF)); }
inline int LParamY(LPARAM l) { return int16_t(uint16_t((uint32_t(l) >> 16) & 0xFFFF)); }
// The halves come back unsigned, so 0xFFFB reads as 65531; use LParamX and LParamY for positions.
inline uint32_t LoWord(uintptr_t v) { return uint32_t(v & 0xFFFF); }
// The mask drops whatever lies above bit 31 where uintptr_t has 64 bits.
inline uint32_t HiWord(uintptr_t v) { return uint32_t((v >> 16) & 0xFFFF); }
