#include "kx_expr/indicators/building_blocks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kx_common/numbers.h"
#include "kx_expr/indicators/window_sums.h"

namespace kx_expr::indicators {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The larger operand; a NaN operand is passed over.
inline double max_passing_nan(double a, double b) { return (b > a || std::isnan(a)) ? b : a; }

size_t common_length(std::initializer_list<std::span<const double>> series) {
  size_t n = series.begin()->size();
  for (const auto& s : series) n = std::min(n, s.size());
  return n;
}

constexpr size_t kLanes = 16;

}  // namespace

std::vector<double> true_range_series(std::span<const double> high, std::span<const double> low,
                                      std::span<const double> close) {
  std::vector<double> out(high.size(), kNaN);
  const size_t n = common_length({high, low, close});
  if (n == 0) return out;
  out[0] = high[0] - low[0];
  for (size_t i = 1; i < n; ++i) {
    const double h = high[i];
    const double l = low[i];
    const double previous_close = close[i - 1];
    const bool usable = !std::isnan(h) && !std::isnan(l) && !std::isnan(previous_close);
    const double range = max_passing_nan(max_passing_nan(h - l, std::fabs(h - previous_close)),
                                         std::fabs(l - previous_close));
    out[i] = usable ? range : kNaN;
  }
  return out;
}

std::vector<double> simple_atr_series(std::span<const double> high, std::span<const double> low,
                                      std::span<const double> close, uint64_t w) {
  const std::vector<double> tr = true_range_series(high, low, close);
  const size_t n = tr.size();
  std::vector<double> out(n, kNaN);
  if (w == 0 || n <= w) return out;
  for (size_t i = 1; i <= w; ++i) {
    if (std::isnan(tr[i])) return out;
  }
  std::vector<double> usable(n);
  zero_nan_into(tr, usable);
  // Row w's window is rows 1 .. w, the seed; every row from there is one fresh window sum.
  fresh_window_sums(usable, w, w, out);
  const double divisor = static_cast<double>(w);
  for (size_t i = w; i < n; ++i) out[i] = std::isnan(tr[i]) ? kNaN : out[i] / divisor;
  return out;
}

std::vector<double> ema_series(std::span<const double> x, uint64_t w) {
  std::vector<double> out(x.size(), kNaN);
  if (w == 0) return out;
  const double alpha = 2.0 / (static_cast<double>(w) + 1.0);
  const double keep = 1.0 - alpha;
  double state = kNaN;
  for (size_t i = 0; i < x.size(); ++i) {
    const double value = x[i];
    if (std::isnan(value)) continue;
    state = std::isnan(state) ? value : keep * state + alpha * value;
    out[i] = state;
  }
  return out;
}

std::vector<double> sma_series(std::span<const double> x, uint64_t w) {
  std::vector<double> out(x.size(), kNaN);
  const double divisor = static_cast<double>(w);
  for_each_full_window<false>(x, w, [&](size_t row, const RunningWindow<false>& window) {
    out[row] = window.sum() / divisor;
  });
  return out;
}

std::vector<double> rolling_std_series(std::span<const double> x, uint64_t w) {
  std::vector<double> out(x.size(), kNaN);
  const double divisor = static_cast<double>(w);
  for_each_full_window<true>(x, w, [&](size_t row, const RunningWindow<true>& window) {
    out[row] = window_deviation(window, divisor);
  });
  return out;
}

std::vector<double> wma_series(std::span<const double> x, uint64_t w) {
  const size_t n = x.size();
  std::vector<double> out(n, kNaN);
  if (w == 0 || w > n) return out;
  // w <= n, so w + 1 cannot wrap; the product can only for windows beyond any real series.
  const auto product = kx_common::checked_mul(w, w + 1);
  const double denominator = product ? static_cast<double>(*product) * 0.5
                                     : static_cast<double>(w) * (static_cast<double>(w) + 1.0) *
                                           0.5;
  // A NaN in a window makes its sum NaN, which is the row's value: no early exit needed.
  const size_t last_start = n - w;
  size_t start = 0;
  for (; start + kLanes <= last_start + 1; start += kLanes) {
    double lanes[kLanes] = {};
    for (size_t k = 1; k <= w; ++k) {
      const double* step = x.data() + start + k - 1;
      const double weight = static_cast<double>(k);
      for (size_t lane = 0; lane < kLanes; ++lane) lanes[lane] += step[lane] * weight;
    }
    for (size_t lane = 0; lane < kLanes; ++lane) {
      out[start + lane + w - 1] = lanes[lane] / denominator;
    }
  }
  for (; start <= last_start; ++start) {
    double sum = 0.0;
    for (size_t k = 1; k <= w; ++k) sum += x[start + k - 1] * static_cast<double>(k);
    out[start + w - 1] = sum / denominator;
  }
  return out;
}

std::vector<double> typical_price_series(std::span<const double> high,
                                         std::span<const double> low,
                                         std::span<const double> close) {
  std::vector<double> out(high.size(), kNaN);
  const size_t n = common_length({high, low, close});
  for (size_t i = 0; i < n; ++i) out[i] = typical_price(high[i], low[i], close[i]);
  return out;
}

}  // namespace kx_expr::indicators
