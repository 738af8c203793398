/*
 * Builds distance tables by retrograde analysis, one group at a time. A group is a file and its
 * side-swapped twin, solved together because quiet king moves and sideways man steps lead from one
 * to the other. Every other move leads into a different file, which solve() finishes first by
 * recursing through dependencies(). solveGroup looks those outside children up in tables_ through
 * valueOf, then settles the group level by level, walking quiet moves backward from each newly
 * settled position. Finished values are stored in tables_ under pack(), where later groups, verify
 * and stats read them.
 */
#include "solver.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <thread>

#include "board/movegen.h"
#include "tablebase/tb_format.h"

namespace pelgo::tbgen {

namespace {

// Largest value a table byte holds here; a position scheduled above it never settles and makes
// solveGroup fail.
constexpr int kMaxValue = 255;

// Runs fn(begin, end) over [0, total) split into equal ranges, one per thread.
template <typename Fn>
void parallelFor(int threads, std::uint64_t total, Fn fn) {
  // Jobs of one thread or under 4096 items run inline on the caller.
  if (threads <= 1 || total < 4096) {
    fn(std::uint64_t(0), total);
    return;
  }
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    // Example: total 10000 over 3 threads gives [0,3333), [3333,6666) and [6666,10000); the last
    // end is always total.
    const std::uint64_t begin = total * t / threads, end = total * (t + 1) / threads;
    // The ranges run concurrently, so fn must write only to entries inside its own range or to
    // atomic state.
    pool.emplace_back([=] { fn(begin, end); });
  }
  for (auto& th : pool) th.join();
}

// Only the side to move is checked; a side with no pieces has lost, and valueOf relies on that.
bool sideHasPieces(const Position& pos) {
  return pos.side == White ? (pos.bb[WhiteMan] | pos.bb[WhiteKing]) != 0
                           : (pos.bb[BlackMan] | pos.bb[BlackKing]) != 0;
}

// A quiet move of white in the canonical frame that keeps the position in its group:
// king moves and sideways man steps.
bool staysInGroup(const Move& m) {
  // A capture removes opponent pieces and a forward man step changes the row sum, so both leave
  // the group.
  return m.capCount == 0 && (m.isKing || rowOf(m.to) == rowOf(m.from));
}

// The value a position gets from its children's values.
struct ChildSummary {
  int minLoss = 0;   // smallest odd child value, 0 for none
  int maxWin = 0;    // largest even child value, 0 for none
  bool draw = false;

  // Values follow the table coding: 0 draw, odd a loss and even a win for the side to move in the
  // child.
  void add(int v) {
    if (v == 0)
      draw = true;
    else if (v & 1)
      minLoss = minLoss == 0 ? v : std::min(minLoss, v);
    else
      maxWin = std::max(maxWin, v);
  }
  // Example: children {3, 5, 0, 4} give 4 (win through the quickest lost child), {0, 2} give 0,
  // and {2, 6} give 7 (loss, delayed as long as possible).
  int value() const {
    if (minLoss) return minLoss + 1;
    if (draw) return 0;
    return maxWin + 1;
  }
};

// Steps by direction index: 0 down a row, 1 up a row, 2 right, 3 left on an 8-wide board.
constexpr int kStep[4] = {-8, 8, 1, -1};

// True when the step in direction dir from sq stays on the board, guarding row 0, row 7, file 7
// and file 0.
bool stepOnBoard(int sq, int dir) {
  switch (dir) {
    case 0: return sq >= 8;
    case 1: return sq < 56;
    case 2: return fileOf(sq) < 7;
    default: return fileOf(sq) > 0;
  }
}

}  // namespace

const std::vector<std::uint8_t>* Solver::values(const tb::FileId& file) const {
  // Tables are keyed by pack(), which stays distinct only while each piece count is below 8 and
  // each row sum below 32.
  auto it = tables_.find(pack(file));
  return it == tables_.end() ? nullptr : &it->second;
}

bool Solver::valueOf(const Position& pos, std::uint8_t& value) const {
  // A side to move without pieces has lost, so it gets 1 without any table lookup.
  if (!sideHasPieces(pos)) {
    value = 1;
    return true;
  }
  tb::FileId file;
  std::uint64_t ordinal;
  if (!tb::mapPositionId(pos, file, ordinal)) return false;
  const auto* table = values(file);
  // A null table means the position's file is not solved yet; solveGroup reports that as a missing
  // child.
  if (!table || ordinal >= table->size()) return false;
  value = (*table)[ordinal];
  return true;
}

