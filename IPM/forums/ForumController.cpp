/*
 * Runs the exchange in two steps: DoSendFirst compares the wanted forums with FSubscribed and
 * queues the differences, then DoSendNext asks for the notices of the forums in FSubscribed but
 * not yet in FFetched. Completions copy the answers into jobs for the worker, whose batches come
 * back through OnBatch and refresh the counts. Bus messages about rights, subscriptions or the
 * catalogue first bring the flags of the forum elements up to date and then call Restart, which
 * sends what follows from them. SetDatabase has to supply a connected database before anything can
 * be sent or taken in, since the worker exists only then.
 */
#include "IPM/forums/ForumController.h"

#include <algorithm>
#include <cstdio>

#include "IPM/common/OwnSends.h"
#include "IPM/forums/ForumThread.h"
#include "IPM/messages/ElementComments.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "catalogue/MsgsIDStorage.h"
#include "client/ExActions.h"
#include "controls/TrayInformers.h"
#include "platform/core/cp1251.h"
#include "platform/core/stringlist.h"
#include "platform/ui/menus.h"
#include "protocol/commands.h"
#include "richformat/RichEditManager.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"
#include "session/OnlineObjects.h"

namespace {

// Registered in the constructor and compared by text in ForumAction, so a name changed here must
// change there too.
const char* const kActionNames[] = {"actFillMenuForums", "actRunBoardBySender"};

// The pointer and the count change together in AcquireForumController and ReleaseForumController;
// neither is locked, so both calls belong to the GUI thread.
TForumController* g_forums = nullptr;
int g_forumRefs = 0;

// A version's header in the rich-edit manager's header style of own or of
// others' messages (its colour, bold), plain while there is no manager.
std::string StyledHeader(const std::string& header, bool own)
{
  TKYVManager* m = GetKYVManager();
  if (!m) return header;
  const auto c = static_cast<uint32_t>(GetKYVManagerTextColor(own ? m->RedBoldStyle : m->BlueBoldStyle));
  char hex[8];
  // The colour holds red in its lowest byte while the tag wants red first: 00C08040 hex becomes
  // "#4080C0". With the ending zero that fills the 8 characters exactly.
  snprintf(hex, sizeof hex, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return std::string("[color=") + hex + "][b]" + header + "[/b][/color]";
}

}  // namespace

TForumController::TForumController(TComponent* AOwner) : TBaseSendKyvScrObject(AOwner)
{
  FEvents = new TKYVEventsEx(this);
  FEvents->SetOnBusMessage(TBusMessageEvent(this, &TForumController::BusMessage));
  FActions = AcquireExActionList(this);
  for (const char* name : kActionNames) FActions->RegisterAction(name, false);
  FActions->Subscribers()->Subscribe(this, nullptr, TExActionEvent(this, &TForumController::ForumAction));
}

TForumController::~TForumController()
{
  // The bus and the session are cut off first, so that neither calls into a controller already
  // half taken down.
  if (FEvents) FEvents->SetOnBusMessage(nullptr);
  SetListening(false);
  SetOnlineObjects(nullptr);
  ReleaseExActionList(this);
  FActions = nullptr;
  try {
    // Ended here while the store it refers to and the hooks its batches call still exist.
    FWorker.reset();
  } catch (...) {
  }
}

// Keeps the two borrowed pointers from outliving their objects. The subscription object belongs to
// the container, so when the container goes both are dropped.
void TForumController::Notification(TComponent* AComponent, TOperation Operation)
{
  TBaseSendKyvScrObject::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FObjects) {
    FObjects = nullptr;
    FSubscription = nullptr;
  } else if (FSubscription && AComponent == FSubscription) {
    FSubscription = nullptr;
  }
}

