// Retrograde solver for the distance tablebase: every position of a file gets 0 for a
// draw or 1 plus the plies to the end of the game with best play (odd: the side to move
// loses), under the engine's own move rules: compulsory maximum capture, promotion at
// the end of a move, and a side without pieces or without a legal move loses. There are
// no draw counters.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "board/board.h"
#include "tablebase/tb_index.h"

namespace pelgo::tbgen {

struct SolveStats {
  std::uint64_t positions = 0;
  std::uint64_t wins = 0;
  std::uint64_t losses = 0;
  std::uint64_t draws = 0;
  int longest = 0;  // largest value
};

class Solver {
 public:
  explicit Solver(int threads = 1) : threads_(threads < 1 ? 1 : threads) {}

  // Solves the file and, first, every file its positions can move into. False when a
  // distance would not fit in a byte.
  bool solve(const tb::FileId& file);

  // Every file of exactly this many pieces.
  bool solveAll(int pieces);

  bool solved(const tb::FileId& file) const { return tables_.count(pack(file)) != 0; }
  // Values of a solved file, in ordinal order; nullptr when not solved.
  const std::vector<std::uint8_t>* values(const tb::FileId& file) const;

  // The solved value of any position of up to the largest solved piece count, any side
  // to move: a position whose side to move has no pieces is a loss (1). False when the
  // position's file is not solved or the position is not indexable.
  bool valueOf(const Position& pos, std::uint8_t& value) const;

  std::vector<tb::FileId> solvedFiles() const;
  SolveStats stats(const tb::FileId& file) const;

  // Checks every position of a solved file against its children by forward move
  // generation. Returns the number of positions whose value disagrees.
  std::uint64_t verify(const tb::FileId& file) const;

  // Every valid file of this many pieces (both sides may lack pieces).
  static std::vector<tb::FileId> filesWithPieces(int pieces);

  static std::uint32_t pack(const tb::FileId& f) {
    return static_cast<std::uint32_t>(
        ((((f.kingsA * 8 + f.kingsB) * 8 + f.menA) * 8 + f.menB) * 32 + f.rowSumA) * 32 + f.rowSumB);
  }

 private:
  bool solveGroup(const tb::FileId& file);
  std::vector<tb::FileId> dependencies(const tb::FileId& file) const;

  int threads_;
  std::unordered_map<std::uint32_t, std::vector<std::uint8_t>> tables_;
};

}  // namespace pelgo::tbgen
