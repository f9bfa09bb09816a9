// Series, momentum, regression and oscillator kernels over 1e6 rows, in rows per second.
#include "kernel_bench.h"
#include "kx_expr/indicators/crossover.h"
#include "kx_expr/indicators/oscillators.h"
#include "kx_expr/indicators/rolling_median.h"
#include "kx_expr/series/atr.h"
#include "kx_expr/series/cumulative.h"
#include "kx_expr/series/difference.h"
#include "kx_expr/series/ewm.h"
#include "kx_expr/series/linreg.h"
#include "kx_expr/series/rank.h"
#include "kx_expr/series/rolling.h"
#include "kx_expr/series/rsi.h"
#include "kx_expr/series/shift.h"
#include "kx_expr/series/zscore.h"

namespace {

using velmora_bench::Arrays;
using velmora_bench::Kernel;
using velmora_bench::register_kernel;
namespace kx = kx_expr;

// Operators that take only their inputs and one count.
template <auto Operator>
Kernel with_setting() {
  // The operator is a template argument, so the lambda captures nothing and calls it directly. The
  // wrapper passes on the whole set of inputs, so it serves one-column and three-column operators
  // alike.
  return [](const Arrays& in, uint64_t setting) { return Operator(in, setting); };
}

// Operators without a setting: the benchmark's setting is ignored.
template <auto Operator>
Kernel without_setting() {
  return [](const Arrays& in, uint64_t) { return Operator(in); };
}

// Indicator kernels, which also take the number of inputs.
template <auto Kernel3>
Kernel indicator() {
  // The size is the number of input arrays, not of rows: 3 for the high, low and close set and 1
  // for close alone.
  return [](const Arrays& in, uint64_t setting) { return Kernel3(in, in.size(), setting); };
}

// Drops the setting as well, for kernels that compare two series row by row and have no window.
template <auto Kernel2>
Kernel indicator_without_setting() {
  return [](const Arrays& in, uint64_t) { return Kernel2(in, in.size()); };
}

// The kind is captured by value because the returned kernel is called after this function has
// ended.
Kernel rolling(kx::RollingKind kind) {
  return [kind](const Arrays& in, uint64_t w) { return kx::eval_rolling(in, w, kind); };
}

Kernel linreg(kx::LinRegKind kind) {
  return [kind](const Arrays& in, uint64_t w) { return kx::eval_linreg(in, w, kind); };
}

// One operator serves both directions: true registers as Lag and false as Lead.
Kernel shift(bool lag) {
  return [lag](const Arrays& in, uint64_t p) { return kx::eval_shift(in, p, lag); };
}

// Pairs each benchmark name with a kernel and the inputs it needs. It is handed to
// run_kernel_benchmarks() as a callback, so a new kernel needs only one more call here.
void register_kernels() {
  const auto& bars = velmora_bench::bars();
  const Arrays close{bars.close};
  // The kernels receive their inputs by position, so the order high, low, close must be kept.
  const Arrays hlc{bars.high, bars.low, bars.close};
  // The first series is the one tested for crossing the second, so swapping them would exchange
  // the meaning of above and below.
  const Arrays crossing{bars.close, bars.trend};
  register_kernel("Lag", shift(true), close);
  register_kernel("Lead", shift(false), close);
  register_kernel("RollingMean", rolling(kx::RollingKind::Mean), close);
  register_kernel("RollingStd", rolling(kx::RollingKind::Std), close);
  register_kernel("RollingSum", rolling(kx::RollingKind::Sum), close);
  register_kernel("RollingMin", rolling(kx::RollingKind::Min), close);
  register_kernel("RollingMax", rolling(kx::RollingKind::Max), close);
  register_kernel(
      "EwmMean",
      [](const Arrays& in, uint64_t span) {
        // The span is a double in this operator, so the integer setting is converted here instead
        // of going through with_setting.
        return kx::eval_ewm_mean(in, static_cast<double>(span));
      },
      close);
  register_kernel("Diff", with_setting<kx::eval_diff>(), close);
  register_kernel("PctChange", with_setting<kx::eval_pct_change>(), close);
  register_kernel("CumSum", without_setting<kx::eval_cumsum>(), close);
  register_kernel("CumProd", without_setting<kx::eval_cumprod>(), close);
  register_kernel("Rank", without_setting<kx::eval_rank>(), close);
  register_kernel("ZScore", with_setting<kx::eval_zscore>(), close);
  register_kernel("Rsi", with_setting<kx::eval_rsi>(), close);
  register_kernel("Atr", with_setting<kx::eval_atr>(), hlc);
  register_kernel("LinRegSlope", linreg(kx::LinRegKind::Slope), close);
  register_kernel("LinRegValue", linreg(kx::LinRegKind::Value), close);
  register_kernel("LinRegR2", linreg(kx::LinRegKind::R2), close);
  register_kernel("StochK", indicator<kx::indicators::stoch_k>(), hlc);
  register_kernel("WilliamsR", indicator<kx::indicators::williams_r>(), hlc);
  register_kernel("Cci", indicator<kx::indicators::cci>(), hlc);
  register_kernel("CrossAbove", indicator_without_setting<kx::indicators::cross_above>(), crossing);
  register_kernel("CrossBelow", indicator_without_setting<kx::indicators::cross_below>(), crossing);
  register_kernel("RollingMedian", indicator<kx::indicators::rolling_median>(), close);
}

}  // namespace

// The kernels are registered at run time through the callback, so this program has its own main in
// place of the library's macro.
int main(int argc, char** argv) {
  return velmora_bench::run_kernel_benchmarks(argc, argv, register_kernels);
}
