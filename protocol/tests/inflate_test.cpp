#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "protocol/tests/test_util.h"
#include "protocol/wire.h"

// Allocation watch: while armed, the largest single request and the sum of
// all requests through operator new are recorded, so a test can show that
// inflating a bomb never asks for more than the cap.
namespace {
std::atomic<bool> g_watch{false};
std::atomic<size_t> g_largest{0};
std::atomic<size_t> g_total{0};

void* watched_alloc(size_t n) {
  if (g_watch.load(std::memory_order_relaxed)) {
    size_t cur = g_largest.load();
    while (n > cur && !g_largest.compare_exchange_weak(cur, n)) {
    }
    g_total += n;
  }
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(size_t n) { return watched_alloc(n); }
void* operator new[](size_t n) { return watched_alloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

// A zlib stream of n zero bytes, built without holding the n bytes.
std::string zero_stream(size_t n) {
  z_stream zs{};
  EXPECT_EQ(deflateInit(&zs, Z_DEFAULT_COMPRESSION), Z_OK);
  static const unsigned char zeros[65536] = {};
  std::string out;
  unsigned char buf[65536];
  size_t left = n;
  int flush = Z_NO_FLUSH;
  do {
    const size_t take = left < sizeof zeros ? left : sizeof zeros;
    zs.next_in = const_cast<unsigned char*>(zeros);
    zs.avail_in = static_cast<uInt>(take);
    left -= take;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = buf;
      zs.avail_out = sizeof buf;
      deflate(&zs, flush);
      out.append(reinterpret_cast<char*>(buf), sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&zs);
  return out;
}

// Data that inflates to more than 8 and 64 times its size needs the third
// and the fourth buffer; both come out whole.
TEST(Inflate, GrowsBy8UntilItFits) {
  struct Row {
    const char* name;
    size_t zeros;
    size_t min_ratio, max_ratio;  // inflated / compressed
  };
  const Row rows[] = {
      {"fits the first buffer", 0, 0, 8},
      {"needs the third buffer (64x..512x)", 4096, 65, 512},
      {"needs the fourth buffer (512x..4096x)", 65536, 513, 4096},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string data = r.zeros ? std::string(r.zeros, '\0') : kyv_test_bytes(5000);
    std::string packed;
    ASSERT_EQ(kyv_deflate(data.data(), data.size(), packed), 0);
    const size_t ratio = data.size() / packed.size();
    ASSERT_GE(ratio, r.min_ratio);
    ASSERT_LE(ratio, r.max_ratio);
    std::string out = "old";
    ASSERT_EQ(kyv_inflate(packed.data(), packed.size(), KYV_MAX_BODY, out), 0);
    EXPECT_EQ(out, data);
  }
}

TEST(Inflate, CapIsInclusive) {
  const size_t cap = 100000;
  const std::string at = zero_stream(cap);
  const std::string past = zero_stream(cap + 1);
  std::string out;
  ASSERT_EQ(kyv_inflate(at.data(), at.size(), cap, out), 0);
  EXPECT_EQ(out.size(), cap);
  out = "unchanged";
  EXPECT_EQ(kyv_inflate(past.data(), past.size(), cap, out), -20);
  EXPECT_EQ(out, "unchanged");
}

// 64 MB of zeros in about 64 KB: refused, and no buffer beyond the cap is
// ever asked for.
TEST(Inflate, BombStopsAtCap) {
  const std::string bomb = zero_stream(size_t{64} << 20);
  ASSERT_LT(bomb.size(), 100000u);
  std::string out;
  g_largest = 0;
  g_total = 0;
  g_watch = true;
  const int rc = kyv_inflate(bomb.data(), bomb.size(), KYV_MAX_BODY, out);
  g_watch = false;
  EXPECT_EQ(rc, -20);
  EXPECT_TRUE(out.empty());
  EXPECT_LE(g_largest.load(), size_t{KYV_MAX_BODY} + 64);
  EXPECT_LE(g_total.load(), size_t{KYV_MAX_BODY} * 2);
}

TEST(Inflate, CorruptAndTruncatedStreams) {
  const std::string data = kyv_test_bytes(3000) + std::string(3000, 'a');
  std::string packed;
  ASSERT_EQ(kyv_deflate(data.data(), data.size(), packed), 0);
  std::string bad_header = packed;
  bad_header[0] = 0x00;
  std::string bad_checksum = packed;
  bad_checksum.back() ^= 0x01;
  struct Row {
    const char* name;
    std::string in;
  };
  const Row rows[] = {
      {"empty", ""},
      {"bad header", bad_header},
      {"bad checksum", bad_checksum},
      {"truncated by one", packed.substr(0, packed.size() - 1)},
      {"truncated to half", packed.substr(0, packed.size() / 2)},
      {"header only", packed.substr(0, 2)},
      {"not zlib at all", "plain text that is not a zlib stream"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string out = "unchanged";
    EXPECT_EQ(kyv_inflate(r.in.data(), r.in.size(), KYV_MAX_BODY, out), -20);
    EXPECT_EQ(out, "unchanged");
  }
}

}  // namespace
