#pragma once
// The main window's four menus: status, contact (tree and name label),
// main ("Меню" button and tray) and open ("Открыть" button). The items are
// made once by TFormContact::BuildMenus; clicks are dispatched by the
// item's component name, so the copies the main menu makes of the status
// and open menus behave like their sources.
//
// GUI thread only. Texts are windows-1251.

#include <string>

class TMenuItem;

// The name a copied item gets: the source's name, "Main" (opened from a
// button) or "Tray", "_" and the window's menu counter.
std::string CopiedMenuItemName(const std::string& Source, bool FromButton, int Counter);

// Copies the source item's checked state, caption, picture, tag, click
// handler, visibility and default flag onto Target.
void CopyMenuItemState(const TMenuItem* Source, TMenuItem* Target);

// Whether any item under Parent is visible and not a separator.
bool HasVisibleItems(const TMenuItem* Parent);

// Hides separators that follow no visible item, and a trailing separator.
void FixSeparators(TMenuItem* Parent);
