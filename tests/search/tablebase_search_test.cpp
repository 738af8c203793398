// The search on real tablebase files: the generator solves a few three-piece files (and
// every file they lead into) into a temporary directory once for the whole suite.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "search/root_driver.h"
#include "search_fixture.h"
#include "solver.h"
#include "tablebase/orvant_tablebase.h"
#include "tablebase/tb_index.h"
#include "tb_writer.h"

namespace pelgo {
namespace {

using testing::fen;
using testing::findMove;
using testing::makeSearch;

// Roots used below, with the tablebase's answer as "tb" gives it.
constexpr const char* kWinWhite = "8/8/8/3p4/8/1P6/8/7K w 0 0";      // win, value 8
constexpr const char* kWinBlack = "k7/8/6p1/8/4P3/8/8/8 b 0 0";      // the same turned: win, value 8
constexpr const char* kLossBlack = "8/8/8/3p3K/8/1P6/8/8 b 0 0";     // loss, value 7
constexpr const char* kLossThreeKings = "k7/8/8/8/3K4/8/8/6k1 w 0 0";  // loss, value 7
constexpr const char* kPromotionWin = "8/1P6/8/3p4/8/8/8/7K w 0 0";  // win, value 8
constexpr const char* kMenDraw = "8/8/8/8/8/1p1p4/2P5/8 w 0 0";       // draw

class TablebaseSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static std::atomic<int> serial{0};
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("pelgo-tbsearch-" + std::to_string(std::random_device{}()) + "-" +
                                      std::to_string(serial++)));
    tbgen::Solver solver;
    for (const char* text : {kWinWhite, kLossBlack, kLossThreeKings, kPromotionWin, kMenDraw}) {
      tb::FileId file;
      std::uint64_t ordinal;
      ASSERT_TRUE(tb::mapPositionId(fen(text), file, ordinal)) << text;
      ASSERT_TRUE(solver.solve(file)) << text;
    }
    for (const tb::FileId& f : solver.solvedFiles()) {
      if (f.pieces() < tb::kMinPieces) continue;
      ASSERT_TRUE(tbgen::writeBytes(tbgen::tablebaseFilePath(dir_->string(), tb::fileKeyText(f)),
                                    tbgen::buildTablebaseFile(*solver.values(f), false)));
    }
    // A drawn root: the first quiet position of the king-against-two-kings file that the
    // tablebase calls a draw.
    const tb::FileId kings = {1, 2, 0, 0, 0, 0};
    const auto* values = solver.values(kings);
    ASSERT_NE(values, nullptr);
    for (std::uint64_t o = 0; o < values->size() && draw_.empty(); ++o) {
      Position p;
      if ((*values)[o] != 0 || !tb::unmapPosition(kings, o, p) || hasAnyCapture(p)) continue;
      draw_ = p.toFen();
    }
    ASSERT_FALSE(draw_.empty());
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(*dir_, ec);
    delete dir_;
  }

  static std::string path() { return dir_->string(); }
  static Position drawRoot() { return fen(draw_); }

  static TablebaseHit probe(const Position& p) {
    TablebaseHit hit{};
    EXPECT_TRUE(probeOrvantTablebase(path(), p, hit)) << p.toFen();
    return hit;
  }

  static std::filesystem::path* dir_;
  static std::string draw_;
};

std::filesystem::path* TablebaseSearch::dir_ = nullptr;
std::string TablebaseSearch::draw_;

// Lines of the given moves of root, every one with the same score and a one-move pv.
std::vector<RootLine> tiedLines(const Position& root, const std::vector<std::string>& moves, int score = 500) {
  std::vector<RootLine> lines;
  for (const std::string& m : moves) {
    const Move move = findMove(root, m);
    lines.push_back(RootLine{move, score, {move}});
  }
  return lines;
}

std::vector<std::string> moveTexts(const std::vector<RootLine>& lines) {
  std::vector<std::string> out;
  for (const RootLine& l : lines) out.push_back(moveToString(l.move));
  return out;
}

