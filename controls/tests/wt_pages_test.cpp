// The page list: which page is active after removing, hiding and showing
// pages, changes refused, painting events, pages freed while shown.

#include "platform/ui/tests/ui_harness.h"

#include "controls/WTPages.h"
#include "platform/ui/stdctrls.h"

using uitest::PixelAt;

namespace {

class WTPagesTest : public uitest::UiTest {};

// The handlers that Make installs work on this struct: OnChange adds to changes, OnChanging reads
// refuse, so a test steers and observes the list through these two fields.
struct Fixture {
    TForm* form = nullptr;
    TWTPageList* list = nullptr;
    std::vector<TWTStandardPage*> pages;
    int changes = 0;
    // With -1 the handler's test index != refuse holds for each page index, so every change is
    // allowed until a test sets a real index.
    int refuse = -1;  // the page index OnChanging refuses
};

Fixture Make(int count)
{
    Fixture f;
    f.form = NewForm<TForm>(nullptr);
    f.form->SetBounds(100, 100, 240, 160);
    f.list = new TWTPageList(f.form);
    f.list->SetParent(f.form);
    f.list->SetBounds(0, 0, 200, 120);
    for (int i = 0; i < count; ++i) {
        auto* p = new TWTStandardPage(f.form);
        // Captions run "A", "B", "C" in index order, which lets a test name the page it expects
        // without comparing pointers.
        p->SetCaption(std::string(1, char('A' + i)));
        p->SetPageList(f.list);
        f.pages.push_back(p);
    }
    // Loaded is called by hand once the pages are in the list, and it leaves page 0 active. The
    // handlers are attached only afterwards, so this first activation is not counted in changes.
    f.list->Loaded();
    f.list->OnChange = TNotifyEvent(&f, +[](Fixture* self, TObject*) { ++self->changes; });
    f.list->OnChanging = TWTPageChangingEvent(
        &f, +[](Fixture* self, TObject*, int index, bool& allow) { allow = index != self->refuse; });
    f.form->Show();
    return f;
}

}  // namespace

TEST_F(WTPagesTest, LoadingShowsTheFirstPage)
{
    Fixture f = Make(3);
    EXPECT_EQ(f.list->GetActivePageIndex(), 0);
    EXPECT_TRUE(f.pages[0]->Visible());
    EXPECT_FALSE(f.pages[1]->Visible());
    EXPECT_EQ(f.pages[1]->GetPageIndex(), 1);
    EXPECT_EQ(f.pages[0]->BoundsRect(), TRect(0, 0, 200, 120));
    f.form->Free();
}

