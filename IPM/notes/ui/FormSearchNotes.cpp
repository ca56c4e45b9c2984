/*
 * Searches the notes for a text, ignoring case, and lists the matches in a small dialog from which
 * they can be opened. A search runs in the GUI thread, note by note, and handles window messages
 * between notes, so the list, the window and the notes can change while it is under way. For that
 * reason the result rows carry note numbers, not pointers, and each use of a row looks its note up
 * again. One window exists at a time, and ShowNoteSearch creates it or brings it back to the
 * front.
 */
#include "IPM/notes/ui/FormSearchNotes.h"

#include <algorithm>

#include "IPM/notes/ui/NoteForms.h"
#include "SDK/gui/ImageRegistry.h"
#include "platform/core/cp1251.h"
#include "platform/core/stringlist.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/stdctrls.h"
#include "richformat/RtfText.h"

namespace {

// Set at the end of the constructor and cleared in FormClose, so it is null before the first
// search window and after each close.
TFormSearchNotes* g_window = nullptr;

}  // namespace

// `lowerText` must already be in lower case, since only the note's side is lowered here. An empty
// text would match at position 0 of the name; btnSearchClick turns it away beforehand.
bool NoteContainsText(TControlNotepad& notes, const TOneNote& note, const std::string& lowerText)
{
    if (note.State == kNoteNew || note.State == kNoteToDelete || note.State == kNoteDeleted)
        return false;
    // The name is tried first, so a match there saves loading the content.
    if (Cp1251Lower(note.Name).find(lowerText) != std::string::npos)
        return true;
    uint8_t kind = 0;
    std::string content;
    if (!notes.LoadNoteContent(note.Id, kind, content))
        return false;
    // RTF is reduced to its visible text, otherwise a search for "par" would match formatting
    // commands. Contents of a kind other than RTF or plain count as no match.
    if (kind == kNoteRtf)
        content = RtfToPlainText(content);
    else if (kind != kNotePlain)
        return false;
    return Cp1251Lower(content).find(lowerText) != std::string::npos;
}

