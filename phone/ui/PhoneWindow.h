#pragma once
// TFormKYVSIPPhone: the softphone's window. It shows the registration
// state, the number being dialled with the recognised contact, the call's
// status line with codec and bit rate, level meters, talk time and date;
// it holds the keypad, the call and hang-up buttons, transfer and
// conference buttons, the favourite contacts and the call history. All
// call logic lives in the phone controller: the window forwards keys and
// shows state. At most one window; made by ShowPhoneWindow, freed when
// closed (a call goes on without it).
//
// GUI thread only. Texts are windows-1251.

#include <memory>
#include <string>

#include "platform/ui/forms.h"
#include "platform/vtree/VirtualTrees.h"

class TBaseCatView;
class TBaseElement;
class TBrdPanel;
class TCatChoosePhone;
class TDragBaseObj;
class TExPopupMenu;
class TImageList;
class TExVSTree;
class TFavElementsVTV;
class THistoryCalls;
class TKYVEventsEx;
class TLabel;
class TLabelWithImage;
class TOnlineObjInfo;
class TOwnPaintProgressBar;
class TPanel;
class TPopupMenu;
class TMenuItem;
class TProgressCallBack;
class TStatusLabel;
class TSyncWndBlink;
class TTimer;
class TWTKeyButton;
class TWTSpeedButton;
class TWTSplitter;
struct TMessage;

class TFormKYVSIPPhone : public TForm {
public:
    static constexpr int kDesignWidth = 531, kDesignHeight = 505;
    static constexpr int kMinWidth = 412, kMinHeight = 260;
    static constexpr int kHistoryMinHeight = 71;

    TFormKYVSIPPhone();
    ~TFormKYVSIPPhone() override;

    void ShowNumber(const std::string* Number, TBaseElement* Element);
    void SetCallState(int State);
    int CallState() const { return FCallState; }
    bool ConfirmEndCalls();
    void SetKeyboardVisible(bool Flag);
    bool KeyboardVisible() const { return FKeyboardVisible; }
    void SetMuteImage(bool Muted);
    void SetRegistrationText(const std::string& Text);
    void SetBlinking(bool On);
    void RepaintFavourites();

    // The number field and the chooser's element.
    std::string Number() const;
    TBaseElement* ChooserElement() const;
    void SetNumber(const std::string& Number, TBaseElement* Element);
    void AppendNumber(const std::string& Text);
    void ClearNumber();

    TStatusLabel* Status() const { return FStatus; }
    THistoryCalls* History() const { return FHistory; }
    TFavElementsVTV* Favourites() const { return FFavs; }
    TCatChoosePhone* Chooser() const { return FChooser; }
    TWTKeyButton* KeyButton(int Code) const;
    TWTKeyButton* CallButton() const { return bCall; }
    TWTKeyButton* HangUpButton() const { return bHangUp; }
    TLabel* RegStatusLabel() const { return lRegStatus; }
    TLabel* TimerLabel() const { return lTimer; }
    TLabel* DateLabel() const { return lDate; }
    TPanel* KeypadPanel() const { return pDigitButtons; }
    TPanel* KeyboardPanel() const { return pKeyBoard; }
    TExVSTree* HistoryList() const { return VSTCalls; }
    TOwnPaintProgressBar* InputBar() const { return FInBar; }
    TOwnPaintProgressBar* OutputBar() const { return FOutBar; }
    // Runs the two display timers once (levels and talk time).
    void UpdateDisplays();
    // The blinker's phase of ringing favourites.
    bool BlinkPhase() const { return FBlinkPhase; }
    void BlinkTick();

