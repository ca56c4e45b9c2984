// The smiley table, smileys inserted into the message edit and copied
// back as codes, and the drop target of the message edit.

#include "rf_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QTextCursor>
#include <QTextEdit>
#include <QUrl>

#include <map>

#include "controls/WTRichEdit.h"
#include "controls/WTSpeedButton.h"
#include "richformat/BBRender.h"
#include "platform/core/cp1251.h"
#include "richformat/RichEditDrop.h"
#include "richformat/Smiles.h"

namespace {

// Exercises the smiley table and the message edit in both directions: text is cut into pieces at
// the codes, codes go in as pictures or as plain text, and the edit's content is read back with
// codes in place of pictures. Every test gets the table and an empty edit on a shown form. The
// drop test calls the target directly and then repeats the work with Qt events, and the picker
// test goes from a click on the button to the inserted smiley. The table is borrowed between
// AcquireSmiles and ReleaseSmiles, so nothing may use it after teardown.
class SmilesTest : public rftest::RFTest {
protected:
    void SetUp() override
    {
        rftest::RFTest::SetUp();
        Table = AcquireSmiles();
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(0, 0, 300, 120);
        Edit = new TWTRichEdit(Form.get());
        Edit->SetBounds(0, 0, 300, 120);
        Edit->SetParent(Form.get());
        Form->Show();
        uitest::ProcessEvents();
    }
    void TearDown() override
    {
        // The form goes first and takes the edit with its pictures along, while the table is still
        // held.
        Form.reset();
        ReleaseSmiles();
        rftest::RFTest::TearDown();
    }
    // Compares the whole code with case, so ":-o" and ":-O" are different entries. An unknown code
    // gives -1, which is no valid argument for Items, so callers pass codes known to be in the
    // table.
    int IndexOf(const std::string& code)
    {
        for (int i = 0; i < Table->Count(); ++i)
            if (Table->Items(i)->Code == code)
                return i;
        return -1;
    }
    TSmiles* Table = nullptr;
    std::unique_ptr<TForm> Form;
    // Owned by Form. A test that deletes it early has to clear this pointer as well.
    TWTRichEdit* Edit = nullptr;
};

TEST_F(SmilesTest, TableAndPieces)
{
    // Twenty smileys, seven of them with a second code.
    ASSERT_EQ(Table->Count(), 27);
    EXPECT_EQ(Table->Items(0)->Code, ":-)");
    // A first code carries its picker row, 2 to 5, as Kind; a second code such as ":)" carries 1.
    EXPECT_EQ(Table->Items(0)->Kind, 2);
    EXPECT_EQ(Table->Items(1)->Code, ":)");
    EXPECT_EQ(Table->Items(1)->Kind, 1);
    EXPECT_EQ(Table->Items(IndexOf("@->"))->Caption, W("Цветок"));
    EXPECT_EQ(Table->Images->Width(), 16);
    EXPECT_GE(Table->Images->Count(), 44);
    // Twenty smileys in four picker rows of five.
    int rows[6] = {};
    // Kind is the index here, so it has to stay within 0 to 5. The four rows checked below add up
    // to 20 of the 27 entries; the other seven are the second codes.
    for (int i = 0; i < Table->Count(); ++i)
        ++rows[Table->Items(i)->Kind];
    EXPECT_EQ(rows[2], 5);
    EXPECT_EQ(rows[3], 5);
    EXPECT_EQ(rows[4], 5);
    EXPECT_EQ(rows[5], 5);

    struct Piece {
        std::string before;
        std::string code;  // empty: no smiley
    };
    struct Case {
        std::string text;
        std::vector<Piece> pieces;
    };
    const Case cases[] = {
        {"Hi :-) and :)", {{"Hi ", ":-)"}, {" and ", ":)"}}},
        {":-o:-O", {{"", ":-o"}, {"", ":-O"}}},
        {"8-) no", {{"8-) no", ""}}},
        {"", {}},
        {W("Привет @>> ;("), {{W("Привет "), "@>>"}, {" ", ";("}}},
    };
    // The cases cover text between smileys, two codes side by side that differ only in case, text
    // without a known code, which comes back as one piece, and an empty text, which gives no
    // piece.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string rest = c.text;
        std::vector<Piece> got;
        // NextPiece takes what it has handled off the front of rest, and the loop ends only
        // because of that. "Hi :-) and :)" gives "Hi " with ":-)", leaving " and :)", then " and "
        // with ":)", leaving nothing.
        while (!rest.empty()) {
            // Set anew for each piece, so -1 stands for a piece that ends without a smiley.
            int index = -1;
            std::string before;
            Table->NextPiece(rest, index, before);
            got.push_back({before, index >= 0 ? Table->Items(index)->Code : ""});
        }
        // Stops the test on a different count, as the loop below indexes both lists with the same
        // i.
        ASSERT_EQ(got.size(), c.pieces.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].before, c.pieces[i].before);
            EXPECT_EQ(got[i].code, c.pieces[i].code);
        }
    }
}

