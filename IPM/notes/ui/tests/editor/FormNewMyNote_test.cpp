// The note editor over the real controller and history database: size
// limit, derived name, save, delete and close paths, task references as
// links, following the controller's changes, the bar in the note's colour,
// placement and screenshots.

#include "editor_fixture.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include "IPM/messages/MsgManager.h"
#include "SDK/KYVEvents.h"
#include "SDK/StrFunctions.h"
#include "platform/os/opener.h"
#include "platform/os/shell.h"
#include "SDK/UnitIniFile.h"
#include "controls/AttentionMarks.h"
#include "controls/ReminderCmp.h"
#include "controls/TrayInformers.h"
#include "session/OnlineObjects.h"
#include "platform/core/inifile.h"
#include "platform/ui/tray.h"
#include "SDK/gui/Dialogs.h"
#include "controls/FlatStyle.h"
#include "controls/WTPanels.h"
#include "controls/WTSpeedButton.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/stdctrls.h"
#include "richformat/RTFPanel.h"
#include "richformat/RichEditDrop.h"
#include "richformat/RtfEdit.h"

namespace {

// Builds RTF with one paragraph for each '\n'-separated line. On the last line find gives npos,
// and the huge length makes substr take the rest; an empty text still gives one empty paragraph.
std::string Rtf(const std::string& text)
{
    TRtfDocument doc;
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        doc.Paragraphs.push_back({{{text.substr(start, end - start), {}}}, {}});
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return WriteRtf(doc);
}

// The name comes from the first line, up to the first '\r'. A line of 28 characters is kept whole,
// while one of 29 is cut to 25 plus "...", which is 28 again. Without a break, or with nothing
// before it, the current name stays.
TEST(NoteEditorTexts, DerivedName)
{
    const std::string line28(28, 'a');
    const std::string line29 = std::string(25, 'b') + "cdef";
    struct TCase {
        std::string Text, Current, Want;
    } const cases[] = {
        {line28 + "\rrest", "old", line28},
        {line29 + "\rrest", "old", std::string(25, 'b') + "..."},
        {W("Покупки\r\nхлеб"), "old", W("Покупки")},
        {"one line only", "old", "old"},
        {"\rstarts with a break", "old", "old"},
        {"", "old", "old"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(DeriveNoteName(c.Text, c.Current), c.Want) << c.Text;
}

// A reference needs angle brackets, the word in either case, the number sign and a number on the
// same line. Of the five bracketed pieces in the text only the first two qualify; a range such as
// 3-4 counts as one reference.
TEST(NoteEditorTexts, TaskReferencesAndLinks)
{
    const std::string text = W("см. <Задача №12> и <задача №3-4>, не <задачи> и не <Задача> или <Задача \r№5>");
    auto refs = FindTaskReferences(text);
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(text.substr(refs[0].first, refs[0].second), W("<Задача №12>"));
    EXPECT_EQ(text.substr(refs[1].first, refs[1].second), W("<задача №3-4>"));
    // From a position on only.
    EXPECT_EQ(FindTaskReferences(text, refs[0].first + 1).size(), 1u);

    struct TLink {
        const char* Link;
        bool Allowed;
    } const links[] = {
        {"http://example.com/a", true}, {"<https://example.com>", true}, {"mailto:desk@example.com", true},
        {"HTTPS://EXAMPLE.COM", true},  {"www.example.com", true},       {"desk@example.com", true},
        {"file:///etc/passwd", false},  {"ftp://example.com", false},    {"javascript:alert(1)", false},
        {"\\\\server\\share", false},   {"smb://server/share", false},
    };
    for (const TLink& l : links)
        EXPECT_EQ(NoteLinkAllowed(l.Link), l.Allowed) << l.Link;
    EXPECT_TRUE(NoteLinkAllowed(W("<Задача №12>")));
}

class NoteEditor : public NoteEditorFixture {};

// Drives the editor to the exact limit, then adds a single byte. The first save must pass and
// store every byte; the second must leave the stored version as it was.
TEST_F(NoteEditor, SizeLimitSavesExactlyTheLimitAndRefusesOneByteMore)
{
    TOneNote* n = SavedNote(Rtf("x"));
    TFormNewMyNote* f = Open(n);
    ASSERT_TRUE(f);
    // Each ASCII letter on one line adds one byte of RTF.
    f->Editor->SetText("title\rx");
    const int base = static_cast<int>(GetRichEditRtf(f->Editor).size());
    // The base already counts one x, hence the + 1. With a base of 200 and a limit of 1000, say,
    // 801 letters are written: 200 bytes for the title and the first x, 800 for the others.
    f->Editor->SetText("title\r" + std::string(kNoteMaxContent - base + 1, 'x'));
    // Measured by a direct call, so the test does not wait for the size timer.
    f->CheckSize();
    ASSERT_EQ(f->CurrentSize(), kNoteMaxContent);
    EXPECT_FALSE(f->OverLimit());
    EXPECT_EQ(f->lSize->Caption(), W("Размер: ") + FormatByteSize(kNoteMaxContent));
    EXPECT_EQ(f->lSize->Font()->Color(), clBlack);
    EXPECT_TRUE(f->sbSave->Enabled());
    ASSERT_TRUE(f->Save(true));
    EXPECT_TRUE(errors_.empty());
    EXPECT_EQ(StoredContent(n->Id).size(), size_t(kNoteMaxContent));
    EXPECT_EQ(n->Name, "title");
    EXPECT_TRUE(n->State == kNoteToCreate || n->State == kNoteToUpdate) << int(n->State);

    // One byte more: refused with the size message, nothing stored.
    f->Editor->SetSelStart(f->Editor->TextLength());
    f->Editor->ReplaceSel("y");
    f->CheckSize();
    EXPECT_EQ(f->CurrentSize(), kNoteMaxContent + 1);
    EXPECT_EQ(f->lSize->Font()->Color(), clRed);
    EXPECT_FALSE(f->Save(true));
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], W("Размер заметки превышает ") + FormatByteSize(kNoteMaxContent));
    // The refused save must not touch the content stored by the successful one.
    EXPECT_EQ(StoredContent(n->Id).size(), size_t(kNoteMaxContent));
    // Closing over the limit is refused the same way.
    f->Editor->SetModified(true);
    // The modified flag makes closing try to deal with the text. The size check comes before the
    // save question, so an error is added and nothing is asked.
    f->Close();
    uitest::ProcessEvents();
    EXPECT_TRUE(EditorOpen(n->Id));
    EXPECT_EQ(errors_.size(), 2u);
    EXPECT_TRUE(asked_.empty()) << "no save question while over the limit";
    f->Show();
    uitest::ProcessEvents();
    uitest::SaveScreenshot(uitest::Render(f), "note_editor_over_limit");
    // Small text: no size shown.
    f->Editor->SetText("small");
    f->CheckSize();
    EXPECT_EQ(f->lSize->Caption(), "");
}

// Covers the two ways of saving: the key leaves the editor open with its caret, the button closes
// it. Neither may ask a question.
TEST_F(NoteEditor, CtrlSSavesAndKeepsTheEditorOkSavesAndCloses)
{
    TOneNote* n = SavedNote(Rtf(W("Старое\nтело")), 1, W("Старое"));
    TFormNewMyNote* f = Open(n);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Caption(), W("Старое"));
    EXPECT_EQ(f->Editor->GetTextRange(0, -1), W("Старое\rтело"));
    EXPECT_FALSE(f->sbSave->Enabled()) << "nothing changed yet";

