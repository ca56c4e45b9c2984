#pragma once
// The pick-up alert: a small top-most window in the middle of the desktop
// asking the user to lift the handset before a call can be answered, and
// the telephony hub's window hooks that show and close it. GUI thread.

#include <functional>

#include "phone/Telephony.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TFormPickUpAlert : public TForm {
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 90;

    TFormPickUpAlert();
    TLabel* Text = nullptr;
    // Runs when the window goes away (it frees itself on closing).
    std::function<void()> OnGone;

protected:
    void DoClose(TCloseAction& Action) override;
};

class TPhoneAlertUi : public TTelephonyUi {
public:
    ~TPhoneAlertUi() override { CloseAlert(); }
    void ShowAlert() override;
    void CloseAlert() override;
    TFormPickUpAlert* Alert() const { return FAlert; }

private:
    TFormPickUpAlert* FAlert = nullptr;
};
