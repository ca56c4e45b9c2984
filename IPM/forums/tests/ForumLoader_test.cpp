// The forum loader on a real history database: own notices applied once,
// waiting read marks, edits and deletes only from the author, read marks
// only from the user himself, records bounded by their bytes, a failing
// item logged while the batch goes on; and the read-mark reporter offline.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "IPM/forums/ForumController.h"
#include "IPM/forums/ForumLoader.h"
#include "IPM/forums/ForumReadingSynch.h"
#include "IPM/forums/ForumRecords.h"
#include "IPM/forums/ForumStore.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/UnitPath.h"
#include "catalogue/MsgsIDStorage.h"
#include "platform/ui/tests/ui_harness.h"
#include "platform/core/cp1251.h"
#include "IPM/tasks/ui/FormComment.h"
#include "richformat/RichEditManager.h"

namespace {

constexpr int kUser = 1002;
constexpr int kAuthor = 1001;
constexpr int kOther = 1003;
constexpr int kMsgType = 120;
constexpr int kForum = 5;

const bool kScripts = [] {
  SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql/");
  return true;
}();

std::string Notice(const std::string& subject, const std::string& body, uint8_t refKind = 0, uint32_t refSer = 0,
                   uint32_t refNum = 0)
{
  TForumNotice n;
  n.ForumId = kForum;
  n.Subject = subject;
  n.Body = body;
  n.RefKind = refKind;
  n.RefServerId = refSer;
  n.RefNumber = refNum;
  std::string r;
  BuildNoticeRecord(n, r);
  return r;
}

std::string Delete(uint32_t ser, uint32_t num)
{
  std::string r;
  BuildDeleteRecord(ser, num, r);
  return r;
}

std::string Marks(uint8_t entrySize, const std::vector<std::pair<uint8_t, uint32_t>>& entries)
{
  std::string r = {'\x01', '\x01', '\x00', '\x1b', static_cast<char>(entrySize)};
  for (const auto& [ser, num] : entries) {
    r += static_cast<char>(ser);
    for (int i = 0; i < 4; ++i) r += static_cast<char>((num >> (8 * i)) & 0xFF);
    r.append(entrySize > 5 ? entrySize - 5 : 0, '\x00');
  }
  return r;
}

TForumItem Item(TForumItem::TSource source, uint32_t num, int sender, std::string text, int64_t time = 1000,
                uint32_t type = ForumNoticeTypeCode(kMsgType))
{
  TForumItem it;
  it.Source = source;
  it.ServerId = 1;
  it.Number = num;
  it.SenderId = sender;
  it.TypeCode = type;
  it.Time = time;
  it.Text = std::move(text);
  return it;
}

class ForumLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    std::string t = "/tmp/forumstore_XXXXXX";
    ASSERT_TRUE(mkdtemp(t.data()));
    Dir = t;
    Db = std::make_unique<TADOSimpleBridge>(Dir + "/history.mdb");
    Db->ScriptResource = "SQL_HISTORY";
    ASSERT_TRUE(Db->Connect()) << Db->LastError();
    Store = std::make_unique<TForumStore>(Db.get());
    Loader = std::make_unique<TForumLoader>(*Store, kUser);
    Loader->OnMessage = [this](const std::string& line) { Log.push_back(line); };
  }
  void TearDown() override
  {
    Loader.reset();
    Store.reset();
    Db.reset();
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
  int Count(const std::string& sql)
  {
    TBridgeSelect q(Db.get());
    q.Open(sql);
    return q.FieldAsInteger(0);
  }
  TStoredNotice Get(uint32_t num)
  {
    TStoredNotice n;
    EXPECT_TRUE(Store->GetNotice(1, num, n)) << num;
    return n;
  }

  std::string Dir;
  std::unique_ptr<TADOSimpleBridge> Db;
  std::unique_ptr<TForumStore> Store;
  std::unique_ptr<TForumLoader> Loader;
  std::vector<std::string> Log;
};

