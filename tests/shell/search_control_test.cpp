// The "go" / "stop" / "ponderhit" hand-off as a front end sees it: "bestmove" exactly once
// per search that is not discarded, nothing lost, nothing printed twice.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/engine_process.h"

namespace pelgo {
namespace {

using testing::EngineProcess;
using Clock = std::chrono::steady_clock;

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

int countPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const std::string& l : lines) n += startsWith(l, prefix);
  return n;
}

// Sends "isready" and collects every line up to its "readyok".
std::vector<std::string> sync(EngineProcess& e, int timeoutMs = 20000) {
  e.sendLine("isready");
  return e.readUntil("readyok", timeoutMs);
}

// Lines up to and including the first that starts with prefix (all lines on timeout).
std::vector<std::string> readThrough(EngineProcess& e, const std::string& prefix, int timeoutMs = 30000) {
  std::vector<std::string> lines;
  std::string line;
  while (e.readLine(line, timeoutMs)) {
    lines.push_back(line);
    if (startsWith(line, prefix)) break;
  }
  return lines;
}

bool exitedCleanly(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

TEST(SearchControl, FixedDepthSearchWritesInfoThenOneBestMove) {
  EngineProcess e;
  e.sendLine("position startpos");
  e.sendLine("go depth 4");
  std::vector<std::string> got = readThrough(e, "bestmove");
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(startsWith(got.back(), "bestmove ")) << got.back();
  EXPECT_GE(countPrefix(got, "info depth "), 4);
  for (const std::string& l : got)
    EXPECT_TRUE(startsWith(l, "info depth ") || startsWith(l, "bestmove ")) << l;
  EXPECT_NE(got[got.size() - 2].find("info depth 4 "), std::string::npos) << got[got.size() - 2];
  EXPECT_EQ(countPrefix(sync(e), "bestmove"), 0);  // exactly one
  EXPECT_TRUE(exitedCleanly(e.finish()));
}

TEST(SearchControl, InfiniteSearchHoldsTheMoveUntilStop) {
  EngineProcess e;
  e.sendLine("position startpos");
  e.sendLine("go infinite");
  auto before = sync(e);
  EXPECT_EQ(countPrefix(before, "bestmove"), 0);
  e.sendLine("stop");
  auto after = sync(e);
  EXPECT_EQ(countPrefix(after, "bestmove "), 1);
  e.sendLine("stop");
  EXPECT_EQ(countPrefix(sync(e), "bestmove"), 0);  // a second stop writes nothing
  EXPECT_TRUE(exitedCleanly(e.finish()));
}

TEST(SearchControl, StopRightAfterGoIsNeverLost) {
  EngineProcess e;
  e.sendLine("position startpos");
  std::string script;
  constexpr int kRounds = 60;
  for (int i = 0; i < kRounds; ++i) script += (i % 2 ? "go infinite\nstop\n" : "go depth 40\nstop\n");
  e.send(script);
  const auto lines = sync(e, 60000);
  EXPECT_EQ(countPrefix(lines, "bestmove "), kRounds);
  EXPECT_EQ(lines.back(), "readyok");
  EXPECT_TRUE(exitedCleanly(e.finish()));
}

TEST(SearchControl, IsReadyIsAnsweredAtOnceDuringASearch) {
  EngineProcess e;
  e.sendLine("position startpos");
  e.sendLine("go infinite");
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    const auto lines = sync(e, 5000);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "readyok");
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  }
  e.sendLine("stop");
  EXPECT_EQ(countPrefix(sync(e), "bestmove "), 1);
}

TEST(SearchControl, EndOfInputDuringInfiniteSearchExitsWithoutBestMove) {
  EngineProcess e;
  e.sendLine("position startpos");
  e.sendLine("go infinite");
  sync(e);
  const int status = e.finish(20000);
  EXPECT_TRUE(exitedCleanly(status));
  EXPECT_EQ(e.remainingOut().find("bestmove"), std::string::npos) << e.remainingOut();
  EXPECT_EQ(e.errText(), "");
}

TEST(SearchControl, OtherCommandsDiscardTheHeldMove) {
  EngineProcess e;
  e.sendLine("position startpos");
  e.sendLine("go infinite");
  sync(e);
  e.sendLine("position startpos moves a3-a4");
  const auto lines = sync(e);
  EXPECT_EQ(countPrefix(lines, "bestmove"), 0);
  EXPECT_EQ(countPrefix(lines, "info string search settled"), 1);
  e.sendLine("stop");
  EXPECT_EQ(countPrefix(sync(e), "bestmove"), 0);  // the discarded move never comes
}

TEST(SearchControl, InfiniteSearchThatEndsByItselfSettles) {
  EngineProcess e;
  e.sendLine("position fen k7/8/8/8/8/8/8/7K w 0 0");
  e.sendLine("go infinite depth 2");
  const auto lines = e.readUntil("info string search settled", 20000);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "info string search settled");
  EXPECT_EQ(countPrefix(lines, "bestmove"), 0);
  e.sendLine("stop");
  EXPECT_EQ(countPrefix(sync(e), "bestmove "), 1);
}

