// The protocol shell: reads one command per line, keeps the current position, the
// master search and the options, runs searches on a background thread and hands the
// best move back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>

#include "board/board.h"
#include "search/parked_thread.h"
#include "search/search.h"

namespace pelgo {

// A MultiPV run as the protocol thread sees it. "ponderhit" rewrites its limits; each line
// search is handed its limits from here. The start of a line search clears the master's
// stop flag and sets its limits afresh, so "stop" and "ponderhit" reach a line search only
// once it has begun: lineStarting and startsBefore tell them to wait for that.
struct MultiPvRun {
  bool active = false;
  std::chrono::steady_clock::time_point start{};
  SearchLimits limits;             // the node limit holds for each line, the move time for all
  std::int64_t clockFromMs = 0;    // the move time counts from here (ms since start)
  std::int32_t lineDepth = 0;      // depth of the line search handed out last
  bool lineStarting = false;       // it was handed out and may not have begun yet
  std::uint64_t startsBefore = 0;  // the master's start counter before it
};

class UciShell {
 public:
  UciShell();
  ~UciShell();
  UciShell(const UciShell&) = delete;
  UciShell& operator=(const UciShell&) = delete;

  // Handles lines until "quit" or the end of input; always returns 0.
  int run(std::istream& in, std::ostream& out);

  // One protocol line; false when it was "quit". run() is the start-up followed by this
  // for every line.
  bool handleLine(const std::string& raw, std::ostream& out);

  // Writes one whole line and flushes, under the output lock.
  void emitLine(const std::string& text, std::ostream& out);

  const Position& currentPosition() const { return position; }
  const Search& masterSearch() const { return search; }
  Search& masterSearch() { return search; }
  int multiPvCount() const { return multiPv; }
  std::uint64_t hashSizeMb() const { return hashMb; }

 private:
  bool parseMoveToken(const std::string& token, Move& move);
  void cmdUci(std::ostream& out);
  void cmdPosition(const std::string& rest);
  void cmdSetHistory(const std::string& rest);
  void cmdSetOption(const std::string& rest, std::ostream& out);
  void cmdGo(const std::string& rest, std::ostream& out);
  void cmdPonderHit(std::ostream& out);
  void cmdPerft(int depth, std::ostream& out);
  void cmdPrintBoard(std::ostream& out);
  void cmdBook(const std::string& rest, std::ostream& out);
  void cmdTablebase(bool raw, std::ostream& out);

  void applyHashSize(std::uint64_t mb, std::ostream* out);
  void startSearch(const Position& root, const SearchLimits& limits, bool hold, std::ostream& out);
  void stopSearch(bool emit, std::ostream& out);
  void emitBestIfReady(std::ostream& out);
  void runSearchJob(const Position& root, const SearchLimits& limits, const std::string& tbWord,
                    std::ostream& out);
  SearchInfo runMultiPv(const Position& root, const SearchLimits& limits, const std::string& tbWord,
                        std::ostream& out);
  // The limits of the MultiPV run's next line search at depth, marked as starting; false
  // when the run was stopped or its move time is spent.
  bool handOutLine(int depth, SearchLimits& lineLimits);
  // The protocol thread's side of a MultiPV run: the stop, and the limits of "ponderhit"
  // for the run and the line search under way (or the search itself without a run).
  void raiseStop();
  void applyPonderHit();
  void awaitLineStart();  // with multiPvMutex held
  // Returns once the master has begun a search since its start counter read startsBefore
  // (or the search job has ended).
  void awaitSearchStart(std::uint64_t startsBefore);

  Position position;
  Search search;
  std::uint64_t hashMb;
  ParkedThread worker;
  std::mutex outputMutex;
  std::mutex resultMutex;
  std::atomic<bool> searchDone{true};
  std::atomic<bool> holdBestMove{false};
  SearchInfo lastInfo;
  bool resultReady = false;
  bool bestMoveSent = true;
  bool pondering = false;
  SearchLimits ponderLimits;
  std::int32_t multiPv = 1;
  std::atomic<bool> stopMultiPv{false};
  std::mutex multiPvMutex;  // guards multiPvRun; never held together with the output lock
  MultiPvRun multiPvRun;
};

}  // namespace pelgo
