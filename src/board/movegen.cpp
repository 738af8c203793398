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

// The state of one capture collection for the side to move.
struct Gen {
  const Position* pos;
  MoveList* out;
  Color color;
  Bitboard promoMask;
  int best;
  int depth;
  Square from;
  Bitboard oppAtStart;  // the opponent's pieces before any capture
  Square path[kMaxCaptures];
  std::uint8_t pathKind[kMaxCaptures];
  Bitboard capMask[kMaxMoves];  // captured-square set of each move in out

  Gen(const Position& p, MoveList& list)
      : pos(&p),
        out(&list),
        color(p.side),
        promoMask(kPromotionRow[p.side]),
        best(0),
        depth(0),
        from(0),
        oppAtStart(p.pieces(static_cast<Color>(p.side ^ 1))),
        path{},
        pathKind{} {
    list.count = 0;
  }

  void collectCapturesForColor();
  void manDFS(int s, Bitboard occ, Bitboard opp);
  void kingDFS(int s, int lastDir, Bitboard occ, Bitboard opp);
  void record(int to, Bitboard opp, bool king);
};

void Gen::record(int to, Bitboard opp, bool king) {
  if (depth < best) return;
  if (depth > best) {
    out->count = 0;
    best = depth;
  }
  // Every move in the list has best captures, so equal ends and equal captured sets
  // make a duplicate; the first one found keeps its capture order.
  const Bitboard captured = oppAtStart & ~opp;
  const int n = out->count;
  for (int i = 0; i < n; ++i) {
    const Move& m = out->moves[i];
    if (m.to == to && m.from == from && capMask[i] == captured) return;
  }
  if (n == kMaxMoves) return;

  Move& m = out->moves[n];
  m.from = from;
  m.to = static_cast<std::uint8_t>(to);
  m.capCount = static_cast<std::uint8_t>(depth);
  m.isKing = king;
  m.promote = !king && (promoMask & bit(to)) != 0;
  std::memcpy(m.capSq, path, sizeof path);
  std::memcpy(m.capKind, pathKind, sizeof pathKind);
  capMask[n] = captured;
  out->count = n + 1;
}

void Gen::manDFS(int s, Bitboard occ, Bitboard opp) {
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
    path[depth] = static_cast<Square>(middle);
    pathKind[depth] = pos->at(static_cast<Square>(middle));
    ++depth;
    manDFS(landing, occ & ~bit(middle), opp & ~bit(middle));
    --depth;
    continued = true;
  }
  if (!continued && depth > 0) record(s, opp, false);
}

void Gen::kingDFS(int s, int lastDir, Bitboard occ, Bitboard opp) {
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
    const std::uint8_t kind = pos->at(static_cast<Square>(victim));
    // Ascending square order whatever the direction.
    for (; landings; landings &= landings - 1) {
      if (depth >= kMaxCaptures) break;
      path[depth] = static_cast<Square>(victim);
      pathKind[depth] = kind;
      ++depth;
      kingDFS(lsb(landings), d, occAfter, oppAfter);
      --depth;
      continued = true;
    }
  }
  if (!continued && depth > 0) record(s, opp, true);
}

void Gen::collectCapturesForColor() {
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
  Gen gen(pos, out);
  gen.collectCapturesForColor();
}

void generateLegalMoves(Position& pos, MoveList& out) {
  out.count = 0;
  if (sideHasCapture(pos)) {
    Gen gen(pos, out);
    gen.collectCapturesForColor();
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

std::uint64_t perft(Position& pos, int depth) {
  if (depth <= 0) return 1;  // a negative depth must not recurse without end
  MoveList list;
  generateLegalMoves(pos, list);
  if (depth == 1 || list.count == 0) return static_cast<std::uint64_t>(list.count);
  std::uint64_t nodes = 0;
  for (int i = 0; i < list.count; ++i) {
    const Undo u = pos.make(list.moves[i]);
    nodes += perft(pos, depth - 1);
    pos.unmake(list.moves[i], u);
  }
  return nodes;
}

}  // namespace pelgo
