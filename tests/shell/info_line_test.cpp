// The text of progress lines.
#include <gtest/gtest.h>

#include "board/board.h"
#include "shell/info_line.h"

namespace pelgo {
namespace {

// Scores within 127 of ±30000 print as mate in (plies+1)/2 moves, with the sign of the score. For
// example, 30000-3 is 3 plies, giving "mate 2", and 127-30000 gives "mate -64". The score 29872 is
// 128 plies away and stays "cp".
TEST(InfoLine, ScoreText) {
  const std::pair<int, const char*> cases[] = {
      {29999, "mate 1"},   {30000 - 3, "mate 2"}, {30000 - 127, "mate 64"}, {-29998, "mate -1"},
      {-30000, "mate 0"},  {127 - 30000, "mate -64"}, {29872, "cp 29872"}, {-29872, "cp -29872"},
      {27990, "cp 27990"}, {0, "cp 0"},             {-35, "cp -35"},
  };
  for (const auto& [score, text] : cases) EXPECT_EQ(scoreText(score), text) << score;
}

// Only from and to are set; every other field is zeroed.
Move quiet(int from, int to) {
  Move m{};
  m.from = static_cast<std::uint8_t>(from);
  m.to = static_cast<std::uint8_t>(to);
  return m;
}

TEST(InfoLine, Fields) {
  SearchInfo info;
  info.depth = 7;
  info.seldepth = 12;
  info.score = 35;
  info.nodes = 2000000;
  info.timeMs = 500;
  info.rootMoveCount = 8;
  // The expected nps is nodes*1000/time: 2000000*1000/500 = 4000000. An empty pv still ends with
  // "pv".
  EXPECT_EQ(formatInfoLine(info, "miss", 0, 0, -1),
            "info depth 7 seldepth 12 score cp 35 nodes 2000000 nps 4000000 time 500 rootmoves 8 tb miss pv");

  info.pv = {quiet(40, 32), quiet(17, 25)};
  info.lines = {RootLine{info.pv[0], 35, {}}, RootLine{quiet(41, 33), 50, {}}};
  info.lanes = 4;
  info.votes = 3;
  EXPECT_EQ(formatInfoLine(info, "win", 2, 1000, 0),
            "info depth 7 seldepth 12 multipv 2 score cp 35 nodes 2001000 nps 2001000 time 0 rootmoves 8 "
            "rootgap 0 tb win lanes 3/4 pv a3-a4 b6-b5");
  info.lines[1].score = 20;
  // The best line scores 35 and the second 20, so the expected gap is 15.
  EXPECT_NE(formatInfoLine(info, "win", 0, 0, -1).find(" rootgap 15 "), std::string::npos);
}

}  // namespace
}  // namespace pelgo
