/*
 * Builds the phone window and connects it to the phone controller: a header with status, number
 * field and levels, action keys, a keypad, the favourites and the call history. Clicks and keys
 * either edit the number here or go to the controller as key codes; call state, volume and handset
 * input come back through SetCallState, the core callbacks and bus messages. FCallState steers
 * most handlers: 0 leaves the number editable, 3 runs the level and talk timers. Shared resources
 * are acquired before the controls are built and released after they are destroyed. FormResize
 * does the layout and depends on the height rules of wsplitCanResize.
 */
#include "phone/ui/PhoneWindow.h"

#include <algorithm>
#include <ctime>

#include "SDK/KYVEvents.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitLog.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/PhoneContacts.h"
#include "catalogue/PhoneNumbers.h"
#include "catalogue/views/PhoneContactEditor.h"
#include "client/ContactMenus.h"
#include "client/ExActions.h"
#include "controls/ExPopupMenu.h"
#include "controls/ExVSTree.h"
#include "controls/ProgressReport.h"
#include "controls/TrayInformers.h"
#include "controls/WTPanels.h"
#include "controls/WTSpeedButton.h"
#include "phone/SipCall.h"
#include "phone/SipVoip.h"
#include "phone/VisualInOut.h"
#include "phone/ui/FavElements.h"
#include "phone/ui/HistoryCalls.h"
#include "phone/ui/PhoneChooser.h"
#include "phone/ui/PhoneCtrl.h"
#include "phone/ui/PhoneDialogs.h"
#include "phone/ui/PhoneKeys.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/msg/timer.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/graphics.h"
#include "platform/ui/menus.h"
#include "platform/ui/stdctrls.h"
#include "session/OnlineObjects.h"

namespace {

// Set by the constructor and cleared by DoClose, or by the destructor if it still names that
// window. A closed window that is not yet freed is therefore no longer found, and the next
// ShowPhoneWindow builds a new one.
TFormKYVSIPPhone* GWindow = nullptr;

// The profile section of the window's place, keypad and history height.
constexpr const char* kPhoneWindowSection = "FormKYVSIPPhone";

std::string W(const char* Utf8) { return utf8_to_cp1251(Utf8); }

// Frame colours of the header; SetColors uses the busy one in call states 1 and 3.
const TColor kHeaderIdle = TColor(10180352), kHeaderBusy = TColor(10747805);

// The local date as dd.mm.yy: eight characters and the terminator, well within the buffer.
std::string Today()
{
    const time_t t = time(nullptr);
    struct tm lt{};
    localtime_r(&t, &lt);
    char buf[16];
    strftime(buf, sizeof buf, "%d.%m.%y", &lt);
    return buf;
}

// The labels get no left edge here, because FormResize right-aligns them once the width of their
// text is known. The owner frees them.
TLabel* WhiteLabel(TComponent* Owner, TWinControl* Parent, const std::string& Text, bool Bold)
{
    auto* l = new TLabel(Owner);
    l->SetParent(Parent);
    l->SetTransparent(true);
    l->Font()->SetColor(clWhite);
    if (Bold) l->Font()->SetStyle({fsBold});
    l->SetCaption(Text);
    return l;
}

}  // namespace

TFormKYVSIPPhone* PhoneWindow() { return GWindow; }

// Returns null when there is no phone controller. A null Number is not the same as an empty one:
// ShowNumber then takes the number from the telephony core. An existing window keeps its place and
// sizes and just gets the new number.
TFormKYVSIPPhone* ShowPhoneWindow(const std::string* Number, TBaseElement* Element)
{
    TSipPhoneCtrl* ctrl = SipPhoneCtrl();
    if (!ctrl) return nullptr;
    if (!GWindow) {
        // The constructor stores the new window in GWindow, which is why w is not kept and GWindow
        // can be used below.
        auto* w = new TFormKYVSIPPhone();
        w->SetCallState(ctrl->CallState());
        // A failure to read the profile is swallowed; the window then opens with what the
        // constructor and the settings read so far have given it.
        try {
            TProfileIniRef ini;
            // The place and size the window had when it was last closed;
            // centred only the first time.
            if (ini->RestoreIntSetting("Width", 0, kPhoneWindowSection) > 0 &&
                ini->ReStoreObjectSettings(w, kPhoneWindowSection))
                w->SetPosition(poDesigned);
            // The default of 94 equals the height the constructor gives the history; a smaller
            // stored value is raised to kHistoryMinHeight.
            const int height = ini->RestoreIntSetting("siphistoryhght", 94, kPhoneWindowSection);
            w->HistoryList()->SetHeight(std::max(TFormKYVSIPPhone::kHistoryMinHeight, height));
            w->SetKeyboardVisible(ini->RestoreBoolSetting("keyboardvisible", true, kPhoneWindowSection));
        } catch (...) {
        }
        // Done once for each new window, and outside the try block, so a database error is not
        // hidden as a settings error would be.
        w->History()->SetDatabase(ctrl->Database());
    }
    GWindow->ShowNumber(Number, Element);
    return GWindow;
}

