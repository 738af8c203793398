// The protocol shell: reads one command per line, keeps the current position, the
// master search and the options, and answers on the output stream.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>

#include "board/board.h"
#include "search/search.h"

namespace pelgo {

class UciShell {
 public:
  UciShell();
  UciShell(const UciShell&) = delete;
  UciShell& operator=(const UciShell&) = delete;

  // Handles lines until "quit" or the end of input; always returns 0.
  int run(std::istream& in, std::ostream& out);

  // Writes one whole line and flushes, under the output lock.
  void emitLine(const std::string& text, std::ostream& out);

  const Position& currentPosition() const { return position; }
  const Search& masterSearch() const { return search; }

 private:
  bool parseMoveToken(const std::string& token, Move& move);
  void cmdUci(std::ostream& out);
  void cmdPosition(const std::string& rest);
  void cmdSetHistory(const std::string& rest);
  void cmdPerft(int depth, std::ostream& out);

  Position position;
  Search search;
  std::uint64_t hashMb;
  std::mutex outputMutex;
  std::mutex resultMutex;
};

}  // namespace pelgo