void TForumController::SetOnlineObjects(TOnlineObjContainer* objects)
{
  if (objects == FObjects) return;
  // The old objects are released from notification before the pointers change; passing null
  // therefore simply unbinds.
  if (FObjects) RemoveFreeNotification(FObjects);
  if (FSubscription) RemoveFreeNotification(FSubscription);
  FObjects = objects;
  FSubscription = nullptr;
  if (!FObjects) return;
  FreeNotification(FObjects);
  FSubscription = FObjects->GetObject(kForumSubscriptionTypeCode, true);
  if (FSubscription) {
    FreeNotification(FSubscription);
    // An explicit unsubscription of a default forum is a "0", not a
    // missing tag.
    FSubscription->Tags().DropEmpty = false;
  }
  LoadSubscriptions();
}

void TForumController::LoadSubscriptions()
{
  if (!FSubscription) return;
  // The tag name is the forum's id in decimal, "12" for forum 12. A forum without a tag takes its
  // default, which is why an explicit "0" has to be kept.
  for (TForumElement* f : Forums())
    f->Subscribed = FSubscription->Tags().ReadBoolDef(std::to_string(f->ID()), f->DefSubscribe());
  Repaint();
}

void TForumController::SetSubscribed(TForumElement* forum, bool subscribed)
{
  if (!forum) return;
  // The flag changes at once for the page, while the server side follows only when the changed
  // object is announced on the bus. Without a subscription object the choice lives in this flag
  // alone.
  forum->Subscribed = subscribed;
  if (FSubscription) FSubscription->Tags().WriteBool(std::to_string(forum->ID()), subscribed);
}

void TForumController::Repaint()
{
  if (OnRepaint) OnRepaint();
}

void TForumController::ForumsChanged()
{
  if (OnForumsChanged) OnForumsChanged();
}

void TForumController::DoStateChange()
{
  TBaseSendKyvScrObject::DoStateChange();
  Repaint();
}

void TForumController::UpdateImportantTray(int forumId)
{
  TForumElement* forum = nullptr;
  for (TForumElement* f : Forums())
    if (f->ID() == forumId) forum = f;
  // An unknown, deleted or unsubscribed forum counts as 0, which takes its tray entry away.
  int n = forum && !forum->IsDeleted() && forum->Subscribed ? forum->ImportantUnread() : 0;
  // The previewed notice is taken off the count: one important unread notice that is on show gives
  // 0 and no entry, two give 1 and the entry stays.
  if (n > 0 && PreviewHoldsImportantUnread && PreviewHoldsImportantUnread(forumId)) --n;
  if (n > 0)
    AddTrayNotification(0, kInformerNotices, forumId, 0, "");
  else
    RemoveTrayNotification(0, kInformerNotices, forumId, 0);
}

void TForumController::FillForumsMenu(TMenuItem* item)
{
  if (!item) return;
  // The menu is built anew each time, so the counts and names are those of the moment it is
  // filled.
  item->Clear();
  std::vector<TForumElement*> forums;
  for (TForumElement* f : Forums())
    if (f->Subscribed && !f->IsDeleted()) forums.push_back(f);
  // Stable, so forums whose names compare equal keep their catalogue order.
  std::stable_sort(forums.begin(), forums.end(),
                   [](const TForumElement* a, const TForumElement* b) { return CompareElementNames(a, b) < 0; });
  bool unread = false;
  for (TForumElement* f : forums) {
    auto* sub = new TMenuItem(item);
    sub->SetCaption(f->Name());
    // ForumsMenuClick passes the tag straight to OpenPage, so it has to be the forum id here and a
    // negative number for the subscription item below.
    sub->SetTag(f->ID());
    const bool fresh = f->UnreadCount() > 0;
    unread = unread || fresh;
    sub->SetImageIndex(fresh ? GetResImageIndex("FORUM_IMG_EX", 1) : GetResImageIndex("FORUM_IMAGES", 0));
    sub->OnClick = TNotifyEvent(this, &TForumController::ForumsMenuClick);
    item->Add(sub);
  }
  // The parent item takes the unread picture as soon as one of the listed forums has something
  // unread.
  item->SetImageIndex(unread ? GetResImageIndex("FORUM_IMG_EX", 1) : GetResImageIndex("FORUM_IMAGES", 0));
  if (!forums.empty()) {
    auto* line = new TMenuItem(item);
    line->SetCaption("-");
    item->Add(line);
  }
  auto* subscription = new TMenuItem(item);
  subscription->SetCaption(W("Подписка"));
  subscription->SetTag(-1);
  subscription->SetDefault(true);
  subscription->SetImageIndex(GetResImageIndex("FORUM_IMAGES", 4));
  subscription->OnClick = TNotifyEvent(this, &TForumController::ForumsMenuClick);
  item->Add(subscription);
}

