/*
 * Runs coroutine tasks on a two-worker runtime and checks when they start, suspend, resume, fail
 * and end. Several tests share one chain: nested awaits gated, gated parks on a Gate, and the test
 * thread opens that gate to wake the task. Both coroutines hold a span, so the records in the
 * capture sink show the order of each drive, while FrameProbe reports the end of the inner frame.
 * The tests declare gates and flags before the join handles, so these outlive the tasks that refer
 * to them.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx_common/log.h"
#include "kx_connectors/async/runtime.h"
#include "kx_connectors/async/span_scope.h"

namespace kx_connectors::async {
namespace {

namespace log = kx_common::log;

// A suspension point released by the test from another thread.
class Gate {
 public:
  bool await_ready() { return false; }
  template <class Promise>
  void await_suspend(std::coroutine_handle<Promise> handle) {
    std::lock_guard lock(mutex_);
    // Waker and flag are set under one lock, so a thread that sees waiting() return true finds the
    // waker already stored. The flag is not reset afterwards, which makes a Gate good for one
    // suspension.
    waker_ = handle.promise().context->waker(handle);
    waiting_ = true;
  }
  void await_resume() {}

  bool waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  void open() {
    Waker waker;
    {
      std::lock_guard lock(mutex_);
      waker = std::move(waker_);
    }
    // Called after the lock is released, so nothing that the wake sets off runs while mutex_ is
    // held.
    waker.wake();
  }
  void wait_until_waiting() {
    while (!waiting()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  std::mutex mutex_;
  Waker waker_;
  bool waiting_ = false;
};

// Its destructor runs whether the coroutine finishes or its suspended frame is destroyed, so the
// flag covers both endings.
struct FrameProbe {
  std::atomic<bool>* ended;
  ~FrameProbe() { *ended = true; }
};

Task<int> answer(std::atomic<bool>& started) {
  started = true;
  co_return 42;
}

Task<int> gated(Gate& gate, std::atomic<bool>& ended) {
  // Declared before the span and therefore destroyed after it: once ended is true, "outer" has
  // been closed.
  FrameProbe probe{&ended};
  DriveContext& context = co_await current_context();
  SpanScope span(context, log::Level::Debug, "kx_connectors::test", "outer",
                 {{"symbol", "BTC-USD"}});
  co_await gate;
  KX_DEBUG("kx_connectors::test", "resumed");
  co_return 7;
}

Task<int> nested(Gate& gate, std::atomic<bool>& ended) {
  DriveContext& context = co_await current_context();
  SpanScope span(context, log::Level::Debug, "kx_connectors::test", "parent");
  int inner = co_await gated(gate, ended);
  co_return inner + 1;
}

// Decodes a page too large to hold: the allocation fails inside the operation.
Task<kx_common::Result<std::vector<double>>> oversized_decode(size_t values) {
  std::vector<double> decoded;
  // Throws when the count cannot be allocated. Nothing here catches it, so the caller's failed
  // Result has to come from the task machinery.
  decoded.reserve(values);
  co_return decoded;
}

// Awaits the failing decode from inside another operation.
Task<kx_common::Result<size_t>> chunk(size_t values) {
  kx_common::Result<std::vector<double>> decoded = co_await oversized_decode(values);
  if (!decoded.ok()) co_return decoded.error();
  co_return decoded->size();
}

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { log::replace_sink(capture_); }
  void TearDown() override { log::replace_sink(nullptr); }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& record : capture_->records()) out.push_back(record.text);
    return out;
  }
  std::shared_ptr<log::CaptureSink> capture_ = std::make_shared<log::CaptureSink>(log::Level::Trace);
  Runtime runtime_{2};
};

TEST_F(RuntimeTest, TaskIsLazyAndDroppingItUndrivenRunsNothing) {
  std::atomic<bool> started = false;
  {
    Task<int> task = answer(started);
    EXPECT_FALSE(started);
  }
  EXPECT_FALSE(started);
  EXPECT_EQ(runtime_.block_on(answer(started)), 42);
  EXPECT_TRUE(started);
}

TEST_F(RuntimeTest, AnAllocationThatFailsCompletesTheOperationWithOutOfMemory) {
  // More than any address space holds: the worker thread goes on, the operation ends in error.
  const size_t too_many = size_t{1} << 60;
  auto failed = runtime_.block_on(chunk(too_many));
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().is_out_of_memory());
  EXPECT_EQ(failed.error().display(), "data error: out of memory");
  auto spawned = runtime_.spawn(oversized_decode(too_many));
  EXPECT_TRUE(spawned.join().error().is_out_of_memory());
  // reserve(3) changes the capacity and not the size, hence 0. This call also shows that the
  // runtime still works after two failures.
  EXPECT_EQ(*runtime_.block_on(chunk(3)), 0u);
}

TEST_F(RuntimeTest, SpansAreEnteredAtEveryDriveAndLeftWhenItReturns) {
  Gate gate;
  std::atomic<bool> ended = false;
  JoinHandle<int> handle = runtime_.spawn(nested(gate, ended));
  gate.wait_until_waiting();
  // The gate reports waiting from inside await_suspend, before the worker has left the spans.
  // Opening it at once could let the wake arrive ahead of the two "<-" records.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the drive has returned
  gate.open();
  EXPECT_EQ(handle.join(), 8);
  EXPECT_TRUE(ended);
  // The first drive opens and enters both spans and leaves them innermost first. The second enters
  // them again from the outside in, logs "resumed", then closes "outer" before "parent".
  const std::vector<std::string> expected = {
      "parent;",     "-> parent;",  "outer; symbol=\"BTC-USD\"", "-> outer;",
      "<- outer;",   "<- parent;",  "-> parent;",                "-> outer;",
      "resumed",     "<- outer;",   "-- outer;",                 "<- parent;",
      "-- parent;"};
  EXPECT_EQ(texts(), expected);
}

TEST_F(RuntimeTest, DroppingASuspendedTaskEndsItsFramesAndClosesItsSpans) {
  Gate gate;
  std::atomic<bool> ended = false;
  {
    JoinHandle<int> handle = runtime_.spawn(nested(gate, ended));
    gate.wait_until_waiting();
  }
  // True as soon as the handle is gone, with no wait: dropping it destroys the suspended frames.
  EXPECT_TRUE(ended);
  gate.open();  // a late wake finds nothing to resume
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::vector<std::string> texts_now = texts();
  ASSERT_GE(texts_now.size(), 2u);
  EXPECT_EQ(texts_now[texts_now.size() - 2], "-- outer;");
  EXPECT_EQ(texts_now.back(), "-- parent;");
  for (const std::string& text : texts_now) EXPECT_NE(text, "resumed");
}

TEST_F(RuntimeTest, DisabledSpansWriteNothingAndChangeNoResult) {
  // Both the spans and the "resumed" event are Debug, below this sink's Info level, so no record
  // may arrive.
  auto info_only = std::make_shared<log::CaptureSink>(log::Level::Info);
  log::replace_sink(info_only);
  Gate gate;
  std::atomic<bool> ended = false;
  JoinHandle<int> handle = runtime_.spawn(nested(gate, ended));
  gate.wait_until_waiting();
  gate.open();
  EXPECT_EQ(handle.join(), 8);
  EXPECT_TRUE(info_only->records().empty());
}

TEST_F(RuntimeTest, ManyTasksShareTheBoundedWorkersAndResumeOnAnyOfThem) {
  constexpr int kTasks = 16;
  // Held by pointer because a Gate contains a mutex and cannot be moved when the vector grows.
  std::vector<std::unique_ptr<Gate>> gates;
  std::vector<std::atomic<bool>> ended(kTasks);
  std::vector<JoinHandle<int>> handles;
  for (int index = 0; index < kTasks; ++index) {
    gates.push_back(std::make_unique<Gate>());
    handles.push_back(runtime_.spawn(gated(*gates.back(), ended[index])));
  }
  // All 16 tasks are parked at once on two workers, which works only if a suspended task occupies
  // no thread.
  for (auto& gate : gates) gate->wait_until_waiting();
  // Wakes from a foreign thread while other drives run.
  std::thread opener([&] {
    for (auto& gate : gates) gate->open();
  });
  int sum = 0;
  for (auto& handle : handles) sum += handle.join();
  opener.join();
  EXPECT_EQ(sum, 7 * kTasks);
  EXPECT_EQ(runtime_.worker_count(), 2u);
}

}  // namespace
}  // namespace kx_connectors::async
