// The flat tab bar: placement and scrolling, selection after removal,
// hiding and disabling, the close box, pixels.

#include "platform/ui/tests/ui_harness.h"

#include "controls/WTTabControl.h"
#include "platform/core/cp1251.h"

using uitest::PixelAt;

namespace {

// Checks where a TWTTabBar puts its tabs and scroll buttons, which tab it selects when one goes
// away, and how its close boxes, colours and hints behave. Make builds a form with a bar and
// numbered tabs, and can force tab widths so that positions can be worked out by hand. Tests ask
// the bar for rectangles, click or sample pixels at those places, and compare the selection by tab
// pointer. Each fixture is released with Free once its test or table row is done.
class WTTabBarTest : public uitest::UiTest {};

struct Fixture {
    TForm* form = nullptr;
    TWTTabBar* bar = nullptr;
    std::vector<TWTTabBarItem*> tabs;
    std::vector<int> widths;  // forced widths (OnTabWidth), empty: measured
    int closed = 0;
};

// The fixture is allocated because the handlers keep its address for as long as the bar lives. The
// widths are stored before the first tab is added, since the width handler reads them.
Fixture* Make(int width, int count, std::vector<int> widths = {})
{
    auto* f = new Fixture;
    f->widths = std::move(widths);
    f->form = NewForm<TForm>(nullptr);
    f->form->SetBounds(100, 100, width, 80);
    f->bar = new TWTTabBar(f->form);
    f->bar->SetParent(f->form);
    if (!f->widths.empty())
        f->bar->OnTabWidth = TWTTabSizeEvent(f, +[](Fixture* s, TObject*, TWTTabBarItem* t, int& size, int) {
            // The index wraps around the list, so a single entry such as {80} gives every tab the
            // same width.
            size = s->widths[size_t(t->Index()) % s->widths.size()];
        });
    f->bar->OnTabClosed = TWTTabBarItemEvent(f, +[](Fixture* s, TObject*, TWTTabBarItem*) { ++s->closed; });
    for (int i = 0; i < count; ++i)
        f->tabs.push_back(f->bar->AddTab(W("Стол ") + std::to_string(i + 1)));
    f->form->Show();
    return f;
}

void Free(Fixture* f)
{
    // The form goes first because the bar's handlers still point at the fixture until the bar is
    // destroyed.
    f->form->Free();
    delete f;
}

void Press(TControl* c, TPoint p) { QTest::mousePress(c->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(p.X, p.Y)); }
void Release(TControl* c, TPoint p) { QTest::mouseRelease(c->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(p.X, p.Y)); }

}  // namespace

TEST_F(WTTabBarTest, PlacementAndScrolling)
{
    // All fit: no buttons, tabs from the margin with a one-pixel divider.
    Fixture* f = Make(400, 4, {22, 82, 82, 82});
    f->bar->Layout();
    EXPECT_EQ(f->bar->ScrollLeftButton(), nullptr);
    // The first tab starts at the margin of 6, and each next one after the width plus one pixel: 6
    // + 22 + 1 = 29, 29 + 82 + 1 = 112, 112 + 82 + 1 = 195.
    const int lefts[] = {6, 29, 112, 195};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(f->bar->TabRect(f->tabs[size_t(i)]).Left, lefts[i]) << i;
    EXPECT_EQ(f->bar->TabRect(f->tabs[0]).Bottom, f->bar->ClientHeight());
    Free(f);

    // Too narrow: buttons at the right end; selecting the last tab scrolls
    // tabs out, and the first shown one starts at 0.
    f = Make(200, 4, {22, 82, 82, 82});
    // The four tabs need 268 pixels before margin and dividers, more than the form's 200. The
    // ASSERT guards the button pointers used from here on.
    ASSERT_NE(f->bar->ScrollLeftButton(), nullptr);
    EXPECT_EQ(f->bar->ScrollRightButton()->BoundsRect(), TRect(186, 9, 198, 21));
    EXPECT_EQ(f->bar->UsableWidth(), 172);
    EXPECT_FALSE(f->bar->ScrollLeftButton()->Enabled());
    EXPECT_TRUE(f->bar->ScrollRightButton()->Enabled());
    // Tabs 2 and 3 need 82 + 1 + 82 = 165 pixels and fit into the usable 172. Tab 1 as well would
    // make 248, so tab 2 becomes the first one shown.
    f->bar->SetSelected(f->tabs[3]);
    EXPECT_EQ(f->bar->FirstShownTab(), 2);
    EXPECT_EQ(f->bar->TabRect(f->tabs[2]).Left, 0);
    EXPECT_EQ(f->bar->TabRect(f->tabs[3]).Left, 83);
    EXPECT_LT(f->bar->TabRect(f->tabs[1]).Right, 0);
    EXPECT_EQ(f->bar->TabAtPos(180, 15), nullptr);  // under the buttons
    EXPECT_TRUE(f->bar->ScrollLeftButton()->Enabled());
    uitest::SaveScreenshot(uitest::Render(f->bar), "tab_bar_scrolled");
    // A click scrolls by one whole tab and does not keep the selected one in view. Tab 3 would now
    // start at 166 and run past the usable 172.
    f->bar->ScrollClick(f->bar->ScrollLeftButton());
    EXPECT_EQ(f->bar->FirstShownTab(), 1);
    EXPECT_EQ(f->bar->TabRect(f->tabs[1]).Left, 0);
    // Wide again: the buttons go and the margin comes back.
    f->form->SetWidth(500);
    EXPECT_EQ(f->bar->ScrollLeftButton(), nullptr);
    EXPECT_EQ(f->bar->FirstShownTab(), 0);
    EXPECT_EQ(f->bar->TabRect(f->tabs[0]).Left, 6);
    Free(f);
}

