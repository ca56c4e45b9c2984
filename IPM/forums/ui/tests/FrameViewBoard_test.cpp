// The forums page of the work window offscreen, over a hub signed in as
// 1002 without a server, its store filled with real notices: the list's
// statement, unread counts in the forum tree and their change when a
// notice is read, thread order and subjects, the filters (search, sender,
// deleted notices, the thread), notices arriving after the load, export;
// the notice editor's texts and checks in its three modes and the
// subscription panel. Screenshots of the page with threads and preview, a
// filtered page, the editor writing and editing, the subscription panel.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "IPM/forums/ForumController.h"
#include "IPM/forums/ForumLoader.h"
#include "IPM/forums/ForumRecords.h"
#include "IPM/forums/ForumStore.h"
#include "IPM/forums/ui/FormNewNotice.h"
#include "IPM/forums/ui/ForumSubscriberFrame.h"
#include "IPM/forums/ui/FrameViewBoard.h"
#include "IPM/messages/MsgController.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "SDK/UnitPath.h"
#include "catalogue/Catalogs.h"
#include "catalogue/views/ListFilters.h"
#include "catalogue/views/MultiFilter.h"
#include "client/FormHistory.h"
#include "client/ExActions.h"
#include "client/HubSettings.h"
#include "client/KYVForm.h"
#include "client/tests/gui/HubTestEnv.h"
#include "controls/ExVSTree.h"
#include "controls/FlatStyle.h"
#include "controls/WTPages.h"
#include "controls/WTRichEdit.h"
#include "session/Jobs.h"
#include "controls/WTSpeedButton.h"
#include "platform/core/cp1251.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/tests/ui_harness.h"
#include "platform/ui/tray.h"
#include "platform/vtree/VTQt.h"
#include "richformat/MsgView.h"
#include "session/Account.h"
#include "session/OnlineObjects.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMe = 1002;
constexpr int kAnna = 1001;
constexpr int kBoris = 1003;
constexpr int kBoard = 5;   // takes important notices
constexpr int kOther = 6;

