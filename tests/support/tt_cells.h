// Reading and filling a transposition table cell by cell, for the tests of the table and
// of what sizes and clears it.
#pragma once

#include <atomic>
#include <cstdint>

#include "search/tt.h"

namespace pelgo::testing {

// Keys that share one bucket: same low bits, different high bits.
inline std::uint64_t bucketKey(const TT& tt, std::uint64_t bucket, std::uint64_t n) {
  return (bucket & tt.bucketMask) + (n << 40);
}

// Both words of every cell are zero: what a fresh or cleared table must hold, whether the
// zeros were written or came from the system.
inline bool everyCellZero(const TT& tt) {
  for (std::uint64_t i = 0; i < tt.cellCount; ++i)
    if (tt.cells[i].word0.load(std::memory_order_relaxed) != 0 || tt.cells[i].word1.load(std::memory_order_relaxed) != 0)
      return false;
  return true;
}

// One current-generation entry in every bucket; returns the key of the last one.
inline std::uint64_t fillEveryBucket(TT& tt) {
  std::uint64_t key = 0;
  for (std::uint64_t b = 0; b <= tt.bucketMask; ++b) {
    key = bucketKey(tt, b, b + 1);
    tt.store(key, 5, 7, TTFlag::Exact, 0x1234);
  }
  return key;
}

}  // namespace pelgo::testing
