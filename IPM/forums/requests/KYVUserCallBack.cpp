/*
 * Carries one service's requests from the server to a window and the user's answers back.
 * DoSendFirst subscribes and DoSendNext fetches; the fetched and pushed records go to the worker
 * thread, which applies each batch to FStore in one database update. After a batch, DoBatchDone
 * saves the highest numbers, sends waiting answers and shows the next pending request. A button
 * press stores the form's values as the answer, and OnAnswersSent marks it confirmed. FBridgeLock
 * keeps the database in place during a batch, and FCountsLock guards the numbers both threads
 * touch.
 */
#include "IPM/forums/requests/KYVUserCallBack.h"

#include <algorithm>
#include <ctime>

#include <QEvent>
#include <QWidget>
#include <exception>

#include "IPM/forums/requests/RequestTemplate.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "SDK/StrFunctions.h"
#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "catalogue/BaseCatalog.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "protocol/commands.h"
#include "richformat/HtmlView.h"
#include "richformat/LogForm.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"
#include "session/OnlineObjects.h"

namespace {

constexpr uint32_t kRequestTypeCode = (TKYVUserCallBack::kServiceNumber << 8) | kUcbKind;
constexpr int kSkinsCatalogChanged = 14;

std::string DisplayName()
{
    return W("служба ") + "KYV";
}

// A code above 255 holds the group above its low byte, a smaller one is the group itself: 0x1205
// and 0x12 both give 18.
uint32_t GroupOf(uint32_t typeCode)
{
    return typeCode > 0xFF ? typeCode >> 8 : typeCode;
}

std::string Stamp(int64_t utc)
{
    if (utc <= 0)
        return "";
    return FormatShortDateTime(UtcUnixToLocalDateTime(uint32_t(utc)));
}

// The form input item whose control is `control`, under `items`.
TRFHTMLInput* FindInput(TRFItems* items, TObject* control)
{
    for (auto& child : items->Children) {
        if (auto* in = dynamic_cast<TRFHTMLInput*>(child.get()); in && in->Control == control)
            return in;
        // IsContainer has to vouch for the unchecked cast to TRFItems. The search goes depth first
        // and ends at the first match.
        if (child->IsContainer())
            if (TRFHTMLInput* found = FindInput(static_cast<TRFItems*>(child.get()), control))
                return found;
    }
    return nullptr;
}

// Puts the window's frame at the bottom right of the work area of the
// monitor under the mouse, 10 pixels in from its right and bottom edges
// (the form's place is its frame's, its size the client area's). Answers
// whether the window manager's frame was known (before it is, the frame
// counts as the client area).
bool PlaceBottomRight(TForm* form)
{
    TPoint p;
    GetCursorPos(p);
    const TRect area = Screen->MonitorFromPoint(p).WorkareaRect;
    const TSize extra = form->FrameExtent();
    // The frame's extent is subtracted as well because Width and Height are the client area's.
    // With a right edge of 1920, a width of 400 and a frame of 8, the left is 1502 and the frame
    // ends at 1910.
    form->SetBounds(area.Right - 10 - form->Width() - extra.cx, area.Bottom - 10 - form->Height() - extra.cy,
                    form->Width(), form->Height());
    return extra.cx != 0 || extra.cy != 0;
}

// Places the window again once the window manager has framed it, then
// leaves it to the user.
class TPlaceOnceFramed : public QObject {
public:
    explicit TPlaceOnceFramed(TForm* form) : QObject(form->Widget()), FForm(form)
    {
        form->Widget()->installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        QWidget* w = FForm->Widget();
        if (o == w && (e->type() == QEvent::Move || e->type() == QEvent::Resize)) {
            const TSize frame = FForm->FrameExtent();
            if (frame.cx != 0 || frame.cy != 0) {
                // The filter comes off before the window is moved, since the move can raise the
                // very events it waits for. The object is still inside its own eventFilter, hence
                // deleteLater and not delete.
                w->removeEventFilter(this);
                PlaceBottomRight(FForm);
                deleteLater();
            }
        }
        // The event is never swallowed; the widget handles it as usual.
        return false;
    }

private:
    TForm* FForm;  // owns the widget this filter is a child of
};

}  // namespace

// ---------------------------------------------------------------- TKYVCBThread

