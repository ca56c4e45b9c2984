// The gallery's page "markup": BB-code messages with smileys and links and
// the rich message edit (markup_edit_area.h), a directory card rendered
// from its template, a request form with live controls in a table, an HTML
// view with pictures and links, a conversation view with read marks and
// rounded labels, and a view that sizes itself to its text.
#pragma once

#include <string>

// Runs the page after Application->Initialize: with `realWindow` the page
// shows on the display, values are typed into the form and read back, and
// a picture of the screen goes to `screenshot`; without it the page is
// rendered to `screenshot`, or shown until closed when no file is given.
// The conversation's picture is served by a web server on loopback (python3)
// and comes through the picture download cache; with a screenshot the run
// fails unless it arrived and shows. Answers the exit code (0: everything
// worked).
int RunMarkupPage(const std::string& screenshot, bool realWindow);
