// The call history on a real history database made from the client's
// script and a catalogue model with phone contacts: call ids, the rows
// written for calls (SIP texts bound as they came), the marks of deletion
// and clearing, binding to contacts, recent numbers, and the list with
// every status text, its pictures and its menu.
#include "phone/ui/HistoryCalls.h"

#include <gtest/gtest.h>
#include <QAbstractItemModel>
#include "platform/vtree/VTQt.h"
#include "phone/ui/PhoneWindow.h"

#include <QMenu>
#include <QPainter>

#include "IPM/messages/SyncCallHistory.h"
#include "IPM/messages/tests/history_db.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/PhoneContacts.h"
#include "controls/ExVSTree.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/tests/temp_dir.h"
#include "platform/ui/menus.h"
#include "platform/ui/tests/ui_harness.h"

namespace {

// The tables and catalogue hold cp1251 text while this source is UTF-8, so Cyrillic literals go in
// through W, and values read back pass through U before they are compared with a literal.
std::string W(const char* utf8) { return utf8_to_cp1251(utf8); }
std::string U(const std::string& cp) { return cp1251_to_utf8(cp); }

// 2026-03-10 12:00:05 local wall time, as Unix seconds of local time.
constexpr int64_t kNow = 1773144005;

class HistoryCallsTest : public uitest::UiTest {
protected:
    // Being declared first also means it is destroyed last, after the objects that work on the
    // database it opened.
    THistoryDb h;  // first: it names the script folder
    TTempDir tmp{"history-calls"};
    std::unique_ptr<TBaseCatalogClient> model;
    // Owned by the model: the pointer is dead once the model has been reset.
    TPhoneCntCatalog* contacts = nullptr;
    TADOSimpleBridge* db = nullptr;
    std::unique_ptr<THistoryCalls> calls;

