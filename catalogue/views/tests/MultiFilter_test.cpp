// The element filters: state texts as a table of round trips (and texts
// that do not read), three users dropped on the group list, one on the
// picker, the picker's "Все", the search filter's Enter rule, the
// one-element filter's "nil", and a screenshot of the frame.

#include "catalogue/views/MultiFilter.h"

#include "catalogue/views/tests/views_fixture.h"
#include "controls/ExControls.h"

namespace {

using viewstest::ViewsTest;

// A drag source whose detector hands out the elements it carries.
class DragSource : public TWinControl {
public:
    // The filter is handed only the source control when something is dragged, and this
    // subscription is how it learns which elements that control carries. The acquire here is
    // paired with the release in the destructor.
    explicit DragSource(TElements elements) : TWinControl(nullptr), Elements(std::move(elements))
    {
        AcquireExActionList(this)->Subscribers()->Subscribe(this, TDetectDragObjEvent(this, &DragSource::Detect),
                                                            TExActionEvent());
    }
    ~DragSource() override { ReleaseExActionList(this); }
    // Answers only for its own control. In the drop test two sources are alive at once, and
    // without the check each would add its elements to the other's drag.
    void Detect(TObject*, TObject* control, TDragBaseObj*& obj, bool& handled)
    {
        if (control != this)
            return;
        handled = true;
        // An object already begun by another subscriber is added to, not replaced; a new one goes
        // back to the caller through the reference.
        if (!obj)
            obj = new TDragBaseObj(this);
        for (TBaseElement* e : Elements)
            obj->AddElement(e);
    }
    TElements Elements;
};

// Builds a whole filter on the form, with the picker on Bar and the frame holding a tree and a
// group list. Picker and tree get the same catalogues, so a pick in one can be shown in the other.
// Changes counts the filter's notices.
class MultiFilterTest : public ViewsTest {
public:
    void Changed(TObject*) { ++Changes; }

protected:
    void SetUp() override
    {
        ViewsTest::SetUp();
        Form->SetBounds(100, 100, 520, 420);
        Bar = new TPanel(Form);
        Bar->SetParent(Form);
        Bar->SetAlign(alTop);
        Bar->SetHeight(26);
        Bar->SetBevelOuter(bvNone);
        Filter = std::make_unique<TMultiFilter>("users", Form, Bar, Form);
        // Results() are given in this catalogue, which is why a department in the selection comes
        // out as its users.
        Filter->ResultCatalog = kCatUsers;
        Filter->SetCaption(W("Пользователи"));
        // The picker and the tree are of different classes, and a braced list needs one element
        // type, hence the casts to their common base.
        for (TBaseCatView* v : {static_cast<TBaseCatView*>(Filter->Picker()),
                                static_cast<TBaseCatView*>(Filter->Frame()->Tree())}) {
            v->SetCatalogs({cidUsers, cidSections});
            v->SetActiveCatalogs({cidUsers, cidSections});
        }
        Filter->Picker()->SetWidth(220);
        Filter->SetCatalogContainer(Container.get());
        Filter->OnChange = TNotifyEvent(static_cast<MultiFilterTest*>(this), &MultiFilterTest::Changed);
        ShowForm();
    }
    void TearDown() override
    {
        // The filter was built with Form and was given Container, both from the base fixture, so
        // it has to go before the base tears them down.
        Filter.reset();
        ViewsTest::TearDown();
    }
    std::vector<std::string> GroupRows()
    {
        std::vector<std::string> rows;
        TImageListBox* list = Filter->Frame()->GroupList();
        for (int i = 0; i < list->Count(); ++i)
            rows.push_back(list->Items()->Strings(i));
        return rows;
    }
    TPanel* Bar = nullptr;
    std::unique_ptr<TMultiFilter> Filter;
    int Changes = 0;
};

TEST_F(MultiFilterTest, StateTextsRoundTrip)
{
    // The texts stand exactly as SaveState() writes them, with the items in its order, because
    // each is compared whole after the round trip. An element is written as catalogue:id, so 2:101
    // is User(101) and 10:21 is DeptA.
    const struct {
        const char* text;
        bool allow, group, pressed;
        const char* why;
    } cases[] = {
        {"users=Allow:-1;IsGroup:-1;Press:0;Focused:nil;Group:2:101,2:104;", true, true, false,
         "group mode with two users"},
        {"users=Allow:-1;IsGroup:0;Press:-1;Focused:10:21;Group:;", true, false, true,
         "one department picked, the frame shown"},
        {"users=Allow:0;IsGroup:-1;Press:0;Focused:2:105;Group:10:22,2:101;", false, true, false,
         "switched off, a group of a department and a user"},
    };
    // The expected groups and selections (elements exist only now).
    std::vector<TElements> groups = {{User(101), User(104)}, {}, {DeptB, User(101)}};
    // Runs parallel to cases. Only entry 1 is compared with the picker, as the other two rows are
    // in group mode; for them the Focused item is checked through the saved text.
    std::vector<TBaseElement*> focused = {nullptr, DeptA, User(105)};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Clears selection, group and mode left by the row before, so that whatever is found after
        // the load came from this row's text.
        Filter->Reset();
        Filter->Frame()->ClearGroup();
        Filter->SetAsGroup(false);
        Filter->LoadState(c.text);
        EXPECT_EQ(Filter->GetAllow(), c.allow) << c.why;
        EXPECT_EQ(Filter->InGroupMode(), c.group) << c.why;
        EXPECT_EQ(Filter->Picker()->Pressed(), c.pressed) << c.why;
        EXPECT_EQ(Filter->Frame()->Group(), groups[i]) << c.why;
        // In group mode the picker shows its list entry instead of a picked element, so the
        // selection is comparable only outside it.
        if (!c.group) {
            EXPECT_EQ(Filter->Picker()->SelectedElement(), focused[i]) << c.why;
        }
        const std::string saved = Filter->SaveState();
        EXPECT_EQ(saved, c.text) << c.why << ": written back as read";
    }
    // The group of two users stands for exactly those two.
    Filter->Reset();
    Filter->Frame()->ClearGroup();
    Filter->LoadState(cases[0].text);
    EXPECT_EQ(Filter->Results(), (TElements{User(101), User(104)}));
    EXPECT_TRUE(Filter->IsActive());
    EXPECT_EQ(Filter->Picker()->SelectedElement(), Filter->Picker()->ListElement())
        << "the picker shows \"Список элементов\"";
    // A department picked stands for its users.
    Filter->LoadState(cases[1].text);
    // The text holds 10:21 with group mode off, so the result comes from DeptA alone: its users
    // 101, 102 and 103.
    EXPECT_EQ(Filter->Results(), (TElements{User(101), User(102), User(103)}));
}

