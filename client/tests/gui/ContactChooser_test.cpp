// The contact chooser: the list as a check-box tree in another tree, its
// checks kept over refills, label clicks and group double clicks, and a
// screenshot.

#include "client/ContactChooser.h"

#include "client/tests/gui/ContactTreeFixture.h"

namespace {

// Checks a chooser that mirrors the contact list into a second tree with check boxes. Attach fills
// ChooserTree from List and ticks the members found in CheckedElements; clicks or SetCheckState
// then change the nodes, and CollectChecked carries the ticks back into CheckedElements. While
// attached, the chooser refills the tree when the list changes, so nodes have to be looked up
// again afterwards. Detach empties the tree and ends the following.
class ContactChooserTest : public contacttree::ContactTreeTest {
protected:
    void SetUp() override
    {
        ContactTreeTest::SetUp();
        ChooserForm = new TForm(nullptr);
        ChooserForm->SetBounds(300, 0, 260, 260);
        ChooserTree = new TExVSTree(ChooserForm);
        ChooserTree->SetParent(ChooserForm);
        ChooserTree->SetAlign(alClient);
        Chooser = std::make_unique<TBaseContactsFilter>(List.get(), ChooserTree);
        // Each bracketed line opens a group and the id lines under it are its members. Group 3 has
        // none, so it must not appear in the chooser.
        Load(W("DATE=1;RCV=1;VER=2;\r\n[ID=1;]Вне Контактов\r\n11=\r\n[ID=5;]Друзья\r\n8=\r\n7=\r\n"
               "[ID=6;]Работа\r\n9=\r\n[ID=3;]Пустая\r\n"));
    }
    void TearDown() override
    {
        // The chooser was given raw pointers to the tree and the list, so it goes first; the form
        // then takes the tree it owns with it.
        Chooser.reset();
        delete ChooserForm;
        ContactTreeTest::TearDown();
    }
    std::vector<std::string> Rows()
    {
        std::vector<std::string> rows;
        for (PVirtualNode n = ChooserTree->GetFirst(); n; n = ChooserTree->GetNext(n)) {
            // A node without a box gets no mark, and any state other than csCheckedNormal prints
            // as an empty box.
            std::string mark = ChooserTree->CheckType(n) == ctNone ? "" : ChooserTree->CheckState(n) == csCheckedNormal ? "[x] " : "[ ] ";
            rows.push_back(std::string(ChooserTree->GetNodeLevel(n) * 2, ' ') + mark + ChooserTree->Text(n, 0));
        }
        return rows;
    }
    PVirtualNode NodeOf(int userId)
    {
        // Searches by contact, not by position, so it still finds a user after sorting or a
        // refill; null means the user has no row.
        for (PVirtualNode n = ChooserTree->GetFirst(); n; n = ChooserTree->GetNext(n))
            if (TFilterContact* f = Chooser->FilterOf(n); f && f->Contact == List->FindUser(userId))
                return n;
        return nullptr;
    }
    TPoint LabelPoint(PVirtualNode n)
    {
        // Six pixels into the text and halfway down, clear of the check box: Left 40, Top 20 and
        // height 18 give (46, 29).
        TRect r = ChooserTree->GetDisplayRect(n, 0, true);
        return {r.Left + 6, r.Top + r.Height() / 2};
    }
    TPoint CheckPoint(PVirtualNode n)
    {
        TRect r = ChooserTree->CellLayout(n, 0).Check;
        return {r.Left + r.Width() / 2, r.Top + r.Height() / 2};
    }

