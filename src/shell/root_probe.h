// The root's tablebase word shown in every progress line of a search.
#pragma once

#include <string>

#include "board/board.h"

namespace pelgo {

// "win", "draw" or "loss" from the side to move's view when the tablebase under path
// knows the position; "miss" otherwise, and always when path is empty.
std::string rootTablebaseWord(const std::string& path, const Position& root);

}  // namespace pelgo
