#include "reference_search.h"
#include "search/fixed_depth.h"
#include "search_fixture.h"

namespace pelgo {
namespace {

using testing::fen;
using testing::makeSearch;
using testing::ReferenceSearch;

FixedDepthResult searchTo(Search& s, const Position& p, int depth) {
  SearchLimits limits;
  limits.depth = depth;
  return searchFixedDepth(s, p, limits);
}

// The capture search with a full window is exact: it must equal the plain minimax over
// captures, table or not.
TEST(Quiescence, FullWindowEqualsPlainMinimaxOverCaptures) {
  const char* positions[] = {
      "8/ppp1pppp/2p2ppp/2P5/3K4/1PPPPPPP/PPPP1PPP/8 b 0 0",   // a three-piece capture
      "8/pppppppp/1pp2ppp/p2pp3/3P4/PPPPPPPP/PPPP1PPP/8 w 6 0",  // two men and a promotion
      "7k/K1p3p1/P5p1/8/8/8/8/k7 w 2 2",                        // a king takes two
      "8/p5pp/p2p3p/P1P5/P1PP1p1P/6pP/P4p2/8 w 0 0",
      "8/8/8/3p4/3Pk3/8/8/8 w 0 0",                             // two single captures
      "8/2p1P3/8/2P5/6p1/5P1K/P7/8 w 0 0",                      // no capture at all
  };
  for (const char* f : positions) {
    auto s = makeSearch(1);
    s->prepareSearch(fen(f), SearchLimits{});
    Position p = fen(f);
    Position q = p;
    ReferenceSearch ref;
    const int expected = ref.quiescence(q, -kInfinity, kInfinity, 1);
    EXPECT_EQ(s->quiescence(p, -kInfinity, kInfinity, 1), expected) << f;
    EXPECT_EQ(p.toFen(), std::string(f)) << "position not restored";
    EXPECT_EQ(s->quiescence(p, -kInfinity, kInfinity, 1), expected) << f << " (from the table)";
  }
}

TEST(Quiescence, BlockedSideLosesWhateverItsEvaluation) {
  // White's man on a4 is walled in: a5 and b4 are black, with a6 and c4 behind them.
  const Position blocked = fen("8/8/p7/p7/Ppp5/8/8/8 w 0 0");
  auto s = makeSearch(1);
  s->prepareSearch(blocked, SearchLimits{});
  Position p = blocked;
  EXPECT_EQ(s->quiescence(p, -kInfinity, kInfinity, 3), 3 - kMateScore);
  EXPECT_EQ(s->quiescence(p, -5000, -4000, 3), 3 - kMateScore);  // even when eval >= beta
  EXPECT_EQ(s->negamax(p, 4, -kInfinity, kInfinity, 1, 0), 1 - kMateScore);
}

TEST(Quiescence, LeafAtOrAboveBetaIsNotStored) {
  const Position quiet = fen("8/2p5/8/8/8/8/4P1P1/8 w 0 0");
  auto s = makeSearch(1);
  s->prepareSearch(quiet, SearchLimits{});
  Position p = quiet;
  const int v = s->evalCached(p, 2);
  TTEntry e;
  EXPECT_EQ(s->quiescence(p, v - 10, v, 2), v);
  EXPECT_FALSE(s->mainTT.probe(s->nodeKey(p), e));
  EXPECT_EQ(s->quiescence(p, v - 10, v + 10, 2), v);
  ASSERT_TRUE(s->mainTT.probe(s->nodeKey(p), e));
  EXPECT_EQ(e.flag, TTFlag::Exact);
  EXPECT_EQ(e.depth, 0);
  EXPECT_EQ(s->quiescence(p, v, v + 10, 2), v);  // v <= alpha: an upper bound
  ASSERT_TRUE(s->mainTT.probe(s->nodeKey(p), e));
  EXPECT_EQ(e.flag, TTFlag::Exact);  // the exact entry answered before a new store
}

// Positions whose value is decided within the horizon: the tree search, with all its
// table cut-offs, reductions and extensions, must find the same mate distance as a plain
// minimax of the same depth.
TEST(Negamax, DecidedPositionsMatchPlainMinimax) {
  struct Case {
    const char* fen;
    int depth;
  };
  const Case cases[] = {
      {"8/k7/2P5/6p1/7k/8/8/8 w 4 0", 5},            // white's man is caught
      {"8/8/8/5p2/7K/1K6/K7/8 b 10 1", 5},           // black's last man falls
      {"K7/8/8/6p1/8/4P3/7K/1K6 w 11 3", 5},         // kings hunt a man
      {"8/k2P4/7k/6p1/8/8/8/8 b 7 0", 3},            // a capture ends it
      {"8/ppp1pppp/2p2ppp/2P5/3K4/1PPPPPPP/PPPP1PPP/8 b 0 0", 1},
  };
  for (const Case& c : cases) {
    ReferenceSearch ref;
    const int expected = ref.root(fen(c.fen), c.depth);
    auto s = makeSearch(4);
    const FixedDepthResult r = searchTo(*s, fen(c.fen), c.depth);
    EXPECT_EQ(r.score, expected) << c.fen;
    if (std::abs(expected) < kDecidedScore) continue;
    EXPECT_GT(std::abs(r.score), kDecidedScore) << c.fen;
  }
}

// Where no selective rule can apply (a full window at depth 1, or too few pieces at
// depth 2), the tree search is exact for any position.
TEST(Negamax, ShallowFullWindowSearchesAreExact) {
  struct Case {
    const char* fen;
    int depth;
  };
  const Case cases[] = {
      {"8/pppppppp/pppppppp/8/8/PPPPPPPP/PPPPPPPP/8 w 0 0", 1},
      {"8/1p4pp/pppp1ppp/p1p4p/P2PPPPP/PP3PPP/2P1P3/8 b 4 0", 1},
      {"8/p5pp/p2p3p/P1P5/P1PP1p1P/4pp1P/P5P1/8 w 33 0", 1},
      {"8/8/3p4/8/8/2P5/8/8 w 0 0", 2},
      {"8/8/3p4/8/8/2K5/8/8 b 0 0", 2},
      {"8/7P/5p2/8/8/8/K7/8 w 7 2", 2},
  };
  for (const Case& c : cases) {
    ReferenceSearch ref;
    const int expected = ref.root(fen(c.fen), c.depth);
    auto s = makeSearch(4);
    EXPECT_EQ(searchTo(*s, fen(c.fen), c.depth).score, expected) << c.fen;
  }
}

TEST(Negamax, FixedDepthSearchIsDeterministic) {
  const Position p = fen("8/p2p1ppp/pp1p2pp/1ppp3p/PP3PPP/PPP1PPPP/2P1P3/8 b 1 1");
  auto a = makeSearch(4);
  auto b = makeSearch(4);
  const FixedDepthResult ra = searchTo(*a, p, 6);
  const FixedDepthResult rb = searchTo(*b, p, 6);
  EXPECT_EQ(ra.nodes, rb.nodes);
  EXPECT_EQ(ra.score, rb.score);
  EXPECT_TRUE(ra.bestMove == rb.bestMove);
  ASSERT_FALSE(ra.pv.empty());
  EXPECT_TRUE(ra.pv[0] == ra.bestMove);
  // The principal variation is a legal line.
  Position walk = p;
  for (const Move& m : ra.pv) {
    MoveList list;
    generateLegalMoves(walk, list);
    bool legal = false;
    for (int i = 0; i < list.count; ++i) legal = legal || list.moves[i] == m;
    ASSERT_TRUE(legal) << moveToString(m);
    walk.make(m);
  }
}

TEST(Negamax, BeyondThePlyLimitOnlyCapturesAreSearched) {
  const Position p = fen("8/ppp1pppp/2p2ppp/2P5/3K4/1PPPPPPP/PPPP1PPP/8 b 0 0");
  auto s = makeSearch(1);
  s->prepareSearch(p, SearchLimits{});
  Position q = p;
  s->pvLength[63] = 5;
  ReferenceSearch ref;
  Position r = p;
  const int expected = ref.quiescence(r, -kInfinity, kInfinity, 63);
  EXPECT_EQ(s->negamax(q, 6, -kInfinity, kInfinity, 63, 0), expected);
  EXPECT_EQ(s->pvLength[63], 5);  // no node bookkeeping at this ply
  EXPECT_EQ(s->seldepth, 64);
}

TEST(Negamax, OnlyMoveExcludedReturnsAlpha) {
  const Position p = fen("8/ppp1pppp/2p2ppp/2P5/3K4/1PPPPPPP/PPPP1PPP/8 b 0 0");  // one capture
  auto s = makeSearch(1);
  s->prepareSearch(p, SearchLimits{});
  Position q = p;
  MoveList list;
  generateLegalMoves(q, list);
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(s->negamax(q, 3, -77, -76, 1, moveCode(list.moves[0])), -77);
  TTEntry e;
  EXPECT_FALSE(s->mainTT.probe(s->nodeKey(q), e));
}

TEST(Negamax, TableCutoffsRespectGenerationInPvWindows) {
  const Position p = fen("8/2p5/5p2/8/8/2P1P3/8/8 w 0 6");
  auto s = makeSearch(1);
  s->prepareSearch(p, SearchLimits{});
  s->prevMoves[0] = PrevMove{BlackMan, 21, 1};
  Position q = p;
  const std::uint64_t key = s->nodeKey(q);
  s->mainTT.store(key, 5, 400, TTFlag::Lower, 0);
  s->nodes = 0;
  EXPECT_EQ(s->negamax(q, 5, -100, 100, 1, 0), 400);
  EXPECT_EQ(s->nodes, 1u);
  ++s->mainTT.generation;  // the entry is now from an earlier search
  s->nodes = 0;
  EXPECT_EQ(s->negamax(q, 5, 99, 100, 1, 0), 400);  // null window: still used
  EXPECT_EQ(s->nodes, 1u);
  s->nodes = 0;
  s->negamax(q, 5, -100, 100, 1, 0);  // PV window: searched
  EXPECT_GT(s->nodes, 1u);
}

TEST(Negamax, MateScoresAreStoredRelativeToTheNode) {
  const Position p = fen("8/2p5/5p2/8/8/2P1P3/8/8 w 0 6");
  auto s = makeSearch(1);
  s->prepareSearch(p, SearchLimits{});
  s->prevMoves[5] = PrevMove{BlackMan, 21, 1};
  Position q = p;
  const std::uint64_t key = s->nodeKey(q);
  s->mainTT.store(key, 9, 29990, TTFlag::Exact, 0);
  EXPECT_EQ(s->negamax(q, 3, -kInfinity, kInfinity, 6, 0), 29984);
  EXPECT_EQ(scoreToTable(-29990, 6), -29996);
  EXPECT_EQ(scoreFromTable(-29996, 6), -29990);
  EXPECT_EQ(scoreToTable(28000, 6), 28000);  // tablebase scores are not moved
}

TEST(Negamax, RepetitionComesBeforeTheTable) {
  const Position p = fen("8/2p5/5p2/8/8/2P1P3/8/8 w 0 6");
  auto s = makeSearch(1);
  s->prepareSearch(p, SearchLimits{});
  Position q = p;
  s->keyStack[1] = q.hash;
  s->mainTT.store(s->nodeKey(q), 9, 500, TTFlag::Exact, 0);
  EXPECT_EQ(s->negamax(q, 3, -kInfinity, kInfinity, 3, 0), 0);
  s->evalParams.repetitionDraw = false;
  EXPECT_EQ(s->negamax(q, 3, -kInfinity, kInfinity, 3, 0), 500);
}

// The limits are looked at once per 512 nodes: at the first node that tests after the
// counter passed a multiple, wherever that multiple was counted. Most nodes (leaves, table
// cutoffs, captures) make no test, so a test only at an exact multiple would skip most
// of them and leave the clock unread for many thousands of nodes.
TEST(Negamax, TimeTestRunsOncePerMultipleOf512PassedByTheCounter) {
  const Position p = fen("8/p5pp/p2p3p/P1P5/P1PP1p1P/4pp1P/P5P1/8 w 33 0");
  struct Case {
    std::uint64_t nodes;       // the counter before the node
    std::uint64_t testedUpTo;  // the multiple of 512 passed at the last test
    bool tests;
  };
  const Case cases[] = {
      {1023, 512, true},    // this node's count is the multiple
      {1024, 512, true},    // the multiple was counted by a node that does not test
      {1500, 512, true},
      {1024, 1024, false},  // tested already since the counter passed 1024
      {1100, 1024, false},
  };
  for (const Case& c : cases) {
    auto s = makeSearch(1);
    s->prepareSearch(p, SearchLimits{});
    s->prevMoves[0] = PrevMove{BlackMan, 21, 1};
    s->activeLimits.nodes = 1;  // any time test says stop
    s->nodes = c.nodes;
    s->clockTestBlock = c.testedUpTo / kClockTestInterval;
    Position q = p;
    const int v = s->negamax(q, 2, -300, 300, 1, 0);
    if (c.tests) {
      EXPECT_TRUE(s->stop.load()) << c.nodes;
      EXPECT_EQ(v, -300) << c.nodes;
      EXPECT_EQ(s->nodes, c.nodes + 1) << c.nodes;
    } else {
      // Searched on; the counter passes no further multiple within this small search.
      EXPECT_GT(s->nodes, c.nodes + 1) << c.nodes;
      EXPECT_LT(s->nodes, (c.testedUpTo / kClockTestInterval + 1) * kClockTestInterval) << c.nodes;
    }
  }
}

TEST(Negamax, StopDuringTheFirstMoveReturnsAlphaAndStoresNothing) {
  const Position p = fen("8/p5pp/p2p3p/P1P5/P1PP1p1P/4pp1P/P5P1/8 w 33 0");
  auto s = makeSearch(1);
  s->prepareSearch(p, SearchLimits{});
  s->prevMoves[0] = PrevMove{BlackMan, 21, 1};
  s->stop = true;
  Position q = p;
  EXPECT_EQ(s->negamax(q, 4, -123, 456, 1, 0), -123);
  EXPECT_EQ(q.toFen(), p.toFen());
  TTEntry e;
  EXPECT_FALSE(s->mainTT.probe(s->nodeKey(q), e));
}

TEST(Negamax, StopFlagOfTheMasterUnwindsAHelperLane) {
  const Position p = fen("8/p2p1ppp/pp1p2pp/1ppp3p/PP3PPP/PPP1PPPP/2P1P3/8 b 1 1");
  auto master = makeSearch(4);
  Search lane;
  lane.isHelperLane = true;
  lane.master = master.get();
  lane.activeTT = &master->mainTT;
  master->prepareSearch(p, SearchLimits{});
  lane.prepareSearch(p, SearchLimits{});
  master->stop = true;  // already set: the lane searches one line and unwinds
  SearchLimits limits;
  limits.depth = 12;
  const FixedDepthResult r = searchFixedDepth(lane, p, limits);
  EXPECT_EQ(r.depth, 0);
  EXPECT_LT(lane.nodes, 2000u);
}

TEST(Negamax, NodeLimitStopsTheMaster) {
  const Position p = fen("8/p2p1ppp/pp1p2pp/1ppp3p/PP3PPP/PPP1PPPP/2P1P3/8 b 1 1");
  auto s = makeSearch(4);
  SearchLimits limits;
  limits.depth = 30;
  limits.nodes = 5000;
  const FixedDepthResult r = searchFixedDepth(*s, p, limits);
  EXPECT_GE(r.depth, 1);
  EXPECT_LT(r.depth, 30);
  EXPECT_LT(s->nodes, 5000u + 3000u);  // unwinds soon after the next time test
}

TEST(Negamax, ProgressCallbackEvery16384Nodes) {
  const Position p = fen("8/p2p1ppp/pp1p2pp/1ppp3p/PP3PPP/PPP1PPPP/2P1P3/8 b 1 1");
  auto s = makeSearch(4);
  int calls = 0;
  std::uint64_t lastNodes = 0;
  bool allAtMultiples = true;
  s->prepareSearch(p, SearchLimits{});
  s->progressCallback = [&] {
    ++calls;
    lastNodes = s->nodes;
    allAtMultiples = allAtMultiples && s->nodes % 16384 == 0;
  };
  Position q = p;
  s->prevMoves[0] = PrevMove{WhiteMan, 33, 1};
  s->negamax(q, 9, -kInfinity, kInfinity, 1, 0);
  EXPECT_TRUE(allAtMultiples);
  EXPECT_GE(lastNodes, 16384u * calls);
  ASSERT_GT(s->nodes, 50000u) << "the search is too small to show the reports";
  EXPECT_GE(calls, 1);
}

}  // namespace
}  // namespace pelgo
