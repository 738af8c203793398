// The root driver on one lane: root moves and their filter, completed and interrupted
// iterations, the stop tests, history decay, and the progress reports with their throttle.
#include <algorithm>
#include <map>

#include "search/root_driver.h"
#include "search_fixture.h"

namespace pelgo {
namespace {

using testing::fen;
using testing::makeSearch;

// Black to move in a crowded position, used where a search needs many root moves and many nodes.
const char* const kMiddlegame = "8/p2p1ppp/pp1p2pp/1ppp3p/PP3PPP/PPP1PPPP/2P1P3/8 b 1 1";

using testing::depthLimit;
using testing::legalMoves;

// A report is due when there has been no earlier one (lastReportMs -1), or once 50 ms or 65,536
// nodes have passed since the last one. The second case misses both limits by one.
TEST(ReportThrottle, UnforcedReportsWaitFor50MsOr65536Nodes) {
  struct Case {
    const char* name;
    std::int64_t lastMs;
    std::uint64_t lastNodes, elapsed, total;
    bool due;
  };
  const Case cases[] = {
      {"first report of a search", -1, 0, 0, 0, true},
      {"49 ms later, few nodes", 100, 1000, 149, 1000 + 65535, false},
      {"50 ms later", 100, 1000, 150, 1000, true},
      {"65,536 nodes later", 100, 1000, 101, 1000 + 65536, true},
  };
  for (const Case& c : cases) {
    ReportThrottle t;
    t.lastReportMs = c.lastMs;
    t.lastReportNodes = c.lastNodes;
    EXPECT_EQ(t.due(std::int64_t(c.elapsed), c.total), c.due) << c.name;
  }
}

// With an empty callback, reportAt leaves the throttle untouched, at its unset -1 and 0.
TEST(RootReporter, ForcedReportsRestartTheThrottleAndEmptyCallbacksTouchNothing) {
  auto s = std::make_unique<Search>();
  SearchInfo info;
  info.depth = 5;
  info.seldepth = 3;

  RootReporter silent(*s, InfoCallback{});
  silent.reportAt(info, true, 7);
  EXPECT_EQ(silent.throttle().lastReportMs, -1);
  EXPECT_EQ(silent.throttle().lastReportNodes, 0u);

  std::vector<SearchInfo> seen;
  RootReporter reporter(*s, [&seen](const SearchInfo& i) { seen.push_back(i); });
  // The report takes its node count from publishedNodes and its seldepth from the lane, overriding
  // what info carried.
  s->publishedNodes = 4096;
  s->seldepth = 17;
  reporter.reportAt(info, false, 10);  // the first one is always made
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].depth, 5);
  EXPECT_EQ(seen[0].nodes, 4096u);
  EXPECT_EQ(seen[0].timeMs, 10);
  EXPECT_EQ(seen[0].seldepth, 17);  // the lane's, not the iteration's
  // Only 49 ms after the report at 10, with no new nodes, so nothing is sent.
  reporter.reportAt(info, false, 59);
  EXPECT_EQ(seen.size(), 1u);
  // The forced report also restarts the throttle at 60, so the next unforced report waits until
  // 110.
  reporter.reportAt(info, true, 60);  // forced, whatever the throttle says
  EXPECT_EQ(seen.size(), 2u);
  reporter.reportAt(info, false, 110);  // 50 ms after the forced one
  EXPECT_EQ(seen.size(), 3u);
  reporter.reportAt(info, false, 111);
  EXPECT_EQ(seen.size(), 3u);
  s->publishedNodes = 4096 + 65536;
  // Only 2 ms after 110, but 65,536 more nodes than at that report, so the node test fires and the
  // throttle records 112 and the new count.
  reporter.reportAt(info, false, 112);
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(reporter.throttle().lastReportMs, 112);
  EXPECT_EQ(reporter.throttle().lastReportNodes, 4096u + 65536u);
}

