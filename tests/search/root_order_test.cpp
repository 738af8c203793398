// The order in which a lane visits its root moves, the aspiration window, the time share
// and the report throttle.
#include "search/root_driver.h"
#include "search_fixture.h"

namespace pelgo {
namespace {

using testing::fen;

// Squares count from a8 as 0, row by row, to h1 as 63, so d4 is 3 + 8 * 4 = 35 and d5 is 3 + 8 * 3
// = 27.
int sq(char file, int rank) { return (file - 'a') + 8 * (8 - rank); }

Move quiet(int from, int to, bool king = false) {
  Move m{};
  m.from = static_cast<std::uint8_t>(from);
  m.to = static_cast<std::uint8_t>(to);
  m.isKing = king;
  return m;
}

// Each taken piece adds one entry: capSq gets the running count 1, 2, and so on, capKind gets the
// piece, and capCount ends at the number of pieces given.
Move capture(int from, int to, std::initializer_list<Piece> taken, bool promote = false) {
  Move m = quiet(from, to);
  for (Piece p : taken) {
    m.capSq[m.capCount] = static_cast<std::uint8_t>(m.capCount + 1);
    m.capKind[m.capCount] = static_cast<std::uint8_t>(p);
    ++m.capCount;
  }
  m.promote = promote;
  return m;
}

Move promotion(int from, int to) {
  Move m = quiet(from, to);
  m.promote = 1;
  return m;
}

// The hint's moves go to the front in hint order and the rest keep their order. Entries not in the
// list are skipped, a repeated entry is placed once, and every call empties the hint.
TEST(RootOrder, HintPutsNamedMovesFirstAndIsOneShot) {
  const Move m1 = quiet(1, 2), m2 = quiet(3, 4), m3 = quiet(5, 6), m4 = quiet(7, 8), x = quiet(9, 10);
  struct Case {
    const char* name;
    std::vector<Move> hint;
    std::vector<Move> expected;
  };
  const Case cases[] = {
      {"two named moves", {m3, m1}, {m3, m1, m2, m4}},
      {"unknown and repeated entries", {m3, x, m3}, {m3, m1, m2, m4}},
      {"no hint", {}, {m1, m2, m3, m4}},
  };
  auto s = std::make_unique<Search>();
  for (const Case& c : cases) {
    std::vector<Move> moves = {m1, m2, m3, m4};
    s->rootOrderHint = c.hint;
    applyRootOrderHint(*s, moves);
    EXPECT_TRUE(moves == c.expected) << c.name;
    EXPECT_TRUE(s->rootOrderHint.empty()) << c.name;
  }
  // An empty move list still consumes the hint, so it cannot carry over into a later call.
  std::vector<Move> none;
  s->rootOrderHint = {m1};
  applyRootOrderHint(*s, none);
  EXPECT_TRUE(s->rootOrderHint.empty());
}

TEST(RootOrder, GivesCaptureTableMarksQuietMovesThatOfferACapture) {
  // White d4 facing a black man on d6: stepping to d5 lets it jump to d4.
  const Position root = fen("8/8/3p4/8/3P4/8/8/8 w 0 0");
  MoveList list;
  Position copy = root;
  generateLegalMoves(copy, list);
  const std::vector<Move> moves(list.moves, list.moves + list.count);
  RootGivesCapture table;
  // Set before the call so the test shows that the whole table is zeroed, not just the entries of
  // the listed moves.
  table[0][1] = 1;  // stale contents are cleared
  buildRootGivesCapture(root, moves, table);
  // Only the forward step lands where the man on d6 can jump it; the sideways steps to c4 and e4
  // offer nothing.
  EXPECT_EQ(table[sq('d', 4)][sq('d', 5)], 1);
  EXPECT_EQ(table[sq('d', 4)][sq('c', 4)], 0);
  EXPECT_EQ(table[sq('d', 4)][sq('e', 4)], 0);
  EXPECT_EQ(table[0][1], 0);
}

// The cases pin the key. A capture scores 1,000,000 plus 10,000 per man, 35,000 per king and 10
// per piece taken, plus 50,000 if it promotes; man and king give 1,000,000 + 45,000 + 20. A quiet
// promotion scores 800,000. A man's forward step onto d6 or h7 for White, or d3 for Black, scores
// 4,000 whether or not it offers a capture. Any other quiet move that offers one scores 3,000.
// Stored history is then added as it is.
TEST(RootOrder, StaticKeys) {
  auto s = std::make_unique<Search>();
  s->history[WhiteKing][sq('d', 1)][sq('d', 8)] = 250;
  s->history[WhiteMan][sq('a', 3)][sq('a', 4)] = -5000;
  s->history[WhiteMan][sq('h', 6)][sq('h', 7)] = 900000;  // added as it is
  struct Case {
    const char* name;
    Move move;
    Color side;
    bool givesCapture;
    std::int32_t key;
  };
  const Case cases[] = {
      {"man captured", capture(sq('d', 4), sq('d', 6), {BlackMan}), White, false, 1010010},
      {"king captured", capture(sq('d', 4), sq('d', 6), {BlackKing}), White, false, 1035010},
      {"capture that promotes", capture(sq('d', 6), sq('d', 8), {BlackMan}, true), White, false, 1060010},
      {"man and king captured", capture(sq('d', 2), sq('d', 6), {BlackMan, BlackKing}), White, false, 1045020},
      {"quiet promotion", promotion(sq('c', 7), sq('c', 8)), White, false, 800000},
      {"step next to promotion", quiet(sq('d', 5), sq('d', 6)), White, false, 4000},
      {"step next to promotion that offers a capture", quiet(sq('d', 5), sq('d', 6)), White, true, 4000},
      {"sideways on the row before the last two", quiet(sq('d', 6), sq('e', 6)), White, true, 3000},
      {"sideways, no capture offered", quiet(sq('d', 6), sq('e', 6)), White, false, 0},
      {"forward far from promotion, offering a capture", quiet(sq('d', 3), sq('d', 4)), White, true, 3000},
      {"forward far from promotion", quiet(sq('d', 3), sq('d', 4)), White, false, 0},
      {"black man stepping next to promotion", quiet(sq('d', 4), sq('d', 3)), Black, false, 4000},
      {"black man far from promotion", quiet(sq('d', 7), sq('d', 6)), Black, false, 0},
      {"king move with history, offering a capture", quiet(sq('d', 1), sq('d', 8), true), White, true, 3250},
      {"negative history", quiet(sq('a', 3), sq('a', 4)), White, false, -5000},
      {"large history", quiet(sq('h', 6), sq('h', 7)), White, false, 904000},
  };
  for (const Case& c : cases) {
    RootGivesCapture table{};
    // Only the move's own square pair is marked, so the flag decides the 3,000 term and nothing
    // else in the table can.
    table[c.move.from][c.move.to] = c.givesCapture ? 1 : 0;
    EXPECT_EQ(rootStaticKey(c.move, *s, c.side, table), c.key) << c.name;
  }
}

// Each line's PV holds just its own move, which is all the ordering reads besides move and score.
std::vector<RootLine> linesOf(std::initializer_list<std::pair<Move, int>> entries) {
  std::vector<RootLine> lines;
  for (const auto& [m, score] : entries) lines.push_back(RootLine{m, score, {m}});
  return lines;
}

// The cases read as: the best move first, then higher score, then higher static key, then lower
// index. In the first case every score ties at -kInfinity, so after a come c (capture key
// 1,010,010), then d (promotion, 800,000), then b (history 500).
TEST(RootOrder, VisitOrderBestThenScoreThenKey) {
  auto s = std::make_unique<Search>();
  RootGivesCapture table{};
  const Move a = quiet(sq('a', 3), sq('a', 4));
  const Move b = quiet(sq('b', 3), sq('b', 4));
  const Move c = capture(sq('c', 3), sq('c', 5), {BlackMan});
  const Move d = promotion(sq('d', 7), sq('d', 8));
  s->history[WhiteMan][b.from][b.to] = 500;
  s->history[WhiteMan][a.from][a.to] = -5000;

  struct Case {
    const char* name;
    std::vector<RootLine> lines;
    Move best;
    std::vector<int> order;
  };
  // In the third case a (history -5000) and the e-file step (key 0) tie at score 7, so the key
  // puts index 2 before index 1.
  const Case cases[] = {
      {"first iteration: the first move, then by key",
       linesOf({{a, -kInfinity}, {b, -kInfinity}, {c, -kInfinity}, {d, -kInfinity}}), a, {0, 2, 3, 1}},
      {"the best move first whatever its score and key", linesOf({{a, 10}, {b, 30}, {c, 30}, {d, -5}}), d,
       {3, 2, 1, 0}},
      {"negative history goes after key 0 at the same score",
       linesOf({{c, 50}, {a, 7}, {quiet(sq('e', 3), sq('e', 4)), 7}}), c, {0, 2, 1}},
      {"full ties keep their index order",
       linesOf({{quiet(sq('f', 3), sq('f', 4)), 7}, {quiet(sq('e', 3), sq('e', 4)), 7}, {c, 1}}), c, {2, 0, 1}},
  };
  for (const Case& x : cases) {
    const RootOrderView view{x.lines, x.best, *s, White, table};
    EXPECT_EQ(orderRootMoves(view), x.order) << x.name;
  }
}

// Lines sort by score from high to low, and equal scores keep their prior order, so the two 50s
// stay in the order 1, then 5.
TEST(RootOrder, SortRootLinesKeepsTiesInPlace) {
  std::vector<RootLine> lines = linesOf({{quiet(1, 2), 50}, {quiet(3, 4), -20}, {quiet(5, 6), 50}});
  sortRootLines(lines);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].move.from, 1);
  EXPECT_EQ(lines[1].move.from, 5);
  EXPECT_EQ(lines[2].move.from, 3);

