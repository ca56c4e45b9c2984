/*
 * Shows each open note in an editor window and gives the rest of the program functions to open,
 * find and refresh these windows. OpenNoteEditor reuses a window that already holds the note, or
 * builds, places and binds a new one. Typing starts a timer, whose tick compares the text with
 * FSaved and sets the Save button; Save hands the text to the controller, whose change notice
 * comes back through RefreshNote. Once FNote is null the window has let go of its note, and
 * handlers that act on the note leave early. Closing stores the size in a layout shared by the
 * editors.
 */
#include "IPM/notes/ui/FormNewMyNote.h"

#include <QTextEdit>

#include <algorithm>

#include "IPM/messages/MsgManager.h"
#include "IPM/notes/ui/NoteForms.h"
#include "IPM/tasks/ui/FormTaskTyping.h"
#include "SDK/StrFunctions.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitLog.h"
#include "SDK/gui/Dialogs.h"
#include "SDK/gui/ImageRegistry.h"
#include "controls/AttentionMarks.h"
#include "controls/FlatStyle.h"
#include "controls/ReminderCmp.h"
#include "controls/TrayInformers.h"
#include "controls/WTPanels.h"
#include "controls/WTRichEdit.h"
#include "controls/WTSpeedButton.h"
#include "controls/WTSplitButton.h"
#include "platform/core/cp1251.h"
#include "platform/core/stringlist.h"
#include "platform/msg/timer.h"
#include "platform/os/opener.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/stdctrls.h"
#include "richformat/RTFPanel.h"
#include "richformat/RichEditDrop.h"
#include "IPM/messages/EditorDrop.h"
#include "richformat/RichEditManager.h"
#include "richformat/RtfEdit.h"
#include "session/OnlineObjects.h"

namespace {

constexpr const char* kSection = "Notes";
constexpr const char* kHelpTopic = "::/3.Application_Notes/4.Note_name_window.htm";
constexpr int kSizeShownFrom = 10240;
constexpr int kTextLimit = 100000000;
constexpr int kBarHeight = 30;
constexpr int kBottomHeight = 33;

TNoteEditorDialogs DefaultDialogs()
{
    TNoteEditorDialogs d;
    d.Ask = [](TCustomForm* owner, const std::string& text, bool yesNoCancel) {
        TMsgDlgButtons buttons = yesNoCancel ? TMsgDlgButtons{mbYes, mbNo, mbCancel} : TMsgDlgButtons{mbYes, mbNo};
        const TModalResult r = ExMessageDlg(owner, text, mtConfirmation, buttons);
        // Every result other than Yes and No becomes Cancel, also for the two-button box, so
        // callers that need consent must compare with Yes.
        return r == mrYes ? TNoteAnswer::Yes : r == mrNo ? TNoteAnswer::No : TNoteAnswer::Cancel;
    };
    d.Error = [](TCustomForm* owner, const std::string& text) { ExMessageDlg(owner, text, mtError, {mbOK}); };
    return d;
}

// Its functions are empty until NoteEditorDialogs is first called, which fills in the defaults.
// Callers may replace them through the returned reference; clearing Ask brings back both defaults
// on the next call.
TNoteEditorDialogs g_dialogs;
TNoteEditorLayout g_layout;

void LoadLayout()
{
    if (g_layout.Loaded)
        return;
    // Set before anything is read, so a missing profile or a failed read is not tried again: later
    // editors then use the values g_layout has at that point.
    g_layout.Loaded = true;
    if (GetProfileIniPath().empty())
        return;
    try {
        TProfileIniRef ini;
        g_layout.Width = ini->ReadInteger(kSection, "typeFormWidth", 450);
        g_layout.Height = ini->ReadInteger(kSection, "typeFormHeight", 400);
        g_layout.Maximized = ini->ReadBool(kSection, "typeFormMaximized", false);
    } catch (...) {
        WriteLog("Notes: the editor layout could not be read");
    }
}

void SaveLayout()
{
    if (GetProfileIniPath().empty() || g_layout.Width <= 0 || g_layout.Height <= 0)
        return;
    try {
        TProfileIniRef ini;
        ini->WriteInteger(kSection, "typeFormWidth", g_layout.Width);
        ini->WriteInteger(kSection, "typeFormHeight", g_layout.Height);
        ini->WriteBool(kSection, "typeFormMaximized", g_layout.Maximized);
    } catch (...) {
        WriteLog("Notes: the editor layout could not be written");
    }
}

// Asks Screen anew on each call, so there is no list to keep up to date. The result is a copy:
// callers may close an editor inside their loop without upsetting the iteration.
std::vector<TFormNewMyNote*> OpenEditors()
{
    std::vector<TFormNewMyNote*> out;
    if (!Screen)
        return out;
    for (int i = 0; i < Screen->FormCount(); ++i)
        if (auto* f = dynamic_cast<TFormNewMyNote*>(Screen->Forms(i)))
            out.push_back(f);
    return out;
}

std::string Lower(const std::string& s) { return Cp1251Lower(s); }

}  // namespace

