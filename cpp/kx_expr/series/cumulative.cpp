/*
 * Folds the first input into a running sum or product, both entry points giving the shared loop
 * only a start value and a step.
 */
#include "kx_expr/series/cumulative.h"

#include "kx_expr/float_input.h"

namespace kx_expr {
namespace {

template <typename Step>
OperatorResult accumulate(InputArrays inputs, const char* missing_message, double start,
                          Step step) {
  if (inputs.empty()) return kx_common::DataError::expression(missing_message);
  KX_ASSIGN_OR_RETURN(auto array, as_float64_array(inputs[0]));
  const ColumnView x(*array);
  indicators::FloatList out(x.length, kNaN);
  double running = start;
  for (size_t i = 0; i < x.length; ++i) {
    // The output is prefilled with NaN and the total is untouched, so 1, null, 2 sums to 1, NaN,
    // 3.
    if (!x.valid(i)) continue;
    // Only nulls are skipped: a NaN in a valid row enters the total and makes each later result
    // NaN.
    running = step(running, x.values[i]);
    out[i] = running;
  }
  return indicators::wrap_f64_output(std::move(out));
}

}  // namespace

OperatorResult eval_cumsum(InputArrays inputs) {
  return accumulate(inputs, "cumsum expects one argument", 0.0,
                    [](double running, double value) { return running + value; });
}

OperatorResult eval_cumprod(InputArrays inputs) {
  return accumulate(inputs, "cumprod expects one argument", 1.0,
                    [](double running, double value) { return running * value; });
}

}  // namespace kx_expr