TEST(BoardQuery, StatementsForEveryModeAndFilter)
{
  struct Row {
    const char* name;
    int mode;
    TBoardQueryInput in;
    const char* sql;
  };
  auto in = [](bool descending, int column) {
    TBoardQueryInput i;
    i.ForumId = 5;
    i.Descending = descending;
    i.SortColumn = column;
    return i;
  };
  TBoardQueryInput search = in(true, 3);
  search.Search = true;
  search.SearchText = "50%_'";
  TBoardQueryInput thread = in(true, 3);
  thread.Topic = true;
  thread.RootServerId = 1;
  thread.RootNumber = 77;
  thread.ShowDeleted = true;
  TBoardQueryInput users = in(false, 4);
  users.Sender = true;
  users.SenderIds = {1001, 1003};
  users.MinIncrement = 40;
  TBoardQueryInput none = in(true, 6);
  none.Sender = true;
  const Row rows[] = {
      {"newest first", 0, in(true, 3),
       "SELECT * FROM FORUM_MESGLIST WHERE FORUM_ID=5 AND MSG_STATUS=2 ORDER BY MSG_DATE_BEG DESC, MSG_NUMID DESC"},
      {"oldest first by importance", 1, in(false, 0), "MSG_PRIORITY ASC, MSG_DATE_BEG ASC, MSG_NUMID ASC"},
      {"by author", 1, in(true, 4), "SENDER_ID DESC, MSG_DATE_BEG DESC, MSG_NUMID DESC"},
      {"by text", 1, in(true, 6), "MSG_SEBJECT DESC, MSG_CONTENT DESC"},
      {"search: specials bracketed, quote doubled", 2, search,
       "FORUM_ID=5 AND MSG_STATUS=2 AND (MSG_SEBJECT LIKE '%50[%][_]''%' OR MSG_CONTENT LIKE '%50[%][_]''%')"},
      {"the thread, deleted shown", 2, thread, "FORUM_ID=5 AND ROOT_SERID=1 AND ROOT_NUMID=77"},
      {"several authors, above a chain number", 2, users,
       "FORUM_ID=5 AND MSG_STATUS=2 AND INCREMENT_ID>40 AND SENDER_ID IN (1001,1003)"},
      {"an element without users", 2, none, "FORUM_ID=5 AND MSG_STATUS=2 AND SENDER_ID=0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(BuildBoardQuery(r.mode, r.in), r.sql);
  }
}

TEST(BoardTexts, CountsReplySubjectsAndLimits)
{
  const std::pair<int, const char*> counts[] = {
      {1, "объявление"},      {2, "2 объявления"},    {4, "4 объявления"},     {5, "5 объявлений"},
      {11, "11 объявлений"},  {12, "12 объявлений"},  {14, "14 объявлений"},   {21, "21 объявление"},
      {22, "22 объявления"},  {25, "25 объявлений"},  {111, "111 объявлений"}, {101, "101 объявление"},
  };
  for (const auto& [n, text] : counts) {
    SCOPED_TRACE(n);
    EXPECT_EQ(NoticeCountText(n), W(text));
  }
  const std::pair<const char*, const char*> subjects[] = {
      {"Price", "Re: Price"},   {"re: Price", "Re: Price"}, {"  RE:Price", "Re: Price"},
      {"Re: Price", "Re: Price"}, {"Ответ", "Re: Ответ"},   {"rep", "Re: rep"},
  };
  for (const auto& [from, to] : subjects) {
    SCOPED_TRACE(from);
    EXPECT_EQ(MakeReplySubject(W(from)), W(to));
  }
  struct Check {
    const char* name;
    int mode;
    std::string subject, body, initial;
    const char* message;  // empty: accepted
    bool focusBody;
  };
  const Check checks[] = {
      {"255 and 16000 accepted", kNoticeNew, std::string(255, 's'), std::string(16000, 'b'), "", "", true},
      {"256 refused", kNoticeNew, std::string(256, 's'), "b", "", "Тема объявления не может превышать\r\n255 символов.",
       false},
      {"16001 refused", kNoticeNew, "s", std::string(16001, 'b'), "",
       "Текст объявления не может \r\nпревышать 16000 символов.", true},
      {"a line break counts once", kNoticeNew, "", std::string(7999, 'b') + "\r\n" + std::string(8000, 'c'), "", "",
       true},
      {"nothing at all", kNoticeNew, "  ", "[b] [/b]", "", "Необходимо заполнить тему или тело сообщения.", true},
      {"subject alone", kNoticeNew, "Тема", "", "", "", true},
      {"reply unchanged", kNoticeReply, "Re: x", "<To: A 10:00>\r\n ", "<To: A 10:00>\r\n",
       "Укажите текст объявления.", true},
      {"reply written", kNoticeReply, "Re: x", "<To: A 10:00>\r\nOK", "<To: A 10:00>\r\n", "", true},
  };
  for (const Check& c : checks) {
    SCOPED_TRACE(c.name);
    bool focusBody = !c.focusBody;
    EXPECT_EQ(ValidateNoticeTexts(c.mode, W(c.subject.c_str()), c.body, c.initial, focusBody), W(c.message));
    if (c.message[0]) {
      EXPECT_EQ(focusBody, c.focusBody);
    }
  }
}

struct TChangeCount : TObject {
  int Count = 0;
  void Changed(TOnlineObjInfo*) { ++Count; }
};

struct TYesPrompt : IHubPrompt {
  void ShowError(const std::string& text) override { Errors.push_back(text); }
  bool AskYesNo(const std::string& text) override
  {
    Questions.push_back(text);
    return true;
  }
  std::vector<std::string> Errors, Questions;
};

class ForumsPageTest : public uitest::UiTest {
 protected:
  void SetUp() override
  {
    UiTest::SetUp();
    SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql/");
    Application->ResetTerminated();
    Folders = std::make_unique<TClientFolders>("kyv_forumpage");
    SetCommandLineParams({"kyvcenter"});
    Data = GetDataFolder();
    fs::create_directories(Data + std::to_string(kMe));
    std::ofstream(Data + "kyv-center.ini") << "[KYV_Settings]\r\nAutoSetKyvServers=0\r\n[KYV_Servers]\r\n"
                                              "ServersNumber=1\r\nServer_1_Host=127.0.0.1\r\nServer_1_Port=1\r\n";
    Hub = MakeTestHub(&Tray, &Prompt);
    ASSERT_TRUE(Hub->SetupFinished());
    auto* users = dynamic_cast<TCatalogUsers*>(UsersCatalog());
    ASSERT_NE(users, nullptr);
    const std::pair<int, const char*> names[] = {
        {kAnna, "Анна Петрова"}, {kMe, "Иван Сидоров"}, {kBoris, "Борис Орлов"}};
    for (const auto& [id, name] : names) users->AddElement(id, W(name), 0, "<name>" + W(name) + "</name>");
    auto* forums = dynamic_cast<TCatalogForums*>(Hub->CatalogClient->GetOrCreateCatalog(9));
    ASSERT_NE(forums, nullptr);
    Board = dynamic_cast<TForumElement*>(forums->AddElement(
        kBoard, W("Объявления"), 0,
        W("<msg_type>120</msg_type><important>1</important><defsubscribe>1</defsubscribe>"
          "<descr>Новости отдела и объявления коллег</descr>")));
    Other = dynamic_cast<TForumElement*>(
        forums->AddElement(kOther, W("Разное"), 0, W("<msg_type>121</msg_type><descr>Обо всём</descr>")));
    ASSERT_TRUE(Board && Other);
    Hub->FRegContainer->SetActiveTrader(new TTrader(kMe, std::string(16, 'p'), "", "me"), true);
    ASSERT_TRUE(uitest::WaitFor([&] { return Hub->Forums() && Hub->Forums()->Store() && Hub->Forums()->Store()->IsOpen(); },
                                10000))
        << ::testing::PrintToString(Prompt.Errors);
    ASSERT_NE(FormHistory(), nullptr);
    SetSaveDialogHook([this](TSaveDialogRequest& r) {
      Proposed = r.FileName;
      if (SaveAs.empty()) return false;
      r.FileName = SaveAs;
      return true;
    });
  }
  void TearDown() override
  {
    CloseAllNoticeForms();
    uitest::ProcessEvents(20);
    SetSaveDialogHook(nullptr);
    FreeTestHub(Hub);
    Folders.reset();
    SetCommandLineParams({"kyvcenter"});
    Application->ResetTerminated();
    UiTest::TearDown();
  }
  TForumStore* Store() { return Hub->Forums()->Store(); }
  int64_t Now() { return static_cast<int64_t>(time(nullptr)); }
  // One notice; a reply names its parent and root.
  void Put(uint32_t num, int forum, int sender, int64_t date, const std::string& subject, const std::string& body,
           bool unread, uint32_t parent = 0, uint32_t root = 0, bool important = false)
  {
    TStoredNotice n;
    n.ServerId = 1;
    n.Number = num;
    n.DateBeg = n.DateMod = date;
    n.SenderId = sender;
    n.ForumId = forum;
    n.Subject = subject;
    n.Body = body;
    n.Unread = unread;
    n.Important = important;
    n.ParentServerId = parent ? 1 : 0;
    n.ParentNumber = parent;
    n.RootServerId = root ? 1 : 0;
    n.RootNumber = root;
    n.IncrementId = ++Chain;
    ASSERT_TRUE(Store()->InsertNotice(n));
  }
  // A thread of three, another thread, a deleted notice, one in the other forum.
  void FillBoard()
  {
    const int64_t now = Now();
    Put(10, kBoard, kAnna, now - 7200, W("Переезд офиса"), W("В пятницу переезжаем на третий этаж."), true, 0, 0,
        true);
    Put(11, kBoard, kMe, now - 5400, "", W("<To: Анна Петрова 10:00>\r\nА парковка останется?"), false, 10, 10);
    Put(12, kBoard, kAnna, now - 3600, "", W("Да, парковка та же."), true, 11, 10);
    Put(13, kBoard, kBoris, now - 1800, W("Отчёт за ноябрь"), W("Пришлите, пожалуйста, [b]до среды[/b]."), true);
    Put(14, kBoard, kAnna, now - 900, W("Старое"), W("Уже не нужно"), false);
    ASSERT_TRUE(Store()->MarkNoticeDeleted(1, 14, now - 600));
    Put(20, kOther, kBoris, now - 100, W("Обед"), W("Кто идёт в столовую?"), true);
    Hub->Forums()->RecountUnread();
  }
  TFrameViewBoard* OpenBoard()
  {
    TFormHistory* w = FormHistory();
    w->SetBounds(10, 20, 1040, 560);
    w->ShowWindow();
    w->SetActivePage(kHistPageForums);
    TFrameViewBoard* page = nullptr;
    for (int i = 0; w->Page(kHistPageForums) && i < w->Page(kHistPageForums)->ControlCount() && !page; ++i)
      page = dynamic_cast<TFrameViewBoard*>(w->Page(kHistPageForums)->Controls(i));
    EXPECT_NE(page, nullptr);
    if (page) {
      page->OnConfirm = [this](const std::string& q) {
        Asked.push_back(q);
        return true;
      };
      page->OnError = [this](const std::string& e) { Errors.push_back(e); };
      // Newest first, whatever the profile says.
      FormHistory()->SetSortDescending(true);
      EXPECT_TRUE(page->SortDescending());
    }
    uitest::ProcessEvents(30);
    return page;
  }
  std::vector<std::string> Texts(TFrameViewBoard* page)
  {
    std::vector<std::string> out;
    for (PVirtualNode n = page->VTree->GetFirstChild(nullptr); n; n = page->VTree->GetNextSibling(n)) {
      std::string t;
      page->VTree->OnGetText(page->VTree, n, 6, ttNormal, t);
      out.push_back(t);
    }
    return out;
  }
  std::string ForumText(TFrameViewBoard* page, int forum, TVTTextType type)
  {
    for (PVirtualNode n = page->ForumsTree->GetFirstChild(nullptr); n; n = page->ForumsTree->GetNextSibling(n))
      if (reinterpret_cast<intptr_t>(*page->ForumsTree->GetNodeData(n)) == forum) {
        std::string t;
        page->ForumsTree->OnGetText(page->ForumsTree, n, 0, type, t);
        return t;
      }
    return "-";
  }
  int ReadMarks() { return static_cast<int>(Store()->ReadMarks(kForumReadHere).size()); }
  // The buttons follow focus changes, batches and scrolling through the
  // page's update timer: waits until it has run.
  void Settle(TFrameViewBoard* page)
  {
    EXPECT_TRUE(uitest::WaitFor([&] { return !page->UpdatePending(); }, 10000)) << "the update timer runs";
  }

  std::string Data, SaveAs, Proposed;
  std::vector<std::string> Asked, Errors;
  std::unique_ptr<TClientFolders> Folders;
  TRecordingTrayBackend Tray;
  TYesPrompt Prompt;
  TKYVForm* Hub = nullptr;
  TForumElement* Board = nullptr;
  TForumElement* Other = nullptr;
  int Chain = 0;
};

TEST_F(ForumsPageTest, ThreadsCountsPreviewAndReading)
{
  FillBoard();
  TFrameViewBoard* page = OpenBoard();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->Active());
  EXPECT_EQ(FormHistory()->Tabs->Tabs().size(), 3u) << "the forums page has its tab";
  // The tree: names sorted, unread counts behind them.
  ASSERT_EQ(page->ForumsTree->RootNodeCount(), 2u);
  EXPECT_EQ(ForumText(page, kBoard, ttNormal), W("Объявления"));
  EXPECT_EQ(ForumText(page, kBoard, ttStatic), "(3)");
  EXPECT_EQ(ForumText(page, kOther, ttStatic), "(1)");
  EXPECT_EQ(page->ForumId(), kBoard) << "the first subscribed forum";

  // Newest first; the deleted notice hidden; replies without a subject.
  EXPECT_EQ(Texts(page), (std::vector<std::string>{W("Отчёт за ноябрь"), W("Да, парковка та же."),
                                                   W("А парковка останется?"), W("Переезд офиса")}))
      << "a reply's address line is not shown";
  // The forum has an unread important notice: it is focused first.
  PVirtualNode focused = page->VTree->FocusedNode();
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(page->Row(focused)->Number, 10u);
  EXPECT_TRUE(page->Row(focused)->Important());
  EXPECT_EQ(page->Thread(), std::make_pair(1u, 10u));
  EXPECT_NE(page->Preview->Root->GetText().find(W("третий этаж")), std::string::npos);
  EXPECT_TRUE(page->ReadTimer->Enabled()) << "an unread notice turns read after a while";
  std::string own;
  PVirtualNode mine = page->FindNode(1, 11);
  ASSERT_NE(mine, nullptr);
  page->VTree->OnGetText(page->VTree, mine, 1, ttNormal, own);
  EXPECT_EQ(own, "=");
  Settle(page);
  EXPECT_TRUE(page->sbTopicFilter->Enabled()) << "the thread holds three notices";
  // The focused notice's author is the target of element actions.
  std::unique_ptr<TDragBaseObj> target(page->MakeDragObj());
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->GetMainElement(), UsersCatalog()->FindElement(kAnna));
  uitest::ProcessEvents(50);
  // At the tree's first width each count is readable whole, brackets and
  // all, behind its name (the longer name is shortened for it).
  EXPECT_EQ(page->PnlForumList->Width(), 130);
  const QImage tree = uitest::Render(page->ForumsTree);
  const QPoint view = page->ForumsTree->View()->viewport()->mapTo(page->ForumsTree->View(), QPoint(0, 0));
  for (PVirtualNode n = page->ForumsTree->GetFirstChild(nullptr); n; n = page->ForumsTree->GetNextSibling(n)) {
    const TRect cell = page->ForumsTree->GetDisplayRect(n, 0, false);
    int first = -1, last = -1;
    for (int y = cell.Top; y < cell.Bottom; ++y)
      for (int x = cell.Left; x < cell.Right; ++x) {
        const QColor c = tree.pixelColor(x + view.x(), y + view.y());
        // The count's blue on the white of the row (the name's selection
        // is another blue).
        if (c.blue() == 255 && c.red() == c.green() && c.red() < 160) {
          first = first < 0 ? x : std::min(first, x);
          last = std::max(last, x);
        }
      }
    SCOPED_TRACE(page->ForumsTree->StaticText(n, 0));
    const int width = page->ForumsTree->GetNodeTextWidth(n, 0, ttStatic);
    ASSERT_GE(first, 0) << "the count is shown";
    EXPECT_GE(last - first + 1, width - 3) << "the count is not cut";
    EXPECT_LT(last, cell.Right);
  }
  uitest::SaveScreenshot(uitest::Render(FormHistory()), "forums_page_threads_preview");

  // Read: the row, the store, the counts and a waiting read mark.
  page->MarkCurrentRead();
  EXPECT_FALSE(page->Row(focused)->Unread());
  TStoredNotice n;
  ASSERT_TRUE(Store()->GetNotice(1, 10, n));
  EXPECT_FALSE(n.Unread);
  EXPECT_EQ(Board->UnreadCount(), 2);
  EXPECT_EQ(Board->ImportantUnread(), 0);
  EXPECT_EQ(ForumText(page, kBoard, ttStatic), "(2)");
  EXPECT_EQ(ReadMarks(), 1);
  EXPECT_TRUE(Hub->Forums()->ReadingSynch().TimerEnabled()) << "the report waits for a quiet period";
  // Moving on marks nothing twice; the next unread one turns read once
  // the focus leaves it.
  page->FocusNotice(page->FindNode(1, 13));
  page->FocusNotice(page->FindNode(1, 12));
  EXPECT_EQ(Board->UnreadCount(), 1);
  EXPECT_EQ(ReadMarks(), 2);
  page->MarkCurrentRead();
  page->MarkCurrentRead();
  EXPECT_EQ(Board->UnreadCount(), 0);
  EXPECT_EQ(ReadMarks(), 3);

  // The other forum.
  page->SelectForum(kOther);
  EXPECT_EQ(Texts(page), (std::vector<std::string>{W("Обед")}));
  EXPECT_FALSE(page->VTree->Header()->Columns()->Items(0)->Options().Contains(coVisible))
      << "no importance column for a forum without important notices";

  // A user change begins: the page lets the rows of his database go.
  SendBusMessage(RM_USER_CHANGING, kMe, kMe);
  EXPECT_FALSE(page->Active());
  EXPECT_EQ(page->VTree->RootNodeCount(), 0u);
}

