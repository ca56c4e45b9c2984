#pragma once
// TFormNewMyNote: the editor window of one personal note. A formatting bar
// in the note's colour (bold, italic, underline, strike-out, text and
// background colour, size) with Delete and Save at its right, the rich
// edit, and a bottom row with the note's attention mark, its reminder, the
// size display and OK. The note's text is RTF; a note is at most
// kNoteMaxContent bytes of it, and the editor refuses to save more. One
// editor per note; the module functions of NoteForms.h open, find and
// refresh them. Saving and deleting go through the notes controller.
//
// The questions and error boxes go through NoteEditorDialogs() so tests
// answer them. GUI thread only; texts are windows-1251.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "IPM/notes/ControlNotepad.h"
#include "platform/ui/forms.h"

class TEditorDropHandler;
class TAttentionOnCmp;
class TBrdPanel;
class TButton;
class TFSAltComboBox;
class TLabel;
class TPanel;
class TRTFPanel;
class TReminderCmp;
class TTimer;
class TWTRichEdit;
class TWTSpeedButton;
class TWTSplitButton;
class TNoteEditorDrop;
class TIPMRichEditCOMDrop;

// The answers of the editors' questions (process-wide; the defaults are
// the modal boxes).
enum class TNoteAnswer { Yes, No, Cancel };
struct TNoteEditorDialogs {
    // A question with Yes and No (yesNoCancel: and Cancel).
    std::function<TNoteAnswer(TCustomForm* owner, const std::string& text, bool yesNoCancel)> Ask;
    // An error box with OK.
    std::function<void(TCustomForm* owner, const std::string& text)> Error;
};
TNoteEditorDialogs& NoteEditorDialogs();
void ResetNoteEditorDialogs();

// The editors' shared placement for the run: read once from the profile's
// section "Notes", taken from every editor that closes, written back when
// the last one closes.
struct TNoteEditorLayout {
    int Width = 450, Height = 400;
    bool Maximized = false;
    bool Loaded = false;
};
TNoteEditorLayout& NoteEditorLayout();

// The note's picture (an icon resource): "ZZZ_NOTE_CA" + colour with mark
// kind 1, else "ZZZ_NOTE_C" + colour.
// (The controller's NoteImageIndex gives its index in the registry.)
std::string NoteIconName(const TOneNote& note);

// The bar colour of a note colour (0 blue, 1 yellow, 2 green, 3 red,
// 4 white).
TColor NoteBarColour(uint8_t colour);
// The name a note's text gives it: its first line, cut to 25 characters
// and "..." when longer than 28; the current name when the text has no
// line break or begins with one. Lines end with CR (or LF).
std::string DeriveNoteName(const std::string& text, const std::string& current);
// The "<" ... ">" spans that are task references ("<Задача №...>"), from
// position `from` on, as (start, length) of the text inside the brackets
// and the brackets.
std::vector<std::pair<int, int>> FindTaskReferences(const std::string& text, int from = 0);
// Whether a link of a note goes anywhere: task references and internal
// commands stay in the program; of the rest only http, https and mail.
bool NoteLinkAllowed(const std::string& link);

class TFormNewMyNote : public TForm {
public:
    TFormNewMyNote(TComponent* owner, TControlNotepad& notes);
    ~TFormNewMyNote() override;

    // Binds the note (not owned): caption, colour, icon, mark, reminder and
    // the content.
    void BindNote(TOneNote* note);
    TOneNote* Note() const { return FNote; }
    int NoteId() const { return FNoteId; }
    // The controller's change notice: reload a newer text, follow colour,
    // name and icon; a deleted note closes the editor.
    void RefreshNote();
    // Rebinds the mark (kind 1) or reminder (kind 2) control.
    void RefreshControls(int kind);
    // Shows, restores, raises and activates the window.
    void Present();

    // The user's actions (buttons and keys; tests too).
    // Saves when the size allows and there are changes; answers success.
    bool Save(bool fromSaveButton);
    void DeleteClick();
    // Recomputes the size of the RTF, the size display and the save button.
    void CheckSize();
    int CurrentSize() const { return FSize; }
    bool OverLimit() const { return FSize > kNoteMaxContent; }
    bool HasChanges();
    std::string DerivedName();
    // Makes task references links from position `from` on.
    void MarkTaskReferences(int from, bool keepSelection);
    void ElementDropped(TObject* Sender);
    const std::string& SavedContent() const { return FSaved; }
    const std::string& HelpTopic() const { return FHelpTopic; }
    // The drop handling of the edit (text and files dropped from outside).
    TIPMRichEditCOMDrop* Drop() const;
    void SetHelpTopic(const std::string& topic) { FHelpTopic = topic; }

    // The parts.
    TBrdPanel* BrdPTool = nullptr;
    TWTSpeedButton* sbBold = nullptr;
    TWTSpeedButton* sbItalic = nullptr;
    TWTSpeedButton* sbUnderLine = nullptr;
    TWTSpeedButton* sbStrikeOut = nullptr;
    TWTSplitButton* sbFontColor = nullptr;
    TWTSplitButton* sbBgColor = nullptr;
    TFSAltComboBox* cFontSize = nullptr;
    TWTSpeedButton* sbDelete = nullptr;
    TWTSpeedButton* sbSave = nullptr;
    TWTRichEdit* Editor = nullptr;
    TPanel* pBottom = nullptr;
    TWTSpeedButton* sbAttentionOn = nullptr;
    TWTSpeedButton* sbRemind = nullptr;
    TLabel* lSize = nullptr;
    TButton* bOk = nullptr;
    TTimer* TimerCheckSize = nullptr;
    TRTFPanel* Panel = nullptr;
    TAttentionOnCmp* Mark = nullptr;
    TReminderCmp* Reminder = nullptr;

protected:
    void Activate() override;

private:
    void BuildParts();
    void LoadContent();
    void ApplyColour();
    void ApplyIcon();
    void BindMarks();
    void LayoutBar();
    bool SizeRefuses();
    void EditorChange(TObject*);
    void TimerCheckSizeTimer(TObject*);
    void OnEvent(TObject* sender);
    void MarkChanged(TObject*);
    void ReminderChanged(TObject*);
    void FormCloseQuery(TObject*, bool& canClose);
    void FormClose(TObject*, TCloseAction& action);
    void FormResize(TObject*);
    void FormKeyPress(TObject*, char& key);
    void FormKeyDown(TObject*, uint16_t& key, TShiftState shift);
    void EditorLinkClick(TObject*, bool& handled);
    void ToggleStyle(TWTSpeedButton* button);
    bool TextBlank();

    TControlNotepad& FNotes;
    TOneNote* FNote = nullptr;
    int FNoteId = 0;
    int64_t FLoadedDate = 0;
    std::string FSaved;
    int FSize = 0;
    bool FCloseAfterSave = false;
    uint64_t FLastEnterTick = 0;
    std::string FHelpTopic;
    TNoteEditorDrop* FDrop = nullptr;
    TEditorDropHandler* FElementDrop = nullptr;  // drags inside the program
};
