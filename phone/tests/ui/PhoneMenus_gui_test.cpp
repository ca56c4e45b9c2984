// The phone window's menus and element actions offscreen: the history
// menu makes a contact of an unknown number or adds it to one, and the
// saved contact's name reaches every row of that number; a contact made
// from the favourites' menu becomes a favourite (placed at once with the
// window open, placed at its next load without it); the element the
// window's active control shows is the target of element actions; the
// window keeps its place; the core's volume and the number typed on the
// handset are shown; a long caller name in the popup is cut with an
// ellipsis.
#include "phone/ui/PhoneWindow.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QPainter>
#include <QTimer>

#include "IPM/messages/tests/history_db.h"
#include "SDK/UnitIniFile.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/PhoneContacts.h"
#include "catalogue/Tags.h"
#include "catalogue/views/CatalogViewer.h"
#include "catalogue/views/PhoneContactEditor.h"
#include "client/ExActions.h"
#include "client/LayoutSettings.h"
#include "controls/ExVSTree.h"
#include "controls/WTPanels.h"
#include "phone/SipVoip.h"
#include "phone/Telephony.h"
#include "phone/UsbHandset.h"
#include "phone/tests/handset_standin.h"
#include "phone/tests/phone_test_util.h"
#include "phone/tests/ui/phone_book.h"
#include "phone/ui/FavElements.h"
#include "phone/ui/HistoryCalls.h"
#include "phone/ui/PhoneChooser.h"
#include "phone/ui/PhoneCtrl.h"
#include "phone/ui/PhoneDialogs.h"
#include "phone/ui/PhoneKeys.h"
#include "platform/audio/audio_device.h"
#include "platform/audio/audio_mixer.h"
#include "platform/core/cp1251.h"
#include "platform/core/inifile.h"
#include "platform/core/tests/temp_dir.h"
#include "platform/ui/tests/ui_harness.h"
#include "session/OnlineObjects.h"

namespace {

std::string W(const char* utf8) { return utf8_to_cp1251(utf8); }
std::string U(const std::string& cp) { return cp1251_to_utf8(cp); }

// A feature that claims the directory action for any element, so that
// element menus show it when they have a target.
class TDirectoryFeature : public TObject {
public:
    explicit TDirectoryFeature(TExActionList* List)
    {
        List->RegisterAction("actRunInformationByElement", false);
        List->Subscribers()->Subscribe(this, nullptr, TExActionEvent(this, &TDirectoryFeature::Handle));
    }
    ~TDirectoryFeature() override
    {
        if (ExActionList()) ExActionList()->Subscribers()->Unsubscribe(this);
    }
    void Handle(TExAction* Action, TComponent*, TDragBaseObj* Obj, bool Execute, bool& Handled)
    {
        if (Action->Name() != "actRunInformationByElement") return;
        TBaseElement* main = Obj ? Obj->GetMainElement() : nullptr;
        Handled = true;
        Action->SetVisible(main != nullptr);
        if (!main) return;
        if (Execute) return;
        Action->SetImage("BTN_CATVIEW", 0);
        Action->SetEnabled(true);
    }
};

class PhoneMenusTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        uitest::UiTest::SetUp();
        ASSERT_TRUE(audio::SelectAudioDriver("wavfile"));
        audio::SetWavFileDevices("", "");
        audio::TMemoryMixerState mixer;
        mixer.Volume[0] = 65535;
        mixer.Volume[1] = 45875;  // 70 %
        mixer.Mute[1] = false;
        audio::SetTestMixerState(mixer);
        SetProfileIniPath(utf8_to_cp1251(dir.File("profile.ini")));
        RegisterLayoutSettings();

