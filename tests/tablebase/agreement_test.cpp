// The generator's files against the probes and against a plain search to the end of
// the game. The files are solved and written at run time: every file of two and three
// pieces and the four-king file 4-2200-0-0 with the files it depends on.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "board/movegen.h"
#include "solver.h"
#include "tablebase/orvant_tablebase.h"
#include "tablebase/tb_format.h"
#include "tb_test_util.h"
#include "tb_writer.h"

namespace pelgo {
namespace {

using tbtest::TempDir;

// Win or loss within a number of plies by plain minimax with a transposition memo; it
// knows nothing of files, ordinals or retrograde analysis.
class PlainSearch {
 public:
  // 1 plus the plies to the end of the game when it ends within maxPlies with best
  // play, else -1.
  int distance(const Position& p, int maxPlies) {
    for (int d = 0; d <= maxPlies; ++d)
      if (d % 2 == 0 ? lost(p, d) : won(p, d)) return d + 1;
    return -1;
  }

 private:
  struct Key {
    Bitboard bb[4];
    int side;
    int depth;
    bool operator==(const Key& o) const { return std::memcmp(this, &o, sizeof(Key)) == 0; }
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      std::uint64_t h = 0x9e3779b97f4a7c15ull * (k.depth * 2 + k.side + 1);
      for (Bitboard b : k.bb) h = (h ^ b) * 0xbf58476d1ce4e5b9ull;
      return static_cast<std::size_t>(h ^ (h >> 31));
    }
  };

  // The side to move has lost within d plies (d even: its d / 2 moves cannot help).
  bool lost(const Position& p, int d) { return remember(p, d, [&] {
      Position work = p;
      MoveList moves;
      generateLegalMoves(work, moves);
      if (moves.count == 0) return true;
      if (d == 0) return false;
      for (int i = 0; i < moves.count; ++i) {
        Position c = p;
        c.make(moves.moves[i]);
        if (!won(c, d - 1)) return false;
      }
      return true;
    });
  }

  bool won(const Position& p, int d) {
    if (d < 1) return false;
    return remember(p, d, [&] {
      Position work = p;
      MoveList moves;
      generateLegalMoves(work, moves);
      for (int i = 0; i < moves.count; ++i) {
        Position c = p;
        c.make(moves.moves[i]);
        if (lost(c, d - 1)) return true;
      }
      return false;
    });
  }

  template <typename Fn>
  bool remember(const Position& p, int d, Fn fn) {
    Key k{{p.bb[0], p.bb[1], p.bb[2], p.bb[3]}, p.side, d};
    auto it = memo_.find(k);
    if (it != memo_.end()) return it->second;
    const bool v = fn();
    memo_[k] = v;
    return v;
  }

  std::unordered_map<Key, bool, KeyHash> memo_;
};

int resultOf(int value) { return value == 0 ? 0 : (value & 1) ? -1 : 1; }

TEST(TablebaseAgreement, ProbesAgreeWithGeneratorAndPlainSearch) {
  tbgen::Solver solver(2);
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(solver.solveAll(n));
  const tb::FileId fourKings = tbtest::fileOf("4-2200-0-0");
  ASSERT_TRUE(solver.solve(fourKings));

  TempDir dir;
  std::vector<tb::FileId> files;
  for (const auto& f : solver.solvedFiles()) {
    if (f.pieces() < 2) continue;
    files.push_back(f);
    ASSERT_TRUE(tbgen::writeBytes(dir.file(tb::fileKeyText(f)),
                                  tbgen::buildTablebaseFile(*solver.values(f), false)));
  }

  // Every value of the small files follows from its moves.
  for (const auto& f : files) {
    if (f.pieces() <= 3) {
      EXPECT_EQ(solver.verify(f), 0u) << tb::fileKeyText(f);
    }
  }

  std::mt19937_64 rng(99);
  PlainSearch search;
  int rawHits = 0, resolvedHits = 0, probes = 0, searched = 0, decided = 0, storedThrees = 0;
  for (const auto& f : files) {
    const std::uint64_t size = tb::fileSize(f);
    const int samples = f == fourKings ? 300 : 12;
    for (int s = 0; s < samples; ++s) {
      Position p;
      const std::uint64_t o = rng() % size;
      if (!tb::unmapPosition(f, o, p)) continue;
      const int v = (*solver.values(f))[o];
      for (const Position& q : {p, tbtest::mirrored(p)}) {
        const std::string where = q.toFen();
        ++probes;
        // Raw: exactly the solved value; the no-entry mark 3 is also a loss in two
        // plies, which the format cannot hold.
        TablebaseHit raw;
        const bool rawFound = probeOrvantTablebaseRaw(dir.str(), q, raw);
        ASSERT_EQ(rawFound, v != tb::kNoEntry) << where;
        if (rawFound) {
          ++rawHits;
          EXPECT_EQ(raw.value, v) << where;
          EXPECT_EQ(raw.result, resultOf(v)) << where;
          EXPECT_TRUE(raw.hasDistance);
          EXPECT_EQ(raw.pieces, f.pieces());
          EXPECT_EQ(raw.ordinal, o);
          EXPECT_EQ(raw.file, tb::fileKeyText(f));
        }

        // Resolved: the same outcome, and the same distance whenever it claims one.
        TablebaseHit hit;
        const bool found = probeOrvantTablebase(dir.str(), q, hit);
        // A stored 3 in a quiet position is a loss in two plies, settled by its moves.
        if (v == tb::kNoEntry && !hasAnyCapture(q)) {
          ++storedThrees;
          EXPECT_TRUE(found && hit.result < 0 && hit.hasDistance) << where;
        }
        if (found) {
          ++resolvedHits;
          EXPECT_EQ(hit.result, resultOf(v)) << where << " value " << v;
          // Without an exact distance a win carries 0 or the quickest win it saw, which
          // with every capture answered is the true distance.
          if (hit.hasDistance) {
            EXPECT_EQ(hit.value, v) << where;
          } else if (hit.result > 0) {
            EXPECT_TRUE(hit.value == 0 || hit.value == v) << where << " value " << v;
          } else if (hit.result == 0) {
            EXPECT_EQ(hit.value, 0) << where;
          }
        } else if (hasAnyCapture(q)) {
          // A capture position misses only when one of its captures does.
          bool childMissed = false;
          Position work = q;
          MoveList moves;
          generateLegalMoves(work, moves);
          for (int i = 0; i < moves.count && !childMissed; ++i) {
            Position c = q;
            c.make(moves.moves[i]);
            TablebaseHit h;
            childMissed = !probeOrvantTablebase(dir.str(), c, h);
          }
          EXPECT_TRUE(childMissed) << where;
        } else {
          EXPECT_EQ(v, tb::kNoEntry) << where;
        }

        // Plain search, deep enough to be cheap.
        if (s % 3 == 0) {
          const int depth = f.pieces() <= 3 ? 9 : 3;
          const int d = search.distance(q, depth);
          ++searched;
          if (d > 0) {
            ++decided;
            EXPECT_EQ(v, d) << where;
          } else {
            EXPECT_TRUE(v == 0 || v > depth + 1) << where << " value " << v;
          }
        }
      }
    }
  }
  // Most positions are answered and the search settles a fair share of them.
  EXPECT_GT(rawHits, probes * 8 / 10);
  EXPECT_GT(resolvedHits, probes * 8 / 10);
  EXPECT_GT(decided, searched / 4);
  RecordProperty("probes", probes);
  RecordProperty("storedThrees", storedThrees);
  RecordProperty("searched", searched);
}

}  // namespace
}  // namespace pelgo