// Dropped text and files go in through the message edit's drop handling;
// task references among them become links.
class TNoteEditorDrop : public TIPMRichEditCOMDrop {
public:
    TNoteEditorDrop(TFormNewMyNote* form) : TIPMRichEditCOMDrop(form), FForm(form) {}
    // The text must be in the editor before it is searched. The search starts at the drop
    // position, so references further up are left as they are.
    void InsertDropText(int position, const std::string& text) override
    {
        TIPMRichEditCOMDrop::InsertDropText(position, text);
        FForm->MarkTaskReferences(position, true);
    }

private:
    TFormNewMyNote* FForm;
};

TNoteEditorDialogs& NoteEditorDialogs()
{
    if (!g_dialogs.Ask)
        g_dialogs = DefaultDialogs();
    return g_dialogs;
}

void ResetNoteEditorDialogs() { g_dialogs = DefaultDialogs(); }

TNoteEditorLayout& NoteEditorLayout() { return g_layout; }

std::string NoteIconName(const TOneNote& note)
{
    return std::string(note.Mark == 1 ? "ZZZ_NOTE_CA" : "ZZZ_NOTE_C") + std::to_string(note.ColourIndex());
}

// TColor keeps red in the lowest byte and blue in the third, so 0xA7A7FF is a light red. A colour
// above 4 is handled as 0.
TColor NoteBarColour(uint8_t colour)
{
    switch (colour > 4 ? 0 : colour) {
    case kNoteYellow:
        return 0xA6F6FF;
    case kNoteGreen:
        return 0x96E296;
    case kNoteRed:
        return 0xA7A7FF;
    case kNoteWhite:
        return clBtnFace;
    default:
        return 0xF3B7A7;
    }
}

// The name is the first line, but only once a line break ends it: text without a break, or one
// starting with a break, keeps the current name. A line of 28 bytes stays whole; one of 29 becomes
// its first 25 plus "...", again 28. In cp1251 a letter is one byte, so the cut cannot split one.
std::string DeriveNoteName(const std::string& text, const std::string& current)
{
    const size_t end = text.find_first_of("\r\n");
    if (end == std::string::npos || end == 0)
        return current;
    std::string line = text.substr(0, end);
    if (line.size() > 28)
        line = line.substr(0, 25) + "...";
    return line;
}

// Gives start and length of each reference, brackets included, counted from the start of the text
// even when the search begins later. In "a <задача 12> b" the "<" is at 2 and the ">" at 12,
// giving {2, 11}. A negative start counts as 0.
std::vector<std::pair<int, int>> FindTaskReferences(const std::string& text, int from)
{
    static const std::string kTask = W("задача ");
    std::vector<std::pair<int, int>> out;
    size_t i = static_cast<size_t>(std::max(0, from));
    while ((i = text.find('<', i)) != std::string::npos) {
        const size_t close = text.find('>', i + 1);
        if (close == std::string::npos)
            break;
        const std::string inner = text.substr(i + 1, close - i - 1);
        // A line break ends a reference: "<" and ">" on different lines
        // are no pair.
        if (inner.find_first_of("\r\n<") != std::string::npos) {
            // Moves past this "<" only and not past the ">", so "<a <задача 1>" still yields the
            // inner reference.
            i = i + 1;
            continue;
        }
        // The seven characters compared include the space: "<задача>" is no reference, while
        // "<ЗАДАЧА 5>" is one, because the text is lowered first.
        if (inner.size() > 6 && Lower(inner.substr(0, 7)) == kTask)
            out.emplace_back(static_cast<int>(i), static_cast<int>(close - i + 1));
        i = close + 1;
    }
    return out;
}

// Decides whether a clicked link is passed on. One bracket is taken off each end, so a marked
// "<задача 12>" is judged as "задача 12", which has no scheme and is allowed.
bool NoteLinkAllowed(const std::string& link)
{
    std::string t = link;
    if (!t.empty() && t.front() == '<')
        t.erase(0, 1);
    if (!t.empty() && t.back() == '>')
        t.pop_back();
    // A scheme is letters, digits, "+", "-" or "." before the first ":"
    // (one letter is a drive, not a scheme).
    const size_t colon = t.find(':');
    bool hasScheme = colon != std::string::npos && colon > 1;
    for (size_t k = 0; hasScheme && k < colon; ++k) {
        const char c = t[k];
        hasScheme = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    }
    // With a scheme only what the desktop may open from outside text;
    // without one task references, commands, mail addresses and "www."
    // addresses, but no network paths.
    if (hasScheme)
        return os_outside_link_allowed(t);
    return t.rfind("\\\\", 0) != 0 && t.rfind("//", 0) != 0;
}

