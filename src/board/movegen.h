// Legal move generation with compulsory maximum capture, and perft.
#pragma once

#include <cstdint>

#include "board/board.h"

namespace pelgo {

// The generators take the position by non-const reference: the capture search lifts
// pieces off the board while it runs and puts them back before it returns.

// Every capture sequence of maximal length, each once; count 0 when there is none.
void generateCaptureMoves(Position& pos, MoveList& out);

// The legal moves: the maximal captures when any exist, else the quiet moves.
void generateLegalMoves(Position& pos, MoveList& out);

// Whether generateCaptureMoves would produce a move, by bitboard tests alone.
bool hasAnyCapture(const Position& pos);

// Whether any non-capturing step exists, ignoring compulsory capture.
bool hasAnyQuiet(const Position& pos);

// The last plies of perft are counted by recursion on the thread's stack; levels
// further from the leaves are kept on the heap, about 56 bytes each.
constexpr int kRecursivePerftPlies = 5;

// Leaf count to depth; pos is unchanged on return. Any depth is safe for the stack;
// memory grows with the length of the longest line actually walked.
std::uint64_t perft(Position& pos, int depth);

}  // namespace pelgo
