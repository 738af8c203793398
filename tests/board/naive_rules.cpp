/*
 * A reference generator for Turkish draughts on a 64-entry array, where square s is on row s/8
 * counted from rank 8 and column s%8 counted from file a. Captures come from a depth-first search
 * per piece: each enemy piece is lifted off while it is jumped and put back on return, and a path
 * is recorded when it cannot go on. All men are searched before any king. Only the longest
 * sequences are kept, and repeats with the same from, to and set of captured squares are dropped.
 * When there is no capture, the quiet moves are the legal moves; apply, perft and text build on
 * these lists.
 */
#include "naive_rules.h"

#include <algorithm>

namespace pelgo::naive {

namespace {

// Row/column steps: toward rank 8, toward rank 1, toward file h, toward file a.
constexpr int kRowStep[4] = {-1, 1, 0, 0};
constexpr int kColStep[4] = {0, 0, 1, -1};
// Gives each direction's opposite, so a king never jumps back the way it came.
constexpr int kReverse[4] = {1, 0, 3, 2};
// At 16 captures a path stops growing and is recorded as it stands.
constexpr int kMaxTaken = 16;

bool onBoard(int row, int col) { return row >= 0 && row < 8 && col >= 0 && col < 8; }
bool isWhitePiece(int k) { return k == WhiteMan || k == WhiteKing; }
bool isBlackPiece(int k) { return k == BlackMan || k == BlackKing; }
bool belongsTo(int k, int side) { return side == White ? isWhitePiece(k) : isBlackPiece(k); }
// Row 0 is rank 8, so White promotes on row 0 and Black on row 7.
bool promotionSquare(int s, int side) { return side == White ? s / 8 == 0 : s / 8 == 7; }

// The state of one piece's search; caps and kinds form a stack for the current path, pushed before
// each recursive jump and popped after it.
struct Search {
  Board board;  // the mover is off the board and captured pieces vanish as they are jumped
  int side;
  int from;
  std::vector<int> caps;
  std::vector<int> kinds;
  std::vector<RefMove> found;

  // Promotion depends only on the final square, so a man that passes over its last row during a
  // sequence carries on as a man.
  void finish(int at, bool king) {
    RefMove m;
    m.from = from;
    m.to = at;
    m.caps = caps;
    m.kinds = kinds;
    m.isKing = king;
    m.promote = !king && promotionSquare(at, side);
    found.push_back(m);
  }

  // A man jumps an adjacent enemy piece onto the empty square just beyond it. The piece it jumps
  // stays off the board for the rest of that path, so it cannot be taken twice.
  void man(int at) {
    // Forward (toward the opponent), then toward file h, then toward file a.
    const int dirs[3] = {side == White ? 0 : 1, 2, 3};
    bool more = false;
    for (int d : dirs) {
      const int r1 = at / 8 + kRowStep[d], c1 = at % 8 + kColStep[d];
      const int r2 = r1 + kRowStep[d], c2 = c1 + kColStep[d];
      // Skipping at the limit leaves more false, so the path ends and is recorded at 16.
      if (!onBoard(r2, c2) || caps.size() >= kMaxTaken) continue;
      const int over = r1 * 8 + c1, land = r2 * 8 + c2;
      const int victim = board.sq[over];
      if (victim == Empty || belongsTo(victim, side) || board.sq[land] != Empty) continue;
      board.sq[over] = Empty;
      caps.push_back(over);
      kinds.push_back(victim);
      man(land);
      caps.pop_back();
      kinds.pop_back();
      board.sq[over] = victim;
      more = true;
    }
    if (!more && !caps.empty()) finish(at, false);
  }

