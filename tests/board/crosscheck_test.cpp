// The engine's generator against the naive one on many random positions: exact move
// lists (order and every field), the capture and quiet tests, perft counts, and the
// bookkeeping of make/unmake, position text and hashing at every node visited.
#include <gtest/gtest.h>

#include <random>

#include "board_fixtures.h"
#include "naive_rules.h"

namespace pelgo {
namespace {

using testing::samePosition;
using testing::texts;

std::string refTexts(const std::vector<naive::RefMove>& moves) {
  std::string out;
  for (const naive::RefMove& m : moves) out += naive::text(m) + " ";
  return out;
}

bool sameFields(const Move& m, const naive::RefMove& r) {
  if (m.from != r.from || m.to != r.to || m.capCount != r.caps.size()) return false;
  if (bool(m.promote) != r.promote || bool(m.isKing) != r.isKing) return false;
  for (std::size_t i = 0; i < r.caps.size(); ++i)
    if (m.capSq[i] != r.caps[i] || m.capKind[i] != r.kinds[i]) return false;
  return true;
}

bool sameBoard(const Position& p, const naive::Board& b) {
  for (int s = 0; s < 64; ++s)
    if (int(p.at(static_cast<Square>(s))) != b.sq[s]) return false;
  return int(p.side) == b.side;
}

// Everything that must hold at one node; returns the reference moves for the caller.
std::vector<naive::RefMove> checkNode(Position& pos, MoveList& list) {
  const Position before = pos;
  const naive::Board board = naive::fromPosition(pos);
  const std::vector<naive::RefMove> ref = naive::legalMoves(board);

  generateLegalMoves(pos, list);
  EXPECT_TRUE(samePosition(pos, before)) << before.toFen();
  const std::size_t kept = std::min<std::size_t>(ref.size(), kMaxMoves);
  bool same = std::size_t(list.count) == kept;
  for (int i = 0; same && i < list.count; ++i) same = sameFields(list.moves[i], ref[i]);
  EXPECT_TRUE(same) << before.toFen() << "\n engine: " << ::testing::PrintToString(texts(list))
                    << "\n naive:  " << refTexts(ref);

  const bool captures = !ref.empty() && !ref[0].caps.empty();
  EXPECT_EQ(hasAnyCapture(pos), captures) << before.toFen();
  EXPECT_EQ(hasAnyQuiet(pos), !naive::quietMoves(board).empty()) << before.toFen();
  MoveList caps;
  generateCaptureMoves(pos, caps);
  EXPECT_EQ(caps.count, captures ? list.count : 0) << before.toFen();
  EXPECT_TRUE(samePosition(pos, before)) << before.toFen();

  Position reread;
  EXPECT_TRUE(reread.fromFen(pos.toFen()));
  EXPECT_TRUE(samePosition(reread, pos)) << pos.toFen();
  return ref;
}

// Checks every node of the tree below pos to the given depth.
void walk(Position& pos, int depth) {
  MoveList list;
  const std::vector<naive::RefMove> ref = checkNode(pos, list);
  if (depth == 0 || ::testing::Test::HasFailure()) return;
  const naive::Board board = naive::fromPosition(pos);
  const Position before = pos;
  for (int i = 0; i < list.count; ++i) {
    const Move& m = list.moves[i];
    const Undo u = pos.make(m);
    Position fresh = pos;
    fresh.rehash();
    ASSERT_EQ(pos.hash, fresh.hash) << before.toFen() << " " << moveToString(m);
    ASSERT_TRUE(sameBoard(pos, naive::apply(board, ref[i]))) << before.toFen() << " " << moveToString(m);
    walk(pos, depth - 1);
    pos.unmake(m, u);
    ASSERT_TRUE(samePosition(pos, before)) << before.toFen() << " " << moveToString(m);
  }
}

Position randomPosition(std::mt19937_64& rng, int minPieces, int maxPieces, int kingPercent,
                        int whitePercent = 50) {
  Position p;
  const int n = std::uniform_int_distribution<int>(minPieces, maxPieces)(rng);
  for (int placed = 0; placed < n;) {
    const int s = int(rng() % 64);
    if (p.occupied() & bit(s)) continue;
    const Color c = int(rng() % 100) < whitePercent ? White : Black;
    const bool king = int(rng() % 100) < kingPercent;
    p.bb[king ? kingOf(c) : manOf(c)] |= bit(s);
    ++placed;
  }
  p.side = Color(rng() % 2);
  p.halfmove = int(rng() % 200);
  p.noAdvance = static_cast<std::uint8_t>(rng() % 4 == 0 ? 250 + rng() % 6 : rng() % 100);
  p.rehash();
  return p;
}

TEST(CrossCheck, SparseRandomPositionsTreeWalk) {
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 1500 && !HasFailure(); ++i) {
    Position pos = randomPosition(rng, 2, 12, 30);
    walk(pos, 2);
  }
}

TEST(CrossCheck, KingHeavyPositions) {
  std::mt19937_64 rng(77);
  for (int i = 0; i < 4000 && !HasFailure(); ++i) {
    Position pos = randomPosition(rng, 2, 12, 70);
    walk(pos, 1);
  }
}

// Crowded boards give long capture chains, and boards full of kings the longest quiet
// lists.
TEST(CrossCheck, DenseRandomPositions) {
  std::mt19937_64 rng(4242);
  for (int i = 0; i < 2000 && !HasFailure(); ++i) {
    Position pos = randomPosition(rng, 13, 40, i % 3 == 0 ? 90 : 25);
    walk(pos, 1);
  }
  int longest = 0;
  for (int i = 0; i < 300 && !HasFailure(); ++i) {
    Position pos = randomPosition(rng, 8, 24, 100, 85);
    pos.side = White;
    pos.rehash();
    MoveList list;
    checkNode(pos, list);
    longest = std::max(longest, int(list.count));
  }
  EXPECT_GT(longest, 100);  // the fixture must really produce long lists
}

TEST(CrossCheck, PerftAgainstNaive) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 60; ++i) {
    Position pos = randomPosition(rng, 4, 12, 30);
    const Position before = pos;
    const std::uint64_t expected = naive::perft(naive::fromPosition(pos), 4);
    EXPECT_EQ(perft(pos, 4), expected) << before.toFen();
    EXPECT_TRUE(samePosition(pos, before));
  }
  Position start = Position::initial();
  EXPECT_EQ(perft(start, 5), naive::perft(naive::fromPosition(start), 5));
}

// Random games from the start position reach realistic middlegames and endgames with
// kings, which random placement rarely produces.
TEST(CrossCheck, RandomGames) {
  std::mt19937_64 rng(1234);
  for (int game = 0; game < 150 && !HasFailure(); ++game) {
    Position pos = Position::initial();
    for (int ply = 0; ply < 200 && !HasFailure(); ++ply) {
      MoveList list;
      checkNode(pos, list);
      if (list.count == 0) break;
      const Move& m = list.moves[rng() % list.count];
      const Position before = pos;
      const Undo u = pos.make(m);
      Position fresh = pos;
      fresh.rehash();
      ASSERT_EQ(pos.hash, fresh.hash) << before.toFen() << " " << moveToString(m);
      if (ply % 7 == 0) {  // take one back now and then, then replay it
        pos.unmake(m, u);
        ASSERT_TRUE(samePosition(pos, before)) << before.toFen() << " " << moveToString(m);
        pos.make(m);
      }
    }
  }
}

}  // namespace
}  // namespace pelgo
