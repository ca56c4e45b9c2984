// The split button: hit test, clicks on either part, the menu, theme
// changes and the pressed look.

#include "platform/ui/tests/ui_harness.h"

#include "controls/WTSplitButton.h"
#include "platform/core/cp1251.h"
#include "platform/ui/themes.h"

using uitest::PixelAt;

namespace {

// Clicks and renders a TWTSplitButton on a small form, then compares event counts, part states,
// widths and single pixels with fixed values. MakeSplit builds the form, the button and its menu,
// and the handlers it installs count into the struct it returns. An open menu runs inside the
// click that opened it, so a test queues its closing and any checks on the open state before it
// clicks. Visual styles are a setting shared by the tests, so teardown switches them off again.
class WTSplitButtonTest : public uitest::UiTest {
protected:
    void TearDown() override
    {
        // Teardown also runs when an ASSERT has left a test early, so a test that stopped with
        // styles on cannot change the next one.
        SetVisualStyles(false);
        uitest::UiTest::TearDown();
    }
};

struct SplitForm {
    TForm* form = nullptr;
    TWTSplitButton* button = nullptr;
    TPopupMenu* menu = nullptr;
    int clicks = 0;
    int popups = 0;
};

// The result sits on the heap because both handlers keep addresses of its counters, which must
// stay put while the form lives. The struct frees nothing itself, so each test ends with Free on
// the form.
std::unique_ptr<SplitForm> MakeSplit(int width = 80)
{
    auto s = std::make_unique<SplitForm>();
    Mouse->SetCursorPos({0, 0});  // away from where the button will be
    s->form = NewForm<TForm>(nullptr);
    s->form->SetBounds(200, 200, 300, 120);
    s->button = new TWTSplitButton(s->form);
    s->button->SetParent(s->form);
    s->button->SetBounds(20, 20, width, 24);
    s->button->SetCaption(W("Создать"));
    // The plus sign turns the lambda into a plain function pointer, and the counter's address
    // comes back as its first argument.
    s->button->OnClick = TNotifyEvent(&s->clicks, +[](int* n, TObject*) { ++*n; });
    s->menu = new TPopupMenu(s->form);
    auto* item = new TMenuItem(s->menu);
    item->SetCaption(W("Заметку"));
    s->menu->Items()->Add(item);
    s->menu->OnPopup = TNotifyEvent(&s->popups, +[](int* n, TObject*) { ++*n; });
    s->button->SetDropDownMenu(s->menu);
    s->form->Show();
    uitest::ProcessEvents();
    return s;
}

// Closes the menu as soon as it is open, after running `inside`.
void CloseWhenOpen(TPopupMenu* menu, std::function<void()> inside = nullptr)
{
    // The zero timer fires once an event loop runs, and that is the menu's own loop when this is
    // called just before the click. Both values are captured by copy because this function has
    // returned by then. Whatever `inside` refers to must still exist at that moment.
    QTimer::singleShot(0, [menu, inside] {
        if (inside)
            inside();
        menu->CloseMenu();
    });
}

TEST_F(WTSplitButtonTest, HitTestLeavesTheColumnBetweenThePartsToNeither)
{
    auto s = MakeSplit(60);
    TWTSplitButton* b = s->button;
    ASSERT_EQ(b->GetDropDownWidth(), 13);
    struct Row {
        int x, y;
        bool mainIsDropDown;
        int part;
    };
    // At width 60 the 13 pixel strip starts at 47, so the main part covers 0 to 45 and column 46
    // belongs to neither. The points at x = 60 and y = 24 lie just outside, as the right and
    // bottom edges are exclusive. With the main part as drop-down, x = 10 changes its answer but
    // the gap column does not.
    const Row rows[] = {
        {0, 0, false, kSplitPartMain},      {45, 23, false, kSplitPartMain},
        {46, 10, false, kSplitPartNone},    {47, 10, false, kSplitPartDropDown},
        {59, 10, false, kSplitPartDropDown}, {60, 10, false, kSplitPartNone},
        {10, 24, false, kSplitPartNone},    {-1, 10, false, kSplitPartNone},
        {10, 10, true, kSplitPartDropDown}, {46, 10, true, kSplitPartNone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.x) + "," + std::to_string(row.y));
        b->SetMainPartIsDropDown(row.mainIsDropDown);
        EXPECT_EQ(b->HitTest(row.x, row.y), row.part);
    }
    s->form->Free();
}

