// Several lines per depth through the executable and through a shell in this process:
// the lines of each depth, the limits of the whole run, and "stop" and "ponderhit" between
// two line searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "shell/engine_session.h"
#include "shell/go_command.h"
#include "shell/text.h"
#include "shell/uci.h"

namespace pelgo {
namespace {

using namespace testing;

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

TEST(SearchControl, MultiPvAnswersALegalMoveWhenNoLineCompleted) {
  struct Case {
    const char* go;
    bool stopAtOnce;
  };
  const Case cases[] = {
      {"go infinite", true},
      {"go movetime 1", false},
      {"go movetime 0", false},
      {"go wtime 20 btime 20", false},
      {"go nodes 1", false},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 3; ++round) {
      EngineProcess e;
      e.sendLine("setoption name MultiPV value 2");
      e.sendLine("position startpos");
      e.sendLine(c.go);
      if (c.stopAtOnce) e.sendLine("stop");
      const auto lines = readThrough(e, "bestmove", 20000);
      ASSERT_FALSE(lines.empty()) << c.go;
      ASSERT_TRUE(startsWith(lines.back(), "bestmove ")) << c.go << ": " << lines.back();
      EXPECT_TRUE(isLegalAtStart(bestMoveText(lines.back()))) << c.go << ": " << lines.back();
      // A line search that completed no iteration shows no line: it has no score and no move.
      for (const std::string& l : lines) {
        if (l.find(" multipv ") == std::string::npos) continue;
        EXPECT_FALSE(startsWith(l, "info depth 0 ")) << c.go << ": " << l;
        EXPECT_FALSE(l.size() >= 3 && l.compare(l.size() - 3, 3, " pv") == 0) << c.go << ": " << l;
      }
      EXPECT_EQ(countPrefix(sync(e), "bestmove"), 0) << c.go;
    }
  }
}

TEST(SearchControl, MultiPvKeepsTheClockAndNodeLimitsAfterPonderHit) {
  for (const char* go : {"go ponder wtime 300 btime 300", "go ponder nodes 3000"}) {
    EngineProcess e;
    e.sendLine("setoption name MultiPV value 2");
    e.sendLine("position startpos");
    e.sendLine(go);
    EXPECT_EQ(countPrefix(sync(e), "bestmove"), 0) << go;
    e.sendLine("ponderhit");
    // Both limits end the run within milliseconds; without them it would go on to depth 48.
    const auto lines = readThroughWithin(e, "bestmove", 20000);
    ASSERT_FALSE(lines.empty()) << go;
    ASSERT_TRUE(startsWith(lines.back(), "bestmove ")) << go << ": " << lines.back();
    EXPECT_TRUE(isLegalAtStart(bestMoveText(lines.back()))) << go << ": " << lines.back();
    e.sendLine("stop");
    EXPECT_EQ(countPrefix(sync(e), "bestmove"), 0) << go;
  }
}

// The depth of an info line; -1 without one.
int depthOf(const std::string& line) {
  return startsWith(line, "info depth ") ? std::stoi(line.substr(11)) : -1;
}

// What the line searches of a run spent, read from the lines it wrote: each line shows the
// run's total so far, so one line search's own nodes are the step from the line before.
struct LineSpend {
  long long total = 0;        // from `from` to the last line
  long long largestLine = 0;  // the largest step
  int deepest = 0;            // the largest depth shown
};

LineSpend spendAfter(const std::vector<std::string>& lines, long long from) {
  LineSpend s;
  long long previous = from;
  for (const std::string& l : lines) {
    if (l.find(" multipv ") == std::string::npos) continue;
    s.largestLine = std::max(s.largestLine, nodesOf(l) - previous);
    previous = nodesOf(l);
    s.deepest = std::max(s.deepest, depthOf(l));
  }
  s.total = previous - from;
  return s;
}

constexpr long long kLineNodes = 3000;

// A run under a node limit: the position, the lines and the threads it is searched with.
struct NodeLimitCase {
  std::string fen;
  int multiPv = 0;
  int threads = 0;
  long long lineCount = 0;  // K: the lines, at most the root moves

