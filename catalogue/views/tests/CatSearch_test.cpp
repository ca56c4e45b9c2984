// The quick search's rules (one letter: prefix; more: anywhere; at most
// 100 rows; ids; the other keyboard layout) and the catalogue search panel
// over a real catalogue database, with its screenshot.

#include "catalogue/views/CatSearch.h"

#include "SDK/KYVEvents.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/tests/model_fixture.h"
#include "catalogue/views/CatControls.h"
#include "catalogue/views/tests/views_fixture.h"

namespace {

using viewstest::ViewsTest;

// Keeps only the texts, so a whole result, its order and its length can be compared at once.
std::vector<std::string> Texts(const std::vector<TSearchRow>& rows)
{
    std::vector<std::string> out;
    for (const TSearchRow& r : rows)
        out.push_back(r.Text);
    return out;
}

TEST_F(ViewsTest, QuickSearchRules)
{
    TElements all;
    // Users are collected before sections, and the search keeps this order. That is why "к" gives
    // Кузнецова before Казначейство, which alphabetical order would reverse.
    Client.CollectVisibleElements(all, {kCatUsers, kCatSections});
    // When something other than the name matched, the row text starts with it: "nets" is found
    // inside the alias, so the row reads "kuznetsova, Кузнецова Анна". In "bdfy" the keys b, d, f,
    // y carry и, в, а, н.
    const struct {
        const char* word;
        std::vector<const char*> rows;
        const char* why;
    } cases[] = {
        {"к", {"Кузнецова Анна", "Казначейство"}, "one letter: names that begin with it, in list order"},
        {"ов", {"Иванов Иван", "Петров Пётр", "Сидоров Сидор", "Кузнецова Анна", "Смирнов Олег"},
         "two letters: anywhere in the name"},
        {"nets", {"kuznetsova, Кузнецова Анна"}, "the alias when the name does not match"},
        {"VOSTOK.RU", {"ivanov@vostok.ru, Иванов Иван", "petrov@vostok.ru, Петров Пётр",
                       "sidorov@vostok.ru, Сидоров Сидор", "kuznetsova@vostok.ru, Кузнецова Анна",
                       "smirnov@vostok.ru, Смирнов Олег"},
         "e-mails, any case"},
        {"104", {"104, Кузнецова Анна"}, "a positive number matches an id"},
        {"bdfy", {"Иванов Иван"}, "typed in the Latin layout: \"иван\""},
        {"", {}, "an empty word"},
        {"zzzz", {}, "nothing, and nothing in the other layout either"},
    };
    for (const auto& c : cases) {
        // A fresh vector for each case, so no row can be left over from the previous word.
        std::vector<TSearchRow> rows;
        SearchElementsByText(W(c.word), all, rows);
        std::vector<std::string> want;
        for (const char* r : c.rows)
            want.push_back(W(r));
        EXPECT_EQ(Texts(rows), want) << c.why;
        // The text is only for display; a view selects through the element, so a row without one
        // would be useless.
        for (const TSearchRow& r : rows)
            EXPECT_NE(r.Element, nullptr);
    }
}

TEST_F(ViewsTest, QuickSearchStopsAtOneHundredRows)
{
    TElements many;
    // All 500 names contain the word, so only the limit can end the search. The rows kept are ids
    // 1000 to 1099, the last being many[99].
    for (int id = 1000; id < 1500; ++id)
        many.push_back(Client.GetOrCreateCatalog(kCatUsers)->AddElement(id, "user" + std::to_string(id), 0, ""));
    std::vector<TSearchRow> rows;
    SearchElementsByText("user", many, rows);
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_EQ(rows.front().Element, many.front()) << "in list order";
    EXPECT_EQ(rows.back().Element, many[99]);
}

TEST_F(ViewsTest, NormalizedNamesIgnoreCaseAndPunctuation)
{
    TElements list{User(101), User(102)};
    // The hyphen stands where the stored name has a blank, and the case is mixed; both differences
    // vanish on normalising.
    EXPECT_EQ(FindElementByNormalizedName(list, W("ПЕТРОВ-пётр")), User(102));
    // Blanks normalise to an empty key, which has to find nobody rather than the first element.
    EXPECT_EQ(FindElementByNormalizedName(list, "  "), nullptr);
}

// The search panel over the catalogue database.
class SearchPanelTest : public uitest::UiTest {
protected:
    // The order matters: the script folder is set before the database is created, elements are
    // added before their links, and the client and images are in place before the container hands
    // them to the view.
    void SetUp() override
    {
        UiTest::SetUp();
        // The catalogue's creation script from the source tree, wherever
        // the test runs from.
        SavedSql = GetSqlResourceFolder();
        SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql");
        Db = std::make_unique<kyv_model_test::TModelWithDb>();
        Db->AddBoth(kCatSections, 21, W("Казначейство"), "");
        Db->AddBoth(kCatUsers, 101, W("Иванов Иван"), W("<name>Иванов Иван</name><alias>ivanov</alias>"));
        Db->AddBoth(kCatUsers, 102, W("Иванова Мария"), W("<name>Иванова Мария</name><alias>ivanova</alias>"));
        Db->AddBoth(kCatUsers, 103, W("Петров Пётр"), W("<name>Петров Пётр</name><alias>petrov</alias>"));
        // Both Ivanovs are linked to the department and Petrov to none, yet the search below must
        // find him too.
        Db->Client.AddLink(101, kCatUsers, true, kCatSections, 21);
        Db->Client.AddLink(102, kCatUsers, true, kCatSections, 21);
        // The images have to be registered before the list and the button's index are fetched from
        // them. TearDown undoes the registration.
        AddRefRecourceImages();
        Container = std::make_unique<TBaseCatContainer>();
        Container->SetCatalogClient(&Db->Client);
        Container->SetImageList(GetResImageList());
        Container->SearchButtonImage = GetResImageIndex("BTN_SEARCH", 0);
        // The form has no owner, so TearDown must delete it; the view goes with it.
        Form = new TForm(nullptr);
        Form->SetBounds(100, 100, 360, 120);
        View = new TCatEdit(Form);
        View->SetParent(Form);
        View->SetBounds(10, 10, 300, 22);
        View->SetCatalogs({cidUsers, cidSections});
        View->SetActiveCatalogs({cidUsers, cidSections});
        View->SetCatalogContainer(Container.get());
        View->Reload();
        Form->Show();
        uitest::ProcessEvents(20);
    }
    void TearDown() override
    {
        // Taken down in reverse order of use: the view holds a plain pointer to the container, and
        // the container one to the database's client.
        delete Form;
        Container.reset();
        Db.reset();
        SetSqlResourceFolder(SavedSql);
        RemoveRefRecourceImages();
        UiTest::TearDown();
    }
    std::string SavedSql;
    std::unique_ptr<kyv_model_test::TModelWithDb> Db;
    std::unique_ptr<TBaseCatContainer> Container;
    TForm* Form = nullptr;
    TCatEdit* View = nullptr;
};

TEST_F(SearchPanelTest, EveryChangeSearchesAndChooseSelects)
{
    TCatSearchPanel* panel = ShowCatSearch(View);
    ASSERT_NE(panel, nullptr);
    // The panel sits in a drop-down form of its own, which is what gets rendered for the
    // screenshot.
    TFormDropDown* drop = dynamic_cast<TFormDropDown*>(panel->GetParentForm());
    ASSERT_NE(drop, nullptr);
    EXPECT_FALSE(panel->SearchButton()->Enabled());
    // No button is pressed: the text change alone fills the results, with both Ivanovs and without
    // Petrov.
    panel->SearchEdit()->SetText(W("иван"));
    EXPECT_TRUE(panel->SearchButton()->Enabled());
    EXPECT_EQ(panel->Results().size(), 2u);
    EXPECT_EQ(ViewsTest::Rows(panel->ResultTree()->Tree()),
              (std::vector<std::string>{W("Иванов Иван"), W("Иванова Мария")}));
    uitest::ProcessEvents(10);
    uitest::SaveScreenshot(uitest::Render(drop), "catsearch_panel");

    // The other layout: "gtnh" is "петр".
    panel->SearchEdit()->SetText("gtnh");
    // The new search replaces the two earlier results instead of adding to them.
    ASSERT_EQ(panel->Results().size(), 1u);
    EXPECT_EQ(panel->Results()[0]->ID(), 103);

    // Choose works on the focused row, so one is focused explicitly. The choice must reach both
    // the view and the container's recent list.
    PVirtualNode first = panel->ResultTree()->Tree()->GetFirst();
    panel->ResultTree()->Tree()->SetFocusedNode(first);
    panel->ChooseButton()->Click();
    uitest::ProcessEvents(10);
    EXPECT_EQ(View->SelectedElement(), Db->Client.FindElement(103, kCatUsers));
    EXPECT_EQ(Container->Recent().front()->ID(), 103);
}

TEST_F(SearchPanelTest, ChooseWithoutASelectedRowSelectsNothingAndCloses)
{
    TCatSearchPanel* panel = ShowCatSearch(View);
    ASSERT_NE(panel, nullptr);
    // A QPointer turns null when the widget is destroyed, so the wait below can accept a hidden
    // drop-down as well as a deleted one without touching a dead pointer.
    QPointer<QWidget> drop = panel->GetParentForm()->Widget();
    // The search finds two people but no row is focused, so Choose must not fall back on the first
    // result.
    panel->SearchEdit()->SetText(W("иван"));
    panel->ChooseButton()->Click();
    EXPECT_TRUE(uitest::WaitFor([&] { return drop.isNull() || !drop->isVisible(); }));
    EXPECT_EQ(View->SelectedElement(), nullptr);
}

TEST_F(ViewsTest, TextSearchPanelHandsOverTheTypedText)
{
    struct Searches : TObject {
        std::vector<std::string> texts;
        // The cast is unchecked, so it relies on the panel passing itself as the sender.
        void Search(TObject* sender) { texts.push_back(static_cast<TSearchStrPanel*>(sender)->Edit()->Text()); }
    } searches;
    auto* button = new TButton(Form);
    button->SetParent(Form);
    button->SetBounds(10, 10, 80, 22);
    ShowForm();
    TSearchStrPanel* panel = ShowSearchStrPanel(button, TNotifyEvent(&searches, &Searches::Search));
    ASSERT_NE(panel, nullptr);
    QPointer<QWidget> drop = panel->GetParentForm()->Widget();
    // With no text, Enter neither calls the handler nor destroys the drop-down; with text, the
    // same key does the search and closes it.
    uitest::Key(panel->Edit(), Qt::Key_Return);
    EXPECT_TRUE(searches.texts.empty()) << "Enter in an empty edit does nothing";
    EXPECT_FALSE(drop.isNull());
    panel->Edit()->SetText(W("отчёт"));
    // The button must stand to the right of the edit without overlapping it.
    EXPECT_GE(panel->SearchButton()->Left(), panel->Edit()->Left() + panel->Edit()->Width());
    uitest::SaveScreenshot(uitest::Render(panel->GetParentForm()), "search_str_panel");
    uitest::Key(panel->Edit(), Qt::Key_Return);
    EXPECT_EQ(searches.texts, (std::vector<std::string>{W("отчёт")}));
    EXPECT_TRUE(uitest::WaitFor([&] { return drop.isNull() || !drop->isVisible(); }));
}

TEST_F(ViewsTest, PresencePictureChangesReachTheViewsOfTheUsersCatalogue)
{
    struct Repaints : TObject {
        std::vector<TBaseElement*> elements;
        void Repaint(TBaseCatView*, TBaseCatContainer*, TBaseElement* e) { elements.push_back(e); }
    } users, sections;
    // Two views share one container but have different active catalogues, so the message's
    // catalogue number alone decides who is told.
    TCatEdit* userView = MakeEdit({cidUsers});
    TCatEdit* sectionView = MakeEdit({cidSections});
    userView->OnElementRepaint = TElementRepaintEvent(&users, &Repaints::Repaint);
    sectionView->OnElementRepaint = TElementRepaintEvent(&sections, &Repaints::Repaint);
    // WParam carries the catalogue and LParam the element's id: 103 arrives as that user, and 0
    // arrives as a null element.
    TMessage one{RM_IMAGE_CHANGED, WPARAM(kCatUsers), LPARAM(103), 0};
    Container->BusMessage(nullptr, one);
    TMessage all{RM_IMAGE_CHANGED, WPARAM(kCatUsers), 0, 0};
    Container->BusMessage(nullptr, all);
    // Organisations are active in neither view, so the users' record must stay at two entries.
    TMessage other{RM_IMAGE_CHANGED, WPARAM(kCatOrgs), LPARAM(5), 0};
    Container->BusMessage(nullptr, other);
    EXPECT_EQ(users.elements, (std::vector<TBaseElement*>{User(103), nullptr})) << "nullptr: every user";
    EXPECT_TRUE(sections.elements.empty()) << "the users catalogue is not active there";
}

}  // namespace
