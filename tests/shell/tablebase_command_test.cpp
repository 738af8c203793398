// "tb", "tbraw" and the root's tablebase word in the progress lines, on files written by
// the generator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "board/board.h"
#include "shell/engine_session.h"
#include "support/engine_process.h"
#include "tablebase/orvant_tablebase.h"

namespace pelgo {
namespace {

class TablebaseCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the directory name keeps concurrent runs of this suite apart; the
    // generator runs once for the whole suite and writes every file of up to three pieces, and any
    // non-zero exit stops the suite here.
    dir_ = std::filesystem::temp_directory_path() / ("pelgo-tb-shell-" + std::to_string(getpid()));
    const std::string cmd = std::string(PELGO_TBGEN) + " --out " + dir_.string() + " --pieces 3 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  // Each call starts a fresh engine on a script that sets the path, the position and the one
  // command, then quits; the whole standard output comes back as one string, so any extra line
  // fails the comparison.
  static std::string answer(const std::string& command, const std::string& fen) {
    const auto run = testing::runEngine("setoption name TablebasePath value " + dir_.string() + "\nposition fen " +
                                        fen + "\n" + command + "\nquit\n");
    return run.out;
  }

  static std::filesystem::path dir_;
};

std::filesystem::path TablebaseCommands::dir_;

// The line the engine must print for a hit, built from the in-process prober's own result: the
// sign of result picks win, loss or draw, and value is printed as an unsigned number.
std::string expectedLine(const char* name, const TablebaseHit& hit) {
  return std::string(name) + " file " + hit.file + " ordinal " + std::to_string(hit.ordinal) + " value " +
         std::to_string(unsigned(hit.value)) + " result " +
         (hit.result > 0 ? "win" : hit.result < 0 ? "loss" : "draw") + "\n";
}

// The test process probes the same files itself, so each command must print exactly what its
// prober returns, and every position must resolve even where the raw probe misses.
TEST_F(TablebaseCommands, AnswersMatchTheProber) {
  for (const char* fen : {"k7/8/8/8/8/8/8/6KK w 0 0", "k7/8/8/8/8/8/8/6KK b 0 0", "8/8/8/3p4/8/8/3P4/K7 w 0 0",
                          "8/8/8/3pp3/3P4/8/8/8 w 0 0"}) {
    Position p;
    ASSERT_TRUE(p.fromFen(fen));
    TablebaseHit raw{}, resolved{};
    const bool rawFound = probeOrvantTablebaseRaw(dir_.string(), p, raw);
    const bool resolvedFound = probeOrvantTablebase(dir_.string(), p, resolved);
    EXPECT_EQ(answer("tbraw", fen), rawFound ? expectedLine("tbraw", raw) : "tbraw miss\n") << fen;
    EXPECT_EQ(answer("tb", fen), resolvedFound ? expectedLine("tb", resolved) : "tb miss\n") << fen;
    EXPECT_TRUE(resolvedFound) << fen;
  }
}

TEST_F(TablebaseCommands, TerminalAndMisses) {
  // Black has no piece left: settled without a file.
  EXPECT_EQ(answer("tb", "8/8/8/8/8/8/8/6KK b 0 0").rfind("tb file terminal ordinal 0 ", 0), 0u);
  // Too many pieces for the files written here, or no path at all.
  EXPECT_EQ(answer("tb", "8/pppppppp/pppppppp/8/8/PPPPPPPP/PPPPPPPP/8 w 0 0"), "tb miss\n");
  // Both commands in one script, without a path: each prints its own miss line, in the order sent.
  EXPECT_EQ(testing::runEngine("position fen k7/8/8/8/8/8/8/6KK w 0 0\ntb\ntbraw\nquit\n").out, "tb miss\ntbraw miss\n");
}

// Runs "go depth 3" to its end and returns every line up to "bestmove".
std::string searchOutput(const std::string& setup) {
  // A live process read while the search prints, rather than a script run through to quit.
  testing::EngineProcess e;
  e.send(setup + "position fen k7/8/8/8/8/8/8/6KK w 0 0\ngo depth 3\n");
  std::string all;
  for (const std::string& line : testing::readThrough(e, "bestmove", 60000)) all += line + "\n";
  return all;
}

// The same search with and without the path: the progress lines must say win when the files settle
// this root and miss when there are no files to ask.
TEST_F(TablebaseCommands, ProgressLinesCarryTheRootResult) {
  const std::string withPath = searchOutput("setoption name TablebasePath value " + dir_.string() + "\n");
  const std::string noPath = searchOutput("");
  EXPECT_NE(withPath.find(" tb win "), std::string::npos) << withPath;
  EXPECT_NE(withPath.find("bestmove "), std::string::npos) << withPath;
  EXPECT_NE(noPath.find(" tb miss "), std::string::npos) << noPath;
}

}  // namespace
}  // namespace pelgo
