#include "platform/zeroed_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/native_thread.h"

#if defined(__linux__)
#include <sched.h>
#endif

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define PELGO_HAVE_MMAP 1
#endif

namespace pelgo {
namespace {

std::uintptr_t roundUp(std::uintptr_t n, std::uintptr_t to) { return (n + to - 1) / to * to; }

// A helper thread pays for its start only with this much memory to take or clear.
constexpr std::size_t kBytesPerFillThread = std::size_t(16) << 20;
constexpr unsigned kMaxFillThreads = 64;
constexpr std::size_t kFillThreadStackBytes = std::size_t(256) << 10;
constexpr std::size_t kTouchStride = 4096;  // the smallest page any system here uses

using RangeWork = void (*)(char* begin, std::size_t bytes);

// Runs work over the whole block, split into ranges of whole huge pages (so that no two
// threads fault the same huge page), on the calling thread and as many helpers as pay
// off. A helper that cannot be started leaves its range to the caller.
void forEachRangeInParallel(void* block, std::size_t bytes, RangeWork work) {
  if (block == nullptr || bytes == 0) return;
  char* const base = static_cast<char*>(block);
  const std::size_t hugePages = (bytes + kHugePageBytes - 1) / kHugePageBytes;
  // Each term is at least 1.
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(
      {usableCpuCount(), kMaxFillThreads, hugePages, std::max<std::size_t>(1, bytes / kBytesPerFillThread)}));
  auto rangeStart = [&](unsigned i) { return std::min(bytes, hugePages * i / threads * kHugePageBytes); };

  NativeThread helpers[kMaxFillThreads];
  for (unsigned i = 1; i < threads; ++i) {
    char* const begin = base + rangeStart(i);
    const std::size_t length = rangeStart(i + 1) - rangeStart(i);
    if (!startNativeThread(helpers[i], kFillThreadStackBytes, [=] { work(begin, length); })) work(begin, length);
  }
  work(base, rangeStart(1));
  for (unsigned i = 1; i < threads; ++i) joinNativeThread(helpers[i]);
}

void touchEveryPage(char* begin, std::size_t bytes) {
  // A write, not a read: a read would only map the system's shared zero page.
  volatile char* p = begin;
  for (std::size_t at = 0; at < bytes; at += kTouchStride) p[at] = 0;
  if (bytes > 0) p[bytes - 1] = 0;
}

void zeroRange(char* begin, std::size_t bytes) { std::memset(begin, 0, bytes); }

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

#endif

void makePagesPresent(void* block, std::size_t bytes) { forEachRangeInParallel(block, bytes, touchEveryPage); }

// Written rather than handed back: pages given back would have to be found and cleared
// again by the first search that writes them.
void rezeroPages(void* block, std::size_t bytes) { forEachRangeInParallel(block, bytes, zeroRange); }

unsigned usableCpuCount() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace pelgo