    TForm* ChooserForm = nullptr;
    TExVSTree* ChooserTree = nullptr;
    std::unique_ptr<TBaseContactsFilter> Chooser;
};

TEST_F(ContactChooserTest, FillsGroupsWithMembersKeepingChecks)
{
    Chooser->CheckedElements = {User(7)};
    Chooser->Attach();
    // User 8 is loaded before user 7, yet Иванов comes before Петров here, which shows the
    // sorting.
    EXPECT_EQ(Rows(), (std::vector<std::string>{W("Вне Контактов"), W("  [ ] абрамов Ян"), W("Друзья"),
                                                 W("  [x] Иванов Иван"), W("  [ ] Петров Пётр"), W("Работа"),
                                                 W("  [ ] Сидоров Сидор")}))
        << "groups with members only, sorted by text, members checked from the elements";
    EXPECT_TRUE(ChooserTree->Expanded(ChooserTree->GetFirst()));
    EXPECT_EQ(ChooserTree->CheckType(NodeOf(7)), ctTriStateCheckBox);

    ChooserTree->SetCheckState(NodeOf(9), csCheckedNormal);
    Chooser->CollectChecked();
    // The comparison depends on order; users 7 and 9 stand in the order of their rows.
    EXPECT_EQ(Chooser->CheckedElements, (std::vector<TUserElement*>{User(7), User(9)}));

    // A change of the list refills the tree; the checks stay.
    ASSERT_TRUE(List->Rename(List->FindGroup(6), "Aaa"));
    EXPECT_EQ(Rows()[0], "Aaa") << "refilled and sorted again (case-sensitive: Latin before Cyrillic)";
    // NodeOf is called again because the refill may have replaced the nodes.
    EXPECT_EQ(ChooserTree->CheckState(NodeOf(9)), csCheckedNormal);
    EXPECT_EQ(ChooserTree->CheckState(NodeOf(7)), csCheckedNormal);
    EXPECT_EQ(ChooserTree->CheckState(NodeOf(8)), csUncheckedNormal);

    Chooser->Detach();
    EXPECT_EQ(ChooserTree->TotalCount(), 0u);
    ASSERT_TRUE(List->Rename(List->FindGroup(6), "Bbb"));
    EXPECT_EQ(ChooserTree->TotalCount(), 0u) << "a detached chooser no longer follows the list";
}

// A click on a member's label toggles its box once; a click on the box
// itself as well; a double click on a group checks all its members, the
// next one unchecks them.
TEST_F(ContactChooserTest, ClicksAndDoubleClicks)
{
    Chooser->Attach();
    ChooserForm->Show();
    uitest::ProcessEvents(20);
    PVirtualNode ivan = NodeOf(7);
    uitest::Click(ChooserTree, LabelPoint(ivan));
    EXPECT_EQ(ChooserTree->CheckState(ivan), csCheckedNormal);
    uitest::Click(ChooserTree, LabelPoint(ivan));
    EXPECT_EQ(ChooserTree->CheckState(ivan), csUncheckedNormal);
    uitest::Click(ChooserTree, CheckPoint(ivan));
    // The box was empty before this click, so handling it both as a box and as a label click would
    // leave it empty.
    EXPECT_EQ(ChooserTree->CheckState(ivan), csCheckedNormal) << "the box toggles once";

    PVirtualNode friends = ivan->Parent;
    uitest::Click(ChooserTree, LabelPoint(friends));
    EXPECT_EQ(ChooserTree->CheckType(friends), ctNone) << "a group has no box";
    // Here 7 is ticked and 8 is not; the double click must tick both, not flip each one.
    uitest::DblClick(ChooserTree, LabelPoint(friends));
    EXPECT_EQ(ChooserTree->CheckState(NodeOf(7)), csCheckedNormal);
    EXPECT_EQ(ChooserTree->CheckState(NodeOf(8)), csCheckedNormal);
    EXPECT_TRUE(ChooserTree->Expanded(friends)) << "a double click does not fold the group";
    uitest::DblClick(ChooserTree, LabelPoint(friends));
    EXPECT_EQ(ChooserTree->CheckState(NodeOf(7)), csUncheckedNormal);
    EXPECT_EQ(ChooserTree->CheckState(NodeOf(8)), csUncheckedNormal);
    EXPECT_EQ(ChooserTree->CheckState(NodeOf(9)), csUncheckedNormal) << "other groups untouched";

    ChooserTree->SetCheckState(NodeOf(8), csCheckedNormal);
    ChooserTree->SetCheckState(NodeOf(11), csCheckedNormal);
    ChooserTree->InvalidateView();
    uitest::ProcessEvents(20);
    uitest::SaveScreenshot(uitest::Render(ChooserForm), "contact_chooser");
    Chooser->CollectChecked();
    // Users 8 and 11 only: the second double click cleared 7, and 11 belongs to another group.
    EXPECT_EQ(Chooser->CheckedElements.size(), 2u);
}

}  // namespace
