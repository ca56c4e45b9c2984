// The element container: filling catalogue trees (loops in the links
// included), the recent list's per-catalogue limit, the favourites merge,
// the reference texts and the reloads on catalogue updates.

#include "catalogue/views/CatContainer.h"

#include "SDK/KYVEvents.h"
#include "catalogue/views/tests/views_fixture.h"

namespace {

using viewstest::ViewsTest;

// Holds a one-column tree bound to the container, together with the row objects that FillTree
// creates for its nodes. Tests fill it, sort it where order matters, and compare the rows as
// indented text.
class TreeHost {
public:
    TreeHost(TBaseCatContainer* c) : Tree(new TExVSTree(nullptr))
    {
        Tree->Header()->Columns()->Add()->SetWidth(300);
        c->BindTree(Tree.get());
    }
    // The nodes refer to the row objects, so the tree is emptied before they are freed. Left to
    // the members alone, Objects, declared last, would go first while the nodes still existed.
    ~TreeHost()
    {
        Tree->Clear();
        Objects.clear();
    }
    std::unique_ptr<TExVSTree> Tree;
    TNodeObjects Objects;
};

// The list names children ahead of their parents, so the nesting has to come from the links and
// not from the given order. From DeptA the walk passes the unlisted organisation and stops at the
// region.
TEST_F(ViewsTest, FillTreeNestsElementsUnderTheirNearestListedAncestor)
{
    TreeHost host(Container.get());
    // The organisation is left out: the departments hang under the region.
    TElements list{User(101), DeptA, Region, User(104), DeptB, User(102)};
    Container->FillTree(nullptr, host.Tree.get(), host.Objects, list, nullptr);
    host.Tree->SortTree(0, sdAscending);
    EXPECT_EQ(ViewsTest::Rows(host.Tree.get()),
              (std::vector<std::string>{W("Москва"), W("  Бухгалтерия"), W("    Кузнецова Анна"),
                                        W("  Казначейство"), W("    Иванов Иван"), W("    Петров Пётр")}))
        << "regions sort before departments; users attach to their listed department";
}

TEST_F(ViewsTest, FillTreeEndsOnALoopInTheParentLinks)
{
    // The region becomes a child of a user: region -> org -> dept -> user
    // -> region. Every element is then somebody's listed descendant.
    Client.AddLink(1, kCatRegions, false, kCatUsers, 101);
    TreeHost host(Container.get());
    TElements list{Region, Org, DeptA, User(101), User(102)};
    Container->FillTree(nullptr, host.Tree.get(), host.Objects, list, nullptr);
    // Only an upper bound of five rows is checked. In a loop each element lies below another, so
    // the test does not fix which of them becomes the top row.
    EXPECT_LE(host.Tree->TotalCount(), list.size()) << "no element placed twice, and the walk ended";

    // Through the loop user 101 is an ancestor of user 104: the unlisted
    // region, organisation and department pass 104 on to it.
    TreeHost host2(Container.get());
    TElements users{User(101), User(104)};
    Container->FillTree(nullptr, host2.Tree.get(), host2.Objects, users, nullptr);
    EXPECT_EQ(ViewsTest::Rows(host2.Tree.get()), (std::vector<std::string>{W("Иванов Иван"), W("  Кузнецова Анна")}));
}

TEST_F(ViewsTest, GroupedElementsHangUnderTheirListedGroupChain)
{
    // Groups of stocks: "Banks" inside "Finance"; members in either.
    TBaseCatalog* groups = Client.GetOrCreateCatalog(45);
    // The class is set before any element is added, because AddElement creates elements of the
    // catalogue's class; the casts below depend on it.
    groups->SetElementClass(ElementClassOf<TBaseGroupedElement>);
    TBaseCatalog* stocks = Client.GetOrCreateCatalog(46);
    stocks->SetElementClass(ElementClassOf<TBaseElementCanBeeGrouped>);
    auto* finance = dynamic_cast<TBaseGroupedElement*>(groups->AddElement(1, "Finance", 0, ""));
    auto* banks = dynamic_cast<TBaseGroupedElement*>(groups->AddElement(2, "Banks", 0, ""));
    ASSERT_TRUE(finance && banks);
    banks->SetGroup(finance);
    auto* a = dynamic_cast<TBaseElementCanBeeGrouped*>(stocks->AddElement(10, "Alfa", 0, ""));
    auto* b = dynamic_cast<TBaseElementCanBeeGrouped*>(stocks->AddElement(11, "Beta", 0, ""));
    auto* c = dynamic_cast<TBaseElementCanBeeGrouped*>(stocks->AddElement(12, "Gamma", 0, ""));
    a->SetGroup(banks);
    b->SetGroup(banks);
    c->SetGroup(finance);
    // A group loop (Finance in Banks in Finance) must end the chain too.
    finance->SetGroup(banks);
    TreeHost host(Container.get());
    TElements list{a, b, c, banks, finance};
    Container->FillTree(nullptr, host.Tree.get(), host.Objects, list, nullptr);
    host.Tree->SortTree(0, sdAscending);
    const std::vector<std::string> rows = ViewsTest::Rows(host.Tree.get());
    // Every member shows once under a group node; each group node is made
    // once per parent.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "    Alfa"), 1) << ::testing::PrintToString(rows);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "    Beta"), 1) << ::testing::PrintToString(rows);
    // Starting at -1 makes a missing row fail the assertion below, which also keeps the index alfa
    // - 1 in range.
    int alfa = -1, beta = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == "    Alfa") alfa = int(i);
        if (rows[i] == "    Beta") beta = int(i);
    }
    ASSERT_GE(alfa, 1);
    EXPECT_EQ(rows[size_t(alfa) - 1], "  Banks") << "the stock under its group, inside the outer group";
    // Neighbouring rows prove that no second "Banks" node was made between the two members.
    EXPECT_EQ(beta, alfa + 1) << "both members share one group node";
}

