// Legal move generation: compulsory maximum capture, then quiet moves; and perft.
//
// The capture search works on occupancy words passed down the recursion instead of
// lifting pieces off the caller's board: a captured piece is simply absent from the
// words handed to the deeper levels, so nothing has to be put back and the caller's
// position is never written. The moving piece is absent from the start, which lets a
// king pass over or end on its own origin square.
#include "board/movegen.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace pelgo {

namespace {

// Directions: 0 toward rank 8, 1 toward rank 1, 2 toward file h, 3 toward file a.
constexpr int DR[4] = {-1, +1, 0, 0};
constexpr int DC[4] = {0, 0, +1, -1};
constexpr int OPP[4] = {1, 0, 3, 2};
constexpr int kNoDir = -1;

constexpr Bitboard kNotFileA = 0xFEFEFEFEFEFEFEFEull;
constexpr Bitboard kNotFileH = 0x7F7F7F7F7F7F7F7Full;
constexpr Bitboard kFilesAtoF = 0x3F3F3F3F3F3F3F3Full;
constexpr Bitboard kFilesCtoH = 0xFCFCFCFCFCFCFCFCull;

// One ray per square and direction, the square itself excluded.
struct RayTable {
  Bitboard ray[4][64];
};

constexpr RayTable makeRays() {
  RayTable t{};
  for (int d = 0; d < 4; ++d)
    for (int s = 0; s < 64; ++s) {
      Bitboard b = 0;
      int r = rowOf(s) + DR[d];
      int c = fileOf(s) + DC[d];
      for (; r >= 0 && r < 8 && c >= 0 && c < 8; r += DR[d], c += DC[d]) b |= bit(c + 8 * r);
      t.ray[d][s] = b;
    }
  return t;
}

constexpr RayTable kRays = makeRays();

// Directions 0 and 3 run toward lower square numbers, so their nearest square on a ray
// is the highest set bit; directions 1 and 2 the lowest.
constexpr bool towardLower(int d) { return d == 0 || d == 3; }

inline int lsb(Bitboard b) { return __builtin_ctzll(b); }
inline int msb(Bitboard b) { return 63 - __builtin_clzll(b); }
inline int nearest(int d, Bitboard b) { return towardLower(d) ? msb(b) : lsb(b); }

// The empty squares a king reaches along ray d from s, up to the first occupied square.
inline Bitboard openRay(int d, int s, Bitboard occ) {
  const Bitboard ray = kRays.ray[d][s];
  const Bitboard blockers = ray & occ;
  if (!blockers) return ray;
  const int b = nearest(d, blockers);
  return ray & ~(kRays.ray[d][b] | bit(b));
}

// Men of colour c that have at least one capture, by whole-board shifts.
inline Bitboard menWithCapture(Color c, Bitboard men, Bitboard opp, Bitboard empty) {
  const Bitboard forward =
      c == White ? (opp << 8) & men & (empty << 16) : (opp >> 8) & men & (empty >> 16);
  const Bitboard towardH = (opp >> 1) & (empty >> 2) & men & kFilesAtoF;
  const Bitboard towardA = (opp << 1) & (empty << 2) & men & kFilesCtoH;
  return forward | towardH | towardA;
}

// Whether the king on s can jump: the nearest piece on some ray is an opponent's and
// the square right behind it is on the board and empty.
inline bool kingHasCapture(int s, Bitboard occ, Bitboard opp) {
  for (int d = 0; d < 4; ++d) {
    const Bitboard blockers = kRays.ray[d][s] & occ;
    if (!blockers) continue;
    const int b = nearest(d, blockers);
    if (!(opp & bit(b))) continue;
    const Bitboard behind = kRays.ray[d][b];
    if (!behind) continue;
    const int next = nearest(d, behind);
    if (!(occ & bit(next))) return true;
  }
  return false;
}

inline bool sideHasCapture(const Position& pos) {
  const Color c = pos.side;
  const Bitboard occ = pos.occupied();
  const Bitboard opp = pos.pieces(static_cast<Color>(c ^ 1));
  if (menWithCapture(c, pos.bb[manOf(c)], opp, ~occ)) return true;
  for (Bitboard kings = pos.bb[kingOf(c)]; kings; kings &= kings - 1)
    if (kingHasCapture(lsb(kings), occ, opp)) return true;
  return false;
}

// The state of one capture collection for the side to move. With kList the sequences
// are written to out as moves; without it they are only counted (perft's last ply),
// which skips the move records and the kinds of the captured pieces.
template <bool kList>
struct Gen {
  const Position* pos;
  MoveList* out;
  Color color;
  Bitboard promoMask;
  int best;
  int depth;
  int found;  // sequences of the best length kept so far
  Square from;
  Bitboard oppAtStart;  // the opponent's pieces before any capture
  Square path[kMaxCaptures];
  std::uint8_t pathKind[kMaxCaptures];
  // For each kept sequence: its ends (from | to << 8) and its captured-square set, the
  // keys of the duplicate test.
  std::uint16_t ends[kMaxMoves];
  Bitboard capMask[kMaxMoves];

