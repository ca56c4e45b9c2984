// The forwarding line for status changes: changes stamped with a place leave
// for the peers in the order of their places (the order of their times),
// whichever connection's job ends first; a place whose job wrote nothing, or
// whose connection went, holds up nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/route.h"
#include "server/server.h"

namespace {

constexpr uint32_t kSelf = 7;

class ForwardingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kyv_conf.selfid = static_cast<int>(kSelf);
    peer_.repl_mark = -1;  // a replication target: records are queued for it
    peer_.uid = 9;
    peer_.outq.reset(new kyv_outqueue);
    kyv_repl_targets.push_back(&peer_);
    kyv_repl_target_count.store(kyv_repl_targets.size());
  }
  void TearDown() override {
    kyv_repl_targets.clear();
    kyv_repl_target_count.store(0);
    kyv_fwd_reset();
  }

  // Stamps one status change of message msgno for connection c, as a job
  // applying a confirmation does.
  static void Change(client_data* c, uint32_t msgno) {
    uint32_t now = 0;
    kyv_status_place(c, &now);
    c->status_entries.push_back({kSelf, msgno, 8, now, kSelf});
  }

  // The message numbers of the status changes queued for the peer, record
  // by record.
  std::vector<std::vector<uint32_t>> Forwarded() {
    std::vector<std::vector<uint32_t>> out;
    for (const std::string& r : peer_.outq->records) {
      EXPECT_GE(r.size(), KYV_RECORD_HEADER);
      if (r.size() < KYV_RECORD_HEADER) continue;
      EXPECT_EQ(kyv_get_u32(r.data() + 12), KYV_REC_STATUS);
      std::vector<uint32_t> numbers;
      for (size_t at = KYV_RECORD_HEADER; at + 20 <= r.size(); at += 20) numbers.push_back(kyv_get_u32(r.data() + at + 4));
      out.push_back(numbers);
    }
    return out;
  }

  client_data peer_;
};

TEST_F(ForwardingTest, StatusChangesLeaveInTheOrderOfTheirPlaces) {
  client_data a, b, idle;
  a.uid = 1001;
  b.uid = 1002;
  idle.uid = 1003;
  Change(&a, 1);
  uint32_t unused = 0;
  kyv_status_place(&idle, &unused);  // a job that will write no change
  Change(&b, 2);
  Change(&b, 3);  // a second application within the same job
  ASSERT_EQ(a.status_places.size(), 1u);
  ASSERT_EQ(b.status_places.size(), 2u);

  // b's job ends first: its changes wait for the places before theirs.
  fill_queue(&b);
  EXPECT_TRUE(Forwarded().empty());
  EXPECT_TRUE(b.status_entries.empty());
  EXPECT_TRUE(b.status_places.empty());
  fill_queue(&a);
  EXPECT_EQ(Forwarded(), (std::vector<std::vector<uint32_t>>{{1}}));
  // The place without changes goes empty; the rest follow in order.
  fill_queue(&idle);
  EXPECT_EQ(Forwarded(), (std::vector<std::vector<uint32_t>>{{1}, {2}, {3}}));

  // Changes collected without a place go behind everything placed before.
  client_data c;
  c.uid = 1004;
  Change(&c, 4);
  c.status_entries.insert(c.status_entries.begin(), {kSelf, 5, 8, 1, kSelf});  // collected before the place
  c.status_places[0].second = 1;
  fill_queue(&c);
  EXPECT_EQ(Forwarded(), (std::vector<std::vector<uint32_t>>{{1}, {2}, {3}, {4}, {5}}));
}

TEST_F(ForwardingTest, APlaceOfAConnectionThatWentHoldsUpNothing) {
  client_data gone, next;
  gone.uid = 1001;
  next.uid = 1002;
  Change(&gone, 1);
  Change(&next, 2);
  fill_queue(&next);
  EXPECT_TRUE(Forwarded().empty());
  kyv_status_places_release(&gone);
  EXPECT_EQ(Forwarded(), (std::vector<std::vector<uint32_t>>{{2}}));
}

TEST_F(ForwardingTest, ManyPlacesDoneOutOfOrderLeaveInOrder) {
  // More places than one block of the line holds, their jobs ending from
  // the last to the second, then the first: nothing leaves before the
  // first, then everything in the order of the places.
  constexpr uint32_t kJobs = 100;
  std::vector<std::unique_ptr<client_data>> jobs;
  for (uint32_t i = 0; i < kJobs; ++i) {
    jobs.push_back(std::make_unique<client_data>());
    jobs.back()->uid = static_cast<int>(2000 + i);
    Change(jobs.back().get(), i + 1);
  }
  for (uint32_t i = kJobs - 1; i >= 1; --i) fill_queue(jobs[i].get());
  EXPECT_TRUE(Forwarded().empty());
  fill_queue(jobs[0].get());
  std::vector<std::vector<uint32_t>> want;
  for (uint32_t i = 0; i < kJobs; ++i) want.push_back({i + 1});
  EXPECT_EQ(Forwarded(), want);

  // The line is empty again: a new place is the only one waited for.
  client_data late;
  late.uid = 3000;
  Change(&late, 500);
  fill_queue(&late);
  EXPECT_EQ(Forwarded().size(), kJobs + 1);
  EXPECT_EQ(Forwarded().back(), (std::vector<uint32_t>{500}));
}

TEST_F(ForwardingTest, WithoutAPeerNoPlaceIsTaken) {
  kyv_repl_targets.clear();
  kyv_repl_target_count.store(0);
  client_data a;
  a.uid = 1001;
  uint32_t now = 0;
  kyv_status_place(&a, &now);
  EXPECT_TRUE(a.status_places.empty());
  EXPECT_GT(now, 0u);
}

}  // namespace
