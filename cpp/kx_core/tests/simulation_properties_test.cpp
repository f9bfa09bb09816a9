#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kx_core/pipeline/phases.h"
#include "kx_core/pipeline/simulation.h"
#include "kx_core/tests/support/random_runs.h"
#include "kx_core/tests/support/simulation_fixtures.h"

namespace kx_core {
namespace {

using testing::make_simulation;
using testing::RandomRuns;
using testing::same_bits;
using testing::SimulationFixture;

constexpr int kRuns = 300;

// What both kernels write alike: which fill, when, how much and at what fee.
void expect_same_fill_keys(const FillColumns& a, const FillColumns& b) {
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(a.signal_timestamp, b.signal_timestamp);
  EXPECT_EQ(a.execution_timestamp, b.execution_timestamp);
  EXPECT_EQ(a.symbol_id, b.symbol_id);
  EXPECT_EQ(a.side, b.side);
  EXPECT_TRUE(same_bits(a.quantity, b.quantity));
  EXPECT_TRUE(same_bits(a.fees, b.fees));
  EXPECT_EQ(a.is_gap_bar, b.is_gap_bar);
  EXPECT_EQ(a.exit_reason, b.exit_reason);
}

void expect_same_fills(const FillColumns& a, const FillColumns& b) {
  expect_same_fill_keys(a, b);
  EXPECT_TRUE(same_bits(a.fill_price, b.fill_price));
  EXPECT_TRUE(same_bits(a.intended_price, b.intended_price));
  EXPECT_TRUE(same_bits(a.slippage, b.slippage));
  EXPECT_TRUE(same_bits(a.high_since_entry, b.high_since_entry));
  EXPECT_TRUE(same_bits(a.low_since_entry, b.low_since_entry));
}

TEST(SimulationPropertiesTest, BarLoopKeepsItsBooksOnRandomRuns) {
  RandomRuns random(20240611);
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const BacktestConfig config = random.any_config();
    auto specs = random.symbols(random.count(1, 2), random.count(10, 60), config, true);
    const bool funded = config.fees.default_fees.funding_rate_column.has_value();
    if (funded) {
      for (auto& spec : specs) random.add_funding(spec);
    }
    const SimulationFixture fixture = make_simulation(config, specs);
    Warnings warnings;
    auto result = run_bar_loop(config, fixture.inputs, fixture.symbols, fixture.rows, warnings);
    ASSERT_TRUE(result.ok()) << result.error().display();
    const size_t rows = fixture.rows;
    const size_t count = fixture.symbols.size();
    ASSERT_EQ(result->equity_history.size(), rows);
    ASSERT_EQ(result->cash_history.size(), rows);

    // Equity is cash plus every position at its mark, on every row.
    for (size_t row = 0; row < rows; ++row) {
      double equity = result->cash_history[row];
      for (size_t i = 0; i < count; ++i) {
        const double mark = result->mark_history[i][row];
        if (!std::isnan(mark)) equity += mark * result->position_history[i][row];
      }
      ASSERT_NEAR(result->equity_history[row], equity, 1e-9 * std::fabs(equity)) << row;
    }

    // The fills account for the whole position, and every fill pays at least the minimum fee.
    const FillColumns& fills = result->fills;
    const std::vector<double> sums = testing::signed_fill_sums(*result, fixture.symbols);
    for (size_t i = 0; i < count; ++i) {
      const double position = result->position_history[i].back();
      EXPECT_NEAR(sums[i], position, 1e-9 * std::max(1.0, std::fabs(position))) << i;
    }
    for (size_t row = 0; row < fills.size(); ++row) {
      EXPECT_GE(fills.fees[row], config.fees.default_fees.min_fee) << row;
    }

    // Without funding and borrow the cash moves only by the fills and their fees.
    if (!funded && config.fees.default_fees.borrow_rate_annual_bps == 0.0 && rows > 0) {
      double cash = config.initial_capital;
      for (size_t row = 0; row < fills.size(); ++row) {
        const double signed_quantity = fills.side[row] == 1 ? fills.quantity[row]
                                                            : -fills.quantity[row];
        cash -= signed_quantity * fills.fill_price[row] + fills.fees[row];
      }
      EXPECT_NEAR(result->cash_history.back(), cash, 1e-7 * config.initial_capital);
    }

    // The same inputs give the same result, bit for bit.
    Warnings again_warnings;
    auto again =
        run_bar_loop(config, fixture.inputs, fixture.symbols, fixture.rows, again_warnings);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(same_bits(result->cash_history, again->cash_history));
    EXPECT_TRUE(same_bits(result->equity_history, again->equity_history));
    for (size_t i = 0; i < count; ++i) {
      EXPECT_TRUE(same_bits(result->position_history[i], again->position_history[i]));
      EXPECT_TRUE(same_bits(result->mark_history[i], again->mark_history[i]));
    }
    expect_same_fills(fills, again->fills);
    EXPECT_EQ(warnings, again_warnings);
  }
}

// Where the fast kernel is eligible both kernels do the same arithmetic, so histories, cash,
// quantities and fees agree exactly. The fill rows differ by design in three ways: a bar-loop
// row carries the order's average price (notional / quantity, within an ulp of its one fill
// price) as fill and intended price, where a fast row's intended price is the mark; a bar-loop
// row is written when its order completes, so an opening fill shows the extremes it started at
// the fill price, where the fast row shows those from before the fill (none); and the bar loop
// keeps a position's extremes across a reversal, which the fast kernel starts afresh, so the
// extremes are compared only in runs without shorts. The bar loop also warns of gap bars.
// Some rows have no close: neither kernel trades there.
TEST(SimulationPropertiesTest, FastPathMatchesTheBarLoopWhereEligible) {
  RandomRuns random(7);
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const BacktestConfig config = random.eligible_config();
    ASSERT_TRUE(is_fast_path_eligible(config));
    const auto specs = random.symbols(random.count(1, 2), random.count(10, 60), config, true);
    const SimulationFixture fixture = make_simulation(config, specs);
    Warnings warnings;
    auto loop = run_bar_loop(config, fixture.inputs, fixture.symbols, fixture.rows, warnings);
    ASSERT_TRUE(loop.ok());
    const SimulationResult fast =
        simulate_fast_path(config, fixture.inputs, fixture.symbols, fixture.rows);

    EXPECT_TRUE(same_bits(fast.cash_history, loop->cash_history));
    EXPECT_TRUE(same_bits(fast.equity_history, loop->equity_history));
    for (size_t i = 0; i < fixture.symbols.size(); ++i) {
      EXPECT_TRUE(same_bits(fast.position_history[i], loop->position_history[i]));
      EXPECT_TRUE(same_bits(fast.mark_history[i], loop->mark_history[i]));
    }
    const FillColumns& a = fast.fills;
    const FillColumns& b = loop->fills;
    expect_same_fill_keys(a, b);
    ASSERT_EQ(a.size(), b.size());
    std::vector<double> positions(fixture.symbols.size(), 0.0);
    for (size_t row = 0; row < a.size(); ++row) {
      const double price = a.fill_price[row];
      EXPECT_NEAR(b.fill_price[row], price, 4e-16 * price) << row;
      EXPECT_EQ(b.intended_price[row], b.fill_price[row]);
      EXPECT_NEAR(b.slippage[row], a.slippage[row], 1e-15 * price) << row;
      const size_t symbol = a.symbol_id[row] - 1;
      const bool opening = std::fabs(positions[symbol]) < 1e-12;
      positions[symbol] += a.side[row] == 1 ? a.quantity[row] : -a.quantity[row];
      if (config.execution.allow_short) continue;
      if (opening) {
        EXPECT_TRUE(std::isnan(a.high_since_entry[row]) && std::isnan(a.low_since_entry[row]));
        EXPECT_EQ(b.high_since_entry[row], price);
        EXPECT_EQ(b.low_since_entry[row], price);
      } else {
        EXPECT_TRUE(same_bits({a.high_since_entry[row], a.low_since_entry[row]},
                              {b.high_since_entry[row], b.low_since_entry[row]}))
            << row;
      }
    }
  }
}

