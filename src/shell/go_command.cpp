/*
 * Turns the words after "go" into a GoRequest and derives a move time for one side from that
 * request's clock fields. Numbers go through the lenient leading readers, so a malformed value
 * becomes 0 or saturates instead of failing, and parsing never rejects input.
 */
#include "shell/go_command.h"

#include <algorithm>

#include "shell/text.h"

namespace pelgo {
namespace {

constexpr std::int32_t kDefaultMovesToGo = 24;
constexpr std::int64_t kShortClockMs = 500;
constexpr std::int64_t kClockReserveMs = 50;
constexpr std::int64_t kSingleReplyFloorMs = 20;
constexpr std::int64_t kSingleReplyDivisor = 20;
constexpr std::int64_t kClockLimitMs = std::int64_t(1) << 60;

}  // namespace

GoRequest parseGoArguments(const std::vector<std::string>& words) {
  GoRequest r;
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string& w = words[i];
    if (w == "ponder") {
      r.ponder = true;
      ++i;
      continue;
    }
    if (w == "infinite") {
      r.infinite = true;
      ++i;
      continue;
    }
    if (i + 1 >= words.size()) break;  // a keyword without its value ends the scan
    const std::string& v = words[i + 1];
    if (w == "depth") {
      // A depth outside 1..kMaxGoDepth, including an unreadable value read as 0, is pulled into
      // range, so "depth 0" searches depth 1.
      r.depth = std::clamp(leadingInt32(v), 1, kMaxGoDepth);
      r.depthGiven = true;
    } else if (w == "nodes") {
      r.nodes = leadingUint64(v);
    } else if (w == "wtime") {
      r.wtime = leadingInt64(v);
    } else if (w == "btime") {
      r.btime = leadingInt64(v);
    } else if (w == "winc") {
      r.winc = leadingInt64(v);
    } else if (w == "binc") {
      r.binc = leadingInt64(v);
    } else if (w == "movestogo") {
      r.movestogo = leadingInt32(v);
    } else if (w == "movetime") {
      r.movetimeMs = std::max<std::int64_t>(1, leadingInt64(v));
    }
    // Any other keyword is skipped together with the word after it.
    i += 2;
  }
  return r;
}

std::int64_t allotMoveTime(const GoRequest& r, Color side, int legalMoveCount) {
  // Clocks beyond any real game are cut down so that the arithmetic cannot overflow.
  const std::int64_t clock = std::min(side == White ? r.wtime : r.btime, kClockLimitMs);
  const std::int64_t inc = std::clamp(side == White ? r.winc : r.binc, -kClockLimitMs, kClockLimitMs);
  if (clock < 1) return 0;
  const std::int64_t mtg = r.movestogo >= 1 ? r.movestogo : kDefaultMovesToGo;
  // With wtime 60000, winc 1000 and no movestogo this is 750 + 60000/24 = 3250 ms, below the cap
  // of min(59950, 30000), so 3250 is allotted.
  const std::int64_t base = (3 * inc) / 4 + clock / mtg;
  const std::int64_t cap =
      clock < kShortClockMs ? std::min(clock - clock / 10, clock / 2) : std::min(clock - kClockReserveMs, clock / 2);
  std::int64_t moveTime = std::max<std::int64_t>(1, std::min(base, cap));
  if (legalMoveCount == 1)
    moveTime = std::min(moveTime, base > 419 ? base / kSingleReplyDivisor : kSingleReplyFloorMs);
  return moveTime;
}

}  // namespace pelgo
