// Tree utilities: enumeration names, finding and selecting nodes, mass
// checks, expanded-node memory across a rebuild, and the column layout in a
// profile file on disk.

#include <QHeaderView>
#include <QTemporaryDir>

#include <fstream>

#include "SDK/UnitIniFile.h"
#include "SDK/gui/TreeUtils.h"
#include "platform/ui/tests/ui_harness.h"
#include "platform/vtree/VTQt.h"

namespace {

// The nodes hold a bare pointer to an Elem in their Data, while the fixture's objects map owns it.
struct Elem : TObject {
    explicit Elem(std::string n) : Name(std::move(n)) {}
    std::string Name;
};

// The members are public because the free function Build works on the fixture from outside.
// TearDown frees the form, which was given to the tree as its owner, while the objects map still
// exists, so no node outlives the Elem it points to.
class TreeUtilsTest : public uitest::UiTest {
public:
    TreeUtilsTest* Self() { return this; }
    void SetUp() override
    {
        UiTest::SetUp();
        form = NewForm<TForm>();
        form->SetBounds(0, 0, 400, 300);
        tree = new TVirtualStringTree(form);
        tree->SetParent(form);
        tree->SetBounds(0, 0, 390, 290);
        tree->OnGetText = TVTGetTextEvent(Self(), &TreeUtilsTest::GetText);
    }
    void TearDown() override
    {
        form->Free();
        UiTest::TearDown();
    }
    void GetText(TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVTTextType, std::string& s)
    {
        // A node without data leaves the text as the tree passed it in.
        if (n->Data)
            s = static_cast<Elem*>(n->Data)->Name;
    }
    // Creates the Elem on first use and returns the same one afterwards. This keeps an object's
    // address stable when the tree is cleared and built again, which the expand storage tests need
    // because they use the address as the node's identity.
    Elem* Obj(const std::string& name)
    {
        auto it = objects.find(name);
        if (it == objects.end())
            it = objects.emplace(name, std::make_unique<Elem>(name)).first;
        return it->second.get();
    }
    PVirtualNode Add(PVirtualNode parent, const std::string& name) { return tree->AddChild(parent, Obj(name)); }
    // Walks the tree in node order and returns the first match, so names should be unique within a
    // test. It reads Data unchecked, so every node must carry an Elem.
    PVirtualNode Find(const std::string& name)
    {
        for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNext(n))
            if (static_cast<Elem*>(n->Data)->Name == name)
                return n;
        return nullptr;
    }
    std::string NameOf(PVirtualNode n) { return n ? static_cast<Elem*>(n->Data)->Name : "-"; }
    void AddColumns(int n)
    {
        // Gives each column its own width, 50, 60, 70 and 80 for four columns, so that a width
        // that lands on the wrong column shows up.
        for (int i = 0; i < n; ++i)
            tree->Header()->Columns()->Add()->SetWidth(50 + 10 * i);
    }

    TForm* form = nullptr;
    TVirtualStringTree* tree = nullptr;
    std::map<std::string, std::unique_ptr<Elem>> objects;
};

// The index of a name is the index of its column: tcOwner is 3 and so stands for the fourth
// column.
const TEnumType kColumns{{"tcName", "tcState", "tcDate", "tcOwner"}};

// Names match exactly, with no trimming and no case folding. A type whose second member is false
// gives no names and no ordinals, and a null type behaves the same way.
TEST(TreeEnumTest, NamesAndOrdinals)
{
    const TEnumType notEnum{{"a"}, false};
    struct Case {
        const char* name;
        const TEnumType* type;
        int expect;
    };
    const Case cases[] = {
        {"tcName", &kColumns, 0},   {"tcOwner", &kColumns, 3}, {" tcName", &kColumns, -1},
        {"tcname", &kColumns, -1},  {"tcName ", &kColumns, -1}, {"", &kColumns, -1},
        {"   ", &kColumns, -1},     {"tcName", nullptr, -1},   {"a", &notEnum, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.name + "'");
        EXPECT_EQ(StrToEnum(c.name, c.type), c.expect);
        // The default 9 lies outside the ordinals 0 to 3, so a returned default can't be mistaken
        // for a match.
        EXPECT_EQ(StrToEnumDef(c.name, c.type, 9), c.expect == -1 ? 9 : c.expect);
    }
    EXPECT_EQ(EnumToStr(&kColumns, 2), "tcDate");
    EXPECT_EQ(EnumToStr(&kColumns, 4), "");
    EXPECT_EQ(EnumToStr(&kColumns, -1), "");
    EXPECT_EQ(EnumToStr(&notEnum, 0), "");
    EXPECT_EQ(EnumToStr(nullptr, 0), "");
}

