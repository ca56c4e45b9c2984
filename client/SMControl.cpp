// The service-message dispatcher of the application contact list.

#include "client/SMControl.h"
#include "client/PhoneWiring.h"

#include <algorithm>

#include "IPM/messages/ElementComments.h"
#include "IPM/notes/ControlNotepad.h"
#include "IPM/messages/LiveMsgForm.h"
#include "SDK/KYVEvents.h"
#include "SDK/StrFunctions.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitLog.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "client/AppContactList.h"
#include "client/AppHelpers.h"
#include "client/AutoAway.h"
#include "client/KYVForm.h"
#include "client/SMControlWire.h"
#include "controls/TrayInformers.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"
#include "platform/msg/timer.h"
#include "protocol/commands.h"
#include "protocol/wire.h"
#include "session/Account.h"
#include "session/CatalogReceiver.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"
#include "session/OnlineObjects.h"

namespace {

// Takes finished session jobs, sorts them by type code and applies them to the contact list, the
// user catalogue and the active account, and sends presence and subscriptions the other way. After
// a connection, a merged or unchanged contact list leads to RequestStatuses; the first presence
// group, or having nobody left to ask about, leads to StartSession. FStarted lets that run once
// until ConnectionEnded clears it. Single records and group records go through the same
// ApplyStatus and ApplyNote. The pointer here names the newest dispatcher, and both the free
// functions and the job relay look it up at the moment of each call.
TSMControl* g_control = nullptr;

// How long the came-online balloon stays, in seconds.
constexpr int kCameOnlineBalloonSeconds = 15;

// Writes the least significant byte first on any host: 0x00000102 becomes 02 01 00 00. The
// subscription bodies built in RequestStatuses consist of such words.
void AppendLe32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Completions of the jobs this unit queues go through this relay, which
// lives as long as the program: a job the session delivers after the
// dispatcher was freed (a user change, the end of the program) then finds
// no dispatcher and is dropped, instead of calling into freed memory.
class TSMControlRelay : public TObject {
public:
    void IPMSent(TIdJob* Job)
    {
        if (g_control)
            g_control->OnIPMSent(Job);
    }
    void StoredContactList(TCustomShortMsgJob* Job, bool& FreeAfterDelivery)
    {
        // Without a dispatcher FreeAfterDelivery keeps the value the session gave it.
        if (g_control)
            g_control->OnStoredContactList(Job, FreeAfterDelivery);
    }
};

// Made on first use and then kept at one address, so the destructor can build an equal event and
// recognise its own binding.
TSMControlRelay& Relay()
{
    static TSMControlRelay relay;
    return relay;
}

}  // namespace

TSMControl* SMControl() { return g_control; }
TControlAutoAway* ControlAutoAway() { return g_control ? g_control->AutoAway() : nullptr; }

bool IsClientOnline()
{
    TKYVForm* hub = KYVForm();
    TOnlineClient* client = hub ? hub->OnlineClient() : nullptr;
    return client && client->IsOnline();
}

// List must not be null: its online client is read in the initialiser list. The client itself may
// be null, and the sending methods test for that.
TSMControl::TSMControl(TContactList* List, std::unique_ptr<TControlAutoAway> AutoAway)
    : FList(List), FClient(List->OnlineClient()), FAutoAway(std::move(AutoAway))
{
    // Without a hub the three services stay null; each use in this unit tests for that first.
    if (TKYVForm* hub = KYVForm()) {
        Accounts = hub->FRegContainer;
        CatalogReceiver = hub->CatalogReceiver();
        OnlineObjects = hub->OnlineObjects();
    }
    Clock = [] { return LocalDateTimeToUnix(Now()); };
    if (FClient) {
        FClient->OnReceiveMessage = TReceiveMessageEvent(this, &TSMControl::OnRcvIPM);
        FClient->OnDefaultSendDone = TJobEvent(&Relay(), &TSMControlRelay::IPMSent);
        FClient->OnBeforeStatusSend = TStatusTextEvent(this, &TSMControl::OnGetStatusText);
        FClient->OnConnecting = TNotifyEvent(this, &TSMControl::OnGoingOnline);
    }
    if (!FAutoAway)
        FAutoAway = std::make_unique<TControlAutoAway>();
    // Set after the default detector is made, so a detector passed in and one made here report to
    // the same handler.
    FAutoAway->OnChange = TNotifyEvent(this, &TSMControl::OnAutoAway);
    g_control = this;
}

