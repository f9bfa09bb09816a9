// The simulation kernels over 1 symbol x 10^7 rows and 100 symbols x 10^5 rows: the fast path,
// and the bar loop with a limit entry and a trailing stop. The counter ns_per_symbol_row is the
// time of one run divided by symbols x rows.
#include <arrow/api.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "kx_core/config/backtest_config.h"
#include "kx_core/pipeline/bar_columns.h"
#include "kx_core/pipeline/runtime_inputs.h"
#include "kx_core/pipeline/simulation.h"

namespace {

using kx_core::BacktestConfig;
using kx_core::RuntimeInputs;

// Copies the values into an Arrow array that owns its buffer, so the caller's vector may be freed
// afterwards. The array has no null slots. ValueOrDie aborts the process if Finish fails.
std::shared_ptr<arrow::Array> doubles(const std::vector<double>& values) {
  arrow::DoubleBuilder builder;
  (void)builder.AppendValues(values);
  return builder.Finish().ValueOrDie();
}

// One symbol's minute bars (a random walk) with a sizing value that holds a long, flat or short
// stance for about 200 rows at a time. Only the columns the kernels read are built; the close
// stands in for open, vwap, bid, ask and spread.
void add_symbol(RuntimeInputs& inputs, size_t rows, uint32_t seed) {
  // One generator feeds every draw below, so a seed fixes the whole series. Adding, dropping or
  // reordering a draw changes all the values after it.
  std::mt19937_64 random(seed);
  std::normal_distribution<double> step(0.0, 0.001);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<int64_t> timestamps(rows);
  std::vector<double> close(rows), high(rows), low(rows), volume(rows), sizing(rows);
  double price = 100.0;
  double stance = 0.0;
  for (size_t row = 0; row < rows; ++row) {
    // Multiplying by an exponential keeps the price above zero whatever the sign of the step.
    price *= std::exp(step(random));
    // Bars are 60 s apart in nanoseconds, counted from 0: row 2 is at 120'000'000'000. At 10^7
    // rows the last stamp is about 6 x 10^17, which still fits in int64.
    timestamps[row] = static_cast<int64_t>(row) * 60'000'000'000;
    close[row] = price;
    // The factors stay within 0.2% of the close, on opposite sides, so low <= close <= high holds
    // on each row.
    high[row] = price * (1.0 + 0.002 * unit(random));
    low[row] = price * (1.0 - 0.002 * unit(random));
    volume[row] = 100.0 + 900.0 * unit(random);
    // A row has a 1 in 200 chance of a new stance. Half of those draws go flat, and the others
    // pick a value from -0.5 up to 0.5, negative meaning short. The later draws happen only when
    // the first test passes.
    if (unit(random) < 1.0 / 200.0) stance = unit(random) < 0.5 ? 0.0 : (unit(random) - 0.5);
    sizing[row] = stance;
  }
  arrow::TimestampBuilder stamps(arrow::timestamp(arrow::TimeUnit::NANO, "UTC"),
                                 arrow::default_memory_pool());
  (void)stamps.AppendValues(timestamps);
  // Empty values are non-null and false, so no row counts as a gap.
  arrow::BooleanBuilder gaps;
  (void)gaps.AppendEmptyValues(static_cast<int64_t>(rows));
  const auto close_array = doubles(close);
  auto schema = arrow::schema({
      arrow::field("timestamp", arrow::timestamp(arrow::TimeUnit::NANO, "UTC")),
      arrow::field("open", arrow::float64()),
      arrow::field("high", arrow::float64()),
      arrow::field("low", arrow::float64()),
      arrow::field("close", arrow::float64()),
      arrow::field("vwap", arrow::float64()),
      arrow::field("volume", arrow::float64()),
      arrow::field("bid", arrow::float64()),
      arrow::field("ask", arrow::float64()),
      arrow::field("spread", arrow::float64()),
      arrow::field("is_gap", arrow::boolean()),
  });
  // The arrays must follow the schema's field order, because Make pairs them by position and does
  // not check them. Six fields share the one close array, which saves memory at 10^7 rows.
  auto batch = arrow::RecordBatch::Make(
      schema, static_cast<int64_t>(rows),
      {stamps.Finish().ValueOrDie(), close_array, doubles(high), doubles(low), close_array,
       close_array, doubles(volume), close_array, close_array, close_array,
       gaps.Finish().ValueOrDie()});
  kx_core::BarColumns columns = kx_core::BarColumns::from_batch(batch).value();
  auto sizing_array = std::static_pointer_cast<arrow::DoubleArray>(doubles(sizing));
  // This is a bare pointer into the close array and owns nothing, so the array must outlive its
  // use.
  inputs.closes.push_back(columns.close->raw_values());
  inputs.sizing.push_back(kx_core::F64View::of(*sizing_array));
  // The view pushed above does not keep this local array alive by itself; this reference does once
  // the function returns.
  inputs.keep_alive.push_back(sizing_array);
  inputs.bar_columns.push_back(columns);
  // The move leaves columns unusable, so it has to come after the copy into bar_columns and after
  // the read of columns.close.
  inputs.exec_columns.push_back(std::move(columns));
  // No funding data, but the slot is still filled: each of these lists gains one entry per symbol,
  // so index i means the same symbol in all of them.
  inputs.funding_columns.push_back(nullptr);
  inputs.own_rows.push_back(kx_core::OwnRowsView{});
}

struct Market {
  RuntimeInputs inputs;
  std::vector<kx_core::SymbolId> symbols;
  size_t rows = 0;
};

// Ids start at 1 and seeds at 11, so symbol 100 is built from seed 110 and no two symbols share a
// random walk. The fee entry is pushed here, once per symbol, to stay in step with the lists
// add_symbol fills.
Market make_market(size_t symbol_count, size_t rows, const BacktestConfig& config) {
  Market market;
  market.rows = rows;
  for (size_t i = 0; i < symbol_count; ++i) {
    market.symbols.push_back(static_cast<kx_core::SymbolId>(i + 1));
    add_symbol(market.inputs, rows, static_cast<uint32_t>(i + 11));
    market.inputs.symbol_fees.push_back(config.fees.default_fees);
  }
  // Must agree with the 60 s spacing of the timestamps in add_symbol.
  market.inputs.bar_seconds = 60.0;
  return market;
}

BacktestConfig fast_config(size_t symbol_count) {
  BacktestConfig config;
  config.initial_capital = 1'000'000.0;
  // An equal share for each symbol: 1.0 for one symbol, 0.01 for 100. The count must not be zero.
  config.execution.max_position_pct = 1.0 / static_cast<double>(symbol_count);
  // The generated sizing goes negative, so shorts have to be allowed.
  config.execution.allow_short = true;
  config.execution.allow_fractional = true;
  config.slippage = kx_core::SlippageConfig(kx_core::FixedBps{2.0});
  config.fees.default_fees.taker_fee_bps = 5.0;
  config.fees.default_fees.maker_fee_bps = 2.0;
  return config;
}

BacktestConfig loop_config(size_t symbol_count) {
  // Starts from the fast path's settings, so the two benchmarks differ only in the order settings
  // below.
  BacktestConfig config = fast_config(symbol_count);
  config.execution.orders.limit_entry =
      kx_core::LimitOrderConfig{5.0, kx_core::TimeInForce::gtc()};
  config.execution.orders.trailing_stop = kx_core::TrailingStopConfig{2.0, true};
  return config;
}

// Runs `simulate` (market -> Result<SimulationResult>) over the benchmark's symbols x rows.
template <typename Simulate>
void run_simulation(benchmark::State& state, const BacktestConfig& config, Simulate simulate) {
  // Built before the timed loop, so generating the data is not measured. It is const, and every
  // iteration gets the same inputs.
  const Market market = make_market(static_cast<size_t>(state.range(0)),
                                    static_cast<size_t>(state.range(1)), config);
  size_t fills = 0;
  for (auto _ : state) {
    auto result = simulate(market);
    if (!result.ok()) {
      state.SkipWithError(result.error().display().c_str());
      // Leaves before the failed result is read and before any counter is set.
      return;
    }
    fills = result->fills.size();
    benchmark::DoNotOptimize(result);
  }
  const double symbol_rows = static_cast<double>(market.symbols.size() * market.rows);
  // The library multiplies the value by the iterations, divides by the elapsed time, then inverts.
  // For 10^7 symbol-rows the value is 0.01; a run of 0.05 s gives 0.05 / 0.01 = 5, which reads as
  // 5 ns per row.
  state.counters["ns_per_symbol_row"] =
      benchmark::Counter(symbol_rows * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                 benchmark::Counter::kInvert);
  state.counters["fills"] = static_cast<double>(fills);
}

void BM_FastPath(benchmark::State& state) {
  const BacktestConfig config = fast_config(static_cast<size_t>(state.range(0)));
  run_simulation(state, config, [&](const Market& market) {
    // Wrapped in a Result so that run_simulation can call ok() and error() on it, as it does for
    // the bar loop.
    return kx_common::Result<kx_core::SimulationResult>(
        kx_core::simulate_fast_path(config, market.inputs, market.symbols, market.rows));
  });
}

void BM_BarLoopLimitTrailing(benchmark::State& state) {
  const BacktestConfig config = loop_config(static_cast<size_t>(state.range(0)));
  run_simulation(state, config, [&](const Market& market) {
    // A fresh object per run, so warnings do not pile up across iterations.
    kx_core::Warnings warnings;
    return kx_core::run_bar_loop(config, market.inputs, market.symbols, market.rows, warnings);
  });
}

// Both argument pairs come to 10^7 symbol-rows, so their run times can be compared directly.
BENCHMARK(BM_FastPath)
    ->Args({1, 10'000'000})
    ->Args({100, 100'000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarLoopLimitTrailing)
    ->Args({1, 10'000'000})
    ->Args({100, 100'000})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
