// Element actions offscreen: subscribers claiming actions, menus bound to
// them and filled twice, running by name, the drag object's element list,
// and the application-wide key hook walking popup menu, form menu, action
// shortcuts and the find keys with real key presses.

#include "client/ExActions.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "platform/core/cp1251.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/messages.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/tests/ui_harness.h"

namespace {

// A feature with two actions: "actSendMessage" (F4) for a drag object with a
// main element, and "actOpenTasks" (Ctrl+F5) for anything. It records what
// it ran; with Throws set its handler fails.
class TFeature : public TObject {
public:
    explicit TFeature(TExActionList* list) : FList(list)
    {
        list->RegisterAction("actSendMessage", false);
        list->RegisterAction("actOpenTasks", true);
        // The first handler is null: the feature answers for actions but never supplies a drag
        // object. The feature itself is the owner under which it unsubscribes later.
        list->Subscribers()->Subscribe(this, nullptr, TExActionEvent(this, &TFeature::Handle));
    }
    ~TFeature() override
    {
        // The list may already be gone when a feature is destroyed, so the global pointer is asked
        // and not FList.
        if (ExActionList())
            ExActionList()->Subscribers()->Unsubscribe(this);
    }
    // Called in two ways: with execute false it fills in the action's caption, shortcut and state,
    // with true it runs it. Leaving handled untouched means the action is not claimed.
    void Handle(TExAction* action, TComponent* target, TDragBaseObj* obj, bool execute, bool& handled)
    {
        // Thrown before handled is set, so a failing feature claims nothing.
        if (Throws)
            throw std::runtime_error("feature failed");
        const std::string& name = action->Name();
        if (name == "actSendMessage") {
            // The drag object may be null, and one without a main element is treated the same way:
            // the message action is then not claimed.
            TBaseElement* main = obj ? obj->GetMainElement() : nullptr;
            if (!main)
                return;
            // Set for both kinds of call, so an action that shows as available can also be run on
            // the same target.
            handled = true;
            if (execute) {
                Ran.push_back(name + " " + GetElementName(main));
                return;
            }
            action->SetCaption(W("Послать сообщение ") + GetQuotedElementName(main));
            action->SetImage("BTN_ACT_SEND_VIEW_MSG");
            action->SetEnabled(true);
            action->SetShortCut(TextToShortCut("F4"));
            action->SetVisible(true);
            // Noted only on an update, so a later run does not overwrite which item was being
            // filled.
            LastTarget = target;
        } else if (name == "actOpenTasks") {
            handled = true;
            if (execute) {
                Ran.push_back(name);
                return;
            }
            action->SetCaption(W("Задачи"));
            action->SetEnabled(true);
            action->SetShortCut(TextToShortCut("Ctrl+F5"));
            action->SetVisible(true);
        }
    }
    TExActionList* FList;
    std::vector<std::string> Ran;
    TComponent* LastTarget = nullptr;
    bool Throws = false;
};

// A view that gives element actions its selected element when it is the
// control asked about.
class TView : public TObject {
public:
    TView(TExActionList* list, TObject* control, TBaseElement* element) : Control(control), Element(element)
    {
        // Only the first handler is given: a view tells what is selected but claims no actions.
        list->Subscribers()->Subscribe(this, TDetectDragObjEvent(this, &TView::Detect), nullptr);
    }
    ~TView() override
    {
        if (ExActionList())
            ExActionList()->Subscribers()->Unsubscribe(this);
    }
    void Detect(TObject*, TObject* control, TDragBaseObj*& obj, bool& handled)
    {
        // Leaves obj and handled alone for other controls, so another view can still answer.
        if (control != Control)
            return;
        obj = new TDragBaseObj(this);
        obj->SetMainElement(Element);
        handled = true;
    }
    TObject* Control;
    TBaseElement* Element;
};

class ExActionsTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        List = AcquireExActionList(nullptr);
        Users = Catalog.GetOrCreateCatalog(2);
        Ivan = Users->AddElement(7, W("Иванов"), 0, "");
        Petr = Users->AddElement(8, W("Петров"), 0, "");
    }
    void TearDown() override
    {
        // Balances the reference taken in SetUp. A test that releases it early has to take a new
        // one before this point.
        ReleaseExActionList(nullptr);
        EXPECT_EQ(ExActionList(), nullptr) << "the last reference frees the list";
        UiTest::TearDown();
    }
    // Names (or "-g" for a separator of group g) of the menu's visible
    // items, in order.
    static std::vector<std::string> Visible(TMenuItem* root)
    {
        std::vector<std::string> out;
        for (int i = 0; i < root->Count(); ++i) {
            TMenuItem* it = root->Items(i);
            if (!it->Visible())
                continue;
            auto* s = dynamic_cast<TMenuItemStaticAction*>(it);
            // Items that are not bound to an action are the separators. They have no name, so the
            // group index identifies them, as in "-3".
            out.push_back(s ? s->ActionName : std::string("-").append(std::to_string(it->GroupIndex())));
        }
        return out;
    }

    TExActionList* List = nullptr;
    TBaseCatalogClient Catalog{nullptr};
    TBaseCatalog* Users = nullptr;
    TBaseElement* Ivan = nullptr;
    TBaseElement* Petr = nullptr;
};

