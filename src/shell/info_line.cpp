/*
 * Builds the text of one "info" line from a SearchInfo: the score becomes a cp or mate field, the
 * caller may add nodes and replace the time, and the principal variation ends the line.
 */
#include "shell/info_line.h"

#include <algorithm>

namespace pelgo {

std::string scoreText(int score) {
  // Plies to mate become moves: kMateScore - 1 gives mate 1, kMateScore - 3 gives mate 2, and on
  // the losing side -kMateScore + 2 gives mate -1.
  if (score > kDecidedScore) return "mate " + std::to_string((kMateScore + 1 - score) / 2);
  if (score < -kDecidedScore) return "mate " + std::to_string(-((score + kMateScore + 1) / 2));
  return "cp " + std::to_string(score);
}

std::string formatInfoLine(const SearchInfo& info, const std::string& tbWord, int multipv,
                           std::uint64_t extraNodes, std::int64_t timeOverride) {
  const std::uint64_t nodes = info.nodes + extraNodes;
  const std::int64_t time = timeOverride >= 0 ? timeOverride : info.timeMs;
  // A time of 0 reports the node count itself as nps instead of dividing by zero.
  const std::uint64_t nps = time > 0 ? nodes * 1000 / static_cast<std::uint64_t>(time) : nodes;

  std::string line = "info depth " + std::to_string(info.depth);
  line += " seldepth " + std::to_string(info.seldepth);
  if (multipv != 0) line += " multipv " + std::to_string(multipv);
  line += " score " + scoreText(info.score);
  line += " nodes " + std::to_string(nodes);
  line += " nps " + std::to_string(nps);
  line += " time " + std::to_string(time);
  line += " rootmoves " + std::to_string(info.rootMoveCount);
  if (info.lines.size() >= 2)
    line += " rootgap " + std::to_string(std::max(0, info.lines[0].score - info.lines[1].score));
  line += " tb " + tbWord;
  if (info.lanes > 0) line += " lanes " + std::to_string(info.votes) + "/" + std::to_string(info.lanes);
  line += " pv";
  for (const Move& m : info.pv) {
    line += ' ';
    line += moveToString(m);
  }
  return line;
}

}  // namespace pelgo
