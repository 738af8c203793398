// Scripted protocol sessions against the built executable: exact output, exit codes,
// and bad input that must never crash, hang or print anything.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "board/movegen.h"
#include "eval/nnue.h"
#include "support/engine_process.h"

namespace pelgo {
namespace {

using testing::runEngine;
using testing::splitLines;

const std::vector<std::string> kUciBlockWithoutNetwork = {
    "id name Pelgo Engine 3.1",
    "id author pelgo",
    "option name Hash type spin default 192 min 1 max 262144",
    "option name Threads type spin default 1 min 1 max 512",
    "option name Ponder type check default true",
    "option name MultiPV type spin default 1 min 1 max 24",
    "option name NoAdvanceDraw type check default true",
    "option name RepetitionDraw type check default true",
    "option name TacticalBudget type spin default 0 min 0 max 64",
    "option name LmrClamp type check default true",
    "option name EvalFile type string default",
    "option name UseNNUE type check default true",
    "option name SharedTT type check default false",
    "option name LaneDiversity type spin default 100 min 0 max 100",
    "option name NnueScale type spin default 80 min 10 max 300",
    "option name NnueBlend type spin default 85 min 0 max 100",
    "option name TablebasePath type string default",
    "option name EvalNoise type spin default 0 min 0 max 600",
    "option name NoiseSeed type spin default 0 min 0 max 2147483647",
    "uciok",
};

bool exitedCleanly(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// The perft listing without its timing, which varies.
std::vector<std::string> perftLines(const std::string& out) {
  std::vector<std::string> lines = splitLines(out);
  for (std::string& l : lines)
    if (l.rfind("Nodes: ", 0) == 0) l = l.substr(0, l.find("  Time: "));
  return lines;
}

TEST(Protocol, UciBlockAndReady) {
  const auto run = runEngine("uci\nisready\nquit\n");
  EXPECT_TRUE(exitedCleanly(run.status));
  std::vector<std::string> expected = kUciBlockWithoutNetwork;
  // The executable carries the same built-in network as this test program, if any.
  if (nnue::loadEmbedded()) expected.insert(expected.end() - 1, "info string NNUE network active (embedded)");
  expected.push_back("readyok");
  EXPECT_EQ(splitLines(run.out), expected);
  EXPECT_EQ(run.err, "");
}

TEST(Protocol, PerftDepthEightFromStart) {
  const auto run = runEngine("position startpos\nperft 8\nquit\n", 300000);
  EXPECT_TRUE(exitedCleanly(run.status));
  const std::vector<std::string> lines = perftLines(run.out);
  ASSERT_EQ(lines.size(), 10u);
  const char* files = "abcdefgh";
  for (int i = 0; i < 8; ++i) {
    const std::string prefix = std::string(1, files[i]) + "3-" + files[i] + "4: ";
    EXPECT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
  }
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9].rfind("Nodes: ", 0), 0u);
  std::uint64_t sum = 0;
  for (int i = 0; i < 8; ++i) sum += std::stoull(lines[i].substr(lines[i].find(": ") + 2));
  EXPECT_EQ(lines[9], "Nodes: " + std::to_string(sum));
}

TEST(Protocol, PerftListings) {
  struct Case {
    const char* script;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> depthOne = {"a3-a4: 1", "b3-b4: 1", "c3-c4: 1", "d3-d4: 1", "e3-e4: 1",
                                             "f3-f4: 1", "g3-g4: 1", "h3-h4: 1", "",         "Nodes: 8"};
  const std::vector<Case> cases = {
      {"perft 1\n", depthOne},
      {"perft 0\n", depthOne},
      {"perft\n", depthOne},
      {"perft -3\n", depthOne},
      // Beyond the shell's bound of 10000 plies the depth is ignored like a missing one.
      {"perft 10001\n", depthOne},
      {"perft 2147483647\n", depthOne},
      {"perft 2\n",
       {"a3-a4: 8", "b3-b4: 8", "c3-c4: 8", "d3-d4: 8", "e3-e4: 8", "f3-f4: 8", "g3-g4: 8", "h3-h4: 8", "",
        "Nodes: 64"}},
      // Captures by men are compulsory for both sides.
      {"position fen k7/8/8/3pp3/3PP3/8/8/7K w 0 0\nperft 2\n",
       {"d4xd6@d5: 1", "e4xe6@e5: 1", "", "Nodes: 2"}},
      // Moves are applied up to the first unreadable token; then black is to move.
      {"position startpos moves a3-a4 junk b6-b5\nperft 1\n",
       {"a6-a5: 1", "b6-b5: 1", "c6-c5: 1", "d6-d5: 1", "e6-e5: 1", "f6-f5: 1", "g6-g5: 1", "h6-h5: 1", "",
        "Nodes: 8"}},
      // A side without moves.
      {"position fen 8/8/8/8/8/8/8/8 w 0 0\nperft 4\n", {"", "Nodes: 0"}},
      // An unparsable position text changes nothing.
      {"position fen 8/8/8/8/8/8/8/8 w 0 0\nposition fen 8/8/Q7/8/8/8/8/8 w 0 0\nperft 1\n", {"", "Nodes: 0"}},
      // "position" followed directly by moves plays them on the current position; the
      // capture that follows is then compulsory.
      {"position moves a3-a4\nposition moves a6-a5\nperft 1\n", {"a4xa8@a5,a7: 1", "", "Nodes: 1"}},
      // "ucinewgame" goes back to the start position.
      {"position moves a3-a4\nucinewgame\nperft 1\n", depthOne},
      // Carriage returns and surrounding blanks are trimmed.
      {"  position fen k7/8/8/3pp3/3PP3/8/8/7K w 0 0 \r\n perft 1\r\n",
       {"d4xd6@d5: 1", "e4xe6@e5: 1", "", "Nodes: 2"}},
  };
  for (const Case& c : cases) {
    const auto run = runEngine(std::string(c.script) + "quit\n");
    EXPECT_TRUE(exitedCleanly(run.status)) << c.script;
    EXPECT_EQ(perftLines(run.out), c.expected) << c.script;
    EXPECT_EQ(run.err, "") << c.script;
  }
}

// Leaves at the given depth, by counting over the graph of the positions reachable
// from pos rather than by walking the tree: a check of perft that holds for any depth
// when few positions are reachable.
std::uint64_t leavesByPositionGraph(const Position& root, int depth) {
  std::map<std::pair<std::uint64_t, int>, int> index;
  std::vector<Position> nodes;
  std::vector<std::vector<int>> children;
  const auto find = [&](const Position& p) {
    const auto [it, added] = index.try_emplace({p.hash, int(p.side)}, int(nodes.size()));
    if (added) {
      nodes.push_back(p);
      children.emplace_back();
    }
    return it->second;
  };
  find(root);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    Position p = nodes[i];
    MoveList list;
    generateLegalMoves(p, list);
    for (int m = 0; m < list.count; ++m) {
      Position child = p;
      child.make(list.moves[m]);
      const int c = find(child);
      children[i].push_back(c);
    }
  }
  std::vector<std::uint64_t> count(nodes.size(), 1), next(nodes.size());
  for (int d = 1; d <= depth; ++d) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      next[i] = 0;
      for (int c : children[i]) next[i] += count[c];
    }
    count.swap(next);
  }
  return count[0];
}

