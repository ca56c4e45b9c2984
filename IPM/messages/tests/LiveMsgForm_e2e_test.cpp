// The public note dialog offscreen against the real kyvd: the offline
// refusal, the state following the session, sending a note and an empty
// (blank) note, the confirmation closing the dialog, a failed send keeping
// it open with the text, the memo's limit, the quiet appearance counting
// down and a typed text kept when the dialog opens again.
#include "platform/ui/tests/ui_harness.h"

#include <memory>
#include <string>
#include <vector>

#include "IPM/messages/LiveMsgForm.h"
#include "SDK/KYVEvents.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "controls/WTButton.h"
#include "platform/core/cp1251.h"
#include "platform/ui/stdctrls.h"
#include "server/tests/kyvd_fixture.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"

namespace {

// Sixteen bytes without a terminating zero, so SetUp copies them with an explicit length. The same
// array goes to the server's user record and into the session's credential.
const uint8_t kPass[16] = {'s', 'e', 'c', 'r', 'e', 't', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '!'};
const uint8_t kKey[16] = {0xA1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// One id plays three parts: the user on the server, the user the session logs in as and the
// catalogue's current user. The note shown and the note sent therefore belong to the same user.
constexpr uint32_t kUser = 1001;

// What the session's default completion saw (the service-message
// dispatcher's place).
struct TSent {
    // A static function that takes the record as its first argument, so that TJobEvent can bind it
    // to the fixture's sent_. Other type codes, and jobs that are not TOnlineJob (the cast gives
    // null), are ignored. The text and error are noted before LiveMsgSendDone, because that call
    // lets the dialog act on the result.
    static void Done(TSent* S, TIdJob* Job)
    {
        auto* sent = dynamic_cast<TOnlineJob*>(Job);
        if (sent && sent->TypeCode == 2) {
            S->texts.push_back(sent->Text);
            S->errors.push_back(sent->ErrorCode());
            LiveMsgSendDone(Job);
        }
    }
    // Runs parallel to errors: entry i of both describes the same send, so the two must be pushed
    // together.
    std::vector<std::string> texts;
    std::vector<int> errors;
};

// The dialog is reached through the free functions LiveMsgForm and ShowLiveMsgForm, so the tests
// share one process-wide dialog and TearDown has to remove what a test leaves behind.
class LiveMsgFormTest : public kyvtest::KyvdFixture {
protected:
    void SetUp() override
    {
        uitest::App();
        kyvtest::KyvdFixture::SetUp();
        AddUser(kUser, kPass, 1 | 4);
        StartServer();
        events_ = std::make_unique<TKYVEvents>();
        session_ = AcquireOnlineClient(nullptr);
        TIdBaseClient* c = session_->AddServer();
        // The port belongs to the server just started by the fixture, which is why StartServer
        // comes before this block.
        c->Host = "127.0.0.1";
        c->Port = port_;
        // The credential is 32 raw bytes, the 16 of the password followed by the 16 of the key.
        // Both lengths are given because neither array ends in a zero.
        std::string credential(reinterpret_cast<const char*>(kPass), 16);
        credential.append(reinterpret_cast<const char*>(kKey), 16);
        session_->SetUser(kUser, credential);
        session_->OnDefaultSendDone = TJobEvent(&sent_, &TSent::Done);
        catalog_ = std::make_unique<TBaseCatalogClient>(nullptr);
        catalog_->SetCurrentUserID(kUser);
        boxes_.clear();
        // Message texts are collected here, so a test can count and compare them. The lambda holds
        // this, so TearDown takes the hook away before the fixture is gone.
        SetLiveMsgMessageBox([this](const std::string& Text) { boxes_.push_back(Text); });
    }
    void TearDown() override
    {
        // A test that stopped half way leaves its dialog open. It goes first, since it was opened
        // on catalog_, which is destroyed further down.
        if (LiveMsgForm()) LiveMsgForm()->Free();
        uitest::ProcessEvents(20);
        SetLiveMsgMessageBox(nullptr);
        session_->SetStatusText("");
        // Gives the connection up to 10 seconds to drop before the client is released. The result
        // is not checked, so a slow disconnect does not fail the test.
        uitest::WaitFor([&] { return !session_->IsConnected(); }, 10000);
        ReleaseOnlineClient();
        catalog_.reset();
        events_.reset();
        kyvtest::KyvdFixture::TearDown();
    }
    // Waits up to 30 seconds for the login and then runs the event loop briefly, so that listeners
    // hear of it. The ASSERT leaves only this helper: after a failure the calling test goes on
    // with the failure recorded.
    void GoOnline()
    {
        session_->SetStatusText("OnLine");
        ASSERT_TRUE(uitest::WaitFor([&] { return session_->IsOnline(); }, 30000)) << Log();
        uitest::ProcessEvents(20);
    }

    std::unique_ptr<TKYVEvents> events_;
    // Borrowed from AcquireOnlineClient and given back with ReleaseOnlineClient, never deleted
    // here.
    TOnlineClient* session_ = nullptr;
    std::unique_ptr<TBaseCatalogClient> catalog_;
    TSent sent_;
    std::vector<std::string> boxes_;
};

TEST_F(LiveMsgFormTest, SendsTheNoteAndABlankOneDeletesIt)
{
    // The stored note must be set before the dialog is shown, because the memo is filled from it.
    // Its two times lie 10800 seconds, three hours, apart.
    const std::string stored = BuildLiveMessageContent(W("Сегодня до 18:00"), 1766145600, 1766156400);
    catalog_->GetCurrentUser()->SetLiveMessage(&stored);
    ShowLiveMsgForm(catalog_.get(), false);
    TFormTypeLiveMsg* form = LiveMsgForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->Caption(), W("Моя публичная заметка"));
    EXPECT_EQ(form->ClientWidth(), 412);
    EXPECT_EQ(form->ClientHeight(), 258);
    EXPECT_EQ(form->mLiveMsg->Text(), W("Сегодня до 18:00"));
    EXPECT_TRUE(form->bClear->Enabled());
    EXPECT_FALSE(form->bOk->Enabled()) << "offline";
    EXPECT_EQ(form->mLiveMsg->Color(), clBtnFace);
    // The click handler is called directly. The clear button is enabled even offline, so the
    // refusal has to come from the handler: one message and an untouched memo.
    form->bClearClick(form->bClear);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], W("Тивокс не в сети.\r\nДля выполнения операции войдите в сеть"));
    EXPECT_EQ(form->mLiveMsg->Text(), W("Сегодня до 18:00")) << "offline changes nothing";

    GoOnline();
    // The dialog is not opened again here; the same form object changes its button and memo colour
    // once the session is online.
    ASSERT_TRUE(uitest::WaitFor([&] { return form->bOk->Enabled(); })) << "the online event updates the state";
    EXPECT_EQ(form->mLiveMsg->Color(), clWindow);
    uitest::SaveScreenshot(uitest::Render(form), "live_msg_dialog");

    form->mLiveMsg->SetText(W("Звоните на мобильный"));
    form->bOkClick(form->bOk);
    EXPECT_FALSE(form->bOk->Enabled()) << "until the confirmation";
    // The answer makes a round trip through the real server, hence the long limit and the server
    // log on failure.
    ASSERT_TRUE(uitest::WaitFor([&] { return sent_.texts.size() == 1; }, 60000)) << Log();
    EXPECT_EQ(sent_.errors[0], 0);
    uint32_t date = 0;
    std::string text;
    // The content carries a date beside the text, so it is parsed instead of compared as a whole.
    // The date comes from the clock at sending, so only a lower bound can be checked.
    EXPECT_TRUE(ParseLiveMessage(sent_.texts[0], date, text));
    EXPECT_EQ(text, W("Звоните на мобильный"));
    EXPECT_GT(date, 1766000000u);
    EXPECT_TRUE(uitest::WaitFor([&] { return LiveMsgForm() == nullptr; })) << "the confirmation closes it";

    // Blanks only: an empty content, which deletes the note.
    ShowLiveMsgForm(catalog_.get(), false);
    // The confirmation destroyed the first dialog, so the old pointer is dangling and has to be
    // fetched again.
    form = LiveMsgForm();
    ASSERT_NE(form, nullptr);
    form->mLiveMsg->SetText("   \r\n ");
    form->bOkClick(form->bOk);
    ASSERT_TRUE(uitest::WaitFor([&] { return sent_.texts.size() == 2; }, 60000)) << Log();
    // Not even a date is sent for a blank memo: the whole content is empty, unlike the first send,
    // which parsed into date and text.
    EXPECT_EQ(sent_.texts[1], "");
    EXPECT_EQ(sent_.errors[1], 0);
    EXPECT_TRUE(uitest::WaitFor([&] { return LiveMsgForm() == nullptr; }));
}

