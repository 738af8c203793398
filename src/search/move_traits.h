// Small facts about a move that ordering and the selective rules share.
#pragma once

#include "board/board.h"

namespace pelgo {

inline Piece moverKind(const Move& m, Color side) { return m.isKing ? kingOf(side) : manOf(side); }

// White men move toward row 0, black men toward row 7.
inline bool isForwardStep(Color side, int from, int to) {
  return side == White ? rowOf(to) < rowOf(from) : rowOf(to) > rowOf(from);
}

// The three rows in front of the side's promotion row (the promotion row included).
inline bool inLastThreeRows(Color side, int sq) { return side == White ? rowOf(sq) <= 2 : rowOf(sq) >= 5; }

// A man's forward step into the three rows before promotion.
inline bool isNearPromotionStep(const Move& m, Color side) {
  return !m.isKing && isForwardStep(side, m.from, m.to) && inLastThreeRows(side, m.to);
}

}  // namespace pelgo
