// The tab strip: selection on adding and closing, close marks, scrolling
// and the user's scroll, multi-line rows, dragging tabs, widths, pixels.

#include "platform/ui/tests/ui_harness.h"

#include "controls/WTTabs.h"
#include "platform/core/cp1251.h"

using uitest::PixelAt;

namespace {

// Drives a tab strip through adding, closing, selecting, scrolling, wrapping and dragging tabs,
// and checks indices, event counts, geometry and pixels. Changes to tabs or options take effect in
// the geometry at the next layout, so tests call LayoutNow before they read widths, rows or
// offsets. TTestTabs lets a test call the drag handlers directly, without a real drag. Tests that
// want known captions start from an empty strip and add their own tabs.
class WTTabsTest : public uitest::UiTest {};

// Opens the protected drag handlers to the tests.
class TTestTabs : public TWTCustomTabs {
public:
    using TWTCustomTabs::TWTCustomTabs;
    // The strip itself is passed as the drag source, as when one of its own tabs is dragged. The
    // answer starts as false, so a place the handler does not accept reads as refused.
    bool Over(TPoint p)
    {
        bool accept = false;
        DragOver(this, p.X, p.Y, dsDragMove, accept);
        return accept;
    }
    // Nothing asks Over first, so the drop handler must itself ignore places where a move makes no
    // sense.
    void Drop(TPoint p) { DragDrop(this, p.X, p.Y); }
};

struct Fixture {
    TForm* form = nullptr;
    TTestTabs* tabs = nullptr;
    int changes = 0, tabsChanged = 0;
};

Fixture Make(int width = 400, int count = 0)
{
    Fixture f;
    f.form = NewForm<TForm>(nullptr);
    f.form->SetBounds(100, 100, width, 120);
    f.tabs = new TTestTabs(f.form);
    f.tabs->SetParent(f.form);
    f.tabs->SetAlign(alTop);
    f.tabs->OnChange = TNotifyEvent(&f, +[](Fixture* s, TObject*) { ++s->changes; });
    f.tabs->OnTabsChanged = TNotifyEvent(&f, +[](Fixture* s, TObject*) { ++s->tabsChanged; });
    for (int i = 0; i < count; ++i)
        f.tabs->AddTab(W("Вкладка ") + std::to_string(i + 1), -1);
    f.form->Show();
    // The layout is brought up to date here, so a caller can read tab rectangles without another
    // call unless it changes something.
    f.tabs->LayoutNow();
    return f;
}

TPoint Centre(const TRect& r) { return {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2}; }

}  // namespace

TEST_F(WTTabsTest, FirstTabIsSelectedOnce)
{
    Fixture f = Make();
    f.tabs->AddTab("one", -1);
    EXPECT_EQ(f.tabs->TabIndex(), 0);
    EXPECT_EQ(f.changes, 1);
    EXPECT_EQ(f.tabsChanged, 1);
    // Adding a further tab changes the list but not the selection, so just the second counter
    // moves.
    f.tabs->AddTab("two", -1);
    EXPECT_EQ(f.changes, 1);
    EXPECT_EQ(f.tabsChanged, 2);

    // Inside an update both wait for the last EndUpdate.
    Fixture g = Make();
    // Updates nest: the first EndUpdate still leaves no tab selected and both counters at 0. The
    // last one selects the first tab and reports both additions as one change.
    g.tabs->BeginUpdate();
    g.tabs->BeginUpdate();
    g.tabs->AddTab("one", -1);
    g.tabs->AddTab("two", -1);
    g.tabs->EndUpdate();
    EXPECT_EQ(g.tabs->TabIndex(), -1);
    EXPECT_EQ(g.changes, 0);
    EXPECT_EQ(g.tabsChanged, 0);
    g.tabs->EndUpdate();
    EXPECT_EQ(g.tabs->TabIndex(), 0);
    EXPECT_EQ(g.changes, 1);
    EXPECT_EQ(g.tabsChanged, 1);
    f.form->Free();
    g.form->Free();
}