    void SetUp() override
    {
        UiTest::SetUp();
        // Fixes the time at kNow, so that ids derived from the clock and day words such as
        // "Сегодня" come out the same on any day the tests run.
        SetClockForTests(nullptr, [] { return static_cast<double>(UnixToDateTime(kNow)); });
        db = h.Open();
        model = std::make_unique<TBaseCatalogClient>(nullptr);
        model->SetDataFolder(tmp.dir.string());
        ASSERT_TRUE(model->Bridge()->Connect()) << model->Bridge()->LastError();
        contacts = dynamic_cast<TPhoneCntCatalog*>(model->GetCatalog(kCatPhoneContacts));
        ASSERT_NE(contacts, nullptr);
        calls = std::make_unique<THistoryCalls>();
        calls->SetDatabase(db);
    }
    void TearDown() override
    {
        // Goes before the model, so the history object never outlives the catalogue it looks
        // contacts up in.
        calls.reset();
        model.reset();
        SetClockForTests(nullptr, nullptr);
        UiTest::TearDown();
    }
    // Adds a contact with a single number to the live catalogue. The name goes both into the
    // element and into its XML, and it must already be cp1251, so callers wrap Cyrillic names in
    // W.
    TPhoneCntElement* Contact(int id, const std::string& name, const std::string& number)
    {
        auto* c = dynamic_cast<TPhoneCntElement*>(contacts->AddElement(id, name, 0, ""));
        TPhoneNumbers list;
        list.Add(number, 3);
        c->SetXml(PhoneContactToXml(name, "", "", list, 3));
        return c;
    }
    // Writes a row straight into the table, past AddCall, so a test can choose the id, sync state
    // and binding itself. The statement names no columns: the eleven bound values and the closing
    // 0 must follow the table's column order. In these tests sync 1 is a new row not sent yet, 2 a
    // deleted one and 3 a cleared one.
    void Row(int64_t id, int out, int status, int64_t date, int duration, const std::string& name,
             const std::string& number, int sync = 0, int elId = 0, int catId = 0)
    {
        db->ExecSQL("INSERT INTO SIPCALLS VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)",
                    {localdb::TDbValue(id), elId, catId, out, status, localdb::TDbValue(date), duration, name,
                     number, PhoneTail7(number), sync});
    }
    // Gives one value, that of the first row when the query yields several, so such queries need
    // an ORDER BY to be predictable.
    std::string Col(const std::string& sql) { return h.Value(sql); }
};

// The next id is the larger of last + 1 and the seconds since kCallIdEpoch. With last 500 and 100
// seconds passed, 501 beats 100; with last 100 and 200 seconds passed, 200 beats 101. Ids
// therefore rise even if the clock does not.
TEST(CallHistoryTexts, NextCallId)
{
    struct Case {
        int64_t last, now, want;
    } cases[] = {
        {0, kCallIdEpoch + 100, 100},          // the first call: seconds since the epoch
        {100, kCallIdEpoch + 100, 101},        // the same second: one above the last
        {101, kCallIdEpoch + 100, 102},
        {500, kCallIdEpoch + 100, 501},        // a clock set back: still rising
        {100, kCallIdEpoch + 200, 200},        // later: the time again
        {5, 7, 7},                             // before the epoch the time is taken whole
    };
    for (const Case& c : cases) EXPECT_EQ(NextCallIdAfter(c.last, c.now), c.want) << c.last << " " << c.now;
}

// A positive duration wins over the status: an outgoing 486 with 59 seconds shows "00:59". With
// zero or a negative duration the status and direction choose the word, so 486 is "Занят" outgoing
// but "Отказ" incoming. Hours appear only from 3600 seconds: 3725 = 1 h + 2 min + 5 s gives
// "01:02:05".
TEST(CallHistoryTexts, DurationAndStatusTexts)
{
    struct Case {
        bool out;
        int status;
        int64_t duration;
        const char* want;
    } cases[] = {
        {true, -10, 0, "Отмена"},    {true, 404, 0, "Не в сети"}, {true, 408, 0, "Timeout"},
        {true, 486, 0, "Занят"},     {true, 487, 0, "Занят"},     {true, 500, 0, ""},
        {true, 0, 0, ""},            {false, 486, 0, "Отказ"},    {false, 603, 0, "Отказ"},
        {false, 0, 0, "Упущен"},     {false, 0, 65, "01:05"},     {true, 486, 59, "00:59"},
        {true, 0, 3600, "01:00:00"}, {false, 0, 3725, "01:02:05"}, {true, 404, -3, "Не в сети"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U(CallDurationText(c.out, c.status, c.duration)), c.want)
            << c.out << " " << c.status << " " << c.duration;
}

// The number runs from after "sip:" to the first ";" or "@"; text without a scheme is taken as it
// is. Line breaks inside it are dropped and the rest joined, and the result is cut to 255
// characters.
TEST(CallHistoryTexts, NumbersAndNamesFromSipAddresses)
{
    struct Case {
        std::string address, want;
    } cases[] = {
        {"\"Иван\" <sip:1234@pbx.local>", "1234"},
        {"<sip:200;user=phone@pbx>", "200"},
        {"sip:+74951234567@host", "+74951234567"},
        {"89161234567", "89161234567"},
        {"sip:12\r\n34@host", "1234"},
        {"sip:" + std::string(400, '7') + "@h", std::string(255, '7')},
    };
    for (const Case& c : cases) EXPECT_EQ(CallNumberOfAddress(c.address), c.want) << c.address;
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows:
    // "\x01c" would be the single character 0x1C, and the letter c would be lost.
    EXPECT_EQ(PlainSipText(std::string("a\tb\x01" "c")), "abc");
    EXPECT_EQ(PlainSipText(std::string(300, 'x')).size(), 255u);
}

TEST_F(HistoryCallsTest, CallsOfOneSecondGetRisingIds)
{
    const int64_t base = kNow - kCallIdEpoch;
    // Never handed to the history object, yet it counts its changes, so it has to exist before the
    // calls are added.
    TSyncCallHistory sync;
    // The later time comes first and the earlier second; their difference, here 10 seconds, is
    // stored as the duration.
    for (int i = 0; i < 3; ++i) calls->AddCall("sip:300@pbx", 0, kNow, kNow - 10, true, nullptr);
    EXPECT_EQ(Col("SELECT GROUP_CONCAT(SC_ID) FROM (SELECT SC_ID FROM SIPCALLS ORDER BY SC_ID)"),
              std::to_string(base) + "," + std::to_string(base + 1) + "," + std::to_string(base + 2));
    EXPECT_EQ(sync.ChangeCount(), 3) << "every call schedules the synchronisation";
    // Sync state 1 marks a row the server has not received yet; the rest is send state 0, duration
    // 10 and the outgoing flag 1.
    EXPECT_EQ(Col("SELECT SC_SYNCSTATE || ':' || SC_SENDSTATE || ':' || SC_DURATION || ':' || SC_OUT1 "
                  "FROM SIPCALLS WHERE SC_ID=" + std::to_string(base)),
              "1:0:10:1");
    // A new history over the same file goes on above the largest id.
    THistoryCalls again;
    // The last id is read from the table. The clock still stands at kNow, so the next id comes
    // from last + 1 and not from the time.
    again.SetDatabase(db);
    EXPECT_EQ(again.LastId(), base + 2);
    EXPECT_EQ(again.NextCallId(), base + 3);
}

TEST_F(HistoryCallsTest, SipTextsAreStoredAsTheyCame)
{
    // A display name and numbers that would be SQL or column names if they
    // were pasted into the statement.
    const std::string name = "Bob'); DELETE FROM SIPCALLS; --";
    calls->AddCall("\"" + name + "\" <sip:SC_NUMBER@pbx>", 486, kNow, kNow, false, nullptr);
    calls->AddCall("\"x\" <sip:SC_NAME@pbx>", 0, kNow, kNow, false, nullptr);
    // Two rows left show that the DELETE in the display name was kept as text and not run.
    EXPECT_EQ(h.Count("SIPCALLS"), 2);
    EXPECT_EQ(Col("SELECT SC_NUMBER FROM SIPCALLS ORDER BY SC_ID"), "SC_NUMBER");
    EXPECT_EQ(Col("SELECT SC_NAME FROM SIPCALLS ORDER BY SC_ID"), "Bob'); DELETE FROM SIPCALLS; --");
    // SC_NUMBER7 holds the tail of the number, seven characters long; "SC_NAME" has exactly seven,
    // so it is stored whole.
    EXPECT_EQ(Col("SELECT SC_NUMBER7 FROM SIPCALLS WHERE SC_NUMBER='SC_NAME'"), "SC_NAME");
    // A call that came with its element keeps no name of its own.
    TPhoneCntElement* friendContact = Contact(7, W("Друг"), "74991112233");
    calls->AddCall("\"Other\" <sip:74991112233@pbx>", 0, kNow, kNow - 5, true, friendContact);
    // Element 7 of catalogue 24, then an empty name: "Other" from the address is dropped, since
    // the list takes the name from the bound element.
    EXPECT_EQ(Col("SELECT SC_ELID || ':' || SC_CATID || ':' || SC_NAME FROM SIPCALLS WHERE SC_OUT1=1"), "7:24:");
    // Without an element the number's contact is found by the address.
    calls->AddCall("<sip:74991112233@pbx>", 0, kNow, kNow - 5, false, nullptr);
    // Both calls count here: the outgoing one given its element and the incoming one matched by
    // number.
    EXPECT_EQ(h.Count("SIPCALLS WHERE SC_ELID=7 AND SC_CATID=24"), 2);
}

TEST_F(HistoryCallsTest, NothingWrittenWithoutDatabaseOrPhoneBook)
{
    // Never given a database: AddCall must still return a usable id without touching a table.
    THistoryCalls closed;
    EXPECT_GT(closed.AddCall("sip:1@h", 0, kNow, kNow, true, nullptr), 0) << "an id is still taken";
    // From here the history has a database but no contacts to look in, and in that state AddCall
    // leaves the table untouched.
    model.reset();  // the phone-contacts catalogue goes with the model
    EXPECT_EQ(PhoneContactsCatalog(), nullptr);
    calls->AddCall("sip:1@h", 0, kNow, kNow, true, nullptr);
    EXPECT_EQ(h.Count("SIPCALLS"), 0);
}

TEST_F(HistoryCallsTest, BindingToContactsChangesEveryRowOfTheNumber)
{
    Row(10, 0, 0, kNow - 100, 0, "caller", "74991112233");
    Row(11, 1, 0, kNow - 90, 30, "", "74991112233", 1);
    Row(12, 0, 0, kNow - 80, 0, "", "555");
    Row(13, 1, 0, kNow - 70, 0, "", "89161234567", 0, 99, 2);  // bound already
    Contact(7, W("O'Neil \"Большой\""), "74991112233");
    Contact(8, W("Другой"), "89161234567");
    // The result counts rows, not contacts: rows 10 and 11 share one number and make 2. Row 13
    // matches the second contact but is already bound, so it is passed over.
    EXPECT_EQ(calls->BindNumbersToContacts(), 2);
    // Sync states stay 0 and 1, so binding does not mark a row as changed for the server. Row 12
    // has no contact and row 13 keeps its old 99/2.
    EXPECT_EQ(Col("SELECT GROUP_CONCAT(SC_ID || '=' || SC_ELID || '/' || SC_CATID || '/' || SC_SYNCSTATE) FROM "
                  "(SELECT * FROM SIPCALLS ORDER BY SC_ID)"),
              "10=7/24/0,11=7/24/1,12=0/0/0,13=99/2/0");
    // The contact's name is copied into the row, and its quotes of both kinds must arrive
    // unchanged.
    EXPECT_EQ(U(Col("SELECT SC_NAME FROM SIPCALLS WHERE SC_ID=11")), "O'Neil \"Большой\"");
    EXPECT_EQ(calls->BindNumbersToContacts(), 0) << "nothing left to bind";
}

TEST_F(HistoryCallsTest, RecentNumbers)
{
    Row(1, 1, 0, kNow - 50, 0, "", "100");
    Row(2, 1, 0, kNow - 40, 0, "", "200", 0, 5, 2);
    Row(3, 1, 0, kNow - 30, 0, "", "100");  // the same number again
    Row(4, 1, 0, kNow - 20, 0, "", "300", 2);  // deleted here
    Row(5, 1, 0, kNow - 10, 0, "", "400", 3);  // cleared here
    Row(6, 1, 0, kNow - 5, 0, "", "");
    std::vector<std::string> texts;
    for (const TRecentCall& r : RecentCallNumbers(db)) texts.push_back(r.Text());
    // Each text is catalogue:element;number, newest call first. Row 3 puts 100 ahead of 200, and
    // the older row 1 adds no second 100. Rows marked 2 or 3 and the row with an empty number are
    // left out.
    EXPECT_EQ(texts, (std::vector<std::string>{"0:0;100", "2:5;200"}));
    ASSERT_EQ(RecentCallNumbers(db, 1).size(), 1u);
    EXPECT_TRUE(RecentCallNumbers(nullptr).empty());
}

// Adds a form with a tree attached to the history object, for tests that look at what the user
// sees.
class HistoryListTest : public HistoryCallsTest {
protected:
    TForm* form = nullptr;
    TExVSTree* list = nullptr;

    void SetUp() override
    {
        HistoryCallsTest::SetUp();
        form = new TForm();
        form->SetCaption(W("История звонков"));
        form->SetBounds(0, 0, 640, 320);
        list = new TExVSTree(form);
        list->SetParent(form);
        list->SetAlign(alClient);
        // The columns are set up before the tree is handed over, so the history object gets a list
        // that can already show its cells.
        THistoryCalls::SetupColumns(list);
        calls->SetTree(list);
    }
    void TearDown() override
    {
        // The history object still refers to the tree, so it is switched off before the form takes
        // the tree away; only then does the base class release it.
        calls->SetActive(false);
        delete form;
        HistoryCallsTest::TearDown();
    }
    // Finds a top-level row by its position from the top, and gives null when there is no such
    // row.
    PVirtualNode Node(int index)
    {
        for (PVirtualNode n = list->GetFirst(); n; n = list->GetNextSibling(n))
            if (static_cast<int>(n->Index) == index) return n;
        return nullptr;
    }
    std::string Cell(int index, int column) { return U(list->Text(Node(index), column)); }
};

TEST_F(HistoryListTest, EveryStatusTextPictureAndMenu)
{
    Contact(7, W("Петров Иван"), "74991112233");
    // Rows are written oldest first with ids 100 to 107 and shown newest first, so list row i
    // holds id 107 - i.
    int64_t id = 100;
    const int64_t yesterday = kNow - 86400;
    Row(id++, 0, 0, yesterday, 0, W("Сидоров"), "89161234567");   // Упущен
    Row(id++, 0, 486, kNow - 900, 0, "", "205");                  // Отказ
    Row(id++, 1, -10, kNow - 800, 0, "", "206");                  // Отмена
    Row(id++, 1, 404, kNow - 700, 0, "", "207");                  // Не в сети
    Row(id++, 1, 408, kNow - 600, 0, "", "208");                  // Timeout
    Row(id++, 1, 486, kNow - 500, 0, "", "209");                  // Занят
    // The stored name is empty; the list has to fetch it from contact 7 through the binding.
    Row(id++, 1, 0, kNow - 400, 125, "", "74991112233", 0, 7, 24);  // talked out
    Row(id++, 0, 0, kNow - 300, 3725, W("Кузнецова"), "210");       // talked in
    calls->SetActive(true);
    form->Show();
    ASSERT_EQ(list->RootNodeCount(), 8u);
    EXPECT_EQ(list->Header()->Columns()->Items(1)->Left(), 0) << "the blank column takes no room";
    // Newest first.
    EXPECT_EQ(Cell(0, hcColDuration), "01:02:05");
    EXPECT_EQ(Cell(0, hcColName), "Кузнецова");
    EXPECT_EQ(Cell(1, hcColName), "Петров Иван") << "the element's name over the stored one";
    EXPECT_EQ(Cell(1, hcColDuration), "02:05");
    // The six calls without talk, in the reverse of the order they were written.
    const char* statuses[] = {"Занят", "Timeout", "Не в сети", "Отмена", "Отказ", "Упущен"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Cell(2 + i, hcColDuration), statuses[i]) << i;
    EXPECT_EQ(Cell(2, hcColDate), "Сегодня");
    // One day before kNow is 9 March 2026 at 12:00:05; the time column leaves out the seconds.
    EXPECT_EQ(Cell(7, hcColDate), "09.03.26");
    EXPECT_EQ(Cell(7, hcColTime), "12:00");
    EXPECT_EQ(Cell(2, hcColNumber), "209");
    // The image column has no text of its own; its picture comes through OnGetImageIndex below.
    EXPECT_EQ(Cell(2, hcColImage), "");
    // Pictures: incoming or outgoing, talked or not.
    const int base = GetResImageIndex("PHONE_TUBES", 0);
    ASSERT_GE(base, 0);
    // Gives the picture's offset within PHONE_TUBES. The index starts at -1, so a handler that
    // sets nothing yields a negative offset and matches none of the expected ones.
    auto image = [&](int index) {
        bool ghosted = false;
        int i = -1;
        calls->OnGetImageIndex(list, Node(index), ikNormal, hcColImage, ghosted, i);
        return i - base;
    };
    // Offsets: 2 incoming without talk, 3 incoming with talk, 4 outgoing with talk, 5 outgoing
    // without talk.
    EXPECT_EQ(image(0), 3);
    EXPECT_EQ(image(1), 4);
    EXPECT_EQ(image(2), 5);
    EXPECT_EQ(image(7), 2);
    // Focusing a row makes it the current one and offers it to the chooser.
    std::string offered;
    struct Sink {
        std::string* out;
        void Chosen(THistoryCalls*, const std::string& n, TBaseElement*) { *out = n; }
    } sink{&offered};
    // Hooked up before the focus moves, because the focus change itself fires the event.
    calls->OnRowChosen = decltype(calls->OnRowChosen)(&sink, &Sink::Chosen);
    list->SetFocusedNode(Node(1));
    EXPECT_EQ(calls->CallId(), 106);
    EXPECT_EQ(calls->ElementId(), 7);
    ASSERT_NE(calls->Element(), nullptr);
    EXPECT_EQ(offered, "74991112233");
    // A double-click on the name opens the directory; on any other column
    // it calls the row.
    struct Calls {
        std::string called;
        TBaseElement* opened = nullptr;
        void Call(THistoryCalls*, const std::string& n, TBaseElement*) { called = n; }
        void Open(THistoryCalls*, TBaseElement* e) { opened = e; }
    } acts;
    calls->OnCallRow = decltype(calls->OnCallRow)(&acts, &Calls::Call);
    calls->OnOpenDirectory = decltype(calls->OnOpenDirectory)(&acts, &Calls::Open);
    // Only the column is passed; the row acted on is the current one, set by the focus above.
    calls->OnColumnDblClick(hcColName);
    EXPECT_EQ(acts.opened, calls->Element());
    EXPECT_EQ(acts.called, "");
    calls->OnColumnDblClick(hcColNumber);
    EXPECT_EQ(acts.called, "74991112233");
    list->SetSelected(Node(1), true);
    uitest::ProcessEvents(50);
    uitest::SaveScreenshot(uitest::Render(form), "phone_history_statuses");

    // The menu of the list, opened over the focused row.
    TPopupMenu* menu = calls->MakeMenu(form);
    QImage shot;
    bool enabled[4] = {};
    // Popup returns only when the menu closes, so the check has to be queued beforehand and run
    // while the menu is open. It must end by closing the menu, or the test would hang. A failed
    // assertion in here leaves only the lambda, which is why the empty shot is checked again after
    // Popup.
    QTimer::singleShot(50, [&] {
        QMenu* m = menu->OpenMenu();
        ASSERT_NE(m, nullptr);
        shot = m->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const char* names[] = {"miHistCall", "miDelSelected", "miClearHistory", "miCreateContact"};
        for (int i = 0; i < 4; ++i) enabled[i] = menu->FindItemByName(names[i])->Enabled();
        m->close();
    });
    menu->Popup(100, 100);
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(enabled[0] && enabled[1] && enabled[2]);
    // Joins list and menu in one picture: the menu stands 10 pixels right of the form and 60 down,
    // and the size allows for both offsets.
    QImage both(form->Width() + shot.width() + 10, std::max(form->Height(), shot.height() + 60),
                QImage::Format_RGB32);
    both.fill(Qt::white);
    {
        QPainter p(&both);
        p.drawImage(0, 0, uitest::Render(form));
        p.drawImage(form->Width() + 10, 60, shot);
    }
    uitest::SaveScreenshot(both, "phone_history_menu");
}

TEST_F(HistoryListTest, DeleteAndClearAreMarksHiddenAtOnce)
{
    Row(1, 1, 0, kNow - 50, 10, "", "100");
    Row(2, 1, 0, kNow - 40, 10, "", "200", 1);   // new, not sent yet
    Row(3, 1, 0, kNow - 30, 10, "", "300", 2);   // deleted, waiting for the server
    Row(4, 1, 0, kNow - 20, 10, "", "400");
    calls->SetActive(true);
    // Row 3 is already marked as deleted, so it is in the table but not in the list.
    ASSERT_EQ(list->RootNodeCount(), 3u);  // 4, 2, 1
    list->SetFocusedNode(Node(0));
    ASSERT_EQ(calls->CallId(), 4);
    calls->DeleteSelected();
    // Deleting only sets the mark; the row stays in the table so that the server can still be
    // told.
    EXPECT_EQ(Col("SELECT SC_SYNCSTATE FROM SIPCALLS WHERE SC_ID=4"), "2");
    EXPECT_EQ(list->RootNodeCount(), 2u);
    EXPECT_EQ(Cell(0, hcColNumber), "200");
    ASSERT_NE(list->FocusedNode(), nullptr) << "the next row takes the focus";
    // The list was rebuilt from two rows, and the focus stays at position 0, which is now call 2.
    EXPECT_EQ(list->FocusedNode()->Index, 0u);
    std::vector<std::string> recent;
    // Recent numbers are read from the table and not from the list, so the marks must be respected
    // there as well.
    for (const TRecentCall& r : RecentCallNumbers(db)) recent.push_back(r.Number);
    EXPECT_EQ(recent, (std::vector<std::string>{"200", "100"}));

    calls->ClearHistory();
    // Rows 3 and 4 were at 2 and row 2 at 1; clearing overwrites these states too.
    EXPECT_EQ(h.Count("SIPCALLS WHERE SC_SYNCSTATE=3"), 4) << "every row, whatever its state";
    EXPECT_EQ(list->RootNodeCount(), 0u);
    EXPECT_EQ(U(list->EmptyText()), "Нет записей в истории звонков");
    EXPECT_TRUE(RecentCallNumbers(db).empty());
    // -1 stands for no current call, which is what an empty list must leave behind.
    EXPECT_EQ(calls->CallId(), -1);
    form->Show();
    uitest::ProcessEvents(50);
    uitest::SaveScreenshot(uitest::Render(form), "phone_history_empty");
}

TEST_F(HistoryListTest, EveryCaptionIsWholeAtThePhoneWindowsDefaultWidth)
{
    // The list as wide as in the phone window at its default size, with
    // long names and a long status: the sized columns shrink, yet no
    // header caption is cut.
    form->SetClientWidth(TFormKYVSIPPhone::kDesignWidth);
    int64_t id = 300;
    Row(id++, 0, 0, kNow - 900, 0, W("Константинопольский Александр Владиславович"), "+7 (495) 123-45-67 доб. 1234");
    Row(id++, 1, 408, kNow - 600, 0, "", "208");
    Row(id++, 0, 0, kNow - 300, 3725, W("Кузнецова"), "210");
    calls->SetActive(true);
    form->Show();
    uitest::ProcessEvents(50);
    QAbstractItemModel* model = list->View()->model();
    auto* columns = list->Header()->Columns();
    int shown = 0;
    for (int i = 0; i < columns->Count(); ++i) {
        TVirtualTreeColumn* c = columns->Items(i);
        // Hidden columns and those without a caption have nothing that could be cut.
        if (!c->Visible() || c->Text().empty()) continue;
        SCOPED_TRACE(U(c->Text()));
        ++shown;
        EXPECT_GE(c->Width(), list->HeaderCaptionWidth(i));
        // The header's model is asked as well, since a caption shortened for display would differ
        // from the column's own text even if the width looked right.
        EXPECT_EQ(model->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), U(c->Text()))
            << "the header shows the caption whole";
    }
    // Guards the loop: if it skipped too many columns, its checks would pass without testing them.
    EXPECT_EQ(shown, 6);
    // One pixel of slack is allowed; beyond that the columns would run wider than the list.
    EXPECT_LE(columns->TotalWidth(), list->ClientWidth() + 1) << "the sized columns share what is left";
    uitest::SaveScreenshot(uitest::Render(form), "phone_history_default_width");
}

TEST_F(HistoryListTest, NewCallShowsAtTheTopOfAShownList)
{
    calls->SetActive(true);
    EXPECT_EQ(list->RootNodeCount(), 0u);
    // No reload is asked for: with the list active, AddCall itself must bring the new row in.
    calls->AddCall("\"Ann\" <sip:777@pbx>", 0, kNow, kNow, false, nullptr);
    ASSERT_EQ(list->RootNodeCount(), 1u);
    EXPECT_EQ(Cell(0, hcColName), "Ann");
    // Equal start and end times give no duration, so an incoming call with status 0 counts as
    // missed.
    EXPECT_EQ(Cell(0, hcColDuration), "Упущен");
    // The notice for an empty history has to go once a row is there.
    EXPECT_EQ(list->EmptyText(), "");
}

}  // namespace
