#include "kx_expr/series/zscore.h"

#include <algorithm>
#include <cmath>

#include "kx_expr/indicators/window_sums.h"

namespace kx_expr {

OperatorResult eval_zscore(InputArrays inputs, uint64_t window) {
  if (inputs.empty()) return kx_common::DataError::expression("zscore expects one argument");
  if (window == 0) return kx_common::DataError::expression("zscore window must be > 0");
  // Nulls and NaN values both spoil a window.
  KX_ASSIGN_OR_RETURN(const indicators::F64Input x, indicators::read_f64_input(inputs[0]));
  indicators::FloatList out(x.size(), kNaN);
  const double w = static_cast<double>(window);
  indicators::for_each_full_window<true>(x.values(), window, [&](size_t row, const auto& sums) {
    // An infinity in the window makes the variance NaN, and the row NaN with it.
    const double mean = sums.sum() / w;
    const double variance = std::max(sums.sum_of_squares() / w - mean * mean, 0.0);
    if (variance != 0.0) out[row] = (x[row] - mean) / std::sqrt(variance);
  });
  return indicators::wrap_f64_output(std::move(out));
}

}  // namespace kx_expr
