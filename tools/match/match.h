// Matches between two engines: games from a list of openings, each opening twice with
// the colours swapped, several games at once, each with its own two engine processes.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "match/elo.h"
#include "match/engine.h"
#include "match/game.h"

namespace pelgo::match {

struct Limits {
  long long baseMs = 0;      // clock per side at the start of a game; 0 = no clock
  long long incMs = 0;       // added after every move
  long long nodes = 0;       // "go nodes N" when above 0
  int depth = 0;             // "go depth N" when above 0
  long long movetimeMs = 0;  // "go movetime N" when above 0
  bool clock() const { return baseMs > 0; }
};

struct MatchSettings {
  EngineConfig engines[2];
  Limits limits;
  std::vector<std::string> openings;  // position texts; empty = the start position
  int pairs = 0;                      // openings played (twice each); 0 = every opening once
  int concurrency = 1;
  int maxPlies = 400;                 // adjudicated as a draw; 0 = no limit
  int timeMarginMs = 100;             // a clock may run this far below zero
  int moveTimeoutMs = 30000;          // without a clock: the answer must come within this
                                      // (plus the move time, when one is set)
  int startTimeoutMs = 15000;         // start-up handshake and "isready" of a new game
  bool restart = false;               // fresh engine processes for every game
  std::string gamesFile;              // the game record; empty = none
  int stderrFd = -1;                  // where the engines' standard error goes; -1 = nowhere
  bool progress = true;               // one line per finished game on standard output
};

struct MoveRecord {
  Move move{};
  int engine = 0;     // who played it: 0 or 1
  long long ms = 0;
  SearchReply reply;  // score and depth as the engine reported them
};

struct GameRecord {
  int index = 0;            // 0-based game number; games 2k and 2k+1 share an opening
  std::string opening;      // position text
  int whiteEngine = 0;      // the engine (0 or 1) that plays white
  Verdict verdict;
  int culprit = -1;         // engine (0 or 1) that lost by a fault, else -1
  std::string detail;       // the fault's details
  Position start;
  std::vector<MoveRecord> moves;
  long long clockLeftMs[2] = {0, 0};  // by colour, at the end of the game
};

// Engine 1's points in this game: 1, 0.5 or 0.
double engine1Points(const GameRecord& g);

struct MatchSummary {
  int games = 0;
  int wins = 0, draws = 0, losses = 0;  // engine 1's view
  std::array<int, 5> pairs{};           // completed pairs by engine 1's half points
  int faults[2][5] = {};                // by engine: time, illegal, crash, timeout, protocol
  int drawsBy[4] = {};                  // repetition, no-advance, one piece each, max length
  int decisiveBy[2] = {};               // no pieces, no legal move
  EloEstimate trinomial;
  EloEstimate pentanomial;
  // Search figures by engine over the moves whose last info line gave a node count:
  // those moves, their nodes, the time the runner waited for them and their depths.
  long long searches[2] = {0, 0};
  long long nodes[2] = {0, 0};
  long long searchMs[2] = {0, 0};
  long long depthSum[2] = {0, 0};
};

MatchSummary summarize(const std::vector<GameRecord>& games);
std::string formatSummary(const MatchSummary& s, const std::string names[2]);

// The game as text: tag lines, then the moves with move numbers, then the result.
std::string formatGame(const GameRecord& g, const std::string names[2]);

// The line the engine gets before every search: "position startpos moves ..." when the
// game began at the start position, else "position fen <text> moves ...".
std::string positionLine(const Game& game);
// The go line for the side to move, with both clocks (never below 1 ms) and the limits.
std::string goLine(const Limits& limits, const long long clockMs[2]);

// Plays one game with engines[0] as engine 1 and engines[1] as engine 2; starts any
// engine that is not healthy. Never blocks beyond the timeouts of the settings.
GameRecord playGame(Engine engines[2], const MatchSettings& settings, int index,
                    const std::string& opening);

// Runs the whole match and returns the games in the order of their numbers.
std::vector<GameRecord> runMatch(const MatchSettings& settings);

// Reads a file of position texts, one per line; empty lines and lines starting with
// '#' are skipped, "startpos" stands for the start position. Each text is checked and
// written back in the engine's own form. False with a message on the first bad line.
bool loadOpenings(const std::string& path, std::vector<std::string>& out, std::string& error);

}  // namespace pelgo::match
