// Several best lines per depth: the root is searched again and again with the moves
// already reported at this depth left out.
#include <algorithm>
#include <chrono>
#include <ostream>
#include <vector>

#include "board/movegen.h"
#include "shell/info_line.h"
#include "shell/uci.h"

namespace pelgo {

SearchInfo UciShell::runMultiPv(const Position& root, const SearchLimits& limits, const std::string& tbWord,
                                std::ostream& out) {
  Position rootCopy = root;
  MoveList rootMoves;
  generateLegalMoves(rootCopy, rootMoves);
  if (rootMoves.count == 0) return SearchInfo{};

  const int lineCount = std::min<int>(multiPv, rootMoves.count);
  const auto t0 = std::chrono::steady_clock::now();
  auto elapsedMs = [&t0] {
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  };
  std::uint64_t nodeTotal = 0;
  std::vector<SearchInfo> kept;
  if (limits.depth < 1) return SearchInfo{};

  for (int d = 1; d <= limits.depth; ++d) {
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

      SearchLimits lineLimits{d, 0, limits.nodes};
      if (limits.movetimeMs > 0) {
        const std::int64_t remaining = limits.movetimeMs - elapsedMs();
        if (remaining <= 1) {
          complete = false;
          break;
        }
        lineLimits.movetimeMs = remaining;  // every line shares one budget
      }

      search.rootMoveFilter = std::move(filter);
      SearchInfo info = search.go(root, lineLimits, InfoCallback{});
      nodeTotal += info.nodes;

      if (stopMultiPv.load() || isEmptyMove(info.bestMove)) {
        complete = false;
        break;
      }

      SearchInfo shown = info;
      shown.nodes = 0;
      shown.rootMoveCount = rootMoves.count;
      emitLine(formatInfoLine(shown, tbWord, k, nodeTotal, elapsedMs()), out);

      info.nodes = nodeTotal;
      if (limits.movetimeMs > 0 && info.depth < d) complete = false;
      foundMoves.push_back(info.bestMove);
      found.push_back(std::move(info));
    }

    if (!found.empty()) kept = std::move(found);
    if (!complete || stopMultiPv.load()) break;
    if (!kept.empty() && (kept[0].score > kDecidedScore || kept[0].score < -kDecidedScore)) break;
  }

  if (kept.empty()) return SearchInfo{};
  SearchInfo result = kept[0];
  result.nodes = nodeTotal;
  result.timeMs = elapsedMs();
  return result;
}

}  // namespace pelgo
