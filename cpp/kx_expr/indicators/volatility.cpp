/*
 * Computes volatility bands and a volatility percentage from price columns. The Bollinger outputs
 * read mean and deviation from one set of running window sums, while the Keltner and natr outputs
 * combine columns obtained through the shared store. Both band families have one worker that takes
 * the wanted output as an argument; the public functions pick that output, the name and the store.
 * A row with a NaN ingredient comes out as NaN.
 */
#include "kx_expr/indicators/volatility.h"

#include <cmath>
#include <limits>

#include "kx_expr/indicators/building_blocks.h"
#include "kx_expr/indicators/shared_series.h"
#include "kx_expr/indicators/window_sums.h"

namespace kx_expr::indicators {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

enum class Band { Upper, Lower, Width };

ArrayResult bollinger(const char* name, Band band, InputArrays inputs, size_t input_count,
                      uint64_t window, double num_std) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs(name, 1, inputs, input_count));
  // Rows that the window pass does not reach, or leaves early, keep this NaN.
  FloatList out(in[0].size(), kNaN);
  const double divisor = static_cast<double>(window);
  // One pass gives the middle line and the deviation: both are read off the same running sums
  // that sma_series and rolling_std_series keep.
  for_each_full_window<true>(in[0], window, [&](size_t row, const RunningWindow<true>& sums) {
    const double mid = sums.sum() / divisor;
    const double sd = window_deviation(sums, divisor);
    if (std::isnan(mid) || std::isnan(sd)) return;
    // With mid 100, sd 2 and num_std 2 the upper band is 104, the lower 96 and the width 8 / 100 =
    // 0.08.
    switch (band) {
      case Band::Upper:
        out[row] = (num_std * sd) + mid;
        break;
      case Band::Lower:
        out[row] = mid - (num_std * sd);
        break;
      case Band::Width:
        // The mean cancels out of upper - lower, which leaves twice num_std deviations, so neither
        // band has to be computed here.
        out[row] = mid == 0.0 ? kNaN : ((num_std + num_std) * sd) / mid;
        break;
    }
  });
  return wrap_f64_output(std::move(out));
}

ArrayResult keltner(const char* name, bool upper, InputArrays inputs, size_t input_count,
                    uint64_t period, double multiplier, SharedSeries* shared) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs(name, 3, inputs, input_count));
  const size_t n = in[0].size();
  // Keyed by the close array alone, so a kernel that wants the same mean of that column from the
  // same store reads this one, whatever its other inputs are.
  const SharedColumn mid = shared_ema(shared, inputs[2].get(), in[2], period);
  const SharedColumn atr = shared_simple_atr(shared, inputs, in[0], in[1], in[2], period);
  FloatList out(n);
  for (size_t i = 0; i < n; ++i) {
    const double m = mid.values[i];
    const double a = atr.values[i];
    // The value below is computed on unusable rows too and then discarded, so this test only
    // selects the result.
    const bool usable = !std::isnan(m) && !std::isnan(a);
    const double value = upper ? (multiplier * a) + m : m - (multiplier * a);
    out[i] = usable ? value : kNaN;
  }
  return wrap_f64_output(std::move(out));
}

}  // namespace

ArrayResult natr_shared(InputArrays inputs, size_t input_count, uint64_t period,
                        SharedSeries* shared) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs("natr", 3, inputs, input_count));
  const SharedColumn atr = shared_simple_atr(shared, inputs, in[0], in[1], in[2], period);
  const F64Input& close = in[2];
  FloatList out(atr.values.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const double a = atr.values[i];
    const double c = close[i];
    // A close of 0 has no percentage and would otherwise give an infinity or NaN from the
    // division. For a usable row, a range of 1.5 on a close of 60 gives 2.5.
    const bool usable = !std::isnan(a) && !std::isnan(c) && c != 0.0;
    out[i] = usable ? (a / c) * 100.0 : kNaN;
  }
  return wrap_f64_output(std::move(out));
}

ArrayResult bollinger_upper(InputArrays inputs, size_t input_count, uint64_t window,
                            double num_std) {
  return bollinger("bollinger_upper", Band::Upper, inputs, input_count, window, num_std);
}

ArrayResult bollinger_lower(InputArrays inputs, size_t input_count, uint64_t window,
                            double num_std) {
  return bollinger("bollinger_lower", Band::Lower, inputs, input_count, window, num_std);
}

ArrayResult bollinger_width(InputArrays inputs, size_t input_count, uint64_t window,
                            double num_std) {
  return bollinger("bollinger_width", Band::Width, inputs, input_count, window, num_std);
}

// Upper and lower channels given the same store, arrays and period read the same mean and range.
// The multiplier is not part of either key, so it may differ between them.
ArrayResult keltner_upper_shared(InputArrays inputs, size_t input_count, uint64_t period,
                                 double multiplier, SharedSeries* shared) {
  return keltner("keltner_upper", true, inputs, input_count, period, multiplier, shared);
}

ArrayResult keltner_lower_shared(InputArrays inputs, size_t input_count, uint64_t period,
                                 double multiplier, SharedSeries* shared) {
  return keltner("keltner_lower", false, inputs, input_count, period, multiplier, shared);
}

// Without a store the average true range is computed for this call alone.
ArrayResult natr(InputArrays inputs, size_t input_count, uint64_t period) {
  return natr_shared(inputs, input_count, period, nullptr);
}

ArrayResult keltner_upper(InputArrays inputs, size_t input_count, uint64_t period,
                          double multiplier) {
  return keltner_upper_shared(inputs, input_count, period, multiplier, nullptr);
}

ArrayResult keltner_lower(InputArrays inputs, size_t input_count, uint64_t period,
                          double multiplier) {
  return keltner_lower_shared(inputs, input_count, period, multiplier, nullptr);
}

}  // namespace kx_expr::indicators
