// One whole backtest of 1 symbol x 10^7 minute bars: an SMA crossover that takes the single-pass
// kernel, and the same with a limit entry and a trailing stop, which take the bar loop. Reports
// each phase and the total in ns per bar, and peak memory against the bytes of the loaded bars;
// a baseline reads the inputs and writes outputs of a run's size once.
#include <arrow/api.h>
#include <arrow/util/byte_size.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kx_core/orchestrator/orchestrator.h"
#include "kx_core/tests/support/bar_fixtures.h"
#include "kx_data/schema.h"
#include "kx_strategy/strategy_compiler.h"

namespace {

using kx_core::testing::MapStore;

// The column buffers, the configured time range and the per-bar figures are all derived from this
// count, so changing it keeps them in step.
constexpr size_t kBars = 10'000'000;
// Nanoseconds in a minute, which must agree with the one-minute bar_interval in base_config(). The
// 10^7 bars span 6 x 10^17 ns, so the last timestamp, about 2.18 x 10^18, still fits an int64_t.
constexpr int64_t kMinute = 60'000'000'000;
constexpr int64_t kStart = 1'577'836'800'000'000'000;  // 2020-01-01

// The kernel keeps this as a high-water mark that never falls during the life of the process. A
// benchmark that runs later therefore also reports the peak left by an earlier one.
double peak_rss_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;  // kilobytes on Linux
}

struct Dataset {
  MapStore store;
  // Arrow counts a buffer once however many columns refer to it, so the buffer shared by close and
  // vwap is not counted twice.
  int64_t bar_bytes = 0;
  double setup_peak_bytes = 0.0;  // the high-water mark once the bars exist
};

// The memory comes back uninitialized, so the caller must write every element. A failed allocation
// aborts the process through ValueOrDie.
template <class T>
std::shared_ptr<arrow::Buffer> values_buffer(size_t count) {
  return std::shared_ptr<arrow::Buffer>(arrow::AllocateBuffer(count * sizeof(T)).ValueOrDie());
}

// T must be the type the buffer was allocated for; nothing here checks it.
template <class T>
T* values_of(const std::shared_ptr<arrow::Buffer>& buffer) {
  return reinterpret_cast<T*>(buffer->mutable_data());
}

// The bars are written straight into their column buffers, so that the process's peak memory
// before the first run is about the size of the bars themselves.
kx_data::BatchPtr generated_bars() {
  // The fixed seed gives the same prices each time the program runs, so timings from different
  // runs can be compared.
  std::mt19937_64 generator(11);
  std::normal_distribution<double> step(0.0, 0.001);
  std::uniform_real_distribution<double> spread(0.0, 0.002);
  // The nine buffers allocated here take 57 bytes per bar, which is 570 MB for 10^7 bars.
  auto timestamps = values_buffer<int64_t>(kBars);
  auto symbols = values_buffer<uint32_t>(kBars);
  auto open = values_buffer<double>(kBars), high = values_buffer<double>(kBars);
  auto low = values_buffer<double>(kBars), close = values_buffer<double>(kBars);
  auto volume = values_buffer<double>(kBars);
  auto trade_count = values_buffer<uint32_t>(kBars);
  auto gap_fill = values_buffer<uint8_t>(kBars);
  double price = 100.0;
  for (size_t i = 0; i < kBars; ++i) {
    // Row i lies exactly i minutes after kStart, so the grid has no holes and is already sorted.
    values_of<int64_t>(timestamps)[i] = kStart + static_cast<int64_t>(i) * kMinute;
    values_of<uint32_t>(symbols)[i] = 1;
    // Saved before the price moves: each bar opens at the close of the bar before it, and the
    // first one at 100.
    const double opening = price;
    // The exponential of a normal step is positive, so the price cannot reach zero or change sign.
    price *= std::exp(step(generator));
    values_of<double>(open)[i] = opening;
    values_of<double>(close)[i] = price;
    // The factor is at least 1 here and at most 1 for the low, so open and close always lie
    // between them. With an open of 100, a close of 100.1 and a spread of 0.001, the high is
    // 100.2001 and the low 99.9.
    values_of<double>(high)[i] = std::max(opening, price) * (1.0 + spread(generator));
    values_of<double>(low)[i] = std::min(opening, price) * (1.0 - spread(generator));
    values_of<double>(volume)[i] = 1000.0;
    values_of<uint32_t>(trade_count)[i] = 1;
    values_of<uint8_t>(gap_fill)[i] = 0;
  }
  const auto schema = kx_data::canonical_bar_schema();
  const auto length = static_cast<int64_t>(kBars);
  // Wraps a buffer as a column without copying it. The nullptr stands where the validity bitmap
  // would be, and together with the null count of 0 it says that no row is null. The type is
  // looked up by name, so the name must exist in the schema and its type must have the width of
  // the buffer's elements.
  auto column = [&](const std::string& name, std::shared_ptr<arrow::Buffer> values) {
    const auto type = schema->GetFieldByName(name)->type();
    return arrow::MakeArray(arrow::ArrayData::Make(type, length, {nullptr, std::move(values)}, 0));
  };
  auto nulls = [&] { return arrow::MakeArrayOfNull(arrow::float64(), length).ValueOrDie(); };
  // The bitmap is zeroed and holds one bit per row, so is_gap is false on every bar.
  auto no_gaps = std::shared_ptr<arrow::Buffer>(arrow::AllocateEmptyBitmap(length).ValueOrDie());
  // Columns are matched to the schema by position, not by name, so this list must keep the
  // schema's order. The vwap column reuses the close buffer and adds no memory.
  return arrow::RecordBatch::Make(
      schema, length,
      {column("timestamp", timestamps), column("symbol_id", symbols), column("open", open),
       column("high", high), column("low", low), column("close", close),
       column("vwap", close), column("volume", volume), nulls(), nulls(),
       column("trade_count", trade_count), nulls(), nulls(), nulls(), column("is_gap", no_gaps),
       column("gap_fill_method", gap_fill)});
}