TEST_F(TablebaseSearch, RootTakesTheTablebaseResult) {
  // Every child of these roots is answered by the tablebase at ply 1, so the root's
  // score is exactly the tablebase's: 28000 - value for a win, value - 28000 for a loss,
  // and for a draw the complexity of the best drawing child (three kings, 350 apart:
  // 3 x 4 + 7 = 19).
  struct Case {
    const char* name;
    Position root;
    int score;
  };
  const Case cases[] = {
      {"win, white to move", fen(kWinWhite), 28000 - 8},
      {"win, black to move", fen(kWinBlack), 28000 - 8},
      {"loss, black to move", fen(kLossBlack), 7 - 28000},
      {"loss, three kings", fen(kLossThreeKings), 7 - 28000},
      {"draw, three kings", drawRoot(), 19},
  };
  for (const Case& c : cases) {
    auto s = makeSearch();
    s->tablebasePath = path();
    const SearchInfo info = s->go(c.root, SearchLimits{6, 0, 0}, nullptr);
    EXPECT_EQ(info.depth, 6) << c.name;
    EXPECT_EQ(info.score, c.score) << c.name;
    ASSERT_FALSE(info.lines.empty()) << c.name;
    EXPECT_EQ(info.lines[0].move, info.bestMove) << c.name;

    // The move played keeps the tablebase result.
    Position after = c.root;
    after.make(info.bestMove);
    const TablebaseHit root = probe(c.root);
    const TablebaseHit child = probe(after);
    EXPECT_EQ(child.result, -root.result) << c.name;
    if (root.result != 0) {
      EXPECT_EQ(child.value, root.value - 1) << c.name;
    }
  }
}

TEST_F(TablebaseSearch, WithoutAPathTheSameRootIsSearchedOut) {
  auto s = makeSearch();
  const SearchInfo info = s->go(fen(kWinWhite), SearchLimits{6, 0, 0}, nullptr);
  EXPECT_TRUE(info.score < kTablebaseWin - kTablebaseDistanceCap || info.score > kTablebaseWin) << info.score;
}

TEST_F(TablebaseSearch, TreeNodeReturnsTheTablebaseScoreAtOnce) {
  auto s = makeSearch();
  s->tablebasePath = path();
  Position root = fen(kWinWhite);
  s->prepareSearch(root, SearchLimits{});
  EXPECT_EQ(s->negamax(root, 5, -kInfinity, kInfinity, 2, 0), 28000 - (2 + 8));
  EXPECT_EQ(s->nodes, 1u);

  s->tablebasePath.clear();
  s->prepareSearch(root, SearchLimits{});
  s->negamax(root, 5, -kInfinity, kInfinity, 2, 0);
  EXPECT_GT(s->nodes, 1u);
}

TEST_F(TablebaseSearch, CaptureSearchTakesTheTablebaseAnswer) {
  // Black must take the man on d2 and white's king then takes the last black piece:
  // a loss in three plies for black ("capture-resolved", value 3). Played out, the capture
  // search ends in the terminal loss at ply 4 instead.
  Position pos = fen("8/8/8/3k4/8/8/3P4/7K b 0 0");
  auto s = makeSearch();
  s->tablebasePath = path();
  s->prepareSearch(fen(kWinWhite), SearchLimits{});  // white is the root side
  EXPECT_EQ(s->quiescence(pos, -kInfinity, kInfinity, 2), (2 + 3) - 28000);

  s->tablebasePath.clear();
  s->prepareSearch(fen(kWinWhite), SearchLimits{});
  EXPECT_EQ(s->quiescence(pos, -kInfinity, kInfinity, 2), 4 - kMateScore);
}

TEST(TablebaseTieBreak, ComplexityOfThePositionAfterTheMove) {
  struct Case {
    const char* fen;  // the opponent to move
    int complexity;
  };
  const Case cases[] = {
      {"8/8/8/3p4/8/1P6/8/7K b 0 0", 25},         // 13 + three replies
      {"8/1K6/8/3p4/8/8/8/7K b 0 0", 21 + 12},    // two kings, 600 up: 9 + 12, three replies
      {"8/8/8/8/8/3P4/8/8 b 0 0", -1},            // a single man and no reply: the lowest
      {"8/8/8/8/8/3K4/8/8 b 0 0", 7},             // a single king
      {"8/8/8/PPPP4/P7/8/K7/7k b 0 0", 30 + 48},  // capped base, fourteen replies count twelve
  };
  for (const Case& c : cases) EXPECT_EQ(rootMoveComplexity(fen(c.fen)), c.complexity) << c.fen;
}

