// The notes window's list control: free positions in the icon views,
// automatic placement after the last placed item, arranging once, hit
// tests and the table header, on Qt's offscreen platform.
#include "IPM/notes/ui/NoteListView.h"

#include <gtest/gtest.h>

#include "platform/ui/forms.h"
#include "platform/ui/tests/ui_harness.h"

namespace {

class NoteListViewTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        Form = new TForm(nullptr);
        Form->SetBounds(0, 0, 420, 300);
        List = new TNoteListView(Form);
        List->SetParent(Form);
        List->SetAlign(alClient);
        Form->Show();
        uitest::ProcessEvents();
    }
    void TearDown() override
    {
        Form->Free();
        UiTest::TearDown();
    }
    // Filled under the update lock, as the window fills its items: the
    // list sorts and places them when the lock ends.
    TExListItem* Add(const char* caption, TPoint pos = {-1, -1})
    {
        List->BeginUpdate();
        TExListItem* item = List->Add();
        item->Caption = caption;
        item->Position = pos;
        List->EndUpdate();
        return item;
    }
    TForm* Form = nullptr;
    TNoteListView* List = nullptr;
};

}  // namespace

TEST_F(NoteListViewTest, ItemsWithoutPositionFollowTheLastPlacedOne)
{
    const int w = TNoteListView::kLargeCellW, h = TNoteListView::kLargeCellH;
    const int columns = (List->ClientWidth() - 4) / w;
    ASSERT_GE(columns, 3);
    List->BeginUpdate();
    TExListItem* a = Add("a", {2 + w, 2});                // cell 1
    TExListItem* b = Add("b", {2 + 2 * w + 3, 2 + h});    // near cell columns + 2
    TExListItem* c = Add("c");
    TExListItem* d = Add("d");
    List->EndUpdate();
    EXPECT_EQ(a->Position, TPoint(2 + w, 2)) << "kept";
    EXPECT_EQ(b->Position, TPoint(2 + 2 * w + 3, 2 + h)) << "kept, off the grid";
    const int next = columns + 3;
    EXPECT_EQ(c->Position, TPoint(2 + (next % columns) * w, 2 + (next / columns) * h));
    EXPECT_EQ(d->Position, TPoint(2 + ((next + 1) % columns) * w, 2 + ((next + 1) / columns) * h));
    // An empty list places the first item in the first cell.
    List->Clear();
    EXPECT_EQ(Add("e")->Position, TPoint(2, 2));
}

TEST_F(NoteListViewTest, ArrangeFollowsTheSortOrderOnce)
{
    List->SetViewStyle(TViewStyle::vsSmallIcon);
    TExListItem* z = Add("z", {300, 200});
    TExListItem* a = Add("a", {10, 150});
    TExListItem* m = Add("m", {200, 20});
    List->OnCompare = [](TExListItem* x, TExListItem* y) { return x->Caption.compare(y->Caption); };
    List->AlphaSort();
    List->Arrange();
    const int w = TNoteListView::kSmallCellW;
    const int columns = (List->ClientWidth() - 4) / w;
    ASSERT_GE(columns, 2);
    EXPECT_EQ(a->Position, TPoint(2, 2));
    EXPECT_EQ(m->Position, TPoint(2 + w, 2));
    EXPECT_EQ(z->Position, columns > 2 ? TPoint(2 + 2 * w, 2) : TPoint(2, 2 + TNoteListView::kSmallCellH));
    // A new item does not sort the icon view again.
    TExListItem* b = Add("b");
    EXPECT_EQ(List->Items(0), a);
    EXPECT_EQ(List->Items(3), b);
    EXPECT_EQ(a->Position, TPoint(2, 2));
}