TSMControl::~TSMControl()
{
    // A newer dispatcher may have taken the pointer over; it then stays registered when this one
    // goes.
    if (g_control == this)
        g_control = nullptr;
    // Freed ahead of the other members because its OnChange points at this object.
    FAutoAway.reset();
    if (FClient) {
        // Each event is cleared only while it still holds the handler set by the constructor; a
        // handler that somebody else put there since then stays.
        if (FClient->OnReceiveMessage == TReceiveMessageEvent(this, &TSMControl::OnRcvIPM))
            FClient->OnReceiveMessage = nullptr;
        if (FClient->OnDefaultSendDone == TJobEvent(&Relay(), &TSMControlRelay::IPMSent))
            FClient->OnDefaultSendDone = nullptr;
        if (FClient->OnBeforeStatusSend == TStatusTextEvent(this, &TSMControl::OnGetStatusText))
            FClient->OnBeforeStatusSend = nullptr;
        if (FClient->OnConnecting == TNotifyEvent(this, &TSMControl::OnGoingOnline))
            FClient->OnConnecting = nullptr;
    }
}

uint32_t TSMControl::OwnUserId() const
{
    // The catalogue's current user wins over the id the client knows. The result is 0 when neither
    // exists, and the contact-list check in OnRcvIPM refuses everything in that case.
    TBaseCatalog* users = FList->UsersCatalog();
    if (users)
        return static_cast<uint32_t>(GetCurrentUserID(users));
    return FClient ? FClient->UserId() : 0;
}

uint32_t TSMControl::AccountUserId() const
{
    // The id of the account, which may come from another source than OwnUserId; rights texts are
    // matched against this one.
    return Accounts ? Accounts->GetUserId() : 0;
}

TUserElement* TSMControl::UserElement(uint32_t Id) const
{
    TBaseCatalog* users = FList->UsersCatalog();
    // An unknown id and an element of another class both give nullptr, so callers need one test
    // only.
    return users ? dynamic_cast<TUserElement*>(users->FindElement(static_cast<int>(Id))) : nullptr;
}

// ---------------------------------------------------------------- sending

bool TSMControl::SendTypingNotice(uint32_t UserId, bool Typing)
{
    if (UserId == OwnUserId())
        return true;
    if (!FClient)
        return false;
    return FClient->SendMessage(0, 0, UserId, kHeaderTypedTypeCode, Typing ? kTypingBeginText : kTypingEndText, 0,
                                Typing ? "typing" : "typing end");
}

bool TSMControl::SendContactList(const std::string& Text)
{
    if (!FClient)
        return false;
    return FClient->SendMessage(0, 1, OwnUserId(), kContactListTypeCode, Text, 0,
                                W("контактлист ") + FList->LastMergeNote());
}

bool TSMControl::RequestStoredContactList()
{
    if (!FClient)
        return false;
    auto job = std::make_unique<TShortMsgJobRcvStoredObjOfflineEx>(
            TShortMsgAnswerEvent(&Relay(), &TSMControlRelay::StoredContactList));
    job->Name = W("контактлист");
    job->AddEntry(kContactListTypeCode, OwnUserId(), FList->RCV());
    // The client takes the job over here, so it must not be touched afterwards. The answer arrives
    // in OnStoredContactList.
    return FClient->AddJob(job.release());
}

// Collects the users whose presence is unknown and not yet asked for, marks them as asked, and
// sends the same id list twice, once for notes and once for presence.
void TSMControl::RequestStatuses()
{
    if (!FClient || !FClient->IsOnline())
        return;
    std::string ids;
    auto* users = dynamic_cast<TCatalogUsers*>(FList->UsersCatalog());
    if (users)
        users->BeginStatusUpdate();
    auto take = [&](const std::vector<std::unique_ptr<TBaseUser>>& list) {
        for (const auto& u : list) {
            TUserElement* e = u->Element;
            // The requested flag keeps a repeated call from asking again for users whose answer is
            // still on its way. ParseGroup later uses the same flag to tell who was left out of
            // the answer.
            if (!e || e->Status() != kStatusUnknown || (e->StatusFlags() & kStatusFlagRequested))
                continue;
            e->SetStatusFlags(e->StatusFlags() | kStatusFlagRequested);
            AppendLe32(ids, static_cast<uint32_t>(u->ID));
        }
    };
    take(FList->Users());
    take(FList->LooseUsers());
    if (users)
        users->EndStatusUpdate();
    // With no ids nothing is subscribed and no presence group would follow, so the session has to
    // be started from here.
    if (ids.empty()) {
        StartSession();
        return;
    }
    // Each id takes four bytes: 12 bytes of ids are logged as 3 users.
    const std::string count = std::to_string(ids.size() / 4);
    // The body is the type word followed by the ids. Presence for user 5 is 01 00 00 00 05 00 00
    // 00. Presence goes out last, and its group is what makes OnRcvIPM call StartSession.
    for (uint32_t type : {kPublicNoteTypeCode, kPresenceTypeCode}) {
        std::string body;
        AppendLe32(body, type);
        body += ids;
        FClient->SendObjectList(C_SUBSCRIBEPM3, 0, 0, body.data(), body.size(),
                                (type == kPublicNoteTypeCode ? W("публичные заметки ") : W("статусы ")) + count);
    }
}

