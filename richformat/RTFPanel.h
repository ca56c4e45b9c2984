#pragma once
// TRTFPanel binds ordinary controls of a form into a formatting bar for one
// rich edit: bold, italic, underline and strike-out toggle buttons, a text
// colour and a background colour chooser, and a font-size box. Pressing a
// control formats the selection, or the word at the caret when nothing is
// selected; moving the selection updates the controls to show the format
// there. Also three small rich-edit functions of the notes windows.
//
// GUI thread only.

#include <string>

#include "platform/ui/stdctrls.h"

class TWTSpeedButton;
class TWTSplitButton;
class TFSAltComboBox;
class TChooseColor;

class TRTFPanel : public TComponent {
public:
    explicit TRTFPanel(TComponent* AOwner = nullptr);
    ~TRTFPanel() override;

    TChooseColor* TextColor = nullptr;  // owned; text palette
    TChooseColor* BackColor = nullptr;  // owned; background palette

    // Every argument may be nullptr.
    void Setup(TRichEdit* edit, TWTSpeedButton* bold, TWTSpeedButton* italic, TWTSpeedButton* underline,
               TWTSpeedButton* strikeOut, TWTSplitButton* textColor, TWTSplitButton* backColor,
               TFSAltComboBox* sizeBox);

    TRichEdit* RichEdit() const { return FEdit; }
    bool Updating() const { return FUpdating; }

    // The steps the bound controls run (public for tests and forms).
    void Apply(TObject* Sender);
    void AutoColor(TObject* Sender);
    void SizeCheck(TObject* Sender);
    void UpdateState();

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void SelectionChange(TObject* Sender);
    void SizeKeyUp(TObject* Sender, uint16_t& Key, TShiftState Shift);
    void ApplyFormat(const TCharFormat2& format);

    TRichEdit* FEdit = nullptr;
    TWTSpeedButton* FBold = nullptr;
    TWTSpeedButton* FItalic = nullptr;
    TWTSpeedButton* FUnderline = nullptr;
    TWTSpeedButton* FStrikeOut = nullptr;
    TFSAltComboBox* FSizeBox = nullptr;
    bool FUpdating = false;
};

// Selects length characters from start.
void SetRichEditSel(TRichEdit* edit, int start, int length);
// Selects the range and gives it the link effect.
void MarkRichEditLink(TRichEdit* edit, int start, int length);
// The text of the characters from first up to (not including) last.
std::string GetRichEditTextRange(TRichEdit* edit, int first, int last);