TEST_F(WTTabsTest, CloseMarksNeedTwoTabs)
{
    Fixture f = Make();
    f.tabs->SetShowCloseButtons(true);
    f.tabs->AddTab("alpha", -1);
    f.tabs->LayoutNow();
    TWTCustomTab* first = f.tabs->Tabs(0);
    EXPECT_FALSE(first->Parts & kTabHasClose);
    const int alone = first->Width;
    EXPECT_EQ(alone, first->TextWidth + 10);
    // The same caption is used again so that the width of either tab can be compared with that of
    // the lone one.
    f.tabs->AddTab("alpha", -1);
    f.tabs->LayoutNow();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(f.tabs->Tabs(i)->Parts & kTabHasClose);
        // A close mark makes each tab 11 pixels wider, and closing back to one tab has to take
        // exactly that away again.
        EXPECT_EQ(f.tabs->Tabs(i)->Width, alone + 11);
    }
    uitest::SaveScreenshot(uitest::Render(f.tabs), "tab_strip_close_marks");
    // A click on the second tab's close mark closes it; the lone tab loses its mark.
    const TRect r = f.tabs->TabControlRect(1);
    // The click lands 9 pixels in from the tab's right edge, on the mark and clear of the caption.
    uitest::Click(f.tabs, {r.Right - 4 - 5, r.Top + 8});
    ASSERT_EQ(f.tabs->TabCount(), 1);
    f.tabs->LayoutNow();
    EXPECT_FALSE(f.tabs->Tabs(0)->Parts & kTabHasClose);
    EXPECT_EQ(f.tabs->Tabs(0)->Width, alone);
    f.form->Free();
}

