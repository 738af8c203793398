// "position" and "sethistory" set the game history the search detects repetitions with.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/movegen.h"
#include "shell/uci.h"

namespace pelgo {
namespace {

// Runs scripts through one shell it owns; each run expects exit code 0 and replaces the output
// captured by the run before.
struct Session {
  std::unique_ptr<UciShell> shell = std::make_unique<UciShell>();
  std::string output;

  void run(const std::string& script) {
    std::istringstream in(script);
    std::ostringstream out;
    EXPECT_EQ(shell->run(in, out), 0);
    output = out.str();
  }
  // The hashes the master search checks for repetitions.
  const std::vector<std::uint64_t>& history() const { return shell->masterSearch().gameHistory; }
  const Position& position() const { return shell->currentPosition(); }
};

// A FEN that fails to parse fails the test, but the position is still returned.
Position fen(const std::string& text) {
  Position p;
  EXPECT_TRUE(p.fromFen(text));
  return p;
}

// Replays the moves on the initial position and records the hash before each one. Three moves give
// three hashes, and the position reached after c3-c4 is not among them.
TEST(GameHistory, MovesRecordTheHashBeforeEachMove) {
  Session s;
  s.run("position startpos moves a3-a4 b6-b5 c3-c4\n");
  Position p = Position::initial();
  std::vector<std::uint64_t> expected;
  for (const char* token : {"a3-a4", "b6-b5", "c3-c4"}) {
    MoveList list;
    generateLegalMoves(p, list);
    // Stays -1 when no legal move matches the text. Otherwise it is the first match, which also
    // ends the loop.
    int found = -1;
    for (int i = 0; i < list.count && found < 0; ++i)
      if (moveMatchesString(list.moves[i], token)) found = i;
    ASSERT_GE(found, 0) << token;
    expected.push_back(p.hash);
    p.make(list.moves[found]);
  }
  EXPECT_EQ(s.history(), expected);
  // The shell's current position must equal the replay, so the last move was played without being
  // added to the history.
  EXPECT_EQ(s.position().hash, p.hash);
  EXPECT_EQ(s.position().toFen(), p.toFen());
}

TEST(GameHistory, PositionCommandVariants) {
  const std::uint64_t start = Position::initial().hash;
  // The empty board's hash. The sethistory case with ";;" expects {empty, start}, so the empty
  // field between the semicolons adds nothing.
  const std::uint64_t empty = fen("8/8/8/8/8/8/8/8 w 0 0").hash;
  struct Case {
    const char* script;
    std::vector<std::uint64_t> history;
    std::string fen;
  };
  const std::vector<Case> cases = {
      {"position startpos moves a3-a4 junk b6-b5\n", {start}, ""},
      {"position startpos moves\n", {}, "8/pppppppp/pppppppp/8/8/PPPPPPPP/PPPPPPPP/8 w 0 0"},
      {"position startpos\n", {}, "8/pppppppp/pppppppp/8/8/PPPPPPPP/PPPPPPPP/8 w 0 0"},
      {"position fen 8/8/8/8/8/8/8/8 w 0 0 moves\n", {}, "8/8/8/8/8/8/8/8 w 0 0"},
      // Unknown letter: nothing changes, not even the history.
      {"position startpos moves a3-a4\nposition fen 8/8/8/8/8/8/8/X w 0 0\n", {start}, ""},
      // Any other first word keeps the position and empties the history.
      {"position startpos moves a3-a4\nposition whatever\n", {}, ""},
      // "position" alone changes nothing.
      {"position startpos moves a3-a4\nposition\n", {start}, ""},
      {"position fen 8/8/8/8/8/8/8/8 w 0 0\nsethistory 8/8/8/8/8/8/8/8 w 0 0;;8/pppppppp/pppppppp/8/8/PPPPPPPP/PPPPPPPP/8 w 0 0\n",
       {empty, start}, "8/8/8/8/8/8/8/8 w 0 0"},
      {"sethistory 8/8/Q7/8/8/8/8/8 w 0 0;8/8/8/8/8/8/8/8 w 0 0;\n", {empty}, ""},
      {"sethistory 8/8/8/8/8/8/8/8 w 0 0\nposition startpos\n", {}, ""},
      {"position startpos moves a3-a4\nucinewgame\n", {}, "8/pppppppp/pppppppp/8/8/PPPPPPPP/PPPPPPPP/8 w 0 0"},
  };
  // A fresh Session per case keeps one script's history out of the next case. An empty fen in a
  // case skips the position check.
  for (const Case& c : cases) {
    Session s;
    s.run(c.script);
    EXPECT_EQ(s.history(), c.history) << c.script;
    if (!c.fen.empty()) {
      EXPECT_EQ(s.position().toFen(), c.fen) << c.script;
    }
    // None of these commands writes any output.
    EXPECT_EQ(s.output, "") << c.script;
  }
}

TEST(GameHistory, FenTakesAtMostFourWords) {
  Session s;
  s.run("position fen k7/8/8/8/8/8/8/7K b 3 4 moves a8-a7\n");
  // The fifth word is "moves", so the move is played: white to move afterwards.
  EXPECT_EQ(s.position().toFen(), "8/k7/8/8/8/8/8/7K w 4 5");
  // The one entry is the hash taken before a8-a7.
  EXPECT_EQ(s.history().size(), 1u);
}

}  // namespace
}  // namespace pelgo