    // Ctrl+S saves and keeps the editor.
    f->Editor->SetText(W("Новое имя\rи текст"));
    f->Editor->SetFocus();
    // The caret is put at 4 as a marker: a reload of the text after saving would move it.
    f->Editor->SetSelStart(4);
    // A minute later than the loaded version.
    SetClockForTests(nullptr, [] { return UnixToDateTime(kLocalNow + 60); });
    uitest::Key(f->Editor, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(n->DateMod, kNoteNow + 60);
    uitest::ProcessEvents();
    EXPECT_EQ(f->Editor->SelStart(), 4) << "the saved text is not loaded again";
    EXPECT_EQ(n->Name, W("Новое имя"));
    // The editor separates lines with '\r', while the text read back from the stored RTF has
    // "\r\n".
    EXPECT_EQ(ReadRtf(StoredContent(n->Id)).PlainText(), W("Новое имя\r\nи текст"));
    EXPECT_FALSE(f->sbSave->Enabled());
    EXPECT_TRUE(EditorOpen(n->Id));

    // OK saves and closes.
    f->Editor->SetSelStart(f->Editor->TextLength());
    f->Editor->ReplaceSel("!");
    f->bOk->Click();
    uitest::ProcessEvents();
    EXPECT_FALSE(EditorOpen(n->Id));
    EXPECT_EQ(ReadRtf(StoredContent(n->Id)).PlainText(), W("Новое имя\r\nи текст!"));
    EXPECT_TRUE(asked_.empty());
}

// Enter is the send key here, so it must save and close instead of breaking the line.
TEST_F(NoteEditor, TheConfiguredSendKeySavesAndCloses)
{
    // The manager is not handed to the editor. It is held to the end of the test so that its
    // SendKey is in force when the key is pressed.
    auto manager = std::make_unique<TMsgManager>(nullptr);
    manager->SendKey = kSendKeyEnter;
    TOneNote* n = SavedNote(Rtf("old"), 0, "old");
    TFormNewMyNote* f = Open(n);
    ASSERT_TRUE(f);
    f->Editor->SetFocus();
    f->Editor->SetSelStart(f->Editor->TextLength());
    uitest::Type(f->Editor, QStringLiteral(" and new"));
    // Enter before the size timer ran: the save button is brought up to
    // date and clicked.
    uitest::Key(f->Editor, Qt::Key_Return);
    uitest::ProcessEvents();
    EXPECT_FALSE(EditorOpen(n->Id));
    // No line break at the end: the Enter was taken as a command and did not reach the text.
    EXPECT_EQ(ReadRtf(StoredContent(n->Id)).PlainText(), "old and new");
    EXPECT_TRUE(errors_.empty());
}

// Bold is set by keyboard and checked twice, on the bar's button and in the saved RTF, so both the
// display and the stored format are covered.
TEST_F(NoteEditor, FormatsTypedWithTheBarAreSavedAsRtf)
{
    TOneNote* n = SavedNote(Rtf("plain bold"));
    TFormNewMyNote* f = Open(n);
    ASSERT_TRUE(f);
    // In "plain bold" the second word starts at 6 and is 4 long. After saving, the paragraph has
    // two runs, "plain " and "bold".
    f->Editor->SetSelStart(6);
    f->Editor->SetSelLength(4);
    f->Editor->SetFocus();
    uitest::Key(f->Editor, Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(f->sbBold->Down());
    ASSERT_TRUE(f->Save(true));
    TRtfDocument doc = ReadRtf(StoredContent(n->Id));
    ASSERT_EQ(doc.Paragraphs.size(), 1u);
    ASSERT_EQ(doc.Paragraphs[0].Runs.size(), 2u);
    EXPECT_EQ(doc.Paragraphs[0].Runs[1].Text, "bold");
    EXPECT_TRUE(doc.Paragraphs[0].Runs[1].Format.Bold);
    EXPECT_FALSE(doc.Paragraphs[0].Runs[0].Format.Bold);
}

// A note that was never saved is handled by its content: blank text is dropped without a question,
// real text leads to the save question. The answers then decide between keeping, deleting and
// storing it.
TEST_F(NoteEditor, ANewEmptyNoteIsDeletedSilentlyAndATypedOneAsks)
{
    // The controller opens the editor of a note it creates.
    TOneNote* empty = c_->CreateNote(2, 0, nullptr, nullptr);
    ASSERT_TRUE(empty);
    const int emptyId = empty->Id;
    auto* f = dynamic_cast<TFormNewMyNote*>(FindNoteEditor(emptyId));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->HelpTopic(), "::/3.Application_Notes/5.New_note_number_window.htm");
    f->Editor->SetText(" \r\t ");
    // Marked as modified on purpose, so the silent deletion is shown to come from the blank text
    // and not from an unchanged editor.
    f->Editor->SetModified(true);
    f->Close();
    uitest::ProcessEvents();
    EXPECT_TRUE(asked_.empty());
    EXPECT_FALSE(EditorOpen(emptyId));
    EXPECT_EQ(h_.Count("NOTES WHERE NT_ID=" + std::to_string(emptyId)), 0);

    // A typed new note: Cancel keeps it open, No deletes it, Yes saves.
    struct TCase {
        TNoteAnswer Answer;
        bool StaysOpen;
        int Rows;
        uint8_t State;
    } const cases[] = {
        {TNoteAnswer::Cancel, true, 1, kNoteNew},
        {TNoteAnswer::No, false, 0, kNoteToDelete},
        {TNoteAnswer::Yes, false, 1, kNoteToCreate},
    };
    // Each answer gets a note of its own, as two of the three answers close the editor.
    for (const TCase& c : cases) {
        TOneNote* n = c_->CreateNote(0, 0, nullptr, nullptr);
        ASSERT_TRUE(n);
        const int id = n->Id;
        auto* e = dynamic_cast<TFormNewMyNote*>(FindNoteEditor(id));
        ASSERT_TRUE(e);
        e->Editor->SetText(W("Список дел\rмолоко"));
        e->Editor->SetModified(true);
        asked_.clear();
        answers_ = {c.Answer};
        e->Close();
        uitest::ProcessEvents();
        ASSERT_EQ(asked_.size(), 1u);
        EXPECT_EQ(asked_[0], W("Сохранить заметку?"));
        EXPECT_EQ(EditorOpen(id), c.StaysOpen);
        EXPECT_EQ(h_.Count("NOTES WHERE NT_ID=" + std::to_string(id)), c.Rows);
        // The record can still be found in memory after No, although its database row is gone.
        // FindById must not return null here, since the result is used directly.
        EXPECT_EQ(c_->Notes().FindById(id)->State, c.State);
        // Cancel left the editor open. Free removes it without going through Close and its
        // question.
        if (c.StaysOpen)
            e->Free();
    }
}

// The same button is pressed twice with different answers. No must change nothing; Yes marks the
// note deleted, and the editor then closes by itself.
TEST_F(NoteEditor, DeleteAsksAndTheControllersNoticeClosesTheEditor)
{
    TOneNote* n = SavedNote(Rtf("text"));
    const int id = n->Id;
    TFormNewMyNote* f = Open(n);
    ASSERT_TRUE(f);
    answers_ = {TNoteAnswer::No};
    f->sbDelete->Click();
    EXPECT_EQ(asked_, std::vector<std::string>{W("Удалить заметку?")});
    EXPECT_TRUE(n->Live());
    answers_ = {TNoteAnswer::Yes};
    f->sbDelete->Click();
    uitest::ProcessEvents();
    EXPECT_EQ(n->State, kNoteToDelete);
    EXPECT_FALSE(EditorOpen(id));
    // A note that had been saved keeps its row, with the state changed to 5. Compare the new note
    // above, whose row is removed at once.
    EXPECT_EQ(h_.Value("SELECT NT_STATE FROM NOTES WHERE NT_ID=" + std::to_string(id)), "5");
}

// The changes are made on the controller or the note itself, never through the editor, so the
// window must pick them up from their notices.
TEST_F(NoteEditor, FollowsTheControllersChanges)
{
    TOneNote* n = SavedNote(Rtf("first"), 0, "first");
    TFormNewMyNote* f = Open(n);
    ASSERT_TRUE(f);
    // A newer text from the server reloads the editor; colour and name follow.
    ASSERT_TRUE(c_->SaveNote(n, kNoteNow + 60, false, Rtf("from the server"), "server", kNoteRtf));
    EXPECT_EQ(f->Editor->GetTextRange(0, -1), "from the server");
    EXPECT_EQ(f->Caption(), "server");
    // The colour is set on the note alone; the bar must take it without a save or a reload.
    n->SetColour(kNoteRed);
    EXPECT_EQ(f->BrdPTool->Color(), NoteBarColour(kNoteRed));
    // A deletion by the controller closes it.
    c_->DeleteNote(n, false);
    uitest::ProcessEvents();
    // The note object is still readable after its deletion, so its id can be used to look for the
    // editor.
    EXPECT_FALSE(EditorOpen(n->Id));
}

// Links are made from the plain text while it loads, and this marking must not count as an edit.
TEST_F(NoteEditor, TaskReferencesBecomeLinksOnLoading)
{
    TOneNote* n = SavedNote(Rtf(W("см. <Задача №77> и <задачи>")));
    TFormNewMyNote* f = Open(n);
    ASSERT_TRUE(f);
    int s = 0, e = 0;
    // The reference takes positions 4 to 15, so 6 lies inside it. The word in brackets without a
    // number starts at 19, so 22 lies inside that one and must give no link.
    ASSERT_TRUE(f->Editor->LinkAt(6, s, e));
    EXPECT_EQ(f->Editor->GetTextRange(s, e - s), W("<Задача №77>"));
    EXPECT_FALSE(f->Editor->LinkAt(22, s, e));
    EXPECT_FALSE(f->sbSave->Enabled()) << "marking links is no change of the note";
}

// Opens five editors at once, one per colour, and keeps them open so that their places can be
// compared at the end.
TEST_F(NoteEditor, BarInEachColourAndCascadedPlaces)
{
    const char* names[] = {"blue", "yellow", "green", "red", "white"};
    std::vector<TFormNewMyNote*> open;
    for (uint8_t colour = 0; colour < 5; ++colour) {
        TOneNote* n = SavedNote(Rtf(W("Заметка\nЖирный текст и цвет")), colour, W("Заметка"));
        TFormNewMyNote* f = Open(n);
        ASSERT_TRUE(f);
        open.push_back(f);
        // Some formatting to show.
        f->Editor->SetSelStart(8);
        // "Заметка" fills positions 0 to 6 and the break is at 7, so the selection from 8 covers
        // the six letters of "Жирный".
        f->Editor->SetSelLength(6);
        TCharFormat2 bold;
        // The mask names the fields that apply; without its colour bit the TextColor set below
        // would be ignored.
        bold.Mask = CFM_BOLD | CFM_COLOR;
        bold.Effects = CFE_BOLD;
        bold.TextColor = 0x0000C0;
        f->Editor->SetSelCharFormat(bold);
        f->Editor->SetSelStart(f->Editor->TextLength());
        f->Panel->UpdateState();
        if (colour == kNoteYellow) {
            // A mark and a reminder set in the bottom row reach the note.
            f->Mark->SetMark(1, W("Позвонить"), true);
            f->Reminder->SetReminder(W("Созвон"), kLocalNow + 3600);
            EXPECT_EQ(f->Note()->Mark, 1);
            EXPECT_EQ(f->Note()->Reminder, kLocalNow + 3600);
            // The mark must also reach the shared marks object, where the note's text starts with
            // the mark number and a semicolon.
            EXPECT_EQ(c_->MarksObject()->Tags().ReadValue(std::to_string(n->Id)).substr(0, 2), "1;");
        }
        uitest::ProcessEvents();
        QImage img = uitest::Render(f);
        const TRect bar = f->BrdPTool->BoundsRect();
        // A point of the bar between the size box and Delete.
        const int x = f->cFontSize->Left() + f->cFontSize->Width() + 8;
        // Eight pixels right of the size box and two below the bar's top there is no control, so
        // the pixel shows the bar's own fill. The box's Left is relative to the bar, hence
        // bar.Left is added.
        EXPECT_EQ(uitest::PixelAt(img, bar.Left + x, bar.Top + 2), ColorToRGB(NoteBarColour(colour)))
            << names[colour];
        uitest::SaveScreenshot(img, std::string("note_editor_") + names[colour]);
    }
    // Each editor took the next free cascade corner.
    TRect r0, r1;
    bool max = false;
    GetFormPlacement(open[0], r0, max);
    GetFormPlacement(open[1], r1, max);
    // Left and top are folded into one number to compare both at once: (40,40) gives 400040 and
    // (52,64) gives 520064.
    EXPECT_NE(r0.Left * 10000 + r0.Top, r1.Left * 10000 + r1.Top);
    // The same note again presents the open editor.
    EXPECT_EQ(OpenNoteEditor(open[2]->Note(), nullptr, false), open[2]);
}

// The size comes from the profile into a layout shared by all editors, and goes back when the last
// editor closes. Two editors of different sizes show which one is written.
TEST_F(NoteEditor, CascadeFromTheCornerAndTheSharedLayoutOfTheProfile)
{
    const std::string profile = h_.Dir + "/profile.ini";
    {
        // The inner scope ends this ini object before an editor reads the profile.
        TIniFile ini(profile);
        ini.WriteInteger("Notes", "typeFormWidth", 520);
        ini.WriteInteger("Notes", "typeFormHeight", 330);
    }
    SetProfileIniPath(profile);
    // Clears the shared layout, so that sizes left by an earlier test do not hide those in the
    // profile.
    NoteEditorLayout() = TNoteEditorLayout{};
    TOneNote* a = SavedNote(Rtf("a"));
    TOneNote* b = SavedNote(Rtf("b"));
    TFormNewMyNote* fa = Open(a);
    TFormNewMyNote* fb = Open(b);
    ASSERT_TRUE(fa && fb);
    const TRect desk = Screen->WorkAreaRect();
    TRect ra, rb;
    bool max = false;
    GetFormPlacement(fa, ra, max);
    GetFormPlacement(fb, rb, max);
    EXPECT_EQ(ra.Width(), 520);
    EXPECT_EQ(ra.Height(), 330);
    // The first free corner, then the next one down the first column.
    EXPECT_EQ(TPoint(ra.Left - desk.Left, ra.Top - desk.Top), TPoint(40, 40));
    // The next corner is 12 pixels right and 24 down: 40 + 12 = 52 and 40 + 24 = 64.
    EXPECT_EQ(TPoint(rb.Left - desk.Left, rb.Top - desk.Top), TPoint(52, 64));

    // The layout goes to the profile when the last editor closes.
    fa->SetBounds(fa->Left(), fa->Top(), 610, 350);
    fa->Close();
    uitest::ProcessEvents();
    EXPECT_EQ(TIniFile(profile).ReadInteger("Notes", "typeFormWidth", 0), 520) << "another editor is open";
    fb->Close();
    uitest::ProcessEvents();
    EXPECT_EQ(NoteEditors().size(), 0u);
    TIniFile ini(profile);
    EXPECT_EQ(ini.ReadInteger("Notes", "typeFormWidth", 0), 520) << "the last one closed wrote its own size";
    // The default passed is true, so reading false proves that the key was really written.
    EXPECT_EQ(ini.ReadBool("Notes", "typeFormMaximized", true), false);
    // The next editor opens in the size the last one had.
    NoteEditorLayout().Width = 610;
    // The profile still says 520, so a width of 610 can only come from the shared layout.
    TFormNewMyNote* fc = Open(a);
    ASSERT_TRUE(fc);
    EXPECT_EQ(fc->Width(), 610);
    // Both the profile path and the layout outlive the test and are put back for the next one.
    SetProfileIniPath("");
    NoteEditorLayout() = TNoteEditorLayout{};
}

// The captions depend on the width and must come back when the window grows again, so both
// directions are tried.
TEST_F(NoteEditor, NarrowWindowDropsTheButtonsCaptions)
{
    TFormNewMyNote* f = Open(SavedNote(Rtf("x")));
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->sbDelete->ShowCaption());
    f->SetWidth(320);
    uitest::ProcessEvents();
    EXPECT_FALSE(f->sbDelete->ShowCaption());
    EXPECT_FALSE(f->sbSave->ShowCaption());
    // At 320 pixels the Delete button must still start right of the size box, not over it.
    EXPECT_GE(f->sbDelete->Left(), f->cFontSize->Left() + f->cFontSize->Width());
    f->SetWidth(452);
    uitest::ProcessEvents();
    EXPECT_TRUE(f->sbSave->ShowCaption());
}

