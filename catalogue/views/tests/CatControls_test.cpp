// The pickers: suggestions and typed lists of a TCatEdit, the checks of a
// TCatGroup, a TCatTree's focus, a TCatPanel's pressed state and its
// "Все" command, and a screenshot of the group picker with its checks.

#include "catalogue/views/CatControls.h"

#include "catalogue/views/tests/views_fixture.h"

namespace {

using viewstest::ViewsTest;

// The fixture builds pickers over the shared container and logs their OnSelected calls in Picks,
// so a test can check both which control a selection came from and which element it carried.
class PickerTest : public ViewsTest {
public:
    void Selected(TBaseCatView*, TObject* owner, TBaseElement* e) { Picks.push_back({owner, e}); }

protected:
    template <class V>
    V* Make(TCatalogIDs catalogs, int width = 240)
    {
        // The form is passed as owner as well as parent, and no test deletes the view itself.
        auto* v = new V(Form);
        v->SetParent(Form);
        v->SetBounds(10, 10, width, v->Height());
        v->SetCatalogs(catalogs);
        v->SetActiveCatalogs(catalogs);
        v->SetCatalogContainer(Container.get());
        v->OnSelected = TCatSelectedEvent(static_cast<PickerTest*>(this), &PickerTest::Selected);
        v->Reload();
        // The handler is already attached while Reload runs, so anything reported during loading
        // is dropped here. Without this, exact counts such as one pick could be off.
        Picks.clear();
        return v;
    }
    // Pairs in arrival order: first the control that caused the selection, then the element.
    // Neither pointer is owned.
    std::vector<std::pair<TObject*, TBaseElement*>> Picks;
};

TEST_F(PickerTest, TypingAnExactNameSelectsItAndSuggestionsFollowTheWord)
{
    auto* edit = Make<TCatEdit>({cidUsers});
    ShowForm();
    // Setting the text is enough to select: no Enter and no suggestion is needed once the whole
    // name matches, although the case differs.
    edit->Edit()->SetText(W("петров пётр"));
    ASSERT_EQ(Picks.size(), 1u) << "an exact name, any case, selects";
    EXPECT_EQ(Picks[0].first, edit->Edit());
    EXPECT_EQ(Picks[0].second, User(102));
    EXPECT_EQ(Container->Recent().front(), User(102)) << "a selection from the edit is recent";

    // Among the names and aliases only the alias "smirnov" contains "sm", so one row is expected.
    // The row shows the alias before the name, while picking it writes the bare name into the
    // edit.
    edit->Edit()->SetText("sm");
    std::vector<std::string> rows;
    edit->FillSuggestions(rows);
    EXPECT_EQ(rows, (std::vector<std::string>{W("smirnov, Смирнов Олег")})) << "the alias matched";
    edit->PickSuggestion(0);
    EXPECT_EQ(edit->SelectedElement(), User(105));
    EXPECT_EQ(edit->Edit()->Text(), W("Смирнов Олег"));

    edit->Edit()->SetText("");
    EXPECT_EQ(edit->SelectedElement(), nullptr) << "an empty text selects nothing";
}

TEST_F(PickerTest, GroupTypedNamesPickEachOnceInOrder)
{
    auto* group = Make<TCatGroup>({cidUsers});
    ShowForm();
    // Four parts, split by both the comma and the semicolon. The first gives 103, the second 101
    // despite its lower case, the third repeats 103 and the last matches nobody.
    group->Edit()->SetText(W("Сидоров Сидор, иванов иван; Сидоров Сидор, нет такого"));
    group->ParseText();
    EXPECT_EQ(group->PickedElements(), (TElements{User(103), User(101)}))
        << "in the typed order, the repetition and the unknown name ignored";
    EXPECT_EQ(group->CheckSet()->Checked(), (TElements{User(103), User(101)}));
}

TEST_F(PickerTest, PickingADepartmentChecksItsUsersAndTheEditShowsTheDepartment)
{
    auto* group = Make<TCatGroup>({cidUsers, cidSections}, 260);
    ShowForm();
    group->ShowPickList(group->PickButton());
    TPopupTreeView* tree = Container->PopupTreeIfAny();
    ASSERT_TRUE(tree && tree->Visible());
    EXPECT_TRUE(tree->MiscOptions().Contains(toCheckSupport)) << "the group's list carries check boxes";
    // A user of the other department is checked by its box.
    PVirtualNode petrovRow = nullptr, smirnovRow = nullptr, deptRow = nullptr;
    // The walk visits the users below the departments too, and maps each wanted element to its
    // row, since the tree can only be driven through nodes.
    for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNext(n)) {
        TBaseElement* e = GetTreeElementObject(tree, n)->Element;
        if (e == User(105)) smirnovRow = n;
        if (e == User(102)) petrovRow = n;
        if (e == DeptA) deptRow = n;
    }
    ASSERT_TRUE(petrovRow && smirnovRow && deptRow);
    // The box is set in the tree but read back from the group's check set, so the change has to
    // travel from the list to the group at once. The parent row then turns mixed.
    tree->SetCheckState(smirnovRow, csCheckedNormal);
    EXPECT_TRUE(group->CheckSet()->IsChecked(User(105)));
    EXPECT_EQ(tree->CheckState(tree->GetFirst()), csMixedNormal) << "one of two users of the department";

