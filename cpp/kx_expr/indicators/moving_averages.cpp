/*
 * Computes smoothing and momentum series from one input column, as new arrays of the same length
 * in which rows without a value are NaN. Kernels built on exponential means feed each mean into
 * the next through shared_ema, so a store can supply or keep them. Those built on weighted means
 * go through wma_into. The other two work on the raw values, one as a recursion whose state passes
 * from row to row, the other by comparing each row with an earlier one.
 */
#include "kx_expr/indicators/moving_averages.h"

#include <cmath>
#include <limits>

#include "kx_common/numbers.h"
#include "kx_expr/indicators/building_blocks.h"
#include "kx_expr/indicators/shared_series.h"
#include "kx_expr/indicators/window_sums.h"

namespace kx_expr::indicators {

namespace {

using kx_common::DataError;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Writes into `a` the combination of a[i] and b[i], NaN on rows where either is NaN.
template <typename Combine>
void combine_guarded(std::span<double> a, std::span<const double> b, Combine combine) {
  // The length of a bounds the loop, so b must be at least as long. The combination is worked out
  // on every row and dropped afterwards where an operand is NaN.
  for (size_t i = 0; i < a.size(); ++i) {
    const bool usable = !std::isnan(a[i]) && !std::isnan(b[i]);
    const double value = combine(a[i], b[i]);
    a[i] = usable ? value : kNaN;
  }
}

FloatList wma_of(std::span<const double> x, uint64_t w) {
  FloatList out(x.size());
  wma_into(x, w, out);
  return out;
}

}  // namespace

ArrayResult eval_wma(InputArrays inputs, size_t input_count, uint64_t window) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs("wma", 1, inputs, input_count));
  return wrap_f64_output(wma_of(in[0], window));
}

ArrayResult eval_dema_shared(InputArrays inputs, size_t input_count, uint64_t period,
                             SharedSeries* shared) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs("dema", 1, inputs, input_count));
  const SharedColumn e1 = shared_ema(shared, inputs[0].get(), in[0], period);
  const SharedColumn e2 = shared_ema(shared, e1.array.get(), e1.values, period);
  FloatList out(e1.values.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const double a = e1.values[i];
    const double b = e2.values[i];
    const bool usable = !std::isnan(a) && !std::isnan(b);
    // On a steady trend the second mean trails the first by as much as the first trails the input,
    // so this cancels the lag: input 12, means 10 and 8, result 12.
    const double value = (a + a) - b;
    out[i] = usable ? value : kNaN;
  }
  return wrap_f64_output(std::move(out));
}

ArrayResult eval_tema_shared(InputArrays inputs, size_t input_count, uint64_t period,
                             SharedSeries* shared) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs("tema", 1, inputs, input_count));
  const SharedColumn e1 = shared_ema(shared, inputs[0].get(), in[0], period);
  const SharedColumn e2 = shared_ema(shared, e1.array.get(), e1.values, period);
  const SharedColumn e3 = shared_ema(shared, e2.array.get(), e2.values, period);
  FloatList out(e1.values.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const double a = e1.values[i];
    const double b = e2.values[i];
    const double c = e3.values[i];
    const bool usable = !std::isnan(a) && !std::isnan(b) && !std::isnan(c);
    // The same idea with three means: 10, 8 and 6 give 30 - 24 + 6 = 12.
    const double value = ((a * 3.0) - (b * 3.0)) + c;
    out[i] = usable ? value : kNaN;
  }
  return wrap_f64_output(std::move(out));
}

ArrayResult eval_hma(InputArrays inputs, size_t input_count, uint64_t window) {
  KX_TRY(check_input_count("hma", 1, inputs, input_count));
  // Tested before the arrays are read, so a bad window is reported ahead of a conversion error. It
  // also keeps window / 2 at 1 or more.
  if (window < 2) return DataError::expression("hma window must be >= 2");
  KX_ASSIGN_OR_RETURN(auto in, read_f64_inputs("hma", inputs, 1));
  FloatList raw = wma_of(in[0], window / 2);
  combine_guarded(raw, wma_of(in[0], window), [](double a, double b) { return (a + a) - b; });
  // The last smoothing runs over the rounded square root of the window. Window 9 uses means over 4
  // and 9 rows, then 3; raw starts at row 8, so the first result is at row 10.
  uint64_t root = kx_common::saturating_u64(std::round(std::sqrt(static_cast<double>(window))));
  if (root == 0) root = 1;
  return wrap_f64_output(wma_of(raw, root));
}

