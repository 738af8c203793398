// Book lookup on small hand-made tables and on the start position of the built-in one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "book/book.h"
#include "book/book_table.h"

namespace pelgo {
namespace {

using bookdata::BookEntry;

// On a bad FEN this records a failure but still returns the position, so the test goes on.
Position fromFen(const std::string& fen) {
  Position p;
  EXPECT_TRUE(p.fromFen(fen)) << fen;
  return p;
}

// Finds the legal move whose text matches; the position is taken by reference only because move
// generation takes a mutable one.
Move legalMove(Position& pos, const std::string& text) {
  MoveList legal;
  generateLegalMoves(pos, legal);
  for (int i = 0; i < legal.count; ++i)
    if (moveToString(legal.moves[i]) == text) return legal.moves[i];
  // An unknown text records a failure and returns an empty move, so later checks fail visibly
  // rather than crash.
  ADD_FAILURE() << "no legal move " << text;
  return Move{};
}

std::vector<BookEntry> sortedTable(std::vector<BookEntry> t) {
  // Sorts by key, then by move code, the order the shipped table keeps and the lookup's key search
  // depends on.
  std::sort(t.begin(), t.end(), [](const BookEntry& a, const BookEntry& b) {
    return a.key != b.key ? a.key < b.key : a.moveCode < b.moveCode;
  });
  return t;
}

// Returns the listed moves as text and also checks that the returned count equals the number of
// moves written to out.
std::vector<std::string> listed(Position& pos, BookTable table, std::vector<std::uint32_t>* weights = nullptr) {
  std::vector<BookMove> out;
  const int n = bookMoves(table, pos, out);
  EXPECT_EQ(n, static_cast<int>(out.size()));
  std::vector<std::string> texts;
  for (const BookMove& b : out) {
    texts.push_back(moveToString(b.move));
    if (weights) weights->push_back(b.weight);
  }
  return texts;
}

TEST(BookLookup, StartPositionListsByWeightAndKeepsCodeOrderOnTies) {
  Position start = Position::initial();
  EXPECT_EQ(start.hash, 0xf8f39964d57bcf8bull);
  // This and the calls below without a table argument use the built-in book.
  EXPECT_EQ(bookMoveCount(start), 4);
  std::vector<BookMove> out{BookMove{Move{}, 7}};  // stale content is dropped
  ASSERT_EQ(bookMoves(start, out), 4);
  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"h3-h4", 1000}, {"a3-a4", 975}, {"d3-d4", 925}, {"g3-g4", 925}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(moveToString(out[i].move), expected[i].first) << i;
    EXPECT_EQ(out[i].weight, expected[i].second) << i;
  }
  // The lookup must leave the position unchanged.
  EXPECT_EQ(start.toFen(), Position::initial().toFen());
}

// Picking walks the records in table order, not weight order: a3-a4 975, d3-d4 925, g3-g4 925,
// h3-h4 1000 give ranges 0..974, 975..1899, 1900..2824 and 2825..3824.
TEST(BookLookup, StartPositionPickFollowsTheWeightThresholds) {
  // The total is 3825; rnd is taken modulo it, also at the top of the 64-bit range
  // (2^64 - 1 mod 3825 = 2040).
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "a3-a4"},    {974, "a3-a4"},  {975, "d3-d4"},  {1899, "d3-d4"},          {1900, "g3-g4"},
      {2824, "g3-g4"}, {2825, "h3-h4"}, {3824, "h3-h4"}, {3825, "a3-a4"},          {~0ull, "g3-g4"},
      {3825ull * 1000 + 2000, "g3-g4"}};
  for (const auto& [rnd, text] : cases) {
    Position start = Position::initial();
    Move out{};
    ASSERT_TRUE(probeBook(start, rnd, out)) << rnd;
    EXPECT_EQ(moveToString(out), text) << rnd;
  }
}

