/*
 * Scores a position from the side to move's view and settles positions that need no search. The
 * handcrafted score is material, with a king's worth sliding between kingValueBare and
 * kingValueFull by the men left, plus positionalTerms for each side from g_weights and g_pst, plus
 * a bonus for kings closing on the weaker side in sparse endings. evaluate may blend in the
 * network score, shrinks the result as the no-advance counter grows, and adds per-position noise.
 */
#include "eval/eval.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "board/movegen.h"
#include "eval/nnue.h"

namespace pelgo {

namespace {

constexpr Bitboard kFileA = 0x0101010101010101ull;
constexpr Bitboard kFileH = kFileA << 7;
constexpr Bitboard kRow(int r) { return Bitboard(0xFF) << (8 * r); }

constexpr int kManValue = 100;
constexpr int kLoneKingCap = 230;  // a lone king hunting three or more men
constexpr int kKingValueCap = 500;
constexpr int kKingGroupBonus = 30;
constexpr int kHuntMaxPieces = 8;
constexpr int kHuntReach = 14;
constexpr int kHuntBonusCap = 80;

constexpr std::int32_t kDefaultManPst[32] = {
    0,  0,  0,  0,    //
    161, 35, 2,  -50,  //
    138, 72, 62, -4,   //
    67, 49, 60, 24,    //
    61, 40, 39, 41,    //
    48, 22, 15, 16,    //
    9,  15, 6,  8,     //
    0,  0,  0,  0,
};

constexpr std::int32_t kDefaultKingPst[16] = {
    130, 80,  56,  25,   //
    130, 14,  38,  -8,   //
    130, 64,  61,  -38,  //
    130, -22, -55, -60,
};

int popcount(Bitboard b) { return std::popcount(b); }
int lsb(Bitboard b) { return std::countr_zero(b); }

// A zero weight turns its term off: positionalTerms skips the manMobility, passedPerRow,
// isolatedFile and walledMan work when they are zero.
constexpr EvalWeights makeDefaultWeights() {
  EvalWeights w{};
  for (int i = 0; i < 32; ++i) w.manPst[i] = kDefaultManPst[i];
  for (int i = 0; i < 16; ++i) w.kingPst[i] = kDefaultKingPst[i];
  w.manMobility = 0;
  w.kingMobility = 18;
  w.trappedKing = 0;
  w.manSupported = 4;
  w.manIsolated = 1;
  w.isolatedFile = 0;
  w.walledMan = 0;
  w.passedPerRow = 14;
  w.promo1Free = 326;
  w.promo1Blocked = 51;
  w.promo2Free = 47;
  w.promo2Blocked = 24;
  w.promo3Free = 16;
  w.promo3Blocked = 26;
  w.backRowMan = 5;
  w.kingValueFull = 480;
  w.kingValueBare = 350;
  w.extraKingStep = 0;
  w.tempo = 14;
  return w;
}

// Man values by rows still to go, king values by distance from the nearer back row; both
// mirrored between the a- and h-files.
constexpr PieceSquareTables pstFrom(const EvalWeights& w) {
  PieceSquareTables p{};
  for (int s = 0; s < 64; ++s) {
    const int r = rowOf(s);
    const int f = fileOf(s);
    // Example: a white man on e6 has q = 3 and r = 2 rows to go, reading manPst[11] = -4; a black
    // man there reads manPst[23].
    const int q = f < 4 ? f : 7 - f;
    p.t[0][s] = w.manPst[4 * r + q];
    p.t[1][s] = w.manPst[4 * (7 - r) + q];
    p.t[2][s] = w.kingPst[4 * (r < 7 - r ? r : 7 - r) + q];
  }
  return p;
}

constexpr EvalWeights kDefaultWeights = makeDefaultWeights();

// The eight neighbours of every square of b.
Bitboard neighbours(Bitboard b) {
  const Bitboard west = (b >> 1) & ~kFileH;
  const Bitboard east = (b << 1) & ~kFileA;
  const Bitboard row = b | west | east;
  // Shifting the row triple up and down adds the squares above and below, so diagonal neighbours
  // count too.
  return west | east | (row >> 8) | (row << 8);
}

// Empty squares on the four rays of a king, up to the first occupied square.
int kingRaySquares(int s, Bitboard occ) {
  const int r = rowOf(s);
  const int f = fileOf(s);
  int n = 0;
  // Rays run along the row and file only; a lone king on a1 of an empty board counts 7 + 7 = 14.
  for (int rr = r - 1; rr >= 0 && !(occ & bit(f + 8 * rr)); --rr) ++n;
  for (int rr = r + 1; rr <= 7 && !(occ & bit(f + 8 * rr)); ++rr) ++n;
  for (int ff = f + 1; ff <= 7 && !(occ & bit(ff + 8 * r)); ++ff) ++n;
  for (int ff = f - 1; ff >= 0 && !(occ & bit(ff + 8 * r)); --ff) ++n;
  return n;
}

// Example with default weights and 8 men: kv = 350 + 130 * 8 / 16 = 415; three kings facing 6 or
// more men add 3 * min(415 + 30, 500) = 1335.
int kingAmount(int kings, int ownMen, int oppMen, int oppKings, int kv) {
  const EvalWeights& w = g_weights;
  if (kings == 0) return 0;
  if (kings == 1) {
    // A lone king with no own men, against at least three enemy men and no enemy king, is worth at
    // most kLoneKingCap.
    if (ownMen == 0 && oppKings == 0 && oppMen >= 3) return std::min(kv, kLoneKingCap);
    return std::min(kv, kKingValueCap);
  }
  const int bonus = kings >= 3 && oppMen >= 6 ? kKingGroupBonus : 0;
  return kings * std::min(kv + (kings - 1) * w.extraKingStep + bonus, kKingValueCap);
}

// Men standing on files with no friendly man on either neighbouring file.
int menOnIsolatedFiles(Bitboard men) {
  unsigned files = 0;
  for (Bitboard b = men; b; b &= b - 1) files |= 1u << fileOf(lsb(b));
  // Example: men on files a and c give files = 0b101 and neighbourFiles = 0b1010, so both are
  // isolated; & 0xFF drops the bit pushed past file h.
  const unsigned neighbourFiles = ((files << 1) | (files >> 1)) & 0xFF;
  const unsigned isolated = files & ~neighbourFiles;
  int n = 0;
  for (int f = 0; f < 8; ++f)
    if (isolated & (1u << f)) n += popcount(men & (kFileA << f));
  return n;
}

struct SideView {
  Bitboard men, kings, own, enemy;
  int ownMen, ownKings, oppMen, oppKings;
};

// Steps 3 to 10 for one side: everything but material and the king hunt.
int positionalTerms(const SideView& v, Color c, Bitboard occ) {
  const EvalWeights& w = g_weights;
  const Bitboard empty = ~occ;
  const bool white = c == White;
  int t = 0;

  const std::int32_t* manPst = g_pst[white ? 0 : 1];
  for (Bitboard b = v.men; b; b &= b - 1) t += manPst[lsb(b)];
  for (Bitboard b = v.kings; b; b &= b - 1) t += g_pst[2][lsb(b)];

  if (w.manMobility) {
    const Bitboard forward = white ? v.men >> 8 : v.men << 8;
    const Bitboard east = (v.men << 1) & ~kFileA;
    const Bitboard west = (v.men >> 1) & ~kFileH;
    t += w.manMobility * (popcount(forward & empty) + popcount(east & empty) + popcount(west & empty));
  }

  if (v.kings) {
    int rays = 0;
    for (Bitboard b = v.kings; b; b &= b - 1) rays += kingRaySquares(lsb(b), occ);
    t += w.kingMobility * rays;
    // The trapped penalty applies only when all the side's kings together reach no empty square,
    // and then scales with their count.
    if (rays == 0) t -= w.trappedKing * v.ownKings;
  }

  // A man counts as supported when any own man or king stands on one of its eight neighbours;
  // every other man pays manIsolated.
  const int supported = popcount(v.men & neighbours(v.own));
  t += w.manSupported * supported - w.manIsolated * (v.ownMen - supported);

  if (w.passedPerRow) {
    for (Bitboard b = v.men; b; b &= b - 1) {
      const int s = lsb(b);
      // The man earns passedPerRow per row gained from its own back row when M[...][s] shares no
      // square with the enemy pieces.
      if (!(M[white ? 0 : 1][s] & v.enemy))
        t += w.passedPerRow * (white ? 7 - rowOf(s) : rowOf(s));
    }
  }

  // Square directly ahead occupied, seen from the man's square.
  const Bitboard aheadBusy = white ? occ << 8 : occ >> 8;
  const int promoFree[3] = {w.promo1Free, w.promo2Free, w.promo3Free};
  const int promoBlocked[3] = {w.promo1Blocked, w.promo2Blocked, w.promo3Blocked};
  for (int k = 0; k < 3; ++k) {
    // k = 0 is the row next to promotion (row 1 for white, row 6 for black); a white man there
    // with the square ahead empty adds promo1Free = 326 by default.
    const Bitboard onRow = v.men & kRow(white ? 1 + k : 6 - k);
    t += promoFree[k] * popcount(onRow & ~aheadBusy) + promoBlocked[k] * popcount(onRow & aheadBusy);
  }

  t += w.backRowMan * popcount(v.men & kRow(white ? 7 : 0));

  if (w.isolatedFile) t -= w.isolatedFile * menOnIsolatedFiles(v.men);

  if (w.walledMan) {
    int walled = 0;
    const Bitboard candidates = v.men & ~kRow(white ? 0 : 7);
    for (Bitboard b = candidates; b; b &= b - 1) {
      const int s = lsb(b);
      const Bitboard wall = white ? M[2][s] | M[4][s] : M[3][s] | M[5][s];
      // A man counts as walled when every square of its two M entries holds an enemy piece, which
      // also holds when their union is empty.
      if (!(wall & ~v.enemy)) ++walled;
    }
    t -= w.walledMan * walled;
  }
  return t;
}

int nearestDistance(int s, Bitboard targets) {
  int best = 64;
  for (Bitboard b = targets; b; b &= b - 1) {
    const int t = lsb(b);
    const int d = std::abs(rowOf(s) - rowOf(t)) + std::abs(fileOf(s) - fileOf(t));
    best = std::min(best, d);
  }
  return best;
}

std::uint64_t splitmixFinal(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

constexpr int kNoAdvanceScaleFrom = 5;
constexpr int kNoAdvanceScaleFloorAt = 32;
constexpr int kNoAdvanceDrawAfter = 31;

// Per mille kept of the score after n plies without capture or man advance.
int noAdvanceFactor(int n) {
  // Falls linearly from 1000 at n = 4: n = 5 keeps 250 + 27 * 750 / 28 = 973, n = 31 keeps 276,
  // and 32 or more keep 250.
  if (n >= kNoAdvanceScaleFloorAt) return 250;
  return 250 + (kNoAdvanceScaleFloorAt - n) * 750 / 28;
}

int g_noiseCp = 0;
std::uint64_t g_noiseSeed = 0;

}  // namespace

// Constant-initialised, so they hold the defaults before any other file's static
// initialisation can ask for an evaluation.
EvalWeights g_weights = kDefaultWeights;
PieceSquareTables g_pst = pstFrom(kDefaultWeights);

EvalWeights defaultWeights() { return kDefaultWeights; }

int evaluateHandcrafted(const Position& pos, const EvalParams&) {
  const EvalWeights& w = g_weights;
  const Bitboard occ = pos.occupied();
  const int wm = popcount(pos.bb[WhiteMan]);
  const int wk = popcount(pos.bb[WhiteKing]);
  const int bm = popcount(pos.bb[BlackMan]);
  const int bk = popcount(pos.bb[BlackKing]);
  const int allPieces = wm + wk + bm + bk;
  const int men = wm + bm;

  const int kv = w.kingValueBare + (w.kingValueFull - w.kingValueBare) * std::min(men, 16) / 16;
  const int whiteMaterial = kManValue * wm + kingAmount(wk, wm, bm, bk, kv);
  const int blackMaterial = kManValue * bm + kingAmount(bk, bm, wm, wk, kv);

  const Bitboard whites = pos.bb[WhiteMan] | pos.bb[WhiteKing];
  const Bitboard blacks = pos.bb[BlackMan] | pos.bb[BlackKing];
  const SideView whiteView{pos.bb[WhiteMan], pos.bb[WhiteKing], whites, blacks, wm, wk, bm, bk};
  const SideView blackView{pos.bb[BlackMan], pos.bb[BlackKing], blacks, whites, bm, bk, wm, wk};

  int d = whiteMaterial + positionalTerms(whiteView, White, occ) -
          (blackMaterial + positionalTerms(blackView, Black, occ));

  const int diff = whiteMaterial - blackMaterial;
  // The hunt bonus applies only with at most 8 pieces on the board and a material edge of at least
  // one man.
  if (allPieces <= kHuntMaxPieces && std::abs(diff) >= kManValue) {
    const bool whiteStronger = diff >= 1;
    const Bitboard hunters = whiteStronger ? pos.bb[WhiteKing] : pos.bb[BlackKing];
    const Bitboard prey = whiteStronger ? blacks : whites;
    if (prey && hunters) {
      int sum = 0;
      for (Bitboard b = hunters; b; b &= b - 1) sum += kHuntReach - nearestDistance(lsb(b), prey);
      // Example: one king 4 steps from the nearest prey gives (14 - 4) * 4 = 40; two kings 3 steps
      // away give 88, capped at 80.
      const int bonus = std::min(std::max(sum, 0) * 4, kHuntBonusCap);
      d += whiteStronger ? bonus : -bonus;
    }
  }

  // Either way the side to move gets the tempo; black's result is tempo - d, clamped before
  // negation.
  if (pos.side == White) return std::clamp(d + w.tempo, -kHandcraftedClamp, kHandcraftedClamp);
  return -std::clamp(d - w.tempo, -kHandcraftedClamp, kHandcraftedClamp);
}

int evaluate(const Position& pos, const EvalParams& params, int ply) {
  int v;
  if (nnue::enabled()) {
    v = nnue::evaluateAt(pos, ply);
    const int b = nnue::blendPercent();
    // A blend of 100 or more leaves the network score alone; 75 gives (75 * network + 25 *
    // handcrafted) / 100.
    if (b <= 99) v = (v * b + evaluateHandcrafted(pos, params) * (100 - b)) / 100;
  } else {
    v = evaluateHandcrafted(pos, params);
  }

  // The product is taken in 64 bits so the score times the per mille factor stays in range before
  // the division.
  if (params.noAdvanceDraw && pos.noAdvance >= kNoAdvanceScaleFrom)
    v = static_cast<int>(static_cast<std::int64_t>(v) * noAdvanceFactor(pos.noAdvance) / 1000);

  const int n = g_noiseCp;
  if (n >= 1) {
    const std::uint64_t x = splitmixFinal(pos.hash ^ g_noiseSeed);
    // x % (2n + 1) - n lies in -n..n; with n = 10 it is one of 21 values, fixed for a given hash
    // and seed.
    v += static_cast<int>(x % static_cast<std::uint64_t>(2 * n + 1)) - n;
  }
  return v;
}

bool terminalScore(const Position& pos, int ply, int& score, int drawScore, bool noAdvanceRule) {
  const bool whiteGone = (pos.bb[WhiteMan] | pos.bb[WhiteKing]) == 0;
  const bool blackGone = (pos.bb[BlackMan] | pos.bb[BlackKing]) == 0;
  if (whiteGone) {
    // The side with no pieces has lost; a win at a lower ply scores higher, and a loss at a higher
    // ply scores less badly.
    score = pos.side == White ? ply - kMateScore : kMateScore - ply;
    return true;
  }
  if (blackGone) {
    score = pos.side == Black ? ply - kMateScore : kMateScore - ply;
    return true;
  }
  // The no-advance draw is given only past 31 plies and only when the side to move has some move.
  if (noAdvanceRule && pos.noAdvance > kNoAdvanceDrawAfter && (hasAnyCapture(pos) || hasAnyQuiet(pos))) {
    score = drawScore;
    return true;
  }
  const int whites = popcount(pos.bb[WhiteMan] | pos.bb[WhiteKing]);
  const int blacks = popcount(pos.bb[BlackMan] | pos.bb[BlackKing]);
  if (whites == 1 && blacks == 1) {
    Position copy = pos;
    MoveList list;
    generateLegalMoves(copy, list);
    // With no legal move, or with a capture to make, the position is not declared drawn here.
    if (list.count == 0) return false;
    // Captures are compulsory, so either every move captures or none does.
    if (list.moves[0].capCount > 0) return false;
    score = drawScore;
    return true;
  }
  return false;
}

void setEvalNoise(int cp) { g_noiseCp = std::clamp(cp, 0, kMaxEvalNoise); }
void setEvalNoiseSeed(std::uint64_t seed) { g_noiseSeed = seed; }
int evalNoise() { return g_noiseCp; }
std::uint64_t evalNoiseSeed() { return g_noiseSeed; }

}  // namespace pelgo