TEST_F(ForumsPageTest, FiltersAndTheThread)
{
  FillBoard();
  TFrameViewBoard* page = OpenBoard();
  ASSERT_NE(page, nullptr);
  struct Row {
    const char* name;
    std::function<void()> set;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"search in bodies, any case", [&] { page->SearchFilter()->SetText(W("ПАРКОВКА")); page->SearchFilter()->SetAllow(true); },
       {W("Да, парковка та же."), W("А парковка останется?")}},
      {"search in subjects", [&] { page->SearchFilter()->SetText(W("ноябрь")); page->SearchFilter()->SetAllow(true); },
       {W("Отчёт за ноябрь")}},
      {"search is literal", [&] { page->SearchFilter()->SetText("%"); page->SearchFilter()->SetAllow(true); }, {}},
      {"one author",
       [&] {
         page->SenderFilter()->SetElement(UsersCatalog()->FindElement(kAnna));
         page->SenderFilter()->SetAllow(true);
       },
       {W("Да, парковка та же."), W("Переезд офиса")}},
      {"deleted shown", [&] { page->SetShowDeleted(true); },
       {W("Объявление удалено автором"), W("Отчёт за ноябрь"), W("Да, парковка та же."), W("А парковка останется?"),
        W("Переезд офиса")}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    page->Filters()->BeginUpdate();
    page->Filters()->ResetAll();
    page->Filters()->EndUpdate();
    page->SetShowDeleted(false);
    page->Filters()->BeginUpdate();
    r.set();
    page->Filters()->FilterChanged(nullptr);
    page->Filters()->EndUpdate();
    EXPECT_EQ(Texts(page), r.want) << page->LastQuery();
  }
  // A search that shows part of a thread: the thread button says there is more.
  page->Filters()->BeginUpdate();
  page->Filters()->ResetAll();
  page->SearchFilter()->SetText(W("парковка"));
  page->SearchFilter()->SetAllow(true);
  page->Filters()->FilterChanged(nullptr);
  page->Filters()->EndUpdate();
  page->FocusNotice(page->FindNode(1, 12));
  Settle(page);
  EXPECT_TRUE(page->sbTopicFilter->Font()->Style().Contains(fsBold)) << "2 of the thread's 3 shown";
  page->SearchFilter()->SetText("");
  page->SenderFilter()->SetElement(nullptr);
  page->Filters()->ResetAll();
  page->SetShowDeleted(false);

  // The thread of the focused reply.
  page->FocusNotice(page->FindNode(1, 12));
  page->SetTopic(true);
  EXPECT_EQ(Texts(page), (std::vector<std::string>{W("Да, парковка та же."), W("А парковка останется?"),
                                                   W("Переезд офиса")}));
  ASSERT_NE(page->VTree->FocusedNode(), nullptr) << "the focused notice is found again";
  EXPECT_EQ(page->Row(page->VTree->FocusedNode())->Number, 12u);
  uitest::ProcessEvents(50);
  uitest::SaveScreenshot(uitest::Render(FormHistory()), "forums_page_thread_filtered");
  page->SetTopic(false);
  EXPECT_EQ(page->VTree->RootNodeCount(), 4u);
  for (PVirtualNode n = page->VTree->GetFirstChild(nullptr); n; n = page->VTree->GetNextSibling(n)) page->Row(n);
  page->FocusNotice(page->FindNode(1, 11));
  Settle(page);
  EXPECT_FALSE(page->sbTopicFilter->Font()->Style().Contains(fsBold)) << "the whole thread shown";
  // Sorting by the text column, then back by date, oldest first.
  page->SortBy(3);
  EXPECT_FALSE(page->SortDescending());
  EXPECT_EQ(Texts(page).front(), W("Переезд офиса"));
}

