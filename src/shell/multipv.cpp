// Several best lines per depth: the root is searched again and again with the moves
// already reported at this depth left out.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <vector>

#include "board/movegen.h"
#include "shell/info_line.h"
#include "shell/uci.h"

namespace pelgo {
namespace {

std::int64_t msSince(std::chrono::steady_clock::time_point t0) {
  return static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

// The node limit of the run's lines, once a line was handed one (0 before), and the
// master's own nodes spent from that line on.
struct LineBudget {
  std::uint64_t limit = 0;
  std::uint64_t spent = 0;
};

}  // namespace

SearchInfo UciShell::runMultiPv(const Position& root, const SearchLimits& limits, const std::string& tbWord,
                                std::ostream& out) {
  Position rootCopy = root;
  MoveList rootMoves;
  generateLegalMoves(rootCopy, rootMoves);
  if (rootMoves.count == 0) return SearchInfo{};

  const int lineCount = std::min<int>(multiPv, rootMoves.count);
  const auto t0 = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(multiPvMutex);
    multiPvRun = MultiPvRun{};
    multiPvRun.active = true;
    multiPvRun.start = t0;
    multiPvRun.limits = limits;
  }
  std::uint64_t nodeTotal = 0;
  // Counts the master's own nodes, which a node limit counts, from the first line
  // searched under one (after "ponderhit" when pondering).
  LineBudget budget;
  std::vector<SearchInfo> kept;

  for (int d = 1;; ++d) {
    {
      // "ponderhit" may have changed the depth limit.
      std::lock_guard<std::mutex> lock(multiPvMutex);
      if (d > multiPvRun.limits.depth) break;
    }
    std::vector<SearchInfo> found;
    std::vector<Move> foundMoves;
    bool complete = true;

    for (int k = 1; k <= lineCount; ++k) {
      std::vector<Move> filter;
      for (int i = 0; i < rootMoves.count; ++i) {
        const Move& m = rootMoves.moves[i];
        if (std::none_of(foundMoves.begin(), foundMoves.end(), [&m](const Move& f) { return sameMove(f, m); }))
          filter.push_back(m);
      }
      if (filter.empty()) break;

      SearchLimits lineLimits;
      if (!handOutLine(d, lineLimits)) {
        complete = false;
        break;
      }

      if (lineLimits.nodes > 0) budget.limit = lineLimits.nodes;

      search.rootMoveFilter = std::move(filter);
      SearchInfo info = search.go(root, lineLimits, InfoCallback{});
      nodeTotal += info.nodes;
      if (budget.limit > 0) budget.spent += search.nodes;

      // Whether the master itself fell short of this depth, other than by a decided score
      // (which ends a search early on purpose): a stop or a limit cut the line search. The
      // result's own depth does not tell: the vote between lanes may have handed back a
      // lane's result of a lower depth for a search that went all the way.
      const bool cutShort = search.ownDepth < d && std::abs(search.ownScore) <= kDecidedScore;
      // A line that reached its depth stands even when a stop came meanwhile; one that a
      // stop cut short is dropped.
      const bool stopped = stopMultiPv.load();
      // A line search that completed no iteration, its own or a lane's (one handed the last
      // millisecond of the move time, or a node limit too small for depth 1), has no line.
      if (isEmptyMove(info.bestMove) || info.depth == 0 || (stopped && cutShort)) {
        complete = false;
        break;
      }

      SearchInfo shown = info;
      shown.nodes = 0;
      shown.rootMoveCount = rootMoves.count;
      emitLine(formatInfoLine(shown, tbWord, k, nodeTotal, msSince(t0)), out);

      info.nodes = nodeTotal;
      // Without a stop only a limit (the move time, the node limit, or one that
      // "ponderhit" gave) cuts a line short, and then this depth is the last. Under the
      // user's own move time the line ran to the end of it; under a clock's allotment it
      // may also have stopped a little earlier, before an iteration it could not finish.
      // Deepening on under a node limit would hand every later depth the limit again, K
      // times over. The depth still goes on with its remaining lines.
      if (cutShort) complete = false;
      foundMoves.push_back(info.bestMove);
      found.push_back(std::move(info));
      if (stopped) {
        complete = false;
        break;
      }
    }

    if (!found.empty()) kept = std::move(found);
    if (!complete || stopMultiPv.load()) break;
    // Where every line reaches its depth well within the limit (a quiet, nearly empty
    // board) nothing above ends the run before the depth cap: the run as a whole keeps to
    // the limit once per line, and no new depth starts past that.
    if (budget.limit > 0 && budget.spent / std::uint64_t(lineCount) >= budget.limit) break;
    if (!kept.empty() && (kept[0].score > kDecidedScore || kept[0].score < -kDecidedScore)) break;
  }

  {
    std::lock_guard<std::mutex> lock(multiPvMutex);
    multiPvRun.active = false;
    multiPvRun.lineStarting = false;  // every line search handed out has returned
  }
  // Without a finished line the first root move is still a legal answer.
  SearchInfo result;
  if (!kept.empty()) {
    result = kept[0];
  } else {
    result.bestMove = rootMoves.moves[0];
    result.rootMoveCount = rootMoves.count;
  }
  result.nodes = nodeTotal;
  result.timeMs = msSince(t0);
  return result;
}

bool UciShell::handOutLine(int depth, SearchLimits& lineLimits) {
  // Under the lock, so that a "stop" or "ponderhit" either comes first and is seen here,
  // or comes after and waits until this line search has begun.
  std::lock_guard<std::mutex> lock(multiPvMutex);
  if (stopMultiPv.load()) return false;
  const SearchLimits& run = multiPvRun.limits;
  lineLimits = SearchLimits{depth, 0, run.nodes};  // every line may use the whole node limit
  if (run.movetimeMs > 0) {
    const std::int64_t remaining = run.movetimeMs - (msSince(multiPvRun.start) - multiPvRun.clockFromMs);
    // The user's own move time is searched to its last millisecond, each line in full;
    // a clock's allotment keeps its last one back, and its lines start no iteration they
    // cannot finish.
    if (remaining <= (run.wholeMoveTime ? 0 : 1)) return false;
    lineLimits.movetimeMs = remaining;  // every line shares one budget
    lineLimits.wholeMoveTime = run.wholeMoveTime;
  }
  multiPvRun.lineDepth = depth;
  multiPvRun.lineStarting = true;
  multiPvRun.startsBefore = search.startCounter.load();
  return true;
}

void UciShell::awaitLineStart() {
  if (!multiPvRun.lineStarting) return;
  awaitSearchStart(multiPvRun.startsBefore);
  multiPvRun.lineStarting = false;
}

void UciShell::raiseStop() {
  std::lock_guard<std::mutex> lock(multiPvMutex);
  stopMultiPv.store(true);
  awaitLineStart();
  search.stop.store(true, std::memory_order_relaxed);
}

void UciShell::applyPonderHit() {
  std::lock_guard<std::mutex> lock(multiPvMutex);
  if (!multiPvRun.active) {
    search.ponderHit(ponderLimits);
    return;
  }
  // The lines still to come take the limits from the run, the one under way from the
  // search; both count the move time from now.
  MultiPvRun& run = multiPvRun;
  run.limits = ponderLimits;
  run.clockFromMs = msSince(run.start);
  awaitLineStart();
  search.ponderHit(SearchLimits{std::min(run.lineDepth, ponderLimits.depth), ponderLimits.movetimeMs,
                                ponderLimits.nodes, ponderLimits.wholeMoveTime});
}

}  // namespace pelgo