TEST(BookLookup, PositionOutsideTheBookHasNothingAndLeavesOutAlone) {
  // Two moves lead to a position the built-in book does not hold.
  Position pos = Position::initial();
  pos.make(legalMove(pos, "b3-b4"));
  pos.make(legalMove(pos, "g6-g5"));
  EXPECT_EQ(bookMoveCount(pos), 0);
  // out starts with a stale entry to show the lookup clears it even when it finds nothing.
  std::vector<BookMove> out{BookMove{Move{}, 1}};
  EXPECT_EQ(bookMoves(pos, out), 0);
  EXPECT_TRUE(out.empty());
  Move kept = legalMove(pos, "c3-c4");
  const Move before = kept;
  // With no book move the probe returns false and leaves the caller's move untouched.
  EXPECT_FALSE(probeBook(pos, 12345, kept));
  EXPECT_TRUE(sameMove(kept, before));
}

TEST(BookLookup, SideToMoveIsPartOfTheKeyButTheCountersAreNot) {
  Position start = Position::initial();
  const std::vector<BookEntry> table = {{start.hash, moveCode(legalMove(start, "e3-e4")), 500, 0}};

  Position black = Position::initial();
  // Rehashing after the side change is what puts the side to move into the key.
  black.side = Black;
  black.rehash();
  EXPECT_NE(black.hash, start.hash);
  // A record stored under the white-to-move key is not found for black to move.
  EXPECT_EQ(bookMoveCount(table, black), 0);
  EXPECT_EQ(bookMoveCount(black), 0);

  Position counted = Position::initial();
  counted.halfmove = 37;
  counted.noAdvance = 12;
  // The counters are changed without rehashing, and the key still matches the start key.
  EXPECT_EQ(counted.hash, start.hash);
  EXPECT_EQ(listed(counted, table), std::vector<std::string>{"e3-e4"});
  // The built-in book still lists its four start moves for the changed counters.
  EXPECT_EQ(bookMoveCount(counted), 4);
}

TEST(BookLookup, RecordsWithoutALegalMoveAreSkippedEverywhere) {
  Position start = Position::initial();
  const std::uint16_t a34 = moveCode(legalMove(start, "a3-a4"));
  const std::uint16_t c34 = moveCode(legalMove(start, "c3-c4"));
  const std::uint16_t bogus = 0x0820;  // a8-a7: no white man stands on a8
  const std::uint64_t otherKey = start.hash ^ 1;
  // sortedTable puts the records in key-then-code order, so the otherKey record sits next to the
  // start key's run.
  const std::vector<BookEntry> table = sortedTable({
      {start.hash, a34, 100, 0},
      {start.hash, bogus, 500, 0},
      {start.hash, c34, 0, 0},
      {otherKey, a34, 1000, 0},  // a neighbouring key must not leak into the run
  });
  // Three start records exist, but the one with no legal move is dropped, leaving a3-a4 and the
  // zero-weight c3-c4.
  EXPECT_EQ(bookMoveCount(table, start), 2);
  std::vector<std::uint32_t> weights;
  EXPECT_EQ(listed(start, table, &weights), (std::vector<std::string>{"a3-a4", "c3-c4"}));
  // A zero weight is still counted and listed; it only never wins a draw.
  EXPECT_EQ(weights, (std::vector<std::uint32_t>{100, 0}));
  // The total is 100: every draw lands on a3-a4, never on the stale record.
  for (std::uint64_t rnd : {0ull, 99ull, 100ull, 550ull, 599ull, 12345678ull}) {
    Move out{};
    // Each rnd is taken modulo the total of 100, and a3-a4 covers 0..99.
    ASSERT_TRUE(probeBook(table, start, rnd, out));
    EXPECT_EQ(moveToString(out), "a3-a4") << rnd;
  }
}

