// The raw probe: file layout, block decoding, the per-thread block cache and damaged
// files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include <zlib.h>

#include "tablebase/orvant_tablebase.h"
#include "tablebase/tb_format.h"
#include "tablebase/tb_index.h"
#include "tb_test_util.h"
#include "tb_writer.h"

// The largest single allocation made while tracking is on, to show that a damaged file
// cannot make a probe allocate what its offsets claim.
namespace {
std::atomic<bool> g_trackAllocations{false};
std::atomic<std::size_t> g_largestAllocation{0};

void* allocate(std::size_t n) {
  if (g_trackAllocations.load(std::memory_order_relaxed)) {
    std::size_t seen = g_largestAllocation.load();
    while (n > seen && !g_largestAllocation.compare_exchange_weak(seen, n)) {
    }
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace pelgo {
namespace {

using tbtest::TempDir;

// Side A without men, so every ordinal names a position.
constexpr const char* kWdlKey = "7-1105-0-5";  // 191632 ordinals, 24 blocks
constexpr const char* kMtwKey = "5-1103-0-3";  // 204960 ordinals, 101 blocks

Position positionAt(const char* key, std::uint64_t ordinal) {
  Position p;
  EXPECT_TRUE(tb::unmapPosition(tbtest::fileOf(key), ordinal, p)) << key << " " << ordinal;
  return p;
}

void putLe(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint8_t wdlPattern(std::uint64_t o) { return static_cast<std::uint8_t>((o / 7 + o / 8200) % 3); }

std::uint8_t mtwPattern(std::uint64_t o) {
  static const std::uint8_t kValues[] = {0, 1, 2, 3, 4, 5, 17, 40, 255};
  return kValues[(o + o / 2048) % 9];
}

std::vector<std::uint8_t> patternValues(const char* key, std::uint8_t (*pattern)(std::uint64_t)) {
  std::vector<std::uint8_t> v(tb::fileSize(tbtest::fileOf(key)));
  for (std::uint64_t o = 0; o < v.size(); ++o) v[o] = pattern(o);
  return v;
}

bool probe(const std::string& dir, const Position& p, TablebaseHit& hit) {
  hit = TablebaseHit{};
  return probeOrvantTablebaseRaw(dir, p, hit);
}

TEST(TablebaseFiles, RawProbeReadsBothKinds) {
  TempDir dir;
  ASSERT_TRUE(tbgen::writeBytes(dir.file(kWdlKey), tbgen::buildTablebaseFile(patternValues(kWdlKey, wdlPattern), true)));
  ASSERT_TRUE(tbgen::writeBytes(dir.file(kMtwKey), tbgen::buildTablebaseFile(patternValues(kMtwKey, mtwPattern), false)));

  const std::uint64_t wdlSize = tb::fileSize(tbtest::fileOf(kWdlKey));
  const std::uint64_t mtwSize = tb::fileSize(tbtest::fileOf(kMtwKey));
  std::vector<std::uint64_t> ordinals = {0, 1, 8191, 8192, 8193, 2047, 2048, 16383, 16384, wdlSize - 1};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 300; ++i) ordinals.push_back(rng() % wdlSize);

  for (std::uint64_t o : ordinals) {
    const Position p = positionAt(kWdlKey, o);
    TablebaseHit hit;
    ASSERT_TRUE(probe(dir.str(), p, hit)) << o;
    const int v = wdlPattern(o);
    EXPECT_EQ(hit.value, v) << o;
    EXPECT_EQ(hit.result, v == 0 ? 0 : v == 1 ? -1 : 1) << o;
    EXPECT_FALSE(hit.hasDistance);
    EXPECT_EQ(hit.pieces, 7);
    EXPECT_EQ(hit.ordinal, o);
    EXPECT_EQ(hit.file, kWdlKey);
    // The same position seen from the other side of the board.
    TablebaseHit turned;
    ASSERT_TRUE(probe(dir.str(), tbtest::mirrored(p), turned)) << o;
    EXPECT_EQ(turned.value, hit.value);
  }

  ordinals = {0, 1, 2047, 2048, 2049, 4095, 4096, mtwSize - 1};
  for (int i = 0; i < 300; ++i) ordinals.push_back(rng() % mtwSize);
  for (std::uint64_t o : ordinals) {
    const Position p = positionAt(kMtwKey, o);
    TablebaseHit hit;
    const int v = mtwPattern(o);
    if (v == tb::kNoEntry) {
      hit.file = "untouched";
      EXPECT_FALSE(probeOrvantTablebaseRaw(dir.str(), p, hit)) << o;
      EXPECT_EQ(hit.file, "untouched");
      continue;
    }
    ASSERT_TRUE(probe(dir.str(), p, hit)) << o;
    EXPECT_EQ(hit.value, v) << o;
    EXPECT_EQ(hit.result, v == 0 ? 0 : (v & 1) ? -1 : 1) << o;
    EXPECT_TRUE(hit.hasDistance);
    EXPECT_EQ(hit.pieces, 5);
    EXPECT_EQ(hit.ordinal, o);
    EXPECT_EQ(hit.file, kMtwKey);
  }

  // Unindexable positions and missing files are misses.
  TablebaseHit hit;
  EXPECT_FALSE(probe(dir.str(), tbtest::fen("7k/8/8/8/8/8/8/P6K w 0 0"), hit));
  EXPECT_FALSE(probe(dir.str(), tbtest::fen("7k/8/8/8/8/8/8/6K1 w 0 0"), hit));
  EXPECT_FALSE(probe(dir.str() + "/nowhere", positionAt(kMtwKey, 0), hit));
}

TEST(TablebaseFiles, SeparatorIsAddedOnlyWhenMissing) {
  TempDir dir;
  const auto bytes = tbgen::buildSparseFile(tb::fileSize(tbtest::fileOf(kWdlKey)), 2, {}, true);
  // A root ending in a backslash is used as written: on this system the backslash is
  // part of the directory name.
  ASSERT_TRUE(tbgen::writeBytes(dir.str() + "/tables/WDL/" + kWdlKey, bytes));
  ASSERT_TRUE(tbgen::writeBytes(dir.str() + "/tables\\WDL/" + kWdlKey, bytes));
  ASSERT_TRUE(tbgen::writeBytes(dir.str() + "/tables//WDL/" + kWdlKey, bytes));
  const Position p = positionAt(kWdlKey, 5);
  for (const std::string& root : {dir.str() + "/tables", dir.str() + "/tables/", dir.str() + "/tables\\"}) {
    TablebaseHit hit;
    EXPECT_TRUE(probe(root, p, hit)) << root;
    EXPECT_EQ(hit.result, 1) << root;
  }
  std::filesystem::remove_all(dir.str() + "/tables");
  TablebaseHit hit;
  EXPECT_TRUE(probe(dir.str() + "/tables\\", p, hit));
}

TEST(TablebaseFiles, WdlBlockDecoding) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> values;  // empty: a bad block
  };
  const std::vector<std::uint8_t> fiveDraws(5, 0), sixDraws(6, 0);
  const Case cases[] = {
      {{0x24}, {0, 1, 2, 0}},                       // single symbols, lowest bits first
      {{0x03}, fiveDraws},                          // escape, class 0, digit 0, value 0
      {{0x13}, sixDraws},                           // digit 1
      {{0xC3}, {}},                                 // value digit 3
      {{0x07}, {}},                                 // class 1 runs out of input
      {{0x03, 0x00}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},  // trailing zero digits are draws
      {{0x03, 0x0C}, {}},                           // a bad run after good values spoils all
      {{}, {}},                                     // nothing decoded
      // escape, class 2, digits 1 2 3 (25 + 16 + 8 + 3 = 52), value 2, then two zero
      // digits left in the last byte
      {{0x9B, 0x0B}, [] {
         std::vector<std::uint8_t> v(52, 2);
         v.push_back(0);
         v.push_back(0);
         return v;
       }()},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out(tb::kWdlBlockValues, 9);
    const std::size_t n = tb::decodeWdlBlock(c.bytes.data(), c.bytes.size(), out.data());
    ASSERT_EQ(n, c.values.size()) << ::testing::PrintToString(c.bytes);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], c.values[i]) << i;
  }

  // Two longest runs (4184 each) clip to exactly one block; the rest is dropped.
  std::vector<std::uint8_t> longRuns;
  int used = 4;
  auto put = [&](unsigned d) {
    if (used == 4) {
      longRuns.push_back(0);
      used = 0;
    }
    longRuns.back() |= static_cast<std::uint8_t>(d << (2 * used++));
  };
  for (int r = 0; r < 3; ++r) {
    for (int i = 0; i < 8; ++i) put(3);  // escape, class 3, six digits 3
    put(r == 0 ? 1 : 2);
  }
  std::vector<std::uint8_t> out(tb::kWdlBlockValues);
  ASSERT_EQ(tb::decodeWdlBlock(longRuns.data(), longRuns.size(), out.data()), tb::kWdlBlockValues);
  EXPECT_EQ(out[4183], 1);
  EXPECT_EQ(out[4184], 2);
  EXPECT_EQ(out[8191], 2);
}

TEST(TablebaseFiles, WdlEncoderRoundTrips) {
  std::mt19937_64 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<std::uint8_t> values;
    const std::size_t size = trial == 0 ? tb::kWdlBlockValues : 1 + rng() % tb::kWdlBlockValues;
    while (values.size() < size) {
      // Runs of every class, and runs longer than the longest code.
      static const std::size_t kLengths[] = {1, 2, 4, 5, 8, 9, 24, 25, 88, 89, 4184, 4185, 8192};
      const std::size_t len = std::min(kLengths[rng() % 13], size - values.size());
      values.insert(values.end(), len, static_cast<std::uint8_t>(rng() % 3));
    }
    const auto bytes = tbgen::encodeWdlBlock(values.data(), values.size());
    std::vector<std::uint8_t> out(tb::kWdlBlockValues);
    const std::size_t n = tb::decodeWdlBlock(bytes.data(), bytes.size(), out.data());
    // Unused digits of the last byte decode as up to three extra draws.
    ASSERT_GE(n, values.size());
    ASSERT_LE(n, std::min<std::size_t>(values.size() + 3, tb::kWdlBlockValues));
    for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(out[i], values[i]) << trial << " " << i;
  }
}

