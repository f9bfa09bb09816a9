#include "kx_expr/series/ewm.h"

#include <cmath>

namespace kx_expr {

OperatorResult eval_ewm_mean(InputArrays inputs, double span) {
  if (inputs.empty()) return kx_common::DataError::expression("ewm_mean expects one argument");
  if (span <= 0.0) return kx_common::DataError::expression("ewm span must be > 0");
  // A null row and a NaN row alike output NaN and leave the state alone.
  KX_ASSIGN_OR_RETURN(const indicators::F64Input x, indicators::read_f64_input(inputs[0]));
  const double alpha = 2.0 / (span + 1.0);
  const double keep = 1.0 - alpha;
  std::vector<double> out(x.size(), kNaN);
  double state = kNaN;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::isnan(x[i])) continue;
    // A state turned NaN by infinite inputs is seeded again by the next usable row.
    state = std::isnan(state) ? x[i] : keep * state + alpha * x[i];
    out[i] = state;
  }
  return indicators::wrap_f64_output(std::move(out));
}

}  // namespace kx_expr
