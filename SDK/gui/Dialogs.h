#pragma once
// The client's message and input dialogs: always a popup of the window
// that asked, centred on it, with Russian captions and button texts; the
// functions that keep a window on a monitor; and TTaskModalFormControl,
// which keeps a form in front of one owner window while the rest of the
// application goes on working.
//
// GUI thread only.

#include <string>
#include <vector>

#include "platform/ui/dialogs.h"
#include "platform/ui/forms.h"

class THookComponent;

// Stock button captions (the buttons of the standard kinds outside the
// message dialog), by button; the message dialog's own texts live in
// MsgDlgTexts().
std::string& StockButtonCaption(TMsgDlgBtn button);

// Puts the Russian texts into the process-wide tables: message-dialog
// captions and buttons, stock button captions. Called once at start, before
// any window exists. The message dialog's OK is written in Cyrillic
// letters, the stock button's in Latin ones.
void InstallRussianCaptions();

// The standard message dialog; with an owner it is a popup of the owner's
// window, centred on it. The caller frees it.
TForm* CreateOwnedMessageDialog(TCustomForm* owner, const std::string& msg, TMsgDlgType type,
                                TMsgDlgButtons buttons);
// Shows that dialog modally (sizeable, without minimize and maximize
// icons), frees it and answers its modal result.
TModalResult ExMessageDlg(TCustomForm* owner, const std::string& msg, TMsgDlgType type,
                          TMsgDlgButtons buttons);
// The same without an owner, above every window (a stay-on-top one among
// them): the question of a program that has no window of its own, asked
// while another program's window may stay on top.
TModalResult ExMessageDlgOnTop(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons);
// The same for a windowed control: its form is the owner.
TModalResult ExMessageDlgFor(TWinControl* owner, const std::string& msg, TMsgDlgType type,
                             TMsgDlgButtons buttons);
// A warning with an OK button, owned by the form holding the control.
void ExWarningFor(TObject* control, const std::string& msg);
// Asks for one line of text (at most 255 characters). True with value set
// on OK; false with value unchanged otherwise.
bool ExInputQuery(TCustomForm* owner, const std::string& caption, const std::string& prompt,
                  std::string& value);

// Moves a window rectangle onto the monitors' work areas (size kept). An
// empty rectangle is left alone and moved is not written; otherwise moved
// tells whether the rectangle was outside every single work area.
void FitBoundsToMonitor(int& left, int& top, int& width, int& height, bool* moved);
// The same against the given work areas (monitor 0 first).
void FitBoundsToWorkAreas(const std::vector<TRect>& workAreas, int& left, int& top, int& width,
                          int& height, bool* moved);
// The form's normal (restored) rectangle and whether it is, or will be
// restored, maximized.
void GetFormPlacement(TCustomForm* form, TRect& bounds, bool& maximized);
// The work area of the first monitor holding the mouse, else the primary.
TRect GetCursorMonitorWorkArea();
// A width x height box centred in that work area; (0, 0) when it is empty.
void CenterOnCursorMonitor(int width, int height, int& left, int& top);

// Shows one form at a time in front of its owner window: moving or
// activating the owner brings the form to the front. Showing another form
// frees the previous one.
class TTaskModalFormControl : public TComponent {
public:
    explicit TTaskModalFormControl(TComponent* owner);
    ~TTaskModalFormControl() override;

    // Takes the form and shows it non-modally centred on the owner (when
    // the owner is a form); the form frees itself when closed.
    void ShowForm(TCustomForm* form);
    // A warning message with an OK button that closes it.
    void ShowWarning(const std::string& msg);
    void CloseForm();
    TCustomForm* Form() const { return FForm; }
    bool Hooked() const { return FHooked; }

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;
    // Brings the shown form to the front, and flashes it when asked (the
    // owner was activated).
    virtual void BringFormForward(bool flash);

private:
    void SetHook(bool on);
    void OwnerHook(THookComponent* hook, TComponent* owner, const class TEvent<int, TMessage&>& next,
                   TMessage& message, int index);
    void FormClose(TObject* sender, TCloseAction& action);
    void ButtonClick(TObject* sender);
    // Lets go of the shown form (its close handler taken back), freeing it
    // when `free`.
    void ReleaseForm(bool free);

    bool FHooked = false;
    bool FOwnsForm = false;
    TCustomForm* FForm = nullptr;
};