// ---- The window

TFormNewMyNote::TFormNewMyNote(TComponent* owner, TControlNotepad& notes) : TForm(owner), FNotes(notes)
{
    // Several editors can share one owner, and component names must be unique within an owner, so
    // the form has none.
    SetName("");
    // The form sees keys before the focused control does; the shortcuts, Escape and the send key
    // depend on it.
    SetKeyPreview(true);
    Constraints()->SetMinWidth(200);
    Constraints()->SetMinHeight(200);
    SetClientWidth(452);
    SetClientHeight(394);
    AddRefRecourceImages();
    FHelpTopic = kHelpTopic;
    BuildParts();
    // The text takes the typing when the editor opens, not the size box
    // that comes first in the tab order.
    SetActiveControl(Editor);
    OnClose = TCloseEvent(this, &TFormNewMyNote::FormClose);
    OnCloseQuery = TCloseQueryEvent(this, &TFormNewMyNote::FormCloseQuery);
    OnResize = TNotifyEvent(this, &TFormNewMyNote::FormResize);
    OnKeyPress = TKeyPressEvent(this, &TFormNewMyNote::FormKeyPress);
    OnKeyDown = TKeyEvent(this, &TFormNewMyNote::FormKeyDown);
}

TFormNewMyNote::~TFormNewMyNote()
{
    // The form owns its parts, and they are destroyed only after this body, so here they are first
    // cut off from what could still call them or what they registered with.
    if (TimerCheckSize)
        TimerCheckSize->SetEnabled(false);
    if (FDrop)
        FDrop->Detach();
    if (Editor)
        ReleaseKYVManager(Editor);
    if (Reminder)
        Reminder->SetIconChanger(nullptr);
    RemoveRefRecourceImages();
}

