/*
 * Runs the two ways exogenous data enters a run against an in-memory MapStore.
 * align_exo_to_bar_grid joins the value columns of named series onto bar timestamps and returns
 * them keyed like "exo.macro.v", while load_exo_sources fetches provider bars per symbol. The
 * tests fill the store, build a config with exo_config, make the call, then check the columns, the
 * log texts or the exact error text. Bad input comes back as an error result rather than an
 * exception.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kx_core/orchestrator/orchestrator.h"
#include "kx_core/tests/support/bar_fixtures.h"
#include "kx_core/tests/support/column_fixtures.h"
#include "kx_core/tests/support/log_capture.h"

namespace kx_core::orchestrator {
namespace {

using testing::batch_of;
using testing::f64s;
using testing::kNaN;
using testing::MapStore;
using testing::stamps;

// The step from 20 to 35 lets a row at 30 fall between two grid points, so its value first shows
// at 35.
const std::vector<int64_t> kGrid = {5, 10, 15, 20, 35};

BacktestConfig exo_config(std::vector<std::string> series) {
  BacktestConfig config;
  config.universe = {1};
  config.time_range = {0, 100};
  config.bar_interval = BarInterval::hours(1);
  config.exo_data = std::move(series);
  return config;
}

TEST(AlignExoToBarGrid, JoinsEveryValueColumnAsOfTheGrid) {
  struct Case {
    const char* name;
    std::vector<int64_t> timestamps;
    std::vector<std::optional<double>> values;
    std::vector<std::optional<double>> expected;
  };
  // In the first case grid time 5 precedes the first row and gives NaN, 10 and 15 take the row at
  // 10, 20 takes its own row, and 35 takes the row at 30. The null case shows that a null row
  // still counts as the latest one: 20 and 35 read NaN and do not fall back to the 1.0 from time
  // 10.
  const std::vector<Case> cases = {
      {"at, between, before and after", {10, 20, 30}, {1.0, 2.0, 3.0}, {kNaN, 1.0, 1.0, 2.0, 3.0}},
      {"rows only after the grid", {40, 50}, {1.0, 2.0}, {kNaN, kNaN, kNaN, kNaN, kNaN}},
      {"file order, later of equal timestamps wins", {20, 10, 20}, {2.0, 1.0, 2.5},
       {kNaN, 1.0, 1.0, 2.5, 2.5}},
      {"a null reads as NaN", {10, 20}, {1.0, std::nullopt}, {kNaN, 1.0, 1.0, kNaN, kNaN}},
  };
  for (const Case& c : cases) {
    MapStore store;
    store.exo["macro"] = batch_of({{"timestamp", stamps(c.timestamps)}, {"v", f64s(c.values)}});
    auto columns = align_exo_to_bar_grid(exo_config({"macro"}), store, kGrid);
    ASSERT_TRUE(columns.ok()) << c.name << ": " << columns.error().display();
    ASSERT_EQ(columns->size(), 1u) << c.name;
    // Gaps must be NaN values, not Arrow nulls, so code reading the raw doubles needs no validity
    // check.
    EXPECT_EQ(columns->at("exo.macro.v")->null_count(), 0) << c.name;
    EXPECT_F64_COLUMN(columns->at("exo.macro.v"), c.expected);
  }
}

TEST(AlignExoToBarGrid, LogsEverySeriesEachTimeItIsNamed) {
  MapStore store;
  store.exo["rates"] = batch_of(
      {{"timestamp", stamps({10})}, {"a", f64s({1.0})}, {"b", f64s({2.0})}});
  testing::LogCapture capture(kx_common::log::Level::Info);
  auto columns = align_exo_to_bar_grid(exo_config({"rates", "rates"}), store, kGrid);
  ASSERT_TRUE(columns.ok());
  // The second pass over "rates" yields the same two keys, so the map stays at two columns
  // although the series is logged twice.
  EXPECT_EQ(columns->size(), 2u);
  EXPECT_EQ(capture.texts("kx_core::orchestrator"),
            (std::vector<std::string>(
                2, "exo data aligned to bar grid exo_name=\"rates\" exo_rows=1 injected_columns=2")));

  auto none = align_exo_to_bar_grid(exo_config({}), store, kGrid);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(AlignExoToBarGrid, RefusesMalformedSeries) {
  const auto ts = stamps({10});
  struct Case {
    BatchPtr series;
    std::string display;
  };
  // The checks cover a missing time column, plain integers in place of timestamps, a non-float
  // value column, and a name used twice. The repeated "v" is reported as missing, which fits
  // Arrow's lookup by name finding nothing when a name is ambiguous.
  const std::vector<Case> cases = {
      {batch_of({{"v", f64s({1.0})}}), "data error: exo 'macro' missing 'timestamp' column"},
      {batch_of({{"timestamp", testing::numbers<arrow::Int64Builder, int64_t>({10})}}),
       "data error: exo 'macro' timestamp is not i64 nanos"},
      {batch_of({{"timestamp", ts}, {"name", testing::utf8s({"x"})}}),
       "data error: exo 'macro.name' must be Float64, got Utf8"},
      {batch_of({{"timestamp", ts}, {"v", f64s({1.0})}, {"v", f64s({2.0})}}),
       "data error: exo 'macro' missing column 'v'"},
      {nullptr, "data error: no exo series macro"},
  };
  for (const Case& c : cases) {
    MapStore store;
    // The null case leaves the store empty, which leads to the "no exo series" error.
    if (c.series != nullptr) store.exo["macro"] = c.series;
    auto columns = align_exo_to_bar_grid(exo_config({"macro"}), store, kGrid);
    ASSERT_FALSE(columns.ok()) << c.display;
    EXPECT_EQ(columns.error().display(), c.display);
  }
}

TEST(LoadExoSources, LoadsEachSymbolsProviderBarsInOrderOnceAndInRange) {
  // Out of order, one time twice (the later row wins) and a row past the run's end.
  MapStore store;
  testing::BarSpec spec;
  spec.timestamp = {20, 10, 20, 150};
  spec.close = {2.0, 1.0, 3.0, 9.0};
  store.provider_bars["binance/ETHUSDT/1h"] = testing::make_bars(spec);
  store.provider_bars["bybit/SOL/1h"] = testing::make_bars(testing::BarSpec{});
  BacktestConfig config = exo_config({});
  // Symbols 3 and 4 are outside the universe {1} and are loaded all the same.
  config.exo_sources = {{3, {"binance", "ETHUSDT"}}, {4, {"bybit", "SOL"}}};

  testing::LogCapture capture(kx_common::log::Level::Info);
  auto sources = load_exo_sources(config, store);
  ASSERT_TRUE(sources.ok()) << sources.error().display();
  EXPECT_EQ(capture.texts("kx_core::orchestrator"),
            (std::vector<std::string>{
                "loaded exo source batch symbol=3 provider=\"binance\" ticker=\"ETHUSDT\" "
                "exo_rows=4",
                "loaded exo source batch symbol=4 provider=\"bybit\" ticker=\"SOL\" exo_rows=0"}));
  // The logged exo_rows=4 counts the rows as stored; sorting, dropping the earlier row at 20 and
  // cutting 150, past the end at 100, leave two.
  EXPECT_F64_COLUMN(sources->at(3)->GetColumnByName("close"), {1.0, 3.0});
  EXPECT_EQ(sources->at(4)->num_rows(), 0);

  // One absent provider file fails the whole call, even though the other two sources load.
  config.exo_sources[5] = {"binance", "XRP"};
  auto missing = load_exo_sources(config, store);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "data error: no provider file binance/XRP/1h");
}

}  // namespace
}  // namespace kx_core::orchestrator
