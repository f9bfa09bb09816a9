/*
 * Checks the arguments, reads the first input as doubles and hands it to the one windowed kernel
 * that the kind selects, which writes straight into the output list.
 */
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
  // No fill value is given and nothing here writes the rows before the first full window, so that
  // is left to the kernel.
  indicators::FloatList out(x.size());
  switch (kind) {
    case RollingKind::Mean:
      indicators::sma_into(x, window, out);
      break;
    case RollingKind::Std:
      indicators::rolling_std_into(x, window, out);
      break;
    case RollingKind::Sum:
      indicators::fill_full_windows<false>(x.values(), window, out,
                                           [](const auto& sums) { return sums.sum(); });
      break;
    case RollingKind::Min:
      window_min_into(x, window, out);
      break;
    case RollingKind::Max:
      window_max_into(x, window, out);
      break;
    // A cast from a raw number can hold a kind above 4; returning an error keeps an unfilled list
    // from being wrapped as a result.
    default:
      return kx_common::DataError::expression("rolling op: unknown kind");
  }
  return indicators::wrap_f64_output(std::move(out));
}

}  // namespace kx_expr
