// The message edit part of the gallery's markup page: the rich message edit
// (detected links, smileys, formatting bar with colour choosers) above a
// BB-code message rendered into a document view.
#pragma once

#include <string>

class TRFControl;
class TWinControl;

// Fills the host panel with the edit and the rendered message; the
// controls are owned by the host. A non-empty `pictureUrl` ends the
// message with that web picture ([img]), which comes through the picture
// download cache. Answers the view of the message.
TRFControl* BuildMarkupEditArea(TWinControl* Host, const std::string& pictureUrl = std::string());