void TForumController::ForumsMenuClick(TObject* Sender)
{
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  if (item && OpenPage) OpenPage(static_cast<int>(item->Tag()), nullptr);
}

// Called in two ways: with execute false it sets the action's caption, picture and visibility,
// with execute true it carries the action out. Setting handled claims the action, and an action
// already claimed is left alone.
void TForumController::ForumAction(TExAction* action, TComponent* target, TDragBaseObj* obj, bool execute,
                                   bool& handled)
{
  if (handled || !action) return;
  const std::string& name = action->Name();
  if (name == "actRunBoardBySender") {
    handled = true;
    TBaseElement* element = obj ? obj->GetMainElement() : nullptr;
    const int cat = element ? element->GetCatalogID() : 0;
    // Only an element of one of these catalogues can serve as the sender; for anything else the
    // action is hidden, and executing it does nothing.
    const bool person = cat == 1 || cat == 2 || cat == 10;
    if (execute) {
      if (person && OpenPage) OpenPage(0, element);
      return;
    }
    action->SetCaption(person ? W("Объявления от ") + GetQuotedElementName(element) : W("Объявления от"));
    action->SetImage("FORUM_IMAGES", 0);
    action->SetEnabled(person);
    action->SetVisible(person);
    return;
  }
  if (name == "actFillMenuForums") {
    auto* item = dynamic_cast<TMenuItem*>(target);
    if (!item) return;
    handled = true;
    // The work of this action is filling the submenu while its state is being updated, so there is
    // nothing left to execute.
    if (execute) return;
    action->SetCaption(W("Форумы"));
    FillForumsMenu(item);
    const bool any = item->Count() > 0;
    action->SetEnabled(any);
    action->SetVisible(any);
  }
}

// Replaces the database, the store and the worker as one step. A repeated call with the same
// bridge and user returns early and keeps the running worker.
void TForumController::SetDatabase(TADOSimpleBridge* bridge, TMsgsIDStorage* ids, int userId, bool created)
{
  if (bridge == FBridge && userId == FUserId) return;
  try {
    // The worker holds a reference to the store, so it has to end before the store is replaced
    // below.
    FWorker.reset();
  } catch (...) {
  }
  FBridge = bridge;
  FIds = ids;
  FUserId = userId;
  FCreated = created;
  // Called on every change of database, before the new store exists, so the page lets go of the
  // old data first.
  if (OnDeactivate) OnDeactivate();
  FStore = std::make_unique<TForumStore>(bridge);
  FSynch.SetStore(FStore.get());
  FSynch.SetMsgsIDStorage(ids);
  FSynch.SetUserId(userId);
  // Without a connection there is no worker, and then CanSend and ProcessMessage both refuse,
  // which keeps the exchange idle.
  if (TADOSimpleBridge::IsConnected(bridge)) {
    FWorker = std::make_unique<TForumThread>(*FStore, userId, ids);
    FWorker->OnMessages = TThreadMessagesEvent(this, &TForumController::WorkerLines);
    FWorker->OnBatch = [this](TForumLoader& loader) {
      // Recounted before the hook, so the page's refresh already sees the new counts.
      RecountUnread();
      if (OnBatch) OnBatch(loader);
    };
    FWorker->Start();
    FSynch.Arm();
  }
  // The forums' access is worked out with or without a connection, as it depends on the user's
  // rights and not on the database.
  UpdateForumAccess();
}

void TForumController::Attach(TOnlineClient* client)
{
  // Both this object and the read-mark report need the client, and both get it before the exchange
  // is started.
  SetOnlineClient(client);
  FSynch.SetOnlineClient(client);
  SetListening(true);
  Start();
}

void TForumController::WorkerLines(TThread*, TStringList* lines)
{
  for (int i = 0; lines && i < lines->Count(); ++i) WriteLog(lines->Strings(i));
}

