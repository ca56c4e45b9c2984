// Contact reminders and attention marks over the users catalogue: the
// reminders object's values into the contacts (due, future, moved, none),
// the reminder check, the mark values, the marks button's count and the
// hot bar's marks menu as the main window fills it (picture kept).
#include "platform/ui/tests/ui_harness.h"

#include <QMenu>
#include <QPainter>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "IPM/messages/ContactReminders.h"
#include "SDK/KYVEvents.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "client/HotButtons.h"
#include "controls/AttentionMarks.h"
#include "controls/ExPopupMenu.h"
#include "controls/MarkValues.h"
#include "controls/SyncBlinker.h"
#include "controls/TrayInformers.h"
#include "controls/WTPanels.h"
#include "controls/WTSpeedButton.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/ui/tray.h"
#include "session/OnlineObjects.h"

namespace {

TDateTime At(int Y, int Mo, int D, int H, int Mi) { return EncodeDate(Y, Mo, D) + EncodeTime(H, Mi, 0, 0); }
// The moment the tests take as the present, noon on 19 December 2026; the reminder times below are
// due or future relative to it.
const TDateTime kNow = At(2026, 12, 19, 12, 0);

// Gives each test a users catalogue with contacts 1002 to 1005, one online object for reminders
// and one for marks, and hooks that only record what they were asked to do, so the expectations
// can read the calls back from plain members.
class ContactRemindersTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        uitest::UiTest::SetUp();
        // A fixed clock keeps "due" and "future" independent of the day the tests run.
        SetClockForTests(nullptr, [] { return kNow; });
        // Notifications go to the recording backend instead of the desktop's tray.
        SetTrayBackend(&tray_);
        ASSERT_NE(AcquireInformers(), nullptr);
        AddRefRecourceImages();
        catalog_ = std::make_unique<TBaseCatalogClient>(nullptr);
        catalog_->SetCurrentUserID(1001);
        // Owned by the catalogue client; the pointer ends with catalog_ in TearDown.
        users_ = dynamic_cast<TCatalogUsers*>(catalog_->GetCatalog(2));
        ASSERT_NE(users_, nullptr);
        const char* names[] = {"Иванов Пётр", "Смирнова Анна", "Кузнецов Олег", "Попова Мария"};
        for (int i = 0; i < 4; ++i)
            users_->AddElement(1002 + i, W(names[i]), 0, "<name>" + W(names[i]) + "</name>");
        objects_ = std::make_unique<TOnlineObjContainer>();
        reminders_ = objects_->GetObject(kContactRemindersTypeCode, true);
        marks_ = objects_->GetObject(kContactMarksTypeCode, true);
        // Counts the change events of the reminders object. The tests expect it to stay 0, which
        // shows that applying received values does not echo them back.
        reminders_->OnChange = TOnlineObjEvent(&sent_, +[](int* n, TOnlineObjInfo*) { ++*n; });
        hooks_.OpenHidden = [this](uint32_t id) { opened_.push_back(id); };
        // Answers from active_, which a test sets to choose the open conversation; the initial 0
        // matches none of the contacts.
        hooks_.IsActiveConversation = [this](uint32_t id) { return id == active_; };
        hooks_.FlagTabReminder = [this](uint32_t id) { flagged_.push_back(id); };
        hooks_.StartReminderTimer = [this] { ++timerStarts_; };
        hooks_.RefreshMarksButton = [this] { ++marksRefreshed_; };
    }
    void TearDown() override
    {
        // Takes things down in the reverse order of SetUp: the objects and the catalogue go while
        // the images and informers still exist, and the tray backend and clock are put back last.
        objects_.reset();
        catalog_.reset();
        RemoveRefRecourceImages();
        ReleaseInformers();
        SetTrayBackend(nullptr);
        SetClockForTests(nullptr, nullptr);
        uitest::UiTest::TearDown();
    }
    TUserElement* User(int Id) { return dynamic_cast<TUserElement*>(users_->FindElement(Id)); }
    // Matches the kind as well as the sender, so a notification of another kind from the same
    // contact does not count as a reminder.
    bool HasTrayReminder(int Id) const
    {
        for (const auto& n : Informers()->List())
            if (n->SenderId == Id && n->Kind == kReminderTrayKind) return true;
        return false;
    }
    // Puts the value straight into the object's tags, which stands for a value that came from
    // another installation.
    void Store(TOnlineObjInfo* Object, const std::string& Tag, const std::string& Value)
    {
        Object->Tags().PutTag(Tag, Value, 0);
    }
    // The tag text of a reminder: the number ReminderTimeOf gives for a local time, in decimal.
    static std::string T(TDateTime Local) { return std::to_string(ReminderTimeOf(Local)); }

    TRecordingTrayBackend tray_;
    std::unique_ptr<TBaseCatalogClient> catalog_;
    TCatalogUsers* users_ = nullptr;
    std::unique_ptr<TOnlineObjContainer> objects_;
    TOnlineObjInfo* reminders_ = nullptr;
    TOnlineObjInfo* marks_ = nullptr;
    TContactMarkHooks hooks_;
    std::vector<uint32_t> opened_, flagged_;
    uint32_t active_ = 0;
    int sent_ = 0, timerStarts_ = 0, marksRefreshed_ = 0;
};

