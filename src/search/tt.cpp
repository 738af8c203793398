#include "search/tt.h"

#include <unistd.h>

#include "platform/zeroed_memory.h"

namespace pelgo {
namespace {

// Far beyond any real memory; keeps mb << 20 from overflowing.
constexpr std::uint64_t kMaxTableMb = std::uint64_t(1) << 40;

// The system promises more memory than it has and finds the pages only when they are
// written, so a mapping far beyond the machine's memory may well succeed and get the
// process killed while its pages are taken. A request above half the machine's memory
// gets the largest table below that limit instead.
std::uint64_t memoryCapMb() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return kMaxTableMb;
  const std::uint64_t mb = (std::uint64_t(pages) * std::uint64_t(pageSize)) >> 21;
  return mb < 1 ? 1 : mb;
}

// The block reads as zeros, and an all-zero cell is an empty one, so the cells need no
// constructing. Its pages are all taken here, on several threads, so that no search ever
// waits for the system to find and clear one.
TT::Cell* allocateCells(std::uint64_t count) {
  static_assert(kTTBucketBytes % alignof(TT::Cell) == 0);
  void* block = allocateZeroedPages(count * sizeof(TT::Cell));
  makePagesPresent(block, count * sizeof(TT::Cell));
  return static_cast<TT::Cell*>(block);
}

std::uint64_t bucketsFor(std::uint64_t mb) {
  const std::uint64_t bytes = mb << 20;
  std::uint64_t buckets = 1;
  while (buckets * 2 <= bytes / kTTBucketBytes) buckets *= 2;
  return buckets;
}

TTFlag flagOf(std::uint64_t data) { return static_cast<TTFlag>((data >> 32) & 0xFF); }
int depthOf(std::uint64_t data) { return std::int16_t((data >> 16) & 0xFFFF); }
std::uint8_t generationOf(std::uint64_t data) { return std::uint8_t((data >> 40) & 0xFF); }

}  // namespace

void TT::CellsDeleter::operator()(Cell* p) const {
  // Cells are trivially destructible; only the block has to go back.
  freeZeroedPages(p, bytes);
}

void TT::resize(std::uint64_t mb) {
  if (mb == 0) mb = 1;
  if (mb > kMaxTableMb) mb = kMaxTableMb;
  const std::uint64_t cap = memoryCapMb();
  if (mb > cap) mb = cap;
  // The contents are lost anyway; letting the old array go first keeps the old and the
  // new table from having to fit in memory together.
  release();
  for (;;) {
    const std::uint64_t buckets = bucketsFor(mb);
    Cell* fresh = allocateCells(buckets * kTTCellsPerBucket);
    if (fresh != nullptr) {
      cells = std::unique_ptr<Cell[], CellsDeleter>(fresh, CellsDeleter{buckets * kTTBucketBytes});
      cellCount = buckets * kTTCellsPerBucket;
      bucketMask = buckets - 1;
      return;
    }
    if (mb <= 1) break;
    mb /= 2;
  }
  // Not even 1 MiB could be had: the table stays without an array, and probes miss.
}

void TT::release() {
  cells.reset();
  cellCount = 0;
  bucketMask = 0;
  generation = 0;
}

void TT::clear() {
  if (cells) rezeroPages(cells.get(), cells.get_deleter().bytes);
  generation = 0;
}

bool TT::probe(std::uint64_t key, TTEntry& entry) const {
  if (cellCount == 0) return false;
  const Cell* bucket = &cells[(key & bucketMask) * kTTCellsPerBucket];
  for (int i = 0; i < kTTCellsPerBucket; ++i) {
    const std::uint64_t w0 = bucket[i].word0.load(std::memory_order_relaxed);
    const std::uint64_t w1 = bucket[i].word1.load(std::memory_order_relaxed);
    if ((w0 ^ w1) != key || flagOf(w1) == TTFlag::None) continue;
    entry.key = key;
    entry.score = std::int16_t(w1 & 0xFFFF);
    entry.depth = std::int16_t((w1 >> 16) & 0xFFFF);
    entry.flag = flagOf(w1);
    entry.generation = generationOf(w1);
    entry.move = std::uint16_t(w1 >> 48);
    return true;
  }
  return false;
}

void TT::store(std::uint64_t key, int depth, int score, TTFlag flag, std::uint16_t move) {
  if (cellCount == 0) return;
  Cell* bucket = &cells[(key & bucketMask) * kTTCellsPerBucket];
  Cell* victim = &bucket[0];
  int lowest = 32767;
  for (int i = 0; i < kTTCellsPerBucket; ++i) {
    const std::uint64_t w0 = bucket[i].word0.load(std::memory_order_relaxed);
    const std::uint64_t w1 = bucket[i].word1.load(std::memory_order_relaxed);
    const bool stale = generationOf(w1) != generation;
    if ((w0 ^ w1) == key && flagOf(w1) != TTFlag::None) {
      // Keep a deeper bound of this search rather than trade it for a shallower one.
      if (depthOf(w1) - 2 <= depth || flag == TTFlag::Exact || stale) {
        victim = &bucket[i];
        break;
      }
      return;
    }
    const int value = depthOf(w1) - (stale ? 256 : 0);
    if (value < lowest) {
      lowest = value;
      victim = &bucket[i];
    }
  }
  const std::uint64_t data = packTTData(score, depth, flag, generation, move);
  victim->word0.store(key ^ data, std::memory_order_relaxed);
  victim->word1.store(data, std::memory_order_relaxed);
}

}  // namespace pelgo