TEST_F(NoteListViewTest, HitsAndSelection)
{
    TExListItem* a = Add("a", {10, 10});
    TExListItem* b = Add("b", {40, 20});  // overlaps a, drawn above it
    EXPECT_EQ(List->ItemAt({45, 25}), b);
    EXPECT_EQ(List->ItemAt({12, 12}), a);
    EXPECT_EQ(List->ItemAt({400, 280}), nullptr);

    uitest::Click(List, {12, 12});
    EXPECT_TRUE(a->Selected);
    EXPECT_FALSE(b->Selected);
    uitest::Click(List, {100, 40}, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_TRUE(a->Selected);
    EXPECT_TRUE(b->Selected);
    EXPECT_EQ(List->SelCount(), 2);
    uitest::Click(List, {100, 40}, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_FALSE(b->Selected) << "ctrl+click toggles";
    uitest::Click(List, {400, 280});
    EXPECT_EQ(List->SelCount(), 0) << "a click on empty space clears the selection";
}

TEST_F(NoteListViewTest, TableHeaderAndRowOrder)
{
    List->Columns = {{"Name", 120}, {"Created", 80}, {"Size", 60}};
    List->SetViewStyle(TViewStyle::vsReport);
    TExListItem* b = Add("b");
    TExListItem* a = Add("a");
    std::vector<int> clicked;
    List->OnColumnClick = [&](int c) { clicked.push_back(c); };
    uitest::Click(List, {10, 5});
    uitest::Click(List, {130, 5});
    uitest::Click(List, {205, 5});
    uitest::Click(List, {300, 5});
    EXPECT_EQ(clicked, (std::vector<int>{0, 1, 2}));
    // Sorting by data keeps the table in order as items come.
    List->OnCompare = [](TExListItem* x, TExListItem* y) { return x->Caption.compare(y->Caption); };
    List->SetSortByData(true);
    EXPECT_EQ(List->Items(0), a);
    TExListItem* c = Add("0");
    EXPECT_EQ(List->Items(0), c);
    EXPECT_EQ(List->ItemAt({10, TNoteListView::kHeaderH + 2}), c);
    EXPECT_EQ(List->ItemAt({10, TNoteListView::kHeaderH + TNoteListView::kRowH * 2 + 2}), b);
    EXPECT_EQ(List->ItemAt({10, 5}), nullptr) << "the header holds no item";
}

TEST_F(NoteListViewTest, ScrollBarsReachEveryItem)
{
    List->BeginUpdate();
    TExListItem* last = nullptr;
    for (int i = 0; i < 40; ++i)
        last = Add("n");
    List->EndUpdate();
    ASSERT_TRUE(List->ScrollBarVisible(SB_VERT)) << "forty large icons do not fit";
    EXPECT_FALSE(List->ScrollBarVisible(SB_HORZ));
    const TRect r = List->ItemRect(last);
    EXPECT_GT(r.Bottom, List->ClientHeight());
    // The bar's bottom shows the last row; a point there hits its item.
    SendMessage(List->Handle(), WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_EQ(List->ScrollOffset().Y, r.Bottom - List->ClientHeight());
    const TPoint inside = List->ViewToClient({r.Left + 10, r.Top + 10});
    EXPECT_GE(inside.Y, 0);
    EXPECT_EQ(List->ItemAt(List->ClientToView(inside)), last);
    SendMessage(List->Handle(), WM_VSCROLL, SB_LINEUP, 0);
    EXPECT_EQ(List->ScrollOffset().Y, r.Bottom - List->ClientHeight() - TNoteListView::kRowH);
    SendMessage(List->Handle(), WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(List->ScrollOffset().Y, 0);
    // The list view runs in columns: its bar is the horizontal one.
    List->SetViewStyle(TViewStyle::vsList);
    EXPECT_FALSE(List->ScrollBarVisible(SB_VERT));
    EXPECT_TRUE(List->ScrollBarVisible(SB_HORZ));
    // Emptied, no bar is left.
    List->Clear();
    EXPECT_FALSE(List->ScrollBarVisible(SB_HORZ));
    EXPECT_EQ(List->ScrollOffset(), TPoint(0, 0));
}
