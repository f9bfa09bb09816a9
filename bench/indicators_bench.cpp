// Band, moving-average and volume indicator kernels over 1e6 bars, in rows per second.
#include <cstring>

#include "kernel_bench.h"
#include "kx_expr/indicators/moving_averages.h"
#include "kx_expr/indicators/trend.h"
#include "kx_expr/indicators/true_range.h"
#include "kx_expr/indicators/volatility.h"
#include "kx_expr/indicators/volume.h"

namespace {

using velmora_bench::Arrays;
using velmora_bench::bars;
using velmora_bench::kRows;
using velmora_bench::register_kernel;
using namespace kx_expr::indicators;

// Memory-speed yardstick: read one column and write a new one of the same length.
void copy_column(benchmark::State& state) {
  // float_column fills every column of bars() through a DoubleBuilder, so this cast is valid and
  // raw_values() points at kRows doubles in a row.
  const auto& source = static_cast<const arrow::DoubleArray&>(*bars().close);
  for (auto _ : state) {
    // The output buffer is created inside the loop, so each iteration pays for a new allocation as
    // well as for the copy of 1,000,000 * 8 = 8,000,000 bytes.
    FloatList out(kRows);
    std::memcpy(out.data(), source.raw_values(), kRows * sizeof(double));
    benchmark::DoNotOptimize(wrap_f64_output(std::move(out)).get());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// run_kernel_benchmarks calls this once, before the benchmarks run. The first bars() call below
// generates the whole series, so that cost stays out of the timed loops, whichever benchmark is
// selected.
void register_kernels() {
  // Kernels find their inputs by position, so the order inside each list matters. The lists hold
  // shared pointers, and copying one into several registrations shares the same column data.
  const Arrays close = {bars().close};
  const Arrays hl = {bars().high, bars().low};
  const Arrays hlc = {bars().high, bars().low, bars().close};
  const Arrays cv = {bars().close, bars().volume};
  const Arrays hlcv = {bars().high, bars().low, bars().close, bars().volume};
  // Registered directly, because register_kernel would run it at the settings 14 and 200 and a
  // plain copy has no setting.
  benchmark::RegisterBenchmark("CopyColumn", copy_column)->Unit(benchmark::kMillisecond);
  // Kernels without a count setting run the same way for both settings.
  register_kernel("TrueRange", [](const Arrays& in, uint64_t) { return true_range(in, 3); }, hlc);
  // The number after the inputs equals the length of the list: 3 for hlc, 1 for close, 2 for hl
  // and cv, 4 for hlcv. Change both together.
  register_kernel("Natr", [](const Arrays& in, uint64_t w) { return natr(in, 3, w); }, hlc);
  register_kernel(
      "BollingerUpper",
      [](const Arrays& in, uint64_t w) { return bollinger_upper(in, 1, w, 2.0); }, close);
  register_kernel(
      "BollingerLower",
      [](const Arrays& in, uint64_t w) { return bollinger_lower(in, 1, w, 2.0); }, close);
  register_kernel(
      "BollingerWidth",
      [](const Arrays& in, uint64_t w) { return bollinger_width(in, 1, w, 2.0); }, close);
  register_kernel(
      "KeltnerUpper", [](const Arrays& in, uint64_t w) { return keltner_upper(in, 3, w, 1.5); },
      hlc);
  register_kernel(
      "KeltnerLower", [](const Arrays& in, uint64_t w) { return keltner_lower(in, 3, w, 1.5); },
      hlc);
  register_kernel(
      "SuperTrend", [](const Arrays& in, uint64_t w) { return supertrend(in, 3, w, 3.0); }, hlc);
  register_kernel(
      "ParabolicSar",
      [](const Arrays& in, uint64_t) { return parabolic_sar(in, 2, 0.02, 0.2); }, hl);
  register_kernel("Adx", [](const Arrays& in, uint64_t w) { return adx(in, 3, w); }, hlc);
  register_kernel("Dema", [](const Arrays& in, uint64_t w) { return eval_dema(in, 1, w); }, close);
  register_kernel("Tema", [](const Arrays& in, uint64_t w) { return eval_tema(in, 1, w); }, close);
  register_kernel("Wma", [](const Arrays& in, uint64_t w) { return eval_wma(in, 1, w); }, close);
  register_kernel("Hma", [](const Arrays& in, uint64_t w) { return eval_hma(in, 1, w); }, close);
  register_kernel("Kama", [](const Arrays& in, uint64_t w) { return eval_kama(in, 1, w); }, close);
  register_kernel("Roc", [](const Arrays& in, uint64_t w) { return eval_roc(in, 1, w); }, close);
  // MACD: the setting is the slow period, the fast one half of it, the signal 9.
  register_kernel(
      "Macd", [](const Arrays& in, uint64_t w) { return eval_macd(in, 1, w / 2, w); }, close);
  // The integer division gives periods 7 and 14 at the setting 14, and 100 and 200 at the setting
  // 200. The signal period stays 9 in both runs.
  register_kernel(
      "MacdSignal",
      [](const Arrays& in, uint64_t w) { return eval_macd_signal(in, 1, w / 2, w, 9); }, close);
  register_kernel(
      "MacdHist",
      [](const Arrays& in, uint64_t w) { return eval_macd_hist(in, 1, w / 2, w, 9); }, close);
  register_kernel("Obv", [](const Arrays& in, uint64_t) { return eval_obv(in, 2); }, cv);
  register_kernel("Vwap", [](const Arrays& in, uint64_t) { return eval_vwap(in, 4); }, hlcv);
  register_kernel("AdLine", [](const Arrays& in, uint64_t) { return eval_ad_line(in, 4); }, hlcv);
  register_kernel("Mfi", [](const Arrays& in, uint64_t w) { return eval_mfi(in, 4, w); }, hlcv);
}

}  // namespace

// A kernel that returns an error is reported as a skipped benchmark by run_kernel; the exit code
// stays 0.
int main(int argc, char** argv) {
  return velmora_bench::run_kernel_benchmarks(argc, argv, register_kernels);
}
