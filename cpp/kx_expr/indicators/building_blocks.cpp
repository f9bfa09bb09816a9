#include "kx_expr/indicators/building_blocks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kx_common/numbers.h"
#include "kx_common/vector_clones.h"
#include "kx_expr/indicators/float_list.h"
#include "kx_expr/indicators/window_sums.h"

namespace kx_expr::indicators {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

size_t common_length(std::initializer_list<std::span<const double>> series) {
  size_t n = series.begin()->size();
  for (const auto& s : series) n = std::min(n, s.size());
  return n;
}

void fill_nan(std::span<double> out, size_t from = 0) {
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(std::min(from, out.size())), out.end(),
            kNaN);
}

// The vector form of an `_into` series: a list of `size` rows filled by `into`.
template <typename Into>
std::vector<double> series_of(size_t size, Into into) {
  std::vector<double> out(size);
  into(std::span<double>(out));
  return out;
}

}  // namespace

KX_VECTOR_CLONES
void true_range_into(std::span<const double> high, std::span<const double> low,
                     std::span<const double> close, std::span<double> out) {
  const size_t n = common_length({high, low, close});
  fill_nan(out, n);
  if (n == 0) return;
  out[0] = high[0] - low[0];
  for (size_t i = 1; i < n; ++i) {
    const double h = high[i];
    const double l = low[i];
    const double previous_close = close[i - 1];
    // Computed whether used or not, and `&` rather than `&&`: no branch, so the loop vectorises.
    const double range = true_range_of(h, l, previous_close);
    const bool usable = !std::isnan(h) & !std::isnan(l) & !std::isnan(previous_close);
    out[i] = usable ? range : kNaN;
  }
}

void simple_atr_into(std::span<const double> high, std::span<const double> low,
                     std::span<const double> close, uint64_t w, std::span<double> out) {
  const size_t n = out.size();
  if (w == 0 || n <= w) return fill_nan(out);
  FloatList tr(n);
  true_range_into(high, low, close, tr);
  simple_atr_of_true_range_into(tr, w, out);
}

KX_VECTOR_CLONES
void simple_atr_of_true_range_into(std::span<const double> tr, uint64_t w,
                                   std::span<double> out) {
  const size_t n = out.size();
  if (w == 0 || n <= w) return fill_nan(out);
  for (size_t i = 1; i <= w; ++i) {
    if (std::isnan(tr[i])) return fill_nan(out);
  }
  // Row w's window is rows 1 .. w, the seed; every row from there is one fresh window sum. The
  // rows are taken in blocks whose values stay in the cache between the steps.
  fill_nan(out.first(w));
  const double divisor = static_cast<double>(w);
  const size_t chunk = std::max<size_t>(1024, w);
  // Entry j is row (block start - w + 1 + j): the block's rows follow the w - 1 their first
  // window reaches back to.
  FloatList space(2 * (w - 1 + chunk));
  const std::span<double> usable(space.data(), w - 1 + chunk);
  const std::span<double> sums(space.data() + usable.size(), usable.size());
  for (size_t begin = w; begin < n; begin += chunk) {
    const size_t end = std::min(n - begin, chunk) + begin;
    const size_t from = begin - (w - 1);
    zero_nan_into(tr.subspan(from, end - from), usable);
    fresh_window_sums(usable.first(end - from), w, w - 1, sums);
    // The quotient is taken for every row, so that the loop has no branch and vectorises.
    for (size_t i = begin; i < end; ++i) {
      const double mean = sums[i - from] / divisor;
      out[i] = std::isnan(tr[i]) ? kNaN : mean;
    }
  }
}

