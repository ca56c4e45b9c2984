// The login window.

#include "client/FormLogin.h"

#include <algorithm>
#include <utility>

#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "SDK/WinHTTP.h"
#include "SDK/gui/ImageRegistry.h"
#include "SDK/gui/ProgramResources.h"
#include "client/AboutForm.h"
#include "client/ClientEntry.h"
#include "controls/WTButton.h"
#include "controls/WTCheckBox.h"
#include "controls/WTSpeedButton.h"
#include "platform/core/cp1251.h"
#include "platform/core/inifile.h"
#include "platform/msg/msg.h"
#include "platform/msg/timer.h"
#include "platform/os/opener.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/graphics.h"
#include "platform/ui/messages.h"
#include "session/Account.h"
#include "session/LoginService.h"
#include "session/OnlineClient.h"
#include "client/settings/SettingsDialog.h"
#include "session/ProxyInfo.h"

namespace {

// Placement over the picture.
constexpr int kPicBoxWidth = 165;
// Sets small distances in both layouts: box to box, link to link, and label to box over the
// picture. Changing it moves the picture layout too, where it also enters the height sum that
// fixes the top.
constexpr int kSmallGap = 7;
constexpr int kLargeGap = 14;
// Placement in the panel.
constexpr int kPanelMargin = 12;
// A minimum, not a fixed width: a logo wider than 330 widens the panel and the window with it.
constexpr int kPanelWidth = 330;
// Used by the panel layout; over the picture the button width is worked out from the room left in
// the row.
constexpr int kButtonWidth = 90;
// Heights of the one-line controls.
constexpr int kEditHeight = 21;
constexpr int kButtonHeight = 25;
// The "wait" countdown steps once a second.
constexpr uint32_t kLoginWaitStepMs = 1000;

// Non-owning pointer to the open window. MakeWindow sets it; FormClose and the destructor clear
// it, so it must not be used to delete the window.
TFormLogin* g_formLogin = nullptr;
TLoginMessageBox g_messageBox;
TLoginOpenLink g_openLink;

// The result carries an answer just for questions. With the default dialog an error box returns
// true whatever the user does.
bool ShowBox(const std::string& Text, bool Question)
{
    if (g_messageBox) return g_messageBox(Text, Question);
    if (Question) return MessageDlg(Text, mtConfirmation, TMsgDlgButtons{mbYes, mbNo}) == mrYes;
    MessageDlg(Text, mtError, TMsgDlgButtons{mbOK});
    return true;
}

// Addresses from the login web service or the settings: only web and mail
// links reach the desktop.
bool OpenLink(const std::string& Url)
{
    if (g_openLink) return g_openLink(Url);
    return OpenLinkOrReport(Url, true);
}

std::string AppVersionCaption(const char* Prefix)
{
    // The prefix must end with an open bracket, since the closing one is added here: a prefix "X
    // (" and version 1.2 would give "X (1.2 b)".
    return W(Prefix) + FormatFileVersion(GetProgramFile()) + " b)";
}

TIniFile AppIni()
{
    return TIniFile(cp1251_to_utf8(GetIniFilePath()));
}

}  // namespace

// ---------------------------------------------------------------- window