TEST_F(WTSplitButtonTest, ArrowOpensTheMenuBelowSunkenMainFiresOnClick)
{
    auto s = MakeSplit();
    TWTSplitButton* b = s->button;
    QRect at;
    QImage open;
    // Both locals are filled while the click below is still waiting in the menu. Once it returns
    // the menu is closed, and neither the place nor the sunken look could be read any more.
    CloseWhenOpen(s->menu, [&] {
        at = s->menu->OpenMenu()->geometry();
        open = uitest::Render(b);
    });
    uitest::Click(b, {75, 10});
    EXPECT_EQ(s->popups, 1);
    EXPECT_EQ(s->clicks, 0);
    // The client point (0, 24) is the first row below the button, so the menu touches the lower
    // edge without covering it.
    const TPoint bottomLeft = b->ClientToScreen({0, b->Height()});
    EXPECT_EQ(at.topLeft(), QPoint(bottomLeft.X, bottomLeft.Y));
    // Both parts sunk while the menu is open: a sunken edge is dark at
    // the left and top.
    EXPECT_EQ(PixelAt(open, 80 - 13, 10), ColorToRGB(clBtnShadow)) << "arrow strip";
    EXPECT_EQ(PixelAt(open, 0, 10), ColorToRGB(clBtnShadow)) << "main part";
    uitest::SaveScreenshot(open, "wt_split_button_arrow_pressed");
    // Afterwards the button is idle again.
    EXPECT_EQ(b->PressedPart(), kSplitPartNone);
    EXPECT_FALSE(b->MenuShowing());

    // In a button 80 wide the strip starts at 67, so x = 10 hits the main part. The popup count
    // has to stay at 1.
    uitest::Click(b, {10, 10});
    EXPECT_EQ(s->clicks, 1);
    EXPECT_EQ(s->popups, 1);
    s->form->Free();
}

TEST_F(WTSplitButtonTest, PressOnMainReleaseOnArrowFiresNothingAndStaysHot)
{
    auto s = MakeSplit();
    TWTSplitButton* b = s->button;
    QWidget* w = b->Widget();
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(b->PressedPart(), kSplitPartMain);
    // The pointer goes to the release point as well, so that the hover state after the release
    // agrees with the event's position.
    Mouse->SetCursorPos(b->ClientToScreen({75, 10}));
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(75, 10));
    EXPECT_EQ(s->clicks, 0);
    EXPECT_EQ(s->popups, 0);
    EXPECT_TRUE(b->Hot());
    EXPECT_EQ(b->PressedPart(), kSplitPartNone);
    s->form->Free();
}

TEST_F(WTSplitButtonTest, MainPartIsDropDownOpensTheMenuFromAnywhere)
{
    auto s = MakeSplit();
    s->button->SetMainPartIsDropDown(true);
    CloseWhenOpen(s->menu);
    uitest::Click(s->button, {10, 10});
    EXPECT_EQ(s->popups, 1);
    EXPECT_EQ(s->clicks, 0);
    s->form->Free();
}

TEST_F(WTSplitButtonTest, PressingTheArrowWhileTheMenuIsOpenDoesNotReopenIt)
{
    auto s = MakeSplit();
    TWTSplitButton* b = s->button;
    QWidget* w = b->Widget();
    // The press that closes the menu reaches the button while the menu
    // still runs (the window system hands it on after closing the popup).
    bool pressSeen = false;
    // This runs inside the click further down: the menu opens, the press arrives, the pressed part
    // is noted, and then the menu closes. The locals are captured by reference, which works
    // because that click does not return before then.
    QTimer::singleShot(0, [&] {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(75, 10),
                          w->mapToGlobal(QPointF(75, 10)), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(w, &press);
        pressSeen = b->PressedPart() == kSplitPartDropDown;
        s->menu->CloseMenu();
    });
    uitest::Click(b, {75, 10});
    // Both conditions must hold before going on. Without an open menu and a press seen during it,
    // the release below would prove nothing.
    ASSERT_EQ(s->popups, 1);
    ASSERT_TRUE(pressSeen);
    CloseWhenOpen(s->menu);  // should it open again, the test still ends
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(75, 10));
    EXPECT_EQ(s->popups, 1) << "the closing press does not open it again";
    EXPECT_EQ(s->clicks, 0);
    // The next click opens it.
    CloseWhenOpen(s->menu);
    uitest::Click(b, {75, 10});
    EXPECT_EQ(s->popups, 2);
    s->form->Free();
}

