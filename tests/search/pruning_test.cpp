// The node-level prunings, driven through table entries: an entry too shallow to cut
// off still sets the node's static evaluation, and one for the position after a null
// move fixes what the null-move search finds.
#include "search_fixture.h"

namespace pelgo {
namespace {

using testing::fen;
using testing::makeSearch;

struct PrunedNode {
  int value;
  std::uint64_t nodes;
};

// Searches pos at ply 1 with a null window (beta - 1, beta) after planting an exact
// depth-0 entry with evalScore for the node, and optionally one with afterNull for the
// position reached by passing.
PrunedNode searchNode(const Position& pos, int depth, int beta, int evalScore, const int* afterNull,
                      bool previousWasNull = false) {
  auto s = makeSearch(1);
  s->prepareSearch(pos, SearchLimits{});
  s->prevMoves[0] = PrevMove{BlackMan, 20, std::uint8_t(previousWasNull ? 0 : 1)};
  Position q = pos;
  s->mainTT.store(s->nodeKey(q), 0, evalScore, TTFlag::Exact, 0);
  if (afterNull != nullptr) {
    Position passed = pos;
    passed.side = pos.side == White ? Black : White;
    passed.hash ^= Zobrist::instance().sideKey;
    s->mainTT.store(s->nodeKey(passed), 0, *afterNull, TTFlag::Exact, 0);
  }
  s->nodes = 0;
  const int v = s->negamax(q, depth, beta - 1, beta, 1, 0);
  EXPECT_EQ(q.toFen(), pos.toFen());
  return {v, s->nodes};
}

TEST(Pruning, ReverseFutilityNeedsFourPieces) {
  const PrunedNode many = searchNode(fen("8/2p1P3/8/2P5/6p1/5P1K/P7/8 w 0 0"), 8, 150, 700, nullptr);
  EXPECT_EQ(many.value, 700 - 65 * 8);
  EXPECT_EQ(many.nodes, 1u);
  const PrunedNode deep = searchNode(fen("8/2p1P3/8/2P5/6p1/5P1K/P7/8 w 0 0"), 9, 150, 700, nullptr);
  EXPECT_GT(deep.nodes, 1u);  // beyond depth 8
  const PrunedNode three = searchNode(fen("8/8/3p4/8/8/2P5/7K/8 w 0 0"), 4, 150, 700, nullptr);
  EXPECT_GT(three.nodes, 1u);
}

TEST(Pruning, NullMoveConditions) {
  const int passedScore = -500;  // the opponent, moving twice, is still far behind
  struct Case {
    const char* name;
    const char* fen;
    bool previousWasNull;
    bool nullMove;
  };
  const Case cases[] = {
      {"twelve men and a king", "8/pppppp2/8/8/8/8/PPPPPP2/7K w 0 0", false, true},
      {"thirteen men", "8/ppppppp1/8/8/8/8/PPPPPP2/8 w 0 0", false, true},
      {"twelve men, no king", "8/pppppp2/8/8/8/8/PPPPPP2/8 w 0 0", false, false},
      {"four pieces", "8/pp6/8/8/8/8/P7/7K w 0 0", false, false},
      {"reached by a null move", "8/pppppp2/8/8/8/8/PPPPPP2/7K w 0 0", true, false},
  };
  for (const Case& c : cases) {
    // eval 150 against beta 100 at depth 3: reverse futility needs 295, so only the null
    // move can cut; its search (depth -1) reads the planted entry.
    const PrunedNode n = searchNode(fen(c.fen), 3, 100, 150, &passedScore, c.previousWasNull);
    if (c.nullMove) {
      EXPECT_EQ(n.value, 100) << c.name;
      EXPECT_EQ(n.nodes, 2u) << c.name;
    } else {
      EXPECT_GT(n.nodes, 2u) << c.name;
    }
  }
}

TEST(Pruning, NullMoveThatFailsLowSearchesOn) {
  const int passedScore = 300;  // passing would lose: no cutoff
  const PrunedNode n = searchNode(fen("8/pppppp2/8/8/8/8/PPPPPP2/7K w 0 0"), 3, 100, 150, &passedScore);
  EXPECT_GT(n.nodes, 2u);
}

TEST(Pruning, OutsideTheMateWindowNothingIsPruned) {
  // beta beyond 29743: no reverse futility even with a huge evaluation.
  auto s = makeSearch(1);
  const Position p = fen("8/2p1P3/8/2P5/6p1/5P1K/P7/8 w 0 0");
  s->prepareSearch(p, SearchLimits{});
  s->prevMoves[0] = PrevMove{BlackMan, 20, 0};
  Position q = p;
  s->mainTT.store(s->nodeKey(q), 0, 29000, TTFlag::Exact, 0);
  s->nodes = 0;
  s->negamax(q, 2, 29799, 29800, 1, 0);
  EXPECT_GT(s->nodes, 1u);
}

}  // namespace
}  // namespace pelgo
