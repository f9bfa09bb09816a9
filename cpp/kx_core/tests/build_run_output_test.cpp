/*
 * Exercises build_run_output on hand-made simulation results, so expected values follow from
 * simple price and equity formulas instead of a real run. A helper fills one Phase6Inputs with
 * matching grid, bars, histories and fills; a test then changes the part it is about, calls build
 * and compares the returned tables, metrics, profile and manifest with the same inputs. The
 * histories, symbol list and timestamps must stay the same length and order as each other, because
 * rows and symbols are matched by index. A log capture in the fixture lets tests check that the
 * phase event appears on success and is absent after an error.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx_analytics/regression.h"
#include "kx_analytics/returns.h"
#include "kx_common/log.h"
#include "kx_core/pipeline/phases.h"
#include "kx_core/tests/support/bar_fixtures.h"
#include "kx_core/tests/support/log_capture.h"
#include "kx_core/tests/support/run_fixtures.h"

namespace kx_core {
namespace {

namespace log = kx_common::log;
using testing::close_bars;

// Nanoseconds, the unit of the grid timestamps and of the interval fields below.
constexpr int64_t kHour = 3'600'000'000'000;
constexpr int64_t kDay = 24 * kHour;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What phase 6 reads, built by hand: two symbols on an hourly grid.
struct Phase6Inputs {
  AlignedBars aligned;
  // Order matters: entry s belongs to position_history[s] and mark_history[s], while aligned.bars
  // is looked up by the symbol id itself.
  std::vector<SymbolId> symbols;
  SimulationResult simulation;
  BacktestConfig config;
  kx_strategy::CompiledStrategy strategy;
  RunIntervals intervals;
  PhaseTimings timings;

  // Const and reading only the members, so a test can still compare the output with the inputs
  // after building. The version "v-9" is fixed here and is what the manifest check looks for.
  kx_common::Result<RunOutput> build(Warnings warnings = {}) const {
    return build_run_output(simulation, std::move(warnings), aligned, symbols, "v-9", config,
                            strategy, intervals, timings);
  }
};

// Starts at timestamp 0, so day boundaries fall on exact multiples of kDay: with an hourly step,
// rows 0-23 are day 0 and row 24 opens day 1.
std::vector<int64_t> grid(int64_t step, size_t rows) {
  std::vector<int64_t> timestamps(rows);
  for (size_t i = 0; i < rows; ++i) timestamps[i] = static_cast<int64_t>(i) * step;
  return timestamps;
}

// Equity 10000 growing 1% a day (the last hour of each day holds the day's value), symbol 1
// held at 2 units from row 1 and sold at row 30, symbol 2 flat.
Phase6Inputs hourly_inputs(size_t rows = 72) {
  Phase6Inputs in;
  in.aligned.timestamps = grid(kHour, rows);
  in.symbols = {1, 2};
  std::vector<double> close_1(rows), close_2(rows);
  for (size_t i = 0; i < rows; ++i) {
    close_1[i] = 100.0 + static_cast<double>(i);
    close_2[i] = 50.0;
  }
  in.aligned.bars[1] = close_bars(in.aligned.timestamps, close_1);
  in.aligned.bars[2] =
      close_bars(in.aligned.timestamps, close_2, 2);

  SimulationResult& sim = in.simulation;
  // The outer index is the place in symbols, not the id: index 0 is symbol 1 and index 1 is symbol
  // 2.
  sim.position_history = {std::vector<double>(rows, 0.0), std::vector<double>(rows, 0.0)};
  sim.mark_history = {close_1, close_2};
  sim.cash_history.resize(rows);
  sim.equity_history.resize(rows);
  for (size_t i = 0; i < rows; ++i) {
    // Row 30 is already flat because the sale executes there, matching the second fill's execution
    // timestamp.
    if (i >= 1 && i < 30) sim.position_history[0][i] = 2.0;
    // The division is on integers before the cast, so it truncates to a whole day number. Equity
    // therefore steps once a day: 10000 on rows 0-23, 10100 on rows 24-47, 10201 on rows 48-71.
    const double day = static_cast<double>(in.aligned.timestamps[i] / kDay);
    sim.equity_history[i] = 10000.0 * std::pow(1.01, day);
    // Cash is worked back from equity so that cash plus holdings equals equity on each row. Row 1
    // gives 10000 - 2 * 101 = 9798. Equity itself is set by formula and does not follow the
    // position's profit.
    sim.cash_history[i] = sim.equity_history[i] - sim.position_history[0][i] * close_1[i];
  }
  // The two fills stand on rows 0-1 and 29-30; a shorter grid has none.
  if (rows > 30) {
    // The columns are parallel, one entry per fill, and need equal lengths. Prices are symbol 1's
    // closes at the execution rows: 101 at row 1 and 130 at row 30.
    FillColumns& fills = sim.fills;
    fills.signal_timestamp = {in.aligned.timestamps[0], in.aligned.timestamps[29]};
    fills.execution_timestamp = {in.aligned.timestamps[1], in.aligned.timestamps[30]};
    fills.symbol_id = {1, 1};
    fills.side = {1, 2};
    fills.quantity = {2.0, 2.0};
    fills.intended_price = {101.0, 130.0};
    fills.fill_price = {101.0, 130.0};
    fills.fees = {0.5, 0.5};
    fills.slippage = {0.0, 0.0};
    fills.is_gap_bar = {0, 1};
    fills.exit_reason = {0, 1};
    fills.high_since_entry = {101.0, 130.0};
    fills.low_since_entry = {101.0, 101.0};
  }

  in.config.bar_interval = BarInterval::hours(1);
  in.config.initial_capital = 10000.0;
  in.strategy = testing::compile_json(
      R"({"name": "held", "signals": {"s": {"Column": "close"}},
          "position_sizing": {"Literal": {"Float64": 1.0}}, "parameters": {},
          "constraints": [], "metadata": {}})");
  in.intervals.native_interval_ns = kHour;
  in.intervals.signal_interval_ns = kHour;
  // Three different values, so a timing copied into the wrong profile field shows up as a
  // mismatch.
  in.timings.signal_eval_us = 11;
  in.timings.runtime_prep_us = 22;
  in.timings.simulation_us = 33;
  return in;
}

// The cast is unchecked, so the caller must pass a Float64 array. Null slots are not filtered out
// and would yield whatever the buffer holds, which is why the equity curve's null count is checked
// separately.
std::vector<double> doubles(const arrow::Array& array) {
  const auto& values = static_cast<const arrow::DoubleArray&>(array);
  return {values.raw_values(), values.raw_values() + values.length()};
}

class BuildRunOutput : public ::testing::Test {
 protected:
  // The orchestrator's info records of phase 6.
  std::vector<std::string> phase_six_events() const {
    std::vector<std::string> texts;
    for (const std::string& text : capture_.texts("kx_core::orchestrator")) {
      // rfind with position 0 can match only at the start, making this a prefix test.
      if (text.rfind("phase 6/6", 0) == 0) texts.push_back(text);
    }
    return texts;
  }
  // GoogleTest creates a new fixture for each test, so captured records do not carry over from one
  // test to the next; within a test they accumulate across builds.
  testing::LogCapture capture_{log::Level::Info};
};

TEST_F(BuildRunOutput, AssemblesTheResultAtTheOutputResolution) {
  struct Case {
    const char* what;
    std::optional<BarInterval> output_resolution;
    std::vector<size_t> rows;
    size_t symbol_count;
  };
  // The size has to equal the default row count of hourly_inputs, as these entries index its
  // histories directly.
  std::vector<size_t> every_row(72);
  for (size_t i = 0; i < every_row.size(); ++i) every_row[i] = i;
  // Daily output on 72 hourly rows keeps the first row plus the last row of each day: 0, then 23,
  // 47 and 71.
  const std::vector<Case> cases = {
      {"daily on hourly bars", BarInterval::days(1), {0, 23, 47, 71}, 2},
      {"the bar interval keeps every row", std::nullopt, every_row, 2},
      {"a zero count keeps every row", BarInterval::minutes(0), every_row, 2},
      // One symbol at every row: the table's columns are the simulation's own series.
      {"one symbol at every row", std::nullopt, every_row, 1},
      {"one symbol daily", BarInterval::days(1), {0, 23, 47, 71}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Phase6Inputs in = hourly_inputs();
    in.config.output_resolution = c.output_resolution;
    // The symbol list and both per-symbol histories shrink together to stay index-aligned. Both
    // fills belong to symbol 1, so the trade count remains 2 in the one-symbol cases.
    in.symbols.resize(c.symbol_count);
    in.simulation.position_history.resize(c.symbol_count);
    in.simulation.mark_history.resize(c.symbol_count);
    const size_t symbols = c.symbol_count;
    auto output = in.build({"first warning", "second warning"});
    ASSERT_TRUE(output.ok()) << output.error().display();

    std::vector<double> equity, cash;
    std::vector<int64_t> timestamps;
    for (size_t row : c.rows) {
      equity.push_back(in.simulation.equity_history[row]);
      cash.push_back(in.simulation.cash_history[row]);
      timestamps.push_back(in.aligned.timestamps[row]);
    }
    // Exact equality is intended: kept rows are copies of simulation values, not averages or
    // recomputed figures.
    EXPECT_EQ(doubles(*output->equity_curve), equity);
    EXPECT_EQ(output->equity_curve->null_count(), 0);

    const arrow::RecordBatch& positions = *output->positions;
    ASSERT_TRUE(positions.ValidateFull().ok());
    ASSERT_EQ(positions.num_rows(), static_cast<int64_t>(symbols * c.rows.size()));
    const auto& ts = static_cast<const arrow::TimestampArray&>(*positions.column(0));
    const auto& ids = static_cast<const arrow::UInt32Array&>(*positions.column(1));
    const std::vector<double> position = doubles(*positions.column(2));
    const std::vector<double> close = doubles(*positions.column(3));
    const std::vector<double> capital = doubles(*positions.column(4));
    const std::vector<double> equity_column = doubles(*positions.column(5));
    for (size_t k = 0; k < c.rows.size(); ++k) {
      for (size_t s = 0; s < symbols; ++s) {
        // The table is ordered by time, then by symbol within a timestamp. With two symbols, k = 1
        // and s = 1 give index 3, which in the daily case is symbol 2 at hour 23.
        const size_t at = symbols * k + s;
        EXPECT_EQ(ts.Value(static_cast<int64_t>(at)), timestamps[k]);
        EXPECT_EQ(ids.Value(static_cast<int64_t>(at)), in.symbols[s]);
        EXPECT_EQ(position[at], in.simulation.position_history[s][c.rows[k]]);
        EXPECT_EQ(close[at], in.simulation.mark_history[s][c.rows[k]]);
        // Cash and equity belong to the whole portfolio, so the same value repeats on each
        // symbol's row of a timestamp.
        EXPECT_EQ(capital[at], cash[k]);
        EXPECT_EQ(equity_column[at], equity[k]);
      }
    }

    // Daily returns come from the full-resolution curve whatever the output resolution.
    EXPECT_EQ(doubles(*output->daily_returns),
              kx_analytics::compute_daily_returns(in.simulation.equity_history,
                                                  in.aligned.timestamps));
    // Three days of equity give two day-over-day changes, 10000 to 10100 and 10100 to 10201.
    EXPECT_EQ(output->daily_returns->length(), 2);
    EXPECT_EQ(output->trade_count(), 2u);
    EXPECT_EQ(output->trades->num_columns(), 11);
    EXPECT_EQ(output->warnings, (std::vector<std::string>{"first warning", "second warning"}));
    EXPECT_EQ(output->manifest.data_versions,
              (std::map<std::string, std::string>{{"bars_1m", "v-9"}}));
    EXPECT_EQ(output->manifest.strategy_name, "held");
    EXPECT_EQ(output->manifest.config, in.config);
  }
}

TEST_F(BuildRunOutput, MetricsCarryTradeStatisticsAndTheEarlierTimings) {
  const Phase6Inputs in = hourly_inputs();
  auto output = in.build();
  ASSERT_TRUE(output.ok()) << output.error().display();
  const kx_analytics::PerformanceMetrics& metrics = output->metrics;
  // Three days of 1% growth.
  EXPECT_DOUBLE_EQ(metrics.total_return, 1.01 * 1.01 - 1.0);
  ASSERT_TRUE(metrics.trade_stats.has_value());
  EXPECT_EQ(metrics.trade_stats->total_trades, 2u);
  EXPECT_EQ(metrics.trade_stats->round_trips, 1u);
  // Two fills at 0.5 each. The round trip earns 2 * (130 - 101) = 58 before fees, so the single
  // trade wins and the win rate is 1.0.
  EXPECT_EQ(metrics.trade_stats->total_fees, 1.0);
  // Only the closing fill has exit_reason 1; the entry's 0 is not counted as an exit.
  EXPECT_EQ(metrics.trade_stats->sl_exits, 1u);
  EXPECT_EQ(metrics.trade_stats->win_rate, 1.0);
  EXPECT_TRUE(metrics.trade_stats->signal_quality.has_value());
  // Two daily returns are fewer than the three pairs a regression needs.
  EXPECT_EQ(metrics.alpha, 0.0);
  EXPECT_EQ(metrics.beta, 0.0);
  EXPECT_EQ(metrics.tstat_alpha, 0.0);

  EXPECT_EQ(output->profile.signal_eval_us, 11u);
  EXPECT_EQ(output->profile.runtime_prep_us, 22u);
  EXPECT_EQ(output->profile.simulation_us, 33u);
  // Only the three timings passed in and the build time are filled at this stage; loading,
  // alignment and the total stay at zero in the returned profile.
  EXPECT_EQ(output->profile.data_load_us, 0u);
  EXPECT_EQ(output->profile.align_us, 0u);
  EXPECT_EQ(output->profile.total_us, 0u);

  const std::vector<std::string> events = phase_six_events();
  ASSERT_EQ(events.size(), 1u);
  // The event shows whole milliseconds by integer division of the same measurement kept in the
  // profile, so 1999 microseconds reads as 1.
  EXPECT_EQ(events[0], "phase 6/6: output built elapsed_ms=" +
                           std::to_string(output->profile.output_build_us / 1000));
}

TEST_F(BuildRunOutput, NoFillsGiveAnEmptyTradesTableAndZeroStatistics) {
  Phase6Inputs in = hourly_inputs();
  // The position history still shows a holding, so this also pins down that trades and their
  // statistics come from the fills and not from changes in position.
  in.simulation.fills = FillColumns{};
  auto output = in.build();
  ASSERT_TRUE(output.ok()) << output.error().display();
  // The empty table keeps its full set of columns, so readers can rely on the schema without
  // checking for rows first.
  EXPECT_EQ(output->trades->num_columns(), 11);
  EXPECT_EQ(output->trades->num_rows(), 0);
  EXPECT_EQ(output->trade_count(), 0u);
  ASSERT_TRUE(output->metrics.trade_stats.has_value());
  EXPECT_EQ(*output->metrics.trade_stats, kx_analytics::TradeStats{});
}

TEST_F(BuildRunOutput, OneRowGridKeepsItsOnlyRow) {
  Phase6Inputs in = hourly_inputs(1);
  in.simulation.fills = FillColumns{};
  in.config.output_resolution = BarInterval::days(1);
  auto output = in.build();
  ASSERT_TRUE(output.ok()) << output.error().display();
  // Row 0 is both the first row and the last of its day, and must appear once, not twice. Two
  // symbols then give two position rows, and a single day gives no daily return.
  EXPECT_EQ(output->equity_curve->length(), 1);
  EXPECT_EQ(output->positions->num_rows(), 2);
  EXPECT_EQ(output->daily_returns->length(), 0);
}

TEST_F(BuildRunOutput, FailuresReturnTheErrorWithoutThePhaseEvent) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; each one alters a
    // freshly built set of inputs.
    void (*spoil)(Phase6Inputs&);
    std::string display;
  };
  const std::vector<Case> cases = {
      {"a final equity at zero",
       [](Phase6Inputs& in) { in.simulation.equity_history.back() = 0.0; },
       "data error: equity values must be > 0, got initial=10000, final=0"},
      {"an empty grid",
       [](Phase6Inputs& in) {
         // Cash, position and mark histories keep their 72 rows here, so the expected message also
         // requires the empty curve to be reported ahead of any length mismatch.
         in.aligned.timestamps.clear();
         in.simulation.equity_history.clear();
       },
       "data error: cannot compute metrics from empty equity curve"},
  };
  for (const Case& c : cases) {
    Phase6Inputs in = hourly_inputs();
    c.spoil(in);
    auto output = in.build();
    ASSERT_FALSE(output.ok()) << c.what;
    EXPECT_EQ(output.error().display(), c.display) << c.what;
  }
  // A kernel that left a history short is refused, not read past its end.
  Phase6Inputs in = hourly_inputs();
  // Leaves symbol 2 with 71 marks on a 72-row grid.
  in.simulation.mark_history[1].pop_back();
  auto output = in.build();
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error().kind(), kx_common::DataError::Kind::Arrow);
  // The capture spans the whole test, so this covers the two table cases as well as the short
  // history.
  EXPECT_TRUE(phase_six_events().empty());
}

// Daily bars over ten days; the second symbol is listed on day 5 (NaN closes before).
Phase6Inputs late_listing_inputs() {
  // Ten rows are too few for the helper to add fills. The hourly grid, bars and histories are then
  // replaced as a set to keep their lengths equal.
  Phase6Inputs in = hourly_inputs(10);
  const size_t rows = 10;
  in.aligned.timestamps = grid(kDay, rows);
  const std::vector<double> close_1 = {100, 102, 101, 105, 104, 108, 110, 107, 111, 115};
  const std::vector<double> close_2 = {kNaN, kNaN, kNaN, kNaN, kNaN, 50, 51, 49, 52, 53};
  in.aligned.bars[1] = close_bars(in.aligned.timestamps, close_1);
  in.aligned.bars[2] =
      close_bars(in.aligned.timestamps, close_2, 2);
  const std::vector<double> equity = {1000, 1010, 1004, 1030, 1031, 1050, 1049, 1040, 1066, 1090};
  in.simulation.equity_history = equity;
  // Nothing is held in this setup, so cash equals equity.
  in.simulation.cash_history = equity;
  in.simulation.mark_history = {close_1, close_2};
  in.simulation.position_history = {std::vector<double>(rows, 0.0),
                                    std::vector<double>(rows, 0.0)};
  in.simulation.fills = FillColumns{};
  in.config.bar_interval = BarInterval::days(1);
  in.intervals.native_interval_ns = kDay;
  return in;
}

TEST_F(BuildRunOutput, LateListedSymbolLeavesAlphaAndBetaFinite) {
  Phase6Inputs in = late_listing_inputs();
  // A third symbol without a Float64 close takes no part in the benchmark.
  in.symbols.push_back(3);
  // Each listed symbol needs its own history of full grid length, even one that is left out of the
  // benchmark.
  in.simulation.position_history.emplace_back(10, 0.0);
  in.simulation.mark_history.emplace_back(10, 0.0);
  arrow::Int64Builder int_closes;
  ASSERT_TRUE(int_closes.AppendValues(std::vector<int64_t>(10, 7)).ok());
  in.aligned.bars[3] = arrow::RecordBatch::Make(
      arrow::schema({arrow::field("close", arrow::int64())}), 10,
      {int_closes.Finish().ValueOrDie()});

  auto output = in.build();
  ASSERT_TRUE(output.ok()) << output.error().display();

  // Days 1-4 average symbol 1 alone; from day 5 on (where symbol 2's first return is NaN, then
  // both count) both symbols.
  const std::vector<double> close_1 = {100, 102, 101, 105, 104, 108, 110, 107, 111, 115};
  const std::vector<double> close_2 = {50, 51, 49, 52, 53};
  std::vector<double> benchmark;
  // Entry j is the return from row j to row j + 1, so ten closes give nine entries, the same
  // number as the daily strategy returns they are paired with.
  for (size_t j = 0; j + 1 < close_1.size(); ++j) {
    const double r1 = close_1[j + 1] / close_1[j] - 1.0;
    // At j = 4 symbol 2 goes from NaN to 50, which is no usable return, so symbol 1 stands alone
    // with 108 / 104 - 1.
    if (j < 5) {
      benchmark.push_back(r1);
    } else {
      // close_2 here starts at row 5, hence the shifted indices. For j = 5 the returns are 110 /
      // 108 - 1 = 0.01852 and 51 / 50 - 1 = 0.02, averaging 0.01926.
      benchmark.push_back((r1 + (close_2[j - 4] / close_2[j - 5] - 1.0)) / 2.0);
    }
  }
  const kx_analytics::AlphaBeta expected = kx_analytics::regress_alpha_beta(
      kx_analytics::compute_daily_returns(in.simulation.equity_history, in.aligned.timestamps),
      benchmark, in.config.trading_days_per_year);
  EXPECT_TRUE(std::isfinite(output->metrics.alpha));
  EXPECT_TRUE(std::isfinite(output->metrics.beta));
  // Zero is what the metrics hold when there are too few pairs to regress, so this shows that a
  // regression really ran.
  EXPECT_NE(output->metrics.beta, 0.0);
  // Compared bit for bit, which works only while the benchmark above is summed and divided in the
  // same order as in the build; an algebraically equal rewrite could differ in the last digits.
  EXPECT_EQ(output->metrics.alpha, expected.alpha);
  EXPECT_EQ(output->metrics.beta, expected.beta);
  EXPECT_EQ(output->metrics.tstat_alpha, expected.tstat_alpha);
}

}  // namespace
}  // namespace kx_core
