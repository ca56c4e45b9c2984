// A sample form with each kind of control, saved as PNG screenshots for
// review (offscreen, and once in a real X window under xvfb-run).

#include "platform/ui/tests/ui_harness.h"

#include <QApplication>
#include <QFileInfo>
#include <QScreen>
#include <QTimer>

#include "platform/core/cp1251.h"
#include "platform/ui/clipbrd.h"
#include "platform/ui/menus.h"
#include "platform/ui/stdctrls.h"

using uitest::PixelAt;

#ifdef KYV_HAVE_XCB
#include <xcb/xcb.h>

#include <QGuiApplication>
#endif

namespace {

// A painted control drawing lines, shapes and text through its canvas.
class TSampleDrawing : public TCustomControl {
public:
    using TCustomControl::TCustomControl;

protected:
    // Coordinates here are local to the control, which the sample form places at 140,195. The
    // screenshot tests probe these shapes by adding that offset, so moving a shape means moving
    // its probe.
    void Paint() override
    {
        TCanvas* c = Canvas();
        c->Brush->Color = clWhite;
        c->FillRect(ClientRect());
        c->Pen->Color = clNavy;
        c->MoveTo(4, 4);
        c->LineTo(Width() - 4, 4);
        // Each closed shape is filled with the brush current at the time of the call, so the
        // colour has to change before Rectangle and again before Ellipse.
        c->Brush->Color = clSkyBlue;
        c->Rectangle(4, 10, 40, 40);
        c->Brush->Color = clMoneyGreen;
        c->Ellipse(44, 10, 80, 40);
        // A clear brush keeps the text from being drawn on a filled box. With the control 310
        // wide, the text gets x from 84 to 306, and DT_END_ELLIPSIS cuts it there. DT_VCENTER
        // takes effect only together with DT_SINGLELINE.
        c->Brush->Style = bsClear;
        TRect r = Rect(84, 10, Width() - 4, 40);
        c->DrawText(W("Текст с многоточием в конце строки"), r,
                    DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
    }
};

// Plain pointers that free nothing: a test that builds a sample form calls Free() on the form
// alone, and the other pointers must not be used after that.
struct SampleForm {
    TForm* form;
    TPanel* top;
    TPanel* bottom;
    TSampleDrawing* drawing;
};

// Builds the form without showing it; the caller calls Show(). The sizes and positions are fixed
// numbers because the tests check single pixels against them.
SampleForm MakeSampleForm()
{
    SampleForm s{};
    // There is no owner, so whoever asked for the form has to free it.
    TForm* f = NewForm<TForm>(nullptr);
    s.form = f;
    f->SetCaption(W("Пример формы"));
    f->SetBounds(40, 40, 460, 360);

    s.top = new TPanel(f);
    s.top->SetParent(f);
    s.top->SetAlign(alTop);
    s.top->SetHeight(32);
    s.top->SetCaption(W("Панель сверху"));

    s.bottom = new TPanel(f);
    s.bottom->SetParent(f);
    s.bottom->SetAlign(alBottom);
    // With a form 360 high, this panel starts at y = 320, the row where the lowered bevel is
    // probed.
    s.bottom->SetHeight(40);
    s.bottom->SetBevelOuter(bvLowered);

    auto* ok = new TButton(f);
    // The button's parent is the panel while its owner is the form, so its bounds count from the
    // panel's corner: y = 8 is 328 on the form.
    ok->SetParent(s.bottom);
    ok->SetCaption("OK");
    ok->SetBounds(290, 8, 75, 25);
    ok->SetDefault(true);
    auto* cancel = new TButton(f);
    cancel->SetParent(s.bottom);
    cancel->SetCaption(W("Отмена"));
    cancel->SetBounds(372, 8, 75, 25);

    auto* label = new TLabel(f);
    label->SetParent(f);
    label->SetBounds(10, 42, 100, 13);
    label->SetCaption(W("&Имя:"));
    auto* edit = new TEdit(f);
    edit->SetParent(f);
    edit->SetBounds(80, 40, 150, 21);
    edit->SetText(W("Иван Петров"));

    auto* check = new TCheckBox(f);
    check->SetParent(f);
    check->SetBounds(250, 40, 120, 17);
    check->SetCaption(W("Флажок"));
    check->SetChecked(true);
    auto* r1 = new TRadioButton(f);
    r1->SetParent(f);
    r1->SetBounds(250, 60, 90, 17);
    r1->SetCaption(W("Один"));
    // Both radio buttons have the form as parent and so make one group; only this one is checked,
    // which shows both states in the picture.
    r1->SetChecked(true);
    auto* r2 = new TRadioButton(f);
    r2->SetParent(f);
    r2->SetBounds(340, 60, 90, 17);
    r2->SetCaption(W("Два"));

    auto* combo = new TComboBox(f);
    combo->SetParent(f);
    combo->SetBounds(80, 66, 150, 21);
    combo->SetStyle(csDropDownList);
    combo->Items()->Add(W("Первый"));
    combo->Items()->Add(W("Второй"));
    // The index counts from zero and needs the items to be there already: 1 selects the second
    // one.
    combo->SetItemIndex(1);

    auto* list = new TListBox(f);
    list->SetParent(f);
    list->SetBounds(10, 95, 120, 90);
    for (const char* s : {"Москва", "Санкт-Петербург", "Новосибирск"})
        list->Items()->Add(W(s));
    list->SetItemIndex(0);

    auto* memo = new TMemo(f);
    memo->SetParent(f);
    memo->SetBounds(140, 95, 150, 90);
    memo->SetText(W("Первая строка\r\nВторая строка"));

    auto* rich = new TRichEdit(f);
    rich->SetParent(f);
    rich->SetBounds(300, 95, 150, 90);
    rich->SetText(W("Богатый текст"));

    auto* picker = new TDateTimePicker(f);
    picker->SetParent(f);
    picker->SetBounds(10, 195, 120, 21);
    // A fixed date keeps the picture the same from one day to the next.
    picker->SetDate(EncodeDate(2026, 12, 17));

    s.drawing = new TSampleDrawing(f);
    s.drawing->SetParent(f);
    s.drawing->SetBounds(140, 195, 310, 50);

    auto* disabled = new TLabel(f);
    disabled->SetParent(f);
    disabled->SetBounds(10, 225, 120, 13);
    disabled->SetCaption(W("Недоступно"));
    disabled->SetEnabled(false);
    return s;
}

class ScreenshotTest : public uitest::UiTest {};

TEST_F(ScreenshotTest, SampleFormWithEachKindOfControl)
{
    // Both passes use the same probes, so the probed pixels must have the same colours with and
    // without visual styles.
    for (bool styled : {false, true}) {
        SCOPED_TRACE(styled ? "visual styles" : "classic");
        // The style is set before the form is made, so its controls are created and painted under
        // it.
        SetVisualStyles(styled);
        SampleForm s = MakeSampleForm();
        s.form->Show();
        uitest::ProcessEvents();
        QImage img = uitest::Render(s.form);
        ASSERT_EQ(img.width(), 460);
        ASSERT_EQ(img.height(), 360);
        std::string path = uitest::SaveScreenshot(img, styled ? "sample_form_styled" : "sample_form");
        // QFileInfo gives size 0 for a file that does not exist, so this also catches a screenshot
        // that was never written.
        EXPECT_GT(QFileInfo(QString::fromStdString(path)).size(), 1000);
        // Probes at places the layout defines: the top panel's face, the
        // lowered bevel of the bottom panel, the drawing's shapes.
        EXPECT_EQ(PixelAt(img, 200, 3), ColorToRGB(clBtnFace));
        EXPECT_EQ(PixelAt(img, 0, 0), ColorToRGB(clBtnHighlight));  // raised bevel
        EXPECT_EQ(PixelAt(img, 0, 320), ColorToRGB(clBtnShadow));   // lowered bevel
        // Local point 20,25 lies inside the rectangle 4,10 to 40,40. The next probe, 62,25, is the
        // centre of the ellipse 44,10 to 80,40, and 10,4 is on the line drawn at y = 4.
        EXPECT_EQ(PixelAt(img, 140 + 20, 195 + 25), clSkyBlue);
        EXPECT_EQ(PixelAt(img, 140 + 62, 195 + 25), clMoneyGreen);
        EXPECT_EQ(PixelAt(img, 140 + 10, 195 + 4), clNavy);
        s.form->Free();
    }
    // The loop ends with styles on, so they are switched off again for whatever runs next.
    SetVisualStyles(false);
}

TEST_F(ScreenshotTest, PopupMenuWithOwnerDrawnItems)
{
    TPopupMenu menu;
    struct Handlers : TObject {
        int clicked = 0;
        static bool IsLine(TObject* item) { return static_cast<TMenuItem*>(item)->Caption() == "-"; }
        // Gives a separator a lower row than a text item: the three items below come to 22 + 7 +
        // 22 = 51 pixels of height.
        void Measure(TObject* sender, TCanvas*, int& w, int& h)
        {
            w = 140;
            h = IsLine(sender) ? 7 : 22;
        }
        void Draw(TObject* sender, TCanvas* c, TRect r, TOwnerDrawState st)
        {
            // The whole row is filled before anything else, so a separator gets the cream
            // background too. The search for cream at the end of the test depends on this colour
            // for unselected rows.
            c->Brush->Color = st.Contains(odSelected) ? clHighlight : clCream;
            c->FillRect(r);
            if (IsLine(sender)) {  // the separator is a line, as a user expects
                const int y = (r.Top + r.Bottom) / 2;
                c->Pen->Color = clBtnShadow;
                c->MoveTo(r.Left + 4, y);
                c->LineTo(r.Right - 4, y);
                return;
            }
            c->Brush->Style = bsClear;
            c->TextOut(r.Left + 6, r.Top + 4, static_cast<TMenuItem*>(sender)->Caption());
        }
        void Click(TObject*) { ++clicked; }
    } h;
    for (const char* cap : {"Открыть", "-", "Удалить"}) {
        auto* item = new TMenuItem(&menu);
        item->SetCaption(W(cap));
        item->OnMeasureItem = TMenuMeasureItemEvent(&h, &Handlers::Measure);
        item->OnAdvancedDrawItem = TAdvancedMenuDrawItemEvent(&h, &Handlers::Draw);
        item->OnClick = TNotifyEvent(&h, &Handlers::Click);
        menu.Items()->Add(item);
    }
    QImage shot;
    // Queued before Popup() so that it runs while the menu is open; the checks after Popup() read
    // what it leaves in shot and h. A failed ASSERT in here leaves only the lambda, not the test.
    QTimer::singleShot(50, [&] {
        QMenu* m = menu.OpenMenu();
        ASSERT_NE(m, nullptr);
        // The picture has to be taken before the item is triggered and the menu closed.
        shot = m->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // value(0) gives null for an empty list, where indexing would not be allowed.
        QAction* first = m->actions().value(0);
        ASSERT_NE(first, nullptr);
        first->trigger();
        m->close();
    });
    menu.Popup(100, 100);
    EXPECT_EQ(h.clicked, 1);
    ASSERT_FALSE(shot.isNull());
    uitest::SaveScreenshot(shot, "owner_drawn_menu");
    // An owner-drawn item is painted in its own colour.
    bool cream = false;
    // Stops at the first cream pixel: the break ends the row and the loop condition ends the scan.
    for (int y = 0; y < shot.height() && !cream; ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (PixelAt(shot, x, y) == clCream) {
                cream = true;
                break;
            }
    EXPECT_TRUE(cream);
}

TEST_F(ScreenshotTest, ClipboardTextIsConvertedAtTheEdge)
{
    struct Row {
        const char* name;
        std::string put;
    };
    const Row rows[] = {
        {"empty", ""},
        {"latin", "plain text"},
        {"cyrillic", W("Русский текст: ёЁ")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Clipboard()->SetAsText(r.put);
        EXPECT_EQ(Clipboard()->AsText(), r.put);
        // Empty text put on the clipboard counts as having no text.
        EXPECT_EQ(Clipboard()->HasText(), !r.put.empty());
    }
    // Other programs see Unicode; characters without a windows-1251 form
    // come back as '?'.
    QGuiApplication::clipboard()->setText(QString::fromUtf8("Жук \u4e2d"));
    EXPECT_EQ(Clipboard()->AsText(), W("Жук ?"));
}

// Runs only in the real-window run (xvfb-run with the xcb platform).
TEST_F(ScreenshotTest, RealWindow)
{
    // Both conditions are needed, the variable and the xcb platform; otherwise the test ends here,
    // before any window is made.
    if (!std::getenv("KYV_REAL_WINDOW") || QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "runs under xvfb-run as platform_ui_real_window";
    SampleForm s = MakeSampleForm();
    s.form->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.form->Widget()));
    uitest::ProcessEvents(50);
    QScreen* screen = s.form->Widget()->screen();
    ASSERT_NE(screen, nullptr);
    // The grab starts at the window's own corner, so the probe uses the same form coordinates as
    // the offscreen test.
    QImage real = screen->grabWindow(s.form->Widget()->winId()).toImage().convertToFormat(
        QImage::Format_RGB32);
    ASSERT_FALSE(real.isNull());
    uitest::SaveScreenshot(real, "sample_form_real_window");
    EXPECT_EQ(PixelAt(real, 140 + 20, 195 + 25), clSkyBlue);
    s.form->Free();
}

// The root window's pixels as the X server holds them for the screen (what
// a viewer of the display shows): a plain GetImage of the root, where
// QScreen::grabWindow copies with the windows' own contents.
QImage ScreenAsShown()
{
#ifdef KYV_HAVE_XCB
    // The interface is null when the application does not run on X11; the function then returns a
    // null image, which callers must check for.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return QImage();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_get_image_reply_t* r = xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels,
                          screen->height_in_pixels, ~0u),
            nullptr);
    QImage img;
    // Only 24-bit depth with four bytes per pixel is accepted: 1280 x 1024 needs at least 5242880
    // bytes. QImage merely wraps the reply's buffer, so copy() has to come before the reply is
    // freed.
    if (r && r->depth == 24 &&
        xcb_get_image_data_length(r) >= int(screen->width_in_pixels) * screen->height_in_pixels * 4)
        img = QImage(xcb_get_image_data(r), screen->width_in_pixels, screen->height_in_pixels,
                     QImage::Format_RGB32)
                      .copy();
    free(r);
    return img;
#else
    return QImage();
#endif
}

// Whether the window has the screen's default colormap: with one colormap
// of the process's own making shared by every window, the X server can
// leave a window lying wholly inside another of ours black.
bool HasDefaultColormap(WId id)
{
#ifdef KYV_HAVE_XCB
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || !id)
        return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, xcb_window_t(id)), nullptr);
    // A failed request gives a null reply and counts as not having the default colormap.
    const bool ok = a && a->colormap == screen->default_colormap;
    free(a);
    return ok;
