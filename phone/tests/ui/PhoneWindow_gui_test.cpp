// The phone controller and the phone window on Qt's offscreen platform
// against a real kamailio and a real baresip on loopback: registration
// shown in the window, the keypad dialling baresip which answers, talk time
// and codec in the status line, digits typed during the call reaching
// kamailio's log and the number field, Esc hanging up, the history row;
// baresip calling us: the popup answered, a cancelled call becoming a
// missed call ("Упущен"), do-not-disturb answered 486 with a row; the
// transfer feature codes and the window's screenshots.
#include "phone/ui/PhoneWindow.h"

#include <gtest/gtest.h>

#include <functional>

#include <QTimer>

#include "IPM/messages/tests/history_db.h"
#include "SDK/KYVEvents.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/PhoneContacts.h"
#include "catalogue/Tags.h"
#include "controls/ExVSTree.h"
#include "phone/ui/FavElements.h"
#include "session/OnlineObjects.h"
#include "phone/SipCall.h"
#include "phone/SipVoip.h"
#include "phone/tests/baresip_fixture.h"
#include "phone/tests/kamailio_fixture.h"
#include "phone/tests/phone_test_util.h"
#include "phone/tests/ui/phone_book.h"
#include "phone/ui/HistoryCalls.h"
#include "phone/ui/PhoneChooser.h"
#include "phone/ui/PhoneCtrl.h"
#include "phone/ui/PhoneDialogs.h"
#include "phone/ui/PhoneKeys.h"
#include "controls/ProgressReport.h"
#include "platform/audio/audio_device.h"
#include "platform/audio/wav_file.h"
#include "platform/core/cp1251.h"
#include "platform/core/tests/temp_dir.h"
#include "platform/ui/tests/ui_harness.h"

