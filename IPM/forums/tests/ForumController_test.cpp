// The forum controller's own duties on a real history database, without a
// session: subscriptions kept in the user's server-kept object (an
// unsubscribed default forum stays "0"), access from the user's rights, the
// important-notices entry of the tray (through the tray's recording
// backend), the forums menu and the two element actions.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "IPM/forums/ForumController.h"
#include "IPM/forums/ForumLoader.h"
#include "IPM/forums/ForumRecords.h"
#include "IPM/forums/ForumStore.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "SDK/UnitPath.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "catalogue/MsgsIDStorage.h"
#include "client/ExActions.h"
#include "controls/TrayInformers.h"
#include "platform/core/cp1251.h"
#include "platform/ui/menus.h"
#include "platform/ui/tests/ui_harness.h"
#include "platform/ui/tray.h"
#include "session/OnlineObjects.h"

namespace {

constexpr int kUser = 1002;
constexpr int kAuthor = 1001;

const bool kScripts = [] {
  SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql/");
  return true;
}();

std::string Notice(int forum, bool important)
{
  TForumNotice n;
  n.ForumId = forum;
  n.Subject = W("Тема");
  n.Body = W("Текст");
  n.Important = important;
  std::string r;
  BuildNoticeRecord(n, r);
  return r;
}

class ForumControllerTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    uitest::App();
    std::string t = "/tmp/forumctl_XXXXXX";
    ASSERT_TRUE(mkdtemp(t.data()));
    Dir = t;
    Db = std::make_unique<TADOSimpleBridge>(Dir + "/history.mdb");
    Db->ScriptResource = "SQL_HISTORY";
    ASSERT_TRUE(Db->Connect()) << Db->LastError();
    Ids.SetBridge(Db.get());
    Cat = dynamic_cast<TCatalogForums*>(Catalogs.GetOrCreateCatalog(9));
    ASSERT_NE(Cat, nullptr);
    // Names out of order, to see the menu sort them.
    News = AddForum(5, W("Новости"), 120, "<defsubscribe>1</defsubscribe><important>1</important>");
    Desk = AddForum(6, W("Барахолка"), 121, "");
    Closed = AddForum(7, W("Дилеры"), 122, "<rights>D1, D2</rights><defsubscribe>1</defsubscribe>");
    Objects = std::make_unique<TOnlineObjContainer>();
    Objects->SetBridge(Db.get());
    Forums = std::make_unique<TForumController>();
    Forums->SetCatalog(Cat);
    Forums->SetDatabase(Db.get(), &Ids, kUser, false);
  }
  void TearDown() override
  {
    Forums.reset();
    Objects.reset();
    Ids.SetBridge(nullptr);
    Db.reset();
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
  TForumElement* AddForum(int id, const std::string& name, int type, const std::string& more)
  {
    return dynamic_cast<TForumElement*>(
        Cat->AddElement(id, name, 0, "<msg_type>" + std::to_string(type) + "</msg_type>" + more));
  }
  // Applies notices as the worker would and recounts.
  void Apply(const std::vector<std::pair<uint32_t, std::string>>& notices)
  {
    TForumLoader loader(*Forums->Store(), kUser);
    for (const auto& [num, text] : notices) {
      TForumItem it;
      it.Source = TForumItem::Pushed;
      it.ServerId = 1;
      it.Number = num;
      it.SenderId = kAuthor;
      it.TypeCode = ForumNoticeTypeCode(News->MsgType());
      it.Time = 1000 + num;
      it.Text = text;
      loader.ApplyItem(it);
    }
    Forums->RecountUnread();
    uitest::ProcessEvents();
  }

  std::string Dir;
  std::unique_ptr<TADOSimpleBridge> Db;
  TMsgsIDStorage Ids;
  TBaseCatalogClient Catalogs;
  TCatalogForums* Cat = nullptr;
  TForumElement *News = nullptr, *Desk = nullptr, *Closed = nullptr;
  std::unique_ptr<TOnlineObjContainer> Objects;
  std::unique_ptr<TForumController> Forums;
};

