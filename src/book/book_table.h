// Book lookups against an explicit table, so that small hand-made tables can stand in for
// the built-in one. The table must be sorted by key, then by move code.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "book/book.h"
#include "book/book_data.h"

namespace pelgo {

using BookTable = std::span<const bookdata::BookEntry>;

// The built-in records.
BookTable builtinBook();

int bookMoveCount(BookTable table, Position& pos);
int bookMoves(BookTable table, Position& pos, std::vector<BookMove>& out);
bool probeBook(BookTable table, Position& pos, std::uint64_t rnd, Move& out);

}  // namespace pelgo