std::vector<tb::FileId> Solver::filesWithPieces(int pieces) {
  std::vector<tb::FileId> out;
  for (int ka = 0; ka <= pieces; ++ka)
    for (int kb = 0; ka + kb <= pieces; ++kb)
      for (int ma = 0; ma <= tb::kMaxMenPerSide && ka + kb + ma <= pieces; ++ma) {
        const int mb = pieces - ka - kb - ma;
        if (mb > tb::kMaxMenPerSide) continue;
        // The row sum of n men is taken between n and 6n; combinations for which fileSize is 0 are
        // dropped.
        for (int sa = ma; sa <= 6 * ma; ++sa)
          for (int sb = mb; sb <= 6 * mb; ++sb) {
            const tb::FileId f{ka, kb, ma, mb, sa, sb};
            if (tb::fileSize(f) > 0) out.push_back(f);
          }
      }
  return out;
}

std::vector<tb::FileId> Solver::solvedFiles() const {
  std::vector<tb::FileId> out;
  for (int n = 1; n <= tb::kMaxPieces; ++n)
    for (const auto& f : filesWithPieces(n))
      if (solved(f)) out.push_back(f);
  return out;
}

std::vector<tb::FileId> Solver::dependencies(const tb::FileId& file) const {
  std::vector<tb::FileId> deps;
  auto add = [&](const tb::FileId& f) {
    if (tb::fileSize(f) == 0) return;
    if (std::find(deps.begin(), deps.end(), f) == deps.end()) deps.push_back(f);
  };
  // Children are written from the opponent's side, since the opponent is to move after the move,
  // so the A and B fields trade places.
  for (const tb::FileId& m : {file, file.swapped()}) {
    // A forward step of a man below row 6 adds one row; from row 6 it promotes.
    if (m.menA > 0) {
      add(tb::FileId{m.kingsB, m.kingsA, m.menB, m.menA, m.rowSumB, m.rowSumA + 1});
      // A man leaving row 6 becomes a king, so the row sum drops by 6; for example one man at row
      // sum 6 gives no men, row sum 0 and one more king.
      add(tb::FileId{m.kingsB, m.kingsA + 1, m.menB, m.menA - 1, m.rowSumB, m.rowSumA - 6});
    }
    // Captures remove only the opponent's pieces; the capturer may promote.
    const int moverPieces = m.kingsA + m.menA, otherPieces = m.kingsB + m.menB;
    // Captures remove at least one piece, hence fewer pieces than the file; one-piece results
    // leave the side to move with nothing, which valueOf scores directly.
    for (int n = 2; n < file.pieces(); ++n)
      for (const auto& y : filesWithPieces(n)) {
        // The mover keeps every piece, while the opponent loses at least one and can only lose
        // kings, men and row sum.
        if (y.kingsB + y.menB != moverPieces || y.kingsA + y.menA >= otherPieces) continue;
        if (y.kingsA > m.kingsB || y.menA > m.menB || y.rowSumA > m.rowSumB) continue;
        if (y.kingsB < m.kingsA || y.kingsB > m.kingsA + 1) continue;
        add(y);
      }
  }
  return deps;
}

bool Solver::solve(const tb::FileId& file) {
  if (solved(file)) return true;
  for (const auto& dep : dependencies(file))
    if (dep != file && dep != file.swapped() && !solve(dep)) return false;
  return solveGroup(file);
}

bool Solver::solveAll(int pieces) {
  for (const auto& f : filesWithPieces(pieces))
    if (!solve(f)) return false;
  return true;
}