TFormLogin::TFormLogin(TComponent* AOwner, TRegContainer* AContainer) : TForm(AOwner), FContainer(AContainer)
{
    SetName("FormLogin");
    SetBorderStyle(bsDialog);
    SetBorderIcons(TBorderIcons{biSystemMenu});
    SetPosition(poScreenCenter);
    SetKeyPreview(true);
    OnClose = TCloseEvent(this, &TFormLogin::FormClose);
    OnKeyDown = TKeyEvent(this, &TFormLogin::FormKeyDown);
    // Released in the destructor. The pointer is tested before use in StartRequest, so a missing
    // client ends in an error box there.
    FOnline = AcquireOnlineClient(nullptr);
    // Taken before the images are asked for, and paired with RemoveRefRecourceImages in the
    // destructor.
    AddRefRecourceImages();
    if (TResourceImages* images = GetResourceImages()) images->GetIcon(Icon(), "REG_ACT", 0);

    // Must run before the controls are made: whether the picture loaded decides their parent, the
    // kind of check box and the caption of the registration link.
    LoadPictures();
    const bool overPicture = PictureLayout();

    pTopLeft = new TPanel(this);
    pTopLeft->SetName("pTopLeft");
    pTopLeft->SetParent(this);
    pTopLeft->SetBevelOuter(bvNone);
    pTopLeft->SetCaption("");
    Image1 = new TAboutImage(this);
    Image1->SetName("Image1");
    Image1->SetParent(pTopLeft);

    pMainPanel = new TPanel(this);
    pMainPanel->SetName("pMainPanel");
    pMainPanel->SetParent(this);
    pMainPanel->SetBevelOuter(bvNone);
    pMainPanel->SetCaption("");
    // Over the picture the controls sit directly on the form, whose Paint draws the background;
    // otherwise they go on the main panel. Each later SetParent(host) relies on this choice.
    TWinControl* host = overPicture ? static_cast<TWinControl*>(this) : pMainPanel;

    auto label = [&](const char* name, const char* caption) {
        auto* l = new TLabel(this);
        l->SetName(name);
        l->SetParent(host);
        l->SetCaption(W(caption));
        l->SetTransparent(overPicture);
        return l;
    };
    LUser = label("LUser", "Пользователь");
    LPasswd = label("LPasswd", "Пароль");

    cbLogin = new TComboBox(this);
    cbLogin->SetName("cbLogin");
    cbLogin->SetParent(host);
    cbLogin->SetHeight(kEditHeight);
    cbLogin->OnChange = TNotifyEvent(this, &TFormLogin::LoginChange);

    ePasswd = new TEdit(this);
    ePasswd->SetName("ePasswd");
    ePasswd->SetParent(host);
    ePasswd->SetHeight(kEditHeight);
    ePasswd->SetPasswordChar('*');

    chSavePwd = overPicture ? new TWTCheckBoxTransp(this) : new TWTCheckBox(this);
    chSavePwd->SetName("chSavePwd");
    chSavePwd->SetParent(host);
    chSavePwd->SetCaption(W("Сохранять пароль"));

    BOk = new TWTButton(this);
    BOk->SetName("BOk");
    BOk->SetParent(host);
    BOk->SetHeight(kButtonHeight);
    BOk->SetDefault(true);
    BOk->OnClick = TNotifyEvent(this, &TFormLogin::ControlClick);
    bCancel = new TWTButton(this);
    bCancel->SetName("bCancel");
    bCancel->SetParent(host);
    bCancel->SetHeight(kButtonHeight);
    bCancel->OnClick = TNotifyEvent(this, &TFormLogin::ControlClick);

    sbProxySettings = new TWTSpeedButton(this);
    sbProxySettings->SetName("sbProxySettings");
    sbProxySettings->SetParent(host);
    sbProxySettings->SetHint(W("Настроить прокси"));
    sbProxySettings->SetShowHint(true);
    if (std::string_view glyph = FindProgramResource(TResourceKind::Bitmap, "BTN_SETTINGS"); !glyph.empty()) {
        try {
            TBitmap bmp;
            bmp.LoadFromData(std::string(glyph));
            sbProxySettings->SetGlyph(&bmp);
        } catch (const std::exception&) {
            // the button stays without its picture
        }
    }
    sbProxySettings->OnClick = TNotifyEvent(this, &TFormLogin::ControlClick);

    lPwdRestroe = label("lPwdRestroe", "Забыли пароль?");
    LReg = label("LReg", overPicture ? "Зарегистрироваться" : "Новая Регистрация");
    for (TLabel* link : {lPwdRestroe, LReg}) {
        link->Font()->SetColor(clBlue);
        link->SetCursor(crHandPoint);
        link->OnClick = TNotifyEvent(this, &TFormLogin::ControlClick);
        link->OnMouseEnter = TNotifyEvent(this, &TFormLogin::LinkEnter);
        link->OnMouseLeave = TNotifyEvent(this, &TFormLogin::LinkLeave);
    }
    if (overPicture) LReg->Font()->SetStyle(TFontStyles(LReg->Font()->Style()) << fsUnderline);

    // Made disabled; ProcessReply starts it when the service asks the client to wait.
    FWaitTimer = new TTimer(this);
    FWaitTimer->SetEnabled(false);
    FWaitTimer->SetInterval(kLoginWaitStepMs);
    FWaitTimer->SetOnTimer(TNotifyEvent(this, &TFormLogin::WaitTick));

    // The panels exist in both layouts but are hidden here, where they would cover the picture.
    // The window size is fixed now, because PlaceOverPicture reads the client size; PlaceInPanel
    // sets the size itself.
    if (overPicture) {
        pMainPanel->SetVisible(false);
        pTopLeft->SetVisible(false);
        SetClientWidth(FBackground->Width());
        SetClientHeight(FBackground->Height());
    }
}

