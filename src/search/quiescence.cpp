// The capture search below the horizon. Captures are compulsory, so a position with a
// capture is never scored statically: every capture is played (no stand-pat, no
// pruning) until a quiet position is reached, which the static evaluation scores.
#include <bit>

#include "board/movegen.h"
#include "eval/nnue.h"
#include "search/move_traits.h"
#include "search/search.h"

namespace pelgo {
namespace {

// Material dominates: one king taken keys 352,010 (350,000 + 10 + 2,000 as first victim), two men
// 200,020.
constexpr int kCaptureOrderMaterial = 1000;
constexpr int kCaptureOrderCount = 10;
constexpr int kCaptureOrderPromotion = 500;
constexpr int kCaptureOrderKingFirst = 2000;

int captureOrderKey(const Move& m) {
  return kCaptureOrderMaterial * capturedMaterial(m) + kCaptureOrderCount * m.capCount +
         (m.promote ? kCaptureOrderPromotion : 0) +
         (m.capCount > 0 && isKingKind(Piece(m.capKind[0])) ? kCaptureOrderKingFirst : 0);
}

}  // namespace

// Counts the node and runs the terminal test that captureSearch leaves to its callers.
int Search::quiescence(Position& pos, int alpha, int beta, int ply) {
  countNode();
  if (ply > seldepth) seldepth = ply;
  int s;
  if (terminalScore(pos, ply, s, 0, evalParams.noAdvanceDraw)) return s;
  return captureSearch(pos, alpha, beta, ply);
}

int Search::captureSearch(Position& pos, int alpha, int beta, int ply) {
  // Only plies below kMaxPly have a keyStack slot; deeper nodes skip the repetition test.
  if (ply < kMaxPly) {
    keyStack[ply] = pos.hash;
    if (evalParams.repetitionDraw && repetitionDraw(pos.hash, ply, pos.noAdvance)) return 0;
  }

  // The tablebase is probed only with a path set and few enough pieces.
  if (!tablebasePath.empty() && std::popcount(pos.occupied()) <= kTablebaseMaxPieces) {
    int tbScore;
    if (tablebaseScore(pos, ply, tbScore)) return tbScore;
  }

  const std::uint64_t key = nodeKey(pos);
  TTEntry entry;
  // Entry depth is not checked, since this search stores its own results at depth 0.
  if (activeTT->probe(key, entry)) {
    const int s = scoreFromTable(entry.score, ply);
    if (entry.flag == TTFlag::Exact) return s;
    if (entry.flag == TTFlag::Lower && s >= beta) return s;
    if (entry.flag == TTFlag::Upper && s <= alpha) return s;
  }

  // A capture-free position is scored statically, but a side without any move is lost, even when v
  // would reach beta.
  if (!hasAnyCapture(pos)) {
    const int v = evalCached(pos, ply);
    if (v >= beta) return hasAnyQuiet(pos) ? v : ply - kMateScore;
    if (!hasAnyQuiet(pos)) return ply - kMateScore;
    if (stopRequested()) return v;
    // v is below beta here, so the bound is Upper or Exact; no move is stored.
    activeTT->store(key, 0, scoreToTable(v, ply), v <= alpha ? TTFlag::Upper : TTFlag::Exact, 0);
    return v;
  }

  MoveList list;
  generateCaptureMoves(pos, list);
  if (list.count == 0) return ply - kMateScore;

  int keys[kMaxMoves];
  if (list.count >= 2) {
    // Stable insertion sort, highest key first: equal keys keep the generator's order.
    for (int i = 0; i < list.count; ++i) keys[i] = captureOrderKey(list.moves[i]);
    for (int i = 1; i < list.count; ++i) {
      const int k = keys[i];
      const Move m = list.moves[i];
      int j = i - 1;
      while (j >= 0 && keys[j] < k) {
        keys[j + 1] = keys[j];
        list.moves[j + 1] = list.moves[j];
        --j;
      }
      keys[j + 1] = k;
      list.moves[j + 1] = m;
    }
  }

  int best = -kInfinity;
  int bestIndex = 0;
  int a = alpha;
  for (int i = 0; i < list.count; ++i) {
    const Move& m = list.moves[i];
    const Undo undo = pos.make(m);
    nnue::applyMove(pos, m, undo.hash, ply, ply + 1);
    countNode();
    if (ply + 1 > seldepth) seldepth = ply + 1;
    int c;
    // Each child is counted and its terminal test run here, since captureSearch does neither
    // itself.
    if (!terminalScore(pos, ply + 1, c, 0, evalParams.noAdvanceDraw)) c = captureSearch(pos, -beta, -a, ply + 1);
    const int v = -c;
    pos.unmake(m, undo);

    // The position is restored; the partial best, or a, returns unstored.
    if (stopRequested()) return best > -kInfinity ? best : a;
    if (v > best) {
      best = v;
      bestIndex = i;
      if (v > a) {
        // A cutoff stores a Lower bound with the cutting move and returns at once.
        if (v >= beta) {
          activeTT->store(key, 0, scoreToTable(v, ply), TTFlag::Lower, moveCode(m));
          return v;
        }
        a = v;
      }
    }
  }

  if (stopRequested()) return best;
  // Against the original alpha: with alpha 10, a best of 10 is Upper, and a best of 25 below beta
  // is Exact.
  const TTFlag flag = best <= alpha ? TTFlag::Upper : (best >= beta ? TTFlag::Lower : TTFlag::Exact);
  activeTT->store(key, 0, scoreToTable(best, ply), flag, moveCode(list.moves[bestIndex]));
  return best;
}

}  // namespace pelgo
