// Lanes: skipped depths, rotated root orders, node counts, the live and the final vote,
// and whole searches with several lanes.
#include <chrono>
#include <cstdio>
#include <thread>

#include "search/root_driver.h"
#include "search_fixture.h"

namespace pelgo {
namespace {

using testing::fen;
using testing::makeSearch;

const char* const kMiddlegame = "8/p2p1ppp/pp1p2pp/1ppp3p/PP3PPP/PPP1PPPP/2P1P3/8 b 1 1";

Move mv(int from, int to) {
  Move m{};
  m.from = static_cast<std::uint8_t>(from);
  m.to = static_cast<std::uint8_t>(to);
  return m;
}

const Move X = mv(10, 11);
const Move Y = mv(20, 21);
const Move Z = mv(30, 31);

using testing::depthLimit;
using testing::legalMoves;

TEST(Lanes, SkippedDepths) {
  struct Case {
    int laneIndex;
    std::vector<int> searched;  // of depths 1..12
  };
  const Case cases[] = {
      {0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}, {1, {2, 4, 6, 8, 10, 12}},
      {2, {1, 3, 5, 7, 9, 11}},                     {4, {1, 4, 5, 8, 9, 12}},
      {7, {1, 2, 5, 6, 9, 10}},                     {8, {1, 2, 6, 7, 8, 12}},
      {16, {1, 2, 3, 4, 10, 11, 12}},               {23, {1, 2, 9, 10, 11, 12}},
      {24, {2, 4, 6, 8, 10, 12}},
  };
  for (const Case& c : cases) {
    std::vector<int> searched;
    for (int d = 1; d <= 12; ++d)
      if (!laneSkipsDepth(c.laneIndex, d)) searched.push_back(d);
    EXPECT_EQ(searched, c.searched) << "lane " << c.laneIndex;
  }
}

TEST(Lanes, EverySecondLaneGoesOnePlyDeeper) {
  EXPECT_EQ(laneDepthLimit(9, 0), 9);
  EXPECT_EQ(laneDepthLimit(9, 1), 10);
  EXPECT_EQ(laneDepthLimit(9, 2), 9);
  EXPECT_EQ(laneDepthLimit(56, 1), 56);
  EXPECT_EQ(laneDepthLimit(55, 3), 56);
  EXPECT_EQ(laneDepthLimit(48, 5), 49);
}

TEST(Lanes, RotationRule) {
  // Five threads (four other lanes) at LaneDiversity 50 rotate lanes 0 and 1 only.
  const bool expected50[] = {true, true, false, false};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(laneRotates(5, 50, i), expected50[i]) << i;
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(laneRotates(5, 100, i));
    EXPECT_FALSE(laneRotates(5, 0, i));
  }

