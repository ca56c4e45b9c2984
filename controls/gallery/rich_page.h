// The gallery's page "rich": a rich-format view with headings, a link, a
// table, a rule and pictures, the event log window following a live log
// written by a worker thread, and the find dialog searching the view.
#pragma once

#include <string>

// Runs the page after Application->Initialize: with `realWindow` the forms
// show on the display, the log is followed and the find dialog searches the
// view, a picture of the screen goes to `screenshot` (and the dialog's
// moment to <screenshot>-find.png); without it the view's form is rendered
// to `screenshot`, or shown until closed when no file is given. Answers the
// exit code (0: everything worked).
int RunRichPage(const std::string& screenshot, bool realWindow);