namespace {

std::string W(const char* utf8) { return utf8_to_cp1251(utf8); }
std::string U(const std::string& cp) { return cp1251_to_utf8(cp); }

TEST(PhoneTexts, CalltoNumbers)
{
    struct Case {
        const char* text;
        bool command;
        const char* number;
    } cases[] = {
        {"callto:+7 (495) 123-45-67", true, "+74951234567"},
        {"CALLTO:+7 (495) 123-45-67", true, "+74951234567"},
        {"CallTo:200", true, "200"},
        {"callto:", true, ""},
        {"callto:abc;rm -rf /", true, ""},
        {"callto:12\r\n34", true, "1234"},
        {"callto:200#9#3", true, "20093"},
        {"callto:*##4", true, "4"},
        {"tel:200", false, ""},
        {"call", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsCalltoCommand(c.text), c.command) << c.text;
        EXPECT_EQ(CalltoNumber(c.text), c.number) << c.text;
    }
}

TEST(PhoneTexts, TalkTimeAndRegistration)
{
    EXPECT_EQ(FormatTalkTime(0), "00:00");
    EXPECT_EQ(FormatTalkTime(59), "00:59");
    EXPECT_EQ(FormatTalkTime(3599), "59:59");
    EXPECT_EQ(FormatTalkTime(3600), "01:00:00");
    EXPECT_EQ(FormatTalkTime(-5), "00:00");
    int frame = 0;
    EXPECT_EQ(RegistrationText(true, false, &frame), "...");
    EXPECT_EQ(frame, 1);
    EXPECT_EQ(U(RegistrationText(true, true, &frame)), "В сети");
    EXPECT_EQ(frame, 2);
    EXPECT_EQ(U(RegistrationText(false, false, &frame)), "Не в сети");
    EXPECT_EQ(frame, 3);
}

class PhoneWindowTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        uitest::UiTest::SetUp();
        ASSERT_TRUE(k.Ready()) << k.Log();
        ASSERT_TRUE(audio::SelectAudioDriver("wavfile"));
        audio::SetWavFileDevices(dir.File("in.wav"), dir.File("out.wav"));
        std::vector<int16_t> voice(8000 * 3);
        for (size_t i = 0; i < voice.size(); ++i) voice[i] = int16_t((i % 40 < 20) ? 6000 : -6000);
        ASSERT_TRUE(audio::WriteWavFile(dir.File("in.wav"), audio::PcmFormat8k(), voice.data(), voice.size() * 2));
        // The phone book: the far end (300) and two more, all favourites.
        model = std::make_unique<TBaseCatalogClient>(nullptr);
        model->SetDataFolder(dir.dir.string());
        ASSERT_TRUE(model->Bridge()->Connect()) << model->Bridge()->LastError();
        TBaseCatalog* contacts = model->GetCatalog(kCatPhoneContacts);
        ASSERT_NE(contacts, nullptr);
        favs = objects.GetObject(kFavouritesTypeCode, true);
        const char* names[] = {"Петров Иван", "Бухгалтерия", "Сидорова Анна"};
        const char* numbers[] = {"300", "201", "202"};
        for (int i = 0; i < 3; ++i) {
            TPhoneCntElement* c = AddPhoneContact(contacts, 10 + i, W(names[i]), numbers[i]);
            favs->Tags().PutTag(GetElementRef(c), "gxy=" + std::to_string(i % 2) + ":" + std::to_string(i / 2) + ";", 0);
            if (i == 0) petrov = c;
        }
        ctrl = new TSipPhoneCtrl(&clock);
        ctrl->Favourites = favs;
        ctrl->Model = model.get();
        AcquireSipPhoneCtrl();
        ctrl->OnMissedCall = [this] { ++missed; };
        ctrl->OnButtonFrame = [this](int f) { frames.push_back(f); };
        ctrl->OwnDoNotDisturb = [this] { return dnd; };
        ctrl->ResendStatus = [this] { ++resends; };
        ctrl->UserAgent().SetLocalPort(FreeLoopbackPort());
        ctrl->UserAgent().LocalSdp.AudioPort = FreeLoopbackPort();
        ctrl->SetServerHost(k.Server());
        ctrl->SetDatabase(history.Open());
    }
    void TearDown() override
    {
        if (PhoneWindow()) delete PhoneWindow();
        ReleaseSipPhoneCtrl();
        uitest::ProcessEvents(20);
        model.reset();
        uitest::UiTest::TearDown();
    }
    // Session start: the account of user 101 with session id 4242.
    void GoOnline()
    {
        ctrl->SetAccount(101, 4242, W("Иванов Иван"));
        ctrl->SetOnline(true);
        ASSERT_TRUE(PumpUntil([&] { return ctrl->UserAgent().Registered(); }, 20000)) << k.Log();
    }
    bool PeerRegistered(TBaresip& B)
    {
        return PumpUntil([&] { return k.Location().find("sip:300") != std::string::npos; }, 20000) || !B.Ready();
    }
    void Tick(int Ms) { clock.Advance(Ms); }
    void Press(TFormKYVSIPPhone* w, int code) { w->KeyButton(code)->Click(); }
    int Rows(const std::string& where = "1=1") { return history.Count("SIPCALLS WHERE " + where); }
    std::string Shot(TFormKYVSIPPhone* w, const std::string& name)
    {
        uitest::ProcessEvents(30);
        return uitest::SaveScreenshot(uitest::Render(w), name);
    }
    // The DTMF bodies kamailio logged, in order.
    std::string Digits() const
    {
        const std::string log = k.Log();
        std::string out;
        for (size_t p = log.find("body=["); p != std::string::npos; p = log.find("body=[", p + 1)) {
            const std::string b = log.substr(p + 6, log.find(']', p) - p - 6);
            out += b == "10" ? "*" : b == "11" ? "#" : b;
        }
        return out;
    }

    TTempDir dir{"phonewin"};
    TKamailio k{std::map<std::string, std::string>{{"101", "4242"}, {"300", "pw300"}}};
    TManualSipTimerSource clock;
    THistoryDb history;
    std::unique_ptr<TBaseCatalogClient> model;
    TOnlineObjContainer objects;
    TOnlineObjInfo* favs = nullptr;
    TBaseElement* petrov = nullptr;
    TSipPhoneCtrl* ctrl = nullptr;
    int missed = 0, resends = 0;
    bool dnd = false;
    std::vector<int> frames;
};