// Order matters at several points: the toolbar's controls must exist before the RTF panel is set
// up with them, the editor before its manager and drop handlers, and everything before LayoutBar
// at the end measures the widths.
void TFormNewMyNote::BuildParts()
{
    BrdPTool = new TBrdPanel(this);
    BrdPTool->SetName("BrdPTool");
    BrdPTool->SetParent(this);
    BrdPTool->SetAlign(alTop);
    BrdPTool->SetHeight(kBarHeight);
    BrdPTool->SetBevelOuter(bvNone);
    auto toggle = [&](const char* name, const char* caption, int x) {
        auto* b = new TWTSpeedButton(this);
        b->SetName(name);
        b->SetParent(BrdPTool);
        b->SetCaption(W(caption));
        b->SetShowCaption(true);
        b->SetFlat(true);
        b->SetBounds(x, 3, 24, 24);
        b->SetAllowAllUp(true);
        b->SetFreeGroupIndex(20);
        return b;
    };
    sbBold = toggle("sbBold", "Ж", 4);
    sbItalic = toggle("sbItalic", "К", 28);
    sbUnderLine = toggle("sbUnderLine", "Ч", 52);
    sbStrikeOut = toggle("sbStrikeOut", "З", 76);
    sbBold->Font()->SetStyle({fsBold});
    sbItalic->Font()->SetStyle({fsItalic});
    sbUnderLine->Font()->SetStyle({fsUnderline});
    sbStrikeOut->Font()->SetStyle({fsStrikeOut});
    auto split = [&](const char* name, const char* caption, int x) {
        auto* b = new TWTSplitButton(this);
        b->SetName(name);
        b->SetParent(BrdPTool);
        b->SetCaption(caption);
        b->SetBounds(x, 3, 40, 24);
        return b;
    };
    // A divider's room between the groups.
    sbFontColor = split("sbFontColor", "A", 108);
    sbBgColor = split("sbBgColor", "a ", 150);
    cFontSize = new TFSAltComboBox(this);
    cFontSize->SetName("cFontSize");
    cFontSize->SetParent(BrdPTool);
    cFontSize->SetBounds(200, 4, 48, 22);
    auto right = [&](const char* name, const char* caption, const char* hint, const char* strip, int frame) {
        auto* b = new TWTSpeedButton(this);
        b->SetName(name);
        b->SetParent(BrdPTool);
        b->SetCaption(W(caption));
        b->SetHint(W(hint));
        b->SetShowHint(true);
        b->SetShowCaption(true);
        b->SetFlat(true);
        b->SetImages(GetResImageList());
        b->SetImageIndex(GetResImageIndex(strip, frame));
        b->SetAutoWidth(true);
        b->SetBounds(0, 3, 90, 24);
        b->OnClick = TNotifyEvent(this, &TFormNewMyNote::OnEvent);
        return b;
    };
    sbDelete = right("sbDelete", "Удалить", "Удалить заметку", "BTN_DELETE", 0);
    sbSave = right("sbSave", "Сохранить", "Сохранить заметку", "ACT_SOUND_FILE", 2);
    sbSave->SetDisabledImageIndex(GetResImageIndex("ACT_SOUND_FILE", 3));
    sbSave->SetEnabled(false);

    pBottom = new TPanel(this);
    pBottom->SetName("pBottom");
    pBottom->SetParent(this);
    pBottom->SetAlign(alBottom);
    pBottom->SetHeight(kBottomHeight);
    pBottom->SetBevelOuter(bvNone);
    sbAttentionOn = new TWTSpeedButton(this);
    sbAttentionOn->SetName("sbAttentionOn");
    sbAttentionOn->SetParent(pBottom);
    sbAttentionOn->SetCaption(W("Не забыть"));
    sbAttentionOn->SetBounds(4, 4, 90, 25);
    sbRemind = new TWTSpeedButton(this);
    sbRemind->SetName("sbRemind");
    sbRemind->SetParent(pBottom);
    sbRemind->SetCaption(W("Напомнить"));
    sbRemind->SetBounds(98, 4, 100, 25);
    lSize = new TLabel(this);
    lSize->SetName("lSize");
    lSize->SetParent(pBottom);
    lSize->SetAutoSize(false);
    lSize->SetAlignment(taCenter);
    lSize->SetLayout(tlCenter);
    lSize->SetBounds(200, 4, 150, 25);
    bOk = new TButton(this);
    bOk->SetName("bOk");
    bOk->SetParent(pBottom);
    bOk->SetCaption("OK");
    bOk->SetBounds(370, 4, 75, 25);
    bOk->OnClick = TNotifyEvent(this, &TFormNewMyNote::OnEvent);

    Editor = new TWTRichEdit(this);
    Editor->SetName("Editor");
    Editor->SetParent(this);
    Editor->SetAlign(alClient);
    Editor->Font()->SetName("Tahoma");
    Editor->Font()->SetHeight(-13);
    Editor->Font()->SetColor(clWindowText);
    Editor->SetMaxLength(kTextLimit);
    Editor->SetAutoUrlDetect(true);
    if (QTextEdit* edit = Editor->TextEdit()) {
        // No border, a vertical scroll bar only, and Tab typed into the text.
        edit->setFrameShape(QFrame::NoFrame);
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        edit->setTabChangesFocus(false);
    }
    Editor->OnChange = TNotifyEvent(this, &TFormNewMyNote::EditorChange);
    Editor->OnLinkClick = TClipboardEvent(this, &TFormNewMyNote::EditorLinkClick);
    AcquireKYVManager(Editor);

    Panel = new TRTFPanel(this);
    Panel->Setup(Editor, sbBold, sbItalic, sbUnderLine, sbStrikeOut, sbFontColor, sbBgColor, cFontSize);
    // Elements and text dragged inside the program, as the message and
    // task editors take them; text and files from other programs.
    FElementDrop = new TEditorDropHandler(this, Editor);
    FElementDrop->OnDropped = TNotifyEvent(this, &TFormNewMyNote::ElementDropped);
    FDrop = new TNoteEditorDrop(this);
    FDrop->SetRichEdit(Editor);

    Mark = new TAttentionOnCmp(this);
    Mark->SetButton(sbAttentionOn);
    Mark->OnChange = TNotifyEvent(this, &TFormNewMyNote::MarkChanged);
    Reminder = new TReminderCmp(this);
    Reminder->SetButton(sbRemind);
    Reminder->SetIconChanger(new TFormIconChanger(this));
    Reminder->OnChange = TNotifyEvent(this, &TFormNewMyNote::ReminderChanged);

    TimerCheckSize = new TTimer(this);
    TimerCheckSize->SetInterval(500);
    TimerCheckSize->SetEnabled(false);
    TimerCheckSize->SetOnTimer(TNotifyEvent(this, &TFormNewMyNote::TimerCheckSizeTimer));
    LayoutBar();
}