        model = std::make_unique<TBaseCatalogClient>(nullptr);
        model->SetDataFolder(dir.dir.string());
        ASSERT_TRUE(model->Bridge()->Connect()) << model->Bridge()->LastError();
        contacts = model->GetCatalog(kCatPhoneContacts);
        ASSERT_NE(contacts, nullptr);
        favs = objects.GetObject(kFavouritesTypeCode, true);
        // Names out of order: the menu sorts them.
        const char* names[] = {"Петров Иван", "Бухгалтерия", "Сидорова Анна"};
        const char* numbers[] = {"300", "201", "202"};
        for (int i = 0; i < 3; ++i) {
            people.push_back(AddPhoneContact(contacts, 10 + i, W(names[i]), numbers[i]));
        }
        favs->Tags().PutTag(GetElementRef(people[0]), "gxy=0:0;", 0);
        viewer = std::make_unique<TCatalogViewer>();
        viewer->ProfileFile = dir.File("profile.ini");
        viewer->SetCatalogClient(model.get());
        viewer->SetOnlineObjects(&objects);
        actions = AcquireExActionList(nullptr);
        feature = std::make_unique<TDirectoryFeature>(actions);

        ctrl = new TSipPhoneCtrl(&clock);
        ctrl->Favourites = favs;
        ctrl->Model = model.get();
        AcquireSipPhoneCtrl();
        ctrl->SetDatabase(history.Open());
    }
    void TearDown() override
    {
        for (int i = Screen->FormCount() - 1; i >= 0; --i)
            if (auto* f = dynamic_cast<TFormPhoneContact*>(Screen->Forms(i))) {
                f->CloseConfirmed = true;
                f->Free();
            }
        if (PhoneWindow()) delete PhoneWindow();
        ReleaseSipPhoneCtrl();
        uitest::ProcessEvents(20);
        feature.reset();
        ReleaseExActionList(nullptr);
        viewer.reset();
        model.reset();
        FreeProfileIni();
        SetHandsetLibraryFolder("");
        uitest::UiTest::TearDown();
    }
    TFormKYVSIPPhone* Open()
    {
        TFormKYVSIPPhone* w = ShowPhoneWindow(nullptr, nullptr);
        w->SetBounds(40, 40, 531, 505);
        uitest::ProcessEvents(30);
        return w;
    }
    // A finished incoming call of one minute from that number, a second
    // apart from the one before.
    void Call(const std::string& Number)
    {
        when += 100;
        ctrl->AddCallToHistory("sip:" + Number + "@127.0.0.1", 0, when + 60, when, false, nullptr);
    }
    PVirtualNode RowOf(TFormKYVSIPPhone* w, const std::string& Number)
    {
        for (PVirtualNode n = w->HistoryList()->GetFirst(); n; n = w->HistoryList()->GetNext(n)) {
            std::string text;
            w->History()->OnGetText(w->HistoryList(), n, hcColNumber, ttNormal, text);
            if (text == Number) return n;
        }
        return nullptr;
    }
    static TMenuItem* Item(TPopupMenu* Menu, const char* Name) { return Menu->FindItemByName(Name); }
    static TMenuItem* ActionItem(TPopupMenu* Menu, const char* Action)
    {
        for (int i = 0; i < Menu->Items()->Count(); ++i)
            if (auto* s = dynamic_cast<TMenuItemStaticAction*>(Menu->Items()->Items(i)); s && s->ActionName == Action)
                return s;
        return nullptr;
    }
    // Opens the menu as a user would, grabs its picture and closes it.
    QImage Popup(TPopupMenu* Menu)
    {
        QImage shot;
        QTimer::singleShot(80, [&] {
            if (QMenu* m = Menu->OpenMenu()) {
                shot = m->grab().toImage().convertToFormat(QImage::Format_RGB32);
                m->close();
            }
        });
        Menu->Popup(200, 200);
        uitest::ProcessEvents(30);
        return shot;
    }
    // The window with a menu picture beside it.
    std::string ShotWithMenu(TFormKYVSIPPhone* w, const QImage& Menu, int MenuTop, const std::string& Name)
    {
        const QImage form = uitest::Render(w);
        QImage both(form.width() + Menu.width() + 10, std::max(form.height(), Menu.height() + MenuTop),
                    QImage::Format_RGB32);
        both.fill(Qt::white);
        QPainter p(&both);
        p.drawImage(0, 0, form);
        p.drawImage(form.width() + 10, MenuTop, Menu);
        p.end();
        return uitest::SaveScreenshot(both, Name);
    }
    static void Shot(TFormKYVSIPPhone* w, const std::string& name)
    {
        uitest::ProcessEvents(30);
        uitest::SaveScreenshot(uitest::Render(w), name);
    }
    // Focuses the favourites' cell.
    static void SelectCell(TFavElementsVTV* Grid, int Column, int Row)
    {
        PVirtualNode n = Grid->View()->GetFirst();
        for (int i = 0; i < Row && n; ++i) n = Grid->View()->GetNext(n);
        Grid->View()->SetFocusedColumn(Column);
        Grid->View()->SetFocusedNode(n);
    }
    TFormPhoneContact* OpenEditor()
    {
        for (int i = Screen->FormCount() - 1; i >= 0; --i)
            if (auto* f = dynamic_cast<TFormPhoneContact*>(Screen->Forms(i))) return f;
        return nullptr;
    }

    TTempDir dir{"phonemenus"};
    TManualSipTimerSource clock;
    THistoryDb history;
    std::unique_ptr<TBaseCatalogClient> model;
    TBaseCatalog* contacts = nullptr;
    std::vector<TPhoneCntElement*> people;
    TOnlineObjContainer objects;
    TOnlineObjInfo* favs = nullptr;
    std::unique_ptr<TCatalogViewer> viewer;
    TExActionList* actions = nullptr;
    std::unique_ptr<TDirectoryFeature> feature;
    TSipPhoneCtrl* ctrl = nullptr;
    int64_t when = 1770000000;
};

