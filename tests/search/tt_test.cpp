#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "search/tt.h"
#include "support/tt_cells.h"

namespace pelgo {
namespace {

using testing::bucketKey;
using testing::everyCellZero;
using testing::fillEveryBucket;

int cellOf(const TT& tt, std::uint64_t key) {
  const std::uint64_t base = (key & tt.bucketMask) * 4;
  for (int i = 0; i < 4; ++i) {
    const auto& c = tt.cells[base + i];
    const std::uint64_t w0 = c.word0.load();
    const std::uint64_t w1 = c.word1.load();
    if ((w0 ^ w1) == key && ((w1 >> 32) & 0xFF) != 0) return i;
  }
  return -1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

TEST(TT, SizesToLargestPowerOfTwoBucketCount) {
  struct Case {
    std::uint64_t mb;
    std::uint64_t buckets;
  };
  for (const Case c : {Case{0, 16384}, Case{1, 16384}, Case{3, 32768}, Case{64, 1048576}, Case{192, 2097152}}) {
    TT tt;
    tt.resize(c.mb);
    EXPECT_EQ(tt.bucketCount(), c.buckets) << c.mb;
    EXPECT_EQ(tt.cellCount, 4 * c.buckets);
    EXPECT_EQ(tt.bucketMask, c.buckets - 1);
    EXPECT_EQ(tt.generation, 0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(tt.cells.get()) % 64, 0u);
  }
}

TEST(TT, StoresAndReadsBackEveryField) {
  TT tt;
  tt.resize(1);
  tt.generation = 9;
  tt.store(0x123456789abcdef0ull, -3, -29990, TTFlag::Upper, 0xF123);
  TTEntry e{};
  ASSERT_TRUE(tt.probe(0x123456789abcdef0ull, e));
  EXPECT_EQ(e.key, 0x123456789abcdef0ull);
  EXPECT_EQ(e.score, -29990);
  EXPECT_EQ(e.depth, -3);
  EXPECT_EQ(e.flag, TTFlag::Upper);
  EXPECT_EQ(e.generation, 9);
  EXPECT_EQ(e.move, 0xF123);
  EXPECT_FALSE(tt.probe(0x123456789abcdef1ull, e));
}

TEST(TT, ReplacesShallowestCurrentEntryFirstAmongEquals) {
  TT tt;
  tt.resize(1);
  tt.generation = 3;
  const int depths[4] = {5, 3, 3, 9};
  for (int i = 0; i < 4; ++i) tt.store(bucketKey(tt, 77, i + 1), depths[i], 0, TTFlag::Exact, 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(cellOf(tt, bucketKey(tt, 77, i + 1)), i);
  tt.store(bucketKey(tt, 77, 9), 4, 0, TTFlag::Lower, 0);
  EXPECT_EQ(cellOf(tt, bucketKey(tt, 77, 9)), 1);
  TTEntry e;
  EXPECT_FALSE(tt.probe(bucketKey(tt, 77, 2), e));
  EXPECT_TRUE(tt.probe(bucketKey(tt, 77, 3), e));
}

TEST(TT, OlderGenerationsAndEmptyCellsGoFirst) {
  TT tt;
  tt.resize(1);
  tt.generation = 6;
  tt.store(bucketKey(tt, 5, 1), 20, 0, TTFlag::Exact, 0);
  tt.generation = 7;
  tt.store(bucketKey(tt, 5, 2), 1, 0, TTFlag::Exact, 0);
  ASSERT_EQ(cellOf(tt, bucketKey(tt, 5, 1)), 0);
  ASSERT_EQ(cellOf(tt, bucketKey(tt, 5, 2)), 1);
  // Values -236, 1, -256, -256: the first empty cell takes it.
  tt.store(bucketKey(tt, 5, 3), 4, 0, TTFlag::Exact, 0);
  EXPECT_EQ(cellOf(tt, bucketKey(tt, 5, 3)), 2);
}

TEST(TT, EmptyCellsAreNotOldWhileGenerationIsZero) {
  TT tt;
  tt.resize(1);
  // Generation 0: empty cells count as current entries of depth 0, so a depth-0 entry in
  // the first cell is the victim (earliest of equal values) while the others are empty.
  tt.store(bucketKey(tt, 8, 1), 0, 0, TTFlag::Exact, 0);
  tt.store(bucketKey(tt, 8, 2), 0, 0, TTFlag::Exact, 0);
  EXPECT_EQ(cellOf(tt, bucketKey(tt, 8, 1)), -1);
  EXPECT_EQ(cellOf(tt, bucketKey(tt, 8, 2)), 0);
  // A deeper entry is kept: the next goes to the first empty cell.
  tt.store(bucketKey(tt, 9, 1), 2, 0, TTFlag::Exact, 0);
  tt.store(bucketKey(tt, 9, 2), 0, 0, TTFlag::Exact, 0);
  EXPECT_EQ(cellOf(tt, bucketKey(tt, 9, 1)), 0);
  EXPECT_EQ(cellOf(tt, bucketKey(tt, 9, 2)), 1);
}

TEST(TT, SameKeyReplacementRule) {
  struct Case {
    int depth;
    TTFlag flag;
    bool newGeneration;
    bool overwrites;
  };
  const Case cases[] = {
      {8, TTFlag::Lower, false, true},   {7, TTFlag::Lower, false, false}, {7, TTFlag::Upper, false, false},
      {7, TTFlag::Exact, false, true},   {1, TTFlag::Upper, true, true},   {12, TTFlag::Upper, false, true},
  };
  for (const Case& c : cases) {
    TT tt;
    tt.resize(1);
    tt.generation = 4;
    const std::uint64_t key = 0xabcdef0012345678ull;
    tt.store(key, 10, 111, TTFlag::Exact, 5);
    if (c.newGeneration) ++tt.generation;
    tt.store(key, c.depth, 222, c.flag, 6);
    TTEntry e;
    ASSERT_TRUE(tt.probe(key, e));
    EXPECT_EQ(e.score, c.overwrites ? 222 : 111) << c.depth << " " << int(c.flag);
    EXPECT_EQ(cellOf(tt, key), 0);  // never a second copy of the same key
  }
}

TEST(TT, KeyZeroNeverMatchesAnEmptyCell) {
  TT tt;
  tt.resize(1);
  TTEntry e;
  EXPECT_FALSE(tt.probe(0, e));
  tt.store(0, 2, 5, TTFlag::Exact, 0);
  EXPECT_TRUE(tt.probe(0, e));
}

TEST(TT, ClearEmptiesAndResetsGeneration) {
  TT tt;
  tt.resize(1);
  tt.generation = 200;
  for (std::uint64_t k = 1; k < 1000; ++k) tt.store(k * 0x9E3779B97F4A7C15ull, 3, 1, TTFlag::Exact, 0);
  tt.clear();
  EXPECT_EQ(tt.generation, 0);
  EXPECT_EQ(tt.bucketCount(), 16384u);
  TTEntry e;
  for (std::uint64_t k = 1; k < 1000; ++k) EXPECT_FALSE(tt.probe(k * 0x9E3779B97F4A7C15ull, e));
}

TEST(TT, TornCellIsAMissForBothKeys) {
  TT tt;
  tt.resize(1);
  const std::uint64_t oldKey = bucketKey(tt, 3, 1);
  const std::uint64_t newKey = bucketKey(tt, 3, 2);
  tt.store(oldKey, 4, 10, TTFlag::Exact, 0);
  auto& cell = tt.cells[3 * 4];
  const std::uint64_t newData = packTTData(20, 6, TTFlag::Exact, 0, 0);
  // Only word 1 of the new write landed.
  cell.word1.store(newData);
  TTEntry e;
  EXPECT_FALSE(tt.probe(oldKey, e));
  EXPECT_FALSE(tt.probe(newKey, e));
  // Only word 0 of the new write landed.
  const std::uint64_t oldData = packTTData(10, 4, TTFlag::Exact, 0, 0);
  cell.word0.store(oldKey ^ oldData);
  cell.word1.store(oldData);
  ASSERT_TRUE(tt.probe(oldKey, e));
  cell.word0.store(newKey ^ newData);
  EXPECT_FALSE(tt.probe(oldKey, e));
  EXPECT_FALSE(tt.probe(newKey, e));
}

// 1 MiB tables are plain pages; from 2 MiB on they are huge-page aligned and cleared by
// giving the pages back. Both kinds must read empty when fresh and after a clear.
TEST(TT, FreshAndClearedTablesReadEmptyInEveryCell) {
  for (const std::uint64_t mb : {1, 2, 16}) {
    TT tt;
    tt.resize(mb);
    ASSERT_TRUE(tt.hasArray()) << mb;
    EXPECT_TRUE(everyCellZero(tt)) << mb;
    tt.generation = 4;
    const std::uint64_t last = fillEveryBucket(tt);
    TTEntry e;
    ASSERT_TRUE(tt.probe(last, e));
    const TT::Cell* before = tt.cells.get();
    tt.clear();
    EXPECT_EQ(tt.cells.get(), before) << "a clear keeps the array where it is";
    EXPECT_TRUE(everyCellZero(tt)) << mb;
    EXPECT_FALSE(tt.probe(last, e));
    EXPECT_EQ(tt.generation, 0);
    // The cleared table takes entries again, and a second clear empties them too.
    tt.store(last, 3, 9, TTFlag::Lower, 0);
    ASSERT_TRUE(tt.probe(last, e));
    EXPECT_EQ(e.score, 9);
    tt.clear();
    EXPECT_FALSE(tt.probe(last, e));
  }
}

TEST(TT, RepeatedResizesGiveEmptyWorkingTables) {
  TT tt;
  for (const std::uint64_t mb : {4, 1, 16, 2, 16}) {
    tt.resize(mb);
    ASSERT_EQ(tt.bucketCount() * kTTBucketBytes, mb << 20) << mb;
    EXPECT_TRUE(everyCellZero(tt)) << mb;
    const std::uint64_t last = fillEveryBucket(tt);
    TTEntry e;
    ASSERT_TRUE(tt.probe(last, e)) << mb;
    EXPECT_EQ(e.move, 0x1234);
  }
}

// A size the system refuses is halved until it can be had. The child process caps its
// own address space so that the refusal is real, and exits 0 when the table it got is
// smaller than the cap, not tiny, empty and working.
[[noreturn]] void resizeUnderAddressCap() {
  constexpr std::uint64_t kCapBytes = std::uint64_t(1) << 30;
  const rlimit cap{kCapBytes, kCapBytes};
  setrlimit(RLIMIT_AS, &cap);
  TT tt;
  tt.resize(4096);
  const std::uint64_t bytes = tt.bucketCount() * kTTBucketBytes;
  bool ok = tt.hasArray() && bytes < kCapBytes && bytes >= (std::uint64_t(64) << 20) && everyCellZero(tt);
  tt.store(0xDEADBEEF, 4, 11, TTFlag::Exact, 0);
  TTEntry e;
  ok = ok && tt.probe(0xDEADBEEF, e) && e.score == 11;
  std::_Exit(ok ? 0 : 1);
}

TEST(TT, SizeTheSystemRefusesShrinksToOneThatWorks) {
  if (kUnderSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
  EXPECT_EXIT(resizeUnderAddressCap(), ::testing::ExitedWithCode(0), "");
}

TEST(TT, ResizeDropsContents) {
  TT tt;
  tt.resize(1);
  tt.generation = 3;
  tt.store(42, 1, 1, TTFlag::Exact, 0);
  tt.resize(2);
  TTEntry e;
  EXPECT_FALSE(tt.probe(42, e));
  EXPECT_EQ(tt.generation, 0);
  EXPECT_EQ(tt.bucketCount(), 32768u);
}

// Lanes write and read the same buckets at once: a hit must never carry another key's
// data. Each key's score and move are derived from the key itself.
TEST(TT, ConcurrentWritersNeverProduceWrongHits) {
  TT tt;
  tt.resize(1);
  tt.bucketMask = 15;  // crowd every write into 16 buckets
  std::atomic<int> wrong{0};
  std::atomic<int> hits{0};
  auto worker = [&](std::uint64_t seed) {
    std::uint64_t x = seed;
    for (int i = 0; i < 200000; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      const std::uint64_t key = x | 1;
      const int score = int(key >> 50);
      tt.store(key, int(key >> 60), score, TTFlag::Exact, std::uint16_t(key >> 20));
      TTEntry e;
      const std::uint64_t other = (x >> 7) | 1;
      if (tt.probe(key, e)) {
        hits.fetch_add(1, std::memory_order_relaxed);
        if (e.score != score || e.move != std::uint16_t(key >> 20)) wrong.fetch_add(1);
      }
      if (tt.probe(other, e) && (e.score != int(other >> 50) || e.move != std::uint16_t(other >> 20)))
        wrong.fetch_add(1);
    }
  };
  std::vector<std::thread> threads;
  for (std::uint64_t t = 0; t < 4; ++t) threads.emplace_back(worker, 1000 + t);
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(hits.load(), 0);
}

}  // namespace
}  // namespace pelgo