  // Sixteen lines in two score groups, each tie in its previous order.
  std::vector<RootLine> many;
  // Odd i score 9 and even i score 5, so the expected result is 1, 3, ..., 15 followed by 0, 2,
  // ..., 14.
  for (int i = 0; i < 16; ++i) many.push_back(RootLine{quiet(i, i + 1), i % 2 == 0 ? 5 : 9, {}});
  sortRootLines(many);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(many[i].move.from, 2 * i + 1);
    EXPECT_EQ(many[8 + i].move.from, 2 * i);
  }
}

// Each widening moves the failed bound to the returned score plus or minus the current delta, then
// doubles delta. A fail high at 50 gives beta 50 + 40 = 90 and delta 80; a fail low at -60 then
// gives alpha -60 - 80 = -140 and delta 160.
TEST(Aspiration, WindowArithmetic) {
  AspirationWindow w = openingWindow(4, 0, 0);
  EXPECT_EQ(w.alpha, -40);
  EXPECT_EQ(w.beta, 40);
  EXPECT_EQ(w.delta, 40);
  widenAfterFailHigh(w, 50);
  EXPECT_EQ(w.alpha, -40);
  EXPECT_EQ(w.beta, 90);
  EXPECT_EQ(w.delta, 80);
  widenAfterFailLow(w, -60);
  EXPECT_EQ(w.alpha, -140);
  EXPECT_EQ(w.beta, 90);
  EXPECT_EQ(w.delta, 160);

  // Depth 3 opens the full window even with a known score of 500.
  w = openingWindow(3, 500, 0);  // shallow iterations search the full window
  EXPECT_EQ(w.alpha, -kInfinity);
  EXPECT_EQ(w.beta, kInfinity);

  // The bounds are score plus and minus delta: 100 - 59 = 41 and 100 + 59 = 159.
  w = openingWindow(10, 100, 9);  // lane 9 widens by 9 AND 7 = 1
  EXPECT_EQ(w.delta, 59);
  EXPECT_EQ(w.alpha, 41);
  EXPECT_EQ(w.beta, 159);

  // A bound stays narrow only inside -2000..2000.
  w = AspirationWindow{-100, 100, 40};
  widenAfterFailHigh(w, 1960);
  EXPECT_EQ(w.beta, 2000);
  w = AspirationWindow{-100, 100, 40};
  widenAfterFailHigh(w, 1961);
  EXPECT_EQ(w.beta, kInfinity);
  w = AspirationWindow{-100, 100, 40};
  widenAfterFailLow(w, -1960);
  EXPECT_EQ(w.alpha, -2000);
  w = AspirationWindow{-100, 100, 40};
  widenAfterFailLow(w, -1961);
  EXPECT_EQ(w.alpha, -kInfinity);
}

// The share is deadline * 85 / 100 in integer division, and it is spent once elapsed reaches it. A
// zero or negative deadline never counts as spent.
TEST(StopTests, EightyFivePercentOfTheDeadline) {
  EXPECT_TRUE(deadlineShareSpent(850, 1000));
  EXPECT_FALSE(deadlineShareSpent(849, 1000));
  EXPECT_FALSE(deadlineShareSpent(100000, 0));
  EXPECT_FALSE(deadlineShareSpent(100000, -5));
  EXPECT_TRUE(deadlineShareSpent(0, 1));  // 1 * 85 / 100 is 0: no second iteration
}

}  // namespace
}  // namespace pelgo