// A row of an unknown number offers "Создать контакт" and "К имени" (the
// phone contacts by name); adding the number to a contact and saving it
// names every row of that number. A row with a contact offers neither, and
// its element actions are about its contact.
TEST_F(PhoneMenusTest, HistoryMenuAddsAnUnknownNumberToAContact)
{
    Call("74950001122");
    Call("300");
    Call("74950001122");
    TFormKYVSIPPhone* w = Open();
    ASSERT_EQ(w->HistoryList()->RootNodeCount(), 3u);
    TPopupMenu* menu = w->HistoryMenu();
    ASSERT_NE(menu, nullptr);

    // The unknown number, focused in the list.
    PVirtualNode unknown = RowOf(w, "74950001122");
    ASSERT_NE(unknown, nullptr);
    w->HistoryList()->SetFocusedNode(unknown);
    w->HistoryList()->SetSelected(unknown, true);
    w->HistoryList()->SetFocus();
    const QImage shot = Popup(menu);
    ASSERT_FALSE(shot.isNull());
    TMenuItem* create = Item(menu, "miCreateContact");
    TMenuItem* join = Item(menu, "miAddNumbToContact");
    ASSERT_NE(create, nullptr);
    ASSERT_NE(join, nullptr);
    EXPECT_TRUE(create->Visible());
    EXPECT_TRUE(join->Visible());
    EXPECT_TRUE(join->Enabled());
    ASSERT_EQ(join->Count(), 3);
    EXPECT_EQ(U(join->Items(0)->Caption()), "Бухгалтерия");
    EXPECT_EQ(U(join->Items(1)->Caption()), "Петров Иван");
    EXPECT_EQ(U(join->Items(2)->Caption()), "Сидорова Анна");
    EXPECT_TRUE(Item(menu, "miDelSelected")->Enabled());
    EXPECT_TRUE(Item(menu, "miClearHistory")->Enabled());
    TMenuItem* info = ActionItem(menu, "actRunInformationByElement");
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->Visible()) << "no element, no element actions";
    EXPECT_TRUE(!actions->CurrentDragObj() || !actions->CurrentDragObj()->GetMainElement());
    ShotWithMenu(w, shot, 300, "phone_history_menu_unknown_number");

    // "Создать контакт": a new contact's editor holding the number.
    create->Click();
    TFormPhoneContact* editor = OpenEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->Contact(), nullptr);
    EXPECT_EQ(editor->EditOfType(kPhoneTypeOther)->Text(), "74950001122");
    editor->CloseConfirmed = true;
    editor->Free();

    // "К имени" -> "Бухгалтерия": that contact's editor gets the number;
    // saved, both rows of the number carry the contact.
    join->Items(0)->Click();
    editor = OpenEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->Contact(), people[1]);
    EXPECT_EQ(editor->EditOfType(kPhoneTypeOther)->Text(), "74950001122");
    editor->OkClick(nullptr);
    uitest::ProcessEvents(30);
    EXPECT_EQ(history.Count("SIPCALLS WHERE SC_NUMBER='74950001122' AND SC_ELID=11 AND SC_CATID=24"), 2);
    EXPECT_EQ(history.Count("SIPCALLS WHERE SC_SYNCSTATE=1"), 3) << "the binding stays local";
    w->History()->Refresh();
    unknown = RowOf(w, "74950001122");
    ASSERT_NE(unknown, nullptr);
    std::string name;
    w->History()->OnGetText(w->HistoryList(), unknown, hcColName, ttNormal, name);
    EXPECT_EQ(U(name), "Бухгалтерия");

    // A row with a contact: no contact items; the element actions name it.
    PVirtualNode known = RowOf(w, "300");
    ASSERT_NE(known, nullptr);
    w->HistoryList()->SetFocusedNode(known);
    w->HistoryList()->SetFocus();
    Popup(menu);
    EXPECT_FALSE(create->Visible());
    EXPECT_FALSE(join->Visible());
    EXPECT_TRUE(info->Visible());
    ASSERT_NE(actions->CurrentDragObj(), nullptr);
    EXPECT_EQ(actions->CurrentDragObj()->GetMainElement(), people[0]);

    // A typed number of nobody: the number field's "Создать контакт"
    // opens a new contact with it.
    for (int i = Screen->FormCount() - 1; i >= 0; --i)
        if (auto* f = dynamic_cast<TFormPhoneContact*>(Screen->Forms(i))) {
            f->CloseConfirmed = true;
            f->Free();
        }
    w->SetNumber("74957654321", nullptr);
    ASSERT_NE(w->Chooser()->AddContactCommand(), nullptr);
    w->OnEvent(w->Chooser()->AddContactCommand());
    editor = OpenEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->Contact(), nullptr);
    EXPECT_EQ(editor->EditOfType(kPhoneTypeOther)->Text(), "74957654321");
}

