#include "kx_expr/series/ewm.h"

#include "kx_expr/indicators/building_blocks.h"

namespace kx_expr {

OperatorResult eval_ewm_mean(InputArrays inputs, double span) {
  if (inputs.empty()) return kx_common::DataError::expression("ewm_mean expects one argument");
  if (span <= 0.0) return kx_common::DataError::expression("ewm span must be > 0");
  // A null row and a NaN row alike output NaN and leave the state alone.
  KX_ASSIGN_OR_RETURN(const indicators::F64Input x, indicators::read_f64_input(inputs[0]));
  indicators::FloatList out(x.size());
  indicators::exponential_mean_into(x, 2.0 / (span + 1.0), out);
  return indicators::wrap_f64_output(std::move(out));
}

}  // namespace kx_expr
