// The pick-up alert on Qt's offscreen platform: a handset found by the
// scan is on hook without a speakerphone, so answering asks the user to
// lift it; the alert's size, caption and text, and a screenshot to look at.

#include <gtest/gtest.h>

#include "phone/Telephony.h"
#include "phone/ui/PhoneAlert.h"
#include "platform/audio/audio_device.h"
#include "platform/core/cp1251.h"
#include "platform/ui/tests/ui_harness.h"

namespace {

// A handset as a device class will present it: it opens, keeps its hook
// and speaker state, and answers nothing else.
class TTestHandset : public TBaseTelephony {
public:
    using TBaseTelephony::TBaseTelephony;
    bool Open() override
    {
        Connected = true;
        Model = "Test handset";
        return true;
    }
    void OpenSpeaker() override { SpeakerOpen = true; }
    void CloseSpeaker() override { SpeakerOpen = false; }
};

class PhoneAlert : public uitest::UiTest {};

}  // namespace

TEST_F(PhoneAlert, AskingToLiftTheHandset)
{
    ASSERT_TRUE(audio::SelectAudioDriver("null"));
    TManualSipTimerSource Timers;
    TTelephonyEvents T(Timers);
    TPhoneAlertUi Ui;
    T.SetUi(&Ui);
    auto Device = std::make_unique<TTestHandset>(T);
    TTestHandset* Handset = Device.get();
    T.AddDevice(std::move(Device));
    // Without an active handset the user can always talk.
    EXPECT_TRUE(T.EnsureAudioPath());
    T.SetUseUsbPhone(true);
    Timers.Advance(7000);
    ASSERT_EQ(T.ActiveDevice(), Handset);
    EXPECT_FALSE(T.DeviceScanRunning());

    T.IncomingCall("200");
    EXPECT_FALSE(T.Tones().RingIn());  // the handset rings by itself
    EXPECT_EQ(Handset->State, tsCallIn);
    EXPECT_FALSE(T.EnsureAudioPath());
    TFormPickUpAlert* A = Ui.Alert();
    ASSERT_NE(A, nullptr);
    ASSERT_TRUE(uitest::WaitFor([&] { return A->Widget()->isVisible(); }));
    EXPECT_EQ(A->ClientWidth(), TFormPickUpAlert::kWidth);
    EXPECT_EQ(A->ClientHeight(), TFormPickUpAlert::kHeight);
    EXPECT_EQ(cp1251_to_utf8(A->Caption()), "Внимание!");
    EXPECT_EQ(cp1251_to_utf8(A->Text->Caption()), "Снимите трубку телефона (гарнитуры)");
    EXPECT_EQ(A->FormStyle(), fsStayOnTop);
    const QImage Img = uitest::Render(A);
    // The bold text sits in the middle: dark pixels near the centre line,
    // none at the window's left and right margins.
    int DarkMiddle = 0, DarkEdge = 0;
    for (int y = 0; y < Img.height(); ++y)
        for (int x = 0; x < Img.width(); ++x) {
            const bool Dark = qGray(Img.pixel(x, y)) < 80;
            if (!Dark) continue;
            if (x < 8 || x >= Img.width() - 8) ++DarkEdge;
            else if (std::abs(y - Img.height() / 2) < 12) ++DarkMiddle;
        }
    EXPECT_GT(DarkMiddle, 200);
    EXPECT_EQ(DarkEdge, 0) << "text cut or off centre";
    uitest::SaveScreenshot(Img, "phone_pickup_alert");

    // Lifting the handset: the call is answered and the alert goes away.
    Handset->SetOffHook(true);
    EXPECT_TRUE(T.EnsureAudioPath());
    T.SetPhoneState(tsTalking);
    EXPECT_EQ(Ui.Alert(), nullptr);

    // Switching handsets off closes the active one within 8000 ms.
    T.SetUseUsbPhone(false);
    Timers.Advance(8000);
    EXPECT_EQ(T.ActiveDevice(), nullptr);
    EXPECT_FALSE(Handset->Connected);
}
