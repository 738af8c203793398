/*
 * Tests square naming and parsing, and the Zobrist key table: its fixed values, its match with a
 * run-time run of the same generator, and that threads using it for the first time at the same
 * moment all get one shared instance.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "board/board.h"

namespace pelgo {
namespace {

TEST(SquareText, NamesCorners) {
  EXPECT_EQ(squareName(0), "a8");
  EXPECT_EQ(squareName(7), "h8");
  EXPECT_EQ(squareName(56), "a1");
  EXPECT_EQ(squareName(63), "h1");
  // Squares count from a8 row by row, so e4 is row 4 (rank 8 minus 4) at column 4, giving 36.
  EXPECT_EQ(squareName(36), "e4");
}

// Parsing reads only the first two characters, so trailing text such as "-e5" is accepted and
// leading space is not. Case is ignored, and a failed parse must leave the output untouched.
TEST(SquareText, ParsesAndRejects) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"e4", true}, {"E4", true}, {"e4-e5", true}, {"a8", true}, {"h1", true},
      {"e", false}, {"i4", false}, {"e0", false}, {"e9", false}, {"", false}, {"4e", false}, {" e4", false},
  };
  for (const Case& c : cases) {
    Square out = 99;
    EXPECT_EQ(parseSquare(c.text, out), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(out, 99) << "out touched by failed parse of '" << c.text << "'";
    }
  }
  Square s = 0;
  ASSERT_TRUE(parseSquare("e4-e5", s));
  EXPECT_EQ(s, 36);
  ASSERT_TRUE(parseSquare("E4", s));
  EXPECT_EQ(s, 36);
  ASSERT_TRUE(parseSquare("h1", s));
  EXPECT_EQ(s, 63);
  ASSERT_TRUE(parseSquare("a8", s));
  EXPECT_EQ(s, 0);
}

TEST(SquareText, RoundTripsEverySquare) {
  for (int s = 0; s < 64; ++s) {
    Square back = 99;
    ASSERT_TRUE(parseSquare(squareName(static_cast<Square>(s)), back));
    EXPECT_EQ(back, s);
  }
}

// The opening book is keyed by these hashes: any change to the generator shows here.
TEST(Zobrist, KeysMatchTheFixedGenerator) {
  const Zobrist& z = Zobrist::instance();
  const std::uint64_t* flat = &z.pieceSquareKeys[0][0];
  EXPECT_EQ(flat[0], 0xedf5dcc351c774eeull);
  EXPECT_EQ(flat[1], 0x22ccb5331a974ffdull);
  EXPECT_EQ(z.sideKey, 0x9aca8fe3c39de717ull);
  EXPECT_EQ(z.noAdvanceKeys[0], 0xb65cfdc7e7da045bull);
  EXPECT_EQ(z.noAdvanceKeys[80], 0x1f907733171a9170ull);
  EXPECT_EQ(Position::initial().hash, 0xf8f39964d57bcf8bull);
}

// The table is built by the compiler; a plain run-time run of the generator must give
// every one of the 338 keys, in the same order.
TEST(Zobrist, CompiledTableEqualsRunTimeGenerator) {
  // The output formula and state update match the xoshiro256** generator.
  std::uint64_t s[4] = {0xa4f119c6e194890bull, 0x991043d0ec3c8605ull, 0xd2c8047879a4804cull,
                        0xd99f9504e0baad3aull};
  const auto rotl = [](std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
  volatile int keyCount = 338;  // keeps the loop out of compile-time evaluation
  std::vector<std::uint64_t> keys;
  for (int i = 0; i < keyCount; ++i) {
    keys.push_back(rotl(s[1] * 5, 7) * 9);
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
  }
  const Zobrist& z = Zobrist::instance();
  for (int k = 0; k < kPieceKinds; ++k)
    for (int sq = 0; sq < kSquareCount; ++sq) ASSERT_EQ(z.pieceSquareKeys[k][sq], keys[k * 64 + sq]);
  EXPECT_EQ(z.sideKey, keys[256]);
  for (int n = 0; n < kNoAdvanceKeyCount; ++n) ASSERT_EQ(z.noAdvanceKeys[n], keys[257 + n]);
}

// Four threads call instance() at once; all must see the same address and the same side key.
TEST(Zobrist, ConcurrentFirstUseSeesOneTable) {
  const Zobrist* seen[4] = {};
  std::thread threads[4];
  for (int i = 0; i < 4; ++i) threads[i] = std::thread([&seen, i] { seen[i] = &Zobrist::instance(); });
  for (std::thread& t : threads) t.join();
  for (const Zobrist* z : seen) {
    EXPECT_EQ(z, seen[0]);
    EXPECT_EQ(z->sideKey, 0x9aca8fe3c39de717ull);
  }
}

}  // namespace
}  // namespace pelgo
