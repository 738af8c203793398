// The tables are ready whenever the shell says "readyok": every page present, every cell
// empty, so that no search waits for the system to find and clear a page.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "search/tt.h"
#include "shell/uci.h"
#include "support/resident_pages.h"
#include "support/tt_cells.h"

namespace pelgo {
namespace {

// Pages first, cells second: reading a page that was never written would make it count
// as present.
::testing::AssertionResult tableReady(const TT& tt) {
  if (!tt.hasArray()) return ::testing::AssertionFailure() << "no array";
  const std::uint64_t bytes = tt.cellCount * sizeof(TT::Cell);
  if (!testing::everyPagePresent(tt.cells.get(), bytes))
    return ::testing::AssertionFailure() << "pages missing in " << (bytes >> 20) << " MiB";
  if (!testing::everyCellZero(tt)) return ::testing::AssertionFailure() << "cells not empty";
  return ::testing::AssertionSuccess();
}

struct ReadyShell {
  UciShell shell;
  std::ostringstream out;

  ReadyShell() {
    std::istringstream start("isready\n");
    shell.run(start, out);
  }
  // Sends the lines, then "isready"; true when "readyok" was the last thing written.
  bool sendThenSync(const std::string& lines) {
    std::istringstream in(lines);
    std::string line;
    while (std::getline(in, line)) shell.handleLine(line, out);
    shell.handleLine("isready", out);
    const std::string text = out.str();
    return text.size() >= 8 && text.compare(text.size() - 8, 8, "readyok\n") == 0;
  }
  Search& search() { return shell.masterSearch(); }
};

TEST(TableReadiness, ReadyAfterStartResizeAndNewGame) {
  ReadyShell s;
  EXPECT_TRUE(tableReady(s.search().mainTT)) << "after start";

  for (const int mb : {32, 4, 64}) {
    ASSERT_TRUE(s.sendThenSync("setoption name Hash value " + std::to_string(mb)));
    EXPECT_EQ(s.search().mainTT.cellCount * sizeof(TT::Cell), std::uint64_t(mb) << 20);
    EXPECT_TRUE(tableReady(s.search().mainTT)) << "after Hash " << mb;
  }

  // A new game empties a written table (as a search would leave it) and keeps every page.
  testing::fillEveryBucket(s.search().mainTT);
  ASSERT_TRUE(s.sendThenSync("ucinewgame"));
  EXPECT_TRUE(tableReady(s.search().mainTT)) << "after ucinewgame";
}

TEST(TableReadiness, LanesTableIsReadyOnceThereAreLanes) {
  ReadyShell s;
  EXPECT_FALSE(s.search().secondTT.hasArray());  // one thread needs no second table
  ASSERT_TRUE(s.sendThenSync("setoption name Hash value 16\nsetoption name Threads value 3"));
  EXPECT_TRUE(tableReady(s.search().secondTT)) << "after Threads 3";
  ASSERT_TRUE(s.sendThenSync("setoption name Hash value 64"));
  EXPECT_EQ(s.search().secondTT.cellCount * sizeof(TT::Cell), std::uint64_t(16) << 20);
  EXPECT_TRUE(tableReady(s.search().secondTT)) << "after Hash 64";

  testing::fillEveryBucket(s.search().mainTT);
  testing::fillEveryBucket(s.search().secondTT);
  ASSERT_TRUE(s.sendThenSync("ucinewgame"));
  EXPECT_TRUE(tableReady(s.search().mainTT)) << "after ucinewgame";
  EXPECT_TRUE(tableReady(s.search().secondTT)) << "after ucinewgame";

  // Back to one thread: no lane uses the table, so it holds no memory.
  ASSERT_TRUE(s.sendThenSync("setoption name Threads value 1"));
  EXPECT_FALSE(s.search().secondTT.hasArray());
  ASSERT_TRUE(s.sendThenSync("setoption name Threads value 2"));
  EXPECT_TRUE(tableReady(s.search().secondTT)) << "after Threads 2";
}

// While the lanes share the main table their own one holds no memory, whichever of the
// two options comes first, and nothing sizes it behind the options' back: not a search
// with lanes, not a Hash change, not a new game. It is ready again once the lanes need it.
TEST(TableReadiness, LanesTableHoldsNoMemoryWhileTheLanesShareTheMainTable) {
  const char* const orders[] = {
      "setoption name SharedTT value true\nsetoption name Threads value 3",
      "setoption name Threads value 3\nsetoption name SharedTT value true",
  };
  for (const char* order : orders) {
    ReadyShell s;
    ASSERT_TRUE(s.sendThenSync(std::string("setoption name Hash value 16\n") + order)) << order;
    EXPECT_FALSE(s.search().secondTT.hasArray()) << order;

    // "go" returns once the search has begun, so the search has set up its tables.
    s.shell.handleLine("position startpos", s.out);
    s.shell.handleLine("go depth 6", s.out);
    ASSERT_TRUE(s.sendThenSync("stop\nsetoption name Hash value 32\nucinewgame")) << order;
    EXPECT_FALSE(s.search().secondTT.hasArray()) << order;

    ASSERT_TRUE(s.sendThenSync("setoption name SharedTT value false")) << order;
    EXPECT_EQ(s.search().secondTT.cellCount * sizeof(TT::Cell), std::uint64_t(8) << 20) << order;
    EXPECT_TRUE(tableReady(s.search().secondTT)) << order << ", then SharedTT false";

    ASSERT_TRUE(s.sendThenSync("setoption name SharedTT value true")) << order;
    EXPECT_FALSE(s.search().secondTT.hasArray()) << order;
  }
}

}  // namespace
}  // namespace pelgo
