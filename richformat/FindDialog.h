#pragma once
// Finding text in the focused text control: Ctrl+F opens a small dialog,
// F3 finds the next match without it. Targets are rich edits and
// rich-format views; a plain memo is none. The search text and the two
// options are kept for the whole run and shared by all windows.
//
// GUI thread.

#include <string>

#include "platform/ui/forms.h"

class TCheckBox;
class TFSEdit;
class TLabel;
class TWTButton;

// The remembered search: the text in UTF-8 (Unicode) and the options.
struct TFindState {
    std::string Text;
    bool MatchCase = false;
    bool WholeWord = false;
};
TFindState& FindState();

class TKyvFindDialog : public TForm {
public:
    explicit TKyvFindDialog(TComponent* owner = nullptr);

    TFSEdit* eSearch = nullptr;
    TCheckBox* chWholeWord = nullptr;
    TCheckBox* chMatchCase = nullptr;
    TLabel* Label1 = nullptr;
    TWTButton* bOk = nullptr;
    TWTButton* bCancel = nullptr;

private:
    void FormKeyDown(TObject* sender, uint16_t& key, TShiftState shift);
};

// The control searches go to: the screen's active control when it is a
// rich edit or a rich-format view; nullptr otherwise.
TWinControl* FindTarget();
// F3: FindNext; Ctrl+F: ShowFindDialog; true when the key was one of them.
bool HandleFindShortcut(uint16_t key, TShiftState shift);
// Opens the dialog over the target's form; false without a target (or
// without a form holding it).
bool ShowFindDialog();
// Searches the target for the remembered text from the end of its
// selection, wrapping to the start once; a text found nowhere gives the
// warning. False without a target.
bool FindNext();
// Installs the program's application-wide keys: Ctrl+F, F3 and F1.
void InstallFindAndHelpShortcuts();
