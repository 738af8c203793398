// The resolving probe on positions whose children's stored values the tests choose.
#include <gtest/gtest.h>

#include <vector>

#include "board/movegen.h"
#include "tablebase/orvant_tablebase.h"
#include "tb_test_util.h"

namespace pelgo {
namespace {

using tbtest::fen;
using tbtest::SparseTables;
using tbtest::TempDir;

bool resolve(const std::string& dir, const Position& p, TablebaseHit& hit) {
  hit = TablebaseHit{};
  return probeOrvantTablebase(dir, p, hit);
}

std::vector<Position> children(const Position& p) {
  Position work = p;
  MoveList moves;
  generateLegalMoves(work, moves);
  std::vector<Position> out;
  for (int i = 0; i < moves.count; ++i) {
    Position c = p;
    c.make(moves.moves[i]);
    out.push_back(c);
  }
  return out;
}

struct Expected {
  int result;
  int value;
  bool hasDistance;
  int pieces;
  const char* file;
};

void expectHit(const TablebaseHit& hit, const Expected& e, const std::string& what) {
  EXPECT_EQ(hit.result, e.result) << what;
  EXPECT_EQ(hit.value, e.value) << what;
  EXPECT_EQ(hit.hasDistance, e.hasDistance) << what;
  EXPECT_EQ(hit.pieces, e.pieces) << what;
  EXPECT_EQ(hit.ordinal, 0u) << what;
  EXPECT_EQ(hit.file, e.file) << what;
}

TEST(TablebaseResolve, PositionsSettledWithoutFiles) {
  struct Case {
    const char* fen;
    bool found;
    Expected e;
  };
  const Case cases[] = {
      // The side to move has no pieces left.
      {"8/8/8/8/8/8/8/8 w 0 0", true, {-1, 1, true, 0, "terminal"}},
      {"8/8/8/3k4/8/8/8/8 w 0 0", true, {-1, 1, true, 1, "terminal"}},
      {"k7/8/8/8/8/8/8/6kk w 0 0", true, {-1, 1, true, 3, "terminal"}},
      {"kkk5/8/8/8/8/8/8/kkk5 w 0 0", true, {-1, 1, false, 6, "terminal"}},
      {"KKK5/8/8/8/8/8/8/KKKK4 b 0 0", true, {-1, 1, false, 7, "terminal"}},
      // White's man is blocked and has no capture.
      {"kk6/Pkk5/8/8/8/8/8/8 w 0 0", true, {-1, 1, true, 5, "terminal"}},
      // A lone piece of the side to move that can move: nothing to say.
      {"8/8/8/3K4/8/8/8/8 w 0 0", false, {}},
      // Must take the last opposing piece: the opponent is left without pieces.
      {"8/8/8/8/3k4/3K4/8/8 w 0 0", true, {1, 2, true, 2, "capture-resolved"}},
      // Eight pieces are beyond the tablebase.
      {"KKKK4/8/8/8/8/8/8/kkkk4 w 0 0", false, {}},
  };
  for (const Case& c : cases) {
    TablebaseHit hit;
    hit.file = "untouched";
    const bool found = probeOrvantTablebase("/nonexistent-tablebase", fen(c.fen), hit);
    ASSERT_EQ(found, c.found) << c.fen;
    if (found)
      expectHit(hit, c.e, c.fen);
    else
      EXPECT_EQ(hit.file, "untouched") << c.fen;
  }
}

// Five pieces, white to move must take c4 or e4 with the man on d4; both children are
// four-piece positions with black to move, no capture, read from the files.
TEST(TablebaseResolve, CaptureResolutionWithDistances) {
  const Position parent = fen("7k/8/8/8/2pPp3/8/8/K7 w 0 0");
  const std::vector<Position> kids = children(parent);
  ASSERT_EQ(kids.size(), 2u);
  for (Position k : kids) {
    ASSERT_FALSE(hasAnyCapture(k));
    ASSERT_TRUE(hasAnyQuiet(k));
  }

  struct Case {
    const char* what;
    int first, second;  // stored values of the children in generation order; 3: no entry
    bool found;
    Expected e;
  };
  const Case cases[] = {
      {"two losing children: the quicker win", 9, 5, true, {1, 6, true, 5, "capture-resolved"}},
      {"every capture loses: the slower loss", 4, 10, true, {-1, 11, true, 5, "capture-resolved"}},
      {"one capture draws, the other loses", 0, 4, true, {0, 0, false, 5, "capture-resolved"}},
      {"a miss then a win", 3, 5, true, {1, 0, false, 5, "capture-resolved"}},
      {"a win then a miss", 5, 3, true, {1, 0, false, 5, "capture-resolved"}},
      {"a miss and no win", 3, 4, false, {}},
      {"distances cap at 255", 255, 255, true, {1, 255, true, 5, "capture-resolved"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    SparseTables tables;
    tables.set(kids[0], static_cast<std::uint8_t>(c.first));
    tables.set(kids[1], static_cast<std::uint8_t>(c.second));
    tables.write(dir);
    TablebaseHit hit;
    ASSERT_EQ(resolve(dir.str(), parent, hit), c.found) << c.what;
    if (c.found) expectHit(hit, c.e, c.what);
  }
}

// The same capture with two more pieces: six-piece children from WDL files.
TEST(TablebaseResolve, CaptureResolutionOfSevenPieces) {
  const Position parent = fen("7k/1p6/8/8/2pPp3/8/6P1/K7 w 0 0");
  const std::vector<Position> kids = children(parent);
  ASSERT_EQ(kids.size(), 2u);
  for (Position k : kids) {
    ASSERT_FALSE(hasAnyCapture(k));
    Position threat = k;
    threat.side = static_cast<Color>(k.side ^ 1);
    ASSERT_FALSE(hasAnyCapture(threat));
  }
  // A WDL file cannot hold the no-entry mark, so a child without an entry is given a
  // block that fails to decode; the two children must lie in different blocks.
  ASSERT_NE(tbtest::ordinalOf(kids[0]) / 8192, tbtest::ordinalOf(kids[1]) / 8192);
  struct Case {
    const char* what;
    int first, second;
    bool found;
    Expected e;
  };
  const Case cases[] = {
      // Decided at the first winning capture: the second child is never read.
      {"first capture wins", 1, 3, true, {1, 2, false, 7, "capture-resolved"}},
      {"second capture wins", 2, 1, true, {1, 2, false, 7, "capture-resolved"}},
      {"a draw and a loss", 2, 0, true, {0, 0, false, 7, "capture-resolved"}},
      {"every capture loses", 2, 2, true, {-1, 1, false, 7, "capture-resolved"}},
      {"a miss and no win", 3, 2, false, {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    SparseTables tables;
    tables.set(kids[0], static_cast<std::uint8_t>(c.first));
    tables.set(kids[1], static_cast<std::uint8_t>(c.second));
    tables.write(dir);
    TablebaseHit hit;
    ASSERT_EQ(resolve(dir.str(), parent, hit), c.found) << c.what;
    if (c.found) expectHit(hit, c.e, c.what);
  }
}

// Six pieces, white to move without a capture while black threatens e5xe3. White's
// moves in generation order: a5-a6 and a5-b5 leave the threat (black must capture, and
// the five-piece position after it is read from an MTW file), e4-f4 and e4-d4 remove it
// (six-piece children read from a WDL file).
TEST(TablebaseResolve, QuietResolutionUnderAThreat) {
  const Position parent = fen("8/6pp/4p3/P3p3/4P3/8/8/8 w 0 0");
  ASSERT_FALSE(hasAnyCapture(parent));
  const std::vector<Position> kids = children(parent);
  ASSERT_EQ(kids.size(), 4u);
  std::vector<Position> grandkids;
  for (int i = 0; i < 2; ++i) {
    const auto after = children(kids[i]);
    ASSERT_EQ(after.size(), 1u);
    ASSERT_FALSE(hasAnyCapture(after[0]));
    grandkids.push_back(after[0]);
  }
  for (int i = 2; i < 4; ++i) ASSERT_FALSE(hasAnyCapture(kids[i]));
  // Both six-piece children lie in one WDL block, so a miss there is a miss of both.
  ASSERT_EQ(tbtest::ordinalOf(kids[2]) / 8192, tbtest::ordinalOf(kids[3]) / 8192);

  struct Case {
    const char* what;
    int afterCapture;  // stored value of both five-piece positions (white to move)
    int f4, d4;        // stored values of the e4-f4 and e4-d4 children (black to move)
    bool found;
    Expected e;
  };
  const Case cases[] = {
      {"a move that wins, after two misses", 3, 1, 2, true, {1, 2, false, 6, "quiet-resolved"}},
      {"no win but a draw", 7, 2, 0, true, {0, 0, false, 6, "quiet-resolved"}},
      {"every move loses", 7, 2, 2, true, {-1, 1, false, 6, "quiet-resolved"}},
      {"black's capture loses: a win", 8, 2, 2, true, {1, 2, false, 6, "quiet-resolved"}},
      {"misses and no win", 7, 3, 3, false, {}},
      {"misses, but a capture that loses for black", 8, 3, 3, true, {1, 2, false, 6, "quiet-resolved"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    SparseTables tables;
    for (const Position& g : grandkids) tables.set(g, static_cast<std::uint8_t>(c.afterCapture));
    tables.set(kids[2], static_cast<std::uint8_t>(c.f4));
    tables.set(kids[3], static_cast<std::uint8_t>(c.d4));
    tables.write(dir);
    TablebaseHit hit;
    ASSERT_EQ(resolve(dir.str(), parent, hit), c.found) << c.what;
    if (c.found) expectHit(hit, c.e, c.what);
  }
}

TEST(TablebaseResolve, SixPiecesWithoutThreatReadTheFile) {
  const Position p = fen("8/1p4pp/8/P3p3/8/4P3/8/8 w 0 0");
  Position threat = p;
  threat.side = Black;
  ASSERT_FALSE(hasAnyCapture(p));
  ASSERT_FALSE(hasAnyCapture(threat));
  for (int stored : {0, 1, 2}) {
    TempDir dir;
    SparseTables tables;
    tables.set(p, static_cast<std::uint8_t>(stored));
    tables.write(dir);
    TablebaseHit hit, raw;
    ASSERT_TRUE(resolve(dir.str(), p, hit));
    ASSERT_TRUE(probeOrvantTablebaseRaw(dir.str(), p, raw));
    EXPECT_EQ(hit.value, stored);
    EXPECT_EQ(hit.result, raw.result);
    EXPECT_EQ(hit.file, raw.file);
    EXPECT_EQ(hit.ordinal, raw.ordinal);
    EXPECT_FALSE(hit.hasDistance);
  }
}

}  // namespace
}  // namespace pelgo