TFormKYVSIPPhone::TFormKYVSIPPhone() : TForm(nullptr)
{
    // From here on PhoneWindow() returns this window although its controls do not exist yet.
    GWindow = this;
    // This and the next two calls pair with the three releases at the end of the destructor, which
    // run in reverse order. The key buttons take their faces from the key theme, so the reference
    // must be held as long as they exist.
    AcquireSipPhoneCtrl();
    AddRefRecourceImages();
    AcquireKeyTheme();
    SetName("FormKYVSIPPhone");
    SetCaption(W("Сомфон"));
    try {
        LoadIconFromResource(Icon(), "SOMFON");
    } catch (...) {
    }
    // The pictures of the action keys (21 x 21) and of the call and
    // hang-up keys (26 x 10).
    FActImages = new TImageList(this);
    // Frames by index: 0 transfer, 1 conference, 2 the picture WTSbBeforePaint draws on the mute
    // button, 3 the delete key. A changed strip must keep this order.
    FActImages->SetSize(21, 21);
    AddBitmapFromResource("PHONE_ACT_21X21", FActImages);
    FYesNoImages = new TImageList(this);
    FYesNoImages->SetSize(26, 10);
    AddBitmapFromResource("PHONE_YESNO_26X10", FYesNoImages);
    // The form sees keys before the focused control does, which lets FormKeyPress and FormKeyDown
    // turn them into phone keys and swallow them.
    SetKeyPreview(true);
    SetColor(TColor(15790061));
    SetClientWidth(kDesignWidth);
    SetClientHeight(kDesignHeight);
    Constraints()->SetMinWidth(kMinWidth);
    // A starting value: UpdateMinHeight raises it while the keypad is shown.
    Constraints()->SetMinHeight(kMinHeight);
    OnKeyDown = TKeyEvent(this, &TFormKYVSIPPhone::FormKeyDown);
    OnKeyPress = TKeyPressEvent(this, &TFormKYVSIPPhone::FormKeyPress);

    pClient = new TPanel(this);
    pClient->SetParent(this);
    pClient->SetAlign(alClient);
    pClient->SetBevelOuter(bvNone);
    pClient->SetBorderWidth(5);
    pClient->SetColor(TColor(15790061));
    BuildHeader();
    BuildActions();

    // History at the bottom, the keyboard panel (keypad and favourites)
    // above it, the splitter between.
    VSTCalls = new TExVSTree(this);
    VSTCalls->SetParent(pClient);
    VSTCalls->SetAlign(alBottom);
    VSTCalls->SetHeight(94);
    THistoryCalls::SetupColumns(VSTCalls);
    FHistory = new THistoryCalls(this);
    FHistory->SetTree(VSTCalls);
    // The history asks for the state when it needs it, so it holds no copy that could go stale.
    FHistory->PhoneIdle = [this] { return FCallState <= 0; };
    FHistory->OnCallRow = TEvent<THistoryCalls*, const std::string&, TBaseElement*>(this, &TFormKYVSIPPhone::OnHistoryCall);
    FHistory->OnRowChosen = TEvent<THistoryCalls*, const std::string&, TBaseElement*>(this, &TFormKYVSIPPhone::OnHistoryRow);
    wsplit = new TWTSplitter(this);
    wsplit->SetParent(pClient);
    wsplit->SetAlign(alBottom);
    wsplit->SetHeight(8);
    wsplit->SetMinSize(1);
    wsplit->SetResizeStyle(rsUpdate);
    // Moving the splitter ends in FormResize, which applies the limits of wsplitCanResize to the
    // new history height.
    wsplit->OnMoved = TNotifyEvent(this, &TFormKYVSIPPhone::FormResize);
    pKeyBoard = new TPanel(this);
    pKeyBoard->SetParent(pClient);
    pKeyBoard->SetAlign(alClient);
    pKeyBoard->SetBevelOuter(bvNone);
    pKeyBoard->SetColor(TColor(15790061));
    BuildKeypad();

    TSipPhoneCtrl* ctrl = SipPhoneCtrl();
    FFavs = new TFavElementsVTV(this);
    FFavs->SetCatalog(ctrl->Model);
    FFavs->OnCallNumber = TFavCallNumberEvent(this, &TFormKYVSIPPhone::OnFavCallNumber);
    FFavs->OnGetImageIndex = TFavImageEvent(this, &TFormKYVSIPPhone::OnFavImageIndex);
    FFavs->View()->SetParent(pKeyBoard);
    FFavs->View()->SetAlign(alClient);
    FFavs->View()->OnClick = TNotifyEvent(this, &TFormKYVSIPPhone::FavClick);
    // The unary plus turns the captureless lambda into a plain function pointer; the window
    // arrives as its first argument instead of being captured.
    FFavs->OnSelect = TFavSelectEvent(this, +[](TFormKYVSIPPhone* Self, TObject*, TBaseElement* E) {
        // An idle phone takes the favourite picked as the number to call.
        if (Self->CallState() == 0 && E) Self->Chooser()->SelectElement(E);
    });
    // The pointer is fetched again in OnBusEvent when the online objects are loaded or changed, so
    // it should not be cached anywhere else.
    FFavObject = ctrl->Favourites;
    LoadFavourites();

    // The display timers: levels every 100 ms and talk time every second
    // while talking; the blink of ringing favourites.
    FLevelTimer = new TTimer(this);
    // The timers start disabled: SetCallState switches the level and talk timers, SetBlinking the
    // blink timer.
    FLevelTimer->SetEnabled(false);
    FLevelTimer->SetInterval(100);
    FLevelTimer->SetOnTimer(TNotifyEvent(this, &TFormKYVSIPPhone::LevelTick));
    FTalkTimer = new TTimer(this);
    FTalkTimer->SetEnabled(false);
    FTalkTimer->SetInterval(1000);
    FTalkTimer->SetOnTimer(TNotifyEvent(this, &TFormKYVSIPPhone::TalkTick));
    FBlinkTimer = new TTimer(this);
    FBlinkTimer->SetEnabled(false);
    FBlinkTimer->SetInterval(500);
    // The blink timer shares LevelTick with the level timer; LevelTick tells them apart by the
    // sender.
    FBlinkTimer->SetOnTimer(TNotifyEvent(this, &TFormKYVSIPPhone::LevelTick));

    BuildMenus();
    // The element actions ask this window which element its active
    // control shows.
    if (TExActionList* actions = AcquireExActionList(this)) {
        // Remembers that the action list was really obtained, so that the destructor releases it
        // just in that case.
        FActionsHeld = true;
        actions->Subscribers()->Subscribe(this, TDetectDragObjEvent(this, &TFormKYVSIPPhone::DetectDragObj),
                                          TExActionEvent());
    }

    // The place for a first opening; ShowPhoneWindow changes it to poDesigned once it has restored
    // a stored one.
    SetPosition(poScreenCenter);
    // Later changes arrive as events, so the present registration, device and call texts are read
    // once here; otherwise the display would stay at its initial text until the next change.
    const std::string reg = ctrl->RegistrationStateText();
    FStatus->SetMainText(reg);
    FStatus->SetDeviceText(ctrl->UserAgent().Telephony().ModelName());
    if (TSipJobCallBase* call = ctrl->UserAgent().CurrentCall()) FStatus->SetCallText(call->Status);
    SetRegistrationText(reg);

    FBus = new TKYVEventsEx(this);
    // Connected after the controls are built, because OnBusEvent uses the favourites, the history
    // and the status line without checking them.
    FBus->SetOnBusMessage(TBusMessageEvent(this, &TFormKYVSIPPhone::OnBusEvent));
    FBus->StartReminderTimer(3600);
    // The telephony core tells the volume and the number typed on the
    // handset while the window exists.
    TTelephonyEvents& core = ctrl->UserAgent().Telephony();
    // Both callbacks capture this window while the core belongs to the controller, so they must
    // not stay set after the window is gone; the destructor clears them.
    core.OnVolumeChanged = [this](TTelephonyEvents*) { OnVolumeChanged(); };
    core.OnDisplayText = [this](TTelephonyEvents*) { OnHandsetNumberChanged(); };
    // Needs the bars, timers, chooser and labels in place. The layout and the minimum height
    // follow last, since they are computed from the sizes of finished controls.
    SetCallState(ctrl->CallState());
    OnVolumeChanged();
    FormResize(this);
    UpdateMinHeight();
}

TFormKYVSIPPhone::~TFormKYVSIPPhone()
{
    // The bus is silenced first, so that no message reaches a window that is partly taken down.
    if (FBus) FBus->SetOnBusMessage(nullptr);
    // The test matters because DoClose has normally cleared the pointer already, and a newer
    // window may have been opened before this one is destroyed; its pointer must stay.
    if (GWindow == this) GWindow = nullptr;
    if (TSipPhoneCtrl* ctrl = SipPhoneCtrl()) {
        TTelephonyEvents& core = ctrl->UserAgent().Telephony();
        core.OnVolumeChanged = nullptr;
        core.OnDisplayText = nullptr;
    }
    if (FActionsHeld) ReleaseExActionList(this);
    // The owned controls are destroyed here rather than by the base class, because they still use
    // the key faces, the shared images and the controller that the next lines release.
    DestroyComponents();
    ReleaseKeyTheme();
    RemoveRefRecourceImages();
    ReleaseSipPhoneCtrl();
}

// Positions on the left are fixed here. The right-aligned labels and the widths of FStatus and
// pNumb are provisional: FormResize sets them from the real header width.
void TFormKYVSIPPhone::BuildHeader()
{
    pMainBorder = new TBrdPanel(this);
    pMainBorder->SetParent(pClient);
    pMainBorder->SetAlign(alTop);
    pMainBorder->SetHeight(85);
    pMainBorder->SetColor(TColor(15114836));
    pMainBorder->SetColorEnd(TColor(13204544));
    pMainBorder->SetFillType(ftHGradient);
    pMainBorder->SetFrameColor(kHeaderIdle);

    wBtnMuteAll = new TWTSpeedButton(this);
    wBtnMuteAll->SetParent(pMainBorder);
    wBtnMuteAll->SetBounds(4, 10, 23, 22);
    wBtnMuteAll->SetThemed(false);
    wBtnMuteAll->SetFlat(true);
    wBtnMuteAll->SetTransparent(true);
    wBtnMuteAll->SetColor(TColor(15114836));
    wBtnMuteAll->OnBeforePaint = TNotifyEvent(this, &TFormKYVSIPPhone::WTSbBeforePaint);
    wBtnMuteAll->SetImages(GetResImageList());
    wBtnMuteAll->SetHint(W("Вкл/Выкл динамик и микрофон"));
    wBtnMuteAll->SetShowHint(true);
    wBtnMuteAll->OnClick = TNotifyEvent(this, &TFormKYVSIPPhone::OnEvent);
    SetMuteImage(false);

    // The speaker and microphone with their level bars.
    auto icon = [this](int Frame, int Top) {
        auto* l = new TLabelWithImage(this);
        l->SetParent(pMainBorder);
        l->SetImageList(GetResImageList());
        l->SetImageIndex(GetResImageIndex("PHONE_KEYPAD", Frame));
        l->SetBounds(29, Top, 16, 16);
        l->SetTransparent(true);
        return l;
    };
    auto bar = [this](int Top) {
        auto* b = new TOwnPaintProgressBar(this);
        b->SetParent(pMainBorder);
        b->SetBounds(48, Top, 28, 8);
        // Full scale of the bars; LevelTick caps the levels at the same 1024, so the two numbers
        // must change together.
        b->SetMax(1024);
        b->SetBackColor(clWhite);
        b->SetBarColor(TColor(16298854));
        return b;
    };
    liOut = icon(5, 5);
    liMic = icon(6, 19);
    FOutBar = bar(10);
    FInBar = bar(22);

    FStatus = new TStatusLabel(this);
    FStatus->SetParent(pMainBorder);
    FStatus->SetBounds(80, 1, 300, 21);
    FStatus->Font()->SetColor(clWhite);
    FStatus->SetTransparent(true);
    // Shown until the constructor replaces it with the real registration text.
    FStatus->SetMainText(W("Не в сети"));

    pNumb = new TBrdPanel(this);
    pNumb->SetParent(pMainBorder);
    pNumb->SetBounds(80, 22, 242, 37);
    pNumb->SetFrameColor(TColor(15452073));
    pNumb->SetColor(TColor(15313512));
    pNumb->SetBevelOuter(bvNone);
    FChooser = new TCatChoosePhone(this);
    FChooser->SetParent(pNumb);
    FChooser->SetAlign(alClient);
    FChooser->ShowNameSuffix = false;
    FChooser->Edit()->Font()->SetName("Arial");
    FChooser->Edit()->Font()->SetSize(19);
    FChooser->Edit()->Font()->SetColor(clWhite);
    FChooser->Edit()->SetColor(TColor(15313512));
    FChooser->SetColor(TColor(15313512));
    // The controller or its catalogue container may be absent; the chooser is then left without a
    // catalogue.
    if (TSipPhoneCtrl* ctrl = SipPhoneCtrl(); ctrl && ctrl->CatContainer) FChooser->SetCatalogContainer(ctrl->CatContainer);
    FChooser->OnSelected = TCatSelectedEvent(this, &TFormKYVSIPPhone::ChooserSelected);
    // The plain change event: the chooser keeps its own (recognising the
    // typed number's contact).
    FChooser->Edit()->OnChange = TNotifyEvent(this, &TFormKYVSIPPhone::ePhoneNumbChange);
    // Enter in the field is the call key; see ePhoneNumbKeyPress.
    FChooser->Edit()->OnKeyPress = TKeyPressEvent(this, &TFormKYVSIPPhone::ePhoneNumbKeyPress);
    // A command picked in the drop-down arrives in OnEvent, which recognises it by comparing the
    // sender with AddContactCommand.
    FChooser->OnSelectedCommand = TNotifyEvent(this, &TFormKYVSIPPhone::OnEvent);

    lUser = new TLabelWithImage(this);
    lUser->SetParent(pMainBorder);
    lUser->SetImageList(GetResImageList());
    lUser->SetLeft(80);
    lUser->SetTop(64);
    lUser->SetTransparent(true);
    lUser->Font()->SetColor(clWhite);
    lUser->SetCursor(crHandPoint);
    lUser->SetCaption("");
    lUser->OnClick = TNotifyEvent(this, &TFormKYVSIPPhone::UserLabelClick);

    visualVolume = new TProgressCallBack(this);
    visualVolume->SetParent(pMainBorder);
    visualVolume->SetBounds(18, 65, 42, 12);
    // Five segments over the bar's default maximum of 100, so each stands for 20 percent of the
    // volume that OnVolumeChanged sets.
    visualVolume->SetSampleCount(5);
    visualVolume->SetTransparent(true);
    visualVolume->SetSampleBColor(clWhite);
    visualVolume->SetSampleEColor(TColor(16298854));
    visualVolume->SetShowMark(false);
    // The volume keys: flat buttons with a white minus and plus drawn
    // over them.
    auto volumeKey = [this](int Left, const char* Hint) {
        auto* b = new TWTSpeedButton(this);
        b->SetParent(pMainBorder);
        b->SetBounds(Left, 64, 12, 12);
        b->SetFlat(true);
        b->SetThemed(false);
        b->SetTransparent(true);
        b->SetHint(W(Hint));
        b->SetShowHint(true);
        b->OnAfterPaint = TNotifyEvent(this, &TFormKYVSIPPhone::WTSbAfterPaint);
        b->OnClick = TNotifyEvent(this, &TFormKYVSIPPhone::OnEvent);
        return b;
    };
    sbVolumeDown = volumeKey(4, "Уменьшить громкость");
    sbVolumeUp = volumeKey(61, "Увеличить громкость");

    lRegStatus = WhiteLabel(this, pMainBorder, W("Не в сети"), true);
    lRegStatus->SetTop(6);
    lTimer = WhiteLabel(this, pMainBorder, "00:00", false);
    lTimer->SetTop(28);
    lTimer->Font()->SetSize(12);
    // Hidden until SetCallState leaves state 0.
    lTimer->SetVisible(false);
    lDate = WhiteLabel(this, pMainBorder, Today(), false);
    lDate->SetTop(64);
    // A click on the registration text or the talk time goes to the
    // number field.
    lRegStatus->OnClick = TNotifyEvent(this, &TFormKYVSIPPhone::panelDisplayClick);
    lTimer->OnClick = TNotifyEvent(this, &TFormKYVSIPPhone::panelDisplayClick);
}

