// The choose-group dialog: what it proposes for users from a folder, a
// shared section, the selected group or an organisation; adding at once
// while groups are hidden; where OK puts the users; and a screenshot.

#include "client/FormGetFolder.h"

#include "controls/WTButton.h"

#include "client/tests/gui/ContactTreeFixture.h"

namespace {

// Each test sets up catalogue users and sections beside a contact list, hands some users to the
// dialog through AddToContacts, then checks the proposed choice or the list afterwards. SetUp
// gives the common starting point, and tests add the parents and users they need. The dialog
// receives the address of a fixture member holding the items, so one dialog has to be closed
// before Open refills that member for the next. Events are pumped after closing so that the dialog
// can finish before the test goes on.
class FormGetFolderTest : public contacttree::ContactTreeTest {
protected:
    void SetUp() override
    {
        ContactTreeTest::SetUp();
        Sections = Catalog.GetOrCreateCatalog(10);
        Dept = Sections->AddElement(1, W("Бухгалтерия"), 0, "");
        User(9)->AddParent(Dept, true);
        User(10)->AddParent(Dept, true);
        // A bracketed line starts a group with its id and name, and the lines below it hold user
        // ids. User 9 is therefore in group 6, while user 10 shares the section Dept with 9 but is
        // in no group.
        Load(W("DATE=1;RCV=1;VER=2;\r\n[ID=1;]Вне Контактов\r\n11=\r\n[ID=5;]Друзья\r\n7=\r\n[ID=6;]Работа\r\n9=\r\n"));
    }
    // A dialog filled for the items; it frees itself when it closes.
    TFormGetFolder* Open(TBaseElement* folder, std::vector<TObject*> items)
    {
        Items.Items = std::move(items);
        auto* f = new TFormGetFolder(nullptr);
        bool shown = f->AddToContacts(List.get(), folder, &Items);
        EXPECT_TRUE(shown);
        return f;
    }