ArrayResult eval_kama(InputArrays inputs, size_t input_count, uint64_t period) {
  KX_TRY(check_input_count("kama", 1, inputs, input_count));
  if (period == 0) return DataError::expression("kama period must be > 0");
  KX_ASSIGN_OR_RETURN(auto in, read_f64_inputs("kama", inputs, 1));
  const F64Input& x = in[0];
  const size_t n = x.size();
  FloatList out(n, kNaN);
  // At least one row must follow the seed: with 10 rows, period 10 gives all NaN, while period 9
  // fills rows 8 and 9. Past this point x[p - 1] is in range.
  if (period >= n) return wrap_f64_output(std::move(out));
  const size_t p = period;

  // Volatility of row t: |x[j] - x[j - 1]| summed over j = t - p + 1 .. t, oldest first, afresh
  // for every row.
  FloatList steps(n, 0.0);
  // steps[0] stays 0 as row 0 has no predecessor. The recursion first reads volatility at row p,
  // whose window covers steps 1 to p, so that placeholder is not used.
  for (size_t j = 1; j < n; ++j) steps[j] = std::fabs(x[j] - x[j - 1]);
  FloatList volatility(n);
  fresh_window_sums(steps, p, p, volatility);

  constexpr double kSlowFactor = 0.004162330905306971;  // (2 / 31)^2
  constexpr double kFactorRange = 0.6021505376344085;   // 2/3 - 2/31
  constexpr double kSlowest = 0.06451612903225806;      // 2/31
  double k = x[p - 1];
  out[p - 1] = k;
  // No NaN test: a NaN reaching k keeps every later row NaN.
  for (size_t t = p; t < n; ++t) {
    const double change = std::fabs(x[t] - x[t - p]);
    double sc = kSlowFactor;
    // A flat window would give 0 / 0, and that NaN would stick in k, so it takes the slowest
    // factor instead. A NaN volatility passes this test and does reach k.
    if (volatility[t] != 0.0) {
      // The net move over the path length lies between 0 and 1, which puts the factor between 2/31
      // and 2/3. A net move of 3 over a path of 6 gives 0.5, a factor of about 0.3656 and sc of
      // about 0.1337.
      const double factor = change / volatility[t] * kFactorRange + kSlowest;
      sc = factor * factor;
    }
    k = k + (x[t] - k) * sc;
    out[t] = k;
  }
  return wrap_f64_output(std::move(out));
}

ArrayResult eval_roc(InputArrays inputs, size_t input_count, uint64_t period) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs("roc", 1, inputs, input_count));
  const F64Input& x = in[0];
  const size_t n = x.size();
  FloatList out(n, kNaN);
  if (period >= n) return wrap_f64_output(std::move(out));
  for (size_t t = period; t < n; ++t) {
    const double base = x[t - period];
    const double value = x[t];
    const bool usable = base != 0.0 && !std::isnan(base) && !std::isnan(value);
    // Dividing by the signed base makes a rise from -50 to -40 read as -20, while 50 to 55 reads
    // as 10. A zero base is turned into NaN below, not infinity.
    const double change = (value - base) / base * 100.0;
    out[t] = usable ? change : kNaN;
  }
  return wrap_f64_output(std::move(out));
}

ArrayResult eval_dema(InputArrays inputs, size_t input_count, uint64_t period) {
  return eval_dema_shared(inputs, input_count, period, nullptr);
}

ArrayResult eval_tema(InputArrays inputs, size_t input_count, uint64_t period) {
  return eval_tema_shared(inputs, input_count, period, nullptr);
}

}  // namespace kx_expr::indicators
