// Grows the opening book from the start position along book moves, breadth first, and
// shapes it to fixed counts of positions with one to four moves. The move scores come
// from a caller-supplied scorer (the engine's search in the bookgen tool, a stand-in in
// the tests), one scorer per worker thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"

namespace pelgo::bookbuild {

constexpr int kMaxBookMoves = 4;
constexpr int kTopWeight = 1000;
constexpr int kWeightStep = 25;
constexpr int kMinWeight = 250;
constexpr int kWeightSteps = (kTopWeight - kMinWeight) / kWeightStep;

struct ScoredMove {
  Move move;
  int score;  // from the side to move's view
};

// Fills out with at most maxMoves legal moves of pos, best first, each with its exact
// score; it may stop as soon as a move scores more than maxGap below the first. With one
// legal move the score may be left at 0. Called concurrently, one scorer per thread.
using Scorer = std::function<void(const Position& pos, int maxMoves, int maxGap, std::vector<ScoredMove>& out)>;

struct BookRecord {
  std::uint64_t key;
  std::uint16_t moveCode;
  std::uint16_t weight;
};

// A record of the start position, fixed in advance instead of searched.
struct FixedRecord {
  std::uint16_t moveCode;
  std::uint16_t weight;
};

struct BookShape {
  // positionsWith[k]: positions with exactly k records, k = 1..4 (index 0 unused).
  std::array<int, kMaxBookMoves + 1> positionsWith{};
  // Records of weight kTopWeight beyond the one best move of every position: moves that
  // the search scored as well as the best.
  int extraTopWeights = 0;
};

struct BuildOptions {
  BookShape shape;
  int gapPerStep = 1;       // score gap (hundredths of a man) that costs one weight step
  // A position whose best score lies further from level than this ends its line instead
  // of entering the book; 0 for no limit. Positions with one legal move are not judged.
  int maxAbsScore = 0;
  std::vector<FixedRecord> startRecords;
  int chunk = 512;          // positions scored in parallel before their records are decided
  std::function<void(const std::string&)> progress;  // optional, one line per chunk
};

struct BuildResult {
  std::vector<BookRecord> records;          // sorted by key, then move code
  std::vector<int> keysAtPly;               // book positions by plies from the start
  std::vector<Position> leaves;             // positions reached by book moves, not in the book
  std::vector<int> leavesAtPly;
  std::uint64_t positionsScored = 0;
};

// The weight of a move that scores gap below the best, 0 when it is too far behind.
int weightForGap(int gap, int gapPerStep);

// Returns false with a message when the shape cannot be met (too few candidate moves or
// tied moves along the way, or the growth runs out of positions).
bool buildBook(const Position& start, const BuildOptions& options, std::vector<Scorer>& scorers,
               BuildResult& result, std::string& error);

// The 16-byte little-endian records: key, move code, weight, four zero bytes.
bool writeBookFile(const std::string& path, const std::vector<BookRecord>& records);
bool readBookFile(const std::string& path, std::vector<BookRecord>& records);

}  // namespace pelgo::bookbuild
