/*
 * Computes a trailing stop in one pass and switches sides when a bar crosses it. The state carried
 * from row to row is the side, the stop, the extreme reached in the current trend and the
 * acceleration factor. The first two bars seed that state, so reversals are tested from row 2 on.
 */
#include <cmath>
#include <limits>

#include "kx_expr/indicators/building_blocks.h"
#include "kx_expr/indicators/trend.h"

namespace kx_expr::indicators {

namespace {

// The smaller operand; a NaN operand is passed over (the larger: max_passing_nan).
double min_passing_nan(double a, double b) { return (b < a || std::isnan(a)) ? b : a; }

}  // namespace

ArrayResult parabolic_sar(InputArrays inputs, size_t input_count, double af_step, double af_max) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs("parabolic_sar", 2, inputs, input_count));
  const F64Input& high = in[0];
  const F64Input& low = in[1];
  const size_t n = high.size();
  FloatList out(n, std::numeric_limits<double>::quiet_NaN());
  if (n < 2) return wrap_f64_output(std::move(out));

  bool long_position = high[1] >= high[0];
  double sar = long_position ? low[0] : high[0];
  double extreme = long_position ? high[1] : low[1];
  double af = af_step;
  out[0] = sar;
  out[1] = sar;

  for (size_t i = 2; i < n; ++i) {
    if (std::isnan(high[i]) || std::isnan(low[i])) continue;
    // Moves the stop by the fraction af of its gap to the extreme: from 10 towards 12 with af 0.02
    // it reaches 10.04.
    const double candidate = (extreme - sar) * af + sar;
    if (long_position) {
      const double next = min_passing_nan(min_passing_nan(candidate, low[i - 1]), low[i - 2]);
      if (next > low[i]) {
        long_position = false;
        // The stop restarts at the ended trend's extreme, which has to be read before this bar's
        // low replaces it.
        out[i] = extreme;
        sar = extreme;
        extreme = low[i];
        af = af_step;
      } else {
        // A new extreme raises af for later rows only, since next is already computed.
        if (high[i] > extreme) {
          extreme = high[i];
          af = min_passing_nan(af + af_step, af_max);
        }
        out[i] = next;
        sar = next;
      }
    } else {
      const double next = max_passing_nan(max_passing_nan(candidate, high[i - 1]), high[i - 2]);
      if (high[i] > next) {
        long_position = true;
        out[i] = extreme;
        sar = extreme;
        extreme = high[i];
        af = af_step;
      } else {
        if (low[i] < extreme) {
          extreme = low[i];
          af = min_passing_nan(af + af_step, af_max);
        }
        out[i] = next;
        sar = next;
      }
    }
  }
  return wrap_f64_output(std::move(out));
}

}  // namespace kx_expr::indicators
