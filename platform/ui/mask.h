#pragma once
// The masked edit: an edit whose text follows a fixed pattern (digits,
// separators), and the standard beep with which controls refuse a key.
//
// GUI thread only.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/stdctrls.h"

// The standard beep. Every refused key of the client's controls sounds
// through this one call; tests replace the sound with a recorder.
void MessageBeep(uint32_t type = 0);
// Replaces what MessageBeep does (nullptr: the desktop's beep again);
// answers the handler it replaces.
std::function<void(uint32_t)> SetMessageBeepHandler(std::function<void(uint32_t)> handler);

// An edit with an edit mask of the classic form "mask;save literals;blank",
// e.g. "!99:99;0;0": '9' a digit, '0' a required digit, other characters
// literal ('!' and the two fields after the mask are read and need no
// further handling here). Typing overwrites in place and skips literals.
class TMaskEdit : public TEdit {
public:
    explicit TMaskEdit(TComponent* AOwner = nullptr);
    const std::string& EditMask() const { return FEditMask; }
    void SetEditMask(const std::string& mask);
    // The character shown in unfilled positions.
    char BlankChar() const { return FBlank; }

protected:
    void InitWidget() override;

private:
    void ApplyMask();
    std::string FEditMask;
    char FBlank = '_';
};