TEST_F(ForumLoaderTest, OwnNoticeAppliedOnceEchoSkippedFetchedCopyUnchanged)
{
  Loader->ApplyItem(Item(TForumItem::Sent, 50, 0, Notice("S", "own body"), 900));
  TStoredNotice n = Get(50);
  EXPECT_FALSE(n.Unread);
  EXPECT_EQ(n.SenderId, kUser);
  EXPECT_EQ(n.IncrementId, 1);
  EXPECT_EQ(n.RootNumber, 50u);  // opens a thread: its own root
  EXPECT_EQ(Loader->OwnSent().count({1, 50}), 1u);

  // The server's echo is skipped (an altered text would show otherwise).
  Loader->ApplyItem(Item(TForumItem::Pushed, 50, kUser, Notice("S", "changed"), 950));
  EXPECT_TRUE(Loader->OwnSent().empty());
  EXPECT_EQ(Get(50).Body, "own body");
  // A copy fetched after a restart finds it stored and leaves it.
  Loader->ApplyItem(Item(TForumItem::Answer, 50, kUser, Notice("S", "fetched"), 960));
  EXPECT_EQ(Get(50).Body, "own body");
  EXPECT_EQ(Get(50).DateBeg, 900);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM FORUM_MESGLIST"), 1);
  // An echo of another user's number is applied as his notice.
  Loader->ApplyItem(Item(TForumItem::Pushed, 51, kAuthor, Notice("T", "his"), 970));
  EXPECT_TRUE(Get(51).Unread);
  EXPECT_EQ(Get(51).IncrementId, 2);
}

TEST_F(ForumLoaderTest, ReadMarkWaitingForItsNotice)
{
  const uint32_t readType = kForumReadTypeCode;
  // Marks from another user are not the user's.
  Loader->ApplyItem(Item(TForumItem::Answer, 7, kOther, Marks(5, {{1, 60}}), 500, readType));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM FORUM_READ_I"), 0);
  Loader->ApplyItem(Item(TForumItem::Answer, 8, kUser, Marks(5, {{1, 60}}), 500, readType));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM FORUM_READ_I WHERE FRI_STATUS=0 AND FRI_NUMID=60 AND FRI_DATE=500"), 1);
  EXPECT_EQ(Loader->ReadMarkCount(), 0);

  Loader->ApplyItem(Item(TForumItem::Pushed, 60, kAuthor, Notice("S", "b")));
  EXPECT_FALSE(Get(60).Unread);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM FORUM_READ_I"), 0);

  // A mark for a stored unread notice turns it read and counts.
  Loader->ApplyItem(Item(TForumItem::Pushed, 61, kAuthor, Notice("S", "b")));
  ASSERT_TRUE(Get(61).Unread);
  Loader->ApplyItem(Item(TForumItem::Pushed, 9, kUser, Marks(5, {{1, 61}}), 600, readType));
  EXPECT_FALSE(Get(61).Unread);
  EXPECT_EQ(Loader->ReadMarkCount(), 1);
}

TEST_F(ForumLoaderTest, ReadMarkEntrySizes)
{
  for (uint32_t n : {70u, 71u, 72u}) Loader->ApplyItem(Item(TForumItem::Pushed, n, kAuthor, Notice("S", "b")));
  const uint32_t readType = kForumReadTypeCode;
  Loader->ApplyItem(Item(TForumItem::Answer, 1, kUser, Marks(4, {{1, 70}, {1, 71}}), 10, readType));
  EXPECT_TRUE(Get(70).Unread);
  EXPECT_TRUE(Get(71).Unread);
  Loader->ApplyItem(Item(TForumItem::Answer, 2, kUser, Marks(7, {{1, 70}, {1, 72}}), 10, readType));
  EXPECT_FALSE(Get(70).Unread);
  EXPECT_TRUE(Get(71).Unread);
  EXPECT_FALSE(Get(72).Unread);
  EXPECT_EQ(Loader->ReadMarkCount(), 2);
}

