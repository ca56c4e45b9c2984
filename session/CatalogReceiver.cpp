#include "session/CatalogReceiver.h"

#include <algorithm>
#include <exception>

#include "SDK/ADOSimpleBridge.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/CatalogStore.h"
#include "catalogue/MsgsIDStorage.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/msg/timer.h"
#include "protocol/commands.h"
#include "protocol/wire.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"

namespace {

constexpr int kUsersCatalog = 2;
// SQLite's primary result code of a constraint violation (a duplicate key);
// the extended codes keep it in their low byte.
constexpr int kSqliteConstraint = 19;

std::vector<TCatalogSection> MakeSections()
{
    // (catalogue, in the first link list, in the second link list), in the
    // order the model loads them.
    struct TEntry {
        int Catalog;
        bool Link1;
        bool Link2;
    };
    struct TRow {
        uint32_t Group;
        std::vector<TEntry> Entries;
    };
    const std::vector<TRow> rows = {
            {1005,
             {{3, true, true},
              {1, true, true},
              {2, false, true},
              {5, false, false},
              {10, true, true},
              {7, false, false},
              {9, false, false},
              {14, false, false},
              {6, true, true},
              {11, false, false}}},
            {200, {{19, true, true}, {21, true, true}, {20, false, true}, {22, false, true}}},
            {700, {{33, true, true}, {31, false, true}, {32, false, true}}},
            {500, {{27, true, true}, {29, true, true}, {26, true, true}, {28, false, true}, {30, false, true}}},
            {800, {{50, true, true}, {52, true, true}, {51, false, true}, {53, false, true}}},
            {600, {{46, true, true}, {48, true, true}, {47, true, true}, {49, true, true}}},
    };
    std::vector<TCatalogSection> sections;
    for (const TRow& row : rows) {
        TCatalogSection s;
        s.Group = row.Group;
        for (const TEntry& e : row.Entries) {
            s.Catalogs.push_back(e.Catalog);
            if (e.Link1) s.LinkCatalogs1.push_back(e.Catalog);
            if (e.Link2) s.LinkCatalogs2.push_back(e.Catalog);
        }
        sections.push_back(std::move(s));
    }
    return sections;
}

// The entries of an element request: its stream holds the length word,
// ref1 and ref2, then 12 bytes per element.
int RequestEntries(const TSendBufJob& Job)
{
    return static_cast<int>((Job.Stream.Size() - 12) / 12);
}

std::string GroupJobName(uint32_t Group)
{
    return W("каталог ") + std::to_string(Group);
}

// A failed write whose cause is the data rather than the database: the
// statement ran and changed no row (nothing raised), or it hit a duplicate
// key. The bridge keeps the error of the last statement that raised; when
// that is an older database error, the failure counts as a database error
// too, which only means the batch is fetched again.
bool IsDataFailure(const TADOSimpleBridge& Bridge)
{
    const std::vector<TBridgeDbError> errors = Bridge.Errors();
    return errors.empty() || (errors.back().code & 0xFF) == kSqliteConstraint;
}

}  // namespace

const std::vector<TCatalogSection>& CatalogSections()
{
    static const std::vector<TCatalogSection> sections = MakeSections();
    return sections;
}

// ---------------------------------------------------------------------------
// TKYVCatThread

// Progress reports are queued to the GUI thread without waiting (the worker
// may hold the catalogue database's lock). A report that runs after the
// worker is gone finds the guard dead and does nothing.
struct TKYVCatThread::TProgressGuard {
    std::atomic<bool> Alive{true};
};

TKYVCatThread::TKYVCatThread(TKYVCatalogRcv* AOwner)
    : TProgressThread(nullptr, nullptr),
      FOwner(AOwner),
      FCounts(std::make_unique<TMaxShortMsgCnt>()),
      FGuard(std::make_shared<TProgressGuard>())
{
}

TKYVCatThread::~TKYVCatThread()
{
    FGuard->Alive = false;
    if (!Terminated()) Stop();
    if (Started()) {
        try {
            WaitFor();
        } catch (...) {
        }
    }
}

void TKYVCatThread::QueueProgressBegin(const std::string& Caption, int Total)
{
    FState = kProgressProcessing;
    std::shared_ptr<TProgressGuard> guard = FGuard;
    Queue([this, guard, Caption, Total] {
        if (guard->Alive) BeginProgress(Caption, Total, 0);
    });
}

