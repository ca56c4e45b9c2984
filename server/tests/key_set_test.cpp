// The flat key set against a node-based set of the standard library: the
// same answers for every operation of long random sequences, over keys that
// crowd into few slots (so erasing shifts runs of keys) and the key that
// the table uses to mark free slots.
#include "server/key_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace {

TEST(KeySet, AgreesWithAStandardSetOverRandomOperations) {
  struct Case {
    const char* name;
    std::vector<uint64_t> pool;  // keys the operations draw from
    int ops;
  };
  std::vector<uint64_t> numbers, servers, wide;
  for (uint64_t n = 1; n <= 40; ++n) numbers.push_back((uint64_t{3} << 32) | n);       // one server's numbers
  for (uint64_t s = 1; s <= 6; ++s)
    for (uint64_t n = 1; n <= 300; ++n) servers.push_back((s << 32) | n);           // grows past a few tables
  std::mt19937_64 seed(7);
  for (int i = 0; i < 200; ++i) wide.push_back(seed());
  wide.push_back(~uint64_t{0});  // the free-slot mark as a key
  wide.push_back(0);
  const Case cases[] = {
      {"few keys, dense", numbers, 20000},
      {"many keys, growing and emptied", servers, 60000},
      {"any bits, free-slot mark included", wide, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(11);
    kyv_key_set set;
    std::set<uint64_t> ref;
    for (int op = 0; op < c.ops; ++op) {
      const uint64_t key = c.pool[rng() % c.pool.size()];
      // Inserting more often in the first half fills the table, erasing more
      // often in the second half empties it again.
      const bool filling = op < c.ops / 2;
      switch (rng() % 5) {
        case 0:
        case 1:
          ASSERT_EQ(set.insert(key) ? 1u : 0u, ref.insert(key).second ? 1u : 0u) << "insert " << key;
          if (filling) break;
          [[fallthrough]];
        case 2:
        case 3:
          if (!filling || rng() % 2 == 0) {
            ASSERT_EQ(set.erase(key), ref.erase(key)) << "erase " << key;
          }
          break;
        default:
          ASSERT_EQ(set.count(key), ref.count(key)) << "count " << key;
      }
      ASSERT_EQ(set.size(), ref.size());
      ASSERT_EQ(set.empty(), ref.empty());
    }
    // Every key is found, and iterating gives each key once.
    for (uint64_t k : c.pool) ASSERT_EQ(set.count(k), ref.count(k)) << k;
    std::multiset<uint64_t> seen;
    set.for_each([&](uint64_t k) { seen.insert(k); });
    EXPECT_EQ(std::set<uint64_t>(seen.begin(), seen.end()), ref);
    EXPECT_EQ(seen.size(), ref.size());
    set.clear();
    EXPECT_TRUE(set.empty());
    for (uint64_t k : c.pool) ASSERT_EQ(set.count(k), 0u);
  }
}

}  // namespace
