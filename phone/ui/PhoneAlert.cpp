/*
 * Builds the one-label alert window and keeps at most one open. The window frees itself on
 * closing, so the holder's pointer must not outlive it: OnGone clears it when the user closes the
 * window, and CloseAlert clears it before closing.
 */
#include "phone/ui/PhoneAlert.h"

// "Внимание!"
static const char* const kAlertCaption = "\xC2\xED\xE8\xEC\xE0\xED\xE8\xE5!";
// "Снимите трубку телефона (гарнитуры)"
static const char* const kAlertText = "\xD1\xED\xE8\xEC\xE8\xF2\xE5 \xF2\xF0\xF3\xE1\xEA\xF3 "
                                      "\xF2\xE5\xEB\xE5\xF4\xEE\xED\xE0 (\xE3\xE0\xF0\xED\xE8\xF2\xF3\xF0\xFB)";

TFormPickUpAlert::TFormPickUpAlert() : TForm(nullptr)
{
    SetBorderStyle(bsDialog);
    SetPosition(poDesktopCenter);
    SetFormStyle(fsStayOnTop);
    SetCaption(kAlertCaption);
    SetClientWidth(kWidth);
    SetClientHeight(kHeight);
    Text = new TLabel(this);
    Text->SetParent(this);
    Text->SetAutoSize(false);
    Text->SetAlign(alClient);
    Text->SetAlignment(taCenter);
    Text->SetLayout(tlCenter);
    Text->Font()->SetStyle({fsBold});
    Text->SetCaption(kAlertText);
}

void TFormPickUpAlert::DoClose(TCloseAction& Action)
{
    TForm::DoClose(Action);
    Action = caFree;
    if (OnGone) OnGone();
}

void TPhoneAlertUi::ShowAlert()
{
    CloseAlert();
    FAlert = NewForm<TFormPickUpAlert>();
    FAlert->OnGone = [this] { FAlert = nullptr; };
    FAlert->Show();
}

void TPhoneAlertUi::CloseAlert()
{
    if (!FAlert) return;
    TFormPickUpAlert* A = FAlert;
    FAlert = nullptr;
    // The hook captures the holder, so it is taken off before Close; otherwise DoClose would call
    // back into a holder that may be in its destructor.
    A->OnGone = nullptr;
    A->Close();
}