TEST_F(PhoneWindowTest, KeypadDialsBaresipTalksAndEscHangsUp)
{
    TBaresip b("300", "pw300", k.Server(), true);
    ASSERT_TRUE(b.Ready()) << b.Log();
    TFormKYVSIPPhone* w = ShowPhoneWindow(nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    w->SetBounds(40, 40, 531, 505);
    EXPECT_EQ(U(w->RegStatusLabel()->Caption()), "Не в сети");
    GoOnline();
    EXPECT_EQ(U(w->RegStatusLabel()->Caption()), "В сети");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), 2);
    EXPECT_EQ(resends, 1) << "the presence goes again with the phone flag";
    EXPECT_EQ(ctrl->StatusSuffix(), " sipvoip");
    Shot(w, "phone_window_idle");
    ASSERT_TRUE(PeerRegistered(b)) << b.Log();

    Press(w, 20);  // "3"
    Press(w, 17);  // "0"
    Press(w, 17);
    EXPECT_EQ(w->Number(), "300");
    Press(w, pkCall);
    EXPECT_EQ(ctrl->CallState(), 1);
    Shot(w, "phone_window_dialling");
    ASSERT_TRUE(PumpUntil([&] { return ctrl->CallState() == 3; }, 20000)) << b.Log() << k.Log();
    ASSERT_TRUE(PumpUntil([&] { return b.Saw("CALL_ESTABLISHED"); })) << b.Events();
    EXPECT_TRUE(w->TimerLabel()->Visible());
    EXPECT_TRUE(w->Chooser()->Edit()->ReadOnly());
    EXPECT_NE(w->Status()->RightText().find("g711a"), std::string::npos) << w->Status()->RightText();
    EXPECT_NE(w->Status()->RightText().find("128"), std::string::npos) << "twice 64 kbit/s";
    EXPECT_EQ(ctrl->StatusSuffix(), " sipvoip linebusy");
    Tick(65 * 1000);
    w->UpdateDisplays();
    EXPECT_EQ(w->TimerLabel()->Caption(), "01:05");
    ASSERT_TRUE(PumpUntil([&] { return w->InputBar()->Position() > 0; }, 10000)) << "the microphone meter moves";

    // Digits typed during the call go out as DTMF and are shown.
    Press(w, 18);  // "1"
    Press(w, pkHash);
    ASSERT_TRUE(PumpUntil([&] { return Digits() == "1#"; }, 10000)) << k.Log();
    EXPECT_EQ(w->Number(), "3001#");
    Shot(w, "phone_window_talking");

    // Closing the window leaves the call running; opened again it shows
    // the talk time.
    w->Close();
    ASSERT_TRUE(PumpUntil([&] { return PhoneWindow() == nullptr; }));
    uitest::ProcessEvents(50);
    ASSERT_NE(ctrl->UserAgent().CurrentCall(), nullptr);
    EXPECT_EQ(ctrl->CallState(), 3);
    EXPECT_FALSE(b.Saw("CALL_CLOSED"));
    w = ShowPhoneWindow(nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->CallState(), 3);
    EXPECT_TRUE(w->TimerLabel()->Visible());
    EXPECT_EQ(w->TimerLabel()->Caption(), "01:05");

    // Esc hangs up: the call ends and its row is written.
    uitest::Key(w, Qt::Key_Escape);
    ASSERT_TRUE(PumpUntil([&] {
        Tick(20);
        return ctrl->CallState() == 0 && Rows() == 1;
    }, 15000)) << k.Log();
    ASSERT_TRUE(PumpUntil([&] { return b.Saw("CALL_CLOSED"); })) << b.Events();
    EXPECT_EQ(Rows("SC_OUT1=1 AND SC_NUMBER='300' AND SC_DURATION>=65 AND SC_ELID=10"), 1) << history.Value("SELECT SC_DURATION FROM SIPCALLS");
    EXPECT_FALSE(w->TimerLabel()->Visible());
    EXPECT_FALSE(w->Chooser()->Edit()->ReadOnly());
}

