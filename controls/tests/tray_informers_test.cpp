// Tray notifications: the pending list, tool tip, blinking, opening over
// the event bus, the process-wide functions, balloons without a tray.

#include "platform/ui/tests/ui_harness.h"

#include <QLabel>
#include <QHBoxLayout>

#include "SDK/KYVEvents.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "controls/TrayInformers.h"
#include "platform/core/cp1251.h"
#include "platform/ui/qtglue.h"

namespace {

// Hears the notifier's bus messages and answers RM_INFORMER_RUNNED.
struct TBusProbe : TObject {
    // Pairs of sender id and picture index; the index is -1 once the sender has nothing pending.
    std::vector<std::pair<WPARAM, LPARAM>> Updates;
    std::vector<TOneInformer> Opened;  // copies of what was handed over
    LRESULT Answer = 1;
    TKYVEvents Listener;
    TBusProbe() { Listener.SetOnBusMessage(TBusMessageEvent(this, &TBusProbe::Bus)); }
    void Bus(TObject*, TMessage& m)
    {
        if (m.Msg == RM_INFORMER_UPDATE)
            Updates.push_back({m.WParam, m.LParam});
        if (m.Msg == RM_INFORMER_RUNNED) {
            // LParam holds a pointer to the notification being opened. The fields are copied
            // during the message, so the checks do not depend on how long that object lives.
            const auto* n = reinterpret_cast<const TOneInformer*>(m.LParam);
            TOneInformer copy;
            copy.SenderId = n->SenderId;
            copy.Kind = n->Kind;
            copy.Id1 = n->Id1;
            copy.Id2 = n->Id2;
            copy.Text = n->Text;
            Opened.push_back(copy);
            // This result travels back to the notifier and becomes the return value of Open.
            m.Result = Answer;
        }
    }
};

struct TEventLog : TObject {
    int Empty = 0;
    std::vector<bool> SenderBlinks;
    void DblEmpty(TObject*) { ++Empty; }
    void SenderBlink(TObject*, bool phase) { SenderBlinks.push_back(phase); }
};

// Still records the calls it gets, so a test can prove that no balloon was sent to it.
class TNoTrayBackend : public TRecordingTrayBackend {
public:
    bool Available() const override { return false; }
};

class TrayInformersTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        uitest::UiTest::SetUp();
        // Set before the notifier is acquired, so that its icon works on the recording backend
        // from the start. TearDown goes the other way round: the notifier is released while the
        // backend is still in place.
        SetTrayBackend(&Fake);
        ASSERT_NE(AcquireInformers(), nullptr);
        N = Informers();
    }
    void TearDown() override
    {
        ReleaseInformers();
        // One release balances the one acquire in SetUp; a reference left over by a test would
        // show up here.
        EXPECT_EQ(Informers(), nullptr);
        SetTrayBackend(nullptr);
        uitest::UiTest::TearDown();
    }
    void Tick()
    {
        ASSERT_NE(SyncBlinker(), nullptr);
        // Events are not pumped here. Tests that look at bus messages call ProcessEvents
        // themselves.
        SyncBlinker()->BlinkTimerFired(SyncBlinker()->BlinkTimer());
    }
    TRecordingTrayBackend Fake;
    TInformers* N = nullptr;
};

TEST_F(TrayInformersTest, AddingTheSameNotificationTwiceKeepsOne)
{
    TBusProbe bus;
    EXPECT_TRUE(AddTrayNotification(5, kInformerMessages, 0, 0, ""));
    // Sender, kind and both ids are equal, so the list does not grow and the result is false. The
    // sender is still told its picture again, which is why two updates are expected below.
    EXPECT_FALSE(AddTrayNotification(5, kInformerMessages, 0, 0, ""));
    EXPECT_EQ(N->List().size(), 1u);
    uitest::ProcessEvents();
    const int picture = GetResImageIndex("IPM_INFORMERS", 1);
    ASSERT_GE(picture, 0);
    const std::vector<std::pair<WPARAM, LPARAM>> want = {{5, picture}, {5, picture}};
    EXPECT_EQ(bus.Updates, want);
    EXPECT_TRUE(N->SenderFlag());
}

