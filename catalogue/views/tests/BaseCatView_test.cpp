// The catalogue view base: catalogue sets, the pick list (rows, Enter and
// Esc, the recent group, the empty marker), the favourites hint and a
// screenshot of the pick list.

#include "catalogue/views/BaseCatView.h"

#include "catalogue/views/CatControls.h"
#include "catalogue/views/tests/views_fixture.h"

namespace {

using viewstest::ViewsTest;

// Each test drives one TCatEdit that offers users and departments and reads from the shared
// container. The list is opened with ShowPickList, and keys are sent to the view, not to the tree.
// The outcome is then read in three places: Picks (what OnSelected reported), the view's selected
// element and the container's recent list.
class PickListTest : public ViewsTest {
public:
    // Empties the offered list in place, so the view is left with no element to show.
    void ClearList(TObject*, TElements& list) { list.clear(); }

protected:
    void SetUp() override
    {
        ViewsTest::SetUp();
        View = new TCatEdit(Form);
        View->SetParent(Form);
        View->SetBounds(10, 10, 240, 22);
        // The offer goes in before the active set, because an active set naming a catalogue that
        // is not offered is ignored.
        View->SetCatalogs({cidUsers, cidSections});
        View->SetActiveCatalogs({cidUsers, cidSections});
        View->SetCatalogContainer(Container.get());
        View->OnSelected = TCatSelectedEvent(this, &PickListTest::Selected);
        View->Reload();
        // Drops whatever was reported during the set-up, so the tests count only their own picks.
        Picks.clear();
        ShowForm();
    }
    // Keeps the reporting object beside the element, so a test can tell which control made the
    // pick.
    void Selected(TBaseCatView*, TObject* owner, TBaseElement* e) { Picks.push_back({owner, e}); }
    TPopupTreeView* Tree() { return Container->PopupTreeIfAny(); }
    // Returns the first match in tree order, or nullptr when the element has no row. An element
    // that also stands in the recent group is found there first, not at its plain row.
    PVirtualNode RowOf(TBaseElement* e)
    {
        for (PVirtualNode n = Tree()->GetFirst(); n; n = Tree()->GetNext(n))
            if (TTreeElementObject* o = GetTreeElementObject(Tree(), n); o && o->Element == e)
                return n;
        return nullptr;
    }

    TCatEdit* View = nullptr;
    std::vector<std::pair<TObject*, TBaseElement*>> Picks;
};

TEST_F(PickListTest, EnterTakesTheFocusedRowAndPutsItFirstInTheRecentList)
{
    View->ShowPickList(View->PickButton());
    ASSERT_NE(Tree(), nullptr);
    ASSERT_TRUE(Tree()->Visible());
    // Two blanks stand for one level. The departments are top rows since the organisation is not
    // offered, and the order follows the names: DeptB, "Бухгалтерия", comes before DeptA.
    EXPECT_EQ(ViewsTest::Rows(Tree()),
              (std::vector<std::string>{W("Бухгалтерия"), W("  Кузнецова Анна"), W("  Смирнов Олег"),
                                        W("Казначейство"), W("  Иванов Иван"), W("  Петров Пётр"),
                                        W("  Сидоров Сидор")}));
    EXPECT_FALSE(Tree()->Widget()->hasFocus()) << "the list never takes the focus";
    EXPECT_TRUE(Tree()->Widget()->isWindow()) << "a window of its own";

    // The keys go to the list through the view.
    Tree()->SetFocusedNode(RowOf(DeptA));
    // Right opens the closed department and keeps the focus on it, so the following Down lands on
    // its first child, user 101.
    uitest::Key(View, Qt::Key_Right);
    EXPECT_TRUE(Tree()->Expanded(RowOf(DeptA)));
    uitest::Key(View, Qt::Key_Down);
    // Stops the test here if the focus is elsewhere, as Return would then pick another row.
    ASSERT_EQ(GetTreeElementObject(Tree(), Tree()->FocusedNode())->Element, User(101));
    uitest::Key(View, Qt::Key_Return);
    EXPECT_FALSE(Tree()->Visible());
    ASSERT_EQ(Picks.size(), 1u);
    EXPECT_EQ(Picks[0].first, static_cast<TObject*>(Tree())) << "the drop-down tree made the pick: " << Picks.size() << " " << (Picks[0].first == View->Edit());
    EXPECT_EQ(Picks[0].second, User(101));
    EXPECT_EQ(View->SelectedElement(), User(101));
    EXPECT_EQ(View->Edit()->Text(), W("Иванов Иван"));
    ASSERT_FALSE(Container->Recent().empty());
    EXPECT_EQ(Container->Recent().front(), User(101));

    // Next time the recent group heads the list.
    View->ShowPickList(View->PickButton());
    PVirtualNode first = Tree()->GetFirst();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetTreeElementObject(Tree(), first)->Element, Container->RecentGroupCommand());
    EXPECT_EQ(Tree()->Text(first, 0), W("Недавно открытые"));
    // One pick so far gives one child. The same user now has two rows, this one and the plain one
    // under the department, and the focus must go to the plain one.
    ASSERT_EQ(first->ChildCount(), 1u);
    EXPECT_EQ(Tree()->Text(first->Children[0], 0), W("Иванов Иван"));
    EXPECT_EQ(Tree()->Text(Tree()->FocusedNode(), 0), W("Иванов Иван"))
        << "the selected element's plain row is focused";
    EXPECT_NE(Tree()->FocusedNode(), first->Children[0]);
    uitest::Key(View, Qt::Key_Escape);
}

