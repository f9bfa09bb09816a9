#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "kx_core/pipeline/simulation.h"
#include "kx_core/tests/support/random_runs.h"
#include "kx_core/tests/support/simulation_fixtures.h"

namespace kx_core {
namespace {

using testing::BarSpec;
using testing::Bars;
using testing::Kernel;
using testing::make_simulation;
using testing::steps;
using testing::units_config;

constexpr int64_t kHour = 3'600'000'000'000;
constexpr int64_t kDay = 24 * kHour;

// A flip from +1 to -1 is one fill of 2 units. The fast kernel writes a fill row before the
// fill moves the extremes and starts them afresh at a reversing fill; the bar loop writes its
// row when the order completes and, without exit rules, keeps the extremes across a reversal.
TEST(FastPathTest, ReversalIsOneFillAndResetsTheExtremesInTheFastKernel) {
  struct Case {
    Kernel kernel;
    double first_high;  // high_since_entry written with the opening fill
    double last_low;    // low_since_entry written with the closing fill
  };
  const double kNaN = std::nan("");
  const Case cases[] = {{Kernel::FastPath, kNaN, 105}, {Kernel::BarLoop, 100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::kernel_name(c.kernel));
    BacktestConfig config = units_config();
    const auto fixture = make_simulation(
        config, {{Bars(steps(3), {100, 110, 105}), {1.0, -1.0, 0.0}}});
    Warnings warnings;
    auto result = testing::simulate(c.kernel, config, fixture, warnings);
    ASSERT_TRUE(result.ok());
    const FillColumns& fills = result->fills;
    ASSERT_EQ(fills.size(), 3u);
    EXPECT_EQ(fills.quantity, (std::vector<double>{1, 2, 1}));
    EXPECT_EQ(fills.side, (std::vector<uint8_t>{1, 2, 1}));
    // Without slippage every fill is exactly at the close.
    EXPECT_EQ(fills.fill_price, (std::vector<double>{100, 110, 105}));
    EXPECT_EQ(fills.slippage, (std::vector<double>{0, 0, 0}));
    EXPECT_TRUE(testing::same_bits({fills.high_since_entry[0]}, {c.first_high}));
    EXPECT_EQ(fills.high_since_entry[1], 110.0);
    EXPECT_EQ(fills.low_since_entry[1], 100.0);
    EXPECT_EQ(fills.high_since_entry[2], 110.0);
    EXPECT_EQ(fills.low_since_entry[2], c.last_low);
    EXPECT_EQ(result->position_history[0], (std::vector<double>{1, -1, 0}));
  }
}

// Fees are charged at the configured basis points in the fast kernel as in the bar loop.
TEST(FastPathTest, FeeRateIsReadInBasisPoints) {
  BacktestConfig config = units_config();
  config.fees.default_fees.taker_fee_bps = 25.0;
  const auto fixture =
      make_simulation(config, {{Bars(steps(1), {200}), {5.0}}});
  const SimulationResult fast =
      simulate_fast_path(config, fixture.inputs, fixture.symbols, fixture.rows);
  ASSERT_EQ(fast.fills.size(), 1u);
  EXPECT_DOUBLE_EQ(fast.fills.fees[0], 5 * 200 * 0.0025);
  EXPECT_DOUBLE_EQ(fast.cash_history[0], 10'000.0 - 1000.0 - 2.5);
}

LiteSimulation lite(const BacktestConfig& config, const std::vector<int64_t>& timestamps,
                    const std::vector<double>& closes,
                    const std::vector<std::optional<double>>& sizing) {
  const auto fixture =
      make_simulation(config, {{Bars(timestamps, closes), sizing}});
  return simulate_lite_fast_path(fixture.rows, fixture.inputs.closes, fixture.inputs.sizing,
                                 timestamps, config, config.execution.signal_delay);
}

TEST(LiteFastPathTest, KeepsOneEquityPerDayThePeakAndTheDrawdown) {
  const BacktestConfig config = units_config();
  // 10 units bought at 100: equity 10000, 10200, 9900, 10100 across two days.
  const LiteSimulation result = lite(config, {0, kHour, kDay + kHour, kDay + 2 * kHour},
                                     {100, 120, 90, 110}, {10.0, 10.0, 10.0, 10.0});
  EXPECT_EQ(result.daily_equity, (std::vector<double>{10'200, 10'100}));
  EXPECT_EQ(result.day_timestamps, (std::vector<int64_t>{0, kDay + kHour}));
  EXPECT_EQ(result.trade_count, 1u);
  EXPECT_EQ(result.final_equity, 10'100.0);
  EXPECT_EQ(result.peak_equity, 10'200.0);
  EXPECT_DOUBLE_EQ(result.max_drawdown, 300.0 / 10'200.0);
}

TEST(LiteFastPathTest, ThreeDaysGiveThreeValuesKeyedByEachDaysFirstRow) {
  const LiteSimulation result =
      lite(units_config(), {5, kDay - 1, kDay + 7, 2 * kDay + 3, 2 * kDay + 9},
           {10, 11, 12, 13, 14}, {1.0, 1.0, 1.0, 1.0, 1.0});
  EXPECT_EQ(result.day_timestamps, (std::vector<int64_t>{5, kDay + 7, 2 * kDay + 3}));
  EXPECT_EQ(result.daily_equity, (std::vector<double>{10'001, 10'002, 10'004}));
}

TEST(LiteFastPathTest, CountsWarmUpInItsOwnRows) {
  BacktestConfig config = units_config();
  config.warmup_bars = 2;
  config.execution.signal_delay = 1;
  // The first order comes on row 3 from the value of row 2.
  const LiteSimulation result =
      lite(config, steps(4), {10, 10, 10, 20}, {1.0, 2.0, 3.0, std::nullopt});
  EXPECT_EQ(result.trade_count, 1u);
  EXPECT_EQ(result.final_equity, 10'000.0);
  EXPECT_EQ(result.peak_equity, 10'000.0);
}

TEST(LiteFastPathTest, NoTradesOrNoRowsKeepTheCapital) {
  const BacktestConfig config = units_config(2'500.0);
  const LiteSimulation flat = lite(config, steps(3), {10, 9, 11}, {0.0, 0.0, std::nullopt});
  EXPECT_EQ(flat.trade_count, 0u);
  EXPECT_EQ(flat.final_equity, 2'500.0);
  EXPECT_EQ(flat.max_drawdown, 0.0);
  EXPECT_EQ(flat.daily_equity, (std::vector<double>{2'500.0}));

  const LiteSimulation empty = lite(config, {}, {}, {});
  EXPECT_EQ(empty.final_equity, 2'500.0);
  EXPECT_EQ(empty.peak_equity, 2'500.0);
  EXPECT_TRUE(empty.daily_equity.empty());
}

}  // namespace
}  // namespace kx_core