TEST_F(LiveMsgFormTest, FailedSendKeepsTheDialogAndTheText)
{
    GoOnline();
    ShowLiveMsgForm(catalog_.get(), false);
    TFormTypeLiveMsg* form = LiveMsgForm();
    ASSERT_NE(form, nullptr);
    form->mLiveMsg->SetText(W("Текст"));
    // Nothing is really sent in this test. The button is disabled by hand to put the dialog in the
    // state it has while a send is running, so that enabling it again can be seen.
    form->bOk->SetEnabled(false);
    // A job built by hand with type code 2, the code TSent::Done passes on as a note. It is given
    // an error and handed straight to LiveMsgSendDone, which makes the failure independent of the
    // server.
    TSIPMJob failed(0, 0, kUser, 2, "x", 0);
    failed.SetError(esServer, 11);
    LiveMsgSendDone(&failed);
    uitest::ProcessEvents(20);
    ASSERT_EQ(LiveMsgForm(), form);
    EXPECT_TRUE(form->bOk->Enabled());
    EXPECT_EQ(form->mLiveMsg->Text(), W("Текст"));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], W("Заметка не отправлена. Ошибка: \"") + failed.ErrorText() + "\"");
}

TEST_F(LiveMsgFormTest, MemoLimitQuietCountdownAndTypedTextKept)
{
    ShowLiveMsgForm(catalog_.get(), false);
    TFormTypeLiveMsg* form = LiveMsgForm();
    ASSERT_NE(form, nullptr);
    form->mLiveMsg->SetFocus();
    // The session stays offline in this test, and the memo accepts typing all the same. Of 241
    // typed characters 240 remain.
    uitest::Type(form->mLiveMsg, QString(241, QChar('a')));
    EXPECT_EQ(form->mLiveMsg->Text().size(), 240u) << "the 241st character is refused";
    form->mLiveMsg->SetText(W("Набранный текст"));

    // The own note arrives from another installation: the dialog shows
    // quietly, counts down and keeps what was typed.
    const std::string other = BuildLiveMessageContent(W("С другой установки"), 1766145600, 1766156400);
    catalog_->GetCurrentUser()->SetLiveMessage(&other);
    ShowLiveMsgForm(catalog_.get(), true);
    ASSERT_EQ(LiveMsgForm(), form);
    EXPECT_EQ(form->mLiveMsg->Text(), W("Набранный текст"));
    EXPECT_TRUE(form->TimerAutoClose->Enabled());
    EXPECT_EQ(form->pBottom->Caption(), W("Форма закроется через 9 секунд"));
    // The timer's handler is called by hand, one call for each second: 9 - 4 = 5, then five more
    // calls reach 0. The dialog is still open at 0 and closes on the tenth call.
    for (int i = 0; i < 4; ++i) form->TimerAutoCloseTimer(form->TimerAutoClose);
    EXPECT_EQ(form->pBottom->Caption(), W("Форма закроется через 5 секунд"));
    uitest::SaveScreenshot(uitest::Render(form), "live_msg_countdown");
    for (int i = 0; i < 5; ++i) form->TimerAutoCloseTimer(form->TimerAutoClose);
    EXPECT_EQ(form->pBottom->Caption(), W("Форма закроется через 0 секунд"));
    EXPECT_NE(LiveMsgForm(), nullptr);
    form->TimerAutoCloseTimer(form->TimerAutoClose);
    EXPECT_TRUE(uitest::WaitFor([&] { return LiveMsgForm() == nullptr; })) << "below 0 it closes";

    // Opened by the user: the countdown stops and its caption goes; an
    // empty memo takes the stored note.
    ShowLiveMsgForm(catalog_.get(), true);
    form = LiveMsgForm();
    ASSERT_NE(form, nullptr);
    // This is a new dialog with an empty memo, so it shows the note set above, which the first
    // dialog had passed over in favour of the typed text.
    EXPECT_EQ(form->mLiveMsg->Text(), W("С другой установки"));
    ShowLiveMsgForm(catalog_.get(), false);
    EXPECT_FALSE(form->TimerAutoClose->Enabled());
    EXPECT_EQ(form->pBottom->Caption(), "");
}

}  // namespace