// The limit is ten per catalogue. Users 201 to 211 each go to the front, so the eleventh pushes
// out 201 and leaves ten. The departments were added before them all and would have been the first
// to go under one common limit.
TEST_F(ViewsTest, EleventhRecentUserDropsTheOldestUserOnly)
{
    Container->AddRecent(DeptA);
    Container->AddRecent(DeptB);
    std::vector<TBaseElement*> users;
    for (int id = 201; id <= 211; ++id) {
        users.push_back(Client.GetOrCreateCatalog(kCatUsers)->AddElement(id, "u" + std::to_string(id), 0, ""));
        Container->AddRecent(users.back());
    }
    const TElements& recent = Container->Recent();
    EXPECT_EQ(recent.front(), users.back());
    EXPECT_EQ(std::count(recent.begin(), recent.end(), users.front()), 0) << "the oldest user went";
    EXPECT_EQ(std::count_if(recent.begin(), recent.end(), [](TBaseElement* e) { return e->GetCatalogID() == 2; }), 10);
    EXPECT_NE(std::find(recent.begin(), recent.end(), DeptA), recent.end()) << "departments are not touched";
    EXPECT_NE(std::find(recent.begin(), recent.end(), DeptB), recent.end());

    // Picking one again moves it to the front, no duplicate.
    Container->AddRecent(DeptA);
    EXPECT_EQ(Container->Recent().front(), DeptA);
    EXPECT_EQ(std::count(Container->Recent().begin(), Container->Recent().end(), DeptA), 1);
    // Elements without a catalogue never enter.
    Container->AddRecent(Container->EditCommand());
    EXPECT_EQ(Container->Recent().front(), DeptA);
}

TEST_F(ViewsTest, MergeFavouritesPutsTheEditedFirstAndKeepsTheOthersInOrder)
{
    // Favourites: user 101, dept A, user 102, org, user 103. The editor
    // showed the users only (101, 102, 103) and composed 103, 104, 101.
    Container->Favourites() = {User(101), DeptA, User(102), Org, User(103)};
    // The elements shown are taken out of the favourites, which leaves DeptA and Org, and the
    // composed list goes in front of them. The first argument is what tells an entry removed in
    // the editor from one the editor never showed.
    Container->MergeFavourites({User(101), User(102), User(103)}, {User(103), User(104), User(101)});
    EXPECT_EQ(Container->Favourites(), (TElements{User(103), User(104), User(101), DeptA, Org}))
        << "102 was removed in the editor; the department and the organisation follow in their order";
}

TEST_F(ViewsTest, ReferenceTextsRoundTripAndDropUnknownElements)
{
    Container->Favourites() = {User(102), DeptB, Org};
    const std::string text = Container->GetFavouritesText();
    // Each reference is catalogue id, colon, element id, in the order of the list.
    EXPECT_EQ(text, "2:102,10:22,1:5");
    // User 999 does not exist, "garbage" and "nil" are no references, and the second 2:105 repeats
    // the first. That leaves user 105 and DeptA, and they replace the old favourites instead of
    // joining them.
    Container->SetFavouritesText("2:105,2:999,garbage,nil,10:21,2:105");
    EXPECT_EQ(Container->Favourites(), (TElements{User(105), DeptA})) << "unknown and repeated references dropped";
    Container->SetFavouritesText(text);
    EXPECT_EQ(Container->GetFavouritesText(), text);
    Container->SetRecentText("");
    EXPECT_TRUE(Container->Recent().empty());
    EXPECT_EQ(Container->GetRecentText(), "");
}

