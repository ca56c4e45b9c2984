// The notice editor sending through the real kyvd on a private MariaDB:
// 1001 writes a notice, answers it and edits his answer (each time the
// window closes only after the server confirmed, and the store holds the
// result: the answer in the thread, the edit with its history and the old
// version deleted); his notice prolonged from the page's command; 1002,
// who may only read the forum, is refused and keeps his text with the
// error shown.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "IPM/forums/ForumController.h"
#include "IPM/forums/ForumRecords.h"
#include "IPM/forums/ForumStore.h"
#include "IPM/forums/ui/FormNewNotice.h"
#include "SDK/ADOSimpleBridge.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "catalogue/MsgsIDStorage.h"
#include "controls/FlatStyle.h"
#include "platform/core/cp1251.h"
#include "platform/ui/tests/ui_harness.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"
#include "session/tests/e2e_fixture.h"

namespace {

const uint8_t kPass[16] = {'s', 'e', 'c', 'r', 'e', 't', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '!'};
const uint8_t kKey[16] = {0xA1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr int kUserRights = 1 | 4;
constexpr int kAdminRights = 0xFF47 | 8;
constexpr int kMsgType = 120;
constexpr int kForumId = 5;

const bool kScripts = [] {
  SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql/");
  return true;
}();

struct TInstallation {
  std::unique_ptr<TADOSimpleBridge> Db;
  TMsgsIDStorage Ids;
  TBaseCatalogClient Catalogs;
  std::unique_ptr<TForumController> Forums;
  TForumElement* Forum = nullptr;

  void Open(const std::string& file, int user)
  {
    Db = std::make_unique<TADOSimpleBridge>(file);
    Db->ScriptResource = "SQL_HISTORY";
    ASSERT_TRUE(Db->Connect()) << Db->LastError();
    Ids.SetBridge(Db.get());
    auto* cat = dynamic_cast<TCatalogForums*>(Catalogs.GetOrCreateCatalog(9));
    ASSERT_NE(cat, nullptr);
    Forum = dynamic_cast<TForumElement*>(cat->AddElement(
        kForumId, W("Объявления"), 0,
        "<msg_type>" + std::to_string(kMsgType) + "</msg_type><important>1</important><defsubscribe>1</defsubscribe>"));
    ASSERT_NE(Forum, nullptr);
    Forums = std::make_unique<TForumController>();
    Forums->SetCatalog(cat);
    Forums->SetDatabase(Db.get(), &Ids, user, true);
  }
  void Close()
  {
    Forums.reset();
    Ids.SetBridge(nullptr);
    Db.reset();
  }
  // The notice stored last (highest chain number), false when none.
  bool Newest(TStoredNotice& n)
  {
    TBridgeSelect q(Db.get());
    q.Open("SELECT MSG_SERID, MSG_NUMID FROM FORUM_MESGLIST ORDER BY INCREMENT_ID DESC, MSG_NUMID DESC");
    if (q.Eof()) return false;
    return Forums->Store()->GetNotice(static_cast<uint32_t>(q.FieldAsInt64(0)), static_cast<uint32_t>(q.FieldAsInt64(1)),
                                      n);
  }
  int Count(const std::string& where)
  {
    TBridgeSelect q(Db.get());
    q.Open("SELECT COUNT(*) FROM FORUM_MESGLIST WHERE " + where);
    return q.FieldAsInt(0);
  }
};

bool IsOpen(TFormNewNotice* editor)
{
  for (TFormNewNotice* e : OpenNoticeEditors())
    if (e == editor) return e->Visible();
  return false;
}

class NoticeEditorE2ETest : public kyvsession::TSessionE2EFixture {
 protected:
  static void SetUpTestSuite() { uitest::App(); }
  static void TearDownTestSuite() {}
  void SetUp() override
  {
    kyvtest::KyvdFixture::SetUp();
    AddUser(1000, kPass, kAdminRights);
    for (uint32_t u : {1001u, 1002u}) AddUser(u, kPass, kUserRights);
    StartServer();
    char tmpl[] = "/tmp/kyv-notice-e2e-XXXXXX";
    folder_ = mkdtemp(tmpl);
    const std::string pw = folder_ + "/admin.pw";
    {
      std::ofstream f(pw);
      for (uint8_t b : kPass) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02X", b);
        f << hex;
      }
    }
    // 1001 writes; 1002 may only read the forum.
    const std::string g = std::to_string(kMsgType);
    const std::string cmd = std::string(KYVADMIN_PATH) + " --send 127.0.0.1:" + std::to_string(port_) +
                            " --as 1000 --password-file " + pw + " inforight 1001 " + g + ":0x3FFF 50:0x3FFF" +
                            " inforight 1002 " + g + ":0x2000 50:0x3FFF";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd << "\n" << Log();
  }
  void TearDown() override
  {
    CloseAllNoticeForms();
    uitest::ProcessEvents(50);
    for (auto* i : {&a_, &b_})
      if (*i) (*i)->Close();
    sessions_.clear();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    kyvtest::KyvdFixture::TearDown();
  }
  void Join(TInstallation& i, uint32_t user)
  {
    i.Forums->Attach(OnlineSession(user, kPass, kKey));
    ASSERT_TRUE(PumpEventsUntil([&] { return i.Forums->IsDone(); }, 30000)) << Log();
  }
  // Writes and sends; answers once the editor is no longer sending.
  void Send(TFormNewNotice* editor, const std::string& subject, const std::string& body,
            std::vector<std::string>* said = nullptr)
  {
    if (editor->eSubject->Enabled()) editor->eSubject->SetText(subject);
    if (!body.empty()) editor->SetTexts(editor->SubjectText(), body);
    if (said) editor->OnMessage = [said](const std::string& t) { said->push_back(t); };
    editor->BSaveClick(editor->BSave);
    EXPECT_TRUE(PumpEventsUntil([&] { return !IsOpen(editor) || !editor->Sending(); }, 30000)) << Log();
  }

  std::string folder_;
  std::unique_ptr<TInstallation> a_ = std::make_unique<TInstallation>(), b_ = std::make_unique<TInstallation>();
};

TEST_F(NoticeEditorE2ETest, PostAnswerEditProlongAndARefusedSendKeepsTheText)
{
  a_->Open(folder_ + "/1001.mdb", 1001);
  Join(*a_, 1001);

  // A new notice: the window closes once confirmed; the author's store has it.
  TFormNewNotice* editor = ShowNoticeEditor(kNoticeNew, a_->Forum, nullptr, a_->Forums.get());
  Send(editor, W("Переезд офиса"), W("В пятницу переезжаем на третий этаж."));
  ASSERT_TRUE(PumpEventsUntil([&] { return !IsOpen(editor); }, 30000)) << Log();
  ASSERT_TRUE(PumpEventsUntil([&] { return a_->Count("FORUM_ID=5") == 1; }, 30000)) << Log();
  TStoredNotice first;
  ASSERT_TRUE(a_->Newest(first));
  EXPECT_EQ(first.Subject, W("Переезд офиса"));
  EXPECT_EQ(first.SenderId, 1001);
  EXPECT_EQ(first.RootNumber, first.Number) << "a notice that opens a thread is its own root";

  // An answer: in the thread, its parent the first notice.
  TFormNewNotice* answer = ShowNoticeEditor(kNoticeReply, a_->Forum, &first, a_->Forums.get());
  EXPECT_EQ(answer->SubjectText(), W("Re: Переезд офиса"));
  Send(answer, "", answer->BodyText() + W("Парковка та же."));
  ASSERT_TRUE(PumpEventsUntil([&] { return !IsOpen(answer); }, 30000)) << Log();
  ASSERT_TRUE(PumpEventsUntil([&] { return a_->Count("FORUM_ID=5") == 2; }, 30000)) << Log();
  TStoredNotice reply;
  ASSERT_TRUE(a_->Newest(reply));
  EXPECT_EQ(reply.ParentNumber, first.Number);
  EXPECT_EQ(reply.RootNumber, first.Number);
  EXPECT_NE(reply.Body.find(W("Парковка та же.")), std::string::npos);

  // The answer edited: the new version takes the old one's place in the
  // chain, the old one goes to the history.
  TFormNewNotice* edit = ShowNoticeEditor(kNoticeEdit, a_->Forum, &reply, a_->Forums.get());
  Send(edit, reply.Subject, W("Парковка остаётся на месте."));
  ASSERT_TRUE(PumpEventsUntil([&] { return !IsOpen(edit); }, 30000)) << Log();
  TStoredNotice edited;
  ASSERT_TRUE(PumpEventsUntil([&] { return a_->Newest(edited) && edited.Number != reply.Number; }, 30000));
  TStoredNotice old;
  EXPECT_FALSE(a_->Forums->Store()->GetNotice(reply.ServerId, reply.Number, old)) << "replaced";
  EXPECT_EQ(edited.Body, W("Парковка остаётся на месте."));
  EXPECT_EQ(edited.ParentNumber, first.Number);
  EXPECT_EQ(edited.IncrementId, reply.IncrementId);
  EXPECT_EQ(a_->Count("FORUM_ID=5"), 2);
  int earlier = 0;
  const auto history = a_->Forums->Store()->NoticeHistory(edited.ServerId, edited.Number, &earlier);
  EXPECT_EQ(earlier, 1) << "the replaced version is kept";
  ASSERT_FALSE(history.empty());
  EXPECT_NE(history.front().Body.find(W("Парковка та же.")), std::string::npos);

  // The first notice prolonged: sent again with the same texts, the old one deleted.
  bool prolonged = false, ok = false;
  std::string error;
  ASSERT_TRUE(a_->Forums->DeleteNotices({first}, a_->Forum, error, true, [&](TIdJob* j) {
    prolonged = true;
    ok = !j->HasError();
  })) << error;
  ASSERT_TRUE(PumpEventsUntil([&] { return prolonged; }, 30000)) << Log();
  EXPECT_TRUE(ok) << Log();
  ASSERT_TRUE(PumpEventsUntil(
      [&] { return a_->Count("MSG_SEBJECT=" + SqlQuotedStr(W("Переезд офиса")) + " AND MSG_STATUS=2") == 1 &&
                   a_->Count("MSG_NUMID=" + std::to_string(first.Number) + " AND MSG_STATUS=5") == 1; },
      30000))
      << Log();

  // 1002 may not write here: refused, the editor stays open with its text.
  b_->Open(folder_ + "/1002.mdb", 1002);
  Join(*b_, 1002);
  TFormNewNotice* refused = ShowNoticeEditor(kNoticeNew, b_->Forum, nullptr, b_->Forums.get());
  std::vector<std::string> said;
  Send(refused, W("Можно мне?"), W("Пишу без права."), &said);
  EXPECT_TRUE(IsOpen(refused));
  EXPECT_TRUE(refused->BSave->Enabled());
  EXPECT_EQ(refused->SubjectText(), W("Можно мне?"));
  EXPECT_EQ(refused->BodyText(), W("Пишу без права."));
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].rfind(W("Не удалось отправить объявление. \r\nОшибка \""), 0), 0u) << cp1251_to_utf8(said[0]);
  EXPECT_EQ(b_->Count("SENDER_ID=1002"), 0) << "nothing of the refused send is stored";
  EXPECT_EQ(b_->Count("SENDER_ID=1001 AND MSG_STATUS=2"), a_->Count("MSG_STATUS=2")) << "reading the forum works";
}

}  // namespace