TKYVCBThread::TKYVCBThread(TKYVUserCallBack& owner, TBaseCatalogClient* catalog)
    : TProgressThread(catalog, nullptr), FOwner(owner)
{
}

TKYVCBThread::~TKYVCBThread()
{
    // The worker runs this class's Execute and uses FOwner, so it must have ended before either is
    // taken apart.
    Stop();
    try {
        WaitFor();
    } catch (const std::exception&) {
    }
}

void TKYVCBThread::ClearMaxCounts()
{
    std::lock_guard<std::mutex> lock(FCountsLock);
    FMax.Clear();
}

// Copying and clearing happen under one lock, so a number added by the other thread lands either
// in this copy or in the next one.
TMaxShortMsgCnt TKYVCBThread::TakeMaxCounts()
{
    std::lock_guard<std::mutex> lock(FCountsLock);
    TMaxShortMsgCnt out = FMax;
    FMax.Clear();
    return out;
}

// Called once a send is confirmed. The number is counted here because RunBatch skips the server's
// copy of the answer, which it recognises by the server id and number kept in FOwnAnswers.
void TKYVCBThread::NoteOwnAnswer(int ownId, int group, uint32_t number, uint32_t serverId)
{
    std::lock_guard<std::mutex> lock(FCountsLock);
    FMax.Add(ownId, group, number, int(serverId));
    FOwnAnswers.Add(int(serverId), int(number));
}

void TKYVCBThread::Execute()
{
    while (!Terminated()) {
        try {
            if (!WaitForJobs())
                break;
            RunBatch();
        } catch (const std::exception& e) {
            AddMessage("CatRegLoader Thread Error " + std::string(e.what()));
        }
        // A batch that threw is dropped too and not tried again. DoBatchDone still runs after it,
        // for the records applied before the exception.
        Results().clear();
        if (Terminated())
            break;
        try {
            // Saving the numbers, sending and opening windows belong to the GUI thread. An
            // exception from there is swallowed so that the worker goes on to its next batch.
            Synchronize([this] { DoBatchDone(); });
        } catch (...) {
        }
    }
}

void TKYVCBThread::RunBatch()
{
    if (Results().empty())
        return;
    FProcessed = 0;
    StartTiming();
    const int own = FOwner.OwnId();
    // The whole batch is one update of the history database, which is not
    // swapped meanwhile (a user change waits for the batch).
    std::lock_guard<std::mutex> hold(FOwner.FBridgeLock);
    // Closes the update on every way out, including the return on a stop and an exception. It is
    // declared after the lock guard and so destroyed before it: EndUpdate runs while the bridge
    // still cannot be swapped.
    struct TUpdate {
        TADOSimpleBridge* Bridge = nullptr;
        ~TUpdate()
        {
            if (Bridge)
                Bridge->EndUpdate();
        }
    } update;
    if (TADOSimpleBridge* b = FOwner.FStore.Bridge(); TADOSimpleBridge::IsConnected(b)) {
        try {
            b->BeginUpdate();
            // Set only after BeginUpdate came through, so a failed begin is not followed by
            // EndUpdate. The records are then still applied, without the common update.
            update.Bridge = b;
        } catch (const std::exception& e) {
            AddMessage("CatRegLoader Thread Error " + std::string(e.what()));
        }
    }
    for (std::unique_ptr<TObject>& item : Results()) {
        if (Terminated())
            return;
        uint32_t serverId = 0, number = 0, time = 0, type = 0, sender = 0;
        std::string text;
        if (auto* info = dynamic_cast<TCustomShortMsgInfo*>(item.get())) {
            serverId = info->ServerId;
            number = info->MsgNumber;
            time = info->Time;
            type = info->TypeCode;
            sender = info->Id;
            text = std::move(info->Text);
        } else if (auto* rip = dynamic_cast<TRIPMJob*>(item.get())) {
            serverId = rip->ServerId;
            number = rip->MsgNumber;
            time = rip->Time;
            type = rip->TypeCode;
            sender = rip->Id;
            text = std::move(rip->Text);
            // The server's copy of an answer this client sent and saw
            // confirmed.
            if (int(sender) == own) {
                std::lock_guard<std::mutex> lock(FCountsLock);
                // A match means the answer is already in the table and its number counted, so the
                // copy is used up here. A copy that arrives before the confirmation finds no entry
                // and is applied like any other record.
                if (FOwnAnswers.Remove(int(serverId), int(number))) {
                    ++FProcessed;
                    continue;
                }
            }
        } else {
            continue;
        }
        const int group = int(GroupOf(type));
        {
            // The lock covers only the count, so the GUI thread can take or note numbers while
            // ApplyRecord is busy with the database.
            std::lock_guard<std::mutex> lock(FCountsLock);
            FMax.Add(int(sender), group, number, int(serverId));
        }
        FOwner.FStore.ApplyRecord(time, group, int(sender), text, own);
        ++FProcessed;
    }
    AddMessage(Format(W("Получено %d управляющих сообщений cb."), FProcessed.load()));
}

