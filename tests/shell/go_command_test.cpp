// Reading "go" and allotting the move time from the clocks.
#include <gtest/gtest.h>

#include "shell/go_command.h"
#include "shell/text.h"

namespace pelgo {
namespace {

GoRequest parse(const std::string& text) { return parseGoArguments(tokenize(text)); }

TEST(GoCommand, Arguments) {
  EXPECT_EQ(parse("").depth, kDefaultSearchDepth);
  EXPECT_FALSE(parse("").depthGiven);
  EXPECT_EQ(parse("depth 99").depth, 56);
  EXPECT_EQ(parse("depth 0").depth, 1);
  EXPECT_EQ(parse("depth -7").depth, 1);
  EXPECT_EQ(parse("depth x").depth, 1);
  EXPECT_TRUE(parse("depth 5").depthGiven);
  EXPECT_EQ(parse("movetime 0").movetimeMs, 1);
  EXPECT_EQ(parse("movetime 500 wtime 1000").movetimeMs, 500);
  EXPECT_EQ(parse("nodes 12345").nodes, 12345u);
  EXPECT_EQ(parse("nodes -1").nodes, UINT64_MAX);  // a minus sign wraps around
  EXPECT_TRUE(parse("infinite").infinite);
  EXPECT_TRUE(parse("ponder wtime 10").ponder);
  EXPECT_EQ(parse("ponder wtime 10").wtime, 10);
  // Unknown words take the following word with them.
  EXPECT_EQ(parse("foo depth 7").depth, kDefaultSearchDepth);
  EXPECT_EQ(parse("foo bar depth 7").depth, 7);
  // A keyword without a value ends the scan; "ponder" as a value is swallowed.
  EXPECT_EQ(parse("depth").depth, kDefaultSearchDepth);
  EXPECT_FALSE(parse("depth ponder").ponder);
  EXPECT_EQ(parse("wtime 99999999999999999999999").wtime, INT64_MAX);
}

TEST(GoCommand, MoveTimeAllotment) {
  struct Case {
    const char* args;
    Color side;
    int legalMoves;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"wtime 60000 winc 1000", White, 8, 3250},
      {"wtime 60000 winc 1000", White, 1, 162},
      {"wtime 300", White, 8, 12},
      {"wtime 300", White, 1, 12},
      {"wtime 2 btime 2", White, 8, 1},
      {"wtime 0 btime 0", White, 8, 0},
      {"btime 5000", White, 8, 0},  // only the other side's clock
      {"btime 10000 movestogo 5", Black, 8, 2000},
      {"wtime 400", White, 8, 16},  // short clock: cap is min(360, 200)
      {"wtime 1000 movestogo 1", White, 8, 500},
      {"wtime 100 winc -1000", White, 8, 1},
      {"wtime 9223372036854775807 winc 9223372036854775807", White, 8, 576460752303423488},
  };
  for (const Case& c : cases)
    EXPECT_EQ(allotMoveTime(parse(c.args), c.side, c.legalMoves), c.expected) << c.args;
}

}  // namespace
}  // namespace pelgo