    // The key goes to the group, not the tree: the group forwards Enter to its open list, which
    // takes the focused row. Checking the department also checks 101, 102 and 103.
    tree->SetFocusedNode(deptRow);
    uitest::Key(group, Qt::Key_Return);
    EXPECT_TRUE(group->CheckSet()->IsChecked(DeptA));
    for (int id : {101, 102, 103})
        EXPECT_TRUE(group->CheckSet()->IsChecked(User(id))) << id;
    // The check set now holds five elements, but the picked list has two: 101 to 103 are covered
    // by their department, while 105 stays because its own department is not fully checked.
    EXPECT_EQ(group->PickedElements(), (TElements{User(105), DeptA})) << "mode 2: the checked users of A go";
    EXPECT_EQ(group->Edit()->Text(), W("Смирнов Олег, Казначейство"));

    // The group picker with its checks, as a user sees it.
    group->ShowPickList(group->PickButton());
    // The row is looked up afresh after reopening. Clearing the old pointer first keeps a node of
    // the earlier showing from satisfying the assertion below.
    deptRow = nullptr;
    for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNext(n))
        if (GetTreeElementObject(tree, n)->Element == DeptA)
            deptRow = n;
    ASSERT_NE(deptRow, nullptr);
    // Stepping by siblings visits top-level rows only, which is enough to open the departments and
    // bring their users into the picture.
    for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNextSibling(n))
        tree->SetExpanded(n, true);
    uitest::ProcessEvents(10);
    EXPECT_EQ(tree->CheckState(deptRow), csCheckedNormal);
    ASSERT_EQ(deptRow->ChildCount(), 3u);
    for (PVirtualNode user : deptRow->Children)
        EXPECT_EQ(tree->CheckState(user), csCheckedNormal) << "the checks outlive the list's closing";
    uitest::SaveScreenshot(ShotOf(tree), "catgroup_pick_list_checks");
    group->ClosePickList(false);
}