TEST_F(PhoneWindowTest, IncomingPopupAnsweredMissedCallAndDoNotDisturb)
{
    TBaresip b("300", "pw300", k.Server(), false);
    ASSERT_TRUE(b.Ready()) << b.Log();
    TFormKYVSIPPhone* w = ShowPhoneWindow(nullptr, nullptr);
    w->SetBounds(40, 40, 531, 505);
    GoOnline();
    ASSERT_TRUE(PeerRegistered(b)) << b.Log();

    // A call: the popup shows the caller and answers it.
    ASSERT_TRUE(b.Command("dial", "sip:101@127.0.0.1"));
    ASSERT_TRUE(PumpUntil([&] { return TFormPhonePopup::PopupCount() == 1; }, 20000)) << b.Log() << k.Log();
    EXPECT_EQ(ctrl->CallState(), 2);
    TFormPhonePopup* popup = TFormPhonePopup::PopupAt(0);
    EXPECT_EQ(U(popup->lUserName->Caption()), "Петров Иван") << "the caller's element by his number";
    EXPECT_TRUE(ctrl->IsRinging(petrov));
    uitest::ProcessEvents(500);
    uitest::SaveScreenshot(uitest::Render(popup), "phone_popup_incoming");
    // The ringing favourite blinks: its diode alternates frames 3 and 4.
    int first = -1, second = -1;
    w->OnFavImageIndex(nullptr, petrov, first, ikState);
    w->BlinkTick();
    w->OnFavImageIndex(nullptr, petrov, second, ikState);
    EXPECT_EQ(std::min(first, second), 3);
    EXPECT_EQ(std::max(first, second), 4);
    Shot(w, "phone_window_ringing");
    popup->bAccept->Click();
    ASSERT_TRUE(PumpUntil([&] { return b.Saw("CALL_ESTABLISHED"); }, 20000)) << b.Events();
    ASSERT_TRUE(PumpUntil([&] { return ctrl->CallState() == 3; })) << k.Log();
    EXPECT_TRUE(PumpUntil([&] { return TFormPhonePopup::PopupCount() == 0; })) << "the popup goes once the call talks";
    EXPECT_EQ(ctrl->TalkingElement(), petrov);
    EXPECT_FALSE(ctrl->IsRinging(petrov));
    Tick(5000);  // five seconds of talk
    ASSERT_TRUE(b.Command("hangup"));
    ASSERT_TRUE(PumpUntil([&] {
        Tick(20);
        return Rows() == 1;
    }, 15000));
    EXPECT_EQ(Rows("SC_OUT1=0 AND SC_STATUS=0 AND SC_DURATION=5"), 1);
    EXPECT_EQ(missed, 0);

    // A call cancelled before the answer: a missed call, "Упущен".
    Tick(TTelephonyEvents::kReadyAgainMs);
    const size_t seen = b.Events().size();
    ASSERT_TRUE(b.Command("dial", "sip:101@127.0.0.1"));
    ASSERT_TRUE(PumpUntil([&] { return TFormPhonePopup::PopupCount() == 1; }, 20000)) << b.Log();
    ASSERT_TRUE(b.Command("hangup"));
    ASSERT_TRUE(PumpUntil([&] {
        Tick(20);
        return Rows() == 2;
    }, 15000)) << k.Log();
    EXPECT_EQ(missed, 1);
    ASSERT_TRUE(PumpUntil([&] { return TFormPhonePopup::PopupCount() == 0; }));
    w->History()->Refresh();
    uitest::ProcessEvents(50);
    bool shown = false;
    for (PVirtualNode n = w->HistoryList()->GetFirst(); n; n = w->HistoryList()->GetNext(n)) {
        std::string text;
        w->History()->OnGetText(w->HistoryList(), n, hcColDuration, ttNormal, text);
        if (U(text) == "Упущен") shown = true;
    }
    EXPECT_TRUE(shown) << "the missed call's row says so";

    // Do not disturb: 486 at once and a row.
    Tick(TTelephonyEvents::kReadyAgainMs);
    dnd = true;
    ASSERT_TRUE(b.Command("dial", "sip:101@127.0.0.1"));
    ASSERT_TRUE(PumpUntil([&] { return Rows() == 3; }, 20000)) << k.Log();
    EXPECT_EQ(Rows("SC_STATUS=486 AND SC_OUT1=0"), 1);
    ASSERT_TRUE(PumpUntil([&] { return b.Events().find("486", seen) != std::string::npos; }, 10000)) << b.Events();
    EXPECT_EQ(TFormPhonePopup::PopupCount(), 0);
    w->History()->Refresh();
    EXPECT_EQ(w->HistoryList()->RootNodeCount(), 3u);
    w->HistoryList()->SetHeight(120);
    Shot(w, "phone_window_history");
}

