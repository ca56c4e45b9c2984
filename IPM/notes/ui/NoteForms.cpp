// The notes controller's hooks bound to the notes windows.
#include "IPM/notes/ui/NoteForms.h"

// Each hook is a plain assignment, so a second call replaces the earlier handlers instead of
// adding to them; a null controller is ignored.
void InstallNoteFormHooks(TControlNotepad* controller)
{
    if (!controller)
        return;
    controller->OnNotesChanged = [](const TNoteArr& notes) {
        NotepadShowNotes(notes);
        RefreshNoteEditorsOf(notes);
    };
    // Container() is asked at each call, not at installation, so an editor gets the container of
    // that moment; the captured pointer must stay valid while the hook can run.
    controller->OpenEditor = [controller](TOneNote* note, bool minimised) {
        return OpenNoteEditor(note, controller->Container(), minimised);
    };
    controller->OnNewNoteEditor = [](TForm* editor) {
        SetNoteEditorHelpTopic(editor, "::/3.Application_Notes/5.New_note_number_window.htm");
    };
    controller->OnRefreshEditorControls = [](int kind) { RefreshNoteEditorControls(kind); };
    controller->OnDesktopsChanged = [] { NotepadRebuildTabs(); };
    controller->OnLayoutChanged = [] { NotepadRelist(); };
    controller->OnBlink = [](bool on) { NotepadSetBlinking(on); };
    controller->OnClearView = [] { NotepadClearView(); };
    controller->OnFreeWindow = [] { FreeNotepad(); };
}
