// Position indexing: file keys, ordinals, their inverse and the root file keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <random>
#include <vector>

#include "tablebase/orvant_tablebase.h"
#include "tablebase/tb_index.h"
#include "tb_test_util.h"

namespace pelgo {
namespace {

using tbtest::fen;

TEST(TablebaseIndex, WorkedExamples) {
  struct Case {
    const char* fen;
    const char* key;
    std::uint64_t ordinal;
  };
  const Case cases[] = {
      {"8/8/5p2/8/8/2P5/8/K7 w 0 0", "3-1011-2-2", 1123},
      {"8/8/5p2/8/8/2P5/8/K7 b 0 0", "3-0111-2-2", 1170},
      {"7k/8/5p2/4p3/3P4/2P5/8/K7 w 0 0", "6-1122-5-5", 41099864},
      {"7k/6p1/5p2/4p3/8/2P5/1P6/K7 b 0 0", "7-1132-6-3", 94889094},
  };
  for (const Case& c : cases) {
    tb::Mapping m;
    ASSERT_TRUE(tb::mapPosition(fen(c.fen), m)) << c.fen;
    EXPECT_EQ(m.key, c.key) << c.fen;
    EXPECT_EQ(m.ordinal, c.ordinal) << c.fen;
    EXPECT_EQ(m.pieces, std::atoi(c.key)) << c.fen;
  }
}

TEST(TablebaseIndex, UnindexablePositions) {
  const char* cases[] = {
      "8/8/8/8/8/8/8/P6k",            // white man on its own back row
      "P6k/8/8/8/8/8/8/8",            // white man on its promotion row
      "p7/8/8/8/8/8/8/7K",            // black man on its own back row
      "8/8/8/8/8/8/8/p6K",            // black man on its promotion row
      "7k/8/PPPPPP2/8/8/8/8/8",       // six men of one side, seven pieces
      "7K/8/pppppp2/8/8/8/8/8",
  };
  for (const char* board : cases)
    for (const char* side : {" w 0 0", " b 0 0"}) {
      const std::string text = std::string(board) + side;
      tb::Mapping m;
      m.key = "untouched";
      EXPECT_FALSE(tb::mapPosition(fen(text), m)) << text;
      EXPECT_EQ(m.key, "untouched") << text;
    }

  Position overlap = fen("8/8/8/3k4/8/8/8/K7 w 0 0");
  overlap.bb[WhiteMan] |= overlap.bb[BlackKing];
  tb::Mapping m;
  EXPECT_FALSE(tb::mapPosition(overlap, m));
}

TEST(TablebaseIndex, PieceCountsOutsideTwoToSevenStillGetAKey) {
  struct Case {
    const char* fen;
    const char* key;
  };
  const Case cases[] = {
      {"8/8/8/8/8/8/8/8 w 0 0", "0-0000-0-0"},
      {"8/8/8/8/8/8/8/K7 w 0 0", "1-1000-0-0"},
      {"KKKK4/8/8/8/8/8/8/kkkk4 b 0 0", "8-4400-0-0"},
  };
  for (const Case& c : cases) {
    tb::Mapping m;
    EXPECT_FALSE(tb::mapPosition(fen(c.fen), m)) << c.fen;
    EXPECT_EQ(m.key, c.key) << c.fen;
  }
  // A one-piece position's lone king is numbered among all 64 squares from h1 down.
  tb::Mapping m;
  tb::mapPosition(fen("8/8/8/8/8/8/8/K7 w 0 0"), m);
  EXPECT_EQ(m.ordinal, 7u);
}

TEST(TablebaseIndex, SideWithoutMenIsASliceOfOne) {
  tb::ManSubset s;
  s.index = 9;
  ASSERT_TRUE(tb::mapMen(0, s));
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.rowSum, 0);
  EXPECT_EQ(s.index, 0u);
  EXPECT_EQ(s.total, 1u);