TFormSearchNotes::TFormSearchNotes(TComponent* owner, TControlNotepad& notes) : TForm(owner), FNotes(notes)
{
    SetName("FormSearchNotes");
    SetCaption(W("Поиск по заметкам"));
    SetBorderStyle(bsDialog);
    SetBorderIcons({biSystemMenu});
    // The form sees keys before the focused control does, which lets FormKeyDown close on Escape
    // from the edit box as well as from the list.
    SetKeyPreview(true);
    SetClientWidth(365);
    SetClientHeight(205);
    SetPosition(poScreenCenter);
    AddRefRecourceImages();

    eSearch = new TEdit(this);
    eSearch->SetName("eSearch");
    eSearch->SetParent(this);
    eSearch->SetBounds(8, 8, 265, 23);
    eSearch->OnKeyDown = TKeyEvent(this, &TFormSearchNotes::eSearchKeyDown);
    btnSearch = new TButton(this);
    btnSearch->SetName("btnSearch");
    btnSearch->SetParent(this);
    btnSearch->SetCaption(W("Поиск"));
    btnSearch->SetBounds(281, 7, 76, 25);
    btnSearch->OnClick = TNotifyEvent(this, &TFormSearchNotes::btnSearchClick);

    vtreeResults = new TVirtualStringTree(this);
    vtreeResults->SetName("vtreeResults");
    vtreeResults->SetParent(this);
    vtreeResults->SetBounds(8, 38, 349, 126);
    vtreeResults->SetDefaultNodeHeight(18);
    vtreeResults->SetSelectionOptions({toFullRowSelect});
    vtreeResults->SetPaintOptions({});
    vtreeResults->SetImages(GetResImageList());
    {
        // The empty header options keep the header hidden; its two columns still divide each row
        // into note name and desktop name. The widths here are starting values that FitColumns
        // replaces.
        TVTHeader* h = vtreeResults->Header();
        TVirtualTreeColumn* name = h->Columns()->Add();
        name->SetWidth(220);
        TVirtualTreeColumn* desk = h->Columns()->Add();
        desk->SetWidth(120);
        h->SetOptions({});
    }
    vtreeResults->OnGetText = TVTGetTextEvent(this, &TFormSearchNotes::vtreeResultsGetText);
    vtreeResults->OnGetImageIndex = TVTGetImageEvent(this, &TFormSearchNotes::vtreeResultsGetImageIndex);
    vtreeResults->OnDblClick = TNotifyEvent(this, &TFormSearchNotes::vtreeResultsDblClick);
    vtreeResults->OnKeyDown = TKeyEvent(this, &TFormSearchNotes::vtreeResultsKeyDown);
    vtreeResults->OnFocusChanged = TVTFocusChangeEvent(this, &TFormSearchNotes::vtreeResultsFocusChanged);
    vtreeResults->OnResize = TNotifyEvent(this, &TFormSearchNotes::vtreeResultsResize);

    pProgress = new TPanel(this);
    pProgress->SetName("pProgress");
    pProgress->SetParent(this);
    pProgress->SetBevelOuter(bvNone);
    // Lies over the bottom 18 pixels of the list: both end at 164 (38 + 126 and 146 + 18). It is
    // therefore visible only while a search runs.
    pProgress->SetBounds(8, 146, 349, 18);
    pProgress->SetVisible(false);
    ProgressBar = new TProgressBar(this);
    ProgressBar->SetParent(pProgress);
    ProgressBar->SetBounds(0, 0, 349, 18);

    auto button = [&](const char* name, const char* caption, int left) {
        auto* b = new TButton(this);
        b->SetName(name);
        b->SetParent(this);
        b->SetCaption(W(caption));
        b->SetBounds(left, 172, 90, 25);
        return b;
    };
    // Centred with a gap of 10.
    const int left = (365 - (90 * 2 + 10)) / 2;
    // `left` is (365 - 190) / 2 = 87, so the buttons start at 87 and 187 and the second ends at
    // 277.
    bOk = button("bOk", "Выбрать", left);
    bOk->OnClick = TNotifyEvent(this, &TFormSearchNotes::bOkClick);
    bOk->SetEnabled(false);
    bCancel = button("bCancel", "Закрыть", left + 100);
    bCancel->OnClick = TNotifyEvent(this, &TFormSearchNotes::bCancelClick);

    OnClose = TCloseEvent(this, &TFormSearchNotes::FormClose);
    OnKeyDown = TKeyEvent(this, &TFormSearchNotes::FormKeyDown);
    g_window = this;
}

TFormSearchNotes* NoteSearchWindow() { return g_window; }

// Turns a row into its note, or null when there is no row, the note is gone or it is no longer
// live. Callers must take null as normal, because a note can be deleted while its row is still
// listed.
TOneNote* TFormSearchNotes::NoteOf(PVirtualNode node) const
{
    if (!node)
        return nullptr;
    void** data = vtreeResults->GetNodeData(node);
    if (!data)
        return nullptr;
    // The data slot holds the note number itself, cast to a pointer by btnSearchClick; it must not
    // be dereferenced.
    const int id = static_cast<int>(reinterpret_cast<intptr_t>(*data));
    TOneNote* note = FNotes.Notes().FindById(id);
    return note && note->Live() ? note : nullptr;
}