  std::string setup() const {
    return "setoption name MultiPV value " + std::to_string(multiPv) + "\nsetoption name Threads value " +
           std::to_string(threads) + "\nposition fen " + fen + "\n";
  }
  std::string what() const {
    return fen + " MultiPV " + std::to_string(multiPv) + " Threads " + std::to_string(threads);
  }
};

std::vector<NodeLimitCase> nodeLimitCases() {
  const char* const positions[] = {
      "8/pppppppp/pppppppp/8/8/PPPPPPPP/PPPPPPPP/8 w 0 0",  // the start: 8 moves
      "k7/8/8/3pp3/3PP3/8/8/7K w 0 0",                      // two captures, fewer than any K here
      "4k3/8/8/8/8/8/8/3K4 w 0 0",  // bare kings: every line reaches its depth within the limit
  };
  std::vector<NodeLimitCase> cases;
  for (const char* fen : positions) {
    const long long rootMoves = static_cast<long long>(legalMoveTexts(fen).size());
    for (const int multiPv : {2, 4, 24})
      for (const int threads : {1, 4}) cases.push_back({fen, multiPv, threads, std::min<long long>(multiPv, rootMoves)});
  }
  return cases;
}

// A limit of kLineNodes for each of K lines is used and kept. Used: one line search ran
// into the limit, or the lines together spent it once each (no new depth begins after
// that), or the run reached the depth cap before either. Kept, on one thread: the depths
// before the last spent less than K times the limit together, and each line of the last
// one at most the limit and the nodes up to the next look at the limits. Lanes add nodes
// that the limit does not count.
void expectNodeLimitUsedAndKept(const LineSpend& s, const NodeLimitCase& c) {
  EXPECT_TRUE(s.largestLine >= kLineNodes * 7 / 10 || s.total >= c.lineCount * kLineNodes ||
              s.deepest == kDefaultSearchDepth)
      << c.what() << ": " << s.total << " nodes, largest line " << s.largestLine << ", depth " << s.deepest;
  if (c.threads == 1) {
    EXPECT_LE(s.total, 2 * c.lineCount * (kLineNodes + static_cast<long long>(kClockTestInterval)))
        << c.what() << ": " << s.total << " nodes";
  }
}

TEST(SearchControl, MultiPvRunEndsNearItsNodeLimit) {
  for (const NodeLimitCase& c : nodeLimitCases()) {
    ASSERT_GT(c.lineCount, 0) << c.what();
    EngineProcess e;
    e.send(c.setup());
    e.sendLine("go nodes " + std::to_string(kLineNodes));
    const auto lines = readThroughWithin(e, "bestmove", 30000);
    ASSERT_FALSE(lines.empty()) << c.what();
    ASSERT_TRUE(startsWith(lines.back(), "bestmove ")) << c.what() << ": " << lines.back();
    ASSERT_GE(lines.size(), 2u) << c.what();
    ASSERT_NE(lines[lines.size() - 2].find(" multipv "), std::string::npos) << c.what();
    expectNodeLimitUsedAndKept(spendAfter(lines, 0), c);
    e.sendLine("stop");
    EXPECT_EQ(countPrefix(sync(e), "bestmove"), 0) << c.what();
  }
}

// A MultiPV search on several threads uses each limit it is given in full and keeps to
// it: it answers by itself, not before the move time (from the ponderhit after pondering),
// nor before 85% of a clock's allotment (no line search starts an iteration past 85% of
// what is left to it), nor with fewer nodes than the node limit in its last line, and
// within the CPU time and nodes the limits allow.
TEST(SearchControl, MultiPvUsesItsLimitsInFullWithAnyThreads) {
  constexpr long long kMoveTimeMs = 600;
  constexpr long long kNodes = 40000;
  constexpr int kPonderMs = 150;  // pondering before the ponderhit
  // A clock that allots the same move time as kMoveTimeMs, counted from the ponderhit.
  const std::string clock = "wtime 14400 btime 14400";
  const long long allotted = allotMoveTime(parseGoArguments(tokenize(clock)), White, 8);
  ASSERT_EQ(allotted, kMoveTimeMs);

  struct Case {
    int threads;
    int multiPv;
    bool sharedTT;
  };
  const Case cases[] = {{1, 2, false}, {1, 3, false}, {2, 2, false}, {2, 3, false},
                        {4, 2, false}, {4, 3, false}, {2, 2, true},  {4, 3, true}};
  for (const Case& c : cases) {
    const std::string what = "Threads " + std::to_string(c.threads) + " MultiPV " + std::to_string(c.multiPv) +
                             (c.sharedTT ? " SharedTT" : "");
    EngineProcess e;
    e.sendLine("setoption name Threads value " + std::to_string(c.threads));
    e.sendLine("setoption name MultiPV value " + std::to_string(c.multiPv));
    if (c.sharedTT) e.sendLine("setoption name SharedTT value true");
    e.sendLine("position startpos");
    sync(e);

    // The move time: from "go" to "bestmove".
    TimedAnswer a = answerTo(e, "go movetime " + std::to_string(kMoveTimeMs));
    ASSERT_FALSE(a.lines.empty()) << what;
    ASSERT_TRUE(startsWith(a.lines.back(), "bestmove ")) << what << ": " << a.lines.back();
    EXPECT_GE(a.ms, kMoveTimeMs) << what << " movetime";
    expectSearchKeptTo(a, kMoveTimeMs, c.threads, what + " movetime");
    EXPECT_EQ(countPrefix(sync(e), "bestmove"), 0) << what;

    // The node limit holds for the master's nodes in each line search; the last line
    // shows the run's total, the lanes' nodes included.
    a = answerTo(e, "go nodes " + std::to_string(kNodes), 60000);
    ASSERT_GE(a.lines.size(), 2u) << what;
    ASSERT_TRUE(startsWith(a.lines.back(), "bestmove ")) << what << ": " << a.lines.back();
    const std::string last = a.lines[a.lines.size() - 2];
    ASSERT_NE(last.find(" multipv "), std::string::npos) << what << ": " << last;
    EXPECT_GE(nodesOf(last), kNodes) << what << ": " << last;
    EXPECT_LE(nodesOf(last), 4LL * c.multiPv * kNodes * c.threads) << what << ": " << last;
    EXPECT_EQ(countPrefix(sync(e), "bestmove"), 0) << what;

    // Pondering under a clock or a move time: the time counts from the ponderhit, and a
    // move time is used to its end.
    for (const bool clockGiven : {true, false}) {
      const std::string kind = clockGiven ? " ponderhit, clock" : " ponderhit, movetime";
      e.sendLine("go ponder " + (clockGiven ? clock : "movetime " + std::to_string(kMoveTimeMs)));
      sync(e);
      std::this_thread::sleep_for(std::chrono::milliseconds(kPonderMs));
      a = answerTo(e, "ponderhit");
      ASSERT_FALSE(a.lines.empty()) << what << kind;
      ASSERT_TRUE(startsWith(a.lines.back(), "bestmove ")) << what << kind << ": " << a.lines.back();
      // The engine counts whole milliseconds: a ponderhit inside one may leave its fraction unused.
      EXPECT_GE(a.ms, clockGiven ? allotted * 85 / 100 : kMoveTimeMs - 1) << what << kind;
      expectSearchKeptTo(a, allotted, c.threads, what + kind);
      EXPECT_EQ(countPrefix(sync(e), "bestmove"), 0) << what << kind;
    }
    EXPECT_TRUE(exitedCleanly(e.finish())) << what;
  }
}

// Every move of the white king is a line. d1-d8 walks into the black king's capture and is
// lost at once (line 14, the last), while the best lines stay open far deeper than any
// move time here reaches.
const char* const kOneMoveLosesAtOnce = "k7/8/7p/8/8/8/8/3K4 w 0 0";

bool isLostLine(const std::string& line) { return line.find(" multipv 14 score mate -1 ") != std::string::npos; }

// A line that ends early on a decided score (a move that loses at once) is complete: the
// other lines still get the rest of the move time. The lost line's search stops short of
// the depth from depth 2 on, and the run goes on to the next depth after it, not ends
// there; with a short move time the lines after it take the time to its end.
TEST(SearchControl, MultiPvDecidedLineLeavesTheMoveTimeToTheOthers) {
  constexpr long long kMoveTimeMs = 300;
  for (const int threads : {1, 2}) {
    const std::string what = "Threads " + std::to_string(threads);
    EngineProcess e;
    e.sendLine("setoption name Threads value " + std::to_string(threads));
    e.sendLine("setoption name MultiPV value 24");
    e.sendLine(std::string("position fen ") + kOneMoveLosesAtOnce);
    sync(e);
    // Far more time than the first depths take: the run ends by itself only if the lost
    // line ends it.
    e.sendLine("go movetime 20000");
    std::vector<std::string> lines;
    std::string line;
    int lost = 0;
    while (lost < 2 && e.readLine(line, 30000)) {
      lines.push_back(line);
      lost += isLostLine(line);
    }
    ASSERT_EQ(lost, 2) << what << "\n" << (lines.empty() ? "no line" : lines.back());
    ASSERT_TRUE(e.readLine(line, 30000)) << what;
    EXPECT_TRUE(startsWith(line, "info depth ") && line.find(" multipv 1 ") != std::string::npos) << what << ": " << line;
    e.sendLine("stop");
    EXPECT_EQ(countPrefix(readThrough(e, "bestmove"), "bestmove "), 1) << what;

    e.sendLine("ucinewgame");
    e.sendLine(std::string("position fen ") + kOneMoveLosesAtOnce);
    EXPECT_EQ(countPrefix(sync(e), "bestmove"), 0) << what;
    const TimedAnswer a = answerTo(e, "go movetime " + std::to_string(kMoveTimeMs));
    ASSERT_FALSE(a.lines.empty()) << what;
    ASSERT_TRUE(startsWith(a.lines.back(), "bestmove ")) << what << ": " << a.lines.back();
    EXPECT_GE(a.ms, kMoveTimeMs) << what;
    expectSearchKeptTo(a, kMoveTimeMs, threads, what);
    std::printf("[ measured ] %s: the lost line at %d depths in %lld ms\n", what.c_str(),
                static_cast<int>(std::count_if(a.lines.begin(), a.lines.end(), isLostLine)), kMoveTimeMs);
  }
}

// Short move times with many lines: lines end close to the end of the move time, and a
// run that keeps its last millisecond back, or whose last line stops before an iteration
// it could still have searched, answers early.
TEST(SearchControl, MultiPvMoveTimeIsUsedToItsLastMillisecond) {
  const char* const positions[] = {
      "8/pppppppp/pppppppp/8/8/PPPPPPPP/PPPPPPPP/8 w 0 0",
      "k7/8/7p/8/8/8/8/3K4 w 0 0",
      "8/1ppp1ppp/p1pp1pp1/1p6/3P4/PP1PPP1P/1PPP1PPP/8 w 0 0",
  };
  struct Case {
    int threads;
    int multiPv;
  };
  for (const Case c : {Case{1, 24}, Case{3, 3}}) {
    const std::string what = "Threads " + std::to_string(c.threads) + " MultiPV " + std::to_string(c.multiPv);
    EngineProcess e;
    e.sendLine("setoption name Threads value " + std::to_string(c.threads));
    e.sendLine("setoption name MultiPV value " + std::to_string(c.multiPv));
    for (const char* fen : positions) {
      for (const long long movetime : {5, 8, 13, 21}) {
        e.sendLine("ucinewgame");
        e.sendLine(std::string("position fen ") + fen);
        sync(e);
        const TimedAnswer a = answerTo(e, "go movetime " + std::to_string(movetime));
        ASSERT_FALSE(a.lines.empty()) << what << " " << fen;
        ASSERT_TRUE(startsWith(a.lines.back(), "bestmove ")) << what << " " << fen << ": " << a.lines.back();
        EXPECT_GE(a.ms, movetime) << what << " " << fen;
        expectSearchKeptTo(a, movetime, c.threads, what + " " + fen);
      }
    }
  }
}

// An output stream that can stop taking text, like a front end that does not read: while
// it is shut, the thread writing to it waits inside the write.
class GatedOutput : public std::streambuf {
 public:
  void shut() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // True once a writer waits at the shut gate.
  bool waitForBlockedWriter(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return writerWaiting_; });
  }
  // True once the text taken holds the line that starts with prefix.
  bool waitForLine(const std::string& prefix, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      const std::size_t at = text_.find(prefix);
      return at != std::string::npos && (at == 0 || text_[at - 1] == '\n') && text_.find('\n', at) != std::string::npos;
    });
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!open_) {
      writerWaiting_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return open_; });
      writerWaiting_ = false;
    }
    text_.append(s, static_cast<std::size_t>(n));
    cv_.notify_all();
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = true;
  bool writerWaiting_ = false;
  std::string text_;
};

