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
#include "platform/msg/msg.h"
#include "session/ServerMessages.h"

class TADOSimpleBridge;
class TBaseElement;
class TCatalogForums;
class TDragBaseObj;
class TExAction;
class TExActionList;
class TMenuItem;
class TOnlineObjContainer;
class TOnlineObjInfo;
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

// Told to the window that started a send of notices (or their deletion)
// when it completes: WParam the job, LParam its error code.
inline constexpr uint32_t kForumJobDoneMsg = 1123;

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
  // The server-kept objects of the user (not owned, may be null): the
  // forum subscriptions live in the object (31 shl 8) or 3, one tag per
  // forum id, "1" subscribed and "0" unsubscribed (kept as "0", so that an
  // unsubscribed default forum stays so).
  void SetOnlineObjects(TOnlineObjContainer* objects);
  TOnlineObjInfo* SubscriptionObject() const { return FSubscription; }
  // Writes the forum's tag (one change: the container sends it and the
  // controller subscribes or leaves the forum when it is announced).
  void SetSubscribed(TForumElement* forum, bool subscribed);
  // Every forum's subscribed flag from its tag (default: its defsubscribe).
  void LoadSubscriptions();
  // The tray's important-notices entry of the forum: there while the forum
  // holds important unread notices (the one shown in the page's preview
  // left out), gone otherwise.
  void UpdateImportantTray(int forumId);
  // One item per subscribed visible forum by name (the unread ones marked),
  // a separator and "Подписка"; choosing one opens the forum page.
  void FillForumsMenu(TMenuItem* item);

  // The access flag of every forum from its rights list.
  void UpdateForumAccess();
  // Unread counts (and important unread counts) of every forum.
  void RecountUnread();
  // After a change of subscriptions or of the forums catalogue.
  void Restart();

  // Sends a notice of the user to the forum (kind 26 only when the forum
  // accepts important notices); the notice is applied here once confirmed.
  // False with the error text when it cannot go.
  // The starter window (0: none) gets kForumJobDoneMsg when it completes.
  bool SendNotice(TForumNotice notice, TForumElement* forum, std::string& error, HWND starter = 0);
  // Deletes (or prolongs) the user's own notices of the forum.
  bool DeleteNotices(const std::vector<TStoredNotice>& notices, TForumElement* forum, std::string& error,
                     bool prolong, std::function<void(TIdJob*)> done = {}, HWND starter = 0);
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
  // Completion of the user's own send groups (beside kForumJobDoneMsg).
  std::function<void(TIdJob*)> OnSendDone;

  // Hooks of the forum page (each may be empty).
  // Whether the page is active on that forum and its preview shows an
  // unread important notice (the tray does not count that one).
  std::function<bool(int forumId)> PreviewHoldsImportantUnread;
  // The forums, their access or subscriptions changed: refill the tree.
  std::function<void()> OnForumsChanged;
  // Counts or the exchange's state changed: repaint the tree.
  std::function<void()> OnRepaint;
  // The user's options changed: the page reads its layout again.
  std::function<void()> OnOptionsChanged;
  // The database went away: the page goes inactive.
  std::function<void()> OnDeactivate;
  // Opens the forum page on a forum (0: any; negative: the subscription
  // panel), filtered to the notices of an element when one is given.
  std::function<bool(int forumId, TBaseElement* element)> OpenPage;

  void ProcessMessage(TIdJob* Job, bool& FreeAfterDelivery, bool& Handled) override;
  bool HandlesType(uint32_t AGroup) const override;
  void Reset() override;
  void DoStateChange() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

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
  void ForumAction(TExAction* action, TComponent* target, TDragBaseObj* obj, bool execute, bool& handled);
  void ForumsMenuClick(TObject* Sender);
  void ForumsChanged();
  void Repaint();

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
  TOnlineObjContainer* FObjects = nullptr;
  TOnlineObjInfo* FSubscription = nullptr;  // the container's
  TExActionList* FActions = nullptr;        // the shared list, one reference
  // Completions asked for by the senders of groups still under way.
  std::map<const TIdJob*, std::function<void(TIdJob*)>> FSendCallbacks;
};

// The process-wide controller: made by the first acquire (the work window's),
// freed by the last release (the forum page and its filter hold references
// of their own). Release never raises.
TForumController* AcquireForumController();
void ReleaseForumController();
// The process-wide controller while it lives, else nullptr.
TForumController* ForumController();