TEST_F(ExActionsTest, MenuFilledTwiceHoldsEachItemOnce)
{
    TFeature feature(List);
    // The current element must be set before the menu is filled, because captions and visibility
    // are worked out from it during the fill.
    SetCurrentDragElement(Ivan);
    TPopupMenu menu(nullptr);
    TMenuItem* root = menu.Items();
    FillElementActionMenu(root, false, 0);
    // Counts hidden items too: 13 + 6 = 19, although only one action shows.
    const int count = root->Count();
    EXPECT_EQ(count, 13 + 6) << "thirteen actions and six separators";
    FillElementActionMenu(root, false, 0);
    EXPECT_EQ(root->Count(), count);
    int last = 0;
    for (int i = 0; i < root->Count(); ++i) {
        EXPECT_GE(root->Items(i)->GroupIndex(), last) << "group indexes never decrease";
        last = root->Items(i)->GroupIndex();
    }
    // Only the claimed action shows; every separator stays.
    EXPECT_EQ(Visible(root), (std::vector<std::string>{"-2", "-3", "actSendMessage", "-4", "-6", "-8", "-10"}));
    TMenuItem* send = nullptr;
    for (int i = 0; i < root->Count(); ++i)
        if (auto* s = dynamic_cast<TMenuItemStaticAction*>(root->Items(i)))
            if (s->ActionName == "actSendMessage")
                send = s;
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->Caption(), W("Послать сообщение \"Иванов\""));
    EXPECT_EQ(send->ShortCutValue(), ShortCut(VK_F1 + 3, {}));
    // The picture the update named is the one the item shows.
    AddRefRecourceImages();
    // The picture index is looked up while an item is updated, so the menu is filled again now
    // that the pictures are loaded.
    FillElementActionMenu(root, false, 0);
    const int picture = GetResImageIndex("BTN_ACT_SEND_VIEW_MSG", 0);
    EXPECT_GE(picture, 0);
    EXPECT_EQ(send->ImageIndex(), picture);
    RemoveRefRecourceImages();
    EXPECT_EQ(feature.LastTarget, send) << "the update's target is the bound item";

    // Choosing the item runs the action on the current target.
    SetCurrentDragElement(Petr);
    // The menu was filled for the first user and is not filled again, yet the click runs on the
    // second: the target is taken at the moment of the click.
    send->Click();
    EXPECT_EQ(feature.Ran, (std::vector<std::string>{W("actSendMessage Петров")}));
}

TEST_F(ExActionsTest, CallActionLeftOutWithItsOption)
{
    TPopupMenu menu(nullptr);
    FillElementActionMenu(menu.Items(), false, kElementMenuNoCall);
    for (int i = 0; i < menu.Items()->Count(); ++i) {
        auto* s = dynamic_cast<TMenuItemStaticAction*>(menu.Items()->Items(i));
        // For a separator the cast gives null, which passes; only a bound item with that name
        // fails.
        EXPECT_FALSE(s && s->ActionName == "actCallToElement");
    }
    TPopupMenu other(nullptr);
    FillElementActionMenu(other.Items(), false, 0);
    TMenuItemStaticAction* call = nullptr;
    for (int i = 0; i < other.Items()->Count(); ++i)
        if (auto* s = dynamic_cast<TMenuItemStaticAction*>(other.Items()->Items(i)))
            if (s->ActionName == "actCallToElement")
                call = s;
    ASSERT_NE(call, nullptr);
    // Nobody claims the action, so the item starts hidden. It is shown by hand to make sure that
    // the next fill is what hides it.
    call->SetVisible(true);
    // The option does not delete an item made by an earlier fill, so the pointer to it stays valid
    // for the check below.
    FillElementActionMenu(other.Items(), false, kElementMenuNoCall);
    EXPECT_FALSE(call->Visible()) << "an existing call item is hidden";
}

