// An engine process seen through the protocol: start-up handshake with its options,
// new games, and one search per move with a hard deadline.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "match/child_process.h"

namespace pelgo::match {

struct EngineConfig {
  std::string path;
  std::string name;  // label in the results and the game file
  std::vector<std::pair<std::string, std::string>> options;  // sent as "setoption" lines
};

enum class ReplyStatus { Ok, Timeout, Crash, ProtocolError };

struct SearchReply {
  ReplyStatus status = ReplyStatus::ProtocolError;
  std::string move;          // the word after "bestmove"
  long long elapsedMs = 0;   // whole ms from just before the position line to "bestmove"
                             // (or to giving up on it)
  bool hasScore = false;     // the last info line carried a score
  bool mate = false;         // ... written as "mate N" (value holds N) or "cp N"
  int value = 0;
  int depth = 0;             // depth of the last info line that had one
  long long nodes = -1;      // nodes of the last info line that had them; -1 = none
  std::string detail;        // what went wrong, for the game record
};

class Engine {
 public:
  // Starts the process, "uci" until "uciok", the options, then "isready" until
  // "readyok". On failure the reply says why and the process is gone.
  SearchReply start(const EngineConfig& config, int stderrFd, int timeoutMs);

  // "ucinewgame", then "isready" until "readyok".
  SearchReply newGame(int timeoutMs);

  // Sends the position and go lines and reads until "bestmove". The move is over its
  // allowance once elapsedMs would exceed allowedMs; the wait ends then with a timeout,
  // which kills the process: an engine that did not answer in time cannot be trusted with
  // the next game. An answer read at that moment has elapsedMs above allowedMs too.
  SearchReply search(const std::string& positionLine, const std::string& goLine,
                     long long allowedMs);

  // "quit", then the process gets graceMs to leave before it is killed.
  void quit(int graceMs);
  void kill();

  // Started and not known to be broken.
  bool healthy() const { return healthy_; }
  const std::string& idName() const { return idName_; }

 private:
  SearchReply waitFor(const std::string& answer, Clock::time_point deadline);
  SearchReply fail(ReplyStatus status, const std::string& detail);

  ChildProcess proc_;
  bool healthy_ = false;
  std::string idName_;
};

}  // namespace pelgo::match