namespace {

// Top 4 and height 33 are repeated in FormResize, which places four of these buttons again; change
// both together. An empty hint also switches hint display off.
TWTKeyButton* ActionButton(TComponent* Owner, TWinControl* Parent, int Left, int Width, const std::string& Caption,
                           const std::string& Hint, TNotifyEvent Click)
{
    auto* b = new TWTKeyButton(Owner);
    b->SetParent(Parent);
    b->SetBounds(Left, 4, Width, 33);
    b->SetCaption(Caption);
    b->SetHint(Hint);
    b->SetShowHint(!Hint.empty());
    b->OnClick = Click;
    return b;
}

}  // namespace

// The two groups of buttons are told apart differently: the first five go to OnEvent, which
// compares the sender, while call and hang-up go to btnKeyBoardClick, which reads the key code
// from the tag.
void TFormKYVSIPPhone::BuildActions()
{
    pActions = new TPanel(this);
    pActions->SetParent(pClient);
    pActions->SetAlign(alTop);
    // Header and actions are both aligned to the top; a start position below the 85-pixel header
    // puts this panel second.
    pActions->SetTop(200);
    pActions->SetHeight(43);
    pActions->SetBevelOuter(bvNone);
    pActions->SetColor(TColor(15790061));
    const TNotifyEvent ev(this, &TFormKYVSIPPhone::OnEvent);
    bKeypad = ActionButton(this, pActions, 4, 36, "", W("Показать/спрятать кнопки набора"), ev);
    bKeypad->SetImages(GetResImageList());
    bKeypad->SetImageIndex(GetResImageIndex("PHONE_KEYPAD", 0));
    bSettings = ActionButton(this, pActions, 42, 36, "", W("Настройки голосовой связи"), ev);
    bSettings->SetImages(GetResImageList());
    bSettings->SetImageIndex(GetResImageIndex("PHONE_KEYPAD", 1));
    bDirectory = ActionButton(this, pActions, 80, 36, "", W("Справочник"), ev);
    bDirectory->SetImages(GetResImageList());
    bDirectory->SetImageIndex(GetResImageIndex("BTN_CATVIEW", 0));
    bTransfer = ActionButton(this, pActions, 131, 36, "", W("Перевести звонок"), ev);
    bTransfer->SetImages(FActImages);
    bTransfer->SetImageIndex(0);
    bConference = ActionButton(this, pActions, 169, 36, "", W("Подключить собеседника"), ev);
    bConference->SetImages(FActImages);
    bConference->SetImageIndex(1);
    const TNotifyEvent key(this, &TFormKYVSIPPhone::btnKeyBoardClick);
    // Place and width are provisional, as FormResize shares the free space on the right between
    // call and hang-up.
    bCall = ActionButton(this, pActions, 280, 80, "", "", key);
    bCall->SetTag(pkCall);
    bCall->SetImages(FYesNoImages);
    bCall->SetImageIndex(0);
    bHangUp = ActionButton(this, pActions, 362, 80, "", "", key);
    bHangUp->SetTag(pkHangUp);
    bHangUp->SetImages(FYesNoImages);
    bHangUp->SetImageIndex(1);
}