// White has no piece in this position, so there is no legal move.
TEST(RootSearch, NoLegalMoveReturnsAnEmptyResultAndKeepsTheFilter) {
  auto s = makeSearch(1);
  // Four threads are asked for, yet no helper lane is made and lanes stays 0, because there is
  // nothing to search.
  s->threads = 4;
  const Move filter = legalMoves(fen(kMiddlegame))[0];
  s->rootMoveFilter = {filter};
  int reports = 0;
  const SearchInfo r = s->go(fen("8/8/8/3p4/8/8/8/8 w 0 0"), depthLimit(6), [&](const SearchInfo&) { ++reports; });
  EXPECT_EQ(r.depth, 0);
  EXPECT_EQ(r.rootMoveCount, 0);
  EXPECT_TRUE(isEmptyMove(r.bestMove));
  EXPECT_TRUE(r.lines.empty());
  EXPECT_EQ(r.nodes, 0u);
  EXPECT_EQ(r.lanes, 0);
  EXPECT_EQ(reports, 0);
  // The filter survives a search that never reached the root moves, while startCounter shows that
  // the search start still ran once.
  EXPECT_EQ(s->rootMoveFilter.size(), 1u);
  EXPECT_TRUE(s->helperLanes.empty());
  EXPECT_EQ(s->startCounter.load(), 1u);
}

// rootMoveCount counts every legal move whatever the filter, while lines holds only the filtered
// moves. A completed search empties the filter.
TEST(RootSearch, FilterRestrictsOneSearchOnly) {
  const Position p = fen(kMiddlegame);
  const std::vector<Move> all = legalMoves(p);
  ASSERT_GE(all.size(), 4u);
  auto s = makeSearch(4);

  s->rootMoveFilter = {all[3], all[1]};
  SearchInfo r = s->go(p, depthLimit(3), InfoCallback{});
  EXPECT_EQ(r.rootMoveCount, static_cast<int>(all.size()));
  ASSERT_EQ(r.lines.size(), 2u);
  for (const RootLine& line : r.lines) EXPECT_TRUE(line.move == all[1] || line.move == all[3]);
  EXPECT_TRUE(s->rootMoveFilter.empty());

  r = s->go(p, depthLimit(2), InfoCallback{});  // the filter is gone
  EXPECT_EQ(r.lines.size(), all.size());

  Move foreign{};
  foreign.from = 63;
  foreign.to = 62;
  // A filter that matches no legal move is ignored, rather than leaving nothing to search.
  s->rootMoveFilter = {foreign};  // names no legal move: every move is searched
  r = s->go(p, depthLimit(2), InfoCallback{});
  EXPECT_EQ(r.lines.size(), all.size());
}

// At depth 1 every root move gets its own line. The lines are sorted by score from high to low,
// each has a real score and a PV that starts with its move, and the best line agrees with the
// result on both score and move.
TEST(RootSearch, DepthOneSortsEveryRootMoveOnOneLane) {
  const Position p = fen(kMiddlegame);
  auto s = makeSearch(4);
  const SearchInfo r = s->go(p, depthLimit(1), InfoCallback{});
  EXPECT_EQ(r.depth, 1);
  ASSERT_EQ(static_cast<int>(r.lines.size()), r.rootMoveCount);
  for (std::size_t i = 0; i < r.lines.size(); ++i) {
    ASSERT_FALSE(r.lines[i].pv.empty());
    EXPECT_TRUE(r.lines[i].pv[0] == r.lines[i].move);
    EXPECT_GT(r.lines[i].score, -kInfinity);
    if (i > 0) {
      EXPECT_GE(r.lines[i - 1].score, r.lines[i].score);
    }
  }
  EXPECT_EQ(r.lines[0].score, r.score);
  ASSERT_FALSE(r.pv.empty());
  EXPECT_TRUE(r.pv[0] == r.bestMove);
  auto best = std::find_if(r.lines.begin(), r.lines.end(), [&](const RootLine& l) { return l.move == r.bestMove; });
  ASSERT_NE(best, r.lines.end());
  EXPECT_EQ(best->score, r.score);
  // One lane: no other lane, no thread, no second table, and the vote on its own result.
  EXPECT_EQ(r.lanes, 1);
  EXPECT_EQ(r.votes, 1);
  EXPECT_TRUE(s->helperLanes.empty());
  EXPECT_TRUE(s->laneThreads.empty());
  EXPECT_FALSE(s->secondTT.hasArray());
}

