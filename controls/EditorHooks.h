#pragma once
// What the toolkit's popups need of the rich-edit manager, which lives in
// the rich-format library built on top of the toolkit: the selected text of
// the active control, and the registration of a rich edit with the manager.
// The manager installs both when it is first acquired; until then the
// selected text is empty and registration does nothing.
//
// GUI thread only.

#include <string>

class TControl;

using TActiveSelTextSource = std::string (*)();
using TRichEditRegistration = void (*)(TControl*);

void SetActiveSelTextSource(TActiveSelTextSource Source);
void SetRichEditRegistration(TRichEditRegistration Acquire, TRichEditRegistration Release);

// The selected text of the active control; empty without a source.
std::string ActiveSelText();
void RegisterRichEdit(TControl* Edit);
void UnregisterRichEdit(TControl* Edit);
