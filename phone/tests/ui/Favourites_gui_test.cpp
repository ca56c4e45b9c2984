// The favourites grid over a real server-kept object and a catalogue model,
// the number chooser's suggestions over a real catalogue database and call
// history, and the contact search panel; with screenshots of the grid, the
// chooser's drop-down and the search panel.
#include "phone/ui/FavElements.h"
#include "phone/ui/PhoneChooser.h"

#include <gtest/gtest.h>

#include <QPainter>

#include "IPM/messages/tests/history_db.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/StrFunctions.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/Catalogs.h"
#include "catalogue/PhoneContacts.h"
#include "catalogue/Tags.h"
#include "catalogue/views/CatContainer.h"
#include "SDK/gui/ImageRegistry.h"
#include "client/ExActions.h"
#include "controls/ExVSTree.h"
#include "platform/core/cp1251.h"
#include "platform/core/tests/temp_dir.h"
#include "platform/ui/tests/ui_harness.h"
#include "session/OnlineObjects.h"

namespace {

// Checks the cell values, LIKE patterns, suggestions and contact search as plain functions, and
// the grid, chooser and search panel as live controls. PhoneUiTest connects a catalogue model to a
// temporary data folder, hands it the call history and creates the favourites object; its helpers
// add contacts, users and phone rows. The tests compare what the controls then show or store with
// expected text and ids. Program strings are in code page 1251 and the literals here in UTF-8, so
// W converts on the way in and U on the way out.
std::string W(const char* utf8) { return utf8_to_cp1251(utf8); }
std::string U(const std::string& cp) { return cp1251_to_utf8(cp); }

TEST(FavouriteValues, CellsReadFromServerValues)
{
    // Only a complete gxy item with both numbers in range is taken. Row 9999 is still accepted and
    // row 10000 is not; column 64 is already too far.
    struct Case {
        const char* value;
        bool ok;
        int column, row;
    } cases[] = {
        {"xy=150:34;gxy=1:2;", true, 1, 2},
        {"gxy=0:0;", true, 0, 0},
        {"note=a;gxy=3:9999;xy=1:1;", true, 3, 9999},
        {"", false, -1, -1},                       // not placed
        {"xy=150:34;", false, -1, -1},             // only the legacy pixels
        {"gxy=1;", false, -1, -1},
        {"gxy=a:b;", false, -1, -1},
        {"gxy=1:2x;", false, -1, -1},
        {"gxy=-1:-1;", false, -1, -1},
        {"gxy=0:10000;", false, -1, -1},           // past the last row
        {"gxy=0:2000000000;", false, -1, -1},      // a row count no view could hold
        {"gxy=64:0;", false, -1, -1},              // past the last column
        {"gxy=99999999999999:1;", false, -1, -1},
        {"gxy=:;", false, -1, -1},
        {"gxy= 1:2;", false, -1, -1},
    };
    for (const Case& c : cases) {
        // Both start at 7, a value no case expects, so a refused value passes only if the reader
        // really sets column and row to -1.
        int col = 7, row = 7;
        EXPECT_EQ(ReadFavouriteCell(c.value, col, row), c.ok) << c.value;
        EXPECT_EQ(col, c.column) << c.value;
        EXPECT_EQ(row, c.row) << c.value;
    }
    // The old gxy is replaced, the foreign note stays, and the pixel pair xy is derived from the
    // cell: column 2 gives 2 * 150 = 300 and row 3 gives 3 * 17 = 51.
    const std::string v = WriteFavouriteCell("note=keep;gxy=9:9;", 2, 3);
    EXPECT_EQ(GetParamValue(v, "note", ""), "keep");
    EXPECT_EQ(GetParamValue(v, "gxy", ""), "2:3");
    EXPECT_EQ(GetParamValue(v, "xy", ""), "300:51");
    // The same object also holds settings, so tag names are told apart: a catalogue and element
    // pair such as 2:5 is a favourite, xsettings is not.
    EXPECT_FALSE(IsFavouriteTag("xsettings"));
    EXPECT_TRUE(IsFavouriteTag("2:5"));
}

// A single character is matched at the start of a number, longer text anywhere in it. Special
// characters go into brackets so that LIKE takes them literally: in "%5[%]%" only the first and
// last signs are wildcards.
TEST(PhoneChooserTexts, LikePatterns)
{
    struct Case {
        const char* text;
        const char* pattern;
    } cases[] = {
        {"4", "4%"}, {"49", "%49%"}, {"5%", "%5[%]%"}, {"_", "[_]%"}, {"1*2", "%1[*]2%"}, {"#1", "%[#]1%"},
    };
    for (const Case& c : cases) EXPECT_EQ(PhoneNumberLikePattern(c.text), c.pattern) << c.text;
}

class PhoneUiTest : public uitest::UiTest {
protected:
    THistoryDb h;  // first: it names the script folder
    TTempDir tmp{"phone-fav"};
    std::unique_ptr<TBaseCatalogClient> model;
    TPhoneCntCatalog* contacts = nullptr;
    std::unique_ptr<TOnlineObjContainer> objects;
    // The fixture never deletes favs, contacts or history; it resets only the objects and the
    // model.
    TOnlineObjInfo* favs = nullptr;
    TADOSimpleBridge* history = nullptr;

