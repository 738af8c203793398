// A deliberately simple move generator written straight from the rules of Turkish
// draughts, on a plain array board. It is slow and shares no code with the engine's
// generator, so the two can be compared on arbitrary positions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"

namespace pelgo::naive {

struct Board {
  std::array<int, 64> sq;  // a Piece kind 0..3, or Empty
  int side = White;
};

struct RefMove {
  int from = 0;
  int to = 0;
  std::vector<int> caps;   // captured squares in the order jumped
  std::vector<int> kinds;  // their kinds
  bool promote = false;
  bool isKing = false;
};

Board fromPosition(const Position& pos);

// The legal moves in the engine's documented order, duplicates removed, without the
// engine's cap of 256 moves.
std::vector<RefMove> legalMoves(const Board& b);

// Quiet steps and slides, whether or not a capture is compulsory.
std::vector<RefMove> quietMoves(const Board& b);

Board apply(const Board& b, const RefMove& m);

std::uint64_t perft(const Board& b, int depth);

std::string text(const RefMove& m);

}  // namespace pelgo::naive
