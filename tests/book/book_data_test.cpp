// The built-in book as shipped: its shape, its order, and that every record can be
// reached from the start position along book moves and names a legal move there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "board/movegen.h"
#include "book/book.h"
#include "book/book_data.h"

namespace pelgo {
namespace {

using bookdata::BookEntry;
using bookdata::kEntries;

// Hash of the start position; the lookup tests check that Position::initial() hashes to this
// value.
constexpr std::uint64_t kStartKey = 0xf8f39964d57bcf8bull;

TEST(BookData, ShapeOrderAndWeights) {
  // These counts are those of the shipped data, so rebuilding the book changes this figure and the
  // shape figures below together.
  ASSERT_EQ(kEntries.size(), 99294u);
  std::map<int, int> keysWithCount;
  int topWeights = 0;
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    const BookEntry& e = kEntries[i];
    // The fourth field is padding and has to stay zero, so each record's raw bytes are fully
    // determined.
    EXPECT_EQ(e.zero, 0u) << i;
    // Weights fall in steps of 25 from 1000 down to a floor of 250, as the builder's weight rule
    // gives them.
    EXPECT_EQ(e.weight % 25, 0) << i;
    EXPECT_GE(e.weight, 250) << i;
    EXPECT_LE(e.weight, 1000) << i;
    topWeights += e.weight == 1000;
    if (i > 0) {
      const BookEntry& p = kEntries[i - 1];
      // Keys must be ascending and move codes ascending within a key; the lookup's search for a
      // key's run depends on this order.
      ASSERT_TRUE(p.key < e.key || (p.key == e.key && p.moveCode < e.moveCode)) << "order broken at " << i;
    }
    // A run ends at the last record or where the next key differs, so each key is counted exactly
    // once, at its last record.
    if (i + 1 == kEntries.size() || kEntries[i + 1].key != e.key) {
      // Run length: a key whose records sit at indices 10..12 with runStart 10 gives 12 + 1 - 10 =
      // 3.
      ++keysWithCount[static_cast<int>(i + 1 - runStart)];
      // Every position's best move carries the full weight.
      std::uint16_t best = 0;
      // The highest weight in the run must be the top weight, so no position lacks a move of full
      // weight.
      for (std::size_t j = runStart; j <= i; ++j) best = std::max(best, kEntries[j].weight);
      EXPECT_EQ(best, 1000) << "key " << std::hex << e.key;
      runStart = i + 1;
    }
  }
  // The shape adds up: 82433 + 3121 + 793 + 2060 = 88407 keys, the figure checked at the end, and
  // 82433 + 2*3121 + 3*793 + 4*2060 = 99294 records.
  EXPECT_EQ(keysWithCount, (std::map<int, int>{{1, 82433}, {2, 3121}, {3, 793}, {4, 2060}}));
  // Each of the 88407 keys has at least one top weight, so 648 records beyond one per key also
  // carry 1000.
  EXPECT_EQ(topWeights, 89055);
}

TEST(BookData, StartPositionRecordsAndTheirBytes) {
  // Finds the first record of the start key by key alone, so the start key's run begins here.
  const BookEntry* first = std::lower_bound(kEntries.begin(), kEntries.end(), kStartKey,
                                            [](const BookEntry& e, std::uint64_t k) { return e.key < k; });
  // Makes sure four records follow before first[0..3] is read.
  ASSERT_LE(first + 4, kEntries.end());
  const std::array<std::pair<std::uint16_t, std::uint16_t>, 4> expected = {
      {{0x0828, 975}, {0x08EB, 925}, {0x09AE, 925}, {0x09EF, 1000}}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(first[i].key, kStartKey);
    EXPECT_EQ(first[i].moveCode, expected[i].first) << i;
    EXPECT_EQ(first[i].weight, expected[i].second) << i;
  }
  // The run has exactly four records: the next record is past the end or has another key.
  EXPECT_TRUE(first + 4 == kEntries.end() || first[4].key != kStartKey);
  const unsigned char bytes[16] = {0x8b, 0xcf, 0x7b, 0xd5, 0x64, 0x99, 0xf3, 0xf8,
                                   0x28, 0x08, 0xcf, 0x03, 0x00, 0x00, 0x00, 0x00};
  // Compares the first start record's raw memory with the sixteen-byte pattern, tying the
  // in-memory record layout to the file's byte layout.
  EXPECT_EQ(std::memcmp(first, bytes, sizeof bytes), 0);
  // The table's start must be aligned for BookEntry, since the test reads it as typed records.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(kEntries.begin()) % alignof(BookEntry), 0u);
}

// Walks the book from the start position along the moves the lookup returns.
TEST(BookData, EveryRecordIsReachedAndNamesALegalMove) {
  std::unordered_map<std::uint64_t, int> recordsOfKey;
  // Number of records for each key, checked against what the lookup returns for that position.
  for (const BookEntry& e : kEntries) ++recordsOfKey[e.key];

  // Breadth-first walk from the start, following only moves the lookup returns.
  std::vector<Position> queue{Position::initial()};
  std::unordered_set<std::uint64_t> seen{queue[0].hash};
  std::size_t reached = 0;
  std::vector<BookMove> moves;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    Position pos = queue[i];
    const auto it = recordsOfKey.find(pos.hash);
    // A position reached but not in the book is a line end: nothing to check and no children.
    if (it == recordsOfKey.end()) continue;
    ++reached;
    // The lookup drops any record without a matching legal move, so a count lower than the record
    // count means a bad record.
    const int n = bookMoves(pos, moves);
    ASSERT_EQ(n, it->second) << "a record names no legal move in " << pos.toFen();
    for (const BookMove& m : moves) {
      Position child = pos;
      child.make(m.move);
      // The seen set keeps a position reached by two move orders from being queued twice.
      if (seen.insert(child.hash).second) queue.push_back(child);
    }
  }
  // A key in the table but never reached along book moves would be a record the engine can never
  // use.
  EXPECT_EQ(reached, recordsOfKey.size()) << "book positions not reachable by book moves";
  EXPECT_EQ(recordsOfKey.size(), 88407u);
}

}  // namespace
}  // namespace pelgo
