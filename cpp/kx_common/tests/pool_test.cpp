/*
 * Exercises the worker pool, the scope that ends its threads and the cancellation that follows
 * work into it, all with real loops. Loop bodies report through shared atomics, which are read
 * only after pool.run or parallel_for has returned. The scope tests compare the process's thread
 * count before and after, so they need its other threads to stay as they are meanwhile.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

#include "kx_common/cancellation.h"
#include "kx_common/pool.h"

namespace kx_common {
namespace {

TEST(WorkerPool, SizeZeroMeansAvailableParallelism) {
  EXPECT_GE(available_parallelism(), 1u);
  WorkerPool pool(0);
  EXPECT_EQ(pool.size(), available_parallelism());
  EXPECT_EQ(WorkerPool(3).size(), 3u);
}

// Each of the 8 * 8 * 8 = 512 innermost bodies must count once. With 3 threads for 8 outer
// iterations, levels that merely blocked their thread while waiting for the inner loop could hang
// here.
TEST(WorkerPool, ThreeNestedLevelsFinish) {
  WorkerPool pool(3);
  std::atomic<int> leaves{0};
  pool.run([&] {
    parallel_for(8, [&](size_t) {
      parallel_for(8, [&](size_t) {
        parallel_for(8, [&](size_t) { leaves.fetch_add(1); });
      });
    });
  });
  EXPECT_EQ(leaves.load(), 512);
}

TEST(WorkerPool, NeverRunsMoreTasksThanItsSize) {
  WorkerPool pool(2);
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  pool.run([&] {
    parallel_for(40, [&](size_t) {
      const int now = running.fetch_add(1) + 1;
      int seen = peak.load();
      // Raises peak to now unless another thread has already set it as high. A failed exchange
      // reloads seen, so the loop retries only while now is still larger.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // A thread waiting for this inner loop might take up another of the 40 outer iterations.
      // running would then count both bodies, and peak could pass 2 although the pool has only two
      // threads.
      parallel_for(4, [&](size_t) {});
      running.fetch_sub(1);
    });
  });
  EXPECT_LE(peak.load(), 2);
  EXPECT_GE(peak.load(), 1);
}

TEST(WorkerPool, ParallelMapKeepsIndexOrder) {
  auto squares = parallel_map(1000, [](size_t i) { return i * i; });
  ASSERT_EQ(squares.size(), 1000u);
  for (size_t i = 0; i < squares.size(); ++i) ASSERT_EQ(squares[i], i * i);
}

size_t thread_count() {
  using std::filesystem::directory_iterator;
  // On Linux this directory has one entry per thread of the process; a default-constructed
  // iterator marks its end.
  return static_cast<size_t>(
      std::distance(directory_iterator("/proc/self/task"), directory_iterator()));
}

// A joined thread may still be leaving the kernel's list for a moment; a thread left running
// never leaves it.
size_t settled_thread_count(size_t target) {
  // Waits up to 3000 * 10 ms, about 30 seconds, then gives the count whatever it is, so a thread
  // that stays makes the caller's comparison fail instead of hanging the test.
  for (int tries = 0; tries < 3000 && thread_count() > target; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return thread_count();
}

void busy_loops() {
  WorkerPool pool(4);
  const auto nap = [](size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  // One loop runs inside an explicit pool and the next outside it, so a scope around this call has
  // to deal with the workers of both.
  pool.run([&] { parallel_for(64, nap); });
  parallel_for(64, nap);
}

TEST(WorkerThreadsScope, TheOutermostScopeEndsEveryWorker) {
  const size_t before = thread_count();
  {
    const WorkerThreadsScope outer;
    {
      const WorkerThreadsScope inner;
      busy_loops();
    }
    // The inner scope leaves the scheduler to the outer one's remaining work.
    busy_loops();
  }
  EXPECT_EQ(settled_thread_count(before), before);
  // The scheduler starts anew afterwards, and ends again.
  {
    const WorkerThreadsScope again;
    busy_loops();
  }
  EXPECT_EQ(settled_thread_count(before), before);
}

TEST(WorkerThreadsScope, LeavesTheWorkersOfAnotherThreadsWork) {
  const size_t before = thread_count();
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  std::atomic<int> finished{0};
  // Holds a loop open in a pool of its own: the bodies spin until release is set, and started
  // tells the main thread that at least one is running before the scope opens.
  std::thread other([&] {
    WorkerPool pool(3);
    pool.run([&] {
      parallel_for(3, [&](size_t) {
        started = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        finished.fetch_add(1);
      });
    });
  });
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    const WorkerThreadsScope scope;
    busy_loops();
  }
  // The scope ended nothing under the other thread's loop, which goes on to its end.
  release = true;
  other.join();
  EXPECT_EQ(finished.load(), 3);
  {
    // With the other thread's work over, a scope that runs nothing is enough to end the workers it
    // left.
    const WorkerThreadsScope last;
  }
  EXPECT_EQ(settled_thread_count(before), before);
}

TEST(Cancellation, ReachesEveryThreadOfTheCallAndNoOther) {
  Cancellation cancellation;
  cancellation.request();
  WorkerPool pool(3);
  std::atomic<int> seen{0};
  std::atomic<int> unseen_elsewhere{0};
  {
    const CancellationScope scope(&cancellation);
    ASSERT_FALSE(check_cancelled().ok());
    EXPECT_EQ(check_cancelled().error(), DataError::cancelled());
    // The scope is set on the calling thread, yet bodies also run on pool workers, two loops deep.
    // All 16 * 4 = 64 checks must see the request.
    pool.run([&] {
      parallel_for(16, [&](size_t) {
        parallel_for(4, [&](size_t) {
          if (cancel_requested()) seen.fetch_add(1);
        });
      });
    });
    // Another caller's loop on the same pool, at the same time, keeps its own (none).
    std::thread other([&] {
      pool.run([&] {
        parallel_for(16, [&](size_t) {
          if (!cancel_requested()) unseen_elsewhere.fetch_add(1);
        });
      });
    });
    other.join();
  }
  EXPECT_EQ(seen.load(), 64);
  EXPECT_EQ(unseen_elsewhere.load(), 16);
  // The scope ended: this thread and the pool's are back to no cancellation.
  EXPECT_EQ(current_cancellation(), nullptr);
  EXPECT_TRUE(check_cancelled().ok());
  // Counts pool threads that still hold the pointer from the first run.
  std::atomic<int> stale{0};
  pool.run([&] {
    parallel_for(16, [&](size_t) {
      if (current_cancellation() != nullptr) stale.fetch_add(1);
    });
  });
  EXPECT_EQ(stale.load(), 0);
}

TEST(Cancellation, ScopesNestAndRestore) {
  Cancellation outer;
  Cancellation inner;
  // Only inner is requested, so true inside the block can come only from inner, and false after it
  // shows that outer is current again.
  inner.request();
  const CancellationScope outer_scope(&outer);
  {
    const CancellationScope inner_scope(&inner);
    EXPECT_TRUE(cancel_requested());
  }
  EXPECT_EQ(current_cancellation(), &outer);
  EXPECT_FALSE(cancel_requested());
}

}  // namespace
}  // namespace kx_common