TEST(TablebaseFiles, CacheKeepsBlocksPerPathAndThread) {
  TempDir a, b;
  const std::uint64_t size = tb::fileSize(tbtest::fileOf(kWdlKey));
  ASSERT_TRUE(tbgen::writeBytes(a.file(kWdlKey), tbgen::buildSparseFile(size, 2, {}, true)));
  ASSERT_TRUE(tbgen::writeBytes(b.file(kWdlKey), tbgen::buildSparseFile(size, 1, {}, true)));
  const Position inBlock0 = positionAt(kWdlKey, 100), inBlock1 = positionAt(kWdlKey, 8192 + 100);

  // The same key under two roots: each answers from its own file.
  TablebaseHit hit;
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(probe(a.str(), inBlock0, hit));
    EXPECT_EQ(hit.result, 1);
    ASSERT_TRUE(probe(b.str(), inBlock0, hit));
    EXPECT_EQ(hit.result, -1);
  }

  // With the file gone, the cached block still answers, an uncached one does not. The
  // cache is direct-mapped, so the two roots may share a slot: read a's block last.
  ASSERT_TRUE(probe(a.str(), inBlock0, hit));
  std::filesystem::remove(a.file(kWdlKey));
  EXPECT_TRUE(probe(a.str(), inBlock0, hit));
  EXPECT_FALSE(probe(a.str(), inBlock1, hit));

  // Another thread has its own cache, so it misses where this thread hits.
  bool otherThread = true;
  std::thread([&] {
    TablebaseHit h;
    otherThread = probe(a.str(), inBlock0, h);
  }).join();
  EXPECT_FALSE(otherThread);
  EXPECT_TRUE(probe(a.str(), inBlock0, hit));
}

