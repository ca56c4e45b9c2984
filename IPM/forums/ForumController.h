#pragma once
// The forums' exchange with the server and the owner of the forum store:
// a server-message object of the session that, once online, fetches the
// read marks of the user's other installations, subscribes the forums the
// user may read and has chosen (unsubscribes those he no longer may or
// wants), then asks for the notices of each forum it has not got yet (by
// the highest numbers kept in INFOMSG, else since the newest stored
// notice). Pushed notices, fetch answers and the user's own confirmed sends
// go to the forum worker; after every batch the unread counts of the
// forums catalogue are recounted.
//
// GUI thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "IPM/forums/ForumReadingSynch.h"
#include "IPM/forums/ForumRecords.h"
#include "IPM/forums/ForumStore.h"
#include "session/ServerMessages.h"

class TADOSimpleBridge;
class TCatalogForums;
class TForumElement;
class TForumLoader;
class TForumThread;
class TGroupOfJobs;
class TIdJob;
class TKYVEventsEx;
class TMessage;
class TMsgsIDStorage;
class TStringList;
class TThread;

class TForumController : public TBaseSendKyvScrObject {
 public:
  // Listens on the bus: "about.boardmsg:" commands, and the read marks go
  // at once when the program closes or the user goes offline.
  explicit TForumController(TComponent* AOwner = nullptr);
  ~TForumController() override;

  // The user's history database (none: the worker ends). `created` says
  // the file was made in this run: the fetch then asks by time. Starts a
  // new worker and arms the read-mark report.
  void SetDatabase(TADOSimpleBridge* bridge, TMsgsIDStorage* ids, int userId, bool created);
  // The forums catalogue (catalogue 9); not owned, may be null.
  void SetCatalog(TCatalogForums* catalog) { FCatalog = catalog; }
  TCatalogForums* Catalog() const { return FCatalog; }
  // The user's right codes: a forum with a rights list is his only when
  // he holds one of them. Without a checker every forum is open.
  std::function<bool(const std::string& right)> HasRight;
  // Binds the online client, registers and starts the exchange when online.
  void Attach(TOnlineClient* client);

  // The access flag of every forum from its rights list.
  void UpdateForumAccess();
  // Unread counts (and important unread counts) of every forum.
  void RecountUnread();
  // After a change of subscriptions or of the forums catalogue.
  void Restart();

  // Sends a notice of the user to the forum (kind 26 only when the forum
  // accepts important notices); the notice is applied here once confirmed.
  // False with the error text when it cannot go.
  bool SendNotice(TForumNotice notice, TForumElement* forum, std::string& error);
  // Deletes (or prolongs) the user's own notices of the forum.
  bool DeleteNotices(const std::vector<TStoredNotice>& notices, TForumElement* forum, std::string& error,
                     bool prolong, std::function<void(TIdJob*)> done = {});
  // Queues a group of the user's own send jobs of a forum (the notice
  // editor's); `done` gets its completion after the confirmed records went
  // to the worker. False (the group stays the caller's) when refused.
  bool SendGroup(TGroupOfJobs* group, std::function<void(TIdJob*)> done);
  int UserId() const { return FUserId; }

  // The "about.boardmsg:" command (any letter case; false for another):
  // the edit history of the notice goes to ShowHistory, captioned with its
  // number. A malformed number is taken and shows nothing.
  bool ShowNoticeHistory(const std::string& command);
  // Shows a caption and a BB-code text (the shared comment window).
  std::function<void(const std::string& caption, const std::string& text)> ShowHistory;
  // The name of a user for the history's headers.
  std::function<std::string(int userId)> UserName;

  TForumStore* Store() const { return FStore.get(); }
  TForumThread* Worker() const { return FWorker.get(); }
  TForumReadingSynch& ReadingSynch() { return FSynch; }
  // The forums subscribed on the server and those fetched since the reset.
  const std::set<int>& SubscribedForums() const { return FSubscribed; }
  const std::set<int>& FetchedForums() const { return FFetched; }
  // GUI thread, after every batch (the page's refresh).
  std::function<void(TForumLoader&)> OnBatch;
  // Completion of the user's own send groups (window message 1123's place).
  std::function<void(TIdJob*)> OnSendDone;

  void ProcessMessage(TIdJob* Job, bool& FreeAfterDelivery, bool& Handled) override;
  bool HandlesType(uint32_t AGroup) const override;
  void Reset() override;

 protected:
  bool CanSend() override;
  bool DoSendFirst() override;
  bool DoSendNext() override;

 private:
  std::vector<TForumElement*> Forums() const;
  bool Wanted(const TForumElement* forum) const;
  void FetchDone(TIdJob* Job);
  void ReadingDone(TIdJob* Job);
  void SendDone(TIdJob* Job);
  bool Online() const;
  void WorkerLines(TThread* thread, TStringList* lines);
  void BusMessage(TObject* Sender, TMessage& Message);

  TADOSimpleBridge* FBridge = nullptr;
  TMsgsIDStorage* FIds = nullptr;
  int FUserId = 0;
  bool FCreated = false;
  TCatalogForums* FCatalog = nullptr;
  std::unique_ptr<TForumStore> FStore;
  std::unique_ptr<TForumThread> FWorker;
  TForumReadingSynch FSynch;
  std::set<int> FSubscribed, FFetched;
  TKYVEventsEx* FEvents = nullptr;  // owned as a component
  // Completions asked for by the senders of groups still under way.
  std::map<const TIdJob*, std::function<void(TIdJob*)>> FSendCallbacks;
};