bool Solver::solveGroup(const tb::FileId& file) {
  tb::FileId files[2] = {file, file.swapped()};
  // A file equal to its own swap forms a one-file group.
  const int fileCount = files[1] == files[0] ? 1 : 2;
  const std::uint64_t size0 = tb::fileSize(files[0]);
  const std::uint64_t total = size0 + (fileCount == 2 ? tb::fileSize(files[1]) : 0);

  // Maps a position into the combined index: file 0 first, then file 1 offset by size0; false for
  // positions outside the group.
  auto groupIndex = [&](const Position& pos, std::uint64_t& g) {
    tb::FileId f;
    std::uint64_t ordinal;
    if (!tb::mapPositionId(pos, f, ordinal)) return false;
    if (f == files[0]) {
      g = ordinal;
      return true;
    }
    if (fileCount == 2 && f == files[1]) {
      g = size0 + ordinal;
      return true;
    }
    return false;
  };
  auto positionAt = [&](std::uint64_t g, Position& pos) {
    return g < size0 ? tb::unmapPosition(files[0], g, pos) : tb::unmapPosition(files[1], g - size0, pos);
  };

  // sched: the level at which a position is settled (0: not yet known); pending: moves
  // into the group whose value is not yet a win for the opponent; worstWin: the largest
  // child value seen among the opponent's wins.
  std::vector<std::uint16_t> sched(total, 0);
  std::vector<std::uint8_t> pending(total, 0), worstWin(total, 0), draw(total, 0), value(total, 0);
  std::vector<std::uint8_t> hole(total, 0);  // ordinals without a position
  bool overflow = false;
  std::atomic<bool> broken{false};

  parallelFor(threads_, total, [&](std::uint64_t begin, std::uint64_t end) {
    MoveList moves;
    for (std::uint64_t g = begin; g < end; ++g) {
      Position pos;
      // Ordinals without a position are marked and later stored as kNoEntry.
      if (!positionAt(g, pos)) {
        hole[g] = 1;
        continue;
      }
      generateLegalMoves(pos, moves);
      if (moves.count == 0) {
        // Having no legal move loses, so this position is scheduled at level 1.
        sched[g] = 1;
        continue;
      }
      ChildSummary outside;
      int inside = 0;
      for (int i = 0; i < moves.count; ++i) {
        // In-group children have no value yet; they are only counted and resolved by the backward
        // pass.
        if (staysInGroup(moves.moves[i])) {
          ++inside;
          continue;
        }
        Position child = pos;
        child.make(moves.moves[i]);
        std::uint8_t v;
        if (!valueOf(child, v)) {
          // The exchange lets only the first failing thread print; returning abandons the rest of
          // this thread's range.
          if (!broken.exchange(true))
            std::fprintf(stderr, "tbgen: no value for %s after %s in %s\n", child.toFen().c_str(),
                         moveToString(moves.moves[i]).c_str(), pos.toFen().c_str());
          return;
        }
        outside.add(v);
      }
      pending[g] = static_cast<std::uint8_t>(inside);
      worstWin[g] = static_cast<std::uint8_t>(outside.maxWin);
      draw[g] = outside.draw;
      // One losing child already makes a win. Otherwise, with no in-group moves and no draw, every
      // child is a win for the opponent, so this is a loss.
      if (outside.minLoss)
        sched[g] = static_cast<std::uint16_t>(outside.minLoss + 1);
      else if (inside == 0 && !outside.draw)
        sched[g] = static_cast<std::uint16_t>(outside.maxWin + 1);
    }
  });
  if (broken) {
    std::fprintf(stderr, "tbgen: a child of %s is not solved\n", tb::fileKeyText(file).c_str());
    return false;
  }

  // Settle positions level by level: a position lost at level v makes every predecessor
  // in the group a win at v + 1 at the latest; a position won at v takes one of the
  // predecessor's remaining moves away.
  std::vector<std::uint64_t> settled, preds;
  for (int level = 1; level <= kMaxValue; ++level) {
    settled.clear();
    for (std::uint64_t g = 0; g < total; ++g)
      if (sched[g] == level && value[g] == 0) settled.push_back(g);
    bool later = false;
    // Levels can be skipped, so the loop goes on through empty levels while any position is
    // scheduled later.
    for (std::uint64_t g = 0; g < total && !later; ++g) later = sched[g] > level && value[g] == 0;
    if (settled.empty() && !later) break;
    // Values are set before the walk, so predecessors settled at this same level are skipped
    // below.
    for (std::uint64_t g : settled) value[g] = static_cast<std::uint8_t>(level);

    for (std::uint64_t g : settled) {
      Position pos;
      positionAt(g, pos);
      // Predecessors: black (the side that just moved) takes back a king move or a
      // sideways man step; black must have had no capture.
      preds.clear();
      const Bitboard occ = pos.occupied();
      for (Bitboard k = pos.bb[BlackKing]; k; k &= k - 1) {
        const int to = std::countr_zero(k);
        for (int dir = 0; dir < 4; ++dir)
          for (int from = to; stepOnBoard(from, dir) && !(occ & bit(from + kStep[dir]));) {
            from += kStep[dir];
            Position prev = pos;
            prev.bb[BlackKing] ^= bit(to) | bit(from);
            prev.side = Black;
            std::uint64_t pg;
            // Capture is compulsory, so a quiet move could not have been played from a position
            // where black had a capture.
            if (!hasAnyCapture(prev) && groupIndex(prev, pg)) preds.push_back(pg);
          }
      }
      for (Bitboard m = pos.bb[BlackMan]; m; m &= m - 1) {
        const int to = std::countr_zero(m);
        for (int dir = 2; dir < 4; ++dir) {
          // Only sideways man steps are undone; forward steps change the row sum and leave the
          // group.
          if (!stepOnBoard(to, dir) || (occ & bit(to + kStep[dir]))) continue;
          Position prev = pos;
          prev.bb[BlackMan] ^= bit(to) | bit(to + kStep[dir]);
          prev.side = Black;
          std::uint64_t pg;
          if (!hasAnyCapture(prev) && groupIndex(prev, pg)) preds.push_back(pg);
        }
      }
      for (std::uint64_t q : preds) {
        if (value[q] != 0) continue;
        if (level & 1) {
          // Odd level: the predecessor has a move into a lost position, so it wins at level + 1
          // unless a smaller value is already scheduled.
          if (sched[q] == 0 || sched[q] > level + 1) sched[q] = static_cast<std::uint16_t>(level + 1);
        } else {
          // Even level: one of the predecessor's in-group moves turns out to be a win for the
          // opponent. Once all of them are and no outside move wins or draws, it loses one ply
          // after its slowest loss.
          --pending[q];
          worstWin[q] = static_cast<std::uint8_t>(std::max<int>(worstWin[q], level));
          if (pending[q] == 0 && sched[q] == 0 && !draw[q]) {
            sched[q] = static_cast<std::uint16_t>(worstWin[q] + 1);
            if (sched[q] > kMaxValue) overflow = true;
          }
        }
      }
    }
  }
  for (std::uint64_t g = 0; g < total; ++g) {
    // A position scheduled past kMaxValue never settles; positions never scheduled keep 0 as
    // draws.
    if (value[g] == 0 && sched[g] != 0) overflow = true;
    if (hole[g]) value[g] = tb::kNoEntry;
  }
  if (overflow) {
    std::fprintf(stderr, "tbgen: %s has a distance beyond 254 plies\n", tb::fileKeyText(file).c_str());
    return false;
  }

  // The combined index is split back into the two files' tables.
  tables_[pack(files[0])].assign(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(size0));
  if (fileCount == 2)
    tables_[pack(files[1])].assign(value.begin() + static_cast<std::ptrdiff_t>(size0), value.end());
  return true;
}

