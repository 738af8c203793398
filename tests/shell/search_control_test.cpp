// The "go" / "stop" / "ponderhit" hand-off as a front end sees it: "bestmove" exactly once
// per search that is not discarded, nothing lost, nothing printed twice.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "shell/engine_session.h"
#include "shell/go_command.h"
#include "shell/text.h"

namespace pelgo {
namespace {

using namespace testing;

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

// "isready" is answered while the search goes on: "go infinite" never ends by itself, so
// an answer that waited for the search would never come. How soon it comes depends on the
// CPUs the machine gives, and is shown, not bounded.
TEST(SearchControl, IsReadyIsAnsweredAtOnceDuringASearch) {
  EngineProcess e;
  e.sendLine("position startpos");
  e.sendLine("go infinite");
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    const auto lines = sync(e, 60000);
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back(), "readyok");
    EXPECT_EQ(countPrefix(lines, "bestmove"), 0);
    EXPECT_EQ(countPrefix(lines, "info string"), 0);  // the search has not settled
    std::printf("[ measured ] isready to readyok during a search: %.3f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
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
    const std::string clock = "wtime 2000 btime 2000";
    e.sendLine("go ponder " + clock);
    sync(e);
    // The clock's allotment counts from the ponderhit, and the search ends by itself.
    const TimedAnswer a = answerTo(e, "ponderhit", 20000);
    ASSERT_FALSE(a.lines.empty());
    ASSERT_TRUE(startsWith(a.lines.back(), "bestmove ")) << a.lines.back();
    expectSearchKeptTo(a, allotMoveTime(parseGoArguments(tokenize(clock)), White, 8), 1, "ponderhit");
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

// The clock's allotment counts from the ponderhit, and so does the rule that no iteration
// starts after 85% of it: after a long ponder the search still gets its whole allotment.
TEST(SearchControl, PonderHitAfterALongPonderGetsItsAllotment) {
  const std::string clock = "wtime 20000 btime 20000";
  const long long allotted = allotMoveTime(parseGoArguments(tokenize(clock)), White, 8);
  ASSERT_EQ(allotted, 833);
  for (const int threads : {1, 3}) {
    EngineProcess e;
    e.sendLine("setoption name Threads value " + std::to_string(threads));
    e.sendLine("position startpos");
    e.sendLine("go ponder " + clock);
    sync(e);
    // Far longer than the allotment: iterations complete after the ponderhit long before
    // 85% of the ponder and the allotment together.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const TimedAnswer a = answerTo(e, "ponderhit");
    ASSERT_FALSE(a.lines.empty()) << threads;
    ASSERT_TRUE(startsWith(a.lines.back(), "bestmove ")) << threads << ": " << a.lines.back();
    EXPECT_GE(a.ms, allotted * 85 / 100) << threads;
    expectSearchKeptTo(a, allotted, threads, "Threads " + std::to_string(threads));
  }
}

TEST(SearchControl, NoLegalMoveAnswersEmptyMove) {
  for (const char* multiPv : {"1", "2"}) {
    EngineProcess e;
    e.sendLine(std::string("setoption name MultiPV value ") + multiPv);
    e.sendLine("position fen 8/8/8/8/8/8/8/8 w 0 0");
    e.sendLine("go depth 5");
    const auto lines = e.readUntil("bestmove 0000", 10000);
    ASSERT_FALSE(lines.empty()) << multiPv;
    EXPECT_EQ(lines.back(), "bestmove 0000") << multiPv;
  }
}

TEST(SearchControl, MoveTimeIsKept) {
  EngineProcess e;
  e.sendLine("position startpos");
  sync(e);
  for (const long long movetime : {50, 300}) {
    const TimedAnswer a = answerTo(e, "go movetime " + std::to_string(movetime));
    ASSERT_FALSE(a.lines.empty());
    ASSERT_TRUE(startsWith(a.lines.back(), "bestmove "));
    expectSearchKeptTo(a, movetime, 1, "movetime " + std::to_string(movetime));
  }
}

// "go movetime" is the user's own budget: the search takes all of it, also where the next
// iteration cannot finish in what is left (an allotment from the clock would stop there).
TEST(SearchControl, MoveTimeIsUsedInFull) {
  struct Case {
    int threads;
    bool sharedTT;
  };
  for (const Case c : {Case{1, false}, Case{3, false}, Case{3, true}}) {
    const std::string what = "Threads " + std::to_string(c.threads) + (c.sharedTT ? " SharedTT" : "");
    EngineProcess e;
    e.sendLine("setoption name Threads value " + std::to_string(c.threads));
    if (c.sharedTT) e.sendLine("setoption name SharedTT value true");
    for (const long long movetime : {60, 130, 200, 270, 340}) {
      e.sendLine("ucinewgame");
      e.sendLine("position startpos");
      sync(e);
      const TimedAnswer a = answerTo(e, "go movetime " + std::to_string(movetime));
      ASSERT_FALSE(a.lines.empty()) << what;
      ASSERT_TRUE(startsWith(a.lines.back(), "bestmove ")) << what << ": " << a.lines.back();
      EXPECT_GE(a.ms, movetime) << what;
      expectSearchKeptTo(a, movetime, c.threads, what);
    }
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