TEST_F(PhoneWindowTest, TransferFeatureCodesReachKamailio)
{
    TBaresip b("300", "pw300", k.Server(), true);
    ASSERT_TRUE(b.Ready()) << b.Log();
    TFormKYVSIPPhone* w = ShowPhoneWindow(nullptr, nullptr);
    GoOnline();
    ASSERT_TRUE(PeerRegistered(b)) << b.Log();
    const std::string number = "300";
    ShowPhoneWindow(&number, nullptr);
    uitest::Key(w->Chooser()->Edit(), Qt::Key_Return);
    ASSERT_TRUE(PumpUntil([&] { return ctrl->CallState() == 3; }, 20000)) << k.Log();

    // Hold ("H"): "##"; a number and call: "#9"; hang-up completes: "#3".
    char h = 'H';
    w->FormKeyPress(w, h);
    Press(w, 21);  // "4"
    Press(w, 18);  // "1"
    ctrl->HandleKey(w, pkCall);
    ASSERT_TRUE(PumpUntil([&] { return Digits() == "##41#9"; }, 10000)) << k.Log();
    ctrl->HandleKey(w, pkHangUp);
    ASSERT_TRUE(PumpUntil([&] { return Digits() == "##41#9#3"; }, 10000)) << k.Log();
    ASSERT_TRUE(PumpUntil([&] {
        Tick(20);
        return ctrl->UserAgent().CurrentCall() == nullptr;
    }, 15000));

    // The transfer dialog's close box sends "#4".
    Tick(TTelephonyEvents::kReadyAgainMs);
    ShowPhoneWindow(&number, nullptr);
    ctrl->HandleKey(w, pkCall);
    ASSERT_TRUE(PumpUntil([&] { return ctrl->CallState() == 3; }, 20000)) << k.Log();
    OpenTransferDialog(1, &ctrl->UserAgent(), nullptr, nullptr);
    ASSERT_NE(TransferDialog(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Digits() == "##41#9#3##"; }, 10000)) << k.Log();
    TransferDialog()->Close();
    ASSERT_TRUE(PumpUntil([&] { return Digits() == "##41#9#3###4"; }, 10000)) << k.Log();
    // The conference dialog's close box sends "#8".
    uitest::ProcessEvents(20);
    OpenTransferDialog(2, &ctrl->UserAgent(), nullptr, nullptr);
    ASSERT_NE(TransferDialog(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Digits() == "##41#9#3###4#7#5"; }, 10000)) << k.Log();
    TransferDialog()->Close();
    ASSERT_TRUE(PumpUntil([&] { return Digits() == "##41#9#3###4#7#5#8"; }, 10000)) << k.Log();
    ctrl->HandleKey(w, pkHangUp);
    ASSERT_TRUE(PumpUntil([&] {
        Tick(20);
        return ctrl->CallState() == 0;
    }, 15000));
}

