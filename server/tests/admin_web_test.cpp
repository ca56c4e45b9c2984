// Administrative records, the server's catalogue tables and the web bridge
// through the real kyvd and a private MariaDB.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "protocol/admin_records.h"
#include "protocol/commands.h"
#include "protocol/wire.h"
#include "server/tests/kyvd_fixture.h"
#include "server/tests/session.h"

namespace {

const uint8_t kPass[16] = {'a', 'd', 'm', 'i', 'n', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '.', '1'};
const uint8_t kNewPass[16] = {'n', 'e', 'w', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '.', '.', '.', '2'};
const uint8_t kKey[16] = {0xD1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

constexpr uint32_t kAdmin = 900;   // the dispatch daemon's kind of account
constexpr uint32_t kUser = 4001;
constexpr uint32_t kReader = 4002;
constexpr uint32_t kGroup = 60;    // a group every user may post to
constexpr int kAdminRights = 1 | 4 | 8 | 16;

std::string Counted(const std::string& body) {
  std::string s;
  kyv_put_u32(s, static_cast<uint32_t>(body.size()));
  return s + body;
}

std::string Words(std::initializer_list<uint32_t> w) {
  std::string s;
  for (uint32_t x : w) kyv_put_u32(s, x);
  return s;
}

class AdminWebTest : public kyvtest::KyvdFixture {
 protected:
  void SetUp() override {
    kyvtest::KyvdFixture::SetUp();
    AddUser(kAdmin, kPass, kAdminRights);
    AddUser(kUser, kPass, 5);
    AddUser(kReader, kPass, 5);
  }

  // Sends C_ADMINMSG; the C_ERROR code, or 0 for C_OK.
  uint32_t Admin(Session* s, const std::string& records) {
    std::vector<kyv_record> recs;
    uint32_t error = 0;
    EXPECT_TRUE(s->Blocks(C_ADMINMSG, Counted(records), &recs, &error));
    return error;
  }

  bool WaitFor(const std::string& sql, const std::string& value, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
      if (Value(sql) == value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

TEST_F(AdminWebTest, RecordsSetPasswordsWithinTheSendersRights) {
  StartServer();
  Session admin;
  ASSERT_TRUE(admin.Login(port_, kAdmin, kPass, kKey));
  EXPECT_EQ(Admin(&admin, kyv_admin_userpasswd(kUser, kNewPass)), 0u);
  // The next login uses the new password; the old one is refused.
  Session with_new, with_old;
  EXPECT_TRUE(with_new.Login(port_, kUser, kNewPass, kKey));
  EXPECT_FALSE(with_old.Login(port_, kUser, kPass, kKey));
  // Rights beyond the sender's are refused with C_ERROR; the records before
  // the failing one are applied.
  std::string records = kyv_admin_userright(kReader, 1) + kyv_admin_userright(kUser, 0x80 | 4);
  EXPECT_EQ(Admin(&admin, records), 3u);
  EXPECT_EQ(Value("SELECT right_ FROM userright WHERE kyvid=4002"), "1");
  EXPECT_EQ(Value("SELECT right_ FROM userright WHERE kyvid=4001"), "5");
  // The applied records are kept as an information message of group 12.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM infomsg WHERE type=12"), "2");
  // An ordinary user may not send administrative records at all.
  Session user;
  ASSERT_TRUE(user.Login(port_, kReader, kPass, kKey));
  EXPECT_EQ(Admin(&user, kyv_admin_userpasswd(kAdmin, kNewPass)), 3u);
}

TEST_F(AdminWebTest, CatalogueMessagesAreStoredAndServed) {
  StartServer("kyvadtypes = " + std::to_string(kGroup) + "\n");
  Session poster, reader;
  ASSERT_TRUE(poster.Login(port_, kUser, kPass, kKey));
  ASSERT_TRUE(reader.Login(port_, kReader, kPass, kKey));
  ASSERT_TRUE(reader.GoOnline());
  // A catalogue message: title word (class 40, format mark 0x0101), one
  // element record: add, table element, body of 16 + name + content.
  std::string name = "\xCF\xF0\xE8\xEC\xE5\xF0";  // cp1251 text
  std::string content = "<a>1</a>";
  std::string rec;
  rec.push_back(1);
  rec.push_back(2);
  uint16_t blen = static_cast<uint16_t>(16 + name.size() + content.size());
  rec.push_back(static_cast<char>(blen & 0xFF));
  rec.push_back(static_cast<char>(blen >> 8));
  rec += Words({77, 2, static_cast<uint32_t>(name.size()), static_cast<uint32_t>(content.size())}) + name + content;
  std::string body = Words({0x28000101u}) + rec + std::string(24, '\0');
  std::vector<kyv_record> recs;
  ASSERT_TRUE(poster.Blocks(C_POSTINFO, Counted(Words({kGroup, 0}) + body), &recs));
  EXPECT_EQ(Value("SELECT el_name FROM elements WHERE el_id=77 AND cat_id=2"), name);
  kyv_confirm c;
  ASSERT_TRUE(reader.Confirmed(C_GETCATALOGUE, Counted(Words({5, 6, 77, 2, 0})), &c));
  EXPECT_EQ(c.w[0], 5u);
  EXPECT_EQ(c.w[2], 77u);
  kyv_record r;
  ASSERT_TRUE(reader.WaitRipm(&r));
  EXPECT_EQ(r.w[3], 10u);
  ASSERT_GE(r.data.size(), 4u);
  EXPECT_EQ(kyv_get_u32(r.data.data()), 0x28000101u);
  EXPECT_NE(r.data.find(name + content), std::string::npos);
}

TEST_F(AdminWebTest, WebRowsGoOutInBatchesAndOldRowsAreArchived) {
  // 150 information messages written by the web side, and one that expired
  // long ago.
  std::string values;
  for (int i = 1; i <= 150; ++i) {
    if (!values.empty()) values += ",";
    values += "(9, " + std::to_string(i) + ", " + std::to_string(kGroup) + ", 4001, 100000000, " +
              std::to_string(1700000000 + i) + ", 'web', 0)";
  }
  Sql("INSERT INTO infomsg (serverid, msgno, type, kyvid, timealive, timerecv, data, flag) VALUES " + values);
  Sql("INSERT INTO infomsg (serverid, msgno, type, kyvid, timealive, timerecv, data, flag) VALUES "
      "(9, 999, 61, 4001, 10, 1000, 'old', 2)");
  StartServer();
  Session reader;
  ASSERT_TRUE(reader.Login(port_, kReader, kPass, kKey));
  ASSERT_TRUE(reader.GoOnline());
  // The first fetch takes the 100 oldest, the next the other 50.
  EXPECT_TRUE(WaitFor("SELECT COUNT(*) FROM infomsg WHERE type=60 AND flag=2", "100", 15));
  EXPECT_EQ(Value("SELECT MAX(msgno) FROM infomsg WHERE type=60 AND flag=2"), "100");
  EXPECT_TRUE(WaitFor("SELECT COUNT(*) FROM infomsg WHERE type=60 AND flag=2", "150", 15));
  // The clean-up moved the expired one to the archive.
  EXPECT_TRUE(WaitFor("SELECT COUNT(*) FROM archive_infomsg WHERE msgno=999", "1", 10));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM infomsg WHERE msgno=999"), "0");
}

}  // namespace