// May be called any number of times per connection, by each presence group and by each
// RequestStatuses that finds nobody; only the first call does the work.
void TSMControl::StartSession()
{
    if (FStarted)
        return;
    // Forgets the balloon of the previous connection, so that with a Unix clock the next one
    // starts a new list of names.
    FLastBalloon = 0;
    // Set before anything is sent, so a call that comes back in from one of the steps below
    // returns at once.
    FStarted = true;
    try {
        if (FClient)
            FClient->SendObjectCommand(C_SUBSCRIBEPM, 0, 0, kRightsTypeCode, OwnUserId(), W("права"));
        // The notes, the element comments (and the call history after them)
        // fetch what the user's other installations sent.
        if (TControlNotepad* notes = NotepadController())
            notes->StartSync();
        else if (TControlComments* comments = ControlComments())
            comments->StartSync();
        if (OnlineObjects)
            OnlineObjects->RequestObjects(false);
    } catch (const std::exception& e) {
        // A failed step is logged and skips the rest of the block only; the exchange and the bus
        // message below still follow, and FStarted stays set.
        WriteLog(std::string("StartSession ") + e.what());
    }
    // The receivers' exchanges start now rather than after the usual delay.
    if (FClient) {
        TTimer* timer = FClient->ExchangeTimer();
        // The timer is stopped and its handler called by hand, so the exchange happens within this
        // call.
        timer->SetEnabled(false);
        if (FClient->IsOnline() && timer->OnTimer())
            timer->OnTimer()(timer);
    }
    PostBusMessage(RM_SESSION_STARTED, 0, 0);
}

// ---------------------------------------------------------------- incoming

// A line about a received record: its size always, its contents only at the
// level of dumps, so that what others send never fills the log.
void TSMControl::LogRecordContents(const std::string& Head, const std::string& Contents, size_t Size)
{
    WriteLog(Head + Format("(%d bytes)", static_cast<int64_t>(Size)));
    WriteLog(Head + Contents, kLogLevelDump);
}

