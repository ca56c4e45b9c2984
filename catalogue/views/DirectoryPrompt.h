#pragma once
// The message boxes of the directory window, its phone contact editor and
// the shared folders: one place, so that tests can answer them.
//
// GUI thread.

#include <functional>
#include <string>

#include "platform/ui/dialogs.h"
#include "platform/ui/forms.h"

// (caption, text, type, buttons) -> the button pressed.
using TDirectoryPrompt =
        std::function<TModalResult(const std::string& caption, const std::string& text, TMsgDlgType type,
                                   TMsgDlgButtons buttons)>;

// Replaces the message box (nullptr restores it).
void SetDirectoryPrompt(TDirectoryPrompt prompt);
// Shows the message (the caption empty: the box's own) over `owner` (may be
// nullptr) and answers the button pressed.
TModalResult DirectoryMessage(TCustomForm* owner, const std::string& caption, const std::string& text,
                              TMsgDlgType type, TMsgDlgButtons buttons);