void TKYVCatThread::QueueProgress(int Position)
{
    std::shared_ptr<TProgressGuard> guard = FGuard;
    Queue([this, guard, Position] {
        if (guard->Alive) SetProgress(Position);
    });
}

void TKYVCatThread::Execute()
{
    while (!Terminated()) {
        try {
            if (!WaitForJobs()) break;
            RunBatch();
            if (Terminated()) break;
        } catch (const std::exception& e) {
            AddMessage("CatRegLoader Thread Error " + std::string(e.what()));
        } catch (...) {
            AddMessage("CatRegLoader Thread Error");
        }
        Results().clear();
        // Also after a failure, so that what was written is applied and the
        // lines reach the log.
        try {
            Synchronize([this] { DoBatchDone(); });
        } catch (...) {
        }
    }
}

void TKYVCatThread::RunBatch()
{
    std::vector<std::unique_ptr<TObject>>& results = Results();
    if (!results.empty()) {
        StartTiming();
        const int n = static_cast<int>(results.size());
        FProgressPos = 0;
        QueueProgressBegin(Format(W("Получено %d управляющих сообщений."), n), n * 2);
        DecodeMessages();
        results.clear();
    }
    TBaseCatalogClient* client = FClient.load();
    if (FMsgCount.load() > 0 && client && !Terminated()) {
        client->CoalesceRecords();
        WriteRecords();
    }
}

void TKYVCatThread::DecodeMessages()
{
    for (std::unique_ptr<TObject>& item : Results()) {
        if (Terminated()) return;
        uint32_t server = 0, number = 0, sender = 0, type = 0, time = 0;
        const std::string* text = nullptr;
        if (auto* info = dynamic_cast<TCustomShortMsgInfo*>(item.get())) {
            server = info->ServerId;
            number = info->MsgNumber;
            sender = info->Id;
            type = info->TypeCode;
            time = info->Time;
            text = &info->Text;
        } else if (auto* rip = dynamic_cast<TRIPMJob*>(item.get())) {
            server = rip->ServerId;
            number = rip->MsgNumber;
            sender = rip->Id;
            type = TypeCodeGroup(rip->TypeCode);
            time = rip->Time;
            text = &rip->Text;
        }
        if (text) {
            if (sender != 0) {
                // Only the server speaks for the catalogue: another user's
                // message is not applied. Its number is still noted, so it is
                // not fetched again.
                ++FRefusedCount;
                AddMessage(Format("MSG=%u:%u type=%u dropped: catalogue message from user %u", server, number, type,
                                  sender));
                if (number != 0) FCounts->Add(0, static_cast<int>(type), number, static_cast<int>(server));
            } else {
                ProcessMessage(server, number, *text, type, time);
            }
        }
        QueueProgress(++FProgressPos);
        item.reset();
    }
}

void TKYVCatThread::ProcessMessage(uint32_t ServerId, uint32_t MsgNumber, std::string_view Text, uint32_t Type,
                                   uint32_t Time)
{
    TBaseCatalogClient* client = FClient.load();
    try {
        ++FMsgCount;
        if (client)
            client->ParseMessage(static_cast<int>(ServerId), MsgNumber, static_cast<int>(Time), static_cast<int>(Type),
                                 Text);
        // An answer to an element request carries no number of its own.
        if (MsgNumber != 0) FCounts->Add(0, static_cast<int>(Type), MsgNumber, static_cast<int>(ServerId));
    } catch (const std::exception& e) {
        AddMessage("Error on Process ShortMessage ID=" + std::to_string(ServerId) + ":" + std::to_string(MsgNumber) +
                   " " + e.what());
    }
}

