// The transposition table: power-of-two buckets of four 16-byte cells, shared by lanes
// without locks. Each cell's first word is the key XOR the second, so a cell whose two
// words come from different writes reads as a miss instead of a wrong entry.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace pelgo {

enum class TTFlag : std::uint8_t {
  None = 0,   // empty cell
  Exact = 1,  // the score is exact
  Lower = 2,  // failed high: the true score is at least the stored one
  Upper = 3,  // failed low: the true score is at most the stored one
};

struct TTEntry {
  std::uint64_t key;
  std::int16_t score;
  std::int16_t depth;
  TTFlag flag;
  std::uint8_t generation;
  std::uint16_t move;  // moveCode of the best move, 0 for none
};

constexpr int kTTCellsPerBucket = 4;
constexpr std::size_t kTTBucketBytes = 64;

struct TT {
  // Both words are read and written whole with relaxed atomics: lanes share cells
  // without locks, and the check word, not ordering, protects the reader.
  struct Cell {
    std::atomic<std::uint64_t> word0;  // key ^ data
    std::atomic<std::uint64_t> word1;  // packed data
  };
  static_assert(sizeof(Cell) == 16);

  // The array comes zeroed from the system with every page present (see
  // platform/zeroed_memory.h); giving it back needs its size.
  struct CellsDeleter {
    CellsDeleter() noexcept : bytes(0) {}
    explicit CellsDeleter(std::size_t blockBytes) noexcept : bytes(blockBytes) {}
    std::size_t bytes;
    void operator()(Cell* cells) const;
  };

  std::unique_ptr<Cell[], CellsDeleter> cells;
  std::uint64_t cellCount = 0;
  std::uint64_t bucketMask = 0;
  std::uint8_t generation = 0;

  // Replaces the array by a zero-filled one of the largest power-of-two bucket count that
  // fits in mb MiB (0 is taken as 1) and resets the generation. A size beyond half the
  // machine's memory, or one the system refuses to map, is halved until it fits. Every
  // page is taken before it returns, on several threads, so searches find the table
  // ready.
  void resize(std::uint64_t mb);
  // Empties every cell, on several threads, and resets the generation; the array, its
  // size and its pages stay. No search may run meanwhile.
  void clear();
  // Gives the array back to the system: the table holds no memory until it is sized again,
  // and probes miss meanwhile.
  void release();

  bool probe(std::uint64_t key, TTEntry& entry) const;
  void store(std::uint64_t key, int depth, int score, TTFlag flag, std::uint16_t move);

  bool hasArray() const { return cellCount >= 2; }
  std::uint64_t bucketCount() const { return cellCount / kTTCellsPerBucket; }
};

// The packed second word of a cell; exposed for the table's tests.
constexpr std::uint64_t packTTData(int score, int depth, TTFlag flag, std::uint8_t generation,
                                   std::uint16_t move) {
  return (std::uint64_t(std::uint32_t(score) & 0xFFFFu)) |
         (std::uint64_t(std::uint32_t(depth) & 0xFFFFu) << 16) | (std::uint64_t(flag) << 32) |
         (std::uint64_t(generation) << 40) | (std::uint64_t(move) << 48);
}

}  // namespace pelgo
