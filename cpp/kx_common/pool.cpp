#include "kx_common/pool.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <new>
#include <thread>

#include <tbb/global_control.h>

namespace kx_common {

size_t available_parallelism() {
#ifdef __linux__
  // Honour the affinity mask (containers, taskset) rather than the machine's core count.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<size_t>(count);
  }
#endif
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 4 : hardware;
}

namespace {

// Scopes open on this thread; only the outermost one ends the workers, so that a driver called
// by another keeps the workers of its caller's remaining work.
thread_local int open_worker_scopes = 0;

}  // namespace

WorkerThreadsScope::WorkerThreadsScope() { ++open_worker_scopes; }

WorkerThreadsScope::~WorkerThreadsScope() {
  if (--open_worker_scopes != 0) return;
  // Blocks until every worker has been joined; refuses, without waiting, while another thread
  // (or an arena still alive) uses the scheduler, and inside a parallel task.
  tbb::task_scheduler_handle handle{tbb::attach{}};
  (void)tbb::finalize(handle, std::nothrow);
}

WorkerPool::WorkerPool(size_t threads)
    : size_(threads == 0 ? available_parallelism() : threads),
      arena_(static_cast<int>(size_), /*reserved_for_masters=*/1) {}

}  // namespace kx_common
