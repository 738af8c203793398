/*
 * Checks the handcrafted evaluation and the full evaluate path against hand-worked numbers and
 * symmetry rules. The EvalTerms fixture zeroes the global weights and piece-square tables, keeping
 * only king values, so each row of its table checks one group of terms; the weights and tables are
 * restored afterwards. The Evaluate fixture builds on the network-state guard: it turns noise off
 * and clears the active network, so evaluate starts from the handcrafted score alone. Later tests
 * add a test network's blend, no-advance scaling and noise, and check that they apply in that
 * order. terminalScore is checked on a table of finished and unfinished positions.
 */
#include "eval/eval.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include "eval/eval_fixtures.h"

namespace pelgo {
namespace {

using evaltest::fen;

// Default tempo bonus; the symmetry test uses it to relate white-to-move and black-to-move scores.
constexpr int kTempo = 14;

// Spot values of the six mask tables for one square, plus edge cases where a row ahead does not
// exist.
TEST(EvalMasks, CheckValues) {
  const int d5 = 27;
  EXPECT_EQ(M[0][d5], 0x1c1c1cull);
  EXPECT_EQ(M[1][d5], 0x1c1c1c1c00000000ull);
  EXPECT_EQ(M[2][d5], 0x1c0000ull);
  EXPECT_EQ(M[3][d5], 0x1c00000000ull);
  EXPECT_EQ(M[4][d5], 0x1c00ull);
  EXPECT_EQ(M[5][d5], 0x1c0000000000ull);
  EXPECT_EQ(M[0][48], 0x30303030303ull);  // a3
  EXPECT_EQ(M[4][8], 0u);                 // a7: no second row ahead for white
  EXPECT_EQ(M[5][55], 0u);                // h2: none for black either
}

// The single-row masks hold two squares on an edge file and three elsewhere, whenever the
// row exists; the spans hold that many squares per row ahead.
TEST(EvalMasks, SquareCountsOnEveryRowAndFile) {
  for (int s = 0; s < 64; ++s) {
    const int r = rowOf(s), f = fileOf(s);
    const int width = (f == 0 || f == 7) ? 2 : 3;
    // M[0] and M[1] are spans over all rows on each side of the square: r rows one way and 7 - r
    // rows the other, each holding width squares.
    EXPECT_EQ(std::popcount(M[0][s]), width * r) << s;
    EXPECT_EQ(std::popcount(M[1][s]), width * (7 - r)) << s;
    // M[2]..M[5] are single rows one or two away on each side; each is empty where that row would
    // fall off the board.
    EXPECT_EQ(std::popcount(M[2][s]), r >= 1 ? width : 0) << s;
    EXPECT_EQ(std::popcount(M[3][s]), r <= 6 ? width : 0) << s;
    EXPECT_EQ(std::popcount(M[4][s]), r >= 2 ? width : 0) << s;
    EXPECT_EQ(std::popcount(M[5][s]), r <= 5 ? width : 0) << s;
    // Nothing strays beyond the neighbouring files.
    for (int t = 0; t < 64; ++t)
      if ((M[0][s] | M[1][s]) & bit(t)) {
        EXPECT_LE(std::abs(fileOf(t) - f), 1) << s << " " << t;
      }
  }
}

TEST(EvalPst, DerivedTables) {
  // Expected values of the piece-square tables on two rows: men on one row and kings on two rows.
  const int rank7[8] = {161, 35, 2, -50, -50, 2, 35, 161};
  const int rank5[8] = {130, -22, -55, -60, -60, -55, -22, 130};
  for (int f = 0; f < 8; ++f) {
    EXPECT_EQ(g_pst[0][8 + f], rank7[f]) << f;
    EXPECT_EQ(g_pst[2][24 + f], rank5[f]) << f;
    EXPECT_EQ(g_pst[2][32 + f], rank5[f]) << f;
  }
  // Kings in the four corners share the edge value of the king rows.
  for (int s : {0, 7, 56, 63}) EXPECT_EQ(g_pst[2][s], 130);
  for (int s = 0; s < 64; ++s) {
    // Black men use white's table flipped top to bottom; s ^ 56 mirrors the row and keeps the
    // file.
    EXPECT_EQ(g_pst[1][s], g_pst[0][s ^ 56]) << s;  // black men: white's table upside down
    // The king table is symmetric top to bottom, and the men's table is symmetric left to right (s
    // ^ 7 mirrors the file).
    EXPECT_EQ(g_pst[2][s], g_pst[2][s ^ 56]) << s;
    EXPECT_EQ(g_pst[0][s], g_pst[0][s ^ 7]) << s;
  }
  for (int f = 0; f < 8; ++f) {  // men on either promotion row are worth nothing
    EXPECT_EQ(g_pst[0][f], 0);
    EXPECT_EQ(g_pst[0][56 + f], 0);
  }
}

TEST(EvalHandcrafted, WorkedValues) {
  const EvalParams params;
  // The start position scores exactly the tempo for either side to move: the position is balanced
  // and the score is from the mover's view.
  EXPECT_EQ(evaluateHandcrafted(Position::initial(), params), 14);
  Position start = Position::initial();
  start.side = Black;
  start.rehash();
  EXPECT_EQ(evaluateHandcrafted(start, params), 14);
  // The empty board also scores only the tempo.
  EXPECT_EQ(evaluateHandcrafted(fen("8/8/8/8/8/8/8/8 w 0 0"), params), 14);
  EXPECT_EQ(evaluateHandcrafted(fen("8/8/8/8/8/8/8/8 b 0 0"), params), 14);
  // Three black men against a lone white king: white's deficit outweighs the tempo.
  EXPECT_EQ(evaluateHandcrafted(fen("8/8/ppp5/8/3K4/8/8/8 w 0 0"), params), -17);
  // Counters and flags take no part.
  const EvalParams off{false, false};
  // With both flags off and large counters the score is the same, so counters and flags leave the
  // handcrafted score alone.
  EXPECT_EQ(evaluateHandcrafted(fen("8/8/ppp5/8/3K4/8/8/8 w 77 200"), off), -17);
}

// Each row switches on one group of weights (everything else zero, no tempo, no
// piece-square values) and states the white-view score worked out by hand. Material and
// the king hunt always count.
class EvalTerms : public ::testing::Test {
 protected:
  // Saves the global tables before zeroing them, so every later test sees the defaults again.
  void SetUp() override {
    savedWeights_ = g_weights;
    savedPst_ = g_pst;
    g_weights = EvalWeights{};
    // Material and king hunting still need a king value; 400 serves when a case does not set its
    // own.
    g_weights.kingValueFull = g_weights.kingValueBare = 400;
    g_pst = PieceSquareTables{};
  }
  void TearDown() override {
    g_weights = savedWeights_;
    g_pst = savedPst_;
  }

