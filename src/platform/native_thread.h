// Threads with a chosen stack size, on POSIX threads. The engine needs large stacks
// (the protocol thread holds the whole shell; search threads recurse deeply), which
// std::thread cannot ask for.
#pragma once

#include <cstddef>
#include <functional>

#include <pthread.h>

namespace pelgo {

constexpr std::size_t kProtocolStackBytes = 16u << 20;  // the protocol thread
constexpr std::size_t kWorkerStackBytes = 8u << 20;     // search worker and lane threads

struct NativeThread {
  pthread_t handle{};
  bool started = false;
};

// Starts body on a new thread with the given stack size. Returns false (and leaves
// thread not started) when the system cannot create it. The new thread also gets an
// alternate signal stack so that a stack overflow can still be reported.
bool startNativeThread(NativeThread& thread, std::size_t stackBytes, std::function<void()> body);

// Waits for a started thread to end; does nothing for a thread that never started.
void joinNativeThread(NativeThread& thread);

}  // namespace pelgo