TEST_F(ExActionsTest, RunningByName)
{
    TFeature feature(List);
    struct Row {
        const char* name;
        std::string action;
        TBaseElement* element;
        bool result;
        std::vector<std::string> ran;
    };
    // False covers three cases: a name never registered, a registered one without a subscriber
    // that claims it, and one whose subscriber declines because there is no main element.
    const Row rows[] = {
        {"unknown name", "actNoSuch", Ivan, false, {}},
        {"registered, nobody claims it", "actSendEmail", Ivan, false, {}},
        {"claimed", "actSendMessage", Ivan, true, {W("actSendMessage Иванов")}},
        {"claimed only with a main element", "actSendMessage", nullptr, false, {}},
    };
    // The feature registers only its own two actions, so this one is known to the list but claimed
    // by nobody.
    List->RegisterAction("actSendEmail", false);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        feature.Ran.clear();
        EXPECT_EQ(ExecuteElementAction(r.action, r.element, 1, 2), r.result);
        EXPECT_EQ(feature.Ran, r.ran);
    }
    TMenuItem item(nullptr);
    EXPECT_TRUE(BindActionMenuItem("actSendEmail", &item)) << "bound";
    EXPECT_FALSE(item.Visible()) << "an action nobody claims is hidden";
    TMenuItem unknown(nullptr);
    // With the unknown name even the binding fails, while above it succeeded for an action that
    // nobody claims.
    EXPECT_FALSE(BindActionMenuItem("actNoSuch", &unknown));
    EXPECT_FALSE(unknown.Visible());
    TMenuItem filled(nullptr);
    // The same unclaimed action that could be bound gives false here: an update reports whether
    // someone claimed it, not whether it is known.
    EXPECT_FALSE(UpdateActionMenuItem("actSendEmail", &filled));
    EXPECT_FALSE(filled.Visible());
}

// A failing subscriber does not stop the others; releasing an owner drops
// its subscriptions.
TEST_F(ExActionsTest, SubscribersFailAndLeaveAlone)
{
    // The failing feature subscribes first, so its exception comes before the working one has been
    // asked.
    TFeature broken(List);
    broken.Throws = true;
    TFeature working(List);
    EXPECT_TRUE(ExecuteElementAction("actSendMessage", Ivan, 0, 0));
    EXPECT_EQ(working.Ran.size(), 1u);
    // Releasing with an owner drops that owner's subscriptions although the object still lives.
    // Its destructor then unsubscribes a second time, which must be harmless.
    AcquireExActionList(&working);
    ReleaseExActionList(&working);
    // The reference held by the fixture keeps the list alive, so only the subscriptions were lost.
    ASSERT_NE(ExActionList(), nullptr);
    EXPECT_FALSE(ExecuteElementAction("actSendMessage", Ivan, 0, 0)) << "nobody left to claim it";
    EXPECT_EQ(working.Ran.size(), 1u);
    List->Subscribers()->Unsubscribe(&broken);
    EXPECT_EQ(List->Subscribers()->Count(), 0);
}

