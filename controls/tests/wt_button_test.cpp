// The client's push button: faces per look, focus, the parent's background,
// the drop-down menu above or below, automatic width, and the keys of
// Default and Cancel.

#include "platform/ui/tests/ui_harness.h"

#include <QPushButton>

#include "controls/ExControls.h"
#include "controls/ExPopupMenu.h"
#include "controls/WTButton.h"
#include "platform/core/cp1251.h"

using uitest::PixelAt;

namespace {

// SetVisualStyles outlives the test that calls it, so TearDown turns the styles off again before
// the base class cleans up. Without that, the tests expecting exact classic colours would depend
// on which test ran before them.
class WTButtonTest : public uitest::UiTest {
protected:
    void TearDown() override
    {
        SetVisualStyles(false);
        uitest::UiTest::TearDown();
    }
};

// Has no destructor: the form is created without an owner, so a test ends with s->form->Free(),
// which also takes the two buttons the form owns.
struct ButtonForm {
    TForm* form = nullptr;
    TWTButton* button = nullptr;
    TWTButton* other = nullptr;
    int clicks = 0;
};

// Returns the struct by pointer because OnClick is bound to the address of clicks. Copying the
// struct would leave the handler counting in the old one.
std::unique_ptr<ButtonForm> MakeButtons(const std::string& caption = "")
{
    auto s = std::make_unique<ButtonForm>();
    // Puts the pointer at the screen origin, clear of the form at (150, 150), so that a button is
    // not hot merely because of where the pointer was left.
    Mouse->SetCursorPos({0, 0});
    s->form = NewForm<TForm>(nullptr);
    s->form->SetBounds(150, 150, 300, 100);
    s->button = new TWTButton(s->form);
    s->button->SetParent(s->form);
    s->button->SetBounds(20, 20, 75, 25);
    s->button->SetCaption(caption);
    s->button->OnClick = TNotifyEvent(&s->clicks, +[](int* n, TObject*) { ++*n; });
    s->other = new TWTButton(s->form);
    s->other->SetParent(s->form);
    s->other->SetBounds(120, 20, 75, 25);
    s->form->Show();
    // Focus alone gives a button the default colours, so it has to sit on the other button for the
    // normal face to be seen.
    s->other->SetFocus();  // the button under test starts without the focus
    uitest::ProcessEvents();
    return s;
}

// A press sent to the widget itself, as the window system hands on the
// press that closed a popup.
void SendPress(QWidget* w, QPoint at)
{
    // Sent straight to the widget because an open popup would otherwise take the mouse input. The
    // event carries both the local and the global position, and no release follows, so the caller
    // has to send one to complete a click.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), w->mapToGlobal(QPointF(at)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// Probes of the classic face of a 75 x 25 button (frame ring at 1 px in).
struct FaceProbe {
    // Named from the top down at column 40, away from the corners: frame is row 1, c1 and c2 are
    // rows 2 and 3, faceTop is row 4, faceBottom row 20, c3 and c4 rows 21 and 22. The frame's
    // bottom line is row 23. leftStrip is read at (2, 4), just inside the left frame line.
    TColor c1, c2, c3, c4, faceTop, faceBottom, leftStrip, frame;
};

FaceProbe ProbeFace(const QImage& img)
{
    return {PixelAt(img, 40, 2),  PixelAt(img, 40, 3),  PixelAt(img, 40, 21), PixelAt(img, 40, 22),
            PixelAt(img, 40, 4),  PixelAt(img, 40, 20), PixelAt(img, 2, 4),   PixelAt(img, 40, 1)};
}

// Brings a captionless button into each look and compares eight pixels with exact values, so no
// text can cover a probe. TColor keeps blue in the high byte: the frame 0x743C00 is red 0, green
// 0x3C, blue 0x74. The left strip repeats c2 in the hot, pressed and default looks, but in the
// normal look it has the faceTop colour 0xFBFCFC.
TEST_F(WTButtonTest, ClassicFacePerLook)
{
    struct Row {
        const char* name;
        std::function<void(ButtonForm&)> make;
        FaceProbe want;
    };
    const Row rows[] = {
        {"normal", [](ButtonForm&) {},
         {0xFFFFFF, 0xFEFEFE, 0xD6DFE2, 0xC5D0D6, 0xFBFCFC, 0xE6EBEC, 0xFBFCFC, 0x743C00}},
        {"hot", [](ButtonForm& s) { s.button->Perform(CM_MOUSEENTER); },
         {0xCFF0FF, 0x89D8FD, 0x30B3F8, 0x0097E5, 0xFBFCFC, 0xE6EBEC, 0x89D8FD, 0x743C00}},
        {"pressed",
         [](ButtonForm& s) { static_cast<QPushButton*>(s.button->Widget())->setDown(true); },
         {0xC1CCD1, 0xCFD8DC, 0xE3E9EA, 0xEEF1F2, 0xDDE4E5, 0xDAE2E2, 0xCFD8DC, 0x743C00}},
        {"default without focus", [](ButtonForm& s) { s.button->SetDefault(true); },
         {0xFFE7CE, 0xF6D4BC, 0xE4AD89, 0xEE8269, 0xFBFCFC, 0xE6EBEC, 0xF6D4BC, 0x743C00}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new form for each row, so that the hot, down or default state of one row cannot show
        // in the next.
        auto s = MakeButtons();
        row.make(*s);
        const FaceProbe got = ProbeFace(uitest::Render(s->button));
        EXPECT_EQ(got.c1, row.want.c1);
        EXPECT_EQ(got.c2, row.want.c2);
        EXPECT_EQ(got.c3, row.want.c3);
        EXPECT_EQ(got.c4, row.want.c4);
        EXPECT_EQ(got.faceTop, row.want.faceTop);
        EXPECT_EQ(got.faceBottom, row.want.faceBottom);
        EXPECT_EQ(got.leftStrip, row.want.leftStrip) << "side strips";
        EXPECT_EQ(got.frame, row.want.frame);
        s->form->Free();
    }
}

// Draws onto a bitmap without a form, over pure green, so that a blended pixel differs clearly
// from both the frame and the background. At the top-left corner, (1, 2) and (2, 1) lie on the
// ring and take the half blend, (2, 2) lies diagonally inside and takes the soft one, and (0, 0)
// outside the ring stays green. The other corners mirror this, and the middle of each side keeps
// the full frame colour.
TEST_F(WTButtonTest, CornersAreSmoothedTowardsTheBackground)
{
    TWTButton b;
    const TColor back = 0x00FF00;
    TBitmap bmp(75, 25);
    bmp.Canvas()->Brush->Color = back;
    bmp.Canvas()->FillRect(Rect(0, 0, 75, 25));
    TRect content;
    b.DrawFace(bmp.Canvas(), 0, false, false, false, true, back, content, Rect(0, 0, 75, 25));
    // The frame ring is (1, 1, 74, 24).
    const TColor half = BlendColors(0x743C00, back, 50), soft = BlendColors(0x743C00, back, 40);
    struct Probe {
        int x, y;
        TColor want;
    };
    const Probe probes[] = {
        {1, 2, half},  {2, 1, half},   {72, 1, half},  {73, 2, half},  {73, 22, half},
        {72, 23, half}, {1, 22, half}, {2, 23, half},
        {2, 2, soft},  {72, 2, soft},  {2, 22, soft},  {72, 22, soft}, {0, 0, back},
        {40, 1, 0x743C00}, {40, 23, 0x743C00}, {1, 12, 0x743C00}, {73, 12, 0x743C00},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(PixelAt(bmp, p.x, p.y), p.want) << p.x << "," << p.y;
}

// Having a theme handle is not enough to get the themed face: the tool-tip class must end in the
// same classic drawing as a zero handle.
TEST_F(WTButtonTest, ThemedFaceFallsBackToClassicWhenTheThemeLacksThePart)
{
    SetVisualStyles(true);
    TWTButton b;
    struct Row {
        const char* name;
        HTHEME theme;
        bool classic;
    };
    const Row rows[] = {
        {"push-button part of the style", OpenThemeData(kThemeButton), false},
        {"a class without push buttons", OpenThemeData(kThemeToolTip), true},
        {"no theme", 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TBitmap bmp(75, 25);
        bmp.Canvas()->Brush->Color = clBtnFace;
        bmp.Canvas()->FillRect(Rect(0, 0, 75, 25));
        TRect content;
        b.DrawFace(bmp.Canvas(), row.theme, false, false, false, true, clBtnFace, content,
                   Rect(0, 0, 75, 25));
        // Three pixels of the normal classic face have to match together, so a themed face that
        // happens to share one colour is not taken for classic.
        const bool classic = PixelAt(bmp, 40, 2) == TColor(0xFFFFFF) &&
                             PixelAt(bmp, 40, 22) == TColor(0xC5D0D6) &&
                             PixelAt(bmp, 40, 1) == TColor(0x743C00);
        EXPECT_EQ(classic, row.classic);
        // The classic content rectangle is the 75 x 25 bounds less 3 pixels on each side. A themed
        // one depends on the style in use, so it is just required not to be empty.
        if (row.classic) {
            EXPECT_EQ(content, Rect(3, 3, 72, 22));
        } else {
            EXPECT_FALSE(content.IsEmpty());
        }
    }
}

// The picture is solid red, so a single pixel drawn without greying would be found by the scan
// over the whole button.
TEST_F(WTButtonTest, DisabledFaceIsFlatWithAGreyCaptionAndImage)
{
    auto s = MakeButtons(W("Закрыть"));
    auto* images = new TImageList(s->form);
    QImage pic(16, 16, QImage::Format_ARGB32);
    pic.fill(Qt::red);
    images->AddImage(pic);
    s->button->SetImages(images);
    s->button->SetImageIndex(0);
    s->button->SetEnabled(false);
    QImage img = uitest::Render(s->button);
    EXPECT_EQ(PixelAt(img, 40, 1), TColor(0xBAC7C9)) << "frame";
    EXPECT_EQ(PixelAt(img, 70, 12), TColor(0xEAF4F5)) << "flat face";
    bool greyText = false, redPixel = false, greyImage = false;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const TColor p = PixelAt(img, x, y);
            greyText |= p == ColorToRGB(clGrayText);
            redPixel |= p == clRed;
        }
    // The image sits at the layout's position; its centre is grey.
    const TColor centre = PixelAt(img, 4 + 4, 12);
    // Equal red, green and blue also prove that a picture was drawn here: the flat face 0xEAF4F5
    // has three different components and would fail.
    greyImage = GetRValue(centre) == GetGValue(centre) && GetGValue(centre) == GetBValue(centre);
    EXPECT_TRUE(greyText);
    EXPECT_FALSE(redPixel);
    EXPECT_TRUE(greyImage);
    s->form->Free();
}

// Compares a focused button with one that is Default but unfocused. Both have the same face
// colours, so differences along row 3 come from the focus rectangle.
TEST_F(WTButtonTest, FocusGivesTheDefaultLookAndTheFocusRectangle)
{
    auto s = MakeButtons();
    s->other->SetDefault(true);
    s->button->SetFocus();
    uitest::ProcessEvents();
    ASSERT_TRUE(s->button->Focused());
    QImage focused = uitest::Render(s->button);
    EXPECT_EQ(PixelAt(focused, 40, 2), TColor(0xFFE7CE)) << "default look by focus";
    QImage plainDefault = uitest::Render(s->other);
    EXPECT_EQ(PixelAt(plainDefault, 40, 2), TColor(0xFFE7CE)) << "Default without focus";
    // The focus rectangle runs along the content rectangle (3, 3, 72, 22).
    int differ = 0;
    for (int x = 3; x < 72; ++x)
        differ += PixelAt(focused, x, 3) != PixelAt(plainDefault, x, 3);
    // The frame is dotted, so just part of the 69 pixels from x = 3 to 71 can differ; the
    // unfocused button must show the plain strip colour in all 69.
    EXPECT_GT(differ, 10) << "dotted focus frame on the focused button";
    int plainRow = 0;
    for (int x = 3; x < 72; ++x)
        plainRow += PixelAt(plainDefault, x, 3) == TColor(0xF6D4BC);
    EXPECT_EQ(plainRow, 69) << "no focus frame without the focus";
    s->form->Free();
}

// After the leave message Hot() is false, yet the button still paints the hot colours while the
// mouse button is down, so the look follows the held press and not the hot flag alone. Releasing
// at x = 200, outside the 75 pixel width, gives no click, and the focus that remains brings the
// default look.
TEST_F(WTButtonTest, HeldFocusedButtonStaysHotWhenDraggedOff)
{
    auto s = MakeButtons();
    QWidget* w = s->button->Widget();
    s->button->SetFocus();
    s->button->Perform(CM_MOUSEENTER);
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseMove(w, QPoint(200, 10));
    s->button->Perform(CM_MOUSELEAVE);
    uitest::ProcessEvents();
    EXPECT_FALSE(s->button->Hot());
    EXPECT_EQ(PixelAt(uitest::Render(s->button), 40, 2), TColor(0xCFF0FF)) << "hot look while held";
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(200, 10));
    EXPECT_EQ(s->clicks, 0);
    EXPECT_EQ(PixelAt(uitest::Render(s->button), 40, 2), TColor(0xFFE7CE)) << "released: default look";
    s->form->Free();
}

// A panel painting a vertical gradient, for the copied background.
class TGradientPanel : public TCustomControl {
public:
    using TCustomControl::TCustomControl;

protected:
    void Paint() override { DrawGradientRect(Canvas(), ClientRect(), clRed, clBlue, 0); }
};

// Probes pixels outside the frame ring, where the background shows: clBtnFace at first, the
// parent's own painting once SetPaintParentBg is on.
TEST_F(WTButtonTest, ParentBackgroundShowsAroundTheRoundedCorners)
{
    TForm* f = NewForm<TForm>(nullptr);
    f->SetBounds(0, 0, 200, 100);
    auto* panel = new TGradientPanel(f);
    panel->SetParent(f);
    panel->SetBounds(0, 0, 200, 100);
    auto* b = new TWTButton(f);
    b->SetParent(panel);
    b->SetBounds(40, 30, 75, 25);
    f->Show();
    uitest::ProcessEvents();
    QImage filled = uitest::Render(b);
    EXPECT_EQ(PixelAt(filled, 0, 0), ColorToRGB(clBtnFace));
    b->SetPaintParentBg(true);
    QImage copied = uitest::Render(b);
    // Row y of the panel's gradient (red at the top to blue at row 99).
    auto gradient = [](int y) { return RGB(255 - y * 255 / 99, 0, y * 255 / 99); };
    // The button's top is at 30 in the panel, so its row 0 lies on panel row 30: 30 * 255 / 99 =
    // 77, giving RGB(178, 0, 77). Its row 24 lies on panel row 54, giving RGB(116, 0, 139). A copy
    // taken from the wrong offset would miss both.
    EXPECT_EQ(PixelAt(copied, 0, 0), gradient(30)) << "the gradient at that place";
    EXPECT_EQ(PixelAt(copied, 0, 24), gradient(54));
    EXPECT_NE(PixelAt(copied, 0, 0), PixelAt(copied, 0, 24));
    uitest::SaveScreenshot(uitest::Render(f), "wt_button_parent_background");
    f->Free();
}

// The menu opens above when the up flag is set and the height of all its items can be measured
// beforehand; otherwise its top meets the button's bottom edge. The first row shows that
// measurable items alone do not move it up.
TEST_F(WTButtonTest, DropDownMenuBelowOrAboveWithoutOnClick)
{
    struct Row {
        const char* name;
        bool up;
        bool allMeasured;
        bool above;
    };
    const Row rows[] = {
        {"below", false, true, false},
        {"up, every item measured: above", true, true, true},
        {"up, one item without a measure handler: below", true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto s = MakeButtons(W("Ещё"));
        s->button->SetTop(60);
        TPopupMenu* menu;
        int est = 0;
        if (row.allMeasured) {
            auto* ex = new TExPopupMenu(s->form);
            for (const char* c : {"A", "-", "B"}) {
                auto* it = new TMenuItem(ex);
                it->SetCaption(c);
                ex->Items()->Add(it);
            }
            // The expected menu height, 61 pixels for two captions and a separator; above the
            // button, the menu's top must lie exactly that far over the button's top.
            est = 6 + 26 + 3 + 26;
            menu = ex;
        } else {
            menu = new TPopupMenu(s->form);
            menu->SetOwnerDraw(true);
            auto* a = new TMenuItem(menu);
            a->SetCaption("A");
            // Just the first item gets a measure handler; the second one below has none, which is
            // enough to send the menu below despite the up flag.
            a->OnMeasureItem = TMenuMeasureItemEvent(
                a, +[](TMenuItem*, TObject*, TCanvas*, int& w, int& h) { w = 50, h = 20; });
            menu->Items()->Add(a);
            auto* b = new TMenuItem(menu);
            b->SetCaption("B");
            menu->Items()->Add(b);
        }
        int popups = 0;
        menu->OnPopup = TNotifyEvent(&popups, +[](int* n, TObject*) { ++*n; });
        s->button->SetDropDownMenu(menu);
        s->button->SetDropDownUp(row.up);
        QPoint at;
        bool showing = false;
        // Queued before the click because the click does not return while the menu is open. The
        // menu's own event loop runs this lambda, which reads the position and closes the menu;
        // without it the test would hang. Capturing locals by reference is fine, as it fires
        // before Click returns.
        QTimer::singleShot(0, [&] {
            at = menu->OpenMenu()->geometry().topLeft();
            showing = s->button->MenuShowing();
            menu->CloseMenu();
        });
        uitest::Click(s->button, {10, 10});
        EXPECT_TRUE(showing);
        // With a drop-down menu set, pressing the button opens the menu instead of calling
        // OnClick.
        EXPECT_EQ(s->clicks, 0);
        EXPECT_EQ(popups, 1) << "OnPopup once";
        const TPoint top = s->button->ClientToScreen({0, 0});
        if (row.above)
            EXPECT_EQ(at.y(), top.Y - est);
        else
            EXPECT_EQ(at.y(), top.Y + 25);
        s->form->Free();
    }
}

// A press that closes the open menu must not be lost, nor open the menu again: it becomes the
// start of an ordinary click, which the later release completes. That click runs OnClick once and
// sets the form's ModalResult.
TEST_F(WTButtonTest, PressClosingTheMenuIsHandedToTheClickOnce)
{
    auto s = MakeButtons("OK");
    s->button->SetModalResult(mrOk);
    auto* menu = new TExPopupMenu(s->form);
    auto* it = new TMenuItem(menu);
    it->SetCaption("A");
    menu->Items()->Add(it);
    s->button->SetDropDownMenu(menu);
    QWidget* w = s->button->Widget();
    QTimer::singleShot(0, [&] {
        // The closing press reaches the button while the menu still runs.
        SendPress(w, QPoint(10, 10));
        menu->CloseMenu();
    });
    uitest::Click(s->button, {10, 10});
    // Checked before the release: the handed-on press must not count as a click by itself.
    EXPECT_EQ(s->clicks, 0);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(s->clicks, 1) << "the platform's click, once";
    EXPECT_EQ(s->form->ModalResult(), mrOk);
    s->form->Free();
}

// Expected widths are built from text measured with a copy of the button's font, so they hold
// whatever font is installed. The numbers added to the text are the button's fixed extras.
TEST_F(WTButtonTest, AutoWidthIsCachedUntilFontCaptionOrDropMarkChange)
{
    auto s = MakeButtons(W("Отправить"));
    auto* images = new TImageList(s->form);
    images->SetSize(20, 16);
    s->button->SetImages(images);
    TCanvas measure;
    measure.Font->Assign(*s->button->Font());
    const int text = measure.TextWidth(W("Отправить"));
    EXPECT_EQ(s->button->GetAutoWidth(), text + 16);
    // Setting the image leaves the cached width alone, although the image list is 20 pixels wide.
    // Setting the same caption again must not drop the cache either, as a new measurement would
    // already count the image.
    s->button->SetImageIndex(0);
    EXPECT_EQ(s->button->GetAutoWidth(), text + 16) << "kept after SetImageIndex";
    s->button->SetCaption(W("Отправить"));  // same text: no change
    EXPECT_EQ(s->button->GetAutoWidth(), text + 16);
    s->button->SetShowDropMark(true);
    // Turning the drop mark on forces a new measurement, which now also picks up the image set
    // earlier: 16 + 4 + 10 + 20 makes 50 pixels beyond the text.
    EXPECT_EQ(s->button->GetAutoWidth(), text + 16 + 4 + 10 + 20);
    s->button->SetMargin(3);
    s->button->Font()->SetStyle({fsBold});
    // The measuring canvas holds its own copy of the font, so it has to be made bold separately.
    // The extra 6 in the expected width is the margin of 3 on both sides.
    measure.Font->SetStyle({fsBold});
    EXPECT_EQ(s->button->GetAutoWidth(),
              measure.TextWidth(W("Отправить")) + 16 + 6 + 4 + 10 + 20);
    s->form->Free();
}

// Sends the dialog keys to the form itself. The focus is on the other button, yet Return goes to
// the one marked Default, running its OnClick once and setting mrOk; Escape then goes to the
// Cancel button, whose result replaces mrOk.
TEST_F(WTButtonTest, DefaultAndCancelKeysKeepTheirModalResults)
{
    auto s = MakeButtons("OK");
    s->button->SetDefault(true);
    s->button->SetModalResult(mrOk);
    s->other->SetCancel(true);
    s->other->SetModalResult(mrCancel);
    s->form->Perform(CM_DIALOGKEY, VK_RETURN);
    EXPECT_EQ(s->form->ModalResult(), mrOk);
    EXPECT_EQ(s->clicks, 1);
    s->form->Perform(CM_DIALOGKEY, VK_ESCAPE);
    EXPECT_EQ(s->form->ModalResult(), mrCancel);
    s->form->Free();
}

// An exception thrown in OnClick must end in Application->OnException and not escape from the
// click. The throwing handler leaves caught alone, so the count of 1 comes from OnException.
TEST_F(WTButtonTest, RaisingClickReachesTheApplication)
{
    auto s = MakeButtons("OK");
    int caught = 0;
    Application->OnException =
        TExceptionEvent(&caught, +[](int* n, TObject*, const std::exception&) { ++*n; });
    s->button->OnClick = TNotifyEvent(&caught, +[](int*, TObject*) { throw Exception("boom"); });
    uitest::Click(s->button, {10, 10});
    EXPECT_EQ(caught, 1);
    EXPECT_FALSE(s->button->MenuShowing());
    s->form->Free();
}

// Lays out one button for each state and saves a picture with the styles off and then on. The
// position in captions decides the state: 1 hot, 2 pressed, 3 default, 4 disabled, 5 with the drop
// mark, 6 with the image.
TEST_F(WTButtonTest, ScreenshotsOfTheMainStates)
{
    for (bool styles : {false, true}) {
        SetVisualStyles(styles);
        Mouse->SetCursorPos({0, 0});
        TForm* f = NewForm<TForm>(nullptr);
        f->SetBounds(0, 0, 720, 80);
        auto* images = new TImageList(f);
        QImage pic(16, 16, QImage::Format_ARGB32);
        pic.fill(Qt::transparent);
        for (int y = 3; y < 13; ++y)
            for (int x = 3; x < 13; ++x)
                pic.setPixelColor(x, y, QColor(0, 128, 0));
        images->AddImage(pic);
        const char* captions[] = {"Обычная", "Под мышью", "Нажата", "По умолчанию",
                                  "Недоступна", "Меню", "С картинкой"};
        std::vector<TWTButton*> bs;
        int left = 6;
        for (const char* c : captions) {
            auto* b = new TWTButton(f);
            b->SetParent(f);
            b->SetCaption(W(c));
            if (bs.size() == 5)
                b->SetShowDropMark(true);
            if (bs.size() == 6) {
                b->SetImages(images);
                b->SetImageIndex(0);
            }
            // Asked for after the drop mark and the image are set: the width is cached, and a
            // later SetImageIndex would not refresh it.
            b->SetBounds(left, 20, std::max(75, b->GetAutoWidth()), 25);
            left += b->Width() + 6;
            bs.push_back(b);
        }
        f->Show();
        bs[1]->Perform(CM_MOUSEENTER);
        static_cast<QPushButton*>(bs[2]->Widget())->setDown(true);
        bs[3]->SetDefault(true);
        bs[4]->SetEnabled(false);
        uitest::ProcessEvents();
        uitest::SaveScreenshot(uitest::Render(f), styles ? "wt_buttons_styled" : "wt_buttons");
        // left already includes the 6 pixel gap after the last button, so passing means the row
        // ends at 714 or before in the 720 pixel form.
        EXPECT_LE(left, 720) << "all fit";
        bs[1]->Perform(CM_MOUSELEAVE);
        f->Free();
    }
}

}  // namespace
