#include "kx_expr/series/rolling.h"

#include "kx_expr/indicators/building_blocks.h"
#include "kx_expr/indicators/window_sums.h"
#include "kx_expr/sliding_extreme.h"

namespace kx_expr {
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
      return indicators::wrap_f64_output(window_min(x, window));
    case RollingKind::Max:
      return indicators::wrap_f64_output(window_max(x, window));
  }
  return kx_common::DataError::expression("rolling op: unknown kind");
}

}  // namespace kx_expr