void TKYVCBThread::DoBatchDone()
{
    FProcessed = 0;
    FOwner.SaveMaxCounts();
    // A failure in the base class must not keep the answers from being sent or the next request
    // from being shown.
    try {
        TProgressThread::DoBatchDone();
    } catch (const std::exception&) {
    }
    ++FBatches;
    FOwner.SendAnswers();
    FOwner.ShowNextRequest();
}

// ---------------------------------------------------------------- TKYVUserCallBack

TKYVUserCallBack::TKYVUserCallBack(TComponent* AOwner) : TBaseSendKyvScrObject(AOwner)
{
    Group = kServiceNumber;
    FEvents = new TKYVEvents(this);
    FEvents->SetOnBusMessage(TBusMessageEvent(this, &TKYVUserCallBack::OnBusMessage));
}

TKYVUserCallBack::~TKYVUserCallBack()
{
    // The window goes first, so its events no longer reach this object. Resetting the worker waits
    // for its thread, which uses FStore, and the bus handler is then cleared so no message arrives
    // during the rest of the teardown.
    CloseWindow();
    FWorker.reset();
    if (FEvents)
        FEvents->SetOnBusMessage(nullptr);
    FIds.SetBridge(nullptr);
    SetListening(false);
}

int TKYVUserCallBack::OwnId() const
{
    TOnlineClient* c = OnlineClient();
    return c ? int(c->UserId()) : 0;
}

int64_t TKYVUserCallBack::NowUtc() const
{
    // Now, when set, replaces the system clock that decides which requests are due.
    return Now ? Now() : int64_t(std::time(nullptr));
}

void TKYVUserCallBack::SetCatalogClient(TBaseCatalogClient* Catalog)
{
    FCatalog = Catalog;
    // The worker is made once, with the first catalog that is not null. Later calls change only
    // FCatalog, which rendering uses; with null, ShowNextRequest shows nothing.
    if (FWorker || !Catalog)
        return;
    FWorker = std::make_unique<TKYVCBThread>(*this, Catalog);
    FWorker->Start();
    if (OnlineClient())
        SetListening(true);
}

void TKYVUserCallBack::SetHistoryBridge(TADOSimpleBridge* Bridge)
{
    // Without a database the open request could not keep its answer, so its window closes without
    // being marked dismissed.
    if (!Bridge)
        CloseWindow();
    {
        // Waits for a running batch to end, because RunBatch holds this lock throughout.
        std::lock_guard<std::mutex> hold(FBridgeLock);
        FStore.SetBridge(Bridge);
    }
    FIds.SetBridge(Bridge);
    // The numbers gathered so far belong to the previous database. A batch may have finished
    // without its DoBatchDone having run yet, and that call would save them into the new one.
    if (FWorker)
        FWorker->ClearMaxCounts();
    if (FStore.IsOpen())
        FStore.EnsureTable();
}

void TKYVUserCallBack::DoStateChange()
{
    // Back at idle the subscription no longer counts; OnSubscribed sets the flag again after the
    // next successful one.
    if (State == kScrIdle)
        FSubscribed = false;
    TBaseSendKyvScrObject::DoStateChange();
}

bool TKYVUserCallBack::CanSend()
{
    // Without the server-kept objects there is no own object to wait for.
    return !OnlineObjects || OnlineObjects->OwnObjectLoaded();
}