// Jobs of another class are ignored. FreeAfterDelivery is passed on for header-typed messages
// only; the other kinds are used up within this call and leave it alone.
void TSMControl::OnRcvIPM(TIdJob* Job, bool& FreeAfterDelivery)
{
    auto* m = dynamic_cast<TRIPMJob*>(Job);
    if (!m)
        return;
    // A failed job carries nothing to apply, so it is logged and does not start the session
    // either.
    if (m->HasError()) {
        WriteLog(FormatJobError(Format("OnRcvIPM MsgType=%d ", static_cast<int>(m->TypeCode)), m));
        return;
    }
    // Codes are built as group * 256 + kind: the contact list, 24 and 3, is 6147. The kind picks
    // the branch, and the group is checked inside the branches that need it.
    const uint32_t kind = TypeCodeKind(m->TypeCode);
    const uint32_t group = TypeCodeGroup(m->TypeCode);
    switch (kind) {
        case 0:
            LogRecordContents(Format("ERROR MsgType=%d MsgBaseType=\"%d\" content=", static_cast<int>(m->TypeCode),
                                     static_cast<int>(kind)),
                              "\"" + m->Text + "\"", m->Text.size());
            break;
        case 1:
            // A nonzero id is one user's presence and may raise the balloon; id 0 marks a group
            // covering many users.
            if (m->Id != 0) {
                ApplyStatus(m->Id, m->Text, true);
            } else {
                if (!ParseGroup(true, m->Text))
                    WriteLog(W("Ошибка разбора группы статусов"));
                // Runs even when the group could not be read to its end, so a damaged group does
                // not hold up the rest of the session.
                StartSession();
            }
            break;
        case 2:
            if (m->Id != 0)
                ApplyNote(m->Id, m->Text);
            else if (!ParseGroup(false, m->Text))
                WriteLog(W("Ошибка разбора группы livemessage"));
            break;
        case 3:
            if (group != TypeCodeGroup(kContactListTypeCode))
                break;
            // Only the signed-in user's own list is ever taken.
            if (m->Id != OwnUserId() || OwnUserId() == 0) {
                // An own id of 0 means the signed-in user is not known, so a record with id 0 is
                // refused as well.
                WriteLog(Format(W("контактлист чужого пользователя %d не принят"), static_cast<int>(m->Id)));
                break;
            }
            // The option must be on only while a pushed copy is merged, hence it is cleared on the
            // normal path and before the exception is passed on.
            FList->SetOption(kOptMergingPushed, true);
            try {
                FList->MergeServerCopy(m->Time, m->Text);
                // The merge can bring in users whose presence is unknown; this asks for them.
                RequestStatuses();
            } catch (...) {
                FList->SetOption(kOptMergingPushed, false);
                throw;
            }
            FList->SetOption(kOptMergingPushed, false);
            break;
        case 4:
            if (m->TypeCode == kPersonalMessageTypeCode)
                FList->IncomingMessage(m);
            else
                WriteLog(W("Получено онлайн сообщение неизвестного типа ") + std::to_string(m->TypeCode));
            break;
        case 5:
            if (group == 1)
                ApplyRights(m);
            break;
        case 10:
            ApplyHeaderTyped(m, FreeAfterDelivery);
            break;
        default:
            break;
    }
}

// Stores the rights text in the active account and in the profile settings, and tells the program
// when it really changed.
void TSMControl::ApplyRights(TRIPMJob* Job)
{
    const uint32_t account = AccountUserId();
    if (account == 0 || Job->Id != account) {
        WriteLog(Format(W("права чужого пользователя %d не приняты"), static_cast<int>(Job->Id)));
        return;
    }
    LogRecordContents(W("Получены права "), Job->Text, Job->Text.size());
    TTrader* trader = Accounts->ActiveTrader();
    // Copied before the new text overwrites it, for the comparison below.
    const std::string old = trader ? trader->Rights : std::string();
    if (trader)
        trader->Rights = Job->Text;
    // Blanks around the text do not count as a change: such a text is stored but not announced.
    if (TrimBlanks(old) != TrimBlanks(Job->Text))
        SendBusMessage(RM_RIGHT_CHANGED, 0, 0);
    TProfileIniRef ini;
    ini->StoreStrSetting("rightstr", Job->Text);
}

// Sorts by the header byte. FreeAfterDelivery turns false only when the catalogue receiver
// accepted the job; without a receiver, or when it declines, the flag keeps its value.
void TSMControl::ApplyHeaderTyped(TRIPMJob* Job, bool& FreeAfterDelivery)
{
    switch (ClassifyHeader(Job->Text)) {
        case THeaderKind::TooShort:
            WriteLog(W("error.сообщение 10 го типа не содержит hrd"));
            break;
        case THeaderKind::CatalogRecord:
            if (CatalogReceiver && CatalogReceiver->QueueJob(Job))
                FreeAfterDelivery = false;  // the receiver keeps the job
            break;
        case THeaderKind::TypingEnded:
        case THeaderKind::TypingStarted:
            // Notices from users outside the contact list are dropped.
            if (TBaseUser* user = FList->FindUser(static_cast<int32_t>(Job->Id)))
                TBaseContactList::SetTyping(user, ClassifyHeader(Job->Text) == THeaderKind::TypingStarted);
            break;
        case THeaderKind::Unknown:
            break;
    }
}

// Writes the presence into the catalogue element; users without an element are ignored. Notify is
// false for groups, so the contacts already online at login raise no balloon.
void TSMControl::ApplyStatus(uint32_t Id, const std::string& Text, bool Notify)
{
    TUserElement* element = UserElement(Id);
    if (!element)
        return;
    // Has to be read before SetStatusText replaces it.
    const int previous = element->Status();
    // An empty presence text is the user going offline.
    element->SetStatusText(Text.empty() ? nullptr : &Text);
    // Only a change from a known status to online counts: 3 to 1 raises the balloon, 0 to 1 does
    // not, because 0 merely means the status was not known yet. The user must also be in the
    // contact list.
    if (Notify && previous >= 2 && previous <= 5 && element->Status() == kStatusOnline &&
        FList->FindUser(static_cast<int32_t>(Id)))
        NotifyCameOnline(Id);
}

