#pragma once
// The phone's smaller windows: the incoming-call popup that slides up
// above the notification area (one per ringing call, stacked upwards),
// and the transfer and conference dialog, which dials the new party by
// the exchange's feature codes sent as DTMF on the current call.
//
// GUI thread only.

#include <functional>
#include <string>

#include "platform/ui/buttons.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class QPropertyAnimation;
class TBaseCatalogClient;
class TCatChoosePhone;
class TFavElementsVTV;
class TOnlineObjInfo;
class TSIPvoip;
class TWTButton;
class TWTSystemButton;
class TBaseElement;

using TPopupEvent = TEvent<TObject*, TObject*>;

// The text laid out in lines of at most Width pixels in that font, broken
// after blanks and hyphens (a longer piece where it reaches the edge) and
// joined by "\n"; when more lines than fit into Height, the last line that
// fits ends with an ellipsis and Cut (when given) is set.
std::string FitWrappedText(const TFont& Font, const std::string& Text, int Width, int Height,
                           bool* Cut = nullptr);

class TFormPhonePopup : public TForm {
public:
    static constexpr int kClientWidth = 269;
    static constexpr int kClientHeight = 96;
    static constexpr int kSlideMs = 400;

    // Takes the first free slot and its place above the work area's
    // bottom right corner.
    TFormPhonePopup();
    ~TFormPhonePopup() override;

    // The caller as plain text (at most 255 bytes).
    void SetCaller(const std::string& Name);
    // Shows on top without taking the focus, sliding up.
    void ShowPopup();
    // Slides down out of sight (or, after a click, only clears the flag).
    void HidePopup();
    int Slot() const { return FSlot; }
    bool NoAnimation() const { return FNoAnimation; }
    bool Animating() const;

    TGraphicControl* Image1 = nullptr;
    TLabel* Label1 = nullptr;
    TLabel* lUserName = nullptr;
    TWTSystemButton* bClose = nullptr;
    TWTButton* bAccept = nullptr;
    TWTButton* bReject = nullptr;
    TPopupEvent OnPopupEvent;

    // The open popups, oldest first.
    static int PopupCount();
    static TFormPhonePopup* PopupAt(int Index);

protected:
    void Paint() override;
    void DoClose(TCloseAction& Action) override;

private:
    void OnEvent(TObject* Sender);
    void Slide(bool Up);

    bool FNoAnimation = false;
    int FSlot = -1;
    QPropertyAnimation* FAnimation = nullptr;
};

// The work area popups are placed in: that of the monitor holding the main
// form, else the primary screen's.
TRect PopupWorkArea();

// The feature codes of the transfer (mode 1) and conference (mode 2).
// Opening: by the current call's feature mode.
std::string TransferOpenCode(int Mode, int FeatureMode);
// Calling the new party: "#5" first when a number was dialled already.
std::string TransferDialCode(const std::string& Number, bool Dialled);
// OK: completes the operation, dialling first when not dialled yet.
std::string TransferOkCode(int Mode, const std::string& Number, bool Dialled);
// Cancel: back to the first call.
std::string TransferCancelCode(int Mode);

class TFormRedirectDlg : public TForm {
public:
    static constexpr int kClientWidth = 432;
    static constexpr int kClientHeight = 290;

    TFormRedirectDlg(TSIPvoip* UA, TOnlineObjInfo* Favourites, TBaseCatalogClient* Model);
    ~TFormRedirectDlg() override;

    void SetMode(int Mode);
    int Mode() const { return FMode; }
    bool Dialled() const { return FDialled; }
    // Takes every key of the phone while it exists (phone key codes).
    bool HandleKey(int Key);
    void SendCode(const std::string& Code);
    void OnFavCallNumber(TObject* Sender, TBaseElement* Element, const std::string& Number);

    TLabel* lHelpTop = nullptr;
    TPanel* pHelp = nullptr;
    TPanel* pTop = nullptr;
    TPanel* pClient = nullptr;
    TPanel* pBottom = nullptr;
    TWTButton* bCall = nullptr;
    TWTButton* bOk = nullptr;
    TWTButton* bCancel = nullptr;
    TCatChoosePhone* Chooser = nullptr;
    TFavElementsVTV* Favs = nullptr;

protected:
    void DoClose(TCloseAction& Action) override;
    void Resize() override;
    void DoShow() override;

private:
    void CallClick(TObject*);
    void OkClick(TObject*);
    void CancelClick(TObject*);
    void NumberChanged(TObject*);
    void EditKeyDown(TObject*, uint16_t& Key, TShiftState);
    void LayoutControls();
    void SizeHelp();

    TSIPvoip* FUA;
    int FMode = 0;
    bool FDialled = false;
    bool FClosing = false;
};

// The one dialog (nullptr when none) and its entry points.
TFormRedirectDlg* TransferDialog();
void OpenTransferDialog(int Mode, TSIPvoip* UA, TOnlineObjInfo* Favourites, TBaseCatalogClient* Model);
void CloseTransferDialog();
bool TransferDialogKey(int Key);
void TransferDialogRepaint(int ElementId, int CatalogId);