  Gen(const Position& p, MoveList* list)
      : pos(&p),
        out(list),
        color(p.side),
        promoMask(kPromotionRow[p.side]),
        best(0),
        depth(0),
        found(0),
        from(0),
        oppAtStart(p.pieces(static_cast<Color>(p.side ^ 1))),
        path{},
        pathKind{} {}

  // Returns the number of sequences; with kList they are in out as well.
  int collectCapturesForColor();
  void manDFS(int s, Bitboard occ, Bitboard opp);
  void kingDFS(int s, int lastDir, Bitboard occ, Bitboard opp);
  void record(int to, Bitboard opp, bool king);
};

template <bool kList>
void Gen<kList>::record(int to, Bitboard opp, bool king) {
  if (depth < best) return;
  if (depth > best) {
    found = 0;
    best = depth;
  }
  // Every kept sequence has best captures, so equal ends and equal captured sets
  // make a duplicate; the first one found keeps its capture order.
  const Bitboard captured = oppAtStart & ~opp;
  const std::uint16_t key = static_cast<std::uint16_t>(from | (to << 8));
  const int n = found;
  for (int i = 0; i < n; ++i)
    if (ends[i] == key && capMask[i] == captured) return;
  if (n == kMaxMoves) return;

  if constexpr (kList) {
    Move& m = out->moves[n];
    m.from = from;
    m.to = static_cast<std::uint8_t>(to);
    m.capCount = static_cast<std::uint8_t>(depth);
    m.isKing = king;
    m.promote = !king && (promoMask & bit(to)) != 0;
    std::memcpy(m.capSq, path, sizeof path);
    std::memcpy(m.capKind, pathKind, sizeof pathKind);
  } else {
    (void)king;
  }
  ends[n] = key;
  capMask[n] = captured;
  found = n + 1;
}

template <bool kList>
void Gen<kList>::manDFS(int s, Bitboard occ, Bitboard opp) {
  // Forward first, then toward file h, then toward file a.
  static constexpr int W_DIRS[3] = {0, 2, 3};
  static constexpr int B_DIRS[3] = {1, 2, 3};
  const int* dirs = color == White ? W_DIRS : B_DIRS;
  const int row = rowOf(s);
  const int file = fileOf(s);
  bool continued = false;
  for (int i = 0; i < 3; ++i) {
    const int d = dirs[i];
    const int r2 = row + 2 * DR[d];
    const int c2 = file + 2 * DC[d];
    if (r2 < 0 || r2 > 7 || c2 < 0 || c2 > 7) continue;
    const int middle = s + 8 * DR[d] + DC[d];
    const int landing = r2 * 8 + c2;
    if (!(opp & bit(middle)) || (occ & bit(landing)) || depth >= kMaxCaptures) continue;
    if constexpr (kList) {
      path[depth] = static_cast<Square>(middle);
      pathKind[depth] = pos->at(static_cast<Square>(middle));
    }
    ++depth;
    manDFS(landing, occ & ~bit(middle), opp & ~bit(middle));
    --depth;
    continued = true;
  }
  if (!continued && depth > 0) record(s, opp, false);
}

template <bool kList>
void Gen<kList>::kingDFS(int s, int lastDir, Bitboard occ, Bitboard opp) {
  bool continued = false;
  for (int d = 0; d < 4; ++d) {
    if (lastDir != kNoDir && d == OPP[lastDir]) continue;  // a king never turns back
    const Bitboard blockers = kRays.ray[d][s] & occ;
    if (!blockers) continue;
    const int victim = nearest(d, blockers);
    if (!(opp & bit(victim))) continue;
    const Bitboard occAfter = occ & ~bit(victim);
    const Bitboard oppAfter = opp & ~bit(victim);
    Bitboard landings = openRay(d, victim, occAfter);
    if (!landings) continue;
    std::uint8_t kind = 0;
    if constexpr (kList) kind = pos->at(static_cast<Square>(victim));
    // Ascending square order whatever the direction.
    for (; landings; landings &= landings - 1) {
      if (depth >= kMaxCaptures) break;
      if constexpr (kList) {
        path[depth] = static_cast<Square>(victim);
        pathKind[depth] = kind;
      }
      ++depth;
      kingDFS(lsb(landings), d, occAfter, oppAfter);
      --depth;
      continued = true;
    }
  }
  if (!continued && depth > 0) record(s, opp, true);
}

template <bool kList>
int Gen<kList>::collectCapturesForColor() {
  const Position& p = *pos;
  const Bitboard occ = p.occupied();
  const Bitboard opp = oppAtStart;
  // All men before any king, whatever their squares.
  for (Bitboard men = menWithCapture(color, p.bb[manOf(color)], opp, ~occ); men; men &= men - 1) {
    const int s = lsb(men);
    from = static_cast<Square>(s);
    depth = 0;
    manDFS(s, occ & ~bit(s), opp);
  }
  for (Bitboard kings = p.bb[kingOf(color)]; kings; kings &= kings - 1) {
    const int s = lsb(kings);
    if (!kingHasCapture(s, occ, opp)) continue;
    from = static_cast<Square>(s);
    depth = 0;
    kingDFS(s, kNoDir, occ & ~bit(s), opp);
  }
  if constexpr (kList) out->count = found;
  return found;
}

// One 8-byte store for from, to, capCount, promote and isKing; it also overwrites the
// first three capSq bytes, which mean nothing in a quiet move.
static_assert(offsetof(Move, isKing) == 4 && offsetof(Move, capSq) == 5 && sizeof(Move) >= 8);
inline void putQuiet(Move& m, unsigned from, unsigned to, unsigned promote, unsigned king) {
  const std::uint64_t word = from | (to << 8) | (promote << 24) | (std::uint64_t(king) << 32);
  std::memcpy(&m, &word, sizeof word);
}

// Quiet moves in generation order. No bound check is needed: a target square is
// reached from each of its four sides by at most one piece (the nearest one), so
// even a board of nothing but kings has at most 4 x 63 = 252 quiet moves.
void generateQuiets(const Position& pos, MoveList& out) {
  const Color c = pos.side;
  const Bitboard empty = ~pos.occupied();
  const Bitboard men = pos.bb[manOf(c)];
  const Bitboard promo = kPromotionRow[c];
  int n = out.count;
  auto add = [&](unsigned from, unsigned to, unsigned promote, unsigned king) {
    putQuiet(out.moves[n++], from, to, promote, king);
  };

  const int fwd = c == White ? -8 : 8;
  const Bitboard forward = c == White ? (men >> 8) & empty : (men << 8) & empty;
  for (Bitboard t = forward; t; t &= t - 1) {
    const int to = lsb(t);
    add(to - fwd, to, (promo >> to) & 1, 0);
  }
  for (Bitboard t = (men << 1) & empty & kNotFileA; t; t &= t - 1) {
    const int to = lsb(t);
    add(to - 1, to, (promo >> to) & 1, 0);
  }
  for (Bitboard t = (men >> 1) & empty & kNotFileH; t; t &= t - 1) {
    const int to = lsb(t);
    add(to + 1, to, (promo >> to) & 1, 0);
  }

  const Bitboard occ = ~empty;
  for (Bitboard kings = pos.bb[kingOf(c)]; kings; kings &= kings - 1) {
    const int s = lsb(kings);
    for (int d = 0; d < 4; ++d)
      for (Bitboard t = openRay(d, s, occ); t; t &= t - 1) add(s, lsb(t), 0, 1);
  }
  out.count = n;
}

}  // namespace

