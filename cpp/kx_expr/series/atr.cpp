#include "kx_expr/series/atr.h"

#include <algorithm>
#include <cmath>

#include "kx_expr/float_input.h"
#include "kx_expr/indicators/building_blocks.h"

namespace kx_expr {
namespace {

// The largest of the three candidates, passing over NaN ones (NaN only when all are).
inline double true_range_at(const double* high, const double* low, const double* close,
                            size_t i) {
  return indicators::true_range_of(high[i], low[i], close[i - 1]);
}

// Writes rows [0, n) of `out`; `has_range(i)` tells whether row i (i >= 1) contributes a true
// range.
template <typename HasRange>
void wilder_atr(const double* high, const double* low, const double* close, size_t n, uint64_t p,
                HasRange has_range, double* out) {
  if (n <= p) {
    std::fill(out, out + n, kNaN);
    return;
  }
  std::fill(out, out + p, kNaN);
  double sum = 0.0;
  for (size_t i = 1; i <= p; ++i) {
    if (has_range(i)) sum += true_range_at(high, low, close, i);
  }
  const double period = static_cast<double>(p);
  const double carried = static_cast<double>(p - 1);
  double average = sum / period;
  out[p] = average;
  for (size_t i = p + 1; i < n; ++i) {
    if (!has_range(i)) {
      out[i] = kNaN;
      continue;
    }
    average = (average * carried + true_range_at(high, low, close, i)) / period;
    out[i] = average;
  }
}

}  // namespace

std::shared_ptr<arrow::Array> atr_series(std::span<const double> high, std::span<const double> low,
                                         std::span<const double> close, uint64_t period) {
  // Sequences of unequal lengths are read only as far as the shortest; a period of 0 has no
  // smoothing to apply. Both leave NaN rows rather than reading outside an input.
  const size_t rows = period == 0 ? 0 : std::min({high.size(), low.size(), close.size()});
  indicators::FloatList out(high.size());
  wilder_atr(
      high.data(), low.data(), close.data(), rows, period, [](size_t) { return true; },
      out.data());
  std::fill(out.data() + rows, out.data() + out.size(), kNaN);
  return indicators::wrap_f64_output(std::move(out));
}

OperatorResult eval_atr(InputArrays inputs, uint64_t period) {
  if (inputs.size() != 3) {
    return kx_common::DataError::expression("atr expects 3 arguments (high, low, close), got " +
                                            std::to_string(inputs.size()));
  }
  if (period == 0) return kx_common::DataError::expression("atr period must be > 0");
  KX_ASSIGN_OR_RETURN(auto high_array, as_float64_array(inputs[0]));
  KX_ASSIGN_OR_RETURN(auto low_array, as_float64_array(inputs[1]));
  KX_ASSIGN_OR_RETURN(auto close_array, as_float64_array(inputs[2]));
  if (high_array->length() != low_array->length() ||
      high_array->length() != close_array->length()) {
    return kx_common::DataError::expression(
        "atr: high, low, close arrays must have the same length");
  }
  const ColumnView high(*high_array);
  const ColumnView low(*low_array);
  const ColumnView close(*close_array);
  if (!high.has_nulls() && !low.has_nulls() && !close.has_nulls()) {
    return atr_series({high.values, high.length}, {low.values, low.length},
                      {close.values, close.length}, period);
  }
  indicators::FloatList out(high.length);
  wilder_atr(
      high.values, low.values, close.values, high.length, period,
      [&](size_t i) {
        return high.valid(i) && low.valid(i) && close.valid(i) && close.valid(i - 1);
      },
      out.data());
  return indicators::wrap_f64_output(std::move(out));
}

}  // namespace kx_expr
