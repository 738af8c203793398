// Shared helpers of the evaluation tests: positions from text, positions from random games
// and random placements, and a guard that restores the process-wide network state.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/movegen.h"
#include "eval/net_builder.h"
#include "eval/nnue.h"

namespace pelgo::evaltest {

inline Position fen(const std::string& text) {
  Position p;
  EXPECT_TRUE(p.fromFen(text)) << text;
  return p;
}

inline testnet::Board toBoard(const Position& p) {
  testnet::Board b{};
  for (int s = 0; s < 64; ++s) {
    const Piece k = p.at(static_cast<Square>(s));
    b.sq[s] = k == Empty ? -1 : static_cast<int>(k);
  }
  b.side = p.side == White ? 0 : 1;
  b.halfmove = p.halfmove;
  b.noAdvance = p.noAdvance;
  return b;
}

// Positions met along random games from the start (every ply of every game).
inline std::vector<Position> randomGamePositions(std::uint64_t seed, int games, int maxPlies = 140) {
  testnet::Rng rng{seed};
  std::vector<Position> out;
  for (int g = 0; g < games; ++g) {
    Position p = Position::initial();
    for (int ply = 0; ply < maxPlies; ++ply) {
      out.push_back(p);
      MoveList list;
      generateLegalMoves(p, list);
      if (list.count == 0) break;
      p.make(list.moves[rng.next() % static_cast<std::uint64_t>(list.count)]);
    }
  }
  return out;
}

// Pieces scattered at random, counters at random: shapes that games rarely reach (men on
// their promotion row, many kings, crowded edges).
inline Position randomPlacement(testnet::Rng& rng) {
  Position p;
  const int density = static_cast<int>(rng.range(1, 60));
  for (int s = 0; s < 64; ++s)
    if (rng.range(0, 99) < density) p.bb[rng.range(0, 3)] |= bit(s);
  p.side = rng.range(0, 1) ? Black : White;
  p.halfmove = static_cast<std::int32_t>(rng.range(-3, 90));
  p.noAdvance = static_cast<std::uint8_t>(rng.range(0, 255));
  p.rehash();
  return p;
}

inline std::string tempPath(const std::string& name) {
  return ::testing::TempDir() + "pelgo_eval_" + name;
}

inline void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Restores the active network and the network settings when a test ends.
class NetStateGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = nnue::detail::activeNet();
    scale_ = nnue::scalePercent();
    blend_ = nnue::blendPercent();
  }
  void TearDown() override {
    nnue::detail::setActiveNet(saved_);
    nnue::setScalePercent(scale_);
    nnue::setBlendPercent(blend_);
    nnue::setEnabled(true);  // the tests switch the network off only for a moment
  }

  // Parses a test network and returns it, now active.
  const nnue::Net* activate(const testnet::TestNet& n) {
    const auto bytes = testnet::serialize(n);
    EXPECT_TRUE(nnue::detail::parse(bytes.data(), bytes.size()));
    return nnue::detail::activeNet();
  }

 private:
  const nnue::Net* saved_ = nullptr;
  int scale_ = 80;
  int blend_ = 85;
};

}  // namespace pelgo::evaltest