// The worker holds the bridge's lock for the whole loop and never waits for
// the GUI thread meanwhile (its progress reports are queued).
bool TKYVCatThread::WriteRecords()
{
    TBaseCatalogClient* client = FClient.load();
    TADOSimpleBridge* bridge = client->Bridge();
    bridge->BeginUpdate();
    bool stopped = false;
    size_t index = 0;
    try {
        while (index < client->Pending().size()) {
            if (Terminated()) {
                stopped = true;
                break;
            }
            bool ok = false;
            std::string error;
            client->WriteRecord(static_cast<int>(index), ok, error);
            if (ok) {
                ++FWrittenCount;
                ++index;
            } else {
                // The store removed the record; the next one takes its index.
                AddMessage(error);
                if (!IsDataFailure(*bridge)) FDbError = true;
            }
            QueueProgress(++FProgressPos);
        }
    } catch (...) {
        FDbError = true;
        bridge->EndUpdate(false);
        throw;
    }
    if (!bridge->EndUpdate(!stopped)) {
        // The batch was rolled back: nothing of it is in the database.
        FDbError = true;
        FWrittenCount = 0;
        AddMessage(bridge->LastError());
    }
    return !stopped;
}

void TKYVCatThread::DoBatchDone()
{
    TBaseCatalogClient* client = FClient.load();
    if (client) {
        if (FWrittenCount.load() > 0 && !client->Pending().empty()) {
            client->BeginUpdate();
            try {
                client->ApplyStoreRecords(client->Pending());
                client->FinishApply();
            } catch (...) {
            }
            try {
                client->EndUpdate();
            } catch (...) {
            }
        }
        // Records of a batch that wrote nothing (or rolled back) are freed
        // here, so they are not folded into the next pass.
        if (!client->Pending().empty() || !client->Records().empty()) {
            try {
                client->FinishApply();
            } catch (...) {
            }
        }
    }
    if (FCounts->Count() > 0) {
        if (!FDbError.load() && FOwner && FOwner->MsgsStorage()) {
            try {
                FOwner->MsgsStorage()->SaveMaxCounts(*FCounts);
            } catch (...) {
            }
        } else if (FDbError.load()) {
            AddMessage("message numbers kept: a database error in the batch");
        }
        FCounts->Clear();
    }
    try {
        TProgressThread::DoBatchDone();
    } catch (...) {
    }
    if (FWrittenCount.load() == 0)
        AddMessage(W("каталог без изменений"));
    else
        AddMessage(Format(W("Обработано %d сообщений каталоа за %s."), FWrittenCount.load(), ElapsedText()));
    if (FOwner) FOwner->InstallUnknownElementHandler();
    FMsgCount = 0;
    FWrittenCount = 0;
    FRefusedCount = 0;
    FDbError = false;
    OnBegin = nullptr;
    OnProgress = nullptr;
    ++FBatches;
    FlushMessages();
}

// ---------------------------------------------------------------------------
// TKYVCatalogRcv

TKYVCatalogRcv::TKYVCatalogRcv(TComponent* AOwner)
    : TBaseSendKyvScrObject(AOwner),
      FLoadedSections(CatalogSections().size(), false),
      FStorage(std::make_unique<TMsgsIDStorage>())
{
    FWorker = std::make_unique<TKYVCatThread>(this);
    FWorker->OnMessages = TThreadMessagesEvent(this, &TKYVCatalogRcv::WorkerMessages);
    FWorker->Start();
}

TKYVCatalogRcv::~TKYVCatalogRcv()
{
    // The worker first: while it ends it may still hand a batch to the GUI
    // thread, which reaches this object.
    FWorker.reset();
    FAlive.reset();
    if (FClient) {
        try {
            if (FClient->OnUnknownElement() == TUnknownElementEvent(this, &TKYVCatalogRcv::RequestElement))
                FClient->SetOnUnknownElement(nullptr);
        } catch (...) {
        }
    }
    FStorage->SetBridge(nullptr);
}

void TKYVCatalogRcv::SetCatalogClient(TBaseCatalogClient* AClient)
{
    if (FClient && FClient != AClient &&
        FClient->OnUnknownElement() == TUnknownElementEvent(this, &TKYVCatalogRcv::RequestElement))
        FClient->SetOnUnknownElement(nullptr);
    FClient = AClient;
    if (FWorker) FWorker->SetCatalogClient(AClient);
    FStorage->SetBridge(AClient ? AClient->Bridge() : nullptr);
}

bool TKYVCatalogRcv::IsSectionLoaded(int Section) const
{
    return Section >= 0 && static_cast<size_t>(Section) < FLoadedSections.size() &&
           FLoadedSections[static_cast<size_t>(Section)];
}