// The lite kernel is the fast pass keeping summary figures: its counts and equity figures are
// those of the fast kernel's histories on the same grid.
TEST(SimulationPropertiesTest, LitePassSummarisesTheFastPass) {
  RandomRuns random(99);
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const BacktestConfig config = random.eligible_config();
    const auto specs = random.symbols(random.count(1, 2), random.count(0, 80), config, true);
    const SimulationFixture fixture = make_simulation(config, specs);
    const SimulationResult fast =
        simulate_fast_path(config, fixture.inputs, fixture.symbols, fixture.rows);
    const std::vector<int64_t>& timestamps = specs[0].bars.timestamp;
    const LiteSimulation lite =
        simulate_lite_fast_path(fixture.rows, fixture.inputs.closes, fixture.inputs.sizing,
                                timestamps, config, config.execution.signal_delay);
    EXPECT_EQ(lite.trade_count, fast.fills.size());
    const auto& equity = fast.equity_history;
    EXPECT_EQ(lite.final_equity, equity.empty() ? config.initial_capital : equity.back());
    std::vector<double> daily;
    std::vector<int64_t> days;
    double peak = config.initial_capital;
    double drawdown = 0.0;
    for (size_t row = 0; row < equity.size(); ++row) {
      const int64_t day = timestamps[row] / 86'400'000'000'000;
      if (days.empty() || days.back() / 86'400'000'000'000 != day) {
        days.push_back(timestamps[row]);
        daily.push_back(equity[row]);
      } else {
        daily.back() = equity[row];
      }
      peak = std::max(peak, equity[row]);
      drawdown = std::max(drawdown, (peak - equity[row]) / peak);
    }
    EXPECT_TRUE(same_bits(lite.daily_equity, daily));
    EXPECT_EQ(lite.day_timestamps, days);
    EXPECT_EQ(lite.peak_equity, peak);
    EXPECT_EQ(lite.max_drawdown, drawdown);
  }
}

}  // namespace
}  // namespace kx_core