TEST_F(ForumLoaderTest, EditsAndDeletesOnlyFromTheAuthor)
{
  Loader->ApplyItem(Item(TForumItem::Pushed, 80, kAuthor, Notice(W("Тема"), W("первый")), 100));
  // An edit of a notice not stored is a new notice with a new chain.
  Loader->ApplyItem(Item(TForumItem::Pushed, 81, kAuthor, Notice("X", "edit of missing", kForumRefEdit, 1, 999), 110));
  EXPECT_EQ(Get(81).IncrementId, 2);
  // An edit sent by someone else is stored as his own notice.
  Loader->ApplyItem(Item(TForumItem::Pushed, 82, kOther, Notice("Y", "forged", kForumRefEdit, 1, 80), 120));
  EXPECT_EQ(Get(80).Body, W("первый"));
  EXPECT_EQ(Get(82).IncrementId, 3);
  EXPECT_TRUE(Loader->Edited().empty());
  // The author's edit replaces it and keeps the chain and first date.
  Loader->ApplyItem(Item(TForumItem::Pushed, 83, kAuthor, Notice(W("Тема"), W("второй"), kForumRefEdit, 1, 80), 130));
  TStoredNotice n;
  EXPECT_FALSE(Store->GetNotice(1, 80, n));
  n = Get(83);
  EXPECT_EQ(n.IncrementId, 1);
  EXPECT_EQ(n.DateBeg, 100);
  EXPECT_EQ(n.DateMod, 130);
  EXPECT_EQ(n.Body, W("второй"));
  EXPECT_EQ(Loader->Edited(), (std::vector<TEditedNotice>{{1, 80, 1}}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM FORUM_EDITEDMESG WHERE INCREMENT_ID=1 AND MSG_NUMID=80 AND MSG_NEWNUMID=83 "
                  "AND MSG_CURRNUMID=83 AND MSG_DATE=100"),
            1);

  // A delete by another user changes nothing.
  Loader->ApplyItem(Item(TForumItem::Pushed, 90, kOther, Delete(1, 83), 140));
  EXPECT_EQ(Get(83).Status, kNoticePresent);
  EXPECT_TRUE(Loader->Deleted().empty());
  Loader->ApplyItem(Item(TForumItem::Pushed, 91, kAuthor, Delete(1, 83), 150));
  n = Get(83);
  EXPECT_EQ(n.Status, kNoticeDeleted);
  EXPECT_EQ(n.Body, "");
  EXPECT_EQ(n.DateMod, 150);
  EXPECT_EQ(Loader->Deleted().count({1, 83}), 1u);
  // Deleted again, or a notice not stored: not passed on.
  Loader->ClearBatch();
  Loader->ApplyItem(Item(TForumItem::Pushed, 92, kAuthor, Delete(1, 83), 160));
  Loader->ApplyItem(Item(TForumItem::Pushed, 93, kAuthor, Delete(1, 777), 160));
  EXPECT_TRUE(Loader->Deleted().empty());
  EXPECT_EQ(Get(83).DateMod, 150);
}