bool TForumController::Online() const { return OnlineClient() && OnlineClient()->IsOnline(); }

// Makes a new list on each call and passes over catalogue items that are no forums. Without a
// catalogue it is empty, so loops over it need no check of their own.
std::vector<TForumElement*> TForumController::Forums() const
{
  std::vector<TForumElement*> out;
  if (!FCatalog) return out;
  for (int i = 0; i < FCatalog->Count(); ++i)
    if (auto* f = dynamic_cast<TForumElement*>(FCatalog->GetItem(i))) out.push_back(f);
  return out;
}

bool TForumController::Wanted(const TForumElement* forum) const
{
  // A message type of 0 leaves nothing to subscribe to; SendNotice and DeleteNotices turn such a
  // forum down as well.
  return forum->Subscribed && forum->MsgType() != 0 && !forum->IsDeleted();
}

void TForumController::UpdateForumAccess()
{
  for (TForumElement* f : Forums()) {
    bool access = f->Rights().empty() || !HasRight;
    size_t at = 0;
    const std::string& rights = f->Rights();
    // Takes the list apart at its commas until one right is held: "A, B" tries "A", then "B" with
    // its space trimmed. Empty pieces are passed over, so a list of commas alone grants nothing.
    while (!access && at <= rights.size()) {
      size_t comma = rights.find(',', at);
      if (comma == std::string::npos) comma = rights.size();
      std::string code = rights.substr(at, comma - at);
      while (!code.empty() && code.front() == ' ') code.erase(0, 1);
      while (!code.empty() && code.back() == ' ') code.pop_back();
      if (!code.empty() && HasRight(code)) access = true;
      // After the last piece this lies one past the length, which ends the loop.
      at = comma + 1;
    }
    f->Access = access;
  }
}

void TForumController::RecountUnread()
{
  if (!FStore || !FStore->IsOpen() || !FCatalog) return;
  // Each list pairs a forum id with its count; a forum missing from a list has 0, so old counts
  // are cleared as well.
  const auto unread = FStore->CountUnread(false);
  const auto important = FStore->CountUnread(true);
  const auto find = [](const std::vector<std::pair<int, int>>& list, int id) {
    for (const auto& [forum, n] : list)
      if (forum == id) return n;
    return 0;
  };
  // A forum that is not the user's counts nothing.
  for (TForumElement* f : Forums()) {
    const bool counted = !f->IsDeleted();
    f->SetUnreadCount(counted ? find(unread, f->ID()) : 0);
    f->SetImportantUnread(counted ? find(important, f->ID()) : 0);
  }
  Repaint();
}

bool TForumController::HandlesType(uint32_t AGroup) const
{
  // The group is a type code without its low byte. Read marks are taken at any time, forum notices
  // only for the forums in FSubscribed.
  if (AGroup == (kForumReadTypeCode >> 8)) return true;
  for (TForumElement* f : Forums())
    if (FSubscribed.count(f->ID()) && static_cast<uint32_t>(f->MsgType()) == AGroup) return true;
  return false;
}

void TForumController::ProcessMessage(TIdJob* Job, bool& FreeAfterDelivery, bool& Handled)
{
  // A job turned down here leaves both flags as they came, so its ownership stays with the
  // delivery.
  if (!FWorker || !Job || Job->HasError() || !dynamic_cast<TRIPMJob*>(Job)) return;
  WriteLog(W("Получено объявление"));
  FWorker->AddJob(Job);
  Handled = true;
  // The worker has the job itself and not a copy, so the delivery must not free it.
  FreeAfterDelivery = false;
}

bool TForumController::CanSend()
{
  // A single wanted forum is enough; with none the exchange has nothing to do.
  if (!FWorker) return false;
  for (TForumElement* f : Forums())
    if (Wanted(f)) return true;
  return false;
}

void TForumController::Reset()
{
  TBaseSendKyvScrObject::Reset();
  // With both sets empty the next exchange subscribes and fetches every wanted forum again.
  FSubscribed.clear();
  FFetched.clear();
}

