/*
 * Lets the user edit, send or delete a public note through a single form that frees itself on
 * closing. Text comes from the catalogue's own-user element and goes out through the online client
 * as a tagged message; the finished job returns through LiveMsgSendDone, which closes the form or
 * shows the error. Bus messages refresh the note and the online state. A quiet showing adds a
 * countdown that closes the form unless it is activated first.
 */
#include "IPM/messages/LiveMsgForm.h"

#include <QPlainTextEdit>
#include <QTextDocument>

#include <algorithm>

#include "SDK/KYVEvents.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "controls/FormControllers.h"
#include "controls/WTButton.h"
#include "controls/WTPanels.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"
#include "platform/msg/timer.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/stdctrls.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"

namespace {

// The one open form, or null. ShowLiveMsgForm sets it and the destructor clears it.
TFormTypeLiveMsg* g_form = nullptr;
// Replaces the modal error dialog when set; an empty function restores MessageDlg.
std::function<void(const std::string&)> g_box;

constexpr uint32_t kLiveMsgTypeCode = 2;  // group 0, kind 2
constexpr int kUsersCatalog = 2;

void ShowBox(const std::string& Text)
{
    if (g_box) {
        g_box(Text);
        return;
    }
    MessageDlg(Text, mtError, TMsgDlgButtons{mbOK});
}

std::string OfflineText() { return W("Тивокс не в сети.\r\nДля выполнения операции войдите в сеть"); }

}  // namespace

// Both times are in seconds, but LocalNow is the local wall clock counted as if it were UTC. In a
// UTC+3 zone livedate is therefore 10800 greater than dategmt.
std::string BuildLiveMessageContent(const std::string& Text, int64_t UtcNow, int64_t LocalNow)
{
    return "<dategmt>" + std::to_string(UtcNow) + "</dategmt><livemsg>" + Text + "</livemsg><livedate>" +
           std::to_string(LocalNow) + "</livedate>";
}

void SetLiveMsgMessageBox(std::function<void(const std::string&)> Box) { g_box = std::move(Box); }

TFormTypeLiveMsg* LiveMsgForm() { return g_form; }

TFormTypeLiveMsg::TFormTypeLiveMsg(TComponent* AOwner) : TForm(AOwner)
{
    AddRefRecourceImages();
    FOnline = AcquireOnlineClient(nullptr);
    SetCaption(W("Моя публичная заметка"));
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    SetClientWidth(412);
    SetClientHeight(258);

    lLiveMsgInfo = new TLabelWithImage(this);
    lLiveMsgInfo->SetParent(this);
    lLiveMsgInfo->SetAlign(alTop);
    lLiveMsgInfo->SetImageList(GetResImageList());
    lLiveMsgInfo->SetImageIndex(GetResImageIndex("LIVE_MESSAGE_MAIN", 0));
    lLiveMsgInfo->SetMargin(2);
    lLiveMsgInfo->SetImageMargin(6);
    lLiveMsgInfo->SetWordWrap(true);
    lLiveMsgInfo->SetAutoSize(true);
    lLiveMsgInfo->SetCaption(W("Ваша публичная заметка, видна всем пользователям даже когда Вы \"Не в сети\". "
                               "Максимальная длина ") +
                             std::to_string(kLiveMsgMaxLength) + W(" символов"));

    pBottom = new TPanel(this);
    pBottom->SetParent(this);
    pBottom->SetAlign(alBottom);
    pBottom->SetHeight(35);
    pBottom->SetBevelOuter(bvNone);
    pBottom->SetCaption("");

    bClear = new TWTButton(this);
    bClear->SetParent(pBottom);
    bClear->SetCaption(W("Удалить"));
    bClear->SetImages(GetResImageList());
    bClear->SetImageIndex(GetResImageIndex("BTN_DELETE", 0));
    bClear->SetBounds(6, 5, bClear->GetAutoWidth() + 12, 25);
    bClear->SetEnabled(false);
    bClear->OnClick = TNotifyEvent(this, &TFormTypeLiveMsg::bClearClick);

    bOk = new TWTButton(this);
    bOk->SetParent(pBottom);
    bOk->SetCaption("OK");
    bOk->SetDefault(true);
    // Left edge 412 - 6 - 90 = 316, which leaves a 6-pixel margin at the right of the client width
    // set above; change the two together.
    bOk->SetBounds(412 - 6 - 90, 5, 90, 25);
    bOk->SetEnabled(false);
    bOk->OnClick = TNotifyEvent(this, &TFormTypeLiveMsg::bOkClick);

    // The memo without a frame of its own, on a framed panel between the
    // text and the buttons.
    auto* space = new TPanel(this);
    space->SetParent(this);
    space->SetAlign(alClient);
    space->SetBevelOuter(bvNone);
    space->SetBorderWidth(6);
    space->SetCaption("");
    auto* frame = new TBrdPanel(this);
    frame->SetParent(space);
    frame->SetAlign(alClient);
    frame->SetBevelOuter(bvNone);
    frame->SetBorderWidth(1);
    frame->SetBorderSides({sdLeft, sdTop, sdRight, sdBottom});
    frame->SetFrameColor(clBtnShadow);
    mLiveMsg = new TMemo(this);
    mLiveMsg->SetParent(frame);
    mLiveMsg->SetAlign(alClient);
    mLiveMsg->SetMaxLength(kLiveMsgMaxLength);
    if (auto* edit = qobject_cast<QPlainTextEdit*>(mLiveMsg->Widget())) edit->setFrameShape(QFrame::NoFrame);

    TimerAutoClose = new TTimer(this);
    TimerAutoClose->SetEnabled(false);
    TimerAutoClose->SetInterval(1000);
    TimerAutoClose->SetOnTimer(TNotifyEvent(this, &TFormTypeLiveMsg::TimerAutoCloseTimer));

    FEvents = new TKYVEvents(this);
    FEvents->SetOnBusMessage(TBusMessageEvent(this, &TFormTypeLiveMsg::BusMessage));
    UpdateState();
}

