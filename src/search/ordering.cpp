// Move ordering inside the tree: scores for the move loop and the heuristic updates
// after a quiet move's beta cutoff.
#include <algorithm>

#include "board/movegen.h"
#include "search/move_traits.h"
#include "search/search.h"

namespace pelgo {
namespace {

// From the top: table move, captures from 1,000,000, quiet promotions, two killers, counter move,
// then quiets scored by history.
constexpr std::int32_t kTTMoveScore = 2000000;
constexpr std::int32_t kKingFirstVictimBonus = 20000;
constexpr std::int32_t kKillerScore[2] = {600000, 500000};
constexpr std::int32_t kCounterMoveScore = 400000;
constexpr std::int32_t kForwardStepBonus = 1000;
constexpr int kMaxCutoffBonus = 1600;

// Central destinations first among equal captures; rows weigh more than files.
int centrality(int sq) {
  const int row = rowOf(sq);
  const int col = fileOf(sq);
  return 3 * std::min(row, 7 - row) + 2 * std::min(col, 7 - col);
}

// The step shrinks as value nears kHistoryLimit in the delta's direction: from 0 a delta of 1600
// adds 1600, at kHistoryLimit a positive delta adds nothing.
int applyBonus(int value, int delta) { return value + delta - value * std::abs(delta) / kHistoryLimit; }

}  // namespace

int Search::quietHistory(int kind, int from, int to, int ply) const {
  int h = history[kind][from][to];
  if (ply >= 1 && prevMoves[ply - 1].valid) {
    const PrevMove& p = prevMoves[ply - 1];
    // Continuation history is keyed by the previous move's piece kind and destination, and added
    // only when that was a real move.
    h += contHistory[p.kind * kSquareCount + p.to][kind][to];
  }
  return h;
}

void Search::scoreMoves(const Position& pos, const MoveList& list, int ply, std::uint16_t ttMove,
                        std::int32_t* scores, bool* givesCapture) const {
  for (int i = 0; i < list.count; ++i) {
    const Move& m = list.moves[i];
    const Piece kind = moverKind(m, pos.side);
    const bool quiet = m.capCount == 0 && !m.promote;
    givesCapture[i] = quiet && quietGivesCapture(pos, m);

    // Checked first, so a capture that is the table move takes the table score.
    if (ttMove != 0 && moveCode(m) == ttMove) {
      scores[i] = kTTMoveScore;
    } else if (m.capCount > 0) {
      // Taking one king: 1,000,000 + 20,000 + 35,000 + 10 + 50 times the landing square's
      // centrality.
      scores[i] = kCaptureOrderBase + (isKingKind(Piece(m.capKind[0])) ? kKingFirstVictimBonus : 0) +
                  100 * capturedMaterial(m) + 10 * m.capCount +
                  (m.promote ? kCapturePromotionBonus : 0) + 50 * centrality(m.to);
    } else if (m.promote) {
      scores[i] = kQuietPromotionOrder;
    } else if (killers[ply][0].from == m.from && killers[ply][0].to == m.to &&
               killers[ply][0].capCount == 0) {
      scores[i] = kKillerScore[0];
    } else if (killers[ply][1].from == m.from && killers[ply][1].to == m.to &&
               killers[ply][1].capCount == 0) {
      scores[i] = kKillerScore[1];
    } else if (ply >= 1 && prevMoves[ply - 1].valid &&
               counterMoves[prevMoves[ply - 1].kind][prevMoves[ply - 1].to] == m.from + 64 * m.to) {
      scores[i] = kCounterMoveScore;
    } else {
      int h = quietHistory(kind, m.from, m.to, ply);
      // A king move earns only the capture-threat bonus; a man earns the first that applies of
      // near promotion, capture threat and forward step.
      if (m.isKing) {
        if (givesCapture[i]) h += kGivesCaptureBonus;
      } else if (isNearPromotionStep(m, pos.side)) {
        h += kNearPromotionBonus;
      } else if (givesCapture[i]) {
        h += kGivesCaptureBonus;
      } else if (isForwardStep(pos.side, m.from, m.to)) {
        h += kForwardStepBonus;
      }
      scores[i] = h;
    }
  }
}

void Search::updateQuietCutoff(const Move& move, int kind, int depth, int ply, const QuietRecord* quiets,
                               int quietCount) {
  Move* k = killers[ply];
  // Shifts only when the move is not already the first killer, so a repeated cutoff does not push
  // out the second killer.
  if (!(k[0].from == move.from && k[0].to == move.to && k[0].capCount == 0)) {
    k[1] = k[0];
    k[0] = move;
  }
  // Depth 5 gives 800; from depth 8 (2048) the cap of 1600 holds.
  const int bonus = std::min(32 * depth * depth, kMaxCutoffBonus);
  history[kind][move.from][move.to] = applyBonus(history[kind][move.from][move.to], bonus);

  const bool withPrevious = ply >= 1 && prevMoves[ply - 1].valid;
  std::int16_t(*cont)[kSquareCount] = nullptr;
  if (withPrevious) {
    const PrevMove& p = prevMoves[ply - 1];
    counterMoves[p.kind][p.to] = static_cast<std::uint16_t>(move.from + 64 * move.to);
    cont = contHistory[p.kind * kSquareCount + p.to];
    cont[kind][move.to] = static_cast<std::int16_t>(applyBonus(cont[kind][move.to], bonus));
  }
  // Every other quiet move searched before the cutoff gets the same bonus as a penalty.
  for (int i = 0; i < quietCount; ++i) {
    const QuietRecord& q = quiets[i];
    if (q.from == move.from && q.to == move.to) continue;
    history[q.kind][q.from][q.to] = applyBonus(history[q.kind][q.from][q.to], -bonus);
    if (withPrevious) cont[q.kind][q.to] = static_cast<std::int16_t>(applyBonus(cont[q.kind][q.to], -bonus));
  }
}

}  // namespace pelgo