  const std::vector<Move> four = {X, Y, Z, mv(40, 41)};
  EXPECT_TRUE(rotatedRootOrder(four, 0) == (std::vector<Move>{Y, Z, mv(40, 41), X}));
  EXPECT_TRUE(rotatedRootOrder(four, 5) == (std::vector<Move>{Z, mv(40, 41), X, Y}));
  EXPECT_TRUE(rotatedRootOrder({X}, 6) == std::vector<Move>{X});  // a single move stays put
}

TEST(Vote, WeightsDepthScoreAndOrder) {
  const Move empty{};
  struct Case {
    const char* name;
    std::vector<VoteLane> lanes;
    int winner;
    int votes;
  };
  const Case cases[] = {
      {"X weighs 240, Y 140 + 171", {{10, 50, X, 3}, {10, 40, Y, 3}, {9, 45, Y, 3}}, 1, 2},
      {"equal weights: the deeper best lane", {{1, 0, Y, 1}, {1, 0, Y, 1}, {2, 0, X, 1}}, 2, 1},
      {"equal weights and depths: the higher score", {{1, 0, Y, 1}, {1, 0, Y, 1}, {1, 14, X, 1}}, 2, 1},
      {"full tie: the earlier bucket", {{1, 0, Y, 1}, {1, 0, X, 1}}, 0, 1},
      {"best lane of a bucket: the longer pv", {{5, 10, X, 2}, {5, 10, X, 4}}, 1, 2},
      {"best lane of a bucket: the deeper", {{6, 10, X, 2}, {4, 90, X, 4}}, 0, 2},
      {"unusable lanes neither vote nor set the lowest score",
       {{0, -500, X, 1}, {1, 30, Y, 1}, {1, 0, Z, 1}, {1, 0, Z, 1}, {7, -900, empty, 1}},
       1,
       1},
      {"nobody usable", {{0, 10, X, 1}, {5, 10, empty, 1}}, -1, 0},
  };
  for (const Case& c : cases) {
    int votes = -7;
    EXPECT_EQ(voteBestLane(c.lanes, votes), c.winner) << c.name;
    EXPECT_EQ(votes, c.votes) << c.name;
  }
}

SearchInfo resultOf(int depth, int score, const Move& best, std::size_t pvLength = 1) {
  SearchInfo r;
  r.depth = depth;
  r.score = score;
  r.bestMove = best;
  r.pv.assign(pvLength, best);
  r.seldepth = depth + 3;
  r.rootMoveCount = 40;
  r.lines = {RootLine{best, score, r.pv}};
  return r;
}

TEST(Vote, FinalVoteKeepsTheMastersMoveUnlessTheWinnerAgreesOrScoresHigher) {
  auto s = std::make_unique<Search>();
  s->publishedNodes = 1234;

  // The worked example: Y wins the vote but scores lower, so the master keeps X.
  SearchInfo own = resultOf(10, 50, X);
  EXPECT_FALSE(s->voteOnResult(own, {resultOf(10, 40, Y), resultOf(9, 45, Y)}));
  EXPECT_TRUE(own.bestMove == X);
  EXPECT_EQ(own.score, 50);
  EXPECT_EQ(own.lanes, 3);
  EXPECT_EQ(own.votes, 2);
  EXPECT_EQ(own.nodes, 1234u);

  // A master without a completed iteration takes the winner's whole result but keeps its
  // own count of root moves.
  own = SearchInfo{};
  own.bestMove = Z;
  own.rootMoveCount = 7;
  SearchInfo lane = resultOf(10, 40, Y, 4);
  lane.rootMoveCount = 99;
  lane.nodes = 5;
  EXPECT_TRUE(own.pv.empty());
  EXPECT_TRUE(s->voteOnResult(own, {lane, SearchInfo{}}));
  EXPECT_TRUE(own.bestMove == Y);
  EXPECT_EQ(own.depth, 10);
  EXPECT_EQ(own.score, 40);
  EXPECT_EQ(own.seldepth, 13);
  EXPECT_EQ(own.pv.size(), 4u);
  EXPECT_EQ(own.lines.size(), 1u);
  EXPECT_EQ(own.rootMoveCount, 7);
  EXPECT_EQ(own.nodes, 1234u);
  EXPECT_EQ(own.lanes, 1);
  EXPECT_EQ(own.votes, 1);

  // A deeper lane that agrees replaces the result: a change, since the depth differs.
  own = resultOf(8, 30, X);
  EXPECT_TRUE(s->voteOnResult(own, {resultOf(10, 20, X)}));
  EXPECT_EQ(own.depth, 10);
  EXPECT_EQ(own.score, 20);
  EXPECT_EQ(own.votes, 2);

  // An agreeing lane identical in move, depth and score is adopted without a change.
  own = resultOf(10, 30, X, 1);
  EXPECT_FALSE(s->voteOnResult(own, {resultOf(10, 30, X, 5)}));
  EXPECT_EQ(own.pv.size(), 5u);

  // A higher-scored winner with another move is adopted.
  own = resultOf(10, 10, X);
  EXPECT_TRUE(s->voteOnResult(own, {resultOf(10, 60, Y), resultOf(10, 60, Y)}));
  EXPECT_TRUE(own.bestMove == Y);

  // Alone: its own result, one lane, one vote.
  own = resultOf(5, 3, X);
  EXPECT_FALSE(s->voteOnResult(own, {}));
  EXPECT_EQ(own.lanes, 1);
  EXPECT_EQ(own.votes, 1);
}

// A master with three other lanes that take no part in a search: their published state is
// set by hand.
std::unique_ptr<Search> masterWithIdleLanes(int threads) {
  auto s = std::make_unique<Search>();
  s->threads = threads;
  for (int i = 0; i < 3; ++i) {
    s->helperLanes.push_back(std::make_unique<Search>());
    s->helperLanes.back()->isHelperLane = true;
    s->helperLanes.back()->master = s.get();
    s->helperLanes.back()->laneIndex = i + 1;
  }
  return s;
}

TEST(Lanes, ReportedNodesCountOnlyTheLanesTakingPart) {
  auto s = masterWithIdleLanes(4);
  s->publishedNodes = 5;
  s->helperLanes[0]->publishedNodes = 10;
  s->helperLanes[1]->publishedNodes = 20;
  s->helperLanes[2]->publishedNodes = 30;
  struct Case {
    int threads;
    std::uint64_t total;
  };
  const Case cases[] = {{4, 65}, {2, 15}, {1, 5}, {8, 65}, {0, 5}};
  for (const Case& c : cases) {
    s->threads = c.threads;
    EXPECT_EQ(s->reportedNodeCount(), c.total) << c.threads;
    EXPECT_EQ(s->helperLanes[1]->reportedNodeCount(), c.total) << "asked on a lane";
  }
}

TEST(Lanes, LiveVoteFoldsPublishedResultsIntoReports) {
  auto s = masterWithIdleLanes(4);
  SearchInfo info;
  info.bestMove = Z;
  info.nodes = 77;
  info.lines = {RootLine{Z, -kInfinity, {}}};

  s->liveVoteActive = true;
  SearchInfo copy = info;
  s->applyLiveVote(copy);  // nobody published, the master has no iteration: unchanged
  EXPECT_EQ(copy.lanes, 0);
  EXPECT_EQ(copy.votes, 0);
  EXPECT_TRUE(copy.bestMove == Z);

  s->helperLanes[0]->publishLive(resultOf(10, 40, Y, 3));
  s->helperLanes[1]->publishLive(resultOf(9, 45, Y, 2));
  s->helperLanes[2]->publishLive(resultOf(0, 45, X, 2));  // no completed iteration: not published

  copy = info;
  s->applyLiveVote(copy);  // a master without an iteration shows the winning lane's
  EXPECT_TRUE(copy.bestMove == Y);
  EXPECT_EQ(copy.depth, 10);
  EXPECT_EQ(copy.score, 40);
  EXPECT_EQ(copy.pv.size(), 3u);
  EXPECT_EQ(copy.nodes, 77u);
  EXPECT_EQ(copy.lines.size(), 1u);
  EXPECT_EQ(copy.lanes, 2);
  EXPECT_EQ(copy.votes, 2);

  SearchInfo mine = resultOf(10, 50, X);
  copy = mine;
  s->applyLiveVote(copy);  // the worked example: the master keeps X
  EXPECT_TRUE(copy.bestMove == X);
  EXPECT_EQ(copy.lanes, 3);
  EXPECT_EQ(copy.votes, 2);

  s->threads = 2;  // only the first lane takes part: X 240 against Y 140
  copy = mine;
  s->applyLiveVote(copy);
  EXPECT_TRUE(copy.bestMove == X);
  EXPECT_EQ(copy.lanes, 2);
  EXPECT_EQ(copy.votes, 1);

  s->threads = 4;
  s->liveVoteActive = false;  // no lanes in this search
  copy = mine;
  s->applyLiveVote(copy);
  EXPECT_EQ(copy.lanes, 0);

  s->helperLanes[0]->clearLive();
  EXPECT_FALSE(s->helperLanes[0]->liveResult.published);
  EXPECT_TRUE(s->helperLanes[0]->liveResult.pv.empty());
}

TEST(LaneSearch, LanesSearchTheRootAndVote) {
  const Position p = fen(kMiddlegame);
  auto s = makeSearch(8);
  s->threads = 4;
  std::vector<SearchInfo> reports;
  SearchInfo r = s->go(p, depthLimit(9), [&](const SearchInfo& i) { reports.push_back(i); });

  // The master completes depth 9, but the vote may adopt a lane that agrees with it or
  // scores higher at a shallower depth (lanes skip depths), or an odd lane one deeper.
  EXPECT_GE(r.depth, 1);
  EXPECT_LE(r.depth, 10);
  EXPECT_GE(r.lanes, 1);
  EXPECT_LE(r.lanes, 4);
  EXPECT_GE(r.votes, 1);
  EXPECT_LE(r.votes, r.lanes);
  const std::vector<Move> legal = legalMoves(p);
  EXPECT_NE(std::find(legal.begin(), legal.end(), r.bestMove), legal.end());
  EXPECT_EQ(r.rootMoveCount, static_cast<int>(legal.size()));
  ASSERT_EQ(s->helperLanes.size(), 3u);
  ASSERT_EQ(s->laneThreads.size(), 3u);
  EXPECT_TRUE(s->stop.load());  // raised to end the lanes, left for the next search to clear
  EXPECT_TRUE(s->secondTT.hasArray());
  std::uint64_t total = s->publishedNodes.load();
  for (int i = 0; i < 3; ++i) {
    const Search& lane = *s->helperLanes[i];
    EXPECT_EQ(lane.activeTT, &s->secondTT);
    EXPECT_EQ(lane.laneIndex, i + 1);
    EXPECT_EQ(lane.master, s.get());
    EXPECT_TRUE(lane.rootOrderHint.empty());  // taken by the lane's own search
    EXPECT_GT(lane.publishedNodes.load(), 0u);
    total += lane.publishedNodes.load();
  }
  EXPECT_EQ(r.nodes, total);
  for (const SearchInfo& x : reports)
    if (x.depth > 0) {
      EXPECT_GE(x.lanes, 1) << "the live vote counts at least the master";
    }

  // Fewer threads: only the first lane runs and is counted; the others stay idle.
  const std::uint64_t idleBefore = s->helperLanes[2]->publishedNodes.load();
  s->threads = 2;
  r = s->go(p, depthLimit(7), InfoCallback{});
  EXPECT_EQ(s->helperLanes.size(), 3u);
  EXPECT_EQ(r.nodes, s->publishedNodes.load() + s->helperLanes[0]->publishedNodes.load());
  EXPECT_EQ(s->helperLanes[2]->publishedNodes.load(), idleBefore);
  EXPECT_LE(r.lanes, 2);

  // With SharedTT the lanes use the master's own table.
  s->sharedTT = true;
  s->threads = 3;
  s->go(p, depthLimit(5), InfoCallback{});
  EXPECT_EQ(s->helperLanes[0]->activeTT, &s->mainTT);
  EXPECT_EQ(s->helperLanes[1]->activeTT, &s->mainTT);

  // A root move filter reaches every lane.
  s->sharedTT = false;
  s->threads = 4;
  s->rootMoveFilter = {legal[2], legal[5]};
  r = s->go(p, depthLimit(6), InfoCallback{});
  EXPECT_TRUE(r.bestMove == legal[2] || r.bestMove == legal[5]);
  EXPECT_EQ(r.lines.size(), 2u);
  for (const auto& lane : s->helperLanes) EXPECT_TRUE(lane->rootMoveFilter.empty());
}

TEST(LaneSearch, LanesTakeTheMastersRulesWhenCreatedLate) {
  auto s = makeSearch(4);
  s->setLmrClamp(false);
  s->setTacticalBudget(3);
  s->threads = 3;
  s->go(fen(kMiddlegame), depthLimit(3), InfoCallback{});
  ASSERT_EQ(s->helperLanes.size(), 2u);
  for (const auto& lane : s->helperLanes) {
    EXPECT_FALSE(lane->lmrClamp);
    EXPECT_EQ(lane->tacticalBudget, 3);
  }
}

// Stopping a search with eight lanes ends it at once: every lane watches the master's
// flag after each move it searches, so the lanes add only a few nodes after the stop and
// the counts they had not yet published. The time from the stop to the return depends on
// the CPUs the machine gives, and is shown, not bounded.
TEST(LaneSearch, StopIsPromptWithEightLanes) {
  const Position p = fen(kMiddlegame);
  constexpr int kThreads = 8;
  auto s = makeSearch(16);
  s->threads = kThreads;
  SearchInfo r;
  std::thread worker([&] { r = s->go(p, depthLimit(48), InfoCallback{}); });
  while (s->startCounter.load() == 0) std::this_thread::yield();
  // Stop only once the master has completed an iteration, however slow the machine.
  for (int waitedMs = 0; waitedMs < 20000; waitedMs += 5) {
    {
      std::lock_guard<std::mutex> lock(s->liveMutex);
      if (s->liveResult.published) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto t0 = std::chrono::steady_clock::now();
  s->stop = true;
  // Read after the stop: whatever is counted from here on was searched after it.
  const std::uint64_t atStop = s->reportedNodeCount();
  worker.join();
  const auto waited =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  std::printf("[ measured ] stop to return with 8 lanes: %.3f ms (depth %d, %llu nodes, %llu after the stop)\n",
              waited / 1000.0, r.depth, static_cast<unsigned long long>(r.nodes),
              static_cast<unsigned long long>(r.nodes - atStop));
  EXPECT_LE(r.nodes - atStop, kThreads * 2 * kClockTestInterval);
  EXPECT_GE(r.depth, 1);
  for (const auto& t : s->laneThreads) EXPECT_TRUE(t->running());
}

// A node or depth limit holds for the master's own search, with lanes or without,
// whichever table the lanes write: the master searches up to the node limit and stops
// within one clock test of it, and completes the depth asked, whatever result the vote
// then shows.
TEST(LaneSearch, NodeAndDepthLimitsAreSpentAndKeptByTheMaster) {
  const Position p = fen(kMiddlegame);
  constexpr std::uint64_t kNodes = 150000;
  struct Case {
    int threads;
    bool sharedTT;
  };
  for (const Case c : {Case{1, false}, Case{3, false}, Case{3, true}}) {
    auto s = makeSearch(16);
    s->threads = c.threads;
    s->sharedTT = c.sharedTT;
    SearchLimits l = depthLimit(40);
    l.nodes = kNodes;
    const SearchInfo r = s->go(p, l, InfoCallback{});
    EXPECT_LT(r.depth, 40) << c.threads;
    EXPECT_GE(s->nodes, kNodes) << c.threads;
    EXPECT_LE(s->nodes, kNodes + kClockTestInterval) << c.threads;

    s->go(p, depthLimit(7), InfoCallback{});
    EXPECT_EQ(s->ownDepth, 7) << c.threads;
  }
}

}  // namespace
}  // namespace pelgo