// The king on d1 can take the lone black man. A score past kDecidedScore after depth 1 stops
// deepening, although depth 40 was allowed.
TEST(RootSearch, DecidedScoreEndsDeepening) {
  // The white king takes the last black piece.
  auto s = makeSearch(1);
  const SearchInfo r = s->go(fen("8/8/8/3p4/8/8/8/3K4 w 0 0"), depthLimit(40), InfoCallback{});
  EXPECT_EQ(r.depth, 1);
  EXPECT_GT(r.score, kDecidedScore);
}

// The node limit cuts the search inside some iteration. The result must equal that of a fresh
// search limited to the last completed depth, so nothing from the cut iteration may reach the
// score, move, PV or lines.
TEST(RootSearch, InterruptedIterationIsDiscarded) {
  const Position p = fen(kMiddlegame);
  auto limited = makeSearch(4);
  SearchLimits l = depthLimit(40);
  l.nodes = 150000;
  const SearchInfo r = limited->go(p, l, InfoCallback{});
  ASSERT_GE(r.depth, 3);
  ASSERT_LT(r.depth, 40);

  // The same search to the last completed depth, from the same fresh state.
  auto whole = makeSearch(4);
  const SearchInfo w = whole->go(p, depthLimit(r.depth), InfoCallback{});
  EXPECT_EQ(w.depth, r.depth);
  EXPECT_EQ(w.score, r.score);
  EXPECT_TRUE(w.bestMove == r.bestMove);
  EXPECT_TRUE(w.pv == r.pv);
  ASSERT_EQ(w.lines.size(), r.lines.size());
  for (std::size_t i = 0; i < w.lines.size(); ++i) {
    EXPECT_TRUE(w.lines[i].move == r.lines[i].move);
    EXPECT_EQ(w.lines[i].score, r.lines[i].score);
  }
}

// A budget of one node stops the search before any iteration completes. The fallback plays the
// first legal move, with score 0 and no PV or lines.
TEST(RootSearch, StoppedBeforeTheFirstIterationPlaysTheFirstRootMove) {
  const Position p = fen(kMiddlegame);
  auto s = makeSearch(4);
  SearchLimits l = depthLimit(10);
  l.nodes = 1;
  const SearchInfo r = s->go(p, l, InfoCallback{});
  EXPECT_EQ(r.depth, 0);
  EXPECT_EQ(r.score, 0);
  EXPECT_TRUE(r.bestMove == legalMoves(p)[0]);
  EXPECT_TRUE(r.pv.empty());
  EXPECT_TRUE(r.lines.empty());
  EXPECT_EQ(r.lanes, 0);
}

// The halving follows depths 4 and 8: after 3 iterations the entry is still 1000, after 4 to 7 it
// is 500, and after 8 it is 250.
TEST(RootSearch, HistoryHalvesAfterEveryFourthIteration) {
  const Position p = fen(kMiddlegame);  // black to move: no white king move is ever scored
  struct Case {
    int depth;
    int remaining;
  };
  const Case cases[] = {{3, 1000}, {4, 500}, {7, 500}, {8, 250}};
  for (const Case& c : cases) {
    auto s = makeSearch(4);
    s->history[WhiteKing][5][5] = 1000;
    const SearchInfo r = s->go(p, depthLimit(c.depth), InfoCallback{});
    ASSERT_EQ(r.depth, c.depth);
    EXPECT_EQ(s->history[WhiteKing][5][5], c.remaining) << c.depth;
  }
}

