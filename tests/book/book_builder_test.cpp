// The book builder end to end with a stand-in scorer: the shape it is asked for, weights
// that follow the score gaps, replayable records, the same book on any number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "board/movegen.h"
#include "book/book_table.h"
#include "book_builder.h"

namespace pelgo {
namespace {

using namespace bookbuild;

// A fixed pseudo-random score per position and move, 0..spread: ties and near ties come
// up often, and some moves fall too far behind to be kept.
int standInScore(const Position& pos, const Move& m, int spread) {
  std::uint64_t x = pos.hash ^ (std::uint64_t(moveCode(m)) * 0x9E3779B97F4A7C15ull) ^ m.capSq[0];
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  return static_cast<int>(x % static_cast<std::uint64_t>(spread + 1));
}

Scorer standInScorer(int spread) {
  return [spread](const Position& root, int maxMoves, int maxGap, std::vector<ScoredMove>& out) {
    out.clear();
    Position pos = root;
    MoveList legal;
    generateLegalMoves(pos, legal);
    for (int i = 0; i < legal.count; ++i) out.push_back(ScoredMove{legal.moves[i], standInScore(root, legal.moves[i], spread)});
    std::stable_sort(out.begin(), out.end(), [](const ScoredMove& a, const ScoredMove& b) { return a.score > b.score; });
    std::size_t keep = 0;
    while (keep < out.size() && keep < static_cast<std::size_t>(maxMoves) && out[0].score - out[keep].score <= maxGap)
      ++keep;
    out.resize(keep);
  };
}

BuildOptions smallBookOptions() {
  BuildOptions o;
  o.shape.positionsWith = {0, 300, 14, 6, 9};
  o.shape.extraTopWeights = 5;
  o.gapPerStep = 2;
  o.startRecords = {{0x0828, 975}, {0x08EB, 925}, {0x09AE, 925}, {0x09EF, 1000}};
  o.chunk = 7;  // several chunks, some cut by the shape
  return o;
}

bool buildWith(const BuildOptions& o, int threads, int spread, BuildResult& result, std::string& error) {
  std::vector<Scorer> scorers(threads, standInScorer(spread));
  return buildBook(Position::initial(), o, scorers, result, error);
}

std::vector<bookdata::BookEntry> asTable(const std::vector<BookRecord>& records) {
  std::vector<bookdata::BookEntry> t;
  for (const BookRecord& r : records) t.push_back({r.key, r.moveCode, r.weight, 0});
  return t;
}

TEST(BookBuilder, WeightFallsByOneStepPerGapAndStopsAtTheFloor) {
  const std::vector<std::array<int, 3>> cases = {
      // gap, gap per step, weight
      {0, 1, 1000}, {1, 1, 975}, {30, 1, 250}, {31, 1, 0}, {0, 2, 1000}, {1, 2, 1000},
      {2, 2, 975},  {61, 2, 250}, {62, 2, 0},  {-5, 2, 1000}, {7, 3, 950}};
  for (const auto& [gap, step, weight] : cases) EXPECT_EQ(weightForGap(gap, step), weight) << gap << "/" << step;
}

TEST(BookBuilder, SmallBookMeetsItsShapeAndReplaysFromTheStart) {
  const BuildOptions o = smallBookOptions();
  BuildResult result;
  std::string error;
  ASSERT_TRUE(buildWith(o, 3, 40, result, error)) << error;

  const std::vector<bookdata::BookEntry> table = asTable(result.records);
  std::map<int, int> keysWith;
  std::unordered_map<std::uint64_t, int> recordsOfKey;
  int tops = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i > 0) {
      ASSERT_TRUE(table[i - 1].key < table[i].key ||
                  (table[i - 1].key == table[i].key && table[i - 1].moveCode < table[i].moveCode));
    }
    EXPECT_EQ(table[i].weight % kWeightStep, 0);
    EXPECT_GE(table[i].weight, kMinWeight);
    EXPECT_LE(table[i].weight, kTopWeight);
    tops += table[i].weight == kTopWeight;
    ++recordsOfKey[table[i].key];
  }
  for (const auto& [key, n] : recordsOfKey) ++keysWith[n];
  EXPECT_EQ(keysWith, (std::map<int, int>{{1, 300}, {2, 14}, {3, 6}, {4, 9}}));
  EXPECT_EQ(tops, 329 + 5);

