// Shared helpers for the search tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/movegen.h"
#include "search/search.h"

namespace pelgo::testing {

inline Position fen(const std::string& text) {
  Position p;
  EXPECT_TRUE(p.fromFen(text)) << text;
  return p;
}

// The move of pos whose text matches token; fails the test when there is none.
inline Move findMove(Position pos, const std::string& token) {
  MoveList list;
  generateLegalMoves(pos, list);
  for (int i = 0; i < list.count; ++i)
    if (moveToString(list.moves[i]) == token) return list.moves[i];
  ADD_FAILURE() << "no move " << token << " in " << pos.toFen();
  return Move{};
}

inline int findIndex(const MoveList& list, const std::string& token) {
  for (int i = 0; i < list.count; ++i)
    if (moveToString(list.moves[i]) == token) return i;
  ADD_FAILURE() << "no move " << token;
  return -1;
}

// A lane with a small table, ready to search: the Search object is large, so it lives on
// the heap.
inline std::vector<Move> legalMoves(Position p) {
  MoveList list;
  generateLegalMoves(p, list);
  return std::vector<Move>(list.moves, list.moves + list.count);
}

inline SearchLimits depthLimit(int depth) {
  SearchLimits l;
  l.depth = depth;
  return l;
}

inline std::unique_ptr<Search> makeSearch(std::uint64_t mb = 4) {
  auto s = std::make_unique<Search>();
  s->setHashMb(mb);
  return s;
}

}  // namespace pelgo::testing
