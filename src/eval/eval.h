// Static evaluation: the handcrafted terms, the engine-level score that blends them with
// the network, and the scoring of finished games.
#pragma once

#include <array>
#include <cstdint>

#include "board/board.h"

namespace pelgo {

// Scores are hundredths of a man from the side to move's point of view.
constexpr int kMateScore = 30000;
constexpr int kHandcraftedClamp = 28976;
constexpr int kNnueClamp = 28000;
constexpr int kMaxEvalNoise = 600;

// The 67 parameters of the handcrafted evaluation, in their fixed order.
struct EvalWeights {
  std::int32_t manPst[32];   // 4 * rows to promotion + folded file
  std::int32_t kingPst[16];  // 4 * folded row + folded file
  std::int32_t manMobility;
  std::int32_t kingMobility;
  std::int32_t trappedKing;
  std::int32_t manSupported;
  std::int32_t manIsolated;
  std::int32_t isolatedFile;
  std::int32_t walledMan;
  std::int32_t passedPerRow;
  std::int32_t promo1Free;
  std::int32_t promo1Blocked;
  std::int32_t promo2Free;
  std::int32_t promo2Blocked;
  std::int32_t promo3Free;
  std::int32_t promo3Blocked;
  std::int32_t backRowMan;
  std::int32_t kingValueFull;
  std::int32_t kingValueBare;
  std::int32_t extraKingStep;
  std::int32_t tempo;
};

static_assert(sizeof(EvalWeights) == 67 * sizeof(std::int32_t));

// The rule flags the search passes to every evaluation.
struct EvalParams {
  bool repetitionDraw = true;
  bool noAdvanceDraw = true;
};

EvalWeights defaultWeights();

// Active weights and the piece-square tables derived from them; filled before main runs
// and read-only afterwards. Table 0 white men, 1 black men, 2 kings of either colour.
struct PieceSquareTables {
  std::int32_t t[3][64];
  std::int32_t* operator[](int table) { return t[table]; }
  const std::int32_t* operator[](int table) const { return t[table]; }
};

extern EvalWeights g_weights;
extern PieceSquareTables g_pst;

namespace evaldetail {

// Files f-1..f+1 of square s's file, clipped, on rows lo..hi (inclusive).
constexpr Bitboard fileBand(int s, int lo, int hi) {
  Bitboard b = 0;
  for (int r = lo < 0 ? 0 : lo; r <= hi && r <= 7; ++r)
    for (int f = fileOf(s) - 1; f <= fileOf(s) + 1; ++f)
      if (f >= 0 && f <= 7) b |= bit(f + 8 * r);
  return b;
}

constexpr std::array<std::array<Bitboard, 64>, 6> buildMasks() {
  std::array<std::array<Bitboard, 64>, 6> m{};
  for (int s = 0; s < 64; ++s) {
    const int r = rowOf(s);
    m[0][s] = fileBand(s, 0, r - 1);
    m[1][s] = fileBand(s, r + 1, 7);
    m[2][s] = fileBand(s, r - 1, r - 1);
    m[3][s] = fileBand(s, r + 1, r + 1);
    m[4][s] = fileBand(s, r - 2, r - 2);
    m[5][s] = fileBand(s, r + 2, r + 2);
  }
  return m;
}

}  // namespace evaldetail

// Square neighbourhoods on the square's own and the two adjacent files:
// [0]/[1] every row ahead of a white/black man, [2]/[3] the first row ahead,
// [4]/[5] the second row ahead.
inline constexpr std::array<std::array<Bitboard, 64>, 6> M = evaldetail::buildMasks();

int evaluateHandcrafted(const Position& pos, const EvalParams& params);

// Network blended with the handcrafted score, scaled down as the no-advance counter runs
// up, plus the seeded noise. ply names the caller's accumulator slot (-1: none).
int evaluate(const Position& pos, const EvalParams& params, int ply);

// Recognises finished games; writes the score for the side to move and answers true.
bool terminalScore(const Position& pos, int ply, int& score, int drawScore, bool noAdvanceRule);

void setEvalNoise(int cp);
void setEvalNoiseSeed(std::uint64_t seed);
int evalNoise();
std::uint64_t evalNoiseSeed();

}  // namespace pelgo