void TSMControl::ApplyNote(uint32_t Id, const std::string& Text)
{
    const uint32_t own = OwnUserId();
    // Notes are kept for the signed-in user and for listed contacts; for others the text is
    // dropped before the catalogue is looked at.
    if (Id != own && !FList->FindUser(static_cast<int32_t>(Id)))
        return;
    TUserElement* element = UserElement(Id);
    if (!element)
        return;
    element->SetLiveMessage(&Text);
    if (Id == own) {
        LogRecordContents(W("Получен наш liveMsg "), Text, Text.size());
        FList->OnLiveMsgChanged(FList);
        // The note came from another installation: the note dialog shows it
        // quietly and closes by itself unless the user takes it up.
        if (!element->LiveMessage().empty())
            if (TBaseCatalog* users = FList->UsersCatalog())
                ShowLiveMsgForm(users->Client(), true);
    }
}

// Reads all records first and applies them afterwards, inside one update of the catalogue and one
// of the contact list.
bool TSMControl::ParseGroup(bool Presence, const std::string& Text)
{
    std::vector<TGroupRecord> records;
    // False when the text breaks off inside a record. The records before that point are applied
    // all the same, and the caller learns of it from the return value.
    const bool whole = ParseGroupRecords(Text, records);
    auto* users = dynamic_cast<TCatalogUsers*>(FList->UsersCatalog());
    if (users)
        users->BeginStatusUpdate();
    FList->BeginUpdate();
    try {
        for (const TGroupRecord& r : records) {
            const std::string text = DecodeWireText(r.Text);
            if (Presence)
                ApplyStatus(r.Id, text, false);
            else
                ApplyNote(r.Id, text);
        }
        // A user that was asked for and left out of the group is offline.
        if (Presence && users) {
            // Must come after the record loop, which gives the users in the group their status.
            // Users still unknown but never asked for are left unknown.
            for (int i = 0; i < users->Count(); ++i) {
                auto* ue = dynamic_cast<TUserElement*>(users->GetItem(i));
                if (ue && ue->Status() == kStatusUnknown && (ue->StatusFlags() & kStatusFlagRequested))
                    ue->SetStatusText(nullptr);
            }
        }
    } catch (...) {
        // Both updates have to be closed on this path too, in the reverse order of opening, before
        // the exception goes on.
        FList->EndUpdate();
        if (users)
            users->EndStatusUpdate();
        throw;
    }
    FList->EndUpdate();
    if (users)
        users->EndStatusUpdate();
    return whole;
}

// Shows one balloon for users who come online shortly after each other, and only for users marked
// for it.
void TSMControl::NotifyCameOnline(uint32_t UserId)
{
    try {
        TOnlineObjInfo* marked = OnlineObjects ? OnlineObjects->FindObject(kNotifyOnlineTypeCode) : nullptr;
        // The marked users are tags named by the decimal id: user 1234 needs a true tag "1234".
        if (!marked || !marked->Tags().ReadBool(std::to_string(UserId)))
            return;
        const int64_t now = Clock ? Clock() : 0;
        std::vector<uint32_t> keep;
        // With the last balloon at second 100, an arrival at 115 joins it and one at 116 starts a
        // new list. Every balloon moves the window on, so arrivals at 100, 110 and 120 end up
        // together.
        if (now - FLastBalloon < kCameOnlineJoinSeconds) {
            for (uint32_t id : FNowOnline) {
                TUserElement* e = UserElement(id);
                // Users who went away since are left out, and the arriving user is skipped here
                // because it is added at the end; no name appears twice.
                if (e && e->Status() == kStatusOnline && id != UserId)
                    keep.push_back(id);
            }
        }
        keep.push_back(UserId);
        FNowOnline = keep;
        std::string text;
        for (uint32_t id : FNowOnline) {
            TUserElement* e = UserElement(id);
            if (!text.empty())
                text += ", ";
            text += e ? e->GetDisplayName(false) : std::to_string(id);
        }
        std::string title = W("Пользовател");
        // The ending makes the noun singular for one user and plural for more.
        title += FNowOnline.size() == 1 ? W("ь") : W("и");
        title += W(" теперь \"В сети\"");
        FLastBalloon = now;
        ShowTrayBalloon(title, text, false, kCameOnlineBalloonSeconds, nullptr);
    } catch (...) {
        // the balloon is a courtesy
    }
}

