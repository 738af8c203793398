/*
 * Tests the Search object's services one at a time, mostly on a fresh object whose fields are set
 * by hand before a single call and read back after it. The settings tests show that changes to the
 * hash size, the LMR clamp or the tactical budget reach the tables and the lanes in helperLanes,
 * while newGame resets every lane's move statistics but only the master's main table. The
 * repetition tests place keys in keyStack by ply and in gameHistory before the root. The key tests
 * show how the no-advance counter and keySalt enter nodeKey and evalCacheKey. Helper lanes reach
 * the master through master and stop only on its stop flag. prepareSearch resets the counters,
 * ages the tables and records the root before a search.
 */
#include <chrono>
#include <thread>

#include "search_fixture.h"

namespace pelgo {
namespace {

using testing::fen;
using testing::makeSearch;

// The table is indexed by depth and then move number. The reduction is 0 at depth 2 or at move 2,
// and it grows with both to 9 at 63, 63.
TEST(Lmr, TableMatchesTheFormula) {
  struct Case {
    int d, m, r;
  };
  const Case cases[] = {{2, 40, 0}, {40, 2, 0}, {3, 3, 1},  {3, 16, 2},  {4, 12, 2},  {4, 63, 3}, {6, 6, 2},
                        {8, 5, 2},  {8, 32, 4}, {16, 3, 2}, {16, 63, 6}, {32, 24, 6}, {63, 3, 2}, {63, 63, 9}};
  for (const Case& c : cases) EXPECT_EQ(LMR[c.d][c.m], c.r) << c.d << "," << c.m;
}

// A size of 0 is raised to 1 MiB, which is 16,384 buckets of 64 bytes. clearHash with no array
// allocated does nothing.
TEST(SearchSettings, HashSizesFollowTheMainSize) {
  auto s = std::make_unique<Search>();
  s->clearHash();  // no array yet: nothing to do
  s->setHashMb(0);
  EXPECT_EQ(s->hashMb, 1u);
  EXPECT_EQ(s->mainTT.bucketCount(), 16384u);
  EXPECT_FALSE(s->secondTT.hasArray());

  // Once the second table is allocated, setHashMb also resizes it to a quarter of the main size,
  // rounded up and then down to a power of two: 1 MiB gives (1 + 3) / 4 = 1 MiB.
  s->secondTT.resize(1);  // the second table in use
  s->setHashMb(10);
  EXPECT_EQ(s->mainTT.bucketCount(), 131072u);  // 8 MiB
  EXPECT_EQ(s->secondTT.bucketCount(), 32768u);  // (10 + 3) / 4 = 3 MiB -> 2 MiB
  s->setHashMb(1);
  EXPECT_EQ(s->secondTT.bucketCount(), 16384u);
}

// The defaults are an LMR clamp that is on and a budget of 0, so setting those values again keeps
// the table entries. A real change clears both tables and copies the value to every helper lane.
TEST(SearchSettings, LmrClampAndBudgetClearTablesOnlyOnChange) {
  auto s = makeSearch(1);
  s->helperLanes.push_back(std::make_unique<Search>());
  Search& lane = *s->helperLanes[0];
  s->secondTT.resize(1);
  TTEntry e;
  s->mainTT.store(11, 3, 5, TTFlag::Exact, 0);
  s->secondTT.store(12, 3, 5, TTFlag::Exact, 0);

  s->setLmrClamp(true);  // unchanged
  EXPECT_TRUE(s->mainTT.probe(11, e));
  s->setTacticalBudget(0);  // unchanged
  EXPECT_TRUE(s->mainTT.probe(11, e));

  s->setLmrClamp(false);
  EXPECT_FALSE(s->mainTT.probe(11, e));
  EXPECT_FALSE(s->secondTT.probe(12, e));
  EXPECT_FALSE(lane.lmrClamp);

  s->mainTT.store(11, 3, 5, TTFlag::Exact, 0);
  s->setTacticalBudget(2);
  EXPECT_FALSE(s->mainTT.probe(11, e));
  EXPECT_EQ(lane.tacticalBudget, 2);
}

TEST(SearchSettings, NewGameResetsEveryLaneButOnlyTheMastersTables) {
  auto s = makeSearch(1);
  s->helperLanes.push_back(std::make_unique<Search>());
  Search& lane = *s->helperLanes[0];
  // The helper's own main table gets an entry so the test can show that newGame leaves it alone.
  lane.mainTT.resize(1);
  lane.mainTT.store(21, 1, 1, TTFlag::Exact, 0);
  s->mainTT.store(22, 1, 1, TTFlag::Exact, 0);
  for (Search* x : {s.get(), &lane}) {
    x->gameHistory = {1, 2, 3};
    x->history[0][1][2] = 77;
    x->killers[3][0].from = 9;
    x->evalCacheKeys[5] = 5;
  }
  // newGame empties the game history, history, killers and eval cache keys of both lanes; an empty
  // eval slot holds all ones.
  s->newGame();
  TTEntry e;
  EXPECT_FALSE(s->mainTT.probe(22, e));
  EXPECT_TRUE(lane.mainTT.probe(21, e));
  for (Search* x : {s.get(), &lane}) {
    EXPECT_TRUE(x->gameHistory.empty());
    EXPECT_EQ(x->history[0][1][2], 0);
    EXPECT_EQ(x->killers[3][0].from, 0);
    EXPECT_EQ(x->evalCacheKeys[5], ~std::uint64_t(0));
  }
}

// Halving rounds toward zero, so -3 becomes -1 and 3 becomes 1. contHistory is left out of the
// decay.
TEST(SearchSettings, DecayHistoryHalvesTowardZero) {
  auto s = std::make_unique<Search>();
  s->history[0][0][1] = -3;
  s->history[1][2][3] = 3;
  s->history[3][63][62] = -16384;
  s->contHistory[5][1][7] = 100;
  s->decayHistory();
  EXPECT_EQ(s->history[0][0][1], -1);
  EXPECT_EQ(s->history[1][2][3], 1);
  EXPECT_EQ(s->history[3][63][62], -8192);
  EXPECT_EQ(s->contHistory[5][1][7], 100);
}

// Repetition: keys on the current path (keyStack) and in the game before the root.
struct RepetitionCase {
  const char* name;
  std::vector<std::pair<int, std::uint64_t>> stack;  // ply, key
  std::vector<std::uint64_t> history;
  std::uint64_t rootKey;
  // 1 when the last gameHistory entry is the root itself, so that entry is not counted a second
  // time.
  int rootInHistory;
  int ply;
  // How many plies back from ply the check may look, reaching into the game history once it passes
  // ply 0.
  int window;
  bool draw;
};

// Only keys an even number of plies back count. Reading back from ply 0, the last gameHistory
// entry is ply -1, the one before it ply -2, and so on, shifted by one when rootInHistory is 1.
// One match after the root is a draw, while matches at or before the root need two: in "root and a
// same-side history entry", ply 4 finds K at the root and again at ply -2.
TEST(Repetition, Cases) {
  constexpr std::uint64_t K = 0xabc;
  const RepetitionCase cases[] = {
      {"inside the tree", {{2, K}}, {}, 0, 0, 6, 10, true},
      {"opposite side to move in the tree", {{3, K}}, {}, 0, 0, 6, 10, false},
      {"earlier than the window", {{2, K}}, {}, 0, 0, 6, 3, false},
      {"window of zero", {{2, K}}, {}, 0, 0, 4, 0, false},
      {"root once is not enough", {{0, K}}, {}, K, 0, 4, 10, false},
      {"root and a same-side history entry", {{0, K}}, {9, K, 8}, K, 0, 4, 10, true},
      {"root and an opposite-side history entry", {{0, K}}, {9, 8, K}, K, 0, 4, 10, false},
      {"history entry beyond the window", {{0, K}}, {9, K, 8}, K, 0, 4, 5, false},
      {"root that is the last history entry counts once", {{0, K}}, {9, 8, K}, K, 1, 4, 10, false},
      {"root in history plus an older same-side entry", {{0, K}}, {K, 8, K}, K, 1, 4, 10, true},
      {"odd ply reaches the other history parity", {}, {7, K, 8, K}, 5, 0, 3, 12, true},
      {"odd ply, one history entry is not enough", {}, {7, 9, 8, K}, 5, 0, 3, 12, false},
      {"odd ply skips same-side-as-root entries", {}, {K, 7, K, 8}, 5, 0, 3, 12, false},
      {"window ending inside the tree ignores history", {}, {7, K, 8, K}, 5, 0, 3, 3, false},
  };
  for (const RepetitionCase& c : cases) {
    auto s = std::make_unique<Search>();
    for (auto [ply, key] : c.stack) s->keyStack[ply] = key;
    s->gameHistory = c.history;
    s->rootKey = c.rootKey;
    s->rootInHistory = c.rootInHistory;
    // The node under test always carries K at its own ply, and the count does not include that
    // entry.
    s->keyStack[c.ply] = K;
    EXPECT_EQ(s->repetitionDraw(K, c.ply, c.window), c.draw) << c.name;
  }
}

// At ply 4 the tree-only count finds K at ply 2 alone. The full count adds the root at ply 0 and
// the history entries at plies -2 and -4, which makes 4.
TEST(Repetition, TreeOnlyCountSkipsRootAndHistory) {
  auto s = std::make_unique<Search>();
  constexpr std::uint64_t K = 0x55;
  s->keyStack[0] = K;
  s->keyStack[2] = K;
  s->gameHistory = {K, 1, K, 2};
  EXPECT_EQ(s->countHistoryEntries(K, 4, 20, true), 1);
  EXPECT_EQ(s->countHistoryEntries(K, 4, 20, false), 4);
}

// With the rule on, the counter changes both keys at every value up to 80 and not beyond, and even
// 0 gives a key other than the bare hash. With the rule off, the counter is ignored and the eval
// key is the bare hash.
TEST(NodeKeys, NoAdvanceCounterEntersOnlyWithTheRule) {
  auto s = std::make_unique<Search>();
  Position p = fen("8/3p4/8/8/8/8/4P3/8 w 0 3");
  auto keysAt = [&](int n) {
    p.noAdvance = static_cast<std::uint8_t>(n);
    return std::pair{s->evalCacheKey(p), s->nodeKey(p)};
  };
  s->evalParams.noAdvanceDraw = true;
  EXPECT_NE(keysAt(3), keysAt(4));
  EXPECT_EQ(keysAt(80), keysAt(95));
  EXPECT_NE(keysAt(79), keysAt(80));
  EXPECT_NE(keysAt(0).first, p.hash);
  s->evalParams.noAdvanceDraw = false;
  EXPECT_EQ(keysAt(3), keysAt(4));
  EXPECT_EQ(keysAt(3).first, p.hash);

  // keySalt is XORed into nodeKey only.
  s->keySalt = 0x1234;
  EXPECT_EQ(s->nodeKey(p), p.hash ^ 0x1234);
  EXPECT_EQ(s->evalCacheKey(p), p.hash);  // the cache is never salted
}

// The cache has 65,536 slots, picked by the low 16 bits of the key. A hit returns the stored value
// without calling evaluate.
TEST(EvalCache, DirectMappedByTheCacheKey) {
  auto s = std::make_unique<Search>();
  Position p = fen("8/2p5/5p2/8/8/2P1P3/8/8 w 0 6");
  const std::uint64_t key = s->evalCacheKey(p);
  const int v = s->evalCached(p, 1);
  EXPECT_EQ(v, evaluate(p, s->evalParams, 1));
  const std::size_t slot = key & 0xFFFF;
  EXPECT_EQ(s->evalCacheKeys[slot], key);
  EXPECT_EQ(s->evalCacheValues[slot], v);
  s->evalCacheValues[slot] = v + 999;  // a hit answers from the slot
  EXPECT_EQ(s->evalCached(p, 1), v + 999);
  // The counter from the FEN is 6, so 7 makes another key and this call misses and evaluates.
  p.noAdvance = 7;  // another key with the no-advance rule on
  EXPECT_EQ(s->evalCached(p, 1), evaluate(p, s->evalParams, 1));
  s->clearEvalCache();
  // After clearEvalCache the original key misses, so the true value comes back in place of the
  // planted v + 999.
  p.noAdvance = 6;
  EXPECT_EQ(s->evalCached(p, 1), v);
}

// updatePv writes the move at ply and copies the child's line from ply + 1 after it, so the length
// is the child's plus one. An empty child gives a length of 1.
TEST(NodeServices, UpdatePvPrependsTheMove) {
  auto s = std::make_unique<Search>();
  Move a{}, b{}, c{};
  a.from = 1;
  b.from = 2;
  c.from = 3;
  s->pvTable[4][0] = b;
  s->pvTable[4][1] = c;
  s->pvLength[4] = 2;
  s->updatePv(3, a);
  ASSERT_EQ(s->pvLength[3], 3);
  EXPECT_EQ(s->pvTable[3][0].from, 1);
  EXPECT_EQ(s->pvTable[3][1].from, 2);
  EXPECT_EQ(s->pvTable[3][2].from, 3);
  s->pvLength[6] = 0;
  s->updatePv(5, c);
  EXPECT_EQ(s->pvLength[5], 1);
}

// The master checks movetime against startTime and checks the node limit, which is reached at 100
// of 100. A helper lane ignores both and stops only when the master's stop flag is set.
TEST(NodeServices, TimeUpOnMasterAndOtherLanes) {
  Search master;
  Search lane;
  lane.isHelperLane = true;
  lane.master = &master;
  const auto past = std::chrono::steady_clock::now().time_since_epoch() - std::chrono::seconds(5);
  master.startTime = std::chrono::duration_cast<std::chrono::nanoseconds>(past).count();
  master.activeLimits.movetimeMs = 1000;
  EXPECT_TRUE(master.timeUp());
  EXPECT_FALSE(lane.timeUp());  // other lanes never look at the clock
  master.activeLimits.movetimeMs = 60000;
  EXPECT_FALSE(master.timeUp());
  master.activeLimits.movetimeMs = 0;
  master.activeLimits.nodes = 100;
  master.nodes = 99;
  EXPECT_FALSE(master.timeUp());
  master.nodes = 100;
  EXPECT_TRUE(master.timeUp());
  EXPECT_FALSE(lane.timeUp());
  master.stop = true;
  EXPECT_TRUE(lane.timeUp());
}

// The node limit counts from now: 100,000 plus the 5,120 already published. With wholeMoveTime
// set, movetimeMs becomes the time already spent (movetimeFromMs, at least 300 ms) plus the full
// 200.
TEST(NodeServices, PonderHitRearmsTheLimitsFromNow) {
  Search s;
  s.startTime = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch() - std::chrono::milliseconds(300))
                    .count();
  s.activeLimits.movetimeMs = 50;
  s.publishedNodes = 5120;
  s.ponderHit(SearchLimits{7, 0, 100000});
  EXPECT_EQ(s.activeLimits.depth.load(), 7);
  EXPECT_EQ(s.activeLimits.movetimeMs.load(), 0);
  EXPECT_EQ(s.activeLimits.nodes.load(), 105120u);
  EXPECT_FALSE(s.activeLimits.wholeMoveTime.load());
  s.ponderHit(SearchLimits{9, 200, 0, true});  // "go ponder movetime 200": all of it from now
  EXPECT_GE(s.activeLimits.movetimeMs.load(), 500);
  EXPECT_LT(s.activeLimits.movetimeMs.load(), 5000);
  EXPECT_EQ(s.activeLimits.movetimeMs.load() - s.activeLimits.movetimeFromMs.load(), 200);  // counted from now
  EXPECT_EQ(s.activeLimits.nodes.load(), 0u);
  EXPECT_TRUE(s.activeLimits.wholeMoveTime.load());
}

// Nodes are published in steps of 256, so publishedNodes lags the real count by up to 255.
TEST(NodeServices, NodeCountIsPublishedEvery256) {
  Search s;
  for (int i = 0; i < 255; ++i) s.countNode();
  EXPECT_EQ(s.publishedNodes.load(), 0u);
  s.countNode();
  EXPECT_EQ(s.publishedNodes.load(), 256u);
  s.countNode();
  EXPECT_EQ(s.publishedNodes.load(), 256u);
}

// Without a tablebasePath the probe fails at once and leaves score as it was.
TEST(Tablebase, NoPathMeansNoProbe) {
  auto s = std::make_unique<Search>();
  int score = 12345;
  EXPECT_FALSE(s->tablebaseScore(fen("8/8/8/3p4/8/3P4/8/8 w 0 0"), 3, score));
  EXPECT_EQ(score, 12345);
}

// The cap holds the last case at 30, and a lone man gives -1.
TEST(Tablebase, ComplexityBase) {
  struct Case {
    const char* fen;
    int base;
  };
  const Case cases[] = {
      {"8/8/8/3p4/8/3P4/8/8 w 0 0", 0},        // two men, equal
      {"8/8/8/3p4/8/3P4/K7/8 w 0 0", 13},      // king and man against a man: 6 + 350 / 50
      {"8/8/8/8/8/3P4/8/8 w 0 0", -1},         // a single man
      {"8/8/8/8/8/3K4/8/8 w 0 0", 7},          // a single king
      {"8/8/8/PPPP4/P7/8/K7/7k w 0 0", 30},    // seven pieces, two kings, 500 up: capped
  };
  for (const Case& c : cases) EXPECT_EQ(positionComplexityBase(fen(c.fen)), c.base) << c.fen;
}

// Draws score plus or minus 30, the base of this seven-piece position, positive when the root side
// is to move. A win with a distance scores 28000 - (ply + distance), for example 28000 - 15 at ply
// 4 with distance 11, and the distance is capped at 512. Without a distance, only a result against
// the root side, whether a win for the other side or a loss for the root side, is used, at 28000 -
// ply. The root's own file is used here only with five pieces.
TEST(Tablebase, AnswerScoring) {
  auto s = std::make_unique<Search>();
  s->rootSide = White;
  s->rootFileKeys[0] = "KPPkp";
  const Position whiteToMove = fen("8/8/8/PPPP4/P7/8/K7/7k w 0 0");
  const Position blackToMove = fen("8/8/8/PPPP4/P7/8/K7/7k b 0 0");
  struct Case {
    const char* name;
    const Position* pos;
    int ply, result;
    bool hasDistance;
    int value, pieces;
    const char* file;
    bool used;
    int score;
  };
  const Case cases[] = {
      {"draw for the root side", &whiteToMove, 3, 0, false, 0, 7, "", true, 30},
      {"draw for the other side", &blackToMove, 3, 0, false, 0, 7, "", true, -30},
      {"win with distance", &whiteToMove, 4, 1, true, 11, 5, "x", true, 28000 - 15},
      {"loss with distance", &blackToMove, 4, -1, true, 11, 5, "x", true, 15 - 28000},
      {"distance capped", &whiteToMove, 4, 1, true, 600, 5, "x", true, 28000 - 512},
      {"win without distance for the root side", &whiteToMove, 5, 1, false, 0, 6, "x", false, 0},
      {"win without distance against the root side", &blackToMove, 5, 1, false, 0, 6, "x", true, 28000 - 5},
      {"loss without distance for the root side", &whiteToMove, 5, -1, false, 0, 6, "x", true, 5 - 28000},
      {"root's own file, six pieces", &whiteToMove, 5, 1, true, 3, 6, "KPPkp", false, 0},
      {"root's own file, five pieces", &whiteToMove, 5, 1, true, 3, 5, "KPPkp", true, 28000 - 8},
  };
  for (const Case& c : cases) {
    int score = 0;
    const bool used =
        s->scoreTablebaseAnswer(*c.pos, c.ply, c.result, c.hasDistance, c.value, c.pieces, c.file, score);
    EXPECT_EQ(used, c.used) << c.name;
    if (c.used) {
      EXPECT_EQ(score, c.score) << c.name;
    }
  }
}

// prepareSearch clears stop and nodes and counts the start. It sizes an unsized main table at 64
// MiB (1,048,576 buckets), raises its generation, and records the root key, the side to move and
// the first keyStack entry.
TEST(SearchStart, SizesAgesAndKeysTheSearch) {
  auto s = std::make_unique<Search>();
  const Position root = fen("8/3p4/8/8/8/8/4P3/8 b 0 0");
  s->stop = true;
  s->nodes = 77;
  s->gameHistory = {5, root.hash};
  s->prepareSearch(root, SearchLimits{6, 0, 0});
  EXPECT_FALSE(s->stop.load());
  EXPECT_EQ(s->nodes, 0u);
  EXPECT_EQ(s->startCounter.load(), 1u);
  EXPECT_EQ(s->mainTT.bucketCount(), 1048576u);  // an unsized table gets 64 MiB
  EXPECT_EQ(s->mainTT.generation, 1);
  EXPECT_EQ(s->activeLimits.depth.load(), 6);
  EXPECT_EQ(s->rootKey, root.hash);
  EXPECT_EQ(s->rootSide, Black);
  // The last game history entry equals the root hash here, so rootInHistory is 1; below, with the
  // root earlier in the list, it is 0.
  EXPECT_EQ(s->rootInHistory, 1);
  EXPECT_EQ(s->keyStack[0], root.hash);
  EXPECT_EQ(s->keySalt, 0u);

  s->gameHistory = {root.hash, 5};
  // With a tablebase path set, the salt is nonzero and differs with the side to move, so the two
  // positions below get different salts.
  s->tablebasePath = "/nowhere";
  s->prepareSearch(root, SearchLimits{});
  EXPECT_EQ(s->mainTT.generation, 2);
  EXPECT_EQ(s->rootInHistory, 0);
  EXPECT_EQ(s->keySalt, 0xa5a3564e27f8862full);
  s->prepareSearch(fen("8/3p4/8/8/8/8/4P3/8 w 0 0"), SearchLimits{});
  EXPECT_EQ(s->keySalt, 0xd6e8feb86659fd93ull);
}

// Pins fnv1a64 to the standard 64-bit FNV-1a results, so any change to its constants or byte
// handling fails here.
TEST(SearchStart, FnvHashOfText) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
}

}  // namespace
}  // namespace pelgo
