#include <algorithm>
#include <cmath>
#include <limits>

#include "kx_expr/indicators/shared_series.h"
#include "kx_expr/indicators/trend.h"
#include "kx_expr/indicators/window_sums.h"

namespace kx_expr::indicators {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The directional movement index of one window from its sums of true range and of plus and
// minus movement.
double directional_index(double true_range, double plus, double minus) {
  double plus_index = 0.0;
  double minus_index = 0.0;
  if (true_range != 0.0) {
    plus_index = (plus * 100.0) / true_range;
    minus_index = (minus * 100.0) / true_range;
  }
  const double sum = plus_index + minus_index;
  return sum == 0.0 ? 0.0 : (std::fabs(plus_index - minus_index) * 100.0) / sum;
}

}  // namespace

ArrayResult adx_shared(InputArrays inputs, size_t input_count, uint64_t period,
                       SharedSeries* shared) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs("adx", 3, inputs, input_count));
  const F64Input& high = in[0];
  const F64Input& low = in[1];
  const size_t m = high.size();
  FloatList out(m, kNaN);
  // m <= 2 * period, written so that it cannot wrap for huge periods.
  if (period == 0 || m <= period || m - period <= period) return wrap_f64_output(std::move(out));
  const size_t n = period;

  const SharedColumn tr_column = shared_true_range(shared, inputs, high, low, in[2]);
  const std::span<const double> tr = tr_column.values;
  for (size_t i = 1; i <= n; ++i) {
    if (std::isnan(tr[i])) return wrap_f64_output(std::move(out));
  }
  FloatList plus(m, 0.0);
  FloatList minus(m, 0.0);
  for (size_t i = 1; i < m; ++i) {
    const double up = high[i] - high[i - 1];
    const double down = low[i - 1] - low[i];
    if (up > 0.0 && up > down) plus[i] = up;
    if (down > up && down > 0.0) minus[i] = down;
  }

  // Window sums ending at every row from n (the seed, rows 1 .. n) on, each summed afresh.
  FloatList scratch(m);
  zero_nan_into(tr, scratch);
  FloatList tr_sums(m), plus_sums(m), minus_sums(m);
  fresh_window_sums(scratch, n, n, tr_sums);
  fresh_window_sums(plus, n, n, plus_sums);
  fresh_window_sums(minus, n, n, minus_sums);

  FloatList& dx = scratch;
  std::fill(dx.data(), dx.data() + m, kNaN);
  for (size_t i = n; i < m; ++i) {
    if (!std::isnan(tr[i])) dx[i] = directional_index(tr_sums[i], plus_sums[i], minus_sums[i]);
  }
  for (size_t i = n; i < 2 * n; ++i) {
    if (std::isnan(dx[i])) return wrap_f64_output(std::move(out));
  }

  // Row k is the mean of the defined indexes among dx[k - n + 1] .. dx[k]; row 2n - 1, whose
  // window is the seed dx[n] .. dx[2n - 1], is the same mean with every index defined.
  FloatList& usable = tr_sums;
  zero_nan_into(dx, usable);
  FloatList& dx_sums = plus_sums;
  fresh_window_sums(usable, n, 2 * n - 1, dx_sums);
  size_t missing = 0;
  for (size_t k = n; k < m; ++k) {
    if (std::isnan(dx[k])) ++missing;
    if (k >= 2 * n && std::isnan(dx[k - n])) --missing;
    if (k < 2 * n - 1 || std::isnan(dx[k])) continue;
    out[k] = dx_sums[k] / static_cast<double>(n - missing);
  }
  return wrap_f64_output(std::move(out));
}

ArrayResult adx(InputArrays inputs, size_t input_count, uint64_t period) {
  return adx_shared(inputs, input_count, period, nullptr);
}

}  // namespace kx_expr::indicators