TFormLogin::~TFormLogin()
{
    // First, so that the job and the download can no longer call back into this object, and while
    // the online client is still held.
    StopWork();
    WipeLoginSecret(FUrl);
    WipeLoginSecret(FReply);
    // FormClose normally clears this already; the test covers a window destroyed without being
    // closed and leaves a newer window's pointer alone.
    if (g_formLogin == this) g_formLogin = nullptr;
    RemoveRefRecourceImages();
    if (FOnline) ReleaseOnlineClient();
}

// The picture is decoded into a local object and kept only when it has a real size. A missing
// resource, a decoding error or a zero dimension leaves FBackground null, and that alone selects
// the panel layout.
void TFormLogin::LoadPictures()
{
    std::string_view bytes = FindProgramResource(TResourceKind::Bitmap, "JPG_LOGIN");
    if (bytes.empty()) return;
    try {
        auto picture = std::make_unique<TPicture>();
        picture->LoadFromData(std::string(bytes));
        if (picture->Width() > 0 && picture->Height() > 0) FBackground = std::move(picture);
    } catch (const std::exception& e) {
        WriteLog(std::string("login picture not loaded: ") + e.what());
    }
}

void TFormLogin::Paint()
{
    if (FBackground && FBackground->Graphic()) Canvas()->Draw(0, 0, FBackground->Graphic());
}

// Picks the registration or the password restore address. An empty result means there is no
// address: PlaceInPanel then hides the registration link, and ControlClick logs instead of
// opening.
std::string TFormLogin::ServiceUrl(bool Registration) const
{
    TIniFile ini = AppIni();
    return BuildServiceUrl(ReadLoginUrl(FContainer ? FContainer->CatalogClient() : nullptr, &ini,
                                        Registration ? kRegUrlKey : kPwdRestoreUrlKey));
}

// Over the picture: the block of labels and boxes centred, its top at four
// fifths of the height less the height of the controls.
void TFormLogin::PlaceOverPicture()
{
    const int width = ClientWidth();
    const int height = ClientHeight();
    const int labelWidth = std::max(LUser->Width(), LPasswd->Width());
    // With labels 80 wide the block is 80 + 7 + 165 = 252. In a window 500 wide it starts at 124,
    // the boxes start at 211 and end at 376.
    const int blockWidth = labelWidth + kSmallGap + kPicBoxWidth;
    const int left = (width - blockWidth) / 2;
    const int boxLeft = left + labelWidth + kSmallGap;
    const int boxRight = boxLeft + kPicBoxWidth;

    const int controls = cbLogin->Height() + ePasswd->Height() + lPwdRestroe->Height() + LReg->Height() +
                         BOk->Height() + 3 * kSmallGap + 2 * kLargeGap;
    // Multiplying before dividing keeps the integer rounding small. With boxes of 21, links of 13
    // and a button of 25, controls is 93 + 21 + 28 = 142, so a height of 400 gives 320 - 142 =
    // 178.
    const int top = height * 4 / 5 - controls;
    // The login box is the anchor: the tops of the other controls are derived from it downwards,
    // so it has to be placed first.
    cbLogin->SetBounds(boxLeft, top, kPicBoxWidth, cbLogin->Height());
    ePasswd->SetBounds(boxLeft, cbLogin->Top() + cbLogin->Height() + kSmallGap, kPicBoxWidth, ePasswd->Height());
    LUser->SetLeft(boxLeft - kSmallGap - LUser->Width());
    // Centres the label on its box: a label 13 high beside a box 21 high sits 4 pixels below the
    // box's top.
    LUser->SetTop(cbLogin->Top() + (cbLogin->Height() - LUser->Height()) / 2);
    LPasswd->SetLeft(boxLeft - kSmallGap - LPasswd->Width());
    LPasswd->SetTop(ePasswd->Top() + (ePasswd->Height() - LPasswd->Height()) / 2);

    // The buttons share the row from the left margin to the login box's
    // right edge, leaving room for the proxy button while it is shown.
    const int buttonsTop = ePasswd->Top() + ePasswd->Height() + kLargeGap;
    // Keeps a 30 to 23 shape at the button's height: 25 * 30 / 23 gives 32 after integer division.
    const int proxyWidth = BOk->Height() * 30 / 23;
    sbProxySettings->SetBounds(boxRight - proxyWidth, buttonsTop, proxyWidth, BOk->Height());
    // For a block from 124 to 376 and a proxy button 32 wide, the proxy button starts at 344, room
    // is 344 - 7 - 124 = 213 and each button gets 103. With the proxy button hidden, room is 252
    // and each gets 122.
    const int room = (sbProxySettings->Visible() ? sbProxySettings->Left() - kSmallGap : boxRight) - left;
    const int buttonWidth = (room - kSmallGap) / 2;
    BOk->SetBounds(left, buttonsTop, buttonWidth, BOk->Height());
    bCancel->SetBounds(left + buttonWidth + kSmallGap, buttonsTop, buttonWidth, bCancel->Height());

    chSavePwd->SetLeft(left);
    chSavePwd->SetTop(buttonsTop + BOk->Height() + kLargeGap);
    lPwdRestroe->SetLeft(left);
    lPwdRestroe->SetTop(chSavePwd->Top() + chSavePwd->Height() + kSmallGap);
    LReg->SetLeft(left);
    LReg->SetTop(lPwdRestroe->Top() + lPwdRestroe->Height() + kSmallGap);
}

