// Reading the arguments of "go" and allotting a move time from the clock fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"
#include "search/search.h"

namespace pelgo {

constexpr int kMaxGoDepth = 56;

struct GoRequest {
  std::int32_t depth = kDefaultSearchDepth;
  bool depthGiven = false;
  std::uint64_t nodes = 0;
  std::int64_t movetimeMs = 0;
  std::int64_t wtime = 0, btime = 0, winc = 0, binc = 0;
  std::int32_t movestogo = 0;
  bool infinite = false;
  bool ponder = false;
};

GoRequest parseGoArguments(const std::vector<std::string>& words);

// The move time for the side to move when the request names none: from its own clock
// and increment, shortened when only one legal move exists. 0 when there is no clock.
std::int64_t allotMoveTime(const GoRequest& request, Color side, int legalMoveCount);

}  // namespace pelgo
