#pragma once
// Single-byte (windows-1251) text on the system clipboard, so other
// programs read it as Russian text: it is stored as Unicode, and what is
// read back is converted to windows-1251 ('?' for characters without a form
// there). GUI thread only.

#include <string>

void CopyTextToClipboard(const std::string& text);
// The clipboard's text (Unicode text first, else plain text); empty when
// there is none.
std::string GetClipboardText();
bool ClipboardHasText();