// The start node is only a place to search from and doesn't shift the result: index 1 from node 5
// is still node 1, and index 7 from node 5 is node 7, not node 12. An index past the last sibling
// gives null with or without a start.
TEST_F(TreeUtilsTest, FindsNodesByIndexFromEitherEnd)
{
    std::vector<PVirtualNode> n;
    for (int i = 0; i < 10; ++i)
        n.push_back(Add(nullptr, std::string("n").append(std::to_string(i))));
    struct Case {
        uint32_t index;
        int start;  // -1: none
        int expect;  // -1: nullptr
    };
    const Case cases[] = {{0, -1, 0}, {5, -1, 5}, {6, -1, 6}, {9, -1, 9}, {10, -1, -1},
                          {7, 5, 7},  {1, 5, 1},  {5, 5, 5},  {3, 9, 3},  {12, 2, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " from " + std::to_string(c.start));
        PVirtualNode found = FindNodeByIndex(tree, c.index, c.start < 0 ? nullptr : n[size_t(c.start)]);
        EXPECT_EQ(found, c.expect < 0 ? nullptr : n[size_t(c.expect)]);
    }
    EXPECT_EQ(FindNodeByIndex(nullptr, 0), nullptr);
}

TEST_F(TreeUtilsTest, ShowRootFollowsChildrenAndObjectsNeedThePointerSize)
{
    PVirtualNode a = Add(nullptr, "a");
    Add(nullptr, "b");
    UpdateTreeShowRoot(tree);
    EXPECT_FALSE(tree->PaintOptions().Contains(toShowRoot));
    PVirtualNode a1 = Add(a, "a1");
    UpdateTreeShowRoot(tree);
    EXPECT_TRUE(tree->PaintOptions().Contains(toShowRoot));
    EXPECT_EQ(GetNodeObject(tree, a1), Obj("a1"));
    EXPECT_EQ(GetNodeObject(tree, nullptr), nullptr);
    EXPECT_EQ(GetNodeObject(nullptr, a1), nullptr);
    // The object is handed out only while the node data size equals that of one pointer. With any
    // larger size the data is not taken for an object, though the node itself hasn't changed.
    tree->SetNodeDataSize(8 * int(sizeof(void*)));
    EXPECT_EQ(GetNodeObject(tree, a1), nullptr);
}

TEST_F(TreeUtilsTest, SelectsTheNeighbourOutsideTheFocusedBranch)
{
    PVirtualNode a = Add(nullptr, "a");
    Add(a, "a1");
    PVirtualNode b = Add(nullptr, "b");
    PVirtualNode b1 = Add(b, "b1");
    struct Case {
        PVirtualNode focused;
        std::string expect;
    };
    // From a the next node outside its branch is b, as a1 is skipped. From b1 nothing follows, so
    // the selection falls back to b. From b, the last root, it goes back to a1.
    const Case cases[] = {{a, "b"}, {b1, "b"}, {b, "a1"}};
    // With a open, the node displayed just before b is a1, which the third case expects.
    tree->SetExpanded(a, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(NameOf(c.focused));
        SelectTreeNode(tree, c.focused);
        SelectNeighbourOfFocused(tree);
        EXPECT_EQ(NameOf(tree->FocusedNode()), c.expect);
        EXPECT_EQ(tree->SelectedCount(), 1u);
        EXPECT_TRUE(tree->Selected(tree->FocusedNode()));
    }
    SelectTreeNode(tree, nullptr);
    EXPECT_EQ(tree->FocusedNode(), nullptr);
    EXPECT_EQ(tree->SelectedCount(), 0u);
    SelectNeighbourOfFocused(tree);  // nothing focused: nothing happens
    EXPECT_EQ(tree->FocusedNode(), nullptr);
}

