// The virtual tree offscreen: nodes and their freeing, the update lock,
// checks, sorting, type-ahead, header columns, mouse and keys, painting
// probed by pixels, editing, drag over the tree, and screenshots.

#include <QHeaderView>
#include <QProcess>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>

#include <map>
#include <stdexcept>

#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/ui/menus.h"
#include "platform/ui/tests/ui_harness.h"
#include "platform/vtree/VTQt.h"

using uitest::PixelAt;

namespace {

// The payload behind a tree node: the node's Data is a raw pointer to one of these, while the
// fixture's `items` owns it. Name, Kind and Size are the texts of columns 0, 1 and 2; Kind also
// serves as the static text behind the name.
struct Item {
    std::string Name, Kind, Size;
};

// A form with a three-column string tree over a list of items; every
// callback is recorded.
class VTreeTest : public uitest::UiTest {
public:
    // In a TEST_F body `this` points to the class that gtest derives for that one test. Self()
    // gives the pointer the fixture's own type, the one that the recorded methods belong to and
    // that the static handlers take as their first parameter.
    VTreeTest* Self() { return this; }

    // Binds the recording callbacks to the tree made here. A test that replaces the tree must bind
    // again those it needs. No columns are added, so tests that do not call AddColumns work with
    // NoColumn and have no header set up.
    void SetUp() override
    {
        UiTest::SetUp();
        form = NewForm<TForm>();
        form->SetBounds(0, 0, 420, 300);
        form->SetColor(clBtnFace);
        tree = new TVirtualStringTree(form);
        tree->SetParent(form);
        tree->SetBounds(10, 10, 400, 280);
        tree->OnGetText = TVTGetTextEvent(Self(), &VTreeTest::GetText);
        tree->OnFreeNode = TVTFreeNodeEvent(Self(), &VTreeTest::FreeNode);
        tree->OnCompareNodes = TVTCompareEvent(Self(), &VTreeTest::Compare);
        tree->OnStructureChange = TVTStructureChangeEvent(Self(), &VTreeTest::Structure);
        tree->OnFocusChanged = TVTFocusChangeEvent(Self(), &VTreeTest::FocusChanged);
    }
    // The form goes first, while the fixture's members still exist: freeing the tree with it runs
    // FreeNode for the nodes left, which writes into `freed`. The items are destroyed later still,
    // with the fixture itself.
    void TearDown() override
    {
        if (form)
            form->Free();
        UiTest::TearDown();
    }

    // Sections are 180, 100 and 100 wide, 380 together in a tree 400 wide, so column 0 covers x 0
    // to 179, column 1 covers 180 to 279 and column 2 covers 280 to 379. The header tests click
    // and measure by these numbers; change a width here and they must change too.
    void AddColumns()
    {
        const char* names[] = {"Name", "Kind", "Size"};
        for (int i = 0; i < 3; ++i) {
            TVirtualTreeColumn* c = tree->Header()->Columns()->Add();
            c->SetText(names[i]);
            c->SetWidth(i == 0 ? 180 : 100);
        }
        tree->Header()->SetOptions(tree->Header()->Options() << hoVisible);
    }
    // Appends a node as the last child of `parent`, or at the top level when it is null. The item
    // is held by unique_ptr, so its address survives the growth of `items`. Items are not removed
    // when a node is deleted, which keeps ItemOf usable inside callbacks that run during a
    // deletion.
    PVirtualNode Add(PVirtualNode parent, const std::string& name, const std::string& kind = "",
                     const std::string& size = "")
    {
        items.push_back(std::make_unique<Item>(Item{name, kind, size}));
        return tree->AddChild(parent, items.back().get());
    }
    // An unchecked cast: it is right only for nodes whose data came from Add or from another Item
    // pointer. The result is null for a node without data; GetText allows for that, Compare does
    // not.
    static Item* ItemOf(PVirtualNode n) { return static_cast<Item*>(n->Data); }
    // Names can be edited in place; each new text is the item's name and
    // counts in `edits`.
    void MakeEditable()
    {
        // The events also take a static function: the object bound with it arrives as the first
        // parameter. That lets a test keep a handler in a local struct and still reach the fixture
        // through `self`.
        struct Ed {
            static void NewText(VTreeTest* self, TBaseVirtualTree*, PVirtualNode n, TColumnIndex,
                                const std::string& s)
            {
                ItemOf(n)->Name = s;
                ++self->edits;
            }
        };
        tree->OnNewText = TVTNewTextEvent(Self(), &Ed::NewText);
        tree->SetMiscOptions(tree->MiscOptions() << toEditable);
    }
    // Geometry and pixels are asked for after this, so the event loop runs once the form is shown,
    // to let the pending show and layout work happen.
    void ShowForm()
    {
        form->Show();
        uitest::ProcessEvents(20);
    }
    // Centre of the node's row in the tree's client (viewport) coordinates.
    TPoint RowPoint(PVirtualNode n, int x)
    {
        TRect r = tree->GetDisplayRect(n, tree->Header()->MainColumn(), false);
        return {x, (r.Top + r.Bottom) / 2};
    }
    QImage Shot() { return uitest::Render(tree); }
    // A pixel of the rows' area, in client coordinates.
    TColor ClientPixel(const QImage& img, int x, int y)
    {
        // The picture covers the whole tree control, the header included, while cell rectangles
        // count from the viewport. If the header takes 20 pixels, client y 5 is y 25 in the
        // picture; without the offset a probe would land on the header or on the wrong row.
        TPoint off = ViewportOf();
        return PixelAt(img, x + off.X, y + off.Y);
    }
    // Where the viewport starts inside the view. Adding it turns client coordinates into
    // coordinates of the control, which Shot(), the hint message and DragOver work in.
    TPoint ViewportOf()
    {
        QPoint p = tree->View()->viewport()->mapTo(tree->View(), QPoint(0, 0));
        return {p.x(), p.y()};
    }

    // Supplies the texts of all cells. The raising check comes first, so a test can make one
    // chosen item fail by its name. For a node without an item `s` is left as it came.
    void GetText(TBaseVirtualTree*, PVirtualNode n, TColumnIndex c, TVTTextType t, std::string& s)
    {
        if (throwOnText && ItemOf(n) && ItemOf(n)->Name == throwOnText)
            throw std::runtime_error("text failed");
        Item* it = ItemOf(n);
        if (!it)
            return;
        if (t == ttStatic) {
            // The static text exists only in column 0 or without columns, and only when there is a
            // Kind: "folder" gives "(folder)" behind the name, while in column 1 the same item
            // gives an empty string. The condition of the ?: is the whole `||` expression.
            s = it->Kind.empty() || c > 0 ? "" : "(" + it->Kind + ")";
            return;
        }
        s = c <= 0 ? it->Name : c == 1 ? it->Kind : it->Size;
    }
    // Counts by node address, so the map's size is the number of distinct nodes freed and a count
    // above 1 is a double free. An address may be given out again for a later node, so `freed`
    // must be cleared between independent rounds.
    void FreeNode(TBaseVirtualTree*, PVirtualNode n) { ++freed[n]; }
    // Only the sign of the result matters to an ordering, and the comparison is by bytes of text
    // for each column. Size is therefore not compared as a number: "10" sorts before "2".
    void Compare(TBaseVirtualTree*, PVirtualNode a, PVirtualNode b, TColumnIndex c, int& r)
    {
        ++compares;
        if (throwOnCompare)
            throw std::runtime_error("compare failed");
        const std::string& x = c <= 0 ? ItemOf(a)->Name : c == 1 ? ItemOf(a)->Kind : ItemOf(a)->Size;
        const std::string& y = c <= 0 ? ItemOf(b)->Name : c == 1 ? ItemOf(b)->Kind : ItemOf(b)->Size;
        r = x.compare(y);
    }
    void Structure(TBaseVirtualTree*, PVirtualNode, TChangeReason r) { reasons.push_back(r); }
    // A null node is recorded too; it is how the tree tells that nothing has the focus any more.
    void FocusChanged(TBaseVirtualTree*, PVirtualNode n, TColumnIndex) { focusEvents.push_back(n); }
    static void Caught(VTreeTest* self, TObject*, const std::exception& e) { self->errors.push_back(e.what()); }
    // Sends what the tree passes on to Application->OnException into `errors`, as the exception's
    // what() text. Call it before provoking a raising callback, so that the test can count what
    // arrived.
    void CatchErrors() { Application->OnException = TExceptionEvent(Self(), &VTreeTest::Caught); }

    // The names of the direct children in sibling order, without going deeper; null means the top
    // level. It reads the tree's own links, not the view's rows, so the two can be compared with
    // each other.
    std::vector<std::string> Names(PVirtualNode parent)
    {
        std::vector<std::string> v;
        for (PVirtualNode n = tree->GetFirstChild(parent); n; n = tree->GetNextSibling(n))
            v.push_back(ItemOf(n)->Name);
        return v;
    }

