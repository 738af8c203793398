#include <gtest/gtest.h>

#include <cmath>

#include "match/elo.h"

namespace pelgo::match {
namespace {

TEST(Elo, DifferenceOfAScore) {
  EXPECT_NEAR(eloFromScore(0.5), 0.0, 1e-9);
  EXPECT_NEAR(eloFromScore(0.75), 190.8485, 1e-3);   // 400 log10(3)
  EXPECT_NEAR(eloFromScore(0.25), -190.8485, 1e-3);
  EXPECT_NEAR(eloFromScore(0.6), 70.4365, 1e-3);
  EXPECT_TRUE(std::isinf(eloFromScore(1.0)) && eloFromScore(1.0) > 0);
  EXPECT_TRUE(std::isinf(eloFromScore(0.0)) && eloFromScore(0.0) < 0);
}

TEST(Elo, TrinomialMargin) {
  // 60 wins, 20 draws, 20 losses: score 0.7, per-game variance 0.16, standard error
  // 0.04; the 95% interval 0.7 +/- 0.0784 maps to 86.2..218.2 Elo.
  const EloEstimate e = trinomialElo(60, 20, 20);
  ASSERT_TRUE(e.valid);
  EXPECT_NEAR(e.score, 0.7, 1e-12);
  EXPECT_NEAR(e.elo, 147.1907, 1e-3);
  EXPECT_NEAR(e.margin, 66.0134, 1e-3);
  EXPECT_GT(e.los, 0.9999);

  const EloEstimate even = trinomialElo(30, 40, 30);
  EXPECT_NEAR(even.elo, 0.0, 1e-9);
  EXPECT_NEAR(even.margin, 53.1580, 1e-3);
  EXPECT_NEAR(even.los, 0.5, 1e-12);
}

TEST(Elo, PentanomialMargin) {
  // Pairs spread as independent games would be (5, 10, 20, 10, 5 pairs are the games
  // of 30 wins, 40 draws, 30 losses) give the trinomial margin...
  const EloEstimate independent = pentanomialElo({5, 10, 20, 10, 5});
  EXPECT_NEAR(independent.elo, 0.0, 1e-9);
  EXPECT_NEAR(independent.margin, 53.1580, 1e-3);
  // ... while pairs that mostly split the points are far less noisy.
  const EloEstimate correlated = pentanomialElo({0, 10, 80, 10, 0});
  EXPECT_NEAR(correlated.margin, 15.2365, 1e-3);

  const EloEstimate skewed = pentanomialElo({1, 2, 3, 4, 5});
  EXPECT_NEAR(skewed.elo, 120.4120, 1e-3);
  EXPECT_NEAR(skewed.margin, 131.2743, 1e-3);
  EXPECT_NEAR(skewed.los, 0.98078, 1e-4);
}

TEST(Elo, DegenerateResults) {
  EXPECT_FALSE(trinomialElo(0, 0, 0).valid);
  EXPECT_FALSE(pentanomialElo({0, 0, 0, 0, 0}).valid);

  const EloEstimate allWins = trinomialElo(10, 0, 0);
  EXPECT_TRUE(std::isinf(allWins.elo) && allWins.elo > 0);
  EXPECT_TRUE(std::isinf(allWins.margin));
  EXPECT_EQ(allWins.los, 1.0);

  // Every game drawn: no spread at all, a zero margin rather than a division by zero.
  const EloEstimate allDraws = trinomialElo(0, 12, 0);
  EXPECT_NEAR(allDraws.elo, 0.0, 1e-9);
  EXPECT_EQ(allDraws.margin, 0.0);
  EXPECT_EQ(allDraws.los, 0.5);

  // One win among draws: the upper end of the interval passes a score of 1.
  const EloEstimate oneWin = trinomialElo(1, 1, 0);
  EXPECT_TRUE(std::isinf(oneWin.margin));
}

}  // namespace
}  // namespace pelgo::match
