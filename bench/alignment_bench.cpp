// Master-grid alignment of 100 symbols x 100,000 one-minute bars with 5% gaps, on one core and
// on the process pool, and resampling of 10^7 rows to 5-minute and 1-hour buckets. Counters give
// nanoseconds per output value (one column of one output row of one symbol).
#include <arrow/api.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "kx_common/pool.h"
#include "kx_core/alignment/align.h"
#include "kx_core/alignment/resample.h"
#include "kx_data/schema.h"

namespace {

using kx_core::BatchPtr;
using kx_core::SymbolBatches;

// Generates synthetic bars with fixed seeds and times kx_core's alignment and resampling over
// them. gapped_symbols and long_series keep their data in function-local statics, so the first
// caller builds it and later ones get the same object; each benchmark calls its source before its
// timed loop. align_once is the body of both alignment benchmarks, which differ in whether it runs
// inside a one-worker pool. The timed code passes its count of output values to report_values,
// which turns it into nanoseconds per value.
constexpr int64_t kMinuteNs = 60'000'000'000;
constexpr int kSymbols = 100;
constexpr int64_t kRowsPerSymbol = 100'000;
constexpr int64_t kResampleRows = 10'000'000;

std::shared_ptr<arrow::Array> f64_column(const std::vector<double>& values) {
  arrow::DoubleBuilder builder;
  (void)builder.AppendValues(values);
  return builder.Finish().ValueOrDie();
}

std::shared_ptr<arrow::Array> nullable_f64_column(const std::vector<double>& values) {
  arrow::DoubleBuilder builder;
  std::vector<bool> valid(values.size());
  // Rows 0, 10, 20 and so on are null, so a column of 100,000 rows carries 10,000 nulls.
  for (size_t i = 0; i < values.size(); ++i) valid[i] = i % 10 != 0;
  (void)builder.AppendValues(values, valid);
  return builder.Finish().ValueOrDie();
}

// Bars in the canonical 16-column schema at the given minutes: a random walk of closes.
BatchPtr bars_at(const std::vector<int64_t>& timestamps, uint32_t symbol, std::mt19937_64& random) {
  const size_t rows = timestamps.size();
  std::normal_distribution<double> step(0.0, 0.001);
  std::vector<double> close(rows), high(rows), low(rows), volume(rows);
  double price = 100.0;
  for (size_t i = 0; i < rows; ++i) {
    // Steps multiply the price instead of adding to it: from 100, a draw of 0.001 gives a close of
    // 100.1, a high of 100.2001 and a low of 99.9999.
    price *= 1.0 + step(random);
    close[i] = price;
    high[i] = price * 1.001;
    low[i] = price * 0.999;
    volume[i] = 1000.0 + static_cast<double>(i % 97);
  }
  arrow::TimestampBuilder stamps(arrow::timestamp(arrow::TimeUnit::NANO, "UTC"),
                                 arrow::default_memory_pool());
  (void)stamps.AppendValues(timestamps);
  arrow::UInt32Builder ids;
  (void)ids.AppendValues(std::vector<uint32_t>(rows, symbol));
  arrow::UInt32Builder trades;
  (void)trades.AppendValues(std::vector<uint32_t>(rows, 12));
  arrow::BooleanBuilder gaps;
  (void)gaps.AppendValues(std::vector<bool>(rows, false));
  arrow::UInt8Builder fill;
  (void)fill.AppendValues(std::vector<uint8_t>(rows, 0));
  // Finished once and put in three of the columns below, which then share one array instead of
  // holding copies.
  const auto closes = f64_column(close);
  std::vector<std::shared_ptr<arrow::Array>> columns = {
      stamps.Finish().ValueOrDie(), ids.Finish().ValueOrDie(), closes, f64_column(high),
      f64_column(low), closes, closes, f64_column(volume), nullable_f64_column(volume),
      nullable_f64_column(volume), trades.Finish().ValueOrDie(), nullable_f64_column(low),
      nullable_f64_column(high), nullable_f64_column(volume), gaps.Finish().ValueOrDie(),
      fill.Finish().ValueOrDie()};
  // RecordBatch::Make does not compare the arrays with the schema, so the order and types in the
  // list above must be kept in step with canonical_bar_schema by hand.
  return arrow::RecordBatch::Make(kx_data::canonical_bar_schema(), static_cast<int64_t>(rows),
                                  columns);
}

// Every symbol misses a random 5% of the minutes, so the grids differ and the merge path runs.
const SymbolBatches& gapped_symbols() {
  static const SymbolBatches batches = [] {
    // One engine serves all symbols in turn, so each gets its own gaps and prices, while the
    // constant seed repeats the same data on the next run.
    std::mt19937_64 random(11);
    std::bernoulli_distribution kept(0.95);
    SymbolBatches out;
    for (int s = 0; s < kSymbols; ++s) {
      std::vector<int64_t> timestamps;
      timestamps.reserve(kRowsPerSymbol);
      // The loop counts kept bars, not minutes: every symbol ends with exactly 100,000 rows,
      // spread over about 100,000 / 0.95 = 105,263 minutes, and the last minute differs between
      // symbols.
      for (int64_t minute = 0; static_cast<int64_t>(timestamps.size()) < kRowsPerSymbol;
           ++minute) {
        if (kept(random)) timestamps.push_back(minute * kMinuteNs);
      }
      out.emplace(static_cast<uint32_t>(s + 1), bars_at(timestamps, s + 1, random));
    }
    return out;
  }();
  return batches;
}

const BatchPtr& long_series() {
  static const BatchPtr batch = [] {
    std::mt19937_64 random(5);
    std::vector<int64_t> timestamps(kResampleRows);
    // No gaps here: row i lies at minute i. The last stamp, 9,999,999 x 60e9, is about 6e17 and
    // fits in int64_t.
    for (int64_t i = 0; i < kResampleRows; ++i) timestamps[i] = i * kMinuteNs;
    return bars_at(timestamps, 1, random);
  }();
  return batch;
}

// The rate multiplies by the iterations and divides by the elapsed time, and kInvert flips it.
// With 1,000,000 values in 2 ms the counter is 0.001, the rate 0.001 / 0.002 = 0.5, and its
// inverse 2 ns per value.
void report_values(benchmark::State& state, int64_t values_per_iteration) {
  state.counters["ns_per_value"] = benchmark::Counter(
      static_cast<double>(values_per_iteration) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void align_once(benchmark::State& state, int64_t& values) {
  auto aligned = kx_core::alignment::align_symbols(gapped_symbols());
  if (!aligned.ok()) {
    state.SkipWithError(aligned.error().display().c_str());
    return;
  }
  // Grid rows times symbols times columns, so 105,000 grid rows with 16 columns give 168,000,000
  // values. The column count comes from the first batch and stands for all of them.
  values = static_cast<int64_t>(aligned->timestamps.size()) * kSymbols *
           aligned->bars.begin()->second->num_columns();
  benchmark::DoNotOptimize(aligned->bars);
}

void BM_AlignSymbols_ProcessPool(benchmark::State& state) {
  // Builds the input ahead of the timed loop; otherwise the first iteration would also pay for
  // generating 10,000,000 bars.
  gapped_symbols();
  int64_t values = 0;
  for (auto _ : state) align_once(state, values);
  report_values(state, values);
  state.counters["threads"] = static_cast<double>(kx_common::available_parallelism());
}

void BM_AlignSymbols_OneCore(benchmark::State& state) {
  gapped_symbols();
  // Made once outside the loop, so starting the pool is not part of the measured time.
  kx_common::WorkerPool pool(1);
  int64_t values = 0;
  for (auto _ : state) pool.run([&] { align_once(state, values); });
  report_values(state, values);
}

void BM_Resample(benchmark::State& state) {
  const BatchPtr& batch = long_series();
  // The cast relies on bars_at placing the timestamps in column 0. The span below only views that
  // array's buffer, which stays alive because the batch is static.
  const auto& stamps = static_cast<const arrow::TimestampArray&>(*batch->column(0));
  const std::span<const int64_t> timestamps(stamps.raw_values(), kResampleRows);
  // The argument is in minutes: 5 becomes 300,000,000,000 ns.
  const int64_t interval = state.range(0) * kMinuteNs;
  int64_t values = 0;
  for (auto _ : state) {
    // Finding the bucket ranges and aggregating the columns over them are both timed, since the
    // second step needs the result of the first.
    const auto buckets = kx_core::alignment::resample_bucket_ranges(timestamps, interval);
    auto resampled = kx_core::alignment::resample_bars(batch, buckets);
    if (!resampled.ok()) {
      state.SkipWithError(resampled.error().display().c_str());
      break;
    }
    values = (*resampled)->num_rows() * (*resampled)->num_columns();
    benchmark::DoNotOptimize(resampled);
  }
  report_values(state, values);
}

// Wall time is used because the default CPU time covers the benchmark's own thread and would leave
// out work done on pool threads.
BENCHMARK(BM_AlignSymbols_OneCore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AlignSymbols_ProcessPool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resample)->Arg(5)->Arg(60)->ArgName("minutes")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