// In the panel under the logo: labels at the margin, boxes after them, the
// check box and the links below, the buttons at the bottom right.
void TFormLogin::PlaceInPanel()
{
    // Loaded before any placing, because the logo's size sets the panel's width and its offset
    // from the top.
    Image1->Picture()->LoadFromData(std::string(FindProgramResource(TResourceKind::Bitmap, "JPG_LOGO")));
    const int logoWidth = Image1->Picture()->Width();
    const int logoHeight = Image1->Picture()->Height();
    const int width = std::max(kPanelWidth, logoWidth);
    pTopLeft->SetBounds(0, 0, width, logoHeight);
    Image1->SetBounds(0, 0, width, logoHeight);

    const int labelWidth = std::max(LUser->Width(), LPasswd->Width());
    // The label starts one margin in, and two more margins follow it. With labels 80 wide in a
    // width of 330, the boxes start at 116 and are 202 wide, ending at 318, one margin from the
    // edge.
    const int boxLeft = 3 * kPanelMargin + labelWidth;
    const int boxWidth = width - boxLeft - kPanelMargin;
    cbLogin->SetBounds(boxLeft, kPanelMargin, boxWidth, cbLogin->Height());
    ePasswd->SetBounds(boxLeft, cbLogin->Top() + cbLogin->Height() + kSmallGap, boxWidth, ePasswd->Height());
    LUser->SetLeft(kPanelMargin);
    LUser->SetTop(cbLogin->Top() + (cbLogin->Height() - LUser->Height()) / 2);
    LPasswd->SetLeft(kPanelMargin);
    LPasswd->SetTop(ePasswd->Top() + (ePasswd->Height() - LPasswd->Height()) / 2);

    chSavePwd->SetLeft(boxLeft);
    chSavePwd->SetTop(ePasswd->Top() + ePasswd->Height() + kSmallGap);
    lPwdRestroe->SetLeft(boxLeft);
    lPwdRestroe->SetTop(chSavePwd->Top() + chSavePwd->Height() + kSmallGap);
    LReg->SetLeft(boxLeft);
    LReg->SetTop(lPwdRestroe->Top() + lPwdRestroe->Height() + kSmallGap);
    // Without a registration address the link goes and the buttons move up.
    LReg->SetVisible(!ServiceUrl(true).empty());
    // The button row hangs below the lowest visible link, so this must follow the SetVisible call
    // above.
    TLabel* last = LReg->Visible() ? LReg : lPwdRestroe;

    const int buttonsTop = last->Top() + last->Height() + kLargeGap;
    // Placed from the right edge inwards: at width 330 Cancel starts at 228 and OK at 131. OK's
    // position is taken from Cancel's, so the order matters.
    bCancel->SetBounds(width - kPanelMargin - kButtonWidth, buttonsTop, kButtonWidth, bCancel->Height());
    BOk->SetBounds(bCancel->Left() - kSmallGap - kButtonWidth, buttonsTop, kButtonWidth, BOk->Height());
    const int proxyWidth = BOk->Height() * 30 / 23;
    sbProxySettings->SetBounds(kPanelMargin, buttonsTop, proxyWidth, BOk->Height());
    const int panelHeight = buttonsTop + BOk->Height() + kPanelMargin;
    pMainPanel->SetBounds(0, logoHeight, width, panelHeight);
    SetClientWidth(width);
    SetClientHeight(logoHeight + panelHeight);
}

