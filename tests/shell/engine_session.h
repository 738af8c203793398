// Helpers for tests that talk to the engine executable as a front end does: reading
// through a line, timing an answer, and reading fields of the lines.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/movegen.h"
#include "shell/text.h"
#include "support/engine_process.h"

namespace pelgo::testing {

using Clock = std::chrono::steady_clock;

inline bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

inline int countPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const std::string& l : lines) n += startsWith(l, prefix);
  return n;
}

// Sends "isready" and collects every line up to its "readyok".
inline std::vector<std::string> sync(EngineProcess& e, int timeoutMs = 20000) {
  e.sendLine("isready");
  return e.readUntil("readyok", timeoutMs);
}

// Lines up to and including the first that starts with prefix (all lines on timeout).
inline std::vector<std::string> readThrough(EngineProcess& e, const std::string& prefix, int timeoutMs = 30000) {
  std::vector<std::string> lines;
  std::string line;
  while (e.readLine(line, timeoutMs)) {
    lines.push_back(line);
    if (startsWith(line, prefix)) break;
  }
  return lines;
}

// Like readThrough, but the timeout bounds the whole read, not each line.
inline std::vector<std::string> readThroughWithin(EngineProcess& e, const std::string& prefix, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<std::string> lines;
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || !e.readLine(line, static_cast<int>(left))) break;
    lines.push_back(line);
    if (startsWith(line, prefix)) break;
  }
  return lines;
}

// What answered a command that starts a search: the lines up to "bestmove" (all lines
// when the timeout bounds the read first), the milliseconds from the send, and the CPU
// time the engine used meanwhile (-1 when it could not be read).
struct TimedAnswer {
  std::vector<std::string> lines;
  long long ms = 0;
  double cpuMs = 0;
};

inline TimedAnswer answerTo(EngineProcess& e, const std::string& command, int timeoutMs = 30000) {
  const double cpuBefore = e.cpuMs();
  const auto t0 = Clock::now();
  e.sendLine(command);
  TimedAnswer a;
  a.lines = readThroughWithin(e, "bestmove", timeoutMs);
  a.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  const double cpuAfter = e.cpuMs();
  a.cpuMs = cpuBefore < 0 || cpuAfter < 0 ? -1 : cpuAfter - cpuBefore;
  return a;
}

// CPU time a search may use besides its own time, per thread and once more for the
// protocol thread: handing the search to its thread, the lanes' start, stop and vote.
// Under a sanitizer every start and stop of a thread costs many times more, and the thread
// sanitizer runs a thread of its own beside the engine's, which may take up to a CPU for as
// long as the answer took.
#if defined(__SANITIZE_THREAD__)
constexpr double kCpuRoomMs = 100;
constexpr bool kSanitizerThread = true;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double kCpuRoomMs = 60;
constexpr bool kSanitizerThread = false;
#else
constexpr double kCpuRoomMs = 30;
constexpr bool kSanitizerThread = false;
#endif

// The search kept to `ms` milliseconds: the engine used at most Threads times that in CPU
// time, and the room above. A search that runs on past its time spends CPU on it; one that
// only waits for a CPU on a busy machine does not. So unlike the time the answer takes to
// arrive, this holds on any machine. Only the master looks at the clock; the other lanes
// stop when it does, so while the master waits for a CPU past its time they may run on,
// for as long as the answer is late.
inline void expectSearchKeptTo(const TimedAnswer& a, long long ms, int threads, const std::string& what) {
  ASSERT_GE(a.cpuMs, 0) << what << ": the engine's CPU time could not be read";
  const long long late = std::max(0LL, a.ms - ms);
  const double allowed = static_cast<double>(threads * ms + (threads - 1) * late) + (threads + 1) * kCpuRoomMs +
                         (kSanitizerThread ? static_cast<double>(a.ms) : 0.0);
  EXPECT_LE(a.cpuMs, allowed) << what << ": " << static_cast<long long>(a.cpuMs) << " ms of CPU for " << ms
                              << " ms on " << threads << " threads, answered after " << a.ms << " ms";
}

inline bool exitedCleanly(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// The move texts of every legal move of a position (none when the text does not parse).
inline std::vector<std::string> legalMoveTexts(const std::string& fen) {
  Position pos;
  if (!pos.fromFen(fen)) return {};
  MoveList list;
  generateLegalMoves(pos, list);
  std::vector<std::string> texts;
  for (int i = 0; i < list.count; ++i) texts.push_back(moveToString(list.moves[i]));
  return texts;
}

inline std::vector<std::string> startLegalMoves() { return legalMoveTexts(Position::initial().toFen()); }

// The move of a "bestmove" line, without its ponder move.
inline std::string bestMoveText(const std::string& line) {
  const std::string rest = line.substr(std::string("bestmove ").size());
  return rest.substr(0, rest.find(' '));
}

inline bool isLegalAtStart(const std::string& move) {
  const std::vector<std::string> legal = startLegalMoves();
  return std::find(legal.begin(), legal.end(), move) != legal.end();
}

// The "nodes" figure of an info line; -1 without one.
inline long long nodesOf(const std::string& line) {
  const std::size_t at = line.find(" nodes ");
  return at == std::string::npos ? -1 : std::stoll(line.substr(at + 7));
}

}  // namespace pelgo::testing
