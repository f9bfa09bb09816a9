/*
 * Checks how build_driver_pool turns a 64-bit thread count into a pool. Zero and counts above the
 * limit come back as a strategy error that carries the pool's name, while accepted counts give a
 * pool of exactly that size. With one thread, parallel loops started inside run stay on the
 * calling thread, even when nested.
 */
#include "kx_core/drivers/driver_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace kx_core {
namespace {

using kx_common::DataError;

TEST(DriverPool, RefusesCountsThePoolCannotHold) {
  struct Case {
    uint64_t threads;
    std::string message;
  };
  const Case cases[] = {
      {0, "failed to build sweep thread pool: the thread count must be at least 1"},
      {kMaxDriverPoolThreads + 1,
       "failed to build sweep thread pool: thread count 65537 exceeds the limit of 65536"},
      // Would wrap to 1 thread if narrowed to 32 bits.
      {(uint64_t{1} << 32) + 1,
       "failed to build sweep thread pool: thread count 4294967297 exceeds the limit of 65536"},
      {UINT64_MAX,
       "failed to build sweep thread pool: thread count 18446744073709551615 exceeds the limit "
       "of 65536"},
  };
  for (const Case& c : cases) {
    auto pool = build_driver_pool(c.threads, "sweep");
    ASSERT_FALSE(pool.ok()) << c.threads;
    // The error is compared as a value and as text, because display adds a "strategy error: "
    // prefix that the stored message lacks.
    EXPECT_EQ(pool.error(), DataError::strategy(c.message));
    EXPECT_EQ(pool.error().display(), "strategy error: " + c.message);
  }
}

TEST(DriverPool, BuildsThePoolOfTheGivenSize) {
  for (uint64_t threads : {uint64_t{1}, uint64_t{3}, uint64_t{10}}) {
    auto pool = build_driver_pool(threads, "batch");
    ASSERT_TRUE(pool.ok()) << pool.error().display();
    EXPECT_EQ((*pool)->size(), threads);
  }
}

TEST(DriverPool, OneThreadRunsNestedLoopsOnTheCallingThread) {
  auto pool = build_driver_pool(1, "batch");
  ASSERT_TRUE(pool.ok());
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mutex;
  std::set<std::thread::id> seen;
  // The counter is atomic and the set is locked, so the test stays free of data races even if the
  // loops do spread over several threads.
  std::atomic<int> inner{0};
  (*pool)->run([&] {
    kx_common::parallel_for(4, [&](size_t) {
      kx_common::parallel_for(8, [&](size_t) {
        inner.fetch_add(1);
        const std::lock_guard lock(mutex);
        seen.insert(std::this_thread::get_id());
      });
    });
  });
  // 4 outer passes times 8 inner ones give 32 calls, so no nested pass was dropped or run twice.
  EXPECT_EQ(inner.load(), 32);
  EXPECT_EQ(seen, (std::set<std::thread::id>{caller}));
}

}  // namespace
}  // namespace kx_core