    // Handlers.
    void btnKeyBoardClick(TObject* Sender);
    void FormKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
    void FormKeyPress(TObject* Sender, char& Key);
    void ePhoneNumbKeyPress(TObject* Sender, char& Key);
    void ePhoneNumbChange(TObject* Sender);
    void OnEvent(TObject* Sender);
    void OnBusEvent(TObject* Sender, TMessage& Message);
    void FormResize(TObject* Sender);
    void OnResizeEvent(TObject* Sender);
    void wsplitCanResize(TObject* Sender, int& NewSize, bool& Accept);
    void OnFavCallNumber(TObject* Sender, TBaseElement* Element, const std::string& Number);
    void OnFavImageIndex(TObject* Sender, TBaseElement* Element, int& Index, TVTImageKind Kind);
    void OnHistoryCall(THistoryCalls* Sender, const std::string& Number, TBaseElement* Element);
    void OnHistoryRow(THistoryCalls* Sender, const std::string& Number, TBaseElement* Element);
    void OnNumberSelected(TObject* Sender, TBaseElement* Element);
    // A click on the favourites: on a cell's diode the favourite is called
    // at once, elsewhere on a cell its numbers open as a menu at (ScreenX,
    // ScreenY). Answers whether a favourite was hit.
    bool FavClickAt(int X, int Y, int ScreenX, int ScreenY);
    void FavClick(TObject* Sender);
    // The numbers of an element as the items of a menu.
    void FillNumbersMenu(TPopupMenu* Menu, TBaseElement* Element);
    TPopupMenu* NumbersMenu() const { return pMenuFavCalls; }
    TPopupMenu* FavouritesMenu() const;
    // The history list's menu, the chooser element's menu (lUser's).
    TPopupMenu* HistoryMenu() const;
    TPopupMenu* ElementMenu() const;
    TLabelWithImage* UserLabel() const { return lUser; }
    void NumberItemClick(TObject* Sender);
    // Opening and items of the window's menus.
    void OnMIEvent(TObject* Sender);
    // The element of the window's active control for element actions and
    // menus: the selected favourite, the history's current row, else the
    // chooser's element. Answers only for controls of this window (the
    // active form's active control when none is given).
    void DetectDragObj(TObject* Sender, TObject* Control, TDragBaseObj*& Obj, bool& Handled);
    TBaseElement* ActiveElement(TObject* Control) const;
    // The telephony core's volume and the number typed on the handset.
    void OnVolumeChanged();
    void OnHandsetNumberChanged();
    TProgressCallBack* VolumeMeter() const { return visualVolume; }
    // The pictures of the action buttons (21 x 21) and of the call and
    // hang-up buttons (26 x 10).
    TImageList* ActionImages() const { return FActImages; }
    TImageList* YesNoImages() const { return FYesNoImages; }
    TWTKeyButton* TransferButton() const { return bTransfer; }
    TWTKeyButton* ConferenceButton() const { return bConference; }
    void WTSbAfterPaint(TObject* Sender);
    void panelDisplayClick(TObject* Sender);
    void WTSbBeforePaint(TObject* Sender);
    void ChooserSelected(TBaseCatView* Sender, TObject* Owner, TBaseElement* Element);

    int KeypadMinHeight() const;
    void UpdateMinHeight();

protected:
    void DoShow() override;
    void Resize() override;
    void DoClose(TCloseAction& Action) override;

private:
    void BuildHeader();
    void BuildActions();
    void BuildKeypad();
    void LevelTick(TObject*);
    void TalkTick(TObject*);
    void LoadFavourites();
    void SetColors();
    void BuildMenus();
    void UserLabelClick(TObject* Sender);

    bool FKeyboardVisible = true;
    int FCallState = -1;
    bool FBlinkPhase = false;
    bool FBlinking = false;

    TPanel* pClient = nullptr;
    TBrdPanel* pMainBorder = nullptr;
    TWTSpeedButton* wBtnMuteAll = nullptr;
    TLabelWithImage* liOut = nullptr;
    TLabelWithImage* liMic = nullptr;
    TOwnPaintProgressBar* FOutBar = nullptr;
    TOwnPaintProgressBar* FInBar = nullptr;
    TStatusLabel* FStatus = nullptr;
    TBrdPanel* pNumb = nullptr;
    TLabelWithImage* lUser = nullptr;
    TProgressCallBack* visualVolume = nullptr;
    TWTSpeedButton* sbVolumeDown = nullptr;
    TWTSpeedButton* sbVolumeUp = nullptr;
    TLabel* lRegStatus = nullptr;
    TLabel* lTimer = nullptr;
    TLabel* lDate = nullptr;
    TPanel* pActions = nullptr;
    TPanel* pKeyBoard = nullptr;
    TPanel* pDigitButtons = nullptr;
    TWTSplitter* wsplit = nullptr;
    TExVSTree* VSTCalls = nullptr;
    TWTKeyButton* bKeypad = nullptr;
    TWTKeyButton* bSettings = nullptr;
    TWTKeyButton* bDirectory = nullptr;
    TWTKeyButton* bTransfer = nullptr;
    TWTKeyButton* bConference = nullptr;
    TWTKeyButton* bCall = nullptr;
    TWTKeyButton* bHangUp = nullptr;
    TWTKeyButton* FKeys[12] = {};
    TWTKeyButton* bDelete = nullptr;
    TWTKeyButton* bClear = nullptr;
    TCatChoosePhone* FChooser = nullptr;
    THistoryCalls* FHistory = nullptr;
    TFavElementsVTV* FFavs = nullptr;
    TOnlineObjInfo* FFavObject = nullptr;
    TKYVEventsEx* FBus = nullptr;
    TTimer* FLevelTimer = nullptr;
    TTimer* FTalkTimer = nullptr;
    TTimer* FBlinkTimer = nullptr;
    TPopupMenu* pMenuFavCalls = nullptr;
    TExPopupMenu* pMenuFavElements = nullptr;
    TMenuItem* miCreateFavCnt = nullptr;
    TMenuItem* miModFromFavCnt = nullptr;
    TMenuItem* miDelFav = nullptr;
    TExPopupMenu* pMenuEl = nullptr;
    TImageList* FActImages = nullptr;    // owned as a component
    TImageList* FYesNoImages = nullptr;  // owned as a component
    bool FActionsHeld = false;           // a reference of the element action list
    TBaseElement* FNumbersElement = nullptr;  // whose numbers pMenuFavCalls shows
};

// The window while it exists.
TFormKYVSIPPhone* PhoneWindow();
