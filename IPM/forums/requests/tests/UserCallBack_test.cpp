// The request window over a real history database, a catalogue with skins
// and the worker thread: requests pushed in turn are shown oldest first,
// answered with a button's status, dismissed, withdrawn; a status from
// another user changes nothing; the own echo is skipped once; a request of
// the future waits; one whose skin is missing waits for the skin. Also the
// window's place and the "showucblist" view, with screenshots.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <memory>
#include <string>

#include "IPM/forums/requests/tests/request_records.h"
#include "IPM/forums/requests/KYVUserCallBack.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "SDK/StrFunctions.h"
#include "catalogue/tests/model_fixture.h"
#include "platform/core/cp1251.h"
#include "platform/core/tests/temp_dir.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/tests/ui_harness.h"
#include "richformat/HtmlView.h"
#include "richformat/LogForm.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"

namespace {

using namespace ucbtest;

// Runs the whole path of a request inside one process: a job goes to ProcessMessage, the worker
// thread applies it to the store, and back on this thread the window for the oldest showable
// request is opened. Buttons, closing and later records then change the row and move on to the
// next request. The client never goes online, so answers stop at the state of waiting to be sent.
// The clock and the message numbers belong to the fixture, which lets a test reach a start time or
// repeat a number at will.
constexpr uint32_t kOwn = 1002;
constexpr uint32_t kService = 1001;
constexpr uint32_t kOther = 1003;
// (50 << 8) | 9 is 12809; the store keeps the rows under the upper part, 50.
constexpr uint32_t kType = (50 << 8) | 9;

const bool kScripts = [] {
    SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql/");
    return true;
}();

// The document type is the name a request gives as its skin. q comes from the request, while title
// and comment have defaults in the edit section. The captions are in code page 1251, so tests look
// for them through W(). The second button has no status on purpose.
const char* const kSkin =
    "<KYV_DE_DOCUMENT_TYPE>ucb.vote</KYV_DE_DOCUMENT_TYPE>"
    "<p><b>__title__</b></p><p>__q__</p><p><small>__DATEADD__</small></p>"
    "<p><input type=text name=comment value=\"__comment__\" width=200></p>"
    "<p><input type=button name=yes value=\"\xc4\xe0\" status=2> <input type=button name=no value=\"\xcd\xe5\xf2\"></p>"
    "<edit v><initvalues><title>\xc7\xe0\xef\xf0\xee\xf1</title><comment></comment></initvalues></edit>";





// Wires the callback object to a catalogue, a history database and a session object. The tests
// reach it through Push, Press and Row.
class UserCallBackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application object has to exist before anything creates a widget.
        uitest::App();
        (void)kScripts;
        ASSERT_TRUE(Model.Connected);
        Model.Client.GetOrCreateCatalog(14);
        Model.AddBoth(14, 1, "vote", kSkin);
        Db = std::make_unique<TADOSimpleBridge>(Dir.File("history.mdb"));
        Db->ScriptResource = "SQL_HISTORY";
        ASSERT_TRUE(Db->Connect()) << Db->LastError();
        Client = new TOnlineClient(nullptr);
        Client->SetUser(kOwn, std::string(16, '\x01'));
        Cb = std::make_unique<TKYVUserCallBack>(nullptr);
        Cb->SetOnlineClient(Client);
        // Reads the member at each call, so a test moves time by changing Clock.
        Cb->Now = [this] { return Clock; };
        Cb->SetHistoryBridge(Db.get());
        Cb->SetCatalogClient(&Model.Client);
        ASSERT_NE(Cb->Worker(), nullptr);
    }
    void TearDown() override
    {
        // The callback object holds plain pointers to the client and the bridge, so it goes first.
        // Events are drained last, while the database and the catalogue still exist.
        Cb.reset();
        delete Client;
        ProcessEvents();
    }
    static void ProcessEvents()
    {
        // Several rounds, because handling one event can queue another.
        for (int i = 0; i < 5; ++i)
            uitest::ProcessEvents(5);
    }
    // Pushes the records as the session delivers them and waits until the
    // worker's batch is done on this thread.
    void Push(std::initializer_list<std::pair<uint32_t, std::string>> records)
    {
        // Taken before the first job is handed over; read later, it could already include the
        // batch being waited for.
        const int before = Cb->Worker()->BatchesDone();
        for (const auto& [sender, bytes] : records) {
            auto* job = new TRIPMJob();
            job->ServerId = 1;
            job->MsgNumber = ++Number;
            job->Id = sender;
            job->TypeCode = kType;
            job->Time = uint32_t(Clock + Number);
            job->Text = bytes;
            // ProcessMessage has to clear free: the callback object then owns the job, and
            // deleting it here would free it twice.
            bool free = true, handled = false;
            Cb->ProcessMessage(job, free, handled);
            ASSERT_TRUE(handled);
            ASSERT_FALSE(free);
        }
        ASSERT_TRUE(uitest::WaitFor([&] { return Cb->Worker()->BatchesDone() > before; }, 30000));
        ProcessEvents();
    }
    TUcbRow Row(uint8_t n)
    {
        TUcbRow r;
        EXPECT_TRUE(Cb->Store().ReadRow(50, GuidToHex(Sid(n)), r)) << int(n);
        return r;
    }
    std::string ShownSid() { return Cb->RequestWindow() ? Cb->CurrentSid() : std::string(); }
    TButton* FindButton(const std::string& caption)
    {
        TForm* f = Cb->RequestWindow();
        if (!f) return nullptr;
        // Goes through the Qt children and maps them back to their controls; the cast drops those
        // that are not buttons.
        for (QWidget* w : f->Widget()->findChildren<QWidget*>()) {
            if (auto* b = dynamic_cast<TButton*>(TControl::FromWidget(w)); b && b->Caption() == caption)
                return b;
        }
        return nullptr;
    }
    void Press(const std::string& caption)
    {
        TButton* b = FindButton(caption);
        ASSERT_NE(b, nullptr) << caption;
        b->Click();
        ProcessEvents();
    }

    TTempDir Dir{"ucbwin"};
    kyv_model_test::TModelWithDb Model;
    std::unique_ptr<TADOSimpleBridge> Db;
    TOnlineClient* Client = nullptr;
    std::unique_ptr<TKYVUserCallBack> Cb;
    int64_t Clock = 1766000000;
    uint32_t Number = 0;
};