TEST_F(ViewsTest, TreeTextsMarkDeletedElementsAndCommandsShowTheirCaption)
{
    TreeHost host(Container.get());
    // A deleted element stays in its catalogue with its name, so User(103) can still be used
    // below.
    User(103)->Delete();
    TElements list{User(101), User(103)};
    Container->FillTree(nullptr, host.Tree.get(), host.Objects, list, nullptr);
    EXPECT_EQ(host.Tree->RootNodeCount(), 1u) << "a deleted element is not visible";
    auto* row = dynamic_cast<TTreeElementObject*>(host.Objects.front().get());
    ASSERT_NE(row, nullptr);
    std::string text;
    // FillTree makes no row for a deleted element, so the row of user 101 is pointed at user 103
    // to reach the deleted mark in the text handler.
    row->Element = User(103);
    Container->TreeGetText(host.Tree.get(), row->Node, 0, ttNormal, text);
    EXPECT_EQ(text, W("Сидоров Сидор (удален)"));
}

TEST_F(ViewsTest, CatalogueUpdatesReloadOnlyTheViewsTheyConcern)
{
    struct CountingView : TBaseCatView {
        using TBaseCatView::TBaseCatView;
        // Counts the call instead of reloading, so the totals below show exactly which views were
        // told.
        void Reload() override { ++Reloads; }
        int Reloads = 0;
    };
    CountingView users(Form), sections(Form);
    users.SetCatalogs({cidUsers});
    users.SetActiveCatalogs({cidUsers});
    sections.SetCatalogs({cidSections});
    sections.SetActiveCatalogs({cidSections});
    users.SetCatalogContainer(Container.get());
    sections.SetCatalogContainer(Container.get());

    TElementStoreObject el;
    el.CatalogID = kCatUsers;
    TStoreRecordList records{&el};
    // The message carries the address of the record list, not a copy. It is passed straight to the
    // container, so the counts can be checked at once.
    TMessage m{RM_CATALOGSTORE_ENDCASH, WPARAM(&records), 0, 0};
    Container->BusMessage(nullptr, m);
    EXPECT_EQ(users.Reloads, 1);
    EXPECT_EQ(sections.Reloads, 0);

    TLinkStoreObject link;
    link.CatalogID1 = kCatOrgs;
    link.CatalogID2 = kCatSections;
    // Changes what the same message m delivers, since it still points at this list. The link joins
    // organisations and departments, so only the departments' view goes up, from 0 to 1.
    records = {&link};
    Container->BusMessage(nullptr, m);
    EXPECT_EQ(users.Reloads, 1);
    EXPECT_EQ(sections.Reloads, 1) << "a link record counts for either of its catalogues";

    // Without a record list the update may concern anything, so both views reload whatever their
    // catalogues.
    TMessage all{RM_CATALOGSTORE_ENDCASH, 0, 0, 0};
    Container->BusMessage(nullptr, all);
    EXPECT_EQ(users.Reloads, 2);
    EXPECT_EQ(sections.Reloads, 2);
    // Both views are locals, so they are detached before they go out of scope; the container
    // outlives them and would otherwise still refer to them.
    users.SetCatalogContainer(nullptr);
    sections.SetCatalogContainer(nullptr);
}

TEST_F(ViewsTest, DragDetectorMakesTheFocusedElementTheMainOne)
{
    TreeHost host(Container.get());
    TElements list{User(101), User(102)};
    Container->FillTree(nullptr, host.Tree.get(), host.Objects, list, nullptr);
    // With no department listed both users are top rows. The second one is focused, so a detector
    // that simply took the first row would fail.
    host.Tree->SetFocusedNode(host.Tree->GetFirst()->Parent->Children[1]);
    TDragBaseObj* obj = nullptr;
    ASSERT_TRUE(ExActionList()->Subscribers()->DetectDragObj(nullptr, host.Tree.get(), obj));
    // The caller owns the detected object. It is taken over before the next assertion, which could
    // leave the test early.
    std::unique_ptr<TDragBaseObj> owned(obj);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->GetMainElement(), User(102));
    EXPECT_EQ(obj->Caption, W("Петров Пётр"));
}

}  // namespace