TEST_F(PickerTest, CheckedElementsModes)
{
    TCheckElements checks;
    checks.CatalogNumber = kCatSections;
    // One department, one user inside it and one user outside it: the smallest set on which the
    // three modes differ.
    checks.SetCheckedList({DeptA, User(101), User(104)});
    TElements out;
    checks.GetCheckedElements(out, 2);
    EXPECT_EQ(out, (TElements{DeptA, User(104)})) << "a checked child of a checked parent drops";
    // Mode 1 drops 104 as well, though its department is unchecked, leaving only the section. The
    // same vector is reused, so each call must replace its contents.
    checks.GetCheckedElements(out, 1);
    EXPECT_EQ(out, (TElements{DeptA}));
    checks.GetCheckedElements(out, 0);
    EXPECT_EQ(out.size(), 3u);

    int changes = 0;
    struct Counter : TObject {
        int* n;
        void Changed(TObject*) { ++*n; }
    } counter;
    counter.n = &changes;
    // Attached only after the initial list was set, so the count starts from zero.
    checks.OnChange = TNotifyEvent(&counter, &Counter::Changed);
    // Inside the bracket there are two real changes and one repetition, all held back until
    // EndUpdate.
    checks.BeginUpdate();
    checks.SetElementChecked(User(102), true);
    checks.SetElementChecked(User(102), true);
    checks.SetElementChecked(DeptA, false);
    checks.EndUpdate();
    EXPECT_EQ(changes, 1) << "one change at the outermost end";
    checks.SetElementChecked(User(102), true);
    EXPECT_EQ(changes, 1) << "unchanged";
}

TEST_F(PickerTest, TreeShowsNoFocusForASelectionOutsideItsList)
{
    auto* tree = Make<TCatTree>({cidUsers, cidSections}, 260);
    ShowForm();
    tree->SelectElement(User(104));
    ASSERT_NE(tree->Tree()->FocusedNode(), nullptr);
    EXPECT_EQ(GetTreeElementObject(tree->Tree(), tree->Tree()->FocusedNode())->Element, User(104));
    tree->SelectElement(Org);
    EXPECT_EQ(tree->Tree()->FocusedNode(), nullptr) << "the organisation is not in the loaded list";
    tree->SelectElement(User(104));
    tree->KeepFocus = true;
    tree->SelectElement(Org);
    EXPECT_NE(tree->Tree()->FocusedNode(), nullptr) << "keep-focus leaves it";

    // A focus change in the tree selects its element, owner the tree.
    Picks.clear();
    tree->Tree()->SetFocusedNode(tree->Tree()->GetFirst());
    ASSERT_FALSE(Picks.empty());
    EXPECT_EQ(Picks.back().first, tree->Tree());
    EXPECT_EQ(tree->Tree()->Name(), "VirtualTree");
}

TEST_F(PickerTest, PanelTogglesPressedAndAllReachesOnSelectedFromTheList)
{
    auto* panel = Make<TCatPanel>({cidUsers});
    panel->SetEmptyCaption(W("Пользователь"));
    ShowForm();
    EXPECT_EQ(panel->TextPanel()->Caption(), W(" Пользователь"));
    uitest::Click(panel->TextPanel(), {10, 5});
    EXPECT_TRUE(panel->Pressed());
    uitest::Click(panel->TextPanel(), {10, 5});
    EXPECT_FALSE(panel->Pressed());

    panel->ShowPickList(panel->PickButton());
    TPopupTreeView* tree = Container->PopupTreeIfAny();
    std::vector<std::string> rows = ViewsTest::Rows(tree);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], W("Все"));
    EXPECT_EQ(rows[1], W("Список элементов"));
    // The first row is the "Все" command, so Enter must report the panel's own AllElement rather
    // than a null element.
    tree->SetFocusedNode(tree->GetFirst());
    uitest::Key(panel, Qt::Key_Return);
    ASSERT_EQ(Picks.size(), 1u);
    EXPECT_EQ(Picks[0].first, tree);
    EXPECT_EQ(Picks[0].second, panel->AllElement());

    panel->SelectElement(User(101));
    EXPECT_EQ(panel->TextPanel()->Caption(), W(" Иванов Иван"));
    EXPECT_FALSE(panel->PanelCheckBox()->Checked()) << "a selection by the program leaves the box";
    // DoSelected is the path a control's pick takes. Unlike SelectElement above, it also turns the
    // check box on.
    panel->DoSelected(tree, User(102));
    EXPECT_TRUE(panel->PanelCheckBox()->Checked()) << "a selection from a control checks it";
}

}  // namespace
