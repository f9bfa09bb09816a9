#include "kx_expr/indicators/window_sums.h"

#include <cstring>

#include "kx_common/vector_clones.h"
#include "kx_expr/indicators/widest_vectors.h"

namespace kx_expr::indicators {

namespace {

// Windows are summed side by side: each lane of a vector holds one window and adds that
// window's values in order, so every row equals the plain loop's, bit for bit, on every
// processor. Blocks of kVectors vectors give the adders enough independent sums.
template <size_t kWidth, size_t kVectors, bool weighted>
[[gnu::always_inline]] inline size_t window_blocks(const double* data, size_t n, size_t w,
                                                   size_t row, double* out) {
  using Lanes = typename VectorOf<kWidth>::type;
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
template <bool weighted>
struct WindowSums {
  template <size_t kWidth>
  [[gnu::always_inline]] static void run(const double* data, size_t n, size_t w, size_t first,
                                         double* out) {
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
};

}  // namespace

void fresh_window_sums(std::span<const double> values, size_t w, size_t first,
                       std::span<double> out) {
  run_with_widest_vectors<WindowSums<false>>(values.data(), values.size(), w, first, out.data());
}

void fresh_weighted_window_sums(std::span<const double> values, size_t w, size_t first,
                                std::span<double> out) {
  run_with_widest_vectors<WindowSums<true>>(values.data(), values.size(), w, first, out.data());
}

KX_VECTOR_CLONES
void zero_nan_into(std::span<const double> values, std::span<double> out) {
  for (size_t row = 0; row < values.size(); ++row) {
    out[row] = std::isnan(values[row]) ? 0.0 : values[row];
  }
}

}  // namespace kx_expr::indicators