// Handles the outcome of sent messages that have no completion of their own.
void TSMControl::OnIPMSent(TIdJob* Job)
{
    auto* sent = dynamic_cast<TOnlineJob*>(Job);
    if (!sent)
        return;
    const uint32_t kind = TypeCodeKind(sent->TypeCode);
    if (kind == 2) {
        if (TypeCodeGroup(sent->TypeCode) != 0 || sent->Id != OwnUserId()) {
            WriteLog(Format("Def SIPM Report. Err=[%d] \"%s\". The Job is %s", sent->ErrorCode(), sent->ErrorText(),
                            sent->GetDescription()));
            return;
        }
        // Told of failure as well as success; the own note shown in the program changes only after
        // a successful send.
        LiveMsgSendDone(sent);
        if (!sent->HasError()) {
            if (TUserElement* own = UserElement(OwnUserId())) {
                own->SetLiveMessage(&sent->Text);
                FList->OnLiveMsgChanged(FList);
            }
        }
    } else if (kind == 3 && sent->Ref2 == 1) {
        if (sent->HasError())
            WriteLog(Format("CL not Sended Err=[%d] \"%s\".", sent->ErrorCode(), sent->ErrorText()));
        else
            FList->SetReceivedDate(sent->Time);
    } else if (kind == 4) {
        WriteLog("IGNORE OnIPMSent type=4");
    }
}

// Takes the server's answer to RequestStoredContactList, merges the list records in it and then
// goes on to the presence subscriptions.
void TSMControl::OnStoredContactList(TCustomShortMsgJob* Job, bool& /*FreeAfterDelivery*/)
{
    auto* fetch = dynamic_cast<TShortMsgJobRcvStoredObjOffline*>(Job);
    // Counted before the error check, so failed answers are included.
    ++FStoredListAnswers;
    if (!fetch || fetch->HasError())
        return;
    fetch->Rewind();
    // NextRecord answers true when no record is left, hence the negation.
    while (!fetch->NextRecord()) {
        // size, server id, number, id, type code, time, status
        if (TypeCodeGroup(fetch->Header[4]) != TypeCodeGroup(kContactListTypeCode))
            continue;
        // The server's copy is the one already known, so there is no text to merge; the list
        // checks instead whether it has something to send.
        if (fetch->Header[6] == kObjStatusNotModified) {
            WriteLog(W("контактлист не изменился"));
            FList->CheckResend();
        } else {
            FList->MergeServerCopy(fetch->Header[5], fetch->RecordText);
        }
    }
    // Runs after the last record, so users from all merged records are asked for together. It also
    // runs when there was no record, since it leads to StartSession.
    RequestStatuses();
}

// ---------------------------------------------------------------- presence

void TSMControl::OnAutoAway(TObject* /*Sender*/)
{
    WriteLog("OnAutoAway Event");
    // The text is empty unless the user's chosen status is online or do not disturb, so an away
    // status chosen by hand is not overridden.
    const std::string text = AutoAwayStatusText(FList->ExpectedStatus(), FAutoAway->State(), FList->StatusTime());
    if (!text.empty() && FClient)
        FClient->ChangeStatusText(text);
}

// Completes the status text just before it is sent.
void TSMControl::OnGetStatusText(TObject* /*Sender*/, std::string& Text)
{
    try {
        // The phone's flags: " sipvoip" while registered, " linebusy"
        // while a line is busy.
        Text += ProgramPhoneStatusSuffix();
        // Done after the suffix was added, so the user's own element holds the same text that goes
        // to the server. While offline the element is left alone.
        if (FClient && FClient->IsOnline())
            if (TUserElement* own = UserElement(OwnUserId()))
                own->SetStatusText(&Text);
    } catch (...) {
        // the status goes out as it is
    }
}

void TSMControl::OnGoingOnline(TObject* /*Sender*/)
{
    if (OnlineObjects)
        OnlineObjects->RequestObjects(true);
    // The message history synchronises with the server here once the
    // message store exists.
}