TEST_F(TreeUtilsTest, MassChecksCoverTheWholeTreeOrOneLevel)
{
    PVirtualNode a = Add(nullptr, "a");
    PVirtualNode a1 = Add(a, "a1");
    PVirtualNode a2 = Add(a, "a2");
    PVirtualNode b = Add(nullptr, "b");
    // A tree without check boxes counts as not all checked, so an empty set of boxes doesn't pass
    // as complete.
    EXPECT_FALSE(AreAllRootsChecked(tree));  // no check boxes at all
    EXPECT_FALSE(AreAllChildrenChecked(tree, a));
    for (PVirtualNode n : {a1, a2, b})
        tree->SetCheckType(n, ctCheckBox);
    // The counter is attached after the check types are set, so it sees only the mass checks that
    // follow. The event passes its address to S as the first argument.
    int changes = 0;
    struct C {
        static void S(int* n, TBaseVirtualTree*, PVirtualNode, TChangeReason) { ++*n; }
    };
    tree->OnStructureChange = TVTStructureChangeEvent(&changes, &C::S);
    SetAllRootsChecked(tree, true);
    EXPECT_TRUE(AreAllRootsChecked(tree));
    EXPECT_TRUE(AreAllChildrenChecked(tree, a));
    EXPECT_EQ(tree->CheckState(a), csUncheckedNormal);  // no box: untouched
    // Clearing a child is enough to make the root query false: despite its name it looks at the
    // whole tree, just as SetAllRootsChecked reaches a1 and a2.
    tree->SetCheckState(a2, csUncheckedNormal);
    EXPECT_FALSE(AreAllRootsChecked(tree));
    EXPECT_FALSE(AreAllChildrenChecked(tree, a));
    SetAllChildrenChecked(tree, a, true);
    EXPECT_TRUE(AreAllChildrenChecked(tree, a));
    SetAllRootsChecked(tree, false);
    EXPECT_EQ(tree->CheckState(b), csUncheckedNormal);
    EXPECT_EQ(tree->CheckState(a1), csUncheckedNormal);
    EXPECT_EQ(changes, 0);  // checks change no structure
}

// Builds a tree of the named objects: "x/y" is a child y of the node x.
void Build(TreeUtilsTest& t, const std::vector<std::string>& paths)
{
    // Clearing drops the nodes but not the objects map, so a rebuilt node of the same name gets
    // the same Elem address as before.
    t.tree->Clear();
    for (const std::string& p : paths) {
        // The part before the slash is looked up as a node name, not as a path, so a parent must
        // be listed before its children and a grandchild is written "a2/a21". With "a/a2/a21" the
        // search for a node called "a/a2" would fail and the node would become a root.
        size_t slash = p.rfind('/');
        PVirtualNode parent = slash == std::string::npos ? nullptr : t.Find(p.substr(0, slash));
        t.Add(parent, slash == std::string::npos ? p : p.substr(slash + 1));
    }
}