// Runs at each resize and measures the buttons with their captions shown; if it started from the
// narrow form instead, the captions would never return when the window grows.
void TFormNewMyNote::LayoutBar()
{
    if (!BrdPTool || !sbSave || !sbDelete)
        return;
    // Captions back on, then off again when Delete would reach the size box.
    sbDelete->SetShowCaption(true);
    sbSave->SetShowCaption(true);
    auto place = [&] {
        const int w = BrdPTool->ClientWidth();
        sbSave->SetLeft(w - sbSave->Width() - 4);
        sbDelete->SetLeft(sbSave->Left() - sbDelete->Width() - 2);
    };
    place();
    if (sbDelete->Left() < cFontSize->Left() + cFontSize->Width() + 4) {
        sbDelete->SetShowCaption(false);
        sbSave->SetShowCaption(false);
        place();
    }
    if (pBottom && bOk && lSize) {
        const int w = pBottom->ClientWidth();
        bOk->SetLeft(w - bOk->Width() - 6);
        const int left = sbRemind->Left() + sbRemind->Width() + 4;
        // The label takes what is left between the two buttons. With the widths set in BuildParts
        // and a bar 452 wide, OK starts at 371 and the reminder button ends at 198, so the label
        // runs from 202 to 367, 165 wide; in a narrow window the width stops at 0.
        lSize->SetBounds(left, 4, std::max(0, bOk->Left() - 4 - left), 25);
    }
}

void TFormNewMyNote::FormResize(TObject*) { LayoutBar(); }

TIPMRichEditCOMDrop* TFormNewMyNote::Drop() const { return FDrop; }

// A task reference among the dropped text becomes a link.
void TFormNewMyNote::ElementDropped(TObject*) { MarkTaskReferences(0, true); }

void TFormNewMyNote::BindNote(TOneNote* note)
{
    FNote = note;
    // Kept apart from FNote, which is cleared when the note goes, so the tray notification can
    // still be removed by id.
    FNoteId = note ? note->Id : 0;
    if (!note)
        return;
    SetCaption(note->Name);
    ApplyColour();
    BindMarks();
    ApplyIcon();
    LoadContent();
}

void TFormNewMyNote::BindMarks()
{
    try {
        const std::string key = std::to_string(FNoteId);
        Mark->SetStorage(FNotes.MarksObject());
        Mark->SetStorageKey(key);
        Reminder->SetStorage(FNotes.RemindersObject());
        Reminder->SetStorageKey(key);
    } catch (const std::exception& e) {
        // The marks are a convenience: the editor works without them.
        WriteLog(std::string("Notes: the editor's marks ") + e.what());
    }
}

// Kind 1 reloads the mark, 2 the reminder, and other values do nothing. Errors stay inside, so
// RefreshNoteEditorControls goes on to the next window.
void TFormNewMyNote::RefreshControls(int kind)
{
    try {
        if (kind == 1 && Mark)
            Mark->LoadFromStorage();
        else if (kind == 2 && Reminder)
            Reminder->LoadFromStorage();
    } catch (...) {
    }
}

void TFormNewMyNote::ApplyColour()
{
    if (FNote)
        BrdPTool->SetColor(NoteBarColour(FNote->ColourIndex()));
}

void TFormNewMyNote::ApplyIcon()
{
    if (!FNote)
        return;
    // The window icon is the reminder's changer (which blinks it while the
    // reminder is due); the pictures are icon resources (frame -1).
    if (Reminder && Reminder->IconChanger())
        Reminder->IconChanger()->SetIcon(NoteIconName(*FNote), -1, true);
}

void TFormNewMyNote::LoadContent()
{
    FLoadedDate = FNote->DateMod;
    uint8_t kind = kNoteRtf;
    std::string content;
    if (FNotes.LoadNoteContent(FNoteId, kind, content)) {
        Editor->SetMaxLength(kTextLimit);
        if (kind == kNotePlain)
            Editor->SetText(content);
        else
            SetRichEditRtf(Editor, content);
        Panel->UpdateState();
        Editor->SetModified(false);
    }
    MarkTaskReferences(0, false);
    // Read back from the control rather than taken from content: the control may write the same
    // text as different RTF, and a plain note has none. It is taken after the links are marked, so
    // neither loading nor marking looks like a user's change.
    FSaved = GetRichEditRtf(Editor);
    FSize = static_cast<int>(FSaved.size());
    CheckSize();
    TimerCheckSize->SetEnabled(false);
}

void TFormNewMyNote::RefreshNote()
{
    if (!FNote)
        return;
    if (!FNote->Live()) {
        // The flag and FNote are both cleared before Close, so FormCloseQuery neither asks about
        // saving nor touches a note that is gone.
        Editor->SetModified(false);
        FNote = nullptr;
        Close();
        return;
    }
    if (FNote->DateMod > FLoadedDate)
        LoadContent();
    ApplyColour();
    SetCaption(FNote->Name);
    ApplyIcon();
}

// Marks links without appearing to edit: the modified flag is put back, and the selection either
// returns or goes to the start. The positions all come from one copy of the text, so
// MarkRichEditLink must not change the text's length.
void TFormNewMyNote::MarkTaskReferences(int from, bool keepSelection)
{
    const int selStart = Editor->SelStart(), selLength = Editor->SelLength();
    const std::string text = Editor->GetTextRange(0, -1);
    const bool modified = Editor->Modified();
    for (auto [start, length] : FindTaskReferences(text, from))
        MarkRichEditLink(Editor, start, length);
    Editor->SetModified(modified);
    if (keepSelection)
        SetRichEditSel(Editor, selStart, selLength);
    else
        SetRichEditSel(Editor, 0, 0);
}

