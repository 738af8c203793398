// The alpha-beta search below the root: fail-soft principal-variation search with the
// table, repetition and tablebase cut-offs, and the selective rules (internal iterative
// deepening, reverse futility and null-move pruning, singular extensions, move pruning,
// extensions and late-move reductions).
#include <algorithm>
#include <bit>

#include "board/movegen.h"
#include "eval/nnue.h"
#include "search/move_traits.h"
#include "search/search.h"

namespace pelgo {
namespace {

// Past this ply a node skips the table, tablebase and selective rules and goes straight to the
// capture search.
constexpr int kLastFullPly = kMaxPly - 2;  // beyond it negamax hands over to the capture search
// Scores beyond plus or minus kWindowLimit are mate scores; margin-based rules act only inside it,
// so no margin shifts a mate score.
constexpr int kWindowLimit = kMateBound - 1;  // selective rules stay inside this window

constexpr int kIidMinDepth = 4;
constexpr int kRfpMaxDepth = 8;
constexpr int kRfpMargin = 65;
constexpr int kRfpMinPieces = 4;
constexpr int kNullMinDepth = 3;
constexpr int kNullMinPieces = 5;
constexpr int kNullMenOnlyMaxPieces = 12;  // men-only endings this small risk zugzwang
constexpr int kNullBaseReduction = 3;
constexpr int kNullExtraReductionMargin = 200;
constexpr int kSingularMinDepth = 7;
constexpr int kSingularDepthSlack = 3;
constexpr int kPruneMaxDepth = 5;
constexpr int kPruneMinPieces = 4;
constexpr int kFutilityPerDepth = 60;
constexpr int kFutilityBase = 70;
constexpr int kHistoryPruneMaxDepth = 4;
constexpr int kHistoryPrunePerDepth = 1500;
constexpr int kLmrHistoryThreshold = 2000;

bool insideWindowLimit(int score) { return score >= -kWindowLimit && score <= kWindowLimit; }

// Swaps the first highest-scored move of i..count-1 into position i.
void selectNext(MoveList& list, std::int32_t* scores, bool* gives, int i) {
  int bestIndex = i;
  for (int j = i + 1; j < list.count; ++j)
    if (scores[j] > scores[bestIndex]) bestIndex = j;
  if (bestIndex == i) return;
  std::swap(list.moves[i], list.moves[bestIndex]);
  std::swap(scores[i], scores[bestIndex]);
  std::swap(gives[i], gives[bestIndex]);
}

}  // namespace

// A nonzero excluded move code makes this a singular test: that move is skipped, the tablebase and
// table cut-offs are off and nothing is stored.
int Search::negamax(Position& pos, int depth, int alpha, int beta, int ply, std::uint16_t excluded) {
  int s;
  if (ply > kLastFullPly) {
    countNode();
    if (ply > seldepth) seldepth = ply;
    if (terminalScore(pos, ply, s, 0, evalParams.noAdvanceDraw)) return s;
    return captureSearch(pos, alpha, beta, ply);
  }

  pvLength[ply] = 0;
  if (ply > seldepth) seldepth = ply;
  countNode();

  if (terminalScore(pos, ply, s, 0, evalParams.noAdvanceDraw)) return s;

  keyStack[ply] = pos.hash;
  if (evalParams.repetitionDraw && repetitionDraw(pos.hash, ply, pos.noAdvance)) return 0;

  if (excluded == 0 && tablebaseScore(pos, ply, s)) return s;

  // Table probe. In a singular test only the move is taken from the entry.
  const std::uint64_t key = nodeKey(pos);
  const bool pvWindow = beta - alpha > 1;
  TTEntry entry{};
  bool ttHit = activeTT->probe(key, entry);
  std::uint16_t ttMove = ttHit ? entry.move : 0;
  // ttMove survives for ordering and the singular test, but with ttHit false no table cutoff, eval
  // refinement or nested singular test uses the entry.
  if (excluded != 0) ttHit = false;
  // Entries of earlier searches may stand on another game history; trust them for
  // cutoffs only in null-window nodes.
  if (ttHit && entry.depth >= depth && (!pvWindow || entry.generation == activeTT->generation)) {
    s = scoreFromTable(entry.score, ply);
    // Lower entries cut only at or above beta, Upper ones only at or below alpha: a Lower 50 with
    // beta 40 returns 50.
    if (entry.flag == TTFlag::Exact) return s;
    if (entry.flag == TTFlag::Lower && s >= beta) return s;
    if (entry.flag == TTFlag::Upper && s <= alpha) return s;
  }

  if (depth <= 0) return quiescence(pos, alpha, beta, ply);

  if (clockTestDue() && timeUp()) {
    raiseStop();
    return alpha;
  }
  if ((nodes & 16383) == 0 && progressCallback) progressCallback();

  MoveList list;
  generateLegalMoves(pos, list);
  if (list.count == 0) return ply - kMateScore;
  // Nothing but the excluded move remains, and returning alpha, which is sBeta - 1, marks that
  // move singular.
  if (excluded != 0 && list.count == 1 && moveCode(list.moves[0]) == excluded) return alpha;

  // Captures are compulsory: either every move captures or none does.
  const bool captureNode = list.moves[0].capCount > 0;
  const int pieces = std::popcount(pos.occupied());
  int eval = 0;

  // Capture nodes skip iterative deepening, static eval, reverse futility and null move; eval
  // stays 0 there, and only rules that also need a non-capture node read it.
  if (!captureNode) {
    if (ttMove == 0 && depth >= kIidMinDepth && pvWindow) {
      negamax(pos, std::min(depth - 3, depth / 2 + 1), alpha, beta, ply, 0);
      TTEntry again;
      if (activeTT->probe(key, again)) {
        entry = again;
        ttMove = again.move;
      } else {
        ttMove = 0;
      }
    }

    eval = evalCached(pos, ply);
    // A table bound refines the static eval: a Lower 80 lifts an eval of 30 to 80, and an Upper
    // bound caps it.
    if (ttHit) {
      const int t = scoreFromTable(entry.score, ply);
      if (insideWindowLimit(t)) {
        if (entry.flag == TTFlag::Exact) eval = t;
        else if (entry.flag == TTFlag::Lower) eval = std::max(eval, t);
        else if (entry.flag == TTFlag::Upper) eval = std::min(eval, t);
      }
    }

    // Reverse futility, 65 per ply up to depth 8: at depth 3, eval 300 against beta 100 returns
    // 300 - 195 = 105.
    if (pieces >= kRfpMinPieces && depth <= kRfpMaxDepth && alpha >= -kWindowLimit && beta <= kWindowLimit &&
        eval - kRfpMargin * depth >= beta)
      return eval - kRfpMargin * depth;

    const bool noKings = (pos.bb[WhiteKing] | pos.bb[BlackKing]) == 0;
    // Needs a real move before it, so null moves never follow each other, plus a null window,
    // enough pieces and no small men-only ending.
    if (ply >= 1 && prevMoves[ply - 1].valid && eval >= beta && depth >= kNullMinDepth && !pvWindow &&
        pieces >= kNullMinPieces && !(noKings && pieces <= kNullMenOnlyMaxPieces)) {
      const std::uint64_t sideKey = Zobrist::instance().sideKey;
      pos.hash ^= sideKey;
      pos.side = pos.side == White ? Black : White;
      prevMoves[ply] = PrevMove{0, 0, 0};
      // Depth 8 with eval 250 over beta gives r = 3 + 2 + 1 = 6 and a child depth of 1.
      const int r = kNullBaseReduction + depth / 4 + (eval - beta >= kNullExtraReductionMargin ? 1 : 0);
      const int v = -negamax(pos, depth - 1 - r, -beta, -beta + 1, ply + 1, 0);
      pos.side = pos.side == White ? Black : White;
      pos.hash ^= sideKey;
      if (stopRequested()) return alpha;
      if (v >= beta) return beta;
    }
  }

  std::uint16_t singularMove = 0;
  // Needs depth 7 or more, a table move from an Exact or Lower entry at most 3 plies shallower,
  // and not a lone forced capture.
  if (depth >= kSingularMinDepth && ply >= 1 && ttMove != 0 && ttHit && entry.depth >= depth - kSingularDepthSlack &&
      (entry.flag == TTFlag::Exact || entry.flag == TTFlag::Lower) && !(captureNode && list.count == 1)) {
    const int t = scoreFromTable(entry.score, ply);
    if (insideWindowLimit(t)) {
      // At depth 8 with table score 120, sBeta is 104 and the test searches depth 3 without the
      // table move; a fail low means no other move reaches sBeta.
      const int sBeta = std::max(t - 2 * depth, -kMateBound);
      const int v = negamax(pos, (depth - 1) / 2, sBeta - 1, sBeta, ply, ttMove);
      if (stopRequested()) return alpha;
      if (v < sBeta) singularMove = ttMove;
    }
  }

  std::int32_t scores[kMaxMoves];
  bool gives[kMaxMoves];
  scoreMoves(pos, list, ply, ttMove, scores, gives);

  const Color side = pos.side;
  int best = -kInfinity;
  Move bestMove = list.moves[0];
  int a = alpha;
  int movesSearched = 0;
  int tacticalCount = 0;
  bool excludedSkipped = false;
  QuietRecord quiets[kMaxQuietsRecorded];
  int quietCount = 0;

  for (int i = 0; i < list.count; ++i) {
    selectNext(list, scores, gives, i);
    const Move& m = list.moves[i];

    if (excluded != 0 && !excludedSkipped && moveCode(m) == excluded) {
      excludedSkipped = true;
      continue;
    }

    const bool quietMove = m.capCount == 0 && !m.promote;
    const Piece kind = moverKind(m, side);
    bool tactical = false;
    if (quietMove) {
      // Capture threats and near-promotion steps count as tactical up to tacticalBudget per node,
      // 0 or less meaning no limit; later ones are pruned and reduced like any quiet move.
      if (gives[i] || isNearPromotionStep(m, side)) {
        tactical = tacticalBudget <= 0 || tacticalCount < tacticalBudget;
        ++tacticalCount;
      }
      // Spares the first searched move and tactical moves; pruned moves are neither counted nor
      // recorded in quiets, so they get no history penalty.
      if (!captureNode && movesSearched >= 1 && a >= -kWindowLimit && beta <= kWindowLimit &&
          pieces >= kPruneMinPieces && depth <= kPruneMaxDepth && !tactical) {
        // Futility: at depth 2 the move is skipped when eval + 190 does not exceed a.
        if (eval + kFutilityPerDepth * depth + kFutilityBase <= a) continue;
        // Depth 3 skips quiet moves once 21 moves have been searched.
        if (movesSearched >= 2 * depth * depth + 3) continue;
        // At depth 2 a move with history below -3000 is skipped.
        if (depth <= kHistoryPruneMaxDepth && history[kind][m.from][m.to] < -kHistoryPrunePerDepth * depth)
          continue;
      }
    }

    ++movesSearched;
    prevMoves[ply] = PrevMove{static_cast<std::uint8_t>(kind), m.to, 1};
    const Undo undo = pos.make(m);
    nnue::applyMove(pos, m, undo.hash, ply, ply + 1);

    int extension = 0;
    // A lone move or a promotion gets one extra ply except at depth 1, the singular move always;
    // these do not add up.
    if ((list.count == 1 || m.promote) && depth != 1) extension = 1;
    if (singularMove != 0 && moveCode(m) == singularMove) extension = 1;
    const int newDepth = depth - 1 + extension;

    bool reduced = quietMove && newDepth > 1 && depth > 2 && movesSearched >= 3 && best >= -kWindowLimit;
    int r = 0;
    if (reduced) {
      r = LMR[std::min(depth, 63)][std::min(movesSearched, 63)];
      if (r > 0 && tactical) --r;
      if (lmrClamp && r > 1 && gives[i]) r = 1;
      const int h = quietHistory(kind, m.from, m.to, ply);
      if (h > kLmrHistoryThreshold && r != 0) --r;
      else if (h < -kLmrHistoryThreshold) ++r;
      if (sameMove(m, killers[ply][0]) || sameMove(m, killers[ply][1])) reduced = false;
      r = std::min(r, newDepth - 1);
    }

    int v;
    if (reduced) {
      // Reduced null window first; a score above a earns a full-depth null window, and a score
      // strictly inside (a, beta) a full-window search.
      v = -negamax(pos, newDepth - r, -a - 1, -a, ply + 1, 0);
      if (r > 0 && v > a) v = -negamax(pos, newDepth, -a - 1, -a, ply + 1, 0);
      if (a < v && v < beta) v = -negamax(pos, newDepth, -beta, -a, ply + 1, 0);
    } else if (i == 0) {
      v = -negamax(pos, newDepth, -beta, -a, ply + 1, 0);
    } else {
      v = -negamax(pos, newDepth, -a - 1, -a, ply + 1, 0);
      if (a < v && v < beta) v = -negamax(pos, newDepth, -beta, -a, ply + 1, 0);
    }

    pos.unmake(m, undo);

    if (stopRequested()) return best > -kInfinity ? best : a;

    if (quietMove && quietCount < kMaxQuietsRecorded)
      quiets[quietCount++] = QuietRecord{static_cast<std::uint8_t>(kind), m.from, m.to};

    if (v > best) {
      best = v;
      bestMove = m;
      if (v > a) {
        updatePv(ply, m);
        a = v;
      }
    }
    if (a >= beta) {
      if (m.capCount == 0) updateQuietCutoff(m, kind, depth, ply, quiets, quietCount);
      break;
    }
  }

  if (excluded != 0) return best;
  // Judged against the original alpha: with alpha 10 and beta 40, a best of 25 is Exact and a best
  // of 10 is Upper.
  const TTFlag flag = best <= alpha ? TTFlag::Upper : (best >= beta ? TTFlag::Lower : TTFlag::Exact);
  activeTT->store(key, depth, scoreToTable(best, ply), flag, moveCode(bestMove));
  return best;
}

}  // namespace pelgo