// Built on the first call and kept until the program ends. The benchmarks ask for it before their
// timed loops, so generating the bars is not part of any timing.
const Dataset& dataset() {
  static const Dataset data = [] {
    Dataset out;
    // The key is the same id as in the symbol_id column and in the universe of base_config(); all
    // three must change together.
    out.store.bars[1] = generated_bars();
    out.bar_bytes = arrow::util::TotalBufferSize(*out.store.bars[1]);
    // Read after the bars exist and before any run can raise the mark, so this step must stay
    // last.
    out.setup_peak_bytes = peak_rss_bytes();
    return out;
  }();
  return data;
}

// The sizing expression reads the two signals back as columns under their names, so renaming a
// signal means changing both places. The target is 1.0 while the 20-bar mean is above the 50-bar
// mean and 0.0 otherwise.
const char* kSmaCrossover = R"({"name": "sma_cross", "signals": {
    "fast": {"RollingMean": [{"Column": "close"}, 20]},
    "slow": {"RollingMean": [{"Column": "close"}, 50]}},
  "position_sizing": {"IfElse": [{"Gt": [{"Column": "fast"}, {"Column": "slow"}]},
                                 {"Literal": {"Float64": 1.0}}, {"Literal": {"Float64": 0.0}}]},
  "parameters": {}, "constraints": [], "metadata": {}})";

kx_strategy::CompiledStrategy sma_crossover() {
  auto definition = kx_strategy::parse_json_strategy_def(kSmaCrossover);
  return kx_strategy::compile_strategy(*definition).value();
}

// Fully invested while the fast mean is above the slow one, 5 bps taker fee, 1 bps slippage.
kx_core::BacktestConfig base_config() {
  // The time range is spliced in from the constants. Its end is one minute after the last bar,
  // which lies at kStart + (kBars - 1) minutes.
  const std::string text =
      R"({"universe":[1],"time_range":{"start":)" + std::to_string(kStart) + R"(,"end":)" +
      std::to_string(kStart + static_cast<int64_t>(kBars) * kMinute) +
      R"(},"bar_interval":{"Minutes":1},"initial_capital":100000.0,"currency":"USD",)"
      R"("execution":{"signal_delay":1,"execution_price":"AtClose","max_position_pct":1.0,)"
      R"("allow_short":false,"allow_fractional":true,"skip_gap_bars":false},)"
      R"("fees":{"maker_fee_bps":2,"taker_fee_bps":5,"borrow_rate_annual_bps":0,"min_fee":0},)"
      R"("slippage":{"FixedBps":{"bps":1}}})";
  return kx_core::parse_json_backtest_config(text).value();
}

// Takes phase times summed over all runs, in microseconds, and turns them into the mean per bar.
// For example, 600,000 us over 3 runs is 600,000 x 1000 / 10^7 / 3 = 20 ns per bar.
void report(benchmark::State& state, const kx_core::PhaseTimings& sum, int64_t runs) {
  const double per_bar = 1000.0 / static_cast<double>(kBars) / static_cast<double>(runs);
  auto counter = [&](uint64_t us) { return benchmark::Counter(static_cast<double>(us) * per_bar); };
  state.counters["load_ns_per_bar"] = counter(sum.data_load_us);
  state.counters["align_ns_per_bar"] = counter(sum.align_us);
  state.counters["signals_ns_per_bar"] = counter(sum.signal_eval_us);
  state.counters["runtime_ns_per_bar"] = counter(sum.runtime_prep_us);
  state.counters["simulation_ns_per_bar"] = counter(sum.simulation_us);
  state.counters["output_ns_per_bar"] = counter(sum.output_build_us);
  state.counters["total_ns_per_bar"] = counter(sum.total_us);
  const double bar_bytes = static_cast<double>(dataset().bar_bytes);
  state.counters["bar_MB"] = bar_bytes / 1e6;
  // The high-water mark includes the bars; the run's own part is what it adds to the mark the
  // bars left (0 when a run stays below it).
  state.counters["peak_rss_MB"] = peak_rss_bytes() / 1e6;
  state.counters["peak_rss_over_bars"] = peak_rss_bytes() / bar_bytes;
  // Subtracting this from peak_rss_MB gives what was added to the peak after the bars were built.
  state.counters["setup_peak_MB"] = dataset().setup_peak_bytes / 1e6;
}

