/*
 * Checks how prepare_runtime turns aligned bars, sizing series, optional execution bars and
 * timeframe state into the per-symbol inputs a simulation reads. Tests that need data take a
 * three-symbol universe on a four-row grid, change what they are about, and go through the local
 * prepare helper. Output vectors are held by position, so indexes 0, 1 and 2 stand for symbols 3,
 * 7 and 9. Views are compared by address to show that columns are shared, and refusals by their
 * full error text. The helpers collect_bar_columns and warmup_rows_for are also called directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx_common/log.h"
#include "kx_core/pipeline/phases.h"
#include "kx_core/pipeline/runtime_prep.h"
#include "kx_core/tests/support/column_edits.h"
#include "kx_core/tests/support/signal_fixtures.h"

namespace kx_core {
namespace {

using testing::f64_array;
using testing::three_symbols;
using testing::Universe;
using testing::with_column;
using testing::with_f64_column;

// The four values match the fixture's four-row grid, because prepare_runtime refuses a series
// whose length differs from the grid. A test that shortens the grid has to build its own sizing.
SizingSeries ones(const Universe& universe) {
  SizingSeries sizing;
  for (const SymbolId symbol : universe.symbols) {
    sizing[symbol] = std::static_pointer_cast<arrow::DoubleArray>(f64_array({1, 1, 1, 1}));
  }
  return sizing;
}

// Left at its defaults, a case has no execution bars and no hybrid state, so a test sets just the
// part it is about.
struct RuntimeCase {
  BacktestConfig config;
  std::optional<SymbolBatches> exec_bars;
  TimeframePrep timeframes;
  RunIntervals intervals;
};

// The universe's symbol list fixes the order of the output vectors. Warnings come back through the
// caller's list, so they can be checked apart from the result.
kx_common::Result<RuntimePhaseOutput> prepare(const Universe& universe, const SizingSeries& sizing,
                                              const RuntimeCase& c, Warnings& warnings) {
  return prepare_runtime(c.config, universe.aligned, c.exec_bars, universe.symbols, sizing,
                         c.timeframes, c.intervals, warnings);
}

TEST(RuntimePhaseTest, ViewsPerSymbolInUniverseOrder) {
  Universe universe = three_symbols();
  // Symbol 7 alone gets a row mask, so one run covers both a masked symbol and symbols without an
  // entry.
  auto own = arrow::BooleanBuilder();
  ASSERT_TRUE(own.AppendValues(std::vector<bool>{true, false, true, true}).ok());
  universe.aligned.own_rows[7] = std::static_pointer_cast<arrow::BooleanArray>(*own.Finish());
  SizingSeries sizing = ones(universe);
  // Row 2 is null rather than zero, so the checks below can tell that the null survives into the
  // sizing view of symbol 9.
  sizing[9] = std::static_pointer_cast<arrow::DoubleArray>(
      testing::optional_f64_array({0.5, 0.25, std::nullopt, 1.0}, 4));
  RuntimeCase c;
  // The delay of 2 and the warm-up of 3 differ on purpose in value: swapping the two in the output
  // would fail the checks.
  c.config.execution.signal_delay = 2;
  c.config.warmup_bars = 3;
  c.intervals.native_interval_ns = 60'000'000'000;
  Warnings warnings;
  auto output = prepare(universe, sizing, c, warnings);
  ASSERT_TRUE(output.ok()) << output.error().display();
  const RuntimeInputs& inputs = output->inputs;
  ASSERT_EQ(inputs.bar_columns.size(), 3u);
  // Equality of batch pointers means the output refers to the very same batch, not to an equal
  // copy. The closes are likewise compared as addresses into the column's buffer, so they are
  // usable just as long as something keeps that batch alive.
  for (size_t i = 0; i < 3; ++i) {
    const BatchPtr& batch = universe.aligned.bars.at(universe.symbols[i]);
    EXPECT_EQ(inputs.bar_columns[i].batch, batch);
    EXPECT_EQ(inputs.exec_columns[i].batch, batch);  // no execution bars: the same view
    EXPECT_EQ(inputs.closes[i], inputs.bar_columns[i].close->raw_values());
    EXPECT_EQ(inputs.funding_columns[i], nullptr);
  }
  // Index 2 is symbol 9, whose sizing was replaced above; index 0 is symbol 3, which still has a
  // one at row 2.
  EXPECT_EQ(inputs.sizing[2][1], 0.25);
  EXPECT_TRUE(inputs.sizing[2].is_null(2));
  EXPECT_FALSE(inputs.sizing[0].is_null(2));
  EXPECT_TRUE(inputs.own_rows[1].is_own(0));
  EXPECT_FALSE(inputs.own_rows[1].is_own(1));
  EXPECT_TRUE(inputs.own_rows[0].is_own(1));  // no entry: every row is the symbol's own
  EXPECT_EQ(inputs.symbol_fees.size(), 3u);
  // 60'000'000'000 ns over 1'000'000'000 ns per second gives 60 seconds.
  EXPECT_EQ(inputs.bar_seconds, 60.0);
  // No signal interval is set, so a signal bar counts as one grid row and 3 warm-up bars stay 3
  // rows.
  EXPECT_EQ(inputs.warmup_rows, 3u);
  EXPECT_EQ(inputs.signal_delay, 2u);
  EXPECT_FALSE(inputs.coarse_columns.has_value());
  EXPECT_FALSE(inputs.coarse_row.has_value());
  EXPECT_TRUE(warnings.empty());
}

// A null close is a missing close, as a NaN one is, whatever value its slot holds.
TEST(RuntimePhaseTest, NullClosesReadAsMissing) {
  Universe universe = three_symbols();
  universe.aligned.bars[9] =
      with_f64_column(universe.aligned.bars[9], "close", {12.0, std::nullopt, 29.0, 41.0});
  Warnings warnings;
  auto output = prepare(universe, ones(universe), RuntimeCase{}, warnings);
  ASSERT_TRUE(output.ok()) << output.error().display();
  // This raw pointer must not outlive output, which owns the inputs it was taken from. The missing
  // row needs isnan, as NaN compares unequal even to itself.
  const double* closes = output->inputs.closes[2];
  EXPECT_EQ(closes[0], 12.0);
  EXPECT_TRUE(std::isnan(closes[1])) << closes[1];
  EXPECT_EQ(closes[2], 29.0);
  EXPECT_EQ(closes[3], 41.0);
  // Closes without nulls are read in place.
  EXPECT_EQ(output->inputs.closes[0], output->inputs.bar_columns[0].close->raw_values());
}

// With one timestamp there is no step between rows to measure, and the default case sets no native
// interval either, so the bar length comes out as 1 second.
TEST(RuntimePhaseTest, OneSecondBarsForAGridOfOneRow) {
  Universe universe = three_symbols();
  universe.aligned.timestamps = {60'000'000'000};
  // Binding by reference replaces the batches inside the map. They must shrink together with the
  // timestamps, or bars and grid would disagree in length.
  for (auto& [symbol, batch] : universe.aligned.bars) batch = batch->Slice(0, 1);
  SizingSeries sizing;
  // ones() would give four values per symbol, which a one-row grid refuses.
  for (const SymbolId symbol : universe.symbols) {
    sizing[symbol] = std::static_pointer_cast<arrow::DoubleArray>(f64_array({1}));
  }
  Warnings warnings;
  auto output = prepare(universe, sizing, RuntimeCase{}, warnings);
  ASSERT_TRUE(output.ok()) << output.error().display();
  EXPECT_EQ(output->inputs.bar_seconds, 1.0);
}

TEST(RuntimePhaseTest, FundingColumnPerSymbolWithItsWarning) {
  Universe universe = three_symbols();
  // Symbol 7 alone has the column, so symbols 3 and 9 have to do without it.
  universe.aligned.bars[7] =
      with_f64_column(universe.aligned.bars[7], "funding", {0.01, 0.01, 0.01, 0.01});
  RuntimeCase c;
  c.config.fees.default_fees.funding_rate_column = "funding";
  Warnings warnings;
  auto output = prepare(universe, ones(universe), c, warnings);
  ASSERT_TRUE(output.ok()) << output.error().display();
  const std::string missing = "funding rate column 'funding' is missing; funding pnl disabled";
  // The same text appears twice, once for symbol 3 and once for symbol 9: repeated warnings are
  // not merged.
  EXPECT_EQ(warnings, (Warnings{missing, missing}));
  EXPECT_EQ(output->inputs.funding_columns[0], nullptr);
  // A fatal check, because the next line dereferences the pointer.
  ASSERT_NE(output->inputs.funding_columns[1], nullptr);
  EXPECT_EQ(output->inputs.funding_columns[1]->Value(0), 0.01);
  EXPECT_EQ(output->inputs.funding_columns[2], nullptr);

  // A venue's own funding column applies to the symbols of that venue only.
  RuntimeCase by_venue;
  VenueFees venue;
  venue.funding_rate_column = "funding";
  // The default fees name no funding column here. Symbol 7 reaches one through its venue, while
  // symbols 3 and 9 expect none and so cause no warning.
  by_venue.config.fees.per_venue["perp"] = venue;
  by_venue.config.fees.symbol_venue[7] = "perp";
  by_venue.config.fees.per_venue["spot"] = VenueFees{};  // listed, yet no symbol maps to it
  Warnings quiet;
  auto venue_output = prepare(universe, ones(universe), by_venue, quiet);
  ASSERT_TRUE(venue_output.ok());
  EXPECT_TRUE(quiet.empty());
  EXPECT_NE(venue_output->inputs.funding_columns[1], nullptr);
  EXPECT_EQ(venue_output->inputs.symbol_fees[1].funding_rate_column, "funding");
  // Symbol 3 maps to no venue and falls back to the default fees, which this case leaves
  // untouched.
  EXPECT_EQ(venue_output->inputs.symbol_fees[0], VenueFees{});
}

TEST(RuntimePhaseTest, RefusesInputsTheSimulationCannotRead) {
  const Universe base = three_symbols();
  // Each case starts as a valid copy of the base universe with unit sizing and then breaks one
  // thing, so the expected message can come from that change alone.
  struct Case {
    const char* label;
    Universe universe;
    SizingSeries sizing;
    RuntimeCase runtime;
    std::string message;
  };
  std::vector<Case> cases;
  {
    Case c{"missing bars", base, ones(base), {}, "data error: missing bars for SymbolId(7)"};
    c.universe.aligned.bars.erase(7);
    cases.push_back(c);
  }
  {
    Case c{"funding of another type", base, ones(base), {},
           "data error: funding rate column 'funding' must be Float64"};
    // A column of the wrong type is an error, whereas a column that is absent merely gives a
    // warning, as the funding test shows.
    c.universe.aligned.bars[3] =
        with_column(c.universe.aligned.bars[3], "funding", testing::i64_array({1, 2, 3, 4}));
    c.runtime.config.fees.default_fees.funding_rate_column = "funding";
    cases.push_back(c);
  }
  {
    Case c{"bar columns", base, ones(base), {}, "data error: missing required column 'vwap'"};
    // The reference points into the case's own map. RemoveColumn returns a new batch, so the base
    // universe, which shares the old one, keeps its column.
    BatchPtr& bars = c.universe.aligned.bars[9];
    bars = bars->RemoveColumn(bars->schema()->GetFieldIndex("vwap")).ValueOrDie();
    cases.push_back(c);
  }
  {
    Case c{"no sizing", base, ones(base), {}, "data error: missing sizing series for SymbolId(9)"};
    c.sizing.erase(9);
    cases.push_back(c);
  }
  {
    Case c{"short sizing", base, ones(base), {},
           "data error: sizing series for SymbolId(3) has 2 values for a grid of 4 rows"};
    c.sizing[3] = std::static_pointer_cast<arrow::DoubleArray>(f64_array({1, 1}));
    cases.push_back(c);
  }
  {
    Case c{"missing coarse bars", base, ones(base), {},
           "data error: missing coarse bars for SymbolId(3)"};
    // Hybrid state is present but holds no coarse bars, so the first symbol in universe order, 3,
    // is the one named.
    c.runtime.timeframes.hybrid = HybridState{};
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    Warnings warnings;
    auto output = prepare(c.universe, c.sizing, c.runtime, warnings);
    // Fatal, because the next line reads the error; a case that unexpectedly succeeds therefore
    // also ends the loop.
    ASSERT_FALSE(output.ok()) << c.label;
    EXPECT_EQ(output.error().display(), c.message) << c.label;
  }
}

TEST(RuntimePhaseTest, ExecutionBarsAreLaidOnTheGrid) {
  const Universe universe = three_symbols();
  testing::BarSpec spec;
  // The grid rows lie at 60, 120, 180 and 240 s, the execution bars at 90 and 200 s. A row takes
  // the latest bar at or before it: rows 1 and 2 read 50 from the bar at 90 s, and row 3 reads 60
  // from the one at 200 s. Row 0 comes before the first bar, and its close is not checked.
  spec.timestamp = {90'000'000'000, 200'000'000'000};
  spec.close = {50.0, 60.0};
  spec.symbol_id = 7;
  RuntimeCase c;
  c.exec_bars = SymbolBatches{{7, testing::make_bars(spec)}};
  Warnings warnings;
  auto output = prepare(universe, ones(universe), c, warnings);
  ASSERT_TRUE(output.ok()) << output.error().display();
  const BarColumns& exec = output->inputs.exec_columns[1];
  ASSERT_EQ(exec.length(), 4u);
  // The timestamps are those of the grid, not of the execution bars: 60 s, not 90 s.
  EXPECT_EQ(exec.timestamp_at(0), 60'000'000'000);
  EXPECT_EQ(exec.close->Value(1), 50.0);
  EXPECT_EQ(exec.close->Value(2), 50.0);
  EXPECT_EQ(exec.close->Value(3), 60.0);
  // Symbol 3 has no execution bars, so its execution view falls back to its aligned batch.
  EXPECT_EQ(output->inputs.exec_columns[0].batch, universe.aligned.bars.at(3));
}

TEST(RuntimePhaseTest, ColumnViewsPreferExecutionBars) {
  const Universe universe = three_symbols();
  // Symbol 9's batch stands in as the execution bars of symbol 7, so the batch address alone tells
  // which map was read.
  const SymbolBatches exec = {{7, universe.aligned.bars.at(9)}};
  auto views = collect_bar_columns({3, 7}, exec, universe.aligned.bars);
  ASSERT_TRUE(views.ok()) << views.error().display();
  EXPECT_EQ(views->at(0).batch, universe.aligned.bars.at(3));
  EXPECT_EQ(views->at(1).batch, universe.aligned.bars.at(9));
  // Symbol 5 is in neither map, so the fallback fails too.
  auto missing = collect_bar_columns({3, 5}, exec, universe.aligned.bars);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "data error: missing bars for SymbolId(5)");
}

TEST(RuntimePhaseTest, HybridModeMapsGridRowsToCoarseBars) {
  const Universe universe = three_symbols();
  RuntimeCase c;
  c.intervals.native_interval_ns = 60'000'000'000;
  c.intervals.signal_interval_ns = 120'000'000'000;
  c.config.warmup_bars = 5;
  HybridState hybrid;
  // Buckets are pairs of first and last grid row, both included: rows 0 and 1 belong to coarse bar
  // 0, rows 2 and 3 to coarse bar 1.
  hybrid.buckets = {{0, 1}, {2, 3}};
  for (const SymbolId symbol : universe.symbols) {
    testing::BarSpec spec;
    spec.timestamp = {120'000'000'000, 240'000'000'000};
    spec.close = {1.0, 2.0};
    hybrid.coarse_batches[symbol] = testing::make_bars(spec);
  }
  c.timeframes.hybrid = hybrid;
  Warnings warnings;
  auto output = prepare(universe, ones(universe), c, warnings);
  ASSERT_TRUE(output.ok()) << output.error().display();
  ASSERT_TRUE(output->inputs.coarse_columns.has_value());
  EXPECT_EQ(output->inputs.coarse_columns->at(2).batch, hybrid.coarse_batches.at(9));
  EXPECT_EQ(output->inputs.coarse_row, (std::vector<uint64_t>{0, 0, 1, 1}));
  // A signal bar spans 120 s / 60 s = 2 grid rows, so 5 warm-up bars become 10 rows.
  EXPECT_EQ(output->inputs.warmup_rows, 10u);
}

TEST(RuntimePhaseTest, WarmupRowsScaleWithTheSignalInterval) {
  constexpr int64_t kMinute = 60'000'000'000;
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  struct Case {
    uint32_t warmup_bars;
    int64_t native, signal;
    uint32_t rows;
  };
  // Rows are the warm-up bars times the whole grid steps in a signal bar: 150 s over 60 s is 2.5,
  // cut to 2, so 10 bars give 20 rows. A signal interval of 0 counts as one step. Results past the
  // uint32_t range stop at kMax. In the last case the product, about 9.2e9 steps times 4.3e9 bars,
  // exceeds even 64 bits, so widening alone would not be enough.
  const std::vector<Case> cases = {
      {10, kMinute, 60 * kMinute, 600},   // hourly signals over minute bars
      {10, kMinute, kMinute, 10},         // no hybrid mode
      {10, kMinute, 0, 10},
      {10, kMinute, 150'000'000'000, 20},  // whole grid steps per signal bar
      {kMax / 2, kMinute, 3 * kMinute, kMax},
      {kMax, 1'000'000'000, std::numeric_limits<int64_t>::max(), kMax},
  };
  for (const Case& c : cases) {
    RunIntervals intervals;
    intervals.native_interval_ns = c.native;
    intervals.signal_interval_ns = c.signal;
    EXPECT_EQ(warmup_rows_for(c.warmup_bars, intervals), c.rows) << c.warmup_bars;
  }
}

TEST(RuntimePhaseTest, ReportsThePhaseEvent) {
  const Universe universe = three_symbols();
  auto capture = std::make_shared<kx_common::log::CaptureSink>(kx_common::log::Level::Info);
  kx_common::log::replace_sink(capture);
  Warnings warnings;
  auto output = prepare(universe, ones(universe), RuntimeCase{}, warnings);
  // The sink is global, so it is taken out before the first fatal check; an early return would
  // otherwise leave the capture in place for later tests.
  kx_common::log::replace_sink(nullptr);
  ASSERT_TRUE(output.ok());
  const auto records = capture->records();
  // The count is exact, so another record of level Info from this phase would fail the test.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "kx_core::orchestrator");
  // The time is taken from the output itself, which keeps the check independent of speed. Integer
  // division drops the fraction: 1999 us is logged as 1 ms.
  EXPECT_EQ(records[0].text, "phase 4/6: runtime prepared elapsed_ms=" +
                                 std::to_string(output->runtime_prep_us / 1000));
}

}  // namespace
}  // namespace kx_core
