// Large zero-filled blocks straight from the system. The pages are mapped zeroed and
// materialise on first touch, so asking for a big table costs nothing up front and the
// process only grows by what the search actually writes.
#pragma once

#include <cstddef>

namespace pelgo {

// Blocks this large or larger are aligned to it and offered to the system as candidates
// for transparent huge pages: a table probed at random addresses then needs one TLB
// entry per 2 MiB instead of one per 4 KiB.
constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

// Returns bytes of memory that read as zeros, aligned to at least 64 bytes (to
// kHugePageBytes when bytes is at least that), or nullptr when the system refuses or
// bytes is 0.
void* allocateZeroedPages(std::size_t bytes);

// Releases a block from allocateZeroedPages; bytes must be the size it was asked for.
// A null block is ignored.
void freeZeroedPages(void* block, std::size_t bytes);

// Makes a whole block from allocateZeroedPages read as zeros again. Where the system
// allows it the pages are handed back rather than written: the clear itself touches
// nothing, and the pages come back zeroed when next written. The block keeps its
// address; nobody may use it meanwhile.
void rezeroPages(void* block, std::size_t bytes);

}  // namespace pelgo