bool TForumController::DoSendFirst()
{
  if (!FCatalog || !FStore || !FStore->IsOpen() || !Online()) return false;
  // The read marks of the user's other installations since the last ones.
  const int64_t since = ReadSyncDate(kForumReadTypeCode, FBridge);
  // Begins one second after the last known mark: a date of 1000 asks from 1001.
  auto* marks = new TShortMsgJobTime(kForumReadTypeCode, static_cast<uint32_t>(since + 1));
  marks->Command = C_GETHISTORY;
  marks->Name = W("board reading");
  // A refused job is still ours and is deleted here. The request for read marks goes on its own,
  // outside the group of subscriptions.
  if (!AddOwnJob(marks, TJobEvent(this, &TForumController::ReadingDone))) delete marks;

  auto group = std::make_unique<TGroupOfJobs>();
  for (TForumElement* f : Forums()) {
    if (!Online()) return false;
    const auto id = static_cast<uint32_t>(f->ID());
    uint8_t command = 0;
    // Only differences produce a job: wanted but not in the set subscribes, in the set but no
    // longer wanted leaves, and the two agreeing cases send nothing. A second call without changes
    // therefore adds none.
    if (Wanted(f) && !FSubscribed.count(f->ID())) {
      FSubscribed.insert(f->ID());
      command = C_SUBSCRIBEPM;
    } else if (!Wanted(f) && FSubscribed.count(f->ID())) {
      FSubscribed.erase(f->ID());
      // Forgotten as fetched too, so that a forum chosen again later has its notices asked for
      // again.
      FFetched.erase(f->ID());
      command = C_UNSUBSCRIBEPM;
    }
    if (command == 0) continue;
    auto* job = new TSScrOnlineObj(command, 0, 0, ForumNoticeTypeCode(f->MsgType()), id);
    job->Name = f->Name();
    group->AddJob(job);
  }
  // False means that no subscription changed; Restart then leaves out the fetch.
  if (group->JobCount() == 0) return false;
  // The subscriptions done, the fetches follow.
  TGroupOfJobs* raw = group.release();
  if (AddOwnJob(raw, TJobEvent(static_cast<TBaseSendKyvScrObject*>(this), &TBaseSendKyvScrObject::JobDone)))
    return true;
  delete raw;
  return false;
}

bool TForumController::DoSendNext()
{
  if (!FCatalog || !FStore || !FStore->IsOpen() || !Online()) return false;
  auto group = std::make_unique<TGroupOfJobs>();
  for (TForumElement* f : Forums()) {
    // Marking a forum as fetched when its request is built keeps a later pass from asking for it
    // again.
    if (!FSubscribed.count(f->ID()) || FFetched.count(f->ID())) continue;
    if (!Online()) return false;
    FFetched.insert(f->ID());
    const auto type = static_cast<uint32_t>(f->MsgType());
    std::string packed;
    TCustomShortMsgJob* job = nullptr;
    // The stored numbers are used only with a database file that was there before this run. A new
    // file, or a type without stored numbers, asks by date.
    if (!FCreated && FIds && FIds->ReadLastIDs(static_cast<int>(type), packed) > 0) {
      job = new TShortMsgJobNumb(type, packed.data(), packed.size());
      job->Command = C_GETINFON;
    } else {
      const int64_t last = FStore->GetLastNoticeDate(f->ID());
      // Steps one second back from the newest stored notice: 1000 asks from 999. With none stored
      // it asks from 0; without the test, 0 - 1 would wrap to the largest unsigned value.
      job = new TShortMsgJobTime(type, static_cast<uint32_t>(last > 0 ? last - 1 : 0));
      job->Command = C_GETINFOT;
    }
    job->Name = f->Name();
    group->AddJob(job);
  }
  if (group->JobCount() == 0) return false;
  TGroupOfJobs* raw = group.release();
  if (AddOwnJob(raw, TJobEvent(this, &TForumController::FetchDone))) return true;
  delete raw;
  return false;
}

