#pragma once
// The system colour dialog over QColorDialog: a colour in and out and the
// sixteen custom colours, kept as "ColorA=RRGGBB" ... "ColorP=RRGGBB"
// lines (hexadecimal red, green, blue) so they can be stored with the
// profile settings.
//
// GUI thread only.

#include <functional>

#include "platform/core/stringlist.h"
#include "platform/ui/graphics.h"

class TColorDialog : public TComponent {
public:
    explicit TColorDialog(TComponent* AOwner = nullptr);

    TColor Color = clBlack;
    bool FullOpen = false;
    TStringList CustomColors;

    // Runs the dialog modally; true when the user confirmed a colour
    // (Color and CustomColors then hold what the dialog showed).
    bool Execute();

    // Replaces the dialog's run for tests (nullptr: the real dialog).
    static std::function<bool(TColorDialog*)> ExecuteHook;
};