std::string TFormNewMyNote::DerivedName()
{
    return DeriveNoteName(Editor->GetTextRange(0, -1), FNote ? FNote->Name : std::string());
}

bool TFormNewMyNote::HasChanges()
{
    if (!FNote)
        return false;
    return DerivedName() != FNote->Name || GetRichEditRtf(Editor) != FSaved;
}

// Turns the timer off, since it would otherwise fire again every 500 ms, and brings size, label
// and Save button up to date. It is also called directly wherever a fresh result is needed,
// without waiting for the tick.
void TFormNewMyNote::CheckSize()
{
    TimerCheckSize->SetEnabled(false);
    const std::string rtf = GetRichEditRtf(Editor);
    FSize = static_cast<int>(rtf.size());
    if (FSize < kSizeShownFrom) {
        lSize->SetCaption("");
    } else {
        lSize->SetCaption(W("Размер: ") + FormatByteSize(FSize));
        lSize->Font()->SetColor(OverLimit() ? clRed : clBlack);
    }
    const bool changes = FNote && (rtf != FSaved || DerivedName() != FNote->Name);
    sbSave->SetEnabled(changes);
    if (OverLimit())
        sbSave->SetImageIndex(GetResourceImages() ? GetResourceImages()->GetOverlayIndex("MARK_UNDER", 4, "ACT_SOUND_FILE", 2)
                                             : -1);
    else
        sbSave->SetImageIndex(GetResImageIndex("ACT_SOUND_FILE", 2));
}

// True tells the caller to stop. The window is brought up first, because the editor may be
// minimised when the message about it appears.
bool TFormNewMyNote::SizeRefuses()
{
    CheckSize();
    if (!OverLimit())
        return false;
    Present();
    NoteEditorDialogs().Error(this, W("Размер заметки превышает ") + FormatByteSize(kNoteMaxContent));
    return true;
}

// Returns true when there was nothing to save, so OK closes an unchanged note. False means no
// note, too large a text or a refusal by the controller, and callers then keep the window open.
bool TFormNewMyNote::Save(bool fromSaveButton)
{
    if (!FNote)
        return false;
    if (fromSaveButton)
        MarkTaskReferences(0, true);
    if (SizeRefuses())
        return false;
    if (HasChanges()) {
        const int64_t date = NoteTimeNow();
        const std::string content = GetRichEditRtf(Editor);
        // The controller's change notice comes back during the save: with
        // the new date taken as loaded it does not reload the text (the
        // caret stays where the user is).
        const int64_t loaded = FLoadedDate;
        // The larger date is taken because the note's own may be ahead of this clock: with 1000
        // here and 1040 in the note, a loaded date of 1000 could make RefreshNote reload the text.
        FLoadedDate = std::max(date, FNote->DateMod);
        if (!FNotes.SaveNote(FNote, date, true, content, DerivedName(), kNoteRtf)) {
            FLoadedDate = loaded;
            NoteEditorDialogs().Error(this, W("Не удалось сохранить заметку"));
            return false;
        }
        FSaved = content;
    }
    // A topic set through SetNoteEditorHelpTopic thus lasts until the first successful save.
    FHelpTopic = kHelpTopic;
    sbSave->SetEnabled(false);
    Editor->SetModified(false);
    // FNote is tested again, since the notice during SaveNote may have led RefreshNote to clear
    // it.
    if (FNote)
        SetCaption(FNote->Name);
    return true;
}

void TFormNewMyNote::DeleteClick()
{
    if (!FNote)
        return;
    if (NoteEditorDialogs().Ask(this, W("Удалить заметку?"), false) != TNoteAnswer::Yes)
        return;
    Hide();
    // Cleared while the note is still there, because ReminderChanged passes a change on to FNote.
    Reminder->Clear();
    // RefreshNote can clear FNote while DeleteNote runs, so the call works on a copy of the
    // pointer.
    TOneNote* note = FNote;
    FNotes.DeleteNote(note, false);
    // The controller's notice closes the editor; under an update lock it
    // comes later, so a note already gone closes it here too.
    if (FNote && !FNote->Live())
        RefreshNote();
}

void TFormNewMyNote::OnEvent(TObject* sender)
{
    if (sender == sbSave) {
        // Read before Save, and acted on only if it succeeds: a plain click leaves the window
        // open, the send key closes it.
        const bool close = FCloseAfterSave;
        if (Save(true) && close)
            Close();
    } else if (sender == bOk) {
        if (Save(false))
            Close();
    } else if (sender == sbDelete) {
        DeleteClick();
    }
}

