#include "kx_expr/indicators/window_sums.h"

namespace kx_expr::indicators {

namespace {
// Enough independent sums to keep the adders busy; a multiple of every vector width.
constexpr size_t kLanes = 16;
}  // namespace

void fresh_window_sums(std::span<const double> values, size_t w, size_t first,
                       std::span<double> out) {
  const size_t n = values.size();
  const double* data = values.data();
  size_t row = first;
  for (; row + kLanes <= n; row += kLanes) {
    double lanes[kLanes] = {};
    const double* oldest = data + (row + 1 - w);
    for (size_t k = 0; k < w; ++k) {
      const double* step = oldest + k;
      for (size_t lane = 0; lane < kLanes; ++lane) lanes[lane] += step[lane];
    }
    for (size_t lane = 0; lane < kLanes; ++lane) out[row + lane] = lanes[lane];
  }
  for (; row < n; ++row) {
    double sum = 0.0;
    for (size_t k = row + 1 - w; k <= row; ++k) sum += data[k];
    out[row] = sum;
  }
}

void zero_nan_into(std::span<const double> values, std::span<double> out) {
  for (size_t row = 0; row < values.size(); ++row) {
    out[row] = std::isnan(values[row]) ? 0.0 : values[row];
  }
}

}  // namespace kx_expr::indicators