// The global goes first, so a late send result cannot reach a half-destroyed form. The components,
// among them the timer and the bus listener, are destroyed before the online client is released
// because their handlers use it.
TFormTypeLiveMsg::~TFormTypeLiveMsg()
{
    if (g_form == this) g_form = nullptr;
    ReplaceComponentRef(FCatalog, static_cast<TBaseCatalogClient*>(nullptr));
    DestroyComponents();
    mLiveMsg = nullptr;
    bOk = bClear = nullptr;
    ReleaseOnlineClient();
    RemoveRefRecourceImages();
}

void TFormTypeLiveMsg::Notification(TComponent* AComponent, TOperation Operation)
{
    TForm::Notification(AComponent, Operation);
    // The catalogue can be freed while the form is open; its pointer must not outlive it.
    if (Operation == opRemove && AComponent == FCatalog) FCatalog = nullptr;
}

// The catalogue's current user wins when its id is positive; otherwise the online client's id is
// used, and 0 without a client.
uint32_t TFormTypeLiveMsg::OwnUserId() const
{
    if (FCatalog && FCatalog->CurrentUserID() > 0) return static_cast<uint32_t>(FCatalog->CurrentUserID());
    return FOnline ? FOnline->UserId() : 0;
}

void TFormTypeLiveMsg::SetCatalogClient(TBaseCatalogClient* Client)
{
    ReplaceComponentRef(FCatalog, Client);
    if (FCatalog && mLiveMsg) LoadCurrentNote();
    if (mLiveMsg) UpdateState();
}

void TFormTypeLiveMsg::LoadCurrentNote()
{
    // Fills an empty memo and nothing else, so a bus refresh cannot overwrite what the user is
    // typing. While the memo holds text, the delete button is not updated either.
    if (!FCatalog || !mLiveMsg || !mLiveMsg->Text().empty()) return;
    TUserElement* own = FCatalog->GetCurrentUser();
    if (!own) return;
    bClear->SetEnabled(!own->LiveMessage().empty());
    mLiveMsg->SetText(own->LiveMessage());
}

// Sending needs both a connection and a catalogue. Otherwise the memo is merely greyed: its text
// stays and can still be edited.
void TFormTypeLiveMsg::UpdateState()
{
    if (!bOk || !mLiveMsg) return;
    const bool can = FOnline && FOnline->IsOnline() && FCatalog;
    bOk->SetEnabled(can);
    mLiveMsg->SetColor(can ? clWindow : clBtnFace);
}

