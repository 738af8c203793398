#include "platform/zeroed_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define PELGO_HAVE_MMAP 1
#endif

namespace pelgo {
namespace {

std::uintptr_t roundUp(std::uintptr_t n, std::uintptr_t to) { return (n + to - 1) / to * to; }

#if defined(PELGO_HAVE_MMAP)

std::size_t pageBytes() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? std::size_t(page) : std::size_t(4096);
}

// Huge-page alignment only pays for blocks that can hold a huge page.
std::size_t alignmentFor(std::size_t bytes) {
  const std::size_t page = pageBytes();
  return bytes >= kHugePageBytes && kHugePageBytes > page ? kHugePageBytes : page;
}

#else

// Without mmap the block comes from calloc, over-allocated for alignment, with the
// pointer calloc gave stored just before the aligned start.
constexpr std::size_t kFallbackAlignment = 64;

#endif

}  // namespace

#if defined(PELGO_HAVE_MMAP)

void* allocateZeroedPages(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  const std::size_t page = pageBytes();
  const std::size_t align = alignmentFor(bytes);
  const std::size_t length = roundUp(bytes, align);
  if (length < bytes) return nullptr;
  // mmap only promises page alignment: map enough extra to find an aligned start, then
  // give back the unaligned head and the unused tail.
  const std::size_t slack = align - page;
  if (length + slack < length) return nullptr;
  void* raw = mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t start = roundUp(base, align);
  const std::size_t head = start - base;
  if (head > 0) munmap(raw, head);
  if (slack > head) munmap(reinterpret_cast<void*>(start + length), slack - head);
  void* block = reinterpret_cast<void*>(start);
#if defined(MADV_HUGEPAGE)
  // Only a hint: without transparent huge pages the block works the same.
  if (align == kHugePageBytes) madvise(block, length, MADV_HUGEPAGE);
#endif
  return block;
}

void freeZeroedPages(void* block, std::size_t bytes) {
  if (block == nullptr) return;
  munmap(block, roundUp(bytes, alignmentFor(bytes)));
}

void rezeroPages(void* block, std::size_t bytes) {
  if (block == nullptr) return;
#if defined(__linux__)
  // A private anonymous mapping reads back as zeros once its pages are dropped.
  if (madvise(block, roundUp(bytes, alignmentFor(bytes)), MADV_DONTNEED) == 0) return;
#endif
  std::memset(block, 0, bytes);
}

#else

void* allocateZeroedPages(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  const std::size_t extra = kFallbackAlignment + sizeof(void*);
  if (bytes + extra < bytes) return nullptr;
  void* raw = std::calloc(1, bytes + extra);
  if (raw == nullptr) return nullptr;
  const std::uintptr_t start =
      roundUp(reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*), kFallbackAlignment);
  reinterpret_cast<void**>(start)[-1] = raw;
  return reinterpret_cast<void*>(start);
}

void freeZeroedPages(void* block, std::size_t) {
  if (block == nullptr) return;
  std::free(static_cast<void**>(block)[-1]);
}

void rezeroPages(void* block, std::size_t bytes) {
  if (block != nullptr) std::memset(block, 0, bytes);
}

#endif

}  // namespace pelgo