TEST_F(ForumsPageTest, NewNoticesJoinAndDeletedOnesLeaveWithoutAReload)
{
  FillBoard();
  TFrameViewBoard* page = OpenBoard();
  ASSERT_NE(page, nullptr);
  const std::string query = page->LastQuery();
  page->FocusNotice(page->FindNode(1, 12));
  // Stored after the load (as the worker stores them).
  Put(30, kBoard, kBoris, Now(), W("Новое"), W("Только что"), true);
  Put(31, kOther, kBoris, Now(), W("Чужое"), W("Не здесь"), true);
  ASSERT_TRUE(Store()->MarkNoticeDeleted(1, 13, Now()));
  ASSERT_TRUE(Store()->MarkNoticeDeleted(1, 12, Now()));
  page->ApplyBatch({{1, 13}, {1, 12}});
  // The new one on top; 13 gone; 12 stays while it is being read.
  EXPECT_EQ(Texts(page), (std::vector<std::string>{W("Новое"), W("Объявление удалено автором"),
                                                   W("А парковка останется?"), W("Переезд офиса")}));
  EXPECT_EQ(page->LastQuery(), query) << "no reload";
  EXPECT_NE(page->Preview->Root->GetText().find(W("Да, парковка")), std::string::npos)
      << "the preview keeps what was read";
  // Rows below the added one still map onto the load's rows.
  EXPECT_EQ(page->Row(page->VTree->GetLastChild(nullptr))->Number, 10u);
  // The next load drops the deleted one.
  page->ReloadNotices();
  EXPECT_EQ(page->VTree->RootNodeCount(), 3u);
}