TEST_F(PickListTest, EscClosesWithoutAPick)
{
    View->ShowPickList(View->PickButton());
    // Focuses a row that could be picked, so an Esc that wrongly took the focused row would show
    // up in Picks.
    Tree()->SetFocusedNode(RowOf(User(104)));
    uitest::Key(View, Qt::Key_Escape);
    EXPECT_FALSE(Tree()->Visible());
    EXPECT_TRUE(Picks.empty());
    EXPECT_EQ(View->SelectedElement(), nullptr);
    EXPECT_TRUE(Container->Recent().empty());
}

TEST_F(PickListTest, ClickOnARowPicksIt)
{
    View->ShowPickList(View->PickButton());
    // The user's row lies inside a closed department. It is opened, and pending events are run,
    // before its rectangle is asked for.
    Tree()->SetExpanded(RowOf(DeptB), true);
    uitest::ProcessEvents(10);
    PVirtualNode row = RowOf(User(105));
    ASSERT_NE(row, nullptr);
    TRect r = Tree()->GetDisplayRect(row, 0, true);
    // Four pixels into the label and halfway down the row. The hit test below confirms the point
    // first, so a wrong position is told apart from a click that does not pick.
    TPoint p{r.Left + 4, r.Top + r.Height() / 2};
    THitInfo hit;
    Tree()->GetHitTestInfoAt(p.X, p.Y, hit);
    EXPECT_EQ(hit.HitNode, row);
    EXPECT_TRUE(hit.HitPositions.Contains(hiOnItemLabel)) << r.Left << "," << r.Top << " " << r.Width();
    QTest::mousePress(uitest::MouseWidget(Tree()), Qt::LeftButton, Qt::NoModifier, QPoint(p.X, p.Y));
    QTest::mouseRelease(uitest::MouseWidget(Tree()), Qt::LeftButton, Qt::NoModifier, QPoint(p.X, p.Y));
    uitest::ProcessEvents();
    EXPECT_FALSE(Tree()->Visible());
    ASSERT_EQ(Picks.size(), 1u);
    EXPECT_EQ(Picks[0].second, User(105));
}

TEST_F(PickListTest, EmptyFilteredListShowsOnlyTheDisabledMarker)
{
    // Must be set before the list opens, since the handler works on the elements the list is about
    // to show.
    View->OnFilterElementList = TElementListEvent(static_cast<PickListTest*>(this), &PickListTest::ClearList);
    View->ShowPickList(View->PickButton());
    ASSERT_EQ(Tree()->TotalCount(), 1u);
    PVirtualNode only = Tree()->GetFirst();
    EXPECT_EQ(Tree()->Text(only, 0), W("нет актуальных элементов"));
    EXPECT_TRUE(Tree()->Disabled(only));
    uitest::Key(View, Qt::Key_Return);
    EXPECT_TRUE(Picks.empty()) << "the marker is no element to pick";
}

