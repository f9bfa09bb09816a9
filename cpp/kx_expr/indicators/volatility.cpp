#include "kx_expr/indicators/volatility.h"

#include <cmath>
#include <limits>

#include "kx_expr/indicators/building_blocks.h"
#include "kx_expr/indicators/window_sums.h"

namespace kx_expr::indicators {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

enum class Band { Upper, Lower, Width };

ArrayResult bollinger(const char* name, Band band, InputArrays inputs, size_t input_count,
                      uint64_t window, double num_std) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs(name, 1, inputs, input_count));
  FloatList out(in[0].size(), kNaN);
  const double divisor = static_cast<double>(window);
  // One pass gives the middle line and the deviation: both are read off the same running sums
  // that sma_series and rolling_std_series keep.
  for_each_full_window<true>(in[0], window, [&](size_t row, const RunningWindow<true>& sums) {
    const double mid = sums.sum() / divisor;
    const double sd = window_deviation(sums, divisor);
    if (std::isnan(mid) || std::isnan(sd)) return;
    switch (band) {
      case Band::Upper:
        out[row] = (num_std * sd) + mid;
        break;
      case Band::Lower:
        out[row] = mid - (num_std * sd);
        break;
      case Band::Width:
        out[row] = mid == 0.0 ? kNaN : ((num_std + num_std) * sd) / mid;
        break;
    }
  });
  return wrap_f64_output(std::move(out));
}

ArrayResult keltner(const char* name, bool upper, InputArrays inputs, size_t input_count,
                    uint64_t period, double multiplier) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs(name, 3, inputs, input_count));
  const size_t n = in[0].size();
  FloatList mid(n);
  ema_into(in[2], period, mid);
  FloatList atr(n);
  simple_atr_into(in[0], in[1], in[2], period, atr);
  for (size_t i = 0; i < mid.size(); ++i) {
    const double m = mid[i];
    const double a = atr[i];
    const bool usable = !std::isnan(m) && !std::isnan(a);
    const double value = upper ? (multiplier * a) + m : m - (multiplier * a);
    mid[i] = usable ? value : kNaN;
  }
  return wrap_f64_output(std::move(mid));
}

}  // namespace

ArrayResult natr(InputArrays inputs, size_t input_count, uint64_t period) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs("natr", 3, inputs, input_count));
  FloatList atr(in[0].size());
  simple_atr_into(in[0], in[1], in[2], period, atr);
  const F64Input& close = in[2];
  for (size_t i = 0; i < atr.size(); ++i) {
    const double c = close[i];
    const bool usable = !std::isnan(atr[i]) && !std::isnan(c) && c != 0.0;
    atr[i] = usable ? (atr[i] / c) * 100.0 : kNaN;
  }
  return wrap_f64_output(std::move(atr));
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

ArrayResult keltner_upper(InputArrays inputs, size_t input_count, uint64_t period,
                          double multiplier) {
  return keltner("keltner_upper", true, inputs, input_count, period, multiplier);
}

ArrayResult keltner_lower(InputArrays inputs, size_t input_count, uint64_t period,
                          double multiplier) {
  return keltner("keltner_lower", false, inputs, input_count, period, multiplier);
}

}  // namespace kx_expr::indicators
