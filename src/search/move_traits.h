// Small facts about a move that ordering and the selective rules share.
#pragma once

#include <cstdint>

#include "board/board.h"
#include "board/movegen.h"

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

// Material a capture takes, men 100 and kings 350: the capture orders weigh it.
constexpr int kOrderManValue = 100;
constexpr int kOrderKingValue = 350;

inline int capturedMaterial(const Move& m) {
  int material = 0;
  for (int i = 0; i < m.capCount; ++i) material += isKingKind(Piece(m.capKind[i])) ? kOrderKingValue : kOrderManValue;
  return material;
}

// Whether the opponent could capture after the quiet move m: only the mover's bitboard
// changes, which is all a capture test needs.
inline bool quietGivesCapture(const Position& pos, const Move& m) {
  Position after = pos;
  const Piece kind = moverKind(m, pos.side);
  after.bb[kind] = (after.bb[kind] & ~bit(m.from)) | bit(m.to);
  after.side = pos.side == White ? Black : White;
  return hasAnyCapture(after);
}

// Ordering weights the tree's move loop and the root order share, so that both rank
// captures, promotions and threats alike.
constexpr std::int32_t kCaptureOrderBase = 1000000;
constexpr std::int32_t kCapturePromotionBonus = 50000;
constexpr std::int32_t kQuietPromotionOrder = 800000;
constexpr std::int32_t kNearPromotionBonus = 4000;
constexpr std::int32_t kGivesCaptureBonus = 3000;

}  // namespace pelgo