 private:
  EvalWeights savedWeights_;
  PieceSquareTables savedPst_;
};

// One hand-worked row: a label, a function that switches on one group of weights, a position and
// the expected white-view score without tempo.
struct TermCase {
  const char* what;
  std::function<void(EvalWeights&)> weights;
  const char* fen;
  int expected;
};

// The default values for a king with and without support, used by the king-related rows.
void defaultKingValues(EvalWeights& w) {
  w.kingValueFull = 480;
  w.kingValueBare = 350;
}

// Copies only the six promotion-distance weights from the defaults, leaving every other term at
// zero.
void promoDefaults(EvalWeights& w) {
  const EvalWeights d = defaultWeights();
  w.promo1Free = d.promo1Free;
  w.promo1Blocked = d.promo1Blocked;
  w.promo2Free = d.promo2Free;
  w.promo2Blocked = d.promo2Blocked;
  w.promo3Free = d.promo3Free;
  w.promo3Blocked = d.promo3Blocked;
}

TEST_F(EvalTerms, HandWorkedPositions) {
  const TermCase cases[] = {
      {"lone king against three men", defaultKingValues, "8/8/ppp5/8/3K4/8/8/8 w 0 0", -70},
      {"lone king against two men, hunting", defaultKingValues, "8/8/pp6/8/3K4/8/8/8 w 0 0", 206},
      {"lone king facing a king", defaultKingValues, "7k/8/ppp5/8/3K4/8/8/8 w 0 0", -324},
      {"king with a man beside it", defaultKingValues, "8/8/ppp5/8/3K4/8/7P/8 w 0 0", 226},
      {"two kings",
       [](EvalWeights& w) {
         defaultKingValues(w);
         w.extraKingStep = 40;
       },
       "8/pppppp2/8/8/8/8/8/K6K w 0 0", 332},
      {"three kings against six men",
       [](EvalWeights& w) {
         defaultKingValues(w);
         w.extraKingStep = 20;
       },
       "8/pppppp2/8/8/8/8/8/K2K3K w 0 0", 804},
      {"three kings against five men, hunt capped",
       [](EvalWeights& w) {
         defaultKingValues(w);
         w.extraKingStep = 20;
       },
       "8/ppppp3/8/8/8/8/8/K2K3K w 0 0", 870},
      {"only king boxed in",
       [](EvalWeights& w) {
         w.kingMobility = 18;
         w.trappedKing = 7;
       },
       "KP6/P7/8/8/8/8/8/7p w 0 0", 493},
      {"one boxed king of two",
       [](EvalWeights& w) {
         w.kingMobility = 18;
         w.trappedKing = 7;
       },
       "KP5K/P7/8/8/8/8/8/7p w 0 0", 1126},
      {"diagonal support",
       [](EvalWeights& w) {
         w.manSupported = 4;
         w.manIsolated = 1;
       },
       "8/8/8/8/3P4/4P3/8/p1p5 w 0 0", 10},
      {"king supports a man",
       [](EvalWeights& w) {
         w.manSupported = 4;
         w.manIsolated = 1;
       },
       "8/8/8/8/3P4/4K3/8/p1p5 w 0 0", 346},
      {"no support across the board edge",
       [](EvalWeights& w) {
         w.manSupported = 4;
         w.manIsolated = 1;
       },
       "8/8/7P/P7/8/8/8/p1p5 w 0 0", 0},
      {"man steps, none across the edge", [](EvalWeights& w) { w.manMobility = 3; }, "8/7p/8/8/8/8/PP6/8 w 0 0",
       103},
      {"passed men", [](EvalWeights& w) { w.passedPerRow = 14; }, "8/8/4p3/8/8/8/2P5/8 w 0 0", -14},
      {"men in each other's front span", [](EvalWeights& w) { w.passedPerRow = 14; }, "8/3p4/8/8/8/2P5/8/8 w 0 0",
       0},
      {"one row to go, free and blocked", promoDefaults,
       "8/2P5/8/8/8/8/5p2/5P2 w 0 0", 375},
      {"two and three rows to go", promoDefaults,
       "8/8/2P5/3P4/8/4p3/8/8 w 0 0", 116},
      {"two rows to go, blocked", promoDefaults,
       "8/2p5/2P5/8/8/8/8/8 w 0 0", 24},
      {"three rows to go, blocked, white", [](EvalWeights& w) { w.promo3Blocked = 26; },
       "8/8/4p3/4P3/8/8/8/8 w 0 0", 26},
      {"three rows to go, blocked, black", [](EvalWeights& w) { w.promo3Blocked = 26; },
       "8/8/8/8/5p2/5P2/8/8 w 0 0", -26},
      {"back rows", [](EvalWeights& w) { w.backRowMan = 5; }, "p7/8/8/8/8/8/8/PP6 w 0 0", 105},
      {"isolated files", [](EvalWeights& w) { w.isolatedFile = 5; }, "8/p1p1p3/8/8/8/8/P1PP4/8 w 0 0", 10},
      {"files a and h are not neighbours", [](EvalWeights& w) { w.isolatedFile = 5; },
       "8/pp6/8/8/8/8/P6P/8 w 0 0", -10},
      {"walled man", [](EvalWeights& w) { w.walledMan = 9; }, "8/8/8/8/pp6/pp6/P7/8 w 0 0", -309},
      {"walled one row from promotion", [](EvalWeights& w) { w.walledMan = 9; }, "kpk5/1P6/8/8/8/8/8/8 w 0 0",
       -889},
      {"never walled on the promotion row", [](EvalWeights& w) { w.walledMan = 9; }, "P7/8/8/8/8/8/8/7p w 0 0",
       0},
  };
  const EvalParams params;
  for (const TermCase& c : cases) {
    // Each case's weights are undone before the next, so the rows stay independent of one another.
    const EvalWeights base = g_weights;
    c.weights(g_weights);
    Position p = fen(c.fen);
    // Adds whatever tempo the case leaves in place, so the table states the score without tempo;
    // all these positions have white to move.
    EXPECT_EQ(evaluateHandcrafted(p, params), c.expected + g_weights.tempo) << c.what;
    g_weights = base;
  }
}

// Swapping the colours and mirroring the rows, with the other side to move, changes
// nothing; and black to move scores the negated white view plus twice the tempo.
TEST(EvalHandcrafted, ColourMirrorAndSideToMove) {
  const EvalParams params;
  testnet::Rng rng{7};
  // Game positions plus 300 random placements, which include odd shapes such as men on their
  // promotion row.
  std::vector<Position> positions = evaltest::randomGamePositions(11, 12);
  for (int i = 0; i < 300; ++i) positions.push_back(evaltest::randomPlacement(rng));
  for (const Position& p : positions) {
    Position mirrored;
    for (int s = 0; s < 64; ++s) {
      const Piece k = p.at(static_cast<Square>(s));
      // k ^ 2 swaps the colour of a piece and keeps its kind; s ^ 56 mirrors the row.
      if (k != Empty) mirrored.bb[k ^ 2] |= bit(s ^ 56);
    }
    mirrored.side = p.side == White ? Black : White;
    mirrored.rehash();
    const int v = evaluateHandcrafted(p, params);
    ASSERT_EQ(evaluateHandcrafted(mirrored, params), v) << p.toFen();
    // No handcrafted score goes past the clamp.
    ASSERT_LE(std::abs(v), kHandcraftedClamp);

    Position w = p, b = p;
    w.side = White;
    b.side = Black;
    const int vw = evaluateHandcrafted(w, params);
    // The check is made only where neither score can be clamped: with |vw| < clamp - 28, the black
    // score -vw + 28 also stays inside the clamp.
    if (std::abs(vw) < kHandcraftedClamp - 2 * kTempo) {
      // Black to move is the white view negated, plus the tempo twice: once removed from white's
      // score and once given to black.
      ASSERT_EQ(evaluateHandcrafted(b, params), -vw + 2 * kTempo) << p.toFen();
    }
  }
}

// The default weights cannot reach the limit, so a heavy back-row weight stands in.
TEST_F(EvalTerms, ClampedAtTheLimit) {
  // A huge back-row weight on eight back-row men pushes the raw score far past the clamp.
  g_weights.backRowMan = 5000;
  g_weights.tempo = 14;
  const EvalParams params;
  EXPECT_EQ(evaluateHandcrafted(fen("8/8/8/8/8/8/8/PPPPPPPP w 0 0"), params), kHandcraftedClamp);
  // The clamp applies to the side-to-move view, so the same board with black to move gives minus
  // the clamp.
  EXPECT_EQ(evaluateHandcrafted(fen("8/8/8/8/8/8/8/PPPPPPPP b 0 0"), params), -kHandcraftedClamp);
  // Eight black men on their back row give the clamp in black's favour, so white to move sees
  // minus the clamp.
  EXPECT_EQ(evaluateHandcrafted(fen("pppppppp/8/8/8/8/8/8/8 w 0 0"), params), -kHandcraftedClamp);
  EXPECT_EQ(evaluateHandcrafted(fen("pppppppp/8/8/8/8/8/8/8 b 0 0"), params), kHandcraftedClamp);
}

// ---- evaluate ----------------------------------------------------------------------------

class Evaluate : public evaltest::NetStateGuard {
 protected:
  void SetUp() override {
    NetStateGuard::SetUp();
    // No noise and no network, so evaluate returns the handcrafted score unless a test changes
    // this.
    setEvalNoise(0);
    setEvalNoiseSeed(0);
    nnue::detail::setActiveNet(nullptr);
  }
  void TearDown() override {
    setEvalNoise(0);
    setEvalNoiseSeed(0);
    NetStateGuard::TearDown();
  }
};

TEST_F(Evaluate, NoiseWorkedExample) {
  const Position start = Position::initial();
  ASSERT_EQ(start.hash, 0xf8f39964d57bcf8bull);
  setEvalNoise(600);
  // The noise comes from the position's hash and the seed, not from the ply, so the same value
  // comes back at ply 5.
  EXPECT_EQ(evaluate(start, EvalParams{}, 0), -237);
  // Deterministic: the same again, and from any ply.
  EXPECT_EQ(evaluate(start, EvalParams{}, 5), -237);
  // A loaded network switched off takes no part either.
  activate(testnet::makeRandomNet(3, 2));
  // The network is parsed and active but switched off, so the score is unchanged.
  nnue::setEnabled(false);
  EXPECT_EQ(evaluate(start, EvalParams{}, 0), -237);
  // The hash equal to the seed leaves x = 0: the noise is -N.
  setEvalNoise(50);
  setEvalNoiseSeed(start.hash);
  // The start position's handcrafted 14 minus the full amplitude of 50.
  EXPECT_EQ(evaluate(start, EvalParams{}, 0), 14 - 50);
}

TEST_F(Evaluate, NoiseStaysWithinAmplitude) {
  setEvalNoise(3);
  setEvalNoiseSeed(99);
  bool seen[7] = {};
  for (const Position& p : evaltest::randomGamePositions(5, 4)) {
    // evaluate without scaling minus the handcrafted score leaves only the noise, since no network
    // is active.
    const int d = evaluate(p, EvalParams{false, false}, 0) - evaluateHandcrafted(p, EvalParams{});
    ASSERT_GE(d, -3);
    ASSERT_LE(d, 3);
    seen[d + 3] = true;
  }
  // Across the game positions, each of the seven offsets from -3 to 3 turns up at least once.
  for (bool s : seen) EXPECT_TRUE(s);
}

TEST_F(Evaluate, NoiseSetterClamps) {
  // Amplitudes are held within 0..600: negative values become 0 and anything above 600 becomes
  // 600.
  const std::pair<int, int> cases[] = {{-5, 0}, {0, 0}, {1, 1}, {600, 600}, {601, 600}, {1 << 30, 600}};
  for (auto [in, stored] : cases) {
    setEvalNoise(in);
    EXPECT_EQ(evalNoise(), stored) << in;
  }
  setEvalNoiseSeed(0xfedcba9876543210ull);
  // The seed is stored as given, with no clamping.
  EXPECT_EQ(evalNoiseSeed(), 0xfedcba9876543210ull);
}

TEST_F(Evaluate, NoAdvanceScaling) {
  // Per mille kept after n plies without progress.
  const std::pair<int, int> factors[] = {{0, 1000}, {4, 1000}, {5, 973}, {6, 946},  {10, 839},  {16, 678},
                                         {20, 571}, {24, 464}, {28, 357}, {31, 276}, {32, 250}, {80, 250},
                                         {255, 250}};
  for (const char* board : {"8/8/8/8/8/8/PPPPPPPP/2K5 w", "8/8/8/8/8/8/PPPPPPPP/2K5 b"}) {
    for (auto [n, f] : factors) {
      // The last FEN field is the no-advance counter.
      Position p = fen(std::string(board) + " 0 " + std::to_string(n));
      const int h = evaluateHandcrafted(p, EvalParams{});
      // A score above 1000 in size makes each per-mille step show in the integer result.
      ASSERT_GT(std::abs(h), 1000);
      // The second flag switches the scaling on; the result is truncated, as h * f / 1000 in
      // integers.
      EXPECT_EQ(evaluate(p, EvalParams{true, true}, 0), h * f / 1000) << board << " n=" << n;
      EXPECT_EQ(evaluate(p, EvalParams{true, false}, 0), h) << board << " n=" << n;
    }
  }
}

// A network whose every layer is zero scores its output bias alone: 407 * 400 / 8128 = 20,
// and 16 at the default scale of 80, the built-in network's start-position score.
testnet::TestNet constantNet() {
  // Every weight stays zero, so only the output bias reaches the score.
  testnet::TestNet n;
  for (auto& b : n.outB) b = 407;
  return n;
}

TEST_F(Evaluate, BlendArithmetic) {
  activate(constantNet());
  const Position start = Position::initial();
  // The network's own score for the start position: 162800 / 8128 = 20, then 80% gives 16.
  ASSERT_EQ(nnue::evaluateAt(start, -1), 16);
  // Blend percent is the network's share, in integers: at 85, (16 * 85 + 14 * 15) / 100 = 1570 /
  // 100 = 15; at 99, (1584 + 14) / 100 = 15.
  const std::pair<int, int> cases[] = {{85, 15}, {100, 16}, {0, 14}, {50, 15}, {99, 15}, {1, 14}};
  for (auto [blend, expected] : cases) {
    nnue::setBlendPercent(blend);
    EXPECT_EQ(evaluate(start, EvalParams{}, 0), expected) << blend;
  }
  // Switched off: the handcrafted score alone.
  nnue::setBlendPercent(100);
  // With the network off the blend setting does not matter, and the handcrafted 14 comes back.
  nnue::setEnabled(false);
  EXPECT_EQ(evaluate(start, EvalParams{}, 0), 14);
}

TEST_F(Evaluate, BlendThenScalingThenNoise) {
  testnet::TestNet n = constantNet();
  for (auto& b : n.outB) b = 20320;  // 20320 * 400 / 8128 = 1000, 800 at scale 80
  activate(n);
  Position p = fen("8/8/8/8/8/8/PPPPPPPP/2K5 w 0 10");
  const int h = evaluateHandcrafted(p, EvalParams{});
  // The network gives 800 here, blended 85 to 15 with the handcrafted score.
  const int blended = (800 * 85 + h * 15) / 100;
  // The no-advance counter of 10 keeps 839 per mille, applied to the blended score.
  EXPECT_EQ(evaluate(p, EvalParams{}, 3), blended * 839 / 1000);
  setEvalNoise(40);
  setEvalNoiseSeed(p.hash);
  // The seed equals the hash, so the noise is the full -40, added after scaling and not scaled
  // itself.
  EXPECT_EQ(evaluate(p, EvalParams{}, 3), blended * 839 / 1000 - 40);
}

// ---- terminalScore -----------------------------------------------------------------------

struct TerminalCase {
  const char* fen;
  bool rule;
  bool finished;
  int score;
};

TEST(TerminalScore, Table) {
  // For a draw, terminalScore returns exactly the score the caller passes.
  constexpr int kDraw = 5;  // any draw score the caller passes comes back
  // A side with no pieces to move loses: the mover's score is 7 - kMateScore at ply 7, and
  // kMateScore - 7 when the other side is the one left bare.
  const TerminalCase cases[] = {
      {"8/8/8/8/8/8/8/7p w 0 0", true, true, 7 - kMateScore},        // white has nothing, white to move
      {"8/8/8/8/8/8/8/7p b 0 0", true, true, kMateScore - 7},        // ... black to move
      {"P7/8/8/8/8/8/8/8 b 0 0", true, true, 7 - kMateScore},        // black has nothing
      {"P7/8/8/8/8/8/8/8 w 0 0", true, true, kMateScore - 7},
      {"8/8/8/8/8/8/8/8 w 0 0", true, true, 7 - kMateScore},         // empty board: the first rule
      {"8/8/8/8/8/8/8/8 b 0 0", true, true, kMateScore - 7},
      {"K7/8/8/8/8/8/8/7k w 0 0", true, true, kDraw},                // king against king, no capture
      {"8/8/2k5/8/3K4/8/8/8 w 0 0", true, true, kDraw},              // kings apart, nothing to take
      {"8/8/3k4/8/3K4/8/8/8 w 0 0", true, false, 0},                 // a flying king takes from afar
      {"8/8/8/3k4/3K4/8/8/8 w 0 0", true, false, 0},                 // king takes king
      {"8/8/8/k7/8/8/4P3/8 w 0 0", true, true, kDraw},               // man against king
      {"8/8/8/8/8/pppp4/PPPP4/8 w 0 31", true, false, 0},            // counter 31: play on
      {"8/8/8/8/8/pppp4/PPPP4/8 w 0 32", true, true, kDraw},         // 32 with a move: draw
      {"8/8/8/8/8/pppp4/PPPP4/8 w 0 32", false, false, 0},           // rule off
      {"8/8/8/8/8/pppp4/PPPP4/8 w 0 200", true, true, kDraw},
      {"Ppp5/8/8/8/8/8/8/8 w 0 32", true, false, 0},                 // no move at all: not here
      {"8/8/8/8/8/8/PPPPPPPP/pppppppp w 0 0", true, false, 0},
  };
  for (const TerminalCase& c : cases) {
    // Sentinel value: an unfinished position must leave the score untouched.
    int score = 12345;
    // Ply 7 is passed so that mate scores carry the distance from the root.
    const bool finished = terminalScore(fen(c.fen), 7, score, kDraw, c.rule);
    EXPECT_EQ(finished, c.finished) << c.fen << " rule " << c.rule;
    EXPECT_EQ(score, c.finished ? c.score : 12345) << c.fen;
  }
}

}  // namespace
}  // namespace pelgo