TEST_F(MultiFilterTest, TextsThatDoNotReadLeaveDefaults)
{
    // Taken once, before the first bad text. The filter is not reset between texts, so a value
    // that slipped in would also spoil the comparisons after it.
    const std::string defaults = Filter->SaveState();
    for (const char* text : {"", "users=", "users=IsGroup:maybe;Press:;Focused:2:999;Group:2:999,7:7,garbage;",
                             "users=Focused:nil;NoneGroupFocused:nil;", ";;;:::", "users=Group:;Group:,,,;",
                             "\xFF\xFE=\x01:\x02;", "users=Focused:99999999999999999999:1;"}) {
        Filter->LoadState(text);
        EXPECT_EQ(Filter->SaveState(), defaults) << text;
        EXPECT_TRUE(Filter->Frame()->Group().empty());
    }
    // Loses nothing: a good item among bad ones still reads.
    Filter->LoadState("users=Group:2:999,2:103,bad;Allow:x;IsGroup:-1;");
    // Of three group items, 2:999 names no existing user and "bad" is no reference, so User(103)
    // alone is left. IsGroup stands behind the unreadable items and is still read.
    EXPECT_EQ(Filter->Frame()->Group(), (TElements{User(103)}));
    EXPECT_TRUE(Filter->InGroupMode());
}

