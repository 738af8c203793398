// The root of a search on one lane: root moves, iterative deepening with aspiration
// windows, the root move loop with its own reductions, the completed iterations' results,
// the stop tests, the progress reports and, on the master, the other lanes and the vote.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "board/movegen.h"
#include "eval/nnue.h"
#include "search/move_traits.h"
#include "search/root_driver.h"
#include "tablebase/orvant_tablebase.h"

namespace pelgo {
namespace {

constexpr int kStopShareOfDeadline = 85;  // percent of the time after which no iteration starts
constexpr int kHistoryDecayInterval = 4;

constexpr int kFullWindowDepth = 3;
constexpr int kAspirationDeltaPerPly = 3;
constexpr int kAspirationDeltaBase = 28;
constexpr int kLaneDeltaMask = 7;
// A widened bound that would leave -2000..2000 becomes the full bound: beyond that range
// the score is decided enough that a narrow window only costs re-searches.
constexpr int kNarrowBoundLimit = 2001;

constexpr std::int64_t kReportIntervalMs = 49;
constexpr std::uint64_t kReportIntervalNodes = 65536;

// Each legal reply adds this much to a tablebase tie-break complexity, up to a dozen replies.
constexpr int kComplexityPerReply = 4;
constexpr int kComplexityRepliesCounted = 12;

enum class AttemptEnd { Complete, FailLow, FailHigh, Interrupted };

struct RootAttempt {
  AttemptEnd end = AttemptEnd::Complete;
  int failScore = 0;
  std::vector<RootLine> lines;  // in the order searched
  int highest = -kInfinity;
  Move best{};
};

// What the root driver keeps for one search besides the result.
struct RootState {
  std::vector<RootLine> lines;
  Move currentBest{};
  RootGivesCapture givesCapture;
  SearchInfo completedInfo;  // the last completed iteration, repeated by in-between reports
};

// Every root move once, in visit order, within (alpha, beta).
RootAttempt searchRootMoves(Search& s, Position& root, RootState& state, RootReporter& reporter, int d, int alpha,
                            int beta) {
  RootAttempt at;
  const std::vector<int> order =
      orderRootMoves(RootOrderView{state.lines, state.currentBest, s, root.side, state.givesCapture});
  at.lines.reserve(order.size());
  at.best = state.currentBest;
  int a = alpha;
  const std::uint64_t rootHash = root.hash;
  const Color side = root.side;

  for (std::size_t k = 0; k < order.size(); ++k) {
    const Move m = state.lines[order[k]].move;
    const bool reducible = m.capCount == 0 && !m.promote;
    const bool givesCapture = reducible && state.givesCapture[m.from][m.to] != 0;
    const bool tactical = reducible && (givesCapture || isNearPromotionStep(m, side));

    s.prevMoves[0] = PrevMove{static_cast<std::uint8_t>(moverKind(m, side)), m.to, 1};
    const Undo undo = root.make(m);
    nnue::applyMove(root, m, rootHash, 0, 1);
    s.pvLength[1] = 0;
    const int newDepth = d - 1 + (m.promote && d > 1 ? 1 : 0);

    int v;
    if (k == 0) {
      v = -s.negamax(root, newDepth, -beta, -a, 1, 0);
    } else if (d > 2 && newDepth > 1 && reducible) {
      int r = LMR[std::min(d, 63)][std::min(int(k) + 1, 63)];
      if (r > 0 && tactical) --r;
      if (r > 1 && givesCapture) r = 1;  // at the root whatever LmrClamp says
      r = std::min(r, newDepth - 1);
      v = -s.negamax(root, newDepth - r, -a - 1, -a, 1, 0);
      if (v > a && r > 0) v = -s.negamax(root, newDepth, -a - 1, -a, 1, 0);
      if (v > a && v < beta) v = -s.negamax(root, newDepth, -beta, -a, 1, 0);
    } else {
      v = -s.negamax(root, newDepth, -a - 1, -a, 1, 0);
      if (v > a && v < beta) v = -s.negamax(root, newDepth, -beta, -a, 1, 0);
    }
    root.unmake(m, undo);

    if (s.timeUp()) {  // the master's stop flag, and on the master its limits
      at.end = AttemptEnd::Interrupted;
      return at;
    }
    RootLine line;
    line.move = m;
    line.score = v;
    line.pv.reserve(1 + s.pvLength[1]);
    line.pv.push_back(m);
    line.pv.insert(line.pv.end(), s.pvTable[1], s.pvTable[1] + s.pvLength[1]);
    at.lines.push_back(std::move(line));
    if (v > at.highest) {
      at.highest = v;
      at.best = m;
    }
    a = std::max(a, v);
    if (!s.isHelperLane) reporter.report(state.completedInfo, false);

    if (k == 0 && v <= alpha) {
      at.end = AttemptEnd::FailLow;
      at.failScore = v;
      return at;
    }
    if (v >= beta) {
      at.end = AttemptEnd::FailHigh;
      at.failScore = v;
      return at;
    }
  }
  return at;
}

}  // namespace

AspirationWindow openingWindow(int depth, int previousScore, int laneIndex) {
  const int delta = kAspirationDeltaPerPly * depth + kAspirationDeltaBase + (laneIndex & kLaneDeltaMask);
  if (depth <= kFullWindowDepth) return AspirationWindow{-kInfinity, kInfinity, delta};
  return AspirationWindow{previousScore - delta, previousScore + delta, delta};
}

void widenAfterFailLow(AspirationWindow& w, int score) {
  w.alpha = score - w.delta > -kNarrowBoundLimit ? score - w.delta : -kInfinity;
  w.delta *= 2;
}

void widenAfterFailHigh(AspirationWindow& w, int score) {
  w.beta = score + w.delta < kNarrowBoundLimit ? score + w.delta : kInfinity;
  w.delta *= 2;
}

bool deadlineShareSpent(std::int64_t elapsedMs, std::int64_t deadlineMs) {
  // Split so that a deadline near the largest count the protocol accepts cannot overflow.
  const std::int64_t share =
      deadlineMs / 100 * kStopShareOfDeadline + deadlineMs % 100 * kStopShareOfDeadline / 100;
  return deadlineMs > 0 && elapsedMs >= share;
}

bool ReportThrottle::due(std::int64_t elapsedMs, std::uint64_t totalNodes) const {
  return totalNodes >= lastReportNodes + kReportIntervalNodes || lastReportMs < 0 ||
         elapsedMs - lastReportMs > kReportIntervalMs;
}

void RootReporter::report(const SearchInfo& info, bool force) {
  if (!callback_) return;
  reportAt(info, force, lane_.elapsedMs());
}

void RootReporter::reportAt(const SearchInfo& info, bool force, std::int64_t elapsedMs) {
  if (!callback_) return;
  const std::uint64_t total = lane_.reportedNodeCount();
  if (!force && !throttle_.due(elapsedMs, total)) return;
  SearchInfo shown = info;
  shown.nodes = total;
  shown.timeMs = elapsedMs;
  shown.seldepth = lane_.seldepth;
  lane_.applyLiveVote(shown);
  callback_(shown);
  throttle_.lastReportMs = elapsedMs;
  throttle_.lastReportNodes = total;
}

int rootMoveComplexity(const Position& after) {
  Position work = after;
  MoveList replies;
  generateLegalMoves(work, replies);
  return positionComplexityBase(after) + kComplexityPerReply * std::min(replies.count, kComplexityRepliesCounted);
}

void applyPracticalTablebaseTieBreak(const std::string& path, const Position& root, std::vector<RootLine>& lines,
                                     Move& bestMove, SearchInfo& info) {
  if (path.empty() || lines.size() < 2) return;
  TablebaseHit hit{};
  if (!probeOrvantTablebase(path, root, hit)) return;
  const bool rootWins = hit.result > 0;

  std::size_t tied = 1;
  while (tied < lines.size() && lines[tied].score == lines[0].score) ++tied;
  if (tied < 2) return;

  struct ComplexityCandidate {
    std::uint64_t lineIndex;
    std::int32_t complexity;
  };
  std::vector<ComplexityCandidate> candidates;
  candidates.reserve(tied);
  for (std::size_t i = 0; i < tied; ++i) {
    Position after = root;
    after.make(lines[i].move);
    candidates.push_back(ComplexityCandidate{i, rootMoveComplexity(after)});
  }
  // A won root heads for the simplest position, where the win is hardest to spoil; a
  // drawn or lost one for the most complicated, where the opponent can still go wrong.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [rootWins](const ComplexityCandidate& a, const ComplexityCandidate& b) {
                     if (a.complexity != b.complexity)
                       return rootWins ? a.complexity < b.complexity : a.complexity > b.complexity;
                     return a.lineIndex < b.lineIndex;
                   });

  std::vector<RootLine> reordered;
  reordered.reserve(lines.size());
  for (const ComplexityCandidate& c : candidates) reordered.push_back(lines[c.lineIndex]);
  for (std::size_t i = tied; i < lines.size(); ++i) reordered.push_back(lines[i]);
  lines = std::move(reordered);

  bestMove = lines[0].move;
  info.bestMove = lines[0].move;
  info.pv = lines[0].pv;
  info.lines = lines;
}