TEST_F(WTSplitButtonTest, ThemeChangeRemeasuresTheArrowAndResizes)
{
    auto s = MakeSplit();
    TWTSplitButton* b = s->button;
    b->SetAutoWidth(true);
    // Measured with styles off, this width is the base for both later comparisons.
    const int classic = b->Width();
    EXPECT_EQ(b->GetDropDownWidth(), 13);
    SetVisualStyles(true);
    TSize themed;
    TRect r = Rect(0, 0, b->Width(), b->Height());
    ASSERT_TRUE(GetThemePartSize(OpenThemeData(kThemeToolBar), TP_SPLITBUTTONDROPDOWN, TS_NORMAL,
                                 &r, TS_TRUE, themed));
    // The strip takes the theme's width but does not go below 13. A themed part of 13 or less
    // would leave nothing to observe, hence the ASSERT that follows.
    const int want = std::max(13, int(themed.cx));
    ASSERT_GT(want, 13) << "the style's arrow part is wider than the classic strip";
    EXPECT_EQ(b->GetDropDownWidth(), want);
    // Just the strip's share changes: a themed part 17 wide would make the button 4 pixels wider.
    EXPECT_EQ(b->Width(), classic - 13 + want);
    SetVisualStyles(false);
    EXPECT_EQ(b->GetDropDownWidth(), 13);
    EXPECT_EQ(b->Width(), classic);
    s->form->Free();
}

TEST_F(WTSplitButtonTest, DroppedDownDrawsBothPartsPressedUntilOff)
{
    auto s = MakeSplit();
    TWTSplitButton* b = s->button;
    QImage img = uitest::Render(b);
    EXPECT_EQ(PixelAt(img, 0, 10), ColorToRGB(clBtnFace)) << "idle: flat";
    // This gives the pressed look without a mouse press or an open menu, so it lasts until it is
    // switched off.
    b->SetDroppedDown(true);
    img = uitest::Render(b);
    EXPECT_EQ(PixelAt(img, 0, 10), ColorToRGB(clBtnShadow));
    EXPECT_EQ(PixelAt(img, 80 - 13, 10), ColorToRGB(clBtnShadow));
    EXPECT_EQ(PixelAt(img, 79, 10), ColorToRGB(clBtnHighlight)) << "sunken: light right edge";
    b->SetDroppedDown(false);
    img = uitest::Render(b);
    EXPECT_EQ(PixelAt(img, 0, 10), ColorToRGB(clBtnFace));
    s->form->Free();
}

TEST_F(WTSplitButtonTest, ScreenshotsOfTheMainStates)
{
    for (bool styles : {false, true}) {
        SetVisualStyles(styles);
        TForm* f = NewForm<TForm>(nullptr);
        f->SetBounds(0, 0, 480, 50);
        auto* images = new TImageList(f);
        QImage pic(16, 16, QImage::Format_ARGB32);
        pic.fill(Qt::darkGreen);
        images->AddImage(pic);
        const char* captions[] = {"Создать", "Не в Сети", "Открыт", "Недоступна", "С картинкой"};
        int left = 4;
        TWTSplitButton* buttons[5];
        for (int i = 0; i < 5; ++i) {
            auto* b = new TWTSplitButton(f);
            b->SetParent(f);
            b->SetTop(12);
            b->SetHeight(24);
            b->SetCaption(W(captions[i]));
            if (i == 4) {
                b->SetImages(images);
                b->SetImageIndex(0);
            }
            // Caption and image are set first so that the fitted width can include them. The next
            // button's left edge is then computed from that width plus a gap of 6.
            b->SetAutoWidth(true);
            b->SetLeft(left);
            left += b->Width() + 6;
            buttons[i] = b;
        }
        f->Show();
        // The message gives the second button its hover look without moving the pointer. The
        // matching leave message is sent before the form is freed.
        buttons[1]->Perform(CM_MOUSEENTER);
        buttons[2]->SetDroppedDown(true);
        buttons[3]->SetEnabled(false);
        uitest::ProcessEvents();
        uitest::SaveScreenshot(uitest::Render(f),
                               styles ? "wt_split_buttons_styled" : "wt_split_buttons");
        for (TWTSplitButton* b : buttons)
            EXPECT_EQ(b->Width(), b->GetAutoWidth());
        buttons[1]->Perform(CM_MOUSELEAVE);
        f->Free();
    }
}

}  // namespace