TEST_F(TablebaseSearch, WonRootPutsTheSimplestTiedMoveFirst) {
  // After b7-b8 two kings stand against a man (complexity 33); every other move leaves a
  // king and a man against a man with three replies (25). Equal complexities keep their
  // order, so only the promotion moves, to the end.
  const Position root = fen(kPromotionWin);
  ASSERT_EQ(probe(root).result, 1);
  std::vector<RootLine> lines = tiedLines(root, {"b7-b8", "b7-c7", "h1-h5", "b7-a7"});
  Move best = lines[0].move;
  SearchInfo info;
  info.score = 500;
  info.depth = 7;
  applyPracticalTablebaseTieBreak(path(), root, lines, best, info);
  EXPECT_EQ(moveTexts(lines), (std::vector<std::string>{"b7-c7", "h1-h5", "b7-a7", "b7-b8"}));
  EXPECT_EQ(moveToString(best), "b7-c7");
  EXPECT_EQ(moveToString(info.bestMove), "b7-c7");
  EXPECT_EQ(info.pv, lines[0].pv);
  EXPECT_EQ(moveTexts(info.lines), moveTexts(lines));
  EXPECT_EQ(info.score, 500);
  EXPECT_EQ(info.depth, 7);
}

TEST_F(TablebaseSearch, DrawnOrLostRootPutsTheMostComplicatedTiedMoveFirst) {
  struct Case {
    const char* name;
    const char* root;
    int result;
    std::vector<std::string> moves, expected;
  };
  const Case cases[] = {
      // Black's man steps: after d5-d4 white has seventeen moves (61), after d5-e5 four
      // captures (29), after d5-c5 two (21).
      {"loss", kLossBlack, -1, {"d5-c5", "d5-e5", "d5-d4"}, {"d5-d4", "d5-e5", "d5-c5"}},
      // c2-c3 leaves black four quiet replies (5 + 16), each sideways step walks into
      // a single capture (5 + 4; the two keep their order).
      {"draw", kMenDraw, 0, {"c2-d2", "c2-b2", "c2-c3"}, {"c2-c3", "c2-d2", "c2-b2"}},
  };
  for (const Case& c : cases) {
    const Position root = fen(c.root);
    ASSERT_EQ(probe(root).result, c.result) << c.name;
    std::vector<RootLine> lines = tiedLines(root, c.moves);
    Move best = lines.back().move;
    SearchInfo info;
    applyPracticalTablebaseTieBreak(path(), root, lines, best, info);
    EXPECT_EQ(moveTexts(lines), c.expected) << c.name;
    EXPECT_EQ(moveToString(best), c.expected[0]) << c.name;
  }
}

TEST_F(TablebaseSearch, OnlyLinesTiedWithTheFirstTakePart) {
  // Scores 500, 500, 480, 480: b7-c7 (25) would go before b7-b8 (33) were it tied.
  const Position root = fen(kPromotionWin);
  std::vector<RootLine> lines = tiedLines(root, {"b7-b8", "h1-h5", "b7-c7", "b7-a7"});
  lines[2].score = lines[3].score = 480;
  Move best = lines[0].move;
  SearchInfo info;
  applyPracticalTablebaseTieBreak(path(), root, lines, best, info);
  EXPECT_EQ(moveTexts(lines), (std::vector<std::string>{"h1-h5", "b7-b8", "b7-c7", "b7-a7"}));
  EXPECT_EQ(lines[2].score, 480);
}

