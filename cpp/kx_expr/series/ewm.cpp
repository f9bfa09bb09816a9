#include "kx_expr/series/ewm.h"

#include "kx_expr/indicators/shared_series.h"

namespace kx_expr {

OperatorResult eval_ewm_mean_shared(InputArrays inputs, double span,
                                    indicators::SharedSeries* shared) {
  if (inputs.empty()) return kx_common::DataError::expression("ewm_mean expects one argument");
  if (span <= 0.0) return kx_common::DataError::expression("ewm span must be > 0");
  // A null row and a NaN row alike output NaN and leave the state alone.
  KX_ASSIGN_OR_RETURN(const indicators::F64Input x, indicators::read_f64_input(inputs[0]));
  return indicators::shared_exponential_mean(shared, inputs[0].get(), x,
                                             indicators::ema_factor(span))
      .array;
}

OperatorResult eval_ewm_mean(InputArrays inputs, double span) {
  return eval_ewm_mean_shared(inputs, span, nullptr);
}

}  // namespace kx_expr