  // Replay with the engine's own lookup: every key is reached and each of its records
  // names a legal move; searched positions keep their best moves with weights that follow
  // the score gaps.
  Position start = Position::initial();
  std::vector<BookMove> moves;
  ASSERT_EQ(bookMoves(table, start, moves), 4);
  EXPECT_EQ(moveToString(moves[0].move), "h3-h4");
  EXPECT_EQ(moves[1].weight, 975u);

  std::vector<Position> queue{start};
  std::unordered_set<std::uint64_t> seen{start.hash};
  std::size_t reached = 0;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    Position pos = queue[i];
    const auto it = recordsOfKey.find(pos.hash);
    if (it == recordsOfKey.end()) continue;
    ++reached;
    ASSERT_EQ(bookMoves(table, pos, moves), it->second) << pos.toFen() << " ply? " << i;
    if (i > 0) {
      MoveList legal;
      generateLegalMoves(pos, legal);
      int best = -1;
      for (int m = 0; m < legal.count; ++m) best = std::max(best, standInScore(pos, legal.moves[m], 40));
      int lowestKept = best;
      for (const BookMove& b : moves) {
        const int s = standInScore(pos, b.move, 40);
        EXPECT_EQ(static_cast<int>(b.weight), weightForGap(best - s, o.gapPerStep)) << pos.toFen();
        lowestKept = std::min(lowestKept, s);
      }
      // No move left out scores better than one kept.
      for (int m = 0; m < legal.count; ++m) {
        const bool kept = std::any_of(moves.begin(), moves.end(), [&](const BookMove& b) { return sameMove(b.move, legal.moves[m]); });
        if (!kept) {
          EXPECT_LE(standInScore(pos, legal.moves[m], 40), lowestKept) << pos.toFen();
        }
      }
    }
    for (const BookMove& b : moves) {
      Position child = pos;
      child.make(b.move);
      if (seen.insert(child.hash).second) queue.push_back(child);
    }
  }
  EXPECT_EQ(reached, recordsOfKey.size());
  // The positions reached but not in the book are exactly the line ends reported.
  EXPECT_EQ(queue.size() - reached, result.leaves.size());
}

TEST(BookBuilder, LinesEndWherePositionsLeaveTheLevelBand) {
  // One position in ten scores 400 for the side to move. One scorer: it runs on the
  // builder's own thread, so it may note what it saw.
  std::unordered_set<std::uint64_t> lopsided;
  Scorer base = standInScorer(40);
  std::vector<Scorer> scorers{[&](const Position& root, int maxMoves, int maxGap, std::vector<ScoredMove>& out) {
    base(root, maxMoves, maxGap, out);
    if (root.hash % 10 != 0) return;
    for (ScoredMove& m : out) m.score += 400;
    Position p = root;
    MoveList legal;
    generateLegalMoves(p, legal);
    if (legal.count > 1) lopsided.insert(root.hash);  // a forced move is not judged
  }};
  BuildOptions o = smallBookOptions();
  o.maxAbsScore = 100;
  BuildResult result;
  std::string error;
  ASSERT_TRUE(buildBook(Position::initial(), o, scorers, result, error)) << error;
  EXPECT_GT(lopsided.size(), 10u);
  for (const BookRecord& r : result.records) EXPECT_EQ(lopsided.count(r.key), 0u) << std::hex << r.key;
  std::size_t endedThere = 0;
  for (const Position& leaf : result.leaves) endedThere += lopsided.count(leaf.hash);
  EXPECT_EQ(endedThere, lopsided.size());
}

