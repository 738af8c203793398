#include "search_fixture.h"

namespace pelgo {
namespace {

using testing::fen;
using testing::findIndex;
using testing::findMove;

struct Scored {
  MoveList list;
  std::int32_t scores[kMaxMoves];
  bool gives[kMaxMoves];
  std::int32_t of(const std::string& token) const { return scores[findIndex(list, token)]; }
  bool givesCapture(const std::string& token) const { return gives[findIndex(list, token)]; }
};

Scored score(const Search& s, Position p, int ply, std::uint16_t ttMove = 0) {
  Scored r;
  generateLegalMoves(p, r.list);
  s.scoreMoves(p, r.list, ply, ttMove, r.scores, r.gives);
  return r;
}

TEST(Ordering, CaptureScores) {
  auto s = std::make_unique<Search>();
  // d4 can take the man on d5 (landing d6) or the king on e4 (landing f4).
  const Position p = fen("8/8/8/3p4/3Pk3/8/8/8 w 0 0");
  Scored r = score(*s, p, 2);
  EXPECT_EQ(r.of("d4xf4@e4"), 1020000 + 35000 + 10 + 50 * (9 + 4));
  EXPECT_EQ(r.of("d4xd6@d5"), 1000000 + 10000 + 10 + 50 * (6 + 6));
  EXPECT_FALSE(r.givesCapture("d4xf4@e4"));
  // The table move comes first even when it takes less.
  r = score(*s, p, 2, moveCode(findMove(p, "d4xd6@d5")));
  EXPECT_EQ(r.of("d4xd6@d5"), 2000000);

  // A king taking two kings and ending in the corner, or one square short of it.
  r = score(*s, fen("8/8/7k/8/8/7k/8/7K w 0 0"), 2);
  EXPECT_EQ(r.of("h1xh8@h3,h6"), 1090020);
  EXPECT_EQ(r.of("h1xh7@h3,h6"), 1090020 + 50 * 3);
}

TEST(Ordering, QuietMoveTiers) {
  auto s = std::make_unique<Search>();
  // White: men e7, c5, f3, a2 and a king on h3; black: men c7 and g4.
  const Position p = fen("8/2p1P3/8/2P5/6p1/5P1K/P7/8 w 0 0");
  s->history[WhiteMan][26][18] = 50;    // c5-c6
  s->history[WhiteMan][45][44] = -70;   // f3-e3
  s->history[WhiteKing][47][55] = 123;  // h3-h2
  const Scored r = score(*s, p, 3);
  EXPECT_EQ(r.of("e7-e8"), 800000);       // quiet promotion
  EXPECT_EQ(r.of("c5-c6"), 50 + 4000);    // near promotion beats giving a capture
  EXPECT_TRUE(r.givesCapture("c5-c6"));
  EXPECT_EQ(r.of("f3-g3"), 3000);         // sideways, hands g4 a capture
  EXPECT_TRUE(r.givesCapture("f3-g3"));
  EXPECT_EQ(r.of("f3-f4"), 3000);         // forward, but g4 can take sideways
  EXPECT_EQ(r.of("f3-e3"), -70);          // sideways, harmless: bare history
  EXPECT_FALSE(r.givesCapture("f3-e3"));
  EXPECT_EQ(r.of("a2-a3"), 1000);         // a plain forward step
  EXPECT_EQ(r.of("h3-g3"), 3000);         // a king that hands over a capture
  EXPECT_EQ(r.of("h3-h2"), 123);
  EXPECT_FALSE(r.givesCapture("e7-e8"));  // promotions are never flagged
}

TEST(Ordering, KillersAndCounterMove) {
  auto s = std::make_unique<Search>();
  const Position p = fen("8/2p1P3/8/2P5/6p1/5P1K/P7/8 w 0 0");
  Move k0 = findMove(p, "f3-e3");
  k0.capSq[0] = 9;  // only the ends matter
  s->killers[3][0] = k0;
  s->killers[3][1] = findMove(p, "a2-a3");
  s->prevMoves[2] = PrevMove{BlackMan, 38, 1};
  s->counterMoves[BlackMan][38] = 47 + 64 * 55;  // h3-h2
  Scored r = score(*s, p, 3);
  EXPECT_EQ(r.of("f3-e3"), 600000);
  EXPECT_EQ(r.of("a2-a3"), 500000);
  EXPECT_EQ(r.of("h3-h2"), 400000);
  EXPECT_EQ(r.of("e7-e8"), 800000);  // promotion still above the killers
  r = score(*s, p, 4);               // killers belong to their ply
  EXPECT_EQ(r.of("f3-e3"), 0);
  s->prevMoves[2].valid = 0;         // after a null move there is no counter move
  r = score(*s, p, 3);
  EXPECT_EQ(r.of("h3-h2"), 0);
}

TEST(Ordering, ContinuationHistoryJoinsTheHistoryScore) {
  auto s = std::make_unique<Search>();
  const Position p = fen("8/2p1P3/8/2P5/6p1/5P1K/P7/8 w 0 0");
  s->prevMoves[0] = PrevMove{BlackMan, 38, 1};
  s->history[WhiteMan][48][40] = 10;
  s->contHistory[BlackMan * 64 + 38][WhiteMan][40] = 200;
  EXPECT_EQ(score(*s, p, 1).of("a2-a3"), 10 + 200 + 1000);
  EXPECT_EQ(score(*s, p, 0).of("a2-a3"), 10 + 1000);
}

TEST(Ordering, CutoffUpdates) {
  auto s = std::make_unique<Search>();
  const Position p = fen("8/2p1P3/8/2P5/6p1/5P1K/P7/8 w 0 0");
  const Move cut = findMove(p, "a2-a3");
  const Move other = findMove(p, "f3-e3");
  const QuietRecord quiets[] = {{WhiteMan, 45, 44}, {WhiteMan, 48, 40}};
  s->prevMoves[1] = PrevMove{BlackMan, 38, 1};
  s->killers[2][0] = other;
  s->history[WhiteMan][48][40] = 8192;
  s->history[WhiteMan][45][44] = -8192;

  s->updateQuietCutoff(cut, WhiteMan, 8, 2, quiets, 2);  // bonus 1600 (capped)
  EXPECT_EQ(s->history[WhiteMan][48][40], 8192 + 1600 - 800);
  EXPECT_EQ(s->history[WhiteMan][45][44], -8192 - 1600 + 800);
  EXPECT_TRUE(s->killers[2][0] == cut);
  EXPECT_TRUE(s->killers[2][1] == other);
  EXPECT_EQ(s->counterMoves[BlackMan][38], 48 + 64 * 40);
  EXPECT_EQ(s->contHistory[BlackMan * 64 + 38][WhiteMan][40], 1600);
  EXPECT_EQ(s->contHistory[BlackMan * 64 + 38][WhiteMan][44], -1600);

  s->updateQuietCutoff(cut, WhiteMan, 5, 2, quiets, 2);  // bonus 800; killers unchanged
  EXPECT_TRUE(s->killers[2][1] == other);
  EXPECT_EQ(s->contHistory[BlackMan * 64 + 38][WhiteMan][40], 1600 + 800 - 1600 * 800 / 16384);

  s->prevMoves[1].valid = 0;  // after a null move only history and killers change
  s->counterMoves[BlackMan][38] = 0;
  const auto before = s->contHistory[BlackMan * 64 + 38][WhiteMan][40];
  s->updateQuietCutoff(cut, WhiteMan, 2, 2, quiets, 2);
  EXPECT_EQ(s->counterMoves[BlackMan][38], 0);
  EXPECT_EQ(s->contHistory[BlackMan * 64 + 38][WhiteMan][40], before);
}

TEST(Ordering, HistoryStaysWithinItsLimit) {
  auto s = std::make_unique<Search>();
  const Position p = fen("8/2p1P3/8/2P5/6p1/5P1K/P7/8 w 0 0");
  const Move cut = findMove(p, "a2-a3");
  const QuietRecord quiets[] = {{WhiteMan, 45, 44}, {WhiteMan, 48, 40}};
  s->prevMoves[1] = PrevMove{BlackMan, 38, 1};
  for (int i = 0; i < 500; ++i) s->updateQuietCutoff(cut, WhiteMan, 10, 2, quiets, 2);
  EXPECT_LE(s->history[WhiteMan][48][40], 16384);
  EXPECT_GE(s->history[WhiteMan][45][44], -16384);
  EXPECT_LE(s->contHistory[BlackMan * 64 + 38][WhiteMan][40], 16384);
  EXPECT_GE(s->contHistory[BlackMan * 64 + 38][WhiteMan][44], -16384);
  EXPECT_GT(s->history[WhiteMan][48][40], 15000);
}

// A beta cutoff by a capture leaves every ordering table as it was.
TEST(Ordering, CaptureCutoffChangesNoTable) {
  auto s = testing::makeSearch(1);
  const Position p = fen("8/8/8/3p4/3Pk3/8/8/8 w 0 0");
  s->prepareSearch(p, SearchLimits{});
  s->prevMoves[0] = PrevMove{BlackMan, 30, 1};
  Position q = p;
  s->negamax(q, 2, -kInfinity, -20000, 1, 0);
  EXPECT_EQ(s->killers[1][0].from, 0);
  EXPECT_EQ(s->killers[1][0].to, 0);
  EXPECT_EQ(s->counterMoves[BlackMan][30], 0);
}

}  // namespace
}  // namespace pelgo