// "Создать контакт" of the favourites' menu: the saved contact becomes a
// favourite at the first free cell. Without the window a favourite made
// elsewhere waits as a tag without a cell and is placed at the next load.
TEST_F(PhoneMenusTest, ContactMadeFromTheFavouritesMenuBecomesAFavourite)
{
    // Without the window: a tag without a cell; one already there keeps
    // its cell; nothing for no element.
    ctrl->AddToFavourites(people[1]);
    EXPECT_EQ(favs->Tags().ReadValue(GetElementRef(people[1])), "gxy=-1:-1;");
    ctrl->AddToFavourites(people[0]);
    EXPECT_EQ(favs->Tags().ReadValue(GetElementRef(people[0])), "gxy=0:0;");
    const int tags = favs->Tags().Count();
    ctrl->AddToFavourites(nullptr);
    EXPECT_EQ(favs->Tags().Count(), tags);

    TFormKYVSIPPhone* w = Open();
    TFavElementsVTV* grid = w->Favourites();
    TPosElObj* placed = grid->FindCell(people[1]);
    ASSERT_NE(placed, nullptr) << "placed at the load";
    EXPECT_EQ(placed->Column, 1);
    EXPECT_EQ(placed->Row, 0);

    // The menu: "Удалить" and "Редактировать контакт" need a selected
    // favourite; "Создать контакт" is always there.
    TPopupMenu* menu = w->FavouritesMenu();
    grid->View()->ClearSelection();
    grid->View()->SetFocusedNode(nullptr);
    Popup(menu);
    EXPECT_FALSE(Item(menu, "miDelFav")->Enabled());
    EXPECT_FALSE(Item(menu, "miModFromFavCnt")->Enabled());
    EXPECT_TRUE(Item(menu, "miCreateFavCnt")->Enabled());
    Item(menu, "miCreateFavCnt")->Click();
    TFormPhoneContact* editor = OpenEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->AddToFavourites);
    editor->eName->SetText(W("Гараж"));
    editor->EditOfType(kPhoneTypeMobile)->SetText("+79990001122");
    editor->OkClick(nullptr);
    uitest::ProcessEvents(30);
    TBaseElement* garage = contacts->FindByName(W("Гараж"));
    ASSERT_NE(garage, nullptr);
    TPosElObj* cell = grid->FindCell(garage);
    ASSERT_NE(cell, nullptr) << "the new contact joined the favourites";
    EXPECT_EQ(cell->Column, 0);
    EXPECT_EQ(cell->Row, 1);
    EXPECT_NE(favs->Tags().ReadValue(GetElementRef(garage)).find("gxy=0:1"), std::string::npos)
            << favs->Tags().ReadValue(GetElementRef(garage));

    // Selected, the contact can be edited; its editor opens.
    SelectCell(grid, 0, 1);
    ASSERT_EQ(grid->Selected(), garage);
    const QImage shot = Popup(menu);
    EXPECT_TRUE(Item(menu, "miDelFav")->Enabled());
    EXPECT_TRUE(Item(menu, "miModFromFavCnt")->Enabled());
    TMenuItem* info = ActionItem(menu, "actRunInformationByElement");
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->Visible());
    ASSERT_NE(actions->CurrentDragObj(), nullptr);
    EXPECT_EQ(actions->CurrentDragObj()->GetMainElement(), garage);
    ShotWithMenu(w, shot, 150, "phone_favourites_menu");
    Item(menu, "miModFromFavCnt")->Click();
    editor = OpenEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->Contact(), garage);
    editor->CloseConfirmed = true;
    editor->Free();

    // Del in the favourites removes the selected one, as the menu says.
    w->Show();
    SelectCell(grid, 0, 1);
    grid->View()->SetFocus();
    uitest::ProcessEvents(20);
    uitest::Key(grid->View(), Qt::Key_Delete);
    uitest::ProcessEvents(20);
    EXPECT_EQ(grid->FindCell(garage), nullptr);
    EXPECT_EQ(favs->Tags().ReadValue(GetElementRef(garage)), "");
}

