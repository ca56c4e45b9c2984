// The category chooser over a small directory: the users responsible for
// a category (its own list, its parent's, a department's users, a loop of
// parents), the executor kept when the users' tree is left alone, OK and
// Esc, and the edit link that opens web pages only.

#include "IPM/tasks/ui/FormChooseCategory.h"

#include <QPointer>


#include "catalogue/views/tests/views_fixture.h"
#include "client/FormContact.h"
#include "controls/WTPanels.h"
#include "platform/os/shell.h"

namespace {

// Gives each test a fresh category directory with direct, inherited, departmental and looping
// cases, and records what the chooser reports on OK.
class ChooserTest : public viewstest::ViewsTest {
public:
    // Reads the choice during the callback, because a chooser closed by OK is destroyed soon after
    // and could not be asked later.
    void Accepted(TFormChooseCategory* chooser)
    {
        OkCalls.push_back(chooser);
        OkExecutor = chooser->ChosenExecutor();
        OkCategory = chooser->ChosenCategory();
    }

protected:
    void SetUp() override
    {
        ViewsTest::SetUp();
        TBaseCatalog* cats = Client.GetOrCreateCatalog(kCatTasksCategory);
        // Each entry is a type and an id: 2:101 is user 101, while 10:22 below is a department
        // that stands for its users 104 and 105.
        Treasury = cats->AddElement(1, W("Казначейские операции"), 0, "<defexecutors>2:101;2:102</defexecutors>");
        Deposits = cats->AddElement(2, W("Депозиты"), 0, "");
        Currency = cats->AddElement(3, W("Валютные операции"), 0, "<defexecutors>2:105</defexecutors>");
        Credits = cats->AddElement(4, W("Кредиты"), 0, "<defexecutors>10:22</defexecutors>");
        LoopA = cats->AddElement(5, W("Прочее"), 0, "");
        LoopB = cats->AddElement(6, W("Разное"), 0, "");
        // Puts Deposits and Currency under Treasury. Deposits has no list of its own and must
        // inherit; Currency has one and must not.
        Client.AddLink(2, kCatTasksCategory, true, kCatTasksCategory, 1);
        Client.AddLink(3, kCatTasksCategory, true, kCatTasksCategory, 1);
        // Each is the other's parent and neither has a list, so a search upwards without a stop
        // would never end.
        LoopA->AddParent(LoopB, true);
        LoopB->AddParent(LoopA, true);
    }
    void TearDown() override
    {
        ViewsTest::TearDown();
    }
    // Returns a chooser already shown, with pending events handled. A test that does not close it
    // through OK or Esc has to free it.
    TFormChooseCategory* Make(TBaseElement* category, TBaseElement* executor, const std::string& link = "")
    {
        TFormChooseCategory* f =
            ShowCategoryChooser(category, executor, link,
                                TChooseCategoryEvent(static_cast<ChooserTest*>(this), &ChooserTest::Accepted),
                                Container.get());
        f->Show();
        uitest::ProcessEvents(20);
        return f;
    }
    // Returns the users in tree order, so a test that does not care about order sorts them first.
    std::vector<TBaseElement*> UserRows(TFormChooseCategory* f)
    {
        std::vector<TBaseElement*> rows;
        TExVSTree* tree = f->CatTreeUsr->Tree();
        for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNext(n))
            rows.push_back(GetTreeElementObject(tree, n)->Element);
        return rows;
    }
    // Focusing the node stands in for the user's selection, and the events let the users' tree
    // reload before the caller looks at it. A missing category is recorded as a failure but does
    // not stop the test.
    void SelectCategory(TFormChooseCategory* f, TBaseElement* category)
    {
        TExVSTree* tree = f->CatTreeCategory->Tree();
        for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNext(n))
            if (GetTreeElementObject(tree, n)->Element == category) {
                tree->SetFocusedNode(n);
                uitest::ProcessEvents(5);
                return;
            }
        ADD_FAILURE() << "category not in the tree";
    }

    TBaseElement *Treasury = nullptr, *Deposits = nullptr, *Currency = nullptr, *Credits = nullptr;
    TBaseElement *LoopA = nullptr, *LoopB = nullptr;
    // One entry per OK, so a test can tell a single report from none or several; the two pointers
    // below hold the values of the latest one.
    std::vector<TFormChooseCategory*> OkCalls;
    TBaseElement* OkExecutor = nullptr;
    TBaseElement* OkCategory = nullptr;
};

