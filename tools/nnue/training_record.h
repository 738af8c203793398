// One training position as the self-play tool writes it and the trainer reads it: the
// network's inputs already worked out by the engine's own feature code, so the trainer
// never needs a second implementation of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "board/board.h"

namespace pelgo::nnuedata {

// Fixed-size little-endian record of 184 bytes. Feature sets are bitmaps: bit f of a
// set is byte f / 8, bit f % 8 (least significant bit first).
struct TrainingRecord {
  std::uint64_t bb[4];           // the position's bitboards by piece kind
  std::uint64_t hash;            // Position::hash (pieces and side to move)
  std::uint8_t pieceWhite[32];   // set-A features seen from white (256 bits)
  std::uint8_t pieceBlack[32];   // set-A features seen from black
  std::uint8_t volWhite[34];     // volatile features seen from white (271 bits used)
  std::uint8_t volBlack[34];     // volatile features seen from black
  std::int16_t score;            // search score, side to move's view
  std::uint16_t halfmove;        // clamped to 0..65535
  std::uint8_t noAdvance;
  std::uint8_t side;             // 0 white, 1 black to move
  std::uint8_t bucket;           // output bucket of the position
  std::int8_t result;            // game result for the side to move: 1 win, 0 draw, -1 loss
  std::uint16_t gamePly;         // plies played in the game before this position
  std::uint8_t pad[2];
};

static_assert(sizeof(TrainingRecord) == 184);
static_assert(offsetof(TrainingRecord, score) == 172);

// Set-A feature of a piece of kind k on square s for each point of view.
constexpr int pieceFeature(Color view, int kind, int sq) {
  return view == White ? kind * 64 + sq : (kind ^ 2) * 64 + (sq ^ 56);
}

// Fills everything but score, result and gamePly from pos.
void encodePosition(const Position& pos, TrainingRecord& rec);

// Rebuilds the position a record describes (bitboards, side, counters, hash).
Position decodePosition(const TrainingRecord& rec);

inline bool testBit(const std::uint8_t* bits, int i) { return (bits[i >> 3] >> (i & 7)) & 1; }

}  // namespace pelgo::nnuedata
