// A search to a fixed depth on one lane, without reports: what the tests and the
// benchmark drive the tree search with.
#pragma once

#include <cstdint>
#include <vector>

#include "board/board.h"
#include "search/search.h"

namespace pelgo {

struct FixedDepthResult {
  int depth = 0;  // last completed iteration
  int score = 0;
  Move bestMove{};
  std::vector<Move> pv;
  std::uint64_t nodes = 0;  // this lane's own count, exact
};

// limits.depth is the deepest iteration; movetimeMs and nodes stop the search as in the
// engine (an interrupted iteration is discarded).
FixedDepthResult searchFixedDepth(Search& search, const Position& root, const SearchLimits& limits);

}  // namespace pelgo