TEST_F(TrayInformersTest, ToolTipShowsTheNewestUnderTheBaseHint)
{
    struct Add {
        int32_t sender;
        uint8_t kind;
        int32_t id1;
        const char* text;
    };
    struct Row {
        const char* name;
        const char* base;
        std::vector<Add> adds;
        const char* tip;  // UTF-8
        bool alert;
    };
    // The text is not part of a notification's identity. In the first row A2 has the same sender,
    // kind and ids as A, so it replaces A and becomes the newest, ahead of B. The line break
    // appears only when there is both a base hint and a text.
    const Row rows[] = {
        {"A, B, then A again", "base", {{0, 4, 1, "A"}, {0, 4, 2, "B"}, {0, 4, 1, "A2"}}, "base\r\nA2", true},
        {"missed call without text", "B", {{0, 3, 0, ""}}, "B\r\nВам звонили", true},
        {"no base hint", "", {{0, 7, 1, "Купить хлеб"}}, "Купить хлеб", true},
        {"unknown kind: text, no blinking", "B", {{0, 9, 0, ""}}, "B\r\nНовое событие", false},
        {"nothing pending", "B", {}, "B", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetTrayHint(W(r.base));
        for (const Add& a : r.adds)
            AddTrayNotification(a.sender, a.kind, a.id1, 0, W(a.text));
        EXPECT_EQ(N->Icon()->Hint(), W(r.tip));
        EXPECT_EQ(N->Icon()->AlertOn(), r.alert);
        EXPECT_EQ(N->Icon()->Blinker()->Active(), r.alert);
        // Empties the list for the next row. No row uses the registration kind, which clearing
        // would keep.
        ClearTrayNotifications();
        EXPECT_TRUE(N->List().empty());
    }
}

TEST_F(TrayInformersTest, KindTextsAndSenderNames)
{
    TBaseCatalog users(nullptr, 2);
    users.AddElement(7, W("Иванов"), 0, "");
    SetTrayUsersCatalog(&users);
    struct Row {
        uint8_t kind;
        int32_t sender;
        const char* text;
    };
    // For kind 0 the sender chooses the text: 0 gives the general one, 7 is found in the
    // catalogue, 8 is not and leaves the name empty after the trailing space. Kind 5 ignores its
    // sender.
    const Row rows[] = {
        {0, 0, "Есть новые сообщения"},
        {0, 7, "Сообщение от Иванов"},
        {0, 8, "Сообщение от "},
        {1, 0, "Есть новые сообщения по задачам"},
        {2, 0, "Получено сообщение регистрации"},
        {5, 3, "Истекло время напоминания"},
        {6, 0, "Истекло время напоминания в задаче"},
        {7, 0, "Истекло время напоминания в заметке"},
        {8, 0, "Новое событие"},
        {255, 0, "Новое событие"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.kind));
        EXPECT_EQ(TOneInformer::InformerKindText(r.kind, r.sender), W(r.text));
        // Kinds 0 to 7 have a picture; for others the index is negative.
        EXPECT_EQ(TOneInformer::InformerKindImage(r.kind) >= 0, r.kind <= 7);
    }
    // Detached while the local catalogue still exists. After that, sender 7 is treated like an
    // unknown one.
    SetTrayUsersCatalog(nullptr);
    EXPECT_EQ(TOneInformer::InformerKindText(0, 7), W("Сообщение от "));
}

TEST_F(TrayInformersTest, RemovingStopsTheBlinkingOnTheStatusPicture)
{
    TBusProbe bus;
    const int status = GetResImageIndex("IPM_INFORMERS", 0);
    SetTrayStatusImage(status);
    AddTrayNotification(0, kInformerMissedCall, 0, 0, "");
    AddTrayNotification(5, kInformerMessages, 0, 0, "");
    AddTrayNotification(5, kInformerReminder, 0, 0, W("Позвонить"));
    // The newest notification, the reminder, decides the alert picture, whatever came before it.
    const int alert = GetResImageIndex("BTN_ALARMS", 1);
    EXPECT_EQ(N->Icon()->AlertImage(), alert);
    EXPECT_EQ(N->Icon()->CurrentImageIndex(), alert);  // the alert half first

    // The ids must match too: Id1 is 1 here but 0 in the list. The result is the number of
    // notifications removed.
    EXPECT_EQ(RemoveTrayNotification(5, kInformerMessages, 1, 0), 0);  // matches nothing
    EXPECT_EQ(N->List().size(), 3u);
    // Drops the updates heard so far, so that the last one below comes from the removal.
    bus.Updates.clear();
    EXPECT_EQ(RemoveTrayNotification(5, kInformerReminder, 0, 0), 1);
    uitest::ProcessEvents();
    // The sender hears its newest remaining picture.
    ASSERT_FALSE(bus.Updates.empty());
    EXPECT_EQ(bus.Updates.back(), (std::pair<WPARAM, LPARAM>(5, GetResImageIndex("IPM_INFORMERS", 1))));
    EXPECT_EQ(RemoveTrayNotification(5, kInformerMessages, 0, 0), 1);
    uitest::ProcessEvents();
    // That was the last notification of sender 5, so it hears -1. The missed call without a sender
    // is still pending and keeps the icon alerting.
    EXPECT_EQ(bus.Updates.back(), (std::pair<WPARAM, LPARAM>(5, -1)));
    EXPECT_EQ(RemoveTrayNotification(0, kInformerMissedCall, 0, 0), 1);
    EXPECT_FALSE(N->Icon()->AlertOn());
    EXPECT_FALSE(N->Icon()->Blinker()->Active());
    // With the list empty the icon goes back to the status picture instead of staying on the alert
    // half.
    EXPECT_EQ(N->Icon()->CurrentImageIndex(), status);
    EXPECT_EQ(N->Icon()->CurrentPicture(), GetResImageList()->Image(status));
}