// The notification must survive an editor that opens minimised, as the user has not seen the note
// yet, and go once the editor is presented.
TEST_F(NoteEditor, PresentingOrActivatingRemovesTheNotesReminderFromTheTray)
{
    TRecordingTrayBackend tray;
    SetTrayBackend(&tray);
    AcquireInformers();
    TOneNote* n = SavedNote(Rtf("remind me"));
    // The notification is found again by the same four keys: 0, the kind, 1 and the note's id.
    ASSERT_TRUE(AddTrayNotification(0, kInformerNoteReminder, 1, n->Id, "remind me"));
    // Opened minimised (a due reminder): the notification stays.
    auto* f = dynamic_cast<TFormNewMyNote*>(OpenNoteEditor(n, nullptr, true));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->WindowState(), wsMinimized);
    EXPECT_TRUE(Informers()->Find(0, kInformerNoteReminder, 1, n->Id));
    // Presented: restored and the notification goes.
    EXPECT_EQ(OpenNoteEditor(n, nullptr, false), f);
    EXPECT_NE(f->WindowState(), wsMinimized);
    EXPECT_FALSE(Informers()->Find(0, kInformerNoteReminder, 1, n->Id));
    // The editor goes before the informers are released, and the backend is unset before the local
    // tray object is destroyed.
    f->Free();
    ReleaseInformers();
    SetTrayBackend(nullptr);
}

