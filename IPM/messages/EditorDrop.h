#pragma once
// What message editors take from drags inside the program: the text of an
// edit, the selected text of a rich-format view, the text lines a drag
// object carries, or one BB-code link per catalogue element it carries
// (organisations, regions and sections by their catalogue number and id,
// users by id with their first and last names). Every editor that accepts
// such drops (the task conversation window, the new task form, the edit
// form) inserts the same text at the drop point.
//
// GUI thread only. Texts are windows-1251.

#include <string>

#include "platform/core/object.h"
#include "platform/ui/controls.h"

class TBaseElement;
class TDragBaseObj;
class TRichEdit;

// One element as the link a drop inserts; "" for a catalogue that has
// none.
std::string DroppedElementLink(const TBaseElement* element);
// The text a drop of `obj` inserts: its text lines joined by ", ", else
// its elements' links joined by ", " ("" when nothing).
std::string DroppedObjectText(const TDragBaseObj& obj);
// The text a drag from `source` (a control or a drag object) inserts; ""
// when it carries nothing an editor takes. The drag object is asked of the
// element actions' detectors.
std::string DroppedText(TObject* source);
// Inserts the text of `source` into the edit at the character nearest to
// the client point, with a blank in front when that is not a line start.
// False when there was nothing to insert.
bool InsertDroppedText(TRichEdit* edit, TObject* source, TPoint client);

// Wires a rich edit's drag-over and drop to the above (owned by the
// edit's owner; the edit's own handlers are replaced).
class TEditorDropHandler : public TComponent {
public:
    TEditorDropHandler(TComponent* owner, TRichEdit* edit);
    ~TEditorDropHandler() override;
    // Called after a drop inserted its text.
    TNotifyEvent OnDropped;

    void DragOver(TObject* sender, TObject* source, int x, int y, TDragState state, bool& accept);
    void DragDrop(TObject* sender, TObject* source, int x, int y);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TRichEdit* FEdit;  // not owned; forgotten when freed
};
