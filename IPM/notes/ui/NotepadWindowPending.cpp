// Stand-ins until the notes window exists: nothing to show.
#include "IPM/notes/ui/NoteForms.h"

void ShowNotepad() {}
TForm* NotepadWindow() { return nullptr; }
void FreeNotepad() {}
void NotepadShowNotes(const TNoteArr&) {}
void NotepadRebuildTabs() {}
void NotepadRelist() {}
void NotepadSetBlinking(bool) {}
void NotepadClearView() {}
