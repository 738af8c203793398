// Large zero-filled blocks straight from the system, for the transposition tables. The
// pages are mapped zeroed; makePagesPresent then has them all taken at once, on several
// threads, before a search can need them.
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

// Makes every page of a fresh block from allocateZeroedPages present, so that nothing
// that later writes the block waits for the system to find and clear a page. The pages
// are taken by several threads at once (as many as this process may run on, for large
// blocks), each writing zeros into a range of whole huge pages. Call it only on a block
// that nobody else uses yet.
void makePagesPresent(void* block, std::size_t bytes);

// Makes a whole block from allocateZeroedPages read as zeros again, written by several
// threads at once like makePagesPresent. The pages stay where they are: the block keeps
// its address and stays present, so the next writer pays nothing. Nobody may use the
// block meanwhile.
void rezeroPages(void* block, std::size_t bytes);

// How many threads this process may run on at once (at least 1).
unsigned usableCpuCount();

}  // namespace pelgo