void TKYVUserCallBack::ProcessMessage(TIdJob* Job, bool& FreeAfterDelivery, bool& Handled)
{
    // A failed job, or one that comes before the worker exists, is left unhandled and stays with
    // the caller. Otherwise the worker takes the job over, so the delivery must not free it.
    if (!FWorker || !Job || Job->HasError())
        return;
    FWorker->AddJob(Job);
    FreeAfterDelivery = false;
    Handled = true;
}

bool TKYVUserCallBack::DoSendFirst()
{
    TOnlineClient* client = OnlineClient();
    if (!client || !client->IsOnline())
        return false;
    if (OnlineObjects && OnlineObjects->OwnObjectLoaded()) {
        // The ids the server reads the user's services under.
        uint8_t first[16] = {}, second[16] = {};
        // The first id is the user id, low byte first, with zeros behind it: 0x01020304 becomes 04
        // 03 02 01. The second is all zeros but for a last byte of 1.
        const uint32_t id = client->UserId();
        for (int i = 0; i < 4; ++i)
            first[i] = uint8_t(id >> (8 * i));
        second[15] = 1;
        OnlineObjects->BeginOwnObjectUpdate();
        OnlineObjects->AddToOwnObjectList(first, kServiceNumber);
        OnlineObjects->AddToOwnObjectList(second, kServiceNumber);
        OnlineObjects->EndOwnObjectUpdate();
    }
    auto* job = new TSScrOnlineObj(C_SUBSCRIBEPM, 0, kServiceNumber, kRequestTypeCode, 0);
    job->Name = DisplayName();
    // Once accepted, the job belongs to the queue; a refused one is still ours to delete. The same
    // holds in DoSendNext.
    if (AddOwnJob(job, TJobEvent(this, &TKYVUserCallBack::OnSubscribed)))
        return true;
    delete job;
    return false;
}

void TKYVUserCallBack::OnSubscribed(TIdJob* Job)
{
    if (Job && !Job->HasError())
        FSubscribed = true;
    JobDone(Job);
}

bool TKYVUserCallBack::DoSendNext()
{
    TOnlineClient* client = OnlineClient();
    if (!client || !client->IsOnline())
        return false;
    std::string packed;
    TCustomShortMsgJob* job = nullptr;
    // Stored numbers let the server be asked by number (C_GETINFON). With none for this service,
    // as with a new database, the request starts from time 0 (C_GETINFOT).
    if (FIds.ReadLastIDs(int(kServiceNumber), packed) > 0) {
        job = new TShortMsgJobNumb(kServiceNumber, packed.data(), packed.size());
        job->Command = C_GETINFON;
    } else {
        job = new TShortMsgJobTime(kServiceNumber, 0);
        job->Command = C_GETINFOT;
    }
    job->Name = DisplayName();
    if (AddOwnJob(job, TJobEvent(this, &TKYVUserCallBack::OnFetchDone)))
        return true;
    delete job;
    Reset();
    return false;
}

void TKYVUserCallBack::OnFetchDone(TIdJob* Job)
{
    // Runs before the checks below, so the sending step is finished for a failed job as well.
    LastJobDone(Job);
    auto* request = dynamic_cast<TCustomShortMsgJob*>(Job);
    if (!request)
        return;
    if (Job->HasError()) {
        WriteLog(W("При получении типа ") + std::to_string(kServiceNumber) + W(" возникла ошибка ") + "\"" +
                 Job->ErrorText() + "\"");
        return;
    }
    if (!FWorker)
        return;
    // The delivery frees the job after this call: the worker gets its own
    // holding the answer.
    auto copy = std::make_unique<TCustomShortMsgJob>(request->Command, request->Request);
    copy->Answer = std::move(request->Answer);
    FWorker->AddJob(copy.release());
}

void TKYVUserCallBack::SaveMaxCounts()
{
    if (!FWorker)
        return;
    // Taking the counts empties them, so numbers saved here are not saved again with the next
    // batch.
    const TMaxShortMsgCnt counts = FWorker->TakeMaxCounts();
    FIds.SaveMaxCounts(counts);
}

// ---------------------------------------------------------------- showing