void generateCaptureMoves(Position& pos, MoveList& out) {
  out.count = 0;
  if (!sideHasCapture(pos)) return;
  Gen<true>(pos, &out).collectCapturesForColor();
}

void generateLegalMoves(Position& pos, MoveList& out) {
  out.count = 0;
  if (sideHasCapture(pos)) {
    Gen<true>(pos, &out).collectCapturesForColor();
    return;
  }
  generateQuiets(pos, out);
}

bool hasAnyCapture(const Position& pos) { return sideHasCapture(pos); }

bool hasAnyQuiet(const Position& pos) {
  const Color c = pos.side;
  const Bitboard empty = ~pos.occupied();
  const Bitboard men = pos.bb[manOf(c)];
  const Bitboard forward = c == White ? men >> 8 : men << 8;
  if ((forward | ((men << 1) & kNotFileA) | ((men >> 1) & kNotFileH)) & empty) return true;
  const Bitboard kings = pos.bb[kingOf(c)];
  const Bitboard steps = (kings >> 8) | (kings << 8) | ((kings << 1) & kNotFileA) | ((kings >> 1) & kNotFileH);
  return (steps & empty) != 0;
}

// Perft. Only the bitboards and the side to move decide the count, so the counter plays
// moves on copies of the position without the hash or the counters, takes quiet moves
// straight from the target sets instead of writing them to a list (their order does not
// change a sum), and at the last ply counts the moves without generating them.
namespace {

// Plays m on the bitboards and flips the side; everything else is left as it was.
inline void playForCount(Position& p, const Move& m) {
  const Color c = p.side;
  const Piece mover = m.isKing ? kingOf(c) : manOf(c);
  p.bb[mover] ^= bit(m.from);
  for (int i = 0; i < m.capCount; ++i) p.bb[m.capKind[i]] ^= bit(m.capSq[i]);
  p.bb[m.promote ? kingOf(c) : mover] ^= bit(m.to);
  p.side = static_cast<Color>(c ^ 1);
}

// Every square a king on s can step to: the open part of its four rays.
inline Bitboard kingTargets(int s, Bitboard occ) {
  return openRay(0, s, occ) | openRay(1, s, occ) | openRay(2, s, occ) | openRay(3, s, occ);
}

// The number of quiet moves generateQuiets would write: one per target square of each
// man group, and one per open square on each king ray.
inline int countQuiets(const Position& p) {
  const Color c = p.side;
  const Bitboard occ = p.occupied();
  const Bitboard empty = ~occ;
  const Bitboard men = p.bb[manOf(c)];
  const Bitboard forward = c == White ? men >> 8 : men << 8;
  int n = __builtin_popcountll(forward & empty) + __builtin_popcountll((men << 1) & empty & kNotFileA) +
          __builtin_popcountll((men >> 1) & empty & kNotFileH);
  for (Bitboard kings = p.bb[kingOf(c)]; kings; kings &= kings - 1) {
    const int s = lsb(kings);
    n += __builtin_popcountll(kingTargets(s, occ));
  }
  return n;
}

// The number of legal moves of p.
inline int countLegal(const Position& p) {
  if (sideHasCapture(p)) return Gen<false>(p, nullptr).collectCapturesForColor();
  return countQuiets(p);
}

std::uint64_t countLeaves(const Position& p, int depth);

// A node with compulsory captures: the sequences need their captured squares, so they
// go through a list. Kept apart so that the list's frame is only on the stack where a
// capture is on the board.
__attribute__((noinline)) std::uint64_t countCaptureNode(const Position& p, int depth) {
  MoveList list;
  Gen<true>(p, &list).collectCapturesForColor();
  std::uint64_t nodes = 0;
  for (int i = 0; i < list.count; ++i) {
    Position child = p;
    playForCount(child, list.moves[i]);
    nodes += depth == 2 ? std::uint64_t(countLegal(child)) : countLeaves(child, depth - 1);
  }
  return nodes;
}

// Leaves below p at the given depth (1 or more).
std::uint64_t countLeaves(const Position& p, int depth) {
  if (depth == 1) return std::uint64_t(countLegal(p));
  if (sideHasCapture(p)) return countCaptureNode(p, depth);

  const Color c = p.side;
  const Bitboard occ = p.occupied();
  const Bitboard empty = ~occ;
  const Piece man = manOf(c);
  const Piece king = kingOf(c);
  const Bitboard men = p.bb[man];
  const Bitboard promo = kPromotionRow[c];
  std::uint64_t nodes = 0;
  auto step = [&](Piece fromKind, int from, int to) {
    Position child = p;
    child.bb[fromKind] ^= bit(from);
    child.bb[(fromKind == man && (promo & bit(to))) ? king : fromKind] ^= bit(to);
    child.side = static_cast<Color>(c ^ 1);
    nodes += depth == 2 ? std::uint64_t(countLegal(child)) : countLeaves(child, depth - 1);
  };

  const int fwd = c == White ? -8 : 8;
  for (Bitboard t = (c == White ? men >> 8 : men << 8) & empty; t; t &= t - 1) step(man, lsb(t) - fwd, lsb(t));
  for (Bitboard t = (men << 1) & empty & kNotFileA; t; t &= t - 1) step(man, lsb(t) - 1, lsb(t));
  for (Bitboard t = (men >> 1) & empty & kNotFileH; t; t &= t - 1) step(man, lsb(t) + 1, lsb(t));
  for (Bitboard kings = p.bb[king]; kings; kings &= kings - 1) {
    const int s = lsb(kings);
    const Bitboard targets = kingTargets(s, occ);
    for (Bitboard t = targets; t; t &= t - 1) step(king, s, lsb(t));
  }
  return nodes;
}

}  // namespace

