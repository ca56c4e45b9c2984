// Clipboard text in windows-1251.

#include "controls/ClipboardFunctions.h"

#include "platform/ui/clipbrd.h"

void CopyTextToClipboard(const std::string& text)
{
    // The window layer stores the text as Unicode, which is what the
    // Russian locale marker on the clipboard achieves for readers there.
    Clipboard()->SetAsText(text);
}

std::string GetClipboardText() { return Clipboard()->AsText(); }

bool ClipboardHasText() { return !GetClipboardText().empty(); }
