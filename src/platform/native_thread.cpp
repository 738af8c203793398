/*
 * Starts POSIX threads with a chosen stack size. The body is moved into a heap StartBlock, and
 * ownership of that block passes to the new thread, which installs a ThreadCrashGuard before it
 * runs the body.
 */
#include "platform/native_thread.h"

#include <memory>

#include "platform/crash_report.h"

namespace pelgo {
namespace {

struct StartBlock {
  std::function<void()> body;
};

void* threadEntry(void* arg) {
  // The new thread owns the block from here on, so it is freed when the body returns.
  std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(arg));
  ThreadCrashGuard guard;  // alternate signal stack and stack bounds for this thread
  block->body();
  return nullptr;
}

}  // namespace

bool startNativeThread(NativeThread& thread, std::size_t stackBytes, std::function<void()> body) {
  // Reset first, so that a failed start leaves the thread not started and joinNativeThread does
  // nothing.
  thread.started = false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, stackBytes) == 0;
  auto* block = new StartBlock{std::move(body)};
  if (ok) ok = pthread_create(&thread.handle, &attr, threadEntry, block) == 0;
  pthread_attr_destroy(&attr);
  // No thread was created to take the block, so it is deleted here.
  if (!ok) {
    delete block;
    return false;
  }
  thread.started = true;
  return true;
}

void joinNativeThread(NativeThread& thread) {
  if (!thread.started) return;
  pthread_join(thread.handle, nullptr);
  thread.started = false;
}

}  // namespace pelgo