TEST_F(WTTabsTest, SelectionAfterClosing)
{
    struct Row {
        const char* name;
        int count, selected, closed;
        int wantIndex;
        const char* wantCaption;
    };
    // When the selected tab closes, the next one moves into its index: closing b in a, b, c leaves
    // index 1 on c. If there is no next one, the previous is taken. Closing an earlier tab lowers
    // the index, but the same tab stays selected.
    const Row rows[] = {
        {"selected last: the previous", 3, 2, 2, 1, "b"},
        {"selected middle: the next", 3, 1, 1, 1, "c"},
        {"before the selected: index follows", 3, 2, 0, 1, "c"},
        {"after the selected: unchanged", 3, 0, 2, 0, "a"},
        {"the only tab: none", 1, 0, 0, -1, ""},
        {"invalid index: nothing", 2, 0, 5, 0, "a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f = Make();
        for (int i = 0; i < row.count; ++i)
            f.tabs->AddTab(std::string(1, char('a' + i)), -1);
        f.tabs->SetTabIndex(row.selected);
        f.tabs->CloseTab(row.closed);
        EXPECT_EQ(f.tabs->TabIndex(), row.wantIndex);
        // The index is -1 once the only tab is closed, so the pointer may be null and an empty
        // caption is compared instead.
        TWTCustomTab* t = f.tabs->Tabs(f.tabs->TabIndex());
        EXPECT_EQ(t ? t->Caption : std::string(), row.wantCaption);
        f.form->Free();
    }
    // OnTabClosing may refuse.
    Fixture f = Make(400, 2);
    // The handler clears `allow` whatever the index, so the close below must leave both tabs in
    // place.
    f.tabs->OnTabClosing = TWTTabClosingEvent(&f, +[](Fixture*, TObject*, int, bool& allow) { allow = false; });
    f.tabs->CloseTab(0);
    EXPECT_EQ(f.tabs->TabCount(), 2);
    f.form->Free();
}

TEST_F(WTTabsTest, ScrollingKeepsTheSelectedTabInside)
{
    Fixture f = Make(220, 8);
    ASSERT_NE(f.tabs->ScrollLeftButton(), nullptr);
    EXPECT_TRUE(f.tabs->ScrollRightButton()->Visible());
    EXPECT_EQ(f.tabs->ScrollOffset(), 0);
    EXPECT_FALSE(f.tabs->ScrollLeftButton()->Enabled());
    EXPECT_TRUE(f.tabs->ScrollRightButton()->Enabled());
    // TabArea is given in the strip's coordinates and starts at 19, beside the left button.
    // TabRect counts from the start of that area, which is why a tab scrolled fully to the left
    // has Left 0.
    const int aw = f.tabs->TabArea().Width();
    EXPECT_EQ(f.tabs->TabArea().Left, 19);
    // A tab hidden to the right: its right edge ends one pixel inside.
    f.tabs->SetTabIndex(5);
    f.tabs->LayoutNow();
    EXPECT_EQ(f.tabs->TabRect(5).Right, aw - 1);
    EXPECT_TRUE(f.tabs->ScrollLeftButton()->Enabled());
    uitest::SaveScreenshot(uitest::Render(f.tabs), "tab_strip_scrolled");
    // The user scrolls left: the offset stays where the scroll put it...
    f.tabs->ScrollClick(f.tabs->ScrollLeftButton());
    f.tabs->LayoutNow();
    const int userOffset = f.tabs->ScrollOffset();
    // After one step back, tab 5 still begins right of the area's start but reaches its right end
    // or goes beyond it. The user's scroll may thus cut off the selected tab.
    EXPECT_LT(userOffset, f.tabs->Tabs(5)->Left);
    EXPECT_GE(f.tabs->TabRect(5).Right, aw);
    // ...until a layout not caused by scrolling.
    f.tabs->Relayout(false);
    f.tabs->LayoutNow();
    EXPECT_EQ(f.tabs->TabRect(5).Right, aw - 1);
    // Selecting a tab to the left scrolls it to the area's start.
    f.tabs->SetTabIndex(1);
    f.tabs->LayoutNow();
    // The strip moves to the side where the tab was hidden: one hidden on the right ends at the
    // right edge, one on the left starts at 0.
    EXPECT_EQ(f.tabs->TabRect(1).Left, 0);
    f.form->Free();
}

TEST_F(WTTabsTest, MultiLineMovesTheSelectedRowToTheBottom)
{
    Fixture f = Make(220, 6);
    f.tabs->SetMultiLine(true);
    f.tabs->LayoutNow();
    // With a single row the checks on moving rows would pass without proving anything.
    ASSERT_GT(f.tabs->RowCount(), 1);
    // The buttons may not have been created at all, and a null pointer counts as not visible here.
    EXPECT_EQ(f.tabs->ScrollLeftButton() ? f.tabs->ScrollLeftButton()->Visible() : false, false);
    EXPECT_EQ(f.tabs->Height(), f.tabs->RowCount() * f.tabs->RowHeight());
    // Tab 0 starts in row 0, the top; selected, its row is the bottom one.
    EXPECT_EQ(f.tabs->Tabs(0)->Row, f.tabs->RowCount() - 1);
    const int last = f.tabs->TabCount() - 1;
    f.tabs->SetTabIndex(last);
    f.tabs->LayoutNow();
    EXPECT_EQ(f.tabs->Tabs(last)->Row, f.tabs->RowCount() - 1);
    // Once its row is no longer the selected one, tab 0 is back at the top. The row order thus
    // follows the selection and is not changed for good.
    EXPECT_EQ(f.tabs->Tabs(0)->Row, 0);
    EXPECT_EQ(f.tabs->Height(), f.tabs->RowCount() * f.tabs->RowHeight());
    uitest::SaveScreenshot(uitest::Render(f.tabs), "tab_strip_multiline");
    // Justified rows fill the width exactly where the tabs can grow.
    f.tabs->SetJustifyRows(true);
    f.tabs->LayoutNow();
    for (int r = 0; r < f.tabs->RowCount(); ++r) {
        // `sum` is the space the row's tabs take now, `full` what they would take at full width.
        // In an area of 200, tabs with a full width of 300 must come to exactly 200, but tabs with
        // 150 stay at 150.
        int sum = 0, full = 0;
        for (int i = 0; i < f.tabs->TabCount(); ++i)
            if (f.tabs->Tabs(i)->Row == r) {
                sum += f.tabs->Tabs(i)->Width;
                full += f.tabs->Tabs(i)->FullWidth();
            }
        EXPECT_EQ(sum, std::min(full, f.tabs->TabArea().Width())) << "row " << r;
    }
    uitest::SaveScreenshot(uitest::Render(f.tabs), "tab_strip_justified");
    f.form->Free();
}

TEST_F(WTTabsTest, DraggingTabs)
{
    Fixture f = Make(500, 4);
    int moves = 0;
    // The handler counts and leaves the last argument alone, so the move goes ahead.
    f.tabs->OnTabMoving = TWTTabMovingEvent(&moves, +[](int* n, TObject*, int, int, bool&) { ++*n; });
    // The drag handlers get no tab index, so the selected tab is the one being moved.
    f.tabs->SetTabIndex(1);
    f.tabs->LayoutNow();
    const TRect own = f.tabs->TabControlRect(1);
    EXPECT_FALSE(f.tabs->Over({own.Right - 2, own.Top + 5}));
    // Reaching the middle of the next tab is not enough. A point two pixels from its right edge is
    // accepted, so small movements do not make tabs swap.
    EXPECT_FALSE(f.tabs->Over(Centre(f.tabs->TabControlRect(2))));
    const TRect next = f.tabs->TabControlRect(2);
    EXPECT_TRUE(f.tabs->Over({next.Right - 2, next.Top + 5}));
    f.tabs->Drop({own.Left + 1, own.Top + 5});
    EXPECT_EQ(moves, 0);
    f.tabs->Drop({next.Right - 2, next.Top + 5});
    EXPECT_EQ(moves, 1);
    // The moved tab keeps the selection: its index goes from 1 to 2, and the former third tab
    // takes index 1.
    EXPECT_EQ(f.tabs->TabIndex(), 2);
    EXPECT_EQ(f.tabs->Tabs(2)->Caption, W("Вкладка 2"));
    EXPECT_EQ(f.tabs->Tabs(1)->Caption, W("Вкладка 3"));
    f.form->Free();
}

TEST_F(WTTabsTest, MinimumWidths)
{
    Fixture f = Make();
    // The three captions cover the three cases. One long word is cut off at 60 pixels plus 10 of
    // padding, several words may shrink to the first one, and a short word keeps its full width.
    f.tabs->AddTab("Averyveryverylongcaptionwithoutblanks", -1);
    f.tabs->AddTab(W("Первое слово"), -1);
    f.tabs->AddTab("ab", -1);
    f.tabs->LayoutNow();
    // The bitmap's canvas supplies an independent measurement, which can match only while the
    // strip draws its captions in the same font.
    TBitmap b;
    EXPECT_GT(f.tabs->Tabs(0)->TextWidth, 60);
    EXPECT_EQ(f.tabs->Tabs(0)->MinWidth(), 60 + 10);
    EXPECT_EQ(f.tabs->Tabs(1)->MinTextWidth, b.Canvas()->TextWidth(W("Первое")));
    EXPECT_EQ(f.tabs->Tabs(2)->MinTextWidth, f.tabs->Tabs(2)->TextWidth);
    f.form->Free();
}

TEST_F(WTTabsTest, PixelsOfTheSelectedTabAndKeys)
{
    Fixture f = Make(400, 3);
    f.tabs->SetColor(clWhite);
    // Highlighting is separate from selection, so tab 2 can be highlighted while tab 1 is
    // selected.
    f.tabs->Tabs(2)->SetHighlighted(true);
    f.tabs->SetTabIndex(1);
    QImage img = uitest::Render(f.tabs);
    const TRect sel = f.tabs->TabControlRect(1), other = f.tabs->TabControlRect(0);
    // This is the last pixel row, where a black line runs under the other tabs and the selected
    // one leaves a gap.
    const int bottom = f.tabs->Height() - 1;
    EXPECT_EQ(PixelAt(img, (sel.Left + sel.Right) / 2, bottom), TColor(0x9E9DA4));  // open toward the bottom
    EXPECT_EQ(PixelAt(img, (other.Left + other.Right) / 2, bottom), clBlack);
    EXPECT_EQ(PixelAt(img, sel.Left, sel.Top + 5), clBlack);
    EXPECT_EQ(PixelAt(img, (sel.Left + sel.Right) / 2, sel.Top + 1), clBlack);
    const TRect hl = f.tabs->TabControlRect(2);
    EXPECT_EQ(PixelAt(img, hl.Left + 2, hl.Top + 2), TColor(0x0054A0));
    EXPECT_EQ(PixelAt(img, hl.Left + 3, hl.Top + 3), TColor(0x0A7CE5));
    uitest::SaveScreenshot(img, "tab_strip");
    uitest::Key(f.tabs, Qt::Key_End);
    EXPECT_EQ(f.tabs->TabIndex(), 2);
    uitest::Key(f.tabs, Qt::Key_Left);
    EXPECT_EQ(f.tabs->TabIndex(), 1);
    uitest::Key(f.tabs, Qt::Key_Home);
    EXPECT_EQ(f.tabs->TabIndex(), 0);
    // Left on the first tab stays there and does not wrap round to the last.
    uitest::Key(f.tabs, Qt::Key_Left);
    EXPECT_EQ(f.tabs->TabIndex(), 0);
    f.tabs->SetTabIndex(3);  // past the last tab: ignored
    EXPECT_EQ(f.tabs->TabIndex(), 0);
    // Unlike an index past the end, -1 is accepted and clears the selection.
    f.tabs->SetTabIndex(-1);
    EXPECT_EQ(f.tabs->TabIndex(), -1);
    f.form->Free();
}

TEST_F(WTTabsTest, PageListFreedWhileLinked)
{
    Fixture f = Make(400, 2);
    auto* list = new TWTPageList(f.form);
    list->SetParent(f.form);
    list->SetAlign(alClient);
    f.tabs->SetPageList(list);
    // The list is destroyed while the strip is still linked to it, so the strip has to drop its
    // pointer. The click below then changes tabs with no list attached.
    delete list;
    EXPECT_EQ(f.tabs->PageList(), nullptr);
    uitest::Click(f.tabs, Centre(f.tabs->TabControlRect(1)));
    EXPECT_EQ(f.tabs->TabIndex(), 1);
    f.form->Free();
}

TEST_F(WTTabsTest, DoubleClickOnAnImageCloses)
{
    TImageList images;
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    images.AddImage(red);
    Fixture f = Make(400);
    f.tabs->SetImages(&images);
    f.tabs->AddTab("one", 0);
    f.tabs->AddTab("two", 0);
    f.tabs->LayoutNow();
    const TRect r = f.tabs->TabControlRect(1);
    // The image is 16 wide and starts 4 pixels inside the tab, so adding 8 more gives its middle
    // column.
    const TPoint image{r.Left + 4 + 8, (r.Top + r.Bottom) / 2};
    const TPoint text{r.Right - 8, (r.Top + r.Bottom) / 2};
    struct Row {
        const char* name;
        bool closeOnImage;
        TPoint at;
        int count;
    };
    // The rows share one strip, so the one that closes a tab comes last. The points were computed
    // for two tabs and would no longer fit after it.
    const Row rows[] = {
        {"option off: nothing", false, image, 2},
        {"on the caption: nothing", true, text, 2},
        {"on the image: closed", true, image, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        f.tabs->SetCloseOnImageDblClick(row.closeOnImage);
        const TPoint screen = f.tabs->ClientToScreen(row.at);
        // The real pointer is put where the double click will be sent and then read back. A
        // platform that cannot place it gets a skipped test and not a failed one.
        QCursor::setPos(screen.X, screen.Y);
        TPoint p;
        if (!GetCursorPos(p) || p.X != screen.X || p.Y != screen.Y)
            GTEST_SKIP() << "the platform cannot place the pointer";
        uitest::DblClick(f.tabs, row.at);
        EXPECT_EQ(f.tabs->TabCount(), row.count);
    }
    // The image list is a local that the strip only borrows, so it is detached before the form
    // goes.
    f.tabs->SetImages(nullptr);
    f.form->Free();
}
