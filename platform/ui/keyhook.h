#pragma once
// The application-wide key hook: every key going down in any window of the
// application reaches the hook, with its modifiers, before the focused
// control sees it. A hook that handles the key consumes it. One hook at a
// time; the owner that set it clears it (nullptr) before it goes.
//
// GUI thread only.

#include "platform/ui/menus.h"

// (key with its modifier bits, handled).
using TApplicationKeyHook = TEvent<TShortCut, bool&>;

// Sets or (with an unassigned hook) removes the hook; the filter behind it
// is installed on the application the first time a hook is set.
void SetApplicationKeyHook(TApplicationKeyHook hook);
const TApplicationKeyHook& ApplicationKeyHook();
