// Stand-ins until the note editor and the search exist.
#include "IPM/notes/ui/NoteForms.h"

TForm* OpenNoteEditor(TOneNote*, TBaseContainer*, bool) { return nullptr; }
void RefreshNoteEditor(TForm*) {}
TForm* FindNoteEditor(int) { return nullptr; }
std::vector<TForm*> NoteEditors() { return {}; }
void RefreshNoteEditorsOf(const TNoteArr&) {}
void RefreshNoteEditorControls(int) {}
void SetNoteEditorHelpTopic(TForm*, const std::string&) {}
void ShowNoteSearch(TNoteList&, TNoteDeskTops&) {}
