/*
 * Checks the engine's move generator against hand-built positions whose full expected move lists,
 * flags and perft counts are written out. setUp takes the white pieces, the black pieces and an
 * optional side to move, with K marking a king; fen parses a full position. Moves are compared as
 * text: from, then '-' for a step or 'x' for a capture, then the landing square, and after '@' the
 * captured squares in jump order. Every test copies its position first and then checks that
 * generation left the copy unchanged.
 */
#include <gtest/gtest.h>

#include "board_fixtures.h"
#include "naive_rules.h"

namespace pelgo {
namespace {

using testing::legalTexts;
using testing::samePosition;
using testing::setUp;
using testing::texts;
using Texts = std::vector<std::string>;

// A parse failure is recorded as a non-fatal failure naming the text, and whatever was parsed is
// still returned, so the remaining cases keep running.
Position fen(const char* text) {
  Position p;
  EXPECT_TRUE(p.fromFen(text)) << text;
  return p;
}

// Capture positions with their complete expected list, in generation order.
struct CaptureCase {
  const char* name;
  Position pos;
  // The complete legal list in generation order; the test fails on any extra, missing or reordered
  // move.
  Texts moves;
};

// Each case is checked four ways: the capture generator's list, the full legal list (the same
// list, because a capture is compulsory), hasAnyCapture, and that the position is untouched.
TEST(Captures, ExactListsInGenerationOrder) {
  // In the circular case the mover is off the board, so a path can land back on d4. The reverse
  // loop ending over d6 toward rank 1 would also land on d4 with the same from, to and captured
  // set, so it is dropped, which is why d4 is missing from its landings d5, d3, d2, d1.
  const CaptureCase cases[] = {
      {"man never captures backward", setUp("d4", "d3 c4"), {"d4xb4@c4"}},
      {"black man: forward, toward h, toward a", setUp("d4 e5 c5", "d5", Black),
       {"d5xd3@d4", "d5xf5@e5", "d5xb5@c5"}},
      {"two captures beat one", setUp("a2 e2", "a3 e3 e5"), {"e2xe6@e3,e5"}},
      {"man goes on as a man after reaching its last row", setUp("b6", "b7 c8 d7"), {"b6xd8@b7,c8"}},
      {"black man goes on along rank 1", setUp("g2 f1 d1", "g3", Black), {"g3xc1@g2,f1,d1"}},
      {"king lands farthest first toward rank 8", setUp("Ka1", "a3"),
       {"a1xa8@a3", "a1xa7@a3", "a1xa6@a3", "a1xa5@a3", "a1xa4@a3"}},
      {"king lands nearest first toward file h", setUp("Ka1", "c1"),
       {"a1xd1@c1", "a1xe1@c1", "a1xf1@c1", "a1xg1@c1", "a1xh1@c1"}},
      {"two pieces in a row stop a king", setUp("Ka1", "a3 a4 c1"),
       {"a1xd1@c1", "a1xe1@c1", "a1xf1@c1", "a1xg1@c1", "a1xh1@c1"}},
      {"own piece first in line blocks the king", setUp("Ka1 a2", "a3 c1"),
       {"a2xa4@a3", "a1xd1@c1", "a1xe1@c1", "a1xf1@c1", "a1xg1@c1", "a1xh1@c1"}},
      {"king never reverses", setUp("Kd1", "b1 f1"), {"d1xg1@f1", "d1xh1@f1", "d1xa1@b1"}},
      {"circular sequence, duplicate dropped", setUp("Kd4", "d6 f7 g5 e4"),
       {"d4xa4@d6,f7,g5,e4", "d4xb4@d6,f7,g5,e4", "d4xc4@d6,f7,g5,e4", "d4xd4@d6,f7,g5,e4",
        "d4xd5@e4,g5,f7,d6", "d4xd3@e4,g5,f7,d6", "d4xd2@e4,g5,f7,d6", "d4xd1@e4,g5,f7,d6"}},
      {"men before kings whatever their squares", setUp("Ka8 h2", "c8 h3"),
       {"h2xh4@h3", "a8xd8@c8", "a8xe8@c8", "a8xf8@c8", "a8xg8@c8", "a8xh8@c8"}},
      {"black king", setUp("h6 e8", "Kh8", Black),
       {"h8xh5@h6", "h8xh4@h6", "h8xh3@h6", "h8xh2@h6", "h8xh1@h6", "h8xa8@e8", "h8xb8@e8", "h8xc8@e8",
        "h8xd8@e8"}},
      {"flying five-piece capture", fen("4k3/8/1p1p1p2/8/1p1p1p2/8/8/1K6 w 0 0"),
       {"b1xf3@b4,b6,e8,f6,f4", "b1xf2@b4,b6,e8,f6,f4", "b1xf1@b4,b6,e8,f6,f4"}},
      {"men of both sides capture", fen("k7/8/8/3pp3/3PP3/8/8/7K w 0 0"), {"d4xd6@d5", "e4xe6@e5"}},
  };
  for (const CaptureCase& c : cases) {
    Position pos = c.pos;
    MoveList caps;
    generateCaptureMoves(pos, caps);
    EXPECT_EQ(texts(caps), c.moves) << c.name;
    EXPECT_EQ(legalTexts(pos), c.moves) << c.name;
    EXPECT_TRUE(hasAnyCapture(pos)) << c.name;
    EXPECT_TRUE(samePosition(pos, c.pos)) << c.name;
  }
}

// Looks up one named move and checks its promote flag, its isKing flag and the kinds of the
// captured pieces in jump order. Promotion depends only on where a man ends; a king never
// promotes.
TEST(Captures, RecordedFlagsAndKinds) {
  struct FlagCase {
    Position pos;
    const char* move;
    int promote;
    int isKing;
    std::vector<int> kinds;
  };
  const FlagCase cases[] = {
      {setUp("c3", "Kc4"), "c3xc5@c4", 0, 0, {BlackKing}},
      {setUp("b6", "b7 c8 d7"), "b6xd8@b7,c8", 1, 0, {BlackMan, BlackMan}},
      {setUp("g2 f1 d1", "g3", Black), "g3xc1@g2,f1,d1", 1, 0, {WhiteMan, WhiteMan, WhiteMan}},
      {setUp("h6 Ke8", "Kh8", Black), "h8xa8@e8", 0, 1, {WhiteKing}},
      {setUp("a8", "b8 Kh1"), "a8xc8@b8", 1, 0, {BlackMan}},  // a man already on its last row
      {setUp("Ka1", "a3"), "a1xa8@a3", 0, 1, {BlackMan}},     // a king is never promoted
  };
  for (const FlagCase& c : cases) {
    Position pos = c.pos;
    MoveList list;
    generateLegalMoves(pos, list);
    bool found = false;
    for (int i = 0; i < list.count; ++i) {
      const Move& m = list.moves[i];
      if (moveToString(m) != c.move) continue;
      found = true;
      EXPECT_EQ(m.promote, c.promote) << c.move;
      EXPECT_EQ(m.isKing, c.isKing) << c.move;
      // ASSERT stops the case before capKind is indexed past the expected size when the counts
      // differ.
      ASSERT_EQ(m.capCount, c.kinds.size()) << c.move;
      for (std::size_t k = 0; k < c.kinds.size(); ++k) EXPECT_EQ(m.capKind[k], c.kinds[k]) << c.move;
    }
    // A move text that is never generated fails here, since the flag checks above then never ran.
    EXPECT_TRUE(found) << c.move << " not generated; got " << ::testing::PrintToString(texts(list));
  }
}

// Each position has no capture for the side to move, so the capture generator must return an empty
// list and hasAnyCapture must be false.
TEST(Captures, NoneAvailable) {
  const Position cases[] = {
      Position::initial(),
      setUp("Ka1", "h1 a8"),                 // nothing behind the piece
      setUp("d4", "d5 d6 c4 b4 e4 f4"),      // every landing square taken
      setUp("d4", "d3"),                     // a man never captures backward
      setUp("Ka1", "a2 a3 b1 c1"),           // two in a row both ways
      setUp("Kd4 d6", "Kh8 a5", Black),      // black: nothing to take
  };
  for (const Position& c : cases) {
    Position pos = c;
    MoveList list;
    // The non-zero count shows that the generator resets the list instead of appending to it.
    list.count = 123;
    generateCaptureMoves(pos, list);
    EXPECT_EQ(list.count, 0) << pos.toFen();
    EXPECT_FALSE(hasAnyCapture(pos)) << pos.toFen();
    EXPECT_TRUE(samePosition(pos, c));
  }
}

// A white king against 21 black men could take 20 pieces; every path stops at 16. Of
// the 461 distinct sequences of 16 the list keeps the first 256 found.
TEST(Captures, SixteenCaptureAndListLimits) {
  const Position start = setUp("Ka1", "b1 d1 f1 h1 g2 g4 g6 g8 f7 d7 b7 a6 a4 a2 b3 d3 f3 e4 e6 d5 b5");
  Position pos = start;
  MoveList list;
  generateCaptureMoves(pos, list);
  // 256 is the list cap, well below the 461 sequences the naive generator finds.
  ASSERT_EQ(list.count, 256);
  EXPECT_EQ(moveToString(list.moves[0]), "a1xe3@a2,a4,b5,d5,e6,f7,g6,g4,g2,f1,e4,d7,b7,a6,b3,d3");
  EXPECT_TRUE(samePosition(pos, start));

  // The naive generator has no cap, so its first 256 moves, in its order, must match the engine's
  // list one for one.
  const std::vector<naive::RefMove> all = naive::legalMoves(naive::fromPosition(start));
  ASSERT_EQ(all.size(), 461u);
  for (int i = 0; i < list.count; ++i) {
    EXPECT_EQ(list.moves[i].capCount, 16);
    EXPECT_EQ(moveToString(list.moves[i]), naive::text(all[i])) << i;
  }
  MoveList legal;
  generateLegalMoves(pos, legal);
  EXPECT_EQ(texts(legal), texts(list));
  EXPECT_EQ(perft(pos, 1), 256u);  // counted without a list, under the same limit
}

// Every other man in the start position is blocked, so only the eight forward steps from rank 3
// remain.
TEST(QuietMoves, StartPosition) {
  EXPECT_EQ(legalTexts(Position::initial()),
            (Texts{"a3-a4", "b3-b4", "c3-c4", "d3-d4", "e3-e4", "f3-f4", "g3-g4", "h3-h4"}));
}

// Men's steps are grouped by direction across all men, then ordered by ascending target square,
// and come before any king move. For example, on edge files h5-h6 comes before a3-a4 because h6 is
// square 23 and a4 is square 32.
TEST(QuietMoves, OrderAndFlags) {
  struct Case {
    const char* name;
    Position pos;
    Texts moves;
  };
  const Case cases[] = {
      {"king: directions 0..3, each by ascending square", setUp("Kd4", "Kh1"),
       {"d4-d8", "d4-d7", "d4-d6", "d4-d5", "d4-d3", "d4-d2", "d4-d1", "d4-e4", "d4-f4", "d4-g4", "d4-h4",
        "d4-a4", "d4-b4", "d4-c4"}},
      {"man: forward, toward h, toward a", setUp("e3", "Kh8"), {"e3-e4", "e3-f3", "e3-d3"}},
      {"edge files", setUp("a3 h5", "Kd8"), {"h5-h6", "a3-a4", "a3-b3", "h5-g5"}},
      {"black man", setUp("Kd8", "e6", Black), {"e6-e5", "e6-f6", "e6-d6"}},
      {"men before kings, own men stop slides", setUp("Kb2 b4 d2", "h8"),
       {"b4-b5", "d2-d3", "b4-c4", "d2-e2", "b4-a4", "d2-c2", "b2-b3", "b2-b1", "b2-c2", "b2-a2"}},
      {"man on its last row steps sideways only", setUp("a8", "Kh1"), {"a8-b8"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(legalTexts(c.pos), c.moves) << c.name;
  }
}

// The flag is set for a man stepping onto its last row, including a sideways step along that row
// (a8-b8, h1-g1), and never for a king. isKing must match the piece on the from square.
TEST(QuietMoves, PromotionFlag) {
  struct Case {
    Position pos;
    const char* move;
    int promote;
  };
  const Case cases[] = {
      {setUp("e7", "Ka1"), "e7-e8", 1},  {setUp("e7", "Ka1"), "e7-f7", 0},
      {setUp("Ka8", "e2", Black), "e2-e1", 1}, {setUp("Ka8", "e2", Black), "e2-d2", 0},
      {setUp("a8", "Kh1"), "a8-b8", 1},  {setUp("Ke8", "Ka1"), "e8-e7", 0},
      {setUp("Ka8", "h1", Black), "h1-g1", 1},
  };
  for (const Case& c : cases) {
    Position pos = c.pos;
    MoveList list;
    generateLegalMoves(pos, list);
    bool found = false;
    for (int i = 0; i < list.count; ++i) {
      if (moveToString(list.moves[i]) != c.move) continue;
      found = true;
      EXPECT_EQ(list.moves[i].promote, c.promote) << c.move;
      EXPECT_EQ(list.moves[i].isKing, pos.at(list.moves[i].from) == kingOf(pos.side)) << c.move;
    }
    EXPECT_TRUE(found) << c.move;
  }
}

TEST(QuietMoves, CompulsoryCaptureSuppressesPromotion) {
  // b7-b8 would promote, but the man on e3 must capture.
  EXPECT_EQ(legalTexts(setUp("b7 e3", "e4 Ka1")), Texts{"e3xe5@e4"});
}

// hasAnyQuiet only asks whether a step or slide exists, even when a compulsory capture makes it
// illegal; with no pieces of the side to move it is false.
TEST(QuietMoves, HasAnyQuiet) {
  struct Case {
    const char* name;
    Position pos;
    bool quiet;
  };
  const Case cases[] = {
      {"only captures are legal, but a step exists", setUp("e3", "e4"), true},
      {"men all blocked, no kings", setUp("a1 a2", "a3 b1 b2"), false},
      {"blocked men but a king with room", setUp("a1 a2 Kh8", "a3 b1 b2"), true},
      {"king boxed in", setUp("Ka1", "a2 b1"), false},
      {"no pieces", setUp("", "Ka1"), false},
      {"white man on its last row", setUp("a8", "Kh1"), true},
      {"h-file man blocked ahead and at g", setUp("h3", "h4 g3"), false},
      {"black side", setUp("d4", "d5", Black), true},
  };
  for (const Case& c : cases) EXPECT_EQ(hasAnyQuiet(c.pos), c.quiet) << c.name;
}

// Each depth starts from a fresh copy, and the position must be restored afterwards. A side with
// no pieces has no moves, so counts from depth 1 on are 0.
TEST(Perft, KnownCounts) {
  struct Case {
    Position pos;
    std::vector<std::uint64_t> counts;  // depth 0, 1, 2, ...
  };
  const Case cases[] = {
      {Position::initial(), {1, 8, 64, 708, 7538, 85090, 931312}},
      {fen("k7/8/8/3pp3/3PP3/8/8/7K w 0 0"), {1, 2, 2, 34, 574, 8182, 109791}},
      {fen("4k3/8/1p1p1p2/8/1p1p1p2/8/8/1K6 w 0 0"), {1, 3, 18, 241, 1336, 14461}},
      {setUp("", "Ka1 b2"), {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    for (std::size_t d = 0; d < c.counts.size(); ++d) {
      Position pos = c.pos;
      EXPECT_EQ(perft(pos, static_cast<int>(d)), c.counts[d]) << c.pos.toFen() << " depth " << d;
      EXPECT_TRUE(samePosition(pos, c.pos));
    }
  }
  Position start = Position::initial();
  EXPECT_EQ(perft(start, -3), 1u);  // treated like depth 0 instead of recursing without end
}

}  // namespace
}  // namespace pelgo