// The element of the active control: the favourite selected, the history
// row focused, else the chooser's; controls of other windows are not
// answered.
TEST_F(PhoneMenusTest, ElementActionsTargetTheActiveControlsElement)
{
    Call("202");
    TFormKYVSIPPhone* w = Open();
    TFavElementsVTV* grid = w->Favourites();
    SelectCell(grid, 0, 0);
    ASSERT_EQ(grid->Selected(), people[0]);
    w->History()->Refresh();
    w->HistoryList()->SetFocusedNode(w->HistoryList()->GetFirst());
    ASSERT_EQ(w->History()->Element(), people[2]);
    w->SetNumber("201", people[1]);
    ASSERT_EQ(w->ChooserElement(), people[1]);
    TForm other(nullptr);
    TEdit otherEdit(&other);
    otherEdit.SetParent(&other);

    struct Row {
        const char* what;
        TObject* control;
        TBaseElement* element;  // nullptr: not answered
    } rows[] = {
        {"favourites", grid->View(), people[0]},
        {"history", w->HistoryList(), people[2]},
        {"chooser", w->Chooser()->Edit(), people[1]},
        {"key", w->KeyButton(18), people[1]},
        {"another window", &otherEdit, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        actions->SetDragObj(nullptr);
        actions->DetectDragObjFor(r.control);
        TDragBaseObj* obj = actions->CurrentDragObj();
        if (!r.element) {
            EXPECT_TRUE(!obj || !obj->GetMainElement());
            continue;
        }
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(obj->GetMainElement(), r.element);
    }

    // The recognised contact's label: its menu carries the chooser's
    // element without the call group; a click lists its numbers.
    TPopupMenu* el = w->ElementMenu();
    ASSERT_EQ(w->UserLabel()->PopupMenu(), el);
    const QImage shot = Popup(el);
    TMenuItem* info = ActionItem(el, "actRunInformationByElement");
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->Visible());
    ASSERT_NE(actions->CurrentDragObj(), nullptr);
    EXPECT_EQ(actions->CurrentDragObj()->GetMainElement(), people[1]);
    EXPECT_EQ(ActionItem(el, "actCallToElement"), nullptr);
    EXPECT_EQ(U(w->UserLabel()->Caption()), "Бухгалтерия");
    ShotWithMenu(w, shot, 60, "phone_user_label_menu");
}