    TBaseCatalog* Sections = nullptr;
    TBaseElement* Dept = nullptr;
    TContactItems Items;
};

TEST_F(FormGetFolderTest, Proposals)
{
    TBaseCatalog* orgs = Catalog.GetOrCreateCatalog(1);
    TBaseElement* org = orgs->AddElement(3, W("ООО Ромашка"), 0, "");
    User(8)->AddParent(org, true);
    TBaseElement* named = Sections->AddElement(2, W("Работа"), 0, "");
    Users->AddElement(12, "Baker Tom", 0, "");
    // Dept now holds 9, 10, 11 and 12. In the list, 9 is in group 6, 11 is in group 1 and the
    // other two are absent, so each of those groups has one user of the section. This is the tie
    // in the fourth row: neither 11 nor 12 is in group 6, and its proposal rests on user 9.
    User(11)->AddParent(Dept, true);
    User(12)->AddParent(Dept, true);
    struct Row {
        const char* name;
        TBaseElement* folder;
        std::vector<TObject*> items;
        int selectGroup;  // focused group in the tree (0 none)
        bool existing;    // "из списка" checked
        std::string combo, edit;
    };
    const Row rows[] = {
        {"a folder no group is named after: a new group", Dept, {User(10)}, 0, false, W("Друзья"), W("Бухгалтерия")},
        {"a folder named like a group: that group", named, {User(10)}, 0, true, W("Работа"), ""},
        {"a shared section whose users sit mostly in a group: that group preselected", nullptr,
         {User(10), List->FindUser(9)}, 0, true, W("Работа"), W("Бухгалтерия")},
        {"group 1 first on a tie: the ordinary group is proposed", nullptr, {User(11), User(12)}, 0, true,
         W("Работа"), W("Бухгалтерия")},
        {"no shared parent: the selected group", nullptr, {User(10), User(7)}, 5, true, W("Друзья"), ""},
        {"no shared parent, no selection: the organisation", nullptr, {User(8), User(10)}, 0, false, W("Друзья"),
         W("ООО Ромашка")},
        {"no shared parent, no organisation: the staff group's name", nullptr, {User(7), User(10)}, 0, false,
         W("Друзья"), W("Сотрудники")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The selection is one of the sources for the proposal, so a row must not inherit it from
        // the row before.
        Tree->ClearSelection();
        Tree->SetFocusedNode(r.selectGroup ? List->FindGroup(r.selectGroup)->Node : nullptr);
        TFormGetFolder* f = Open(r.folder, r.items);
        EXPECT_EQ(f->rbExsisted->Checked(), r.existing);
        EXPECT_EQ(f->rbNew->Checked(), !r.existing);
        EXPECT_EQ(f->cbFolder->Text(), r.combo);
        EXPECT_EQ(f->eFolder->Text(), r.edit);
        // The staff group, id 2, is not in the loaded list, so only groups 5 and 6 are offered.
        EXPECT_EQ(f->cbFolder->Items()->Count(), 2) << "every group but group 1";
        f->Close();
        uitest::ProcessEvents();
    }
}

// While the list hides its groups the users go to the staff group at once.
TEST_F(FormGetFolderTest, HiddenGroupsAddAtOnce)
{
    List->SetShowGroups(false);
    Items.Items = {User(10), User(8)};
    auto* f = new TFormGetFolder(nullptr);
    // False means that no dialog was shown. Dept is passed on purpose: the last check proves that
    // its name creates no group on this path.
    EXPECT_FALSE(f->AddToContacts(List.get(), Dept, &Items));
    uitest::ProcessEvents();
    for (int id : {8, 10}) {
        ASSERT_NE(List->FindUser(id), nullptr);
        EXPECT_EQ(List->FindUser(id)->Parent, List->FindGroup(2));
    }
    EXPECT_EQ(List->FindGroup(2)->Name, W("Сотрудники"));
    EXPECT_EQ(List->FindGroupByName(W("Бухгалтерия")), nullptr);
}

TEST_F(FormGetFolderTest, OkPutsTheUsersIntoTheChosenGroup)
{
    struct Row {
        const char* name;
        bool existing;
        std::string combo, edit;
        std::string group;  // where users 8, 10 and 11 end
    };
    const Row rows[] = {
        {"a group from the list", true, W("Работа"), "", W("Работа")},
        {"a new group", false, "", W("  Новые  "), W("Новые")},
        {"the other name empty: the staff group", false, "", "", W("Сотрудники")},
        {"group 1 typed: the staff group", false, "", W("Вне Контактов"), W("Сотрудники")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // OK changes the list, so each row reloads it and takes user 11 from the fresh load.
        List->Clear();
        Load(W("DATE=1;RCV=1;VER=2;\r\n[ID=1;]Вне Контактов\r\n11=\r\n[ID=5;]Друзья\r\n7=\r\n[ID=6;]Работа\r\n9=\r\n"));
        List->FindOrAddUser(8, false);  // known, in no group
        // The four users start differently: 8 is in the list without a group, 10 is not in the
        // list, 11 is in group 1 and 7 is in an ordinary group. The first three must move, the
        // last must not.
        TFormGetFolder* f = Open(nullptr, {User(8), User(10), List->FindUser(11), User(7)});
        if (r.existing) {
            f->cbFolder->SetItemIndex(f->cbFolder->Items()->IndexOf(r.combo));
            // The handlers are called directly in place of user input. The test never sets the
            // radio buttons itself, so the check below shows that using a field selects its
            // button.
            f->cbFolder->OnChange(f->cbFolder);
        } else {
            f->eFolder->SetText(r.edit);
            f->eFolder->OnEnter(f->eFolder);
        }
        EXPECT_EQ(f->rbExsisted->Checked(), r.existing);
        uitest::Click(f->bOk, {10, 10});
        uitest::ProcessEvents();
        for (int id : {8, 10, 11}) {
            TBaseUser* u = List->FindUser(id);
            ASSERT_NE(u, nullptr);
            ASSERT_NE(u->Parent, nullptr);
            EXPECT_EQ(u->Parent->Name, r.group) << id;
        }
        EXPECT_EQ(List->FindUser(7)->Parent->Name, W("Друзья")) << "a user in an ordinary group stays there";
    }
}

// Losing activation closes the dialog, and closing frees it.
TEST_F(FormGetFolderTest, ClosesWhenDeactivated)
{
    // FreeNotification makes the dialog report its destruction here with opRemove, so the test can
    // see it freed without touching the pointer.
    struct Watcher : TComponent {
        bool freed = false;
        void Notification(TComponent* c, TOperation op) override
        {
            TComponent::Notification(c, op);
            if (op == opRemove)
                freed = true;
        }
    } watcher;
    TFormGetFolder* f = Open(Dept, {User(10)});
    f->FreeNotification(&watcher);
    uitest::ProcessEvents(20);
    EXPECT_TRUE(f->Visible());
    // From here f may be gone and must not be used; the wait allows for freeing that happens after
    // the handler returns.
    f->OnDeactivate(f);
    EXPECT_TRUE(uitest::WaitFor([&] { return watcher.freed; }, 2000));
    EXPECT_EQ(List->FindUser(10), nullptr) << "closing adds nobody";
}

TEST_F(FormGetFolderTest, ControlsAndScreenshot)
{
    TFormGetFolder* f = Open(Dept, {User(10)});
    uitest::ProcessEvents(20);
    EXPECT_EQ(f->Caption(), W("Выберите группу"));
    EXPECT_TRUE(f->rbExsisted->Enabled());
    EXPECT_TRUE(f->bOk->Default());
    EXPECT_TRUE(f->bCancel->Cancel());
    uitest::SaveScreenshot(uitest::Render(f), "group_choose_dialog");
    f->Close();
    uitest::ProcessEvents();

    // Without groups to choose from, the list's choice is off.
    List->Clear();
    List->LoadFromFile();
    // Deleting from the back keeps the first group, and the loop ends only because each deletion
    // shortens Groups().
    while (List->Groups().size() > 1)
        List->DeleteGroup(List->Groups().back().get());
    // No folder is given, so the proposed name has to come from the parent that SetUp gave user
    // 10.
    TFormGetFolder* g = Open(nullptr, {User(10)});
    uitest::ProcessEvents(20);
    EXPECT_FALSE(g->rbExsisted->Enabled());
    EXPECT_FALSE(g->cbFolder->Enabled());
    EXPECT_TRUE(g->rbNew->Checked());
    EXPECT_EQ(g->eFolder->Text(), W("Бухгалтерия")) << "the section the user sits in";
    uitest::Click(g->bCancel, {10, 10});
    uitest::ProcessEvents();
    EXPECT_EQ(List->FindUser(10), nullptr) << "cancel adds nobody";
}

}  // namespace
