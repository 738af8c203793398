// Elo arithmetic for match results: the logistic Elo difference of a score and its 95%
// margin, from the spread of single games (trinomial: win, draw, loss) or of game pairs
// played from one opening with colours swapped (pentanomial: 0, 1/2, 1, 3/2, 2 points).
#pragma once

#include <array>

namespace pelgo::match {

constexpr double kConfidence95 = 1.959963984540054;  // two-sided 95% normal quantile

struct EloEstimate {
  double score = 0.5;   // points per game, 0..1
  double elo = 0.0;     // difference; +/- infinity at a score of 1 or 0
  double margin = 0.0;  // half the width of the 95% interval, in Elo; infinite when
                        // the interval reaches a score of 0 or 1
  double los = 0.5;     // likelihood of superiority, 0..1
  bool valid = false;   // false without games
};

// -400 * log10(1 / score - 1); +/- infinity at the ends.
double eloFromScore(double score);

EloEstimate trinomialElo(int wins, int draws, int losses);

// pairs[k]: number of game pairs in which the first engine scored k half points.
EloEstimate pentanomialElo(const std::array<int, 5>& pairs);

}  // namespace pelgo::match