// A shell in this process with MultiPV 2 (or what setup sets) whose output can be held
// back, so that a command can be made to arrive while the MultiPV driver is between two
// line searches: it has finished depth 1 line 1 and waits to write that line.
struct HeldBetweenLines {
  std::unique_ptr<UciShell> shell = std::make_unique<UciShell>();
  GatedOutput gate;
  std::ostream out{&gate};

  explicit HeldBetweenLines(const std::string& go,
                            const std::string& setup = "setoption name MultiPV value 2\nposition startpos\n") {
    std::istringstream commands(setup);
    shell->run(commands, out);
    gate.shut();
    shell->handleLine(go, out);
  }
  // Whatever a test left running is stopped before the shell goes away.
  ~HeldBetweenLines() {
    gate.open();
    shell->handleLine("quit", out);
  }
  std::uint64_t searchesStarted() const { return shell->masterSearch().startCounter.load(); }
};

TEST(SearchControl, MultiPvStopBetweenLineSearchesEndsTheRunAndKeepsTheLine) {
  HeldBetweenLines run("go infinite");
  ASSERT_TRUE(run.gate.waitForBlockedWriter(std::chrono::seconds(30)));
  const std::uint64_t started = run.searchesStarted();

  std::thread stopper([&run] { run.shell->handleLine("stop", run.out); });
  // "stop" has reached the search once the master's stop flag is up; only then may the
  // driver go on.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!run.shell->masterSearch().stop.load() && Clock::now() < deadline) std::this_thread::yield();
  run.gate.open();
  stopper.join();

  EXPECT_EQ(run.searchesStarted(), started);  // no line search began after the stop
  const std::vector<std::string> lines = testing::splitLines(run.gate.text());
  ASSERT_EQ(lines.size(), 2u) << run.gate.text();
  EXPECT_TRUE(startsWith(lines[0], "info depth 1 seldepth ")) << lines[0];
  EXPECT_NE(lines[0].find(" multipv 1 "), std::string::npos) << lines[0];
  ASSERT_TRUE(startsWith(lines[1], "bestmove ")) << lines[1];
  // The finished line is the result.
  const std::string pvMove = lines[0].substr(lines[0].find(" pv ") + 4);
  EXPECT_EQ(pvMove.substr(0, pvMove.find(' ')), bestMoveText(lines[1]));
}