TEST_F(TrayInformersTest, DoubleClickOpensTheNewestOverTheBus)
{
    TBusProbe bus;
    TEventLog log;
    N->OnIconDblClickEmpty = TNotifyEvent(&log, &TEventLog::DblEmpty);
    // With nothing pending, a double click raises the empty event and sends no open request over
    // the bus.
    N->IconDblClick(N->Icon());
    EXPECT_EQ(log.Empty, 1);
    EXPECT_TRUE(bus.Opened.empty());

    struct Row {
        const char* name;
        LRESULT answer;
    };
    const Row rows[] = {{"answered", 1}, {"nobody answers", 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        bus.Answer = r.answer;
        bus.Opened.clear();
        AddTrayNotification(0, kInformerTaskMessages, 11, 12, "");
        AddTrayNotification(0, kInformerNotices, 40, 0, "");
        // The one added last is handed over. An answer of 0 is passed on as 0, yet the
        // notification is not put back.
        EXPECT_EQ(N->Open(0), int(r.answer));
        ASSERT_EQ(bus.Opened.size(), 1u);
        EXPECT_EQ(bus.Opened[0].Kind, kInformerNotices);
        EXPECT_EQ(bus.Opened[0].Id1, 40);
        ASSERT_EQ(N->List().size(), 1u);  // taken out either way
        EXPECT_EQ(N->List()[0]->Kind, kInformerTaskMessages);
        // Removes the older one, so that the next row starts with an empty list.
        RemoveTrayNotification(0, kInformerTaskMessages, 11, 12);
    }
    // Still 1 from the double click at the start: Open had something to hand over in both rows.
    EXPECT_EQ(log.Empty, 1);
}

TEST_F(TrayInformersTest, ClearKeepsRegistrationMessages)
{
    // Adds one of each kind from 0 to 7, with the kind also used as Id1.
    for (uint8_t kind = 0; kind <= 7; ++kind)
        AddTrayNotification(0, kind, kind, 0, "");
    ClearTrayNotifications();
    ASSERT_EQ(N->List().size(), 1u);
    EXPECT_EQ(N->List()[0]->Kind, kInformerRegistration);
    // The tool tip is rebuilt from what is left; no base hint was set, so the text stands alone.
    EXPECT_EQ(N->Icon()->Hint(), W("Получено сообщение регистрации"));
}

TEST_F(TrayInformersTest, BlinksAlertAndStatusAndTellsTheSenders)
{
    TEventLog log;
    N->OnSenderBlink = TEvent<TObject*, bool>(&log, &TEventLog::SenderBlink);
    const int status = GetResImageIndex("IPM_INFORMERS", 0);
    SetTrayStatusImage(status);
    AddTrayNotification(0, kInformerMissedCall, 0, 0, "");  // no sender
    const int alert = GetResImageIndex("IPM_INFORMERS", 2);
    // Two ticks make one full alert and status cycle, so the loop below starts with the alert half
    // again.
    Tick();
    Tick();
    // A notification with sender 0 blinks the icon but raises no sender event.
    EXPECT_TRUE(log.SenderBlinks.empty());
    AddTrayNotification(9, kInformerMessages, 0, 0, "");
    const int senderAlert = GetResImageIndex("IPM_INFORMERS", 1);
    std::vector<int> shown;
    for (int i = 0; i < 4; ++i) {
        Tick();
        shown.push_back(N->Icon()->CurrentImageIndex());
        EXPECT_EQ(N->Icon()->CurrentPicture(), GetResImageList()->Image(shown.back()));
    }
    // The alert picture goes with phase true and the status picture with false, so the icon and
    // the senders change together.
    EXPECT_EQ(shown, (std::vector<int>{senderAlert, status, senderAlert, status}));
    EXPECT_EQ(log.SenderBlinks, (std::vector<bool>{true, false, true, false}));
    RemoveTrayNotification(9, kInformerMessages, 0, 0);
    EXPECT_EQ(N->Icon()->AlertImage(), alert);
    Tick();
    // The icon goes on blinking for the missed call, but no notification with a sender is left, so
    // the count stays at the four from the loop.
    EXPECT_EQ(log.SenderBlinks.size(), 4u);

    // What the tray shows now, for review: the picture and the tool tip.
    SetTrayHint(W("Иванов Пётр — в сети"));
    AddTrayNotification(0, kInformerReminder, 0, 0, W("Позвонить в бухгалтерию до 17:00"));
    QWidget balloon;
    balloon.setStyleSheet("background: #ffffe1; border: 1px solid #767676;");
    auto* layout = new QHBoxLayout(&balloon);
    auto* picture = new QLabel;
    picture->setPixmap(QPixmap::fromImage(N->Icon()->CurrentPicture()).scaled(32, 32));
    auto* text = new QLabel(ToQString(N->Icon()->Hint()));
    // The layout belongs to the balloon, so adding the labels makes them its children and they are
    // deleted with it.
    layout->addWidget(picture);
    layout->addWidget(text);
    balloon.adjustSize();
    uitest::SaveScreenshot(balloon.grab().toImage(), "tray_notification_tip");
    // The base hint and the newest text. The missed call is still pending but adds no third line.
    EXPECT_EQ(text->text().split('\n').size(), 2);
}

TEST_F(TrayInformersTest, BalloonsThroughTheTrayOrWithoutIt)
{
    EXPECT_TRUE(ShowTrayBalloon(W("Ошибка"), W("Нет связи с сервером"), true, 10, nullptr));
    auto calls = Fake.Calls();
    ASSERT_FALSE(calls.empty());
    // The true argument marks the balloon as an error and selects this icon flag.
    EXPECT_EQ(calls.back().Data.InfoFlags, NIIF_ERROR);
    EXPECT_EQ(calls.back().Data.BalloonText, W("Нет связи с сервером"));
    EXPECT_TRUE(HideTrayBalloon());

    // No tray and no session bus: nothing reaches the tray, the log gets it.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kyv-test-bus", 1);
    // Local to this test, so the fixture's backend has to be put back before it goes out of scope.
    TNoTrayBackend none;
    SetTrayBackend(&none);
    // An ordinary balloon has no fallback dialog, so false tells the caller that it was not shown.
    EXPECT_FALSE(ShowTrayBalloon(W("Сообщение"), W("текст"), false, 5, nullptr));
    for (const auto& c : none.Calls())
        EXPECT_FALSE(c.Data.Flags & NIF_INFO);

    // An error balloon without a tray still reaches the user: a message
    // under the balloon's title with its text, once the caller returned.
    uitest::MessageDialogCatcher dialog("tray_error_without_tray");
    EXPECT_TRUE(ShowTrayBalloon(W("Тивокс"), W("Адрес технической поддержки не задан или неверен."), true, 10,
                                nullptr));
    EXPECT_FALSE(dialog.Seen()) << "the message waits for the caller to return";
    // Waiting runs the event loop, which lets the postponed message open; the limit is 20 seconds.
    EXPECT_TRUE(uitest::WaitFor([&] { return dialog.Seen(); }, 20000));
    EXPECT_EQ(dialog.Caption, W("Тивокс"));
    EXPECT_EQ(dialog.Message, W("Адрес технической поддержки не задан или неверен."));
    for (const auto& c : none.Calls())
        EXPECT_FALSE(c.Data.Flags & NIF_INFO);
    // TearDown releases the notifier after this function has returned, and by then the local
    // backend is gone.
    SetTrayBackend(&Fake);
}

// A plain TEST, because the fixture would acquire a notifier in SetUp.
TEST(TrayInformersAbsent, CallsWithoutNotifierDoNothing)
{
    uitest::App();
    ASSERT_EQ(Informers(), nullptr);
    EXPECT_FALSE(AddTrayNotification(1, 0, 0, 0, ""));
    // -1 means that there is no notifier, as opposed to 0 for a notifier that found no match.
    EXPECT_EQ(RemoveTrayNotification(1, 0, 0, 0), -1);
    EXPECT_FALSE(ShowTrayBalloon("t", "x", false, 1, nullptr));
    EXPECT_FALSE(HideTrayBalloon());
    SetTrayHint("x");
    ClearTrayNotifications();
    RefreshTrayIcon();
    // A release without an acquire must leave the notifier absent and not upset the count.
    ReleaseInformers();
    EXPECT_EQ(Informers(), nullptr);
}

}  // namespace
