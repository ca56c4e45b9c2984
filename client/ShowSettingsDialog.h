#pragma once
// The main window's way into the settings dialog: its menu entry "Настройки"
// and hot button (page "Контакты"), and window message 1144 (the page code
// in the low byte of WParam, LParam the tag).
//
// MERGE NOTE for the lead: the settings dialog declares this same function
// in client/settings/SettingsDialog.h; when it is merged, delete this header
// and ShowSettingsDialog.cpp and include that header in FormContact.cpp and
// ContactMenus.cpp instead.

#include <cstdint>

class TFormKYVParams;

// Page code of the contact-list settings.
inline constexpr uint8_t kSettingsPageContacts = 6;

// Shows the settings dialog on the page of that code; the dialog it shows.
TFormKYVParams* ShowSettingsDialog(uint8_t PageCode, int32_t Tag = 0);
