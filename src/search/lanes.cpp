// Lanes: further Search objects that search the master's root on their own threads,
// each a little differently, publish their completed iterations and take part in a vote
// on the move played.
#include <algorithm>

#include "search/root_driver.h"

namespace pelgo {
namespace {

// Lane indices wrap modulo this count, so lane 24 repeats lane 1's pattern.
constexpr int kSkipPatterns = 23;
// Lane j skips depth d when (d + kSkipPhase[j]) / kSkipSize[j] is odd: runs of kSkipSize
// searched depths alternate with runs skipped, shifted by the phase, so that the lanes
// spread over the depths instead of all searching the same one.
constexpr int kSkipPhase[kSkipPatterns] = {0, 1, 2, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
constexpr int kSkipSize[kSkipPatterns] = {1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6};

constexpr int kMaxLaneDepth = 56;
// The lowest-scoring usable lane still adds (0 + 14) * depth to its move's weight.
constexpr std::int64_t kVoteScoreFloor = 14;  // every usable lane weighs at least this per ply

bool usable(const VoteLane& lane) { return lane.depth > 0 && !isEmptyMove(lane.move); }

VoteLane voteEntry(const SearchInfo& info) {
  return VoteLane{info.depth, info.score, info.bestMove, info.pv.size()};
}

}  // namespace

// Lane 0, the master, never skips. For lane 4, j = 3 (phase 0, size 2): depth 2 gives 2 / 2 = 1,
// which is odd, so it is skipped, while depths 0, 1, 4 and 5 are searched.
bool laneSkipsDepth(int laneIndex, int depth) {
  if (laneIndex <= 0) return false;
  const int j = (laneIndex - 1) % kSkipPatterns;
  return ((depth + kSkipPhase[j]) / kSkipSize[j]) % 2 == 1;
}

// Lane i rotates while i is below laneDiversity percent of the lane count. With threads = 5 and
// laneDiversity = 50, 4 * 50 = 200 > 100 * i holds for i = 0 and i = 1. The 64-bit products cannot
// overflow.
bool laneRotates(int threads, int laneDiversity, int i) {
  return std::int64_t(threads - 1) * laneDiversity > std::int64_t(100) * i;
}

// Even i searches to the master's depth and odd i one ply deeper, capped at kMaxLaneDepth. For
// example, master depth 10 with i = 1 gives 11.
int laneDepthLimit(int masterDepth, int i) {
  return static_cast<int>(std::min<std::int64_t>(std::int64_t(masterDepth) + (i & 1), kMaxLaneDepth));
}

// The order starts at rootMoves[i + 1] and wraps: with n = 4 and i = 0 it is 1, 2, 3, 0. An empty
// list gives an empty order without taking a modulo by zero.
std::vector<Move> rotatedRootOrder(const std::vector<Move>& rootMoves, int i) {
  std::vector<Move> order;
  const std::size_t n = rootMoves.size();
  order.reserve(n);
  for (std::size_t k = 0; k < n; ++k) order.push_back(rootMoves[(std::size_t(i) + 1 + k) % n]);
  return order;
}

// The first pass finds the lowest usable score. The second pass groups usable lanes by move and
// adds (score - lowest + floor) * depth to each group's weight. For example, take e4 at depth 10
// and score 30, d4 at depth 10 and score 20, and d4 at depth 9 and score 25: the lowest score is
// 20, e4 weighs 24 * 10 = 240 and d4 weighs 14 * 10 + 19 * 9 = 311. So d4 wins with 2 votes, and
// its depth-10 lane is returned. With no usable lane the result is -1 and votes is 0.
int voteBestLane(const std::vector<VoteLane>& lanes, int& votes) {
  votes = 0;
  bool any = false;
  std::int32_t lowest = 0;
  for (const VoteLane& e : lanes) {
    if (!usable(e)) continue;
    lowest = any ? std::min(lowest, e.score) : e.score;
    any = true;
  }
  if (!any) return -1;

  std::vector<VoteBucket> buckets;
  buckets.reserve(lanes.size());
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    const VoteLane& e = lanes[i];
    if (!usable(e)) continue;
    auto it = std::find_if(buckets.begin(), buckets.end(), [&e](const VoteBucket& b) { return b.move == e.move; });
    if (it == buckets.end()) {
      buckets.push_back(VoteBucket{e.move, 0, 0, static_cast<int>(i)});
      it = buckets.end() - 1;
    }
    it->count += 1;
    it->weight += (std::int64_t(e.score) - lowest + kVoteScoreFloor) * e.depth;
    const VoteLane& b = lanes[it->bestLane];
    // Each group's representative is its deepest lane, then its higher score, then its longer PV.
    // On a full tie the earlier lane stays.
    if (e.depth > b.depth || (e.depth == b.depth && e.score > b.score) ||
        (e.depth == b.depth && e.score == b.score && e.pvLength > b.pvLength))
      it->bestLane = static_cast<int>(i);
  }

