#pragma once
// The standard message dialog: a form with an icon, the message and a row
// of buttons, each closing the form with its modal result. Its captions
// and button texts come from one process-wide table that the program may
// replace at start (the client puts Russian texts there).
//
// GUI thread only.

#include <functional>
#include <string>

#include "platform/ui/stdctrls.h"

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn {
    mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp
};
using TMsgDlgButtons = TSet<TMsgDlgBtn>;
inline constexpr int kMsgDlgButtonCount = 11;

// The texts of the message dialog. Captions by dialog type (mtCustom uses
// the application's title); button texts by button, in TMsgDlgBtn order.
struct TMsgDlgTexts {
    std::string Captions[4] = {"Warning", "Error", "Information", "Confirm"};
    std::string Buttons[kMsgDlgButtonCount] = {"&Yes",     "&No",       "OK",         "Cancel",
                                               "&Abort",   "&Retry",    "&Ignore",    "&All",
                                               "N&o to All", "Yes to &All", "&Help"};
};
// The process-wide table; change it before the first dialog is made.
TMsgDlgTexts& MsgDlgTexts();

// Loads Qt's own translations for a language ("ru": Debian's
// qt6-translations-l10n) into the application, so that the dialogs Qt
// draws itself (file and colour dialogs, Qt's message boxes) speak it too.
// Once per process; false when no application exists or no translation of
// Qt's base texts is installed for the language.
bool InstallQtTranslations(const std::string& Language);

// The modal result of a button (mbHelp gives mrNone).
TModalResult MsgDlgButtonResult(TMsgDlgBtn b);
// The component name of a button of the dialog ("Yes", "OK", ...).
std::string MsgDlgButtonName(TMsgDlgBtn b);

// Average character size of the canvas's font: the width of the 52 Latin
// letters divided by 52, and their height.
TSize GetAverageCharSize(TCanvas* canvas);

// Makes the dialog (not shown; the caller owns and frees it). The message
// is a TLabel named "Message", the buttons are TButtons named by
// MsgDlgButtonName; the first of OK and Yes is the default button and
// Cancel (else No, else OK) the cancel button. The form is centred on the
// screen.
// Ctrl+C in it copies the caption and the message.
TForm* CreateMessageDialog(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons);
// Shows such a dialog modally and answers its modal result.
TModalResult MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons);
// Shows such a dialog with an OK button under the caption (empty: the
// type's caption) once the GUI thread is back in its event loop. Any
// thread; for failures found where no dialog may open at once (a worker,
// a handler that must return first).
void PostMessageDialog(const std::string& Caption, const std::string& Msg, TMsgDlgType DlgType);

// The save-file dialog: the user picks a file name, starting from
// FileName (a folder, a name or both); DefaultExt ("txt") is added to a
// name without one, Filter names the kinds offered ("TXT|*.txt"), and a
// name that exists is confirmed before the answer. True with FileName the
// chosen path; false when cancelled. Tests replace it with
// SetSaveDialogHook (nullptr restores the dialog).
struct TSaveDialogRequest {
    std::string Title;
    std::string FileName;
    std::string DefaultExt;
    std::string Filter;
};
bool ExecuteSaveDialog(TSaveDialogRequest& Request);
using TSaveDialogHook = std::function<bool(TSaveDialogRequest& Request)>;
void SetSaveDialogHook(TSaveDialogHook Hook);
