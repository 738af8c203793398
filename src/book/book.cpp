// Book lookup: a binary search for the position's run of records, each matched against
// the legal moves so that a stale record or a hash collision never yields an illegal move.
#include "book/book.h"

#include <algorithm>

#include "board/movegen.h"
#include "book/book_table.h"

namespace pelgo {
namespace {

// The pick draws from at most this many matching records, in table order.
constexpr int kMaxPickRecords = 8;

BookTable recordsOf(BookTable table, std::uint64_t key) {
  const auto first = std::lower_bound(table.begin(), table.end(), key,
                                      [](const bookdata::BookEntry& e, std::uint64_t k) { return e.key < k; });
  auto last = first;
  while (last != table.end() && last->key == key) ++last;
  return BookTable(first, last);
}

// The first legal move, in generation order, that has the code; -1 when none has.
int legalIndexOf(const MoveList& legal, std::uint16_t code) {
  for (int i = 0; i < legal.count; ++i)
    if (moveCode(legal.moves[i]) == code) return i;
  return -1;
}

// Calls visit(record, move) for each record of pos that matches a legal move, in table
// order, until visit returns false. Generates moves only when the position has records.
template <typename Visit>
void forEachBookMove(BookTable table, Position& pos, Visit&& visit) {
  const BookTable run = recordsOf(table, pos.hash);
  if (run.empty()) return;
  MoveList legal;
  generateLegalMoves(pos, legal);
  for (const bookdata::BookEntry& e : run) {
    const int i = legalIndexOf(legal, e.moveCode);
    if (i >= 0 && !visit(e, legal.moves[i])) return;
  }
}

}  // namespace

BookTable builtinBook() { return BookTable(bookdata::kEntries.begin(), bookdata::kEntries.size()); }

int bookMoveCount(BookTable table, Position& pos) {
  int n = 0;
  forEachBookMove(table, pos, [&](const bookdata::BookEntry&, const Move&) {
    ++n;
    return true;
  });
  return n;
}

int bookMoves(BookTable table, Position& pos, std::vector<BookMove>& out) {
  out.clear();
  forEachBookMove(table, pos, [&](const bookdata::BookEntry& e, const Move& m) {
    out.push_back(BookMove{m, e.weight});
    return true;
  });
  std::stable_sort(out.begin(), out.end(), [](const BookMove& a, const BookMove& b) { return a.weight > b.weight; });
  return static_cast<int>(out.size());
}

bool probeBook(BookTable table, Position& pos, std::uint64_t rnd, Move& out) {
  BookMove taken[kMaxPickRecords];
  int n = 0;
  std::uint64_t total = 0;
  forEachBookMove(table, pos, [&](const bookdata::BookEntry& e, const Move& m) {
    taken[n++] = BookMove{m, e.weight};
    total += e.weight;
    return n < kMaxPickRecords;
  });
  if (n == 0 || total == 0) return false;
  std::uint64_t r = rnd % total;
  int pick = n - 1;
  for (int i = 0; i < n; ++i) {
    if (r < taken[i].weight) {
      pick = i;
      break;
    }
    r -= taken[i].weight;
  }
  out = taken[pick].move;
  return true;
}

int bookMoveCount(Position& pos) { return bookMoveCount(builtinBook(), pos); }
int bookMoves(Position& pos, std::vector<BookMove>& out) { return bookMoves(builtinBook(), pos, out); }
bool probeBook(Position& pos, std::uint64_t rnd, Move& out) { return probeBook(builtinBook(), pos, rnd, out); }

}  // namespace pelgo