void exponential_mean_into(std::span<const double> x, double alpha, std::span<double> out) {
  // With a factor in [0, 1] each step is a mean of the state and the value, so while both stay
  // within this bound no step can overflow: rows are taken without the NaN tests and give the
  // values of the tested step.
  constexpr double kBound = 1e300;
  constexpr size_t kRun = 4096;
  const double keep = 1.0 - alpha;
  const bool averaging = alpha >= 0.0 && alpha <= 1.0;
  const size_t n = x.size();
  double state = kNaN;
  size_t i = 0;
  while (i < n) {
    if (averaging && std::fabs(state) <= kBound) {
      double* const data = out.data();
      i = take_bounded_run(x, i, kRun, kBound, [&](size_t row) {
        state = keep * state + alpha * x[row];
        data[row] = state;
      });
      if (i == n) break;
    }
    const double value = x[i];
    if (std::isnan(value)) {
      out[i] = kNaN;
    } else {
      // A state turned NaN by infinite values is seeded again by the next usable row.
      state = std::isnan(state) ? value : keep * state + alpha * value;
      out[i] = state;
    }
    ++i;
  }
}

void ema_into(std::span<const double> x, uint64_t w, std::span<double> out) {
  if (w == 0) return fill_nan(out);
  exponential_mean_into(x, ema_factor(static_cast<double>(w)), out);
}

void sma_into(std::span<const double> x, uint64_t w, std::span<double> out) {
  const double divisor = static_cast<double>(w);
  fill_full_windows<false>(x, w, out, [divisor](const auto& window) {
    return window.sum() / divisor;
  });
}

void rolling_std_into(std::span<const double> x, uint64_t w, std::span<double> out) {
  const double divisor = static_cast<double>(w);
  fill_full_windows<true>(x, w, out, [divisor](const auto& window) {
    return window_deviation(window, divisor);
  });
}

KX_VECTOR_CLONES
void wma_into(std::span<const double> x, uint64_t w, std::span<double> out) {
  const size_t n = x.size();
  if (w == 0 || w > n) return fill_nan(out);
  fill_nan(out.first(w - 1));
  // w <= n, so w + 1 cannot wrap; the product can only for windows beyond any real series.
  const auto product = kx_common::checked_mul(w, w + 1);
  const double denominator = product ? static_cast<double>(*product) * 0.5
                                     : static_cast<double>(w) * (static_cast<double>(w) + 1.0) *
                                           0.5;
  // A NaN in a window makes its sum NaN, which is the row's value: no early exit needed. Each
  // block of rows is divided while its sums are still in the cache.
  constexpr size_t kBlock = 1024;
  for (size_t begin = w - 1; begin < n; begin += kBlock) {
    const size_t end = std::min(n - begin, kBlock) + begin;
    fresh_weighted_window_sums(x.first(end), w, begin, out);
    for (size_t row = begin; row < end; ++row) out[row] /= denominator;
  }
}

void typical_price_into(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<double> out) {
  const size_t n = common_length({high, low, close});
  for (size_t i = 0; i < n; ++i) out[i] = typical_price(high[i], low[i], close[i]);
  fill_nan(out, n);
}

std::vector<double> true_range_series(std::span<const double> high, std::span<const double> low,
                                      std::span<const double> close) {
  return series_of(high.size(), [&](std::span<double> out) {
    true_range_into(high, low, close, out);
  });
}

std::vector<double> simple_atr_series(std::span<const double> high, std::span<const double> low,
                                      std::span<const double> close, uint64_t w) {
  return series_of(high.size(), [&](std::span<double> out) {
    simple_atr_into(high, low, close, w, out);
  });
}

std::vector<double> ema_series(std::span<const double> x, uint64_t w) {
  return series_of(x.size(), [&](std::span<double> out) { ema_into(x, w, out); });
}

std::vector<double> sma_series(std::span<const double> x, uint64_t w) {
  return series_of(x.size(), [&](std::span<double> out) { sma_into(x, w, out); });
}

std::vector<double> rolling_std_series(std::span<const double> x, uint64_t w) {
  return series_of(x.size(), [&](std::span<double> out) { rolling_std_into(x, w, out); });
}

std::vector<double> wma_series(std::span<const double> x, uint64_t w) {
  return series_of(x.size(), [&](std::span<double> out) { wma_into(x, w, out); });
}

std::vector<double> typical_price_series(std::span<const double> high,
                                         std::span<const double> low,
                                         std::span<const double> close) {
  return series_of(high.size(), [&](std::span<double> out) {
    typical_price_into(high, low, close, out);
  });
}

}  // namespace kx_expr::indicators