// Walks one set of reminders through its life: none, received, checked too early, due, due in the
// active conversation, and moved away. The steps build on each other, so their order matters.
TEST_F(ContactRemindersTest, RemindersFromTheObjectAndTheCheck)
{
    EXPECT_EQ(CheckContactReminders(ReminderTimeOf(kNow), reminders_, users_, true, true, hooks_), 0)
        << "no reminders: the timer stops";

    // Set on another installation: one past (due), two in the future, one none.
    Store(reminders_, "1002", T(At(2026, 12, 19, 11, 0)));
    // The text has its own tag, "xmsg" and the contact's id, and is stored with entities;
    // ReminderText and the tray must show plain quotes.
    Store(reminders_, "xmsg1002", W("Позвонить по &quot;договору&quot;"));
    Store(reminders_, "1003", T(At(2026, 12, 19, 15, 0)));
    Store(reminders_, "1004", T(At(2026, 12, 19, 13, 30)));
    // An empty value stands for a reminder that was removed, so HasReminder must be false.
    Store(reminders_, "1005", "");
    ApplyReminders(reminders_, users_, hooks_);
    EXPECT_EQ(sent_, 0) << "applying sends nothing back";
    EXPECT_EQ(reminders_->ChangesUnderLock, 0);
    // Three reminders were applied, yet the timer is asked for once per pass.
    EXPECT_EQ(timerStarts_, 1);
    struct Row {
        int id;
        bool has;
        TDateTime time;
    } rows[] = {
        {1002, true, At(2026, 12, 19, 11, 0)},
        {1003, true, At(2026, 12, 19, 15, 0)},
        {1004, true, At(2026, 12, 19, 13, 30)},
        {1005, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(User(r.id)->HasReminder(), r.has);
        if (r.has) {
            EXPECT_EQ(User(r.id)->ReminderTime(), ReminderTimeOf(r.time));
        }
    }
    EXPECT_EQ(ReminderText(reminders_, 1002), W("Позвонить по \"договору\""));
    EXPECT_EQ(ReminderText(nullptr, 1002), "");

    const int64_t now = ReminderTimeOf(kNow);
    // While the list or the object is not loaded, the check only asks to be called again 10 later.
    // The reminder of 1002 is already due, so the empty opened_ below proves that nothing fired
    // early.
    EXPECT_EQ(CheckContactReminders(now, reminders_, users_, false, true, hooks_), now + 10) << "list not loaded";
    EXPECT_EQ(CheckContactReminders(now, reminders_, users_, true, false, hooks_), now + 10) << "object not loaded";
    EXPECT_TRUE(opened_.empty());

    // The due one opens hidden, goes to the tray and flags its tab; the
    // earliest future one is the next time to ask.
    EXPECT_EQ(CheckContactReminders(now, reminders_, users_, true, true, hooks_),
              ReminderTimeOf(At(2026, 12, 19, 13, 30)));
    // Only 1002 (11:00) is due at noon. 1003 (15:00) and 1004 (13:30) are still ahead, and the
    // earlier of them is the returned time.
    EXPECT_EQ(opened_, std::vector<uint32_t>{1002});
    EXPECT_EQ(flagged_, std::vector<uint32_t>{1002});
    ASSERT_TRUE(HasTrayReminder(1002));
    EXPECT_EQ(Informers()->FindNewest(1002)->Text, W("Позвонить по \"договору\""));

    // The active conversation gets no tray notification.
    active_ = 1004;
    // At 14:00 the 13:30 reminder of 1004 is due and the 15:00 one of 1003 is not. 1004 is the
    // active conversation, so its tab is flagged but no tray entry appears.
    CheckContactReminders(ReminderTimeOf(At(2026, 12, 19, 14, 0)), reminders_, users_, true, true, hooks_);
    EXPECT_FALSE(HasTrayReminder(1004));
    EXPECT_EQ(flagged_.back(), 1004u);

    // Moving the due reminder into the future removes its notification.
    Store(reminders_, "1002", T(At(2026, 12, 20, 9, 0)));
    // The check is not run again here: applying the new value alone must withdraw the
    // notification.
    ApplyReminders(reminders_, users_, hooks_);
    EXPECT_FALSE(HasTrayReminder(1002));
    EXPECT_EQ(sent_, 0);
}

// Checks how mark values are parsed, that one pass over many contacts causes one repaint, and how
// the lowest kind is found.
TEST_F(ContactRemindersTest, MarkValuesCountAndMenu)
{
    // The kind is the number before the ";", and the text after it is optional: "3;..." gives 3,
    // "2" gives 2. A value that is empty or starts with a non-number, as "x;2", gives 0, no mark.
    struct Row {
        int id;
        const char* value;
        uint8_t kind;
    } rows[] = {
        {1002, "3;перезвонить", 3},
        {1003, "", 0},
        {1004, "x;2", 0},
        {1005, "2", 2},
    };
    for (const Row& r : rows) Store(marks_, std::to_string(r.id), W(r.value));
    int changed = 0;
    TKYVEvents bus;
    // Counts the image changes sent over the bus while the marks are applied; the other messages
    // add nothing.
    bus.SetOnBusMessage(TBusMessageEvent(&changed, +[](int* n, TObject*, TMessage& m) {
        *n += m.Msg == RM_IMAGE_CHANGED;
    }));
    ApplyAttentionMarks(marks_, users_, hooks_);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(User(r.id)->AttentionOn(), r.kind);
    }
    EXPECT_EQ(changed, 1) << "one status update, one repaint";
    EXPECT_EQ(marksRefreshed_, 1);
    // The second argument is the lowest kind found so far, with 0 for none yet. The marks here are
    // 3 and 2, so 0 and 3 both give 2, while 1 is already lower and is kept.
    EXPECT_EQ(LowestAttentionKind(users_, 0), 2);
    EXPECT_EQ(LowestAttentionKind(users_, 3), 2);
    EXPECT_EQ(LowestAttentionKind(users_, 1), 1);
    EXPECT_TRUE(ContactsWithMark(users_, 1).empty());
    // A kind with an empty text is still a mark; 1004 goes from none to kind 1 and becomes the new
    // lowest.
    Store(marks_, "1004", "1;");
    ApplyAttentionMarks(marks_, users_, hooks_);
    EXPECT_EQ(ContactsWithMark(users_, 1), std::vector<uint32_t>{1004});
    EXPECT_EQ(LowestAttentionKind(users_, 0), 1);
}