TEST_F(ExActionsTest, DragObjectElements)
{
    TBaseElement* sidorov = Users->AddElement(9, "S", 0, "");
    TBaseCatalog* orgs = Catalog.GetOrCreateCatalog(1);
    TBaseElement* org = orgs->AddElement(100, "Org", 0, "");
    TDragBaseObj obj;
    obj.AddElement(Ivan);
    obj.AddElement(Petr);
    obj.AddElement(Ivan);
    EXPECT_EQ(obj.Count(), 3) << "duplicates unless asked";
    // With true an element already in the list is not added again, so the count stays at 3.
    obj.AddElement(Ivan, true);
    EXPECT_EQ(obj.Count(), 3);
    // The order was 7, 8, 7 and becomes 8, 7, 7. The existing entry is moved, which is why the
    // count does not grow.
    obj.SetMainElement(Petr);
    EXPECT_EQ(obj.GetMainElement(), Petr);
    EXPECT_EQ(obj.Count(), 3);
    EXPECT_EQ(obj.GetElement(0), Petr) << "moved to the front, not duplicated";
    obj.SetMainElement(nullptr);
    EXPECT_EQ(obj.GetMainElement(), nullptr);
    EXPECT_EQ(obj.GetElement(0), Petr) << "the elements stay in place";
    // An index equal to the count gives null and not an error.
    EXPECT_EQ(obj.GetElement(3), nullptr);
    EXPECT_EQ(obj.IndexOf(sidorov), -1);
    // After these two the list is 8, 7, 7, the organisation and 9, five entries, on which the
    // counts below rest.
    obj.AddElement(org);
    obj.AddElement(sidorov);
    EXPECT_EQ(obj.FindByCatalog(1), org);
    EXPECT_EQ(obj.FindByCatalog(5), nullptr);
    std::vector<TBaseElement*> users{Ivan};
    // Entries already in the target are skipped, so both copies of user 7 drop out and only 8 and
    // 9 are added.
    EXPECT_EQ(obj.CollectByCatalog(&users, 2, true), 2) << "Petr and Sidorov; Ivan already listed";
    EXPECT_EQ(users, (std::vector<TBaseElement*>{Ivan, Petr, sidorov}));
    // Without a target list the call only counts, and without the unique flag both copies of user
    // 7 are included: 8, 7, 7 and 9 make 4.
    EXPECT_EQ(obj.CollectByCatalog(nullptr, 2, false), 4);
    EXPECT_EQ(obj.CountInCatalogs({1, 2}), 5);
    // Removes every copy: both entries of user 7 go, which takes the five down to 3.
    obj.RemoveElement(Ivan);
    EXPECT_EQ(obj.Count(), 3);
    obj.Clear();
    EXPECT_EQ(obj.Count(), 0);
    EXPECT_EQ(obj.GetMainElement(), nullptr);
}

TEST_F(ExActionsTest, MainSectionOfTheCarriedUsers)
{
    TBaseCatalog* sections = Catalog.GetOrCreateCatalog(10);
    TBaseElement* a = sections->AddElement(1, "A", 0, "");
    TBaseElement* b = sections->AddElement(2, "B", 0, "");
    auto user = [&](int id, TBaseElement* section) {
        TBaseElement* u = Users->AddElement(id, std::string("u").append(std::to_string(id)), 0, "");
        if (section)
            u->AddParent(section, true);
        return u;
    };
    struct Row {
        const char* name;
        std::vector<TBaseElement*> sectionsOfUsers;
        TBaseElement* main;
    };
    // On equal counts the section met first wins. In the first row B is the first to reach three,
    // at the fifth user, yet A is expected because it came first in the list.
    const Row rows[] = {
        {"three of A met first, three of B", {a, b, b, a, b, a}, a},
        {"more of B", {a, b, b}, b},
        {"one department", {b}, b},
        {"no department", {nullptr, nullptr}, nullptr},
    };
    // Ids go on across the rows, 200 to 205 for the first, because the catalogue lives through the
    // whole test and a repeated id would bring back a user with an earlier section.
    int id = 200;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TDragBaseObj obj;
        for (TBaseElement* s : r.sectionsOfUsers)
            obj.AddElement(user(id++, s));
        EXPECT_EQ(obj.GetMainSection(), r.main);
    }
}

