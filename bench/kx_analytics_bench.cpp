// Metrics over long equity curves and trade statistics over many fills.
#include <arrow/api.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kx_analytics/fills_batch.h"
#include "kx_analytics/performance_metrics.h"
#include "kx_analytics/returns.h"
#include "kx_analytics/trade_stats.h"

namespace {

constexpr size_t kEquityPoints = 10'000'000;
constexpr size_t kFills = 1'000'000;
constexpr uint32_t kSymbols = 100;

// Two parallel vectors: entry i of each describes the same bar, so they must keep equal lengths.
struct Curve {
  std::vector<double> equity;
  std::vector<int64_t> timestamps;
};

constexpr int64_t kFirstTimestamp = 1'600'000'000'000'000'000;
// Midnight UTC of the first timestamp's day.
constexpr int64_t kDayStart =
    kFirstTimestamp / kx_analytics::kNanosPerDay * kx_analytics::kNanosPerDay;

// The seed is fixed, so curves made with different steps carry identical equity values and differ
// only in their timestamps.
Curve make_curve(int64_t step_nanos, int64_t first_timestamp = kFirstTimestamp) {
  std::mt19937_64 generator(42);
  std::normal_distribution<double> step(0.00001, 0.001);
  Curve curve;
  curve.equity.resize(kEquityPoints);
  curve.timestamps.resize(kEquityPoints);
  double value = 100'000.0;
  for (size_t i = 0; i < kEquityPoints; ++i) {
    // Returns compound on the running value. With a deviation of 0.001 the factor stays close to
    // 1, so equity stays positive.
    value *= 1.0 + step(generator);
    curve.equity[i] = value;
    // The index is cast before the multiplication to keep the arithmetic signed. For minute bars
    // the last offset is about 6.0e17, which added to 1.6e18 still fits int64_t.
    curve.timestamps[i] = first_timestamp + static_cast<int64_t>(i) * step_nanos;
  }
  return curve;
}

// bar_seconds must agree with the spacing of the curve: 60.0 goes with steps of 60'000'000'000 ns
// and 0.008 with steps of 8'000'000 ns.
void run_metrics(benchmark::State& state, const Curve& curve, double bar_seconds) {
  for (auto _ : state) {
    auto metrics = kx_analytics::compute_performance_metrics_with_rf(curve.equity, curve.timestamps,
                                                                     bar_seconds, 365.25, 0.025);
    benchmark::DoNotOptimize(metrics);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kEquityPoints));
}