TEST_F(TreeUtilsTest, ExpandStorageSurvivesARebuild)
{
    form->Show();
    const std::vector<std::string> shape = {"a", "a/a1", "a/a2", "a2/a21", "a21/a211", "b", "b/b1", "c", "c/c1"};
    Build(*this, shape);
    tree->SetExpanded(Find("a"), true);
    tree->SetExpanded(Find("a2"), true);
    tree->SetExpanded(Find("a21"), true);
    tree->SetExpanded(Find("c"), true);
    SelectTreeNode(tree, Find("a211"));
    // The callback turns an object into its key. The address serves here because Obj keeps each
    // Elem alive for the whole test.
    TExpandStorage storage(tree, [](TObject* o) { return reinterpret_cast<intptr_t>(o); });
    storage.Save();
    // The focus path runs from the root to the focused node: a, a2, a21, a211. Four nodes are
    // expanded, yet the top level of the storage holds only the roots a and c, as a2 and a21 lie
    // inside a.
    EXPECT_EQ(storage.FocusPath().size(), 4u);
    ASSERT_EQ(storage.Expanded().size(), 2u);

    struct Case {
        const char* name;
        std::vector<std::string> rebuilt;
        std::vector<std::string> expanded;
        std::string focused;
    };
    // When the focused node is gone, the focus goes to the deepest node of its path that is still
    // there: with a21 and a211 missing it is a2. A node that moved to the root is still recognised
    // by its key, and with no known node nothing gets the focus.
    const Case cases[] = {
        {"same shape, other order", {"c", "c/c1", "b", "b/b1", "a", "a/a2", "a2/a21", "a21/a211", "a/a1"},
         {"a", "a2", "a21", "c"}, "a211"},
        {"focused node's parents gone", {"a211", "b", "b/b1"}, {}, "a211"},
        {"branch lost below", {"a", "a/a2", "c", "c/c1"}, {"a", "c"}, "a2"},
        {"nothing known", {"x", "y"}, {}, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case saves anew from the original shape, because Restore uses up the saved focus
        // path, as the last check of the loop shows.
        TExpandStorage s(tree, [](TObject* o) { return reinterpret_cast<intptr_t>(o); });
        Build(*this, shape);
        for (const char* e : {"a", "a2", "a21", "c"})
            tree->SetExpanded(Find(e), true);
        SelectTreeNode(tree, Find("a211"));
        s.Save();
        Build(*this, c.rebuilt);
        // Dropped first, so that the selection checked below can come only from Restore.
        tree->ClearSelection();
        s.Restore();
        std::vector<std::string> expanded;
        for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNext(n))
            if (tree->Expanded(n))
                expanded.push_back(NameOf(n));
        // The rebuilt order differs from case to case, so the names are sorted before they are
        // compared with the alphabetical lists.
        std::sort(expanded.begin(), expanded.end());
        EXPECT_EQ(expanded, c.expanded);
        EXPECT_EQ(NameOf(tree->FocusedNode()), c.focused);
        if (tree->FocusedNode()) {
            EXPECT_TRUE(tree->Selected(tree->FocusedNode()));
        }
        EXPECT_TRUE(s.FocusPath().empty());
    }
}

class ColumnLayoutTest : public TreeUtilsTest {
protected:
    void SetUp() override
    {
        TreeUtilsTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("kyv-center.ini").toStdString();
        AddColumns(4);
        form->Show();
    }
    std::string Value(const std::string& key)
    {
        TIniFileEx ini(path);
        return ini.ReadString("TasksTree", "TasksTree" + key, "<none>");
    }
    void WriteLayout(const std::string& pos, const std::string& width, const std::string& vis)
    {
        // Replaces the whole file, so no key of an earlier layout is left to mix with the new one.
        std::ofstream f(path, std::ios::trunc);
        f << "[TasksTree]\nTasksTree_pos=" << pos << "\nTasksTree_width=" << width
          << "\nTasksTree_visibility=" << vis << "\n";
    }
    // Takes the column's fixed index, which doesn't change when the column is dragged to another
    // position.
    TVirtualTreeColumn* Col(int i) { return tree->Header()->Columns()->Items(i); }
    QTemporaryDir dir;
    std::string path;
};

TEST_F(ColumnLayoutTest, OrderWidthsAndVisibilityMakeTheRoundTrip)
{
    Col(3)->SetPosition(0);  // dragged to the front
    Col(1)->SetWidth(123);
    Col(2)->SetOptions(Col(2)->Options() >> coVisible);
    TIniFileEx ini(path);
    ASSERT_TRUE(SaveTreeColumns(tree, &kColumns, &ini, "TasksTree"));
    // All three lists are written in display order, not by index. With column 3 in front the order
    // is 3, 0, 1, 2, so the widths read 80, 50, 123, 70 and the hidden column 2 comes last.
    // Visible is stored as -1 and hidden as 0.
    EXPECT_EQ(Value("_pos"), "tcOwner;tcName;tcState;tcDate");
    EXPECT_EQ(Value("_width"), "80;50;123;70");
    EXPECT_EQ(Value("_visibility"), "-1;-1;-1;0");

    // A fresh tree with the default layout takes it all back.
    delete tree;
    tree = new TVirtualStringTree(form);
    tree->SetParent(form);
    AddColumns(4);
    ASSERT_TRUE(LoadTreeColumns(tree, &kColumns, &ini, "TasksTree"));
    // Column 3 is in front again, which pushes column 0 to position 1.
    EXPECT_EQ(tree->Header()->Columns()->ColumnFromPosition(0u), 3);
    EXPECT_EQ(Col(0)->Position(), 1u);
    EXPECT_EQ(Col(1)->Width(), 123);
    EXPECT_FALSE(Col(2)->Visible());
    EXPECT_TRUE(Col(3)->Visible());
    // The view shows the same.
    QHeaderView* h = tree->View()->header();
    EXPECT_EQ(h->visualIndex(3), 0);
    EXPECT_TRUE(h->isSectionHidden(2));
    EXPECT_EQ(h->sectionSize(1), 123);

    // Without a type the positions are not written, and not read.
    ASSERT_TRUE(SaveTreeColumns(tree, nullptr, &ini, "TasksTree"));
    EXPECT_EQ(Value("_pos"), "");
    EXPECT_FALSE(SaveTreeColumns(tree, nullptr, nullptr, "TasksTree"));
    // With a type that is no enumeration the save must return false before it writes: the
    // hand-written "kept" is still there afterwards.
    const TEnumType notEnum{{"x"}, false};
    WriteLayout("kept", "1", "1");
    EXPECT_FALSE(SaveTreeColumns(tree, &notEnum, &ini, "TasksTree"));
    EXPECT_EQ(Value("_pos"), "kept");
}

