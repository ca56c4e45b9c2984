// The message rich edit: plain clipboard on every route, paste filtering,
// read-only refusing every route, Ctrl+R, links detected and opened once
// through the opener, character formats of the selection.

#include "platform/ui/tests/ui_harness.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QTextEdit>

#include "controls/WTRichEdit.h"
#include "platform/core/cp1251.h"
#include "platform/os/opener.h"
#include "platform/os/shell.h"

namespace {

// Drives a TWTRichEdit on a shown form with key presses, clicks, window messages and direct calls,
// then compares its text, formats and the clipboard with what is expected. MakeFixture builds a
// fresh form and edit for each case, and the handlers of Fixture count the paste and link events
// and mark pasted text with an exclamation mark. That mark in the resulting text shows that the
// paste went through the filter event. The clipboard belongs to the whole application and outlives
// a case, so a test that needs known contents sets them first.
class WTRichEditTest : public uitest::UiTest {};

// A form with the edit and counters for its events.
struct Fixture {
    std::unique_ptr<TForm> form;
    TWTRichEdit* edit = nullptr;
    int pasteTexts = 0;
    int linkClicks = 0;
    // Copied into the handled flag of the link event: false lets the edit go on to open the link,
    // true keeps the click from opening anything.
    bool handleLinks = false;
    std::string lastPasteText;

    // The text comes by reference, so the edit inserts the changed version: pasting "X" at
    // position 1 of "ab" ends as "aX!b".
    void PasteText(TObject*, std::string& text)
    {
        ++pasteTexts;
        lastPasteText = text;
        text += "!";
    }
    void LinkClick(TObject*, bool& handled)
    {
        ++linkClicks;
        handled = handleLinks;
    }
};

// The event handlers keep a plain pointer to the fixture, so it lives on the heap, where its
// address stays the same when the unique_ptr is returned.
std::unique_ptr<Fixture> MakeFixture(const std::string& text)
{
    auto f = std::make_unique<Fixture>();
    f->form = std::make_unique<TForm>(nullptr);
    f->form->SetBounds(0, 0, 400, 200);
    // The form owns the edit, so the plain pointer in the fixture is valid only as long as the
    // form is.
    f->edit = new TWTRichEdit(f->form.get());
    f->edit->SetBounds(0, 0, 400, 200);
    f->edit->SetParent(f->form.get());
    f->edit->SetText(text);
    f->edit->OnPasteText = TPasteTextEvent(f.get(), &Fixture::PasteText);
    f->edit->OnLinkClick = TClipboardEvent(f.get(), &Fixture::LinkClick);
    f->form->Show();
    uitest::ProcessEvents();
    return f;
}

// The clipboard takes ownership of the data, so callers pass a new object and do not delete it.
void SetClipboard(QMimeData* data) { QGuiApplication::clipboard()->setMimeData(data); }

// The result belongs to the clipboard and is fetched again for each check, since a copy replaces
// it.
const QMimeData* Clipboard() { return QGuiApplication::clipboard()->mimeData(); }

// Selects the characters [start, start + length) of the edit.
void Select(TWTRichEdit* e, int start, int length)
{
    // Setting the start leaves nothing selected, so the length has to be set second.
    e->SetSelStart(start);
    e->SetSelLength(length);
}

TEST_F(WTRichEditTest, PlainClipboardCopiesOnlyTheCharacters)
{
    for (bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "rich");
        auto f = MakeFixture(W("жирный красный"));
        f->edit->SetPlainTextClipboard(plain);
        f->edit->SelectAll();
        TCharFormat2 fmt;
        fmt.Mask = CFM_BOLD | CFM_COLOR;
        fmt.Effects = CFE_BOLD;
        fmt.TextColor = clRed;
        f->edit->SetSelCharFormat(fmt);
        // Empty data replaces what was there before, so the text found below can only come from
        // the key press.
        SetClipboard(new QMimeData);
        uitest::Key(f->edit, Qt::Key_C, Qt::ControlModifier);
        ASSERT_TRUE(Clipboard()->hasText());
        // The clipboard holds Unicode and the edit's strings are windows-1251, so one side is
        // converted before comparing.
        EXPECT_EQ(utf8_to_cp1251(Clipboard()->text().toStdString()), W("жирный красный"));
        EXPECT_EQ(Clipboard()->hasHtml(), !plain);
        // Ctrl+Insert is copy too; the text stays.
        SetClipboard(new QMimeData);
        uitest::Key(f->edit, Qt::Key_Insert, Qt::ControlModifier);
        EXPECT_TRUE(Clipboard()->hasText());
        EXPECT_EQ(f->edit->Text(), W("жирный красный"));
        // Dragging out and the X selection take the same data.
        std::unique_ptr<QMimeData> out(f->edit->SelectionMimeData());
        // With the plain clipboard off the edit returns null here. Otherwise the caller owns the
        // data, hence the unique_ptr.
        EXPECT_EQ(out != nullptr, plain);
    }
}

