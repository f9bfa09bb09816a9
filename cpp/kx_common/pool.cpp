#include "kx_common/pool.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <thread>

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

WorkerPool::WorkerPool(size_t threads)
    : size_(threads == 0 ? available_parallelism() : threads),
      arena_(static_cast<int>(size_), /*reserved_for_masters=*/1) {}

}  // namespace kx_common