namespace {

// The answer of a request, as a job of its own for the worker (the
// delivery frees the request after its completion).
TCustomShortMsgJob* AnswerCopy(TIdJob* job)
{
  auto* request = dynamic_cast<TCustomShortMsgJob*>(job);
  if (!request || request->HasError()) return nullptr;
  auto* copy = new TCustomShortMsgJob(request->Command, request->Request);
  // Moved and not copied, so the request is left without its answer, and whatever handles the job
  // afterwards must not count on it. Command and Request go along so that the copy still says what
  // was asked.
  copy->Answer = std::move(request->Answer);
  return copy;
}

}  // namespace

void TForumController::FetchDone(TIdJob* Job)
{
  // The answers are taken over one by one, so a failed request in the group does not hold back the
  // others.
  if (auto* group = dynamic_cast<TGroupOfJobs*>(Job)) {
    if (FWorker)
      for (int i = 0; i < group->JobCount(); ++i)
        if (TCustomShortMsgJob* copy = AnswerCopy(group->GetJob(i))) FWorker->AddJob(copy);
  } else if (FWorker) {
    if (TCustomShortMsgJob* copy = AnswerCopy(Job)) FWorker->AddJob(copy);
  }
  // Comes after the answers are taken, and also without a worker, so the exchange is told of its
  // completion either way.
  LastJobDone(Job);
}

void TForumController::ReadingDone(TIdJob* Job)
{
  // Does not call LastJobDone, as FetchDone does: the read marks are a side request and do not end
  // the exchange.
  if (!FWorker) return;
  if (TCustomShortMsgJob* copy = AnswerCopy(Job)) FWorker->AddJob(copy);
}

void TForumController::Restart()
{
  // Does nothing offline or while an exchange is under way.
  if (!Online() || IsBusy()) return;
  // After a completed exchange only the changes go: the forums now wanted
  // are subscribed (those no longer wanted left) and fetched at once.
  if (IsDone()) {
    // The fetch is queued right behind the subscriptions without waiting for their completion. If
    // forums were only left, DoSendNext finds nothing new to ask for.
    if (DoSendFirst()) DoSendNext();
    return;
  }
  // An exchange that never completed starts over from empty sets.
  Reset();
  Start();
}

bool TForumController::SendNotice(TForumNotice notice, TForumElement* forum, std::string& error, HWND starter)
{
  if (!forum || forum->MsgType() == 0) {
    error = W("Внутренняя ошибка структуры форумов. Объявление не отправлено");
    return false;
  }
  // The notice came by value, so setting the forum and dropping the important mark leave the
  // caller's notice as it was.
  notice.ForumId = forum->ID();
  notice.Important = notice.Important && forum->Important();
  std::string record;
  if (!BuildNoticeRecord(notice, record) || !OnlineClient()) {
    error = W("Внутренняя ошибка программы. Объявление не отправлено");
    return false;
  }
  auto* group = new TGroupOfJobs();
  group->StarterWnd = starter;
  group->AddJob(new TSIPMJob(0, 0, static_cast<uint32_t>(FUserId), ForumNoticeTypeCode(forum->MsgType()), record, -1));
  // Once accepted the group is no longer ours; refused, it is deleted here and the caller gets the
  // error text.
  if (AddOwnJob(group, TJobEvent(this, &TForumController::SendDone))) return true;
  delete group;
  error = W("Внутренняя ошибка программы. Объявление не отправлено");
  return false;
}