// Can be called again on a window that already exists: it resets the captions, login, password box
// and check box, and lays the window out anew before showing it.
void TFormLogin::ShowLogin(bool ChangeUser)
{
    FChangeUser = ChangeUser;
    if (ChangeUser) {
        SetCaption(AppVersionCaption("Сменить пользователя ("));
        BOk->SetCaption(W("ОК"));
        bCancel->SetCaption(W("Отмена"));
    } else {
        SetCaption(AppVersionCaption("Вход в Тивокс ("));
        BOk->SetCaption(W("Вход"));
        bCancel->SetCaption(W("Выход"));
    }
    std::string login, password;
    uint32_t id = 0;
    {
        TIniFile ini = AppIni();
        ReadSavedLogin(ini, login, password, id);
    }
    // The saved password is read just to learn whether there is one. It is wiped at once and never
    // put in the box, so a user who sees this window has to type the password.
    const bool saved = !password.empty();
    WipeLoginSecret(password);
    // Keeps LoginChange from treating this filling as the user's typing; the password box is
    // cleared explicitly below.
    FFilling = true;
    cbLogin->Items()->Clear();
    if (!login.empty()) {
        cbLogin->Items()->Add(login);
        cbLogin->SetItemIndex(0);
    }
    cbLogin->SetText(login);
    FFilling = false;
    ePasswd->SetEnabled(true);
    ePasswd->Clear();
    chSavePwd->SetChecked(saved);

    if (PictureLayout())
        PlaceOverPicture();
    else
        PlaceInPanel();
    Show();
    BringToFront();
    // Comes after Show, so that the focus goes to a visible window. With a known login the
    // password is what remains to be typed; in change-user mode the login itself is expected to
    // change.
    if (!ChangeUser && !login.empty())
        ePasswd->SetFocus();
    else
        cbLogin->SetFocus();
}

// ---------------------------------------------------------------- handlers

void TFormLogin::ControlClick(TObject* Sender)
{
    // Cancel is tested without regard to a running request: Close leads to FormClose, whose
    // StopWork abandons the request.
    if (Sender == bCancel) {
        Close();
    } else if (Sender == lPwdRestroe || Sender == LReg) {
        const std::string url = ServiceUrl(Sender == LReg);
        // An empty address is never passed to the opener; both that case and a refused opening are
        // just logged.
        if (url.empty() || !OpenLink(url)) WriteLog("login window: the link could not be opened");
    } else if (Sender == sbProxySettings) {
        ShowSettingsDialog(10);
    } else if (Sender == BOk) {
        StartRequest();
    }
}

void TFormLogin::LoginChange(TObject*)
{
    // A password typed for one login is not kept for another. The flag is set while ShowLogin
    // fills the box.
    if (!FFilling) ePasswd->Clear();
}

void TFormLogin::LinkEnter(TObject* Sender)
{
    if (auto* l = dynamic_cast<TLabel*>(Sender)) l->Font()->SetStyle(TFontStyles(l->Font()->Style()) << fsUnderline);
}

void TFormLogin::LinkLeave(TObject* Sender)
{
    // The picture layout keeps its registration link underlined.
    if (PictureLayout() && Sender == LReg) return;
    if (auto* l = dynamic_cast<TLabel*>(Sender)) l->Font()->SetStyle(TFontStyles(l->Font()->Style()) >> fsUnderline);
}

void TFormLogin::FormKeyDown(TObject*, uint16_t& Key, TShiftState)
{
    // Works whichever control has the focus because the constructor turns key preview on. The key
    // is zeroed so that it is not handled further.
    if (Key == VK_ESCAPE) {
        Key = 0;
        Close();
    }
}