TEST_F(PhoneWindowTest, KeypadHiddenAndMinimumSize)
{
    TFormKYVSIPPhone* w = ShowPhoneWindow(nullptr, nullptr);
    w->SetBounds(40, 40, 531, 505);
    uitest::ProcessEvents(30);
    // Idle keys edit the number at the caret.
    for (int code : {18, 19, 20}) w->KeyButton(code)->Click();
    EXPECT_EQ(w->Number(), "123");
    w->KeyButton(pkDelete)->Click();
    EXPECT_EQ(w->Number(), "12");
    w->KeyButton(pkClear)->Click();
    EXPECT_EQ(w->Number(), "");
    // Dialling while offline: the status line says so.
    w->SetNumber("300", nullptr);
    w->KeyButton(pkCall)->Click();
    EXPECT_EQ(U(w->Status()->LeftText()), "Телефон не в сети");
    w->SetNumber("", nullptr);
    w->KeyButton(pkCall)->Click();
    EXPECT_EQ(U(w->Status()->LeftText()), "Номер не указан");

    w->SetKeyboardVisible(false);
    uitest::ProcessEvents(30);
    EXPECT_FALSE(w->KeypadPanel()->Visible());
    Shot(w, "phone_window_keypad_hidden");

    // Shown again in a short window: the window grows, the history keeps
    // its minimum.
    w->SetBounds(40, 40, TFormKYVSIPPhone::kMinWidth, TFormKYVSIPPhone::kMinHeight);
    uitest::ProcessEvents(30);
    const int before = w->Height();
    w->SetKeyboardVisible(true);
    uitest::ProcessEvents(30);
    EXPECT_GE(w->KeyboardPanel()->Height(), w->KeypadMinHeight());
    EXPECT_GE(w->HistoryList()->Height(), TFormKYVSIPPhone::kHistoryMinHeight);
    EXPECT_GT(w->Height(), before);
    // Sized down as far as it goes: the keypad keeps its height, the
    // history its minimum.
    w->SetBounds(40, 40, TFormKYVSIPPhone::kMinWidth, TFormKYVSIPPhone::kMinHeight);
    uitest::ProcessEvents(30);
    EXPECT_EQ(w->Width(), TFormKYVSIPPhone::kMinWidth);
    EXPECT_GE(w->KeyboardPanel()->Height(), w->KeypadMinHeight());
    EXPECT_GE(w->HistoryList()->Height(), TFormKYVSIPPhone::kHistoryMinHeight);
    Shot(w, "phone_window_minimum");
    // Without the keypad the designed minimum holds.
    w->SetKeyboardVisible(false);
    w->SetBounds(40, 40, TFormKYVSIPPhone::kMinWidth, TFormKYVSIPPhone::kMinHeight);
    uitest::ProcessEvents(30);
    EXPECT_EQ(w->Height(), TFormKYVSIPPhone::kMinHeight);
}

}  // namespace

namespace {

// The number field's suggestions: typed digits that match nothing show no
// list; digits typed after that open it again with the matching numbers.
TEST_F(PhoneWindowTest, SuggestionsOpenAgainAfterAnEmptyList)
{
    TFormKYVSIPPhone* w = ShowPhoneWindow(nullptr, nullptr);
    w->SetBounds(40, 40, 531, 505);
    TEditForChoosePhone* edit = w->Chooser()->Edit();
    edit->SetFocus();
    uitest::ProcessEvents(20);
    uitest::Type(edit, "9");
    uitest::ProcessEvents(20);
    EXPECT_FALSE(edit->IsDroppedDown()) << "nothing starts with 9";
    uitest::Key(edit, Qt::Key_Backspace);
    uitest::Type(edit, "2");
    uitest::ProcessEvents(20);
    ASSERT_TRUE(edit->IsDroppedDown()) << "the numbers starting with 2";
    std::vector<std::string> rows;
    w->Chooser()->GetItems(nullptr, rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].find("201"), std::string::npos);
    EXPECT_NE(rows[1].find("202"), std::string::npos);
    edit->CloseUp(false);
}

}  // namespace