TEST_F(WTRichEditTest, PlainCutRemovesTheSelection)
{
    auto f = MakeFixture("abc def");
    f->edit->SetPlainTextClipboard(true);
    // Four characters, so the blank after "abc" goes to the clipboard too and "def" is left
    // without a leading blank.
    Select(f->edit, 0, 4);
    uitest::Key(f->edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(f->edit->Text(), "def");
    EXPECT_EQ(Clipboard()->text(), QString("abc "));
    EXPECT_FALSE(Clipboard()->hasHtml());
    // One undo step brings it back.
    f->edit->Perform(WM_UNDO);
    EXPECT_EQ(f->edit->Text(), "abc def");
}

TEST_F(WTRichEditTest, PasteArrivesPlainThroughTheFilter)
{
    struct Case {
        const char* name;
        bool plain;
        QString html;
        QString text;
        // In windows-1251, one byte per character, which is why its size can be compared with
        // TextLength.
        std::string expect;
    };
    const Case cases[] = {
        {"rich from another program, plain on", true, "<b>bold</b> <i>it</i>", "bold it", "xbold it!y"},
        {"rich, plain off: still text", false, "<b>bold</b>", "bold", "xbold!y"},
        {"unicode without cp1251 form", false, "", QString::fromUtf8("日本 ok"), "x?? ok!y"},
        {"Cyrillic", true, "", QString::fromUtf8("привет"), std::string("x") + W("привет") + "!y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = MakeFixture("xy");
        f->edit->SetPlainTextClipboard(c.plain);
        auto* data = new QMimeData;
        // An empty html column means the clipboard offers text alone, not an empty HTML format
        // beside it.
        if (!c.html.isEmpty())
            data->setHtml(c.html);
        data->setText(c.text);
        SetClipboard(data);
        f->edit->SetSelStart(1);
        uitest::Key(f->edit, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(f->edit->Text(), c.expect);
        EXPECT_EQ(f->pasteTexts, 1);
        // Nothing bold arrived.
        f->edit->SelectAll();
        TCharFormat2 fmt = f->edit->GetSelCharFormat();
        // The mask bit says that the whole selection agrees on boldness. Without it, a clear
        // effect bit could also mean that only part of the text is bold.
        EXPECT_TRUE(fmt.Mask & CFM_BOLD);
        EXPECT_FALSE(fmt.Effects & CFE_BOLD);
        // Positions and text agree: one position per character.
        EXPECT_EQ(f->edit->TextLength(), int(c.expect.size()));
    }
}

TEST_F(WTRichEditTest, TypedCharactersKeepToCp1251)
{
    auto f = MakeFixture("");
    // The typing route replaces characters one for one: the almost-equal sign becomes a question
    // mark, the euro sign exists in windows-1251 and stays, and five typed characters remain five
    // positions.
    uitest::Type(f->edit, QString::fromUtf8("дом≈€"));
    EXPECT_EQ(f->edit->Text(), W("дом?€"));
    EXPECT_EQ(f->edit->TextLength(), 5);
}

TEST_F(WTRichEditTest, PastedImageTakesTheStandardPaste)
{
    auto f = MakeFixture("ab");
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(Qt::red);
    auto* data = new QMimeData;
    // Only a picture is offered, no text, so there is nothing for the paste event to filter and
    // its count stays 0.
    data->setImageData(img);
    SetClipboard(data);
    f->edit->SetSelStart(1);
    uitest::Key(f->edit, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(f->pasteTexts, 0);
    ASSERT_EQ(f->edit->Objects().size(), 1u);
    EXPECT_EQ(f->edit->Objects()[0].Pos, 1);
    // The picture takes one position of its own: two letters and one object make 3.
    EXPECT_EQ(f->edit->TextLength(), 3);
}

TEST_F(WTRichEditTest, ReadOnlyRefusesEveryRoute)
{
    auto f = MakeFixture("keep");
    f->edit->SetReadOnly(true);
    auto* data = new QMimeData;
    data->setText("new");
    SetClipboard(data);
    // With everything selected, a cut, clear or paste that got through would change "keep" and
    // show in the check at the end.
    f->edit->SelectAll();
    uitest::Key(f->edit, Qt::Key_V, Qt::ControlModifier);
    uitest::Key(f->edit, Qt::Key_Insert, Qt::ShiftModifier);
    uitest::Key(f->edit, Qt::Key_X, Qt::ControlModifier);
    uitest::Key(f->edit, Qt::Key_R, Qt::ControlModifier);
    f->edit->Perform(WM_PASTE);
    f->edit->Perform(WM_CUT);
    f->edit->Perform(WM_CLEAR);
    // The edit only reads the data passed to InsertMimeData; the test keeps ownership, so an
    // object on the stack can serve both calls.
    QMimeData other;
    other.setText("mid");
    f->edit->InsertMimeData(&other, irSelection);
    f->edit->InsertMimeData(&other, irDrop);
    EXPECT_EQ(f->edit->Text(), "keep");
    // A refused paste stops before the event, so the handler never sees the text.
    EXPECT_EQ(f->pasteTexts, 0);
    // Copy still works.
    uitest::Key(f->edit, Qt::Key_C, Qt::ControlModifier);
    // The clipboard still held "new" after the refused cuts, so "keep" can only come from this
    // copy.
    EXPECT_EQ(Clipboard()->text(), QString("keep"));
}

TEST_F(WTRichEditTest, MiddleButtonAndDropGoThroughTheFilter)
{
    for (TRichInsertRoute route : {irSelection, irDrop}) {
        auto f = MakeFixture("ab");
        f->edit->SetSelStart(1);
        QMimeData data;
        data.setHtml("<b>X</b>");
        data.setText("X");
        // Calls the insertion point directly, with no real drag or middle click. The bold HTML
        // offered beside the text is passed over.
        f->edit->InsertMimeData(&data, route);
        EXPECT_EQ(f->edit->Text(), "aX!b");
        EXPECT_EQ(f->pasteTexts, 1);
    }
}

TEST_F(WTRichEditTest, CtrlRSwapsTheKeyboardLayout)
{
    struct Case {
        const char* name;
        std::string text;
        // A length of 0 means no selection, and then the whole text is converted. Start 3 with
        // length 6 covers just "ghbdtn" in "ok ghbdtn".
        int selStart, selLength;
        std::string expect;
    };
    const Case cases[] = {
        {"whole text, Latin typed for Russian", "ghbdtn", 0, 0, W("привет")},
        {"selection only", "ok ghbdtn", 3, 6, "ok " + W("привет")},
        {"Russian typed for Latin", W("руддщ"), 0, 0, "hello"},
        {"blank text stays", "   ", 0, 0, "   "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = MakeFixture(c.text);
        Select(f->edit, c.selStart, c.selLength);
        uitest::Key(f->edit, Qt::Key_R, Qt::ControlModifier);
        EXPECT_EQ(f->edit->Text(), c.expect);
        // The blank row changes nothing, so undo is tried only where there was a conversion. A
        // single undo has to restore the whole text.
        if (c.expect != c.text) {
            f->edit->Perform(WM_UNDO);
            EXPECT_EQ(f->edit->Text(), c.text);
        }
    }
}

TEST_F(WTRichEditTest, LinksAreDetected)
{
    struct Case {
        std::string text;
        int pos;
        int start, end;  // -1: no link at pos
    };
    const Case cases[] = {
        {"see www.example.com now", 6, 4, 19},
        {"see www.example.com, then", 10, 4, 19},
        {"(http://a.b/c?x=1)", 5, 1, 17},
        {"mail <mailto:a@b.ru> ok", 8, 6, 19},
        {"<file:/home/u/my file.txt>", 3, 1, 25},
        {"plain words only", 3, -1, -1},
        {"xwww.example.com", 3, -1, -1},
        {"www.", 1, -1, -1},
        {"ftp://files.example.com/a", 0, 0, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto f = MakeFixture(c.text);
        f->edit->SetAutoUrlDetect(true);
        int s = -1, e = -1;
        bool found = f->edit->LinkAt(c.pos, s, e);
        EXPECT_EQ(found, c.start >= 0);
        if (found) {
            EXPECT_EQ(s, c.start);
            EXPECT_EQ(e, c.end);
        }
    }
    // The marks are no edit of the text: nothing to undo.
    {
        auto g = MakeFixture("see www.example.com");
        g->edit->SetAutoUrlDetect(true);
        // Detection runs over the text by itself, so an undo step here would let the user undo
        // something they never did.
        EXPECT_FALSE(g->edit->CanUndo());
        g->edit->SelectAll();
        EXPECT_FALSE(g->edit->GetSelCharFormat().Effects & CFE_LINK);
    }
    // Detection off: no link.
    auto f = MakeFixture("www.example.com");
    int s, e;
    // This fixture never switches detection on, so even a plain web address gives no link.
    EXPECT_FALSE(f->edit->LinkAt(2, s, e));
}

// The client point of a character position's middle.
TPoint PointOf(TWTRichEdit* e, int pos)
{
    // A separate cursor on the same document finds the place without moving the edit's own caret
    // or selection.
    QTextCursor c(e->TextEdit()->document());
    c.setPosition(pos);
    QRect r = e->TextEdit()->cursorRect(c);
    // The cursor rectangle is a thin box at the left edge of the character, so a few pixels are
    // added to land inside it.
    return TPoint{r.left() + 3, r.center().y()};
}

TEST_F(WTRichEditTest, ClickedLinkOpensOnceAsOutsideText)
{
    os_open_recorder rec;
    auto f = MakeFixture("see www.example.com now");
    f->edit->SetAutoUrlDetect(true);
    uitest::Click(f->edit, PointOf(f->edit, 8));
    uitest::ProcessEvents();
    // The second round lets anything still queued run, so a link opened twice would show in the
    // count below.
    uitest::ProcessEvents();
    ASSERT_EQ(rec.calls().size(), 1u);
    EXPECT_EQ(rec.calls()[0].back(), "http://www.example.com");
    EXPECT_EQ(f->linkClicks, 1);
    EXPECT_EQ(f->edit->LinkText(), "");  // forgotten after opening

    // A click on plain text opens nothing.
    uitest::Click(f->edit, PointOf(f->edit, 1));
    uitest::ProcessEvents();
    EXPECT_EQ(rec.calls().size(), 1u);

    // A right click selects the link and opens nothing.
    uitest::Click(f->edit, PointOf(f->edit, 8), Qt::RightButton);
    uitest::ProcessEvents();
    EXPECT_EQ(rec.calls().size(), 1u);
    EXPECT_EQ(f->edit->LinkText(), "www.example.com");
    // Link text and selection keep the spelling of the message, without the added scheme.
    EXPECT_EQ(f->edit->SelText(), "www.example.com");

    // A handled click does not open.
    f->handleLinks = true;
    uitest::Click(f->edit, PointOf(f->edit, 8));
    uitest::ProcessEvents();
    EXPECT_EQ(rec.calls().size(), 1u);
    // Two events for four clicks: the plain-text click and the right click raised none, and the
    // handled click raised one without opening.
    EXPECT_EQ(f->linkClicks, 2);
}

TEST_F(WTRichEditTest, OnlyWebAndMailLinksReachTheOpener)
{
    struct Case {
        std::string text;
        bool opens;
    };
    const Case cases[] = {
        {"https://bank.example/x", true},
        {"mailto:desk@example.com", true},
        {"telnet://host", false},
        {"nntp://news.example", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        os_open_recorder rec;
        // Clears the confirmation hook for each row, so that no handler set elsewhere has a say in
        // the count.
        SetOpenConfirmation(nullptr);
        auto f = MakeFixture(c.text);
        f->edit->SetAutoUrlDetect(true);
        // Position 2 lies inside the scheme name in all four rows.
        uitest::Click(f->edit, PointOf(f->edit, 2));
        uitest::ProcessEvents();
        uitest::ProcessEvents();
        EXPECT_EQ(rec.calls().size(), c.opens ? 1u : 0u);
    }
}

TEST_F(WTRichEditTest, SelectionFormatMasksOnlyWhatAgrees)
{
    auto f = MakeFixture("one two");
    Select(f->edit, 0, 3);
    TCharFormat2 bold;
    bold.Mask = CFM_BOLD | CFM_SIZE;
    bold.Effects = CFE_BOLD;
    // Heights are in twentieths of a point, so 14 points are 280, the value read back below.
    bold.Height = 14 * 20;
    f->edit->SetSelCharFormat(bold);
    Select(f->edit, 0, 7);
    TCharFormat2 mixed = f->edit->GetSelCharFormat();
    // Only "one" is bold and 14 points high, so across all seven characters these two bits drop
    // out of the mask. Italic is absent everywhere, which is agreement too, so its bit stays.
    EXPECT_FALSE(mixed.Mask & CFM_BOLD);
    EXPECT_FALSE(mixed.Mask & CFM_SIZE);
    EXPECT_TRUE(mixed.Mask & CFM_ITALIC);
    EXPECT_TRUE(mixed.Effects & CFE_AUTOCOLOR);
    Select(f->edit, 0, 3);
    TCharFormat2 one = f->edit->GetSelCharFormat();
    EXPECT_TRUE(one.Mask & CFM_BOLD);
    EXPECT_TRUE(one.Effects & CFE_BOLD);
    EXPECT_EQ(one.Height, 280);
    // The word at the caret takes the format when nothing is selected.
    f->edit->SetSelStart(5);
    TCharFormat2 it;
    it.Mask = CFM_ITALIC;
    it.Effects = CFE_ITALIC;
    // The caret at 5 is inside "two", which spans 4 to 7, so the word flag widens the empty
    // selection to those three characters.
    f->edit->SetSelCharFormat(it, SCF_SELECTION | SCF_WORD);
    Select(f->edit, 4, 3);
    EXPECT_TRUE(f->edit->GetSelCharFormat().Effects & CFE_ITALIC);
    EXPECT_TRUE(f->edit->GetSelCharFormat().Mask & CFM_ITALIC);
    Select(f->edit, 0, 3);
    // The format must stop at the word, so the neighbouring "one" is checked as well.
    EXPECT_FALSE(f->edit->GetSelCharFormat().Effects & CFE_ITALIC);
}

}  // namespace