    TForm* form = nullptr;
    TVirtualStringTree* tree = nullptr;
    // Owner of the payloads. It only grows, and it keeps the order of adding, so items[1] belongs
    // to the second node added.
    std::vector<std::unique_ptr<Item>> items;
    std::map<PVirtualNode, int> freed;
    std::vector<TChangeReason> reasons;
    std::vector<PVirtualNode> focusEvents;
    std::vector<std::string> errors;
    // The name of the item whose text raises, compared by content; null means that no text raises.
    const char* throwOnText = nullptr;
    bool throwOnCompare = false;
    int compares = 0;
    // Columns told by the header, filled by the click handler in one test and by the divider
    // handler in another.
    std::vector<TColumnIndex> clicked;
    // The (dx, dy) pairs as OnScroll gave them, one for each call.
    std::vector<std::pair<int, int>> scrolls;
    int edits = 0, inits = 0, childInits = 0;
};

// The tree is a with children a1 and a2, a21 under a2, and b beside a. GetNext goes down before it
// goes sideways, collapsed or not, and GetPrevious must give exactly the reverse. Levels count
// from 0 at the top, so a21 has level 2.
TEST_F(VTreeTest, NodesWalkDepthFirstAndKnowTheirPlace)
{
    PVirtualNode a = Add(nullptr, "a");
    PVirtualNode a1 = Add(a, "a1");
    PVirtualNode a2 = Add(a, "a2");
    PVirtualNode a21 = Add(a2, "a21");
    PVirtualNode b = Add(nullptr, "b");
    std::vector<PVirtualNode> order;
    for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNext(n))
        order.push_back(n);
    EXPECT_EQ(order, (std::vector<PVirtualNode>{a, a1, a2, a21, b}));
    std::vector<PVirtualNode> back;
    for (PVirtualNode n = tree->GetLast(); n; n = tree->GetPrevious(n))
        back.push_back(n);
    EXPECT_EQ(back, (std::vector<PVirtualNode>{b, a21, a2, a1, a}));
    EXPECT_EQ(tree->GetNodeLevel(a21), 2u);
    EXPECT_EQ(a2->Index, 1u);
    EXPECT_EQ(a->Parent, tree->RootNode());
    EXPECT_EQ(tree->TotalCount(), 5u);
    // GetNodeData gives the address of the node's data slot, not the data, hence the dereference.
    // a1 was the second node added, so its slot holds items[1]. For a null node there is no slot
    // and the answer is null.
    EXPECT_EQ(*tree->GetNodeData(a1), items[1].get());
    EXPECT_EQ(tree->GetNodeData(nullptr), nullptr);
    // Only expanded branches are walked as visible.
    EXPECT_EQ(tree->GetNextVisible(a), b);
    // Only a is opened. From a the visible walk now enters a1, but a2 is still closed, so the walk
    // from a2 skips a21 and goes to b.
    tree->SetExpanded(a, true);
    EXPECT_EQ(tree->GetNextVisible(a), a1);
    EXPECT_EQ(tree->GetNextVisible(a2), b);
    // Inserting before a node renumbers its siblings.
    items.push_back(std::make_unique<Item>(Item{"a0", "", ""}));
    PVirtualNode a0 = tree->InsertNode(a1, amInsertBefore, items.back().get());
    EXPECT_EQ(a0->Index, 0u);
    EXPECT_EQ(a1->Index, 1u);
    EXPECT_EQ(a2->Index, 2u);
}

TEST_F(VTreeTest, EveryNodeIsFreedOnceWhicheverWayItGoes)
{
    // Each round builds p with children c1 and c2, and q beside p, handed over as n[0] to n[3].
    // The expected counts follow: p's branch is 3 nodes, its children 2, the whole tree 4, and
    // cutting two top-level nodes down to one frees only q.
    struct Case {
        const char* name;
        std::function<void(VTreeTest&, std::vector<PVirtualNode>&)> act;
        size_t expectFreed;
    };
    const Case cases[] = {
        {"delete a branch", [](VTreeTest& t, std::vector<PVirtualNode>& n) { t.tree->DeleteNode(n[0]); }, 3},
        {"delete children", [](VTreeTest& t, std::vector<PVirtualNode>& n) { t.tree->DeleteChildren(n[0]); }, 2},
        {"clear", [](VTreeTest& t, std::vector<PVirtualNode>&) { t.tree->Clear(); }, 4},
        {"shrink the root count", [](VTreeTest& t, std::vector<PVirtualNode>&) { t.tree->SetRootNodeCount(1); }, 1},
        {"free the tree", [](VTreeTest& t, std::vector<PVirtualNode>&) {
             // The tree is deleted directly instead of through the form. The pointer must become
             // null, as the loop's later checks and the next round go by it.
             delete t.tree;
             t.tree = nullptr;
         }, 4},
    };
    ShowForm();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A round placed after the one that deletes the tree gets a new one with the same two
        // callbacks, so the order of the cases does not matter.
        if (!tree) {
            tree = new TVirtualStringTree(form);
            tree->SetParent(form);
            tree->OnFreeNode = TVTFreeNodeEvent(Self(), &VTreeTest::FreeNode);
            tree->OnGetText = TVTGetTextEvent(Self(), &VTreeTest::GetText);
        }
        // Clear comes before the map is emptied: it frees the nodes of the previous round, and
        // those calls must not count for this one.
        tree->Clear();
        freed.clear();
        std::vector<PVirtualNode> n;
        n.push_back(Add(nullptr, "p"));
        n.push_back(Add(n[0], "c1"));
        n.push_back(Add(n[0], "c2"));
        n.push_back(Add(nullptr, "q"));
        // The branch is open and the focus is on c1, so three of the cases free a node that the
        // view shows and the tree holds as focused. That is where a stale pointer would be used.
        tree->SetExpanded(n[0], true);
        tree->SetFocusedNode(n[1]);
        c.act(*this, n);
        EXPECT_EQ(freed.size(), c.expectFreed);
        for (auto& [node, count] : freed)
            EXPECT_EQ(count, 1);
        uitest::ProcessEvents();
        if (tree)
            (void)Shot();  // painting after the change does not touch freed nodes
    }
}

TEST_F(VTreeTest, ARaisingFreeCallbackStillFreesEveryNodeOnce)
{
    struct Free {
        // Counts before it throws, so the record is complete although no call returns normally.
        static void Raise(VTreeTest* self, TBaseVirtualTree*, PVirtualNode n)
        {
            ++self->freed[n];
            throw std::runtime_error("free failed");
        }
    };
    CatchErrors();
    tree->OnFreeNode = TVTFreeNodeEvent(Self(), &Free::Raise);
    ShowForm();
    PVirtualNode p = Add(nullptr, "p");
    Add(p, "c");
    Add(nullptr, "q");
    tree->Clear();
    EXPECT_EQ(freed.size(), 3u);
    for (auto& [node, count] : freed)
        EXPECT_EQ(count, 1);
    // One error for each node: an exception from the callback is passed on by itself and the
    // clearing goes on with the next node, instead of ending at the first raise.
    EXPECT_EQ(errors.size(), 3u);
    EXPECT_EQ(tree->TotalCount(), 0u);
    // The quiet handler goes back in before the next node is added, as that node is freed in
    // TearDown and would raise there.
    tree->OnFreeNode = TVTFreeNodeEvent(Self(), &VTreeTest::FreeNode);
    PVirtualNode again = Add(nullptr, "again");  // still usable
    uitest::Key(tree, Qt::Key_Down);
    EXPECT_EQ(tree->FocusedNode(), again);
}

TEST_F(VTreeTest, FocusedNodeFreedLeavesNoFocusAndSaysSo)
{
    ShowForm();
    PVirtualNode a = Add(nullptr, "a");
    PVirtualNode b = Add(nullptr, "b");
    tree->SetFocusedNode(b);
    tree->SetSelected(b, true);
    // Setting the focus on b has already been recorded. Clearing here leaves just what the
    // deletion tells: one event, with a null node.
    focusEvents.clear();
    tree->DeleteNode(b);
    EXPECT_EQ(tree->FocusedNode(), nullptr);
    EXPECT_EQ(tree->SelectedCount(), 0u);
    ASSERT_EQ(focusEvents.size(), 1u);
    EXPECT_EQ(focusEvents[0], nullptr);
    uitest::Key(tree, Qt::Key_Down);  // keys go on from nothing to the first node
    EXPECT_EQ(tree->FocusedNode(), a);
}

TEST_F(VTreeTest, UpdateLockTellsOneAccumulatedChange)
{
    ShowForm();
    Add(nullptr, "x");
    // Outside an update each change is told at once with its own reason. This is the baseline for
    // the single crAccumulated expected below.
    EXPECT_EQ(reasons, (std::vector<TChangeReason>{crChildAdded}));
    reasons.clear();
    uitest::ProcessEvents();
    (void)Shot();  // the view has laid out its row
    // The locked changes come to 51 top-level nodes: 1 at the start, 50 added, the first one
    // deleted, 1 added in the nested update.
    tree->BeginUpdate();
    for (int i = 0; i < 50; ++i)
        Add(nullptr, std::string("n").append(std::to_string(i)));
    tree->DeleteNode(tree->GetFirst());
    // Painting and clicks inside the update do not reach the freed node
    // the view still has a row for.
    (void)Shot();
    // The point lies in the first row as the view last laid it out, which is the row of the node
    // just deleted. A click there must not follow the old row to freed memory.
    uitest::Click(tree, {30, 5});
    uitest::ProcessEvents();
    // Updates nest. The inner EndUpdate still leaves the outer lock in place, so nothing may be
    // told until the second one.
    tree->BeginUpdate();
    Add(nullptr, "nested");
    tree->EndUpdate();
    EXPECT_TRUE(reasons.empty());
    tree->EndUpdate();
    EXPECT_EQ(reasons, (std::vector<TChangeReason>{crAccumulated}));
    // The view follows: one row per node.
    EXPECT_EQ(tree->View()->model()->rowCount(QModelIndex()), 51);
    EXPECT_EQ(tree->RootNodeCount(), 51u);
}

