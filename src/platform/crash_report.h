// The crash line: a fatal signal on any thread writes one line on standard error in
// the engine's fixed format, then the process dies of that signal.
#pragma once

namespace pelgo {

// Installs the handlers for SIGSEGV, SIGBUS, SIGILL and SIGFPE for the whole process
// and records the executable's load address. Call once, early in main.
void installCrashReport();

// Per-thread part: an alternate signal stack (so a stack overflow can still be
// reported) and the thread's stack bounds (so an overflow is told apart from other
// access faults). Lives for the thread's whole run.
class ThreadCrashGuard {
 public:
  ThreadCrashGuard();
  ~ThreadCrashGuard();
  ThreadCrashGuard(const ThreadCrashGuard&) = delete;
  ThreadCrashGuard& operator=(const ThreadCrashGuard&) = delete;

 private:
  void* altStack_ = nullptr;
};

}  // namespace pelgo