TEST_F(ChooserTest, ResponsibleUsersComeFromTheCategoryOrItsNearestParent)
{
    struct Row {
        const char* name;
        TBaseElement* category;
        std::vector<int> users;
    } rows[] = {
        {"own list", Treasury, {101, 102}},
        {"empty list: the parent's", Deposits, {101, 102}},
        {"own list beats the parent's", Currency, {105}},
        {"a department: its users", Credits, {104, 105}},
        {"a loop of empty parents ends", LoopA, {}},
        {"no category", nullptr, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // User 103 appears in no expected result, so a leftover entry shows that the function
        // added to the list instead of replacing it.
        TElements list{User(103)};
        CategoryResponsibleUsers(r.category, &Client, list);
        std::vector<int> ids;
        for (TBaseElement* e : list)
            ids.push_back(e->ID());
        // Sorted because the table checks which users come back, not their order.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, r.users);
    }
}

TEST_F(ChooserTest, FormShowsTheCategoriesAndTheUsersOfTheSelectedOne)
{
    TFormChooseCategory* f = Make(Deposits, nullptr);
    EXPECT_EQ(f->Caption(), W("Выбор категории"));
    EXPECT_FALSE(f->bEdit->Enabled()) << "no edit link";
    EXPECT_FALSE(f->CatTreeUsr->ClientPanel()->Visible()) << "the users' tree has no search box";
    EXPECT_EQ(f->ChosenCategory(), Deposits);
    // Child categories become rows only when their parent is expanded; the two leading spaces in
    // the expected text mark that level.
    f->CatTreeCategory->ExpandAll();
    EXPECT_EQ(ViewsTest::Rows(f->CatTreeCategory->Tree()),
              (std::vector<std::string>{W("Казначейские операции"), W("  Валютные операции"), W("  Депозиты"),
                                        W("Кредиты")}))
        << "the loop of parents has no root to show it under";
    std::vector<TBaseElement*> users = UserRows(f);
    std::sort(users.begin(), users.end(), [](auto* a, auto* b) { return a->ID() < b->ID(); });
    EXPECT_EQ(users, (std::vector<TBaseElement*>{User(101), User(102)})) << "the parent's users";
    // The buttons: "Редактировать" on the left, "OK" and "Отмена" on the
    // right, none over another.
    EXPECT_EQ(f->bCancel->Left() + f->bCancel->Width(), f->pButtons->ClientWidth());
    EXPECT_LT(f->bOK->Left() + f->bOK->Width(), f->bCancel->Left());
    EXPECT_LT(f->bEdit->Left() + f->bEdit->Width(), f->bOK->Left());
    uitest::SaveScreenshot(ShotOf(f), "task_category_chooser");

    SelectCategory(f, Currency);
    // Currency has a single user, so this comparison needs no sorting.
    EXPECT_EQ(UserRows(f), (std::vector<TBaseElement*>{User(105)})) << "a new category reloads the users";
    SelectCategory(f, Credits);
    EXPECT_EQ(UserRows(f).size(), 2u);
    f->Free();
}

TEST_F(ChooserTest, OkKeepsTheExecutorUntilAUserIsPicked)
{
    TFormChooseCategory* f = Make(Treasury, User(104));
    // Becomes null when the widget is destroyed, which lets the test watch the window go without
    // touching the freed form.
    QPointer<QWidget> window(f->Widget());
    EXPECT_EQ(f->ChosenExecutor(), User(104)) << "not among the responsible users, still the executor";
    uitest::Click(f->bOK, {10, 10});
    ASSERT_EQ(OkCalls.size(), 1u);
    EXPECT_EQ(OkCalls[0], f);
    EXPECT_EQ(OkExecutor, User(104));
    EXPECT_EQ(OkCategory, Treasury);
    // Polled, because the window need not be gone by the time the click returns.
    EXPECT_TRUE(uitest::WaitFor([&] { return window.isNull(); })) << "a shown chooser goes when OK closes it";

    f = Make(Treasury, User(104));
    TExVSTree* users = f->CatTreeUsr->Tree();
    for (PVirtualNode n = users->GetFirst(); n; n = users->GetNext(n))
        if (GetTreeElementObject(users, n)->Element == User(102))
            users->SetFocusedNode(n);
    // Focusing a row in the users' tree counts as a pick and overrides the executor passed in.
    EXPECT_EQ(f->ChosenExecutor(), User(102));
    SelectCategory(f, Currency);
    // User 102 is not responsible for Currency, so the choice falls back to user 104, given at the
    // start.
    EXPECT_EQ(f->ChosenExecutor(), User(104)) << "another category's list drops the pick";

    window = f->Widget();
    // Cleared so that the check after Esc cannot see the report of the first chooser.
    OkCalls.clear();
    // The key goes to the category tree, not to the form, so Esc has to work while a child control
    // has the focus.
    uitest::Key(f->CatTreeCategory->Tree(), Qt::Key_Escape);
    EXPECT_TRUE(OkCalls.empty());
    EXPECT_TRUE(uitest::WaitFor([&] { return window.isNull(); })) << "Esc cancels";
}

TEST_F(ChooserTest, EditLinkOpensWebPagesOnly)
{
    // Starts of the desktop's opener are recorded, not run.
    os_open_recorder opener;
    auto ran = [&] { return opener.calls().size(); };
    struct Row {
        const char* link;
        bool opens;
    } rows[] = {
        {"file:///etc/passwd", false},
        {"?showucblist", false},
        {"javascript:alert(1)", false},
        {"/usr/bin/xterm", false},
        {"http:", false},
        {"https://tasks.example.ru/categories?id=1", true},
        {"HTTP://tasks.example.ru/edit", true},
    };
    size_t before = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.link);
        EXPECT_EQ(IsWebLink(r.link), r.opens);
        TFormChooseCategory* f = Make(Treasury, nullptr, r.link);
        // The button is enabled for any of these links, even one that will not open; the refusal
        // comes at the click.
        EXPECT_TRUE(f->bEdit->Enabled());
        f->bEdit->Click();
        if (r.opens) {
            // Must be an assertion, since reading the last call below needs at least one to exist.
            ASSERT_TRUE(uitest::WaitFor([&] { return ran() > before; }));
            const std::vector<std::string>& argv = opener.calls().back();
            // The link has to arrive unchanged as an argument of its own, upper-case scheme
            // included.
            EXPECT_NE(std::find(argv.begin(), argv.end(), r.link), argv.end());
        } else {
            // An event that must not happen cannot be waited for, so a late start gets 50 ms to
            // show itself.
            uitest::ProcessEvents(50);
            EXPECT_EQ(ran(), before) << "nothing started";
        }
        // The recorder lives through the whole table, so each row compares with the count left by
        // the rows before it.
        before = ran();
        f->Free();
    }
}

}  // namespace