// Escape has two meanings, depending on the focus: from the size box it returns to the text, from
// the text it closes the editor.
TEST_F(NoteEditor, EscapeClosesAndDroppedTaskReferencesBecomeLinks)
{
    TOneNote* n = SavedNote(Rtf("drop here: "));
    TFormNewMyNote* f = Open(n);
    ASSERT_TRUE(f);
    // The text, not the size box first in the tab order, takes the typing.
    EXPECT_TRUE(uitest::WaitFor([&] { return f->Editor->Focused(); }, 5000));
    ASSERT_TRUE(f->Drop());
    // The length before the drop is where the reference starts, so at + 2 falls inside the new
    // link.
    const int at = f->Editor->TextLength();
    f->Drop()->InsertDropText(at, W("<Задача №5>"));
    int s = 0, e = 0;
    EXPECT_TRUE(f->Editor->LinkAt(at + 2, s, e));
    EXPECT_EQ(s, at);
    // Escape in the size box goes back to the start of the text.
    f->Editor->SetSelStart(5);
    // The caret was put at 5 beforehand, so its return to 0 is visible.
    f->cFontSize->SetFocus();
    uitest::ProcessEvents();
    ASSERT_TRUE(f->cFontSize->Focused());
    uitest::Key(f->cFontSize, Qt::Key_Escape);
    uitest::ProcessEvents();
    EXPECT_TRUE(EditorOpen(n->Id));
    EXPECT_EQ(f->Editor->SelStart(), 0);
    // Escape in the text closes (with the question, as the text changed).
    f->Editor->SetModified(true);
    answers_ = {TNoteAnswer::No};
    f->Editor->SetFocus();
    uitest::Key(f->Editor, Qt::Key_Escape);
    uitest::ProcessEvents();
    EXPECT_EQ(asked_, std::vector<std::string>{W("Сохранить заметку?")});
    EXPECT_FALSE(EditorOpen(n->Id));
    EXPECT_EQ(ReadRtf(StoredContent(n->Id)).PlainText(), "drop here: ") << "No keeps the stored text";
}

