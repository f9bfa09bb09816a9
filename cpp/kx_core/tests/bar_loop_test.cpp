/*
 * Runs the bar-by-bar simulation on small price grids and compares its fills, positions, cash and
 * equity with values worked out by hand. Each test adjusts a configuration, has make_simulation
 * turn bars and sizing values into a fixture, and passes both to a kernel. Where the features
 * allow it, the same case also runs through the fast path or the lite loops, which must agree with
 * the full loop. Rows are mostly one minute apart from time 0, so a timestamp divided by kMinute
 * is a row number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kx_core/pipeline/exits.h"
#include "kx_core/pipeline/lite_bar_loop.h"
#include "kx_core/pipeline/simulation.h"
#include "kx_core/tests/support/simulation_fixtures.h"

namespace kx_core {
namespace {

using testing::BarSpec;
using testing::Bars;
using testing::Kernel;
using testing::make_simulation;
using testing::SimulationFixture;
using testing::steps;
using testing::SymbolSpec;
using testing::units_config;

// Stands for a missing price in a bar column; comparisons with NaN are false, so expected values
// that follow such a row must come from an earlier or later price.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// One minute in nanoseconds, the unit of the bar timestamps. Row 2 therefore lies at
// 120,000,000,000.
constexpr int64_t kMinute = 60'000'000'000;

// The same sizing value on each row. Without pyramiding a constant value is acted on once, so this
// normally yields one order, unless an exit or an order ended by an empty bar makes the loop act
// on it again.
std::vector<std::optional<double>> repeated(double value, size_t rows) {
  return std::vector<std::optional<double>>(rows, value);
}

// The value at row 0 only; later rows are null, so no further order is issued.
std::vector<std::optional<double>> once(double value, size_t rows) {
  std::vector<std::optional<double>> sizing(rows);
  sizing[0] = value;
  return sizing;
}

SimulationResult run_loop(const BacktestConfig& config, const SimulationFixture& fixture,
                          Warnings& warnings) {
  // A failed run is recorded without stopping the test, and an empty result comes back. Callers
  // therefore assert the number of fills before they index into the fill columns.
  auto result = run_bar_loop(config, fixture.inputs, fixture.symbols, fixture.rows, warnings);
  EXPECT_TRUE(result.ok()) << result.error().display();
  return result.ok() ? std::move(result).value() : SimulationResult{};
}

// For tests that do not look at warnings; they are collected and dropped.
SimulationResult run_loop(const BacktestConfig& config, const SimulationFixture& fixture) {
  Warnings warnings;
  return run_loop(config, fixture, warnings);
}

// Like run_loop, but the caller picks the kernel, so one expectation can be applied to both. An
// error again gives a recorded failure and an empty result.
SimulationResult run_kernel(Kernel kernel, const BacktestConfig& config,
                            const SimulationFixture& fixture) {
  Warnings warnings;
  auto result = testing::simulate(kernel, config, fixture, warnings);
  EXPECT_TRUE(result.ok()) << result.error().display();
  return result.ok() ? std::move(result).value() : SimulationResult{};
}

// --- Orders from sizing values -------------------------------------------------------------

TEST(BarLoopTest, SignalDelayAndWarmUpPlaceTheFirstOrder) {
  struct Case {
    uint32_t delay;
    uint32_t warmup;
    size_t signal_row;
    size_t fill_row;
  };
  // The signal row is the first one after the warm-up, and the fill row lies the delay after it.
  // In the last case a warm-up of 1 skips row 0, the value of row 1 is taken, and a delay of 2
  // puts the fill on row 3 at a close of 13.
  const Case cases[] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {0, 2, 2, 2}, {2, 1, 1, 3}};
  const std::vector<double> closes = {10, 11, 12, 13, 14};
  for (Kernel kernel : {Kernel::BarLoop, Kernel::FastPath}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(testing::kernel_name(kernel)) + " delay " +
                   std::to_string(c.delay) + " warm-up " + std::to_string(c.warmup));
      BacktestConfig config = units_config();
      config.execution.signal_delay = c.delay;
      config.warmup_bars = c.warmup;
      const auto fixture =
          make_simulation(config, {{Bars(steps(5), closes),
                                    repeated(1.0, 5)}});
      Warnings warnings;
      auto result = testing::simulate(kernel, config, fixture, warnings);
      ASSERT_TRUE(result.ok());
      // A constant value is acted on once.
      ASSERT_EQ(result->fills.size(), 1u);
      // The fill keeps both times: the row whose value caused the order and the row on which it
      // traded. They differ by the delay.
      EXPECT_EQ(result->fills.signal_timestamp[0], static_cast<int64_t>(c.signal_row) * kMinute);
      EXPECT_EQ(result->fills.execution_timestamp[0], static_cast<int64_t>(c.fill_row) * kMinute);
      EXPECT_EQ(result->fills.fill_price[0], closes[c.fill_row]);
      // The position is recorded after the trades of its row, so the fill row itself already shows
      // 1.
      for (size_t row = 0; row < 5; ++row) {
        EXPECT_EQ(result->position_history[0][row], row < c.fill_row ? 0.0 : 1.0) << row;
      }
    }
  }
}

// Slippage of 10 bps moves the price against the trade: a buy at 100 pays 100.1 and a sale
// receives 99.9. Ten units as taker cost 1001 plus a fee of 2.002. One unit would owe 0.2002, so
// the minimum of 0.5 applies instead.
TEST(BarLoopTest, MarketFillsPaySlippageAndTheFeeOfTheDefaultFillType) {
  struct Case {
    double units;
    FillType fill_type;
    double fill_price;
    double fee;
  };
  // FixedBps 10, maker 5 bps, taker 20 bps, minimum fee 0.5 at a close of 100.
  const Case cases[] = {
      {10.0, FillType::Taker, 100.1, 10 * 100.1 * 0.002},
      {-10.0, FillType::Taker, 99.9, 10 * 99.9 * 0.002},
      {10.0, FillType::Maker, 100.1, 10 * 100.1 * 0.0005},
      {1.0, FillType::Taker, 100.1, 0.5},  // below the minimum fee
  };
  for (Kernel kernel : {Kernel::BarLoop, Kernel::FastPath}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(testing::kernel_name(kernel)) + " units " +
                   std::to_string(c.units));
      BacktestConfig config = units_config();
      config.slippage = SlippageConfig(FixedBps{10.0});
      config.fees.default_fees.maker_fee_bps = 5.0;
      config.fees.default_fees.taker_fee_bps = 20.0;
      config.fees.default_fees.min_fee = 0.5;
      config.fees.default_fees.default_fill_type = c.fill_type;
      const auto fixture = make_simulation(
          config, {{Bars(steps(2), {100, 100}), repeated(c.units, 2)}});
      Warnings warnings;
      auto result = testing::simulate(kernel, config, fixture, warnings);
      ASSERT_TRUE(result.ok());
      ASSERT_EQ(result->fills.size(), 1u);
      EXPECT_NEAR(result->fills.fill_price[0], c.fill_price, 1e-9);
      EXPECT_NEAR(result->fills.fees[0], c.fee, 1e-9);
      // Slippage is recorded per unit and without a sign: 0.1 for one unit as for ten, and for a
      // sale as for a buy.
      EXPECT_NEAR(result->fills.slippage[0], 0.1, 1e-9);
      EXPECT_EQ(result->fills.side[0], c.units > 0 ? 1 : 2);
      // Units carry their sign here, so a sale adds cash. For the first case cash is 10,000 - 1001
      // - 2.002 = 8996.998. Equity adds 10 units at the close of 100, not at the price paid, which
      // leaves 9996.998: the loss is the slippage and the fee.
      const double cash = 10'000.0 - c.units * c.fill_price - c.fee;
      EXPECT_NEAR(result->cash_history[1], cash, 1e-9);
      EXPECT_NEAR(result->equity_history[1], cash + c.units * 100.0, 1e-9);
    }
  }
}

TEST(BarLoopTest, PyramidingAddsEveryValueAndZeroCloses) {
  const std::vector<std::optional<double>> sizing = {1, 1, 1, 0};
  struct Case {
    bool pyramiding;
    std::vector<double> positions;
    std::vector<double> quantities;
  };
  // With pyramiding each value is an amount to add, giving 1, 2, 3, and the zero sells the whole
  // 3. Without it each value is a target: the repeated 1 changes nothing, and the zero sells 1.
  // Fill quantities carry no sign.
  const Case cases[] = {{true, {1, 2, 3, 0}, {1, 1, 1, 3}}, {false, {1, 1, 1, 0}, {1, 1}}};
  for (const Case& c : cases) {
    BacktestConfig config = units_config();
    config.execution.pyramiding = c.pyramiding;
    const auto fixture =
        make_simulation(config, {{Bars(steps(4), {10, 10, 10, 10}),
                                  sizing}});
    const SimulationResult result = run_loop(config, fixture);
    EXPECT_EQ(result.position_history[0], c.positions) << c.pyramiding;
    EXPECT_EQ(result.fills.quantity, c.quantities) << c.pyramiding;
  }
}

// A constant value placed before a symbol's first price is acted on at its first priced row.
TEST(BarLoopTest, ValueBeforeTheFirstPriceIsActedOnOnceThereIsOne) {
  // The value of 2 is present from row 0, but the first two closes are NaN. The order must not be
  // lost there, nor be placed without a price: it trades on row 2 at 10.
  for (Kernel kernel : {Kernel::BarLoop, Kernel::FastPath}) {
    BacktestConfig config = units_config();
    const auto fixture = make_simulation(
        config, {{Bars(steps(4), {kNaN, kNaN, 10, 11}),
                  repeated(2.0, 4)}});
    Warnings warnings;
    auto result = testing::simulate(kernel, config, fixture, warnings);
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(result->fills.size(), 1u) << testing::kernel_name(kernel);
    EXPECT_EQ(result->fills.execution_timestamp[0], 2 * kMinute);
    EXPECT_EQ(result->fills.fill_price[0], 10.0);
    // Without a price the symbol adds nothing to equity.
    EXPECT_EQ(result->equity_history[0], 10'000.0);
  }
}

// A row without an open issues no order at the open, and an order still working waits there.
TEST(BarLoopTest, MarketOrderWaitsForARowWithAPrice) {
  struct Case {
    const char* name;
    double participation;
    std::vector<double> opens;
    std::vector<double> positions;
    std::vector<int64_t> signal_rows;
    std::vector<int64_t> fill_rows;
  };
  // In the first case a participation rate of 0 sets no cap, so all 10 units fill at once on row
  // 1. In the second, half of a volume of 10 allows 5 units per bar: 5 on row 0, none on row 1, 5
  // on row 2. That is still one order, so its single fill row runs from signal row 0 to execution
  // row 2.
  const Case cases[] = {
      {"the value is acted on at the first open", 0.0, {kNaN, 10.5, 12}, {0, 10, 10}, {1}, {1}},
      {"a partly filled order waits", 0.5, {10, kNaN, 12}, {5, 5, 10}, {0}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BacktestConfig config = units_config();
    config.execution.execution_price = ExecutionPrice::at_open();
    config.execution.fill_model.max_participation_rate = c.participation;
    const auto fixture = make_simulation(
        config, {{Bars(steps(3), {10, 11, 12}).open(c.opens).volume({10, 10, 10}),
                  repeated(10.0, 3)}});
    const SimulationResult result = run_loop(config, fixture);
    EXPECT_EQ(result.position_history[0], c.positions);
    std::vector<int64_t> signal_rows;
    std::vector<int64_t> fill_rows;
    for (size_t row = 0; row < result.fills.size(); ++row) {
      signal_rows.push_back(result.fills.signal_timestamp[row] / kMinute);
      fill_rows.push_back(result.fills.execution_timestamp[row] / kMinute);
    }
    EXPECT_EQ(signal_rows, c.signal_rows);
    EXPECT_EQ(fill_rows, c.fill_rows);
  }
}

// --- Orders at the open -----------------------------------------------------------------------

// All cash in whole units, long only, no costs: a run that cannot borrow.
BacktestConfig all_cash_config() {
  BacktestConfig config;
  config.initial_capital = 10'000.0;
  config.execution.position_sizing_mode = PositionSizingMode::FractionOfEquity;
  config.execution.max_position_pct = 1.0;
  // A value known at one row's close trades at the next row's open, so the order never uses a
  // price from before its signal.
  config.execution.signal_delay = 1;
  config.execution.execution_price = ExecutionPrice::at_open();
  config.slippage = SlippageConfig(FixedBps{0.0});
  return config;
}

// The size of an order filled at the open reads the open, not the close its bar falls to later.
TEST(BarLoopTest, OrdersAtTheOpenAreSizedFromTheEquityAtTheOpen) {
  // On row 1 equity of 10,000 at an open of 100 buys 100 units and leaves no cash. Sizing from
  // that bar's close of 60 would ask for 166 units, cost 16,600 at the open and push cash below
  // zero.
  const BacktestConfig config = all_cash_config();
  const auto fixture = make_simulation(
      config, {{Bars(steps(3), {100, 60, 60})
                    .open({100, 100, 60})
                    .high({100, 100, 60})
                    .low({100, 60, 60}),
                repeated(1.0, 3)}});
  const SimulationResult result = run_loop(config, fixture);
  ASSERT_EQ(result.fills.size(), 1u);
  EXPECT_EQ(result.fills.execution_timestamp[0], kMinute);
  EXPECT_EQ(result.fills.fill_price[0], 100.0);
  EXPECT_EQ(result.fills.quantity[0], 100.0);
  EXPECT_EQ(result.cash_history, (std::vector<double>{10'000, 0, 0}));
  // Marks and equity stay at the close.
  EXPECT_EQ(result.equity_history, (std::vector<double>{10'000, 6'000, 6'000}));

  // The lite loop takes the same inputs but returns totals rather than histories, so the agreement
  // is checked on the trade count and the final equity.
  Warnings warnings;
  auto lite = run_lite_bar_loop(config, fixture.inputs, fixture.symbols, steps(3), warnings);
  ASSERT_TRUE(lite.ok());
  EXPECT_EQ(lite->trade_count, 1u);
  EXPECT_EQ(lite->final_equity, 6'000.0);
}

// The equity at the open values every held position at its open, or at its last close where
// the bar has no open.
TEST(BarLoopTest, EquityAtTheOpenValuesHeldPositionsAtTheirOpens) {
  struct Case {
    const char* name;
    double held_open;  // the held symbol's open on the row the second symbol buys
    double bought;     // whole units of the second symbol, at an open of 50
  };
  // 50 units of symbol 1 bought at 100 on row 1 with half the equity; its close on row 1 is 80.
  const Case cases[] = {
      {"held symbol opens at 90", 90, (5'000 + 50 * 90) * 0.5 / 50},
      {"held symbol without an open counts at its last close", kNaN, (5'000 + 50 * 80) * 0.5 / 50},
  };
  // With an open of 90 the equity is 5,000 + 4,500 = 9,500, and half of it buys 95 units at 50.
  // Without an open the 50 held units count at their last close of 80: 9,000 in total, so 90
  // units.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BacktestConfig config = all_cash_config();
    const auto fixture = make_simulation(
        config,
        {{Bars(steps(3), {100, 80, 70}).open({100, 100, c.held_open}),
          repeated(0.5, 3)},
         {Bars(steps(3), {50, 50, 40}).open({50, 50, 50}), {std::nullopt, 0.5, 0.5}}});
    const SimulationResult result = run_loop(config, fixture);
    // Two fills and no third: the unchanged 0.5 of symbol 1 does not resize its holding on row 2,
    // although the equity has moved since it was bought.
    ASSERT_EQ(result.fills.size(), 2u);
    EXPECT_EQ(result.fills.symbol_id[1], 2u);
    EXPECT_EQ(result.fills.quantity[1], c.bought);
    EXPECT_EQ(result.cash_history[2], 5'000 - 50 * c.bought);
  }
}

// A reversal filled at the open comes first in its bar; the position it leaves is then tested
// against the rest of the bar, once.
TEST(BarLoopTest, ReversalAtTheOpenComesBeforeTheStopsOfItsBar) {
  struct Case {
    const char* name;
    double high;  // of row 2, which opens at 100 and trades down to 98
    std::vector<int64_t> rows;
    std::vector<double> quantities;
    std::vector<double> prices;
    std::vector<uint8_t> reasons;
    std::vector<double> positions;
  };
  const Case cases[] = {
      {"the short keeps within its stop", 100, {1, 2}, {1, 2}, {100, 100}, {0, 0}, {0, 1, -1, -1}},
      // Stopped at 101, it goes short again at the next open.
      {"the short is stopped later in the bar", 101.5, {1, 2, 2, 3}, {1, 2, 1, 1},
       {100, 100, 101, 99}, {0, 0, kExitStopLoss, 0}, {0, 1, 0, -1}},
  };
  // On row 2 the open sells 2 units at 100, turning long 1 into short 1. The bar's low of 98 lies
  // under the long's stop at 99, but that position is already gone and must not be stopped. The
  // short has its own stop at 101: a high of 100 leaves it alone, while a high of 101.5 buys it
  // back at 101.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BacktestConfig config = units_config();
    config.execution.signal_delay = 1;
    config.execution.execution_price = ExecutionPrice::at_open();
    config.execution.orders.stop_loss = StopLossConfig{1.0};
    // Long 1 from row 1 (stop 99); the value turns to -1 at row 1's close.
    const auto fixture = make_simulation(
        config, {{Bars(steps(4), {100, 100, 99, 99})
                      .open({100, 100, 100, 99})
                      .high({100, 100, c.high, 99})
                      .low({100, 100, 98, 99}),
                  {1.0, -1.0, -1.0, -1.0}}});
    const SimulationResult result = run_loop(config, fixture);
    const FillColumns& fills = result.fills;
    ASSERT_EQ(fills.size(), c.rows.size());
    for (size_t row = 0; row < fills.size(); ++row) {
      EXPECT_EQ(fills.execution_timestamp[row], c.rows[row] * kMinute) << row;
      EXPECT_EQ(fills.quantity[row], c.quantities[row]) << row;
      EXPECT_NEAR(fills.fill_price[row], c.prices[row], 1e-9) << row;
      // A reason of 0 marks a fill that came from an order; exits carry the code of the level that
      // closed the position.
      EXPECT_EQ(fills.exit_reason[row], c.reasons[row]) << row;
    }
    EXPECT_EQ(result.position_history[0], c.positions);
  }
}

// --- Rows without a usable price ---------------------------------------------------------------

// A price that is not a positive number sizes no order: the value waits for a priced row.
TEST(BarLoopTest, PriceThatIsNotPositiveSizesNoOrder) {
  struct Case {
    const char* name;
    ExecutionPrice price;
    std::vector<double> closes;
    std::vector<double> opens;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"close of 0", ExecutionPrice::at_close(), {100, 0, 100}, {100, 100, 100}},
      {"negative close", ExecutionPrice::at_close(), {100, -5, 100}, {100, 100, 100}},
      {"infinite close", ExecutionPrice::at_close(), {100, inf, 100}, {100, 100, 100}},
      {"open of 0", ExecutionPrice::at_open(), {100, 100, 100}, {100, 0, 100}},
      {"infinite open", ExecutionPrice::at_open(), {100, 100, 100}, {100, inf, 100}},
  };
  // The first value arrives on row 1, exactly where the price is unusable, so nothing can trade
  // earlier and hide the effect. On row 2 half of 10,000 at a price of 100 gives 50 units and
  // leaves 5,000 in cash.
  for (Kernel kernel : {Kernel::BarLoop, Kernel::FastPath}) {
    for (const Case& c : cases) {
      // The fast path trades at the close, so the cases that price at the open run in the bar loop
      // alone.
      if (kernel == Kernel::FastPath && c.price.kind() != ExecutionPrice::Kind::AtClose) continue;
      SCOPED_TRACE(std::string(testing::kernel_name(kernel)) + ": " + c.name);
      BacktestConfig config = units_config();
      config.execution.position_sizing_mode = PositionSizingMode::FractionOfEquity;
      config.execution.max_position_pct = 1.0;
      config.execution.execution_price = c.price;
      const auto fixture = make_simulation(
          config, {{Bars(steps(3), c.closes).open(c.opens), {std::nullopt, 0.5, 0.5}}});
      const SimulationResult result = run_kernel(kernel, config, fixture);
      ASSERT_EQ(result.fills.size(), 1u);
      // The signal time is row 2, not row 1 where the value first appeared: no order existed
      // during the wait. The value was simply taken up again on the first usable row.
      EXPECT_EQ(result.fills.signal_timestamp[0], 2 * kMinute);
      EXPECT_EQ(result.fills.execution_timestamp[0], 2 * kMinute);
      EXPECT_EQ(result.fills.quantity[0], 50.0);
      EXPECT_EQ(result.cash_history.back(), 5'000.0);
    }
  }
}

// Where a close is missing (NaN or null) the kernels agree: neither trades on that row, and
// the value then at hand is acted on at the next close.
TEST(BarLoopTest, RowWithoutACloseTradesInNeitherKernel) {
  struct Case {
    const char* name;
    PositionSizingMode mode;
    std::vector<std::optional<double>> sizing;
    double equity;
  };
  // In units, 1 is bought at 100 and 1 more at 102, leaving 9,798 in cash; two units at 103 bring
  // equity to 10,004. In the fraction case the second purchase is sized from the equity on row 2,
  // not on the row where the value changed.
  const Case cases[] = {
      {"units", PositionSizingMode::Units, {1, 2, 2, 2}, 10'004},
      // At the close of 102, 0.02 of the equity of 10,002 is 1.96 units: 0.96 more.
      {"fraction of equity", PositionSizingMode::FractionOfEquity, {0.01, 0.02, 0.02, 0.02},
       10'000 + 1 * 3 + (10'002 * 0.02 / 102 - 1) * 1},
  };
  for (const bool null_close : {false, true}) {
    for (const Case& c : cases) {
      std::vector<double> equities;
      for (Kernel kernel : {Kernel::BarLoop, Kernel::FastPath}) {
        SCOPED_TRACE(std::string(testing::kernel_name(kernel)) + ": " + c.name +
                     (null_close ? ", null close" : ", NaN close"));
        BacktestConfig config = units_config();
        config.execution.position_sizing_mode = c.mode;
        // For the null case the 0.0 is a placeholder, since the spec holds plain doubles;
        // with_nulls then marks row 1 of the close column as null in the batch passed to the
        // fixture.
        const BarSpec bars = Bars(steps(4), {100, null_close ? 0.0 : kNaN, 102, 103});
        std::vector<kx_data::BatchPtr> batches;
        if (null_close) {
          batches.push_back(testing::with_nulls(testing::make_bars(bars), "close", {1}));
        }
        const auto fixture = make_simulation(config, {{bars, c.sizing}}, batches);
        const SimulationResult result = run_kernel(kernel, config, fixture);
        ASSERT_EQ(result.fills.size(), 2u);
        EXPECT_EQ(result.fills.execution_timestamp[1], 2 * kMinute);
        EXPECT_EQ(result.fills.signal_timestamp[1], 2 * kMinute);
        EXPECT_EQ(result.fills.fill_price[1], 102.0);
        // The mark of row 1 stays at 100, the last known close, so the missing price neither drops
        // the position's value to zero nor spreads NaN into equity.
        EXPECT_EQ(result.mark_history[0], (std::vector<double>{100, 100, 102, 103}));
        EXPECT_NEAR(result.equity_history.back(), c.equity, 1e-9);
        equities.push_back(result.equity_history.back());
      }
      // Front and back are the two kernels. They are compared exactly, without a tolerance,
      // because both should do the same arithmetic.
      EXPECT_EQ(equities.front(), equities.back());
    }
  }
}

// --- Orders that change nothing -------------------------------------------------------------

// A change of target within rounding of a large position is no trade, in every kernel.
TEST(BarLoopTest, ChangeWithinRoundingOfTheTargetIsNoTrade) {
  const double units = 18'662.0;
  // One step of rounding at this size: 2^-38, about 3.6e-12.
  const double next = std::nextafter(units, 1e9);
  // The larger capital pays for the position: 18,662 units at 100 cost 1,866,200. The sizing moves
  // up by one rounding step and back again, so the value changes twice while the expected trade
  // count stays at 1.
  BacktestConfig config = units_config(1e7);
  const auto fixture = make_simulation(
      config, {{Bars(steps(3), {100, 100, 100}), {units, next, units}}});
  for (Kernel kernel : {Kernel::BarLoop, Kernel::FastPath}) {
    SCOPED_TRACE(testing::kernel_name(kernel));
    const SimulationResult result = run_kernel(kernel, config, fixture);
    EXPECT_EQ(result.fills.quantity, (std::vector<double>{units}));
    EXPECT_EQ(result.position_history[0], (std::vector<double>{units, units, units}));
  }
  // The two lite variants must ignore the tiny change as well; a trade count of 2 or 3 would mean
  // that one of them compares targets exactly.
  Warnings warnings;
  auto lite = run_lite_bar_loop(config, fixture.inputs, fixture.symbols, steps(3), warnings);
  ASSERT_TRUE(lite.ok());
  EXPECT_EQ(lite->trade_count, 1u);
  const LiteSimulation fast = simulate_lite_fast_path(
      fixture.rows, fixture.inputs.closes, fixture.inputs.sizing, steps(3), config, 0);
  EXPECT_EQ(fast.trade_count, 1u);
}

// --- Limit orders ----------------------------------------------------------------------------

TEST(BarLoopTest, LimitOrdersFillAtTheLimitUntilTheirTimeInForceEnds) {
  struct Case {
    const char* name;
    TimeInForce time_in_force;
    uint32_t delay;
    std::vector<double> low;
    std::optional<size_t> fill_row;
  };
  // Closes of 100 and an offset of 100 bps: a buy limit at 99.
  const std::vector<double> untouched = {100, 99.5, 99.5, 99.5, 98.5};
  // GTB counts the rows on which the order is tested. Issued on row 0 without a delay, it is first
  // tested on row 1, so GTB 3 ends on row 3 and misses the low of 98.5 on row 4, while GTB 4 still
  // catches it. With a delay of 1 the order is issued on row 1 and tested there at once, so an IOC
  // order lives or dies on that row.
  const Case cases[] = {
      {"GTC waits for the touch", TimeInForce::gtc(), 0, untouched, 4},
      {"GTB 3 ends on its third untouched row", TimeInForce::gtb(3), 0, untouched, std::nullopt},
      {"GTB 4 lives to the touch", TimeInForce::gtb(4), 0, untouched, 4},
      {"IOC ends after its first row", TimeInForce::ioc(), 0, untouched, std::nullopt},
      {"IOC touched on its first row", TimeInForce::ioc(), 0, {100, 98.9, 100, 100, 98}, 1},
      // Without a delay the issue row's own low comes before its close: not a touch.
      {"issue row is not tested", TimeInForce::ioc(), 0, {98, 99.5, 100, 100, 98}, std::nullopt},
      {"GTC after an untested issue row", TimeInForce::gtc(), 0, {98, 99.5, 98.5, 100, 98}, 2},
      {"with a delay the issue row is tested", TimeInForce::ioc(), 1, {100, 98, 100, 100, 98}, 1},
      {"with a delay IOC ends on the issue row", TimeInForce::ioc(), 1, untouched,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BacktestConfig config = units_config();
    config.execution.signal_delay = c.delay;
    config.execution.orders.limit_entry = LimitOrderConfig{100.0, c.time_in_force};
    config.fees.default_fees.maker_fee_bps = 10.0;
    config.fees.default_fees.taker_fee_bps = 50.0;
    const auto fixture = make_simulation(
        config, {{Bars(steps(5), std::vector<double>(5, 100.0)).low(c.low),
                  repeated(10.0, 5)}});
    const SimulationResult result = run_loop(config, fixture);
    // After an order expires, the unchanged value does not issue another one. In the IOC cases
    // without a fill a later low is below 99, so a repeated order would show up here as a fill.
    if (!c.fill_row) {
      EXPECT_EQ(result.fills.size(), 0u);
      EXPECT_EQ(result.position_history[0].back(), 0.0);
      continue;
    }
    ASSERT_EQ(result.fills.size(), 1u);
    EXPECT_EQ(result.fills.execution_timestamp[0], static_cast<int64_t>(*c.fill_row) * kMinute);
    // The fill is at the limit of 99 even where the low went further, for example to 98.5.
    EXPECT_DOUBLE_EQ(result.fills.fill_price[0], 99.0);
    // 990 of notional at 10 bps is 0.99. At the taker rate of 50 bps it would be 4.95, so the
    // check tells the two rates apart.
    EXPECT_NEAR(result.fills.fees[0], 10 * 99.0 * 0.001, 1e-12);  // maker rate
    EXPECT_NEAR(result.fills.slippage[0], 0.0, 1e-12);
  }
}

TEST(BarLoopTest, SellLimitIsTouchedByTheHigh) {
  BacktestConfig config = units_config();
  config.execution.signal_delay = 1;
  // A sell limit lies above the price: 50 bps over 100 is 100.5. The delay puts the order on row
  // 1, whose high of 100.4 falls short; the high of 100.6 on row 2 reaches it.
  config.execution.orders.limit_entry = LimitOrderConfig{50.0, TimeInForce::gtc()};
  const auto fixture = make_simulation(
      config, {{Bars(steps(3), {100, 100, 100}).high({100, 100.4, 100.6}),
                repeated(-4.0, 3)}});
  const SimulationResult result = run_loop(config, fixture);
  ASSERT_EQ(result.fills.size(), 1u);
  EXPECT_EQ(result.fills.side[0], 2);
  EXPECT_EQ(result.fills.execution_timestamp[0], 2 * kMinute);
  EXPECT_DOUBLE_EQ(result.fills.fill_price[0], 100.5);
}

// A working limit order from an earlier value must not fill once the value asks for the
// position the symbol already holds.
TEST(BarLoopTest, ValueAtThePositionCancelsTheWorkingOrder) {
  BacktestConfig config = units_config();
  // The buy limit at 99 is issued on row 0 and not reached on row 1. From row 1 the value is 0,
  // which is the position already held, so no new order is needed. The old one must still go, or
  // the low of 98 on row 3 would fill it.
  config.execution.orders.limit_entry = LimitOrderConfig{100.0, TimeInForce::gtc()};
  const auto fixture = make_simulation(
      config, {{Bars(steps(4), {100, 100, 100, 100}).low({100, 99.5, 99.5, 98}),
                {10.0, 0.0, 0.0, 0.0}}});
  const SimulationResult result = run_loop(config, fixture);
  EXPECT_EQ(result.fills.size(), 0u);
  EXPECT_EQ(result.position_history[0], (std::vector<double>{0, 0, 0, 0}));
}

// --- Participation cap -----------------------------------------------------------------------

TEST(BarLoopTest, ParticipationCapSpreadsAnOrderOverBarsWithOneFillRow) {
  BacktestConfig config = units_config();
  // A tenth of a volume of 300 allows 30 units per bar, so 100 units take four bars: 30, 30, 30
  // and 10 at closes of 10, 11, 12 and 13.
  config.execution.fill_model.max_participation_rate = 0.1;
  config.fees.default_fees.min_fee = 1.0;
  const auto fixture = make_simulation(
      config, {{Bars(steps(5), {10, 11, 12, 13, 14}).volume(std::vector<double>(5, 300.0)),
                repeated(100.0, 5)}});
  const SimulationResult result = run_loop(config, fixture);
  EXPECT_EQ(result.position_history[0], (std::vector<double>{30, 60, 90, 100, 100}));
  ASSERT_EQ(result.fills.size(), 1u);
  EXPECT_EQ(result.fills.signal_timestamp[0], 0);
  EXPECT_EQ(result.fills.execution_timestamp[0], 3 * kMinute);
  EXPECT_DOUBLE_EQ(result.fills.quantity[0], 100.0);
  // The price is the average weighted by quantity: 1,120 paid for 100 units is 11.2. The plain
  // average of the four closes would be 11.5.
  EXPECT_DOUBLE_EQ(result.fills.fill_price[0], (300.0 + 330.0 + 360.0 + 130.0) / 100.0);
  EXPECT_DOUBLE_EQ(result.fills.fees[0], 4.0);  // the minimum fee on each partial fill
  EXPECT_DOUBLE_EQ(result.cash_history[3], 10'000.0 - 1120.0 - 4.0);
}

// A row without a close, NaN or null, is one without a price at the close: the order waits.
TEST(BarLoopTest, PartlyFilledOrderWaitsOutARowWithoutAClose) {
  for (const bool null_close : {false, true}) {
    SCOPED_TRACE(null_close ? "null close" : "NaN close");
    BacktestConfig config = units_config();
    // Half of a volume of 10 fills 5 units at 10 on row 0 and 5 at 12 on row 2, an average of 11.
    // Row 1 has volume but no close, so the order neither fills nor ends there.
    config.execution.fill_model.max_participation_rate = 0.5;
    const BarSpec bars =
        Bars(steps(3), {10, null_close ? 0.0 : kNaN, 12}).volume({10, 10, 10});
    std::vector<kx_data::BatchPtr> batches;
    if (null_close) batches.push_back(testing::with_nulls(testing::make_bars(bars), "close", {1}));
    const auto fixture = make_simulation(config, {{bars, repeated(10.0, 3)}}, batches);
    const SimulationResult result = run_loop(config, fixture);
    EXPECT_EQ(result.position_history[0], (std::vector<double>{5, 5, 10}));
    EXPECT_EQ(result.mark_history[0], (std::vector<double>{10, 10, 12}));
    ASSERT_EQ(result.fills.size(), 1u);
    EXPECT_EQ(result.fills.execution_timestamp[0], 2 * kMinute);
    EXPECT_DOUBLE_EQ(result.fills.fill_price[0], 11.0);
  }
}

TEST(BarLoopTest, BarWithoutVolumeEndsTheOrderAndTheValueIsActedOnAgain) {
  BacktestConfig config = units_config();
  // A bar with zero volume ends a working order, whereas a bar without a price lets it wait. The
  // 30 units filled on row 0 are kept, and on row 2 the value of 100 is acted on again for the 70
  // still missing.
  config.execution.fill_model.max_participation_rate = 0.1;
  const auto fixture = make_simulation(
      config, {{Bars(steps(4), {10, 11, 12, 13}).volume({300, 0, 300, 300}),
                repeated(100.0, 4)}});
  const SimulationResult result = run_loop(config, fixture);
  EXPECT_EQ(result.position_history[0], (std::vector<double>{30, 30, 60, 90}));
  // The second fill row exists although its order is unfinished: whatever an order has filled by
  // the last row is written out, here 30 at 12 and 30 at 13.
  ASSERT_EQ(result.fills.size(), 2u);
  // The first order ends on the empty bar with what it filled.
  EXPECT_EQ(result.fills.execution_timestamp[0], kMinute);
  EXPECT_DOUBLE_EQ(result.fills.quantity[0], 30.0);
  EXPECT_DOUBLE_EQ(result.fills.fill_price[0], 10.0);
  // The second, for the remaining 70, is still working at the last row.
  EXPECT_EQ(result.fills.signal_timestamp[1], 2 * kMinute);
  EXPECT_EQ(result.fills.execution_timestamp[1], 3 * kMinute);
  EXPECT_DOUBLE_EQ(result.fills.quantity[1], 60.0);
  EXPECT_DOUBLE_EQ(result.fills.fill_price[1], 12.5);
}

TEST(BarLoopTest, OrderEndedEarlyStillAccountsForItsFills) {
  struct Case {
    const char* name;
    std::vector<std::optional<double>> sizing;
    TimeInForce time_in_force;
    bool limit;
    std::vector<double> quantities;
    std::vector<double> positions;
  };
  // 10 units offered per bar at closes 10, 11, 12, 13.
  const Case cases[] = {
      {"replaced by a later order", {50, 50, 30, 30}, TimeInForce::gtc(), false, {20, 10},
       {10, 20, 30, 30}},
      {"cancelled at its target", {50, 50, 20, 20}, TimeInForce::gtc(), false, {20},
       {10, 20, 20, 20}},
      {"IOC after a partial fill", {50, 50, 50, 50}, TimeInForce::ioc(), true, {10},
       {10, 10, 10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BacktestConfig config = units_config();
    config.execution.signal_delay = 1;
    // A tenth of a volume of 100 gives the 10 units per bar. With the delay, trading starts on row
    // 1, so a value that changes on row 2 takes effect on row 3, after 20 units have been filled.
    config.execution.fill_model.max_participation_rate = 0.1;
    // An offset of 0 puts the limit at the reference price itself, so what ends the third case is
    // its time in force and not a missed touch.
    if (c.limit) config.execution.orders.limit_entry = LimitOrderConfig{0.0, c.time_in_force};
    // Lows far below every limit, so each limit is touched.
    const auto fixture = make_simulation(
        config, {{Bars(steps(5), {10, 10, 11, 12, 13})
                      .low({1, 1, 1, 1, 1})
                      .volume(std::vector<double>(5, 100.0)),
                  [&] {
                    // The cases list four values for five rows; the last one is repeated to
                    // complete the column.
                    auto sizing = c.sizing;
                    sizing.push_back(sizing.back());
                    return sizing;
                  }()}});
    const SimulationResult result = run_loop(config, fixture);
    EXPECT_EQ(result.fills.quantity, c.quantities);
    // Row 0 is left out: with a delay of 1 nothing can trade there, and the cases list positions
    // from the first possible fill.
    const std::vector<double> positions(result.position_history[0].begin() + 1,
                                        result.position_history[0].end());
    EXPECT_EQ(positions, c.positions);
    // The signed fills must add up to the final position. If an order ended early without writing
    // its row, the position would be right but this sum would fall short.
    EXPECT_DOUBLE_EQ(testing::signed_fill_sums(result, fixture.symbols)[0], positions.back());
  }
}

// --- Exits -----------------------------------------------------------------------------------

struct ExitCase {
  const char* name;
  // Positive enters long and negative enters short, in both cases at the close of 100 on row 0.
  double units;
  std::optional<StopLossConfig> stop;
  std::optional<TakeProfitConfig> take_profit;
  std::optional<TrailingStopConfig> trailing;
  // Rows 1 and 2 (open, high, low, close); row 0 is a flat bar at 100 where the entry fills.
  std::vector<std::vector<double>> bars;
  uint8_t reason;
  size_t exit_row;
  // Equal to the intended price unless the bar opens beyond the level; then the fill is the open.
  double fill_price;
  // The exit level itself, kept apart from the fill so that the cost of a gap shows up as
  // slippage.
  double intended_price;
  double fee;
  // The extremes cover the exit bar as a whole, including prices beyond the level that closed the
  // position, and start from the entry price rather than from the entry bar's successor.
  double high_since_entry;
  double low_since_entry;
};

TEST(BarLoopTest, ExitsCloseThePositionAtTheirLevel) {
  // For a long entered at 100 these give a stop at 98, a target at 105 and a first trailing level
  // at 97. For the short the stop lies at 102.
  const StopLossConfig stop{2.0};
  const TakeProfitConfig take{5.0};
  const TrailingStopConfig trail{3.0, true};
  const std::vector<double> quiet = {100, 100, 100, 100};
  // Maker 5 bps, taker 10 bps; 10 units.
  const ExitCase cases[] = {
      {"stop", 10, stop, take, std::nullopt, {{99, 101, 97.5, 98}, quiet}, kExitStopLoss, 1,
       98, 98, 10 * 98 * 0.001, 101, 97.5},
      {"gap through the stop fills at the open", 10, stop, take, std::nullopt,
       {{95, 96, 94, 95}, quiet}, kExitStopLoss, 1, 95, 98, 10 * 95 * 0.001, 100, 94},
      {"take profit at the maker rate", 10, stop, take, std::nullopt,
       {{101, 106, 100, 104}, quiet}, kExitTakeProfit, 1, 105, 105, 10 * 105 * 0.0005, 106, 100},
      {"stop wins over take profit", 10, stop, take, std::nullopt, {{100, 106, 97.5, 100}, quiet},
       kExitStopLoss, 1, 98, 98, 10 * 98 * 0.001, 106, 97.5},
      {"trailing after the ratchet", 10, std::nullopt, std::nullopt, trail,
       {{100, 110, 100, 109}, {108, 108, 106, 107}}, kExitTrailingStop, 2, 106.7, 106.7,
       10 * 106.7 * 0.001, 110, 100},
      {"short stop", -10, stop, take, std::nullopt, {{101, 102.5, 100, 102}, quiet},
       kExitStopLoss, 1, 102, 102, 10 * 102 * 0.001, 102.5, 100},
  };
  // In the gap case the bar opens at 95, below the stop at 98, so the fill is 95 and the slippage
  // 3. In the trailing case the high of 110 on row 1 raises the level to 106.7, but that row's low
  // of 100 is not tested against the new level; row 2, with a low of 106, triggers it.
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    BacktestConfig config = units_config();
    config.execution.orders.stop_loss = c.stop;
    config.execution.orders.take_profit = c.take_profit;
    config.execution.orders.trailing_stop = c.trailing;
    config.fees.default_fees.maker_fee_bps = 5.0;
    config.fees.default_fees.taker_fee_bps = 10.0;
    // The columns are filled by hand: one flat row for the entry, then the two rows of the case.
    // All four must end with three values to match the timestamps.
    BarSpec bars = Bars(steps(3), {});
    bars.open = {100};
    bars.high = {100};
    bars.low = {100};
    bars.close = {100};
    for (const auto& bar : c.bars) {
      bars.open.push_back(bar[0]);
      bars.high.push_back(bar[1]);
      bars.low.push_back(bar[2]);
      bars.close.push_back(bar[3]);
    }
    // The value is given on row 0 alone. A constant value would enter again after the exit and add
    // a third fill.
    const auto fixture = make_simulation(config, {{bars, once(c.units, 3)}});
    const SimulationResult result = run_loop(config, fixture);
    ASSERT_EQ(result.fills.size(), 2u);
    const FillColumns& fills = result.fills;
    EXPECT_EQ(fills.exit_reason[1], c.reason);
    EXPECT_EQ(fills.execution_timestamp[1], static_cast<int64_t>(c.exit_row) * kMinute);
    EXPECT_EQ(fills.side[1], c.units > 0 ? 2 : 1);
    EXPECT_DOUBLE_EQ(fills.quantity[1], 10.0);
    EXPECT_NEAR(fills.fill_price[1], c.fill_price, 1e-9);
    EXPECT_NEAR(fills.intended_price[1], c.intended_price, 1e-9);
    EXPECT_NEAR(fills.slippage[1], std::fabs(c.fill_price - c.intended_price), 1e-9);
    EXPECT_NEAR(fills.fees[1], c.fee, 1e-9);
    EXPECT_DOUBLE_EQ(fills.high_since_entry[1], c.high_since_entry);
    EXPECT_DOUBLE_EQ(fills.low_since_entry[1], c.low_since_entry);
    EXPECT_EQ(result.position_history[0][c.exit_row], 0.0);
    // The entry pays the taker rate on the size without its sign, so the fee is 1 for long and
    // short alike.
    const double entry_fee = 10 * 100 * 0.001;
    // The first case gives 10,000 - 1,000 - 1 + 980 - 0.98 = 9,978.02. The position is flat after
    // the exit, so equity must equal cash.
    const double cash = 10'000.0 - c.units * 100.0 - entry_fee + c.units * c.fill_price - c.fee;
    EXPECT_NEAR(result.cash_history.back(), cash, 1e-9);
    EXPECT_NEAR(result.equity_history.back(), cash, 1e-9);
  }
}

// After an exit the unchanged value re-enters: on the exit's own row at the close, on the next
// row when orders fill at the open (the exit came first in the bar).
TEST(BarLoopTest, ValueReEntersAfterAnExit) {
  struct Case {
    ExecutionPrice price;
    std::vector<int64_t> fill_rows;
  };
  const Case cases[] = {{ExecutionPrice::at_close(), {0, 1, 1}},
                        {ExecutionPrice::at_open(), {0, 1, 2}}};
  // The stop at 98 is hit on row 1, whose low is 97. At the close there is still a price to trade
  // in that same row, hence rows 0, 1, 1. At the open that row's price has already passed, so the
  // entry waits for row 2.
  for (const Case& c : cases) {
    BacktestConfig config = units_config();
    config.execution.execution_price = c.price;
    config.execution.orders.stop_loss = StopLossConfig{2.0};
    const auto fixture = make_simulation(
        config, {{Bars(steps(3), {100, 99, 99})
                      .open({100, 99, 99})
                      .high({100, 99.5, 99})
                      .low({100, 97, 99}),
                  repeated(10.0, 3)}});
    const SimulationResult result = run_loop(config, fixture);
    ASSERT_EQ(result.fills.size(), 3u);
    std::vector<int64_t> rows;
    for (int64_t ts : result.fills.execution_timestamp) rows.push_back(ts / kMinute);
    EXPECT_EQ(rows, c.fill_rows);
    EXPECT_EQ(result.fills.exit_reason, (std::vector<uint8_t>{0, 1, 0}));
    EXPECT_DOUBLE_EQ(result.fills.fill_price[1], 98.0);
    EXPECT_EQ(result.position_history[0].back(), 10.0);
  }
}

TEST(BarLoopTest, EntryAtTheOpenIsTestedAgainstTheRestOfItsBar) {
  // Bought at the open of 100, the position has its stop at 98, and the low of 97 comes later in
  // the same bar. Entry and exit therefore share one timestamp, and the position recorded for row
  // 0 is already 0.
  BacktestConfig config = units_config();
  config.execution.execution_price = ExecutionPrice::at_open();
  config.execution.orders.stop_loss = StopLossConfig{2.0};
  const auto fixture = make_simulation(
      config, {{Bars(steps(2), {99, 99}).open({100, 99}).high({100, 99}).low({97, 99}),
                once(10.0, 2)}});
  const SimulationResult result = run_loop(config, fixture);
  ASSERT_EQ(result.fills.size(), 2u);
  EXPECT_EQ(result.fills.execution_timestamp, (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(result.fills.exit_reason[1], kExitStopLoss);
  EXPECT_DOUBLE_EQ(result.fills.fill_price[1], 98.0);
  EXPECT_EQ(result.position_history[0], (std::vector<double>{0, 0}));
  // At the close the entry comes at the end of its bar and is not tested against it.
  config.execution.execution_price = ExecutionPrice::at_close();
  // Bought at the close of 99, the stop is 97.02. The low of 97 on row 0 would hit it if the entry
  // bar were tested, so a single fill shows that it is not.
  const SimulationResult at_close = run_loop(config, fixture);
  EXPECT_EQ(at_close.fills.size(), 1u);
}

// An exit removes a working order; the fills that order made keep their row, before the exit's.
TEST(BarLoopTest, ExitOfAPartlyFilledOrderWritesTheOrderRowFirst) {
  BacktestConfig config = units_config();
  // The cap lets 10 of the 50 units fill on row 0 at 100, which sets a stop at 98. On row 1 the
  // low of 97 sells them at 98, and the value then buys 10 again at the close of 98.
  config.execution.fill_model.max_participation_rate = 0.1;
  config.execution.orders.stop_loss = StopLossConfig{2.0};
  const auto fixture = make_simulation(
      config, {{Bars(steps(2), {100, 98})
                    .open({100, 99})
                    .high({100, 99})
                    .low({100, 97})
                    .volume({100, 100}),
                repeated(50.0, 2)}});
  const SimulationResult result = run_loop(config, fixture);
  const FillColumns& fills = result.fills;
  ASSERT_EQ(fills.size(), 3u);
  EXPECT_EQ(fills.exit_reason, (std::vector<uint8_t>{0, 1, 0}));
  // The first row carries row 1 as well, although its units were bought on row 0: an order's
  // execution time is when the exit ended it, not when it first filled.
  EXPECT_EQ(fills.execution_timestamp, (std::vector<int64_t>{kMinute, kMinute, kMinute}));
  EXPECT_EQ(fills.quantity, (std::vector<double>{10, 10, 10}));
  EXPECT_EQ(fills.fill_price, (std::vector<double>{100, 98, 98}));
  EXPECT_EQ(result.position_history[0], (std::vector<double>{10, 10}));
  EXPECT_DOUBLE_EQ(testing::signed_fill_sums(result, fixture.symbols)[0], 10.0);
}

// An order filled over two bars sets its levels from the average price, keeping the extreme
// the trailing stop reached meanwhile: 5 @ 100, high 120 (trailing level 108), 5 @ 110.
TEST(BarLoopTest, OrderFilledOverBarsKeepsTheTrailingExtreme) {
  BacktestConfig config = units_config();
  // Half of a volume of 10 splits the order into 5 units on each of the first two rows. The
  // average of 105 would put a fresh trailing level at 94.5, which the low of 107 on row 2 does
  // not reach. An exit at 108, 10 % below the high of 120, therefore proves that the earlier
  // extreme was kept.
  config.execution.fill_model.max_participation_rate = 0.5;
  config.execution.orders.trailing_stop = TrailingStopConfig{10.0, true};
  const auto fixture = make_simulation(
      config, {{Bars(steps(3), {100, 110, 108})
                    .open({100, 105, 109})
                    .high({100, 120, 109})
                    .low({100, 100, 107})
                    .volume({10, 10, 10}),
                once(10.0, 3)}});
  const SimulationResult result = run_loop(config, fixture);
  ASSERT_EQ(result.fills.size(), 2u);
  EXPECT_DOUBLE_EQ(result.fills.fill_price[0], 105.0);
  EXPECT_EQ(result.fills.exit_reason[1], kExitTrailingStop);
  EXPECT_EQ(result.fills.execution_timestamp[1], 2 * kMinute);
  EXPECT_NEAR(result.fills.fill_price[1], 108.0, 1e-9);
}

// A new order clears the levels of the position it resizes; one that expires untouched leaves
// the position without them.
TEST(BarLoopTest, ResizingOrderThatExpiresLeavesNoExitLevels) {
  BacktestConfig config = units_config();
  config.execution.signal_delay = 1;
  config.execution.orders.limit_entry = LimitOrderConfig{0.0, TimeInForce::ioc()};
  config.execution.orders.stop_loss = StopLossConfig{2.0};
  const auto fixture = make_simulation(
      config, {{Bars(steps(4), {100, 100, 101, 100})
                    .high({100, 100, 101, 100})
                    .low({100, 99, 101, 90}),
                {10.0, 20.0, 20.0, 20.0}}});
  // Row 1 buys 10 at 100 (stop 98); row 2 asks for 20 at 100, untouched by a low of 101.
  const SimulationResult result = run_loop(config, fixture);
  // The low of 90 on row 3 is far under the old stop at 98. A single fill shows that the stop went
  // when the second order was issued and did not return when that order expired. The unchanged 20
  // is not tried again either.
  ASSERT_EQ(result.fills.size(), 1u);
  EXPECT_EQ(result.position_history[0], (std::vector<double>{0, 10, 10, 10}));
}

// --- Funding, borrow and gap bars ------------------------------------------------------------

TEST(BarLoopTest, FundingOnOwnRowsWithFiniteRatesAndBorrowOnShorts) {
  // A year fraction of 0.001 per row and 100 % annual borrow: 1.0 per row on 10 units at 100.
  const int64_t step = 31'557'600'000'000;
  const std::vector<std::optional<double>> rates = {0.001, kNaN, 0.001, std::nullopt, 0.002};
  // Row 2 is not the symbol's own, so its funding rate of 0.001 must not be charged, although the
  // rate itself is usable.
  const std::vector<bool> own = {true, true, false, true, true};
  struct Case {
    const char* name;
    double units;
    double borrow_bps;
    bool funding;
    std::vector<double> cash;
  };
  // Ten units at 100 leave 9,000 in cash for a long. Funding takes 1 on row 0, nothing on rows 1
  // to 3 (NaN, not an own row, null) and 2 on row 4. The first charge falls on the entry row
  // itself. Borrow does not depend on own rows: the short pays 1 on row 2 as well.
  const Case cases[] = {
      {"long pays a positive rate", 10, 0, true, {8999, 8999, 8999, 8999, 8997}},
      {"short receives it", -10, 0, true, {11001, 11001, 11001, 11001, 11003}},
      {"short pays borrow every row", -10, 10'000, false, {10999, 10998, 10997, 10996, 10995}},
      {"long pays no borrow", 10, 10'000, false, {9000, 9000, 9000, 9000, 9000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BacktestConfig config = units_config();
    config.fees.default_fees.borrow_rate_annual_bps = c.borrow_bps;
    if (c.funding) config.fees.default_fees.funding_rate_column = "funding_rate";
    SymbolSpec spec{Bars(steps(5, step), std::vector<double>(5, 100)),
                    repeated(c.units, 5)};
    if (c.funding) spec.funding = rates;
    spec.own_rows = own;
    const auto fixture = make_simulation(config, {spec});
    const SimulationResult result = run_loop(config, fixture);
    ASSERT_EQ(result.cash_history.size(), c.cash.size());
    for (size_t row = 0; row < c.cash.size(); ++row) {
      EXPECT_NEAR(result.cash_history[row], c.cash[row], 1e-9) << row;
    }
  }
}

TEST(BarLoopTest, GapBarsAreSkippedWithAWarningOrTradedAndFlagged) {
  struct Case {
    bool skip;
    size_t fill_row;
    bool flagged;
    std::vector<std::string> warnings;
  };
  // When gap bars are skipped, each deferred row adds its own warning, and the trade lands on row
  // 2, which is no gap and so carries no flag. Otherwise the trade happens on row 0, with one
  // warning and the flag set in its fill. The texts give the time in nanoseconds.
  const Case cases[] = {
      {true, 2, false,
       {"trade deferred for SymbolId(7) due to gap bar at 0",
        "trade deferred for SymbolId(7) due to gap bar at 60000000000"}},
      {false, 0, true, {"trade executed on gap bar for SymbolId(7) at 0"}},
  };
  for (const Case& c : cases) {
    BacktestConfig config = units_config();
    config.execution.skip_gap_bars = c.skip;
    const auto fixture = make_simulation(
        config, {{Bars(steps(3), {10, 11, 12}).is_gap({true, true, false}).symbol_id(7),
                  repeated(1.0, 3)}});
    Warnings warnings;
    const SimulationResult result = run_loop(config, fixture, warnings);
    EXPECT_EQ(warnings, c.warnings);
    ASSERT_EQ(result.fills.size(), 1u);
    EXPECT_EQ(result.fills.symbol_id[0], 7u);
    EXPECT_EQ(result.fills.execution_timestamp[0], static_cast<int64_t>(c.fill_row) * kMinute);
    EXPECT_EQ(result.fills.is_gap_bar[0], c.flagged ? 1 : 0);
  }
}

// --- Hybrid mode, errors, degenerate grids ---------------------------------------------------

// The coarse bar that contains a fine row ends after it; the fill reads the fine row.
TEST(BarLoopTest, HybridFillsArePricedFromTheFineRow) {
  BacktestConfig config = units_config();
  config.execution.execution_price = ExecutionPrice::at_open();
  // The fixture is not const because the coarse columns are attached after it is built.
  auto fixture = make_simulation(
      config, {{Bars(steps(4), {10, 11, 12, 13})
                    .open({9, 10, 11, 12})
                    .high({10, 11, 12, 13})
                    .low({9, 10, 11, 12}),
                {std::nullopt, 1.0, std::nullopt, std::nullopt}}});
  const auto coarse = testing::make_bars(
      Bars({kMinute, 3 * kMinute}, {50, 60}).open({40, 45}));
  fixture.inputs.coarse_columns = std::vector<BarColumns>{BarColumns::from_batch(coarse).value()};
  // One entry for each fine row: rows 0 and 1 belong to the first coarse bar, rows 2 and 3 to the
  // second. The coarse opens of 40 and 45 are far from the fine ones, so a fill priced from the
  // wrong grid would stand out against the expected 10.
  fixture.inputs.coarse_row = std::vector<uint64_t>{0, 0, 1, 1};
  Warnings warnings;
  const SimulationResult result = run_loop(config, fixture, warnings);
  ASSERT_EQ(result.fills.size(), 1u);
  EXPECT_EQ(result.fills.execution_timestamp[0], kMinute);
  EXPECT_EQ(result.fills.fill_price[0], 10.0);
  EXPECT_TRUE(warnings.empty());
}

TEST(BarLoopTest, NullVolumeAtAFillEndsTheRun) {
  BacktestConfig config = units_config();
  config.execution.execution_price = ExecutionPrice::at_open();
  const BarSpec bars = Bars(steps(2), {10, 11});
  // The null sits on row 1, the row where the first value arrives, so the volume is needed exactly
  // there.
  const auto batch = testing::with_nulls(testing::make_bars(bars), "volume", {1});
  const auto fixture = make_simulation(config, {{bars, {std::nullopt, 1.0}}}, {batch});
  Warnings warnings;
  // Called directly rather than through run_loop, which would count the expected error as a test
  // failure. The column's message must come through unchanged, with its row.
  auto result = run_bar_loop(config, fixture.inputs, fixture.symbols, fixture.rows, warnings);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(), "data error: column 'volume' is null at row 1");
}

TEST(BarLoopTest, EmptyUniverseKeepsTheCapitalAndEmptyGridGivesNoRows) {
  for (Kernel kernel : {Kernel::BarLoop, Kernel::FastPath}) {
    BacktestConfig config = units_config(5'000.0);
    SimulationFixture fixture = make_simulation(config, {});
    // Without symbols there are no bars to take a row count from, so it is set by hand. Cash and
    // equity must still have one entry per row, each equal to the capital.
    fixture.rows = 3;
    Warnings warnings;
    auto result = testing::simulate(kernel, config, fixture, warnings);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->equity_history, (std::vector<double>{5000, 5000, 5000}));
    EXPECT_EQ(result->cash_history, (std::vector<double>{5000, 5000, 5000}));
    EXPECT_EQ(result->fills.size(), 0u);

    const auto empty = make_simulation(
        config, {{Bars({}, {}), std::vector<std::optional<double>>{}}});
    auto none = testing::simulate(kernel, config, empty, warnings);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->equity_history.empty());
    // A symbol without bars still has its place in the position history, holding no rows, so
    // indexing by symbol stays valid on an empty grid.
    ASSERT_EQ(none->position_history.size(), 1u);
    EXPECT_TRUE(none->position_history[0].empty());
  }
}

}  // namespace
}  // namespace kx_core
