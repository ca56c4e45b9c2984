// Task read marks sent to the real kyvd on a private MariaDB: the user's own
// marks go out in one read-mark record addressed to himself, the server keeps
// it, and the marks sent are in step afterwards while one that cannot travel
// stays pending.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "IPM/tasks/ReadingSynchro.h"
#include "IPM/tasks/TaskReadRecord.h"
#include "SDK/ADOSimpleBridge.h"
#include "catalogue/MsgsIDStorage.h"
#include "session/OnlineClient.h"
#include "session/tests/e2e_fixture.h"

namespace {

const uint8_t kPass[16] = {'s', 'e', 'c', 'r', 'e', 't', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '!'};
const uint8_t kKey[16] = {0xA1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr uint32_t kUser = 1001;
constexpr int kUserRights = 1 | 4;

std::string Hex(const std::string& bytes)
{
  std::string out;
  char b[3];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02X", c);
    out += b;
  }
  return out;
}

class ReadMarksE2ETest : public kyvsession::TSessionE2EFixture {
 protected:
  void SetUp() override
  {
    kyvtest::KyvdFixture::SetUp();
    AddUser(kUser, kPass, kUserRights);
    StartServer();
    char tmpl[] = "/tmp/kyv-taskread-e2e-XXXXXX";
    folder_ = mkdtemp(tmpl);
    db_ = std::make_unique<TADOSimpleBridge>(folder_ + "/task.dat");
    db_->ScriptResource = "SQL_TASK";
    ASSERT_TRUE(db_->Connect()) << db_->LastError();
    ids_.SetBridge(db_.get());
  }
  void TearDown() override
  {
    sessions_.clear();
    ids_.SetBridge(nullptr);
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    kyvtest::KyvdFixture::TearDown();
  }
  int Status(int s, int n)
  {
    TBridgeSelect q(db_.get());
    q.Open("SELECT TRI_STATUS FROM TASK_READ_I WHERE TRI_SERID=? AND TRI_NUMID=?", {s, n});
    return q.Eof() ? -2 : q.FieldAsInteger(0);
  }

  std::string folder_;
  std::unique_ptr<TADOSimpleBridge> db_;
  TMsgsIDStorage ids_;
};

TEST_F(ReadMarksE2ETest, OwnMarksGoToTheServerInOneRecord)
{
  TOnlineClient* s = AddSession(kUser, kPass, kKey);
  s->SetStatusText("OnLine");
  ASSERT_TRUE(PumpEventsUntil([&] { return s->IsOnline(); }, 30000)) << Log();

  TReadingSynchro r;
  r.SetBridge(db_.get());
  r.SetUserId(static_cast<int>(kUser));
  r.SetOnlineClient(s);
  r.SetMsgsIDStorage(&ids_);
  r.Load();
  r.MarkRead(1, 10, 1700000000);
  r.MarkRead(2, 11, 1700000050);
  r.MarkRead(300, 5, 1700000100);  // a server id beyond one byte cannot travel
  ASSERT_EQ(r.PendingCount(), 3);
  r.Flush();
  ASSERT_TRUE(PumpEventsUntil([&] { return r.PendingCount() == 1; }, 30000)) << Log();

  // The server holds one record from the user to himself with the two marks.
  const auto rows = Rows("SELECT kyvid, id, HEX(data), msgno FROM ipm WHERE type=" + std::to_string(kTaskReadTypeCode));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "1001");
  EXPECT_EQ(rows[0][1], "1001");
  EXPECT_EQ(rows[0][2], Hex(BuildReadMarkRecord({{1, 10, 1700000000}, {2, 11, 1700000050}}, nullptr)));
  // Here: the marks sent are in step, the third still waits, and the next
  // fetch of read marks starts after the record just sent.
  EXPECT_EQ(Status(1, 10), 0);
  EXPECT_EQ(Status(2, 11), 0);
  EXPECT_EQ(Status(300, 5), 1);
  EXPECT_EQ(r.KnownCount(), 2);
  EXPECT_TRUE(r.IsRead(1, 10, 1700000000));
  std::string packed;
  ASSERT_EQ(ids_.ReadLastIDs(static_cast<int>(kTaskReadTypeCode), packed), 1);
  ASSERT_EQ(packed.size(), 8u);
  uint32_t number = 0;
  for (int i = 7; i >= 4; --i) number = (number << 8) | static_cast<uint8_t>(packed[static_cast<size_t>(i)]);
  EXPECT_EQ(std::to_string(number), rows[0][3]);
  r.SetBridge(nullptr);
}

}  // namespace
