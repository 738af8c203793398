// Small helpers for setting up boards and reading move lists in the board tests.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "board/movegen.h"

namespace pelgo::testing {

// Pieces as space-separated squares, a "K" prefix marking a king: "Ka1 d4 e5".
inline Position setUp(const std::string& white, const std::string& black, Color side = White) {
  Position p;
  const std::string lists[2] = {white, black};
  for (int c = 0; c < 2; ++c) {
    std::istringstream in(lists[c]);
    std::string word;
    while (in >> word) {
      const bool king = word[0] == 'K';
      Square s = 0;
      if (!parseSquare(king ? word.substr(1) : word, s)) continue;
      p.bb[king ? kingOf(Color(c)) : manOf(Color(c))] |= bit(s);
    }
  }
  p.side = side;
  p.rehash();
  return p;
}

inline std::vector<std::string> texts(const MoveList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.count; ++i) out.push_back(moveToString(list.moves[i]));
  return out;
}

inline std::vector<std::string> legalTexts(Position pos) {
  MoveList list;
  generateLegalMoves(pos, list);
  return texts(list);
}

inline bool samePosition(const Position& a, const Position& b) {
  for (int k = 0; k < kPieceKinds; ++k)
    if (a.bb[k] != b.bb[k]) return false;
  return a.side == b.side && a.halfmove == b.halfmove && a.noAdvance == b.noAdvance && a.hash == b.hash;
}

}  // namespace pelgo::testing
