// The engine's background thread: created on its first job with a large stack, runs one
// job at a time and sleeps between jobs instead of ending.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "platform/native_thread.h"

namespace pelgo {

// Thin owner of one system thread with a chosen stack size.
class BigStackThread {
 public:
  BigStackThread() = default;
  ~BigStackThread() { join(); }
  BigStackThread(const BigStackThread&) = delete;
  BigStackThread& operator=(const BigStackThread&) = delete;

  // Joins a thread still held, then starts body on a new one. False when the system
  // refuses the thread; body is then destroyed without running.
  bool launch(std::function<void()> body, std::size_t stackBytes);
  void join();

  NativeThread handle;
  bool joinable = false;
};

class ParkedThread {
 public:
  ParkedThread() = default;
  ~ParkedThread();
  ParkedThread(const ParkedThread&) = delete;
  ParkedThread& operator=(const ParkedThread&) = delete;

  // Hands job to the worker, creating the thread on the first call. Waits while an
  // earlier job still runs. When the thread could not be created the job is dropped.
  void start(std::function<void()> job, unsigned long long stackBytes);
  bool running();
  // Returns once no handed job is left running (at once when there is no thread).
  void waitIdle();

 private:
  void workerLoop();

  BigStackThread thread;
  std::mutex mutex;
  std::condition_variable cv;
  std::function<void()> job;
  bool started = false;
  bool hasJob = false;
  bool busy = false;
  bool quit = false;
};

}  // namespace pelgo
