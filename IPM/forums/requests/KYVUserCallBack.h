#pragma once
// Requests of network services answered in the client. TKYVUserCallBack
// subscribes to the services' messages (group 50, kind 9), fetches what it
// missed, keeps the requests in UCBMSG of the user's history database
// (TKYVCBThread applies them on its own thread), shows the pending ones one
// at a time in a small top-most window rendered from a catalogue skin, and
// sends the user's answer back.
//
// GUI thread, except what TKYVCBThread says of itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "IPM/forums/requests/RequestStore.h"
#include "catalogue/MsgsIDStorage.h"
#include "session/ProgressThread.h"
#include "platform/ui/forms.h"
#include "session/ServerMessages.h"

class TBaseCatalogClient;
class TRFControl;
class TIdJob;
class TKYVEvents;
class TKYVUserCallBack;
class TMessage;
class TOnlineObjContainer;
class TRFBrowser;
class TTagAttribs;

// The worker: applies the batches of request records on its own thread.
class TKYVCBThread : public TProgressThread {
public:
    // Not started. The owner outlives the thread.
    TKYVCBThread(TKYVUserCallBack& owner, TBaseCatalogClient* catalog);
    ~TKYVCBThread() override;

    // The highest numbers and the own-answer set: touched by the worker
    // during a batch and by the GUI thread after it and when answers are
    // confirmed, each access under FCountsLock.
    void ClearMaxCounts();
    // Moves the highest numbers out (cleared here).
    TMaxShortMsgCnt TakeMaxCounts();
    // A confirmed answer of the user: its number counts as received and its
    // echo from the server is skipped once.
    void NoteOwnAnswer(int ownId, int group, uint32_t number, uint32_t serverId);
    int Processed() const { return FProcessed.load(); }
    int BatchesDone() const { return FBatches.load(); }

protected:
    void Execute() override;
    void DoBatchDone() override;

private:
    void RunBatch();

    TKYVUserCallBack& FOwner;
    std::atomic<int> FProcessed{0};
    std::atomic<int> FBatches{0};
    std::mutex FCountsLock;                 // FMax and FOwnAnswers
    TMaxShortMsgCnt FMax;
    TShortMsgPointContainer FOwnAnswers;
};

class TKYVUserCallBack : public TBaseSendKyvScrObject {
public:
    static constexpr uint32_t kServiceNumber = 50;

    explicit TKYVUserCallBack(TComponent* AOwner = nullptr);
    ~TKYVUserCallBack() override;

    // ---- Bindings (each also arrives on the bus) ----
    // The catalogue: the worker is made and started on the first one.
    void SetCatalogClient(TBaseCatalogClient* Catalog);
    // The user's history database (nullptr: none); makes or upgrades UCBMSG.
    void SetHistoryBridge(TADOSimpleBridge* Bridge);
    // The server-kept objects (not owned): the own object takes the
    // subscription ids, and the exchange waits for it.
    TOnlineObjContainer* OnlineObjects = nullptr;
    // The history database in use now (the hub's): a posted announcement
    // of another bridge (freed since, or not the program's) is ignored.
    // nullptr: every announced bridge is taken.
    std::function<TADOSimpleBridge*()> CurrentHistoryBridge;
    // The clock of the show windows (UTC Unix seconds); tests set it.
    std::function<int64_t()> Now;

    // ---- The request window ----
    void ShowNextRequest();
    // 0, -1 without a catalogue, -10 when the skin has no view part.
    int RenderRequest(const TUcbRow& Row, TTagAttribs& Attrs, std::string& Text);
    void SendAnswers();
    void RenderAllRequests(TRFControl* View);
    TForm* RequestWindow() const { return FWindow; }
    TRFBrowser* RequestBrowser() const { return FBrowser; }
    const std::string& CurrentSid() const { return FCurSid; }

    TUcbStore& Store() { return FStore; }
    TKYVCBThread* Worker() const { return FWorker.get(); }
    TMsgsIDStorage& Ids() { return FIds; }
    // The signed-in user's id (any thread).
    int OwnId() const;
    // Answers in flight (sent, not yet confirmed).
    int AnswersInFlight() const { return int(FSending.size()); }

    // ---- The server-message object ----
    void ProcessMessage(TIdJob* Job, bool& FreeAfterDelivery, bool& Handled) override;
    bool HandlesType(uint32_t AGroup) const override { return AGroup == kServiceNumber; }
    void DoStateChange() override;
    bool Subscribed() const { return FSubscribed; }

protected:
    bool DoSendFirst() override;
    bool DoSendNext() override;
    bool CanSend() override;

private:
    friend class TKYVCBThread;
    void OnBusMessage(TObject* Sender, TMessage& Message);
    void OnSubscribed(TIdJob* Job);
    void OnFetchDone(TIdJob* Job);
    void OnAnswersSent(TIdJob* Job);
    void OnRequestButton(TObject* Sender);
    void OnRequestWindowClose(TObject* Sender, TCloseAction& Action);
    void BuildWindow(const std::string& Page, const TTagAttribs& Attrs);
    void CloseWindow();
    void SaveMaxCounts();
    int64_t NowUtc() const;

    TUcbStore FStore;
    std::mutex FBridgeLock;                  // the store's bridge: swapped only between worker batches
    TMsgsIDStorage FIds;
    std::unique_ptr<TKYVCBThread> FWorker;
    TBaseCatalogClient* FCatalog = nullptr;
    TKYVEvents* FEvents = nullptr;           // owned as a component
    TForm* FWindow = nullptr;                // freed on close
    TRFBrowser* FBrowser = nullptr;          // the window's
    int FCurType = 0;
    std::string FCurSid;
    bool FSubscribed = false;
    std::set<std::pair<int, std::string>> FSending;  // (type, request id) of answers in flight
};
