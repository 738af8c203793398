// Where a position of two to seven pieces lives in the tablebase: its file and its
// ordinal inside that file. Internal to the tablebase code and to the tools that write
// tablebase files; the rest of the engine uses orvant_tablebase.h.
#pragma once

#include <cstdint>
#include <string>

#include "board/board.h"

namespace pelgo::tb {

constexpr int kMaxMenPerSide = 5;
constexpr int kMaxRowSum = 30;          // five men, each at most six rows advanced
constexpr int kLowestManSquare = 8;     // index squares of indexable men: rows 1..6
constexpr int kHighestManSquare = 55;
constexpr int kMinPieces = 2;
constexpr int kMaxPieces = 7;

// A file of the tablebase. Side A is the side to move and is indexed as the side that
// moves up the board; side B is its opponent.
struct FileId {
  int kingsA = 0;
  int kingsB = 0;
  int menA = 0;
  int menB = 0;
  int rowSumA = 0;
  int rowSumB = 0;

  int pieces() const { return kingsA + kingsB + menA + menB; }
  // The file of the positions after a move of side A that changes no counts or rows.
  FileId swapped() const { return {kingsB, kingsA, menB, menA, rowSumB, rowSumA}; }
  bool operator==(const FileId&) const = default;
};

// One side's men: the rank of their set inside the slice of all sets with the same
// count and row sum.
struct ManSubset {
  std::int32_t count = 0;
  std::int32_t rowSum = 0;
  std::uint64_t index = 0;
  std::uint64_t total = 1;
};

struct Mapping {
  std::string key;
  std::uint64_t ordinal = 0;
  std::int32_t pieces = 0;
};

// binom(n, r) for 0 <= n <= 64, 0 when r > n or r < 0.
std::uint64_t binom(int n, int r);

// Ways to put k men on distinct squares among 8..n whose rows add up to s.
std::uint64_t manCompletionCount(int n, int k, int s);

// Colex rank of the kings among the allowed squares, numbered from square 63 down.
std::uint64_t kingRank(Bitboard kings, Bitboard allowed);

// men holds index squares. False when a man is outside 8..55 or there are six or more.
bool mapMen(Bitboard men, ManSubset& subset);

// The file and ordinal of a position, without building the key text. True when the
// position is indexable and has 2..7 pieces; for other piece counts the outputs are
// still filled.
bool mapPositionId(const Position& pos, FileId& file, std::uint64_t& ordinal);

// The same with the key text, as the probes report it.
bool mapPosition(const Position& pos, Mapping& mapping);

// The 180-degree turn: the bit of square s moves to square 63 - s.
Bitboard reverseBits(Bitboard b);

// "N-KAKBMAMB-SA-SB".
std::string fileKeyText(const FileId& file);

// Parses a key written by fileKeyText; false for anything else, including keys whose
// counts no position can have.
bool parseFileKey(const std::string& text, FileId& file);

// Number of ordinals of the file; 0 when no position has these counts.
std::uint64_t fileSize(const FileId& file);

// The position with the given ordinal, white (side A) to move, counters and hash zero.
// False when the ordinal is not below fileSize(file) or names no position: the two
// sides' men are indexed independently, so some ordinals put two men on one square.
bool unmapPosition(const FileId& file, std::uint64_t ordinal, Position& pos);

// Fills the table of man-set counts; safe to call from any thread, cheap after the
// first call. Every mapping function above calls it itself.
void ensureCountTable();

}  // namespace pelgo::tb