// Hears the commands the rich-edit manager hands to the bus.
struct TCommandSpy : TObject {
    std::vector<std::string> Commands;
    // The text is copied while the message is handled, because LParam only points at a string of
    // the sender. Other messages, and a null pointer, are ignored.
    void Heard(TObject*, TMessage& m)
    {
        if (m.Msg == RM_RUN_COMMAND && m.LParam)
            Commands.push_back(*reinterpret_cast<const std::string*>(m.LParam));
    }
};

// Clicks one link of each kind and watches two exits: the recorder for what goes to the desktop,
// the spy for what goes to the bus. Each link must use one exit, and the local file neither.
TEST_F(NoteEditor, LinksOpenOnlyWebAndMailOnTheDesktopAndTaskReferencesInTheProgram)
{
    TOneNote* n = SavedNote(Rtf(W("<Задача №5>\nhttp://example.com/a\nfile:///etc/passwd\nmailto:desk@example.com")));
    TFormNewMyNote* f = Open(n);
    ASSERT_TRUE(f);
    f->Show();
    uitest::ProcessEvents();
    // Records the open requests, so the test can count them and read the address at the end of
    // each.
    os_open_recorder opener;
    // A user who would confirm opening any local file.
    SetOpenConfirmation([](const std::string&) { return true; });
    TCommandSpy spy;
    TKYVEvents events;
    events.SetOnBusMessage(TBusMessageEvent(&spy, &TCommandSpy::Heard));
    spy.Commands.clear();
    // A click on the third character of each line's link.
    auto clickLine = [&](int line) {
        QTextEdit* te = f->Editor->TextEdit();
        QTextCursor c(te->document()->findBlockByNumber(line));
        // Three characters into the line the cursor is well inside the link; its rectangle gives
        // the point to click, two pixels further right.
        c.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor, 3);
        const QRect r = te->cursorRect(c);
        uitest::Click(f->Editor, TPoint(r.left() + 2, r.center().y()));
        uitest::ProcessEvents(20);
    };
    clickLine(0);
    // The command carries the reference without its angle brackets.
    EXPECT_EQ(spy.Commands, std::vector<std::string>{W("Задача №5")});
    EXPECT_TRUE(opener.calls().empty());
    clickLine(1);
    ASSERT_EQ(opener.calls().size(), 1u);
    EXPECT_EQ(opener.calls()[0].back(), "http://example.com/a");
    clickLine(2);
    // The confirmation above would agree to any file, so the refusal comes from the note's own
    // link rule.
    EXPECT_EQ(opener.calls().size(), 1u) << "a local file from a note is not opened";
    clickLine(3);
    ASSERT_EQ(opener.calls().size(), 2u);
    EXPECT_EQ(opener.calls()[1].back(), "mailto:desk@example.com");
    EXPECT_EQ(spy.Commands.size(), 1u);
    // The confirmation is global and would stay in force for later tests.
    SetOpenConfirmation(nullptr);
}

}  // namespace