TEST_F(VTreeTest, TriStateChecksPropagateBothWays)
{
    tree->SetMiscOptions(tree->MiscOptions() << toCheckSupport);
    PVirtualNode p = Add(nullptr, "p");
    PVirtualNode c[3] = {Add(p, "c0"), Add(p, "c1"), Add(p, "c2")};
    // g hangs under c[0] alone, so c[0] simply takes g's state, while p has to combine three
    // children.
    PVirtualNode g = Add(c[0], "g");
    for (PVirtualNode n : {p, c[0], c[1], c[2], g})
        tree->SetCheckType(n, ctTriStateCheckBox);
    // The steps build on each other; none starts afresh. Checking c1 makes p mixed. Checking g
    // also checks c0, but c2 keeps p mixed until it is checked as well. A change at p goes down to
    // g, and unchecking g at the end clears c0 and turns p back to mixed.
    struct Step {
        const char* name;
        PVirtualNode node;
        TCheckState set;
        TCheckState parent, c0, c1, c2, grandchild;
    };
    const Step steps[] = {
        {"one child checked", c[1], csCheckedNormal, csMixedNormal, csUncheckedNormal, csCheckedNormal, csUncheckedNormal, csUncheckedNormal},
        {"grandchild checked", g, csCheckedNormal, csMixedNormal, csCheckedNormal, csCheckedNormal, csUncheckedNormal, csCheckedNormal},
        {"last child checked", c[2], csCheckedNormal, csCheckedNormal, csCheckedNormal, csCheckedNormal, csCheckedNormal, csCheckedNormal},
        {"parent unchecked", p, csUncheckedNormal, csUncheckedNormal, csUncheckedNormal, csUncheckedNormal, csUncheckedNormal, csUncheckedNormal},
        {"parent checked", p, csCheckedNormal, csCheckedNormal, csCheckedNormal, csCheckedNormal, csCheckedNormal, csCheckedNormal},
        {"grandchild unchecked", g, csUncheckedNormal, csMixedNormal, csUncheckedNormal, csCheckedNormal, csCheckedNormal, csUncheckedNormal},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        tree->SetCheckState(s.node, s.set);
        EXPECT_EQ(tree->CheckState(p), s.parent);
        EXPECT_EQ(tree->CheckState(c[0]), s.c0);
        EXPECT_EQ(tree->CheckState(c[1]), s.c1);
        EXPECT_EQ(tree->CheckState(c[2]), s.c2);
        EXPECT_EQ(tree->CheckState(g), s.grandchild);
    }
    // OnChecking may refuse; a raising handler refuses too.
    struct Refuse {
        static void No(VTreeTest*, TBaseVirtualTree*, PVirtualNode, TCheckState&, bool& allowed) { allowed = false; }
        static void Raise(VTreeTest*, TBaseVirtualTree*, PVirtualNode, TCheckState&, bool&)
        {
            throw std::runtime_error("checking failed");
        }
    };
    CatchErrors();
    tree->OnChecking = TVTCheckChangingEvent(Self(), &Refuse::No);
    // c[1] is checked after the last step, so unchecking it would be a real change that the
    // handler has to stop. Asking for the state it already has would prove nothing.
    tree->SetCheckState(c[1], csUncheckedNormal);
    EXPECT_EQ(tree->CheckState(c[1]), csCheckedNormal);
    tree->OnChecking = TVTCheckChangingEvent(Self(), &Refuse::Raise);
    // Toggling passes through OnChecking too. The exception reaches `errors` and the state stays.
    // The refusal before it left no entry, so exactly one text is expected.
    tree->ToggleCheck(c[1]);
    EXPECT_EQ(tree->CheckState(c[1]), csCheckedNormal);
    EXPECT_EQ(errors, (std::vector<std::string>{"checking failed"}));
}