int TKYVUserCallBack::RenderRequest(const TUcbRow& Row, TTagAttribs& Attrs, std::string& Text)
{
    // Answers 0 with the page in Text, -1 without a catalog, or kUcbNoView when the skin cannot be
    // split into its parts. ShowNextRequest stores any code other than 0 as the row's status.
    Text.clear();
    if (!FCatalog)
        return -1;
    TTagAttribs content;
    ReadUcbContent(Row.Content, content);
    const std::string document = FCatalog->GetSkinDocument(content.GetValue("skin"), -1);
    std::string view, edit;
    if (!SplitUcbSkin(document, view, edit))
        return kUcbNoView;
    TTagAttribs editItems;
    editItems.LoadTaggedText(edit);
    // Values are loaded from the general to the particular: the skin's defaults, the request's
    // own, then an answer already stored. The order matters when a name occurs in more than one of
    // them.
    Attrs.LoadTaggedText(editItems.GetValue("initvalues"));
    Attrs.LoadTaggedText(content.GetValue("initvalues"));
    Attrs.LoadTaggedText(Row.Answer);
    TUcbTemplateFields f;
    f.Status = Row.Status;
    f.ClientVersion = std::to_string(GetProgramBuildNumber());
    if (TOnlineClient* c = OnlineClient())
        f.SessionId = std::to_string(c->WebSessionId());
    f.DateAdd = Stamp(Row.DateAdd);
    f.DateMod = Stamp(Row.DateMod);
    f.DateStart = Stamp(Row.DateStart);
    f.DateEnd = Stamp(Row.DateEnd);
    Text = FillUcbTemplate(view, Attrs, f);
    return 0;
}

void TKYVUserCallBack::ShowNextRequest()
{
    WriteLog("ucbrunfirst");
    if (!FCatalog || !FStore.IsOpen())
        return;
    try {
        const int64_t now = NowUtc();
        // One request is shown at a time. An open window stays while its row is still showable and
        // otherwise gives way to the next pending row.
        if (FWindow) {
            if (FStore.IsShowable(FCurType, FCurSid, now))
                return;
            CloseWindow();
        }
        for (const TUcbRow& row : FStore.PendingRows(now)) {
            WriteLog("ucbrunfirst_s");
            // The window's handlers find the row by this key, so it is set before the window can
            // exist.
            FCurType = row.Type;
            FCurSid = row.Sid;
            TTagAttribs attrs;
            std::string page;
            int code = 0;
            try {
                code = RenderRequest(row, attrs, page);
            } catch (const std::exception& e) {
                WriteLog(std::string("FillSkin ") + e.what());
                code = kUcbRenderFailed;
            }
            if (code == 0) {
                WriteLog("ucbrunfirst_f");
                BuildWindow(page, attrs);
                return;
            }
            WriteLog("UCBMSG error" + std::to_string(code));
            // The code becomes the row's status and the loop tries the next row, so one request
            // that cannot be drawn does not block those behind it. A catalogue change calls
            // ResetRenderFailures.
            FStore.SetStatus(row.Type, row.Sid, code);
            FCurSid.clear();
        }
    } catch (const std::exception& e) {
        WriteLog(std::string("runfirst ") + e.what());
    }
}

void TKYVUserCallBack::BuildWindow(const std::string& Page, const TTagAttribs& Attrs)
{
    auto* form = new TForm(nullptr);
    form->SetBorderStyle(bsToolWindow);
    form->SetFormStyle(fsStayOnTop);
    // A tag below 0 means that no button has been pressed; OnRequestWindowClose takes that as a
    // dismissal.
    form->SetTag(-1);
    form->SetCaption(DisplayName());
    form->OnClose = TCloseEvent(this, &TKYVUserCallBack::OnRequestWindowClose);
    auto* browser = new TRFBrowser(form);
    browser->SetParent(form);
    browser->SetAlign(alClient);
    browser->OnControlClick = TNotifyEvent(this, &TKYVUserCallBack::OnRequestButton);
    browser->LoadHtml(Page, &Attrs);
    // The fitting width is capped at 400 before 30 is added: 250 gives a client width of 280, 700
    // gives 430.
    const int width = std::min(browser->Root->GetFitWidth(90), 400) + 30;
    form->SetClientWidth(width);
    // DocHeight depends on the width just set, so the page is laid out before the height is read,
    // and again once the height is final.
    browser->Reformat(false);
    form->SetClientHeight(browser->DocHeight + 10);
    browser->Reformat(false);
    FWindow = form;
    FBrowser = browser;
    // Bottom right of the work area of the monitor under the mouse; placed
    // again once the window manager's frame is known.
    if (!PlaceBottomRight(form))
        new TPlaceOnceFramed(form);
    form->Show();
}