namespace {

// The answer to a new INVITE by the options: 0 accepts, else the status.
TEST_F(PhoneWindowTest, IncomingCallPolicyTable)
{
    struct Case {
        const char* from;
        bool allowVoice, denyInDnd, denyUnknown, dndNow;
        int code;
        int rows;  // history rows written at once
    } cases[] = {
        {"<sip:777@127.0.0.1>", true, true, false, false, 0, 0},       // anyone, no checks
        {"<sip:777@127.0.0.1>", false, true, false, false, 403, 0},    // voice off
        {"<sip:777@127.0.0.1>", true, false, true, false, 403, 0},     // unknown, no DND option
        {"<sip:777@127.0.0.1>", true, true, true, false, 486, 0},      // unknown with the DND option
        {"<sip:300@127.0.0.1>", true, true, true, false, 0, 0},        // a phone contact
        {"<sip:300@127.0.0.1>", true, true, false, true, 486, 1},      // do not disturb: everyone, a row
        {"<sip:300@127.0.0.1>", true, false, false, true, 0, 0},       // DND without the option
        {"", true, true, false, true, 486, 1},                         // no From: "unknown"
    };
    int rows = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + (c.dndNow ? " in DND" : ""));
        TSipMsg invite;
        invite.Parse(std::string("INVITE sip:101@127.0.0.1 SIP/2.0\r\n") +
                     (c.from[0] ? std::string("From: ") + c.from + ";tag=1\r\n" : std::string()) +
                     "Call-ID: x\r\nCSeq: 1 INVITE\r\n\r\n");
        ctrl->SetAllowVoice(c.allowVoice);
        ctrl->DenyInDnd = c.denyInDnd;
        ctrl->DenyUnknown = c.denyUnknown;
        dnd = c.dndNow;
        int code = -1;
        ctrl->DecideIncomingCall(invite, code);
        EXPECT_EQ(code, c.code);
        rows += c.rows;
        EXPECT_EQ(Rows(), rows);
    }
    EXPECT_EQ(Rows("SC_STATUS=486 AND SC_OUT1=0 AND SC_NUMBER='300' AND SC_ELID=10"), 1);
    EXPECT_EQ(Rows("SC_STATUS=486 AND SC_NUMBER='unknown'"), 1);
}