// The body shared by both run benchmarks, which differ only in the configuration they pass.
// Strategy compilation and the evaluator's creation come before the loop and are not timed.
void run_whole(benchmark::State& state, const kx_core::BacktestConfig& config) {
  const Dataset& data = dataset();
  const kx_strategy::CompiledStrategy strategy = sma_crossover();
  const auto evaluator = kx_core::orchestrator::default_signal_evaluator();
  kx_core::PhaseTimings sum;
  int64_t runs = 0;
  uint64_t trades = 0;
  for (auto _ : state) {
    // The output is destroyed at the end of each pass, so the time the library reports includes
    // freeing it, while the counters come from the run's own profile.
    auto output = kx_core::orchestrator::run(*evaluator, strategy, config, data.store);
    if (!output.ok()) {
      state.SkipWithError(output.error().display().c_str());
      // Leaves before report(), so a failed run publishes no averages from a partial sum.
      return;
    }
    const kx_core::PhaseTimings& p = output->profile;
    sum.data_load_us += p.data_load_us;
    sum.align_us += p.align_us;
    sum.signal_eval_us += p.signal_eval_us;
    sum.runtime_prep_us += p.runtime_prep_us;
    sum.simulation_us += p.simulation_us;
    sum.output_build_us += p.output_build_us;
    sum.total_us += p.total_us;
    // Keeps the count of the last run only; each run gets the same inputs.
    trades = output->trade_count();
    ++runs;
  }
  report(state, sum, runs);
  state.counters["trades"] = static_cast<double>(trades);
}

void BM_RunFastPath(benchmark::State& state) { run_whole(state, base_config()); }

void BM_RunBarLoop(benchmark::State& state) {
  kx_core::BacktestConfig config = base_config();
  kx_core::LimitOrderConfig limit_entry;
  // Five basis points are 0.05 on a price of 100.
  limit_entry.offset_bps = 5.0;
  kx_core::TrailingStopConfig trailing_stop;
  trailing_stop.trail_pct = 2.0;
  // These two orders are the only difference from the configuration of BM_RunFastPath.
  config.execution.orders.limit_entry = limit_entry;
  config.execution.orders.trailing_stop = trailing_stop;
  run_whole(state, config);
}

// Reading every input buffer once and writing the run's output columns once (positions 6
// columns, equity curve, 4 histories) is the floor the whole run is compared against.
void BM_ReadInputsWriteOutputs(benchmark::State& state) {
  const Dataset& data = dataset();
  const arrow::RecordBatch& bars = *data.store.bars.at(1);
  const auto& close = static_cast<const arrow::DoubleArray&>(*bars.GetColumnByName("close"));
  // Allocated and zero-filled once before the loop, so the first touch of its pages is not timed.
  std::vector<double> out(kBars);
  int64_t elapsed_ns = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    uint64_t checksum = 0;
    for (const auto& column : bars.columns()) {
      for (const auto& buffer : column->data()->buffers) {
        // A column without nulls has no validity buffer, and its entry is nullptr.
        if (buffer == nullptr) continue;
        const auto* words = reinterpret_cast<const uint64_t*>(buffer->data());
        // Sums whole 8-byte words; a tail shorter than 8 bytes would be left out. The close buffer
        // is read twice because vwap shares it.
        for (int64_t i = 0; i < buffer->size() / 8; ++i) checksum += words[i];
      }
    }
    // Without a use of the sum the compiler could drop the reading loop.
    benchmark::DoNotOptimize(checksum);
    // The 11 copies are 6 + 1 + 4 columns of 80 MB each, so 880 MB are written per pass.
    for (int written = 0; written < 11; ++written) {
      std::memcpy(out.data(), close.raw_values(), kBars * sizeof(double));
      // Makes each copy count as observed; otherwise the compiler could drop those that the next
      // one overwrites.
      benchmark::ClobberMemory();
    }
    elapsed_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  }
  state.counters["ns_per_bar"] =
      static_cast<double>(elapsed_ns) / static_cast<double>(kBars * state.iterations());
}

// The count is fixed because each pass is long. The benchmarks run in the order of registration,
// which matters for the peak memory figures: the bar loop comes last and inherits the mark of the
// fast path.
BENCHMARK(BM_ReadInputsWriteOutputs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RunFastPath)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RunBarLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
