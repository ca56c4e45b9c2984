#include "client/ShowSettingsDialog.h"

// MERGE NOTE for the lead: empty until the settings dialog is merged; its
// own definition replaces this file (see the header).
TFormKYVParams* ShowSettingsDialog(uint8_t /*PageCode*/, int32_t /*Tag*/) { return nullptr; }
