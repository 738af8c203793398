#include "held_writes.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <unistd.h>

namespace pelgo::match::testing {
namespace {

std::atomic<int> holdUs{0};
std::atomic<int> heldLines{0};

bool isEngineCommand(const void* buf, size_t n) {
  const char* text = static_cast<const char*>(buf);
  auto startsWith = [&](const char* word) {
    const size_t len = std::strlen(word);
    return n >= len && std::memcmp(text, word, len) == 0;
  };
  return startsWith("position ") || startsWith("go ") || startsWith("go\n");
}

}  // namespace

HeldEngineCommands::HeldEngineCommands(int us) {
  heldLines = 0;
  holdUs = us;
}

HeldEngineCommands::~HeldEngineCommands() { holdUs = 0; }

int HeldEngineCommands::held() const { return heldLines; }

}  // namespace pelgo::match::testing

// Found before the C library's write by every caller in this process; the next write in
// the search order (the C library's, or a sanitizer's in front of it) does the writing.
extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  using WriteFn = ssize_t (*)(int, const void*, size_t);
  static const WriteFn next = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
  using namespace pelgo::match::testing;
  const int us = holdUs.load();
  if (us > 0 && isEngineCommand(buf, n)) {
    ++heldLines;
    timespec pause{us / 1000000, (us % 1000000) * 1000L};
    while (nanosleep(&pause, &pause) != 0) {
    }
  }
  return next(fd, buf, n);
}
