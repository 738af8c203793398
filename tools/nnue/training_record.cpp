/*
 * Copies a Position into a TrainingRecord and back. Encoding stores the bitboards and, as bit
 * sets, the piece features from both points of view via pieceFeature, the volatile features from
 * the engine's own NNUE code, the counters, side and output bucket. Decoding reads only bitboards,
 * side and counters, and recomputes the hash.
 */
#include "training_record.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "eval/nnue.h"

namespace pelgo::nnuedata {

namespace {

void setBit(std::uint8_t* bits, int i) { bits[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7)); }

}  // namespace

void encodePosition(const Position& pos, TrainingRecord& rec) {
  // Zeroing is needed because setBit only ORs bits in; it also leaves score, result, gamePly and
  // pad at zero.
  std::memset(&rec, 0, sizeof(rec));
  for (int k = 0; k < kPieceKinds; ++k) {
    rec.bb[k] = pos.bb[k];
    // b &= b - 1 clears the lowest set bit, so each occupied square is visited once: b = 0b1010
    // gives s = 1, then s = 3.
    for (Bitboard b = pos.bb[k]; b; b &= b - 1) {
      const int s = std::countr_zero(b);
      setBit(rec.pieceWhite, pieceFeature(White, k, s));
      setBit(rec.pieceBlack, pieceFeature(Black, k, s));
    }
  }
  int features[nnue::kVolatileFeatures];
  // volatileActive fills features and returns how many it wrote; only that many entries are read.
  const int nw = nnue::detail::volatileActive(pos, White, features);
  for (int i = 0; i < nw; ++i) setBit(rec.volWhite, features[i]);
  const int nb = nnue::detail::volatileActive(pos, Black, features);
  for (int i = 0; i < nb; ++i) setBit(rec.volBlack, features[i]);
  rec.hash = pos.hash;
  // Clamped so a count outside 0..65535 cannot wrap in the 16-bit field.
  rec.halfmove = static_cast<std::uint16_t>(std::clamp(pos.halfmove, 0, 65535));
  rec.noAdvance = pos.noAdvance;
  rec.side = static_cast<std::uint8_t>(pos.side);
  rec.bucket = static_cast<std::uint8_t>(nnue::detail::bucketOf(pos));
}

Position decodePosition(const TrainingRecord& rec) {
  Position pos;
  for (int k = 0; k < kPieceKinds; ++k) pos.bb[k] = rec.bb[k];
  pos.side = rec.side == 0 ? White : Black;
  pos.halfmove = rec.halfmove;
  pos.noAdvance = rec.noAdvance;
  // The hash is rebuilt from the pieces and side instead of being copied from rec.hash.
  pos.rehash();
  return pos;
}

}  // namespace pelgo::nnuedata
