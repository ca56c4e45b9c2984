// The favourites editor: adding, removing and moving rows, saving into the
// container's favourites, the right panel's width between openings, and
// its screenshot.

#include "catalogue/views/FormGroupEdit.h"

#include "catalogue/views/CatControls.h"
#include "catalogue/views/tests/views_fixture.h"
#include "controls/ExControls.h"

namespace {

using viewstest::ViewsTest;

// The tests reach the editor only through the container, so the end of an editor is observed as
// FavouritesEditor() turning null.
class GroupEditTest : public ViewsTest {
protected:
    // Hands the container a new edit over the given catalogues and returns the editor the
    // container then holds. After closing an editor, fetch a fresh pointer through this method
    // instead of reusing the old one.
    TFormGroupEdit* Open(TCatalogIDs catalogs)
    {
        Container->EditFavourites(MakeEdit(catalogs));
        return Container->FavouritesEditor();
    }
    // Sets the tree's selection, which is what AddSelected() takes as the element to add.
    void Focus(TFormGroupEdit* f, TBaseElement* e) { f->Tree()->SelectElement(e); }
    std::vector<std::string> ListRows(TFormGroupEdit* f)
    {
        std::vector<std::string> rows;
        for (int i = 0; i < f->ListBox()->Count(); ++i)
            rows.push_back(f->ListBox()->Items()->Strings(i));
        return rows;
    }
};

TEST_F(GroupEditTest, ComposesAndSavesKeepingOtherCataloguesFavourites)
{
    // DeptA stands between the two users on purpose: the editor is opened for cidUsers alone, so
    // Composed() has to pass over it and saving has to bring it back.
    Container->Favourites() = {User(102), DeptA, User(104)};
    ShowForm();
    TFormGroupEdit* f = Open({cidUsers});
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Caption(), W("Избранные Организации"));
    EXPECT_EQ(f->Composed(), (TElements{User(102), User(104)})) << "the favourites of the shown catalogues";

    Focus(f, User(101));
    f->AddSelected();
    f->AddSelected();
    EXPECT_EQ(f->Composed(), (TElements{User(102), User(104), User(101)})) << "a second add changes nothing";
    EXPECT_EQ(f->ListBox()->ItemIndex(), 2);

    // Moving past the ends changes nothing.
    f->MoveSelected(1);
    // User(101) is in row 2, the last of three, so a step of +1 has nowhere to go.
    EXPECT_EQ(f->Composed().back(), User(101));
    f->ListBox()->SetItemIndex(0);
    f->MoveSelected(-1);
    EXPECT_EQ(f->Composed().front(), User(102));
    // From row 0 a step of +1 swaps neighbours: 102, 104, 101 becomes 104, 102, 101.
    f->MoveSelected(1);
    EXPECT_EQ(f->Composed(), (TElements{User(104), User(102), User(101)}));
    // The row texts are compared apart from Composed(), so the names on screen cannot drift from
    // the order of the elements behind them.
    EXPECT_EQ(ListRows(f), (std::vector<std::string>{W("Кузнецова Анна"), W("Петров Пётр"), W("Иванов Иван")}));

    f->Show();
    uitest::ProcessEvents(20);
    uitest::SaveScreenshot(uitest::Render(f), "favourites_editor");

    QPointer<QWidget> window = f->Widget();
    f->SaveButton()->Click();
    EXPECT_TRUE(uitest::WaitFor([&] { return Container->FavouritesEditor() == nullptr; }));
    // The edited favourites come first in their new order and those of other catalogues follow,
    // which moves DeptA from the middle to the end.
    EXPECT_EQ(Container->Favourites(), (TElements{User(104), User(102), User(101), DeptA}));
}

TEST_F(GroupEditTest, RemovingEveryRowDropsOnlyTheShownFavourites)
{
    Container->Favourites() = {User(102), DeptA, User(104)};
    ShowForm();
    TFormGroupEdit* f = Open({cidUsers});
    // Row 1 is User(104); removing it leaves User(102) alone in row 0, and the selection moves
    // there.
    f->ListBox()->SetItemIndex(1);
    f->RemoveSelected();
    EXPECT_EQ(f->ListBox()->ItemIndex(), 0) << "the previous row";
    f->RemoveSelected();
    EXPECT_EQ(f->ListBox()->ItemIndex(), -1);
    // With no row selected (index -1) a removal must do nothing.
    f->RemoveSelected();
    f->Save();
    EXPECT_TRUE(uitest::WaitFor([&] { return Container->FavouritesEditor() == nullptr; }));
    EXPECT_EQ(Container->Favourites(), (TElements{DeptA}));
}

TEST_F(GroupEditTest, RightPanelKeepsItsWidthBetweenOpenings)
{
    ShowForm();
    TFormGroupEdit* f = Open({cidUsers});
    // The width has to outlive the editor, even one left through Cancel, so it is read back from
    // the class itself. The second opening uses another catalogue, which shows that one width
    // serves them all.
    f->RightPanel()->SetWidth(350);
    f->CancelButton()->Click();
    EXPECT_TRUE(uitest::WaitFor([&] { return Container->FavouritesEditor() == nullptr; }));
    EXPECT_EQ(TFormGroupEdit::LastRightWidth(), 350);
    f = Open({cidSections});
    EXPECT_EQ(f->RightPanel()->Width(), 350);
    EXPECT_EQ(f->Caption(), W("Избранные Отделы"));
    f->Close();
    EXPECT_TRUE(uitest::WaitFor([&] { return Container->FavouritesEditor() == nullptr; }));
}

TEST_F(GroupEditTest, PickListEditCommandOpensTheEditor)
{
    TCatEdit* view = MakeEdit({cidUsers});
    view->SetOwnImageIndex(0);
    ShowForm();
    view->ShowPickList(view->OwnButton());
    TPopupTreeView* tree = Container->PopupTreeIfAny();
    tree->SetFocusedNode(tree->GetFirst());
    // The key goes to the edit, not to the popup tree: the edit has to pass Return on to the
    // focused row, here the first one, which is the edit command.
    uitest::Key(view, Qt::Key_Return);
    ASSERT_NE(Container->FavouritesEditor(), nullptr);
    EXPECT_TRUE(Container->FavouritesEditor()->Visible());
    Container->FavouritesEditor()->Close();
    EXPECT_TRUE(uitest::WaitFor([&] { return Container->FavouritesEditor() == nullptr; }));
}

}  // namespace
