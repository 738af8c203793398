// Position indexing: men by the rows they have advanced, grouped into slices by row sum;
// kings by their colex rank among the squares the men leave free.
#include "tablebase/tb_index.h"

#include <bit>

namespace pelgo::tb {

namespace {

constexpr int kCountSquares = kHighestManSquare + 1;  // n runs over 0..55

struct BinomTable {
  std::uint64_t v[65][65] = {};
  constexpr BinomTable() {
    for (int n = 0; n <= 64; ++n) {
      v[n][0] = 1;
      for (int r = 1; r <= n; ++r) v[n][r] = v[n - 1][r - 1] + (r < n ? v[n - 1][r] : 0);
    }
  }
};

constexpr BinomTable kBinom;

// memo[n][k][s] = number of k-sets of squares in 8..n with row sum s. Every entry is a
// pure function of its indices, so the table is filled completely, once, and only read
// afterwards by every thread.
struct CountTable {
  std::uint64_t memo[kCountSquares][kMaxMenPerSide + 1][kMaxRowSum + 1] = {};
};

// The cases that need no table, in the order the table recursion relies on. Returns
// true with the answer in out, or false when the table must be read.
inline bool trivialCount(int n, int k, int s, std::uint64_t& out) {
  out = 0;
  if (k == 0) {
    out = s == 0 ? 1 : 0;
    return true;
  }
  if (n < kLowestManSquare || n > kHighestManSquare) return true;
  if (k < 0 || k > kMaxMenPerSide) return true;
  if (k > s || 6 * k < s) return true;
  if (k >= n - 6) return true;  // fewer than k squares in 8..n
  return false;
}

CountTable* buildCountTable() {
  static CountTable table;
  // Square n either stays empty or holds a man of row n / 8; squares are taken in
  // ascending order so both terms are ready when an entry is computed.
  for (int n = kLowestManSquare; n <= kHighestManSquare; ++n)
    for (int k = 1; k <= kMaxMenPerSide; ++k)
      for (int s = 0; s <= kMaxRowSum; ++s) {
        std::uint64_t direct;
        if (trivialCount(n, k, s, direct)) continue;
        std::uint64_t empty, taken;
        if (!trivialCount(n - 1, k, s, empty)) empty = table.memo[n - 1][k][s];
        if (!trivialCount(n - 1, k - 1, s - n / 8, taken)) taken = table.memo[n - 1][k - 1][s - n / 8];
        table.memo[n][k][s] = empty + taken;
      }
  return &table;
}

const CountTable& countTable() {
  static const CountTable* const table = buildCountTable();
  return *table;
}

// The p-th allowed square counting from square 63 downward (p = 0 is the highest).
int nthAllowedFromTop(Bitboard allowed, int p) {
  if (p < 0 || p >= std::popcount(allowed)) return -1;
  // Skip whole bytes from the top first, then single squares.
  int sq = 63;
  for (int shift = 56; shift >= 0; shift -= 8) {
    const int inByte = std::popcount((allowed >> shift) & 0xFF);
    if (p < inByte) break;
    p -= inByte;
    sq -= 8;
  }
  for (;; --sq) {
    if (!(allowed & bit(sq))) continue;
    if (p == 0) return sq;
    --p;
  }
}

// Inverse of mapMen for a slice: the index squares of the set with the given rank.
bool unrankMen(int count, int rowSum, std::uint64_t index, Bitboard& men) {
  men = 0;
  int remaining = rowSum;
  int upper = kHighestManSquare;
  for (int i = 1; i <= count; ++i) {
    int chosen = -1;
    for (int c = upper; c >= kLowestManSquare; --c) {
      const std::uint64_t sets = manCompletionCount(c - 1, count - i, remaining - c / 8);
      if (index < sets) {
        chosen = c;
        break;
      }
      index -= sets;
    }
    if (chosen < 0) return false;
    men |= bit(chosen);
    remaining -= chosen / 8;
    upper = chosen - 1;
  }
  return remaining == 0 && index == 0;
}

// Inverse of kingRank.
bool unrankKings(int count, std::uint64_t rank, Bitboard allowed, Bitboard& kings) {
  kings = 0;
  const int free = std::popcount(allowed);
  int top = free - 1;
  for (int i = count; i >= 1; --i) {
    // The largest p with binom(p, i) <= rank; binom(i - 1, i) = 0 always qualifies.
    int lo = i - 1, hi = top;
    if (hi < lo) return false;
    while (lo < hi) {
      const int mid = (lo + hi + 1) / 2;
      if (binom(mid, i) <= rank)
        lo = mid;
      else
        hi = mid - 1;
    }
    const int p = lo;
    rank -= binom(p, i);
    const int sq = nthAllowedFromTop(allowed, p);
    if (sq < 0) return false;
    kings |= bit(sq);
    top = p - 1;
  }
  return rank == 0;
}

bool validCounts(const FileId& f) {
  if (f.kingsA < 0 || f.kingsB < 0 || f.menA < 0 || f.menB < 0) return false;
  if (f.menA > kMaxMenPerSide || f.menB > kMaxMenPerSide) return false;
  if (f.pieces() > 64) return false;
  return true;
}

}  // namespace

std::uint64_t binom(int n, int r) {
  if (n < 0 || n > 64 || r < 0 || r > n) return 0;
  return kBinom.v[n][r];
}

void ensureCountTable() { (void)countTable(); }

std::uint64_t manCompletionCount(int n, int k, int s) {
  std::uint64_t direct;
  if (trivialCount(n, k, s, direct)) return direct;
  return countTable().memo[n][k][s];
}

std::uint64_t kingRank(Bitboard kings, Bitboard allowed) {
  std::uint64_t rank = 0;
  int i = 0;
  // Highest square first: its number among the allowed squares is the smallest.
  while (kings) {
    const int sq = 63 - std::countl_zero(kings);
    kings &= ~bit(sq);
    const Bitboard above = sq == 63 ? 0 : ~Bitboard(0) << (sq + 1);
    ++i;
    rank += binom(std::popcount(allowed & above), i);
  }
  return rank;
}

bool mapMen(Bitboard men, ManSubset& subset) {
  constexpr Bitboard kIndexable = 0x00FFFFFFFFFFFF00ull;  // squares 8..55
  if (men & ~kIndexable) return false;
  if (std::popcount(men) > kMaxMenPerSide) return false;
  if (!men) {
    subset = ManSubset{};
    return true;
  }
  const int k = std::popcount(men);
  int sum = 0;
  for (Bitboard b = men; b; b &= b - 1) sum += std::countr_zero(b) / 8;

  std::uint64_t index = 0;
  int remaining = sum;
  int upper = kHighestManSquare;
  int i = 0;
  for (Bitboard b = men; b;) {
    const int m = 63 - std::countl_zero(b);
    b &= ~bit(m);
    ++i;
    for (int c = upper; c > m; --c) index += manCompletionCount(c - 1, k - i, remaining - c / 8);
    remaining -= m / 8;
    upper = m - 1;
  }
  subset.count = k;
  subset.rowSum = sum;
  subset.index = index;
  subset.total = manCompletionCount(kHighestManSquare, k, sum);
  return true;
}

Bitboard reverseBits(Bitboard b) {
  b = ((b >> 1) & 0x5555555555555555ull) | ((b & 0x5555555555555555ull) << 1);
  b = ((b >> 2) & 0x3333333333333333ull) | ((b & 0x3333333333333333ull) << 2);
  b = ((b >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((b & 0x0F0F0F0F0F0F0F0Full) << 4);
  return __builtin_bswap64(b);
}

namespace {

enum class MapResult { Unindexable, OutOfRange, Indexed };

MapResult mapCore(const Position& pos, FileId& file, std::uint64_t& ordinal) {
  ensureCountTable();
  Bitboard menA, kingsA, menB, kingsB;
  if (pos.side == White) {
    menA = pos.bb[WhiteMan];
    kingsA = pos.bb[WhiteKing];
    menB = pos.bb[BlackMan];
    kingsB = pos.bb[BlackKing];
  } else {
    menA = reverseBits(pos.bb[BlackMan]);
    kingsA = reverseBits(pos.bb[BlackKing]);
    menB = reverseBits(pos.bb[WhiteMan]);
    kingsB = reverseBits(pos.bb[WhiteKing]);
  }
  const int ma = std::popcount(menA), ka = std::popcount(kingsA);
  const int mb = std::popcount(menB), kb = std::popcount(kingsB);
  const int n = ma + ka + mb + kb;
  if (std::popcount(menA | kingsA | menB | kingsB) < n) return MapResult::Unindexable;

  ManSubset a, b;
  if (!mapMen(reverseBits(menA), a) || !mapMen(menB, b)) return MapResult::Unindexable;

  const int free1 = 64 - ma - mb;
  const int free2 = free1 - ka;
  const Bitboard noMen = ~(menA | menB);
  const std::uint64_t rankA = kingRank(kingsA, noMen);
  const std::uint64_t rankB = kingRank(kingsB, noMen & ~kingsA);

  // Side A's men vary slowest, side B's kings fastest.
  ordinal = ((a.index * b.total + b.index) * binom(free1, ka) + rankA) * binom(free2, kb) + rankB;
  file = FileId{ka, kb, ma, mb, a.rowSum, b.rowSum};
  return n >= kMinPieces && n <= kMaxPieces ? MapResult::Indexed : MapResult::OutOfRange;
}

}  // namespace

bool mapPositionId(const Position& pos, FileId& file, std::uint64_t& ordinal) {
  return mapCore(pos, file, ordinal) == MapResult::Indexed;
}

bool mapPosition(const Position& pos, Mapping& mapping) {
  FileId file;
  std::uint64_t ordinal = 0;
  const MapResult r = mapCore(pos, file, ordinal);
  if (r == MapResult::Unindexable) return false;
  // Piece counts outside 2..7 still get their key and ordinal; callers ignore them.
  mapping.key = fileKeyText(file);
  mapping.ordinal = ordinal;
  mapping.pieces = file.pieces();
  return r == MapResult::Indexed;
}

std::string fileKeyText(const FileId& f) {
  std::string key = std::to_string(f.pieces());
  key += '-';
  key += std::to_string(f.kingsA);
  key += std::to_string(f.kingsB);
  key += std::to_string(f.menA);
  key += std::to_string(f.menB);
  key += '-';
  key += std::to_string(f.rowSumA);
  key += '-';
  key += std::to_string(f.rowSumB);
  return key;
}

bool parseFileKey(const std::string& text, FileId& file) {
  std::size_t i = 0;
  auto number = [&](int& out, std::size_t maxDigits) {
    std::size_t start = i;
    out = 0;
    while (i < text.size() && i - start < maxDigits && text[i] >= '0' && text[i] <= '9')
      out = out * 10 + (text[i++] - '0');
    return i > start;
  };
  auto dash = [&] { return i < text.size() && text[i++] == '-'; };
  int n, ka, kb, ma, mb, sa, sb;
  if (!number(n, 2) || !dash()) return false;
  if (!number(ka, 1) || !number(kb, 1) || !number(ma, 1) || !number(mb, 1) || !dash()) return false;
  if (!number(sa, 2) || !dash() || !number(sb, 2) || i != text.size()) return false;
  const FileId f{ka, kb, ma, mb, sa, sb};
  if (f.pieces() != n || fileSize(f) == 0) return false;
  file = f;
  return true;
}

std::uint64_t fileSize(const FileId& f) {
  if (!validCounts(f)) return 0;
  const std::uint64_t totalA = manCompletionCount(kHighestManSquare, f.menA, f.rowSumA);
  const std::uint64_t totalB = manCompletionCount(kHighestManSquare, f.menB, f.rowSumB);
  const int free1 = 64 - f.menA - f.menB;
  const int free2 = free1 - f.kingsA;
  return totalA * totalB * binom(free1, f.kingsA) * binom(free2, f.kingsB);
}

bool unmapPosition(const FileId& f, std::uint64_t ordinal, Position& pos) {
  const std::uint64_t size = fileSize(f);
  if (ordinal >= size) return false;
  const int free1 = 64 - f.menA - f.menB;
  const int free2 = free1 - f.kingsA;
  const std::uint64_t radixB = binom(free2, f.kingsB);
  const std::uint64_t radixA = binom(free1, f.kingsA);
  const std::uint64_t totalB = manCompletionCount(kHighestManSquare, f.menB, f.rowSumB);

  const std::uint64_t rankB = ordinal % radixB;
  ordinal /= radixB;
  const std::uint64_t rankA = ordinal % radixA;
  ordinal /= radixA;
  const std::uint64_t indexB = ordinal % totalB;
  const std::uint64_t indexA = ordinal / totalB;

  Bitboard indexSquaresA, menB;
  if (!unrankMen(f.menA, f.rowSumA, indexA, indexSquaresA)) return false;
  if (!unrankMen(f.menB, f.rowSumB, indexB, menB)) return false;
  const Bitboard menA = reverseBits(indexSquaresA);
  if (menA & menB) return false;  // the two slices overlap: no position has this ordinal
  const Bitboard noMen = ~(menA | menB);
  Bitboard kingsA, kingsB;
  if (!unrankKings(f.kingsA, rankA, noMen, kingsA)) return false;
  if (!unrankKings(f.kingsB, rankB, noMen & ~kingsA, kingsB)) return false;

  pos = Position();
  pos.bb[WhiteMan] = menA;
  pos.bb[WhiteKing] = kingsA;
  pos.bb[BlackMan] = menB;
  pos.bb[BlackKing] = kingsB;
  pos.side = White;
  return true;
}

}  // namespace pelgo::tb