TEST_F(ColumnLayoutTest, DamagedLayoutsRestoreWhatTheyCan)
{
    struct Case {
        const char* name;
        const char *pos, *width, *vis;
        const TEnumType* type;
        std::vector<int> widths;   // of columns 0..3 afterwards
        std::vector<bool> visible;
        std::vector<int> order;    // column at each position
    };
    // With names, item i sets the column named there, and i is its position:
    // "tcDate;nosuch;tcName" puts column 2 at 0 and column 0 at 2, while the unknown name uses up
    // width 44. Without names, item i belongs to column i and an empty width ends the list, so 200
    // is not applied. In the garbage row tcOwner and tcState already have their new widths when
    // "junk" stops the load, but the order stays at the default.
    const Case cases[] = {
        {"by index without type", "", "90;;x;200", "0;-1", nullptr, {90, 60, 70, 80}, {false, true, true, true}, {0, 1, 2, 3}},
        {"blank pos reads by index", "  ", "91", "", &kColumns, {91, 60, 70, 80}, {true, true, true, true}, {0, 1, 2, 3}},
        {"unknown name skipped", "tcDate;nosuch;tcName", "33;44;55", "-1;0;0", &kColumns, {55, 60, 33, 80}, {false, true, true, true}, {2, 1, 0, 3}},
        {"missing width gives the minimum", "tcState;tcName", "x", "", &kColumns, {10, 10, 70, 80}, {true, true, true, true}, {1, 0, 2, 3}},
        {"garbage visibility stops", "tcOwner;tcState;tcName", "41;42;43", "0;junk;0", &kColumns, {50, 42, 70, 41}, {true, true, true, false}, {0, 1, 2, 3}},
        {"list ends at an empty item", "tcOwner;;tcName", "41;42;43", "", &kColumns, {50, 60, 70, 41}, {true, true, true, true}, {3, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree per case brings back the default widths 50 to 80, so values that a layout
        // doesn't touch can be checked as well.
        delete tree;
        tree = new TVirtualStringTree(form);
        tree->SetParent(form);
        AddColumns(4);
        WriteLayout(c.pos, c.width, c.vis);
        TIniFileEx ini(path);
        // A damaged layout still counts as loaded; only the columns show how much of it was used.
        EXPECT_TRUE(LoadTreeColumns(tree, c.type, &ini, "TasksTree"));
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(Col(i)->Width(), c.widths[size_t(i)]);
            EXPECT_EQ(Col(i)->Visible(), c.visible[size_t(i)]);
            EXPECT_EQ(tree->Header()->Columns()->ColumnFromPosition(unsigned(i)), c.order[size_t(i)]);
        }
    }
    // A column that may not be resized keeps its width.
    Col(1)->SetOptions(Col(1)->Options() >> coResizable);
    // This is still the tree of the last case, in which column 1 has its default width of 60; the
    // 99 meant for it must be ignored.
    WriteLayout("", "5;99", "");
    TIniFileEx ini(path);
    EXPECT_TRUE(LoadTreeColumns(tree, nullptr, &ini, "TasksTree"));
    EXPECT_EQ(Col(1)->Width(), 60);
}

}  // namespace