TEST(TablebaseFiles, PlaceBeyondAShortBlockMissesAndKeepsTheCachedBlock) {
  TempDir dir;
  // The file holds fewer values than the key has ordinals: block 1 ends after 100.
  std::vector<std::uint8_t> values(8192 + 100, 2);
  ASSERT_TRUE(tbgen::writeBytes(dir.file(kWdlKey), tbgen::buildTablebaseFile(values, true)));
  TablebaseHit hit;
  ASSERT_TRUE(probe(dir.str(), positionAt(kWdlKey, 8192 + 5), hit));
  EXPECT_FALSE(probe(dir.str(), positionAt(kWdlKey, 8192 + 500), hit));
  EXPECT_FALSE(probe(dir.str(), positionAt(kWdlKey, 3 * 8192), hit));  // no such block
  std::filesystem::remove(dir.file(kWdlKey));
  EXPECT_TRUE(probe(dir.str(), positionAt(kWdlKey, 8192 + 5), hit));
}

// A valid MTW file of three blocks (values 2 everywhere) to damage.
struct SmallMtwFile {
  static constexpr const char* kKey = kMtwKey;
  std::vector<std::uint8_t> bytes;
  std::uint64_t indexBytes;
  SmallMtwFile() {
    std::vector<std::uint8_t> values(2 * 2048 + 1000, 2);
    bytes = tbgen::buildTablebaseFile(values, false);
    indexBytes = 12;
  }
  std::size_t entry(int block) const { return 16 + 4 * block; }
  std::size_t dataStart() const { return 16 + indexBytes; }
  std::uint32_t blockStart(int block) const {
    return bytes[entry(block)] | bytes[entry(block) + 1] << 8 | bytes[entry(block) + 2] << 16 |
           static_cast<std::uint32_t>(bytes[entry(block) + 3]) << 24;
  }
};

