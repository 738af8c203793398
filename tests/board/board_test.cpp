/*
 * Covers positions, moves and their text form: the empty and initial boards, square lookup,
 * hashing, make and unmake with their counters, promotions, capture sequences, Move equality and
 * packed codes, reading and writing position text, and matching move text. Every test that makes a
 * move also compares the incrementally kept hash with one rebuilt by rehash. It then checks with
 * samePosition that unmake restores every bitboard, the side, both counters and the hash.
 */
#include <gtest/gtest.h>

#include <climits>

#include "board_fixtures.h"

namespace pelgo {
namespace {

using testing::samePosition;
using testing::setUp;

const char* const kStartText = "8/pppppppp/pppppppp/8/8/PPPPPPPP/PPPPPPPP/8 w 0 0";

// Works on a copy so the caller's incrementally updated hash stays available to compare against
// the hash recomputed from the pieces.
Position rehashed(Position p) {
  p.rehash();
  return p;
}

// The first generated move whose text is t; fails the test when there is none.
Move findMove(Position pos, const std::string& t) {
  // Only generated legal moves can be found, so a misspelt or illegal move text fails the test
  // instead of yielding a hand-built move. ADD_FAILURE does not stop the test, so the empty Move
  // is returned and the test carries on.
  MoveList list;
  generateLegalMoves(pos, list);
  for (int i = 0; i < list.count; ++i)
    if (moveToString(list.moves[i]) == t) return list.moves[i];
  ADD_FAILURE() << "no legal move " << t << " in " << pos.toFen();
  return Move{};
}

TEST(Position, DefaultIsEmptyBoardWhiteToMove) {
  const Position p;
  for (Bitboard b : p.bb) EXPECT_EQ(b, 0u);
  EXPECT_EQ(p.side, White);
  EXPECT_EQ(p.hash, rehashed(p).hash);
  // An empty board with White to move hashes to zero; HashDependsOnSide shows the side key then
  // belongs to Black.
  EXPECT_EQ(p.hash, 0u);
}

TEST(Position, InitialSetUp) {
  const Position p = Position::initial();
  // Square 56 is a1, so rank 1 is bits 56..63 and rank 8 bits 0..7. White's bits 40..55 are ranks
  // 3 and 2, Black's bits 8..23 ranks 7 and 6, matching kStartText.
  EXPECT_EQ(p.bb[WhiteMan], 0x00FFFF0000000000ull);
  EXPECT_EQ(p.bb[BlackMan], 0x0000000000FFFF00ull);
  EXPECT_EQ(p.bb[WhiteKing] | p.bb[BlackKing], 0u);
  EXPECT_EQ(p.side, White);
  EXPECT_EQ(p.halfmove, 0);
  EXPECT_EQ(p.noAdvance, 0);
  // Pins the exact start hash, so any change to the Zobrist keys fails here.
  EXPECT_EQ(p.hash, 0xf8f39964d57bcf8bull);
  EXPECT_EQ(p.toFen(), kStartText);
}

TEST(Position, AtReportsKindOrEmpty) {
  const Position p = setUp("a1 Kb1", "c1 Kd1");
  // Files run a..h with increasing square number: a1 is 56, d1 is 59, and a8 is 0.
  EXPECT_EQ(p.at(56), WhiteMan);
  EXPECT_EQ(p.at(57), WhiteKing);
  EXPECT_EQ(p.at(58), BlackMan);
  EXPECT_EQ(p.at(59), BlackKing);
  EXPECT_EQ(p.at(60), Empty);
  EXPECT_EQ(p.at(0), Empty);
}

TEST(Position, HashDependsOnSideButNotCounters) {
  Position a = Position::initial();
  Position b = a;
  b.side = Black;
  b.rehash();
  EXPECT_EQ(a.hash ^ b.hash, Zobrist::instance().sideKey);
  a.halfmove = 7;
  a.noAdvance = 9;
  // The counters have no hash keys: changing halfmove and noAdvance leaves the rebuilt hash equal
  // to the start hash.
  EXPECT_EQ(rehashed(a).hash, Position::initial().hash);
}

// Counters after one move: plies since a capture, and plies since a capture or a
// forward man step (saturating at 255).
TEST(MakeMove, Counters) {
  struct Case {
    const char* fen;
    const char* move;
    int halfmove;
    int noAdvance;
  };
  // In the last case halfmove stays at INT_MAX rather than wrapping, while noAdvance still counts
  // the king move from 0 to 1.
  const Case cases[] = {
      {"8/8/8/8/8/4P3/8/7k w 10 20", "e3-e4", 11, 0},      // forward man step
      {"8/8/8/8/8/4P3/8/7k w 10 20", "e3-f3", 11, 21},     // sideways man step
      {"7K/8/8/8/8/4p3/8/8 b 10 20", "e3-e2", 11, 0},      // black forward is toward rank 1
      {"7K/8/8/8/8/4p3/8/8 b 10 20", "e3-d3", 11, 21},
      {"8/4P3/8/8/8/8/8/7k w 3 4", "e7-e8", 4, 0},         // a promoting step is forward
      {"8/8/8/8/8/4K3/8/7k w 10 20", "e3-e8", 11, 21},     // king moves never reset it
      {"8/8/8/8/8/4K3/8/7k w 10 255", "e3-a3", 11, 255},   // saturates
      {"8/8/8/8/4p3/4P3/8/7k w 10 20", "e3xe5@e4", 0, 0},  // any capture resets both
      {"8/8/8/8/8/8/8/K6k w 2147483647 0", "a1-a2", INT_MAX, 1},
  };
  for (const Case& c : cases) {
    Position p;
    ASSERT_TRUE(p.fromFen(c.fen));
    const Position before = p;
    const Move m = findMove(p, c.move);
    const Undo u = p.make(m);
    EXPECT_EQ(p.halfmove, c.halfmove) << c.fen << " " << c.move;
    EXPECT_EQ(p.noAdvance, c.noAdvance) << c.fen << " " << c.move;
    EXPECT_EQ(p.side, before.side ^ 1);
    EXPECT_EQ(p.hash, rehashed(p).hash) << c.fen << " " << c.move;
    p.unmake(m, u);
    // Unmake must restore the counters as well, including a saturated noAdvance, so the Undo has
    // to carry their old values.
    EXPECT_TRUE(samePosition(p, before)) << c.fen << " " << c.move;
  }
}

TEST(MakeMove, PromotionCreatesKingAndUnmakeRestoresMan) {
  // The man on b6 takes b7 and c8 and ends on d8 (square 3), where it becomes a king; d7 (square
  // 11) is not on its path and stays.
  Position p = setUp("b6", "b7 c8 d7");
  const Position before = p;
  const Move m = findMove(p, "b6xd8@b7,c8");
  EXPECT_EQ(m.promote, 1);
  const Undo u = p.make(m);
  EXPECT_EQ(p.at(3), WhiteKing);
  EXPECT_EQ(p.bb[WhiteMan], 0u);
  EXPECT_EQ(p.bb[BlackMan], bit(11));  // d7 stays
  EXPECT_EQ(p.hash, rehashed(p).hash);
  p.unmake(m, u);
  EXPECT_TRUE(samePosition(p, before));
}

TEST(MakeMove, SequenceEndingOnItsOrigin) {
  // The king takes four men and lands on d4 (square 35), the square it started from, so make must
  // not clear the destination after placing the king.
  Position p = setUp("Kd4", "d6 f7 g5 e4");
  const Position before = p;
  const Move m = findMove(p, "d4xd4@d6,f7,g5,e4");
  const Undo u = p.make(m);
  EXPECT_EQ(p.bb[WhiteKing], bit(35));
  EXPECT_EQ(p.bb[BlackMan], 0u);
  EXPECT_EQ(p.halfmove, 0);
  EXPECT_EQ(p.hash, rehashed(p).hash);
  p.unmake(m, u);
  EXPECT_TRUE(samePosition(p, before));
}

TEST(MakeMove, SixteenCapturesMakeAndUnmake) {
  // Every legal move here takes all 16 men it can reach. The loop steps by 37 to sample the list
  // while still checking capCount, popcount and restoration on each sampled move.
  Position p = setUp("Ka1", "b1 d1 f1 h1 g2 g4 g6 g8 f7 d7 b7 a6 a4 a2 b3 d3 f3 e4 e6 d5 b5");
  p.halfmove = 5;
  p.noAdvance = 6;
  p.rehash();
  const Position before = p;
  MoveList list;
  generateLegalMoves(p, list);
  ASSERT_GT(list.count, 0);
  for (int i = 0; i < list.count; i += 37) {
    const Move& m = list.moves[i];
    ASSERT_EQ(m.capCount, 16);
    const Undo u = p.make(m);
    EXPECT_EQ(__builtin_popcountll(p.bb[BlackMan]), 21 - 16);
    EXPECT_EQ(p.hash, rehashed(p).hash);
    p.unmake(m, u);
    EXPECT_TRUE(samePosition(p, before));
  }
}

TEST(MoveRecord, EqualityAndCode) {
  Move a{};
  a.from = 40;
  a.to = 32;
  EXPECT_TRUE(isEmptyMove(Move{}));
  EXPECT_FALSE(isEmptyMove(a));
  // The code packs from in the low 6 bits and to above it: 40 | (32 << 6) = 2088.
  EXPECT_EQ(moveCode(a), 2088);

  Move c{};
  c.from = 43;
  c.to = 29;
  c.capCount = 2;
  c.capSq[0] = 35;
  c.capSq[1] = 28;
  Move d = c;
  d.promote = 1;
  d.isKing = 1;
  d.capKind[0] = 3;
  d.capSq[5] = 9;  // beyond capCount: not part of the move
  // Equality looks at from, to, capCount and the first capCount capture squares in order; promote,
  // isKing and capKind differ here yet the moves compare equal.
  EXPECT_TRUE(c == d);
  std::swap(d.capSq[0], d.capSq[1]);
  EXPECT_FALSE(c == d);  // same squares taken in another order is another move
  d = c;
  d.capCount = 1;
  EXPECT_FALSE(c == d);

  c.capCount = 16;
  // The capture count takes 4 bits from bit 12, so 16 is stored as 15.
  EXPECT_EQ(moveCode(c) >> 12, 15);
  c.capCount = 15;
  EXPECT_EQ(moveCode(c), 43 | (29 << 6) | (15 << 12));
}

TEST(PositionText, StartRoundTrip) {
  Position p;
  ASSERT_TRUE(p.fromFen(kStartText));
  EXPECT_TRUE(samePosition(p, Position::initial()));
  EXPECT_EQ(p.toFen(), kStartText);
}

TEST(PositionText, WritesAllPieceLettersAndCounters) {
  // White men and kings are P and K, Black's p and k; the board is written from rank 8 down, then
  // side, halfmove and noAdvance.
  Position p = setUp("a8 Kh8", "a1 Kd4", Black);
  p.halfmove = 123;
  p.noAdvance = 255;
  EXPECT_EQ(p.toFen(), "P6K/8/8/8/3k4/8/8/p7 b 123 255");
}

TEST(PositionText, LenientReading) {
  struct Case {
    const char* text;
    const char* written;  // what toFen gives back afterwards
  };
  // Each text is read over the initial position, so the expected output also shows that reading
  // clears the old pieces. Side letters other than b give White, a bare number sticks to the side
  // letter, noAdvance is capped at 255 and an oversized halfmove at INT_MAX.
  const Case cases[] = {
      {"8/8/8/8/8/8/8/8", "8/8/8/8/8/8/8/8 w 0 0"},
      {"", "8/8/8/8/8/8/8/8 w 0 0"},
      {"8/8/8/8/8/8/8/8 B 4 5", "8/8/8/8/8/8/8/8 w 4 5"},
      {"8/8/8/8/8/8/8/8 x 4 5", "8/8/8/8/8/8/8/8 w 4 5"},
      {"8/8/8/8/8/8/8/8 w12 3", "8/8/8/8/8/8/8/8 w 12 3"},
      {"8/8/8/8/8/8/8/8 white 5 5", "8/8/8/8/8/8/8/8 w 0 0"},
      {"8/8/8/8/8/8/8/8 b 1 300", "8/8/8/8/8/8/8/8 b 1 255"},
      {"k7/8/8/8/8/8/8/7K b 17x 5", "k7/8/8/8/8/8/8/7K b 17 0"},
      {"8/8/8/8/8/8/8/8   b   7   9 trailing", "8/8/8/8/8/8/8/8 b 7 9"},
      {"9/8/8/8/8/8/8/8 b", "8/8/8/8/8/8/8/8 b 0 0"},
      {"K/P/k/p", "K7/P7/k7/p7/8/8/8/8 w 0 0"},  // short ranks are not checked
      {"44/8/8/8/8/8/8/8 w 99999999999999999999 1", "8/8/8/8/8/8/8/8 w 2147483647 1"},
  };
  for (const Case& c : cases) {
    Position p = Position::initial();
    ASSERT_TRUE(p.fromFen(c.text)) << c.text;
    EXPECT_EQ(p.toFen(), c.written) << c.text;
    EXPECT_EQ(p.hash, rehashed(p).hash) << c.text;
  }
}

TEST(PositionText, RejectsBadBoardLeavingHashAlone) {
  const char* const bad[] = {
      "9K/8/8/8/8/8/8/8 w 0 0",  // column 9
      "8/8/8/8/8/8/8/8/K w 0 0", // a ninth rank holding a piece
      "PPQ5/8/8/8/8/8/8/8 w 0 0",
      "8/8/8/8/8/8/8/8P w 0 0",  // column 8 on the last rank
      "7/8/8/8/8/8/8/8/9/p",     // row 9
  };
  for (const char* text : bad) {
    Position p = Position::initial();
    const std::uint64_t before = p.hash;
    EXPECT_FALSE(p.fromFen(text)) << text;
    EXPECT_EQ(p.hash, before) << text;
    EXPECT_EQ(p.side, White) << text;
  }
  Position p = Position::initial();
  ASSERT_FALSE(p.fromFen("PPQ5/8/8/8/8/8/8/8 b 3 3"));
  // A rejected text keeps the hash and side, but the bitboards keep what was read before the
  // error: white men on a8 and b8, squares 0 and 1.
  EXPECT_EQ(p.bb[WhiteMan], 0x3u);  // filled as far as it was read
  EXPECT_EQ(p.bb[BlackMan], 0u);
}

TEST(MoveText, Writes) {
  Position start = Position::initial();
  // The first legal move from the start is a3-a4, which pins the generator's move order.
  EXPECT_EQ(testing::legalTexts(start).front(), "a3-a4");
  const Move two = findMove(setUp("d3", "d4 e5 Ka8"), "d3xf5@d4,e5");
  EXPECT_EQ(two.capCount, 2);
}

TEST(MoveText, MatchingQuietMove) {
  const Move m = findMove(setUp("c3", "h8"), "c3-c4");
  struct Case {
    const char* token;
    bool match;
  };
  const Case cases[] = {
      {"c3-c4", true},  {"C3-C4", true},     {"c3xc4", true},   {"c3--c4", true},
      {"c3c4", false},  {"c3-c4@c5", false}, {"c3-c4 ", false}, {"c3-c5", false},
      {"d3-c4", false}, {"", false},         {"c3-c4@", false},
  };
  // Quiet-move tokens ignore case, accept x or one or more dashes between squares, and reject any
  // extra text, including an @ list.
  for (const Case& c : cases) EXPECT_EQ(moveMatchesString(m, c.token), c.match) << c.token;
}

TEST(MoveText, MatchingCapture) {
  const Move m = findMove(setUp("d3", "d4 e5 Ka8"), "d3xf5@d4,e5");
  struct Case {
    const char* token;
    bool match;
  };
  // For captures the @ list may be left out; when present it must name every taken square in
  // capture order, and one trailing comma is allowed.
  const Case cases[] = {
      {"d3xf5", true},           {"d3xf5@d4,e5", true},  {"d3xf5@d4,e5,", true},
      {"d3-f5@D4,E5", true},     {"d3xf5@e5,d4", false}, {"d3xf5@d4", false},
      {"d3xf5@d4,e5,f6", false}, {"d3xf5@", false},      {"d3xf5@d4;e5", false},
      {"d3xf5@d4,,e5", false},   {"d3xf5@d4,e", false},  {"d3xf4@d4,e5", false},
      {"d@d4,e5", false},
  };
  for (const Case& c : cases) EXPECT_EQ(moveMatchesString(m, c.token), c.match) << c.token;
}

}  // namespace
}  // namespace pelgo