TEST(SearchControl, PonderThenStopOrPonderHit) {
  {
    EngineProcess e;
    e.sendLine("position startpos");
    e.sendLine("go ponder wtime 60000 btime 60000");
    sync(e);
    e.sendLine("stop");
    EXPECT_EQ(countPrefix(sync(e), "bestmove "), 1);
    e.sendLine("ponderhit");
    EXPECT_EQ(countPrefix(sync(e), "bestmove"), 0);
  }
  {
    EngineProcess e;
    e.sendLine("position startpos");
    e.sendLine("go ponder wtime 2000 btime 2000");
    sync(e);
    const auto t0 = Clock::now();
    e.sendLine("ponderhit");
    const auto lines = readThrough(e, "bestmove", 20000);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(startsWith(lines.back(), "bestmove ")) << lines.back();
    // 2000 ms on the clock allots about 83 ms counted from the ponderhit.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(countPrefix(sync(e), "bestmove"), 0);
  }
  {
    // After "go infinite", "ponderhit" does nothing.
    EngineProcess e;
    e.sendLine("position startpos");
    e.sendLine("go infinite");
    sync(e);
    e.sendLine("ponderhit");
    EXPECT_EQ(countPrefix(sync(e), "bestmove"), 0);
    e.sendLine("stop");
    EXPECT_EQ(countPrefix(sync(e), "bestmove "), 1);
  }
}

TEST(SearchControl, NoLegalMoveAnswersEmptyMove) {
  EngineProcess e;
  e.sendLine("position fen 8/8/8/8/8/8/8/8 w 0 0");
  e.sendLine("go depth 5");
  const auto lines = e.readUntil("bestmove 0000", 10000);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "bestmove 0000");
}

TEST(SearchControl, MoveTimeIsKept) {
  EngineProcess e;
  e.sendLine("position startpos");
  sync(e);
  for (int movetime : {50, 300}) {
    const auto t0 = Clock::now();
    e.sendLine("go movetime " + std::to_string(movetime));
    const auto lines = readThrough(e, "bestmove", 10000);
    ASSERT_FALSE(lines.empty());
    ASSERT_TRUE(startsWith(lines.back(), "bestmove "));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    // Generous margin: the machine is shared; the point is that the budget is honoured.
    EXPECT_LT(ms, movetime + 400) << movetime;
  }
}

TEST(SearchControl, BestMoveIsLegalAndPonderMoveFollowsThePv) {
  EngineProcess e;
  e.sendLine("position startpos moves a3-a4 a6-a5");
  e.sendLine("go depth 6");
  const auto lines = readThrough(e, "bestmove");
  ASSERT_GE(lines.size(), 2u);
  ASSERT_TRUE(startsWith(lines.back(), "bestmove "));
  // The capture is compulsory here.
  EXPECT_TRUE(startsWith(lines.back(), "bestmove a4xa8@a5,a7")) << lines.back();
  const std::string& lastInfo = lines[lines.size() - 2];
  const std::size_t pv = lastInfo.find(" pv ");
  ASSERT_NE(pv, std::string::npos);
  const std::string bestText = lines.back().substr(9, lines.back().find(' ', 9) - 9);
  EXPECT_EQ(lastInfo.substr(pv + 4, bestText.size()), bestText);
  const std::size_t ponder = lines.back().find(" ponder ");
  if (ponder != std::string::npos) {
    const std::string second = lines.back().substr(ponder + 8);
    EXPECT_EQ(lastInfo.substr(pv + 4 + bestText.size() + 1, second.size()), second);
  }
}

TEST(SearchControl, MultiPvReportsSeveralLinesPerDepth) {
  EngineProcess e;
  e.sendLine("setoption name MultiPV value 3");
  e.sendLine("position startpos");
  e.sendLine("go depth 3");
  const auto lines = readThrough(e, "bestmove");
  ASSERT_FALSE(lines.empty());
  ASSERT_TRUE(startsWith(lines.back(), "bestmove "));
  std::vector<std::string> infos(lines.begin(), lines.end() - 1);
  ASSERT_EQ(infos.size(), 9u);
  for (int d = 1; d <= 3; ++d) {
    std::vector<std::string> firstMoves;
    for (int k = 1; k <= 3; ++k) {
      const std::string& l = infos[(d - 1) * 3 + (k - 1)];
      EXPECT_TRUE(startsWith(l, "info depth " + std::to_string(d) + " ")) << l;
      EXPECT_NE(l.find(" multipv " + std::to_string(k) + " "), std::string::npos) << l;
      EXPECT_NE(l.find(" rootmoves 8 "), std::string::npos) << l;
      firstMoves.push_back(l.substr(l.find(" pv ") + 4, 5));
    }
    // Each line of a depth starts with another move.
    EXPECT_NE(firstMoves[0], firstMoves[1]);
    EXPECT_NE(firstMoves[0], firstMoves[2]);
    EXPECT_NE(firstMoves[1], firstMoves[2]);
  }
  // The best move is the first line's move of the last depth.
  const std::string& last = infos[6];
  EXPECT_EQ(lines.back().substr(9, 5), last.substr(last.find(" pv ") + 4, 5));
}

TEST(SearchControl, MultiPvWithFewerRootMovesThanLines) {
  EngineProcess e;
  e.sendLine("setoption name MultiPV value 3");
  e.sendLine("position fen k7/8/8/3pp3/3PP3/8/8/7K w 0 0");
  e.sendLine("go depth 2");
  const auto lines = readThrough(e, "bestmove");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(countPrefix(lines, "info depth 1 "), 2);
  EXPECT_EQ(countPrefix(lines, "info depth 2 "), 2);
}

TEST(SearchControl, StopWithManyThreadsIsAnsweredOnce) {
  EngineProcess e;
  e.sendLine("setoption name Threads value 8");
  e.sendLine("position startpos");
  for (int i = 0; i < 10; ++i) {
    e.sendLine("go infinite");
    sync(e);
    e.sendLine("stop");
    const auto lines = sync(e);
    EXPECT_EQ(countPrefix(lines, "bestmove "), 1);
  }
}

}  // namespace
}  // namespace pelgo