TEST(TablebaseFiles, DamagedFilesMissWithoutLargeAllocations) {
  const std::uint64_t kMax = ~std::uint64_t(0);
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    std::vector<int> missingBlocks;  // blocks 0..2 that must miss; the others still answer
  };
  const SmallMtwFile base;
  auto zlibOf = [](std::size_t n) {
    Bytes plain(n, 2);
    return tbgen::encodeMtwBlock(plain.data(), plain.size());
  };
  const std::vector<Case> cases = {
      {"empty file", [](Bytes& b) { b.clear(); }, {0, 1, 2}},
      {"half a header", [](Bytes& b) { b.resize(8); }, {0, 1, 2}},
      {"header only", [](Bytes& b) { b.resize(16); }, {0, 1, 2}},
      {"offsets cut", [](Bytes& b) { b.resize(22); }, {0, 1, 2}},
      {"last block cut", [](Bytes& b) { b.pop_back(); }, {2}},
      {"index bytes zero", [](Bytes& b) { putLe(b, 0, 0, 8); }, {0, 1, 2}},
      {"index bytes not a multiple of four", [](Bytes& b) { putLe(b, 0, 6, 8); }, {0, 1, 2}},
      {"sizes overflow", [](Bytes& b) { putLe(b, 0, 12, 8); putLe(b, 8, kMax - 27, 8); }, {0, 1, 2}},
      {"index bytes overflow", [](Bytes& b) { putLe(b, 0, kMax - 15, 8); }, {0, 1, 2}},
      {"huge index table", [](Bytes& b) { putLe(b, 0, std::uint64_t(1) << 60, 8); }, {0, 1, 2}},
      {"offset table of one block", [](Bytes& b) { putLe(b, 0, 4, 8); }, {0, 1, 2}},
      // Block 0 then runs on past its zlib stream, whose end inflation stops at.
      {"start after end", [&](Bytes& b) { putLe(b, base.entry(1), base.blockStart(2) + 1, 4); }, {1}},
      {"end beyond data", [&](Bytes& b) { putLe(b, base.entry(1), 0xFFFFFF00u, 4); }, {0, 1}},
      {"empty block", [&](Bytes& b) { putLe(b, base.entry(1), base.blockStart(2), 4); }, {1}},
      {"data bytes of 4 GiB", [](Bytes& b) { putLe(b, 8, std::uint64_t(1) << 32, 8); }, {2}},
      {"data bytes beyond the file", [](Bytes& b) { putLe(b, 8, 0xF0000000u, 8); }, {2}},
      {"block claiming gigabytes", [&](Bytes& b) {
         putLe(b, base.entry(1), 0xF0000000u, 4);
         putLe(b, base.entry(2), 0xF0000000u, 4);
         putLe(b, 8, 0xF0000010u, 8);
       }, {0, 1, 2}},
      {"bad zlib stream", [&](Bytes& b) { b[base.dataStart() + 2] ^= 0xFF; b[base.dataStart() + 3] ^= 0x5A; }, {0}},
      {"zlib stream inflating past a block", [&](Bytes& b) {
         const Bytes big = zlibOf(4096), rest(b.begin() + base.dataStart() + base.blockStart(1), b.end());
         b.resize(base.dataStart());
         b.insert(b.end(), big.begin(), big.end());
         b.insert(b.end(), rest.begin(), rest.end());
         putLe(b, base.entry(1), big.size(), 4);
         putLe(b, base.entry(2), big.size() + base.blockStart(2) - base.blockStart(1), 4);
         putLe(b, 8, b.size() - base.dataStart(), 8);
       }, {0}},
  };

  TempDir dir;
  const std::string path = dir.file(SmallMtwFile::kKey);
  ASSERT_TRUE(tbgen::writeBytes(path, base.bytes));
  for (int block = 0; block < 3; ++block) {
    TablebaseHit hit;
    ASSERT_TRUE(probe(dir.str(), positionAt(kMtwKey, block * 2048 + 7), hit)) << block;
  }

  for (const Case& c : cases) {
    // A fresh directory per case: the blocks of the good file stay in this thread's
    // cache under the old path.
    TempDir d;
    Bytes bytes = base.bytes;
    c.damage(bytes);
    ASSERT_TRUE(tbgen::writeBytes(d.file(SmallMtwFile::kKey), bytes));
    for (int block = 0; block < 3; ++block) {
      const bool missing = std::find(c.missingBlocks.begin(), c.missingBlocks.end(), block) != c.missingBlocks.end();
      for (int attempt = 0; attempt < 2; ++attempt) {
        TablebaseHit hit;
        hit.file = "untouched";
        g_largestAllocation = 0;
        g_trackAllocations = true;
        const bool found = probeOrvantTablebaseRaw(d.str(), positionAt(kMtwKey, block * 2048 + 7), hit);
        g_trackAllocations = false;
        EXPECT_EQ(found, !missing) << c.what << ", block " << block;
        if (!found) {
          EXPECT_EQ(hit.file, "untouched") << c.what;
        }
        EXPECT_LT(g_largestAllocation.load(), std::size_t(64) << 10) << c.what;
      }
    }
  }
}