// Real key presses through the application's key hook.
class ExActionsKeysTest : public ExActionsTest {
protected:
    void SetUp() override
    {
        ExActionsTest::SetUp();
        Form = new TForm(nullptr);
        Form->SetBounds(0, 0, 300, 200);
        Panel = new TPanel(Form);
        Panel->SetParent(Form);
        Panel->SetBounds(0, 0, 300, 200);
        Edit = new TEdit(Form);
        Edit->SetParent(Panel);
        Edit->SetBounds(10, 10, 200, 24);
        // Records the keys that get past the application's hook. An empty record therefore means
        // that the hook consumed the key.
        Edit->OnKeyDown = TKeyEvent(this, &ExActionsKeysTest::EditKey);
        Feature = std::make_unique<TFeature>(List);
        View = std::make_unique<TView>(List, Edit, Ivan);
        Form->Show();
        Form->BringToFront();
        // The hook starts from the active control, so without focus on the edit neither its menus
        // nor its view would be asked.
        Edit->SetFocus();
        uitest::ProcessEvents(10);
        ASSERT_EQ(Screen->ActiveControl(), Edit);
    }
    void TearDown() override
    {
        // Both unsubscribe while the list still exists, and the view goes before the form because
        // it keeps a pointer to the edit.
        View.reset();
        Feature.reset();
        delete Form;
        ExActionsTest::TearDown();
    }
    void EditKey(TObject*, uint16_t& key, TShiftState) { EditKeys.push_back(key); }
    // A popup menu with one item of that shortcut; clicks are counted.
    TPopupMenu* MenuWith(TShortCut key, int* clicks)
    {
        auto* m = new TPopupMenu(Form);
        auto* item = new TMenuItem(nullptr);
        item->SetCaption("item");
        item->SetShortCut(key);
        // The unary plus turns the lambda into a plain function pointer, and the counter's address
        // travels as its data. The counter must outlive the menu's use.
        item->OnClick = TNotifyEvent(clicks, +[](int* n, TObject*) { ++*n; });
        m->Items()->Add(item);
        return m;
    }

    TForm* Form = nullptr;
    TPanel* Panel = nullptr;
    TEdit* Edit = nullptr;
    std::unique_ptr<TFeature> Feature;
    std::unique_ptr<TView> View;
    std::vector<uint16_t> EditKeys;
};

TEST_F(ExActionsKeysTest, ActionShortcutRunsOnTheActiveControlsTarget)
{
    uitest::Key(Edit, Qt::Key_F4);
    EXPECT_EQ(Feature->Ran, (std::vector<std::string>{W("actSendMessage Иванов")}))
        << "F4 sends a message to the element of the focused view";
    EXPECT_TRUE(EditKeys.empty()) << "a handled key does not reach the control";
    // The object detected for the key stays current after the action has run.
    ASSERT_NE(GetCurrentDragObj(), nullptr);
    EXPECT_EQ(GetCurrentDragObj()->GetMainElement(), Ivan);

    Feature->Ran.clear();
    uitest::Key(Edit, Qt::Key_F5);
    EXPECT_TRUE(Feature->Ran.empty()) << "F5 alone is not Ctrl+F5";
    uitest::Key(Edit, Qt::Key_F5, Qt::ControlModifier);
    EXPECT_EQ(Feature->Ran, (std::vector<std::string>{"actOpenTasks"}));

    // F5 alone was passed on to the edit, so both records are emptied before the next key.
    Feature->Ran.clear();
    EditKeys.clear();
    uitest::Key(Edit, Qt::Key_F9);
    EXPECT_TRUE(Feature->Ran.empty());
    EXPECT_EQ(EditKeys, (std::vector<uint16_t>{uint16_t(VK_F1 + 8)})) << "an unknown key goes on to the control";
}