void TFormSearchNotes::btnSearchClick(TObject*)
{
    // The button starts and stops. A click during a search arrives through ProcessMessages inside
    // the running loop, so this nested call only raises the flag and the outer call ends the
    // search.
    if (FSearching) {
        FStopRequested = true;
        return;
    }
    const std::string text = Cp1251Lower(eSearch->Text());
    // Leaves before anything is changed, so the earlier results stay listed.
    if (text.empty())
        return;
    FSearching = true;
    FStopRequested = false;
    btnSearch->SetCaption(W("Стоп"));
    if (Screen)
        Screen->SetCursor(crHourGlass);
    FResults.clear();
    vtreeResults->Clear();
    // The note numbers of the list as it was when the search began: notes
    // that go meanwhile are skipped.
    std::vector<int> ids;
    for (TOneNote* n : FNotes.Notes().Items())
        ids.push_back(n->Id);
    ProgressBar->SetRange(0, static_cast<int>(ids.size()));
    ProgressBar->SetPosition(0);
    pProgress->SetVisible(true);
    pProgress->BringToFront();
    for (size_t i = 0; i < ids.size(); ++i) {
        // Lets the window repaint and a click on the stop button come in. The flag is tested
        // directly afterwards, before the next note is loaded.
        if (Application)
            Application->ProcessMessages();
        if (FStopRequested)
            break;
        // Looked up only after the messages were handled, as they may have removed the note.
        TOneNote* note = FNotes.Notes().FindById(ids[i]);
        if (note && NoteContainsText(FNotes, *note, text)) {
            FResults.push_back(note->Id);
            vtreeResults->AddChild(nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(note->Id)));
        }
        ProgressBar->SetPosition(static_cast<int>(i + 1));
        if (OnNoteSearched)
            OnNoteSearched(static_cast<int>(i));
    }
    // Reached after a full run and after a stop alike; matches found before a stop remain in the
    // list.
    FSearching = false;
    btnSearch->SetCaption(W("Поиск"));
    pProgress->SetVisible(false);
    FitColumns();
    if (Screen)
        Screen->SetCursor(crDefault);
    UpdateOk();
}

// A row is enough, focused or not, because bOkClick falls back to the first one.
void TFormSearchNotes::UpdateOk() { bOk->SetEnabled(vtreeResults->FocusedNode() || vtreeResults->GetFirst()); }

void TFormSearchNotes::OpenResult(PVirtualNode node)
{
    if (TOneNote* note = NoteOf(node))
        OpenNoteEditor(note, FNotes.Container(), false);
}

// Closes the window after opening, unlike Enter or a double click in the list, which leave it open
// for further results.
void TFormSearchNotes::bOkClick(TObject*)
{
    PVirtualNode node = vtreeResults->FocusedNode();
    if (!node)
        node = vtreeResults->GetFirst();
    if (!node)
        return;
    OpenResult(node);
    Close();
}

void TFormSearchNotes::bCancelClick(TObject*) { Close(); }

// Clearing the pointer makes the next ShowNoteSearch build a new window instead of using one that
// is being freed.
void TFormSearchNotes::FormClose(TObject*, TCloseAction& action)
{
    FStopRequested = true;
    action = caFree;
    if (g_window == this)
        g_window = nullptr;
}

// Each activation puts the caret back into the search box, also on return from another window.
void TFormSearchNotes::Activate()
{
    TForm::Activate();
    if (eSearch->CanFocus())
        eSearch->SetFocus();
}

void TFormSearchNotes::FormKeyDown(TObject*, uint16_t& key, TShiftState)
{
    if (key == VK_ESCAPE) {
        key = 0;
        Close();
    }
}

void TFormSearchNotes::eSearchKeyDown(TObject*, uint16_t& key, TShiftState)
{
    if (key == VK_RETURN) {
        key = 0;
        // Goes through the button's handler, so Enter during a search stops it.
        btnSearchClick(btnSearch);
    } else if (key == VK_DOWN) {
        // With an empty list the key is left to the edit box. Otherwise the first row is both
        // focused and selected, as the tree keeps these two states apart.
        if (PVirtualNode first = vtreeResults->GetFirst()) {
            key = 0;
            vtreeResults->SetFocusedNode(first);
            vtreeResults->SetSelected(first, true);
            vtreeResults->SetFocus();
        }
    }
}

void TFormSearchNotes::vtreeResultsKeyDown(TObject*, uint16_t& key, TShiftState)
{
    if (key == VK_RETURN) {
        key = 0;
        OpenResult(vtreeResults->FocusedNode());
    } else if (key == VK_UP && vtreeResults->FocusedNode() == vtreeResults->GetFirst()) {
        key = 0;
        eSearch->SetFocus();
    }
}

void TFormSearchNotes::vtreeResultsDblClick(TObject*) { OpenResult(vtreeResults->FocusedNode()); }

void TFormSearchNotes::vtreeResultsFocusChanged(TBaseVirtualTree*, PVirtualNode, TColumnIndex) { UpdateOk(); }

