#include "kx_expr/series/rsi.h"

#include "kx_common/branchless.h"
#include "kx_expr/float_input.h"

namespace kx_expr {
namespace {

using kx_common::branchless_select;

// Both sides are computed (a zero loss divides harmlessly) and one is selected.
double relative_strength(double average_gain, double average_loss) {
  const double strength = 100.0 - 100.0 / (average_gain / average_loss + 1.0);
  return branchless_select(average_loss == 0.0, 100.0, strength);
}

// A change counts as a gain only when positive; anything else, NaN included, is a loss of -d.
struct Change {
  double gain;
  double loss;
  explicit Change(double d) : gain(branchless_select(d > 0.0, d, 0.0)), loss(branchless_select(d > 0.0, 0.0, -d)) {}
};

template <bool kHasNulls>
void wilder_rsi(const ColumnView& x, uint64_t p, indicators::FloatList& out) {
  const size_t n = x.length;
  const auto has_change = [&x](size_t i) {
    if constexpr (kHasNulls) return x.valid(i) && x.valid(i - 1);
    return true;
  };
  double gains = 0.0;
  double losses = 0.0;
  for (size_t i = 1; i <= p; ++i) {
    if (!has_change(i)) continue;
    const Change change(x.values[i] - x.values[i - 1]);
    gains += change.gain;
    losses += change.loss;
  }
  const double period = static_cast<double>(p);
  const double carried = static_cast<double>(p - 1);
  double average_gain = gains / period;
  double average_loss = losses / period;
  out[p] = relative_strength(average_gain, average_loss);
  for (size_t i = p + 1; i < n; ++i) {
    if (!has_change(i)) continue;
    const Change change(x.values[i] - x.values[i - 1]);
    average_gain = (average_gain * carried + change.gain) / period;
    average_loss = (average_loss * carried + change.loss) / period;
    out[i] = relative_strength(average_gain, average_loss);
  }
}

}  // namespace

OperatorResult eval_rsi(InputArrays inputs, uint64_t period) {
  if (inputs.empty()) return kx_common::DataError::expression("rsi expects one argument");
  if (period == 0) return kx_common::DataError::expression("rsi period must be > 0");
  KX_ASSIGN_OR_RETURN(auto array, as_float64_array(inputs[0]));
  const ColumnView x(*array);
  indicators::FloatList out(x.length, kNaN);
  if (x.length > period) {
    if (x.has_nulls()) {
      wilder_rsi<true>(x, period, out);
    } else {
      wilder_rsi<false>(x, period, out);
    }
  }
  return indicators::wrap_f64_output(std::move(out));
}

}  // namespace kx_expr
