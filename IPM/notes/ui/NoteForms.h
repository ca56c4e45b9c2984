#pragma once
// The windows of the personal notes: the notes window (one per process),
// the note editors (one per note) and the note search window, and the
// hooks through which the notes controller reaches them.
//
// GUI thread only.
#include <string>
#include <vector>

#include "IPM/notes/ControlNotepad.h"

class TForm;

// Fills the controller's window hooks with the functions below.
void InstallNoteFormHooks(TControlNotepad* controller);

// ---- the notes window
// Creates the window on first use and shows it, restoring it when
// minimised or hidden, then brings it to the front.
void ShowNotepad();
// The window, nullptr when none exists.
TForm* NotepadWindow();
// Frees the window (the user changed).
void FreeNotepad();
// Brings the list up to date for those notes.
void NotepadShowNotes(const TNoteArr& notes);
// Tabs up to date with the controller's desktops.
void NotepadRebuildTabs();
// Lists the current desktop's notes again in its current view style.
void NotepadRelist();
// Blinking while a reminder is due.
void NotepadSetBlinking(bool on);
// Empties the list (the database changed).
void NotepadClearView();

// ---- the note editors and the search
// Opens the note's editor (or presents the open one; minimised: left as
// it is). Returns the editor.
TForm* OpenNoteEditor(TOneNote* note, TBaseContainer* container, bool minimised);
// The controller's change notice for an open editor's note.
void RefreshNoteEditor(TForm* editor);
// The open editor of that note number, nullptr when none.
TForm* FindNoteEditor(int id);
std::vector<TForm*> NoteEditors();
// Every open editor of one of these notes refreshes itself.
void RefreshNoteEditorsOf(const TNoteArr& notes);
// Open editors rebind their attention-mark (kind 1) or reminder (kind 2)
// control after the object was merged from the server.
void RefreshNoteEditorControls(int kind);
// The help topic of an editor (a new note's editor gets its own).
void SetNoteEditorHelpTopic(TForm* editor, const std::string& topic);
// Creates the search window on first use and presents it.
void ShowNoteSearch(TNoteList& notes, TNoteDeskTops& desktops);