// Called as rows are drawn, so a renamed note or desktop shows its new name at the next repaint. A
// note that has gone leaves its row blank.
void TFormSearchNotes::vtreeResultsGetText(TBaseVirtualTree*, PVirtualNode node, TColumnIndex column,
                                           TVTTextType type, std::string& text)
{
    TOneNote* note = NoteOf(node);
    if (!note || type != ttNormal) {
        text.clear();
        return;
    }
    if (column <= 0) {
        text = note->Name;
        return;
    }
    TNoteDesktop* desk = FNotes.Desktops().FindById(note->Desktop);
    text = desk ? desk->Name : std::string();
}

void TFormSearchNotes::vtreeResultsGetImageIndex(TBaseVirtualTree*, PVirtualNode node, TVTImageKind kind,
                                                 TColumnIndex column, bool&, int& index)
{
    // `index` stays as the tree passed it for the desktop column and for other image kinds, so the
    // picture is supplied for the name column only.
    if (column > 0 || (kind != ikNormal && kind != ikSelected))
        return;
    if (TOneNote* note = NoteOf(node))
        index = FNotes.NoteImageIndex(note);
}

void TFormSearchNotes::vtreeResultsResize(TObject*) { FitColumns(); }

// Shares the list's width between the columns according to their longest texts. Setting widths can
// lead back here through a resize, and FFitting ends such a nested call at once.
void TFormSearchNotes::FitColumns()
{
    if (FFitting || !vtreeResults)
        return;
    FFitting = true;
    TVirtualTreeColumns* cols = vtreeResults->Header()->Columns();
    const int available = vtreeResults->ClientWidth();
    // The widest text of each visible resizable column over the rows.
    std::vector<int> need(cols->Count(), 0);
    int fixed = 0;
    for (int c = 0; c < cols->Count(); ++c) {
        TVirtualTreeColumn* col = cols->Items(c);
        if (!col->Visible())
            continue;
        if (!col->Options().Contains(coResizable)) {
            fixed += col->Width();
            continue;
        }
        int widest = 0;
        for (PVirtualNode n = vtreeResults->GetFirst(); n; n = vtreeResults->GetNext(n)) {
            // The text with the cell's margins and the text's own margins
            // on both sides; the name column also holds the picture.
            int w = vtreeResults->GetNodeTextWidth(n, c) + 2 * col->Margin() + 8;
            if (c == 0 && vtreeResults->Images())
                w += vtreeResults->Images()->Width() + col->Spacing() + 2;
            widest = std::max(widest, w);
        }
        // Hidden and fixed columns keep a need of 0, which the later loops take as "leave alone".
        need[c] = std::max(widest, col->MinWidth());
    }
    const int room = std::max(0, available - fixed);
    int total = 0, widestCol = -1;
    for (int c = 0; c < cols->Count(); ++c) {
        total += need[c];
        // On equal needs the earlier column wins.
        if (need[c] > 0 && (widestCol < 0 || need[c] > need[widestCol]))
            widestCol = c;
    }
    if (total > 0) {
        // With room 340 and needs 300 and 100, the widths become 300 * 340 / 400 = 255 and 85.
        // Division rounds down, so the computed sum cannot exceed the room. With needs 200 and 100
        // the spare 40 goes to the widest column, giving 240 and 100.
        if (total > room) {
            // Scaled in proportion.
            for (int c = 0; c < cols->Count(); ++c)
                if (need[c] > 0)
                    cols->Items(c)->SetWidth(need[c] * room / total);
        } else {
            for (int c = 0; c < cols->Count(); ++c)
                if (need[c] > 0)
                    cols->Items(c)->SetWidth(need[c] + (c == widestCol ? room - total : 0));
        }
    }
    FFitting = false;
}

void ShowNoteSearch(TNoteList&, TNoteDeskTops&)
{
    TControlNotepad* notes = NotepadController();
    if (!notes)
        return;
    // The result of NewForm is not needed, because the constructor has stored the window in
    // g_window. A window already open is reused with its text and results.
    if (!g_window)
        NewForm<TFormSearchNotes>(Application ? Application->MainForm() : nullptr, *notes);
    TFormSearchNotes* f = g_window;
    if (f->WindowState() == wsMinimized)
        f->SetWindowState(wsNormal);
    f->Show();
    f->BringToFront();
    SetForegroundWindow(f->Handle());
}
