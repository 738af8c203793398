// "setoption": accepted values, clamps, and what each change resets.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "eval/eval.h"
#include "eval/nnue.h"
#include "shell/engine_session.h"
#include "shell/uci.h"
#include "support/engine_process.h"

namespace pelgo {
namespace {

// Runs a UciShell inside the test process. The first run goes through the shell's own start-up
// loop, and every later run feeds lines one by one to the same session.
struct Shell {
  // Each Shell owns a fresh UciShell, so every case in the loops below starts from a new session.
  std::unique_ptr<UciShell> shell = std::make_unique<UciShell>();
  std::string output;

  // The first call runs the shell's start-up (table sizing); later ones feed lines to
  // the same session, so what the table holds in between survives.
  void run(const std::string& script) {
    std::istringstream in(script);
    std::ostringstream out;
    if (!started) {
      shell->run(in, out);
      started = true;
    } else {
      std::string line;
      while (std::getline(in, line)) shell->handleLine(line, out);
    }
    // Each call writes into a new stream, so output holds only what the latest run printed.
    // EvalFileAnswers relies on this when it expects an empty second answer.
    output = out.str();
  }
  bool started = false;
  // Gives the cases direct access to the master search's fields, such as threads, hashMb, mainTT
  // and gameHistory.
  Search& search() { return shell->masterSearch(); }
};

// Process-wide evaluation settings go back to their defaults after each test.
class Options : public ::testing::Test {
 protected:
  // These values match the defaults the shell advertises: NnueScale 80, NnueBlend 85, EvalNoise 0,
  // NoiseSeed 0, UseNNUE true.
  void TearDown() override {
    nnue::setEnabled(true);
    nnue::setScalePercent(80);
    nnue::setBlendPercent(85);
    setEvalNoise(0);
    setEvalNoiseSeed(0);
  }
};

// Each case applies one setoption line to a fresh shell and then checks a predicate. Out-of-range
// numbers are clamped to the advertised bounds: Threads 600 becomes 512, Threads 0 becomes 1, and
// NnueScale 5 becomes 10. Only lowercase true or 1 enable a check option, so "TRUE" switches the
// network off. A path value made of several words is rejoined with single blanks.
TEST_F(Options, ValuesAndClamps) {
  struct Case {
    const char* script;
    std::function<bool(Shell&)> holds;
  };
  const Case cases[] = {
      {"setoption name Hash value 0", [](Shell& s) { return s.shell->hashSizeMb() == 1 && s.search().hashMb == 1; }},
      {"setoption name Hash value 16", [](Shell& s) { return s.shell->hashSizeMb() == 16; }},
      {"setoption name Threads value 600", [](Shell& s) { return s.search().threads == 512; }},
      {"setoption name Threads value 0", [](Shell& s) { return s.search().threads == 1; }},
      {"setoption name MultiPV value 0", [](Shell& s) { return s.shell->multiPvCount() == 1; }},
      {"setoption name MultiPV value 7", [](Shell& s) { return s.shell->multiPvCount() == 7; }},
      {"setoption name LaneDiversity value 150", [](Shell& s) { return s.search().laneDiversity == 100; }},
      {"setoption name TacticalBudget value 100", [](Shell& s) { return s.search().tacticalBudget == 100; }},
      {"setoption name TacticalBudget value -5", [](Shell& s) { return s.search().tacticalBudget == 0; }},
      {"setoption name LmrClamp value false", [](Shell& s) { return !s.search().lmrClamp; }},
      {"setoption name SharedTT value 1", [](Shell& s) { return s.search().sharedTT; }},
      {"setoption name NoAdvanceDraw value false", [](Shell& s) { return !s.search().evalParams.noAdvanceDraw; }},
      {"setoption name RepetitionDraw value no", [](Shell& s) { return !s.search().evalParams.repetitionDraw; }},
      {"setoption name UseNNUE value TRUE", [](Shell&) { return !nnue::enabled(); }},
      {"setoption name UseNNUE value 1", [](Shell&) { return nnue::enabled() == nnue::available(); }},
      {"setoption name NnueScale value 5", [](Shell&) { return nnue::scalePercent() == 10; }},
      {"setoption name NnueBlend value 150", [](Shell&) { return nnue::blendPercent() == 100; }},
      {"setoption name EvalNoise value 1000", [](Shell&) { return evalNoise() == 600; }},
      {"setoption name NoiseSeed value 4294967296", [](Shell&) { return evalNoiseSeed() == 4294967296ull; }},
      {"setoption name TablebasePath value /tmp/some  dir", [](Shell& s) { return s.search().tablebasePath == "/tmp/some dir"; }},
      // Without "name" the option name starts at the first word.
      {"setoption Threads value 3 4", [](Shell& s) { return s.search().threads == 3; }},
      // Names are case-sensitive, Ponder is stored nowhere, short commands do nothing.
      {"setoption name threads value 3", [](Shell& s) { return s.search().threads == 1; }},
      {"setoption name Ponder value false", [](Shell& s) { return s.output.empty(); }},
      {"setoption name TablebasePath value", [](Shell& s) { return s.search().tablebasePath.empty(); }},
      {"setoption name Threads 3", [](Shell& s) { return s.search().threads == 1; }},
  };
  // Each case gets its own Shell so that no session state carries over from the case before.
  for (const Case& c : cases) {
    Shell s;
    s.run(std::string(c.script) + "\n");
    EXPECT_TRUE(c.holds(s)) << c.script;
    // The fixture's TearDown runs only once, after the whole test. Calling it here keeps one
    // case's NNUE or noise setting from leaking into the next case.
    TearDown();
  }
}

// In each pair of cases, the first sets the value the option already holds and clears nothing. The
// second really changes the value. Search-only switches then clear the table. Changes to the
// network or the noise also empty the game history.
TEST_F(Options, WhatEachChangeClears) {
  const std::uint64_t key = 0x123456789abcdefull;
  struct Case {
    const char* script;
    bool clearsTable;
    bool clearsHistory;
  };
  const Case cases[] = {
      {"setoption name NoAdvanceDraw value true", false, false},  // unchanged value
      {"setoption name NoAdvanceDraw value false", true, false},
      {"setoption name RepetitionDraw value false", true, false},
      {"setoption name TablebasePath value /nonexistent", true, false},
      {"setoption name SharedTT value false", false, false},
      {"setoption name SharedTT value true", true, false},
      {"setoption name LmrClamp value true", false, false},
      {"setoption name LmrClamp value false", true, false},
      {"setoption name TacticalBudget value 0", false, false},
      {"setoption name TacticalBudget value 3", true, false},
      {"setoption name NnueBlend value 50", true, true},
      {"setoption name UseNNUE value true", true, true},
      {"setoption name EvalNoise value 0", true, true},
      {"setoption name NoiseSeed value 7", true, true},
      {"setoption name LaneDiversity value 10", false, false},
      {"setoption name MultiPV value 2", false, false},
  };
  for (const Case& c : cases) {
    Shell s;
    // The first run performs start-up and plays one move, so gameHistory is non-empty before the
    // option arrives.
    s.run("position startpos moves a3-a4\n");
    s.search().mainTT.store(key, 5, 17, TTFlag::Exact, 0);
    TTEntry entry{};
    // The entry is confirmed to be present here. A failed probe afterwards can therefore only come
    // from the option change.
    ASSERT_TRUE(s.search().mainTT.probe(key, entry));
    s.run(std::string(c.script) + "\n");
    // A probe that misses means the option cleared the table.
    EXPECT_EQ(!s.search().mainTT.probe(key, entry), c.clearsTable) << c.script;
    EXPECT_EQ(s.search().gameHistory.empty(), c.clearsHistory) << c.script;
    TearDown();
  }
}

TEST_F(Options, EvalFileAnswers) {
  Shell s;
  // The failure message repeats the path with its double blank collapsed to one.
  s.run("setoption name EvalFile value /nonexistent/net  file.bin\n");
  EXPECT_EQ(s.output, "info string NNUE load FAILED: /nonexistent/net file.bin\n");
  // An empty EvalFile value is ignored and prints nothing.
  s.run("setoption name EvalFile value\n");
  EXPECT_EQ(s.output, "");
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

TEST_F(Options, HashThatCannotBeAllocatedKeepsAWorkingTable) {
  // The limit passed to the engine below would also cap the sanitizer's shadow memory, so the
  // engine could not run under a sanitizer.
  if (kUnderSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
  // The engine may use 1.5 GiB of address space: a 4096 MiB table cannot be had, so it
  // shrinks the table, says so, and keeps working.
  testing::EngineProcess e(PELGO_BINARY, 1536ull << 20);
  e.sendLine("setoption name Hash value 4096");
  e.sendLine("position startpos");
  e.sendLine("go depth 3");
  const std::vector<std::string> lines = testing::readThrough(e, "bestmove");
  ASSERT_FALSE(lines.empty());
  // rfind with position 0 acts as a starts-with test. The shrink notice must be the very first
  // line, before any search output.
  EXPECT_EQ(lines.front().rfind("info string Hash 4096 MB not available, using ", 0), 0u) << lines.front();
  // The last line shows that the search still completed with the smaller table.
  EXPECT_EQ(lines.back().rfind("bestmove ", 0), 0u) << lines.back();
  e.finish();
  // Empty error output means the engine neither crashed nor complained while shrinking the table.
  EXPECT_EQ(e.errText(), "");
}

}  // namespace
}  // namespace pelgo