TEST_F(WTTabBarTest, SelectionAfterRemovalAndHiding)
{
    struct Row {
        const char* name;
        bool allowUnselected;
        int selected;
        std::function<void(Fixture*)> act;
        int want;  // index among the original tabs, -1 none
    };
    // Deleting and hiding choose differently. After a deletion the search starts from the first
    // tab, while hiding or disabling looks after the tab first and then before it. AllowUnselected
    // ends both with no selection.
    const Row rows[] = {
        {"deleted: the first visible enabled", false, 2, [](Fixture* f) { f->bar->DeleteTab(2); }, 0},
        {"deleted, first disabled: the next", false, 2,
         [](Fixture* f) { f->tabs[0]->SetEnabled(false); f->bar->DeleteTab(2); }, 1},
        {"deleted with AllowUnselected: none", true, 2, [](Fixture* f) { f->bar->DeleteTab(2); }, -1},
        {"hidden: the next after it", false, 1, [](Fixture* f) { f->tabs[1]->SetVisible(false); }, 2},
        {"disabled: the next after it", false, 1, [](Fixture* f) { f->tabs[1]->SetEnabled(false); }, 2},
        {"last hidden: the nearest before", false, 3, [](Fixture* f) { f->tabs[3]->SetVisible(false); }, 2},
        {"hidden with AllowUnselected: none", true, 1, [](Fixture* f) { f->tabs[1]->SetVisible(false); }, -1},
        {"all hidden: none", false, 0, [](Fixture* f) { for (auto* t : f->tabs) t->SetVisible(false); }, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture* f = Make(500, 4);
        EXPECT_EQ(f->bar->Selected(), f->tabs[0]);  // the first is taken at once
        // The option is set before the selection and the action, so that it is in force when the
        // selected tab goes away.
        f->bar->SetAllowUnselected(row.allowUnselected);
        f->bar->SetSelected(f->tabs[size_t(row.selected)]);
        row.act(f);
        EXPECT_EQ(f->bar->Selected(), row.want < 0 ? nullptr : f->tabs[size_t(row.want)]);
        Free(f);
    }
    // A hidden tab takes no room and cannot be hit; a disabled one cannot be selected.
    Fixture* f = Make(500, 3, {50});
    f->tabs[1]->SetVisible(false);
    // Tab 0 is 50 wide, so tab 2 moves up to 6 + 50 + 1 = 57, just where the hidden tab would have
    // started.
    EXPECT_EQ(f->bar->TabRect(f->tabs[2]).Left, 6 + 51);
    // A hidden tab still answers with a rectangle, one with -1 on all sides. Callers must not take
    // it for a real position.
    EXPECT_EQ(f->bar->TabRect(f->tabs[1]), TRect(-1, -1, -1, -1));
    EXPECT_EQ(f->bar->TabAtPos(6 + 51 + 20, 15), f->tabs[2]);
    f->tabs[2]->SetEnabled(false);
    uitest::Click(f->bar, {6 + 51 + 30, 15});
    EXPECT_EQ(f->bar->Selected(), f->tabs[0]);
    Free(f);
}

TEST_F(WTTabBarTest, CloseBox)
{
    struct Row {
        const char* name;
        bool autoFree, selectBeforeClose;
        int tab;           // clicked
        TPoint releaseAt;  // relative to the box's left-top; (-1, -1): inside
        int closed;        // OnTabClosed calls
        int count;         // tabs left
        int selected;
    };
    // In each row tab 0 is selected at the start. A press on the box of tab 1 selects it even if
    // the release outside closes nothing. With AutoFreeClosed off the event fires, but the tab
    // stays in the bar and keeps the selection.
    const Row rows[] = {
        {"released inside: hidden, the next selected, freed", true, false, 1, {3, 3}, 1, 2, 2},
        {"released outside: nothing", true, false, 1, {40, 3}, 0, 3, 1},
        {"AutoFreeClosed off: event only", false, false, 1, {3, 3}, 1, 3, 1},
        {"SelectBeforeClose: first click selects", true, true, 1, {3, 3}, 0, 3, 1},
        {"SelectBeforeClose on the selected tab: closes", true, true, 0, {3, 3}, 1, 2, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture* f = Make(500, 3, {80});
        f->bar->AutoFreeClosed = row.autoFree;
        f->bar->SelectBeforeClose = row.selectBeforeClose;
        // The expected tab is kept as a pointer because closing shifts the indices: after tab 1 is
        // freed, the former tab 2 has index 1. No row expects the tab it frees.
        TWTTabBarItem* keep = f->tabs[size_t(row.selected)];
        const TRect box = f->bar->CloseBoxRect(f->tabs[size_t(row.tab)]);
        Press(f->bar, {box.Left + 3, box.Top + 3});
        // Only rows that end in a close check the box between press and release.
        if (row.closed) {
            EXPECT_EQ(f->bar->CloseHotTab(), f->tabs[size_t(row.tab)]);
        }
        Release(f->bar, {box.Left + row.releaseAt.X, box.Top + row.releaseAt.Y});
        EXPECT_EQ(f->closed, row.closed);
        EXPECT_EQ(f->bar->TabCount(), row.count);
        EXPECT_EQ(f->bar->Selected(), keep);
        // The bar must forget the box's tab after each release, above all when that tab has just
        // been freed.
        EXPECT_EQ(f->bar->CloseHotTab(), nullptr);
        Free(f);
    }
}

TEST_F(WTTabBarTest, PixelsOfStates)
{
    // The bar only borrows this local list, so the list is declared before the fixture and taken
    // off again before the form is freed.
    TImageList images;
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    images.AddImage(red);
    Fixture* f = Make(420, 4);
    f->bar->SetImages(&images);
    f->tabs[1]->SetImageIndex(0);
    f->tabs[2]->SetModified(true);
    f->tabs[3]->SetEnabled(false);
    f->bar->SetBarColor(TWTCustomTabBar::bcTab, RGB(220, 230, 250));
    QImage img = uitest::Render(f->bar);
    const TRect sel = f->bar->TabRect(f->tabs[0]);
    // Two rows below the top edge is already the tab's own colour, while the top row itself
    // belongs to the black frame.
    EXPECT_EQ(PixelAt(img, sel.Left + 30, sel.Top + 2), RGB(220, 230, 250));
    EXPECT_EQ(PixelAt(img, sel.Left, sel.Top + 4), clBlack);  // open frame
    EXPECT_EQ(PixelAt(img, sel.Left + 30, sel.Top), clBlack);
    const TRect disabledBox = f->bar->CloseBoxRect(f->tabs[3]);
    // The frame of a disabled tab's close box is lighter than the 0x868686 expected on an enabled
    // tab.
    EXPECT_EQ(PixelAt(img, disabledBox.Left, disabledBox.Top), TColor(0xD6D6D6));
    const TRect box = f->bar->CloseBoxRect(f->tabs[1]);
    EXPECT_EQ(PixelAt(img, box.Left, box.Top), TColor(0x868686));
    EXPECT_EQ(PixelAt(img, box.Right + 1 + 4, (box.Top + box.Bottom) / 2), clRed);  // the image
    const TRect modified = f->bar->CloseBoxRect(f->tabs[2]);
    // The lowest byte of a TColor is red, so 0x0000FF is pure red here and not blue.
    EXPECT_EQ(PixelAt(img, modified.Left + 3, modified.Top + 3), TColor(0x0000FF));  // red cross
    EXPECT_EQ(PixelAt(img, modified.Left + 6, modified.Top + 5), TColor(0xFFFFFF));  // gap in the middle
    uitest::SaveScreenshot(img, "tab_bar");
    f->bar->SetImages(nullptr);
    Free(f);
}

TEST_F(WTTabBarTest, HintFollowsTheTabUnderTheMouse)
{
    Fixture* f = Make(400, 2, {80});
    f->bar->SetBarHint("bar");
    f->tabs[0]->Hint = "first";
    f->tabs[1]->Hint = "second";
    // With its own hint switched off, this tab must fall back to the bar's text and not show
    // "second".
    f->tabs[1]->ShowHint = false;
    struct Row {
        int x;
        const char* want;
    };
    // Tab 0 covers 6 to 85 and tab 1 starts at 87, so x = 107 is on tab 1 and 300 is past both.
    // The last step goes back to tab 0 to show that its hint returns after the bar's.
    for (Row row : {Row{20, "first"}, Row{6 + 81 + 20, "bar"}, Row{300, "bar"}, Row{30, "first"}}) {
        SCOPED_TRACE(row.x);
        QTest::mouseMove(f->bar->Widget(), QPoint(row.x, 15));
        uitest::ProcessEvents();
        EXPECT_EQ(f->bar->Hint(), row.want);
    }
    Free(f);
}