TEST_F(ForumControllerTest, SubscriptionsLiveInTheUsersObjectAndAnUnsubscribedDefaultStaysZero)
{
  Forums->SetOnlineObjects(Objects.get());
  TOnlineObjInfo* object = Forums->SubscriptionObject();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->TypeCode, kForumSubscriptionTypeCode);
  // No tags yet: the default forums are subscribed, the others not.
  EXPECT_TRUE(News->Subscribed);
  EXPECT_FALSE(Desk->Subscribed);
  EXPECT_TRUE(Closed->Subscribed);

  int changed = 0;
  TKYVEvents bus;
  struct TCount : TObject {
    int* N;
    void On(TObject*, TMessage& m)
    {
      if (m.Msg == RM_ONLINEOBJ_CHANGED && m.WParam == kForumSubscriptionTypeCode) ++*N;
    }
  } count;
  count.N = &changed;
  bus.SetOnBusMessage(TBusMessageEvent(&count, &TCount::On));

  Forums->SetSubscribed(News, false);
  Forums->SetSubscribed(Desk, true);
  EXPECT_EQ(changed, 2);
  EXPECT_FALSE(News->Subscribed);
  EXPECT_TRUE(Desk->Subscribed);
  // What goes to the server holds the default forum's "0".
  TSyncTags sent;
  sent.LoadFromText(object->GetSendText(), true);
  EXPECT_EQ(sent.ReadValue("5"), "0");
  EXPECT_EQ(sent.ReadValue("6"), "1");
  EXPECT_EQ(sent.FindTag("7"), nullptr);

  // Any change of the object is announced: the flags follow it.
  object->Tags().SetValue("6", "0");
  EXPECT_FALSE(Desk->Subscribed);
  // A forum the catalogue brings later takes its tag, not the element's
  // default.
  object->Tags().SetValue("8", "1");
  TForumElement* late = AddForum(8, W("Аналитика"), 123, "");
  late->Subscribed = false;
  SendBusMessage(RM_CATALOG_CHANGED, 9, 0);
  EXPECT_TRUE(late->Subscribed);

  // Read back from the cache by a new container (a restart): same flags.
  Forums->SetOnlineObjects(nullptr);
  Objects = std::make_unique<TOnlineObjContainer>();
  Objects->SetBridge(Db.get());
  News->Subscribed = Desk->Subscribed = true;
  Forums->SetOnlineObjects(Objects.get());
  EXPECT_FALSE(News->Subscribed);
  EXPECT_FALSE(Desk->Subscribed);
  EXPECT_TRUE(late->Subscribed);
}

TEST_F(ForumControllerTest, AccessFollowsTheUsersRightsOnUserChange)
{
  std::set<std::string> rights;
  Forums->HasRight = [&](const std::string& code) { return rights.count(code) > 0; };
  int refills = 0;
  Forums->OnForumsChanged = [&] { ++refills; };
  // An unread notice in the dealers' forum: counted only while it is his.
  TForumLoader loader(*Forums->Store(), kUser);
  TForumItem it;
  it.Source = TForumItem::Pushed;
  it.ServerId = 1;
  it.Number = 30;
  it.SenderId = kAuthor;
  it.TypeCode = ForumNoticeTypeCode(Closed->MsgType());
  it.Time = 1000;
  it.Text = Notice(7, false);
  loader.ApplyItem(it);
  const struct {
    std::set<std::string> held;
    bool access;
  } cases[] = {{{}, false}, {{"D3"}, false}, {{"D2"}, true}, {{"D1"}, true}, {{"D"}, false}};
  for (const auto& c : cases) {
    rights = c.held;
    SendBusMessage(RM_USER_CHANGED, kUser, 0);
    Forums->RecountUnread();
    EXPECT_EQ(Closed->Access, c.access) << c.held.size();
    EXPECT_EQ(Closed->IsDeleted(), !c.access);
    EXPECT_EQ(Closed->UnreadCount(), c.access ? 1 : 0);
    EXPECT_TRUE(News->Access) << "a forum without rights is open";
  }
  EXPECT_EQ(refills, 5);
  // Without a checker every forum is open.
  Forums->HasRight = nullptr;
  SendBusMessage(RM_RIGHT_CHANGED, 0, 0);
  EXPECT_TRUE(Closed->Access);
}

