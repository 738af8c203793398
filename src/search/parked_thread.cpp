/*
 * Runs jobs one at a time on a single long-lived thread with a chosen stack size. start creates
 * the thread on first use and, once busy is clear, puts the job in the shared slot under the
 * mutex; workerLoop wakes on hasJob, runs the job unlocked and clears busy. The destructor sends
 * quit through the same slot and joins.
 */
#include "search/parked_thread.h"

#include <utility>

namespace pelgo {

bool BigStackThread::launch(std::function<void()> body, std::size_t stackBytes) {
  join();
  joinable = startNativeThread(handle, stackBytes, std::move(body));
  return joinable;
}

void BigStackThread::join() {
  if (!joinable) return;
  joinNativeThread(handle);
  joinable = false;
}

ParkedThread::~ParkedThread() {
  std::unique_lock<std::mutex> lock(mutex);
  if (started && thread.joinable) {
    quit = true;
    hasJob = true;
    lock.unlock();
    cv.notify_all();
    // A running job is not interrupted: the worker sees the request once it returns.
    thread.join();
  }
}

void ParkedThread::start(std::function<void()> newJob, unsigned long long stackBytes) {
  std::unique_lock<std::mutex> lock(mutex);
  if (!started) {
    started = true;
    // A failed launch leaves started true and joinable false, so every later job is dropped.
    thread.launch([this] { workerLoop(); }, static_cast<std::size_t>(stackBytes));
  }
  if (!thread.joinable) return;  // no thread, now or since an earlier failure
  cv.wait(lock, [this] { return !busy; });
  job = std::move(newJob);
  hasJob = true;
  busy = true;
  lock.unlock();
  cv.notify_all();
}

bool ParkedThread::running() {
  std::lock_guard<std::mutex> lock(mutex);
  return started && thread.joinable;
}

void ParkedThread::waitIdle() {
  std::unique_lock<std::mutex> lock(mutex);
  if (!started || !thread.joinable) return;
  cv.wait(lock, [this] { return !busy; });
}

void ParkedThread::workerLoop() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    cv.wait(lock, [this] { return hasJob; });
    hasJob = false;
    if (quit) {
      busy = false;
      lock.unlock();
      cv.notify_all();
      return;
    }
    std::function<void()> local = std::move(job);
    job = nullptr;
    lock.unlock();
    // Run unlocked; busy stays true until it returns, which holds start and waitIdle back.
    if (local) local();
    lock.lock();
    busy = false;
    cv.notify_all();
    local = nullptr;
  }
}

}  // namespace pelgo