TEST_F(SmilesTest, InsertedPicturesCopyAsCodes)
{
    Edit->SetText("ab");
    Edit->SetSelStart(1);
    InsertSmile(Edit, IndexOf(":-)"), Table, false);
    // No caret is set in between: the first insertion leaves it behind its picture, so this one
    // follows it.
    InsertSmile(Edit, IndexOf(":-O"), Table, false);
    InsertSmile(Edit, 999, Table, false);  // outside the table: nothing
    ASSERT_EQ(Edit->Objects().size(), 2u);
    // One for "a", two pictures and one for "b".
    EXPECT_EQ(Edit->TextLength(), 4);  // one position per picture
    std::string text;
    GetEditTextWithSmileCodes(Edit, 0, -1, text);
    EXPECT_EQ(text, "a:-):-Ob");
    // The second number is a length, not an end: position 1 for one position is the first picture
    // alone. A length of -1 reaches to the end of the text.
    GetEditTextWithSmileCodes(Edit, 1, 1, text);
    EXPECT_EQ(text, ":-)");
    // The string still holds the previous result, so this also shows that an empty range clears
    // it.
    GetEditTextWithSmileCodes(Edit, 0, 0, text);
    EXPECT_EQ(text, "");

    // The message window's copy handler puts the codes on the clipboard.
    Edit->OnCopy = TClipboardEvent(static_cast<TRichEdit*>(Edit), &SmileEditCopy);
    Edit->OnCut = TClipboardEvent(static_cast<TRichEdit*>(Edit), &SmileEditCut);
    Edit->SelectAll();
    uitest::Key(Edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString("a:-):-Ob"));
    Edit->SetSelStart(0);
    // Covers "a" and the first picture; the second picture must survive the cut.
    Edit->SetSelLength(2);
    uitest::Key(Edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString("a:-)"));
    EXPECT_EQ(Edit->Objects().size(), 1u);
    QImage img = uitest::Render(Edit);
    uitest::SaveScreenshot(img, "smiles_in_edit");
}

TEST_F(SmilesTest, PlainInsertWritesTheCode)
{
    Edit->SetText("x");
    Edit->SetSelStart(1);
    // The last argument asks for the code as plain text, so no picture object appears.
    InsertSmile(Edit, IndexOf(":^+"), Table, true);
    EXPECT_EQ(Edit->Text(), "x:^+");
    EXPECT_TRUE(Edit->Objects().empty());
}

// A drop at a character position of the edit.
bool DropAt(TWTRichEdit* edit, int pos, const QMimeData& data)
{
    QTextCursor c(edit->TextEdit()->document());
    c.setPosition(pos);
    // cursorRect answers in viewport coordinates, while Drop takes a screen point, hence the
    // mapping. One pixel to the right of the caret and halfway down its height lands on the wanted
    // line and position.
    QRect r = edit->TextEdit()->cursorRect(c);
    QPoint g = edit->TextEdit()->viewport()->mapToGlobal(QPoint(r.left() + 1, r.center().y()));
    return edit->DropTarget()->Drop(&data, TPoint{g.x(), g.y()});
}