// What the settings window saves on its voice pages: each key reaches its
// part of the running phone, "1" is on and anything else off; another
// page's key is not the phone's.
TEST_F(PhoneWindowTest, SettingsOptionsReachTheRunningPhone)
{
    TTelephonyEvents& tel = ctrl->UserAgent().Telephony();
    struct Case {
        const char* key;
        const char* value;
        std::function<bool()> holds;
    } cases[] = {
        {"ChAutoDenyCallsInDND", "0", [&] { return !ctrl->DenyInDnd; }},
        {"ChAutoDenyCallsInDND", "1", [&] { return ctrl->DenyInDnd; }},
        {"ChAutoDenyCallsUnknUsers", "1", [&] { return ctrl->DenyUnknown; }},
        {"ChAutoDenyCallsUnknUsers", "", [&] { return !ctrl->DenyUnknown; }},
        {"ChAutoUnMuteOut", "1", [&] { return tel.AutoUnmute; }},
        {"ChAutoUnMuteOut", "0", [&] { return !tel.AutoUnmute; }},
        {"ChAllowVoiceConnect", "0", [&] { return !ctrl->AllowVoice(); }},
        {"ChAllowVoiceConnect", "1", [&] { return ctrl->AllowVoice(); }},
        {"InputSoundDevice", "USB Audio In", [&] { return tel.InputDeviceName() == "USB Audio In"; }},
        {"InputSoundDevice", "Default Device", [&] { return tel.InputDeviceName() == "Default Device"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        EXPECT_TRUE(ctrl->ApplyOption(c.key, c.value));
        EXPECT_TRUE(c.holds());
    }
    EXPECT_FALSE(ctrl->ApplyOption("ShowStstusBar", "1"));
}

}  // namespace

namespace {

// A click on a favourite: on its diode it is called at once, on its name
// its numbers open as a menu whose item calls that number.
TEST_F(PhoneWindowTest, FavouriteClickCallsOrListsTheNumbers)
{
    TFormKYVSIPPhone* w = ShowPhoneWindow(nullptr, nullptr);
    w->SetBounds(40, 40, 531, 505);
    uitest::ProcessEvents(30);
    TPosElObj* cell = w->Favourites()->FindCell(petrov);
    ASSERT_NE(cell, nullptr);
    auto* columns = w->Favourites()->View()->Header()->Columns();
    int left = 0;
    for (int i = 0; i < cell->Column; ++i) left += columns->Items(i)->Width();
    const int right = left + columns->Items(cell->Column)->Width();
    const int y = cell->Row * 28 + 10;  // inside the row (checked below)

    // The name: the numbers menu, shown and closed again.
    bool shown = false;
    QTimer::singleShot(100, [&] {
        shown = w->NumbersMenu()->OpenMenu() != nullptr;
        w->NumbersMenu()->CloseMenu();
    });
    int cx = -1, cr = -1;
    w->Favourites()->CellAtPoint(left + 30, y, cx, cr);
    ASSERT_EQ(cx, cell->Column);
    ASSERT_EQ(cr, cell->Row);
    ASSERT_TRUE(w->FavClickAt(left + 30, y, 100, 100));
    uitest::ProcessEvents(150);
    EXPECT_TRUE(shown);
    ASSERT_EQ(w->NumbersMenu()->Items()->Count(), 1);
    EXPECT_EQ(w->NumbersMenu()->Items()->Items(0)->Caption(), "300");

    // The diode: called at once (offline here, so the status line says so).
    ASSERT_TRUE(w->FavClickAt(right - 10, y, 100, 100));
    EXPECT_EQ(w->Number(), "300");
    EXPECT_EQ(U(w->Status()->LeftText()), "Телефон не в сети");
    // The menu's item calls its number the same way.
    w->ClearNumber();
    w->Status()->SetCallText("");
    w->NumbersMenu()->Items()->Items(0)->Click();
    EXPECT_EQ(w->Number(), "300");
    EXPECT_EQ(U(w->Status()->LeftText()), "Телефон не в сети");
}

}  // namespace

namespace {

// A "callto:" command from a message link, in capitals with a number in
// blanks and brackets: the phone window opens with digits and "+" only.
TEST_F(PhoneWindowTest, CalltoCommandOpensThePhoneWithTheNumber)
{
    ASSERT_EQ(PhoneWindow(), nullptr);
    std::string text = "CALLTO:+7 (495) 123-45-67";
    const LRESULT handled = SendBusMessageUntilAnswered(RM_RUN_COMMAND, 0, reinterpret_cast<LPARAM>(&text));
    EXPECT_NE(handled, 0);
    ASSERT_NE(PhoneWindow(), nullptr);
    EXPECT_EQ(PhoneWindow()->Number(), "+74951234567");
    std::string other = "http://example.com";
    EXPECT_EQ(SendBusMessageUntilAnswered(RM_RUN_COMMAND, 0, reinterpret_cast<LPARAM>(&other)), 0);
}

}  // namespace