  // Equal weights are settled by the representative's depth and then its score. An exact tie keeps
  // the bucket that was created first.
  const VoteBucket* winner = &buckets[0];
  for (const VoteBucket& b : buckets) {
    const VoteLane& mine = lanes[b.bestLane];
    const VoteLane& theirs = lanes[winner->bestLane];
    if (b.weight > winner->weight || (b.weight == winner->weight && mine.depth > theirs.depth) ||
        (b.weight == winner->weight && mine.depth == theirs.depth && mine.score > theirs.score))
      winner = &b;
  }
  votes = winner->count;
  return winner->bestLane;
}

// Swapping with an empty vector also releases the PV's storage.
void Search::clearLive() {
  std::lock_guard<std::mutex> lock(liveMutex);
  liveResult.depth = 0;
  liveResult.score = 0;
  liveResult.move = Move{};
  std::vector<Move>().swap(liveResult.pv);
  liveResult.published = false;
}

void Search::publishLive(const SearchInfo& info) {
  std::lock_guard<std::mutex> lock(liveMutex);
  liveResult.depth = info.depth;
  liveResult.score = info.score;
  liveResult.move = info.bestMove;
  liveResult.pv = info.pv;
  // The same test as usable, so applyLiveVote only copies results that can count in the vote.
  liveResult.published = info.depth > 0 && !isEmptyMove(info.bestMove);
}

// threads - 1, clamped to [0, helperLanes.size()]. Lanes left over from a larger earlier thread
// count are ignored.
int Search::activeLaneCount() const {
  return static_cast<int>(std::min<std::size_t>(std::max(0, threads - 1), helperLanes.size()));
}

// Called on a lane, it sums through the lane's master. The relaxed loads give a running total, not
// one consistent snapshot.
std::uint64_t Search::reportedNodeCount() const {
  const Search& m = master != nullptr ? *master : *this;
  std::uint64_t total = m.publishedNodes.load(std::memory_order_relaxed);
  const int k = m.activeLaneCount();
  for (int i = 0; i < k; ++i) total += m.helperLanes[i]->publishedNodes.load(std::memory_order_relaxed);
  return total;
}

// Entry 0 is the master's current info. Each lane's published result is copied under that lane's
// mutex, and the lock is released before the vote. Lanes that have not published get no entry, so
// list entry e > 0 matches taken[e - 1].
void Search::applyLiveVote(SearchInfo& info) {
  if (isHelperLane || !liveVoteActive) return;
  const int k = activeLaneCount();
  if (k == 0) return;

  std::vector<VoteLane> list;
  std::vector<LiveResult> taken;  // the published result behind entry e is taken[e - 1]
  list.reserve(k + 1);
  taken.reserve(k);
  list.push_back(voteEntry(info));
  for (int i = 0; i < k; ++i) {
    Search& lane = *helperLanes[i];
    std::unique_lock<std::mutex> lock(lane.liveMutex);
    if (!lane.liveResult.published) continue;
    taken.push_back(lane.liveResult);
    lock.unlock();
    const LiveResult& l = taken.back();
    list.push_back(VoteLane{l.depth, l.score, l.move, l.pv.size()});
  }

  int votes = 0;
  const int idx = voteBestLane(list, votes);
  if (idx < 0) return;
  info.lanes = static_cast<std::int32_t>(std::count_if(list.begin(), list.end(), usable));
  info.votes = votes;
  if (idx == 0) return;
  const LiveResult& l = taken[idx - 1];
  // A lane's line replaces the master's only when the master has no usable result, when both agree
  // on the move, or when the lane's score is higher. Otherwise only the lane and vote counts
  // change.
  if (info.depth < 1 || isEmptyMove(info.bestMove) || info.bestMove == l.move || l.score > info.score) {
    info.depth = l.depth;
    info.score = l.score;
    info.bestMove = l.move;
    info.pv = l.pv;
  }
}

// Grows helperLanes to threads - 1 but never shrinks it. It zeroes each lane's node counter, turns
// on the live vote and starts every lane on its parked thread. The returned count is what
// stopLanes expects.
int Search::startLanes(const Position& root, const std::vector<Move>& rootMoves,
                       const std::vector<Move>& filter, std::vector<SearchInfo>& laneResults) {
  const int count = threads - 1;
  while (static_cast<int>(helperLanes.size()) < count) {
    auto lane = std::make_unique<Search>();
    lane->isHelperLane = true;
    // A lane made after the options were set must search under the same rules.
    lane->lmrClamp = lmrClamp;
    lane->tacticalBudget = tacticalBudget;
    helperLanes.push_back(std::move(lane));
  }
  laneResults.assign(count, SearchInfo{});
  for (int i = 0; i < count; ++i) helperLanes[i]->publishedNodes.store(0, std::memory_order_relaxed);
  liveVoteActive = true;

  for (int i = 0; i < count; ++i) {
    Search& lane = *helperLanes[i];
    // sharedTT decides whether lanes probe the master's table or the second one.
    lane.activeTT = sharedTT ? &mainTT : &secondTT;
    lane.laneIndex = i + 1;
    lane.master = this;
    lane.evalParams = evalParams;
    lane.tablebasePath = tablebasePath;
    lane.gameHistory = gameHistory;
    lane.rootMoveFilter = filter;
    lane.rootOrderHint.clear();
    // The hint was cleared first, so a lane that does not rotate this time keeps no rotation from
    // an earlier search.
    if (laneRotates(threads, laneDiversity, i)) lane.rootOrderHint = rotatedRootOrder(rootMoves, i);
    while (static_cast<int>(laneThreads.size()) < i + 1) laneThreads.push_back(std::make_unique<ParkedThread>());

    SearchLimits laneLimits;
    laneLimits.depth = laneDepthLimit(limits.depth, i);
    // Lanes get no time or node limit; only the depth limit is set here.
    laneLimits.movetimeMs = 0;
    laneLimits.nodes = 0;
    SearchInfo* slot = &laneResults[i];
    // The lambda copies root and holds pointers to the lane and its slot, so laneResults must stay
    // in place until stopLanes has waited.
    Search* lanePtr = &lane;
    laneThreads[i]->start([lanePtr, root, laneLimits, slot] { *slot = lanePtr->go(root, laneLimits, InfoCallback{}); },
                          kLaneStackBytes);
  }
  return count;
}

// Sets this Search's stop flag and waits for each of the first started parked threads, capped at
// laneThreads.size(), to go idle.
void Search::stopLanes(int started) {
  stop.store(true, std::memory_order_relaxed);
  for (int i = 0; i < started && i < static_cast<int>(laneThreads.size()); ++i) laneThreads[i]->waitIdle();
}

// Every lane result gets an entry, usable or not, so a winning index idx maps directly to
// laneResults[idx - 1]. The return value is true only when adoption changed the move, the depth or
// the score.
bool Search::voteOnResult(SearchInfo& result, const std::vector<SearchInfo>& laneResults) {
  std::vector<VoteLane> list;
  list.reserve(1 + laneResults.size());
  list.push_back(voteEntry(result));
  for (const SearchInfo& r : laneResults) list.push_back(voteEntry(r));

  int votes = 0;
  const int idx = voteBestLane(list, votes);
  if (idx < 0) return false;
  const int usableCount = static_cast<int>(std::count_if(list.begin(), list.end(), usable));

  const std::int32_t ownRootMoves = result.rootMoveCount;
  bool changed = false;
  if (idx > 0) {
    const SearchInfo& w = laneResults[idx - 1];
    if (result.depth <= 0 || isEmptyMove(result.bestMove) || result.bestMove == w.bestMove || w.score > result.score) {
      // Computed before result is overwritten.
      changed = !(result.bestMove == w.bestMove) || result.depth != w.depth || result.score != w.score;
      result.depth = w.depth;
      result.seldepth = w.seldepth;
      result.score = w.score;
      result.nodes = w.nodes;
      result.timeMs = w.timeMs;
      result.pv = w.pv;
      result.bestMove = w.bestMove;
      result.lines = w.lines;
    }
  }
  result.lanes = usableCount;
  result.votes = votes;
  // Node count and time are replaced by the totals for all lanes and the master's clock whether or
  // not a lane was adopted. rootMoveCount is always the master's own.
  result.nodes = reportedNodeCount();
  result.timeMs = elapsedMs();
  result.rootMoveCount = ownRootMoves;
  return changed;
}

}  // namespace pelgo
