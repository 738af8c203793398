// The text of one "info" progress line.
#pragma once

#include <cstdint>
#include <string>

#include "search/search.h"

namespace pelgo {

// tbWord is the root's tablebase word ("miss", "win", "draw", "loss"); multipv 0 leaves
// the "multipv" field out; extraNodes is added to info.nodes; a timeOverride of 0 or
// more replaces info.timeMs.
std::string formatInfoLine(const SearchInfo& info, const std::string& tbWord, int multipv,
                           std::uint64_t extraNodes, std::int64_t timeOverride);

// "cp 35", "mate 2", "mate -1".
std::string scoreText(int score);

}  // namespace pelgo
