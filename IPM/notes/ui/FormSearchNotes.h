#pragma once
// TFormSearchNotes: the one note search window. It finds the live notes
// whose name or text (RTF read as plain text) contains the search text,
// lists them with their colour and desktop, and opens them. A search
// yields to the message loop between notes; "Стоп" ends it and keeps what
// was found.
//
// GUI thread only; texts are windows-1251.

#include <functional>
#include <string>
#include <vector>

#include "IPM/notes/ControlNotepad.h"
#include "platform/ui/forms.h"
#include "platform/vtree/VirtualTrees.h"

class TButton;
class TEdit;
class TPanel;
class TProgressBar;

// Whether a note (not in state 0, 5 or 6) has the text, lower-cased, in
// its name or its content.
bool NoteContainsText(TControlNotepad& notes, const TOneNote& note, const std::string& lowerText);

class TFormSearchNotes : public TForm {
public:
    TFormSearchNotes(TComponent* owner, TControlNotepad& notes);

    // The search button: starts a search, or asks the running one to stop.
    void btnSearchClick(TObject* sender);
    bool Searching() const { return FSearching; }
    // The notes found, in list order (note numbers).
    const std::vector<int>& Results() const { return FResults; }
    // Opens the focused (or first) result's editor and closes the window.
    void bOkClick(TObject* sender);
    void FitColumns();
    // Called after each note a search looked at (tests stop a search
    // half-way from here).
    std::function<void(int index)> OnNoteSearched;

    TEdit* eSearch = nullptr;
    TButton* btnSearch = nullptr;
    TVirtualStringTree* vtreeResults = nullptr;
    TPanel* pProgress = nullptr;
    TProgressBar* ProgressBar = nullptr;
    TButton* bOk = nullptr;
    TButton* bCancel = nullptr;

protected:
    void Activate() override;

private:
    TOneNote* NoteOf(PVirtualNode node) const;
    void OpenResult(PVirtualNode node);
    void UpdateOk();
    void FormClose(TObject*, TCloseAction& action);
    void FormKeyDown(TObject*, uint16_t& key, TShiftState shift);
    void eSearchKeyDown(TObject*, uint16_t& key, TShiftState shift);
    void bCancelClick(TObject*);
    void vtreeResultsGetText(TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, TVTTextType,
                             std::string& text);
    void vtreeResultsGetImageIndex(TBaseVirtualTree*, PVirtualNode node, TVTImageKind kind, TColumnIndex column,
                                   bool& ghosted, int& index);
    void vtreeResultsDblClick(TObject*);
    void vtreeResultsKeyDown(TObject*, uint16_t& key, TShiftState shift);
    void vtreeResultsFocusChanged(TBaseVirtualTree*, PVirtualNode, TColumnIndex);
    void vtreeResultsResize(TObject*);

    TControlNotepad& FNotes;
    std::vector<int> FResults;
    bool FSearching = false;
    bool FStopRequested = false;
    bool FFitting = false;
};

// The open search window, nullptr when none.
TFormSearchNotes* NoteSearchWindow();