TEST_F(ForumControllerTest, BusMessagesReachThePageAndTheUserChangeUnbindsTheStore)
{
  int options = 0, deactivated = 0, repaints = 0;
  Forums->OnOptionsChanged = [&] { ++options; };
  Forums->OnDeactivate = [&] { ++deactivated; };
  Forums->OnRepaint = [&] { ++repaints; };
  // Only the general options (1) concern the page.
  SendBusMessage(RM_TERMINAL_PARAMS_CHANGED, 2, 0);
  EXPECT_EQ(options, 0);
  SendBusMessage(RM_TERMINAL_PARAMS_CHANGED, 1, 0);
  EXPECT_EQ(options, 1);
  // A recount repaints the tree.
  Forums->RecountUnread();
  EXPECT_EQ(repaints, 1);
  // The user changes: the store closes, the worker ends, the page goes
  // inactive; the read marks have nowhere to go.
  ASSERT_TRUE(Forums->Store()->IsOpen());
  ASSERT_NE(Forums->Worker(), nullptr);
  SendBusMessage(RM_USER_CHANGING, 0, 0);
  EXPECT_EQ(deactivated, 1);
  EXPECT_FALSE(Forums->Store()->IsOpen());
  EXPECT_EQ(Forums->Worker(), nullptr);
  EXPECT_EQ(Forums->Store()->GetMaxIncrementId(), 0);
}

TEST_F(ForumControllerTest, ImportantUnreadNoticesReachTheTrayAndLeaveItWhenRead)
{
  TRecordingTrayBackend tray;
  SetTrayBackend(&tray);
  ASSERT_NE(AcquireInformers(), nullptr);
  const auto entry = [] { return Informers()->Find(0, kInformerNotices, 5, 0); };

  // An ordinary notice: counted, no tray entry.
  Apply({{10, Notice(5, false)}});
  EXPECT_EQ(News->UnreadCount(), 1);
  EXPECT_EQ(entry(), nullptr);
  // An important one: the entry is there and the tray's tip says so.
  Apply({{11, Notice(5, true)}, {12, Notice(5, true)}});
  EXPECT_EQ(News->ImportantUnread(), 2);
  ASSERT_NE(entry(), nullptr);
  bool tipped = false;
  for (const auto& call : tray.Calls())
    tipped = tipped || call.Data.Tip.find(W("Есть важные объявления")) != std::string::npos;
  EXPECT_TRUE(tipped);

  // The page previews one of the two: the other still counts.
  int previewed = 0;
  Forums->PreviewHoldsImportantUnread = [&](int forum) { return forum == 5 && previewed > 0; };
  previewed = 1;
  Forums->UpdateImportantTray(5);
  EXPECT_NE(entry(), nullptr);
  // One read: the one left is the previewed one, so the entry goes.
  ASSERT_EQ(Forums->Store()->SetNoticeUnread(1, 11, false), 1);
  Forums->RecountUnread();
  uitest::ProcessEvents();
  EXPECT_EQ(News->ImportantUnread(), 1);
  EXPECT_EQ(entry(), nullptr);
  // Not previewed any more: back; the last read: gone.
  previewed = 0;
  Forums->UpdateImportantTray(5);
  EXPECT_NE(entry(), nullptr);
  ASSERT_EQ(Forums->Store()->SetNoticeUnread(1, 12, false), 1);
  Forums->RecountUnread();
  uitest::ProcessEvents();
  EXPECT_EQ(entry(), nullptr);
  EXPECT_EQ(News->UnreadCount(), 1);

  ReleaseInformers();
  SetTrayBackend(nullptr);
}

