/*
 * Turns a volatility band around the bar's midpoint into one trailing line: the lower band in an
 * uptrend, the upper band in a downtrend. The row at index period seeds both bands and the trend.
 * Later rows first update the bands from the previous close, then test the current close against
 * them, and carry bands and trend forward.
 */
#include <cmath>
#include <limits>

#include "kx_expr/indicators/shared_series.h"
#include "kx_expr/indicators/trend.h"

namespace kx_expr::indicators {

ArrayResult supertrend_shared(InputArrays inputs, size_t input_count, uint64_t period,
                              double multiplier, SharedSeries* shared) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs("supertrend", 3, inputs, input_count));
  const F64Input& high = in[0];
  const F64Input& low = in[1];
  const F64Input& close = in[2];
  const size_t n = high.size();
  FloatList out(n, std::numeric_limits<double>::quiet_NaN());
  // Returns when row p does not exist, which keeps the reads at p below in range.
  if (n <= period) return wrap_f64_output(std::move(out));
  const SharedColumn atr_column = shared_simple_atr(shared, inputs, high, low, close, period);
  const std::span<const double> atr = atr_column.values;
  const size_t p = period;
  // Without a first average true range there is none at all.
  if (std::isnan(atr[p])) return wrap_f64_output(std::move(out));

  const double first_mid = (high[p] + low[p]) * 0.5;
  const double first_band = atr[p] * multiplier;
  double upper = first_mid + first_band;
  double lower = first_mid - first_band;
  bool up = close[p] > upper;
  out[p] = up ? lower : upper;

  for (size_t r = p + 1; r < n; ++r) {
    // A row without a true range keeps the last computed bands and trend.
    if (std::isnan(atr[r])) continue;
    const double mid = (high[r] + low[r]) * 0.5;
    const double band = atr[r] * multiplier;
    const double basic_upper = band + mid;
    const double basic_lower = mid - band;
    const double previous_close = close[r - 1];
    // The upper band can only fall until a close breaks above it: with upper 110 and a basic band
    // of 112, a previous close of 108 keeps 110, while 111 moves it to 112. The lower band mirrors
    // this.
    const double final_upper =
        (upper > basic_upper || previous_close > upper) ? basic_upper : upper;
    const double final_lower =
        (basic_lower > lower || lower > previous_close) ? basic_lower : lower;
    // The comparisons are strict, so a close equal to the band does not turn the trend.
    if (up) {
      if (final_lower > close[r]) up = false;
    } else if (close[r] > final_upper) {
      up = true;
    }
    out[r] = up ? final_lower : final_upper;
    upper = final_upper;
    lower = final_lower;
  }
  return wrap_f64_output(std::move(out));
}

ArrayResult supertrend(InputArrays inputs, size_t input_count, uint64_t period, double multiplier) {
  return supertrend_shared(inputs, input_count, period, multiplier, nullptr);
}

}  // namespace kx_expr::indicators
