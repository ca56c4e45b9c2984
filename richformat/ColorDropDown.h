#pragma once
// TChooseColor turns a split button into a colour chooser: the button shows
// the chosen colour as a bar, its drop-down part opens a palette of named
// colours, and the last entry opens the system colour dialog. A component
// without a window of its own, created in code.
//
// GUI thread only.

#include <functional>
#include <string>

#include "controls/DropDownForms.h"

class TWTSplitButton;
class TWTSpeedButton;
class TFormDropDown;

// No colour chosen ("automatic").
inline constexpr TColor kColorAuto = 0x1FFFFFFF;

struct TPaletteEntry {
    TColor Color;
    const char* Hint;  // UTF-8 in the source
    bool Background;   // one of the 15 colours of the background palette
};
// Index 0 is the first entry ("Авто"/"Нет"), 1 the dialog entry; 2..41
// the colours.
inline constexpr int kPaletteCount = 42;
const TPaletteEntry& PaletteEntry(int index);

class TChooseColor : public TComponent {
public:
    explicit TChooseColor(TComponent* AOwner = nullptr);
    ~TChooseColor() override;

    TColor Color() const { return FColor; }
    void SetColor(TColor value);
    TWTSplitButton* Button() const { return FButton; }
    void SetButton(TWTSplitButton* button);

    bool BackgroundPalette = false;
    bool ShowColorOnButton = true;
    bool MarkCurrent = false;
    TColor CurrentColor = kColorAuto;
    TNotifyEvent OnColorChosen;
    TNotifyEvent OnColorAuto;
    // Runs the colour dialog from a colour: true and the colour when the
    // user confirmed. Tests replace it; by default the system dialog with
    // its custom colours kept in the profile.
    std::function<bool(TColor&)> RunColorDialog;

    TFormDropDown* DropDownForm() const { return FForm; }
    // Opens the palette under the button (as its drop-down part does).
    void OpenPalette();
    // Builds the palette into the content control (the drop-down's
    // preparation step; public for tests).
    void BuildPalette(TControl* content);
    void PaletteClick(TObject* Sender);
    // The colour bar drawn on the button (its OnBeforePaint).
    void PaintBar(TObject* Sender);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void ButtonClick(TObject* Sender);
    void PaintEntry(TObject* Sender);

    TColor FColor = kColorAuto;
    TWTSplitButton* FButton = nullptr;
    TFormDropDown* FForm = nullptr;
};