TEST_F(VTreeTest, SortsThroughTheCompareCallbackAndSurvivesARaisingOne)
{
    AddColumns();
    ShowForm();
    PVirtualNode p = Add(nullptr, "m", "2", "b");
    Add(p, "z");
    Add(p, "a");
    Add(nullptr, "c", "3", "a");
    Add(nullptr, "x", "1", "c");
    tree->SetExpanded(p, true);
    // By name the top-level nodes are m, c, x, by Kind 2, 3, 1 and by Size b, a, c. Column 1
    // ascending therefore gives x, m, c, and column 2 descending gives the same order from the
    // keys c, b, a.
    struct Case {
        TColumnIndex col;
        TSortDirection dir;
        std::vector<std::string> roots, children;
    };
    const Case cases[] = {
        {0, sdAscending, {"c", "m", "x"}, {"a", "z"}},
        {0, sdDescending, {"x", "m", "c"}, {"z", "a"}},
        {1, sdAscending, {"x", "m", "c"}, {"a", "z"}},
        {2, sdDescending, {"x", "m", "c"}, {"z", "a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.col) + (c.dir == sdAscending ? " up" : " down"));
        tree->SortTree(c.col, c.dir);
        EXPECT_EQ(Names(nullptr), c.roots);
        // The view shows the new order.
        QModelIndex first = tree->View()->model()->index(0, 0, QModelIndex());
        // Goes through the view's model rather than the tree's links: row 0 must lead to the node
        // that is now first.
        EXPECT_EQ(ItemOf(tree->NodeOfRow(first))->Name, c.roots[0]);
    }
    CatchErrors();
    // The nodes stand as x, m, c from the last case, so an ascending sort would have to move them.
    // With a raising callback the order must stay as it was. One error is expected for the whole
    // call, though so many nodes need several comparisons: the sort gives up at the first raise.
    throwOnCompare = true;
    std::vector<std::string> before = Names(nullptr);
    tree->SortTree(0, sdAscending);
    EXPECT_EQ(Names(nullptr), before);
    EXPECT_EQ(errors.size(), 1u);
    throwOnCompare = false;
    tree->SortTree(0, sdAscending);
    EXPECT_EQ(Names(nullptr), (std::vector<std::string>{"c", "m", "x"}));
    // Auto sort keeps a new node in place.
    tree->Header()->SetSortColumn(0);
    // Auto sort uses the header's sort column, which is set first. "d" is added at the end and
    // must move between "c" and "m" without a call to SortTree.
    tree->SetAutoOptions(tree->AutoOptions() << toAutoSort);
    Add(nullptr, "d");
    EXPECT_EQ(Names(nullptr), (std::vector<std::string>{"c", "d", "m", "x"}));
}

TEST_F(VTreeTest, AutoSortAfterTheUpdateLockForgetsNodesDeletedUnderIt)
{
    AddColumns();
    // The sort column and the option are set before the first node, so the nodes are kept in order
    // from the start, and `gone`, named "c", no longer stands where it was added. Its Index is
    // therefore read from the node below, not assumed.
    tree->Header()->SetSortColumn(0);
    tree->SetAutoOptions(tree->AutoOptions() << toAutoSort);
    Add(nullptr, "m");
    PVirtualNode gone = Add(nullptr, "c");
    Add(nullptr, "x");
    QAbstractItemModel* model = tree->View()->model();
    // The view keeps an index of its own on the row that goes (as the current
    // row and the selection do).
    QPersistentModelIndex held(model->index(int(gone->Index), 0, QModelIndex()));
    ASSERT_TRUE(held.isValid());
    // The deletion and both additions happen under one lock, so the sort at EndUpdate is the first
    // to see them together. It has to work from the nodes that still exist, not from an order
    // remembered before the deletion.
    tree->BeginUpdate();
    tree->DeleteNode(gone);
    Add(nullptr, "a");
    Add(nullptr, "z");
    tree->EndUpdate();
    EXPECT_EQ(Names(nullptr), (std::vector<std::string>{"a", "m", "x", "z"}));
    // A persistent index follows its row through a reordering. Here its row is gone, so it must
    // become invalid instead of moving to a neighbour or keeping hold of the freed node.
    EXPECT_FALSE(held.isValid());
    ASSERT_EQ(model->rowCount(QModelIndex()), 4);
    // Compares the view with the tree row by row, as the model could have the right number of rows
    // and still show them in an old order.
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(ItemOf(tree->NodeOfRow(model->index(row, 0, QModelIndex())))->Name,
                  Names(nullptr)[size_t(row)]);
}

TEST_F(VTreeTest, LongListsSortStablyBothWays)
{
    AddColumns();
    // Longer than the sort's runs and not a multiple of them; few distinct
    // keys, so equal keys must keep their order.
    const int n = 1000 + 37;
    // 7919 leaves 2 when divided by 13, so the names run a, c, e and so on up to m for i = 6, then
    // b for i = 7: 13 different keys with about 80 nodes each, well mixed. Size keeps i, the order
    // of adding.
    for (int i = 0; i < n; ++i)
        Add(nullptr, std::string(1, char('a' + (i * 7919) % 13)), "", std::to_string(i));
    for (TSortDirection dir : {sdAscending, sdDescending}) {
        tree->SortTree(0, dir);
        std::string lastName;
        int lastIndex = -1;
        int count = 0;
        // Walks neighbours in their new order. Names must not go the wrong way, and within one
        // name the number in Size must grow. The count at the end shows that no node was lost or
        // linked twice on the way.
        for (PVirtualNode node = tree->GetFirstChild(nullptr); node; node = tree->GetNextSibling(node), ++count) {
            const Item* it = ItemOf(node);
            const int index = std::stoi(it->Size);
            if (count > 0) {
                if (dir == sdAscending)
                    ASSERT_GE(it->Name, lastName);
                else
                    ASSERT_LE(it->Name, lastName);
                // This holds for the descending sort too: it is not the ascending one read
                // backwards, which would turn the equal keys round.
                if (it->Name == lastName) {
                    ASSERT_GT(index, lastIndex) << "equal keys keep their order";
                }
            }
            lastName = it->Name;
            lastIndex = index;
        }
        EXPECT_EQ(count, n);
    }
}

TEST_F(VTreeTest, TypeAheadFindsCaseInsensitiveCp1251PrefixesInAllNodes)
{
    ShowForm();
    int64_t now = 1000;
    // The clock is replaced, so the pause that ends a typed text is set by the test and does not
    // depend on the machine's speed. The lambda refers to the local `now`, so the real clock must
    // be back before this function returns.
    SetClockForTests([&now] { return now; }, nullptr);
    tree->SetIncrementalSearch(isAll);
    PVirtualNode alpha = Add(nullptr, "Alpha");
    PVirtualNode group = Add(nullptr, W("Группа"));
    PVirtualNode beta = Add(group, "beta");  // inside a collapsed branch
    PVirtualNode ivan = Add(group, W("Иванов Ёжик"));
    PVirtualNode yo = Add(nullptr, W("ёлка"));
    PVirtualNode bravo = Add(nullptr, "Bravo");
    tree->SetFocusedNode(alpha);
    // A pause of 2000 begins a new text, 0 goes on with the current one. So "B" finds beta, and
    // "R" right after it makes "BR", which beta no longer fits and Bravo does. A null `expect`
    // means that the focus must stay where it is.
    struct Step {
        const char* name;
        QString typed;
        int64_t pauseMs;
        PVirtualNode expect;
    };
    const Step steps[] = {
        {"latin, other case", "B", 2000, beta},
        {"longer text stays", "R", 0, bravo},
        {"cyrillic lower finds upper", QString::fromUtf8("и"), 2000, ivan},
        {"cyrillic continues", QString::fromUtf8("ВАН"), 0, ivan},
        {"yo folds", QString::fromUtf8("Ё"), 2000, yo},
        {"no match keeps focus", "q", 2000, nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        now += s.pauseMs;
        PVirtualNode before = tree->FocusedNode();
        uitest::Type(tree, s.typed);
        if (s.expect) {
            EXPECT_EQ(tree->FocusedNode(), s.expect);
            EXPECT_TRUE(tree->Selected(s.expect));
            EXPECT_TRUE(tree->IsVisibleNode(s.expect));
        } else {
            EXPECT_EQ(tree->FocusedNode(), before);
        }
    }
    // A space inside the typed text is part of it, not a check toggle.
    tree->SetMiscOptions(tree->MiscOptions() << toCheckSupport);
    // The check box makes the difference visible: if the space in the typed name were taken as a
    // key command, ivan's state would change.
    tree->SetCheckType(ivan, ctCheckBox);
    now += 2000;
    tree->SetFocusedNode(alpha);
    uitest::Type(tree, QString::fromUtf8("иванов ё"));
    EXPECT_EQ(tree->FocusedNode(), ivan);
    EXPECT_EQ(tree->CheckState(ivan), csUncheckedNormal);
    // After the pause there is no typed text for the space to belong to, so it acts on the focused
    // node.
    now += 2000;
    uitest::Key(tree, Qt::Key_Space);  // alone it toggles
    EXPECT_EQ(tree->CheckState(ivan), csCheckedNormal);
    // Typing the same first letter again moves on.
    now += 2000;
    tree->SetFocusedNode(alpha);
    uitest::Type(tree, "b");
    EXPECT_EQ(tree->FocusedNode(), beta);
    now += 2000;
    // The pause makes this a new search for "b", not "bb". beta has the focus and fits, yet the
    // search must go on from it to Bravo instead of finding beta again.
    uitest::Type(tree, "b");
    EXPECT_EQ(tree->FocusedNode(), bravo);
    // Puts the real clock back. This has to happen on each way out of the test, so an early return
    // added above would need it too.
    SetClockForTests(nullptr, nullptr);
    // The prefix rule by itself: ё and Ё count as one letter, and a text shorter than the prefix
    // does not start with it.
    EXPECT_TRUE(StartsTextCp1251(W("ЁЖИК"), W("ёж")));
    EXPECT_FALSE(StartsTextCp1251("ab", "abc"));
}

// A caption wider than its section is cut with an ellipsis at its end and
// shown from the left, whatever the column's alignment; one that fits keeps
// its text and alignment.
TEST_F(VTreeTest, HeaderCaptionTooWideIsCutAtItsEndFromTheLeft)
{
    AddColumns();
    TVirtualTreeColumns* cols = tree->Header()->Columns();
    cols->Items(2)->SetText(W("Завершить до"));
    cols->Items(2)->SetAlignment(taRightJustify);
    ShowForm();
    QAbstractItemModel* m = tree->View()->model();
    // Both lambdas ask the model anew on each call, so they see the effect of a width change made
    // in between.
    const auto caption = [&] { return m->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(); };
    const auto align = [&] { return m->headerData(2, Qt::Horizontal, Qt::TextAlignmentRole).toInt(); };
    EXPECT_EQ(caption(), QString::fromUtf8("Завершить до"));
    EXPECT_TRUE(align() & Qt::AlignRight);
    cols->Items(2)->SetWidth(40);
    const QString cut = caption();
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
    // Without its last character the cut caption must be a beginning of the full one, so nothing
    // is left out at the front or in the middle. The full caption has 12 characters, so a result
    // below 12 with its ellipsis keeps at most 10 of them.
    EXPECT_TRUE(QString::fromUtf8("Завершить до").startsWith(cut.left(cut.size() - 1))) << cut.toStdString();
    EXPECT_LT(cut.size(), 12);
    // The column is still right-justified. Only the caption's alignment role changes while it is
    // cut, so that its beginning is what shows.
    EXPECT_TRUE(align() & Qt::AlignLeft);
    EXPECT_FALSE(align() & Qt::AlignRight);
    // A cut caption does not change what the column's text is.
    EXPECT_EQ(cols->Items(2)->Text(), W("Завершить до"));
}

TEST_F(VTreeTest, HeaderColumnsFollowTheirProperties)
{
    AddColumns();
    ShowForm();
    QHeaderView* h = tree->View()->header();
    TVirtualTreeColumns* cols = tree->Header()->Columns();
    EXPECT_TRUE(h->isVisible());
    EXPECT_EQ(h->count(), 3);
    EXPECT_EQ(h->sectionSize(0), 180);
    EXPECT_EQ(tree->View()->model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Kind");
    cols->Items(1)->SetWidth(5);  // below the minimum
    EXPECT_EQ(cols->Items(1)->Width(), 10);
    EXPECT_EQ(h->sectionSize(1), 10);
    // A negative width gives the minimum as well; the test reads it from the column instead of
    // repeating the 10.
    cols->Items(1)->SetWidth(-1);
    EXPECT_EQ(cols->Items(1)->Width(), cols->Items(1)->MinWidth());
    cols->Items(1)->SetWidth(100);
    // Moving column 2 to the front makes the order 2, 0, 1. Column 0 is then at position 1 and
    // starts at x 100, the width of column 2. The index of a column stays the same when its
    // position changes.
    cols->Items(2)->SetPosition(0);
    EXPECT_EQ(h->visualIndex(2), 0);
    EXPECT_EQ(cols->Items(0)->Position(), 1u);
    EXPECT_EQ(cols->ColumnFromPosition(0u), 2);
    EXPECT_EQ(cols->Items(0)->Left(), 100);
    // A hidden column keeps its place in the order but not its width in the sum: 100 for column 2
    // and 180 for column 0 make 280.
    cols->Items(1)->SetOptions(cols->Items(1)->Options() >> coVisible);
    EXPECT_TRUE(h->isSectionHidden(1));
    EXPECT_EQ(cols->TotalWidth(), 280);
    EXPECT_EQ(cols->GetVisibleColumns(), (std::vector<TColumnIndex>{2, 0}));
    // The user drags a section and resizes another: the columns follow.
    h->moveSection(h->visualIndex(0), 0);
    // moveSection takes visual places, not column indexes, which is why the section is looked up
    // first. The move is made on the Qt header, so this checks the way back from the view to the
    // columns.
    EXPECT_EQ(cols->Items(0)->Position(), 0u);
    EXPECT_EQ(cols->Items(2)->Position(), 1u);
    // The view lets the section become 3 wide. The column raises that to its minimum of 10, and
    // the result must return to the header, or the two would disagree.
    h->resizeSection(0, 3);
    EXPECT_EQ(cols->Items(0)->Width(), 10);
    EXPECT_EQ(h->sectionSize(0), 10);
    // A column that must not be dragged goes back.
    cols->Items(2)->SetOptions(cols->Items(2)->Options() >> coDraggable);
    // The header has already moved the section when the tree hears of it, so a refusal means
    // moving it back. Both the column's position and the header's visual index are checked for
    // that.
    h->moveSection(h->visualIndex(2), 0);
    EXPECT_EQ(cols->Items(2)->Position(), 1u);
    EXPECT_EQ(h->visualIndex(2), 1);
    // Header images come from the header's list; an index outside it shows none.
    TImageList il(nullptr);
    QImage green(16, 16, QImage::Format_ARGB32);
    green.fill(QColor(0, 128, 0));
    il.AddImage(green);
    tree->Header()->SetImages(&il);
    cols->Items(0)->SetImageIndex(0);
    // The list holds one image, so 0 is its only valid index and 5 lies outside it.
    cols->Items(2)->SetImageIndex(5);
    QAbstractItemModel* m = tree->View()->model();
    EXPECT_FALSE(m->headerData(0, Qt::Horizontal, Qt::DecorationRole).isNull());
    EXPECT_TRUE(m->headerData(2, Qt::Horizontal, Qt::DecorationRole).isNull());
    (void)Shot();
    // The list is a local object and dies at the end of this test, before TearDown frees the tree,
    // so the header must let go of it here.
    tree->Header()->SetImages(nullptr);
    // Sort column and direction show as the header's indicator.
    tree->Header()->SetSortColumn(2);
    tree->Header()->SetSortDirection(sdDescending);
    EXPECT_TRUE(h->isSortIndicatorShown());
    EXPECT_EQ(h->sortIndicatorSection(), 2);
    EXPECT_EQ(h->sortIndicatorOrder(), Qt::DescendingOrder);
}

TEST_F(VTreeTest, HintsComeFromTheCallbackOrTheCutText)
{
    AddColumns();
    struct H {
        static void Get(VTreeTest*, TBaseVirtualTree*, PVirtualNode n, TColumnIndex c, std::string& s)
        {
            s = ItemOf(n)->Name + " in " + std::to_string(c);
        }
    };
    tree->OnGetHint = TVTGetHintEvent(Self(), &H::Get);
    tree->Header()->Columns()->Items(1)->SetHint("Kind of the row");
    tree->Header()->SetOptions(tree->Header()->Options() << hoShowHint);
    ShowForm();
    // The name fits its column of 180, while sixty letters w do not fit the 100 of column 1. That
    // is what separates the two tooltip cases below.
    PVirtualNode n = Add(nullptr, "short", std::string(60, 'w'));
    uitest::ProcessEvents();
    TPoint off = ViewportOf();
    // Sends the hint message the way the application does, with a cursor position inside the cell
    // in control coordinates. HintStr starts as "control", so a tree that leaves the hint alone
    // can be told from one that sets it empty.
    auto hintAt = [&](TColumnIndex col) {
        TVTCellLayout l = tree->CellLayout(n, col);
        THintInfo info;
        info.CursorPos = {l.Content.Left + 5 + off.X, l.Content.Top + 5 + off.Y};
        info.HintStr = "control";
        tree->Perform(CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&info));
        return info.HintStr;
    };
    // hmDefault leaves the control's own hint. hmHint takes the callback's text for any cell asked
    // here. hmTooltip shows a text only when it is cut: an empty string for the short name, the
    // full sixty letters for column 1.
    struct Case {
        TVTHintMode mode;
        TColumnIndex col;
        std::string expect;
    };
    const Case cases[] = {
        {hmDefault, 0, "control"},        {hmHint, 0, "short in 0"},
        {hmHint, 1, "short in 1"},        {hmTooltip, 0, ""},
        {hmTooltip, 1, std::string(60, 'w')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.mode)) + "/" + std::to_string(c.col));
        tree->SetHintMode(c.mode);
        EXPECT_EQ(hintAt(c.col), c.expect);
    }
    // The header's hint is a separate thing: it comes from the column and not from the cells'
    // callback or the hint mode.
    EXPECT_EQ(tree->View()->model()->headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString(),
              "Kind of the row");
}

TEST_F(VTreeTest, AutoSizeColumnTakesTheFreeWidth)
{
    AddColumns();
    // Column 1 takes what the others leave. They need 180 and 100, so a client width of 426 would
    // give it 146. The three widths grow and then shrink the tree, and each leaves column 1 more
    // than its minimum of 10.
    tree->Header()->SetAutoSizeIndex(1);
    tree->Header()->SetOptions(tree->Header()->Options() << hoAutoResize);
    ShowForm();
    TVirtualTreeColumns* cols = tree->Header()->Columns();
    EXPECT_EQ(cols->TotalWidth(), tree->ClientWidth());
    for (int w : {430, 500, 330}) {
        SCOPED_TRACE(w);
        tree->SetWidth(w);
        uitest::ProcessEvents();
        EXPECT_EQ(cols->TotalWidth(), tree->ClientWidth());
        EXPECT_EQ(cols->Items(1)->Width(), tree->ClientWidth() - 280);
        // The column and the header's section are set separately, so both are compared.
        EXPECT_EQ(tree->View()->header()->sectionSize(1), cols->Items(1)->Width());
    }
}

TEST_F(VTreeTest, HeaderClickReachesTheCallbackWithItsColumn)
{
    AddColumns();
    ShowForm();
    struct Rec {
        static void Click(VTreeTest* self, TVTHeader*, TColumnIndex c, TMouseButton, TShiftState, int, int)
        {
            self->clicked.push_back(c);
        }
    };
    tree->OnHeaderClick = TVTHeaderClickEvent(Self(), &Rec::Click);
    QHeaderView* h = tree->View()->header();
    // x 250 lies in column 1 and x 20 in column 0. The third click, again at 20, comes after
    // coAllowClick is taken from column 0 and must leave no entry.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(250, h->height() / 2));
    QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, h->height() / 2));
    tree->Header()->Columns()->Items(0)->SetOptions(tree->Header()->Columns()->Items(0)->Options() >> coAllowClick);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, h->height() / 2));
    EXPECT_EQ(clicked, (std::vector<TColumnIndex>{1, 0}));
}