void TFormTypeLiveMsg::bOkClick(TObject*)
{
    if (!FOnline || !FOnline->IsOnline()) {
        ShowBox(OfflineText());
        return;
    }
    // Blocks a second click while the message is under way. It is enabled again here if the send
    // is refused, or in SendDone if the job fails.
    bOk->SetEnabled(false);
    const std::string text = mLiveMsg->Text();
    std::string content;
    // Blank text is sent as empty content, which is how bClearClick deletes the note.
    if (!TrimControls(text).empty()) {
        // The clock is read once so that both stamps describe the same moment.
        const TDateTime local = Now();
        content = BuildLiveMessageContent(text, LocalDateTimeToUnix(local), DateTimeToUnix(local));
    }
    if (!FOnline->SendMessage(0, 0, OwnUserId(), kLiveMsgTypeCode, content, 0, "livemsg")) bOk->SetEnabled(true);
}

void TFormTypeLiveMsg::bClearClick(TObject* Sender)
{
    // Checked here as well as in bOkClick, so that being offline does not cost the user the text.
    if (!FOnline || !FOnline->IsOnline()) {
        ShowBox(OfflineText());
        return;
    }
    mLiveMsg->SetText("");
    bOkClick(Sender);
}

void TFormTypeLiveMsg::StartCountdown()
{
    FCount = kLiveMsgCountdown;
    FCounting = true;
    TimerAutoClose->SetEnabled(true);
    TimerAutoCloseTimer(TimerAutoClose);  // the first tick at once
}

void TFormTypeLiveMsg::StopCountdown()
{
    FCounting = false;
    TimerAutoClose->SetEnabled(false);
    pBottom->SetCaption("");
}

// Shows the count, then lowers it; closing waits for a negative count. Starting from 3, the
// caption reads 3 at once, then 2, 1 and 0 a second apart, and the form closes on the tick after
// that.
void TFormTypeLiveMsg::TimerAutoCloseTimer(TObject*)
{
    if (!FCounting) return;
    if (FCount < 0) {
        StopCountdown();
        Close();
        return;
    }
    pBottom->SetCaption(Format(W("Форма закроется через %d секунд"), FCount));
    --FCount;
}

void TFormTypeLiveMsg::Activate()
{
    TForm::Activate();
    // Once the user turns to the form it must not close under his hands.
    StopCountdown();
}

void TFormTypeLiveMsg::DoClose(TCloseAction& Action)
{
    TForm::DoClose(Action);
    // Set after the base call so that it prevails: closing frees the form, and the next showing
    // builds a new one.
    Action = caFree;
}

void TFormTypeLiveMsg::SendDone(TIdJob* Job)
{
    if (!Job) return;
    if (Job->HasError()) {
        // On failure the form stays open with its text, ready for another try, and is brought up
        // before the error box.
        bOk->SetEnabled(true);
        PresentForm(this, false);
        ShowBox(W("Заметка не отправлена. Ошибка: \"") + Job->ErrorText() + "\"");
        return;
    }
    Close();
}

void TFormTypeLiveMsg::BusMessage(TObject*, TMessage& Message)
{
    switch (Message.Msg) {
    case RM_IMAGE_CHANGED:
        // An LParam of 0 is taken as a change that may concern anyone; otherwise it must equal the
        // own user's id.
        if (Message.WParam == kUsersCatalog &&
            (Message.LParam == 0 || static_cast<uint32_t>(Message.LParam) == OwnUserId()))
            LoadCurrentNote();
        break;
    case RM_KYVCENTER_ONLINE:
    case RM_KYVCENTER_OFFLINE:
        UpdateState();
        break;
    default:
        break;
    }
}

void ShowLiveMsgForm(TBaseCatalogClient* Client, bool Quiet)
{
    if (!g_form) {
        // Its own taskbar button: no window above it.
        g_form = new TFormTypeLiveMsg(Application->MainForm());
    }
    g_form->SetCatalogClient(Client);
    if (Quiet) {
        PresentForm(g_form, true);
        // Started after presenting, since an activation during the showing would stop it.
        g_form->StartCountdown();
    } else {
        // Cancels a countdown left over from an earlier quiet showing of the same form.
        g_form->StopCountdown();
        PresentForm(g_form, false);
    }
}

void LiveMsgSendDone(TIdJob* Job)
{
    // The form may have been closed before the send finished; the result is then ignored.
    if (g_form) g_form->SendDone(Job);
}