// The main window's hot bar with its marks button: the count over the bus,
// and the menu filled with the marked contacts under their folders.
TEST_F(ContactRemindersTest, MainWindowMarksMenu)
{
    // Two contacts of kind 3 and one each of kinds 1 and 2, so the menu needs a folder with two
    // entries, a folder with one and an entry outside the folders.
    Store(marks_, "1002", W("3;перезвонить"));
    Store(marks_, "1003", "1");
    Store(marks_, "1004", "2");
    Store(marks_, "1005", W("3;отчёт"));
    ApplyAttentionMarks(marks_, users_, hooks_);
    // Online, offline, away and online: the entries show their status pictures.
    const int statuses[] = {1, 2, 3, 1};
    for (int i = 0; i < 4; ++i) User(1002 + i)->SetStatus(statuses[i]);

    std::vector<uint32_t> clicked;
    TKYVEvents bus;
    struct TCtx {
        TCatalogUsers* users;
    } ctx{users_};
    // Records the user id taken from the clicked menu item, so the test sees whose conversation
    // would open.
    auto onClick = TNotifyEvent(&clicked, +[](std::vector<uint32_t>* c, TObject* s) { c->push_back(OpenIPMMenuUser(s)); });
    // Result comes in with the value found so far and goes on as the start of the search, so an
    // earlier answer is not lost.
    bus.SetOnBusMessage(TBusMessageEvent(&ctx, +[](TCtx* c, TObject*, TMessage& m) {
        if (m.Msg == RM_GET_COUNT_ATTANTION_ON) m.Result = LowestAttentionKind(c->users, int(m.Result));
    }));

    auto* form = new TForm(nullptr);
    form->SetBounds(0, 0, 240, 60);
    auto* panel = new TBrdPanel(form);
    panel->SetParent(form);
    panel->SetAlign(alBottom);
    panel->SetHeight(27);
    THotButtonHooks hotHooks;
    auto* bar = new THotBar(form);
    struct TBarCtx {
        THotButtonHooks* hooks;
    } barCtx{&hotHooks};
    bar->OnHotButton = THotButtonEvent(&barCtx, +[](TBarCtx* c, THotButtonInfo* i, int a) { RunHotButton(i, a, *c->hooks); });
    bar->CreateButtons(panel);
    EXPECT_EQ(AttentionFolderMenu(), bar->Menu());
    // Starts at -1 to tell a menu that was never filled from one filled with no entries.
    int entries = -1;
    struct TFillCtx {
        TCatalogUsers* users;
        TNotifyEvent click;
        int* entries;
    } fill{users_, onClick, &entries};
    // A second listener on the bus: the first answers the button's count, this one fills the menu
    // when it is about to be shown.
    TKYVEvents filler;
    filler.SetOnBusMessage(TBusMessageEvent(&fill, +[](TFillCtx* f, TObject*, TMessage& m) {
        // The request is sent for a button's menu, and WParam says which; those of other buttons
        // are left alone.
        if (m.Msg != RM_UPDATE_HOTBTN_POPUP_MENU || m.WParam != kHotMarks) return;
        ++m.Result;
        *f->entries = FillAttentionMenu(
            f->users,
            [](const std::string& name, const std::string& caption, TMenuItem* parent, TNotifyEvent click, int image)
                -> TMenuItem* { return HotBar()->AddMenuItem(name, caption, parent, click, image); },
            f->click);
    }));
    form->Show();
    // Makes the button ask for its count over the bus. The lowest kind here is 1, not 0, so the
    // button must become active.
    UpdateHotButton(kHotMarks);
    uitest::ProcessEvents(10);
    THotButtonInfo* info = bar->FindButton(kHotMarks);
    EXPECT_TRUE(info->Active()) << "the marks button counts the marked contacts";

    TExPopupMenu* menu = bar->Menu();
    menu->SetPopupComponent(info->Button());
    QImage shot;
    // Queued before Popup so that it runs from the event loop while the menu is open. Its last
    // step closes the menu, and the checks after Popup then read the filled items.
    QTimer::singleShot(0, [&] {
        QMenu* qm = menu->OpenMenu();
        ASSERT_NE(qm, nullptr);
        // The folder of "Пометки" open beside the menu.
        QAction* first = nullptr;
        // Stays null when no entry has a submenu; the picture then holds the top menu alone.
        for (QAction* a : qm->actions())
            if (a->menu()) {
                first = a;
                break;
            }
        uitest::ProcessEvents(10);
        QImage top = qm->grab().toImage();
        QImage sub;
        if (first) {
            first->menu()->popup(qm->pos() + QPoint(qm->width(), 0));
            uitest::ProcessEvents(10);
            sub = first->menu()->grab().toImage();
            first->menu()->close();
        }
        // Both menus side by side with a gap of 4 pixels. A new QImage has undefined pixels, so it
        // is filled before painting.
        shot = QImage(top.width() + sub.width() + 4, std::max(top.height(), sub.height()), QImage::Format_RGB32);
        shot.fill(Qt::white);
        QPainter p(&shot);
        p.drawImage(0, 0, top);
        if (!sub.isNull()) p.drawImage(top.width() + 4, 0, sub);
        p.end();
        menu->CloseMenu();
    });
    menu->Popup(100, 100);
    // Counts the marked contacts; the folders and separators are not included.
    EXPECT_EQ(entries, 4);
    // The folder's name ends in the kind it collects.
    TMenuItem* notes = menu->FindItemByName("miAOFolder3");
    TMenuItem* important = menu->FindItemByName("miAOFolder2");
    ASSERT_NE(notes, nullptr);
    ASSERT_NE(important, nullptr);
    EXPECT_EQ(notes->Caption(), W("Пометки"));
    ASSERT_EQ(notes->Count(), 3) << "two contacts and the separator";
    EXPECT_EQ(notes->Items(0)->Caption(), W("Иванов Пётр"));
    EXPECT_EQ(notes->Items(0)->Name(), "miOpenIPM_1002");
    EXPECT_EQ(notes->Items(0)->GroupIndex(), 1);
    EXPECT_TRUE(notes->Items(2)->IsLine());
    EXPECT_EQ(important->Count(), 2);
    TMenuItem* plain = menu->FindItemByName("miOpenIPM_1003");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->ParentItem(), menu->Items()) << "kind 1 at the top level";
    // Goes the whole way from the item to the click handler, which reads 1003 back from it. A
    // folder belongs to no contact and gives 0.
    plain->Click();
    EXPECT_EQ(clicked, std::vector<uint32_t>{1003});
    EXPECT_EQ(OpenIPMMenuUser(notes), 0u);
    uitest::SaveScreenshot(shot, "hot_bar_marks_menu");
    // Ends the panel and the bar too, which the form owns as components.
    delete form;
}

}  // namespace