// Only the nearest popup menu up the parent chain is asked, before the
// action list; then the active form's menu.
TEST_F(ExActionsKeysTest, NearestPopupMenuThenFormMenuThenActions)
{
    int outer = 0, inner = 0, formItem = 0;
    // No action uses F6, so the count can rise only through a menu.
    Panel->SetPopupMenu(MenuWith(ShortCut(VK_F1 + 5, {}), &outer));  // F6
    uitest::Key(Edit, Qt::Key_F6);
    EXPECT_EQ(outer, 1) << "the panel's menu is the nearest one";

    Edit->SetPopupMenu(MenuWith(ShortCut(VK_F1 + 3, {}), &inner));  // F4
    // The edit's own menu has no F6 and hides the panel's menu, which would have answered; the
    // search does not go on upwards.
    uitest::Key(Edit, Qt::Key_F6);
    EXPECT_EQ(outer, 1) << "only the nearest menu is asked";
    uitest::Key(Edit, Qt::Key_F4);
    EXPECT_EQ(inner, 1);
    EXPECT_TRUE(Feature->Ran.empty()) << "the menu's F4 comes before the action's";
    // The menu is told which control it was asked for, as if it had been opened there.
    EXPECT_EQ(Edit->PopupMenu()->PopupComponent(), Edit);

    auto* main = new TMainMenu(Form);
    auto* top = new TMenuItem(nullptr);
    top->SetCaption("File");
    auto* sub = new TMenuItem(nullptr);
    sub->SetCaption("Do");
    sub->SetShortCut(ShortCut('K', {ssCtrl}));
    sub->OnClick = TNotifyEvent(&formItem, +[](int* n, TObject*) { ++*n; });
    top->Add(sub);
    main->Items()->Add(top);
    Form->SetMenu(main);
    uitest::ProcessEvents();
    // The edit still has its popup menu with F4 only, so Ctrl+K passes that menu before it reaches
    // the form's.
    uitest::Key(Edit, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(formItem, 1) << "a key the popup menu does not know goes to the form's menu";
}

// A menu that builds its items on popup is built before it is asked.
TEST_F(ExActionsKeysTest, MenuBuiltOnPopupIsAsked)
{
    int clicks = 0;
    auto* m = new TPopupMenu(Form);
    struct Ctx {
        TPopupMenu* menu;
        int* clicks;
        int builds = 0;
    } ctx{m, &clicks};
    m->OnPopup = TNotifyEvent(&ctx, +[](Ctx* c, TObject*) {
        ++c->builds;
        // Emptied first so that a repeated build would replace the item and not add a second one
        // with the same shortcut.
        c->menu->Items()->Clear();
        auto* item = new TMenuItem(nullptr);
        item->SetShortCut(ShortCut(VK_F1 + 7, {}));  // F8
        item->OnClick = TNotifyEvent(c->clicks, +[](int* n, TObject*) { ++*n; });
        c->menu->Items()->Add(item);
    });
    Edit->SetPopupMenu(m);
    uitest::Key(Edit, Qt::Key_F8);
    // The menu is empty when the key arrives, so the single click proves that it was built first
    // and searched afterwards.
    EXPECT_EQ(ctx.builds, 1);
    EXPECT_EQ(clicks, 1);
    uitest::Key(Edit, Qt::Key_F8);
    EXPECT_EQ(ctx.builds, 1) << "a menu whose items all act is not built again";
    EXPECT_EQ(clicks, 2);
}

TEST_F(ExActionsKeysTest, HookLeavesWithTheList)
{
    // The test's reference and the one below; the list stays while any
    // holder does.
    AcquireExActionList(nullptr);
    // Taken and released as a pair, so the fixture's reference remains and the hook must still
    // work for the next key.
    ReleaseExActionList(nullptr);
    uitest::Key(Edit, Qt::Key_F4);
    EXPECT_EQ(Feature->Ran.size(), 1u);
    // The subscribers leave before the last reference goes, while there is still a list to
    // unsubscribe from.
    View.reset();
    Feature.reset();
    ReleaseExActionList(nullptr);
    ASSERT_EQ(ExActionList(), nullptr);
    EditKeys.clear();
    uitest::Key(Edit, Qt::Key_F4);
    EXPECT_EQ(EditKeys, (std::vector<uint16_t>{uint16_t(VK_F1 + 3)})) << "no hook: the key reaches the control";
    List = AcquireExActionList(nullptr);  // for the fixture's release
}

TEST(ExActionsTextTest, ShortCutTexts)
{
    struct Row {
        const char* text;
        TShortCut key;
    };
    // A text that cannot be read in full gives 0: "Ctrl+" lacks a key, and an unknown modifier
    // spoils the whole text instead of being skipped. "F" alone is the letter, not an unfinished
    // function key.
    const Row rows[] = {
        {"", 0},
        {"F4", TShortCut(VK_F1 + 3)},
        {"Ctrl+F4", TShortCut((VK_F1 + 3) | scCtrl)},
        {"Shift+F4", TShortCut((VK_F1 + 3) | scShift)},
        {"Ctrl+F1", TShortCut(VK_F1 | scCtrl)},
        {"F12", TShortCut(VK_F1 + 11)},
        {"Ctrl+Shift+K", TShortCut('K' | scCtrl | scShift)},
        {"Esc", TShortCut(VK_ESCAPE)},
        {"F25", 0},
        {"F", TShortCut('F')},
        {"Ctrl+", 0},
        {"Hyper+F4", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(TextToShortCut(r.text), r.key);
        // Zero stands for several different texts here, such as "F25" and "Ctrl+", so only real
        // shortcuts can be turned back into the text they came from.
        if (r.key) {
            EXPECT_EQ(ShortCutToText(r.key), r.text);
        }
    }
}

}  // namespace