  // One man with row sum 2: eight squares, the highest first.
  ASSERT_TRUE(tb::mapMen(bit(23), s));
  EXPECT_EQ(s.index, 0u);
  EXPECT_EQ(s.total, 8u);
  ASSERT_TRUE(tb::mapMen(bit(16), s));
  EXPECT_EQ(s.index, 7u);
}

TEST(TablebaseIndex, KingRankCountsAllowedSquaresAbove) {
  EXPECT_EQ(tb::kingRank(0, ~Bitboard(0)), 0u);
  EXPECT_EQ(tb::kingRank(bit(63), ~Bitboard(0)), 0u);
  EXPECT_EQ(tb::kingRank(bit(0), ~Bitboard(0)), 63u);
  // Squares that are not allowed are not counted.
  const Bitboard allowed = ~(bit(63) | bit(60) | bit(20));
  EXPECT_EQ(tb::kingRank(bit(40), allowed), 63u - 40u - 2u);
  // Two kings: colex rank binom(p1, 1) + binom(p2, 2) of their numbers.
  EXPECT_EQ(tb::kingRank(bit(62) | bit(60), ~Bitboard(0)), 1u + 3u);
}

// The slice order and size of every set of up to four men, against enumeration.
TEST(TablebaseIndex, MenSetsAreRankedInDescendingOrderWithinTheirSlice) {
  for (int k = 1; k <= 4; ++k) {
    // All k-sets of 8..55 as descending square lists, grouped by row sum.
    std::vector<std::vector<std::vector<int>>> slices(tb::kMaxRowSum + 1);
    std::vector<int> sq(k);
    for (int i = 0; i < k; ++i) sq[i] = 55 - i;
    while (true) {
      int sum = 0;
      for (int s : sq) sum += s / 8;
      slices[sum].push_back(sq);
      // Next set in descending lexicographic order of descending lists.
      int i = k - 1;
      while (i >= 0 && sq[i] == 8 + (k - 1 - i)) --i;
      if (i < 0) break;
      --sq[i];
      for (int j = i + 1; j < k; ++j) sq[j] = sq[j - 1] - 1;
    }
    for (int sum = 0; sum <= tb::kMaxRowSum; ++sum) {
      const auto& sets = slices[sum];
      EXPECT_EQ(tb::manCompletionCount(55, k, sum), sets.size()) << k << " men, sum " << sum;
      for (std::size_t r = 0; r < sets.size(); ++r) {
        Bitboard men = 0;
        for (int s : sets[r]) men |= bit(s);
        tb::ManSubset subset;
        ASSERT_TRUE(tb::mapMen(men, subset));
        ASSERT_EQ(subset.index, r) << k << " men, sum " << sum;
        ASSERT_EQ(subset.total, sets.size());
      }
    }
  }
  // Five men: only the slice sizes.
  std::vector<std::uint64_t> sizes(tb::kMaxRowSum + 1, 0);
  for (int a = 8; a <= 55; ++a)
    for (int b = 8; b < a; ++b)
      for (int c = 8; c < b; ++c)
        for (int d = 8; d < c; ++d)
          for (int e = 8; e < d; ++e) ++sizes[a / 8 + b / 8 + c / 8 + d / 8 + e / 8];
  for (int sum = 0; sum <= tb::kMaxRowSum; ++sum)
    EXPECT_EQ(tb::manCompletionCount(55, 5, sum), sizes[sum]) << sum;
}

// Every ordinal of these files either names no position (two men on one square) or
// maps back to itself.
TEST(TablebaseIndex, UnmappingInvertsMappingOverWholeFiles) {
  const char* keys[] = {"2-1100-0-0", "2-0011-1-6", "3-1011-2-2", "3-0012-6-7", "3-0120-7-0",
                        "4-1111-3-4", "4-0022-7-9", "4-1300-0-0", "5-1022-4-5", "5-0032-12-3"};
  for (const char* key : keys) {
    const tb::FileId file = tbtest::fileOf(key);
    const std::uint64_t size = tb::fileSize(file);
    ASSERT_GT(size, 0u) << key;
    std::uint64_t holes = 0;
    for (std::uint64_t o = 0; o < size; ++o) {
      Position p;
      if (!tb::unmapPosition(file, o, p)) {
        ++holes;
        continue;
      }
      tb::FileId back;
      std::uint64_t ordinal;
      ASSERT_TRUE(tb::mapPositionId(p, back, ordinal)) << key << " " << o;
      ASSERT_TRUE(back == file) << key << " " << o;
      ASSERT_EQ(ordinal, o) << key;
    }
    // Holes come only from men of both sides sharing a square.
    if (file.menA == 0 || file.menB == 0) {
      EXPECT_EQ(holes, 0u) << key;
    }
    Position p;
    EXPECT_FALSE(tb::unmapPosition(file, size, p)) << key;
  }
}

// Random positions of two to seven pieces: the mirrored position (colours exchanged,
// board turned, other side to move) has the same key and ordinal, and unmapping gives
// back the position as seen by the side to move.
TEST(TablebaseIndex, RandomPositionsRoundTripAndMirror) {
  std::mt19937_64 rng(20240611);
  int checked = 0;
  while (checked < 20000) {
    Position p;
    const int pieces = 2 + static_cast<int>(rng() % 6);
    Bitboard occ = 0;
    for (int i = 0; i < pieces; ++i) {
      const int kind = static_cast<int>(rng() % 4);
      int sq;
      do {
        sq = static_cast<int>(rng() % 64);
      } while (occ & bit(sq));
      // Men only where they can stand: not on their own back row or promotion row.
      if ((kind == WhiteMan || kind == BlackMan) && (sq < 8 || sq > 55)) continue;
      occ |= bit(sq);
      p.bb[kind] |= bit(sq);
    }
    p.side = static_cast<Color>(rng() & 1);
    if (std::popcount(p.bb[WhiteMan]) > 5 || std::popcount(p.bb[BlackMan]) > 5) continue;
    if (std::popcount(occ) < 2) continue;

    tb::Mapping a, b;
    ASSERT_TRUE(tb::mapPosition(p, a)) << p.toFen();
    ASSERT_TRUE(tb::mapPosition(tbtest::mirrored(p), b)) << p.toFen();
    EXPECT_EQ(a.key, b.key) << p.toFen();
    EXPECT_EQ(a.ordinal, b.ordinal) << p.toFen();

    Position back;
    ASSERT_TRUE(tb::unmapPosition(tbtest::fileOf(a.key), a.ordinal, back)) << p.toFen();
    const Position canonical = p.side == White ? p : tbtest::mirrored(p);
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(back.bb[k], canonical.bb[k]) << p.toFen();
    }
    ++checked;
  }
}

TEST(TablebaseIndex, RootFileKeys) {
  std::array<std::string, 2> keys{"x", "y"};
  EXPECT_TRUE(orvantTablebaseRootFileKeys(fen("7k/8/5p2/4p3/3P4/2P5/8/K7 w 0 0"), keys));
  EXPECT_EQ(keys[0], "6-1122-5-5");
  EXPECT_EQ(keys[1], "6-1122-9-9");

  keys = {"x", "y"};
  EXPECT_FALSE(orvantTablebaseRootFileKeys(fen("7k/8/5p2/4p3/3P4/8/8/K7 w 0 0"), keys));
  EXPECT_EQ(keys[0], "");
  EXPECT_EQ(keys[1], "");

  // Six pieces, but unindexable (a white man on rank 1).
  keys = {"x", "y"};
  EXPECT_FALSE(orvantTablebaseRootFileKeys(fen("7k/8/5p2/4p3/3P4/8/8/K6P w 0 0"), keys));
  EXPECT_EQ(keys[0], "");
  EXPECT_EQ(keys[1], "");
}

}  // namespace
}  // namespace pelgo
