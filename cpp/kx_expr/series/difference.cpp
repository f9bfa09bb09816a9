/*
 * Compares each row with the one `periods` earlier, the two entry points differing only in the
 * function applied to the pair.
 */
#include "kx_expr/series/difference.h"

#include "kx_expr/float_input.h"

namespace kx_expr {
namespace {

template <typename Change>
OperatorResult shifted_change(InputArrays inputs, uint64_t periods, const char* missing_message,
                              Change change) {
  if (inputs.empty()) return kx_common::DataError::expression(missing_message);
  KX_ASSIGN_OR_RETURN(auto array, as_float64_array(inputs[0]));
  const ColumnView x(*array);
  indicators::FloatList out(x.length, kNaN);
  // Starting at the smaller of the two keeps i - periods from wrapping below zero: with periods 2
  // and length 5, rows 0 and 1 stay NaN.
  for (size_t i = periods < x.length ? periods : x.length; i < x.length; ++i) {
    const size_t base = i - periods;
    if (x.valid(i) && x.valid(base)) out[i] = change(x.values[i], x.values[base]);
  }
  return indicators::wrap_f64_output(std::move(out));
}

}  // namespace

OperatorResult eval_diff(InputArrays inputs, uint64_t periods) {
  return shifted_change(inputs, periods, "diff expects one argument",
                        [](double current, double base) { return current - base; });
}

OperatorResult eval_pct_change(InputArrays inputs, uint64_t periods) {
  // The divisor keeps its sign, so going from -4 to -2 gives -0.5.
  return shifted_change(
      inputs, periods, "pct_change expects one argument",
      [](double current, double base) { return base == 0.0 ? kNaN : (current - base) / base; });
}

}  // namespace kx_expr