TEST_F(ForumControllerTest, ForumsMenuListsSubscribedForumsByNameAndOpensThePage)
{
  Desk->Subscribed = true;
  Closed->Access = false;  // not his: left out
  Apply({{20, Notice(5, false)}});
  std::vector<int> opened;
  Forums->OpenPage = [&](int forum, TBaseElement*) {
    opened.push_back(forum);
    return true;
  };
  TMenuItem root;
  Forums->FillForumsMenu(&root);
  ASSERT_EQ(root.Count(), 4);
  EXPECT_EQ(root.Items(0)->Caption(), W("Барахолка"));
  EXPECT_EQ(root.Items(0)->Tag(), 6);
  EXPECT_EQ(root.Items(0)->ImageIndex(), GetResImageIndex("FORUM_IMAGES", 0));
  EXPECT_EQ(root.Items(1)->Caption(), W("Новости"));
  EXPECT_EQ(root.Items(1)->ImageIndex(), GetResImageIndex("FORUM_IMG_EX", 1)) << "unread";
  EXPECT_EQ(root.ImageIndex(), GetResImageIndex("FORUM_IMG_EX", 1));
  EXPECT_TRUE(root.Items(2)->IsLine());
  EXPECT_EQ(root.Items(3)->Caption(), W("Подписка"));
  EXPECT_EQ(root.Items(3)->Tag(), -1);
  EXPECT_EQ(root.Items(3)->ImageIndex(), GetResImageIndex("FORUM_IMAGES", 4));
  root.Items(1)->Click();
  root.Items(3)->Click();
  EXPECT_EQ(opened, (std::vector<int>{5, -1}));
  // Filled again: nothing twice; nothing subscribed: the subscription alone.
  News->Subscribed = Desk->Subscribed = false;
  Forums->FillForumsMenu(&root);
  ASSERT_EQ(root.Count(), 1);
  EXPECT_EQ(root.Items(0)->Tag(), -1);
  EXPECT_EQ(root.ImageIndex(), GetResImageIndex("FORUM_IMAGES", 0));

  // Through the shared action list, for a menu item.
  TExActionList* actions = ExActionList();
  ASSERT_NE(actions, nullptr);
  TExAction* fill = actions->FindAction("actFillMenuForums");
  ASSERT_NE(fill, nullptr);
  TMenuItem item;
  EXPECT_TRUE(actions->Subscribers()->DoAction(fill, &item, nullptr, false));
  EXPECT_EQ(fill->Caption(), W("Форумы"));
  EXPECT_EQ(item.Count(), 1);
  EXPECT_TRUE(fill->Enabled());
  // Not a menu item: not taken.
  EXPECT_FALSE(actions->Subscribers()->DoAction(fill, nullptr, nullptr, false));
}

TEST_F(ForumControllerTest, NoticesFromAnElementOnlyForPeopleAndOrganisations)
{
  TExActionList* actions = ExActionList();
  ASSERT_NE(actions, nullptr);
  TExAction* action = actions->FindAction("actRunBoardBySender");
  ASSERT_NE(action, nullptr);
  TBaseElement* user = Catalogs.GetOrCreateCatalog(2)->AddElement(1001, W("Иванов"), 0, "");
  TBaseElement* org = Catalogs.GetOrCreateCatalog(1)->AddElement(7, W("Ромашка"), 0, "");
  std::vector<std::pair<int, TBaseElement*>> opened;
  Forums->OpenPage = [&](int forum, TBaseElement* e) {
    opened.emplace_back(forum, e);
    return true;
  };
  const struct {
    TBaseElement* element;
    bool shown;
  } cases[] = {{user, true}, {org, true}, {News, false}, {nullptr, false}};
  for (const auto& c : cases) {
    TDragBaseObj obj;
    if (c.element) obj.SetMainElement(c.element);
    opened.clear();
    EXPECT_TRUE(actions->Subscribers()->DoAction(action, nullptr, &obj, false));
    EXPECT_EQ(action->Enabled(), c.shown);
    EXPECT_EQ(action->Visible(), c.shown);
    EXPECT_EQ(action->Caption(), c.shown ? W("Объявления от ") + GetQuotedElementName(c.element)
                                         : W("Объявления от"));
    EXPECT_EQ(action->ImageName(), "FORUM_IMAGES");
    EXPECT_TRUE(actions->Subscribers()->DoAction(action, nullptr, &obj, true));
    if (c.shown) {
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0].first, 0);
      EXPECT_EQ(opened[0].second, c.element);
    } else {
      EXPECT_TRUE(opened.empty());
    }
  }
}

TEST(ForumControllerInstance, OneInstanceWhileReferenced)
{
  uitest::App();
  ASSERT_EQ(ForumController(), nullptr);
  TForumController* first = AcquireForumController();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(AcquireForumController(), first);
  ReleaseForumController();
  EXPECT_EQ(ForumController(), first) << "still referenced";
  ReleaseForumController();
  EXPECT_EQ(ForumController(), nullptr);
  ReleaseForumController();  // one release too many changes nothing
  EXPECT_EQ(ForumController(), nullptr);
  TForumController* again = AcquireForumController();
  EXPECT_EQ(ForumController(), again);
  ReleaseForumController();
  EXPECT_EQ(ForumController(), nullptr);
}

}  // namespace