// Cancel is left out on purpose of the locked controls' list: the user can still abandon a
// request. FBusy also serves as the gate for late results, which JobDone, DownloadDone and
// ReplyArrived drop when it is false.
void TFormLogin::SetBusy(bool On)
{
    FBusy = On;
    cbLogin->SetEnabled(!On);
    ePasswd->SetEnabled(!On);
    BOk->SetEnabled(!On);
}

void TFormLogin::Report(const std::string& Text)
{
    // Unlocked before the box opens, so a reply message delivered while the box is up finds FBusy
    // false and is ignored.
    SetBusy(false);
    WriteLog(Text);
    ShowBox(Text, false);
}

void TFormLogin::StartRequest()
{
    // One request at a time; a running countdown counts as one too.
    if (FBusy || Waiting()) return;
    // The login and the save choice are copied now because the answer comes later; ProcessReply
    // uses these copies rather than the controls.
    FLogin = cbLogin->Text();
    FSave = chSavePwd->Checked();
    std::string password = ePasswd->Text();
    {
        TIniFile ini = AppIni();
        // The previous request's URL is wiped before it is replaced. The new one is kept as a
        // member because JobDone may need it again for the direct download.
        WipeLoginSecret(FUrl);
        FUrl = BuildLoginUrl(ReadLoginUrl(FContainer ? FContainer->CatalogClient() : nullptr, &ini, kAuthUrlKey),
                             FLogin, password);
    }
    // The URL has been built from it by now, so the local copy is no longer needed.
    WipeLoginSecret(password);
    SetBusy(true);
    auto* job = new TWebUrlJob(FUrl, TJobEvent(this, &TFormLogin::JobDone));
    job->Addresses = GateAddressesOf(FOnline);
    job->ClientBuild = FOnline ? FOnline->ClientBuild() : 1;
    // Set before the job is handed over: JobDone ignores a job that is not FJob.
    FJob = job;
    WriteLog("login: asking the login service through the gate");
    // The job was not handed to the delivery thread, so it is still ours to delete. FJob is
    // cleared first to leave no dangling pointer.
    if (!FOnline || !FOnline->Delivery()) {
        FJob = nullptr;
        delete job;
        Report(W("Не указан адрес сервера"));
        return;
    }
    // From here the job belongs to the delivery thread; FJob is only a reference for matching and
    // cancelling.
    FOnline->Delivery()->Add(job);
}

void TFormLogin::JobDone(TIdJob* Job)
{
    // Drops the result of a job this window no longer waits for; StopWork sets FJob to null.
    if (Job != FJob) return;
    FJob = nullptr;
    auto* job = static_cast<TWebUrlJob*>(Job);
    if (!FBusy) return;
    if (job->ErrorCode() == 0) {
        WipeLoginSecret(FReply);
        FReply = std::move(job->Reply);
        FDownloadError = false;
        // Posted rather than handled here, so the reply, which may open a dialog or close the
        // window, is processed after this handler has returned.
        PostMessage(Handle(), WM_LOGIN_REPLY, 0, 0);
        return;
    }
    // These two codes lead to a second try with the same URL, without the gate. Any other non-zero
    // code ends the request with the job's error text.
    if (job->ErrorCode() == 2 || job->ErrorCode() == 3) {
        WriteLog("login: the gate is not available, asking the login service directly");
        FDownload = std::make_unique<TWinHTTPThread>(FUrl);
        TWinHTTP* http = FDownload->Client();
        http->MaxBodyBytes = kMaxLoginReply;
        const TProxyInfo proxy = GetProxyInfo();
        // The proxy fields stay untouched when the proxy is off, and the user name and password
        // are passed just when the proxy asks for authentication.
        if (proxy.Enabled) {
            http->ProxyHost = proxy.Host;
            http->ProxyPort = static_cast<uint16_t>(proxy.Port);
            http->ProxyKind = static_cast<uint8_t>(proxy.Kind);
            if (proxy.Authenticate) {
                http->ProxyUser = proxy.User;
                http->ProxyPassword = proxy.Password;
            }
        }
        // Assigned before Start, since a quick download could otherwise end with no handler set.
        FDownload->OnTerminate = TNotifyEvent(this, &TFormLogin::DownloadDone);
        FDownload->Start();
        return;
    }
    Report(job->ErrorText());
}