TEST_F(VTreeTest, DividerDoubleClickAndScrollingAreTold)
{
    AddColumns();
    tree->Header()->SetOptions(tree->Header()->Options() << hoColumnResize);
    // Sixty rows are more than the tree's height of 280 can show, which the scrolling part at the
    // end needs.
    for (int i = 0; i < 60; ++i)
        Add(nullptr, "row " + std::to_string(i));
    ShowForm();
    struct Rec {
        static void Divider(VTreeTest* self, TVTHeader*, TColumnIndex c) { self->clicked.push_back(c); }
        static void Scrolled(VTreeTest* self, TBaseVirtualTree*, int dx, int dy)
        {
            self->scrolls.push_back({dx, dy});
        }
    };
    tree->OnColumnDividerDblClick = TVTColumnEvent(Self(), &Rec::Divider);
    tree->OnScroll = TVTScrollEvent(Self(), &Rec::Scrolled);
    QHeaderView* h = tree->View()->header();
    // The divider right of the first column (180 wide), then the middle of
    // a section (no divider there).
    auto dblClick = [&](int x) { QTest::mouseDClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, h->height() / 2)); };
    // The header's x 179 is the last pixel of column 0, close enough to the divider to count as on
    // it. Without hoDblClickResize nothing may be told, and the Qt header must not fit the section
    // to its contents on its own either.
    dblClick(179);
    EXPECT_TRUE(clicked.empty()) << "told only with hoDblClickResize";
    EXPECT_EQ(tree->Header()->Columns()->Items(0)->Width(), 180) << "nor sized by the view itself";
    tree->Header()->SetOptions(tree->Header()->Options() << hoDblClickResize);
    dblClick(179);
    dblClick(90);
    EXPECT_EQ(clicked, (std::vector<TColumnIndex>{0}));
    // A column that may not be resized tells nothing.
    tree->Header()->Columns()->Items(1)->SetOptions(tree->Header()->Columns()->Items(1)->Options() >> coResizable);
    // 279 is the last pixel of column 1, 180 + 100 - 1. The option is on now, so only the missing
    // coResizable can keep this one silent.
    dblClick(279);
    EXPECT_EQ(clicked, (std::vector<TColumnIndex>{0}));
    EXPECT_EQ(tree->Header()->Columns()->Items(0)->Width(), 180);

    // Scrolling down by code and by the bar: the rows move up.
    const int before = tree->OffsetY();
    // OffsetY falls as the tree scrolls down, so the callback's dy is negative. It is compared
    // with the distance really moved, not with the 40 asked for, as the view decides where it can
    // stop.
    tree->SetOffsetY(before - 40);
    ASSERT_EQ(scrolls.size(), 1u);
    EXPECT_EQ(scrolls[0], std::make_pair(0, tree->OffsetY() - before));
    EXPECT_LT(scrolls[0].second, 0);
    // Moving the bar back by hand must be told as the same distance with the opposite sign.
    tree->View()->verticalScrollBar()->setValue(0);
    ASSERT_EQ(scrolls.size(), 2u);
    EXPECT_EQ(scrolls[1].second, -scrolls[0].second);
    tree->SetOffsetY(0);
    EXPECT_EQ(scrolls.size(), 2u) << "no move, nothing told";
}

