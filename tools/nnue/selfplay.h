// Self-play games of the engine on several threads, each quiet position written as a
// training record together with its search score and, once the game is over, its result.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/board.h"
#include "training_record.h"

namespace pelgo::nnuedata {

struct SelfPlayConfig {
  int threads = 3;
  std::uint64_t nodesPerMove = 5000;
  std::uint64_t otherNodes = 0;   // nodes where no record can come of it; 0: nodesPerMove
  int nodeJitterPct = 25;         // each move's node limit drawn within this share around it
  int depthPerMove = 0;           // 0: node limit only
  std::uint64_t targetPositions = 1000000;
  double maxSeconds = 0;          // 0: no time limit; otherwise stop after this long
  std::uint64_t seed = 1;
  int randomPliesMin = 2;         // uniformly random moves played after the opening
  int randomPliesMax = 8;
  int randomMovePermille = 0;     // chance per ply, after the opening, of a random move
  int maxPlies = 400;             // longer games are drawn
  int adjudicateCp = 1500;        // |score| at or above this ...
  int adjudicatePlies = 6;        // ... for this many plies in a row ends the game
  int recordMaxCp = 3000;         // positions scored beyond this are not written
  int varietyPlies = 30;          // up to this game ply the move played is drawn from ...
  int varietyCp = 20;             // ... the root moves scored within this of the best
  int minRecordPly = 0;           // plies of the game (openings included) before recording
  int hashMb = 16;
  std::vector<Position> openings;  // empty: the start position
};

// Remembers position hashes so that a position is written once across all threads.
// Open addressing over atomics; once full it stops deduplicating rather than blocking.
class SeenSet {
 public:
  explicit SeenSet(int log2Slots);
  // True when key was not there before (and is now).
  bool insert(std::uint64_t key);
  bool contains(std::uint64_t key) const;

 private:
  std::unique_ptr<std::atomic<std::uint64_t>[]> slots_;
  std::uint64_t mask_;
};

struct SelfPlayStats {
  std::atomic<std::uint64_t> games{0};
  std::atomic<std::uint64_t> positions{0};    // records written
  std::atomic<std::uint64_t> duplicates{0};   // quiet positions skipped as seen before
  std::atomic<std::uint64_t> plies{0};
  std::atomic<std::uint64_t> nodes{0};
  std::atomic<std::uint64_t> whiteWins{0}, draws{0}, blackWins{0};
};

// Outcome of one finished game from white's view.
enum class GameResult { WhiteWin, Draw, BlackWin };

// Game-end test between moves, with the match runner's rules: a side without pieces or
// moves loses; no-advance limit, third repetition and lone pieces without capture draw.
// history holds the hashes of the earlier positions of the game. False while the game
// goes on.
bool gameOver(Position& pos, const std::vector<std::uint64_t>& history, GameResult& result);

// Reads opening positions, one position text per line ("startpos" allowed, "#" comments).
std::vector<Position> readOpenings(const std::string& path);

// Plays until cfg.targetPositions records are written; appends them to out.
void runSelfPlay(const SelfPlayConfig& cfg, std::FILE* out, SelfPlayStats& stats, bool progress);

}  // namespace pelgo::nnuedata
