// Opening positions for matches: short random games from the start position, kept when
// a shallow search of the engine finds them close to level.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "board/board.h"
#include "match/engine.h"

namespace pelgo::match {

struct OpeningSettings {
  EngineConfig engine;     // the engine that judges the candidates
  int count = 300;         // positions wanted
  int minPlies = 4;        // length of the random sequences
  int maxPlies = 8;
  int depth = 4;           // "go depth N" for the judgement
  int maxCp = 40;          // kept when the score's magnitude is at most this
  std::uint64_t seed = 1;
  int concurrency = 1;
  int maxCandidates = 0;   // give up after this many; 0 = 100 per position wanted
  int moveTimeoutMs = 60000;
  int startTimeoutMs = 15000;
  int stderrFd = -1;
};

struct OpeningStats {
  int candidates = 0;   // distinct positions produced by random play
  int kept = 0;
  int unbalanced = 0;   // the score was too large, or a mate
  int noScore = 0;      // the engine gave no score
  int engineFailures = 0;
};

// Plays a random legal sequence of minPlies..maxPlies plies from the start position.
// False when the game ends on the way or at its end.
bool randomOpening(std::mt19937_64& rng, int minPlies, int maxPlies, Position& out);

// Judges candidates in a fixed order and returns the first `count` that pass, so the
// result does not depend on the number of engines running. False with a message when
// the engine cannot be used at all.
bool makeOpenings(const OpeningSettings& settings, std::vector<std::string>& out,
                  OpeningStats& stats, std::string& error);

}  // namespace pelgo::match
