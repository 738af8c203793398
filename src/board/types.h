// Squares, pieces and the process-wide Zobrist key table.
#pragma once

#include <cstdint>
#include <string>

namespace pelgo {

// Square = file + 8 * row; file 0 is a, row 0 is rank 8 (a8 = 0, h8 = 7, a1 = 56, h1 = 63).
using Square = std::uint8_t;
using Bitboard = std::uint64_t;

enum Color : std::uint8_t { White = 0, Black = 1 };

enum Piece : std::uint8_t {
  WhiteMan = 0,
  WhiteKing = 1,
  BlackMan = 2,
  BlackKing = 3,
  Empty = 4,
};

constexpr int kSquareCount = 64;
constexpr int kPieceKinds = 4;
constexpr int kNoAdvanceKeyCount = 81;  // keys for no-advance counter values 0..80

constexpr int fileOf(int s) { return s & 7; }
constexpr int rowOf(int s) { return s >> 3; }
constexpr Bitboard bit(int s) { return Bitboard(1) << s; }

constexpr Piece manOf(Color c) { return c == White ? WhiteMan : BlackMan; }
constexpr Piece kingOf(Color c) { return c == White ? WhiteKing : BlackKing; }
constexpr Color colorOf(Piece p) { return p >= BlackMan ? Black : White; }
constexpr bool isKingKind(Piece p) { return p == WhiteKing || p == BlackKing; }

// Promotion rows: rank 8 for white men, rank 1 for black men.
constexpr Bitboard kPromotionRow[2] = {0x00000000000000FFull, 0xFF00000000000000ull};

// Two characters: file letter then rank digit ("a8" for 0, "h1" for 63). s must be 0..63.
std::string squareName(Square s);

// Parses the first two characters of text as a square ("e4", "E4"); characters after
// them are ignored. On failure out is left unchanged.
bool parseSquare(const std::string& text, Square& out);

// The fixed key table: 4 x 64 piece-square keys, the side key and 81 no-advance keys,
// produced by xoshiro256** from a fixed state. The opening book is keyed by hashes built
// from these keys, so they must never change.
struct Zobrist {
  std::uint64_t pieceSquareKeys[kPieceKinds][kSquareCount];
  std::uint64_t sideKey;
  std::uint64_t noAdvanceKeys[kNoAdvanceKeyCount];

  static constexpr const Zobrist& instance();
};

namespace detail {

constexpr std::uint64_t rotl64(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// xoshiro256** from a fixed state. The book stores positions under hashes built from
// these keys, so the state, the output function and the order of use are all frozen.
// The table is built by the compiler: making a move then reads keys from a constant
// instead of testing a run-time initialisation flag first.
constexpr Zobrist buildZobrist() {
  std::uint64_t s0 = 0xa4f119c6e194890bull;
  std::uint64_t s1 = 0x991043d0ec3c8605ull;
  std::uint64_t s2 = 0xd2c8047879a4804cull;
  std::uint64_t s3 = 0xd99f9504e0baad3aull;
  auto next = [&]() {
    const std::uint64_t out = rotl64(s1 * 5, 7) * 9;
    const std::uint64_t t = s1 << 17;
    s2 ^= s0;
    s3 ^= s1;
    s1 ^= s2;
    s0 ^= s3;
    s2 ^= t;
    s3 = rotl64(s3, 45);
    return out;
  };

  Zobrist z{};
  for (int k = 0; k < kPieceKinds; ++k)
    for (int s = 0; s < kSquareCount; ++s) z.pieceSquareKeys[k][s] = next();
  z.sideKey = next();
  for (int n = 0; n < kNoAdvanceKeyCount; ++n) z.noAdvanceKeys[n] = next();
  return z;
}

inline constexpr Zobrist kZobristTable = buildZobrist();

}  // namespace detail

constexpr const Zobrist& Zobrist::instance() { return detail::kZobristTable; }

static_assert(sizeof(Zobrist) == 338 * sizeof(std::uint64_t));

}  // namespace pelgo