TEST_F(ForumsPageTest, AnEditElsewhereKeepsTheFocusAndThePreviewTellsOfIt)
{
  FillBoard();
  TFrameViewBoard* page = OpenBoard();
  ASSERT_NE(page, nullptr);
  page->SetShowDeleted(true);
  page->FocusNotice(page->FindNode(1, 13));
  ASSERT_NE(page->VTree->FocusedNode(), nullptr);
  // Boris edits his notice on his side: the worker applies the new version
  // (number 50, a reference to 13) and the page hears of the batch.
  TForumNotice edit;
  edit.ForumId = kBoard;
  edit.Subject = W("Отчёт за ноябрь");
  edit.Body = W("Пришлите до [b]четверга[/b], срок сдвинулся.");
  edit.RefKind = kForumRefEdit;
  edit.RefServerId = 1;
  edit.RefNumber = 13;
  std::string record;
  ASSERT_TRUE(BuildNoticeRecord(edit, record));
  TForumLoader loader(*Store(), kMe);
  loader.ApplyNotice(1, 50, Now(), 0, kBoris, record);
  ASSERT_EQ(loader.Edited().size(), 1u);
  Hub->Forums()->RecountUnread();
  ASSERT_TRUE(Hub->Forums()->OnBatch);
  Hub->Forums()->OnBatch(loader);
  // Found again through its chain number, under its new number.
  ASSERT_NE(page->VTree->FocusedNode(), nullptr);
  EXPECT_EQ(page->Row(page->VTree->FocusedNode())->Number, 50u);
  const std::string preview = page->Preview->Root->GetText();
  EXPECT_NE(preview.find(W("четверга")), std::string::npos) << cp1251_to_utf8(preview);
  EXPECT_NE(preview.find(W("Последний раз редактировалось")), std::string::npos) << cp1251_to_utf8(preview);
  // Counts already at 0 stay there when a notice turns read.
  Board->SetUnreadCount(0);
  Board->SetImportantUnread(0);
  page->MarkCurrentRead();
  EXPECT_EQ(Board->UnreadCount(), 0);
  EXPECT_EQ(Board->ImportantUnread(), 0);
  // The thread of the first notice tinted, the deleted row shown.
  page->FocusNotice(page->FindNode(1, 11));
  page->FocusNotice(page->FindNode(1, 50));
  uitest::ProcessEvents(50);
  uitest::SaveScreenshot(uitest::Render(FormHistory()), "forums_page_edited_deleted");
}

TEST_F(ForumsPageTest, HoverPreviewAndANarrowToolBar)
{
  FillBoard();
  TFrameViewBoard* page = OpenBoard();
  ASSERT_NE(page, nullptr);
  auto previewHas = [&](const char* text) { return page->Preview->Root->GetText().find(W(text)) != std::string::npos; };
  PVirtualNode first = page->FindNode(1, 10), report = page->FindNode(1, 13);
  ASSERT_TRUE(first && report);
  page->FocusNotice(first);
  page->VTree->SetFocusedColumn(3);
  // Off: the mouse changes nothing.
  page->HoverNotice(report);
  EXPECT_TRUE(previewHas("третий этаж"));
  page->SetHoverPreview(true);
  page->VTree->SetFocusedColumn(3);
  page->HoverNotice(report);
  EXPECT_TRUE(previewHas("до среды")) << "the notice under the mouse";
  page->HoverNotice(nullptr);
  EXPECT_TRUE(previewHas("третий этаж")) << "leaving the rows shows the focused one again";
  page->VTree->SetFocusedColumn(6);
  page->HoverNotice(report);
  EXPECT_TRUE(previewHas("третий этаж")) << "with the text column focused the preview stays";

  // A narrow window: the controls shrink in proportion, the search edit
  // ends before the thread button.
  const int natural = page->sbNewNotice->Width();
  FormHistory()->SetBounds(10, 20, 640, 400);
  page->FitToolBar();
  EXPECT_LT(page->sbNewNotice->Width(), natural);
  EXPECT_LE(page->eBrdSearch->Left() + page->eBrdSearch->Width(), page->sbTopicFilter->Left() - 6);
  uitest::ProcessEvents(30);
  uitest::SaveScreenshot(uitest::Render(FormHistory()), "forums_page_narrow");
  FormHistory()->SetBounds(10, 20, 1040, 560);
  page->FitToolBar();
  EXPECT_EQ(page->sbNewNotice->Width(), natural) << "room again: their own widths";
}

TEST_F(ForumsPageTest, ButtonsFollowThroughTheUpdateTimerAndTheThreadButtonCountsRowsOnScreen)
{
  // A thread of three long ago, fifty newer notices above it.
  const int64_t now = Now();
  Put(100, kBoard, kAnna, now - 100000, W("Старая ветка"), W("Начало"), false);
  Put(101, kBoard, kBoris, now - 99000, "", W("Ответ"), false, 100, 100);
  Put(102, kBoard, kAnna, now - 98000, "", W("Ещё ответ"), false, 101, 100);
  Put(103, kBoard, kMe, now - 97000, W("Снято"), W("Снято"), false);
  ASSERT_TRUE(Store()->MarkNoticeDeleted(1, 103, now - 96000));
  for (uint32_t i = 0; i < 50; ++i) Put(200 + i, kBoard, kBoris, now - 5000 + i, W("Заметка"), W("Текст"), false);
  TFrameViewBoard* page = OpenBoard();
  ASSERT_NE(page, nullptr);
  page->SetShowDeleted(true);
  Settle(page);

  // The buttons change only when the timer runs.
  page->FocusNotice(page->FindNode(1, 100));
  Settle(page);
  ASSERT_TRUE(page->sbReplyNotice->Enabled());
  page->FocusNotice(page->FindNode(1, 103));
  EXPECT_TRUE(page->UpdatePending());
  EXPECT_TRUE(page->sbReplyNotice->Enabled()) << "not before the timer";
  Settle(page);
  EXPECT_FALSE(page->sbReplyNotice->Enabled()) << "no answer to a deleted notice";
  EXPECT_FALSE(page->sbDelNotice->Enabled()) << "his own notice, but deleted already";

  // The thread at the bottom, in view: all three shown, not bold.
  page->FocusNotice(page->FindNode(1, 101));
  page->VTree->ScrollIntoView(page->VTree->GetLastChild(nullptr), false);
  Settle(page);
  EXPECT_TRUE(page->sbTopicFilter->Enabled());
  EXPECT_FALSE(page->sbTopicFilter->Font()->Style().Contains(fsBold));
  // Scrolled to the top: the thread leaves the screen and the button says
  // there is more of it.
  page->VTree->SetOffsetY(0);
  EXPECT_TRUE(page->UpdatePending()) << "a scroll restarts the timer";
  Settle(page);
  EXPECT_TRUE(page->sbTopicFilter->Font()->Style().Contains(fsBold));
  EXPECT_TRUE(page->sbTopicFilter->Enabled());
}