void TKYVUserCallBack::CloseWindow()
{
    TForm* form = FWindow;
    if (!form)
        return;
    // The fields and OnClose are cleared first, so closing from code is not taken for a dismissal
    // by the user. OnRequestButton gets here from a click on a button inside this form, which is
    // why it is released and not deleted on the spot.
    FWindow = nullptr;
    FBrowser = nullptr;
    form->OnClose = nullptr;
    form->Release();
}

void TKYVUserCallBack::OnRequestButton(TObject* Sender)
{
    if (!FWindow || !FBrowser || !dynamic_cast<TButton*>(Sender))
        return;
    TRFHTMLInput* input = FindInput(FBrowser->Root.get(), Sender);
    // A button without a status attribute, or with one that is not a number, answers 1; a status
    // of "3" stores 3.
    int status = 1;
    if (input) {
        int v = 0;
        if (TryStrToInt(input->Attributes.GetValue("status"), v))
            status = v;
    }
    FWindow->SetTag(status);
    TTagAttribs values;
    // The values are read from the live controls, so this has to come before CloseWindow.
    CollectFormValues(FBrowser->Root.get(), values);
    std::string answer;
    for (int i = 0; i < values.Count(); ++i) {
        const TAttrRec r = values.GetItem(i);
        if (r.Name.empty())
            continue;
        if (!answer.empty())
            answer += "\r\n";
        // The value is escaped and the name is written as it stands. RenderRequest loads this text
        // back through LoadTaggedText when the row is drawn again.
        answer += "<" + r.Name + ">" + EscapeHtml(r.Value) + "</" + r.Name + ">";
    }
    FStore.SetAnswer(FCurType, FCurSid, status, answer, OwnId());
    // The answer is stored by now, so ShowNextRequest sees the row's new status when it looks for
    // the next one.
    CloseWindow();
    FCurSid.clear();
    ShowNextRequest();
    SendAnswers();
}

void TKYVUserCallBack::OnRequestWindowClose(TObject* Sender, TCloseAction& Action)
{
    Action = caFree;
    // A form that is no longer the current window is just freed and changes no row.
    if (Sender != FWindow)
        return;
    const bool dismissed = FWindow->Tag() < 0;
    FWindow = nullptr;
    FBrowser = nullptr;
    if (dismissed) {
        // The status is stored before the next request is looked up, so the lookup does not meet
        // this row as still unanswered.
        FStore.SetStatus(FCurType, FCurSid, kUcbDismissed);
        FCurSid.clear();
        ShowNextRequest();
    }
}

// ---------------------------------------------------------------- answers

void TKYVUserCallBack::SendAnswers()
{
    TOnlineClient* client = OnlineClient();
    if (!client || !client->IsOnline() || !FStore.IsOpen())
        return;
    auto group = std::make_unique<TGroupOfJobs>();
    std::vector<std::pair<int, std::string>> added;
    for (const TUcbRow& row : FStore.RowsToSend()) {
        const auto key = std::make_pair(row.Type, row.Sid);
        // RowsToSend still lists an answer until its send is confirmed, and this runs after every
        // batch, so without the set the same answer would go out twice.
        if (FSending.count(key))
            continue;  // already on its way
        TGuidBytes uid{}, sid{};
        HexToGuid(row.Uid, &uid);
        HexToGuid(row.Sid, &sid);
        // The job is addressed to the user's own id. The request type sits above the low byte of
        // the type code, and OnAnswersSent gets it back by shifting right by 8.
        auto* job = new TSIPMJob(0, 0, client->UserId(), (uint32_t(row.Type) << 8) | kUcbKind,
                                 WriteUcbAnswerRecord(uid, sid, row.Status, row.Answer), 0);
        job->Name = "ucbmsg";
        group->AddJob(job);
        added.push_back(key);
    }
    if (added.empty())
        return;
    // On refusal the unique_ptr frees the group and FSending stays as it was, so a later call
    // picks up the same rows again.
    if (!AddOwnJob(group.get(), TJobEvent(this, &TKYVUserCallBack::OnAnswersSent)))
        return;
    group.release();
    FSending.insert(added.begin(), added.end());
}