  // A king slides over empty squares to the first piece in a line. If that piece is an enemy,
  // every empty square beyond it up to the next piece or the edge is a landing square. If two
  // pieces stand in a row, there are no landing squares.
  void king(int at, int cameFrom) {
    bool more = false;
    for (int d = 0; d < 4; ++d) {
      if (cameFrom >= 0 && d == kReverse[cameFrom]) continue;
      int r = at / 8 + kRowStep[d], c = at % 8 + kColStep[d];
      while (onBoard(r, c) && board.sq[r * 8 + c] == Empty) r += kRowStep[d], c += kColStep[d];
      if (!onBoard(r, c)) continue;
      const int over = r * 8 + c;
      const int victim = board.sq[over];
      if (belongsTo(victim, side)) continue;
      std::vector<int> lands;
      for (r += kRowStep[d], c += kColStep[d]; onBoard(r, c) && board.sq[r * 8 + c] == Empty;
           r += kRowStep[d], c += kColStep[d])
        lands.push_back(r * 8 + c);
      // Ascending square order gives farthest-first landings toward rank 8 and file a, and
      // nearest-first landings toward rank 1 and file h.
      std::sort(lands.begin(), lands.end());
      // The victim stays off the board across every landing square and is restored only after all
      // of them are tried.
      board.sq[over] = Empty;
      for (int land : lands) {
        if (caps.size() >= kMaxTaken) break;
        caps.push_back(over);
        kinds.push_back(victim);
        king(land, d);
        caps.pop_back();
        kinds.pop_back();
        more = true;
      }
      board.sq[over] = victim;
    }
    if (!more && !caps.empty()) finish(at, true);
  }
};

std::vector<int> sortedCopy(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Pieces are searched in ascending square order within each pass, and each search gets its own
// copy of the board. After that, only sequences of the greatest length survive, and the first of
// any group with equal from, to and sorted capture set is kept.
std::vector<RefMove> captures(const Board& b) {
  std::vector<RefMove> all;
  const int man = b.side == White ? WhiteMan : BlackMan;
  const int king = b.side == White ? WhiteKing : BlackKing;
  for (int pass = 0; pass < 2; ++pass)  // every man before any king
    for (int s = 0; s < 64; ++s) {
      if (b.sq[s] != (pass == 0 ? man : king)) continue;
      Search search{b, b.side, s, {}, {}, {}};
      search.board.sq[s] = Empty;
      if (pass == 0)
        search.man(s);
      else
        search.king(s, -1);
      all.insert(all.end(), search.found.begin(), search.found.end());
    }

  std::size_t most = 0;
  for (const RefMove& m : all) most = std::max(most, m.caps.size());
  std::vector<RefMove> best;
  for (const RefMove& m : all) {
    if (m.caps.size() != most) continue;
    bool seen = false;
    for (const RefMove& o : best)
      seen = seen || (o.from == m.from && o.to == m.to && sortedCopy(o.caps) == sortedCopy(m.caps));
    if (!seen) best.push_back(m);
  }
  return best;
}

}  // namespace

Board fromPosition(const Position& pos) {
  Board b;
  for (int s = 0; s < 64; ++s) b.sq[s] = pos.at(static_cast<Square>(s));
  b.side = pos.side;
  return b;
}

// Targets are scanned in ascending order, and each man's from square is found by stepping back
// from the target. A man on its last row has no forward square, so only its sideways steps appear.
std::vector<RefMove> quietMoves(const Board& b) {
  std::vector<RefMove> out;
  const int man = b.side == White ? WhiteMan : BlackMan;
  const int king = b.side == White ? WhiteKing : BlackKing;
  const int forward = b.side == White ? 0 : 1;
  // Men: the forward steps, then the steps toward file h, then toward file a, each
  // group by ascending target square.
  for (int d : {forward, 2, 3})
    for (int to = 0; to < 64; ++to) {
      const int r = to / 8 - kRowStep[d], c = to % 8 - kColStep[d];
      if (!onBoard(r, c) || b.sq[r * 8 + c] != man || b.sq[to] != Empty) continue;
      RefMove m;
      m.from = r * 8 + c;
      m.to = to;
      m.promote = promotionSquare(to, b.side);
      out.push_back(m);
    }
  for (int s = 0; s < 64; ++s) {
    if (b.sq[s] != king) continue;
    for (int d = 0; d < 4; ++d) {
      std::vector<int> targets;
      for (int r = s / 8 + kRowStep[d], c = s % 8 + kColStep[d]; onBoard(r, c) && b.sq[r * 8 + c] == Empty;
           r += kRowStep[d], c += kColStep[d])
        targets.push_back(r * 8 + c);
      std::sort(targets.begin(), targets.end());
      for (int to : targets) {
        RefMove m;
        m.from = s;
        m.to = to;
        m.isKing = true;
        out.push_back(m);
      }
    }
  }
  return out;
}

std::vector<RefMove> legalMoves(const Board& b) {
  std::vector<RefMove> caps = captures(b);
  return caps.empty() ? quietMoves(b) : caps;
}

// A promoting man is replaced by a king of its side; the side to move flips between 0 and 1.
Board apply(const Board& b, const RefMove& m) {
  Board n = b;
  const int mover = n.sq[m.from];
  n.sq[m.from] = Empty;
  for (int s : m.caps) n.sq[s] = Empty;
  const int kingKind = b.side == White ? WhiteKing : BlackKing;
  n.sq[m.to] = m.promote ? kingKind : mover;
  n.side = b.side ^ 1;
  return n;
}

// At depth 1 the moves are counted without being applied.
std::uint64_t perft(const Board& b, int depth) {
  if (depth == 0) return 1;
  const std::vector<RefMove> moves = legalMoves(b);
  if (depth == 1) return moves.size();
  std::uint64_t n = 0;
  for (const RefMove& m : moves) n += perft(apply(b, m), depth - 1);
  return n;
}

// For example, a quiet step gives "a3-a4" and a double capture gives "e2xe6@e3,e5".
std::string text(const RefMove& m) {
  std::string t = squareName(static_cast<Square>(m.from));
  t += m.caps.empty() ? "-" : "x";
  t += squareName(static_cast<Square>(m.to));
  for (std::size_t i = 0; i < m.caps.size(); ++i) {
    t += i == 0 ? "@" : ",";
    t += squareName(static_cast<Square>(m.caps[i]));
  }
  return t;
}

}  // namespace pelgo::naive
