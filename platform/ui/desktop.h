#pragma once
// The desktop's top-level windows, ours and other programs', in stacking
// order: what covers a form, which window to hand the activation to, and
// raising or restacking without activation.
//
// On X11 with a window manager the windows come from its EWMH properties
// (_NET_CLIENT_LIST_STACKING, _NET_WM_NAME, _NET_ACTIVE_WINDOW) and
// requests go to it as EWMH client messages. Without a window manager (or
// on Qt's offscreen platform) only our own forms count, stacked in the
// order they were last shown, activated or raised.
//
// GUI thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/forms.h"

// A top-level window of the desktop: an X window id, or our form's native
// id without a window manager. 0: none.
using TDesktopWindow = uint64_t;

struct TDesktopWindowInfo {
    TDesktopWindow Id = 0;
    TRect Bounds;        // screen coordinates, frame excluded
    bool Visible = false;
    bool Ours = false;   // one of this program's forms
    std::string Title;   // windows-1251, at most kMaxWindowTitle bytes
};

inline constexpr size_t kMaxWindowTitle = 259;

// Whether an EWMH window manager runs on the display.
bool DesktopHasWindowManager();
// The desktop's top-level windows, top of the stack first.
std::vector<TDesktopWindowInfo> DesktopWindows();
// The window of a form (0 before it has one).
TDesktopWindow FormDesktopWindow(TCustomForm* form);
// Our form with that window, or nullptr.
TCustomForm* FormOfDesktopWindow(TDesktopWindow w);
// The active window of the desktop, 0 when none is known.
TDesktopWindow DesktopActiveWindow();
// Asks that the window become active (the window manager decides).
bool DesktopActivateWindow(TDesktopWindow w);
// Puts the window directly below sibling (0: on top of the stack) without
// activating it.
bool DesktopRestack(TDesktopWindow w, TDesktopWindow sibling);
// The window that was active before the form was last activated, when
// that was one of our forms and it is still there; 0 otherwise.
TDesktopWindow DesktopPreviousActive(TCustomForm* form);
// Records that our form went to the top (without a window manager the
// layer keeps the stacking order itself).
void DesktopNoteRaised(TCustomForm* form);

// The first visible window above the form whose rectangle meets the
// form's; 0 for none and when the form is the active window.
TDesktopWindow FindCoveringWindow(TCustomForm* form);
// False for the active window. Without a point: whether a visible window
// above the form meets it. With a point (screen coordinates): false when
// the point is outside the form or a visible window above covers it; true
// otherwise.
bool TestWindowOverlap(TCustomForm* form, const TPoint* point);
