#include "kx_expr/indicators/window_sums.h"

#include <cstring>

namespace kx_expr::indicators {

namespace {

// Windows are summed side by side: each lane of a vector holds one window and adds that
// window's values in order, so every row equals the plain loop's, bit for bit, on every
// processor. Blocks of kVectors vectors of kWidth lanes give the adders enough independent sums;
// the width is the processor's own (a vector wider than its unit is split badly by the compiler).
// A vector of kWidth doubles (a typedef: an alias template would drop the attribute).
template <size_t kWidth>
struct VectorOf {
  typedef double type __attribute__((vector_size(kWidth * sizeof(double))));
};

template <size_t kWidth, size_t kVectors, bool weighted>
[[gnu::always_inline]] inline size_t window_blocks(const double* data, size_t n, size_t w,
                                                   size_t row, double* out) {
  using Lanes = typename VectorOf<kWidth>::type;
  static_assert(sizeof(Lanes) == kWidth * sizeof(double));
  constexpr size_t kRows = kWidth * kVectors;
  for (; row + kRows <= n; row += kRows) {
    Lanes sums[kVectors] = {};
    const double* step = data + (row + 1 - w);
    for (size_t k = 1; k <= w; ++k, ++step) {
      for (size_t v = 0; v < kVectors; ++v) {
        Lanes values;
        std::memcpy(&values, step + v * kWidth, sizeof values);
        if constexpr (weighted) {
          sums[v] += values * static_cast<double>(k);
        } else {
          sums[v] += values;
        }
      }
    }
    std::memcpy(out + row, sums, sizeof sums);
  }
  return row;
}

// `weighted`: the k-th oldest value of a window (k from 1) is multiplied by k.
template <size_t kWidth, bool weighted>
[[gnu::always_inline]] inline void window_sums(const double* data, size_t n, size_t w,
                                               size_t first, double* out) {
  size_t row = window_blocks<kWidth, 4, weighted>(data, n, w, first, out);
  row = window_blocks<kWidth, 1, weighted>(data, n, w, row, out);
  for (; row < n; ++row) {
    double sum = 0.0;
    const double* step = data + (row + 1 - w);
    for (size_t k = 1; k <= w; ++k, ++step) {
      sum += weighted ? *step * static_cast<double>(k) : *step;
    }
    out[row] = sum;
  }
}

// One version per vector width, chosen by what the processor has. The choice is made per call
// rather than through ifunc resolvers, which ThreadSanitizer does not survive.
#if defined(__GNUC__) && defined(__x86_64__)
#define KX_WIDTH_VERSIONS 1
#else
#define KX_WIDTH_VERSIONS 0
#endif

template <bool weighted>
void window_sums_plain(const double* data, size_t n, size_t w, size_t first, double* out) {
  window_sums<2, weighted>(data, n, w, first, out);
}

#if KX_WIDTH_VERSIONS
template <bool weighted>
__attribute__((target("avx2"))) void window_sums_avx2(const double* data, size_t n, size_t w,
                                                      size_t first, double* out) {
  window_sums<4, weighted>(data, n, w, first, out);
}

template <bool weighted>
__attribute__((target("avx512f"))) void window_sums_avx512(const double* data, size_t n,
                                                           size_t w, size_t first, double* out) {
  window_sums<8, weighted>(data, n, w, first, out);
}
#endif

template <bool weighted>
void dispatch_window_sums(std::span<const double> values, size_t w, size_t first,
                          std::span<double> out) {
#if KX_WIDTH_VERSIONS
  if (__builtin_cpu_supports("avx512f")) {
    return window_sums_avx512<weighted>(values.data(), values.size(), w, first, out.data());
  }
  if (__builtin_cpu_supports("avx2")) {
    return window_sums_avx2<weighted>(values.data(), values.size(), w, first, out.data());
  }
#endif
  window_sums_plain<weighted>(values.data(), values.size(), w, first, out.data());
}

}  // namespace

void fresh_window_sums(std::span<const double> values, size_t w, size_t first,
                       std::span<double> out) {
  dispatch_window_sums<false>(values, w, first, out);
}

void fresh_weighted_window_sums(std::span<const double> values, size_t w, size_t first,
                                std::span<double> out) {
  dispatch_window_sums<true>(values, w, first, out);
}

void zero_nan_into(std::span<const double> values, std::span<double> out) {
  for (size_t row = 0; row < values.size(); ++row) {
    out[row] = std::isnan(values[row]) ? 0.0 : values[row];
  }
}

}  // namespace kx_expr::indicators
