// Endgame tablebase probes for positions of two to seven pieces: win/draw/loss files
// under WDL/ (six and seven pieces) and distance files under MTW/ (two to five pieces)
// below the directory given by the TablebasePath option.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "board/board.h"

namespace pelgo {

// The answer of a probe. Callers zero every field before a probe; a probe writes them
// only when it answers true.
struct TablebaseHit {
  std::int8_t result = 0;       // +1 the side to move wins, 0 draw, -1 it loses
  std::uint8_t value = 0;       // stored code, or 1 plus the plies to the end of the game
  bool hasDistance = false;     // value is an exact distance
  std::int32_t pieces = 0;
  std::uint64_t ordinal = 0;    // index in its file; 0 for resolved answers
  std::string file;             // file key, or "terminal", "capture-resolved", "quiet-resolved"
};

// The stored value of the position, without looking at its moves. path is the
// tablebase root directory and must not be empty.
bool probeOrvantTablebaseRaw(const std::string& path, const Position& pos, TablebaseHit& hit);

// The probe the engine uses: settles positions without moves, with a compulsory capture
// or (six and seven pieces) facing a capture threat by a short search over the moves,
// and reads the files for the rest.
bool probeOrvantTablebase(const std::string& path, const Position& pos, TablebaseHit& hit);

// For an indexable position of six or seven pieces: the file keys of the position and
// of its copy turned through 180 degrees. Otherwise both keys empty and false.
bool orvantTablebaseRootFileKeys(const Position& pos, std::array<std::string, 2>& keys);

}  // namespace pelgo