bool TForumController::DeleteNotices(const std::vector<TStoredNotice>& notices, TForumElement* forum,
                                     std::string& error, bool prolong, std::function<void(TIdJob*)> done,
                                     HWND starter)
{
  if (!forum || forum->MsgType() == 0) {
    error = W("Внутренняя ошибка структуры форумов. Объявление не отправлено");
    return false;
  }
  // Held by the pointer until everything is built: if one record fails, the whole group is dropped
  // and nothing of it is sent.
  auto group = std::make_unique<TGroupOfJobs>();
  group->StarterWnd = starter;
  const uint32_t type = ForumNoticeTypeCode(forum->MsgType());
  for (const TStoredNotice& n : notices) {
    std::string record;
    // Prolonging sends two records per notice, a new notice with the same text first and then the
    // deletion of the old one.
    if (prolong) {
      TForumNotice again;
      FStore->GetNoticeText(n.ServerId, n.Number, again.Subject, again.Body);
      again.ForumId = forum->ID();
      again.Important = n.Important && forum->Important();
      // A notice with root 0/0 starts its own thread, so its successor names it as the root:
      // prolonging 3/120 gives root 3/120. A reply under 3/100 keeps 3/100.
      const bool ownRoot = n.RootServerId == 0 && n.RootNumber == 0;
      again.RootServerId = ownRoot ? n.ServerId : n.RootServerId;
      again.RootNumber = ownRoot ? n.Number : n.RootNumber;
      again.ParentServerId = n.ParentServerId;
      again.ParentNumber = n.ParentNumber;
      again.RefKind = kForumRefProlong;
      again.RefServerId = n.ServerId;
      again.RefNumber = n.Number;
      if (!BuildNoticeRecord(again, record)) {
        error = W("Внутренняя ошибка программы. Объявление не отправлено");
        return false;
      }
      group->AddJob(new TSIPMJob(0, 0, static_cast<uint32_t>(FUserId), type, record, -1));
    }
    if (!BuildDeleteRecord(n.ServerId, n.Number, record)) {
      error = W("Внутренняя ошибка программы. Объявление не удалено");
      return false;
    }
    group->AddJob(new TSIPMJob(0, 0, static_cast<uint32_t>(FUserId), type, record, -1));
  }
  // An empty list counts as success, but nothing is queued, so neither the callback nor the
  // starter window hears of it.
  if (group->JobCount() == 0) return true;
  TGroupOfJobs* raw = group.release();
  if (SendGroup(raw, std::move(done))) return true;
  delete raw;
  return false;
}

bool TForumController::SendGroup(TGroupOfJobs* group, std::function<void(TIdJob*)> done)
{
  if (!group || !OnlineClient()) return false;
  // Stored before the job is queued, so SendDone finds it however soon the completion comes.
  if (done) FSendCallbacks[group] = std::move(done);
  if (AddOwnJob(group, TJobEvent(this, &TForumController::SendDone))) return true;
  // The key is the group's address, which a later group may get again, so a refused group must not
  // leave its callback behind.
  FSendCallbacks.erase(group);
  return false;
}

void TForumController::SendDone(TIdJob* Job)
{
  std::function<void(TIdJob*)> done;
  if (auto it = FSendCallbacks.find(Job); it != FSendCallbacks.end()) {
    done = std::move(it->second);
    // Removed before anything else is called, so a callback may itself queue a new group without
    // meeting this entry.
    FSendCallbacks.erase(it);
  }
  // The worker gets its copies first; the window and both callbacks are told only afterwards,
  // while the job still exists.
  if (FWorker) HandOwnSendsTo(*FWorker, Job);
  // The window may have been closed since the send began. SendMessage returns only after the
  // window has dealt with it, so the job pointer stays valid for the handler.
  if (Job && Job->StarterWnd && IsWindow(Job->StarterWnd))
    SendMessage(Job->StarterWnd, kForumJobDoneMsg, reinterpret_cast<WPARAM>(Job), Job->ErrorCode());
  if (OnSendDone) OnSendDone(Job);
  if (done) done(Job);
}

bool TForumController::ShowNoticeHistory(const std::string& command)
{
  if (!IsNoticeHistoryCommand(command)) return false;
  uint32_t ser = 0, num = 0;
  // True although nothing is shown: the command was ours, and false would offer it to other
  // listeners.
  if (!ParseNoticeHistoryNumber(command, ser, num) || !ShowHistory) return true;
  int earlier = 0;
  const std::vector<TNoticeVersion> versions =
      FStore ? FStore->NoticeHistory(ser, num, &earlier) : std::vector<TNoticeVersion>{};
  std::string text;
  for (size_t i = 0; i < versions.size(); ++i) {
    const TNoticeVersion& v = versions[i];
    // The store says how many of the leading versions are earlier ones, and the line goes behind
    // them: with 2 of 5 it stands before the third, with 0 there is none.
    if (static_cast<int>(i) == earlier && earlier > 0) text += "--------------------------\r\n";
    const std::string name = UserName ? UserName(v.SenderId) : std::to_string(v.SenderId);
    text += StyledHeader(FormatShortDateTime(UtcUnixToLocalDateTime(static_cast<uint32_t>(v.Date))) + " " + name + ": ",
                         v.SenderId == FUserId);
    if (v.Subject.empty() && v.Body.empty())
      text += W("<пусто>");
    else if (v.Subject.empty())
      text += v.Body;
    else
      text += "[b]" + v.Subject + "[/b]\r\n" + v.Body;
    text += "\r\n";
  }
  ShowHistory(W("Объявление №") + FormatMsgNumber(ser, num), text);
  return true;
}