TEST_F(ForumsPageTest, NewRowsAtTheBottomStayInViewWhileTheListFollows)
{
  const int64_t now = Now();
  uint32_t num = 300;
  for (int i = 0; i < 60; ++i, ++num) Put(num, kBoard, kBoris, now - 10000 + i, W("Строка"), W("Текст"), false);
  TFrameViewBoard* page = OpenBoard();
  ASSERT_NE(page, nullptr);
  FormHistory()->SetSortDescending(false);  // oldest first: new rows come at the bottom
  ASSERT_FALSE(page->SortDescending());
  uitest::ProcessEvents(30);
  auto inView = [&](PVirtualNode n) {
    const TRect r = page->VTree->GetDisplayRect(n, NoColumn, false);
    return !r.IsEmpty() && r.Top >= 0 && r.Bottom - 1 <= page->VTree->ClientHeight();
  };
  auto add = [&](int count) {
    for (int i = 0; i < count; ++i, ++num) Put(num, kBoard, kAnna, now + i, W("Новая"), W("Только что"), true);
    page->ApplyBatch({});
    uitest::ProcessEvents(10);
  };
  struct Row {
    const char* name;
    std::function<void()> before;
    int count;
    bool lastInView;
  };
  const Row rows[] = {
      {"at the bottom: followed", [&] { page->VTree->ScrollIntoView(page->VTree->GetLastChild(nullptr), false); }, 3,
       true},
      {"scrolled up: the view stays", [&] { page->VTree->SetOffsetY(0); }, 2, false},
      {"hover preview over another column: the view stays",
       [&] {
         page->SetHoverPreview(true);
         page->VTree->SetFocusedColumn(3);
         page->VTree->ScrollIntoView(page->VTree->GetLastChild(nullptr), false);
       },
       2, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    page->SetHoverPreview(false);
    r.before();
    uitest::ProcessEvents(10);
    const int offset = page->VTree->OffsetY();
    const uint32_t count = page->VTree->RootNodeCount();
    add(r.count);
    ASSERT_EQ(page->VTree->RootNodeCount(), count + r.count);
    EXPECT_EQ(inView(page->VTree->GetLastChild(nullptr)), r.lastInView);
    if (!r.lastInView) {
      EXPECT_EQ(page->VTree->OffsetY(), offset);
    }
  }
  page->SetHoverPreview(false);

  // More new rows than the screen holds: the focused row stays on screen
  // (at the top), the view moves as far as that allows.
  PVirtualNode last = page->VTree->GetLastChild(nullptr);
  page->VTree->ScrollIntoView(last, false);
  page->FocusNotice(last);
  uitest::ProcessEvents(10);
  const uint32_t focused = page->Row(last)->Number;
  add(60);
  PVirtualNode f = page->VTree->FocusedNode();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(page->Row(f)->Number, focused);
  EXPECT_TRUE(inView(f));
  EXPECT_FALSE(inView(page->VTree->GetLastChild(nullptr)));
  EXPECT_LE(page->VTree->GetDisplayRect(f, NoColumn, false).Top, page->VTree->DefaultNodeHeight())
      << "moved up to the top";
  Hub->Forums()->RecountUnread();
  uitest::ProcessEvents(30);
  uitest::SaveScreenshot(uitest::Render(FormHistory()), "forums_page_following");

  // Newest first: new rows come on top, nothing to follow.
  FormHistory()->SetSortDescending(true);
  uitest::ProcessEvents(10);
  page->VTree->SetOffsetY(0);
  add(1);
  EXPECT_EQ(page->Row(page->VTree->GetFirstChild(nullptr))->Number, num - 1);
}

TEST_F(ForumsPageTest, DoubleClickOnTheTextColumnsDividerFitsItToItsWidestCell)
{
  FillBoard();
  TFrameViewBoard* page = OpenBoard();
  ASSERT_NE(page, nullptr);
  QHeaderView* h = page->VTree->View()->header();
  TVirtualTreeColumns* cols = page->VTree->Header()->Columns();
  auto dividerOf = [&](int column) {
    return QPoint(h->sectionViewportPosition(column) + h->sectionSize(column) - 2, h->height() / 2);
  };
  const int before = cols->Items(6)->Width();
  // Another column's divider: not fitted.
  const int author = cols->Items(4)->Width();
  QTest::mouseDClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, dividerOf(4));
  uitest::ProcessEvents(10);
  EXPECT_EQ(cols->Items(4)->Width(), author);
  QTest::mouseDClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, dividerOf(6));
  uitest::ProcessEvents(10);
  const int fitted = cols->Items(6)->Width();
  EXPECT_LT(fitted, before) << "the fixture's texts are narrower than the free width";
  EXPECT_EQ(h->sectionSize(6), fitted);
  // The widest cell is a thread's bold subject with its body behind it:
  // both fit.
  int need = 0;
  for (PVirtualNode n = page->VTree->GetFirst(); n; n = page->VTree->GetNext(n))
    need = std::max(need, page->VTree->GetNodeTextWidth(n, 6, ttNormal) + page->VTree->GetNodeTextWidth(n, 6, ttStatic));
  EXPECT_GT(fitted, need);
  EXPECT_LT(fitted, need + 40) << "no more than its margins beside";
  // Fitted again: the same width.
  QTest::mouseDClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, dividerOf(6));
  uitest::ProcessEvents(10);
  EXPECT_EQ(cols->Items(6)->Width(), fitted);

  // A long forum: fitting reads no row that was never on screen.
  const int64_t now = Now();
  Put(90, kBoard, kAnna, now - 90000, W("Очень длинная тема объявления, которое никто ещё не прокрутил до конца"),
      W("Текст"), false);
  for (uint32_t i = 0; i < 80; ++i) Put(100 + i, kBoard, kBoris, now - 80000 + i, W("Коротко"), W("Да"), false);
  page->ReloadNotices();
  uitest::ProcessEvents(20);
  PVirtualNode oldest = page->VTree->GetLastChild(nullptr);
  ASSERT_NE(oldest, nullptr);
  ASSERT_EQ(*page->VTree->GetNodeData(oldest), nullptr) << "off screen, not read yet";
  QTest::mouseDClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, dividerOf(6));
  uitest::ProcessEvents(10);
  EXPECT_EQ(*page->VTree->GetNodeData(oldest), nullptr) << "the list never reads the whole forum";
  uitest::SaveScreenshot(uitest::Render(FormHistory()), "forums_page_text_column_fitted");
}

