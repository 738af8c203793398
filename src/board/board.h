// The board state, moves, making and unmaking, and the text forms of both.
#pragma once

#include <cstdint>
#include <string>

#include "board/types.h"

namespace pelgo {

constexpr int kMaxCaptures = 16;
constexpr int kMaxMoves = 256;

// A move as the generators produce it. Only the first capCount entries of capSq and
// capKind mean anything; a quiet move leaves them as the list slot held them.
struct Move {
  std::uint8_t from;
  std::uint8_t to;
  std::uint8_t capCount;
  std::uint8_t promote;  // a man that ends on its promotion row
  std::uint8_t isKing;   // the moving piece is a king
  std::uint8_t capSq[kMaxCaptures];
  std::uint8_t capKind[kMaxCaptures];
};

static_assert(sizeof(Move) == 37);

// The empty move (from, to and capCount all zero) means "no move".
inline bool isEmptyMove(const Move& m) { return m.from == 0 && m.to == 0 && m.capCount == 0; }

// Equal ends, equal count and the same captured squares in the same order.
bool sameMove(const Move& a, const Move& b);
inline bool operator==(const Move& a, const Move& b) { return sameMove(a, b); }

// from in bits 0..5, to in bits 6..11, min(capCount, 15) in bits 12..15.
inline std::uint16_t moveCode(const Move& m) {
  const unsigned caps = m.capCount < 15 ? m.capCount : 15;
  return static_cast<std::uint16_t>(m.from | (m.to << 6) | (caps << 12));
}

struct MoveList {
  std::int32_t count = 0;
  Move moves[kMaxMoves];
};

struct Undo {
  std::uint64_t hash;
  std::int32_t halfmove;
  std::uint8_t noAdvance;
};

class Position {
 public:
  Bitboard bb[kPieceKinds] = {0, 0, 0, 0};
  Color side = White;
  std::int32_t halfmove = 0;       // plies since the last capture
  std::uint8_t noAdvance = 0;      // plies since the last capture or forward man step, max 255
  std::uint64_t hash = 0;          // Zobrist key of the pieces and the side to move

  Position() = default;

  static Position initial();

  Piece at(Square s) const {
    const Bitboard b = bit(s);
    if (bb[WhiteMan] & b) return WhiteMan;
    if (bb[WhiteKing] & b) return WhiteKing;
    if (bb[BlackMan] & b) return BlackMan;
    if (bb[BlackKing] & b) return BlackKing;
    return Empty;
  }

  Bitboard occupied() const { return bb[0] | bb[1] | bb[2] | bb[3]; }
  Bitboard pieces(Color c) const {
    return c == White ? bb[WhiteMan] | bb[WhiteKing] : bb[BlackMan] | bb[BlackKing];
  }

  void rehash();

  // Trust their input: m must come from a list generated for this very position, and
  // unmake must get the Undo that the matching make returned, last in first out.
  Undo make(const Move& m);
  void unmake(const Move& m, const Undo& u);

  std::string toFen() const;
  // On failure the position is left partly filled and must not be used.
  bool fromFen(const std::string& text);
};

// Inline: both run at every node of the search and of perft.
inline Undo Position::make(const Move& m) {
  const Zobrist& z = Zobrist::instance();
  const Undo u{hash, halfmove, noAdvance};
  const Piece mover = m.isKing ? kingOf(side) : manOf(side);
  std::uint64_t h = hash;

  // Lift, remove the captured pieces, land: with toggles in this order a sequence that
  // returns to its own origin square comes out right.
  bb[mover] ^= bit(m.from);
  h ^= z.pieceSquareKeys[mover][m.from];
  for (int i = 0; i < m.capCount; ++i) {
    bb[m.capKind[i]] ^= bit(m.capSq[i]);
    h ^= z.pieceSquareKeys[m.capKind[i]][m.capSq[i]];
  }
  const Piece lands = m.promote ? kingOf(side) : mover;
  bb[lands] ^= bit(m.to);
  h ^= z.pieceSquareKeys[lands][m.to];

  if (m.capCount) {
    halfmove = 0;
    noAdvance = 0;
  } else {
    // Saturating, so that a counter read from an absurd position text cannot overflow.
    halfmove += halfmove != INT32_MAX;
    const bool forward =
        !m.isKing && (side == White ? rowOf(m.to) < rowOf(m.from) : rowOf(m.to) > rowOf(m.from));
    noAdvance = forward ? 0 : static_cast<std::uint8_t>(noAdvance + (noAdvance != 255));
  }

  side = static_cast<Color>(side ^ 1);
  hash = h ^ z.sideKey;
  return u;
}

inline void Position::unmake(const Move& m, const Undo& u) {
  const Color mover = static_cast<Color>(side ^ 1);
  const Piece before = m.isKing ? kingOf(mover) : manOf(mover);
  const Piece after = (m.isKing || m.promote) ? kingOf(mover) : manOf(mover);
  bb[after] ^= bit(m.to);
  bb[before] ^= bit(m.from);
  for (int i = m.capCount - 1; i >= 0; --i) bb[m.capKind[i]] |= bit(m.capSq[i]);
  halfmove = u.halfmove;
  noAdvance = u.noAdvance;
  side = mover;
  hash = u.hash;
}

// "c3-c4" for a quiet move, "d3xf5@d4,e5" for a capture.
std::string moveToString(const Move& m);

// Lenient match of a protocol move token against a generated move.
bool moveMatchesString(const Move& m, const std::string& token);

}  // namespace pelgo
