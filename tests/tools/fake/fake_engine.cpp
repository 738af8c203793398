// A stand-in engine for the match runner's tests: it speaks the protocol, keeps the
// position with the engine's own board code and answers "go" with a legal move at once,
// unless its options tell it to misbehave on its n-th search:
//
//   Mode    first (default) | random | illegal | garbage | emptybest | nullmove |
//           doublebest | crash | exit | hang | slow | noready
//   At      the search (1-based) on which the mode takes effect (default 1); before
//           it the engine plays normally
//   DelayMs pause before every answer in mode "slow"
//   Seed    varies the moves of mode "random"
//
// Its score is the material balance from the side to move's view (a man 100, a king
// 300) plus the option ScoreBias, so the opening generator has something to filter.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/movegen.h"

namespace {

using namespace pelgo;

struct Options {
  std::string mode = "first";
  int at = 1;
  int delayMs = 0;
  std::uint64_t seed = 0;
  int scoreBias = 0;
};

void say(const std::string& line) { std::cout << line << "\n" << std::flush; }

void setPosition(const std::vector<std::string>& w, Position& pos) {
  std::size_t i = 1;
  if (i < w.size() && w[i] == "startpos") {
    pos = Position::initial();
    ++i;
  } else if (i < w.size() && w[i] == "fen") {
    std::string text;
    ++i;
    for (int k = 0; k < 4 && i < w.size() && w[i] != "moves"; ++k, ++i)
      text += (k ? " " : "") + w[i];
    Position p;
    if (!p.fromFen(text)) return;
    pos = p;
  }
  if (i < w.size() && w[i] == "moves") {
    for (++i; i < w.size(); ++i) {
      MoveList legal;
      generateLegalMoves(pos, legal);
      int found = -1;
      for (int k = 0; k < legal.count && found < 0; ++k)
        if (moveMatchesString(legal.moves[k], w[i])) found = k;
      if (found < 0) return;
      pos.make(legal.moves[found]);
    }
  }
}

int material(const Position& pos) {
  const int white = 100 * __builtin_popcountll(pos.bb[WhiteMan]) +
                    300 * __builtin_popcountll(pos.bb[WhiteKing]);
  const int black = 100 * __builtin_popcountll(pos.bb[BlackMan]) +
                    300 * __builtin_popcountll(pos.bb[BlackKing]);
  return pos.side == White ? white - black : black - white;
}

void crash() {
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);  // no core file for a crash on purpose
  std::signal(SIGSEGV, SIG_DFL);  // a sanitizer's handler would turn it into an exit
  std::raise(SIGSEGV);
}

}  // namespace

int main() {
  Options opt;
  Position pos = Position::initial();
  int searches = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    if (w.empty()) continue;
    const std::string& cmd = w[0];
    if (cmd == "uci") {
      say("id name Fake Engine");
      say("id author tests");
      say("option name Mode type string default first");
      say("uciok");
    } else if (cmd == "isready") {
      if (opt.mode == "noready") continue;
      say("readyok");
    } else if (cmd == "setoption" && w.size() >= 5 && w[1] == "name" && w[3] == "value") {
      if (w[2] == "Mode") opt.mode = w[4];
      if (w[2] == "At") opt.at = std::atoi(w[4].c_str());
      if (w[2] == "DelayMs") opt.delayMs = std::atoi(w[4].c_str());
      if (w[2] == "Seed") opt.seed = std::strtoull(w[4].c_str(), nullptr, 10);
      if (w[2] == "ScoreBias") opt.scoreBias = std::atoi(w[4].c_str());
    } else if (cmd == "ucinewgame") {
      pos = Position::initial();
    } else if (cmd == "position") {
      setPosition(w, pos);
    } else if (cmd == "go") {
      ++searches;
      const bool misbehave = searches >= opt.at;
      MoveList legal;
      Position p = pos;
      generateLegalMoves(p, legal);
      std::string move = legal.count ? moveToString(legal.moves[0]) : "0000";
      if (opt.mode == "random" && legal.count) {
        std::uint64_t x = pos.hash ^ (opt.seed * 0x9E3779B97F4A7C15ull);
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 32;
        move = moveToString(legal.moves[x % static_cast<std::uint64_t>(legal.count)]);
      }
      if (misbehave) {
        if (opt.mode == "crash") crash();
        if (opt.mode == "exit") return 0;
        if (opt.mode == "hang") std::this_thread::sleep_for(std::chrono::hours(1));
        if (opt.mode == "illegal") move = "a1-h8";  // never a legal move: not on a line
        if (opt.mode == "garbage") move = "xyz";
        if (opt.mode == "nullmove") move = "0000";
      }
      if (opt.mode == "slow")
        std::this_thread::sleep_for(std::chrono::milliseconds(opt.delayMs));
      say("info string thinking");
      say("info depth 1 seldepth 1 score cp " + std::to_string(material(pos) + opt.scoreBias) +
          " nodes 1 nps 1 time 0 rootmoves " + std::to_string(legal.count) + " tb miss pv " +
          move);
      if (misbehave && opt.mode == "emptybest") {
        say("bestmove");
        continue;
      }
      if (misbehave && opt.mode == "doublebest") {
        // Both lines in one write, so the runner has the second one as soon as the first.
        std::cout << "bestmove " << move << "\nbestmove " << move << "\n" << std::flush;
        continue;
      }
      say("bestmove " + move);
    } else if (cmd == "quit") {
      return 0;
    }
  }
  return 0;
}
