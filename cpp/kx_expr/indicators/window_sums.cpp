#include "kx_expr/indicators/window_sums.h"

#include <cstring>

namespace kx_expr::indicators {

namespace {

// Sixteen windows are summed side by side, as four vectors of four lanes (two vector operations
// each on processors without 256-bit units). Each lane adds its own window's values in order, so
// the result is the plain loop's, bit for bit, on every processor.
constexpr size_t kLanes = 16;
using Lanes = double __attribute__((vector_size(32)));

// The lanes are passed by reference only: vector values in arguments would change the calling
// convention between builds with and without wide vector units.
inline void add_lanes(Lanes& sum, const double* from) {
  Lanes values;
  std::memcpy(&values, from, sizeof values);
  sum += values;
}

inline void add_weighted_lanes(Lanes& sum, const double* from, double weight) {
  Lanes values;
  std::memcpy(&values, from, sizeof values);
  sum += values * weight;
}

// The loops are worth a wider vector unit where the processor has one.
// ThreadSanitizer starts after ifunc resolvers run, so sanitized builds keep the single version.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define KX_WIDE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KX_WIDE_VECTOR_CLONES
#endif

// `weighted`: the k-th oldest value of a window (k from 1) is multiplied by k.
template <bool weighted>
inline void window_sums(const double* data, size_t n, size_t w, size_t first, double* out) {
  size_t row = first;
  for (; row + kLanes <= n; row += kLanes) {
    Lanes a = {}, b = {}, c = {}, d = {};
    const double* step = data + (row + 1 - w);
    for (size_t k = 1; k <= w; ++k, ++step) {
      if constexpr (weighted) {
        const double weight = static_cast<double>(k);
        add_weighted_lanes(a, step, weight);
        add_weighted_lanes(b, step + 4, weight);
        add_weighted_lanes(c, step + 8, weight);
        add_weighted_lanes(d, step + 12, weight);
      } else {
        add_lanes(a, step);
        add_lanes(b, step + 4);
        add_lanes(c, step + 8);
        add_lanes(d, step + 12);
      }
    }
    std::memcpy(out + row, &a, sizeof a);
    std::memcpy(out + row + 4, &b, sizeof b);
    std::memcpy(out + row + 8, &c, sizeof c);
    std::memcpy(out + row + 12, &d, sizeof d);
  }
  for (; row < n; ++row) {
    double sum = 0.0;
    const double* step = data + (row + 1 - w);
    for (size_t k = 1; k <= w; ++k, ++step) {
      sum += weighted ? *step * static_cast<double>(k) : *step;
    }
    out[row] = sum;
  }
}

}  // namespace

KX_WIDE_VECTOR_CLONES
void fresh_window_sums(std::span<const double> values, size_t w, size_t first,
                       std::span<double> out) {
  window_sums<false>(values.data(), values.size(), w, first, out.data());
}

KX_WIDE_VECTOR_CLONES
void fresh_weighted_window_sums(std::span<const double> values, size_t w, size_t first,
                                std::span<double> out) {
  window_sums<true>(values.data(), values.size(), w, first, out.data());
}

void zero_nan_into(std::span<const double> values, std::span<double> out) {
  for (size_t row = 0; row < values.size(); ++row) {
    out[row] = std::isnan(values[row]) ? 0.0 : values[row];
  }
}

}  // namespace kx_expr::indicators