TEST_F(WTPagesTest, RemovingTheActivePage)
{
    struct Row {
        const char* name;
        int active, removed;
        const char* wantCaption;  // of the active page afterwards
        int changes;
    };
    // In the first row B goes and C moves up into index 1, so the active index stays in range. In
    // the second, index 2 no longer exists once C is gone, and the list falls back to page 0, not
    // to the neighbour B.
    const Row rows[] = {
        {"middle of three: the next one", 1, 1, "C", 1},
        {"last of three: page 0", 2, 2, "A", 1},
        {"first of three: the next one", 0, 0, "B", 1},
        {"not the active one: nothing changes", 0, 2, "A", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f = Make(3);
        f.list->SetActivePageIndex(row.active);
        // Selecting the start page may itself fire OnChange, as it does for index 1 and 2, so the
        // count restarts just before the removal.
        f.changes = 0;
        // RemovePage only detaches the page. The object lives on under the form's ownership, which
        // is why its visibility and list can still be read below.
        f.list->RemovePage(f.pages[size_t(row.removed)]);
        ASSERT_NE(f.list->ActivePage(), nullptr);
        EXPECT_EQ(f.list->ActivePage()->Caption(), row.wantCaption);
        EXPECT_TRUE(f.list->ActivePage()->Visible());
        EXPECT_FALSE(f.pages[size_t(row.removed)]->Visible());
        EXPECT_EQ(f.pages[size_t(row.removed)]->PageList(), nullptr);
        EXPECT_EQ(f.list->GetPageCount(), 2);
        EXPECT_EQ(f.changes, row.changes);
        f.form->Free();
    }
}

TEST_F(WTPagesTest, SelectionRulesAndRefusal)
{
    Fixture f = Make(3);
    f.list->SetActivePageIndex(-1);
    EXPECT_EQ(f.list->GetActivePageIndex(), 0);
    // Valid indexes are 0 to 2 here. An index outside them, on either side, leaves the selection
    // as it was.
    f.list->SetActivePageIndex(7);
    EXPECT_EQ(f.list->GetActivePageIndex(), 0);
    f.refuse = 2;
    f.list->SetActivePageIndex(2);
    EXPECT_EQ(f.list->GetActivePageIndex(), 0);
    EXPECT_FALSE(f.pages[2]->Visible());
    // The zero covers all three attempts so far: neither an index out of range nor a refused
    // change may report OnChange.
    EXPECT_EQ(f.changes, 0);
    f.list->SetActivePageIndex(1);
    EXPECT_EQ(f.list->GetActivePageIndex(), 1);
    EXPECT_EQ(f.changes, 1);
    // A page of another list is ignored.
    auto* stranger = new TWTStandardPage(f.form);
    f.list->SetActivePage(stranger);
    EXPECT_EQ(f.list->GetActivePageIndex(), 1);
    std::string caption;
    f.list->GetPageCaption(2, caption);
    EXPECT_EQ(caption, "C");
    // The string still holds "C" from the call before, so the empty result shows that an index
    // past the end clears it.
    f.list->GetPageCaption(3, caption);
    EXPECT_EQ(caption, "");
    f.form->Free();
}

TEST_F(WTPagesTest, HidingAndShowingPages)
{
    // The only page: hidden, the list has no active page; shown again at its
    // old index, not activated.
    Fixture one = Make(1);
    EXPECT_EQ(one.list->HidePage(one.pages[0]), one.pages[0]);
    EXPECT_EQ(one.list->ActivePage(), nullptr);
    EXPECT_EQ(one.list->GetPageCount(), 0);
    EXPECT_EQ(one.list->HiddenPageCount(), 1);
    // Null tells the caller that nothing was done, here because the page is already hidden.
    // ShowPage answers the same way for a page already shown.
    EXPECT_EQ(one.list->HidePage(one.pages[0]), nullptr);
    EXPECT_EQ(one.list->ShowPage(one.pages[0], -1), one.pages[0]);
    EXPECT_EQ(one.list->GetPageCount(), 1);
    EXPECT_EQ(one.list->HiddenPageCount(), 0);
    EXPECT_EQ(one.list->ActivePage(), nullptr);
    EXPECT_EQ(one.list->ShowPage(one.pages[0], -1), nullptr);
    one.form->Free();

    // Of three: the hidden middle page comes back at its old place.
    Fixture f = Make(3);
    f.list->SetActivePageIndex(1);
    f.list->HidePage(f.pages[1]);
    EXPECT_EQ(f.list->ActivePage(), f.pages[2]);
    // A hidden page keeps reporting the index it had, and ShowPage with -1 uses that place to put
    // it back between A and C.
    EXPECT_EQ(f.pages[1]->GetPageIndex(), 1);
    f.list->ShowPage(f.pages[1], -1);
    EXPECT_EQ(f.list->GetPage(1), f.pages[1]);
    EXPECT_EQ(f.list->ActivePage(), f.pages[2]);
    // A hidden page freed while hidden is forgotten by the list.
    f.list->HidePage(f.pages[0]);
    delete f.pages[0];
    EXPECT_EQ(f.list->HiddenPageCount(), 0);
    f.form->Free();
}

TEST_F(WTPagesTest, PagesFreedWhileShown)
{
    Fixture f = Make(3);
    f.list->SetActivePageIndex(2);
    // Deleting the active page picks its successor by the same rule as RemovePage: the last page
    // is gone, so page 0 takes over.
    delete f.pages[2];
    EXPECT_EQ(f.list->ActivePage(), f.pages[0]);
    EXPECT_TRUE(f.pages[0]->Visible());
    // The list freed first: its pages only lose their list.
    delete f.list;
    EXPECT_EQ(f.pages[0]->PageList(), nullptr);
    // A page without a list has no position, which is reported as -1.
    EXPECT_EQ(f.pages[0]->GetPageIndex(), -1);
    f.form->Free();
}

TEST_F(WTPagesTest, PaintEvents)
{
    Fixture f = Make(2);
    f.pages[0]->SetColor(RGB(200, 0, 0));
    struct Calls {
        bool before = true;  // the default draw the handler leaves
        int paint = 0, after = 0;
    } calls;
    f.pages[0]->OnBeforePaint = TWTPageCanPaintEvent(
        &calls, +[](Calls* c, TObject*, TCanvas*, const TRect&, bool& def) { def = c->before; });
    f.pages[0]->OnPaint = TWTPagePaintEvent(&calls, +[](Calls* c, TObject*, TCanvas*, const TRect&) { ++c->paint; });
    // The blue 4 x 4 corner is drawn over whatever the page painted before, so pixel (1, 1) shows
    // that this handler ran last, while (50, 50) still shows the page's own fill.
    f.pages[0]->OnAfterPaint = TWTPagePaintEvent(&calls, +[](Calls* c, TObject*, TCanvas* canvas, const TRect&) {
        ++c->after;
        canvas->Brush->Color = clBlue;
        canvas->FillRect(TRect(0, 0, 4, 4));
    });
    QImage img = uitest::Render(f.pages[0]);
    EXPECT_EQ(PixelAt(img, 50, 50), RGB(200, 0, 0));
    EXPECT_EQ(PixelAt(img, 1, 1), clBlue);
    EXPECT_GE(calls.paint, 1);
    // A render may paint more than once, so the two counters are compared with each other and not
    // with a fixed number.
    EXPECT_EQ(calls.after, calls.paint);
    uitest::SaveScreenshot(uitest::Render(f.list), "page_list");
    const int painted = calls.paint;
    // Clearing the default draw suppresses both the fill and OnPaint, but OnAfterPaint still runs.
    calls.before = false;
    img = uitest::Render(f.pages[0]);
    EXPECT_NE(PixelAt(img, 50, 50), RGB(200, 0, 0));
    EXPECT_EQ(PixelAt(img, 1, 1), clBlue);
    EXPECT_EQ(calls.paint, painted);
    EXPECT_GT(calls.after, painted);
    f.form->Free();
}