TEST_F(VTreeTest, MouseTogglesButtonsChecksAndSelects)
{
    tree->SetMiscOptions(tree->MiscOptions() << toCheckSupport);
    // Replaces the selection options outright instead of adding to them, so multiple selection is
    // the only one on.
    tree->SetSelectionOptions({toMultiSelect});
    ShowForm();
    PVirtualNode p = Add(nullptr, "parent");
    Add(p, "child");
    PVirtualNode n2 = Add(nullptr, "second");
    PVirtualNode n3 = Add(nullptr, "third");
    tree->SetCheckType(n2, ctCheckBox);
    uitest::ProcessEvents();
    TVTCellLayout l = tree->CellLayout(p, NoColumn);
    ASSERT_FALSE(l.Button.IsEmpty());
    uitest::Click(tree, {(l.Button.Left + l.Button.Right) / 2, (l.Button.Top + l.Button.Bottom) / 2});
    EXPECT_TRUE(tree->Expanded(p));
    uitest::Click(tree, {(l.Button.Left + l.Button.Right) / 2, (l.Button.Top + l.Button.Bottom) / 2});
    EXPECT_FALSE(tree->Expanded(p));
    // Taken after the branch is closed again: while it was open, the child pushed this row down,
    // and a layout from then would miss the check box.
    TVTCellLayout c2 = tree->CellLayout(n2, NoColumn);
    ASSERT_FALSE(c2.Check.IsEmpty());
    uitest::Click(tree, {c2.Check.Left + 5, c2.Check.Top + 5});
    EXPECT_EQ(tree->CheckState(n2), csCheckedNormal);
    // The click on the check box has also given the row the focus, so the space acts on the same
    // node and turns the check off again.
    uitest::Key(tree, Qt::Key_Space);
    EXPECT_EQ(tree->CheckState(n2), csUncheckedNormal);
    TVTCellLayout c3 = tree->CellLayout(n3, NoColumn);
    uitest::Click(tree, {c3.Content.Left + 6, c3.Content.Top + 5});
    EXPECT_EQ(tree->FocusedNode(), n3);
    EXPECT_TRUE(tree->Selected(n3));
    // Ctrl adds n2 to n3 and makes it the start of the next range. The Shift click on the parent
    // then selects from n2 up to p and drops n3, which lies outside.
    uitest::Click(tree, {c2.Content.Left + 6, c2.Content.Top + 5}, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(tree->SelectedCount(), 2u);
    uitest::Click(tree, {l.Content.Left + 6, l.Content.Top + 5}, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(tree->GetSortedSelection(), (std::vector<PVirtualNode>{p, n2}));
    // A double click on a label toggles the branch.
    uitest::DblClick(tree, {l.Content.Left + 6, l.Content.Top + 5});
    EXPECT_TRUE(tree->Expanded(p));
    // A click below the rows clears the selection.
    uitest::Click(tree, {50, tree->ClientHeight() - 3});
    EXPECT_EQ(tree->SelectedCount(), 0u);
}

TEST_F(VTreeTest, KeysMoveExpandAndCollapse)
{
    ShowForm();
    PVirtualNode a = Add(nullptr, "a");
    PVirtualNode a1 = Add(a, "a1");
    PVirtualNode b = Add(nullptr, "b");
    // From no focus, Down lands on the first node. Right first opens a branch and then enters it;
    // Left first goes from the child to its parent and then closes it. With a closed, Down goes
    // from a straight to b, skipping a1.
    struct Step {
        Qt::Key key;
        PVirtualNode focus;
        bool aExpanded;
    };
    const Step steps[] = {
        {Qt::Key_Down, a, false}, {Qt::Key_Right, a, true}, {Qt::Key_Right, a1, true},
        {Qt::Key_Left, a, true},  {Qt::Key_Left, a, false}, {Qt::Key_End, b, false},
        {Qt::Key_Home, a, false}, {Qt::Key_Down, b, false}, {Qt::Key_Up, a, false},
    };
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        uitest::Key(tree, s.key);
        EXPECT_EQ(tree->FocusedNode(), s.focus);
        EXPECT_TRUE(tree->Selected(s.focus));
        EXPECT_EQ(tree->Expanded(a), s.aExpanded);
    }
    // Collapsing a branch with the focus inside moves the focus up to it.
    tree->SetExpanded(a, true);
    tree->SetFocusedNode(a1);
    tree->SetExpanded(a, false);
    EXPECT_EQ(tree->FocusedNode(), a);
}

TEST_F(VTreeTest, NodesAreInitialisedOnlyWhenNeeded)
{
    struct Init {
        // Nodes with an even index claim to have children without any being made. Children, below,
        // supplies the count of 3 once they are really wanted.
        static void Node(VTreeTest* self, TBaseVirtualTree*, PVirtualNode, PVirtualNode n, TVirtualNodeInitStates& st)
        {
            ++self->inits;
            if (n->Index % 2 == 0)
                st << ivsHasChildren;
        }
        static void Children(VTreeTest* self, TBaseVirtualTree*, PVirtualNode, uint32_t& count)
        {
            ++self->childInits;
            count = 3;
        }
    };
    tree->OnInitNode = TVTInitNodeEvent(Self(), &Init::Node);
    tree->OnInitChildren = TVTInitChildrenEvent(Self(), &Init::Children);
    // These nodes are made by their count and not by Add, so they have no item to take a text
    // from.
    tree->OnGetText = nullptr;
    ShowForm();
    tree->SetRootNodeCount(100000);
    uitest::ProcessEvents();
    (void)Shot();
    EXPECT_GT(inits, 0);
    // The bound is loose on purpose as row heights differ, but it is far below 100000: a pass that
    // initialises the whole list would fail it.
    EXPECT_LT(inits, 200);  // only the rows on the screen (and around them)
    PVirtualNode first = tree->GetFirst();
    // The node answers that it has children from its init state alone, while its count is still 0.
    // Expanding it asks for the count once and only then creates the 3 nodes. The next sibling has
    // index 1, an odd one, and claims none.
    EXPECT_TRUE(tree->HasChildren(first));
    EXPECT_EQ(first->ChildCount(), 0u);
    tree->SetExpanded(first, true);
    EXPECT_EQ(childInits, 1);
    EXPECT_EQ(first->ChildCount(), 3u);
    EXPECT_FALSE(tree->HasChildren(tree->GetNextSibling(first)));
}

TEST_F(VTreeTest, PaintsSelectionChecksImagesAndButtons)
{
    AddColumns();
    tree->SetMiscOptions(tree->MiscOptions() << toCheckSupport);
    TImageList images(nullptr);
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    images.AddImage(red);
    tree->SetImages(&images);
    struct Img {
        static void Get(VTreeTest* self, TBaseVirtualTree*, PVirtualNode n, TVTImageKind, TColumnIndex c, bool&, int& i)
        {
            (void)self;
            // Only column 0 has images: index 0 for the first node of each level, 7 for the
            // second, none for others. The second top-level node thus tests an index beyond the
            // one-image list.
            if (c == 0)
                i = n->Index == 0 ? 0 : n->Index == 1 ? 7 : -1;  // 7: out of range
        }
    };
    tree->OnGetImageIndex = TVTGetImageEvent(Self(), &Img::Get);
    ShowForm();
    PVirtualNode p = Add(nullptr, "Parent", "folder", "10");
    PVirtualNode c = Add(p, "Child", "file", "1");
    PVirtualNode q = Add(nullptr, "Other", "file", "2");
    tree->SetCheckType(p, ctCheckBox);
    tree->SetCheckType(q, ctCheckBox);
    tree->SetCheckState(q, csCheckedNormal);
    tree->SetExpanded(p, true);
    tree->SetFocus();
    tree->SetSelected(c, true);
    tree->SetFocusedNode(c);
    uitest::ProcessEvents();
    QImage img = Shot();
    uitest::SaveScreenshot(img, "vtree_columns_checks_images");
    TVTCellLayout lp = tree->CellLayout(p, 0), lc = tree->CellLayout(c, 0), lq = tree->CellLayout(q, 0);
    // Image 0 is drawn; index 7 is outside the list: no image and no room for one.
    EXPECT_EQ(ClientPixel(img, lp.Image.Left + 8, lp.Image.Top + 8), clRed);
    EXPECT_TRUE(lq.Image.IsEmpty());
    // With no image the text starts 3 pixels after the check box. If room were kept for the
    // missing image, it would start further right.
    EXPECT_EQ(lq.Content.Left, lq.Check.Right + 3);
    // The checked box has its tick, the unchecked one a white face.
    EXPECT_EQ(ClientPixel(img, lq.Check.Left + 2 + 4, lq.Check.Top + 2 + 5), ColorToRGB(clWindowText));
    EXPECT_EQ(ClientPixel(img, lp.Check.Left + 2 + 4, lp.Check.Top + 2 + 5), ColorToRGB(clWindow));
    // The selected, focused row's text sits on the highlight.
    EXPECT_EQ(ClientPixel(img, lc.Content.Left + 1, (lc.Content.Top + lc.Content.Bottom) / 2),
              ColorToRGB(clHighlight));
    // Unselected rows keep the window colour.
    EXPECT_EQ(ClientPixel(img, lq.Content.Left + 1, lq.Content.Top + 1), ColorToRGB(clWindow));
    // The expanded parent shows a minus: the box centre is dark, the
    // vertical bar's place above it is white.
    int bx = (lp.Button.Left + lp.Button.Right) / 2, by = (lp.Button.Top + lp.Button.Bottom) / 2;
    // One pixel left of the centre hits the horizontal bar, and two pixels above it the place of
    // the vertical bar. The second probe is what tells plus from minus.
    EXPECT_EQ(ClientPixel(img, bx - 1, by), ColorToRGB(clWindowText));
    EXPECT_EQ(ClientPixel(img, bx, by - 2), ColorToRGB(clWindow));
    tree->SetExpanded(p, false);
    uitest::ProcessEvents();
    img = Shot();
    // The same pixel is dark once the branch is closed, as the plus has its vertical bar. The
    // coordinates still hold because the parent stays in the first row.
    EXPECT_EQ(ClientPixel(img, bx, by - 2), ColorToRGB(clWindowText));
    // The image list is local and goes before the tree does, so it is detached here.
    tree->SetImages(nullptr);
}

TEST_F(VTreeTest, ARaisingTextCallbackReachesTheApplicationAndTheTreeGoesOn)
{
    CatchErrors();
    ShowForm();
    Add(nullptr, "good");
    PVirtualNode bad = Add(nullptr, "bad");
    Add(nullptr, "after");
    throwOnText = "bad";
    (void)Shot();
    // Painting asks for the failing text, and the exception goes to the application instead of
    // breaking off the paint. Asked directly, the node's text is empty rather than half filled.
    EXPECT_FALSE(errors.empty());
    EXPECT_EQ(tree->Text(bad, NoColumn), "");
    throwOnText = nullptr;
    errors.clear();
    // From no focus, two steps down reach the second node, the one that failed. The empty text was
    // not remembered: once the callback works, the real one is back.
    uitest::Key(tree, Qt::Key_Down);
    uitest::Key(tree, Qt::Key_Down);
    EXPECT_EQ(tree->FocusedNode(), bad);
    EXPECT_EQ(tree->Text(bad, NoColumn), "bad");
    EXPECT_TRUE(errors.empty());
}

TEST_F(VTreeTest, EditsInPlaceAndHandsTheNewTextBack)
{
    MakeEditable();
    ShowForm();
    PVirtualNode n = Add(nullptr, W("Старое"));
    ASSERT_TRUE(tree->EditNode(n, NoColumn));
    ASSERT_NE(tree->Editor(), nullptr);
    EXPECT_EQ(tree->Editor()->text(), QString::fromUtf8("Старое"));
    tree->Editor()->setText(QString::fromUtf8("Новое"));
    // The key goes to the editor and not to the tree. Return ends the edit and hands the text to
    // OnNewText, which stores it in the item.
    QTest::keyClick(tree->Editor(), Qt::Key_Return);
    EXPECT_FALSE(tree->IsEditing());
    EXPECT_EQ(ItemOf(n)->Name, W("Новое"));
    ASSERT_TRUE(tree->EditNode(n, NoColumn));
    tree->Editor()->setText("x");
    QTest::keyClick(tree->Editor(), Qt::Key_Escape);
    EXPECT_EQ(ItemOf(n)->Name, W("Новое"));
    // One call in all: the edit ended by Escape drops its text and never reaches OnNewText.
    EXPECT_EQ(edits, 1);
    // Deleting the node being edited closes the editor.
    ASSERT_TRUE(tree->EditNode(n, NoColumn));
    tree->DeleteNode(n);
    EXPECT_FALSE(tree->IsEditing());
    // Lets anything the closed editor has left in the event queue run while the node is already
    // gone.
    uitest::ProcessEvents();
}

TEST_F(VTreeTest, DragOverMarksTheTargetAndScrollsAtTheEdge)
{
    // What the drag manager calls as the mouse moves over the tree.
    struct DropTree : TVirtualStringTree {
        using TVirtualStringTree::TVirtualStringTree;
        using TBaseVirtualTree::DragOver;
    };
    // DragOver is reached through the derived type, so the fixture's tree is replaced by one. Only
    // OnGetText is bound to it; the other recorders stay silent in this test.
    delete tree;
    auto* t = new DropTree(form);
    tree = t;
    tree->SetParent(form);
    tree->SetBounds(10, 10, 400, 280);
    tree->OnGetText = TVTGetTextEvent(Self(), &VTreeTest::GetText);
    ShowForm();
    tree->BeginUpdate();
    for (int i = 0; i < 100; ++i)
        Add(nullptr, "row " + std::to_string(i));
    tree->EndUpdate();
    uitest::ProcessEvents();
    struct Acc {
        static void Over(VTreeTest*, TObject*, TObject*, int, int, TDragState, bool& a) { a = true; }
    };
    tree->OnDragOver = TDragOverEvent(Self(), &Acc::Over);
    TPoint off = ViewportOf();
    bool accept = false;
    // The parent of a top-level node is the root node, so this is the third row. DragOver takes
    // control coordinates, hence the viewport offset in the calls.
    TPoint r = RowPoint(tree->GetFirst()->Parent->Children[2], 30);
    t->DragOver(tree, r.X + off.X, r.Y + off.Y, dsDragMove, accept);
    EXPECT_TRUE(accept);
    EXPECT_EQ(tree->DropTargetNode(), tree->RootNode()->Children[2]);
    int before = tree->View()->verticalScrollBar()->value();
    // Two pixels above the lower edge. There is just one call, so the scrolling has to go on by
    // itself while the mouse rests there, and the test waits for the bar to move.
    t->DragOver(tree, 30 + off.X, tree->ClientHeight() - 2 + off.Y, dsDragMove, accept);
    EXPECT_TRUE(uitest::WaitFor([&] { return tree->View()->verticalScrollBar()->value() > before; }, 2000));
    // Leaving must both clear the target and stop the scrolling. The bar is watched for a while
    // after, as a timer left running would still move it.
    t->DragOver(tree, 30 + off.X, 40 + off.Y, dsDragLeave, accept);
    EXPECT_EQ(tree->DropTargetNode(), nullptr);
    int stopped = tree->View()->verticalScrollBar()->value();
    uitest::ProcessEvents(200);
    EXPECT_EQ(tree->View()->verticalScrollBar()->value(), stopped);
    // Moving a node puts it under its new parent.
    PVirtualNode moved = tree->RootNode()->Children[5];
    // The node leaves the top level, so 100 becomes 99, and it takes its new parent's place in the
    // walk.
    tree->MoveTo(moved, tree->GetFirst(), amAddChildLast);
    EXPECT_EQ(moved->Parent, tree->GetFirst());
    EXPECT_EQ(tree->RootNodeCount(), 99u);
}

// A static text behind a name (a count) stays whole in a column too narrow
// for both: the name is shortened before it, and the hint shows the name.
TEST_F(VTreeTest, StaticTextStaysWholeAndTheNameIsShortenedBeforeIt)
{
    AddColumns();
    tree->SetPaintOptions(tree->PaintOptions() << toShowStaticText);
    struct Blue {
        // Gives the two texts different colours, so that the pixels of a row tell which text they
        // belong to.
        static void Paint(VTreeTest*, TBaseVirtualTree*, TCanvas* c, PVirtualNode, TColumnIndex, TVTTextType t)
        {
            c->Font->SetColor(t == ttStatic ? clBlue : clBlack);
        }
    };
    tree->OnPaintText = TVTPaintText(Self(), &Blue::Paint);
    ShowForm();
    PVirtualNode n = Add(nullptr, W("Общий форум отдела продаж"), "12");
    // The row's pixels of the column: the leftmost static (blue) and the
    // rightmost name (dark) pixel, and how many static pixels there are.
    struct Row {
        // The starting values mean "none seen": firstBlue is larger than any x, so the first hit
        // replaces it, and -1 in lastDark fails the check that some of the name is left.
        int blue = 0, firstBlue = 1 << 30, lastDark = -1, lastBlue = -1, dark = 0;
    };
    // Draws the row again and sorts its pixels. It holds `n` by reference, so after `n` is set to
    // another node further down the same lambda measures that one. The positions it returns are
    // client coordinates.
    const auto row = [&] {
        tree->InvalidateView();
        uitest::ProcessEvents();
        const QImage img = Shot();
        const TRect cell = tree->GetDisplayRect(n, 0, false);
        const TPoint off = ViewportOf();
        Row out;
        for (int y = cell.Top; y < cell.Bottom; ++y)
            for (int x = cell.Left; x < cell.Right; ++x) {
                const QColor c = img.pixelColor(x + off.X, y + off.Y);
                // The limits leave a gap between the two colours: pale edge pixels of the letters
                // and the background count as neither. Strong blue with little red and green is
                // static text; low values in all three are the name.
                if (c.blue() > 150 && c.red() < 110 && c.green() < 110) {
                    ++out.blue;
                    out.firstBlue = std::min(out.firstBlue, x);
                    out.lastBlue = std::max(out.lastBlue, x);
                } else if (c.red() < 90 && c.green() < 90 && c.blue() < 90) {
                    out.lastDark = std::max(out.lastDark, x);
                    ++out.dark;
                }
            }
        return out;
    };
    // Both texts and 60 pixels for what stands before and between them: the baseline in which
    // nothing is cut.
    const int wide = tree->GetNodeTextWidth(n, 0) + tree->GetNodeTextWidth(n, 0, ttStatic) + 60;
    tree->Header()->Columns()->Items(0)->SetWidth(wide);
    const Row whole = row();
    ASSERT_GT(whole.blue, 0);
    EXPECT_FALSE(tree->IsTextCut(n, 0));
    const int staticW = tree->GetNodeTextWidth(n, 0, ttStatic);
    // The forum list's width, and little more than the count's.
    for (const int width : {130, staticW + 40}) {
        SCOPED_TRACE(width);
        tree->Header()->Columns()->Items(0)->SetWidth(width);
        const Row r = row();
        // The same number of blue pixels as in the baseline means that the static text was drawn
        // with the same letters, with none lost or shortened.
        EXPECT_EQ(r.blue, whole.blue) << "the count is drawn whole";
        EXPECT_LT(r.lastBlue, tree->GetDisplayRect(n, 0, false).Right);
        EXPECT_GE(r.lastDark, 0) << "some of the name is left";
        EXPECT_LT(r.lastDark, r.firstBlue) << "the name ends before the count";
        EXPECT_TRUE(tree->IsTextCut(n, 0)) << "the hint shows the whole name";
    }

    // A long static text behind a short name (a notice's body behind its
    // subject) is the one shortened: the name stays whole before it.
    n = Add(nullptr, W("Тема"), W("Текст объявления за темой"));
    tree->Header()->Columns()->Items(0)->SetWidth(tree->GetNodeTextWidth(n, 0) + tree->GetNodeTextWidth(n, 0, ttStatic) + 60);
    const Row full = row();
    // A row reaching past the picture would lose pixels there, and the baseline for the next
    // comparison would be too small.
    ASSERT_LT(tree->GetDisplayRect(n, 0, false).Right + ViewportOf().X, Shot().width()) << "the whole row is on screen";
    // Room for the whole name and some 80 pixels more, less than the static text needs. Now the
    // dark count must stay equal and the blue one must fall.
    tree->Header()->Columns()->Items(0)->SetWidth(tree->GetNodeTextWidth(n, 0) + 80);
    const Row narrow = row();
    EXPECT_EQ(narrow.dark, full.dark) << "the name is drawn whole";
    EXPECT_GT(narrow.firstBlue, narrow.lastDark) << "the text starts after the name";
    EXPECT_GT(narrow.blue, 0);
    EXPECT_LT(narrow.blue, full.blue) << "the text is shortened";
    EXPECT_TRUE(tree->IsTextCut(n, 0));
}

TEST_F(VTreeTest, Screenshots)
{
    AddColumns();
    tree->SetMiscOptions(tree->MiscOptions() << toCheckSupport);
    tree->SetPaintOptions(tree->PaintOptions() << toShowStaticText << toShowHorzGridLines << toShowVertGridLines);
    tree->SetSelectionOptions({toMultiSelect});
    ShowForm();
    PVirtualNode g = Add(nullptr, W("Отдел продаж"), W("группа"), "3");
    tree->SetCheckType(g, ctTriStateCheckBox);
    const char* people[] = {"Иванов Иван Иванович", "Петрова Анна", "Сидоров Пётр Сергеевич, старший менеджер"};
    for (const char* name : people) {
        PVirtualNode n = Add(g, W(name), W("сотрудник"), "1");
        tree->SetCheckType(n, ctTriStateCheckBox);
    }
    PVirtualNode other = Add(nullptr, W("Бухгалтерия"), W("группа"), "0");
    tree->SetCheckType(other, ctTriStateCheckBox);
    Add(other, W("Ёлкина Мария"));
    tree->SetExpanded(g, true);
    // One of three children is checked, so the group shows the mixed state, which the last line of
    // the test confirms after both pictures.
    tree->SetCheckState(g->Children[1], csCheckedNormal);
    tree->SetFocus();
    tree->SetSelected(g->Children[1], true);
    tree->SetFocusedNode(g->Children[1]);
    uitest::ProcessEvents();
    uitest::SaveScreenshot(Shot(), "vtree_main");
    // The switch is not a property of this tree, so it is turned off again at the end and does not
    // carry over to the tests that follow.
    SetVisualStyles(true);
    uitest::ProcessEvents();
    tree->InvalidateView();
    uitest::ProcessEvents();
    uitest::SaveScreenshot(Shot(), "vtree_styles_on");
    SetVisualStyles(false);
    EXPECT_EQ(tree->CheckState(g), csMixedNormal);
}

TEST_F(VTreeTest, RealWindow)
{
    // Both conditions are needed: the variable asks for the run, and the xcb platform means that
    // there is an X display whose screen can be grabbed.
    if (!std::getenv("KYV_REAL_WINDOW") || QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "runs under xvfb-run as platform_vtree_real_window";
    AddColumns();
    tree->SetMiscOptions(tree->MiscOptions() << toCheckSupport);
    tree->SetIncrementalSearch(isAll);
    PVirtualNode a = Add(nullptr, "Alpha", "x", "1");
    PVirtualNode b = Add(nullptr, "Beta", "y", "2");
    tree->SetCheckType(b, ctCheckBox);
    form->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
    uitest::ProcessEvents(50);
    tree->SetFocus();
    uitest::Type(tree, "b");
    EXPECT_EQ(tree->FocusedNode(), b);
    uitest::Key(tree, Qt::Key_Up);  // moving on ends the typed text
    EXPECT_EQ(tree->FocusedNode(), a);
    uitest::Key(tree, Qt::Key_Down);
    // The search for "b" was ended by the move up, so this space toggles Beta's check instead of
    // being added to the typed text.
    uitest::Key(tree, Qt::Key_Space);
    EXPECT_EQ(tree->CheckState(b), csCheckedNormal);
    uitest::Key(tree, Qt::Key_Up);
    EXPECT_EQ(tree->FocusedNode(), a);
    uitest::ProcessEvents(50);
    QScreen* screen = form->Widget()->screen();
    ASSERT_NE(screen, nullptr);
    // Grabs the pixels that really reached the screen, not a fresh rendering. The picture is of
    // the whole form, so positions need the tree's place in the form as well as the viewport's in
    // the tree.
    QImage real = screen->grabWindow(form->Widget()->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(real.isNull());
    uitest::SaveScreenshot(real, "vtree_real_window");
    TVTCellLayout la = tree->CellLayout(a, 0);
    TPoint off = ViewportOf();
    EXPECT_EQ(PixelAt(real, tree->Left() + off.X + la.Content.Left + 1, tree->Top() + off.Y + la.Content.Top + 2),
              ColorToRGB(clHighlight));

    // A text that changes where the tree gets it shows once the control is
    // invalidated: the rows are drawn again on the screen.
    const auto rowOnScreen = [&](PVirtualNode n) {
        uitest::ProcessEvents(50);
        const QImage shot = screen->grabWindow(form->Widget()->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const TRect r = tree->GetDisplayRect(n, 0, false);
        return shot.copy(tree->Left() + off.X + r.Left, tree->Top() + off.Y + r.Top, r.Width(), r.Height());
    };
    const QImage before = rowOnScreen(b);
    ItemOf(b)->Name = "Gamma delta epsilon";
    // The item was changed behind the tree's back, so the screen must still show the old text.
    // Without this check a repaint that came by chance could make the next one pass.
    const QImage stale = rowOnScreen(b);
    EXPECT_EQ(stale, before) << "nothing asked for a new drawing yet";
    tree->Invalidate();
    EXPECT_NE(rowOnScreen(b), before) << "the changed text is not on the screen";
}

// A right click on a real display opens the tree's menu once: Escape
// closes it and no second one follows.
TEST_F(VTreeTest, RealWindowRightClickOpensOneMenu)
{
    if (!std::getenv("KYV_REAL_WINDOW") || QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "runs under xvfb-run as platform_vtree_real_window";
    // The tool is started once to see whether it runs; if it cannot be started, execute gives a
    // value other than 0 and the test is skipped.
    if (QProcess::execute("xdotool", {"version"}) != 0)
        GTEST_SKIP() << "needs xdotool";
    AddColumns();
    Add(nullptr, "Alpha", "x", "1");
    TPopupMenu menu(form);
    auto* item = new TMenuItem(&menu);
    item->SetCaption("Item");
    menu.Items()->Add(item);
    int popups = 0;
    // The unary plus turns the lambda into a plain function pointer, the form the event is given
    // together with the address of the counter.
    menu.OnPopup = TNotifyEvent(&popups, +[](int* n, TObject*) { ++*n; });
    tree->SetPopupMenu(&menu);
    form->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
    uitest::ProcessEvents(100);
    const QPoint at = tree->View()->viewport()->mapToGlobal(QPoint(30, 8));
    ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "3"}),
              0);
    // Each menu that opens is closed with Escape from outside, as a user
    // would.
    QTimer closer;
    // Repeats every 700 ms, so a second menu would be closed as well and could not hold up the
    // test. The key is sent by another process and reaches the menu through the display.
    QObject::connect(&closer, &QTimer::timeout, [] { QProcess::execute("xdotool", {"key", "Escape"}); });
    closer.start(700);
    uitest::WaitFor([&] { return popups > 0; }, 5000);
    uitest::ProcessEvents(50);
    // About 2.5 seconds more after the first menu, with the closer still running: time for a
    // second menu to open and be counted.
    for (int i = 0; i < 25; ++i)
        QTest::qWait(100);
    closer.stop();
    EXPECT_EQ(popups, 1);
}

// On a real display, an edit started from the tree's menu keeps the
// focus once the menu has closed: what the user then types is the new text.
TEST_F(VTreeTest, RealWindowEditStartedFromTheMenuTakesTheTyping)
{
    if (!std::getenv("KYV_REAL_WINDOW") || QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "runs under xvfb-run as platform_vtree_real_window";
    if (QProcess::execute("xdotool", {"version"}) != 0)
        GTEST_SKIP() << "needs xdotool";
    MakeEditable();
    PVirtualNode n = Add(nullptr, "Old name");
    // Owner-drawn, as the client's menus are: its rows run their items
    // before the menu closes.
    TPopupMenu menu(form);
    menu.SetOwnerDraw(true);
    auto* rename = new TMenuItem(&menu);
    rename->SetCaption("Rename");
    // Holds what the menu item needs to start the edit. `start` is bound by address, so it has to
    // live as long as the item can be clicked.
    struct Start {
        TBaseVirtualTree* Tree;
        PVirtualNode Node;
        void Click(TObject*) { Tree->EditNode(Node, NoColumn); }
    } start{tree, n};
    rename->OnClick = TNotifyEvent(&start, &Start::Click);
    menu.Items()->Add(rename);
    tree->SetPopupMenu(&menu);
    form->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
    form->BringToFront();
    uitest::ProcessEvents(100);
    const QPoint at = tree->View()->viewport()->mapToGlobal(QPoint(30, 8));
    ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "3"}),
              0);
    // The menu is open: its item is picked with the keys, then the new
    // name typed, all from outside as a user would.
    QTimer::singleShot(700, [] { QProcess::execute("xdotool", {"key", "Down", "Return"}); });
    // The steps are spaced in time: the item is picked at 700 ms, the name typed from 1500 and
    // confirmed at 2300. The typing goes to whatever has the focus then, so it ends up in the
    // editor only if closing the menu did not take the focus away.
    QTimer::singleShot(1500, [] { QProcess::execute("xdotool", {"type", "--delay", "30", "New"}); });
    QTimer::singleShot(2300, [] { QProcess::execute("xdotool", {"key", "Return"}); });
    EXPECT_TRUE(uitest::WaitFor([&] { return edits > 0; }, 6000)) << "the edit ended without the typed text";
    // Exactly the typed text: it has replaced "Old name" and was not added to it.
    EXPECT_EQ(ItemOf(n)->Name, "New");
    EXPECT_FALSE(tree->IsEditing());
}

}  // namespace