TEST_F(UserCallBackTest, ShownOldestFirstAnsweredWithTheButtonsStatusThenTheNext)
{
    // Both arrive in one push, so the second has to wait although it could be shown.
    Push({{kService, Record(21, 1, 0, Request(W("Придёте <завтра> & \"вовремя\"?")))},
          {kService, Record(21, 2, 0, Request(W("Второй вопрос")))}});
    ASSERT_EQ(ShownSid(), GuidToHex(Sid(1)));
    TForm* f = Cb->RequestWindow();
    // Markup of the value arrives as text, not as tags.
    EXPECT_NE(Cb->RequestBrowser()->Root->GetText().find(W("Придёте <завтра> & \"вовремя\"?")), std::string::npos);
    EXPECT_EQ(f->FormStyle(), fsStayOnTop);
    EXPECT_GE(f->ClientWidth(), 120);
    EXPECT_LE(f->ClientWidth(), 430);
    // Bottom right of the work area, 10 pixels in.
    TPoint p;
    // The window goes to the monitor under the mouse pointer, so the expected work area is looked
    // up the same way. With a right edge at 1920 the window would end at 1910.
    GetCursorPos(p);
    const TRect area = Screen->MonitorFromPoint(p).WorkareaRect;
    EXPECT_EQ(f->Left() + f->Width(), area.Right - 10);
    EXPECT_EQ(f->Top() + f->Height(), area.Bottom - 10);
    uitest::SaveScreenshot(uitest::Render(f), "request_window");

    Press(W("Да"));
    TUcbRow r1 = Row(1);
    EXPECT_EQ(r1.Status, 2);
    EXPECT_EQ(r1.SendStatus, 1);  // offline: waits to be sent
    EXPECT_EQ(r1.AnswerUserId, int(kOwn));
    // The input left untouched is still part of the answer, with an empty value.
    EXPECT_NE(r1.Answer.find("<comment></comment>"), std::string::npos) << r1.Answer;
    ASSERT_EQ(ShownSid(), GuidToHex(Sid(2)));
    // A button without a status answers 1.
    Press(W("Нет"));
    EXPECT_EQ(Row(2).Status, 1);
    EXPECT_EQ(Cb->RequestWindow(), nullptr);
}

TEST_F(UserCallBackTest, StatusFromAnotherUserIgnoredWithdrawBySenderCloses)
{
    Push({{kService, Record(21, 1, 0, Request("one"))}, {kService, Record(21, 2, 0, Request("two"))}});
    ASSERT_EQ(ShownSid(), GuidToHex(Sid(1)));
    // Both records are well formed, and only their sender rules them out.
    Push({{kOther, Record(24, 1, 9, "<x>1</x>")}, {kOther, Record(125, 1)}});
    EXPECT_EQ(Row(1).Status, 0);
    EXPECT_EQ(ShownSid(), GuidToHex(Sid(1)));
    Push({{kService, Record(125, 1)}});
    TUcbRow gone;
    EXPECT_FALSE(Cb->Store().ReadRow(50, GuidToHex(Sid(1)), gone));
    EXPECT_EQ(ShownSid(), GuidToHex(Sid(2)));
    // The service answers it itself: the row takes its status, the window
    // goes.
    Push({{kService, Record(24, 2, 5, "<x>2</x>")}});
    EXPECT_EQ(Row(2).Status, 5);
    // The status came from the other side, so there is nothing to send back.
    EXPECT_EQ(Row(2).SendStatus, 0);
    EXPECT_EQ(Cb->RequestWindow(), nullptr);
}