// Lines thousands of plies long: rank 5 is the only open rank, white kings on a5, c5, d5
// and black men on e5, f5, h5 shuffle through the holes on b5 and g5 (18 positions in
// all), and every line that opens a capture dies out. The tree stays tiny, so a perft
// of 2000 finishes at once; it used to overflow the shell's stack.
TEST(Protocol, PerftThousandsOfPliesDeep) {
  const std::string fen = "PPPPPPPP/PPPPPPPP/PPPPPPPP/K1KKpp1p/pppppppp/pppppppp/pppppppp/pppppppp w 0 0";
  Position root;
  ASSERT_TRUE(root.fromFen(fen));
  MoveList rootMoves;
  generateLegalMoves(root, rootMoves);
  for (const int depth : {2000, 10000}) {
    std::vector<std::string> expected;
    std::uint64_t total = 0;
    for (int i = 0; i < rootMoves.count; ++i) {
      Position child = root;
      child.make(rootMoves.moves[i]);
      const std::uint64_t n = leavesByPositionGraph(child, depth - 1);
      expected.push_back(moveToString(rootMoves.moves[i]) + ": " + std::to_string(n));
      total += n;
    }
    expected.push_back("");
    expected.push_back("Nodes: " + std::to_string(total));
    EXPECT_GT(total, 0u) << "some line must reach the full depth";

    const auto run = runEngine("position fen " + fen + "\nperft " + std::to_string(depth) + "\nquit\n");
    EXPECT_TRUE(exitedCleanly(run.status)) << depth;
    EXPECT_EQ(perftLines(run.out), expected) << depth;
    EXPECT_EQ(run.err, "") << depth;
  }
}

// From the start position a perft of 2000 can never finish: the shell stays busy with
// it, and the process neither dies nor reports a crash.
TEST(Protocol, HugePerftFromStartKeepsTheProcessAlive) {
  testing::EngineProcess engine;
  engine.sendLine("perft 2000");
  std::string line;
  EXPECT_FALSE(engine.readLine(line, 3000)) << line;
  EXPECT_EQ(engine.finish(1000), -1);  // it had to be killed: still counting
  EXPECT_EQ(engine.errText(), "");
}

