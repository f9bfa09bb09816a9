// Reading a 10 MB array of flat records into typed structs, and writing them back.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kx_common/json/json.h"

namespace {

namespace json = kx_common::json;

// A record that mixes integers, a string, doubles and a bool, so reading and writing it exercises
// several conversions. The initializers give a default-constructed Bar defined values.
struct Bar {
  int64_t timestamp = 0;
  std::string symbol;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
  uint32_t trade_count = 0;
  bool is_gap = false;
};
// The unnamed Tag<Bar> argument only selects this overload. Because Bar is its template argument,
// argument-dependent lookup also searches the namespace that holds Bar. Each key is paired with a
// member pointer, so a new member needs an entry here as well.
inline auto json_record(json::Tag<Bar>) {
  return json::record<Bar>("Bar", json::field("timestamp", &Bar::timestamp),
                           json::field("symbol", &Bar::symbol), json::field("open", &Bar::open),
                           json::field("high", &Bar::high), json::field("low", &Bar::low),
                           json::field("close", &Bar::close), json::field("volume", &Bar::volume),
                           json::field("trade_count", &Bar::trade_count),
                           json::with_default("is_gap", &Bar::is_gap, false));
}

// Adds records until their compact sizes sum to the target. The fixed seed repeats the same
// records on every run of one build.
std::vector<Bar> make_bars(size_t target_bytes) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> move(-0.5, 0.5);
  std::vector<Bar> bars;
  size_t bytes = 0;
  double price = 30000.0;
  // The size is tested before each record, so the last one may overshoot the target, and a target
  // of 0 gives an empty vector.
  for (int64_t i = 0; bytes < target_bytes; ++i) {
    Bar bar;
    // One minute in nanoseconds per record: record 1 is stamped 1700000060000000000.
    bar.timestamp = 1700000000000000000 + i * 60000000000;
    bar.symbol = i % 2 ? "BTCUSDT" : "ETHUSDT";
    // Only the stored value is rounded, 30000.128 to 30000.13; price keeps its full precision.
    // Each open therefore equals the previous record's close.
    bar.open = std::round(price * 100) / 100;
    price += move(random) * 20;
    bar.close = std::round(price * 100) / 100;
    bar.high = std::max(bar.open, bar.close) + 1.25;
    bar.low = std::min(bar.open, bar.close) - 0.75;
    // The draw is at most 0.5 in size, so volumes run from 0 to 500 with three decimals: 0.1234567
    // becomes 123457 / 1e3 = 123.457.
    bar.volume = std::round(std::abs(move(random)) * 1e6) / 1e3;
    bar.trade_count = static_cast<uint32_t>(random() % 5000);
    bar.is_gap = i % 97 == 0;
    // The extra byte stands for the comma between records. The size must be taken before the move
    // below empties bar.
    bytes += json::to_compact(bar).size() + 1;
    bars.push_back(std::move(bar));
  }
  return bars;
}

const std::vector<Bar>& bars() {
  static const std::vector<Bar> value = make_bars(10 << 20);
  return value;
}

// Built from bars() on first use and then shared, so the three reading benchmarks get identical
// input.
const std::string& text() {
  static const std::string value = json::to_compact(bars());
  return value;
}

void BM_ReadFlatRecords(benchmark::State& state) {
  const std::string& input = text();
  std::vector<Bar> out;
  for (auto _ : state) {
    json::Error error;
    if (!json::parse_into(input, out, error)) state.SkipWithError(error.text().c_str());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
  state.counters["records"] = static_cast<double>(out.size());
}
BENCHMARK(BM_ReadFlatRecords)->Unit(benchmark::kMillisecond);

void BM_ReadGenericValue(benchmark::State& state) {
  const std::string& input = text();
  for (auto _ : state) {
    auto value = json::parse_json_value(input);
    benchmark::DoNotOptimize(value.ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ReadGenericValue)->Unit(benchmark::kMillisecond);

void BM_SkipValue(benchmark::State& state) {
  const std::string& input = text();
  for (auto _ : state) {
    // A new Reader per iteration starts again at the first byte of the text.
    json::Reader reader(input);
    benchmark::DoNotOptimize(reader.skip_value());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_SkipValue)->Unit(benchmark::kMillisecond);

void BM_WriteCompact(benchmark::State& state) {
  const std::vector<Bar>& input = bars();
  std::string out;
  for (auto _ : state) {
    // clear() normally keeps the capacity, so later iterations measure formatting more than
    // allocation.
    out.clear();
    json::append_compact(out, input);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

void BM_WritePretty(benchmark::State& state) {
  const std::vector<Bar>& input = bars();
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::append_pretty(out, input);
    benchmark::DoNotOptimize(out.data());
  }
  // The rate counts bytes written, here of the indented form. Compare times, not byte rates, with
  // the compact writer, since the same records give a different length.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WritePretty)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
