// Position set-up, hashing, making and unmaking moves, and the text forms.
#include "board/board.h"

#include <climits>

namespace pelgo {

namespace {

constexpr Bitboard kInitialWhiteMen = 0x00FFFF0000000000ull;
constexpr Bitboard kInitialBlackMen = 0x0000000000FFFF00ull;
constexpr char kPieceLetters[kPieceKinds] = {'P', 'K', 'p', 'k'};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of decimal digits at text[i], saturating at cap so that an absurdly long
// run cannot overflow; an empty run reads as 0.
std::int64_t readNumber(const std::string& text, std::size_t& i, std::int64_t cap) {
  std::int64_t value = 0;
  while (i < text.size() && isDigit(text[i])) {
    value = value * 10 + (text[i] - '0');
    if (value > cap) value = cap;
    ++i;
  }
  return value;
}

void skipSpaces(const std::string& text, std::size_t& i) {
  while (i < text.size() && text[i] == ' ') ++i;
}

}  // namespace

bool sameMove(const Move& a, const Move& b) {
  if (a.from != b.from || a.to != b.to || a.capCount != b.capCount) return false;
  for (int i = 0; i < a.capCount; ++i)
    if (a.capSq[i] != b.capSq[i]) return false;
  return true;
}

Position Position::initial() {
  Position p;
  p.bb[WhiteMan] = kInitialWhiteMen;
  p.bb[BlackMan] = kInitialBlackMen;
  p.rehash();
  return p;
}

void Position::rehash() {
  const Zobrist& z = Zobrist::instance();
  std::uint64_t h = 0;
  for (int k = 0; k < kPieceKinds; ++k)
    for (Bitboard b = bb[k]; b; b &= b - 1) h ^= z.pieceSquareKeys[k][__builtin_ctzll(b)];
  if (side == Black) h ^= z.sideKey;
  hash = h;
}

std::string Position::toFen() const {
  std::string text;
  text.reserve(48);
  for (int row = 0; row < 8; ++row) {
    int empty = 0;
    for (int s = 8 * row; s < 8 * row + 8; ++s) {
      const Piece p = at(static_cast<Square>(s));
      if (p == Empty) {
        ++empty;
        continue;
      }
      if (empty) text += static_cast<char>('0' + empty);
      empty = 0;
      text += kPieceLetters[p];
    }
    if (empty) text += static_cast<char>('0' + empty);
    if (row < 7) text += '/';
  }
  text += side ? " b " : " w ";
  text += std::to_string(halfmove);
  text += ' ';
  text += std::to_string(noAdvance);
  return text;
}

bool Position::fromFen(const std::string& text) {
  for (Bitboard& b : bb) b = 0;
  side = White;
  halfmove = 0;
  noAdvance = 0;

  // Row and column grow without a check of the rank's contents; they are only capped
  // so that a long run of digits or slashes cannot overflow.
  constexpr int kCoordCap = 64;
  std::size_t i = 0;
  int row = 0;
  int column = 0;
  for (; i < text.size() && text[i] != ' '; ++i) {
    const char c = text[i];
    if (c == '/') {
      row = row < kCoordCap ? row + 1 : row;
      column = 0;
    } else if (isDigit(c)) {
      column += c - '0';
      if (column > kCoordCap) column = kCoordCap;
    } else {
      int kind = -1;
      for (int k = 0; k < kPieceKinds; ++k)
        if (c == kPieceLetters[k]) kind = k;
      if (kind < 0 || row > 7 || column > 7) return false;
      bb[kind] |= bit(column + 8 * row);
      ++column;
    }
  }

  skipSpaces(text, i);
  if (i < text.size()) {
    side = text[i] == 'b' ? Black : White;
    ++i;
    skipSpaces(text, i);
    halfmove = static_cast<std::int32_t>(readNumber(text, i, INT32_MAX));
    skipSpaces(text, i);
    noAdvance = static_cast<std::uint8_t>(readNumber(text, i, 255));
  }
  rehash();
  return true;
}

std::string moveToString(const Move& m) {
  std::string text = squareName(m.from);
  text += m.capCount ? 'x' : '-';
  text += squareName(m.to);
  for (int i = 0; i < m.capCount; ++i) {
    text += i == 0 ? '@' : ',';
    text += squareName(m.capSq[i]);
  }
  return text;
}

bool moveMatchesString(const Move& m, const std::string& token) {
  if (token.size() < 5) return false;
  const std::size_t at = token.find('@');
  const std::size_t p = at == std::string::npos ? token.size() : at;
  if (p < 5) return false;

  Square from = 0;
  Square to = 0;
  if (!parseSquare(token, from) || from != m.from) return false;
  if (!parseSquare(token.substr(p - 2, 2), to) || to != m.to) return false;
  if (at == std::string::npos) return true;  // a capture may be named by its ends alone
  if (m.capCount == 0) return false;

  // The list after "@" names every captured square in capture order; a trailing ","
  // is tolerated.
  std::size_t q = p + 1;
  int i = 0;
  for (;;) {
    if (q == token.size()) return i == m.capCount;
    if (i == m.capCount || token.size() - q < 2) return false;
    Square sq = 0;
    if (!parseSquare(token.substr(q, 2), sq) || sq != m.capSq[i]) return false;
    ++i;
    q += 2;
    if (q == token.size()) return i == m.capCount;
    if (token[q] != ',') return false;
    ++q;
  }
}

}  // namespace pelgo