// Digits typed on the keypad name the contact they belong to and go to
// the telephony core (the handset's display); clearing forgets both.
TEST_F(PhoneMenusTest, TypedNumberNamesItsContact)
{
    TFormKYVSIPPhone* w = Open();
    for (int code : {19, 17, 19}) w->KeyButton(code)->Click();  // "202"
    EXPECT_EQ(w->Number(), "202");
    EXPECT_EQ(w->ChooserElement(), people[2]);
    EXPECT_EQ(U(w->UserLabel()->Caption()), "Сидорова Анна");
    EXPECT_EQ(ctrl->UserAgent().Telephony().Caller(), "202");
    w->KeyButton(pkClear)->Click();
    EXPECT_EQ(w->Number(), "");
    EXPECT_EQ(w->ChooserElement(), nullptr);
    EXPECT_EQ(w->UserLabel()->Caption(), "");
    EXPECT_EQ(ctrl->UserAgent().Telephony().Caller(), "");
}

// The action, call and hang-up keys show pictures of their own sizes (no
// captions stand in for them) and the window has its icon: the transfer
// key's arrow and the call key's handset are green, the hang-up key's
// handset red.
TEST_F(PhoneMenusTest, KeysShowTheirPictures)
{
    TFormKYVSIPPhone* w = Open();
    ASSERT_EQ(w->ActionImages()->Count(), 4);
    EXPECT_EQ(w->ActionImages()->Width(), 21);
    EXPECT_EQ(w->ActionImages()->Height(), 21);
    ASSERT_EQ(w->YesNoImages()->Count(), 2);
    EXPECT_EQ(w->YesNoImages()->Width(), 26);
    EXPECT_EQ(w->YesNoImages()->Height(), 10);
    EXPECT_FALSE(w->Icon()->Empty());
    // Counts the key's pixels mostly of one colour.
    auto count = [](TControl* key, bool green) {
        const QImage img = uitest::Render(key);
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                const bool g = c.green() > c.red() + 60 && c.green() > c.blue() + 60;
                const bool r = c.red() > c.green() + 80 && c.red() > c.blue() + 80;
                n += green ? g : r;
            }
        return n;
    };
    struct Row {
        const char* what;
        TWTKeyButton* key;
        bool green;
    } rows[] = {
        {"transfer", w->TransferButton(), true},
        {"conference", w->ConferenceButton(), true},
        {"call", w->CallButton(), true},
        {"hang up", w->HangUpButton(), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.key->Caption(), "");
        EXPECT_GT(count(r.key, r.green), 15);
    }
    EXPECT_EQ(count(w->HangUpButton(), true), 0);
    EXPECT_EQ(count(w->CallButton(), false), 0);
    EXPECT_EQ(U(w->TransferButton()->Hint()), "Перевести звонок");
    EXPECT_EQ(U(w->ConferenceButton()->Hint()), "Подключить собеседника");
}

// The window comes back where it was closed, with its keypad and history
// height.
TEST_F(PhoneMenusTest, WindowKeepsItsPlace)
{
    TFormKYVSIPPhone* w = ShowPhoneWindow(nullptr, nullptr);
    w->SetBounds(123, 87, 560, 480);
    w->HistoryList()->SetHeight(120);
    uitest::ProcessEvents(30);
    w->Close();
    ASSERT_TRUE(uitest::WaitFor([] { return PhoneWindow() == nullptr; }));
    uitest::ProcessEvents(30);
    {
        TIniFile ini(dir.File("profile.ini"));
        EXPECT_EQ(ini.ReadInteger("FormKYVSIPPhone", "Left", -1), 123);
        EXPECT_EQ(ini.ReadInteger("FormKYVSIPPhone", "Width", -1), 560);
    }
    w = ShowPhoneWindow(nullptr, nullptr);
    uitest::ProcessEvents(30);
    EXPECT_EQ(w->Left(), 123);
    EXPECT_EQ(w->Top(), 87);
    EXPECT_EQ(w->Width(), 560);
    EXPECT_EQ(w->Height(), 480);
    EXPECT_EQ(w->HistoryList()->Height(), 120);
}

