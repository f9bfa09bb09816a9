#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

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

  template <typename F>
  auto run(F&& work) -> decltype(work()) {
    return arena_.execute(std::forward<F>(work));
  }

 private:
  size_t size_;
  tbb::task_arena arena_;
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
  tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1),
                    [&](const tbb::blocked_range<size_t>& range) {
                      for (size_t i = range.begin(); i != range.end(); ++i) body(i);
                    },
                    tbb::simple_partitioner());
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