TEST_F(MultiFilterTest, ThreeUsersDroppedBetweenTheFirstAndSecondRows)
{
    Filter->SetAsGroup(true);
    // An index of -1 appends, so the group starts as DeptA, DeptB.
    Filter->Frame()->AddToGroup(DeptA, -1);
    Filter->Frame()->AddToGroup(DeptB, -1);
    // Adding to the group from code leaves the filter off; the drop below is what switches it on.
    EXPECT_FALSE(Filter->GetAllow());
    // The users are deliberately out of number order, so a drop that sorted them would be noticed.
    DragSource source({User(103), User(105), User(102)});
    // A y of rowHeight + 2 lies two pixels inside the second row. The drop therefore inserts at
    // index 1, after DeptA and before DeptB.
    const int rowHeight = Filter->Frame()->GroupList()->ItemHeight();
    bool accept = false;
    Filter->DragOver(&source, Filter->Frame()->GroupList(), accept, dsDragMove, 5, rowHeight + 2);
    EXPECT_TRUE(accept);
    Changes = 0;
    Filter->DropOn(&source, Filter->Frame()->GroupList(), rowHeight + 2);
    EXPECT_EQ(Filter->Frame()->Group(), (TElements{DeptA, User(103), User(105), User(102), DeptB}))
        << "inserted at the row, in their order";
    EXPECT_EQ(GroupRows(), (std::vector<std::string>{W("Казначейство"), W("Сидоров Сидор"), W("Смирнов Олег"),
                                                      W("Петров Пётр"), W("Бухгалтерия")}));
    EXPECT_TRUE(Filter->GetAllow()) << "a drop switches the filter on";
    EXPECT_TRUE(Filter->IsActive());
    EXPECT_GE(Changes, 1);
    // DeptA already stands for 101, 102 and 103, and 102 and 103 were also dropped on their own. A
    // size of 5 shows that a user reached twice is counted once.
    EXPECT_EQ(Filter->Results().size(), 5u) << "the users of both departments";

    // Dropped again: already in the group, nothing to accept.
    Filter->DragOver(&source, Filter->Frame()->GroupList(), accept, dsDragMove, 5, 2);
    EXPECT_FALSE(accept);

    // One user on the picker's text leaves group mode and selects it.
    DragSource one({User(104)});
    Filter->DropOn(&one, Filter->Picker()->TextPanel(), 3);
    EXPECT_FALSE(Filter->InGroupMode());
    EXPECT_EQ(Filter->Picker()->SelectedElement(), User(104));
    // Only the picked user counts now, none of the five the group gave.
    EXPECT_EQ(Filter->Results(), (TElements{User(104)}));
    EXPECT_TRUE(Filter->SelectsOnly(User(104)));
}

TEST_F(MultiFilterTest, AllSwitchesTheFilterOffAndClearsTheTree)
{
    // Plays a pick made by the user, with the picker's check box as the control it came from. The
    // choice has to switch the filter on and reach the frame's tree as well.
    Filter->Picker()->DoSelected(Filter->Picker()->PanelCheckBox(), User(101));
    EXPECT_TRUE(Filter->GetAllow()) << "a pick from a control checks the box";
    EXPECT_EQ(Filter->Frame()->Tree()->SelectedElement(), User(101));
    Filter->Picker()->ShowPickList(Filter->Picker()->PickButton());
    TPopupTreeView* tree = Container->PopupTreeIfAny();
    tree->SetFocusedNode(tree->GetFirst());
    // Checked before the key is sent: if another row came first, Return would pick that one and
    // the checks below would prove something else.
    ASSERT_EQ(tree->Text(tree->GetFirst(), 0), W("Все"));
    // As with the edit's pick list, the key goes to the picker, which applies the row focused in
    // the popup.
    uitest::Key(Filter->Picker(), Qt::Key_Return);
    EXPECT_FALSE(Filter->GetAllow());
    EXPECT_EQ(Filter->Frame()->Tree()->SelectedElement(), nullptr);
    EXPECT_FALSE(Filter->IsActive());
}

