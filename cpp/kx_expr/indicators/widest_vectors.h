#pragma once

#include <cstddef>
#include <cstdint>

#include "kx_common/vector_clones.h"

namespace kx_expr::indicators {

// kWidth doubles as one vector, and the vector of 64-bit integers its comparisons give (typedefs:
// an alias template would drop the attribute).
template <size_t kWidth>
struct VectorOf {
  typedef double type __attribute__((vector_size(kWidth * sizeof(double))));
  typedef int64_t masks __attribute__((vector_size(kWidth * sizeof(double))));
};

// Runs Kernel::template run<kWidth>(args...) with kWidth the number of doubles in the
// processor's widest vector unit (8, 4 or 2), each width compiled for its own instruction set.
// Wider vectors than the unit would be split badly by the compiler, so explicit vector code
// takes its width from here. The choice is made per call rather than through ifunc resolvers,
// which ThreadSanitizer does not survive. `run` must be always inline and take no vectors.
#if defined(__GNUC__) && defined(__x86_64__)
template <typename Kernel, typename... Args>
__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw"))) void run_with_avx512(Args... args) {
  Kernel::template run<8>(args...);
}

template <typename Kernel, typename... Args>
__attribute__((target("avx2"))) void run_with_avx2(Args... args) {
  Kernel::template run<4>(args...);
}
#endif

template <typename Kernel, typename... Args>
void run_with_widest_vectors(Args... args) {
#if defined(__GNUC__) && defined(__x86_64__)
  static const bool avx512 =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
  if (avx512) return run_with_avx512<Kernel>(args...);
  if (__builtin_cpu_supports("avx2")) return run_with_avx2<Kernel>(args...);
#endif
  Kernel::template run<2>(args...);
}

}  // namespace kx_expr::indicators
