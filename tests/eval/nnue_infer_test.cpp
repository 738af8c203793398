/*
 * Checks the engine's network inference against the independent builder and reference in
 * net_builder.h. Volatile features are compared with hand-worked lists and with referenceVolatile
 * on random positions. The forward pass, on the default and scalar evaluators and on the vector
 * and plain paths, is compared with referenceScore across versions, value profiles and scales. For
 * the per-ply accumulator stack, applyMove records a move into a child slot that names a parent
 * slot and the parent's hash. A later evaluateAt on that slot must equal the stack-free ply -1
 * score and leave accumulators byte-equal to a rebuild.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

#include "eval/eval.h"
#include "eval/eval_fixtures.h"
#include "eval/nnue.h"

namespace pelgo {
namespace {

using evaltest::fen;
using evaltest::toBoard;
using testnet::makeRandomNet;
using testnet::Profile;
using testnet::referenceScore;
using testnet::TestNet;

// Sorted so that comparing with referenceVolatile's sorted list does not depend on the order the
// engine writes features.
std::vector<int> engineVolatile(const Position& p, Color c) {
  int buf[nnue::kVolatileFeatures];
  const int n = nnue::detail::volatileActive(p, c, buf);
  std::vector<int> v(buf, buf + n);
  std::sort(v.begin(), v.end());
  return v;
}

struct VolatileCase {
  const char* fen;
  std::vector<int> white, black;
};

TEST(VolatileFeatures, HandWorkedPositions) {
  // In the d-file case, white's d4 man gives 35 (capturable) and 163 (enemy man ahead), 256 for
  // one threatened piece, 259 for its two free sideways steps, and 263 and 267 for zero counters;
  // black's man mirrors to the same numbers. The counter rows step in classes of 20 half moves and
  // 8 non-advancing moves, capped at 3.
  const VolatileCase cases[] = {
      {"8/pppppppp/pppppppp/8/8/PPPPPPPP/PPPPPPPP/8 w 0 0", {261, 263, 267}, {261, 263, 267}},
      // Men face to face on the d-file: each can jump the other.
      {"8/8/8/3p4/3P4/8/8/8 w 0 0", {35, 163, 256, 259, 263, 267}, {35, 163, 256, 259, 263, 267}},
      // Side by side: jumps along the row, both files free.
      {"8/8/8/8/3Pp3/8/8/8 w 0 0", {35, 227, 256, 259, 263, 267}, {28, 220, 256, 259, 263, 267}},
      // A king's jump from afar, and the same king shut out by a man between.
      {"8/8/8/8/k3P3/8/8/8 w 0 0", {100, 228, 256, 260, 263, 267}, {261, 263, 267}},
      {"8/8/8/8/k1p1P3/8/8/8 w 0 0", {228, 260, 263, 267}, {218, 261, 263, 267}},
      // An enemy king ahead blocks no man; an own king ahead closes the file.
      {"8/8/8/4k3/4P3/8/8/8 w 0 0", {100, 256, 259, 263, 267}, {36, 256, 261, 263, 267}},
      {"8/8/8/4K3/4P3/8/8/8 w 0 0", {262, 263, 267}, {259, 263, 267}},
      // Counters.
      {"8/8/8/8/8/8/8/8 w 19 7", {259, 263, 267}, {259, 263, 267}},
      {"8/8/8/8/8/8/8/8 w 20 8", {259, 264, 268}, {259, 264, 268}},
      {"8/8/8/8/8/8/8/8 w 60 24", {259, 266, 270}, {259, 266, 270}},
      {"8/8/8/8/8/8/8/8 w 5000 255", {259, 266, 270}, {259, 266, 270}},
  };
  for (const VolatileCase& c : cases) {
    const Position p = fen(c.fen);
    EXPECT_EQ(engineVolatile(p, White), c.white) << c.fen;
    EXPECT_EQ(engineVolatile(p, Black), c.black) << c.fen;
  }
  // A negative halfmove is clamped to 0, landing in class 263 like the empty board.
  Position negative = fen("8/8/8/8/8/8/8/8 w 0 0");
  negative.halfmove = -4;
  EXPECT_EQ(engineVolatile(negative, White), (std::vector<int>{259, 263, 267}));
}

std::vector<Position> samplePositions(std::uint64_t seed, int games, int placements) {
  std::vector<Position> all = evaltest::randomGamePositions(seed, games);
  // The placement generator is seeded from seed * 31 + 1, so both parts follow from one seed.
  testnet::Rng rng{seed * 31 + 1};
  for (int i = 0; i < placements; ++i) all.push_back(evaltest::randomPlacement(rng));
  return all;
}

TEST(VolatileFeatures, MatchTheSquareBySquareRules) {
  for (const Position& p : samplePositions(3, 30, 2000)) {
    for (Color c : {White, Black}) {
      const std::vector<int> got = engineVolatile(p, c);
      ASSERT_EQ(got, testnet::referenceVolatile(toBoard(p), c)) << p.toFen() << " view " << int(c);
      // The mobility, halfmove and non-advance classes are always present, so there are at least
      // three; at most 4 × 64 square features plus three threat counters and those three classes,
      // 262 in all.
      ASSERT_GE(got.size(), 3u);
      ASSERT_LE(got.size(), 262u);
    }
  }
}

class NnueInfer : public evaltest::NetStateGuard {
 protected:
  // The slot's accumulators equal a rebuild of pos on the plain path, bit for bit.
  static void expectSlotIsFresh(const Position& pos, int ply) {
    const nnue::Net* net = nnue::detail::activeNet();
    auto fresh = std::make_unique<nnue::Accumulator>();
    // false selects the plain path, and memcmp demands exact equality, including any 16-bit wrap.
    nnue::detail::refreshAccumulator(*net, pos, *fresh, false);
    const nnue::Accumulator& e = nnue::detail::stackEntry(ply);
    EXPECT_EQ(e.computed, 1) << ply;
    EXPECT_EQ(e.pending, 0) << ply;
    EXPECT_EQ(e.key, pos.hash) << ply;
    EXPECT_EQ(std::memcmp(e.acc, fresh->acc, sizeof e.acc), 0) << "slot " << ply << " " << pos.toFen();
  }
};

// With no active network the score is 0, both from a slot and stack-free.
TEST_F(NnueInfer, NoNetworkScoresZero) {
  nnue::detail::setActiveNet(nullptr);
  EXPECT_EQ(nnue::evaluateAt(Position::initial(), 0), 0);
  EXPECT_EQ(nnue::evaluateAt(Position::initial(), -1), 0);
}

TEST_F(NnueInfer, ForwardPassMatchesReference) {
  struct Setup {
    int version;
    Profile profile;
    int scale;
  };
  // Scales below, at and above 100 percent; version 1 runs exercise the 512-input layout.
  const Setup setups[] = {{2, Profile::Realistic, 80},  {2, Profile::Realistic, 100}, {2, Profile::Extreme, 300},
                          {1, Profile::Realistic, 80},  {1, Profile::Extreme, 10},    {2, Profile::Extreme, 100}};
  const std::vector<Position> positions = samplePositions(4, 6, 150);
  int seed = 100;
  for (const Setup& s : setups) {
    const TestNet n = makeRandomNet(++seed, s.version, s.profile);
    activate(n);
    // The engine's scale must equal the percent passed to referenceScore.
    nnue::setScalePercent(s.scale);
    int clamped = 0;
    std::set<int> scores;
    for (const Position& p : positions) {
      const int want = referenceScore(n, toBoard(p), s.scale);
      ASSERT_EQ(nnue::evaluateAt(p, -1), want) << p.toFen() << " version " << s.version;
      ASSERT_EQ(nnue::detail::evaluateAtScalar(p, -1), want) << p.toFen();
      clamped += std::abs(want) == kNnueClamp;
      scores.insert(want);
    }
    // Fails a net that scores nearly every position alike, for example with all inputs clipped to
    // 0.
    EXPECT_GT(scores.size(), s.profile == Profile::Realistic ? 20u : 5u) << "the network should tell positions apart";
    // The clamp is required only for full-range nets at 100 percent or more.
    if (s.profile == Profile::Extreme && s.scale >= 100) {
      EXPECT_GT(clamped, 0) << "the clamp should be reached";
    }
  }
}

TEST_F(NnueInfer, VectorPathMatchesPlainPathBitForBit) {
  if (!nnue::detail::kHaveSimd) GTEST_SKIP() << "built without the vector path";
  testnet::Rng rng{55};
  for (Profile profile : {Profile::Realistic, Profile::Extreme}) {
    activate(makeRandomNet(56 + static_cast<int>(profile), 2, profile));
    const nnue::Net& net = *nnue::detail::activeNet();
    auto a = std::make_unique<nnue::Accumulator>();
    auto b = std::make_unique<nnue::Accumulator>();
    for (const Position& p : samplePositions(57, 3, 100)) {
      // true and false select the vector and plain refresh, which must agree byte for byte.
      nnue::detail::refreshAccumulator(net, p, *a, true);
      nnue::detail::refreshAccumulator(net, p, *b, false);
      ASSERT_EQ(std::memcmp(a->acc, b->acc, sizeof a->acc), 0) << p.toFen();
      ASSERT_EQ(nnue::evaluateAt(p, -1), nnue::detail::evaluateAtScalar(p, -1)) << p.toFen();
    }
    // Arbitrary accumulator contents: every input far below, inside and above 0..127.
    alignas(64) std::int16_t vol[2][nnue::kVolatileWidth];
    for (int trial = 0; trial < 400; ++trial) {
      // 32767 spans all of int16; 200 and 140 keep values closer to the 0..127 clip range, so many
      // land just outside both bounds.
      const int spread = trial % 4 == 0 ? 32767 : trial % 4 == 1 ? 200 : 140;
      for (auto& row : a->acc)
        for (auto& v : row) v = static_cast<std::int16_t>(rng.range(-spread, spread));
      for (auto& row : vol)
        for (auto& v : row) v = static_cast<std::int16_t>(rng.range(-spread, spread));
      if (trial % 7 == 0)  // all inputs at the top: the largest first-layer products
        for (auto& row : a->acc) std::fill(std::begin(row), std::end(row), std::int16_t{127});
      // Both paths get identical inputs for every bucket and both sides to move.
      for (int bucket = 0; bucket < nnue::kBuckets; ++bucket)
        for (Color stm : {White, Black})
          ASSERT_EQ(nnue::detail::forward(net, *a, vol, stm, bucket, true),
                    nnue::detail::forward(net, *a, vol, stm, bucket, false))
              << "trial " << trial << " bucket " << bucket;
    }
  }
}

// Through (pieces - 1) / 4: 4 kings give 0, 5 and 8 give 1, 9 give 2, 32 men give 7, and 64 kings
// are capped at 7.
TEST_F(NnueInfer, BucketByPieceCount) {
  const std::pair<const char*, int> cases[] = {
      {"8/8/8/8/8/8/8/8 w 0 0", 0},         {"K7/8/8/8/8/8/8/8 w 0 0", 0},
      {"KKKK4/8/8/8/8/8/8/8 w 0 0", 0},     {"KKKKK3/8/8/8/8/8/8/8 w 0 0", 1},
      {"KKKKKKKK/8/8/8/8/8/8/8 w 0 0", 1},  {"KKKKKKKK/k7/8/8/8/8/8/8 w 0 0", 2},
      {"8/pppppppp/pppppppp/8/8/PPPPPPPP/PPPPPPPP/8 w 0 0", 7},
      {"KKKKKKKK/KKKKKKKK/KKKKKKKK/KKKKKKKK/KKKKKKKK/KKKKKKKK/KKKKKKKK/KKKKKKKK w 0 0", 7},
  };
  for (auto [text, bucket] : cases) EXPECT_EQ(nnue::detail::bucketOf(fen(text)), bucket) << text;
}

// ---- the accumulator stack ---------------------------------------------------------------

struct MoveMix {
  // Tallies of recorded moves, so the tree walk can show it covered each kind of update.
  int quiet = 0, captures = 0, multiCaptures = 0, promotions = 0, kingMoves = 0, blackMoves = 0;
};

void tally(MoveMix& mix, const Move& m, Color mover) {
  (m.capCount ? mix.captures : mix.quiet)++;
  mix.multiCaptures += m.capCount >= 2;
  mix.promotions += m.promote != 0;
  mix.kingMoves += m.isKing != 0;
  mix.blackMoves += mover == Black;
}

// Walks a random tree the way a search does (make, record, recurse, unmake) and evaluates
// at random nodes, on either path; every stack score equals a fresh evaluation and every
// evaluated slot equals a rebuild.
class TreeWalk {
 public:
  TreeWalk(std::uint64_t seed, MoveMix& mix) : rng_{seed}, mix_(mix) {}

  // pos lives in slot ply; children are recorded into ply + 1 with ply as their parent.
  void run(Position& pos, int ply, int depth) {
    // Checking only some nodes on entry leaves others pending when their children are recorded.
    if (rng_.range(0, 2) == 0) check(pos, ply);
    if (depth == 0) return;
    MoveList list;
    generateLegalMoves(pos, list);
    // One to three tries, or none when there is no legal move, which also keeps the modulo below
    // from dividing by zero.
    const int tries = std::min<int>(list.count, static_cast<int>(rng_.range(1, 3)));
    for (int i = 0; i < tries; ++i) {
      // Drawn with replacement, so the same child can be recorded into the same slot twice.
      const Move m = list.moves[rng_.next() % static_cast<std::uint64_t>(list.count)];
      // Taken before make, which changes pos.hash.
      const std::uint64_t parentHash = pos.hash;
      const Color mover = pos.side;
      const Undo u = pos.make(m);
      tally(mix_, m, mover);
      nnue::applyMove(pos, m, parentHash, ply, ply + 1);
      run(pos, ply + 1, depth - 1);
      pos.unmake(m, u);
    }
    if (rng_.range(0, 3) == 0) check(pos, ply);  // back at a node after its children
  }

  int checks = 0;

 private:
  // A failed ASSERT here leaves only check; the test looks for fatal failures after each walk.
  void check(const Position& pos, int ply) {
    const int fresh = nnue::evaluateAt(pos, -1);
    // Randomly uses the default or the scalar evaluator on the slot, against a stack-free score.
    const int got = rng_.range(0, 1) ? nnue::evaluateAt(pos, ply) : nnue::detail::evaluateAtScalar(pos, ply);
    ASSERT_EQ(got, fresh) << pos.toFen() << " ply " << ply;
    auto rebuilt = std::make_unique<nnue::Accumulator>();
    nnue::detail::refreshAccumulator(*nnue::detail::activeNet(), pos, *rebuilt, false);
    // Beyond the score, the slot itself must equal a plain-path rebuild.
    ASSERT_EQ(std::memcmp(nnue::detail::stackEntry(ply).acc, rebuilt->acc, sizeof rebuilt->acc), 0)
        << pos.toFen() << " ply " << ply;
    ++checks;
  }

  testnet::Rng rng_;
  MoveMix& mix_;
};

TEST_F(NnueInfer, ReplayAlongRandomTreesEqualsRebuild) {
  activate(makeRandomNet(70, 2, Profile::Extreme));  // wrapping accumulators
  MoveMix mix;
  std::vector<Position> roots;
  const std::vector<Position> games = evaltest::randomGamePositions(71, 40, 160);
  // Every ninth game position becomes a root.
  for (std::size_t i = 0; i < games.size(); i += 9) roots.push_back(games[i]);
  // Endings with kings and men near promotion, where multi-captures and promotions abound.
  for (const char* text : {"8/8/2p1p3/8/2p1p3/8/4K3/8 w 0 0", "8/2P5/8/2p5/2P1k3/8/5p2/8 w 0 0",
                           "8/1pp5/8/1p1p4/8/3K4/1p6/8 w 0 0", "k7/8/8/3P4/8/3P4/8/3k4 b 0 0",
                           "8/3p4/8/8/8/8/3P4/8 b 0 0"})
    roots.push_back(fen(text));
  int checks = 0;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    Position p = roots[i];
    TreeWalk walk(1000 + i, mix);
    // Roots start in slot 0, 1 or 2; depth 6 uses slots up to 8.
    walk.run(p, static_cast<int>(i % 3), 6);
    checks += walk.checks;
    ASSERT_FALSE(HasFatalFailure());
  }
  // Lower bounds that prove the walks really evaluated nodes and met every move kind.
  EXPECT_GT(checks, 500);
  EXPECT_GT(mix.quiet, 100);
  EXPECT_GT(mix.captures, 50);
  EXPECT_GT(mix.multiCaptures, 5);
  EXPECT_GT(mix.promotions, 5);
  EXPECT_GT(mix.kingMoves, 20);
  EXPECT_GT(mix.blackMoves, 100);
}

// Every move of small fixtures that hold the awkward cases, recorded on a computed parent.
TEST_F(NnueInfer, CapturesPromotionsAndKingMovesReplay) {
  activate(makeRandomNet(72, 2));
  struct Fixture {
    const char* fen;
    bool wantMulti, wantPromotion, wantKing;
  };
  const Fixture fixtures[] = {
      {"8/8/8/3p4/8/3p4/8/3K4 w 0 0", true, false, true},     // a king takes two men
      {"8/3P4/8/8/8/8/8/p7 w 0 0", false, true, false},       // a man steps onto rank 8
      {"8/2p5/8/2p5/2P5/8/8/K7 w 0 0", true, true, false},    // two captures ending on rank 8
      {"8/8/8/8/8/8/3p4/7K b 0 0", false, true, false},       // a black man onto rank 1
      {"3k4/8/3P4/8/3P4/8/8/8 b 0 0", true, false, true},     // a black king takes two
  };
  for (const Fixture& f : fixtures) {
    Position root = fen(f.fen);
    MoveList list;
    generateLegalMoves(root, list);
    bool multi = false, promotion = false, king = false;
    for (int i = 0; i < list.count; ++i) {
      const Move& m = list.moves[i];
      multi |= m.capCount >= 2;
      promotion |= m.promote != 0;
      king |= m.isKing != 0;
      // Slot 0 holds the computed root whenever a move is recorded.
      ASSERT_EQ(nnue::evaluateAt(root, 0), nnue::evaluateAt(root, -1));
      // Each move is made on a copy, so root and slot 0 serve the next move unchanged.
      Position child = root;
      child.make(m);
      nnue::applyMove(child, m, root.hash, 0, 1);
      // Recording alone leaves the slot pending until it is evaluated.
      EXPECT_EQ(nnue::detail::stackEntry(1).pending, 1);
      EXPECT_EQ(nnue::evaluateAt(child, 1), nnue::evaluateAt(child, -1)) << f.fen << " " << moveToString(m);
      expectSlotIsFresh(child, 1);
    }
    // Confirms each fixture really produces the move kinds it stands for.
    EXPECT_EQ(multi, f.wantMulti) << f.fen;
    EXPECT_EQ(promotion, f.wantPromotion) << f.fen;
    EXPECT_EQ(king, f.wantKing) << f.fen;
  }
}

TEST_F(NnueInfer, FiveQuietMovesNeedNoRebuild) {
  activate(makeRandomNet(73, 2));
  Position pos = Position::initial();
  nnue::evaluateAt(pos, 0);
  std::vector<Position> line = {pos};
  for (int ply = 0; ply < 5; ++ply) {
    MoveList list;
    generateLegalMoves(pos, list);
    ASSERT_GT(list.count, 0);
    // Index ply % count, with the ASSERT below making sure the move is quiet.
    const Move m = list.moves[ply % list.count];
    ASSERT_EQ(m.capCount, 0);
    const std::uint64_t parent = pos.hash;
    pos.make(m);
    nnue::applyMove(pos, m, parent, ply, ply + 1);
    line.push_back(pos);
  }
  // Each of slots 1..5 holds one recorded move and none has been evaluated.
  for (int ply = 1; ply <= 5; ++ply) EXPECT_EQ(nnue::detail::stackEntry(ply).pending, 1);
  // Evaluating slot 5 must replay slots 1..4 as well, leaving each computed and equal to a
  // rebuild.
  EXPECT_EQ(nnue::evaluateAt(pos, 5), nnue::evaluateAt(pos, -1));
  // Had slot 5 been rebuilt, slots 1..4 would still be pending.
  for (int ply = 1; ply <= 5; ++ply) expectSlotIsFresh(line[ply], ply);
}

TEST_F(NnueInfer, StaleParentLeadsToRebuild) {
  activate(makeRandomNet(74, 2));
  Position root = Position::initial();
  nnue::evaluateAt(root, 0);
  MoveList list;
  generateLegalMoves(root, list);
  Position child = root;
  child.make(list.moves[0]);
  nnue::applyMove(child, list.moves[0], root.hash, 0, 1);
  // Another branch takes over slot 0 before the child is evaluated.
  Position other = fen("8/8/8/3p4/8/3p4/8/3K4 w 0 0");
  // Slot 0 now holds another position, whose hash differs from the child's recorded parent hash;
  // the child must still score like a fresh evaluation.
  nnue::evaluateAt(other, 0);
  EXPECT_EQ(nnue::evaluateAt(child, 1), nnue::evaluateAt(child, -1));
  expectSlotIsFresh(child, 1);
}

// Two slots naming each other as parents never end the walk at a computed ancestor; the
// walk must give up and rebuild instead of going round for ever.
TEST_F(NnueInfer, ParentCycleLeadsToRebuild) {
  activate(makeRandomNet(75, 2));
  Position a = Position::initial();
  MoveList list;
  generateLegalMoves(a, list);
  Position b = a;
  b.make(list.moves[0]);
  nnue::applyMove(b, list.moves[0], a.hash, 6, 5);  // slot 5 holds b, parent in slot 6
  nnue::applyMove(a, list.moves[0], b.hash, 5, 6);  // slot 6 holds a, parent in slot 5
  // Following parents from slot 5 leads to 6 and back to 5.
  EXPECT_EQ(nnue::evaluateAt(b, 5), nnue::evaluateAt(b, -1));
  expectSlotIsFresh(b, 5);
}

// Accumulators built with one network are never reused with another.
TEST_F(NnueInfer, LoadingAnotherNetworkInvalidatesTheStack) {
  const TestNet first = makeRandomNet(76, 2);
  const TestNet second = makeRandomNet(77, 2);
  activate(first);
  Position root = Position::initial();
  // Slot 0 is computed with the first network; slot 1 then gets a pending child.
  nnue::evaluateAt(root, 0);
  MoveList list;
  generateLegalMoves(root, list);
  Position child = root;
  child.make(list.moves[3]);
  nnue::applyMove(child, list.moves[3], root.hash, 0, 1);
  activate(second);
  // Slot 0 was computed with the first network, so reusing it would give the wrong score.
  EXPECT_EQ(nnue::evaluateAt(root, 0), referenceScore(second, toBoard(root), nnue::scalePercent()));
  activate(first);
  // Slot 0 now holds accumulators from the second network, which must not serve as the parent
  // here.
  EXPECT_EQ(nnue::evaluateAt(child, 1), referenceScore(first, toBoard(child), nnue::scalePercent()));
  activate(second);
  EXPECT_EQ(nnue::evaluateAt(child, 1), referenceScore(second, toBoard(child), nnue::scalePercent()));
}

TEST_F(NnueInfer, IgnoredMovesLeaveTheStackAlone) {
  activate(makeRandomNet(78, 2));
  Position root = Position::initial();
  nnue::evaluateAt(root, 0);
  MoveList list;
  generateLegalMoves(root, list);
  Position child = root;
  child.make(list.moves[0]);
  Move tooMany = list.moves[0];
  tooMany.capCount = 17;

  // Raw bytes of all kStackSize slots, so any write by an ignored call shows up.
  auto snapshot = std::make_unique<std::vector<unsigned char>>(sizeof(nnue::Accumulator) * nnue::kStackSize);
  auto take = [&] {
    std::vector<unsigned char> now(snapshot->size());
    for (int i = 0; i < nnue::kStackSize; ++i)
      std::memcpy(now.data() + i * sizeof(nnue::Accumulator), &nnue::detail::stackEntry(i),
                  sizeof(nnue::Accumulator));
    return now;
  };
  *snapshot = take();
  // Child slot out of range above and below, parent slot negative, a capture count of 17, disabled
  // evaluation and no network: none of these calls may change a slot.
  nnue::applyMove(child, list.moves[0], root.hash, 0, 128);
  nnue::applyMove(child, list.moves[0], root.hash, 127, 128);
  nnue::applyMove(child, list.moves[0], root.hash, -1, 0);
  nnue::applyMove(child, list.moves[0], root.hash, 0, -1);
  nnue::applyMove(child, tooMany, root.hash, 0, 1);
  nnue::setEnabled(false);
  nnue::applyMove(child, list.moves[0], root.hash, 0, 1);
  nnue::setEnabled(true);
  nnue::detail::setActiveNet(nullptr);
  nnue::applyMove(child, list.moves[0], root.hash, 0, 1);
  EXPECT_TRUE(take() == *snapshot);
}

TEST_F(NnueInfer, SamePositionSameScoreFromAnySlot) {
  activate(makeRandomNet(79, 2));
  for (const Position& p : samplePositions(80, 2, 20)) {
    const int fresh = nnue::evaluateAt(p, -1);
    // Slot 128, where applyMove records nothing, still gives the fresh score.
    EXPECT_EQ(nnue::evaluateAt(p, 128), fresh);
    // The first call computes slot 127; the next one reads it.
    EXPECT_EQ(nnue::evaluateAt(p, 127), fresh);
    EXPECT_EQ(nnue::evaluateAt(p, 127), fresh);  // now from the computed slot
  }
}

TEST_F(NnueInfer, EachThreadHasItsOwnStack) {
  activate(makeRandomNet(81, 2));
  const Position root = Position::initial();
  const int mine = nnue::evaluateAt(root, 0);
  ASSERT_EQ(nnue::detail::stackEntry(0).computed, 1);
  bool untouched = false;
  int theirs = 0;
  std::thread t([&] {
    const nnue::Accumulator& e = nnue::detail::stackEntry(0);
    // The new thread's slot 0 starts zeroed while this thread's slot 0 is computed, so slots are
    // not shared between threads.
    untouched = e.key == 0 && e.computed == 0 && e.pending == 0;
    theirs = nnue::evaluateAt(root, 0);
  });
  t.join();
  EXPECT_TRUE(untouched);
  EXPECT_EQ(theirs, mine);
  // Slot 1's address must be 64-byte aligned.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&nnue::detail::stackEntry(1)) % 64, 0u);
}

}  // namespace
}  // namespace pelgo