SearchInfo Search::go(Position root, const SearchLimits& searchLimits, InfoCallback callback) {
  prepareSearch(root, searchLimits);
  SearchInfo result;
  MoveList generated;
  generateLegalMoves(root, generated);
  result.rootMoveCount = generated.count;
  if (generated.count == 0) return result;

  std::vector<Move> rootMoves;
  rootMoves.reserve(generated.count);
  for (int i = 0; i < generated.count; ++i) {
    const Move& m = generated.moves[i];
    if (std::find(rootMoveFilter.begin(), rootMoveFilter.end(), m) != rootMoveFilter.end()) rootMoves.push_back(m);
  }
  if (rootMoves.empty()) rootMoves.assign(generated.moves, generated.moves + generated.count);
  // A filter applies to one search only; the lanes get their own copy.
  std::vector<Move> laneFilter = std::move(rootMoveFilter);
  rootMoveFilter.clear();

  RootState state;
  applyRootOrderHint(*this, rootMoves);
  buildRootGivesCapture(root, rootMoves, state.givesCapture);
  result.bestMove = rootMoves[0];

  std::vector<SearchInfo> laneResults;
  int lanesStarted = 0;
  if (!isHelperLane && threads > 1) lanesStarted = startLanes(root, rootMoves, laneFilter, laneResults);

  state.lines.reserve(rootMoves.size());
  for (const Move& m : rootMoves) state.lines.push_back(RootLine{m, -kInfinity, {}});
  state.currentBest = rootMoves[0];
  state.completedInfo.bestMove = rootMoves[0];
  state.completedInfo.rootMoveCount = generated.count;
  RootReporter reporter(*this, std::move(callback));
  if (!isHelperLane) progressCallback = [&reporter, &state] { reporter.report(state.completedInfo, false); };

  int previousScore = 0;
  for (int d = 1; activeLimits.depth.load(std::memory_order_relaxed) >= d; ++d) {
    if (laneSkipsDepth(laneIndex, d)) continue;

    AspirationWindow window = openingWindow(d, previousScore, laneIndex);
    RootAttempt at;
    for (;;) {
      at = searchRootMoves(*this, root, state, reporter, d, window.alpha, window.beta);
      if (at.end == AttemptEnd::FailLow) {
        widenAfterFailLow(window, at.failScore);
      } else if (at.end == AttemptEnd::FailHigh) {
        widenAfterFailHigh(window, at.failScore);
      } else {
        break;
      }
    }
    if (at.end == AttemptEnd::Interrupted) break;
    if (stopRequested() && d > 1) break;

    // The iteration is complete.
    for (RootLine& line : at.lines) {
      auto it = std::find_if(state.lines.begin(), state.lines.end(),
                             [&line](const RootLine& r) { return r.move == line.move; });
      if (it != state.lines.end()) *it = std::move(line);
    }
    sortRootLines(state.lines);
    state.currentBest = at.best;

    result.depth = d;
    result.seldepth = seldepth;
    result.score = at.highest;
    result.nodes = reportedNodeCount();
    result.bestMove = at.best;
    auto bestLine = std::find_if(state.lines.begin(), state.lines.end(),
                                 [&at](const RootLine& r) { return r.move == at.best; });
    result.pv = bestLine != state.lines.end() ? bestLine->pv : std::vector<Move>{};
    result.lines = state.lines;
    applyPracticalTablebaseTieBreak(tablebasePath, root, state.lines, state.currentBest, result);
    state.completedInfo = result;
    publishLive(result);
    result.timeMs = elapsedMs();
    reporter.report(result, true);
    previousScore = at.highest;

    if (std::abs(at.highest) > kDecidedScore) break;
    if (timeUp()) break;
    // The share is of the move time as given, counted from when it began: after a long
    // ponder, of the time from the ponderhit, not of the whole search.
    const std::int64_t deadline = activeLimits.movetimeMs.load(std::memory_order_acquire);
    const std::int64_t timeFrom = activeLimits.movetimeFromMs.load(std::memory_order_relaxed);
    if (!activeLimits.wholeMoveTime.load(std::memory_order_relaxed) &&
        deadlineShareSpent(result.timeMs - timeFrom, deadline - timeFrom))
      break;
    if (d % kHistoryDecayInterval == 0) decayHistory();
  }

  ownDepth = result.depth;
  ownScore = result.score;
  publishedNodes.store(nodes, std::memory_order_relaxed);
  if (lanesStarted > 0) stopLanes(lanesStarted);
  if (voteOnResult(result, laneResults)) reporter.report(result, true);
  progressCallback = nullptr;
  return result;
}

}  // namespace pelgo
