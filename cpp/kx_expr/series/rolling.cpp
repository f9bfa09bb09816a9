#include "kx_expr/series/rolling.h"

#include "kx_expr/indicators/building_blocks.h"
#include "kx_expr/indicators/window_sums.h"

namespace kx_expr {
namespace {

// Monotonic queue of row indices; each index enters and leaves once, so a flat buffer of n
// slots serves as the queue. NaN rows (nulls read as NaN) never enter it.
template <typename Dominates>
std::vector<double> window_extreme(std::span<const double> x, uint64_t w, Dominates dominates) {
  const size_t n = x.size();
  std::vector<double> out(n, kNaN);
  std::vector<size_t> queue(n);
  size_t head = 0;
  size_t tail = 0;
  for (size_t i = 0; i < n; ++i) {
    const double value = x[i];
    if (!std::isnan(value)) {
      while (tail > head && !dominates(x[queue[tail - 1]], value)) --tail;
      queue[tail++] = i;
    }
    if (i + 1 >= w && tail > head) out[i] = x[queue[head]];
    // Indices that leave the window of the next row; written so that a huge window cannot wrap.
    while (tail > head && w <= i + 1 && queue[head] <= i + 1 - w) ++head;
  }
  return out;
}

}  // namespace

OperatorResult eval_rolling(InputArrays inputs, uint64_t window, RollingKind kind) {
  if (inputs.empty()) return kx_common::DataError::expression("rolling op expects one argument");
  if (window == 0) return kx_common::DataError::expression("rolling window must be > 0");
  // Nulls and NaN values are alike here: both spoil a sum window, both are passed over by
  // the extremes.
  KX_ASSIGN_OR_RETURN(const indicators::F64Input x, indicators::read_f64_input(inputs[0]));
  switch (kind) {
    case RollingKind::Mean:
      return indicators::wrap_f64_output(indicators::sma_series(x, window));
    case RollingKind::Std:
      return indicators::wrap_f64_output(indicators::rolling_std_series(x, window));
    case RollingKind::Sum: {
      std::vector<double> out(x.size(), kNaN);
      indicators::for_each_full_window<false>(
          x.values(), window, [&out](size_t row, const auto& sums) { out[row] = sums.sum(); });
      return indicators::wrap_f64_output(std::move(out));
    }
    case RollingKind::Min:
      return indicators::wrap_f64_output(
          window_extreme(x, window, [](double kept, double entering) { return kept < entering; }));
    case RollingKind::Max:
      return indicators::wrap_f64_output(
          window_extreme(x, window, [](double kept, double entering) { return kept > entering; }));
  }
  return kx_common::DataError::expression("rolling op: unknown kind");
}

}  // namespace kx_expr
