// "go", "stop", "ponderhit" and the hand-off of the best move from the worker thread.
#include <chrono>
#include <ostream>
#include <thread>

#include "board/movegen.h"
#include "shell/go_command.h"
#include "shell/info_line.h"
#include "shell/root_probe.h"
#include "shell/text.h"
#include "shell/uci.h"

namespace pelgo {
namespace {

constexpr std::chrono::microseconds kSearchStartPoll{20};

}  // namespace

void UciShell::cmdGo(const std::string& rest, std::ostream& out) {
  stopSearch(false, out);

  const GoRequest request = parseGoArguments(tokenize(rest));
  std::int64_t moveTime = request.movetimeMs;
  if (moveTime == 0) {
    MoveList legal;
    generateLegalMoves(position, legal);
    moveTime = allotMoveTime(request, position.side, legal.count);
  }

  ponderLimits = SearchLimits{request.depth, moveTime, request.nodes, request.movetimeMs > 0};

  SearchLimits limits = ponderLimits;
  const bool hold = request.infinite || request.ponder;
  if (hold) {
    if (!request.depthGiven) limits.depth = kMaxGoDepth;
    limits.movetimeMs = 0;
    limits.nodes = 0;
  }
  pondering = request.ponder;
  startSearch(position, limits, hold, out);
}

void UciShell::startSearch(const Position& root, const SearchLimits& limits, bool hold, std::ostream& out) {
  {
    std::lock_guard<std::mutex> lock(resultMutex);
    lastInfo = SearchInfo{};
    resultReady = false;
    bestMoveSent = false;
  }
  holdBestMove.store(hold);
  searchDone.store(false);

  const std::string tbWord = rootTablebaseWord(search.tablebasePath, root);
  stopMultiPv.store(false);
  const std::uint64_t startsBefore = search.startCounter.load();

  worker.start([this, root, limits, tbWord, &out] { runSearchJob(root, limits, tbWord, out); }, kWorkerStackBytes);

  if (worker.running()) {
    // "go" returns only once the search has cleared its stop flag, so a "stop" that
    // follows at once cannot be lost.
    awaitSearchStart(startsBefore);
    return;
  }
  // No thread could be created: answer at once with the empty result.
  searchDone.store(true);
  {
    std::lock_guard<std::mutex> lock(resultMutex);
    resultReady = true;
  }
  emitBestIfReady(out);
}

void UciShell::awaitSearchStart(std::uint64_t startsBefore) {
  // Sleeps rather than yields: a thread that keeps yielding holds on to its CPU, and the
  // worker just woken may have to wait for that very CPU before its search can begin.
  while (search.startCounter.load() == startsBefore && !searchDone.load())
    std::this_thread::sleep_for(kSearchStartPoll);
}

void UciShell::runSearchJob(const Position& root, const SearchLimits& limits, const std::string& tbWord,
                            std::ostream& out) {
  SearchInfo result;
  if (multiPv < 2) {
    InfoCallback report = [this, &tbWord, &out](const SearchInfo& info) {
      emitLine(formatInfoLine(info, tbWord, 0, 0, -1), out);
    };
    result = search.go(root, limits, report);
  } else {
    result = runMultiPv(root, limits, tbWord, out);
  }
  {
    std::lock_guard<std::mutex> lock(resultMutex);
    lastInfo = std::move(result);
    resultReady = true;
  }
  searchDone.exchange(true);
  if (holdBestMove.load())
    emitLine("info string search settled", out);
  else
    emitBestIfReady(out);
}

void UciShell::emitBestIfReady(std::ostream& out) {
  std::string line;
  {
    std::lock_guard<std::mutex> lock(resultMutex);
    if (!resultReady || bestMoveSent) return;
    if (isEmptyMove(lastInfo.bestMove)) {
      line = "bestmove 0000";
    } else {
      line = "bestmove " + moveToString(lastInfo.bestMove);
      if (lastInfo.pv.size() >= 2) line += " ponder " + moveToString(lastInfo.pv[1]);
    }
    bestMoveSent = true;
  }
  emitLine(line, out);
}

void UciShell::stopSearch(bool emit, std::ostream& out) {
  holdBestMove.store(!emit);
  raiseStop();
  if (worker.running()) worker.waitIdle();
  searchDone.store(true);
  if (emit) {
    emitBestIfReady(out);
  } else {
    std::lock_guard<std::mutex> lock(resultMutex);
    bestMoveSent = true;
  }
}

void UciShell::cmdPonderHit(std::ostream& out) {
  if (!pondering) return;
  pondering = false;
  holdBestMove.exchange(false);
  if (!searchDone.load()) {
    applyPonderHit();
    if (searchDone.load()) emitBestIfReady(out);
  } else {
    emitBestIfReady(out);
  }
}

}  // namespace pelgo
