// The volatile inputs of the network: what can be captured at once, blocked and free men,
// room to move, and the two game counters, seen from one side.
#include <algorithm>
#include <bit>

#include "eval/nnue.h"

namespace pelgo::nnue::detail {

namespace {

constexpr Bitboard kFileA = 0x0101010101010101ull;
constexpr Bitboard kFileH = kFileA << 7;

constexpr int kManThreat = 0;
constexpr int kKingThreat = 64;
constexpr int kBlockedMan = 128;
constexpr int kFreeFile = 192;
constexpr int kThreatCount = 256;
constexpr int kMobility = 259;
constexpr int kHalfmove = 263;
constexpr int kNoAdvance = 267;

// Row steps toward rank 8 / rank 1, file steps toward h / a.
constexpr int kRayRow[4] = {-1, 1, 0, 0};
constexpr int kRayFile[4] = {0, 0, 1, -1};

Bitboard east(Bitboard b) { return (b << 1) & ~kFileA; }
Bitboard west(Bitboard b) { return (b >> 1) & ~kFileH; }

// Every square below (towards rank 1) some square of b, on the same file.
Bitboard southSpan(Bitboard b) {
  b <<= 8;
  b |= b << 8;
  b |= b << 16;
  b |= b << 32;
  return b;
}

Bitboard northSpan(Bitboard b) {
  b >>= 8;
  b |= b >> 8;
  b |= b >> 16;
  b |= b >> 32;
  return b;
}

bool onBoard(int row, int file) { return row >= 0 && row < 8 && file >= 0 && file < 8; }

// Own pieces that an enemy king can jump at once: along each ray of the king, the first
// piece met is own and the square just past it is empty.
Bitboard kingThreats(Bitboard enemyKings, Bitboard own, Bitboard occ) {
  Bitboard hit = 0;
  for (Bitboard k = enemyKings; k; k &= k - 1) {
    const int s = std::countr_zero(k);
    for (int d = 0; d < 4; ++d) {
      int r = rowOf(s) + kRayRow[d];
      int f = fileOf(s) + kRayFile[d];
      while (onBoard(r, f) && !(occ & bit(f + 8 * r))) {
        r += kRayRow[d];
        f += kRayFile[d];
      }
      if (!onBoard(r, f) || !(own & bit(f + 8 * r))) continue;
      const int lr = r + kRayRow[d];
      const int lf = f + kRayFile[d];
      if (onBoard(lr, lf) && !(occ & bit(lf + 8 * lr))) hit |= bit(f + 8 * r);
    }
  }
  return hit;
}

// Empty squares on the rays of every king of b.
Bitboard kingReach(Bitboard kings, Bitboard occ) {
  Bitboard reach = 0;
  for (Bitboard k = kings; k; k &= k - 1) {
    const int s = std::countr_zero(k);
    for (int d = 0; d < 4; ++d) {
      int r = rowOf(s) + kRayRow[d];
      int f = fileOf(s) + kRayFile[d];
      while (onBoard(r, f) && !(occ & bit(f + 8 * r))) {
        reach |= bit(f + 8 * r);
        r += kRayRow[d];
        f += kRayFile[d];
      }
    }
  }
  return reach;
}

int* listSquares(int* out, Bitboard b, int base, int flip) {
  for (; b; b &= b - 1) *out++ = base + (std::countr_zero(b) ^ flip);
  return out;
}

}  // namespace

int volatileActive(const Position& pos, Color c, int* out) {
  const bool white = c == White;
  const int flip = white ? 0 : 56;
  const Bitboard occ = pos.occupied();
  const Bitboard empty = ~occ;
  const Bitboard ownMen = pos.bb[manOf(c)];
  const Bitboard ownKings = pos.bb[kingOf(c)];
  const Bitboard own = ownMen | ownKings;
  const Color them = white ? Black : White;
  const Bitboard enemyMen = pos.bb[manOf(them)];

  // An enemy man jumps forward (its own forward: towards us) or along the row.
  Bitboard manThreat;
  if (white)
    manThreat = (enemyMen << 8) & (empty >> 8);
  else
    manThreat = (enemyMen >> 8) & (empty << 8);
  manThreat |= east(enemyMen) & west(empty);
  manThreat |= west(enemyMen) & east(empty);
  manThreat &= own;

  const Bitboard kingThreat = kingThreats(pos.bb[kingOf(them)], own, occ);
  const Bitboard blocked = ownMen & (white ? enemyMen << 8 : enemyMen >> 8);
  const Bitboard freeFile = ownMen & ~(white ? southSpan(occ) : northSpan(occ));

  int* p = out;
  p = listSquares(p, manThreat, kManThreat, flip);
  p = listSquares(p, kingThreat, kKingThreat, flip);
  p = listSquares(p, blocked, kBlockedMan, flip);
  p = listSquares(p, freeFile, kFreeFile, flip);

  const int threatened = std::popcount(manThreat | kingThreat);
  for (int i = 0; i < 3; ++i)
    if (threatened > i) *p++ = kThreatCount + i;

  const Bitboard manSteps = (white ? ownMen >> 8 : ownMen << 8) | east(ownMen) | west(ownMen);
  const int mobility = std::popcount((manSteps & empty) | kingReach(ownKings, occ));
  *p++ = mobility <= 2 ? kMobility : mobility <= 6 ? kMobility + 1 : mobility <= 11 ? kMobility + 2 : kMobility + 3;

  *p++ = kHalfmove + (pos.halfmove < 0 ? 0 : std::min(pos.halfmove / 20, 3));
  *p++ = kNoAdvance + std::min(pos.noAdvance / 8, 3);
  return static_cast<int>(p - out);
}

}  // namespace pelgo::nnue::detail