// With 64-byte buckets (8 MiB holds 131,072 in the hash settings test), 32 MiB holds 524,288 and
// 16 MiB holds 262,144. A single thread makes no second table. Each later prepareSearch raises its
// generation by one without resizing it.
TEST(RootSearch, SecondTableIsSizedOnlyWithOtherLanes) {
  struct Case {
    std::uint64_t hashMb;
    int threads;
    std::uint64_t buckets;  // 0: no second table
  };
  const Case cases[] = {{192, 2, 524288}, {0, 3, 262144}, {5, 1, 0}};  // 48 MiB -> 32 MiB; 16 MiB
  const Position p = fen(kMiddlegame);
  for (const Case& c : cases) {
    auto s = makeSearch(1);
    s->hashMb = c.hashMb;
    s->threads = c.threads;
    s->prepareSearch(p, SearchLimits{});
    EXPECT_EQ(s->secondTT.bucketCount(), c.buckets) << c.hashMb;
    if (c.buckets != 0) {
      EXPECT_EQ(s->secondTT.generation, 1);
      s->prepareSearch(p, SearchLimits{});
      EXPECT_EQ(s->secondTT.generation, 2);
      EXPECT_EQ(s->secondTT.bucketCount(), c.buckets);  // sized once, then kept
    }
  }
}

// Between iterations the reports repeat the last completed iteration with fresh counters;
// every iteration is reported once it completes.
TEST(RootSearch, ReportsRepeatTheLastCompletedIteration) {
  const Position p = fen(kMiddlegame);
  auto s = makeSearch(16);
  std::vector<SearchInfo> reports;
  const SearchInfo r = s->go(p, depthLimit(12), [&](const SearchInfo& i) { reports.push_back(i); });
  ASSERT_EQ(r.depth, 12);

  // Maps each depth to its first report, which every later report of that depth is compared with.
  std::map<int, const SearchInfo*> firstOfDepth;
  int repeats = 0;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const SearchInfo& x = reports[i];
    // Depth, node count and time never go down from one report to the next.
    if (i > 0) {
      EXPECT_GE(x.depth, reports[i - 1].depth);
      EXPECT_GE(x.nodes, reports[i - 1].nodes);
      EXPECT_GE(x.timeMs, reports[i - 1].timeMs);
    }
    EXPECT_EQ(x.rootMoveCount, r.rootMoveCount);
    // Reports made before the first iteration completes have depth 0 and no PV or lines to repeat.
    if (x.depth == 0) {
      EXPECT_TRUE(x.pv.empty());
      EXPECT_TRUE(x.lines.empty());
      continue;
    }
    // A depth already seen is a repeat made while the next iteration ran, so it must show that
    // iteration's score, best move and PV unchanged.
    auto [it, fresh] = firstOfDepth.emplace(x.depth, &x);
    if (!fresh) {
      ++repeats;
      EXPECT_EQ(x.score, it->second->score) << "depth " << x.depth;
      EXPECT_TRUE(x.bestMove == it->second->bestMove);
      EXPECT_TRUE(x.pv == it->second->pv);
    }
  }
  EXPECT_EQ(firstOfDepth.size(), 12u);  // every iteration reported
  EXPECT_EQ(reports.back().depth, 12);
  EXPECT_EQ(reports.back().score, r.score);
  // Repeats need the throttle to fire between completions, which takes 65,536 nodes or 50 ms, so
  // the search must be large enough to allow it.
  ASSERT_GT(r.nodes, 4u * 65536u) << "too small a search to show the in-between reports";
  // Some completed iteration was repeated while the next one ran.
  EXPECT_GT(repeats, 0);
}

}  // namespace
}  // namespace pelgo