// The volume meter follows the mixer (greyed while muted) and the volume
// keys; digits typed on a handset show in the number field.
TEST_F(PhoneMenusTest, CoreVolumeAndHandsetNumberShown)
{
    TFormKYVSIPPhone* w = Open();
    TProgressCallBack* meter = w->VolumeMeter();
    EXPECT_EQ(meter->Position(), 70);
    EXPECT_TRUE(meter->Enabled());
    TTelephonyEvents& core = ctrl->UserAgent().Telephony();
    core.SetMute(true);
    uitest::ProcessEvents(10);
    EXPECT_FALSE(meter->Enabled()) << "muted";
    core.VolumeUp();  // turning it up unmutes
    uitest::ProcessEvents(10);
    EXPECT_EQ(meter->Position(), 80);
    EXPECT_TRUE(meter->Enabled());
    core.VolumeDown();
    core.VolumeDown();
    uitest::ProcessEvents(10);
    EXPECT_EQ(meter->Position(), 60);
    Shot(w, "phone_window_volume");

    // A handset: what is typed on it is the window's number.
    SetHandsetLibraryFolder(dir.dir.string());
    THandsetStandIn lib(dir.dir.string(), "2.0.1.5");
    ASSERT_TRUE(lib.Ready());
    lib.Setup(512, "Handset In", "Handset Out", 1);
    // The controller switches handsets on while online; the core's own
    // switch serves here.
    core.SetUseUsbPhone(true);
    clock.Advance(7000);
    ASSERT_NE(core.ActiveDevice(), nullptr);
    ASSERT_EQ(lib.Event(12, 0), 1);  // lifted
    ASSERT_EQ(lib.EventText("4951"), 1);
    ASSERT_TRUE(PumpUntil([&] { return w->Number() == "4951"; }, 10000)) << w->Number();
    core.SetUseUsbPhone(false);
    clock.Advance(8000);
}

// A caller's name longer than the popup's two lines is cut with an
// ellipsis on the second line and shown whole in the hint; a short one
// stays as it is. Lines break after blanks and hyphens, and a word wider
// than the box where it reaches the edge.
TEST_F(PhoneMenusTest, LongCallerNameCutWithAnEllipsis)
{
    auto* shortOne = new TFormPhonePopup();
    shortOne->SetCaller(W("Петров Иван"));
    EXPECT_EQ(U(shortOne->lUserName->Caption()), "Петров Иван");
    EXPECT_FALSE(shortOne->lUserName->ShowHint());

    auto* popup = new TFormPhonePopup();
    TLabel* label = popup->lUserName;
    const std::string name = W("Константинопольская-Рождественская Александра Вениаминовна, главный бухгалтер "
                               "представительства");
    popup->SetCaller(name);
    const std::string shown = label->Caption();
    const size_t br = shown.find('\n');
    ASSERT_NE(br, std::string::npos) << U(shown);
    EXPECT_EQ(U(shown.substr(0, br)), "Константинопольская-") << "broken after the hyphen";
    EXPECT_EQ(shown.find('\n', br + 1), std::string::npos) << "two lines";
    EXPECT_EQ(shown.back(), '\x85') << U(shown);
    EXPECT_EQ(label->Hint(), name);
    EXPECT_TRUE(label->ShowHint());
    // Each line fits the label's width.
    TBitmap measure;
    measure.Canvas()->Font->Assign(*label->Font());
    EXPECT_LE(measure.Canvas()->TextWidth(shown.substr(0, br)), label->Width());
    EXPECT_LE(measure.Canvas()->TextWidth(shown.substr(br + 1)), label->Width());

    struct Row {
        const char* what;
        std::string text;
        bool cut;
    } rows[] = {
        {"empty", "", false},
        {"one word wider than two lines", std::string(80, '\xC6'), true},
        {"two lines", W("Отдел продаж и маркетинга ИК Восход"), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        bool cut = !r.cut;
        const std::string out = FitWrappedText(*label->Font(), r.text, label->Width(), label->Height(), &cut);
        EXPECT_EQ(cut, r.cut);
        std::string joined = out;
        std::replace(joined.begin(), joined.end(), '\n', ' ');
        if (!r.cut) {
            EXPECT_EQ(joined, r.text) << "whole, broken at blanks only";
            continue;
        }
        EXPECT_EQ(out.back(), '\x85');
        EXPECT_LT(out.size(), r.text.size() + 2);
    }
    popup->Show();
    uitest::ProcessEvents(50);
    uitest::SaveScreenshot(uitest::Render(popup), "phone_popup_long_name");
    delete shortOne;
    delete popup;
}

}  // namespace
