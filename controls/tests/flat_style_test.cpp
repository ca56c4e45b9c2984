// The flat-style panel, edit and combo box, probed offscreen.

#include "platform/ui/tests/ui_harness.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMimeData>

#include "controls/ClipboardFunctions.h"
#include "controls/DrawFunctions.h"
#include "controls/FlatStyle.h"

using uitest::PixelAt;

namespace {

// Visual styles are switched by a global call, not per control. They are turned off after each
// test so that the next one starts in the classic look.
class FlatStyleTest : public uitest::UiTest {
protected:
    void TearDown() override
    {
        SetVisualStyles(false);
        uitest::UiTest::TearDown();
    }
};

TEST_F(FlatStyleTest, FlatFrameByStateAndStyle)
{
    // "outer" is the colour expected on the edge, with the background meaning nothing was drawn;
    // "inner" says whether the two inner frames are expected as well.
    struct Row { const char* name; TFrameState state; bool styles; bool plain; TColor outer; bool inner; };
    const TColor inner = RGB(10, 200, 10), border = RGB(200, 10, 200), back = clWhite;
    const Row rows[] = {
        {"error, classic: red and two inner frames", fsErrorBorder, false, false, clRed, true},
        {"error, styled: only the red frame", fsErrorBorder, true, false, clRed, false},
        {"normal, styled: nothing", fsNormalBorder, true, false, back, false},
        {"normal, classic: grey blue", fsNormalBorder, false, false, kFlatFrameColor, true},
        {"custom colour", fsCustomBorder, false, false, border, true},
        {"plain single-line border: nothing", fsErrorBorder, false, true, back, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetVisualStyles(r.styles);
        // A new bitmap filled with the background for every row, so a pixel the call leaves alone
        // compares equal to "back".
        TBitmap bmp(20, 16);
        bmp.Canvas()->Brush->Color = back;
        bmp.Canvas()->FillRect(Rect(0, 0, 20, 16));
        DrawFlatFrame(bmp.Canvas(), Rect(0, 0, 20, 16), inner, border, r.state, r.plain);
        EXPECT_EQ(PixelAt(bmp, 0, 8), r.outer);
        // The last pixel of a 20 by 16 rectangle: the frame lies inside it, on column 19 and row
        // 15.
        EXPECT_EQ(PixelAt(bmp, 19, 15), r.outer);
        EXPECT_EQ(PixelAt(bmp, 1, 8), r.inner ? inner : back);
        // Columns 1 and 2 belong to the first and the second inner frame on the left side, where
        // they do sit one inside the other.
        EXPECT_EQ(PixelAt(bmp, 2, 8), r.inner ? inner : back);
        // The second inner frame's top is back on the first one's row.
        EXPECT_EQ(PixelAt(bmp, 10, 2), back);
        EXPECT_EQ(PixelAt(bmp, 10, 1), r.inner ? inner : back);
    }
}

// The first colour goes to the left and top, the second to the right and bottom. With width 2 the
// rounds lie on columns 0 and 1 and on 9 and 8, and column 2 stays white. The corners, where the
// colours meet, are not probed.
TEST_F(FlatStyleTest, Frame3DEdges)
{
    TBitmap bmp(10, 10);
    bmp.Canvas()->Brush->Color = clWhite;
    bmp.Canvas()->FillRect(Rect(0, 0, 10, 10));
    DrawFrame3D(bmp.Canvas(), Rect(0, 0, 10, 10), clRed, clBlue, 2);
    EXPECT_EQ(PixelAt(bmp, 0, 5), clRed);
    EXPECT_EQ(PixelAt(bmp, 5, 0), clRed);
    EXPECT_EQ(PixelAt(bmp, 9, 5), clBlue);
    EXPECT_EQ(PixelAt(bmp, 5, 9), clBlue);
    EXPECT_EQ(PixelAt(bmp, 1, 5), clRed) << "second round";
    EXPECT_EQ(PixelAt(bmp, 8, 5), clBlue) << "second round";
    EXPECT_EQ(PixelAt(bmp, 2, 5), clWhite);
}

TEST_F(FlatStyleTest, PanelFrameCaptionAndTransparency)
{
    TForm form;
    form.SetBounds(0, 0, 300, 120);
    form.SetColor(RGB(0, 128, 0));
    auto* p = new TFSPanel(&form);
    p->SetParent(&form);
    p->SetBounds(10, 10, 185, 41);
    // A new panel follows its parent's colour. That is turned off before white is set, so that the
    // panel and the green form can be told apart later.
    EXPECT_TRUE(p->ParentColor());
    p->SetParentColor(false);
    p->SetColor(clWhite);
    p->SetColorHighLight(clRed);
    p->SetColorShadow(clBlue);
    p->SetCaption("\xcf\xe0\xed\xe5\xeb\xfc");  // "Панель"
    form.Show();
    uitest::ProcessEvents();
    QImage img = uitest::Render(p);
    uitest::SaveScreenshot(img, "fs_panel");
    // The panel is 185 by 41, so its far edges are column 184 and row 40.
    EXPECT_EQ(PixelAt(img, 0, 20), clRed);
    EXPECT_EQ(PixelAt(img, 90, 0), clRed);
    EXPECT_EQ(PixelAt(img, 184, 20), clBlue);
    EXPECT_EQ(PixelAt(img, 90, 40), clBlue);
    EXPECT_EQ(PixelAt(img, 5, 20), clWhite);
    p->SetTransparent(true);
    img = uitest::Render(p);
    // Only the fill gives way to the form's green; the next check shows that the edge is still
    // drawn.
    EXPECT_EQ(PixelAt(img, 5, 20), RGB(0, 128, 0)) << "the parent shows through";
    EXPECT_EQ(PixelAt(img, 0, 20), clRed);
}

// A form with one flat edit.
struct EditFixture : TObject {
    // Declared before the controls because members are initialised in this order and both controls
    // take the form as their owner.
    TForm form;
    TFSEdit* edit = new TFSEdit(&form);
    // A second place for the focus, so a test can take it away from the flat edit.
    TEdit* other = new TEdit(&form);
    // How often the paste handler ran. "answer" is what it replies and "seen" is the text it was
    // last given.
    int asked = 0;
    bool answer = true;
    std::string seen;
    EditFixture()
    {
        form.SetBounds(0, 0, 260, 100);
        form.SetColor(clBtnFace);
        edit->SetParent(&form);
        edit->SetBounds(10, 10, 200, 21);
        other->SetParent(&form);
        other->SetBounds(10, 50, 100, 21);
        form.Show();
        form.BringToFront();
        // Every test starts with the flat edit shown but not focused, which the empty caption and
        // the click tests depend on.
        other->SetFocus();
        uitest::ProcessEvents();
    }
    // Paste handler that records the question and replies with the preset answer. It is not
    // connected here; a test that wants it assigns the event itself.
    void CanPaste(TObject*, const std::string& text, bool& allow)
    {
        ++asked;
        seen = text;
        allow = answer;
    }
    QImage Shot() { return uitest::Render(edit); }
};

// First and last x of pixels of the colour in the image's rows 3..h-3.
std::pair<int, int> InkSpan(const QImage& img, TColor c)
{
    // Both stay -1 when the colour is not found, so callers test "first" for -1 or for at least 0.
    int first = -1, last = -1;
    // Two columns at each side and three rows at the top and bottom are skipped, so a frame in the
    // same colour is not taken for text.
    for (int x = 2; x < img.width() - 2; ++x)
        for (int y = 3; y < img.height() - 3; ++y)
            if (PixelAt(img, x, y) == c) {
                if (first < 0) first = x;
                // Columns are visited from left to right, so the latest hit is the rightmost. One
                // hit per column is enough, hence the break.
                last = x;
                break;
            }
    return {first, last};
}

TEST_F(FlatStyleTest, EditShowsItsFrameStates)
{
    EditFixture f;
    struct Row { const char* name; TFrameState state; bool styles; TColor want; };
    const Row rows[] = {
        {"normal", fsNormalBorder, false, kFlatFrameColor},
        {"bad input", fsErrorBorder, false, clRed},
        {"custom", fsCustomBorder, false, RGB(0, 0, 200)},
        {"normal, styled", fsNormalBorder, true, kThemedEditBorder},
        {"bad input, styled", fsErrorBorder, true, clRed},
    };
    // Set once for all rows: only the custom state may show this blue, and the other rows prove
    // that it is otherwise ignored.
    f.edit->SetBorderColor(RGB(0, 0, 200));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetVisualStyles(r.styles);
        // The same edit goes through all states, so each row also checks the change from the state
        // before it.
        f.edit->SetErrorBorder(r.state);
        QImage img = f.Shot();
        EXPECT_EQ(PixelAt(img, 0, 10), r.want);
        EXPECT_EQ(PixelAt(img, 199, 10), r.want);
        EXPECT_EQ(PixelAt(img, 100, img.height() - 1), r.want);
        if (r.state == fsErrorBorder && !r.styles)
            uitest::SaveScreenshot(img, "fs_edit_error");
        if (r.styles && r.state == fsNormalBorder)
            uitest::SaveScreenshot(img, "fs_edit_styled");
    }
    // The same state again draws nothing new.
    uitest::ProcessEvents();
    // The loop ended in the error state, so setting that state again is no change and the count
    // must stand still. Pending paints are handled first, or they would be counted as new ones.
    const int paints = f.edit->FramePaints();
    f.edit->SetErrorBorder(fsErrorBorder);
    uitest::ProcessEvents();
    EXPECT_EQ(f.edit->FramePaints(), paints);
    f.edit->SetErrorBorder(fsNormalBorder);
    uitest::ProcessEvents();
    // A real change of state must paint the frame again; how many times is left open.
    EXPECT_GT(f.edit->FramePaints(), paints);
}

TEST_F(FlatStyleTest, EmptyCaptionAndSuffix)
{
    EditFixture f;
    f.edit->SetEmptyCaption("\xcf\xee\xe8\xf1\xea");  // "Поиск"
    f.edit->SetSuffixText("\xf1\xe5\xea");           // "сек"
    f.edit->SetSuffixColor(RGB(0, 0, 255));
    uitest::ProcessEvents();
    // Empty and unfocused: only the caption, in grey.
    EXPECT_TRUE(f.edit->EmptyCaptionShown());
    QImage img = f.Shot();
    uitest::SaveScreenshot(img, "fs_edit_empty_caption");
    EXPECT_GE(InkSpan(img, clGray).first, 0) << "grey caption";
    // The suffix belongs to a value, so an empty edit doesn't show it even though its text is set.
    EXPECT_EQ(InkSpan(img, RGB(0, 0, 255)).first, -1) << "no suffix under the caption";
    // Focused: the caption goes.
    f.edit->SetFocus();
    // Focus may arrive only after events have been handled, so the test waits up to two seconds
    // for it instead of checking at once.
    ASSERT_TRUE(uitest::WaitFor([&] { return f.edit->Focused(); }, 2000));
    EXPECT_FALSE(f.edit->EmptyCaptionShown());
    EXPECT_EQ(InkSpan(f.Shot(), clGray).first, -1);
    // Two digits: the suffix starts SuffixGap pixels after them.
    uitest::Type(f.edit, "42");
    // Leaving the edit separates the two conditions of the caption: it is unfocused again, but no
    // longer empty.
    f.other->SetFocus();
    ASSERT_TRUE(uitest::WaitFor([&] { return !f.edit->Focused(); }, 2000));
    EXPECT_FALSE(f.edit->EmptyCaptionShown()) << "typing hides the caption";
    TCanvas c;
    c.Font->Assign(*f.edit->Font());
    // Going back from the suffix by its gap gives the end of the digits, which start at x = 3. If
    // "42" measures 12 pixels, the digits end at 15 and the suffix starts at 15 plus the gap.
    const int digitsEnd = f.edit->SuffixLeft() - f.edit->SuffixGap();
    EXPECT_EQ(digitsEnd, 3 + MeasureTextWidth("42", &c));
    img = f.Shot();
    uitest::SaveScreenshot(img, "fs_edit_suffix");
    auto [sFirst, sLast] = InkSpan(img, RGB(0, 0, 255));
    ASSERT_GE(sFirst, 0);
    EXPECT_GE(sFirst, f.edit->SuffixLeft());
    // A glyph may leave a little blank space before its ink, so the first blue pixel may come up
    // to 5 pixels after the suffix position.
    EXPECT_LT(sFirst, f.edit->SuffixLeft() + 6);
    // The digits' ink ends before the suffix starts.
    int lastDigit = -1;
    // Stops at the first suffix pixel and keeps the last column with text colour, which is where
    // the digits' ink ends.
    for (int x = 2; x < sFirst; ++x)
        for (int y = 3; y < 18; ++y)
            if (ColorToRGB(PixelAt(img, x, y)) == ColorToRGB(clWindowText)) lastDigit = x;
    // The text starts at 3, so this fails if no digits were painted; lastDigit would still be -1.
    EXPECT_GT(lastDigit, 3);
    EXPECT_LT(lastDigit, f.edit->SuffixLeft());
}

TEST_F(FlatStyleTest, PasteCheckCoversEveryRouteRealWindow)
{
    // "answer" matters only when a handler is set, and "pasted" says whether the clipboard text
    // should arrive in the edit.
    struct Row { const char* name; bool handler; bool answer; std::string clip; bool pasted; };
    const Row rows[] = {
        {"no handler", false, true, "abc", true},
        {"handler allows", true, true, "abc", true},
        {"handler refuses", true, false, "abc", false},
        {"empty clipboard refuses", true, true, "", false},
    };
    enum Route { keys, shiftInsert, method, middle };
    // Four situations times four ways to paste give 16 runs. A check that covers only some of the
    // ways fails in the rows that refuse.
    for (const Row& r : rows)
        for (Route route : {keys, shiftInsert, method, middle}) {
            SCOPED_TRACE(std::string(r.name) + " route " + std::to_string(int(route)));
            // A new form and edit for every run, so text, count and seen text start out empty.
            EditFixture f;
            if (r.handler)
                f.edit->OnNotifyCanPaste = TNotifyCanPasteEvent(&f, &EditFixture::CanPaste);
            f.answer = r.answer;
            QApplication::clipboard()->setText(QString::fromStdString(r.clip));
            // The middle button pastes from the separate selection clipboard where the platform
            // has one, so it needs the same text. Elsewhere only the normal clipboard is filled.
            if (QApplication::clipboard()->supportsSelection())
                QApplication::clipboard()->setText(QString::fromStdString(r.clip), QClipboard::Selection);
            f.edit->SetFocus();
            QLineEdit* le = f.edit->LineEdit();
            switch (route) {
            case keys: uitest::Key(f.edit, Qt::Key_V, Qt::ControlModifier); break;
            case shiftInsert: uitest::Key(f.edit, Qt::Key_Insert, Qt::ShiftModifier); break;
            case method: f.edit->PasteFromClipboard(); break;
            case middle:
                // Sent to the inner Qt line edit, the widget that handles the middle button.
                QTest::mouseClick(le, Qt::MiddleButton, Qt::NoModifier, QPoint(20, 10));
                break;
            }
            uitest::ProcessEvents();
            const bool middleWorks = QApplication::clipboard()->supportsSelection();
            if (route == middle && !middleWorks) {
                // Without an X selection Qt pastes nothing on the middle
                // button; the check still ran when a handler was set.
                EXPECT_EQ(f.edit->Text(), "");
                // Asking more than once for one paste is accepted, so the count is tested for at
                // least 1 and not for exactly 1.
                EXPECT_EQ(f.asked >= 1, r.handler && !r.clip.empty());
                continue;
            }
            EXPECT_EQ(f.edit->Text(), r.pasted ? r.clip : std::string());
            // The handler is asked with the text to be pasted, unless it is
            // empty (refused without asking).
            EXPECT_EQ(f.asked >= 1, r.handler && !r.clip.empty());
            // Stays empty when the handler was not asked, both without a handler and with an empty
            // clipboard.
            EXPECT_EQ(f.seen, r.handler && !r.clip.empty() ? r.clip : std::string());
        }
}

TEST_F(FlatStyleTest, ClickSelectsAllAndDragKeepsItsSelection)
{
    EditFixture f;
    f.edit->SetSelectAllOnClick(true);
    f.edit->SetText("hello world");
    // Selecting everything belongs to the click that brings the focus, so the focus has to be
    // elsewhere first.
    f.other->SetFocus();
    ASSERT_TRUE(uitest::WaitFor([&] { return f.other->Focused(); }, 2000));
    uitest::Click(f.edit, {30, 10});
    ASSERT_TRUE(uitest::WaitFor([&] { return f.edit->Focused(); }, 2000));
    // 11 is the whole length of "hello world".
    EXPECT_EQ(f.edit->SelLength(), 11) << "a click into the edit selects everything";
    // A second click (focus already there) places the cursor.
    uitest::Click(f.edit, {30, 10});
    EXPECT_EQ(f.edit->SelLength(), 0);
    f.edit->SetSelectAllOnClick(false);
    // Focus is moved away again so that this click also brings it; otherwise the result would be 0
    // with the option on as well.
    f.other->SetFocus();
    ASSERT_TRUE(uitest::WaitFor([&] { return f.other->Focused(); }, 2000));
    uitest::Click(f.edit, {30, 10});
    EXPECT_EQ(f.edit->SelLength(), 0) << "off: a plain click";
}

// Disabling the edit turns it to the button face colour and enabling it restores the window
// colour. With SetColorByEnabled off the colour stays as it is.
TEST_F(FlatStyleTest, ColourFollowsEnabledAndHeightFollowsTheFont)
{
    EditFixture f;
    f.edit->SetEnabled(false);
    EXPECT_EQ(f.edit->Color(), clBtnFace);
    f.edit->SetEnabled(true);
    EXPECT_EQ(f.edit->Color(), clWindow);
    f.edit->SetColorByEnabled(false);
    f.edit->SetEnabled(false);
    EXPECT_EQ(f.edit->Color(), clWindow);
    f.edit->Font()->SetSize(14);
    f.edit->AdjustHeight();
    TCanvas c;
    c.Font->Assign(*f.edit->Font());
    // The expected height is the font's height plus 6, so a font 22 pixels high gives 28.
    EXPECT_EQ(f.edit->Height(), c.TextMetrics().tmHeight + 6);
}

class TEditForm : public TForm {
public:
    TFSEdit* Edit = nullptr;
    TFSEdit* WithMenu = nullptr;
    TPopupMenu* Own = nullptr;
    // The event is assigned in the constructor and the controls are made in FormCreate. The test
    // uses Edit as soon as NewForm returns, so the event must have run by then.
    explicit TEditForm(TComponent* o) : TForm(o) { OnCreate = TNotifyEvent(this, &TEditForm::FormCreate); }
    void FormCreate(TObject*)
    {
        Edit = new TFSEdit(this);
        Edit->SetParent(this);
        // Deliberately unlike the height that fits the font, so the test can see that it was
        // corrected.
        Edit->SetHeight(40);
        Own = new TPopupMenu(this);
        WithMenu = new TFSEdit(this);
        WithMenu->SetParent(this);
        // This edit brings its own menu and must keep it when the default one is handed out.
        WithMenu->SetPopupMenu(Own);
    }
};

TEST_F(FlatStyleTest, LoadedFitsTheHeightAndGivesTheDefaultMenu)
{
    TPopupMenu menu;
    // The default menu has to be set before the form is created, because the edits pick it up
    // during creation.
    SetDefEditPopupMenu(&menu);
    auto* form = NewForm<TEditForm>(nullptr);
    // Cleared right after creation: the menu is a local, and the global default must not point to
    // it after the test. The edit already has the menu and keeps it.
    SetDefEditPopupMenu(nullptr);
    TCanvas c;
    c.Font->Assign(*form->Edit->Font());
    EXPECT_EQ(form->Edit->Height(), c.TextMetrics().tmHeight + 6);
    EXPECT_EQ(form->Edit->PopupMenu(), &menu);
    EXPECT_EQ(form->WithMenu->PopupMenu(), form->Own);
    // The form goes before the local menu does, so its edit never holds a pointer to a destroyed
    // menu.
    form->Free();
}

TEST_F(FlatStyleTest, ComboCaptionPicturesAndFrame)
{
    TForm form;
    form.SetBounds(0, 0, 300, 200);
    TImageList images(&form);
    // Picture 0 is green, 1 is red and 2 is blue, so a drawn picture can be told by its colour.
    for (QColor col : {QColor(Qt::green), QColor(Qt::red), QColor(Qt::blue)}) {
        QImage img(16, 16, QImage::Format_ARGB32);
        img.fill(col);
        images.AddImage(img);
    }
    auto* box = new TFSAltComboBox(&form);
    box->SetParent(&form);
    box->SetBounds(10, 10, 200, 22);
    box->SetStyle(csDropDownList);
    box->Items()->Add("\xed\xee\xeb\xfc");    // "ноль": picture 0, none
    box->Items()->Add("\xee\xe4\xe8\xed");    // "один": picture 1
    box->SetEmptyCaption("\xc2\xfb\xe1\xe5\xf0\xe8\xf2\xe5");  // "Выберите"
    box->SetEmptyCaptionColor(RGB(0, 0, 255));
    // The event needs a target object and the image list merely serves as one. The plus turns the
    // lambda into a plain function pointer. Each item gets the picture with its own index.
    box->OnGetImageIndex = TComboGetImageIndexEvent(
        &images, +[](TImageList*, TObject*, TObject*, int& image, int item) { image = item; });
    box->SetImages(&images);
    EXPECT_EQ(box->Style(), csOwnerDrawFixed) << "pictures make it owner-drawn";
    // Set back to a plain list after the pictures changed the style, so the caption and the frame
    // below are checked in that style.
    box->SetStyle(csDropDownList);
    form.Show();
    uitest::ProcessEvents();
    // Nothing is selected yet, so the caption takes the place of the item text. Selecting item 1
    // below removes it.
    EXPECT_TRUE(box->EmptyCaptionShown());
    QImage img = uitest::Render(box);
    uitest::SaveScreenshot(img, "fs_combo_empty_caption");
    EXPECT_GE(InkSpan(img, RGB(0, 0, 255)).first, 0);
    box->SetItemIndex(1);
    box->SetErrorBorder(fsErrorBorder);
    uitest::ProcessEvents();
    EXPECT_FALSE(box->EmptyCaptionShown());
    img = uitest::Render(box);
    uitest::SaveScreenshot(img, "fs_combo_picture_error");
    EXPECT_EQ(InkSpan(img, RGB(0, 0, 255)).first, -1);
    EXPECT_EQ(PixelAt(img, 0, 11), clRed);
    // Item 0's picture index is 0: no picture, text after the column.
    TBitmap bmp(120, 20);
    // Draws one item straight into a bitmap, so no drop-down list has to be opened.
    box->DrawImageItem(bmp.Canvas(), 0, Rect(0, 0, 120, 20), false);
    // Picture 0 is pure green, the same value as clLime, so its absence across the first 20
    // columns shows that the picture was not drawn.
    for (int x = 0; x < 20; ++x)
        ASSERT_NE(PixelAt(bmp, x, 10), clLime) << x;
    TBitmap bmp1(120, 20);
    box->DrawImageItem(bmp1.Canvas(), 1, Rect(0, 0, 120, 20), false);
    EXPECT_EQ(PixelAt(bmp1, 5, 10), clRed) << "picture 1 at left + 2";
    int firstInk = -1;
    // The picture covers columns 2 to 17, so the search starts past it and takes the first column
    // that differs from the window colour. With nothing found the value stays -1 and the check
    // below fails.
    for (int x = 19; x < 120 && firstInk < 0; ++x)
        for (int y = 0; y < 20; ++y)
            if (PixelAt(bmp1, x, y) != ColorToRGB(clWindow)) { firstInk = x; break; }
    EXPECT_GE(firstInk, 20) << "text after the picture column (16 + 4)";
}

TEST_F(FlatStyleTest, DatePickerFrame)
{
    for (bool styles : {false, true}) {
        SCOPED_TRACE(styles);
        // The style is set before the form exists, so the picker is created and shown in the look
        // being tested. Each round has its own form.
        SetVisualStyles(styles);
        TForm form;
        form.SetBounds(0, 0, 240, 60);
        auto* p = new TFSDTPicker(&form);
        p->SetParent(&form);
        p->SetBounds(10, 10, 186, 21);
        p->SetDate(EncodeDate(2026, 12, 18));
        form.Show();
        uitest::ProcessEvents();
        QImage img = uitest::Render(p);
        uitest::SaveScreenshot(img, styles ? "fs_date_picker_styled" : "fs_date_picker");
        // The state is normal in both looks; only the way it is painted differs. The classic look
        // uses the flat colour at the left edge and the styled one must not.
        EXPECT_EQ(p->FrameState(), fsNormalBorder);
        if (styles)
            EXPECT_NE(PixelAt(img, 0, 10), kFlatFrameColor) << "the style's own border";
        else
            EXPECT_EQ(PixelAt(img, 0, 10), kFlatFrameColor);
    }
}

}  // namespace