void TKYVCatalogRcv::LoadTable(int Section)
{
    if (Section < 0 || static_cast<size_t>(Section) >= FLoadedSections.size() || IsSectionLoaded(Section)) return;
    FLoadedSections[static_cast<size_t>(Section)] = true;
    const TCatalogSection& s = CatalogSections()[static_cast<size_t>(Section)];
    if (FClient) FClient->LoadCache(s.LinkCatalogs1, s.LinkCatalogs2, s.Catalogs);
    if (IsOnlineNow()) {
        SubscribeTypes({s.Group});
        RequestLoad({s.Group});
    }
    if (std::find(FLoadedGroups.begin(), FLoadedGroups.end(), s.Group) == FLoadedGroups.end())
        FLoadedGroups.push_back(s.Group);
}

bool TKYVCatalogRcv::QueueJob(TIdJob* Job)
{
    if (!Job || !FWorker || Job->HasError()) return false;
    FWorker->AddJob(Job);
    return true;
}

bool TKYVCatalogRcv::IsOnlineNow() const
{
    return OnlineClient() && OnlineClient()->IsOnline();
}

void TKYVCatalogRcv::InstallUnknownElementHandler()
{
    if (FClient) FClient->SetOnUnknownElement(TUnknownElementEvent(this, &TKYVCatalogRcv::RequestElement));
}

void TKYVCatalogRcv::RequestElement(TBaseElement* Element)
{
    if (!FRequestTimer) {
        FRequestTimer = new TTimer(this);
        FRequestTimer->SetEnabled(false);
        FRequestTimer->SetOnTimer(TNotifyEvent(this, &TKYVCatalogRcv::RequestTimerFired));
    }
    FRequestTimer->SetEnabled(false);
    if (Element) {
        const bool user = Element->GetCatalogID() == kUsersCatalog;
        std::unique_ptr<TSendBufJob>& job = user ? FUserRequest : FElementRequest;
        if (job && RequestEntries(*job) >= kMaxRequestEntries) FFullRequests.push_back(std::move(job));
        if (!job) {
            job = std::make_unique<TSendBufJob>();
            job->Command = static_cast<uint8_t>(user ? C_GETCATALOGUE2 : C_GETCATALOGUE);
            job->Name = user ? "C_GETCATALOGUE2" : "C_GETCATALOGUE";
            job->Stream.WriteCardinal(0);  // ref1
            job->Stream.WriteCardinal(0);  // ref2
        }
        job->Stream.WriteInt32(Element->ID());
        job->Stream.WriteInt32(Element->GetCatalogID());
        job->Stream.WriteInt32(0);  // any date
    }
    FRequestTimer->SetInterval(RequestDelayMs);
    FRequestTimer->SetEnabled(true);
}

void TKYVCatalogRcv::RequestTimerFired(TObject* /*Sender*/)
{
    if (FRequestTimer) FRequestTimer->SetEnabled(false);
    if (!IsOnlineNow()) return;
    while (!FFullRequests.empty()) {
        if (!OnlineClient()->AddJob(FFullRequests.front().get())) return;
        FFullRequests.front().release();
        FFullRequests.erase(FFullRequests.begin());
    }
    for (std::unique_ptr<TSendBufJob>* job : {&FUserRequest, &FElementRequest}) {
        if (!*job) continue;
        if (OnlineClient()->AddJob(job->get())) job->release();
    }
}

bool TKYVCatalogRcv::QueueGroup(std::unique_ptr<TGroupOfJobs> Group)
{
    if (Group->JobCount() == 0 || !OnlineClient()->AddJob(Group.get())) return false;
    Group.release();
    return true;
}

bool TKYVCatalogRcv::SubscribeTypes(const std::vector<uint32_t>& Groups)
{
    if (!IsOnlineNow()) return false;
    auto group = std::make_unique<TGroupOfJobs>(
            TJobEvent(static_cast<TBaseSendKyvScrObject*>(this), &TBaseSendKyvScrObject::LastJobDone));
    group->StopOnFailure = false;
    for (uint32_t g : Groups) {
        auto* job = new TSScrOnlineObj(C_SUBSCRIBEPM, 0, g, MakeTypeCode(g, g == kFullCatalogGroup ? 9 : 8), 0);
        job->Name = GroupJobName(g);
        group->AddJob(job);
    }
    return QueueGroup(std::move(group));
}

