// A plain alpha-beta minimax with the engine's rules of the game and nothing else: no
// table, no ordering, no pruning, no reductions. The tree search must agree with it
// wherever its selective rules cannot change the value.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "board/movegen.h"
#include "eval/eval.h"
#include "search/search.h"

namespace pelgo::testing {

class ReferenceSearch {
 public:
  EvalParams params;

  // Every capture played out until a quiet position, which the evaluation scores.
  int captures(Position& pos, int alpha, int beta, int ply) {
    if (!hasAnyCapture(pos)) return hasAnyQuiet(pos) ? evaluate(pos, params, -1) : ply - kMateScore;
    MoveList list;
    generateCaptureMoves(pos, list);
    int best = -kInfinity;
    for (int i = 0; i < list.count; ++i) {
      const Undo u = pos.make(list.moves[i]);
      int s;
      if (!terminalScore(pos, ply + 1, s, 0, params.noAdvanceDraw)) s = captures(pos, -beta, -std::max(alpha, best), ply + 1);
      pos.unmake(list.moves[i], u);
      best = std::max(best, -s);
      if (best >= beta) break;
    }
    return best;
  }

  int quiescence(Position& pos, int alpha, int beta, int ply) {
    int s;
    if (terminalScore(pos, ply, s, 0, params.noAdvanceDraw)) return s;
    return captures(pos, alpha, beta, ply);
  }

  // depth plies with the engine's one-ply extension of forced moves and promotions.
  int search(Position& pos, int depth, int alpha, int beta, int ply) {
    int s;
    if (terminalScore(pos, ply, s, 0, params.noAdvanceDraw)) return s;
    path.resize(ply + 1);
    path[ply] = pos.hash;
    if (params.repetitionDraw)
      for (int i = ply - 2; i >= std::max(ply - int(pos.noAdvance), 1); i -= 2)
        if (path[i] == pos.hash) return 0;
    if (depth <= 0) return quiescence(pos, alpha, beta, ply);
    MoveList list;
    generateLegalMoves(pos, list);
    if (list.count == 0) return ply - kMateScore;
    int best = -kInfinity;
    for (int i = 0; i < list.count; ++i) {
      const Move& m = list.moves[i];
      const int ext = (list.count == 1 || m.promote) && depth != 1 ? 1 : 0;
      const Undo u = pos.make(m);
      const int v = -search(pos, depth - 1 + ext, -beta, -std::max(alpha, best), ply + 1);
      pos.unmake(m, u);
      best = std::max(best, v);
      if (best >= beta) break;
    }
    return best;
  }

  // The root as the engine's root loop treats it: promotions extended from depth 2 on.
  int root(Position pos, int depth) {
    path.assign(1, pos.hash);
    MoveList list;
    generateLegalMoves(pos, list);
    if (list.count == 0) return -kMateScore;
    int best = -kInfinity;
    for (int i = 0; i < list.count; ++i) {
      const Move& m = list.moves[i];
      const Undo u = pos.make(m);
      const int v = -search(pos, depth - 1 + (m.promote && depth > 1 ? 1 : 0), -kInfinity, -best, 1);
      pos.unmake(m, u);
      best = std::max(best, v);
    }
    return best;
  }

 private:
  std::vector<std::uint64_t> path;
};

}  // namespace pelgo::testing