void TForumController::BusMessage(TObject*, TMessage& m)
{
  switch (m.Msg) {
    case RM_RUN_COMMAND:
      // A result other than 0 means another listener has taken the command; setting 1 tells the
      // later ones the same.
      if (m.Result == 0 && m.LParam &&
          ShowNoticeHistory(*reinterpret_cast<const std::string*>(m.LParam)))
        m.Result = 1;
      break;
    case RM_TOTAL_CLOSE:
    case RM_USER_WILL_BEE_OFFLINE:
      // The read marks have to go while the connection is still there.
      FSynch.Report();
      break;
    case RM_USER_CHANGING:
      // Ends the worker and lets the page go inactive before the old user's database is given up.
      SetDatabase(nullptr, nullptr, 0, false);
      break;
    case RM_USER_CHANGED:
    case RM_RIGHT_CHANGED:
      // The user's rights decide which forums are his.
      UpdateForumAccess();
      ForumsChanged();
      // A forum no longer his is left, one now his subscribed (the lists
      // of the last exchange say which were subscribed).
      if (m.Msg == RM_RIGHT_CHANGED) {
        try {
          // An exception is logged here, so that it does not break off the delivery of the bus
          // message.
          Restart();
        } catch (const std::exception& e) {
          WriteLog(std::string("forums restart ") + e.what());
        }
      }
      break;
    case RM_IMAGE_CHANGED:
      if (m.WParam == 9) UpdateImportantTray(static_cast<int>(m.LParam));
      break;
    case RM_ONLINEOBJ_LOADED:
    case RM_ONLINEOBJ_CHANGED:
      if (m.WParam == kForumSubscriptionTypeCode && FSubscription) {
        // The flags have to be read before Restart, which compares them with the forums subscribed
        // so far.
        LoadSubscriptions();
        try {
          Restart();
        } catch (const std::exception& e) {
          WriteLog(std::string("forums restart ") + e.what());
        }
        Repaint();
      }
      break;
    case RM_TERMINAL_PARAMS_CHANGED:
      if (m.WParam == 1 && OnOptionsChanged) OnOptionsChanged();
      break;
    case RM_CATALOG_CHANGED:
      // Forums added, changed or removed: subscribed or left now (a new
      // forum takes its subscription from the user's object).
      if (m.WParam == 9) {
        // Without the user's object the flags stay as they are, since there are no tags to read.
        if (FSubscription) LoadSubscriptions();
        UpdateForumAccess();
        ForumsChanged();
        try {
          Restart();
        } catch (const std::exception& e) {
          WriteLog(std::string("forums restart ") + e.what());
        }
      }
      break;
    default:
      break;
  }
}

TForumController* AcquireForumController()
{
  // Only the first call makes the controller; each call needs a release of its own.
  if (!g_forums) g_forums = new TForumController();
  ++g_forumRefs;
  return g_forums;
}

void ReleaseForumController()
{
  // A release too many is ignored, so the count never falls below 0.
  if (g_forumRefs <= 0 || --g_forumRefs > 0) return;
  TForumController* last = g_forums;
  // Cleared before the deletion, so ForumController() already answers null to whatever asks while
  // the destructor runs.
  g_forums = nullptr;
  try {
    delete last;
  } catch (...) {
  }
}

TForumController* ForumController() { return g_forums; }
