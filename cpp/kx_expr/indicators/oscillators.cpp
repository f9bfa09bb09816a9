#include "kx_expr/indicators/oscillators.h"

#include <cmath>
#include <limits>

#include "kx_expr/indicators/building_blocks.h"
#include "kx_expr/sliding_extreme.h"

namespace kx_expr::indicators {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Places close[j] within the range of the last n rows' non-NaN highs and lows.
template <typename Position>
ArrayResult range_oscillator(const char* name, InputArrays inputs, size_t input_count, uint64_t n,
                             Position position) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs(name, 3, inputs, input_count));
  const F64Input& high = in[0];
  const F64Input& low = in[1];
  const F64Input& close = in[2];
  const size_t m = high.size();
  // Unsigned on purpose: period 0 wraps to the largest count and gives all NaN.
  if (n - 1 >= m) return wrap_f64_output(FloatList(m, kNaN));
  FloatList out(m, kNaN);
  BlockExtreme highest(high.values(), n, PickMax{});
  BlockExtreme lowest(low.values(), n, PickMin{});
  for_each_row_in_blocks(
      m, n,
      [&](size_t j) {
        const double hh = highest.next(j);
        const double ll = lowest.next(j);
        const double c = close[j];
        const bool usable = j + 1 >= n && !std::isnan(c) && !std::isnan(hh) && !std::isnan(ll);
        if (usable) out[j] = position(hh, ll, c);
      },
      highest, lowest);
  return wrap_f64_output(std::move(out));
}

// Mean deviations are summed for several rows side by side, each row in its own lane and in
// the order oldest to newest, so every row equals its plain loop bit for bit.
constexpr size_t kLanes = 8;

}  // namespace

ArrayResult stoch_k(InputArrays inputs, size_t input_count, uint64_t period) {
  return range_oscillator("stoch_k", inputs, input_count, period,
                          [](double highest, double lowest, double close) {
                            const double range = highest - lowest;
                            return range == 0.0 ? 50.0 : ((close - lowest) / range) * 100.0;
                          });
}

ArrayResult williams_r(InputArrays inputs, size_t input_count, uint64_t period) {
  return range_oscillator("williams_r", inputs, input_count, period,
                          [](double highest, double lowest, double close) {
                            const double range = highest - lowest;
                            return range == 0.0 ? -50.0 : ((highest - close) / range) * -100.0;
                          });
}

ArrayResult cci(InputArrays inputs, size_t input_count, uint64_t period) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs("cci", 3, inputs, input_count));
  const size_t m = in[0].size();
  FloatList out(m, kNaN);
  // Unsigned on purpose: period 0 wraps to the largest count and gives all NaN.
  if (period - 1 >= m) return wrap_f64_output(std::move(out));
  const size_t n = period;
  FloatList tp(m);
  typical_price_into(in[0], in[1], in[2], tp);
  FloatList mean(m);
  sma_into(tp, n, mean);
  const double divisor = static_cast<double>(n);
  const auto emit = [&](size_t row, double absolute_sum) {
    if (std::isnan(mean[row])) return;
    const double deviation = absolute_sum / divisor;
    out[row] = deviation == 0.0 ? 0.0 : (tp[row] - mean[row]) / (deviation * 0.015);
  };
  size_t row = n - 1;
  for (; row + kLanes <= m; row += kLanes) {
    double centre[kLanes];
    for (size_t lane = 0; lane < kLanes; ++lane) centre[lane] = mean[row + lane];
    double lanes[kLanes] = {};
    const double* oldest = tp.data() + (row + 1 - n);
    for (size_t k = 0; k < n; ++k) {
      const double* step = oldest + k;
      for (size_t lane = 0; lane < kLanes; ++lane) {
        lanes[lane] += std::fabs(step[lane] - centre[lane]);
      }
    }
    for (size_t lane = 0; lane < kLanes; ++lane) emit(row + lane, lanes[lane]);
  }
  for (; row < m; ++row) {
    double sum = 0.0;
    for (size_t j = row + 1 - n; j <= row; ++j) sum += std::fabs(tp[j] - mean[row]);
    emit(row, sum);
  }
  return wrap_f64_output(std::move(out));
}

}  // namespace kx_expr::indicators