TEST_F(UserCallBackTest, OwnEchoSkippedOnceAndDismissedByClosing)
{
    Push({{kService, Record(21, 1, 0, Request("one"))}});
    ASSERT_NE(Cb->RequestWindow(), nullptr);
    // The answer this client sent was confirmed as (1, 50).
    Cb->Worker()->NoteOwnAnswer(int(kOwn), 50, 50, 1);
    // Push adds one before use, so the next job carries number 50 from server 1, the pair just
    // noted.
    Number = 49;
    Push({{kOwn, Record(24, 1, 7, "<a>echo</a>")}});
    EXPECT_EQ(Row(1).Status, 0) << "the echo of the own answer is skipped";
    // The same number again: the note was used up by the first match, so this record is applied.
    Number = 49;
    Push({{kOwn, Record(24, 1, 7, "<a>other place</a>")}});
    EXPECT_EQ(Row(1).Status, 7) << "an answer from the user's other installation applies";
    EXPECT_EQ(Cb->RequestWindow(), nullptr);

    Push({{kService, Record(21, 3, 0, Request("three"))}});
    ASSERT_NE(Cb->RequestWindow(), nullptr);
    // Closing without a button counts as dismissal and stores -1, so the request is not offered
    // again.
    Cb->RequestWindow()->Close();
    ProcessEvents();
    EXPECT_EQ(Row(3).Status, -1);
    EXPECT_EQ(Cb->RequestWindow(), nullptr);
}

TEST_F(UserCallBackTest, FutureRequestWaitsAndMissingSkinWaitsForTheSkin)
{
    // Neither can be shown, for different reasons: the first keeps status 0 and waits for its
    // time, the second is marked -10 until a skin turns up.
    Push({{kService, Record(21, 1, 0, Request("later", "ucb.vote", Clock + 3600))},
          {kService, Record(21, 2, 0, Request("no skin yet", "ucb.poll"))}});
    EXPECT_EQ(Cb->RequestWindow(), nullptr);
    EXPECT_EQ(Row(1).Status, 0);
    EXPECT_EQ(Row(2).Status, -10);
    // The skin arrives with the skins catalogue.
    Model.AddBoth(14, 2, "poll", std::string("<KYV_DE_DOCUMENT_TYPE>ucb.poll</KYV_DE_DOCUMENT_TYPE><p>__q__</p>"
                                             "<input type=button value=OK><edit p>"));
    // Adding the skin alone shows nothing; this message makes the marked request be tried again.
    SendBusMessage(RM_CATALOG_CHANGED, 14, 0);
    ProcessEvents();
    EXPECT_EQ(ShownSid(), GuidToHex(Sid(2)));
    Press("OK");
    EXPECT_EQ(Cb->RequestWindow(), nullptr);
    // One second past the start time. Moving the clock triggers nothing, so the next request is
    // asked for explicitly.
    Clock += 3601;
    Cb->ShowNextRequest();
    EXPECT_EQ(ShownSid(), GuidToHex(Sid(1)));
}

TEST_F(UserCallBackTest, ShowUcbListRendersEveryRequest)
{
    Push({{kService, Record(21, 1, 0, Request(W("Первый запрос")))},
          {kService, Record(21, 2, 0, Request("second", "ucb.missing"))}});
    // Closing the first request moves on to the second, whose skin does not exist, which gives it
    // the -10 expected below.
    Cb->RequestWindow()->Close();
    ProcessEvents();
    // The message carries only the address of this string, so it has to stay alive until the
    // command has been handled.
    std::string command = "showucblist";
    SendBusMessage(RM_RUN_COMMAND, 0, reinterpret_cast<LPARAM>(&command));
    ProcessEvents();
    TLogForm* log = LogFormInstance();
    ASSERT_NE(log, nullptr);
    const std::string text = log->Memo->Root->GetText();
    EXPECT_NE(text.find(W("Первый запрос")), std::string::npos);
    EXPECT_NE(text.find(GuidToHex(Sid(2))), std::string::npos);
    // A request that cannot be drawn is still listed, with its stored status and the result of the
    // new attempt.
    EXPECT_NE(text.find("status -10, render -10"), std::string::npos);
    log->SetBounds(0, 0, 520, 420);
    ProcessEvents();
    uitest::SaveScreenshot(uitest::Render(log), "request_showucblist");
    log->Close();
    ProcessEvents();
}

}  // namespace