TEST(BookLookup, ZeroTotalWeightPicksNothing) {
  Position start = Position::initial();
  const std::vector<BookEntry> table = sortedTable({
      {start.hash, moveCode(legalMove(start, "a3-a4")), 0, 0},
      {start.hash, moveCode(legalMove(start, "b3-b4")), 0, 0},
  });
  EXPECT_EQ(bookMoveCount(table, start), 2);
  Move out{};
  // Two records of weight zero give a total of zero, so there is nothing to draw: the probe fails
  // and out stays empty.
  EXPECT_FALSE(probeBook(table, start, 5, out));
  EXPECT_TRUE(isEmptyMove(out));
}

TEST(BookLookup, SharedCodeStandsForTheFirstCaptureInGenerationOrder) {
  // The king on g6 has two four-piece captures to g1 that differ only in the third man.
  Position pos = fromFen("8/3P4/3p2K1/p7/3p4/3p4/6p1/8 w 0 0");
  MoveList legal;
  generateLegalMoves(pos, legal);
  ASSERT_EQ(legal.count, 2);
  ASSERT_EQ(moveCode(legal.moves[0]), moveCode(legal.moves[1]));
  ASSERT_FALSE(sameMove(legal.moves[0], legal.moves[1]));
  // The record holds only the code, which both captures share.
  const std::vector<BookEntry> table = {{pos.hash, moveCode(legal.moves[0]), 700, 0}};
  std::vector<BookMove> out;
  ASSERT_EQ(bookMoves(table, pos, out), 1);
  EXPECT_TRUE(sameMove(out[0].move, legal.moves[0]));
  // The listed move carries the first capture's captured squares, not just the shared code.
  EXPECT_EQ(std::vector<std::uint8_t>(out[0].move.capSq, out[0].move.capSq + 4),
            std::vector<std::uint8_t>(legal.moves[0].capSq, legal.moves[0].capSq + 4));
  Move picked{};
  ASSERT_TRUE(probeBook(table, pos, 699, picked));
  EXPECT_TRUE(sameMove(picked, legal.moves[0]));
  // The picked move carries the first capture's captured pieces too.
  EXPECT_EQ(picked.capKind[0], legal.moves[0].capKind[0]);
  // The FEN is unchanged after listing and picking, so the lookup's move generation left the
  // position as it was.
  EXPECT_EQ(pos.toFen(), "8/3P4/3p2K1/p7/3p4/3p4/6p1/8 w 0 0");
}

TEST(BookLookup, PickDrawsFromTheFirstEightMatchesButCountAndListTakeAll) {
  Position start = Position::initial();
  start.make(legalMove(start, "a3-a4"));
  start.make(legalMove(start, "h6-h5"));
  MoveList legal;
  generateLegalMoves(start, legal);
  // At least nine legal moves are needed for a record beyond the first eight.
  ASSERT_GE(legal.count, 9);
  std::vector<BookEntry> table;
  for (int i = 0; i < legal.count; ++i) table.push_back({start.hash, moveCode(legal.moves[i]), 10, 0});
  table = sortedTable(table);
  // Counting and listing take every matching record, with no cap at eight.
  EXPECT_EQ(bookMoveCount(table, start), legal.count);
  EXPECT_EQ(static_cast<int>(listed(start, table).size()), legal.count);
  // Eight records of weight 10: the total is 80 and the last of the eight covers 70..79.
  Position p = start;
  std::vector<BookMove> all;
  // A copy of the position is used for the listing.
  bookMoves(table, p, all);  // equal weights: table order
  Move out{};
  // Eight draws of weight 10: rnd 79 is in the last range, 70..79, the eighth record.
  ASSERT_TRUE(probeBook(table, start, 79, out));
  EXPECT_TRUE(sameMove(out, all[7].move));
  // rnd 80 reduces to 0 modulo the total of 80 and lands on the first record, so the ninth record
  // is never drawn.
  ASSERT_TRUE(probeBook(table, start, 80, out));
  EXPECT_TRUE(sameMove(out, all[0].move));
}

}  // namespace
}  // namespace pelgo