TEST_F(TablebaseSearch, TieBreakLeavesEverythingAloneWhenItDoesNotApply) {
  const Position won = fen(kPromotionWin);
  struct Case {
    const char* name;
    std::string path;
    Position root;
    std::vector<std::string> moves;
  };
  const std::string empty = (std::filesystem::path(path()) / "no-files-here").string();
  const Case cases[] = {
      {"no tablebase directory", "", won, {"b7-b8", "b7-c7"}},
      {"one line", path(), won, {"b7-b8"}},
      {"root not in the tablebase", empty, won, {"b7-b8", "b7-c7"}},
      {"eight pieces", path(), fen("8/1P6/8/pp1p4/8/1P6/PPP5/7K w 0 0"), {"b7-b8", "b3-b4"}},
  };
  for (const Case& c : cases) {
    std::vector<RootLine> lines = tiedLines(c.root, c.moves);
    const std::vector<std::string> before = moveTexts(lines);
    Move best{};  // an empty move the call must leave alone
    SearchInfo info;
    info.bestMove = best;
    applyPracticalTablebaseTieBreak(c.path, c.root, lines, best, info);
    EXPECT_EQ(moveTexts(lines), before) << c.name;
    EXPECT_EQ(best, Move{}) << c.name;
    EXPECT_TRUE(info.lines.empty()) << c.name;
  }
}

TEST_F(TablebaseSearch, SearchReportsTheSimplestOfTheBestMoves) {
  auto s = makeSearch();
  s->tablebasePath = path();
  const Position root = fen(kPromotionWin);
  const SearchInfo info = s->go(root, SearchLimits{5, 0, 0}, nullptr);
  ASSERT_GE(info.lines.size(), 2u);
  EXPECT_EQ(info.bestMove, info.lines[0].move);
  EXPECT_EQ(info.pv, info.lines[0].pv);
  int previous = -2;
  for (const RootLine& line : info.lines) {
    if (line.score != info.lines[0].score) break;
    Position after = root;
    after.make(line.move);
    const int c = rootMoveComplexity(after);
    EXPECT_GE(c, previous) << moveToString(line.move);
    previous = c;
  }
}

TEST(TablebaseKeys, RootFileKeysAndKeySalt) {
  struct Case {
    const char* name;
    const char* fen;
    bool path;
    const char* key0;
    const char* key1;
    std::uint64_t salt;  // 0 here: the hash of the two keys
  };
  const std::uint64_t white = 0xd6e8feb86659fd93ull, black = 0xa5a3564e27f8862full;
  const Case cases[] = {
      {"six pieces", "7k/8/5p2/4p3/3P4/2P5/8/K7 w 0 0", true, "6-1122-5-5", "6-1122-9-9", 0},
      {"six pieces, no tablebase", "7k/8/5p2/4p3/3P4/2P5/8/K7 w 0 0", false, "", "", 0},
      {"six kings, white to move", "k6k/8/8/8/8/8/8/KK2K2k w 0 0", true, "6-3300-0-0", "6-3300-0-0", white},
      {"six kings, black to move", "k6k/8/8/8/8/8/8/KK2K2k b 0 0", true, "6-3300-0-0", "6-3300-0-0", black},
      {"five pieces", "7k/8/5p2/4p3/3P4/8/8/K7 w 0 0", true, "", "", white},
      {"eight pieces", "7k/8/5p2/3pp3/3P4/2P5/P7/K7 b 0 0", true, "", "", black},
  };
  for (const Case& c : cases) {
    auto s = makeSearch(1);
    s->tablebasePath = c.path ? "/nowhere" : "";
    s->prepareSearch(fen(c.fen), SearchLimits{});
    EXPECT_EQ(s->rootFileKeys[0], c.key0) << c.name;
    EXPECT_EQ(s->rootFileKeys[1], c.key1) << c.name;
    const std::uint64_t expected = c.salt != 0 ? c.salt : fnv1a64(c.key0) ^ fnv1a64(c.key1);
    EXPECT_EQ(s->keySalt, expected) << c.name;
  }
}

TEST(TablebaseKeys, AnswersFromTheRootsOwnSixPieceFileAreLeftToTheSearch) {
  auto s = makeSearch(1);
  s->tablebasePath = "/nowhere";
  const Position root = fen("7k/8/5p2/4p3/3P4/2P5/8/K7 w 0 0");
  s->prepareSearch(root, SearchLimits{});
  int score = 0;
  for (const std::string& key : s->rootFileKeys)
    EXPECT_FALSE(s->scoreTablebaseAnswer(root, 3, 1, false, 2, 6, key, score)) << key;
  EXPECT_TRUE(s->scoreTablebaseAnswer(root, 3, -1, false, 1, 6, "6-1122-5-6", score));
  EXPECT_EQ(score, 3 - 28000);
}

}  // namespace
}  // namespace pelgo