TEST_F(MultiFilterTest, FrameScreenshot)
{
    // Pressing the picker is what brings up the frame; its visibility is checked before the shot.
    Filter->Picker()->SetPressed(true);
    Filter->SetAsGroup(true);
    Filter->Frame()->AddToGroup(User(101), -1);
    Filter->Frame()->AddToGroup(DeptB, -1);
    Filter->Frame()->Tree()->ExpandAll();
    Filter->SetAllow(true);
    uitest::ProcessEvents(20);
    EXPECT_TRUE(Filter->Frame()->Visible());
    // In group mode the description is the general name of the list, not the names of its
    // elements.
    EXPECT_EQ(Filter->GetDescription(), W("Список элементов"));
    uitest::SaveScreenshot(ShotOf(Form), "multi_filter_frame");
}

// Runs on the base fixture, since a text filter needs no element filter around it.
TEST_F(ViewsTest, SearchFilterTypingSwitchesOffUntilEnter)
{
    auto* bar = new TPanel(Form);
    bar->SetParent(Form);
    bar->SetAlign(alTop);
    TSearchFilter filter("text");
    // Creates the edit and the check box on the bar and ties them to the filter, which is why both
    // are expected to be there afterwards.
    AddSearchFilterControls(&filter, bar, 6);
    ASSERT_NE(filter.Edit(), nullptr);
    ASSERT_NE(filter.CheckBox(), nullptr);
    ShowForm();
    // Switched on first, so that typing has something to switch off. A half-typed text must not
    // filter the list.
    filter.CheckBox()->SetChecked(true);
    uitest::Type(filter.Edit(), QString::fromUtf8("отчет"));
    EXPECT_EQ(filter.Text(), W("отчет"));
    EXPECT_FALSE(filter.GetAllow()) << "typing switches the filter off";
    EXPECT_FALSE(filter.IsActive());
    uitest::Key(filter.Edit(), Qt::Key_Return);
    EXPECT_TRUE(filter.IsActive()) << "Enter applies the text";
    EXPECT_EQ(filter.GetSearchTextUpper(), W("ОТЧЕТ"));
    EXPECT_EQ(filter.SaveState(), W("text=Allow:-1;Text:отчет;"));
    EXPECT_EQ(filter.GetDescription(), W("Поиск строки \"отчет\""));

    // This filter has a check box but no edit, so the loaded text has to be kept in the filter
    // itself and not just in a control.
    TSearchFilter other("text");
    auto* box = new TCheckBox(Form);
    other.SetCheckBox(box);
    other.LoadState(filter.SaveState());
    EXPECT_EQ(other.Text(), W("отчет"));
    EXPECT_TRUE(other.IsActive());
}

TEST_F(ViewsTest, OneElementFilterReadsNilAsNone)
{
    auto* edit = new TCatEdit(Form);
    edit->SetParent(Form);
    edit->SetCatalogs({cidUsers});
    edit->SetActiveCatalogs({cidUsers});
    edit->SetCatalogContainer(Container.get());
    auto* box = new TCheckBox(Form);
    box->SetParent(Form);
    TOneElementFilter filter("user");
    filter.SetCatEdit(edit);
    filter.SetCheckBox(box);
    // Loading fills the filter and also passes the element to the edit tied to it, so both must
    // show User(102).
    filter.LoadState("user=Allow:-1;SelEl:2:102;");
    EXPECT_EQ(filter.Element(), User(102));
    EXPECT_EQ(edit->SelectedElement(), User(102));
    EXPECT_TRUE(filter.IsActive());
    EXPECT_EQ(filter.SaveState(), "user=Allow:-1;SelEl:2:102;");
    // The text carries no Allow item; losing the element is enough to make the filter inactive.
    filter.LoadState("user=SelEl:nil;");
    EXPECT_EQ(filter.Element(), nullptr);
    EXPECT_FALSE(filter.IsActive());
    // No user has this number. Reading the text must give no element and must not leave a new
    // entry in the catalogue, which the lookup below confirms.
    filter.LoadState("user=SelEl:2:9999;");
    EXPECT_EQ(filter.Element(), nullptr) << "a missing element makes no placeholder";
    EXPECT_EQ(Client.FindElement(9999, kCatUsers), nullptr);
    // The edit belongs to the form and outlives this local filter, so the two are untied first.
    filter.SetCatEdit(nullptr);
}

}  // namespace