std::uint64_t Solver::verify(const tb::FileId& file) const {
  const auto* table = values(file);
  // An unsolved file counts every ordinal as wrong.
  if (!table) return tb::fileSize(file);
  std::uint64_t bad = 0;
  MoveList moves;
  for (std::uint64_t o = 0; o < table->size(); ++o) {
    Position pos;
    if (!tb::unmapPosition(file, o, pos)) {
      if ((*table)[o] != tb::kNoEntry) ++bad;
      continue;
    }
    generateLegalMoves(pos, moves);
    // The value is recomputed from all moves, including in-group ones, through the stored tables.
    int expected = 1;
    if (moves.count) {
      ChildSummary children;
      bool known = true;
      for (int i = 0; i < moves.count && known; ++i) {
        Position child = pos;
        child.make(moves.moves[i]);
        std::uint8_t v = 0;
        known = valueOf(child, v);
        // Adding a value after a failed lookup is harmless, because the loop ends and the position
        // is counted as bad.
        children.add(v);
      }
      if (!known) {
        ++bad;
        continue;
      }
      expected = children.value();
    }
    if ((*table)[o] != expected) ++bad;
  }
  return bad;
}

SolveStats Solver::stats(const tb::FileId& file) const {
  SolveStats s;
  const auto* table = values(file);
  if (!table) return s;
  for (std::uint64_t o = 0; o < table->size(); ++o) {
    Position pos;
    // Ordinals without a position are left out of every count.
    if (!tb::unmapPosition(file, o, pos)) continue;
    const std::uint8_t v = (*table)[o];
    ++s.positions;
    if (v == 0)
      ++s.draws;
    else if (v & 1)
      ++s.losses;
    else
      ++s.wins;
    s.longest = std::max<int>(s.longest, v);
  }
  return s;
}

}  // namespace pelgo::tbgen
