#include <gtest/gtest.h>

#include <string>

#include "match/game.h"

namespace pelgo::match {

// Readable failure messages.
inline void PrintTo(Reason r, std::ostream* os) { *os << reasonText(r); }
inline void PrintTo(Result r, std::ostream* os) { *os << resultText(r); }

namespace {

struct RuleCase {
  const char* fen;
  Result result;
  Reason reason;
};

// Finished and unfinished positions, judged without any game history.
TEST(GameRules, PositionVerdicts) {
  const RuleCase cases[] = {
      {"8/pppppppp/pppppppp/8/8/PPPPPPPP/PPPPPPPP/8 w 0 0", Result::None, Reason::None},
      // White has nothing left, whoever is to move.
      {"8/8/8/8/8/8/8/k6p w 0 0", Result::BlackWins, Reason::NoPieces},
      {"8/8/8/8/8/8/8/k6p b 0 0", Result::BlackWins, Reason::NoPieces},
      {"8/8/8/8/8/8/8/K6P b 0 0", Result::WhiteWins, Reason::NoPieces},
      // The white man on a2 is walled in: no step, no jump (a4 and c2 are taken).
      {"8/8/8/8/p7/p7/Ppp5/8 w 0 0", Result::BlackWins, Reason::NoMoves},
      // No move at all beats the no-advance draw: the side is lost, not drawn.
      {"8/8/8/8/p7/p7/Ppp5/8 w 0 40", Result::BlackWins, Reason::NoMoves},
      // The no-advance counter must go above 31.
      {"8/8/3pp3/8/8/3PP3/8/8 w 0 31", Result::None, Reason::None},
      {"8/8/3pp3/8/8/3PP3/8/8 w 0 32", Result::Draw, Reason::NoAdvance},
      {"8/8/3pp3/8/8/3PP3/8/8 b 7 255", Result::Draw, Reason::NoAdvance},
      // One piece each: a draw unless the side to move can capture.
      {"k7/8/8/8/8/8/8/7K w 0 0", Result::Draw, Reason::OnePieceEach},
      {"8/8/8/8/8/8/P7/7k w 0 0", Result::Draw, Reason::OnePieceEach},
      {"8/8/3k4/8/3K4/8/8/8 w 0 0", Result::None, Reason::None},   // d4xd7@d6 and more
      {"8/8/3k4/8/3K4/8/8/8 b 0 0", Result::None, Reason::None},   // and the other way
      // The capture must be legal, not merely a piece in line: d7 behind d6 is taken.
      {"8/3p4/3k4/8/3K4/8/8/8 w 0 0", Result::None, Reason::None},
  };
  for (const RuleCase& c : cases) {
    Position p;
    ASSERT_TRUE(p.fromFen(c.fen)) << c.fen;
    const Verdict v = positionVerdict(p);
    EXPECT_EQ(v.result, c.result) << c.fen;
    EXPECT_EQ(v.reason, c.reason) << c.fen;
  }
}

// The kings shuffle a1-b1 / a8-b8 and back; the men on h1 and h8 keep the game from
// being one piece each.
constexpr const char* kShuffle = "k6p/8/8/8/8/8/8/K6P w 0 0";
constexpr const char* kShuffleMoves[4] = {"a1-b1", "a8-b8", "b1-a1", "b8-a8"};

TEST(GameRules, ThirdOccurrenceIsADraw) {
  Game g;
  ASSERT_TRUE(g.reset(kShuffle));
  for (int ply = 0; ply < 8; ++ply) {
    EXPECT_FALSE(g.verdict(0).over()) << "ply " << ply;
    ASSERT_TRUE(g.play(kShuffleMoves[ply % 4])) << ply;
  }
  // The start position, white to move, for the third time.
  EXPECT_EQ(g.occurrences(), 3);
  const Verdict v = g.verdict(0);
  EXPECT_EQ(v.result, Result::Draw);
  EXPECT_EQ(v.reason, Reason::Repetition);
}

TEST(GameRules, RepetitionNeedsTheSameSideToMove) {
  // The white king goes round a1-c1-b1-a1 in three moves while the black king swings
  // a8-b8-a8 in two, so the start's pieces come back with the other side to move.
  Game g;
  ASSERT_TRUE(g.reset(kShuffle));
  const char* moves[12] = {"a1-c1", "a8-b8", "c1-b1", "b8-a8", "b1-a1", "a8-b8",
                           "a1-c1", "b8-a8", "c1-b1", "a8-b8", "b1-a1", "b8-a8"};
  for (int ply = 0; ply < 12; ++ply) {
    ASSERT_TRUE(g.play(moves[ply])) << moves[ply];
    if (ply == 4) {
      EXPECT_EQ(g.position().bb[WhiteKing], g.start().bb[WhiteKing]);
      EXPECT_EQ(g.position().bb[BlackKing], g.start().bb[BlackKing]);
      EXPECT_EQ(g.occurrences(), 1);
    }
  }
  // The same pieces for the third time, but only twice with white to move.
  EXPECT_EQ(g.occurrences(), 2);
  EXPECT_FALSE(g.verdict(0).over());
}

TEST(GameRules, NoAdvanceCounterRunsThroughPlayedMoves) {
  Game g;
  ASSERT_TRUE(g.reset("k6p/8/8/8/8/8/8/K6P w 0 30"));
  ASSERT_TRUE(g.play("a1-b1"));  // a king move: 31
  EXPECT_FALSE(g.verdict(0).over());
  ASSERT_TRUE(g.play("a8-b8"));  // 32
  EXPECT_EQ(g.verdict(0).reason, Reason::NoAdvance);

  // A forward man step resets the counter.
  ASSERT_TRUE(g.reset("k6p/8/8/8/8/8/8/K6P w 0 30"));
  ASSERT_TRUE(g.play("h1-h2"));
  ASSERT_TRUE(g.play("a8-b8"));
  EXPECT_EQ(g.position().noAdvance, 1);
  EXPECT_FALSE(g.verdict(0).over());
}

TEST(GameRules, LengthLimitIsADrawButRulesComeFirst) {
  Game g;
  ASSERT_TRUE(g.reset(kShuffle));
  ASSERT_TRUE(g.play("a1-b1"));
  ASSERT_TRUE(g.play("a8-b8"));
  EXPECT_FALSE(g.verdict(3).over());
  const Verdict v = g.verdict(2);
  EXPECT_EQ(v.result, Result::Draw);
  EXPECT_EQ(v.reason, Reason::MaxLength);

  // A capture that ends the game on the last allowed ply is a win, not a length draw.
  ASSERT_TRUE(g.reset("8/8/8/8/8/3p4/3P4/8 w 0 0"));  // d2 faces d3 with d4 free
  ASSERT_TRUE(g.play("d2xd4"));
  const Verdict won = g.verdict(1);
  EXPECT_EQ(won.result, Result::WhiteWins);
  EXPECT_EQ(won.reason, Reason::NoPieces);
}

TEST(GameRules, OnlyLegalMovesArePlayed) {
  Game g;
  ASSERT_TRUE(g.reset("8/8/8/8/3p4/3P4/8/8 w 0 0"));  // d3 faces d4 with d5 free
  const Position before = g.position();
  // A quiet step is illegal while a capture is on; so are nonsense and the empty move.
  for (const char* bad : {"d3-c3", "a1-h8", "xyz", "0000", "", "d3xd5@d6"}) {
    EXPECT_FALSE(g.play(bad)) << bad;
    EXPECT_EQ(g.plies(), 0);
    EXPECT_EQ(g.position().hash, before.hash);
  }
  // The capture by its two ends alone, as the engine's own shell accepts it.
  EXPECT_TRUE(g.play("d3xd5"));
  EXPECT_EQ(moveToString(g.moves().back()), "d3xd5@d4");
}

}  // namespace
}  // namespace pelgo::match