void TFormNewMyNote::MarkChanged(TObject*)
{
    if (!FNote)
        return;
    FNote->SetMark(Mark->MarkKind());
    ApplyIcon();
}

void TFormNewMyNote::ReminderChanged(TObject*)
{
    if (FNote)
        FNote->SetReminder(Reminder->RemindTime());
}

void TFormNewMyNote::EditorChange(TObject*)
{
    // Off and on restarts the 500 ms, so the whole text is turned into RTF once typing pauses and
    // not at each key.
    TimerCheckSize->SetEnabled(false);
    TimerCheckSize->SetEnabled(true);
}

void TFormNewMyNote::TimerCheckSizeTimer(TObject*) { CheckSize(); }

void TFormNewMyNote::EditorLinkClick(TObject*, bool& handled)
{
    // Only the links a note may follow reach the manager, which keeps task
    // references and commands in the program and gives web and mail links
    // to the desktop.
    handled = true;
    const std::string link = Editor->LinkText();
    // The click already counts as handled at this point, so a refused link is not left to the
    // control either.
    if (!NoteLinkAllowed(link))
        return;
    if (TKYVManager* m = GetKYVManager())
        m->OpenLink(Editor, link);
}

bool TFormNewMyNote::TextBlank()
{
    const std::string text = Editor->GetTextRange(0, -1);
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

void TFormNewMyNote::FormCloseQuery(TObject*, bool& canClose)
{
    canClose = true;
    if (!FNote)
        return;
    // A new note left without text, mark or reminder is dropped without a question. FNote is
    // cleared first, so the notice from DeleteNote finds no editor to close while this close is
    // under way.
    if (FNote->State == kNoteNew && TextBlank() && Mark->MarkKind() == 0 && Reminder->RemindTime() == 0) {
        TOneNote* note = FNote;
        FNote = nullptr;
        FNotes.DeleteNote(note, false);
        return;
    }
    // Modified alone is not enough: text typed and removed again sets it, though there is nothing
    // to save.
    if (!Editor->Modified() || !HasChanges())
        return;
    if (SizeRefuses()) {
        canClose = false;
        return;
    }
    Present();
    switch (NoteEditorDialogs().Ask(this, W("Сохранить заметку?"), true)) {
    case TNoteAnswer::Yes:
        canClose = Save(false);
        break;
    case TNoteAnswer::No:
        // A new note has no saved text to go back to, so No removes it; an older note keeps its
        // stored text. FNote is tested again because messages are handled while the question is
        // open.
        if (FNote && FNote->State == kNoteNew) {
            TOneNote* note = FNote;
            FNote = nullptr;
            FNotes.DeleteNote(note, false);
        }
        break;
    case TNoteAnswer::Cancel:
        canClose = false;
        break;
    }
}

void TFormNewMyNote::FormClose(TObject*, TCloseAction& action)
{
    TRect r;
    bool maximized = false;
    GetFormPlacement(this, r, maximized);
    if (r.Width() > 0 && r.Height() > 0) {
        g_layout.Width = r.Width();
        g_layout.Height = r.Height();
    }
    g_layout.Maximized = maximized;
    const auto open = OpenEditors();
    // The layout is shared, so only the last visible editor to close writes it to the profile;
    // this one is left out because it still counts as visible.
    if (std::none_of(open.begin(), open.end(), [&](TFormNewMyNote* f) { return f != this && f->Visible(); }))
        SaveLayout();
    Hide();
    action = caFree;
}

void TFormNewMyNote::ToggleStyle(TWTSpeedButton* button)
{
    button->SetDown(!button->Down());
    Panel->Apply(button);
}

void TFormNewMyNote::FormKeyDown(TObject*, uint16_t& key, TShiftState shift)
{
    // Ctrl with Alt is left alone because AltGr arrives as that pair on many keyboards and types
    // characters. A handled key is set to 0 so the editor does not act on it too.
    if (!shift.Contains(ssCtrl) || shift.Contains(ssAlt))
        return;
    switch (key) {
    case 'B':
        ToggleStyle(sbBold);
        key = 0;
        break;
    case 'I':
        ToggleStyle(sbItalic);
        key = 0;
        break;
    case 'U':
        ToggleStyle(sbUnderLine);
        key = 0;
        break;
    case 'S':
        key = 0;
        Save(true);
        break;
    default:
        break;
    }
}

void TFormNewMyNote::FormKeyPress(TObject*, char& key)
{
    if (key == 27) {
        key = 0;
        // In the size box Escape only leaves it, for the start of the text.
        if (cFontSize->Focused()) {
            Editor->SetSelStart(0);
            Editor->SetSelLength(0);
            Editor->SetFocus();
            return;
        }
        Close();
        return;
    }
    if (key != '\r' && key != '\n')
        return;
    TMsgManager* m = MsgManager();
    if (!m || !Editor->Focused())
        return;
    // The configured send key clicks Save; a save from a key closes. The
    // save button's state is brought up to date first (typing only starts
    // the size timer).
    if (TimerCheckSize->Enabled())
        CheckSize();
    // Set only around this call, in which sbSave may be clicked, so OnEvent can tell the send key
    // from the mouse.
    FCloseAfterSave = true;
    m->HandleSendKey(sbSave, FLastEnterTick, key);
    FCloseAfterSave = false;
}

void TFormNewMyNote::Activate()
{
    TForm::Activate();
    // A window shown minimised may be activated by the window system
    // without the user seeing it: the reminder stays then.
    if (WindowState() != wsMinimized)
        RemoveTrayNotification(0, kInformerNoteReminder, 1, FNoteId);
}

void TFormNewMyNote::Present()
{
    if (!Visible()) {
        SetWindowState(wsNormal);
        Show();
    } else if (WindowState() == wsMinimized) {
        SetWindowState(wsNormal);
    }
    BringToFront();
    SetForegroundWindow(Handle());
    RemoveTrayNotification(0, kInformerNoteReminder, 1, FNoteId);
}

// ---- The module functions of the editors

TForm* OpenNoteEditor(TOneNote* note, TBaseContainer*, bool minimised)
{
    if (!note)
        return nullptr;
    // One editor per note: an open one is returned again. When asked for minimised it is not
    // touched, so a reminder does not pull it forward over the user's work.
    if (auto* open = static_cast<TFormNewMyNote*>(FindNoteEditor(note->Id))) {
        if (!minimised)
            open->Present();
        return open;
    }
    TControlNotepad* notes = NotepadController();
    if (!notes)
        return nullptr;
    LoadLayout();
    auto* f = NewForm<TFormNewMyNote>(Application ? Application->MainForm() : nullptr, *notes);
    std::vector<TPoint> taken;
    if (Screen)
        for (int i = 0; i < Screen->FormCount(); ++i) {
            TCustomForm* other = Screen->Forms(i);
            if (other == f || !other->Visible())
                continue;
            TRect r;
            bool maximized = false;
            GetFormPlacement(other, r, maximized);
            taken.push_back({r.Left, r.Top});
        }
    const TRect desk = Screen ? Screen->WorkAreaRect() : TRect(0, 0, 1024, 768);
    const TPoint at =
        CascadePosition(40, 40, g_layout.Width, g_layout.Height, desk.Width(), desk.Height(), taken);
    // CascadePosition is given only the work area's size, so its corner is added here: with a work
    // area starting at 60, 0 a result of 40, 40 becomes 100, 40.
    f->SetBounds(desk.Left + at.X, desk.Top + at.Y, g_layout.Width, g_layout.Height);
    f->BindNote(note);
    if (minimised) {
        f->SetWindowState(wsMinimized);
        // Present is not used here: it would restore the window and remove the reminder's
        // notification, which is to stay until the user looks.
        ShowWindow(f->Handle(), SW_SHOWMINIMIZED);
    } else {
        if (g_layout.Maximized)
            f->SetWindowState(wsMaximized);
        f->Present();
    }
    if (Application)
        Application->ProcessMessages();
    return f;
}

void RefreshNoteEditor(TForm* editor)
{
    if (auto* f = dynamic_cast<TFormNewMyNote*>(editor))
        f->RefreshNote();
}

// An editor that has let go of its note does not count, even with the same id, so the note can be
// opened anew while the old window is closing.
TForm* FindNoteEditor(int id)
{
    for (TFormNewMyNote* f : OpenEditors())
        if (f->NoteId() == id && f->Note())
            return f;
    return nullptr;
}

std::vector<TForm*> NoteEditors()
{
    std::vector<TForm*> out;
    for (TFormNewMyNote* f : OpenEditors())
        out.push_back(f);
    return out;
}

void RefreshNoteEditorsOf(const TNoteArr& notes)
{
    // Matched by note pointer, so it also reaches editors whose note has just been deleted, and
    // RefreshNote closes them.
    for (TFormNewMyNote* f : OpenEditors())
        if (std::find(notes.begin(), notes.end(), f->Note()) != notes.end())
            f->RefreshNote();
}

void RefreshNoteEditorControls(int kind)
{
    for (TFormNewMyNote* f : OpenEditors())
        f->RefreshControls(kind);
}

void SetNoteEditorHelpTopic(TForm* editor, const std::string& topic)
{
    if (auto* f = dynamic_cast<TFormNewMyNote*>(editor))
        f->SetHelpTopic(topic);
}