TEST_F(ForumsPageTest, ClosingTheEditorClosesTheBoxThatTellsTheNoticeIsBeingEdited)
{
  FillBoard();
  TFrameViewBoard* page = OpenBoard();
  ASSERT_NE(page, nullptr);
  TFormNewNotice* editor = ShowNoticeEditor(kNoticeNew, Board, nullptr, Hub->Forums());
  ASSERT_NE(editor, nullptr);
  auto boxes = [] {
    int n = 0;
    for (int i = 0; i < Screen->FormCount(); ++i)
      if (Screen->Forms(i)->Visible() && Screen->Forms(i)->Caption() == W(kNoticeBeingEditedTitle)) ++n;
    return n;
  };
  // A box of another title stays.
  TForm* other = CreateMessageDialog(W("Другое"), mtInformation, TMsgDlgButtons() << mbOK);
  other->Show();
  // The box is modal: the editor closes while it waits for an answer.
  bool sawBox = false, closedInside = false;
  QTimer closer;
  closer.setInterval(20);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (boxes() == 0) return;
    closer.stop();
    sawBox = true;
    editor->Close();
    closedInside = true;
  });
  closer.start();
  // Whatever happens, the box does not stay for ever.
  QTimer::singleShot(20000, [&] {
    for (int i = 0; i < Screen->FormCount(); ++i)
      if (Screen->Forms(i)->Caption() == W(kNoticeBeingEditedTitle)) Screen->Forms(i)->SetModalResult(mrOk);
  });
  PostMessageDialog(W(kNoticeBeingEditedTitle), W("Это объявление уже открыто в другом окне."), mtInformation);
  ASSERT_TRUE(uitest::WaitFor([&] { return closedInside; }, 15000));
  EXPECT_TRUE(sawBox);
  EXPECT_TRUE(uitest::WaitFor([&] { return boxes() == 0; }, 15000)) << "the box went with the editor";
  EXPECT_TRUE(uitest::WaitFor([&] { return OpenNoticeEditors().empty(); }, 15000));
  EXPECT_TRUE(other->Visible());
  other->Free();
}

TEST_F(ForumsPageTest, TheOldestUnreadImportantNoticeIsFocusedFirst)
{
  const int64_t now = Now();
  Put(1, kBoard, kAnna, now - 900, W("Важное раньше"), W("Первое важное"), true, 0, 0, true);
  Put(2, kBoard, kAnna, now - 600, W("Важное позже"), W("Второе важное"), true, 0, 0, true);
  Put(3, kBoard, kAnna, now - 300, W("Обычное"), W("Не важное"), true);
  Hub->Forums()->RecountUnread();
  TFrameViewBoard* page = OpenBoard();
  ASSERT_NE(page, nullptr);
  for (bool descending : {true, false}) {
    SCOPED_TRACE(descending);
    // Leaving the notice marks it read: both turn unread again.
    page->FocusNotice(nullptr);
    Store()->SetNoticeUnread(1, 1, true);
    Store()->SetNoticeUnread(1, 2, true);
    Hub->Forums()->RecountUnread();
    ASSERT_EQ(Board->ImportantUnread(), 2);
    FormHistory()->SetSortDescending(descending);
    ASSERT_NE(page->VTree->FocusedNode(), nullptr);
    EXPECT_EQ(page->Row(page->VTree->FocusedNode())->Number, 1u);
  }
}

TEST_F(ForumsPageTest, NoSubscribedForumOffersTheSubscriptionPanel)
{
  Board->Subscribed = false;
  Other->Subscribed = false;
  OpenBoard();
  bool shown = false;
  for (int i = 0; i < Screen->FormCount(); ++i)
    if (auto* drop = dynamic_cast<TFormDropDown*>(Screen->Forms(i)); drop && drop->Visible())
      for (int c = 0; c < drop->ControlCount(); ++c) shown = shown || dynamic_cast<TForumSubscriberFrame*>(drop->Controls(c));
  EXPECT_TRUE(shown);
}

TEST_F(ForumsPageTest, ExportAsksWhereAndReplacesTheFileWhole)
{
  FillBoard();
  TFrameViewBoard* page = OpenBoard();
  ASSERT_NE(page, nullptr);
  page->VTree->ClearSelection();
  page->VTree->SetSelected(page->FindNode(1, 13), true);
  page->VTree->SetSelected(page->FindNode(1, 10), true);
  EXPECT_FALSE(page->ExportSelected()) << "cancelled";
  EXPECT_EQ(Proposed, W("Объявления.txt"));
  SaveAs = Folders->Root + "/" + W("экспорт.txt");
  std::ofstream(cp1251_to_utf8(SaveAs)) << "old content that is longer than it should stay";
  ASSERT_TRUE(page->ExportSelected());
  std::ifstream in(cp1251_to_utf8(SaveAs), std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(body.find("old"), std::string::npos);
  const size_t report = body.find(" Борис Орлов: Отчёт за ноябрь\r\nПришлите, пожалуйста, [b]до среды[/b].\r\n\r\n");
  const size_t move = body.find(" Анна Петрова: Переезд офиса\r\nВ пятницу переезжаем на третий этаж.\r\n\r\n");
  EXPECT_NE(report, std::string::npos) << body;
  EXPECT_NE(move, std::string::npos) << body;
  EXPECT_LT(report, move) << "in list order";
  // A folder that does not exist: told, nothing written.
  SaveAs = Folders->Root + "/missing/out.txt";
  EXPECT_FALSE(page->ExportSelected());
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].rfind(W("Не удалось записать файл "), 0), 0u);
}

TEST_F(ForumsPageTest, DeletingAsksWithTheCountAndOnlyOwnNotices)
{
  FillBoard();
  Put(40, kBoard, kMe, Now() - 60, W("Моё"), W("Второе моё"), false);
  TFrameViewBoard* page = OpenBoard();
  ASSERT_NE(page, nullptr);
  page->VTree->ClearSelection();
  page->VTree->SetSelected(page->FindNode(1, 40), true);
  page->VTree->SetSelected(page->FindNode(1, 11), true);
  page->UpdateButtons();
  EXPECT_TRUE(page->sbDelNotice->Enabled());
  // Offline: the question names the count; the send fails and is told.
  page->DeleteSelected(true);
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_EQ(Asked[0], W("Продлить 2 объявления?"));
  EXPECT_TRUE(uitest::WaitFor([&] { return !Errors.empty(); }, 20000)) << "no session: the send fails";
  // Another's notice in the selection: nothing to delete.
  page->VTree->SetSelected(page->FindNode(1, 13), true);
  page->UpdateButtons();
  EXPECT_FALSE(page->sbDelNotice->Enabled());
  page->DeleteSelected(false);
  EXPECT_EQ(Asked.size(), 1u);
}

