#include "match/elo.h"

#include <cmath>
#include <limits>

namespace pelgo::match {
namespace {

// Normal approximation around the mean per-unit score: mean and variance of the unit
// scores (a game or a pair, already scaled to 0..1), over n units.
EloEstimate fromMoments(double mean, double variance, double n) {
  EloEstimate e;
  if (n <= 0) return e;
  e.valid = true;
  e.score = mean;
  e.elo = eloFromScore(mean);
  const double se = std::sqrt(variance / n);
  if (se > 0) {
    const double lo = mean - kConfidence95 * se;
    const double hi = mean + kConfidence95 * se;
    e.margin = (eloFromScore(hi) - eloFromScore(lo)) / 2;
    e.los = 0.5 * std::erfc(-(mean - 0.5) / (se * std::sqrt(2.0)));
  } else {
    // Every unit scored the same: no spread to measure.
    e.margin = mean > 0 && mean < 1 ? 0.0 : std::numeric_limits<double>::infinity();
    e.los = mean > 0.5 ? 1.0 : mean < 0.5 ? 0.0 : 0.5;
  }
  return e;
}

}  // namespace

double eloFromScore(double score) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  if (score >= 1) return inf;
  if (score <= 0) return -inf;
  return -400.0 * std::log10(1.0 / score - 1.0);
}

EloEstimate trinomialElo(int wins, int draws, int losses) {
  const double n = double(wins) + draws + losses;
  if (n <= 0) return {};
  const double mean = (wins + 0.5 * draws) / n;
  const double variance = (wins * (1 - mean) * (1 - mean) + draws * (0.5 - mean) * (0.5 - mean) +
                           losses * mean * mean) / n;
  return fromMoments(mean, variance, n);
}

EloEstimate pentanomialElo(const std::array<int, 5>& pairs) {
  double n = 0, sum = 0;
  for (int k = 0; k < 5; ++k) {
    n += pairs[k];
    sum += pairs[k] * (k / 4.0);
  }
  if (n <= 0) return {};
  const double mean = sum / n;
  double variance = 0;
  for (int k = 0; k < 5; ++k) variance += pairs[k] * (k / 4.0 - mean) * (k / 4.0 - mean);
  return fromMoments(mean, variance / n, n);
}

}  // namespace pelgo::match