void TFormKYVSIPPhone::BuildKeypad()
{
    pDigitButtons = new TPanel(this);
    pDigitButtons->SetParent(pKeyBoard);
    pDigitButtons->SetAlign(alLeft);
    pDigitButtons->SetBevelOuter(bvNone);
    pDigitButtons->SetColor(TColor(15790061));
    // Set before the delete and clear keys exist, so OnResizeEvent has to cope with their absence.
    pDigitButtons->OnResize = TNotifyEvent(this, &TFormKYVSIPPhone::OnResizeEvent);
    const char* caps[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"};
    // Paired with the captions by index. The tag of a digit must equal pkDigit0 plus the digit,
    // because btnKeyBoardClick turns the tag back into a character by that distance.
    const int codes[] = {18, 19, 20, 21, 22, 23, 24, 25, 26, pkStar, pkDigit0, pkHash};
    const TNotifyEvent key(this, &TFormKYVSIPPhone::btnKeyBoardClick);
    const int w = 44, h = 32;
    for (int i = 0; i < 12; ++i) {
        auto* b = new TWTKeyButton(this);
        b->SetParent(pDigitButtons);
        // Three keys to a row, 46 pixels apart across and 34 down. Key "5" has i = 4, so column 1
        // and row 1, which puts it at 50, 38.
        b->SetBounds((i % 3) * (w + 2) + 4, (i / 3) * (h + 2) + 4, w, h);
        b->SetCaption(caps[i]);
        b->Font()->SetName("Arial");
        b->Font()->SetSize(14);
        b->Font()->SetStyle({fsBold});
        b->Font()->SetColor(TColor(7829367));
        b->SetTag(codes[i]);
        b->OnClick = key;
        FKeys[i] = b;
    }
    // The "#" key is the right-hand key of the bottom row. At 96, 106 it gives a panel width of 96
    // + 44 + 8 = 148, and its lower edge sets the place of the delete key and the result of
    // KeypadMinHeight.
    TWTKeyButton* last = FKeys[11];
    pDigitButtons->SetWidth(last->Left() + last->Width() + 8);
    bDelete = new TWTKeyButton(this);
    bDelete->SetParent(pDigitButtons);
    bDelete->SetSmallStyle(true);
    // The top comes to 106 + 32 + 11 = 149.
    bDelete->SetBounds(16, last->Top() + last->Height() + 11, 58, 26);
    bDelete->SetImages(FActImages);
    bDelete->SetImageIndex(3);
    bDelete->SetHint(W("Удалить"));
    bDelete->SetShowHint(true);
    bDelete->SetTag(pkDelete);
    bDelete->OnClick = key;
    bClear = new TWTKeyButton(this);
    bClear->SetParent(pDigitButtons);
    bClear->SetSmallStyle(true);
    bClear->SetBounds(bDelete->Left() + bDelete->Width() + 6, bDelete->Top(), 58, 26);
    bClear->SetCaption("C");
    bClear->Font()->SetName("Arial");
    bClear->Font()->SetHeight(-16);
    bClear->Font()->SetStyle({fsBold});
    bClear->Font()->SetColor(TColor(7829367));
    bClear->SetHint(W("Очистить"));
    bClear->SetShowHint(true);
    bClear->SetTag(pkClear);
    bClear->OnClick = key;
}

// Counts down to the "#" row: 106 + 32 + 1 = 139 pixels. Delete and clear lie below that and are
// not included; OnResizeEvent hides them when the panel is too low.
int TFormKYVSIPPhone::KeypadMinHeight() const { return FKeys[11]->Top() + FKeys[11]->Height() + 1; }

// Finds a button by its key code and returns null for a code without one. The keypad is searched
// by tag, so the order of FKeys does not matter here.
TWTKeyButton* TFormKYVSIPPhone::KeyButton(int Code) const
{
    for (TWTKeyButton* b : FKeys)
        if (b && b->Tag() == Code) return b;
    if (Code == pkDelete) return bDelete;
    if (Code == pkClear) return bClear;
    if (Code == pkCall) return bCall;
    if (Code == pkHangUp) return bHangUp;
    return nullptr;
}

// Used when the window is built and again when the online objects change. A failure is logged and
// not passed on, so the rest of the window keeps working without a fresh list.
void TFormKYVSIPPhone::LoadFavourites()
{
    if (!FFavObject) return;
    try {
        FFavs->SetFavourites(FFavObject);
        FFavs->Load();
    } catch (const std::exception& E) {
        WriteLog(std::string("SIPPhone.LoadFavourites ") + E.what());
    }
}

// ---------------------------------------------------------------- state

void TFormKYVSIPPhone::SetCallState(int State)
{
    // A repeated state must do nothing, or it would set the talk time and the bars back to zero in
    // the middle of a call.
    if (State == FCallState) return;
    const int old = FCallState;
    // Stored before the calls below, since SetColors reads the field and not the parameter.
    FCallState = State;
    TSipPhoneCtrl* ctrl = SipPhoneCtrl();
    TSipJobCallBase* call = ctrl ? ctrl->UserAgent().CurrentCall() : nullptr;
    // Leaving the conversation clears the call's texts from the status line, before the next state
    // can set its own.
    if (old == 3) FStatus->ResetCall();
    if (State == 3 && call)
        if (auto* media = dynamic_cast<TVisualInOut*>(call->Media.get())) {
            // Codec and rate come from the media object; when it is missing or of another type,
            // the status line is left as it is.
            FStatus->SetCodecText(media->CodecName());
            FStatus->SetRate(media->CodecKbps());
        }
    const bool busy = State != 0;
    FInBar->SetVisible(busy);
    FOutBar->SetVisible(busy);
    lTimer->SetVisible(busy);
    // Runs on each change to a non-zero state, so going from 1 to 3 also starts again from 00:00.
    if (busy) {
        FInBar->SetPosition(0);
        FOutBar->SetPosition(0);
        lTimer->SetCaption("00:00");
    }
    // Levels and talk time are polled in state 3 alone; in the other busy states the bars and the
    // clock are visible but stand still.
    FLevelTimer->SetEnabled(State == 3);
    FTalkTimer->SetEnabled(State == 3);
    if (State == 0) SetMuteImage(false);
    // This flag also steers btnKeyBoardClick: with a read-only field the keys are sent to the
    // controller instead of changing the text.
    FChooser->Edit()->SetReadOnly(State != 0);
    SetColors();
    FormResize(this);
}

void TFormKYVSIPPhone::SetColors()
{
    // The frame is highlighted in states 1 and 3, the number field below in 3 alone.
    pMainBorder->SetFrameColor(FCallState == 1 || FCallState == 3 ? kHeaderBusy : kHeaderIdle);
    const bool talking = FCallState == 3;
    const TColor back = talking ? TColor(14801528) : TColor(15313512);
    pNumb->SetColor(back);
    pNumb->SetFrameColor(talking ? TColor(15393401) : TColor(15452073));
    FChooser->Edit()->SetColor(back);
    FChooser->SetColor(back);
}

// Changes the picture alone; muting the sound itself is done in OnEvent through the call's media.
void TFormKYVSIPPhone::SetMuteImage(bool Muted)
{
    wBtnMuteAll->SetImageIndex(GetResImageIndex("BTN_VOLUME", Muted ? 3 : 1));
}

void TFormKYVSIPPhone::SetRegistrationText(const std::string& Text)
{
    lRegStatus->SetCaption(Text);
    // The label is right-aligned, so a text of another width needs a new left edge.
    FormResize(this);
}

// A null sender is not the blink timer, so LevelTick takes its level path here.
void TFormKYVSIPPhone::UpdateDisplays()
{
    LevelTick(nullptr);
    TalkTick(nullptr);
}

// Handler of two timers. The blink timer is sent on to BlinkTick; any other sender, null included,
// refreshes the level bars. Without a call, or without media that reports levels, the bars keep
// their last position.
void TFormKYVSIPPhone::LevelTick(TObject* Sender)
{
    if (Sender == FBlinkTimer) {
        BlinkTick();
        return;
    }
    TSipPhoneCtrl* ctrl = SipPhoneCtrl();
    TSipJobCallBase* call = ctrl ? ctrl->UserAgent().CurrentCall() : nullptr;
    auto* media = call ? dynamic_cast<TVisualInOut*>(call->Media.get()) : nullptr;
    if (!media) return;
    // Capped while still unsigned, so that a very large level cannot turn negative in the
    // conversion to int.
    FInBar->SetPosition(static_cast<int>(std::min<uint32_t>(media->InputLevel(), 1024)));
    FOutBar->SetPosition(static_cast<int>(std::min<uint32_t>(media->OutputLevel(), 1024)));
}

void TFormKYVSIPPhone::TalkTick(TObject*)
{
    TSipPhoneCtrl* ctrl = SipPhoneCtrl();
    TSipJobCallBase* call = ctrl ? ctrl->UserAgent().CurrentCall() : nullptr;
    // A zero TalkStart means the conversation has no start time yet.
    if (!call || call->TalkStart == 0) {
        lTimer->SetCaption("00:00");
        return;
    }
    // Computed anew from the start time rather than counted by ticks, so late or lost ticks do not
    // make the clock fall behind.
    lTimer->SetCaption(FormatTalkTime(ctrl->UserAgent().Timers().UnixNow() - call->TalkStart));
}

// Switching off also resets the phase, so the next ringing starts from the same picture.
void TFormKYVSIPPhone::SetBlinking(bool On)
{
    FBlinking = On;
    FBlinkTimer->SetEnabled(On);
    if (!On) FBlinkPhase = false;
}

// Each tick flips the phase that OnFavImageIndex turns into a picture. Once nothing rings any
// more, the timer is stopped and the phase reset; the repaint comes last so that the final picture
// is drawn without the blink.
void TFormKYVSIPPhone::BlinkTick()
{
    TSipPhoneCtrl* ctrl = SipPhoneCtrl();
    const bool ringing = ctrl && !ctrl->RingingElements().empty();
    FBlinkPhase = !FBlinkPhase;
    if (!ringing) SetBlinking(false);
    RepaintFavourites();
}

void TFormKYVSIPPhone::RepaintFavourites()
{
    if (FFavs && FFavs->View()) FFavs->View()->Invalidate();
}

void TFormKYVSIPPhone::OnFavImageIndex(TObject*, TBaseElement* Element, int& Index, TVTImageKind Kind)
{
    // Other image kinds and elements that neither talk nor ring keep the index the caller
    // supplied.
    if (Kind != ikState) return;
    try {
        TSipPhoneCtrl* ctrl = SipPhoneCtrl();
        if (!ctrl) return;
        // The talking element shows picture 3 steadily. A ringing one changes between 4 and 3 with
        // FBlinkPhase, and the repaint in BlinkTick makes the change visible.
        if (Element == ctrl->TalkingElement()) Index = 3;
        else if (ctrl->IsRinging(Element)) Index = FBlinkPhase ? 4 : 3;
    } catch (const std::exception& E) {
        WriteLog(std::string("SIPPhone.OnFavTreeGetImageInd ") + E.what());
    }
}

// ---------------------------------------------------------------- number

std::string TFormKYVSIPPhone::Number() const { return FChooser->GetNumber(); }

TBaseElement* TFormKYVSIPPhone::ChooserElement() const { return FChooser->SelectedElement(); }

void TFormKYVSIPPhone::SetNumber(const std::string& Number, TBaseElement* Element)
{
    if (Element) FChooser->SetNumberAndElement(Number, Element);
    else FChooser->SetNumber(Number);
}

// Lifts the read-only flag for the change and then restores it, so text can be added during a
// call, when SetCallState has locked the field against typing.
void TFormKYVSIPPhone::AppendNumber(const std::string& Text)
{
    const bool ro = FChooser->Edit()->ReadOnly();
    FChooser->Edit()->SetReadOnly(false);
    FChooser->Edit()->SetText(FChooser->Edit()->Text() + Text);
    FChooser->Edit()->SetReadOnly(ro);
}

void TFormKYVSIPPhone::ClearNumber()
{
    FChooser->SetNumberAndElement("", nullptr);
    lUser->SetCaption("");
}

// Brings the window to the front and picks the number in this order: the one passed in, or the
// core's number when Number is null; if the result is empty and an element is given, the element's
// default phone. The chooser is filled before the user label, because the label's picture depends
// on the chooser's phone type.
void TFormKYVSIPPhone::ShowNumber(const std::string* Number, TBaseElement* Element)
{
    SetVisible(true);
    if (WindowState() == wsMinimized) SetWindowState(wsNormal);
    BringToFront();
    TSipPhoneCtrl* ctrl = SipPhoneCtrl();
    std::string number;
    if (Number) {
        number = *Number;
        // Menu captions may mark a shortcut letter with "&", and NumberItemClick passes a caption
        // as the number.
        number.erase(std::remove(number.begin(), number.end(), '&'), number.end());
        // A SIP address is recognised with or without its prefix: "sip:123@host" and "123@host"
        // are both cut to the user part before the number is cleaned.
        if (number.find('@') != std::string::npos || number.rfind("sip:", 0) == 0) number = UserOfUri(number);
        number = CleanPhoneNumber(number, true);
    } else if (ctrl) {
        number = ctrl->UserAgent().Telephony().Caller();
    }
    if (Element && number.empty()) {
        int type = 0;
        GetElementDefaultPhone(ctrl ? ctrl->Catalog() : nullptr, Element, number, type);
    }
    if (FCallState == 0 || !Number) SetNumber(number, Element);
    else SetNumber(number, Element);
    OnNumberSelected(nullptr, Element);
    try {
        // Showing the phone also takes away the missed-call notice; a failure there must not stop
        // the window from opening.
        RemoveTrayNotification(0, kInformerMissedCall, 0, 0);
    } catch (...) {
    }
}

void TFormKYVSIPPhone::ChooserSelected(TBaseCatView*, TObject*, TBaseElement* Element)
{
    OnNumberSelected(nullptr, Element);
}

// Updates the label of the recognised contact. Without an element both text and picture are
// cleared, so no earlier contact stays beside a new number.
void TFormKYVSIPPhone::OnNumberSelected(TObject*, TBaseElement* Element)
{
    if (!Element) {
        lUser->SetCaption("");
        lUser->SetImageIndex(-1);
        return;
    }
    // The name goes through the same filter as SIP texts: no control characters, at most 255
    // bytes.
    lUser->SetCaption(PlainSipText(Element->GetName()));
    lUser->SetImageIndex(GetResImageIndex("PHONE_TYPES_W", FChooser->PhoneType()));
}

// ---------------------------------------------------------------- keys

void TFormKYVSIPPhone::btnKeyBoardClick(TObject* Sender)
{
    // Handles the digit keys, delete, clear, call and hang-up by the code in the button's tag.
    // With an editable field, digits, "*", "#", delete and clear change the text at the caret;
    // call and hang-up go to the controller. With a read-only field each code goes to the
    // controller.
    auto* b = dynamic_cast<TWTKeyButton*>(Sender);
    if (!b) return;
    const int code = static_cast<int>(b->Tag());
    TSipPhoneCtrl* ctrl = SipPhoneCtrl();
    TEditForChoosePhone* edit = FChooser->Edit();
    // Setting the focus can fail, for instance while the window is hidden; the key press itself
    // must still count, so the error is dropped.
    auto focusEnd = [edit] {
        try {
            edit->SetFocus();
            edit->SetSelStart(static_cast<int>(edit->Text().size()));
            edit->SetSelLength(0);
        } catch (...) {
        }
    };
    if (edit->ReadOnly()) {
        if (ctrl) ctrl->HandleKey(this, code);
        focusEnd();
        return;
    }
    std::string text = edit->Text();
    // The selection is forced into the text, because erase and replace throw when the start lies
    // past the end. With "12345", start 2 and length 9 the length becomes 3.
    int start = std::clamp(edit->SelStart(), 0, static_cast<int>(text.size()));
    const int length = std::clamp(edit->SelLength(), 0, static_cast<int>(text.size()) - start);
    if (code == pkDelete) {
        // Deletes the selection, or the character before the caret: "123" with the caret after "2"
        // becomes "13" with the caret at 1. At the start of the text nothing happens.
        if (length > 0) text.erase(start, length);
        else if (start > 0) text.erase(--start, 1);
    } else if (code == pkClear) {
        text.clear();
        start = 0;
    } else if (code >= pkDigit0 && code <= pkHash) {
        // Digits are found by their distance from pkDigit0, so pkDigit0 + 5 gives "5". Star and
        // hash are tested first because that sum does not fit them.
        const char c = code == pkStar ? '*' : code == pkHash ? '#' : char('0' + code - pkDigit0);
        // Replaces the selected part; with nothing selected this is a plain insertion at the
        // caret.
        text.replace(start, length, 1, c);
        ++start;
    } else {
        if (ctrl) ctrl->HandleKey(this, code);
        focusEnd();
        return;
    }
    // The caret is set after the text, from the position worked out above, because assigning a new
    // text does not keep it.
    edit->SetText(text);
    try {
        edit->SetFocus();
        edit->SetSelStart(start);
        edit->SetSelLength(0);
    } catch (...) {
    }
}

// During a call, typed characters act as phone keys wherever the focus is in the window. When the
// phone is idle they are left alone and reach the number field as ordinary text.
void TFormKYVSIPPhone::FormKeyPress(TObject*, char& Key)
{
    if (FCallState == 0) return;
    int code = 0;
    // Through unsigned char, because a signed char from the upper half of the code page is
    // negative and would never equal 0xB9, 0xD0 or 0xF0.
    const unsigned char c = static_cast<unsigned char>(Key);
    if (Key == '#' || c == 0xB9) code = pkHash;  // "№" shares the key
    else if (Key == '*') code = pkStar;
    else if (Key >= '0' && Key <= '9') code = pkDigit0 + (Key - '0');
    else if (Key == 'H' || Key == 'h' || c == 0xD0 || c == 0xF0) code = pkHold;  // Cyrillic "Р"/"р"
    // Characters without a phone key pass on unchanged.
    if (code == 0) return;
    // A zeroed key is taken as handled, so the focused control does not receive the character as
    // well.
    Key = 0;
    if (TSipPhoneCtrl* ctrl = SipPhoneCtrl()) ctrl->HandleKey(this, code);
}

// Escape hangs up in state 3. In the other states it empties the number and puts the focus into
// the field, without ending a call that is still being set up.
void TFormKYVSIPPhone::FormKeyDown(TObject*, uint16_t& Key, TShiftState)
{
    if (Key != VK_ESCAPE) return;
    Key = 0;
    if (FCallState == 3) {
        if (TSipPhoneCtrl* ctrl = SipPhoneCtrl()) ctrl->HandleKey(this, pkHangUp);
        return;
    }
    ClearNumber();
    try {
        FChooser->Edit()->SetFocus();
    } catch (...) {
    }
}

// Enter presses the call key when a number is present. With an empty field the key is left
// unhandled and nothing is called.
void TFormKYVSIPPhone::ePhoneNumbKeyPress(TObject*, char& Key)
{
    if (Key != '\r') return;
    if (FChooser->GetNumber().empty()) return;
    Key = 0;
    if (TSipPhoneCtrl* ctrl = SipPhoneCtrl()) ctrl->HandleKey(this, pkCall);
}

// Keeps the core's display number equal to the field. OnHandsetNumberChanged takes this handler
// off while it writes, otherwise a number typed on the handset would be sent straight back.
void TFormKYVSIPPhone::ePhoneNumbChange(TObject*)
{
    if (TSipPhoneCtrl* ctrl = SipPhoneCtrl()) ctrl->UserAgent().Telephony().SetDisplayNumber(FChooser->Edit()->Text());
}

// One handler for the buttons whose meaning depends on which control sent the click. A new button
// must be connected to it and also get a branch here, as an unknown sender is ignored.
void TFormKYVSIPPhone::OnEvent(TObject* Sender)
{
    TSipPhoneCtrl* ctrl = SipPhoneCtrl();
    if (!ctrl) return;
    TSIPvoip& ua = ctrl->UserAgent();
    if (Sender == sbVolumeDown) {
        ua.Telephony().VolumeDown();
    } else if (Sender == sbVolumeUp) {
        ua.Telephony().VolumeUp();
    } else if (Sender == bKeypad) {
        SetKeyboardVisible(!FKeyboardVisible);
    } else if (Sender && Sender == FChooser->AddContactCommand()) {
        // "Создать контакт" of the number's drop-down: a new phone contact
        // with the typed number.
        AddPhoneToContact(nullptr, FChooser->GetNumber(), kPhoneTypeOther);
    } else if (Sender == bSettings) {
        if (ctrl->OnShowSettings) ctrl->OnShowSettings();
    } else if (Sender == bDirectory) {
        // The focused list decides: a selected favourite first, then the current history row, and
        // otherwise the element of the number field. The directory may thus be opened with a null
        // element.
        TBaseElement* e = FFavs && FFavs->View()->Focused() ? FFavs->Selected() : nullptr;
        if (!e && VSTCalls->Focused()) e = FHistory->Element();
        if (!e) e = ChooserElement();
        if (ctrl->OnShowDirectory) ctrl->OnShowDirectory(e);
    } else if (Sender == wBtnMuteAll) {
        // Flips the mute state of the current call's media. Without such media the status line
        // explains when the button can be used.
        if (TSipJobCallBase* call = ua.CurrentCall(); call && call->Media) call->Media->SetMuted(!call->Media->Muted);
        else
            FStatus->SetCallText(W("Используйте эту кнопку для принудительного отключения микрофона и динамика во "
                                   "время разговора"));
    } else if (Sender == bTransfer || Sender == bConference) {
        // Mode 1 is a transfer, 2 a conference. Both need a conversation in progress; in the other
        // states a text says so instead of opening the dialog.
        const int mode = Sender == bTransfer ? 1 : 2;
        if (FCallState == 3) OpenTransferDialog(mode, &ua, ctrl->Favourites, ctrl->Model);
        else
            FStatus->SetCallText(mode == 1 ? W("Перевести звонок можно только в режиме разговора")
                                           : W("Подключать собеседников в конференцию можно только в режиме "
                                               "разговора"));
    }
}

// ---------------------------------------------------------------- layout

void TFormKYVSIPPhone::UpdateMinHeight()
{
    // With the keypad shown the window keeps room for it above the
    // history's minimum; without it the designed minimum holds.
    int need = kMinHeight;
    // Window height less the two flexible panels is the fixed part. A 500-pixel window with a
    // 200-pixel keyboard panel and a 94-pixel history has 206 fixed, so it needs 206 + 139 for the
    // keypad, plus kHistoryMinHeight.
    if (FKeyboardVisible)
        need = std::max(need, Height() - pKeyBoard->Height() - VSTCalls->Height() + KeypadMinHeight() +
                                  kHistoryMinHeight);
    Constraints()->SetMinHeight(need);
}

void TFormKYVSIPPhone::SetKeyboardVisible(bool Flag)
{
    // Nothing to do for the same value; the keypad must not claim room a second time.
    if (Flag == FKeyboardVisible) return;
    // Set before any size changes, because FormResize and UpdateMinHeight read it and may run as a
    // result of them.
    FKeyboardVisible = Flag;
    if (!Flag) {
        pDigitButtons->SetVisible(false);
        UpdateMinHeight();
        return;
    }
    // Room for the keypad comes from the history first, down to its minimum, and the rest from a
    // taller window. If the panel has 100 of 139 pixels and the history can spare 20, the window
    // grows by 19.
    const int need = KeypadMinHeight();
    if (pKeyBoard->Height() < need) {
        int shortfall = need - pKeyBoard->Height();
        const int give = std::min(shortfall, VSTCalls->Height() - kHistoryMinHeight);
        if (give > 0) {
            VSTCalls->SetHeight(VSTCalls->Height() - give);
            shortfall -= give;
        }
        if (shortfall > 0) SetClientHeight(ClientHeight() + shortfall);
    }
    // Shown after the room has been made; the lower size limit is then raised to protect it.
    pDigitButtons->SetVisible(true);
    UpdateMinHeight();
}

// Limits a wanted history height and accepts it in corrected form. FormResize also calls it
// directly, so the same limits hold after the splitter or the window has changed.
void TFormKYVSIPPhone::wsplitCanResize(TObject*, int& NewSize, bool& Accept)
{
    Accept = true;
    NewSize = std::max(NewSize, kHistoryMinHeight);
    if (FKeyboardVisible) {
        // What the history may take while the keypad keeps its rows. With a 150-pixel keyboard
        // panel and a 100-pixel history this is 250 - 139 = 111.
        const int room = pKeyBoard->Height() + VSTCalls->Height() - KeypadMinHeight();
        // If the room is smaller than the history's minimum, the minimum wins and the keypad is
        // cut short.
        NewSize = std::min(NewSize, std::max(kHistoryMinHeight, room));
    }
}

void TFormKYVSIPPhone::OnResizeEvent(TObject*)
{
    // The panel can be resized while BuildKeypad is still creating its buttons.
    if (!bDelete || !bClear) return;
    const int h = pDigitButtons->Height();
    // With its top at 149 and a height of 26, the key needs a panel of at least 177 pixels. Clear
    // stands on the same line and follows it.
    bDelete->SetVisible(bDelete->Top() + bDelete->Height() + 1 < h);
    bClear->SetVisible(bDelete->Visible());
}

// Each size change of the form passes through here into the layout, after the base class has done
// its part.
void TFormKYVSIPPhone::Resize()
{
    TForm::Resize();
    FormResize(this);
}

// Lays out what plain alignment cannot: the limits of the history, the action keys, the
// right-aligned labels and the widths in the header. It can be called at any time, also as an
// event handler, and does not use the sender.
void TFormKYVSIPPhone::FormResize(TObject*)
{
    // Size changes during construction arrive before these controls exist; the constructor calls
    // this again at the end.
    if (!pActions || !bHangUp || !FKeys[11] || !VSTCalls || !FStatus || !lDate) return;
    // The history keeps its bounds after the splitter moved.
    int size = VSTCalls->Height();
    bool accept = true;
    wsplitCanResize(nullptr, size, accept);
    if (size != VSTCalls->Height()) VSTCalls->SetHeight(size);

    // Transfer and conference after the directory; the call and hang-up
    // buttons share what is left on the right (at most 240 px), the
    // hang-up key right-aligned.
    const int bw = bDirectory->Width();
    // With the directory key at 80 and 36 wide, transfer lands at 131 and conference at 169, the
    // places BuildActions gave them.
    bTransfer->SetBounds(bDirectory->Left() + bw + 15, 4, bw, 33);
    bConference->SetBounds(bTransfer->Left() + bw + 2, 4, bw, 33);
    const int right = pActions->Width() - 4;
    // Space for both keys, between 60 and 240 pixels. A 446-pixel panel gives 446 - 80 - 108 - 36
    // = 222, so 111 each, with hang-up at 331 and call at 218.
    const int a = std::clamp(pActions->Width() - bDirectory->Left() - 3 * bw - 36, 60, 240);
    // For an odd width the hang-up key takes the extra pixel, so the right edge stays exact.
    const int b = a / 2;
    bHangUp->SetBounds(right - (a - b), 4, a - b, 33);
    bCall->SetBounds(bHangUp->Left() - 2 - b, 4, b, 33);
    // The keyboard panel gets the keypad's height from the history first.
    if (FKeyboardVisible && pKeyBoard->Height() < KeypadMinHeight()) {
        // The history gives no more than it has above its minimum; a negative result means it has
        // nothing to give.
        const int give = std::min(KeypadMinHeight() - pKeyBoard->Height(), VSTCalls->Height() - kHistoryMinHeight);
        if (give > 0) VSTCalls->SetHeight(VSTCalls->Height() - give);
    }

    const int headerRight = pMainBorder->Width() - 6;
    for (TLabel* l : {lRegStatus, lTimer, lDate}) {
        // Automatic sizing comes first, because the left edge is computed from the width of the
        // present text.
        l->SetAutoSize(true);
        l->SetLeft(headerRight - l->Width());
    }
    // 80 is the left edge of the status line and the number panel, and 61 pixels stay free on
    // their right: a 446-pixel header leaves 305.
    const int width = std::max(60, pMainBorder->Width() - 80 - 61);
    FStatus->SetWidth(width);
    pNumb->SetWidth(width);
}

// ---------------------------------------------------------------- favourites and history

void TFormKYVSIPPhone::OnFavCallNumber(TObject*, TBaseElement* Element, const std::string& Number)
{
    // Calls a favourite or a number picked from a menu. During a conversation no second call is
    // started: the current partner is ignored and any other gets a message in the status line.
    TSipPhoneCtrl* ctrl = SipPhoneCtrl();
    if (!ctrl) return;
    TSipJobCallBase* call = ctrl->UserAgent().CurrentCall();
    if (FCallState == 3) {
        if (call && call->Element == Element) return;
        FStatus->SetCallText(W("Завершите текущий разговор"));
        return;
    }
    // When this very element is the caller of the ringing call, picking it answers the call
    // instead of dialling out.
    if (call && call->Incoming && ctrl->IsRinging(Element) && call->Element == Element) {
        ctrl->DialOrAnswer();
        return;
    }
    // The number is put into the window before the call key is sent. An empty one is passed as
    // null, which leaves the choice to ShowNumber.
    ShowNumber(Number.empty() ? nullptr : &Number, Element);
    ctrl->HandleKey(this, pkCall);
}

void TFormKYVSIPPhone::FavClick(TObject*)
{
    TPoint screen;
    // The click event carries no position, so the cursor is read instead. FavClickAt does the real
    // work with coordinates passed in.
    if (!GetCursorPos(screen)) return;
    const TPoint at = FFavs->View()->ScreenToClient(screen);
    FavClickAt(at.X, at.Y, screen.X, screen.Y);
}

// Takes view coordinates for finding the cell and screen coordinates for placing the menu. False
// means no favourite lies at the point; true also covers a favourite without numbers, for which no
// menu opens.
bool TFormKYVSIPPhone::FavClickAt(int X, int Y, int ScreenX, int ScreenY)
{
    int column = -1, row = -1;
    FFavs->CellAtPoint(X, Y, column, row);
    TPosElObj* cell = FFavs->CellAt(column, row);
    if (!cell || !cell->Element) return false;
    auto* columns = FFavs->View()->Header()->Columns();
    int right = 0;
    // Adds up the column widths to the right edge of the clicked cell. With columns of 150 pixels,
    // column 1 ends at 300 and its last 26 pixels begin at 274.
    for (int i = 0; i <= column && i < columns->Count(); ++i) right += columns->Items(i)->Width();
    // The diode takes the cell's last 26 pixels.
    if (X >= right - 26) {
        OnFavCallNumber(FFavs, cell->Element, "");
        return true;
    }
    FillNumbersMenu(pMenuFavCalls, cell->Element);
    if (pMenuFavCalls->Items()->Count() > 0) pMenuFavCalls->Popup(ScreenX, ScreenY);
    return true;
}

void TFormKYVSIPPhone::FillNumbersMenu(TPopupMenu* Menu, TBaseElement* Element)
{
    Menu->Items()->Clear();
    // The menu items hold just a caption, so the element they belong to is kept here for
    // NumberItemClick. Filling the menu for another element replaces it.
    FNumbersElement = Element;
    TPhoneNumbers numbers;
    TSipPhoneCtrl* ctrl = SipPhoneCtrl();
    LoadElementPhones(ctrl ? ctrl->Catalog() : nullptr, Element, numbers);
    for (int i = 0; i < numbers.Count(); ++i) {
        TPhoneNumber* n = numbers.GetItem(i);
        auto* item = new TMenuItem(Menu);
        // The caption is also the number that gets dialled, so whatever changes the shown text
        // changes the call too.
        item->SetCaption(PlainSipText(n->Number));
        item->SetImageIndex(GetResImageIndex("PHONE_TYPES", n->Type));
        item->OnClick = TNotifyEvent(this, &TFormKYVSIPPhone::NumberItemClick);
        Menu->Items()->Add(item);
    }
}

void TFormKYVSIPPhone::NumberItemClick(TObject* Sender)
{
    if (auto* item = dynamic_cast<TMenuItem*>(Sender)) OnFavCallNumber(FFavs, FNumbersElement, item->Caption());
}

void TFormKYVSIPPhone::OnHistoryCall(THistoryCalls*, const std::string& Number, TBaseElement* Element)
{
    // A row cannot start a call while another is in progress.
    if (FCallState != 0) return;
    SetNumber(Number, Element);
    if (TSipPhoneCtrl* ctrl = SipPhoneCtrl()) ctrl->HandleKey(this, pkCall);
}

void TFormKYVSIPPhone::OnHistoryRow(THistoryCalls*, const std::string& Number, TBaseElement* Element)
{
    // During a call the field belongs to that call, so choosing a row leaves it untouched.
    if (FCallState == 0) SetNumber(Number, Element);
}

// ---------------------------------------------------------------- bus

void TFormKYVSIPPhone::OnBusEvent(TObject*, TMessage& Message)
{
    switch (Message.Msg) {
    case RM_IMAGE_CHANGED:
        if (Message.WParam == 2) RepaintFavourites();
        break;
    case RM_CATALOG_CHANGED: {
        const int cat = static_cast<int>(Message.WParam);
        if (cat == 1 || cat == 2 || cat == 24) FFavs->DropDeleted(cat);
        break;
    }
    case RM_ONLINEOBJ_LOADED:
    case RM_ONLINEOBJ_CHANGED:
        if (TSipPhoneCtrl* ctrl = SipPhoneCtrl(); ctrl && ctrl->Favourites) {
            // The controller may hold another favourites object by now, so its pointer is taken
            // again before the list is loaded.
            FFavObject = ctrl->Favourites;
            LoadFavourites();
        }
        break;
    case RM_USB_PHONE_CHANGED:
        if (TSipPhoneCtrl* ctrl = SipPhoneCtrl()) FStatus->SetDeviceText(ctrl->UserAgent().Telephony().ModelName());
        break;
    case RM_TIMER_REMIND_UPDATE: {
        const time_t now = time(nullptr);
        struct tm lt{};
        localtime_r(&now, &lt);
        lt.tm_hour = lt.tm_min = lt.tm_sec = 0;
        // mktime carries a day past the end of the month over: 30 April plus 2 is read as 2 May.
        lt.tm_mday += 2;
        const time_t next = mktime(&lt);
        // Adding the zone offset turns the UTC time into seconds of the local clock.
        Message.Result = static_cast<LRESULT>(next + lt.tm_gmtoff);
        // Refreshes the date in a window left open past midnight; the layout follows because the
        // width of the text may differ.
        lDate->SetCaption(Today());
        FormResize(this);
        break;
    }
    case RM_CALLHISTORY_UPDATE: FHistory->Refresh(); break;
    default: break;
    }
}

// ---------------------------------------------------------------- show and close

void TFormKYVSIPPhone::DoShow()
{
    TForm::DoShow();
    FHistory->SetActive(true);
    TSipPhoneCtrl* ctrl = SipPhoneCtrl();
    // A call may have begun to ring before the window was shown.
    if (ctrl && !ctrl->RingingElements().empty()) SetBlinking(true);
    lDate->SetCaption(Today());
    // Fills levels and talk time at once instead of leaving them blank until the first timer tick.
    if (FCallState == 3) UpdateDisplays();
    FormResize(this);
}

// Returns false just when the user declines. True means that there was no call, or that hang-up
// was requested and the wait is over; a call that has not ended within the time limit gives true
// as well.
bool TFormKYVSIPPhone::ConfirmEndCalls()
{
    TSipPhoneCtrl* ctrl = SipPhoneCtrl();
    if (!ctrl || !ctrl->UserAgent().CurrentCall()) return true;
    SetVisible(true);
    if (MessageDlg(W("Завершить разговор?"), mtConfirmation, {mbYes, mbNo}) != mrYes) return false;
    TSIPvoip& ua = ctrl->UserAgent();
    // Runs backwards, so that a job leaving the list during HangUp does not shift those still to
    // be visited.
    for (int i = ua.JobCount() - 1; i >= 0; --i)
        if (TSipJob* j = ua.Jobs(i); j && j->IsCall()) static_cast<TSipJobCallBase*>(j)->HangUp();
    // Waits up to 10 seconds. Messages are processed meanwhile so that the hang-up can proceed,
    // which also means other handlers of this window may run during the wait.
    const uint64_t end = GetTickCount64() + 10000;
    while (ua.CurrentCall() && GetTickCount64() < end && !Application->Terminated()) Application->ProcessMessages();
    return true;
}

void TFormKYVSIPPhone::DoClose(TCloseAction& Action)
{
    TForm::DoClose(Action);
    // Cleared before anything else here, so that a request to show the phone from now on builds a
    // new window instead of reviving this one.
    if (GWindow == this) GWindow = nullptr;
    try {
        // Uses the section and names that ShowPhoneWindow reads back; both places must change
        // together. An error while saving does not prevent closing.
        TProfileIniRef ini;
        ini->StoreObjectSettings(this, kPhoneWindowSection);
        ini->StoreBoolSetting("keyboardvisible", FKeyboardVisible, kPhoneWindowSection);
        ini->StoreIntSetting("siphistoryhght", VSTCalls->Height(), kPhoneWindowSection);
    } catch (...) {
    }
    // The window frees itself after closing, so a pointer to it must not be kept beyond this
    // point.
    Action = caFree;
}

// ---------------------------------------------------------------- menus

namespace {

// The menu owns the item while the parent item lists it. A null Strip leaves the item without a
// picture, and the caption "-" makes a separator.
TMenuItem* MenuItem(TMenu* Menu, TMenuItem* Parent, const char* Name, const char* Caption, const char* Strip,
                    TNotifyEvent Click)
{
    auto* item = new TMenuItem(Menu);
    item->SetName(Name);
    item->SetCaption(W(Caption));
    if (Strip) item->SetImageIndex(GetResImageIndex(Strip, 0));
    item->OnClick = Click;
    Parent->Add(item);
    return item;
}

TExPopupMenu* MakePopup(TComponent* Owner, const char* Name, TNotifyEvent Popup)
{
    auto* menu = new TExPopupMenu(Owner);
    menu->SetName(Name);
    menu->SetImages(GetResImageList());
    menu->OnPopup = Popup;
    return menu;
}

}  // namespace

TPopupMenu* TFormKYVSIPPhone::FavouritesMenu() const { return pMenuFavElements; }
TPopupMenu* TFormKYVSIPPhone::HistoryMenu() const { return VSTCalls->PopupMenu(); }
TPopupMenu* TFormKYVSIPPhone::ElementMenu() const { return pMenuEl; }

void TFormKYVSIPPhone::BuildMenus()
{
    const TNotifyEvent mi(this, &TFormKYVSIPPhone::OnMIEvent);
    // An empty event, for separators and for the numbers menu, which is filled before it is
    // opened.
    const TNotifyEvent none;
    // The history's own menu (its element actions name this window's
    // current row).
    VSTCalls->SetPopupMenu(FHistory->MakeMenu(this));

    // The favourites: a new contact that becomes a favourite, editing the
    // selected one, removing it, then the element actions.
    pMenuFavElements = MakePopup(this, "pMenuFavElements", mi);
    TMenuItem* favs = pMenuFavElements->Items();
    miCreateFavCnt = MenuItem(pMenuFavElements, favs, "miCreateFavCnt", "Создать контакт", "BTN_ADD_PHONEUS", mi);
    miCreateFavCnt->SetShortCut(ShortCut(VK_INSERT, {}));
    miModFromFavCnt = MenuItem(pMenuFavElements, favs, "miModFromFavCnt", "Редактировать контакт", nullptr, mi);
    MenuItem(pMenuFavElements, favs, "N2", "-", nullptr, none);
    miDelFav = MenuItem(pMenuFavElements, favs, "miDelFav", "Удалить", "BTN_DELETE", mi);
    miDelFav->SetShortCut(ShortCut(VK_DELETE, {}));
    MenuItem(pMenuFavElements, favs, "N3", "-", nullptr, none);
    FFavs->View()->SetPopupMenu(pMenuFavElements);

    // The numbers of one element, and the element actions of the chooser's
    // element (the recognised contact's label).
    pMenuFavCalls = MakePopup(this, "pMenuFavCalls", none);
    // The label has two menus: a left click lists the numbers through UserLabelClick, the context
    // menu offers the element actions.
    pMenuEl = MakePopup(this, "pMenuEl", mi);
    lUser->SetPopupMenu(pMenuEl);
}

// Serves both the opening of the menus and the clicks on their items, told apart by the sender. On
// opening, the items are brought up to date with the present selection, and the separators are put
// right after the element actions have been filled in.
void TFormKYVSIPPhone::OnMIEvent(TObject* Sender)
{
    if (Sender == pMenuFavElements) {
        miDelFav->SetEnabled(FFavs->Selected() != nullptr);
        miModFromFavCnt->SetEnabled(dynamic_cast<TPhoneCntElement*>(FFavs->Selected()) != nullptr);
        FillElementActionMenu(pMenuFavElements->Items(), true, 0);
        FixSeparators(pMenuFavElements->Items());
    } else if (Sender == pMenuEl) {
        // The chooser's element becomes the target; no call group (the
        // window itself calls).
        TExActionList* actions = ExActionList();
        TBaseElement* e = ChooserElement();
        if (actions) {
            if (e) {
                auto* obj = new TDragBaseObj(FChooser);
                obj->AddElement(e);
                obj->SetMainElement(e);
                obj->Caption = e->GetName();
                actions->SetDragObj(obj);
            } else {
                // Without an element the previous target is removed, so the actions cannot apply
                // to a contact that is no longer shown.
                actions->SetDragObj(nullptr);
            }
        }
        FillElementActionMenu(pMenuEl->Items(), false, kElementMenuNoCall);
        FixSeparators(pMenuEl->Items());
    } else if (Sender == miCreateFavCnt) {
        NewPhoneContact(true);
    } else if (Sender == miModFromFavCnt) {
        // Checked again here, since the enabled state was worked out when the menu opened.
        if (auto* c = dynamic_cast<TPhoneCntElement*>(FFavs->Selected())) EditPhoneContact(c);
    } else if (Sender == miDelFav) {
        FFavs->RemoveSelected();
    }
}

void TFormKYVSIPPhone::UserLabelClick(TObject*)
{
    TBaseElement* e = ChooserElement();
    if (!e) return;
    FillNumbersMenu(pMenuFavCalls, e);
    TPoint at;
    // If the cursor position cannot be read, the menu opens at the lower left corner of the label.
    if (!GetCursorPos(at)) at = lUser->ClientToScreen(TPoint{0, lUser->Height()});
    if (pMenuFavCalls->Items()->Count() > 0) pMenuFavCalls->Popup(at.X, at.Y);
}

// A named control decides which list is meant; with a null control the focus does. The history
// counts just with a current call row. Anything else falls back to the element of the number
// field, so a click on a plain label still finds the contact.
TBaseElement* TFormKYVSIPPhone::ActiveElement(TObject* Control) const
{
    if (FFavs && (Control == FFavs->View() || (!Control && FFavs->View()->Focused()))) return FFavs->Selected();
    if (Control == VSTCalls || (!Control && VSTCalls->Focused())) return FHistory->CallId() >= 0 ? FHistory->Element() : nullptr;
    return ChooserElement();
}

// Answers the shared action list when it asks for the element to act on. Questions already
// handled, or about controls of other forms, are left for other subscribers.
void TFormKYVSIPPhone::DetectDragObj(TObject*, TObject* Control, TDragBaseObj*& Obj, bool& Handled)
{
    if (Handled) return;
    // Only this window's controls, or this window when it is the active
    // one and no control is named.
    if (Control) {
        auto* c = dynamic_cast<TControl*>(Control);
        if (Control != this && (!c || c->GetParentForm() != this)) return;
        // The window itself is treated like no named control, so the focus decides.
        if (Control == this) Control = nullptr;
    } else if (Screen->ActiveForm() != this) {
        return;
    }
    TBaseElement* e = ActiveElement(Control);
    if (!e) return;
    auto* made = new TDragBaseObj(this);
    made->AddElement(e);
    made->SetMainElement(e);
    made->Caption = e->GetName();
    // An object passed in is destroyed before its pointer is overwritten; the new one goes out
    // through the same reference.
    delete Obj;
    Obj = made;
    Handled = true;
}

void TFormKYVSIPPhone::panelDisplayClick(TObject*)
{
    try {
        FChooser->Edit()->SetFocus();
    } catch (...) {
    }
}

// ---------------------------------------------------------------- volume and handset

void TFormKYVSIPPhone::OnVolumeChanged()
{
    TSipPhoneCtrl* ctrl = SipPhoneCtrl();
    if (!ctrl || !visualVolume) return;
    TTelephonyEvents& core = ctrl->UserAgent().Telephony();
    const bool mixer = core.HasMixer();
    // The bar looks disabled both without a mixer and while muted, but when muted it keeps showing
    // the set volume; without a mixer it shows 0.
    visualVolume->SetEnabled(mixer && !core.IsMuted());
    visualVolume->SetPosition(mixer ? std::clamp(core.GetVolumePercent(), 0, 100) : 0);
}

void TFormKYVSIPPhone::OnHandsetNumberChanged()
{
    TSipPhoneCtrl* ctrl = SipPhoneCtrl();
    if (!ctrl) return;
    // The edit shows what was typed on the handset without telling the
    // core again (it knows).
    TEditForChoosePhone* edit = FChooser->Edit();
    // The handler is put back after the change, so later typing in the field reaches the core
    // again.
    const TNotifyEvent saved = edit->OnChange;
    edit->OnChange = nullptr;
    FChooser->SetNumber(ctrl->UserAgent().Telephony().Caller());
    edit->OnChange = saved;
}

// ---------------------------------------------------------------- painting

void TFormKYVSIPPhone::WTSbAfterPaint(TObject* Sender)
{
    auto* b = dynamic_cast<TWTSpeedButton*>(Sender);
    // Just the two volume keys get the strokes.
    if (!b || (b != sbVolumeDown && b != sbVolumeUp)) return;
    TCanvas* c = b->Canvas();
    c->Brush->Style = bsSolid;
    c->Brush->Color = clWhite;
    // For the 12 x 12 keys the centre is 6, 6: the minus covers x 3 to 9 and y 5 to 6, and the
    // plus adds x 5 to 6 and y 3 to 9.
    const int cx = b->Width() / 2, cy = b->Height() / 2;
    // A 2-pixel minus through the centre, one pixel above the centre line;
    // the plus adds the vertical stroke.
    c->FillRect(Rect(3, cy - 1, b->Width() - 2, cy + 1));
    if (b == sbVolumeUp) c->FillRect(Rect(cx - 1, 3, cx + 1, b->Height() - 2));
}

void TFormKYVSIPPhone::WTSbBeforePaint(TObject* Sender)
{
    if (Sender != wBtnMuteAll || !FActImages) return;
    // Centres the 21-pixel picture: on the 23 x 22 button it starts at 1, 1. FActImages must exist
    // by then, hence the test above.
    FActImages->Draw(wBtnMuteAll->Canvas(), wBtnMuteAll->Width() / 2 - 10, wBtnMuteAll->Height() / 2 - 10, 2);
}