TEST(Protocol, BoardPrintout) {
  // With the network off the evaluation is the handcrafted one: 14 in the start position.
  for (const char* word : {"d", "print"}) {
    const auto run = runEngine(std::string("setoption name UseNNUE value false\n") + word + "\nquit\n");
    EXPECT_TRUE(exitedCleanly(run.status));
    const std::vector<std::string> expected = {
        "8  . . . . . . . .",
        "7  p p p p p p p p",
        "6  p p p p p p p p",
        "5  . . . . . . . .",
        "4  . . . . . . . .",
        "3  P P P P P P P P",
        "2  P P P P P P P P",
        "1  . . . . . . . .",
        "    a b c d e f g h",
        "STM: white  halfmove: 0  noAdvance: 0  hash: 0xf8f39964d57bcf8b",
        "eval: 14 (from stm)",
        "fen: 8/pppppppp/pppppppp/8/8/PPPPPPPP/PPPPPPPP/8 w 0 0",
    };
    EXPECT_EQ(splitLines(run.out), expected) << word;
  }
  const auto run = runEngine("position fen 2k5/8/8/8/8/8/8/K7 b 7 300\nd\nquit\n");
  const std::vector<std::string> lines = splitLines(run.out);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "8  . . k . . . . .");
  EXPECT_EQ(lines[7], "1  K . . . . . . .");
  EXPECT_EQ(lines[9].rfind("STM: black  halfmove: 7  noAdvance: 255  hash: 0x", 0), 0u) << lines[9];
  EXPECT_EQ(lines[11], "fen: 2k5/8/8/8/8/8/8/K7 b 7 255");
}

TEST(Protocol, BookCommand) {
  const auto run = runEngine("book list\nbook\nbook\nposition fen k7/8/8/8/8/8/8/7K w 0 0\nbook\nbook list\nquit\n");
  const std::vector<std::string> lines = splitLines(run.out);
  ASSERT_EQ(lines.size(), 9u) << run.out;
  const std::vector<std::string> list = {
      "bookmove h3-h4 weight 1000 share 261", "bookmove a3-a4 weight 975 share 254",
      "bookmove d3-d4 weight 925 share 241",  "bookmove g3-g4 weight 925 share 241",
      "book moves 4 total 3825",
  };
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), list);
  for (int i : {5, 6}) {
    const std::string& pick = lines[i];
    EXPECT_EQ(pick.rfind("book moves 4 pick ", 0), 0u) << pick;
    const std::string move = pick.substr(18);
    EXPECT_TRUE(move == "h3-h4" || move == "a3-a4" || move == "d3-d4" || move == "g3-g4") << pick;
  }
  EXPECT_EQ(lines[7], "book moves 0");
  EXPECT_EQ(lines[8], "book moves 0 total 0");
}

TEST(Protocol, BadInputIsIgnoredSilently) {
  const std::string garbage =
      "Go\nGO depth 3\ngo\tdepth 3\nUCI\nperftx 3\nhello world\n\n   \n\t\n"
      "position\nposition fen\nposition fen 9P/8 w\nposition fen 8/8/8/8/8/8/8/8/K w 0 0\n"
      "position startpos moves\nposition startpos moves zz9-q1 a3-a4\nposition bogus moves\n"
      "sethistory ;;;\nsethistory Q;;k7/8/8/8/8/8/8/7K b 1 1\nsetoption\nsetoption name\n"
      "position fen k7/8/8/8/8/8/8/7K b 99999999999999999999 99999999999999\n"
      "\x01\x02\xff\xfe binary\n" +
      std::string(100000, 'x') + "\n" + std::string(5000, ' ') + "position\n";
  const auto run = runEngine(garbage + "isready\nquit\n");
  EXPECT_TRUE(exitedCleanly(run.status));
  EXPECT_EQ(run.out, "readyok\n");
  EXPECT_EQ(run.err, "");
}

TEST(Protocol, EndOfInputWithoutQuitExitsCleanly) {
  for (const char* script : {"", "isready", "isready\n", "uci\nposition startpos moves a3-a4"}) {
    const auto run = runEngine(script);
    EXPECT_TRUE(exitedCleanly(run.status)) << script;
    EXPECT_EQ(run.err, "") << script;
  }
  // A last line without a newline is still handled.
  EXPECT_EQ(runEngine("isready").out, "readyok\n");
}

TEST(Protocol, QuitEndsTheSessionAtOnce) {
  const auto run = runEngine("quit\nisready\n");
  EXPECT_TRUE(exitedCleanly(run.status));
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace pelgo
