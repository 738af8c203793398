// Whether the system has given a block of memory all its pages, asked without touching it.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelgo::testing {

// True when every page of [block, block + bytes) is present. The block must start on a
// page boundary. A page that was only ever read may count as present (the system's shared
// zero page), so ask before reading the block.
inline bool everyPagePresent(const void* block, std::size_t bytes) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (reinterpret_cast<std::uintptr_t>(block) % page != 0) return false;
  std::vector<unsigned char> present((bytes + page - 1) / page);
  if (mincore(const_cast<void*>(block), bytes, present.data()) != 0) return false;
  for (const unsigned char p : present)
    if ((p & 1) == 0) return false;
  return true;
}

}  // namespace pelgo::testing