TEST_F(ForumLoaderTest, ShortRecordIgnoredFailingItemLoggedBatchGoesOn)
{
  const std::string full = Notice("S", "body");
  Loader->ApplyItem(Item(TForumItem::Pushed, 100, kAuthor, full.substr(0, full.size() - 1)));
  Loader->ApplyItem(Item(TForumItem::Pushed, 101, kAuthor, Delete(1, 100).substr(0, 12)));
  Loader->ApplyItem(Item(TForumItem::Pushed, 102, kAuthor, "\x01\x01\x00\x63zzzz"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM FORUM_MESGLIST"), 0);
  EXPECT_TRUE(Log.empty());

  // The reading of this item fails: logged, and the next item applies.
  Loader->Terminated = [] () -> bool { throw std::runtime_error("disk gone"); };
  Loader->ApplyItem(Item(TForumItem::Pushed, 103, kUser, Marks(5, {{1, 1}}), 10, kForumReadTypeCode));
  Loader->Terminated = nullptr;
  Loader->ApplyItem(Item(TForumItem::Pushed, 104, kAuthor, full));
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_EQ(Log[0], "Error on Process ShortMessage ID=1:103 disk gone");
  EXPECT_EQ(Get(104).Body, "body");
  // The highest numbers of the items that went through, per stream.
  const auto& items = Loader->HighestNumbers().Items();
  bool notices = false;
  for (const auto& i : items)
    if (i.Type == kMsgType) notices = i.MaxNumber == 104;
  EXPECT_TRUE(notices);
}

TEST_F(ForumLoaderTest, ReporterMarksNoticesAndWaitsWhileOffline)
{
  for (uint32_t n : {110u, 111u}) Loader->ApplyItem(Item(TForumItem::Pushed, n, kAuthor, Notice("S", "b")));
  TForumReadingSynch synch;
  synch.SetStore(Store.get());
  synch.SetUserId(kUser);
  synch.MarkNoticeRead(1, 110, 1000);
  EXPECT_FALSE(Get(110).Unread);
  EXPECT_TRUE(synch.TimerEnabled());
  Store->AddReadMark(300, 5, kForumReadHere, 1000);
  EXPECT_EQ(synch.MarkForumRead(kForum), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM FORUM_READ_I WHERE FRI_STATUS=1"), 3);
  // Offline: nothing goes, the report is armed again.
  synch.Report();
  EXPECT_FALSE(synch.Sending());
  EXPECT_EQ(synch.Pending(), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM FORUM_READ_I WHERE FRI_STATUS=1"), 3);
}

TEST_F(ForumLoaderTest, NoticeHistoryCommandShowsEveryVersionOrNothingForAMalformedNumber)
{
  uitest::App();
  Loader->ApplyItem(Item(TForumItem::Pushed, 120, kAuthor, Notice(W("Тема"), W("первый")), 100));
  Loader->ApplyItem(Item(TForumItem::Pushed, 121, kAuthor, Notice("", W("второй"), kForumRefEdit, 1, 120), 200));
  Loader->ApplyItem(Item(TForumItem::Pushed, 122, kAuthor, Notice(W("Итог"), W("третий"), kForumRefEdit, 1, 121), 300));
  Loader.reset();
  TMsgsIDStorage ids;
  ids.SetBridge(Db.get());
  TForumController forums;
  forums.SetDatabase(Db.get(), &ids, kUser, false);
  std::vector<std::pair<std::string, std::string>> shown;
  forums.ShowHistory = [&](const std::string& caption, const std::string& text) { shown.emplace_back(caption, text); };
  forums.UserName = [](int id) { return "user" + std::to_string(id); };

  // Asked by the first version's number, in another letter case.
  EXPECT_TRUE(forums.ShowNoticeHistory("About.BoardMsg:A120"));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, W("Объявление №A120"));
  const auto line = [](int64_t t, const std::string& rest) {
    return FormatShortDateTime(UtcUnixToLocalDateTime(static_cast<uint32_t>(t))) + " user1001: " + rest + "\r\n";
  };
  EXPECT_EQ(shown[0].second, line(100, "[b]" + W("Тема") + "[/b]\r\n" + W("первый")) + line(200, W("второй")) +
                                 "--------------------------\r\n" +
                                 line(300, "[b]" + W("Итог") + "[/b]\r\n" + W("третий")));
  // A notice never edited: itself; one not stored: the caption alone.
  Loader = std::make_unique<TForumLoader>(*Store, kUser);
  Loader->ApplyItem(Item(TForumItem::Pushed, 130, kAuthor, Notice("", ""), 400));
  EXPECT_TRUE(forums.ShowNoticeHistory("about.boardmsg:A130"));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].second, line(400, W("<пусто>")));
  EXPECT_TRUE(forums.ShowNoticeHistory("about.boardmsg:A999"));
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].second, "");
  // Malformed: taken, nothing shown. Another command: not taken.
  EXPECT_TRUE(forums.ShowNoticeHistory("about.boardmsg:A12x"));
  EXPECT_TRUE(forums.ShowNoticeHistory("about.boardmsg:"));
  EXPECT_FALSE(forums.ShowNoticeHistory("about.msg:A120"));
  EXPECT_EQ(shown.size(), 3u);

  // With the rich-edit manager the headers take its header styles: the
  // user's own version one, another author's the other.
  KYVManagerIniFile = Dir + "/kyv-center.ini";
  AcquireKYVManager(nullptr);
  ASSERT_NE(GetKYVManager(), nullptr);
  Loader->ApplyItem(Item(TForumItem::Pushed, 131, kUser, Notice("", W("моё")), 500));
  const auto colour = [](int style) {
    const auto c = static_cast<uint32_t>(GetKYVManagerTextColor(style));
    char hex[8];
    snprintf(hex, sizeof hex, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    return std::string("[color=") + hex + "][b]";
  };
  const std::string own = colour(GetKYVManager()->RedBoldStyle), others = colour(GetKYVManager()->BlueBoldStyle);
  EXPECT_NE(own, others);
  EXPECT_TRUE(forums.ShowNoticeHistory("about.boardmsg:A131"));
  EXPECT_EQ(shown.back().second.rfind(own + FormatShortDateTime(UtcUnixToLocalDateTime(500)) + " user1002: [/b][/color]", 0), 0u)
      << shown.back().second;
  EXPECT_TRUE(forums.ShowNoticeHistory("about.boardmsg:A130"));
  EXPECT_EQ(shown.back().second.rfind(others, 0), 0u) << shown.back().second;

  // As the user sees them: the shared comment window, for another author's
  // edited notice and for one of his own.
  Loader->ApplyItem(Item(TForumItem::Pushed, 150, kUser, Notice(W("Продам"), W("Стол дубовый, 2 м")), 1766140000));
  Loader->ApplyItem(
      Item(TForumItem::Pushed, 151, kUser, Notice(W("Продам"), W("Стол дубовый, 2 м. Торг."), kForumRefEdit, 1, 150), 1766143600));
  forums.ShowHistory = [](const std::string& caption, const std::string& text) {
    ShowCommentWindow(caption, text, true);
  };
  for (const char* which : {"A122", "A151"}) {
    ASSERT_TRUE(forums.ShowNoticeHistory(std::string("about.boardmsg:") + which));
    TFormComment* window = CommentWindow();
    ASSERT_NE(window, nullptr);
    window->SetBounds(0, 0, 420, 300);
    uitest::ProcessEvents(20);
    EXPECT_EQ(window->Caption(), W("Объявление №") + which);
    uitest::SaveScreenshot(uitest::Render(window), std::string("forum_notice_history_") + which);
  }
  CommentWindow()->Close();
  uitest::ProcessEvents(20);
  ReleaseKYVManager(nullptr);
  forums.SetDatabase(nullptr, nullptr, 0, false);
}

}  // namespace
