// Blocks for the transposition tables: zero on arrival, zero again after a clear, and a
// plain null when the system cannot give them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/zeroed_memory.h"
#include "support/resident_pages.h"

namespace pelgo {
namespace {

// Small, page-sized, just below and above the huge-page size, and odd sizes that end
// inside a page.
const std::size_t kSizes[] = {1, 100, 4096, (64 << 10) + 8, kHugePageBytes - 64, kHugePageBytes,
                              3 * kHugePageBytes + 64};

bool allZero(const void* block, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i < bytes; ++i)
    if (p[i] != 0) return false;
  return true;
}

std::size_t alignmentOf(const void* block) {
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  return address & (~address + 1);
}

TEST(ZeroedPages, FreshBlocksReadZeroEvenWhereAFreedBlockWasWritten) {
  for (const std::size_t bytes : kSizes) {
    // The second block may reuse the first one's addresses.
    for (int round = 0; round < 2; ++round) {
      void* block = allocateZeroedPages(bytes);
      ASSERT_NE(block, nullptr) << bytes;
      EXPECT_GE(alignmentOf(block), bytes >= kHugePageBytes ? kHugePageBytes : 64u) << bytes;
      EXPECT_TRUE(allZero(block, bytes)) << bytes << " round " << round;
      std::memset(block, 0xA5, bytes);
      freeZeroedPages(block, bytes);
    }
  }
}

TEST(ZeroedPages, RezeroEmptiesAUsedBlockThatStaysUsable) {
  for (const std::size_t bytes : kSizes) {
    void* block = allocateZeroedPages(bytes);
    ASSERT_NE(block, nullptr) << bytes;
    for (int round = 0; round < 2; ++round) {
      std::memset(block, 0x5A, bytes);
      rezeroPages(block, bytes);
      EXPECT_TRUE(allZero(block, bytes)) << bytes << " round " << round;
    }
    freeZeroedPages(block, bytes);
  }
}

// Blocks from one page up to many huge pages, so that several threads share the work.
TEST(ZeroedPages, EveryPageIsPresentAfterTakingAndAfterRezeroing) {
  for (const std::size_t bytes : {std::size_t(4096), kHugePageBytes + 4096, std::size_t(96) << 20}) {
    void* block = allocateZeroedPages(bytes);
    ASSERT_NE(block, nullptr) << bytes;
    makePagesPresent(block, bytes);
    EXPECT_TRUE(testing::everyPagePresent(block, bytes)) << bytes;
    EXPECT_TRUE(allZero(block, bytes)) << bytes;
    std::memset(block, 0x3C, bytes);
    rezeroPages(block, bytes);
    EXPECT_TRUE(testing::everyPagePresent(block, bytes)) << bytes << " after rezeroing";
    EXPECT_TRUE(allZero(block, bytes)) << bytes << " after rezeroing";
    freeZeroedPages(block, bytes);
  }
}

TEST(ZeroedPages, SizesThatCannotBeHadGiveNull) {
  const std::size_t huge = std::numeric_limits<std::size_t>::max();
  for (const std::size_t bytes : {std::size_t(0), std::size_t(1) << 60, huge - 4096, huge})
    EXPECT_EQ(allocateZeroedPages(bytes), nullptr) << bytes;
  // Releasing, taking or clearing nothing is harmless.
  freeZeroedPages(nullptr, 4096);
  makePagesPresent(nullptr, 4096);
  rezeroPages(nullptr, 4096);
}

}  // namespace
}  // namespace pelgo