TEST_F(PickListTest, OwnUserRowsHeadTheListWithALineBelow)
{
    Client.SetCurrentUserID(102);
    View->PickListFlags = 7;
    View->ShowPickList(View->PickButton());
    std::vector<std::string> rows = ViewsTest::Rows(Tree());
    // Guards the two index reads below.
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0], W("Петров Пётр")) << "the user itself first";
    EXPECT_EQ(rows[1], W("Казначейство")) << "then the department; the organisation is not in the list";
    // The parent of a top-level node is the tree's hidden root, so Children[1] is the second
    // top-level row. LineBelow is read through the Ex type, hence the cast.
    auto* second = dynamic_cast<TTreeElementObjectEx*>(GetTreeElementObject(Tree(), Tree()->GetFirst()->Parent->Children[1]));
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->LineBelow);
    uitest::SaveScreenshot(ShotOf(Tree()), "catview_pick_list");
    uitest::Key(View, Qt::Key_Escape);
}

TEST_F(ViewsTest, ActiveAndToggleSetsStayInsideTheOfferedSet)
{
    TBaseCatView view(Form);
    view.SetCatalogs({cidUsers, cidSections});
    view.SetActiveCatalogs({cidUsers});
    view.SetActiveCatalogs({cidUsers, cidOrgs});
    EXPECT_EQ(view.ActiveCatalogs(), (TCatalogIDs{cidUsers})) << "a set with a catalogue not offered is ignored";
    EXPECT_EQ(view.ActiveIds(), (TIntIDs{2}));
    view.SetToggleCatalogs({cidSections});
    // A toggle catalogue gets a button that starts up. ActivateCatalog answers true only when it
    // changes the state, and ActiveIds joins the active set {2} with the pressed button's 10.
    ASSERT_NE(view.FindCatalogButton(10), nullptr);
    EXPECT_FALSE(view.FindCatalogButton(10)->Down());
    EXPECT_TRUE(view.ActivateCatalog(10));
    EXPECT_FALSE(view.ActivateCatalog(10)) << "already down";
    EXPECT_EQ(view.ActiveIds(), (TIntIDs{2, 10}));
    // Narrowing the offer cuts the active and toggle sets down.
    view.SetCatalogs({cidUsers});
    EXPECT_EQ(view.ToggleCatalogs(), TCatalogIDs{});
    EXPECT_EQ(view.FindCatalogButton(10), nullptr);
    EXPECT_EQ(view.ActiveIds(), (TIntIDs{2}));
}

// The choice does not simply follow the listed order: users alone read as organisations, yet
// realty objects beside them win. Departments win over regions, and forums or an empty offer get
// the general word.
TEST_F(ViewsTest, FavouritesHintNamesTheKindOfTheFirstOfferedCatalogue)
{
    const struct {
        TCatalogIDs offered;
        const char* hint;
    } cases[] = {
        {{cidUsers}, "Избранные Организации"},
        {{cidSections, cidRegions}, "Избранные Отделы"},
        {{cidRegions}, "Избранные Регионы"},
        {{cidUsers, cidRealtyObjects}, "Избранные объекты недвижимости"},
        {{cidForums}, "Избранные Элементы"},
        {{}, "Избранные Элементы"},
    };
    for (const auto& c : cases) {
        TBaseCatView view(Form);
        view.SetCatalogs(c.offered);
        EXPECT_EQ(view.GetFavouritesHint(), W(c.hint));
    }
}

TEST_F(ViewsTest, FavouritesButtonListsTheFavouritesInTheirOrderAfterTheEditCommand)
{
    TCatEdit* view = MakeEdit({cidUsers});
    // The view has its favourites button once it has an image index; the assertion below checks
    // that before the button is used to open the list.
    view->SetOwnImageIndex(0);
    ASSERT_NE(view->OwnButton(), nullptr);
    // The department stands between the two users, so leaving it out must not disturb their order.
    Container->Favourites() = {User(105), DeptA, User(101)};
    ShowForm();
    view->ShowPickList(view->OwnButton());
    TPopupTreeView* tree = Container->PopupTreeIfAny();
    EXPECT_EQ(ViewsTest::Rows(tree),
              (std::vector<std::string>{W("Редактировать..."), W("Смирнов Олег"), W("Иванов Иван")}))
        << "the department is not offered; the favourites keep their order";
    view->ClosePickList(false);
}

}  // namespace