void TFormLogin::DownloadDone(TObject* Sender)
{
    // Accepts the end of the current download alone, and only while a request is still running.
    if (!FBusy || !FDownload || Sender != FDownload.get()) return;
    WipeLoginSecret(FReply);
    // The reply and the error are copied out here because ReplyArrived frees the download before
    // it looks at them.
    FReply = FDownload->Stream();
    FDownloadError = FDownload->Failed();
    FDownloadErrorText = FDownload->Client()->LastError();
    PostMessage(Handle(), WM_LOGIN_REPLY, 0, 0);
}

void TFormLogin::WndProc(TMessage& Message)
{
    // Handled completely here and not passed to the base class. Both the gate and the direct
    // download arrive by this route.
    if (Message.Msg == WM_LOGIN_REPLY) {
        ReplyArrived();
        return;
    }
    TForm::WndProc(Message);
}

void TFormLogin::ReplyArrived()
{
    // The download thread ended; it is freed here, outside its own handler.
    if (FDownload) {
        // Done ahead of the FBusy test, so a finished download is wiped and freed even when its
        // result is no longer wanted.
        WipeLoginSecret(FDownload->Stream());
        FDownload.reset();
    }
    if (!FBusy) return;
    if (FDownloadError) {
        FDownloadError = false;
        Report(W("Ошибка соединения с сервером аутентификаци. ") + FDownloadErrorText);
        return;
    }
    // Moved to a local because ProcessReply can close the window, and StopWork with it. The clear
    // gives FReply a definite empty state after the move, and the final wipe touches the local
    // string.
    std::string reply = std::move(FReply);
    FReply.clear();
    ProcessReply(reply);
    WipeLoginSecret(reply);
}

void TFormLogin::ProcessReply(const std::string& Reply)
{
    TLoginReply r = ReadLoginReply(Reply);
    if (!r.LogNote.empty()) WriteLog("login: " + r.LogNote);
    // A refusal ends here in one of two ways: a question whose Yes opens the address in the reply,
    // or a plain error box. Both unlock the window first, so the user can try again.
    if (r.Outcome != TLoginOutcome::Ok) {
        if (r.AskToContinue) {
            SetBusy(false);
            WriteLog(r.Message);
            if (ShowBox(r.Message, true) && !OpenLink(r.ContinueUrl))
                WriteLog("login window: the registration link could not be opened");
            return;
        }
        Report(r.Message);
        return;
    }
    // Held in FPending, not yet active, so that closing the window during a wait simply discards
    // the account. It carries the password given by the server, not the one typed.
    FPending = std::make_unique<TTrader>(r.UserId, r.ServerPassword, std::string(), FLogin);
    WriteLog("Trader created");
    {
        TIniFile ini = AppIni();
        // A failed save is logged and does not stop the login.
        if (!SaveLogin(ini, FLogin, r.ServerPassword, r.UserId, FSave)) WriteLog("login: the login was not saved");
    }
    FPending->Rights = r.Rights;
    WriteLog("Write to ini");
    // A missing, zero or negative wait goes straight to FinishLogin. Otherwise the window stays
    // busy during the countdown, so the login and password boxes remain locked.
    if (r.HasWait && r.WaitSeconds > 0) {
        WriteLog("wait for server " + r.WaitText);
        FWaitLeft = r.WaitSeconds;
        Screen->SetCursor(crHourGlass);
        BOk->SetEnabled(false);
        bCancel->SetEnabled(false);
        FWaitTimer->SetEnabled(true);
        return;
    }
    FinishLogin();
}

void TFormLogin::WaitTick(TObject*)
{
    WriteLog("waiting....");
    // Counts down before testing: a wait of 3 goes 2, 1, 0 and finishes on the third tick, about
    // three seconds after the start.
    if (--FWaitLeft > 0) return;
    // Stopped before FinishLogin, so that no further tick can finish the same login twice.
    FWaitTimer->SetEnabled(false);
    Screen->SetCursor(crDefault);
    BOk->SetEnabled(true);
    bCancel->SetEnabled(true);
    WriteLog("lets start");
    FinishLogin();
}