std::uint64_t perft(Position& pos, int depth) {
  if (depth <= 0) return 1;  // a negative depth must not recurse without end
  if (depth <= kRecursivePerftPlies) return countLeaves(pos, depth);

  // The levels further from the leaves are walked with a stack of their own on the heap,
  // so that no depth can exhaust the thread's stack. A level keeps its position and the
  // index of its next move; its list is generated again each time the walk comes back
  // to it, which costs nothing beside the subtree just counted below each move, and
  // keeps a level at a few dozen bytes. The stack grows only as deep as lines really
  // go: a line ends where the side to move has no move.
  struct Level {
    Position pos;
    int next;
  };
  std::vector<Level> levels;
  levels.push_back({pos, 0});
  MoveList list;
  std::uint64_t nodes = 0;
  while (!levels.empty()) {
    const int below = depth - static_cast<int>(levels.size());  // plies left under a child of the top
    Level& top = levels.back();
    generateLegalMoves(top.pos, list);
    if (top.next == list.count) {
      levels.pop_back();
      continue;
    }
    Position child = top.pos;
    playForCount(child, list.moves[top.next++]);
    if (below <= kRecursivePerftPlies)
      nodes += countLeaves(child, below);
    else
      levels.push_back({child, 0});
  }
  return nodes;
}

}  // namespace pelgo