namespace {

// A text too wide for its cell ends in an ellipsis unless the owner
// shortens it itself: then its text is drawn as given, cut at the cell.
TEST_F(VTreeTest, OwnerShortensTextWithoutEllipsis)
{
    TVirtualTreeColumn* c = tree->Header()->Columns()->Add();
    c->SetWidth(90);
    PVirtualNode n = Add(nullptr, std::string(30, 'W'));
    ShowForm();
    // Counts dark pixels in a strip 12 wide, from 16 to 4 pixels before the cell's right edge,
    // where either the ellipsis or whole letters end up. It redraws first, so a change of callback
    // made in between counts.
    auto darkAtEnd = [&] {
        tree->InvalidateView();
        uitest::ProcessEvents();
        QImage img = Shot();
        TRect r = tree->GetDisplayRect(n, 0, false);
        int dark = 0;
        for (int y = r.Top; y < r.Bottom; ++y)
            for (int x = r.Right - 16; x < r.Right - 4; ++x)
                if ((ClientPixel(img, x, y) & 0xFF) < 0x60)
                    ++dark;
        return dark;
    };
    int ellipsis = darkAtEnd();
    struct Owner {
        int calls = 0;
        int width = 0;
        // Hands the text back at full length and says with `done` that it has been dealt with, so
        // the tree adds no ellipsis of its own. The width offered is kept for the check below.
        void Shorten(TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex, const std::string& text, int w,
                     std::string& result, bool& done)
        {
            ++calls;
            width = w;
            result = text;
            done = true;
        }
    } owner;
    tree->OnShortenString = TVTShortenStringEvent(&owner, &Owner::Shorten);
    int whole = darkAtEnd();
    EXPECT_GT(owner.calls, 0);
    // The owner is told the room left for the text, which is less than the 90 of the whole column.
    EXPECT_LT(owner.width, 90);
    EXPECT_GT(whole, 2 * ellipsis) << "letters to the edge, not three dots";
    // `owner` is a local object and the tree outlives it until TearDown, so the callback is taken
    // off here.
    tree->OnShortenString = nullptr;
}

}  // namespace
