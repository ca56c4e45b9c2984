#pragma once
// Where every window of the client keeps its size and place, every tree
// view its columns, every bordered panel its size and every colour dialog
// its custom colours: one section per object in the signed-in user's
// profile, under the name the caller gives (or the control's component
// name; "colordlg" for a colour dialog without one).
//
// Keys: forms "maximazed", "Left", "Top", "Width", "Height" (the normal,
// restored rectangle); panels "Width", "Height"; tree views "ColCount" and
// per column "ColumnW<n>", "ColumnP<n>", "ColumnV<n>"; colour dialogs
// "CustomColors" (joined with ':').
//
// The program registers StoreOrRestoreObjectSettings with the profile
// (SetObjectSettingsProc) at start, so TIniFileEx::StoreObjectSettings and
// ReStoreObjectSettings reach it. GUI thread only.

#include <functional>
#include <string>
#include <vector>

#include "platform/core/inifile.h"
#include "platform/core/object.h"
#include "platform/ui/types.h"

class TCustomForm;

// The component name of the main window: the form whose missing layout
// means "take the main window's default place".
inline constexpr const char* kMainWindowName = "FormContact";
// The section of a colour dialog stored without a name.
inline constexpr const char* kColorDialogSection = "colordlg";

// Stores (Store true) or restores the layout of Component in the shared
// profile; false for a class it does not know, or without a profile.
bool StoreOrRestoreObjectSettings(TComponent* Component, const std::string& Section, bool Store);
// The same against a given settings file and the given monitors' work
// areas (monitor 0 first; empty: the screen's monitors).
bool StoreOrRestoreObjectSettingsIn(TIniFile& Ini, TComponent* Component, const std::string& Section,
                                    bool Store, const std::vector<TRect>& WorkAreas = {});

// Registers StoreOrRestoreObjectSettings as the profile's object-settings
// callback (program start).
void RegisterLayoutSettings();

// Places the main window when its layout was never stored. The main
// window sets it; without one the main window is treated as any other
// form (centred on the monitor under the mouse).
using TDefaultPlacementHook = std::function<void(TCustomForm* Form)>;
void SetMainWindowDefaultPlacement(TDefaultPlacementHook Hook);