// Minute bars over nineteen years: daily period returns.
void BM_MetricsMinuteBars(benchmark::State& state) {
  // The library may call a benchmark function several times while it settles the iteration count.
  // The static builds the ten million points once, before the timed loop.
  static const Curve curve = make_curve(60'000'000'000);
  run_metrics(state, curve, 60.0);
}
BENCHMARK(BM_MetricsMinuteBars)->Unit(benchmark::kMillisecond);

// Every bar inside one day: ten million per-bar returns and the tail-ratio selection. The 8 ms
// bars start at midnight and end 80,000 s later, before the next UTC day.
void BM_MetricsOneDay(benchmark::State& state) {
  // kFirstTimestamp lies 44,800 s after midnight. Starting there, the 80,000 s of bars would reach
  // 124,800 s and cross into the next day, hence kDayStart.
  static const Curve curve = make_curve(8'000'000, kDayStart);
  // Fails the build if a larger kEquityPoints or a longer step would push the bars past one day:
  // 8e13 ns now, against 8.64e13 ns in a day.
  static_assert(8'000'000 * static_cast<int64_t>(kEquityPoints) < kx_analytics::kNanosPerDay);
  run_metrics(state, curve, 0.008);
}
BENCHMARK(BM_MetricsOneDay)->Unit(benchmark::kMillisecond);

// Three parallel vectors, with the exit reason and the price extremes at index i belonging to fill
// i.
struct Trades {
  std::vector<kx_analytics::Fill> fills;
  std::vector<uint8_t> exit_reasons;
  std::vector<kx_analytics::PriceExtremes> extremes;
};

const Trades& trades() {
  static const Trades made = [] {
    std::mt19937_64 generator(7);
    // Both bounds of uniform_int_distribution are inclusive, so kSymbols - 1 gives the ids 0 to
    // 99.
    std::uniform_int_distribution<uint32_t> symbol(0, kSymbols - 1);
    // Drawn as int and narrowed afterwards, because the standard does not allow uint8_t as the
    // type of this distribution.
    std::uniform_int_distribution<int> side(1, 2);
    std::uniform_int_distribution<int> reason(0, 5);
    std::uniform_real_distribution<double> quantity(1.0, 10.0);
    std::uniform_real_distribution<double> price(90.0, 110.0);
    Trades trades;
    for (size_t i = 0; i < kFills; ++i) {
      // Drawn once and kept, since the fill price, the fee and the extremes all derive from it. At
      // 100 the fee is 0.1 and the extremes are 102 and 97.
      const double fill_price = price(generator);
      // Fills are one second apart in increasing time order. Braces evaluate their elements left
      // to right, so the order of the random draws, and with it the data, is fixed.
      trades.fills.push_back({static_cast<int64_t>(i) * 1'000'000'000, symbol(generator),
                              static_cast<uint8_t>(side(generator)), quantity(generator),
                              fill_price, 0.001 * fill_price});
      trades.exit_reasons.push_back(static_cast<uint8_t>(reason(generator)));
      trades.extremes.push_back({fill_price * 1.02, fill_price * 0.97});
    }
    return trades;
  }();
  return made;
}

void BM_TradeStats(benchmark::State& state) {
  const Trades& data = trades();
  for (auto _ : state) {
    auto stats = kx_analytics::compute_trade_stats(
        data.fills, data.exit_reasons, std::span<const kx_analytics::PriceExtremes>(data.extremes));
    benchmark::DoNotOptimize(stats);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kFills));
}
BENCHMARK(BM_TradeStats)->Unit(benchmark::kMillisecond);

// Takes the base class so that one helper serves every builder type. ValueOrDie ends the process
// if the array cannot be finished.
std::shared_ptr<arrow::Array> finish(arrow::ArrayBuilder& builder) {
  return builder.Finish().ValueOrDie();
}

void BM_TradePnlsFromFillsBatch(benchmark::State& state) {
  const Trades& data = trades();
  arrow::UInt32Builder symbols;
  // A timestamp type needs its unit and zone, so it is given here; the schema below reuses
  // times.type() to keep field and column in agreement.
  arrow::TimestampBuilder times(arrow::timestamp(arrow::TimeUnit::NANO, "UTC"),
                                arrow::default_memory_pool());
  arrow::UInt8Builder sides;
  arrow::DoubleBuilder quantities, prices, fees;
  for (const auto& fill : data.fills) {
    (void)symbols.Append(fill.symbol_id);
    (void)times.Append(fill.execution_timestamp);
    (void)sides.Append(fill.side);
    (void)quantities.Append(fill.quantity);
    (void)prices.Append(fill.fill_price);
    (void)fees.Append(fill.fees);
  }
  auto schema = arrow::schema(
      {arrow::field("symbol_id", arrow::uint32()),
       arrow::field("execution_timestamp", times.type()), arrow::field("side", arrow::uint8()),
       arrow::field("quantity", arrow::float64()), arrow::field("fill_price", arrow::float64()),
       arrow::field("fees", arrow::float64())});
  // RecordBatch::Make does not check the columns against the schema, so the arrays must follow the
  // field order above. The batch is built once, ahead of the loop, and only the P&L computation is
  // timed.
  auto batch = arrow::RecordBatch::Make(schema, static_cast<int64_t>(kFills),
                                        {finish(symbols), finish(times), finish(sides),
                                         finish(quantities), finish(prices), finish(fees)});
  for (auto _ : state) {
    auto pnls = kx_analytics::trade_pnls_from_fills_batch(*batch);
    benchmark::DoNotOptimize(pnls);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kFills));
}
BENCHMARK(BM_TradePnlsFromFillsBatch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