// A sparse file whose offsets name a block of nearly 4 GiB that really is in the file:
// the WDL decoder stops long before the block's end; an MTW block that long is damaged.
TEST(TablebaseFiles, BlockOfGigabytesIsNotReadWhole) {
  constexpr std::uint64_t kHuge = 0xF0000000u;
  for (const bool wdl : {true, false}) {
    TempDir dir;
    const char* key = wdl ? kWdlKey : kMtwKey;
    std::vector<std::uint8_t> bytes(16 + 8, 0);
    putLe(bytes, 0, 8, 8);          // two blocks
    putLe(bytes, 8, kHuge + 16, 8);
    putLe(bytes, 16, 0, 4);
    putLe(bytes, 20, kHuge, 4);
    const std::string path = dir.file(key);
    ASSERT_TRUE(tbgen::writeBytes(path, bytes));
    std::error_code ec;
    std::filesystem::resize_file(path, 16 + 8 + kHuge + 16, ec);
    if (ec) GTEST_SKIP() << "no sparse files here: " << ec.message();

    TablebaseHit hit;
    g_largestAllocation = 0;
    g_trackAllocations = true;
    const bool found = probeOrvantTablebaseRaw(dir.str(), positionAt(key, 3), hit);
    g_trackAllocations = false;
    EXPECT_LT(g_largestAllocation.load(), std::size_t(64) << 10);
    EXPECT_EQ(found, wdl);  // zero bytes decode as draws
    if (wdl) {
      EXPECT_EQ(hit.result, 0);
    }
  }
}

}  // namespace
}  // namespace pelgo
