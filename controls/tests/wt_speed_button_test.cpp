// The client's tool-bar button: automatic width, pictures by state, frames,
// the drop-down menu, free group indexes and hot tracking.

#include "platform/ui/tests/ui_harness.h"

#include "controls/DrawFunctions.h"
#include "controls/WTSpeedButton.h"
#include "platform/core/cp1251.h"

using uitest::PixelAt;

namespace {

// Puts TWTSpeedButton controls on a small form and checks their widths, single pixels of the
// rendered picture, menu placement, group indexes and hot tracking. MakeBar creates the form and a
// four-picture image list, and Bar::add places buttons that the form owns, so a test ends by
// freeing the form. Pixel checks rely on the fixed button height and on classic drawing. Visual
// styles are a setting shared by all tests, so it is switched off again after each one.
class WTSpeedButtonTest : public uitest::UiTest {
protected:
    void TearDown() override
    {
        // The screenshot test ends with styles on, and a styled frame would break the edge colours
        // that other tests compare.
        SetVisualStyles(false);
        uitest::UiTest::TearDown();
    }
};

QImage Solid(QColor c, bool centreOnly = false)
{
    // The alpha channel is needed for the overlay: outside its 4 by 4 centre, pixels 6 to 9 each
    // way, the picture below must show through.
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(centreOnly ? QColor(Qt::transparent) : c);
    if (centreOnly)
        for (int y = 6; y < 10; ++y)
            for (int x = 6; x < 10; ++x)
                img.setPixelColor(x, y, c);
    return img;
}

// Images: 0 red (normal), 1 blue (down), 2 green (disabled), 3 yellow
// centre (overlay).
struct Bar {
    TForm* form = nullptr;
    TImageList* images = nullptr;
    TWTSpeedButton* add(const std::string& caption, int left, int width = 70)
    {
        // The form is owner and parent at once: as owner it frees the button, and as parent it
        // makes the buttons siblings, which the group index search depends on.
        auto* b = new TWTSpeedButton(form);
        b->SetParent(form);
        // Top 8 and height 26 are the same for all buttons, so the middle row of a rendered button
        // is 13.
        b->SetBounds(left, 8, width, 26);
        b->SetCaption(caption);
        return b;
    }
};

Bar MakeBar(int width = 520)
{
    Bar s;
    // Created without an owner, so the test must free it. Bar itself holds only plain pointers and
    // can be copied out.
    s.form = NewForm<TForm>(nullptr);
    s.form->SetBounds(120, 120, width, 90);
    s.images = new TImageList(s.form);
    // The order of adding gives the indexes, so a picture inserted here would shift the ones the
    // tests name.
    s.images->AddImage(Solid(Qt::red));
    s.images->AddImage(Solid(Qt::blue));
    s.images->AddImage(Solid(Qt::green));
    s.images->AddImage(Solid(Qt::yellow, true));
    s.form->Show();
    return s;
}

TEST_F(WTSpeedButtonTest, AutoWidthFollowsTheContent)
{
    Bar s = MakeBar();
    TRect r;
    TSize caption;
    TFont font;
    // The expected widths build on the measured caption, not on fixed numbers, because the text
    // width depends on the installed font.
    MeasureText(W("Удалить"), &font, r, caption, DT_SINGLELINE);
    ASSERT_GT(caption.cx, 0);
    struct Row {
        const char* name;
        bool flat;
        // An image of -1 means no picture, and a margin of -1 means none is set, so it adds
        // nothing to the width.
        int image, spacing, margin;
        bool dropMark;
        int addSpace;
        int want;
    };
    // For a caption 40 pixels wide the rows give 43, 45, 69, 75 and 75. The picture row is 40 + 1
    // + 16 + 8 + 2 + 2, where 8 is twice the spacing. A margin of 3 adds 6 to that, once for each
    // side. The drop mark brings its 13-pixel strip and then the 19 extra pixels.
    const Row rows[] = {
        {"flat", true, -1, 4, -1, false, 0, caption.cx + 1 + 2},
        {"not flat: two more", false, -1, 4, -1, false, 0, caption.cx + 3 + 2},
        {"image with caption", true, 0, 4, -1, false, 0, caption.cx + 1 + 16 + 2 * 4 + 2 + 2},
        {"margins", true, 0, 4, 3, false, 0, caption.cx + 1 + 16 + 6 + 10 + 2},
        {"drop mark and extra space", true, -1, 4, -1, true, 19, caption.cx + 1 + 13 + 19 + 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TWTSpeedButton* b = s.add(W("Удалить"), 4);
        b->SetImages(s.images);
        b->SetFlat(row.flat);
        b->SetImageIndex(row.image);
        b->SetSpacing(row.spacing);
        b->SetMargin(row.margin);
        b->SetShowDropMark(row.dropMark);
        b->SetAdjustAddSpace(row.addSpace);
        b->SetAutoWidth(true);
        EXPECT_EQ(b->Width(), row.want);
        // The rows share one form and one place, so each button goes before the next is added.
        delete b;
    }
    // The width follows a caption change; a hidden caption is not measured.
    TWTSpeedButton* b = s.add("", 4);
    b->SetFlat(true);
    b->SetAutoWidth(true);
    // A flat button without content keeps just the fixed part, 1 + 2. Hiding the caption below
    // brings it back to the same 3.
    EXPECT_EQ(b->Width(), 3);
    b->SetCaption(W("Удалить"));
    EXPECT_EQ(b->Width(), caption.cx + 3);
    b->SetShowCaption(false);
    EXPECT_EQ(b->Width(), 3);
    s.form->Free();
}

TEST_F(WTSpeedButtonTest, PictureByState)
{
    Bar s = MakeBar();
    struct Row {
        const char* name;
        bool enabled, down;
        int disabledIndex, downIndex;
        bool greyed;
        TColor want;  // the picture's colour when not greyed
    };
    // clLime is the full green of Qt::green. The clNone of the greyed row is never compared, as
    // that row is checked for grey instead.
    const Row rows[] = {
        {"normal", true, false, 2, 1, false, clRed},
        {"disabled with its own picture: in colour", false, false, 2, 1, false, clLime},
        {"disabled without: normal picture greyed", false, false, -1, 1, true, clNone},
        {"down with a down picture", true, true, 2, 1, false, clBlue},
        {"down without one", true, true, 2, -1, false, clRed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TWTSpeedButton* b = s.add("", 4, 40);
        b->SetImages(s.images);
        b->SetImageIndex(0);
        b->SetDisabledImageIndex(row.disabledIndex);
        b->SetDownImageIndex(row.downIndex);
        // In the VCL a speed button with group index 0 cannot stay down, so the group has to be
        // set before SetDown.
        b->SetGroupIndex(7);
        b->SetDown(row.down);
        b->SetEnabled(row.enabled);
        QImage img = uitest::Render(b);
        // The picture is centred: (40 - 6 - 16) / 2 from the face's edge.
        const int x = 20 + (row.down ? 1 : 0), y = 13 + (row.down ? 1 : 0);
        // The point is the middle of the 40 by 26 button. A pressed button draws its picture one
        // pixel further right and down, so the point moves along.
        const TColor got = PixelAt(img, x, y);
        if (row.greyed) {
            EXPECT_EQ(GetRValue(got), GetGValue(got));
            EXPECT_EQ(GetGValue(got), GetBValue(got));
            // The face colour may be grey itself, so equal channels alone would also pass for a
            // button with no picture drawn.
            EXPECT_NE(got, ColorToRGB(clBtnFace));
        } else {
            EXPECT_EQ(got, row.want);
        }
        delete b;
    }
    // The overlay goes over the picture at the same place.
    TWTSpeedButton* b = s.add("", 4, 40);
    b->SetImages(s.images);
    b->SetImageIndex(0);
    b->SetOverlayImageIndex(3);
    QImage img = uitest::Render(b);
    // The picture covers 12 to 27 across and 5 to 20 down, and the overlay's square 18 to 21 and
    // 11 to 14. So (20, 13) shows the overlay, while (14, 7) is picture only.
    EXPECT_EQ(PixelAt(img, 20, 13), clYellow);
    EXPECT_EQ(PixelAt(img, 14, 7), clRed);
    s.form->Free();
}

TEST_F(WTSpeedButtonTest, DownPictureRepaintsOnlyADownButton)
{
    Bar s = MakeBar();
    int paints = 0;
    TWTSpeedButton* b = s.add("", 4, 40);
    // A lambda without captures converts to a plain function pointer, so the counter travels as
    // the event's data pointer.
    b->OnAfterPaint = TNotifyEvent(&paints, +[](int* n, TObject*) { ++*n; });
    b->SetImages(s.images);
    b->SetImageIndex(0);
    b->SetGroupIndex(3);
    uitest::ProcessEvents();
    uitest::Render(b);
    // Paints still pending from the setup have run by now, so any later increase comes from the
    // next change.
    const int before = paints;
    b->SetDownImageIndex(1);
    uitest::ProcessEvents();
    EXPECT_EQ(paints, before) << "an up button is not repainted";
    b->SetDown(true);
    uitest::ProcessEvents();
    // Going down repaints the button by itself, so a new starting count is taken before the
    // picture changes.
    const int down = paints;
    b->SetDownImageIndex(2);
    uitest::ProcessEvents();
    // Greater, not one more: how many paints a change causes is left open.
    EXPECT_GT(paints, down);
    s.form->Free();
}

TEST_F(WTSpeedButtonTest, ShowBorderMakesItFlatWithTheRaisedEdge)
{
    Bar s = MakeBar();
    TWTSpeedButton* b = s.add("A", 4, 40);
    EXPECT_FALSE(b->Flat());
    QImage img = uitest::Render(b);
    // The push frame has two rings, so its highlight is read at column 1. The flat edge below is a
    // single line at column 0.
    EXPECT_EQ(PixelAt(img, 1, 10), ColorToRGB(clBtnHighlight)) << "push frame's inner ring";
    b->SetShowBorder(true);
    EXPECT_TRUE(b->Flat());
    img = uitest::Render(b);
    EXPECT_EQ(PixelAt(img, 0, 10), ColorToRGB(clBtnHighlight)) << "raised edge, no mouse";
    // Column 39 is the last of the 40, where a raised edge has its shadow.
    EXPECT_EQ(PixelAt(img, 39, 10), ColorToRGB(clBtnShadow));
    // Turning the border off does not undo the flat look that turning it on brought, so no push
    // frame returns.
    b->SetShowBorder(false);
    img = uitest::Render(b);
    EXPECT_EQ(PixelAt(img, 0, 10), ColorToRGB(clBtnFace)) << "flat and no mouse: no edge";
    s.form->Free();
}

TEST_F(WTSpeedButtonTest, DropDownMenuOpensBelowAlignedRightWithoutOnClick)
{
    Bar s = MakeBar();
    TWTSpeedButton* b = s.add(W("Меню"), 200, 80);
    b->SetShowDropMark(true);
    auto* menu = new TExPopupMenu(s.form);
    menu->SetAlignment(paRight);
    auto* item = new TMenuItem(menu);
    item->SetCaption(W("Пункт"));
    menu->Items()->Add(item);
    b->SetDropDownMenu(menu);
    int clicks = 0;
    b->OnClick = TNotifyEvent(&clicks, +[](int* n, TObject*) { ++*n; });
    QRect geometry;
    bool showingInside = false;
    TComponent* popupComponent = nullptr;
    // The click below does not return while the menu is open, so the checks are queued beforehand
    // and run from the menu's own event loop. They must also close the menu, or the click would
    // never end. The captured locals are still alive then, because the test is waiting inside the
    // click.
    QTimer::singleShot(0, [&] {
        QMenu* qm = menu->OpenMenu();
        ASSERT_NE(qm, nullptr);
        geometry = qm->geometry();
        showingInside = b->MenuShowing();
        popupComponent = menu->PopupComponent();
        menu->CloseMenu();
    });
    uitest::Click(b, {10, 10});
    // With a menu attached the press goes to the menu, and OnClick is not raised at all.
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(showingInside);
    EXPECT_FALSE(b->MenuShowing());
    EXPECT_EQ(popupComponent, b);
    const TPoint bottomRight = b->ClientToScreen({b->Width(), b->Height()});
    // Position plus width is used because QRect::right() is one less than the real edge.
    EXPECT_EQ(geometry.x() + geometry.width(), bottomRight.X);
    EXPECT_EQ(geometry.y(), bottomRight.Y);
    // The mark sits in the 13-pixel strip, moved 2 left, in the font colour.
    QImage img = uitest::Render(b);
    // For the width of 80 this is columns 63 to 76, just 13 wide, with 2 pixels left free at the
    // top and bottom.
    const TRect strip = Rect(80 - 2 - 13 - 2, 2, 80 - 2 - 2, 24);
    const TRect mark = CenterSizeInRect(strip, 4, 2);
    EXPECT_EQ(PixelAt(img, mark.Left + 2, mark.Top), clBlack);
    // Detaching the menu leaves the drop mark on, which shows that the menu and not the mark
    // decides who gets the click.
    b->SetDropDownMenu(nullptr);
    uitest::Click(b, {10, 10});
    EXPECT_EQ(clicks, 1) << "without a menu the click is the button's";
    s.form->Free();
}

TEST_F(WTSpeedButtonTest, FreeGroupIndexSkipsThoseOfSiblings)
{
    Bar s = MakeBar();
    s.add("", 4)->SetGroupIndex(1);
    s.add("", 80)->SetGroupIndex(2);
    TWTSpeedButton* b = s.add("", 160);
    // The search starts at the given number and goes up: 1 and 2 belong to siblings, so 3 is the
    // first free one.
    b->SetFreeGroupIndex(1);
    EXPECT_EQ(b->GroupIndex(), 3);
    b->SetFreeGroupIndex(0);
    EXPECT_EQ(b->GroupIndex(), 3) << "0 always counts as used; its own index is free";
    // Nobody uses 5, so it is taken as it is.
    b->SetFreeGroupIndex(5);
    EXPECT_EQ(b->GroupIndex(), 5);
    // Never added to the form, so there are no siblings to search and the index keeps its starting
    // value of 0.
    TWTSpeedButton orphan;
    orphan.SetFreeGroupIndex(4);
    EXPECT_EQ(orphan.GroupIndex(), 0) << "nothing without a parent";
    s.form->Free();
}

TEST_F(WTSpeedButtonTest, HotButtonIsTrackedAndLosesItsLookWhenLeft)
{
    Bar s = MakeBar();
    TWTSpeedButton* b = s.add("Hot", 4, 50);
    b->SetFlat(true);
    // The enter message is sent by hand, without a real pointer move, and is enough to make the
    // button hot.
    b->Perform(CM_MOUSEENTER);
    ASSERT_NE(GraphicControlManager(), nullptr);
    EXPECT_EQ(GraphicControlManager()->HotControl(), b);
    EXPECT_EQ(PixelAt(uitest::Render(b), 0, 10), ColorToRGB(clBtnHighlight));
    // The form starts at (120, 120), so the corner of the screen is outside the button. No leave
    // message is sent here: the tracking has to notice the move itself, which takes time, hence
    // the wait.
    Mouse->SetCursorPos({0, 0});
    ASSERT_TRUE(uitest::WaitFor([&] { return !b->MouseInControl(); }, 2000));
    // The manager must let go of the button as well, not just the button drop its look.
    EXPECT_EQ(GraphicControlManager()->HotControl(), nullptr);
    EXPECT_EQ(PixelAt(uitest::Render(b), 0, 10), ColorToRGB(clBtnFace));
    s.form->Free();
}

TEST_F(WTSpeedButtonTest, ScreenshotsOfTheMainStates)
{
    for (bool styles : {false, true}) {
        SetVisualStyles(styles);
        Bar s = MakeBar(560);
        // The menu stays empty, as the button is only drawn here and never clicked.
        auto* menu = new TExPopupMenu(s.form);
        TWTSpeedButton* normal = s.add(W("Обычная"), 4, 80);
        normal->SetFlat(true);
        normal->SetImages(s.images);
        normal->SetImageIndex(0);
        TWTSpeedButton* hot = s.add(W("Под мышью"), 88, 96);
        hot->SetFlat(true);
        hot->SetImages(s.images);
        hot->SetImageIndex(0);
        TWTSpeedButton* down = s.add(W("Нажата"), 188, 80);
        down->SetGroupIndex(1);
        down->SetDown(true);
        TWTSpeedButton* off = s.add(W("Недоступна"), 272, 96);
        off->SetImages(s.images);
        off->SetImageIndex(0);
        off->SetEnabled(false);
        TWTSpeedButton* drop = s.add(W("Создать"), 372, 90);
        drop->SetShowDropMark(true);
        drop->SetDropDownMenu(menu);
        drop->SetShowBorder(true);
        drop->SetAutoWidth(true);
        TWTSpeedButton* right = s.add(W("Справа"), 4, 90);
        // Sits in a second row, so it takes no part in the side-by-side placing below.
        right->SetTop(44);
        right->SetLayout(blGlyphRight);
        right->SetImages(s.images);
        right->SetImageIndex(1);
        right->SetAutoWidth(true);
        // Each as wide as its content, side by side.
        int left = 4;
        // The widths given above are only starting values. Each button gets its automatic width
        // first, because the next one's left edge is reckoned from it with a gap of 4.
        for (TWTSpeedButton* b : {normal, hot, down, off, drop}) {
            b->SetAutoWidth(true);
            b->SetLeft(left);
            left += b->Width() + 4;
        }
        hot->Perform(CM_MOUSEENTER);
        uitest::ProcessEvents();
        QImage img = uitest::Render(s.form);
        // The two passes save under different names, so the styled picture does not overwrite the
        // classic one.
        uitest::SaveScreenshot(img, styles ? "wt_speed_buttons_styled" : "wt_speed_buttons");
        // Every caption fits: automatic widths are at least the content.
        for (TWTSpeedButton* b : {drop, right})
            EXPECT_EQ(b->Width(), b->GetButtonAutoWidth());
        // Ends the hot state begun above before the form and its buttons are freed.
        hot->Perform(CM_MOUSELEAVE);
        s.form->Free();
    }
}

}  // namespace