    // A fatal failure here makes gtest skip the test body, so the tests use contacts and favs
    // without checking them again.
    void SetUp() override
    {
        UiTest::SetUp();
        history = h.Open();
        model = std::make_unique<TBaseCatalogClient>(nullptr);
        model->SetDataFolder(tmp.dir.string());
        ASSERT_TRUE(model->Bridge()->Connect()) << model->Bridge()->LastError();
        model->HistoryBridge = history;
        contacts = dynamic_cast<TPhoneCntCatalog*>(model->GetCatalog(kCatPhoneContacts));
        ASSERT_NE(contacts, nullptr);
        objects = std::make_unique<TOnlineObjContainer>();
        favs = objects->GetObject(kFavouritesTypeCode, true);
        ASSERT_NE(favs, nullptr);
    }
    // The objects and the model go before the base class cleans up. The history database and the
    // temporary folder are members and are destroyed later still, so the model does not outlive
    // what it was given.
    void TearDown() override
    {
        objects.reset();
        model.reset();
        UiTest::TearDown();
    }
    // The numbers, each with its type, go through the contact's XML form, so SetXml has to parse
    // them back. The first number's type is passed once more on its own, or 0 when there are no
    // numbers.
    TPhoneCntElement* Contact(int id, const std::string& name, std::vector<std::pair<std::string, int>> numbers)
    {
        auto* c = dynamic_cast<TPhoneCntElement*>(contacts->AddElement(id, name, 0, ""));
        TPhoneNumbers list;
        for (const auto& [n, t] : numbers) list.Add(n, t);
        c->SetXml(PhoneContactToXml(name, "", "", list, numbers.empty() ? 0 : numbers[0].second));
        return c;
    }
    TUserElement* User(int id, const std::string& name, const std::string& content = "")
    {
        return dynamic_cast<TUserElement*>(model->GetOrCreateCatalog(kCatUsers)->AddElement(id, name, 0, content));
    }
    // Writes straight to the PHONES table, where the suggestions find numbers of users and
    // organisations. The iid tells several numbers of one element apart, and a nonzero deleted
    // marks the row as gone. The type is 3 for each row.
    void Phone(int cat, int id, int iid, const std::string& number, int deleted = 0)
    {
        model->Bridge()->ExecSQL(
            "INSERT INTO PHONES (PH_IID, PH_ELID, PH_CATID, PH_TYPE, PH_DELST, PH_NUMB, PH_NUMB7) VALUES (?, ?, ?, 3, ?, ?, ?)",
            {iid, id, cat, deleted, number, PhoneTail7(number)});
    }
};

// The cells as "column,row=name" in column-then-row order.
std::string Grid(const TFavElementsVTV& v)
{
    // Empty cells are skipped, so a gap shows only as a jump in the row numbers, such as 0,1
    // followed by 0,5. Each entry ends with a space, and so do the expected strings.
    std::string out;
    for (int c = 0; c < v.ColumnsUsed(); ++c)
        for (int r = 0; r < v.RowsUsed(); ++r)
            if (TPosElObj* cell = v.CellAt(c, r)) out += std::to_string(c) + "," + std::to_string(r) + "=" +
                                                         U(cell->Element->GetName()) + " ";
    return out;
}

TEST_F(PhoneUiTest, FavouritesFillTwoColumnsAndADropPushesOneColumnDown)
{
    TFavElementsVTV fav;
    fav.SetCatalog(model.get());
    fav.SetFavourites(favs);
    fav.View()->SetBounds(0, 0, 600, 200);  // four columns wide
    std::vector<TBaseElement*> e;
    for (int i = 0; i < 5; ++i) e.push_back(Contact(10 + i, "c" + std::to_string(i), {{"10" + std::to_string(i), 3}}));
    for (TBaseElement* x : e) fav.Place(x, -1, true, -1);
    // With -1 for column and row the elements alternate between columns 0 and 1: c0 and c1 fill
    // row 0, c2 and c3 row 1, and c4 starts row 2. The room for four columns is not used.
    EXPECT_EQ(Grid(fav), "0,0=c0 0,1=c2 0,2=c4 1,0=c1 1,1=c3 ");
    // A second placement without a cell keeps the element where it is.
    fav.Place(e[3], -1, true, -1);
    EXPECT_EQ(fav.FindCell(e[3])->Column, 1);
    // A new contact dropped on (0, 1) pushes c2 and c4 down; column 1 stays.
    TBaseElement* dropped = Contact(20, "new", {{"200", 1}});
    // The result is the number of elements accepted: 1 here, 0 for the element of another
    // catalogue below.
    EXPECT_EQ(fav.DropElements({dropped}, 0, 1), 1);
    EXPECT_EQ(Grid(fav), "0,0=c0 0,1=new 0,2=c2 0,3=c4 1,0=c1 1,1=c3 ");
    // Moving a favourite within the grid does not push itself.
    fav.DropElements({e[4]}, 0, 1);
    // c4 gives up 0,3 before it takes 0,1, so new moves from row 1 to 2 and c2 from row 2 to 3,
    // and the column gets no longer.
    EXPECT_EQ(Grid(fav), "0,0=c0 0,1=c4 0,2=new 0,3=c2 1,0=c1 1,1=c3 ");
    // Elements of other catalogues are not accepted.
    TBaseElement* other = model->GetOrCreateCatalog(5)->AddElement(1, "x", 0, "");
    EXPECT_EQ(fav.DropElements({other}, 2, 0), 0);
    // Every cell went to the object, other items of a value stay.
    EXPECT_EQ(GetParamValue(favs->Tags().ReadValue(GetElementRef(e[2])), "gxy", ""), "0:3");
    // c2 ended in column 0, row 3, so its pixel pair is 0 * 150 = 0 and 3 * 17 = 51.
    EXPECT_EQ(GetParamValue(favs->Tags().ReadValue(GetElementRef(e[2])), "xy", ""), "0:51");
    EXPECT_EQ(favs->Tags().ReadValue(GetElementRef(other)), "");
}

TEST_F(PhoneUiTest, ContactDraggedFromAnotherControlPushesTheColumnDown)
{
    TBaseElement* a = Contact(1, "a", {{"101", 3}});
    TBaseElement* b = Contact(2, "b", {{"102", 3}});
    TBaseElement* dragged = Contact(3, W("Новый"), {{"103", 3}});
    TObject holder;
    // The action list is held under this holder for the whole test and released with the same
    // holder once the form is gone.
    AcquireExActionList(&holder);
    auto* form = new TForm();
    form->SetBounds(50, 50, 520, 240);
    auto* src = new TPanel(form);
    src->SetParent(form);
    src->SetBounds(10, 10, 80, 80);
    TFavElementsVTV fav;
    fav.SetCatalog(model.get());
    fav.SetFavourites(favs);
    fav.View()->SetParent(form);
    fav.View()->SetBounds(100, 10, 400, 200);
    // Both go to fixed cells of column 0, rows 0 and 1, so that the drop on row 0 has two elements
    // to push down.
    fav.Place(a, 0, false, 0);
    fav.Place(b, 0, false, 1);
    // The other control offers its element as the drag object, as the
    // catalogue views do.
    struct Starter {
        TBaseElement* e;
        void Down(TObject* s, TMouseButton, TShiftState, int, int)
        {
            // The element is announced before the drag begins, so the grid can already ask for it
            // when the drag reaches it.
            SetCurrentDragElement(e);
            static_cast<TControl*>(s)->BeginDrag(false, 4);
        }
    } starter{dragged};
    src->OnMouseDown = TMouseEvent(&starter, &Starter::Down);
    form->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
    // The drop point below is given in pixels, so the columns need their final layout before it is
    // used.
    fav.LayoutColumns();
    uitest::ProcessEvents(20);
    QWidget* sw = src->Widget();
    const QPoint start(20, 20);
    QCursor::setPos(sw->mapToGlobal(start));
    QTest::mousePress(sw, Qt::LeftButton, Qt::NoModifier, start);
    // Onto the first row's cell of column 0 (the view's rows are 28 high).
    const QPoint to = sw->mapFromGlobal(fav.View()->Widget()->mapToGlobal(QPoint(30, 12)));
    // Qt keeps sending mouse events to the widget that took the press, so the target is expressed
    // in the source panel's coordinates. By the bounds above it is x = 100 + 30 - 10 = 120 and y =
    // 10 + 12 - 10 = 12, outside the 80 by 80 panel.
    const QPoint global = sw->mapToGlobal(to);
    QCursor::setPos(global);
    // A move changes no button, hence NoButton, but the left one is named as held, which makes
    // this a drag and not a hover.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(global), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(sw, &move);
    QTest::mouseRelease(sw, Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_EQ(Grid(fav), U("0,0=") + "Новый 0,1=a 0,2=b ");
    EXPECT_EQ(fav.Selected(), dragged) << "the cell dropped on is selected";
    // The grid is read-only in the transfer dialog: nothing is accepted.
    fav.SetReadOnly(true);
    // Starts as true, so the check passes only if the handler itself refuses.
    bool accept = true;
    fav.View()->OnDragOver(fav.View(), src, 30, 12, dsDragMove, accept);
    EXPECT_FALSE(accept);
    // The view is taken out first, because fav still holds it when the form is deleted.
    fav.View()->SetParent(nullptr);
    delete form;
    ReleaseExActionList(&holder);
}

TEST_F(PhoneUiTest, FavouritesLoadCheckedValuesAndDropDeletedContacts)
{
    TBaseElement* a = Contact(1, W("Анна"), {{"101", 3}});
    TBaseElement* b = Contact(2, W("Борис"), {{"102", 3}});
    TBaseElement* c = Contact(3, W("Вера"), {{"103", 3}});
    TBaseElement* d = User(1005, W("Дмитрий"));
    TBaseElement* e = Contact(5, W("Елена"), {{"105", 3}});
    // As the server sent it: a huge row, a bad cell, a cell claimed twice,
    // a setting, an unknown element and an extra item to keep.
    favs->Tags().PutTag(GetElementRef(a), "note=1;gxy=1:0;xy=150:0;", 0);
    favs->Tags().PutTag(GetElementRef(b), "gxy=0:2000000000;", 0);
    favs->Tags().PutTag(GetElementRef(c), "gxy=junk;", 0);
    favs->Tags().PutTag(GetElementRef(d), "gxy=1:0;", 0);
    favs->Tags().PutTag(GetElementRef(e), "gxy=0:5;", 0);
    // This setting and the unknown element both name cell 0:0, which b is expected to get, so
    // neither may take up a place.
    favs->Tags().PutTag("xcolumns", "gxy=0:0;", 0);
    favs->Tags().PutTag("24:999", "gxy=0:0;", 0);
    TFavElementsVTV fav;
    fav.SetCatalog(model.get());
    fav.SetFavourites(favs);
    fav.Load();
    // a keeps 1,0, and d, which claims the same cell, moves to 1,1. The refused values of b and c
    // get the free cells 0,0 and 0,1, and e stays at 0,5 although rows 2 to 4 are empty.
    EXPECT_EQ(Grid(fav), U("0,0=") + "Борис 0,1=Вера 0,5=Елена 1,0=Анна 1,1=Дмитрий ");
    // The last used row is 5, which makes six rows and one root node for each; the huge row of b
    // has not stretched the view.
    EXPECT_EQ(fav.RowsUsed(), 6);
    EXPECT_EQ(fav.View()->RootNodeCount(), 6u);
    EXPECT_EQ(GetParamValue(favs->Tags().ReadValue(GetElementRef(a)), "note", ""), "1");
    // The cell chosen for b is written back over the refused value, while the foreign item of a is
    // left alone.
    EXPECT_EQ(GetParamValue(favs->Tags().ReadValue(GetElementRef(b)), "gxy", ""), "0:0");

    // A second login reads the same cells from the text sent to the server.
    TOnlineObjContainer second;
    TOnlineObjInfo* copy = second.GetObject(kFavouritesTypeCode, true);
    copy->Tags().LoadFromText(favs->GetSendText(), true);
    TFavElementsVTV again;
    again.SetCatalog(model.get());
    again.SetFavourites(copy);
    again.Load();
    EXPECT_EQ(Grid(again), Grid(fav));

    // A deleted contact drops out at its catalogue's change, and its tag
    // leaves the server's copy.
    c->Delete();
    // The checks below still use c, so Delete has to leave the element object itself in place.
    fav.DropDeleted(kCatPhoneContacts);
    EXPECT_EQ(fav.FindCell(c), nullptr);
    EXPECT_EQ(favs->Tags().ReadValue(GetElementRef(c)), "");
    // The = ends the tag name, so a longer one such as 24:30 is not taken for 24:3.
    EXPECT_EQ(favs->GetSendText().find(GetElementRef(c) + "="), std::string::npos);
    EXPECT_NE(fav.FindCell(a), nullptr);

    TForm form;
    form.SetBounds(0, 0, 320, 200);
    fav.View()->SetParent(&form);
    fav.View()->SetAlign(alClient);
    form.Show();
    fav.LayoutColumns();
    uitest::ProcessEvents(50);
    uitest::SaveScreenshot(uitest::Render(&form), "phone_favourites");
    // The form was declared after fav and is destroyed before it, so the view must leave it first.
    fav.View()->SetParent(nullptr);
}

TEST_F(PhoneUiTest, ChooserSuggestions)
{
    Contact(1, W("Анна"), {{"84951112233", 3}, {"4000", 1}});
    Contact(2, W("Борис"), {{"89161234567", 3}});
    User(1005, W("Дмитрий"));
    Phone(kCatUsers, 1005, 0, "74954445566");
    Phone(kCatUsers, 1005, 1, "49000");
    Phone(kCatUsers, 1006, 0, "4955555", 1);  // deleted
    Phone(kCatOrgs, 7, 0, "5%77");
    // With an unescaped pattern "%5%%" this number would match as well, because it contains a 5.
    Phone(kCatOrgs, 8, 0, "5077");
    // A row reads catalogue:element;number. Matches from the contacts model come before those from
    // the PHONES table, so for "49" the contact's number leads and the two numbers of user 1005
    // follow.
    struct Case {
        const char* text;
        std::vector<std::string> rows;
    } cases[] = {
        {"4", {"24:1;4000", "2:1005;49000"}},  // one digit: numbers that start with it
        {"49", {"24:1;84951112233", "2:1005;74954445566", "2:1005;49000"}},  // more: anywhere
        {"%", {}},                         // LIKE's own characters match literally
        {"5%", {"1:7;5%77"}},              // not "5077"
        {"%7", {"1:7;5%77"}},
        {"49000", {}},                     // the only row is the text itself
        {"123", {"24:2;89161234567"}},
        {"000", {"24:1;4000", "2:1005;49000"}},
        {"999", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(PhoneSuggestionRows(c.text, contacts, history), c.rows) << c.text;
    // An empty text offers the recent numbers of the call history.
    history->ExecSQL("INSERT INTO SIPCALLS VALUES (1, 0, 0, 1, 0, 1700000000, 0, '', '300', '300', 0, 0)");
    // 0:0 stands for a number without a contact; the history row was inserted with 0 for both
    // element and catalogue.
    EXPECT_EQ(PhoneSuggestionRows("", contacts, history), (std::vector<std::string>{"0:0;300"}));
}

TEST_F(PhoneUiTest, ChooserRecognisesTypedNumbersAndDropsDown)
{
    TPhoneCntElement* anna = Contact(1, W("Анна"), {{"84951112233", 3}, {"4000", 1}});
    TPhoneCntElement* boris = Contact(2, W("Борис"), {{"84997776655", 3}});
    TForm form;
    form.SetBounds(0, 0, 360, 240);
    auto* chooser = new TCatChoosePhone(&form);
    chooser->SetParent(&form);
    chooser->SetBounds(6, 8, 340, 22);
    form.Show();
    chooser->SelectElement(anna);
    EXPECT_EQ(chooser->GetNumber(), "84951112233") << "a picked contact gives its first number";
    EXPECT_EQ(U(chooser->Edit()->SuffixText()), "<Анна>");
    // Another number of the same contact keeps it.
    chooser->Edit()->SetText("4000");
    EXPECT_EQ(chooser->SelectedElement(), anna);
    // 1 is the type 4000 was created with; the first number has 3, so the type follows the number
    // and not just the contact.
    EXPECT_EQ(chooser->PhoneType(), 1);
    // A number of another contact switches to it; the typed text stays.
    chooser->Edit()->SetText("84997776655");
    EXPECT_EQ(chooser->SelectedElement(), boris);
    EXPECT_EQ(chooser->GetNumber(), "84997776655");
    // An item chosen from the list sets number and contact.
    chooser->ItemChosen(nullptr, 0, {"24:1;4000"});
    // The row text alone carries the choice: catalogue 24, element 1 and the number. Boris was
    // selected until now, so both contact and number have to change.
    EXPECT_EQ(chooser->SelectedElement(), anna);
    EXPECT_EQ(chooser->GetNumber(), "4000");
    // A row without a contact sets the number only.
    chooser->ItemChosen(nullptr, 0, {"0:0;777"});
    EXPECT_EQ(chooser->GetNumber(), "777");

    chooser->Edit()->SetText("49");
    chooser->Edit()->SetFocus();
    // The list may already be open at this point, so a false from DropDown is accepted as long as
    // the list is down.
    ASSERT_TRUE(chooser->Edit()->DropDown() || chooser->Edit()->IsDroppedDown());
    ASSERT_TRUE(uitest::WaitFor([&] { return chooser->Edit()->List() && chooser->Edit()->List()->Widget()->isVisible(); }));
    uitest::ProcessEvents(50);
    QImage shot(form.Width(), form.Height(), QImage::Format_RGB32);
    // A new QImage has undefined pixels, so the parts that neither drawing covers are made white
    // first.
    shot.fill(Qt::white);
    {
        // The list is rendered separately and drawn over the form at its screen position,
        // converted to the form's coordinates. The inner block ends the painter before the image
        // is saved.
        QPainter p(&shot);
        p.drawImage(0, 0, uitest::Render(&form));
        TControl* list = chooser->Edit()->List();
        const QPoint at = form.Widget()->mapFromGlobal(list->Widget()->mapToGlobal(QPoint(0, 0)));
        p.drawImage(at, uitest::Render(list));
    }
    uitest::SaveScreenshot(shot, "phone_chooser_dropdown");
    // 84951112233 and 84997776655 both contain 49, and 4000 does not.
    EXPECT_EQ(chooser->Edit()->List()->Count(), 2);
    chooser->Edit()->CloseUp(false);

    // The pick list: the contact's other number first, the phone book and
    // the call history as groups.
    history->ExecSQL("INSERT INTO SIPCALLS VALUES (1, 2, 24, 1, 0, 1700000000, 0, '', '84997776655', '7776655', 0, 0)");
    history->ExecSQL("INSERT INTO SIPCALLS VALUES (2, 0, 0, 1, 0, 1700000100, 0, '', '333', '333', 0, 0)");
    // The images are held until after the inner block, so the container that uses their list is
    // destroyed before they are released.
    AddRefRecourceImages();
    {
        TBaseCatContainer container;
        container.SetCatalogClient(model.get());
        container.SetImageList(GetResImageList());
        chooser->SetCatalogContainer(&container);
        chooser->SelectElement(anna);
        EXPECT_EQ(chooser->GetNumber(), "84951112233");
        chooser->ShowPickList(chooser->PickButton());
        TPopupTreeView* tree = container.PopupTree();
        ASSERT_TRUE(uitest::WaitFor([&] { return tree->Visible(); }));
        std::vector<std::string> rows;
        // Walks the tree in display order and indents by two spaces a level, so "  333" must be a
        // child row and not a group.
        for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNext(n))
            rows.push_back(std::string(tree->GetNodeLevel(n) * 2, ' ') + U(tree->Text(n, 0)));
        // Fatal, because rows[0] is read next. Three is the least that fits the number row and the
        // two groups.
        ASSERT_GE(rows.size(), 3u);
        EXPECT_EQ(rows[0], "4000");
        EXPECT_NE(std::find(rows.begin(), rows.end(), "Телефонная книга"), rows.end());
        EXPECT_NE(std::find(rows.begin(), rows.end(), "История звонков"), rows.end());
        EXPECT_NE(std::find(rows.begin(), rows.end(), "  333"), rows.end());
        // Picking the number row takes it with its contact.
        tree->SetFocusedNode(tree->GetFirst());
        // True accepts the focused row, which was just set to the first one, 4000.
        chooser->ClosePickList(true);
        EXPECT_EQ(chooser->GetNumber(), "4000");
        EXPECT_EQ(chooser->SelectedElement(), anna);
        // The chooser belongs to the form and outlives this container, so it has to let go of it
        // here.
        chooser->SetCatalogContainer(nullptr);
    }
    RemoveRefRecourceImages();

}

TEST_F(PhoneUiTest, ContactSearchFindsByAnyNameAndLayout)
{
    std::vector<TBaseElement*> users = {
        User(1001, W("Иванов Иван Иванович"), "<user_email>ivanov@bank.ru</user_email>"),
        User(1002, W("Петрова Анна"), ""),
    };
    // Case and outer blanks do not matter. Text in the wrong layout is read by its keys: B, d, f,
    // y are those of И, в, а, н. "ghjxbq" becomes "прочий", which matches nobody, and an empty
    // text finds nobody instead of everybody.
    struct Case {
        const char* text;
        std::vector<int> ids;
    } cases[] = {
        {"иван", {1001}}, {"  ПЕТРОВА ", {1002}}, {"bank.ru", {1001}},
        {"Bdfy", {1001}},   // "Иван" typed in the Latin layout
        {"ghjxbq", {}}, {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<int> got;
        for (TBaseElement* e : FindContactsByText(W(c.text), users)) got.push_back(e->ID());
        EXPECT_EQ(got, c.ids) << c.text;
    }

    TForm form;
    form.SetBounds(0, 0, 260, 200);
    auto* panel = new TFindContacts(&form);
    panel->SetParent(&form);
    panel->SetAlign(alTop);
    // Supplies the people the panel searches and records its choices in order, including the null
    // it reports when it is left without one.
    struct Sink {
        std::vector<TBaseElement*> users;
        std::vector<TBaseElement*> chosen;
        bool got = false;
        void Get(TObject*, std::vector<TBaseElement*>& list) { list = users; }
        void Select(TObject*, TBaseElement* e)
        {
            chosen.push_back(e);
            got = true;
        }
    } sink;
    sink.users = users;
    panel->OnGetElements = TGetElementsEvent(&sink, &Sink::Get);
    panel->OnSelectElement = TSelectElementEvent(&sink, &Sink::Select);
    form.Show();
    panel->ShowAndFocus();
    // Read by its keys this is "яяя", so neither layout finds a user.
    panel->Edit()->SetText(W("zzz"));
    std::vector<std::string> rows;
    panel->GetItems(nullptr, rows);
    // Without a match the list gets one row with a message instead of staying empty.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(U(rows[0]), "контакты не найдены");
    panel->Edit()->SetText(W("ан"));
    panel->Edit()->SetFocus();
    panel->Edit()->DropDown();
    ASSERT_TRUE(uitest::WaitFor([&] { return panel->Edit()->List() && panel->Edit()->List()->Widget()->isVisible(); }));
    uitest::ProcessEvents(50);
    QImage shot(form.Width(), form.Height(), QImage::Format_RGB32);
    shot.fill(Qt::white);
    {
        QPainter p(&shot);
        p.drawImage(0, 0, uitest::Render(&form));
        TControl* list = panel->Edit()->List();
        const QPoint at = form.Widget()->mapFromGlobal(list->Widget()->mapToGlobal(QPoint(0, 0)));
        p.drawImage(at, uitest::Render(list));
    }
    uitest::SaveScreenshot(shot, "phone_search_panel");
    // "ан" is inside "Иванов" and, ignoring case, at the start of "Анна", so both users are
    // listed.
    EXPECT_EQ(panel->Edit()->List()->Count(), 2);
    // The panel goes by the index, so the row text can stay empty, unlike in the chooser. Index 1
    // is the second user, 1002.
    panel->ItemChosen(nullptr, 1, {});
    ASSERT_EQ(sink.chosen.size(), 1u);
    EXPECT_EQ(sink.chosen[0]->ID(), 1002);
    // Closed before the key is sent, so that Esc reaches the panel's own handling and not an open
    // list.
    panel->Edit()->CloseUp(false);
    // Esc with the list closed hides the panel and chooses nothing.
    uitest::Key(panel->Edit(), Qt::Key_Escape);
    EXPECT_FALSE(panel->Visible());
    // Leaving with Esc is reported too, as a second event with a null element.
    ASSERT_EQ(sink.chosen.size(), 2u);
    EXPECT_EQ(sink.chosen[1], nullptr);
}

}  // namespace