TEST_F(ForumsPageTest, EditorModesTextsAndTheSubscriptionPanel)
{
  FillBoard();
  TFrameViewBoard* page = OpenBoard();
  ASSERT_NE(page, nullptr);
  TStoredNotice root, reply, mine;
  ASSERT_TRUE(Store()->GetNotice(1, 10, root));
  ASSERT_TRUE(Store()->GetNotice(1, 12, reply));
  ASSERT_TRUE(Store()->GetNotice(1, 11, mine));

  // New: empty, the important box shown for this forum.
  TFormNewNotice* fresh = ShowNoticeEditor(kNoticeNew, Board, nullptr, Hub->Forums());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->Caption(), W("Новое объявление в форум: \"Объявления\""));
  EXPECT_TRUE(fresh->chPriority->Visible());
  fresh->SetTexts(W("Корпоратив"), W("Встречаемся в пятницу в [b]19:00[/b] в холле."));
  uitest::ProcessEvents(30);
  uitest::SaveScreenshot(uitest::Render(fresh), "notice_editor_new");

  // Reply to a reply: no subject, the body opens with "Re: " and the
  // address line; the subject field is locked.
  TFormNewNotice* answer = ShowNoticeEditor(kNoticeReply, Board, &reply, Hub->Forums());
  EXPECT_EQ(answer->Caption(), W("Ответ на объявление в форуме: \"Объявления\""));
  EXPECT_EQ(answer->SubjectText(), "");
  EXPECT_FALSE(answer->eSubject->Enabled());
  auto* anna = dynamic_cast<TUserElement*>(UsersCatalog()->FindElement(kAnna));
  ASSERT_NE(anna, nullptr);
  ASSERT_FALSE(anna->FirstName().empty());
  const std::string to = "Re: <To: " + anna->FirstName() + " " + anna->LastName() + " ";
  EXPECT_EQ(answer->BodyText().rfind(to, 0), 0u) << cp1251_to_utf8(answer->BodyText());
  EXPECT_NE(answer->BodyText().find(">\r\n"), std::string::npos) << "a line break after the address";
  EXPECT_EQ(answer->ParentNumber(), 12u);
  EXPECT_EQ(answer->RootNumber(), 10u);
  std::vector<std::string> said;
  answer->OnMessage = [&](const std::string& t) { said.push_back(t); };
  EXPECT_FALSE(answer->Validate()) << "an unchanged answer";
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], W("Укажите текст объявления."));
  EXPECT_EQ(ShowNoticeEditor(kNoticeReply, Board, &reply, Hub->Forums()), answer) << "the open answer comes forward";
  // Reply to the thread's first notice: "Re: " subject.
  TFormNewNotice* answerRoot = ShowNoticeEditor(kNoticeReply, Board, &root, Hub->Forums());
  EXPECT_NE(answerRoot, answer);
  EXPECT_EQ(answerRoot->SubjectText(), W("Re: Переезд офиса"));
  EXPECT_EQ(answerRoot->RootNumber(), 10u);
  EXPECT_EQ(answerRoot->ParentNumber(), 10u);

  // Edit: the stored texts, the root of the thread.
  TFormNewNotice* edit = ShowNoticeEditor(kNoticeEdit, Board, &mine, Hub->Forums());
  EXPECT_EQ(edit->Caption(), W("Редактирование объявления в форуме: \"Объявления\""));
  EXPECT_EQ(edit->BodyText(), W("<To: Анна Петрова 10:00>\r\nА парковка останется?"));
  EXPECT_EQ(edit->RootNumber(), 10u);
  EXPECT_EQ(edit->ParentNumber(), 10u);
  TGroupOfJobs group;
  std::string error;
  ASSERT_TRUE(edit->BuildJobs(group, error)) << error;
  ASSERT_EQ(group.JobCount(), 2) << "the new version, then the old one's delete";
  TForumNotice sent;
  ASSERT_TRUE(ReadNoticeRecord(dynamic_cast<TSIPMJob*>(group.GetJob(0))->Text, sent));
  EXPECT_EQ(sent.RefKind, kForumRefEdit);
  EXPECT_EQ(sent.RefNumber, 11u);
  uint32_t ds = 0, dn = 0;
  ASSERT_TRUE(ReadDeleteRecord(dynamic_cast<TSIPMJob*>(group.GetJob(1))->Text, ds, dn));
  EXPECT_EQ(dn, 11u);
  uitest::ProcessEvents(30);
  uitest::SaveScreenshot(uitest::Render(edit), "notice_editor_edit");
  // Offline, "Записать" keeps the text and tells why.
  std::vector<std::string> editSaid;
  edit->OnMessage = [&](const std::string& t) { editSaid.push_back(t); };
  edit->BSaveClick(edit->BSave);
  EXPECT_TRUE(edit->Sending() || !editSaid.empty());
  ASSERT_TRUE(uitest::WaitFor([&] { return !edit->Sending(); }, 20000));
  EXPECT_TRUE(edit->Visible());
  EXPECT_TRUE(edit->BSave->Enabled());
  ASSERT_EQ(editSaid.size(), 1u);
  EXPECT_EQ(editSaid[0].rfind(W("Не удалось отправить объявление."), 0), 0u);
  EXPECT_EQ(edit->BodyText(), W("<To: Анна Петрова 10:00>\r\nА парковка останется?"));

  // The subscription panel: ticks from the object, else the defaults;
  // "OK" writes every forum, "0" for the default one left.
  TOnlineObjInfo* object = Hub->OnlineObjects()->GetObject(kForumSubscriptionTypeCode, true);
  ASSERT_NE(object, nullptr);
  object->Tags().PutTag(std::to_string(kOther), "1", 0);
  TForumSubscriberFrame* panel = ShowSubscriptionPanel(page->sbDoSubscribe, nullptr, object);
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(panel->ListedForums().size(), 2u);
  EXPECT_EQ(panel->ListedForums()[0], Board);
  EXPECT_TRUE(panel->Ticked(Board)) << "subscribed by default";
  EXPECT_TRUE(panel->Ticked(Other)) << "chosen";
  uitest::ProcessEvents(30);
  uitest::SaveScreenshot(uitest::Render(panel), "forum_subscriptions_panel");
  TChangeCount changes;
  object->OnChange = TOnlineObjEvent(&changes, &TChangeCount::Changed);
  panel->Toggle(Board);
  panel->Apply();
  EXPECT_EQ(object->Tags().ReadValue(std::to_string(kBoard)), "0");
  EXPECT_EQ(object->Tags().ReadValue(std::to_string(kOther)), "1");
  EXPECT_EQ(changes.Count, 1) << "one change for all forums";
  EXPECT_NE(object->GetSendText().find(std::to_string(kBoard)), std::string::npos) << "the \"0\" goes to the server";
  object->OnChange = TOnlineObjEvent();
}

}  // namespace
