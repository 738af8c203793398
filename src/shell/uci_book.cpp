// "book": list the book moves of the current position, or pick one at random by weight.
#include <chrono>
#include <ostream>
#include <vector>

#include "book/book.h"
#include "shell/text.h"
#include "shell/uci.h"

namespace pelgo {
namespace {

// XORed into the clock seed, so a clock reading of zero still gives a non-zero state; a zero
// xorshift state would stay zero forever.
constexpr std::uint64_t kBookSeedMix = 0x6a09e667f3bcc909ull;

// A 64-bit xorshift (shifts 13, 7, 17) seeded from the steady clock on the first call; each call
// advances the one static state.
std::uint64_t nextBookRandom() {
  static std::uint64_t rnd = static_cast<std::uint64_t>(
                                 std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count()) ^
                             kBookSeedMix;
  rnd ^= rnd << 13;
  rnd ^= rnd >> 7;
  rnd ^= rnd << 17;
  return rnd;
}

}  // namespace

void UciShell::cmdBook(const std::string& rest, std::ostream& out) {
  if (trim(rest) == "list") {
    std::vector<BookMove> list;
    const int n = bookMoves(position, list);
    std::uint32_t total = 0;
    for (const BookMove& b : list) total += b.weight;
    for (const BookMove& b : list) {
      // Share is in thousandths, rounded down: weights 3 and 1 give 750 and 250. A total of zero
      // gives 0 for every move.
      const std::uint64_t share = total == 0 ? 0 : std::uint64_t(b.weight) * 1000 / total;
      out << "bookmove " << moveToString(b.move) << " weight " << b.weight << " share " << share << '\n';
    }
    out << "book moves " << n << " total " << total << '\n';
    out.flush();
    return;
  }
  // Any argument other than "list", including none, picks one move by weight.
  const std::uint64_t rnd = nextBookRandom();
  const int n = bookMoveCount(position);
  Move move{};
  // With no book moves, probeBook is not called; a failed pick also reports 0 moves.
  if (n > 0 && probeBook(position, rnd, move))
    out << "book moves " << n << " pick " << moveToString(move) << '\n';
  else
    out << "book moves 0\n";
  out.flush();
}

}  // namespace pelgo
