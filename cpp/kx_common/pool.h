#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "kx_common/cancellation.h"
#include "kx_common/tsan_annotations.h"

namespace kx_common {

// Processors available to this process; 4 when that cannot be determined.
size_t available_parallelism();

// A per-call pool of a fixed number of threads (0: available_parallelism()). Work started by
// `run` executes on this pool, and parallel loops inside it stay on it.
class WorkerPool {
 public:
  explicit WorkerPool(size_t threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  size_t size() const { return size_; }

  // The caller's cancellation travels with the work to whichever thread runs it.
  template <typename F>
  auto run(F&& work) -> decltype(work()) {
    const Cancellation* cancellation = current_cancellation();
    return arena_.execute([&]() -> decltype(work()) {
      const CancellationScope scope(cancellation);
      return work();
    });
  }

 private:
  size_t size_;
  tbb::task_arena arena_;
};

// Ends, joined, the worker threads of the task scheduler when the outermost scope on its thread
// ends. The scheduler starts its workers on demand and would otherwise keep them for the life of
// the process, so that a call would leave threads behind that run, and still end, while the
// process exits and its libraries free their state. The workers are ended only when no other
// thread of the process is using the scheduler at that moment; the last such call ends them.
class WorkerThreadsScope {
 public:
  WorkerThreadsScope();
  ~WorkerThreadsScope();
  WorkerThreadsScope(const WorkerThreadsScope&) = delete;
  WorkerThreadsScope& operator=(const WorkerThreadsScope&) = delete;
};

// Runs body(i) for i in [0, count) on the pool of the calling task (the process-wide pool
// outside any per-call pool). Nested loops are safe: waiting threads take other work.
template <typename F>
void parallel_for(size_t count, F&& body) {
  if (count == 0) return;
  if (count == 1) {
    body(size_t{0});
    return;
  }
  // TBB orders the caller before every chunk and every chunk before the loop's return inside its
  // uninstrumented library; two separate markers tell ThreadSanitizer exactly that, and nothing
  // that would order the chunks among themselves.
  char loop_start = 0;
  char loop_end = 0;
  tsan::release(&loop_start);
  // A thread may take chunks of other calls' loops while it waits: each chunk carries its own
  // caller's cancellation.
  const Cancellation* cancellation = current_cancellation();
  tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1),
                    [&](const tbb::blocked_range<size_t>& range) {
                      tsan::acquire(&loop_start);
                      const CancellationScope scope(cancellation);
                      for (size_t i = range.begin(); i != range.end(); ++i) body(i);
                      tsan::release(&loop_end);
                    },
                    tbb::simple_partitioner());
  tsan::acquire(&loop_end);
}

// Maps body over [0, count) in parallel, results in index order.
template <typename F>
auto parallel_map(size_t count, F&& body) -> std::vector<std::invoke_result_t<F&, size_t>> {
  using T = std::invoke_result_t<F&, size_t>;
  std::vector<std::optional<T>> slots(count);
  parallel_for(count, [&](size_t i) { slots[i].emplace(body(i)); });
  std::vector<T> out;
  out.reserve(count);
  for (auto& slot : slots) out.push_back(std::move(*slot));
  return out;
}

}  // namespace kx_common
