// The message edit part of the gallery's markup page: the rich message edit
// (detected links, smileys, formatting bar with colour choosers) above a
// BB-code message rendered into a document view.
#pragma once

class TWinControl;

// Fills the host panel with the edit and the rendered message; the
// controls are owned by the host.
void BuildMarkupEditArea(TWinControl* Host);
