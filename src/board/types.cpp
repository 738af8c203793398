// Square text and the Zobrist key table.
#include "board/types.h"

#include <cctype>

namespace pelgo {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// xoshiro256** from a fixed state. The book stores positions under hashes built from
// these keys, so the state, the output function and the order of use are all frozen.
Zobrist buildZobrist() {
  std::uint64_t s0 = 0xa4f119c6e194890bull;
  std::uint64_t s1 = 0x991043d0ec3c8605ull;
  std::uint64_t s2 = 0xd2c8047879a4804cull;
  std::uint64_t s3 = 0xd99f9504e0baad3aull;
  auto next = [&]() {
    const std::uint64_t out = rotl(s1 * 5, 7) * 9;
    const std::uint64_t t = s1 << 17;
    s2 ^= s0;
    s3 ^= s1;
    s1 ^= s2;
    s0 ^= s3;
    s2 ^= t;
    s3 = rotl(s3, 45);
    return out;
  };

  Zobrist z{};
  for (int k = 0; k < kPieceKinds; ++k)
    for (int s = 0; s < kSquareCount; ++s) z.pieceSquareKeys[k][s] = next();
  z.sideKey = next();
  for (int n = 0; n < kNoAdvanceKeyCount; ++n) z.noAdvanceKeys[n] = next();
  return z;
}

}  // namespace

std::string squareName(Square s) {
  std::string name(2, ' ');
  name[0] = static_cast<char>('a' + fileOf(s));
  name[1] = static_cast<char>('8' - rowOf(s));
  return name;
}

bool parseSquare(const std::string& text, Square& out) {
  if (text.size() < 2) return false;
  const int file = std::tolower(static_cast<unsigned char>(text[0]));
  const char rank = text[1];
  if (file < 'a' || file > 'h') return false;
  if (rank < '1' || rank > '8') return false;
  out = static_cast<Square>((file - 'a') + 8 * ('8' - rank));
  return true;
}

const Zobrist& Zobrist::instance() {
  static const Zobrist table = buildZobrist();
  return table;
}

}  // namespace pelgo
