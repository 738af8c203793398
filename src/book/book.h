// The built-in opening book: records keyed by position hash, listed by weight and
// picked at random by weight.
#pragma once

#include <cstdint>
#include <vector>

#include "board/board.h"

namespace pelgo {

struct BookMove {
  Move move;
  std::uint32_t weight;
};

// The three take the position by non-const reference only because move generation
// does; it is unchanged on return.
int bookMoveCount(Position& pos);
// Highest weight first; equal weights keep table order.
int bookMoves(Position& pos, std::vector<BookMove>& out);
bool probeBook(Position& pos, std::uint64_t rnd, Move& out);

}  // namespace pelgo