TEST(SearchControl, MultiPvPonderHitBetweenLineSearchesReachesTheNextLine) {
  HeldBetweenLines run("go ponder wtime 300 btime 300");
  ASSERT_TRUE(run.gate.waitForBlockedWriter(std::chrono::seconds(30)));
  run.shell->handleLine("ponderhit", run.out);
  run.gate.open();
  // 300 ms on the clock leave 12 ms from the ponderhit: the run ends by itself.
  run.gate.waitForLine("bestmove ", std::chrono::seconds(30));
  const std::string text = run.gate.text();
  const std::size_t best = text.find("bestmove ");
  ASSERT_NE(best, std::string::npos) << text;
  EXPECT_TRUE(isLegalAtStart(bestMoveText(text.substr(best, text.find('\n', best) - best)))) << text;
  run.shell->handleLine("stop", run.out);
  EXPECT_EQ(run.gate.text().find("bestmove ", best + 1), std::string::npos) << run.gate.text();
}

// A node limit given with "go ponder" governs what is searched after the "ponderhit". The
// run is held at its first line while the ponderhit arrives, so the pondering searched
// exactly that line, and the rest of the run is what the limit governs, however long the
// ponderhit took to arrive.
TEST(SearchControl, MultiPvNodeLimitCountsFromThePonderHit) {
  for (const NodeLimitCase& c : nodeLimitCases()) {
    ASSERT_GT(c.lineCount, 0) << c.what();
    HeldBetweenLines run("go ponder nodes " + std::to_string(kLineNodes), c.setup());
    ASSERT_TRUE(run.gate.waitForBlockedWriter(std::chrono::seconds(30))) << c.what();
    run.shell->handleLine("ponderhit", run.out);
    run.gate.open();
    ASSERT_TRUE(run.gate.waitForLine("bestmove ", std::chrono::seconds(30))) << c.what() << "\n" << run.gate.text();
    const std::vector<std::string> lines = splitLines(run.gate.text());
    ASSERT_GE(lines.size(), 2u) << c.what();
    ASSERT_TRUE(startsWith(lines[0], "info depth 1 ")) << c.what() << ": " << lines[0];
    ASSERT_NE(lines[0].find(" multipv 1 "), std::string::npos) << c.what() << ": " << lines[0];
    // Everything after the first line was searched after the ponderhit.
    const std::vector<std::string> after(lines.begin() + 1, lines.end());
    expectNodeLimitUsedAndKept(spendAfter(after, nodesOf(lines[0])), c);
  }
}

}  // namespace
}  // namespace pelgo