TEST(BookBuilder, SameBookOnAnyNumberOfThreads) {
  const BuildOptions o = smallBookOptions();
  BuildResult one, four;
  std::string error;
  ASSERT_TRUE(buildWith(o, 1, 40, one, error)) << error;
  ASSERT_TRUE(buildWith(o, 4, 40, four, error)) << error;
  ASSERT_EQ(one.records.size(), four.records.size());
  for (std::size_t i = 0; i < one.records.size(); ++i) {
    EXPECT_EQ(one.records[i].key, four.records[i].key) << i;
    EXPECT_EQ(one.records[i].moveCode, four.records[i].moveCode) << i;
    EXPECT_EQ(one.records[i].weight, four.records[i].weight) << i;
  }
  EXPECT_EQ(one.keysAtPly, four.keysAtPly);
}

TEST(BookBuilder, ShapeThatTheScoresCannotGiveIsRefused) {
  BuildOptions o = smallBookOptions();
  // Scores 0..1000 leave hardly any second move within 60 of the best.
  o.shape.positionsWith = {0, 50, 40, 0, 1};
  BuildResult result;
  std::string error;
  std::vector<Scorer> scorers{[](const Position& root, int, int, std::vector<ScoredMove>& out) {
    out.clear();
    Position pos = root;
    MoveList legal;
    generateLegalMoves(pos, legal);
    for (int i = 0; i < legal.count; ++i) out.push_back(ScoredMove{legal.moves[i], -1000 * i});
  }};
  EXPECT_FALSE(buildBook(Position::initial(), o, scorers, result, error));
  EXPECT_NE(error.find("shape not met"), std::string::npos) << error;

  o.startRecords = {{0x0820, 1000}};  // a8-a7 is no move of the start position
  EXPECT_FALSE(buildBook(Position::initial(), o, scorers, result, error));
}

TEST(BookBuilder, MoveSharingACodeWithAnEarlierCaptureIsNotBooked) {
  // Two king captures g6xg1 that differ in one captured man: the lookup plays the first
  // in generation order for the shared code, so the book must continue from that one even
  // when the scorer prefers the other.
  Position start;
  ASSERT_TRUE(start.fromFen("8/3P4/3p2K1/p7/3p4/3p4/6p1/8 w 0 0"));
  MoveList legal;
  generateLegalMoves(start, legal);
  ASSERT_EQ(legal.count, 2);
  ASSERT_EQ(moveCode(legal.moves[0]), moveCode(legal.moves[1]));
  const Move second = legal.moves[1];
  std::vector<Scorer> scorers{[second](const Position& root, int, int, std::vector<ScoredMove>& out) {
    out.clear();
    Position pos = root;
    MoveList l;
    generateLegalMoves(pos, l);
    for (int i = 0; i < l.count; ++i) out.push_back(ScoredMove{l.moves[i], sameMove(l.moves[i], second) ? 50 : 0});
    std::stable_sort(out.begin(), out.end(), [](const ScoredMove& a, const ScoredMove& b) { return a.score > b.score; });
  }};
  BuildOptions o;
  o.shape.positionsWith = {0, 2, 0, 0, 0};
  BuildResult result;
  std::string error;
  ASSERT_TRUE(buildBook(start, o, scorers, result, error)) << error;
  Position afterFirst = start;
  afterFirst.make(legal.moves[0]);
  ASSERT_EQ(result.records.size(), 2u);
  EXPECT_TRUE(std::any_of(result.records.begin(), result.records.end(),
                          [&](const BookRecord& r) { return r.key == afterFirst.hash; }));
}

TEST(BookBuilder, FileHoldsLittleEndianSixteenByteRecords) {
  const std::vector<BookRecord> records = {{0xf8f39964d57bcf8bull, 0x0828, 975}, {0x0102030405060708ull, 0xBEEF, 250}};
  const std::string path = ::testing::TempDir() + "book_builder_test.bin";
  ASSERT_TRUE(writeBookFile(path, records));
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 16),
            (std::vector<unsigned char>{0x8b, 0xcf, 0x7b, 0xd5, 0x64, 0x99, 0xf3, 0xf8, 0x28, 0x08, 0xcf, 0x03, 0, 0, 0, 0}));
  std::vector<BookRecord> back;
  ASSERT_TRUE(readBookFile(path, back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].key, records[1].key);
  EXPECT_EQ(back[1].moveCode, 0xBEEF);
  EXPECT_EQ(back[1].weight, 250);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace pelgo