void TFormLogin::FinishLogin()
{
    FWaitLeft = 0;
    Hide();
    WriteLog("SetActiveTrader");
    // Released from FPending before the hand-over; otherwise StopWork, run by the Close below,
    // would delete the account just made active.
    TTrader* trader = FPending.release();
    try {
        if (FContainer)
            FContainer->SetActiveTrader(trader, FSave);
        else
            delete trader;
    } catch (const std::exception& e) {
        // An error here is logged and the window closes all the same; FormClose then ends the
        // application if no account is active.
        WriteLog(std::string(e.what()) + " RegContainer.SetActiveTrader error");
    }
    SetBusy(false);
    // Has to follow SetActiveTrader, because FormClose looks for an active account to decide
    // whether the application goes on.
    Close();
}

// Called on close and again from the destructor. Repeating it is harmless, as each pointer and
// counter is reset once dealt with.
void TFormLogin::StopWork()
{
    FBusy = false;
    if (FWaitTimer) FWaitTimer->SetEnabled(false);
    // The hourglass was set for the whole screen, so it would outlive the window if a countdown
    // were cut short without this.
    if (FWaitLeft > 0) Screen->SetCursor(crDefault);
    FWaitLeft = 0;
    if (FJob) {
        // The callback is removed before the cancel, so the job cannot report to a window that is
        // going away. The job is not deleted here, because the delivery thread owns it.
        FJob->OnDone = nullptr;
        FJob->Cancel();
        FJob = nullptr;
    }
    if (FDownload) {
        // Detached before the thread object is freed, so that its ending does not call
        // DownloadDone.
        FDownload->OnTerminate = nullptr;
        FDownload.reset();
    }
    FPending.reset();
}

void TFormLogin::FormClose(TObject*, TCloseAction& Action)
{
    Action = caFree;
    StopWork();
    // Cleared at close instead of waiting for the destructor, so a later StartLogin makes a new
    // window rather than showing this one.
    if (g_formLogin == this) g_formLogin = nullptr;
    // In change-user mode the earlier account is normally still active, and closing then just
    // removes the window. Without a container the application ends as well.
    if (!FContainer || !FContainer->ActiveTrader()) {
        WriteLog("login window closed without an account: the application ends");
        Application->Terminate();
    }
}

// ---------------------------------------------------------------- access

namespace {

TFormLogin* MakeWindow(TRegContainer* Container)
{
    // The container counts just when the window is made; an existing window keeps the one it was
    // given.
    if (!g_formLogin) g_formLogin = NewForm<TFormLogin>(Application, Container);
    return g_formLogin;
}

}  // namespace

void StartLogin(TRegContainer* Container)
{
    // An open window is brought forward as it is: ShowLogin is not called, so typed text and a
    // running request survive.
    if (g_formLogin) {
        g_formLogin->Show();
        g_formLogin->BringToFront();
        return;
    }
    if (Container && !Container->ActiveTrader()) {
        std::string login, password;
        uint32_t id = 0;
        TIniFile ini = AppIni();
        // All three parts must hold: a successful read, a non-zero id and a non-empty login. If
        // one fails, the login window is shown.
        if (ReadSavedLogin(ini, login, password, id) && id != 0 && !login.empty()) {
            WriteLog("login: the saved login is used");
            auto* trader = new TTrader(id, password, "auto", login);
            // Wiped after the account has been constructed from it; the other order would hand
            // over a wiped password.
            WipeLoginSecret(password);
            Container->SetActiveTrader(trader, true);
            return;
        }
        // A read that was not good enough may still have filled the password, so this path wipes
        // it too.
        WipeLoginSecret(password);
    }
    MakeWindow(Container)->ShowLogin(false);
}

void ShowChangeUserDialog(TRegContainer* Container)
{
    // If the window is already open in login mode, this refills it and switches it to change-user
    // mode instead of opening a second one.
    MakeWindow(Container)->ShowLogin(true);
}

TFormLogin* FormLoginInstance() { return g_formLogin; }

// Held for the whole process and looked up at each box, so a change also affects a window that is
// already open.
void SetLoginMessageBox(TLoginMessageBox Box) { g_messageBox = std::move(Box); }
void SetLoginOpenLink(TLoginOpenLink Open) { g_openLink = std::move(Open); }
