/*
 * Runs load_and_align against an in-memory MapStore and checks the grid it builds, then cuts and
 * reads that grid with slice_aligned_bars and column_values_by_symbol. Bars enter the store
 * through bars_at, whose closes encode symbol and row, so an expected value shows which source bar
 * was carried to which grid row. The store records its preload and load calls, and these records
 * show which path a configuration took and whether a refusal came before any data was read. Log
 * captures must be alive before the load they observe.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "kx_core/orchestrator/load_tasks.h"
#include "kx_core/orchestrator/orchestrator.h"
#include "kx_core/tests/support/bar_fixtures.h"
#include "kx_core/tests/support/column_fixtures.h"
#include "kx_core/tests/support/log_capture.h"

namespace kx_core::orchestrator {
namespace {

using testing::BarSpec;
using testing::kNaN;
using testing::make_bars;
using testing::MapStore;

// One hour in nanoseconds, the form in which the store records the interval that config_for sets
// with BarInterval::hours(1).
constexpr int64_t kHourNs = 3'600'000'000'000;

// Gives each bar the close 100 * id + row, so symbol 5 with two bars has closes 500 and 501. A
// close found in an aligned column can thus be traced back to its symbol and source row.
BatchPtr bars_at(std::vector<int64_t> timestamps, uint32_t id) {
  BarSpec spec;
  spec.timestamp = std::move(timestamps);
  // The count comes from spec.timestamp because the parameter has been moved from by now. An empty
  // timestamp list yields an empty close list, which the empty-bars cases rely on.
  for (size_t i = 0; i < spec.timestamp.size(); ++i) {
    spec.close.push_back(100.0 * id + static_cast<double>(i));
  }
  spec.symbol_id = id;
  return make_bars(spec);
}

// The range 0 to 1000 covers all timestamps used in these fixtures, so missing rows in a result
// come from the bars themselves and not from the range.
BacktestConfig config_for(std::vector<uint32_t> universe) {
  BacktestConfig config;
  config.universe = std::move(universe);
  config.time_range = {0, 1000};
  config.bar_interval = BarInterval::hours(1);
  return config;
}

// Symbols 2, 5 and 9 with different first bars, a gap and a trailing hole.
MapStore three_symbol_store() {
  MapStore store;
  store.bars[2] = bars_at({10, 20, 30, 40}, 2);
  store.bars[5] = bars_at({20, 40}, 5);
  store.bars[9] = bars_at({10, 30}, 9);
  return store;
}

// The event's elapsed_ms field, checked against the rest of the text.
uint64_t elapsed_ms_of(const std::string& text, const std::string& before,
                       const std::string& after) {
  std::smatch match;
  // The fixed text before the field is escaped so that '/', '.' and '+' match literally: "phase
  // 1/6" becomes "phase 1\/6". The text in after goes into the pattern unescaped, so it must hold
  // no regex operators. regex_match needs the whole event to fit, so an extra or missing field
  // fails as well.
  const std::regex pattern(std::regex_replace(before, std::regex(R"([/.+])"), R"(\$&)") +
                           " elapsed_ms=([0-9]+)" + after);
  EXPECT_TRUE(std::regex_match(text, match, pattern)) << text;
  // A failed match leaves no groups, and the largest uint64_t is returned in place of a time, so a
  // comparison with a real duration fails too instead of reading a missing group.
  return match.size() > 1 ? std::stoull(match[1].str()) : ~uint64_t{0};
}

TEST(LoadAndAlign, RefusesABadUniverseBeforeTouchingTheStore) {
  struct Case {
    std::vector<uint32_t> universe;
    std::string display;
  };
  // Symbols 7 and 3 are not in the store either, so the duplicate message also shows that the
  // universe check comes ahead of any lookup.
  const std::vector<Case> cases = {
      {{}, "strategy error: backtest universe is empty"},
      {{7, 3, 7}, "strategy error: duplicate symbol in universe: SymbolId(7)"},
  };
  for (const Case& c : cases) {
    MapStore store = three_symbol_store();
    auto data = load_and_align(config_for(c.universe), store);
    ASSERT_FALSE(data.ok());
    EXPECT_EQ(data.error().display(), c.display);
    EXPECT_TRUE(store.load_calls.empty());
    EXPECT_TRUE(store.preload_intervals.empty());
  }
}

TEST(LoadAndAlign, LoadsEverySymbolAndLaysThemOnOneGrid) {
  MapStore store = three_symbol_store();
  testing::LogCapture capture(kx_common::log::Level::Info);
  // The universe is given out of order on purpose: the result lists symbols ascending, as 2, 5, 9.
  auto data = load_and_align(config_for({9, 2, 5}), store);
  ASSERT_TRUE(data.ok()) << data.error().display();
  EXPECT_EQ(data->symbols, (std::vector<SymbolId>{2, 5, 9}));
  EXPECT_EQ(data->aligned.timestamps, (std::vector<int64_t>{10, 20, 30, 40}));
  // Symbol 5 has bars at 20 and 40 on the grid 10, 20, 30, 40. Nothing precedes row 0, so it is
  // NaN; row 2 repeats 500 from time 20; row 3 takes the new bar, 501.
  EXPECT_F64_COLUMN(data->aligned.bars.at(5)->GetColumnByName("close"),
                    {kNaN, 500.0, 500.0, 501.0});
  EXPECT_F64_COLUMN(data->aligned.bars.at(9)->GetColumnByName("close"),
                    {900.0, 900.0, 901.0, 901.0});
  // Row 3 is time 40, where symbol 9 has no bar and shows 901 carried from time 30. is_own_row
  // tells such a carried row from a real one, which the close alone cannot.
  EXPECT_FALSE(is_own_row(data->aligned, 9, 3));
  EXPECT_EQ(data->data_version, "v-test");
  EXPECT_FALSE(data->exec_bars.has_value());
  EXPECT_EQ(store.preload_intervals, std::vector<int64_t>{kHourNs});
  ASSERT_EQ(store.load_calls.size(), 3u);
  for (const auto& [symbol, interval] : store.load_calls) EXPECT_EQ(interval, kHourNs);

  const auto events = capture.texts("kx_core::orchestrator");
  ASSERT_EQ(events.size(), 2u);
  // The event reports whole milliseconds while the result keeps microseconds, so the two agree
  // after integer division: 1999 us is logged as 1.
  EXPECT_EQ(elapsed_ms_of(events[0], "phase 1/6: signal bars loaded", " symbols=3"),
            data->data_load_us / 1000);
  EXPECT_EQ(elapsed_ms_of(events[1], "phase 2/6: timestamps aligned",
                          " rows=4 has_exec_bars=false"),
            data->align_us / 1000);
}

TEST(LoadAndAlign, PreciseRunsAskForTheFinestBarsAndAGivenVersionIsKept) {
  MapStore store = three_symbol_store();
  store.active_version_id.reset();
  BacktestConfig config = config_for({2});
  // Precise mode overrides the one-hour interval of the configuration: both the preload and the
  // load are asked for interval 1. The active version was removed from the store above, so success
  // here depends on the pinned one.
  config.precise = true;
  config.data_version = "pinned";
  auto data = load_and_align(config, store);
  ASSERT_TRUE(data.ok()) << data.error().display();
  EXPECT_EQ(data->data_version, "pinned");
  EXPECT_EQ(data->aligned.timestamps, (std::vector<int64_t>{10, 20, 30, 40}));
  EXPECT_EQ(store.preload_intervals, std::vector<int64_t>{1});
  EXPECT_EQ(store.load_calls, (std::vector<std::pair<SymbolId, int64_t>>{{2, 1}}));

  // Without a configured version the store's active one is needed.
  auto unversioned = load_and_align(config_for({2}), store);
  // The store still has no active version, and this configuration names none, so the load fails
  // although the bars for symbol 2 are present.
  ASSERT_FALSE(unversioned.ok());
  EXPECT_EQ(unversioned.error().display(), "data error: no active version");
}

TEST(LoadAndAlign, AnEmptySymbolFailsTheWholeLoadNamingTheFirstInUniverseOrder) {
  MapStore store = three_symbol_store();
  store.bars.erase(5);
  store.bars.erase(9);
  // Both 9 and 5 are empty, and 9 comes first in the universe as given, though 5 is the smaller
  // id. Repeating the load checks that the choice is stable and does not vary from one attempt to
  // the next.
  for (int attempt = 0; attempt < 10; ++attempt) {
    auto data = load_and_align(config_for({2, 9, 5}), store);
    ASSERT_FALSE(data.ok());
    EXPECT_EQ(data.error().display(),
              "data error: backtest received empty bar dataset for symbol SymbolId(9)");
  }
}

// Builds a store for the provider path, where a symbol is first mapped to a ticker per source and
// the bars are then found under "source/ticker/interval". No entry goes into store.bars, so a load
// that used the ordinary path could not find these symbols.
MapStore provider_store() {
  MapStore store;
  store.equivalents[7] = {{"binance", "BTCUSDT"}, {"bybit", "BTCPERP"}};
  store.equivalents[8] = {{"binance", "ETHUSDT"}, {"bybit", "ETHPERP"}};
  store.provider_bars["binance/BTCUSDT/1h"] = bars_at({10, 20}, 7);
  store.provider_bars["binance/ETHUSDT/1h"] = bars_at({20, 30}, 8);
  // Execution files in file order.
  store.provider_bars["bybit/BTCPERP/1h"] = bars_at({25, 15}, 7);
  store.provider_bars["bybit/ETHPERP/1h"] = bars_at({15}, 8);
  return store;
}

TEST(LoadAndAlign, SignalAndExecutionSourcesComeFromProviderFiles) {
  MapStore store = provider_store();
  BacktestConfig config = config_for({8, 7});
  config.signal_source = "binance";
  config.execution_source = "binance";
  testing::LogCapture capture(kx_common::log::Level::Info);
  // Equal signal and execution sources need no second set of bars, so exec_bars stays empty. The
  // grid is the union of 10, 20 and 20, 30, and the ordinary preload and load calls are not made.
  auto same = load_and_align(config, store);
  ASSERT_TRUE(same.ok()) << same.error().display();
  EXPECT_EQ(same->aligned.timestamps, (std::vector<int64_t>{10, 20, 30}));
  EXPECT_FALSE(same->exec_bars.has_value());
  EXPECT_TRUE(store.preload_intervals.empty());
  EXPECT_TRUE(store.load_calls.empty());

  // Only the execution source changes. The file for symbol 7 holds 25 before 15, and the result
  // must come back sorted by time.
  config.execution_source = "bybit";
  auto separate = load_and_align(config, store);
  ASSERT_TRUE(separate.ok()) << separate.error().display();
  ASSERT_TRUE(separate->exec_bars.has_value());
  const BatchPtr& exec = separate->exec_bars->at(7);
  EXPECT_EQ((testing::read_values<arrow::TimestampArray, int64_t>(exec->column(0))),
            (std::vector<std::optional<int64_t>>{15, 25}));
  const auto events = capture.texts("kx_core::orchestrator");
  // Two loads with two events each give four, so indexes 1 and 3 are the alignment events. Both
  // report 3 rows: the execution times 15 and 25 do not join the signal grid. The helper is called
  // for its text check, and its return value is not needed.
  ASSERT_EQ(events.size(), 4u);
  elapsed_ms_of(events[1], "phase 2/6: timestamps aligned", " rows=3 has_exec_bars=false");
  elapsed_ms_of(events[3], "phase 2/6: timestamps aligned", " rows=3 has_exec_bars=true");

  // An execution source without a signal source loads nothing extra.
  MapStore plain = three_symbol_store();
  BacktestConfig exec_only = config_for({2});
  exec_only.execution_source = "bybit";
  auto loaded = load_and_align(exec_only, plain);
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->exec_bars.has_value());
  // One ordinary load call shows that bars came from the store's own data, since the execution
  // source has no effect alone.
  EXPECT_EQ(plain.load_calls.size(), 1u);
}

TEST(LoadAndAlign, ProviderFailuresNameSymbolTickerSourceAndInterval) {
  struct Case {
    const char* name;
    // Each case changes a fresh store and configuration. The lambdas capture nothing, which lets
    // them convert to this plain function pointer.
    void (*edit)(MapStore&, BacktestConfig&);
    std::string display;
  };
  const std::vector<Case> cases = {
      {"empty signal bars",
       [](MapStore& store, BacktestConfig&) {
         store.provider_bars["binance/ETHUSDT/1h"] = bars_at({}, 8);
       },
       "data error: empty signal bars for SymbolId(8) (ETHUSDT) from binance/1h"},
      {"empty execution bars",
       [](MapStore& store, BacktestConfig& config) {
         // The signal files stay intact, so the load gets past them and fails on the execution
         // bars.
         config.execution_source = "bybit";
         store.provider_bars["bybit/BTCPERP/1h"] = bars_at({}, 7);
       },
       "data error: empty execution bars for SymbolId(7) (BTCPERP) from bybit/1h"},
      {"no equivalent ticker",
       [](MapStore& store, BacktestConfig&) { store.equivalents.erase(8); },
       "symbol not found: no equivalent on binance"},
      {"no provider file",
       [](MapStore& store, BacktestConfig&) { store.provider_bars.erase("binance/BTCUSDT/1h"); },
       "data error: no provider file binance/BTCUSDT/1h"},
  };
  for (const Case& c : cases) {
    MapStore store = provider_store();
    BacktestConfig config = config_for({7, 8});
    config.signal_source = "binance";
    // The edit runs after the signal source is set, so a case may add to the configuration or
    // override it.
    c.edit(store, config);
    auto data = load_and_align(config, store);
    ASSERT_FALSE(data.ok()) << c.name;
    EXPECT_EQ(data.error().display(), c.display) << c.name;
  }
}

TEST(SliceAlignedBars, CutsTheGridAndEveryBatchAsViews) {
  MapStore store;
  store.bars[1] = bars_at({10, 20, 30, 40}, 1);
  store.bars[2] = bars_at({20, 40}, 2);
  auto data = load_and_align(config_for({1, 2}), store);
  ASSERT_TRUE(data.ok());
  const AlignedBars& bars = data->aligned;

  // The range is half-open: 15 to 35 keeps 20 and 30.
  auto middle = slice_aligned_bars(bars, 15, 35);
  ASSERT_TRUE(middle.ok()) << middle.error().display();
  EXPECT_EQ(middle->timestamps, (std::vector<int64_t>{20, 30}));
  const auto& whole_close =
      static_cast<const arrow::DoubleArray&>(*bars.bars.at(2)->GetColumnByName("close"));
  const auto& cut_close =
      static_cast<const arrow::DoubleArray&>(*middle->bars.at(2)->GetColumnByName("close"));
  // Pointing one element into the original values proves that the slice shares the buffer and
  // copies nothing. The offset is 1 because the cut begins at grid row 1.
  EXPECT_EQ(cut_close.raw_values(), whole_close.raw_values() + 1);
  // Own-row marks must shift with the cut. Symbol 2 has a bar at 20, now row 0, while row 1 is
  // time 30 and was filled from 20.
  EXPECT_TRUE(is_own_row(*middle, 2, 0));
  EXPECT_FALSE(is_own_row(*middle, 2, 1));

  auto last = slice_aligned_bars(bars, 40, 50);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->timestamps, std::vector<int64_t>{40});

  struct Case {
    int64_t start, end;
    std::string display;
  };
  // The first range starts just past the last bar at 40. The second ends exactly at the first bar,
  // 10, which the exclusive end leaves out.
  for (const Case& c : std::vector<Case>{
           {41, 50, "data error: slice_aligned_bars: no bars in range [41, 50)"},
           {0, 10, "data error: slice_aligned_bars: no bars in range [0, 10)"},
       }) {
    auto sliced = slice_aligned_bars(bars, c.start, c.end);
    ASSERT_FALSE(sliced.ok());
    EXPECT_EQ(sliced.error().display(), c.display);
  }
  // A grid without rows gets its own message, distinct from a range that misses the bars.
  auto empty = slice_aligned_bars(AlignedBars{}, 0, 10);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().display(), "data error: cannot slice empty aligned bars");
}

TEST(ColumnValuesBySymbol, ReturnsAFloatCloseWithItsNulls) {
  BarSpec spec;
  spec.timestamp = {1, 2};
  spec.close = {1.0, 2.0};
  SymbolBatches bars{{1, make_bars(spec)},
                     {2, testing::batch_of({{"close", testing::numbers<arrow::Int64Builder,
                                                                       int64_t>({1, 2})}})},
                     {3, testing::batch_of({{"close", testing::f64s({std::nullopt, 4.0})}})}};
  ASSERT_NE(column_values_by_symbol(bars, 1), nullptr);
  EXPECT_F64_COLUMN(column_values_by_symbol(bars, 1), {1.0, 2.0});
  EXPECT_F64_COLUMN(column_values_by_symbol(bars, 3), {std::nullopt, 4.0});
  // A close column of integers gives null rather than a converted column, and so does a symbol
  // without a batch. Callers must check the pointer before reading from it.
  EXPECT_EQ(column_values_by_symbol(bars, 2), nullptr);
  EXPECT_EQ(column_values_by_symbol(bars, 4), nullptr);
}

}  // namespace
}  // namespace kx_core::orchestrator
