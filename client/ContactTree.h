#pragma once
// How the contact list shows itself in its tree: the pictures of users and
// groups (with the fade from the previous presence picture and the blink of
// unread-message pictures), the fonts and colours of rows, the group counts,
// row backgrounds, names left whole unless shortening is on, and drag and
// drop inside the tree and from other views. The methods live on
// TBaseContactList (ContactList.h); this header holds what they share with
// the dialogs and tests.
//
// GUI thread only.

#include <string>

#include "platform/core/color.h"

// Image strips of the tree.
inline constexpr const char* kPencilStrip = "PENCIL_INSTATUS";
inline constexpr const char* kGroupStateStrip = "BTN_EXPAND_COLLAPS";
// The fade: this many steps, one per tick of this many milliseconds.
inline constexpr int kContactFadeSteps = 15;
inline constexpr unsigned kContactFadeIntervalMs = 170;
// Text colours of user rows other than the focused one.
inline constexpr TColor kContactUserColor = 0x000000;
inline constexpr TColor kContactOfflineUserColor = 0x484848;

// A group name made from an outside name (a catalogue folder, a typed
// text): line breaks, which would split the stored line, become spaces and
// the ends are trimmed.
std::string ContactGroupNameFrom(const std::string& name);