TEST_F(SmilesTest, DroppedFilesBecomeLinksWithOneWarning)
{
    // A local is destroyed at the end of the test body, before TearDown frees the form given as
    // its owner.
    TIPMRichEditCOMDrop drop(Form.get());
    int warnings = 0;
    // Stands in for the message to the user, and counts across the whole test: later checks expect
    // the running total.
    drop.ShowWarning = [&](TWinControl*, const std::string& text) {
        ++warnings;
        EXPECT_EQ(text, W("Локальные файлы могут быть недоступны с другого компьютера"));
    };
    // This is what gives the edit its drop target; DropAt depends on it.
    drop.SetRichEdit(Edit);
    ASSERT_EQ(Edit->DropTarget() != nullptr, true);

    Edit->SetText("abcd");
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/home/u/a.txt"), QUrl::fromLocalFile("/tmp/b c.pdf")});
    EXPECT_TRUE(DropAt(Edit, 2, files));
    // A blank separates the first link from the "b" before it, and a comma, a blank and a line
    // break part the links. Nothing is put before "cd". The blank in the file name stays unescaped
    // within the angle brackets.
    EXPECT_EQ(Edit->Text(), "ab <file:/home/u/a.txt>, \r\n<file:/tmp/b c.pdf>cd");
    EXPECT_EQ(warnings, 1);

    // An address that is no local file stays as it is, without a warning;
    // at the start of an empty edit there is no leading blank.
    Edit->SetText("");
    QMimeData web;
    web.setUrls({QUrl("https://example.com/x")});
    EXPECT_TRUE(DropAt(Edit, 0, web));
    EXPECT_EQ(Edit->Text(), "<https://example.com/x>");
    EXPECT_EQ(warnings, 1);

    // Text goes in at the drop point.
    Edit->SetText("ab");
    QMimeData text;
    // The dropped text is Unicode, but the edit returns windows-1251, so the expected value goes
    // through W.
    text.setText(QString::fromUtf8("при"));
    EXPECT_TRUE(DropAt(Edit, 1, text));
    EXPECT_EQ(Edit->Text(), std::string("a") + W("при") + "b");

    // Data with neither is refused while dragging over.
    QMimeData none;
    none.setData("application/x-other", "x");
    EXPECT_FALSE(Edit->DropTarget()->DragEnter(&none, TPoint{0, 0}));
    EXPECT_TRUE(Edit->DropTarget()->DragEnter(&files, TPoint{0, 0}));

    // Real drag events on the editor's viewport reach the target: the
    // drop point decides the position.
    Edit->SetText("xy");
    // QTextEdit is a scroll area and receives drag and drop on its viewport, so the events are
    // sent there and not to the edit itself.
    QWidget* viewport = Edit->TextEdit()->viewport();
    QTextCursor at(Edit->TextEdit()->document());
    at.setPosition(1);
    QPoint p = Edit->TextEdit()->cursorRect(at).center() + QPoint(1, 0);
    QDragEnterEvent enter(p, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent dropped(QPointF(p), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &dropped);
    EXPECT_EQ(Edit->Text(), "x <file:/home/u/a.txt>, \r\n<file:/tmp/b c.pdf>y");
    // The counter stood at 1; the two files of this drop add a single warning again.
    EXPECT_EQ(warnings, 2);
    QDragEnterEvent refused(p, Qt::CopyAction, &none, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &refused);
    EXPECT_FALSE(refused.isAccepted());

    // Freeing the edit first leaves the component without one.
    delete Edit;
    Edit = nullptr;
    // The component outlives the edit here and must have let go of it, or it would hold a dangling
    // pointer.
    EXPECT_EQ(drop.RichEdit(), nullptr);
}

TEST_F(SmilesTest, PickerShowsFourRowsAndInserts)
{
    for (bool show : {true, false}) {
        SCOPED_TRACE(show);
        // This setting is shared beyond the fixture, which is why the test sets it back to true
        // after the loop.
        ShowSmileys = show;
        Edit->SetText("");
        auto* button = new TWTSpeedButton(Form.get());
        button->SetParent(Form.get());
        button->SetBounds(10, 80, 40, 24);
        auto* picker = new TSmileButton(Form.get());
        picker->SetButton(button);
        picker->SetEdit(Edit);
        EXPECT_EQ(button->Hint(), W("Добавить смайл"));
        // The popup exists only while the picker is open, so it is fetched after this click.
        uitest::Click(button, {5, 5});
        TFormDropDown* popup = picker->Form();
        ASSERT_NE(popup, nullptr);
        auto* panel = dynamic_cast<TSmilePanel*>(picker->Content());
        ASSERT_NE(panel, nullptr);
        // Four rows of five, each button as high as it is wide.
        std::map<int, int> perRow;
        TWTSpeedButton* surprised = nullptr;
        for (int i = 0; i < panel->LeftPart->ControlCount(); ++i) {
            auto* b = dynamic_cast<TWTSpeedButton*>(panel->LeftPart->Controls(i));
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->Width(), b->Height());
            // Buttons with the same top form a row, so the map ends up with one entry per row and
            // its number of buttons.
            ++perRow[b->Top()];
            // The hint is the code, a blank and the caption, which singles out the button without
            // relying on its place.
            if (b->Hint() == ":-O " + W("Сильное удивление"))
                surprised = b;
        }
        EXPECT_EQ(perRow.size(), 4u);
        for (auto [top, n] : perRow)
            EXPECT_EQ(n, 5) << "row at " << top;
        EXPECT_EQ(panel->RightPart->ControlCount(), 0);
        ASSERT_NE(surprised, nullptr);
        if (show)
            uitest::SaveScreenshot(uitest::Render(popup), "smile_picker");
        uitest::Click(surprised, {4, 4});
        uitest::ProcessEvents();
        EXPECT_EQ(picker->Form(), nullptr) << "the picker closed";
        std::string text;
        GetEditTextWithSmileCodes(Edit, 0, -1, text);
        // Both settings give the same text; only the number of objects tells a picture from a
        // typed code.
        EXPECT_EQ(text, ":-O");
        EXPECT_EQ(Edit->Objects().size(), show ? 1u : 0u);
        // The picker goes before the button it is attached to, and both before the next round
        // creates a new pair on the same form.
        delete picker;
        delete button;
    }
    ShowSmileys = true;
}

}  // namespace