#else
    (void)id;
    return false;
#endif
}

// A window lying wholly inside another of ours, and a popup menu over a
// form, show what is drawn into them (with one colormap of the process for
// every window, Xvfb left such windows black).
TEST_F(ScreenshotTest, RealWindowInsideAnotherOfOursShowsItsPaint)
{
    if (!std::getenv("KYV_REAL_WINDOW") || QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "runs under xvfb-run as platform_ui_real_window";
    ASSERT_FALSE(ScreenAsShown().isNull()) << "the screen of a 24-bit display could not be read";
    SampleForm s = MakeSampleForm();  // 40,40 460x360
    s.form->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.form->Widget()));
    TForm* inner = NewForm<TForm>(nullptr);
    inner->SetBorderStyle(bsNone);
    inner->SetColor(clYellow);
    // Spans 120..240 by 150..210 on the screen, inside the form's 40..500 by 40..400. Its centre,
    // 180,180, is the pixel probed below.
    inner->SetBounds(120, 150, 120, 60);
    inner->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(inner->Widget()));
    // Events are processed before each read so that pending painting can reach the X server.
    auto grabScreen = [&] {
        uitest::ProcessEvents(100);
        return ScreenAsShown();
    };
    EXPECT_TRUE(HasDefaultColormap(s.form->Widget()->winId()));
    EXPECT_TRUE(HasDefaultColormap(inner->Widget()->winId()));
    QImage shot;
    // Painting may arrive late, so the screen is read again until the pixel is yellow or the wait
    // runs out. The last picture stays in shot for the message and the screenshot.
    EXPECT_TRUE(uitest::WaitFor([&] { shot = grabScreen(); return PixelAt(shot, 180, 180) == clYellow; }, 10000))
            << "the inner window shows " << std::hex << PixelAt(shot, 180, 180);
    uitest::SaveScreenshot(shot, "window_inside_another_real_window");
    // Freed before the menu opens at 150,200, a point this window would otherwise cover.
    inner->Free();

    // A popup menu over the form: its rows are painted, not left black.
    TPopupMenu menu(nullptr);
    for (const char* caption : {"Первая строка", "Вторая строка", "Третья строка"}) {
        auto* item = new TMenuItem(&menu);
        item->SetCaption(W(caption));
        menu.Items()->Add(item);
    }
    int black = 0, total = 0;
    // Stays empty if the timer finds no popup, which the ASSERT after Popup() reports.
    QRect at;
    bool popupColormap = false;
    QTimer::singleShot(0, [&] {
        QWidget* popup = QApplication::activePopupWidget();
        if (popup) {
            at = popup->geometry();
            popupColormap = HasDefaultColormap(popup->winId());
            QImage img;
            uitest::WaitFor([&] {
                img = grabScreen();
                // Counts start again on each try, so the final check judges the last picture only.
                black = total = 0;
                // Samples every third pixel, two in from the edges: a menu from y = 200 to 259
                // gives rows 202, 205 and so on to 256, 19 in all.
                for (int y = at.top() + 2; y < at.bottom() - 2; y += 3)
                    for (int x = at.left() + 2; x < at.right() - 2; x += 3) {
                        ++total;
                        black += PixelAt(img, x, y) == clBlack;
                    }
                // Some black is expected from the text, so the menu passes when less than half is
                // black: of 500 samples, 249 pass and 250 do not.
                return total > 0 && black * 2 < total;
            }, 10000);
            uitest::SaveScreenshot(img, "popup_menu_over_a_form_real_window");
        }
        // Outside the if, so the menu is closed even when no popup widget was found.
        menu.CloseMenu();
    });
    menu.Popup(150, 200);
    ASSERT_FALSE(at.isEmpty()) << "no popup menu was open";
    EXPECT_TRUE(popupColormap);
    EXPECT_TRUE(s.form->Widget()->geometry().contains(at)) << "the menu lies wholly over the form";
    EXPECT_LT(black * 2, total) << black << " of " << total << " sampled pixels of the menu are black";
    s.form->Free();
}

}  // namespace
