// Square text.
#include "board/types.h"

#include <cctype>

namespace pelgo {

std::string squareName(Square s) {
  std::string name(2, ' ');
  name[0] = static_cast<char>('a' + fileOf(s));
  // Row 0 is rank 8, so square 63 (row 7, file 7) gives '8' - 7 = '1' and names h1.
  name[1] = static_cast<char>('8' - rowOf(s));
  return name;
}

bool parseSquare(const std::string& text, Square& out) {
  if (text.size() < 2) return false;
  const int file = std::tolower(static_cast<unsigned char>(text[0]));
  const char rank = text[1];
  if (file < 'a' || file > 'h') return false;
  if (rank < '1' || rank > '8') return false;
  // Inverse of squareName: "e4" gives file 4 and row '8' - '4' = 4, so square 36.
  out = static_cast<Square>((file - 'a') + 8 * ('8' - rank));
  return true;
}


}  // namespace pelgo
