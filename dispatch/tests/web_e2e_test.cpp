// kyvrn end to end with a client: the web application's rows go through
// the real kyvrn and the real kyvd to a user logged in through the client's
// session and catalogue libraries, and back.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SDK/ADOSimpleBridge.h"
#include "catalogue/BaseCatalog.h"
#include "dispatch/tests/web_rig.h"
#include "platform/core/cp1251.h"
#include "protocol/wire.h"
#include "session/CatalogReceiver.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"

namespace {

using kyvrn_test::kDaemonId;

// The web user's password as the web application keeps it (32 hexadecimal
// digits) and the 16 credential bytes the client logs in with.
const uint8_t kWebPass[16] = {'w', 'e', 'b', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '-', '0', '1', '!'};
const uint8_t kKeyU[16] = {0xD1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr int kUser = 3001;      // a user of the web application, logged in with the client
constexpr int kWebUser = 4001;   // a web user served by the daemon
constexpr int kOrg = 7;          // the user's organisation
constexpr uint32_t kGroup = 1005;  // the catalogue group of the client's section 0
constexpr uint32_t kPersonal = 4;

std::string PwdHex(const uint8_t b[16]) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

// What the receiving user's session got.
struct TInbox {
  void OnMessage(TIdJob* Job, bool&) {
    auto* r = dynamic_cast<TRIPMJob*>(Job);
    if (r == nullptr || r->TypeCode != kPersonal) return;
    Texts.push_back(r->Text);
    Senders.push_back(r->Id);
  }
  void OnDone(TIdJob* Job) { Done.push_back(Job->ErrorCode()); }
  std::vector<std::string> Texts;
  std::vector<uint32_t> Senders;
  std::vector<int> Done;
};

class WebE2ETest : public kyvrn_test::WebRig {
 protected:
  void SetUp() override {
    WebRig::SetUp();
    // The daemon posts catalogue messages to the group.
    Sql("INSERT INTO userinfomsgr (kyvid, type, right_) VALUES (" + std::to_string(kDaemonId) + ", " +
        std::to_string(kGroup) + ", 16383)");
    // The web directory: one area of the group, the user with a right on
    // it that maps to reading the group, the user's organisation.
    Sql("INSERT INTO " + T("kyv_area_types") + " VALUES (1, " + std::to_string(kGroup) + ")");
    Sql("INSERT INTO " + T("kyv_area_names") + " VALUES (1, '" + W("Отдел продаж") + "')");
    Sql("INSERT INTO " + T("liveuser_userrights") + " VALUES (" + std::to_string(kUser) + ", 1, 1)");
    Sql("INSERT INTO " + T("kyv_liveuser_rights") + " VALUES (1, 1, " + std::to_string(kGroup) + ", 8192)");
    Sql("INSERT INTO " + T("kyv_passwords") + " VALUES (" + std::to_string(kUser) + ", '" + PwdHex(kWebPass) + "')");
    Sql("INSERT INTO " + T("Elements") + " (EL_ID, CAT_ID, EL_NAME, EL_CONTENT) VALUES (" + std::to_string(kUser) +
        ", 2, '" + W("Иванов Иван") + "', '<alias>ivanov</alias>'), (" + std::to_string(kOrg) + ", 1, '" +
        W("ООО Ромашка") + "', '')");
    Sql("INSERT INTO " + T("Catalogue") + " (CAT_ID, CAT_MSGTYPE, CAT_NAME) VALUES (1, '', '" + W("Организации") +
        "'), (2, '', '" + W("Пользователи") + "')");
    Sql("INSERT INTO " + T("Indexes") + " (INDEX_ID, EL_ID1, CAT_ID1, EL_ID2, CAT_ID2, INDEX_TAG) VALUES (1, " +
        std::to_string(kOrg) + ", 1, " + std::to_string(kUser) + ", 2, 1)");
    StartServer("kyvadtypes = 1005\n");
  }
  void TearDown() override {
    receiver_.reset();
    sessions_.clear();
    model_.reset();
    WebRig::TearDown();
  }

  int64_t History(int table, int action, int inid, const std::string& addkey = "") {
    Sql("INSERT INTO " + T("History") + " (His_Datetime, His_Table, His_Action, His_InId, His_AdditionKeyOrID) VALUES "
        "(UNIX_TIMESTAMP(), " + std::to_string(table) + ", " + std::to_string(action) + ", " + std::to_string(inid) +
        ", " + (addkey.empty() ? "NULL" : "'" + addkey + "'") + ")");
    return std::stoll(Value("SELECT MAX(His_id) FROM " + T("History")));
  }
  std::string Flag(int64_t his_id) {
    return Value("SELECT His_Flag FROM " + T("History") + " WHERE His_id=" + std::to_string(his_id));
  }

  // The user, logged in with the web password, reading section 0.
  TOnlineClient* LogInUser() {
    model_ = std::make_unique<TBaseCatalogClient>();
    model_->SetDataFolder(dir_ + "/client/");
    EXPECT_TRUE(model_->Bridge()->Connect()) << model_->Bridge()->LastError();
    receiver_ = std::make_unique<TKYVCatalogRcv>();
    receiver_->RequestDelayMs = 300;
    receiver_->OnLog = TCatRcvLogEvent(this, &WebE2ETest::OnCatalogueLog);
    receiver_->SetCatalogClient(model_.get());
    TOnlineClient* u = AddSession(kUser, kWebPass, kKeyU);
    u->OnReceiveMessage = TReceiveMessageEvent(this, &WebE2ETest::OnMessage);
    receiver_->SetOnlineClient(u);
    receiver_->SetListening(true);
    u->SetStatusText("OnLine");
    EXPECT_TRUE(Until([&] { return u->IsOnline(); })) << Log();
    receiver_->LoadTable(0);
    return u;
  }
  void OnMessage(TIdJob* Job, bool& Free) {
    if (inbox_) inbox_->OnMessage(Job, Free);
  }

  void OnCatalogueLog(TObject*, const std::string& Text) { catalogue_log_ += cp1251_to_utf8(Text) + "\n"; }

  std::string ClientValue(const std::string& Query) {
    TBridgeSelect sel(model_->Bridge());
    sel.Open(Query);
    return sel.Eof() ? std::string("<none>") : sel.FieldAsString(0);
  }
  bool HasElement(int el, int cat, const std::string& name) {
    TBaseElement* e = model_->FindElement(el, cat);
    return e != nullptr && !e->IsPlaceholder() && e->Name() == name;
  }

  std::unique_ptr<TBaseCatalogClient> model_;
  std::unique_ptr<TKYVCatalogRcv> receiver_;
  TInbox* inbox_ = nullptr;
  std::string catalogue_log_;  // the receiver's lines
};

// A new user's rows reach kyvd (password, rights per type); the user logs
// in with the web password through the client session and gets the
// directory: its own element, its organisation and their link, then a
// catalogue, an element and a changed name, Cyrillic intact, in the model
// and the local database. Version rows allow and remove a version; a
// deleted user is blocked. Every row is done, each catalogue message was
// stored once and as the server's own.
TEST_F(WebE2ETest, DirectoryRowsReachTheServerAndTheLoggedInClient) {
  const int64_t added = History(2, 1, kUser);
  StartRn("mode = \"register webclients\"\ndebug = 2\n");
  ASSERT_TRUE(Until([&] { return Flag(added) == "2"; })) << RnLog();
  EXPECT_EQ(Value("SELECT right_ FROM userright WHERE kyvid=" + std::to_string(kUser)), "65351");
  EXPECT_EQ(Value("SELECT CONCAT(type, ':', right_) FROM userinfomsgr WHERE kyvid=" + std::to_string(kUser)),
            "1005:8192");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM " + T("kyv_area_elements") + " WHERE eid IN (3001, 7)"), "2");

  LogInUser();
  const std::string ivanov = W("Иванов Иван");
  const std::string org = W("ООО Ромашка");
  ASSERT_TRUE(Until([&] { return HasElement(kUser, 2, ivanov) && HasElement(kOrg, 1, org); }))
      << catalogue_log_ << Value("SELECT COUNT(*) FROM infomsg") << " "
      << Value("SELECT COUNT(*) FROM " + T("kyv_area_elements"));
  ASSERT_TRUE(Until([&] { return model_->FindElement(kUser, 2)->GetParent() == model_->FindElement(kOrg, 1); }));

  // Live changes: a catalogue of the section, an element in it, the user's
  // new name.
  Sql("INSERT INTO " + T("Catalogue") + " (CAT_ID, CAT_MSGTYPE, CAT_NAME, CAT_DESC) VALUES (5, '1005', '" +
      W("Облигации") + "', '" + W("Описание «ё»") + "')");
  Sql("INSERT INTO " + T("Elements") + " (EL_ID, CAT_ID, EL_NAME, EL_CONTENT) VALUES (501, 5, '" +
      W("Облигация ОФЗ 26207 — ёлка") + "', '<code>26207</code>')");
  Sql("UPDATE " + T("Elements") + " SET EL_NAME='" + W("Иванов И. И.") + "' WHERE EL_ID=3001 AND CAT_ID=2");
  const int64_t cat = History(13, 1, 5);
  const int64_t el = History(14, 1, 501, "5");
  const int64_t renamed = History(2, 2, kUser);
  const std::string bond = W("Облигация ОФЗ 26207 — ёлка");
  ASSERT_TRUE(Until([&] { return HasElement(501, 5, bond) && HasElement(kUser, 2, W("Иванов И. И.")); }))
      << RnLog() << Log();
  EXPECT_EQ(ClientValue("SELECT EL_NAME FROM ELEMENTS WHERE EL_CAT_ID=5 AND EL_ID=501"), bond);
  EXPECT_EQ(ClientValue("SELECT EL_NAME FROM ELEMENTS WHERE EL_CAT_ID=2 AND EL_ID=3001"), W("Иванов И. И."));
  ASSERT_TRUE(Until([&] { return Flag(cat) == "2" && Flag(el) == "2" && Flag(renamed) == "2"; })) << RnLog();

  // Versions: allowed, then removed.
  const int64_t allow = History(16, 1, 1200);
  ASSERT_TRUE(Until([&] { return Flag(allow) == "2"; })) << RnLog();
  EXPECT_EQ(Value("SELECT COUNT(*) FROM userversion WHERE version=1200"), "1");
  const int64_t remove = History(16, 3, 1200);
  ASSERT_TRUE(Until([&] { return Flag(remove) == "2"; })) << RnLog();
  EXPECT_EQ(Value("SELECT COUNT(*) FROM userversion WHERE version=1200"), "0");

  // The user is deleted: the element goes, the account is blocked.
  Sql("UPDATE " + T("Elements") + " SET EL_DELETESTATUS=1 WHERE EL_ID=3001 AND CAT_ID=2");
  const int64_t deleted = History(2, 3, kUser);
  ASSERT_TRUE(Until([&] { return Flag(deleted) == "2"; })) << RnLog();
  EXPECT_LT(std::stoll(Value("SELECT right_ FROM userright WHERE kyvid=" + std::to_string(kUser))), 0);

  // Each catalogue message was stored once and as the server's own (sender
  // 0): the user, the organisation, their link, the link again (the user's
  // new area queues the user's links anew), the catalogue, the element, the
  // new name, the deletion.
  EXPECT_EQ(Value("SELECT CONCAT(COUNT(*), ':', SUM(kyvid=0)) FROM infomsg WHERE type=1005"), "8:8");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM " + T("History") + " WHERE His_Flag<>2"), "0");
  TBaseElement* gone = model_->FindElement(kUser, 2);
  EXPECT_TRUE(Until([&] { return gone->IsDeleted(); }));

  // No password or its digest in the log, even with frame dumps.
  EXPECT_EQ(RnLog().find(PwdHex(kWebPass)), std::string::npos);
  EXPECT_NE(RnLog().find("** ** ** **"), std::string::npos) << "the digest's bytes are masked in the dumps";
  EXPECT_EQ(StopRn(), 0);
}

// A web user goes online for the user; the web user's message reaches the
// user and its row gets the server's numbers; the user's answer lands as
// the web user's incoming row.
TEST_F(WebE2ETest, WebUserMessagesTravelBothWays) {
  History(2, 1, kUser);
  Sql("INSERT INTO " + T("kyv_ownusers") + " (user_id, flag, data, last_date) VALUES (" + std::to_string(kWebUser) +
      ", 0, 'online', UNIX_TIMESTAMP())");
  uint8_t cred[16] = {};
  AddUser(kWebUser, cred, 1 | 4);
  StartRn("mode = \"register webclients\"\n");
  ASSERT_TRUE(Until([&] { return Value("SELECT right_ FROM userright WHERE kyvid=" + std::to_string(kUser)) == "65351"; }))
      << RnLog();
  TInbox inbox;
  inbox_ = &inbox;
  TOnlineClient* u = LogInUser();
  // The web user is online at the server with its status text.
  ASSERT_TRUE(Until([&] {
    return Value("SELECT data FROM presentity WHERE type=1 AND id=" + std::to_string(kWebUser)) == "online";
  })) << RnLog() << Log();
  EXPECT_EQ(Value("SELECT flag FROM " + T("kyv_ownusers") + " WHERE user_id=" + std::to_string(kWebUser)), "2");

  const std::string hello = W("Привет из веба, «Иван»!");
  Sql("INSERT INTO " + T("kyv_messages") + " (direction, user_from, user_to, create_date, data) VALUES ('outgoing', " +
      std::to_string(kWebUser) + ", " + std::to_string(kUser) + ", UNIX_TIMESTAMP(), '" + hello + "')");
  ASSERT_TRUE(Until([&] { return inbox.Texts.size() == 1; })) << RnLog() << Log();
  EXPECT_EQ(inbox.Texts[0], hello);
  EXPECT_EQ(inbox.Senders[0], static_cast<uint32_t>(kWebUser));
  ASSERT_TRUE(Until([&] {
    return Value("SELECT CONCAT(flag, ':', serverid, ':', msgno > 0) FROM " + T("kyv_messages") +
                 " WHERE direction='outgoing'") == "2:7:1";
  })) << RnLog();

  const std::string answer = W("Ответ пользователя");
  ASSERT_TRUE(u->SendMessage(1, 2, kWebUser, kPersonal, answer, 0, "pm", TJobEvent(&inbox, &TInbox::OnDone)));
  ASSERT_TRUE(Until([&] { return inbox.Done.size() == 1; })) << Log();
  EXPECT_EQ(inbox.Done[0], 0);
  ASSERT_TRUE(Until([&] {
    return Value("SELECT COUNT(*) FROM " + T("kyv_messages") + " WHERE direction='incoming'") == "1";
  })) << RnLog() << Log();
  EXPECT_EQ(Rows("SELECT user_from, user_to, data, serverid FROM " + T("kyv_messages") + " WHERE direction='incoming'")[0],
            (std::vector<std::string>{std::to_string(kUser), std::to_string(kWebUser), answer, "7"}));

  // The web application empties the web user's status: the thread reads it
  // at its next status request, ends the session and ends.
  Sql("UPDATE " + T("kyv_ownusers") + " SET data='', flag=0 WHERE user_id=" + std::to_string(kWebUser));
  ASSERT_TRUE(Until([&] { return RnLog().find("user proccess for uid=4001 ended") != std::string::npos; })) << RnLog();
  EXPECT_NE(RnLog().find("chanche status user proccess for uid 4001"), std::string::npos);
  // Marked as the failed statement leaves a row whose text is empty already:
  // started, not failed, and not served until the web side sets a status.
  EXPECT_EQ(Value("SELECT CONCAT(flag, ':', data) FROM " + T("kyv_ownusers") + " WHERE user_id=" +
                  std::to_string(kWebUser)),
            "2:");
  EXPECT_EQ(StopRn(), 0);
}

// How the daemon is stopped in the restart tests.
struct StopCase {
  const char* name;
  int signo;
};
const StopCase kStopCases[] = {{"SIGTERM", SIGTERM}, {"SIGKILL", SIGKILL}};

// Restarts with work in flight: kyvd is held with SIGSTOP while the
// daemon waits for the confirmation of a record, the daemon gets SIGTERM
// (it finishes that step once kyvd runs again) or SIGKILL (it dies there),
// and starts again. Every row is then done; each record arrived once,
// except that SIGKILL may repeat the record that was in flight.
TEST_F(WebE2ETest, RestartWithDirectoryRecordsInFlight) {
  for (const StopCase& c : kStopCases) {
    SCOPED_TRACE(c.name);
    unlink((dir_ + "/kyvrn.log").c_str());
    Sql("DELETE FROM " + T("History"));
    Sql("DELETE FROM " + T("Catalogue") + " WHERE CAT_ID=5");
    Sql("DELETE FROM " + T("Elements") + " WHERE CAT_ID=5");
    Sql("DELETE FROM infomsg WHERE type=1005");
    const std::string tag = std::string("run") + std::to_string(c.signo) + "-";
    StartRn("mode = \"register webclients\"\ndebug = 1\n");
    // After the first keep-alive the next one is a minute away: the daemon
    // waits on nothing of the server's until it sends a record.
    ASSERT_TRUE(Until([&] { return CountOf(RnLog(), "keep-alive acknowledged") > 0; })) << RnLog();
    const int sent_before = CountOf(RnLog(), "send C_SIPM");
    kill(proc_->pid, SIGSTOP);
    Sql("INSERT INTO " + T("Catalogue") + " (CAT_ID, CAT_MSGTYPE, CAT_NAME) VALUES (5, '1005', '" + tag + "CAT')");
    History(13, 1, 5);
    for (int el : {501, 502, 503}) {
      Sql("INSERT INTO " + T("Elements") + " (EL_ID, CAT_ID, EL_NAME) VALUES (" + std::to_string(el) + ", 5, '" + tag +
          "E" + std::to_string(el) + "')");
      History(14, 1, el, "5");
    }
    // The daemon sent the catalogue's record and waits for its confirmation.
    ASSERT_TRUE(Until([&] { return CountOf(RnLog(), "send C_SIPM") > sent_before; })) << RnLog();
    kill(rn_->pid, c.signo);
    kill(proc_->pid, SIGCONT);
    int code = rn_->Wait(60000);
    rn_.reset();
    if (c.signo == SIGTERM) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(Value("SELECT His_Flag FROM " + T("History") + " WHERE His_Table=13"), "2")
          << "the step in hand was finished" << RnLog();
    }
    StartRn("mode = \"register webclients\"\ndebug = 1\n");
    ASSERT_TRUE(Until([&] { return Value("SELECT COUNT(*) FROM " + T("History") + " WHERE His_Flag<>2") == "0"; }))
        << RnLog();
    auto copies = [&](const std::string& name) {
      return std::stoi(Value("SELECT COUNT(*) FROM infomsg WHERE type=1005 AND LOCATE('" + tag + name + "', data) > 0"));
    };
    for (const char* el : {"E501", "E502", "E503"}) EXPECT_EQ(copies(el), 1) << el;
    if (c.signo == SIGTERM)
      EXPECT_EQ(copies("CAT"), 1);
    else
      EXPECT_TRUE(copies("CAT") == 1 || copies("CAT") == 2) << "only the record in flight may come twice";
    EXPECT_EQ(StopRn(), 0);
  }
}

// A web user's message in flight when the daemon stops: SIGTERM finishes
// the send (the row is sent once, with its numbers); SIGKILL leaves it
// taken, and the next start sends it again (it may then arrive twice).
TEST_F(WebE2ETest, RestartWithAWebMessageInFlight) {
  uint8_t cred[16] = {};
  AddUser(kWebUser, cred, 1 | 4);
  AddUser(kUser, kWebPass, 1 | 4);
  for (const StopCase& c : kStopCases) {
    SCOPED_TRACE(c.name);
    unlink((dir_ + "/kyvrn.log").c_str());
    Sql("DELETE FROM " + T("kyv_messages"));
    Sql("REPLACE INTO " + T("kyv_ownusers") + " (user_id, flag, data, last_date) VALUES (" + std::to_string(kWebUser) +
        ", 0, 'online', UNIX_TIMESTAMP())");
    StartRn("mode = \"webclients\"\ndebug = 2\n");
    // The web user's status is confirmed (its thread read the 24 bytes of
    // the confirmation) and the first keep-alive passed: nobody waits for
    // the server when it is held.
    ASSERT_TRUE(Until([&] {
      return CountOf(RnLog(), "client 4001]_received 24 bytes") > 0 && CountOf(RnLog(), "keep-alive acknowledged") > 0;
    })) << RnLog();
    const int sent_before = CountOf(RnLog(), " call kyv_sipmac() type = 4");
    kill(proc_->pid, SIGSTOP);
    const std::string text = std::string("in flight ") + c.name;
    Sql("INSERT INTO " + T("kyv_messages") + " (direction, user_from, user_to, data) VALUES ('outgoing', " +
        std::to_string(kWebUser) + ", " + std::to_string(kUser) + ", '" + text + "')");
    ASSERT_TRUE(Until([&] { return CountOf(RnLog(), " call kyv_sipmac() type = 4") > sent_before; }))
        << Value("SELECT CONCAT(flag, ':', user_from, ':', direction) FROM " + T("kyv_messages")) << " "
        << Value("SELECT CONCAT(flag, ':', data) FROM " + T("kyv_ownusers") + " WHERE user_id=4001");
    kill(rn_->pid, c.signo);
    kill(proc_->pid, SIGCONT);
    int code = rn_->Wait(60000);
    rn_.reset();
    const std::string row = "SELECT flag FROM " + T("kyv_messages") + " WHERE direction='outgoing'";
    if (c.signo == SIGTERM) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(Value(row), "2") << RnLog();
    } else {
      EXPECT_EQ(Value(row), "1") << "taken, its confirmation never read";
    }
    // After the restart: two rounds later anything to send again went.
    const int rounds = CountOf(RnLog(), "get_kyv_messages()");
    StartRn("mode = \"webclients\"\ndebug = 1\n");
    ASSERT_TRUE(Until([&] { return Value(row) == "2" && CountOf(RnLog(), "get_kyv_messages()") >= rounds + 2; }))
        << RnLog();
    const int copies = std::stoi(Value("SELECT COUNT(*) FROM ipm WHERE data='" + text + "'"));
    if (c.signo == SIGTERM)
      EXPECT_EQ(copies, 1);
    else
      EXPECT_TRUE(copies == 1 || copies == 2) << copies;
    EXPECT_EQ(StopRn(), 0);
  }
}

}  // namespace
