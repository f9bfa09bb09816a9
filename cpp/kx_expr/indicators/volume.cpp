#include "kx_expr/indicators/volume.h"

#include <cmath>
#include <limits>

#include "kx_expr/indicators/building_blocks.h"
#include "kx_expr/indicators/window_sums.h"

namespace kx_expr::indicators {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Calls step(row, high, low, close, volume) for every row where none of the four is NaN; the
// other rows stay NaN in the returned list, which step fills through its row index.
template <typename Step>
FloatList over_complete_rows(const std::vector<F64Input>& in, Step step) {
  const size_t n = in[0].size();
  FloatList out(n, kNaN);
  for (size_t i = 0; i < n; ++i) {
    const double h = in[0][i], l = in[1][i], c = in[2][i], v = in[3][i];
    if (std::isnan(h) || std::isnan(l) || std::isnan(c) || std::isnan(v)) continue;
    step(out[i], h, l, c, v);
  }
  return out;
}

}  // namespace

ArrayResult eval_obv(InputArrays inputs, size_t input_count) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs("obv", 2, inputs, input_count));
  const F64Input& close = in[0];
  const F64Input& volume = in[1];
  const size_t n = close.size();
  FloatList out(n, kNaN);
  if (n == 0) return wrap_f64_output(std::move(out));
  double total = 0.0;
  out[0] = total;
  // First each row's step (+v, -v or +0.0; NaN where the row is incomplete), in a loop without
  // branches on the direction, which follows the prices and cannot be predicted; then the
  // running total. It starts at +0.0 and so is never -0.0: adding +0.0 on a flat step leaves it
  // unchanged, and adding -v is subtracting v.
  for (size_t i = 1; i < n; ++i) {
    const double c = close[i];
    const double previous = close[i - 1];
    const double v = volume[i];
    const bool usable = !std::isnan(c) && !std::isnan(previous) && !std::isnan(v);
    const double step = c > previous ? v : (c < previous ? -v : 0.0);
    out[i] = usable ? step : kNaN;
  }
  for (size_t i = 1; i < n; ++i) {
    if (std::isnan(out[i])) continue;
    total += out[i];
    out[i] = total;
  }
  return wrap_f64_output(std::move(out));
}

ArrayResult eval_vwap(InputArrays inputs, size_t input_count) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs("vwap", 4, inputs, input_count));
  double price_volume = 0.0;
  double total_volume = 0.0;
  return wrap_f64_output(
      over_complete_rows(in, [&](double& out, double h, double l, double c, double v) {
        total_volume += v;
        price_volume += typical_price(h, l, c) * v;
        // No volume yet: no price.
        if (total_volume != 0.0) out = price_volume / total_volume;
      }));
}

ArrayResult eval_ad_line(InputArrays inputs, size_t input_count) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs("ad_line", 4, inputs, input_count));
  double total = 0.0;
  return wrap_f64_output(
      over_complete_rows(in, [&](double& out, double h, double l, double c, double v) {
        const double range = h - l;
        const double multiplier = range != 0.0 ? ((c - l) - (h - c)) / range : 0.0;
        total += multiplier * v;
        out = total;
      }));
}

ArrayResult eval_mfi(InputArrays inputs, size_t input_count, uint64_t period) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs("mfi", 4, inputs, input_count));
  const size_t n = in[0].size();
  FloatList out(n, kNaN);
  if (period == 0 || period >= n) return wrap_f64_output(std::move(out));
  FloatList tp(n);
  typical_price_into(in[0], in[1], in[2], tp);
  const F64Input& volume = in[3];

  // The flow of each step, +0.0 where the step adds to neither side: adding +0.0 to a sum that
  // starts at +0.0 changes nothing, so window sums of these equal the step-by-step sums.
  FloatList positive(n, 0.0);
  FloatList negative(n, 0.0);
  for (size_t j = 1; j < n; ++j) {
    if (std::isnan(tp[j]) || std::isnan(tp[j - 1]) || std::isnan(volume[j])) continue;
    const double flow = volume[j] * tp[j];
    if (tp[j] > tp[j - 1]) {
      positive[j] = flow;
    } else if (tp[j] < tp[j - 1]) {
      negative[j] = flow;
    }
  }
  FloatList positive_sums(n);
  FloatList negative_sums(n);
  fresh_window_sums(positive, period, period, positive_sums);
  fresh_window_sums(negative, period, period, negative_sums);
  for (size_t t = period; t < n; ++t) {
    const double up = positive_sums[t];
    const double down = negative_sums[t];
    out[t] = down == 0.0 ? 100.0 : 100.0 - 100.0 / (up / down + 1.0);
  }
  return wrap_f64_output(std::move(out));
}

}  // namespace kx_expr::indicators
