/*
 * Tests ParkedThread, a worker that runs each job handed to start on one long-lived thread created
 * with the requested stack size. The expectations are that running reports whether that thread
 * exists, that waitIdle blocks until the current job ends, and that the destructor waits for a
 * running job. A failed creation leaves no thread and drops that job and every later one. Gate
 * lets a test hold a job inside its body while it checks that start, waitIdle or destruction
 * blocks.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "search/parked_thread.h"

namespace pelgo {
namespace {

// 8 MiB, the stack size requested for every job here; the first test checks that the thread really
// got at least this much.
constexpr unsigned long long kStack = 8ull << 20;

// A gate a job can wait on until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  bool entered = false;

  // Sets entered and wakes waitEntered, then holds the job until release sets open; both flags are
  // changed only under m, so no wake-up is lost between a check and a wait.
  void pass() {
    std::unique_lock<std::mutex> lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
  }
  void waitEntered() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return entered; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
};

TEST(ParkedThread, RunsEveryJobOnOneThreadWithALargeStack) {
  ParkedThread worker;
  EXPECT_FALSE(worker.running());
  std::vector<std::thread::id> ids(3);
  std::size_t stackSize = 0;
  for (int i = 0; i < 3; ++i) {
    worker.start(
        [&, i] {
          ids[i] = std::this_thread::get_id();
          if (i == 0) {
            pthread_attr_t attr;
            // pthread_getattr_np is a GNU extension; it reads the stack size of the thread the job
            // runs on.
            pthread_getattr_np(pthread_self(), &attr);
            pthread_attr_getstacksize(&attr, &stackSize);
            pthread_attr_destroy(&attr);
          }
        },
        kStack);
    EXPECT_TRUE(worker.running());
    // Each job ends before the next start, so the ids writes never overlap.
    worker.waitIdle();
  }
  EXPECT_NE(ids[0], std::this_thread::get_id());
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[1], ids[2]);
  EXPECT_GE(stackSize, kStack);
}

TEST(ParkedThread, FailedCreationDropsEveryJob) {
  ParkedThread worker;
  std::atomic<int> ran{0};
  // A stack below the system minimum: the thread cannot be created.
  worker.start([&] { ++ran; }, 1);
  EXPECT_FALSE(worker.running());
  worker.waitIdle();
  // The earlier creation failed, and the test expects this start to make no new attempt, so this
  // job is dropped too.
  worker.start([&] { ++ran; }, kStack);  // no second attempt
  EXPECT_FALSE(worker.running());
  worker.waitIdle();
  EXPECT_EQ(ran.load(), 0);
}

TEST(ParkedThread, WaitIdleReturnsAtOnceWithoutAThread) {
  ParkedThread worker;
  worker.waitIdle();
  SUCCEED();
}

TEST(ParkedThread, JobHandedWhileOneRunsWaitsForIt) {
  ParkedThread worker;
  Gate gate;
  std::atomic<bool> firstDone{false};
  std::atomic<bool> secondSawFirstDone{false};
  std::atomic<bool> secondStartReturned{false};
  worker.start(
      [&] {
        gate.pass();
        firstDone = true;
      },
      kStack);
  // The first job must be inside pass before the second start is handed over, or that start could
  // return without having waited.
  gate.waitEntered();
  std::thread handOver([&] {
    worker.start([&] { secondSawFirstDone = firstDone.load(); }, kStack);
    secondStartReturned = true;
  });
  // A 50 ms pause gives a start that did not wait time to return; this check depends on timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(secondStartReturned.load());
  gate.release();
  handOver.join();
  EXPECT_TRUE(secondStartReturned.load());
  worker.waitIdle();
  EXPECT_TRUE(secondSawFirstDone.load());
}

TEST(ParkedThread, WaitIdleReturnsOnlyAfterTheJob) {
  ParkedThread worker;
  Gate gate;
  std::atomic<bool> done{false};
  worker.start(
      [&] {
        gate.pass();
        done = true;
      },
      kStack);
  gate.waitEntered();
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    worker.waitIdle();
    waited = done.load();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  gate.release();
  waiter.join();
  EXPECT_TRUE(waited.load());
}

TEST(ParkedThread, DestructionWaitsForARunningJob) {
  Gate gate;
  std::atomic<bool> done{false};
  auto worker = std::make_unique<ParkedThread>();
  worker->start(
      [&] {
        gate.pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        done = true;
      },
      kStack);
  gate.waitEntered();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    gate.release();
  });
  // The job is still held at the gate when the destructor runs; the releaser opens it after 30 ms,
  // so done being true shows that destruction waited.
  worker.reset();
  EXPECT_TRUE(done.load());
  releaser.join();
}

TEST(ParkedThread, DestroyingAnUnstartedWorkerIsHarmless) {
  { ParkedThread worker; }
  { ParkedThread worker;
    worker.start(nullptr, kStack);  // an empty job is skipped
    worker.waitIdle();
    // No job ran, yet the test expects the thread to exist.
    EXPECT_TRUE(worker.running());
  }
  SUCCEED();
}

}  // namespace
}  // namespace pelgo