bool TKYVCatalogRcv::RequestLoad(const std::vector<uint32_t>& Groups)
{
    if (!IsOnlineNow() || !FClient) return false;
    auto group = std::make_unique<TGroupOfJobs>(TJobEvent(this, &TKYVCatalogRcv::LoadDone));
    group->BindReceiver(FAlive);
    group->StopOnFailure = false;
    for (uint32_t g : Groups) {
        std::string packed;
        const int rows = FStorage->ReadLastIDs(static_cast<int>(g), packed);
        TIdJob* job = nullptr;
        if (rows > 0)
            job = new TShortMsgJobNumb(g, packed.data(), packed.size());
        else
            job = new TShortMsgJobTime(g, 0);
        job->Name = GroupJobName(g);
        group->AddJob(job);
    }
    return QueueGroup(std::move(group));
}

void TKYVCatalogRcv::LoadDone(TIdJob* Job)
{
    if (!Job) return;
    auto* group = dynamic_cast<TGroupOfJobs*>(Job);
    if (!group) {
        auto* request = dynamic_cast<TCustomShortMsgJob*>(Job);
        if (Job->HasError() || !request) {
            uint32_t type = 0;
            if (request && request->Request.size() >= 4) type = kyv_get_u32(request->Request.data());
            Log(W("При получении типа ") + std::to_string(type) + W(" возникла ошибка ") + "\"" + Job->ErrorText() +
                "\"");
            return;
        }
        // The delivery frees the job after this call: the worker gets a job
        // of its own holding the answer.
        auto copy = std::make_unique<TCustomShortMsgJob>(request->Command, request->Request);
        copy->Answer = std::move(request->Answer);
        if (QueueJob(copy.get())) copy.release();
    } else if (group->HasError()) {
        Log(W("При получении каталогов возникла ошибка ") + "\"" + group->ErrorText() + "\"");
        return;
    } else if (group->JobCount() > 0 && !group->FirstUnfailedJob()) {
        Log(W("При получении каталогов возникла ошибка ") + "\"" + group->GetErrorText() + "\"");
        return;
    } else {
        // The worker takes the members that succeeded; the group stays ours
        // and is freed by the delivery.
        QueueJob(group);
    }
    if (FWorker && FWorker->QueueLength() == 0) InstallUnknownElementHandler();
}

bool TKYVCatalogRcv::DoSendFirst()
{
    if (OnSendFirst) return TBaseSendKyvScrObject::DoSendFirst();
    return SubscribeTypes(FLoadedGroups);
}

bool TKYVCatalogRcv::DoSendNext()
{
    FFetching = true;
    bool queued = false;
    try {
        queued = OnSendNext ? TBaseSendKyvScrObject::DoSendNext() : RequestLoad(FLoadedGroups);
    } catch (...) {
        FFetching = false;
        throw;
    }
    FFetching = false;
    return queued;
}

bool TKYVCatalogRcv::IsBusy() const
{
    return FFetching || TBaseSendKyvScrObject::IsBusy();
}

bool TKYVCatalogRcv::HandlesType(uint32_t AGroup) const
{
    return AGroup == kCatalogCountsType ||
           std::find(FLoadedGroups.begin(), FLoadedGroups.end(), AGroup) != FLoadedGroups.end();
}

// Catalogue messages arrive as information messages (kind 8, or 9 with a
// guid); other kinds of the same group are not catalogue records.
void TKYVCatalogRcv::ProcessMessage(TIdJob* Job, bool& FreeAfterDelivery, bool& Handled)
{
    auto* rip = dynamic_cast<TRIPMJob*>(Job);
    if (!rip || !FWorker || Job->HasError()) return;
    const uint32_t kind = TypeCodeKind(rip->TypeCode);
    if (kind != 8 && kind != 9) return;
    if (QueueJob(Job)) {
        Handled = true;
        FreeAfterDelivery = false;
    }
}

void TKYVCatalogRcv::Reset()
{
    TBaseSendKyvScrObject::Reset();
    if (FClient) FClient->SetOnUnknownElement(nullptr);
}

void TKYVCatalogRcv::Log(const std::string& Text)
{
    try {
        OnLog(this, Text);
    } catch (...) {
    }
}

void TKYVCatalogRcv::WorkerMessages(TThread* /*Sender*/, TStringList* Lines)
{
    if (!Lines) return;
    for (int i = 0; i < Lines->Count(); ++i) Log("Thread: " + (*Lines)[i]);
}