void TKYVUserCallBack::OnAnswersSent(TIdJob* Job)
{
    auto* group = dynamic_cast<TGroupOfJobs*>(Job);
    if (!group)
        return;
    const int own = OwnId();
    for (int i = 0; i < group->JobCount(); ++i) {
        auto* send = dynamic_cast<TSIPMJob*>(group->GetJob(i));
        // The sid takes bytes 20 to 35 of the record, so a text under 36 bytes has no complete one
        // to read.
        if (!send || send->Text.size() < 36)
            continue;
        TGuidBytes sid{};
        std::copy_n(reinterpret_cast<const uint8_t*>(send->Text.data()) + 20, 16, sid.begin());
        const int type = int(send->TypeCode >> 8);
        // The key is rebuilt from the record, so GuidToHex must spell a sid just as the rows do,
        // or the entry stays and the answer is held back. It is removed for failed sends too,
        // which lets them go again.
        FSending.erase({type, GuidToHex(sid)});
        // A failed send stays at send status 1 and goes again after the
        // next batch.
        if (send->HasError())
            continue;
        FStore.SetSendConfirmed(type, GuidToHex(sid));
        if (FWorker)
            FWorker->NoteOwnAnswer(own, type, send->MsgNumber, send->ServerId);
    }
    // Saves the numbers just noted without waiting for another batch.
    SaveMaxCounts();
}

// ---------------------------------------------------------------- the log view

void TKYVUserCallBack::RenderAllRequests(TRFControl* View)
{
    if (!View)
        return;
    for (const TUcbRow& row : FStore.AllRows()) {
        TTagAttribs attrs;
        std::string page;
        // Stays in place when RenderRequest throws, so the row is listed with that code and no
        // page. Unlike ShowNextRequest, this view leaves the stored statuses alone.
        int code = kUcbRenderFailed;
        try {
            code = RenderRequest(row, attrs, page);
        } catch (const std::exception& e) {
            WriteLog(std::string("FillSkin ") + e.what());
        }
        AddHtmlText(View,
                    "<p><b>" + EscapeHtml(row.Sid) + "</b>, " + EscapeHtml(Stamp(row.DateAdd)) + ", status " +
                        std::to_string(row.Status) + (code == 0 ? "" : ", render " + std::to_string(code)) + "</p>",
                    nullptr);
        if (code == 0)
            AddHtmlText(View, page, &attrs);
    }
    View->Reformat(false);
    View->Invalidate();
}

// ---------------------------------------------------------------- bus

void TKYVUserCallBack::OnBusMessage(TObject*, TMessage& m)
{
    switch (m.Msg) {
    case RM_USER_CHANGED:
        if (OnlineClient())
            SetListening(true);
        break;
    case RM_DATABASE_CHANGED:
        // WParam tells what LParam points to: 1 a catalog client, 2 a history bridge. Null is
        // passed on in both cases, and for the bridge it means the database is gone.
        if (m.WParam == 1) {
            SetCatalogClient(reinterpret_cast<TBaseCatalogClient*>(m.LParam));
        } else if (m.WParam == 2) {
            auto* bridge = reinterpret_cast<TADOSimpleBridge*>(m.LParam);
            // An announced bridge that is not the current one is ignored; null skips this test.
            if (bridge && CurrentHistoryBridge && CurrentHistoryBridge() != bridge)
                break;
            SetHistoryBridge(bridge);
        }
        break;
    case RM_CATALOG_CHANGED:
        // Every catalogue change gives failed requests another chance, but only a change of the
        // skins looks for one to show at once. After other changes they wait for the next call of
        // ShowNextRequest.
        FStore.ResetRenderFailures();
        if (m.WParam == kSkinsCatalogChanged)
            ShowNextRequest();
        break;
    case RM_ALLONLINEOBJRCVED:
        Start();
        break;
    case RM_RUN_COMMAND:
        if (m.LParam && *reinterpret_cast<const std::string*>(m.LParam) == "showucblist") {
            if (TLogForm* log = ShowLogForm(); log && log->Memo) {
                log->Memo->Clear();
                RenderAllRequests(log->Memo);
            }
        }
        break;
    default:
        break;
    }
}
