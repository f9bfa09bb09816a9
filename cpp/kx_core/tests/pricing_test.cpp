/*
 * Checks the steps from a bar row to a fill: the price a rule picks, slippage, the fee, the target
 * position, the bar range check and the choice of fee schedule. Most tests are tables of inputs
 * with the expected number and, where it applies, the exact warning text. Fallbacks are reported
 * through a Warnings list passed in by the caller, so the tables use a fresh list per case and
 * compare it whole. The execution and intra-bar price tests share the rows of price_rows.
 */
#include "kx_core/pipeline/pricing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kx_core/tests/support/bar_fixtures.h"
#include "kx_core/tests/support/column_edits.h"

namespace kx_core {
namespace {

using testing::BarSpec;
using testing::make_bars;
using testing::with_f64_column;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Row 0 has every price; row 1 lacks vwap and bid (nulls); row 2 holds NaN vwap and bid and
// null open and close.
BarColumns price_rows() {
  BarSpec spec;
  spec.timestamp = {1000, 2000, 3000};
  spec.close = {12.0, 20.0, 30.0};
  spec.open = {10.0, 18.0, 28.0};
  spec.high = {13.0, 21.0, 31.0};
  spec.low = {9.0, 17.0, 27.0};
  // Row 1 pairs the null bid with an ask of 12.0, well away from its open and close, so a mid that
  // wrongly used the ask could not come out as 19.
  spec.bid = {11.5, std::nullopt, kNaN};
  spec.ask = {12.5, 12.0, 31.0};
  auto batch = make_bars(spec);
  batch = with_f64_column(batch, "vwap", {11.0, std::nullopt, kNaN});
  batch = with_f64_column(batch, "open", {10.0, 18.0, std::nullopt});
  batch = with_f64_column(batch, "close", {12.0, 20.0, std::nullopt});
  batch = with_f64_column(batch, "mark", {13.0, std::nullopt, 33.0});
  auto columns = BarColumns::from_batch(batch);
  EXPECT_TRUE(columns.ok());
  return *columns;
}

TEST(ExecutionPriceTest, PricesFallbacksAndFailuresPerRule) {
  const BarColumns columns = price_rows();
  struct Case {
    ExecutionPrice rule;
    size_t row;
    std::optional<double> price;  // none: fails with `error`
    std::string error;
    std::vector<std::string> warnings;
  };
  const std::string vwap_warning = "vwap fallback to close at row ";
  const std::string mid_warning = "mid-price fallback used at row ";
  // Row 0 gives the mid (11.5 + 12.5) / 2 = 12, and row 1 falls back to (18 + 20) / 2 = 19. On row
  // 2 open and close are both null, and the mid fallback names open. A custom column has no
  // fallback: null, missing and wrongly typed each fail with their own message and no warning.
  const std::vector<Case> cases = {
      {ExecutionPrice::at_close(), 0, 12.0, "", {}},
      {ExecutionPrice::at_close(), 2, std::nullopt, "data error: column 'close' is null at row 2",
       {}},
      {ExecutionPrice::at_open(), 0, 10.0, "", {}},
      {ExecutionPrice::at_open(), 2, std::nullopt, "data error: column 'open' is null at row 2",
       {}},
      {ExecutionPrice::at_vwap(), 0, 11.0, "", {}},
      {ExecutionPrice::at_vwap(), 1, 20.0, "", {vwap_warning + "1: vwap unavailable"}},
      // A NaN vwap is no price either; the close behind it is null, so the fallback fails.
      {ExecutionPrice::at_vwap(), 2, std::nullopt, "data error: column 'close' is null at row 2",
       {vwap_warning + "2: vwap unavailable"}},
      {ExecutionPrice::mid_price(), 0, 12.0, "", {}},
      // Null bid with a valid ask: the open-close mid, never a mix of bid and ask.
      {ExecutionPrice::mid_price(), 1, 19.0, "", {mid_warning + "1: bid/ask unavailable"}},
      {ExecutionPrice::mid_price(), 2, std::nullopt, "data error: column 'open' is null at row 2",
       {mid_warning + "2: bid/ask unavailable"}},
      {ExecutionPrice::custom("mark"), 0, 13.0, "", {}},
      {ExecutionPrice::custom("mark"), 1, std::nullopt,
       "data error: column 'mark' is null at row 1", {}},
      {ExecutionPrice::custom("nope"), 0, std::nullopt,
       "data error: missing required column 'nope'", {}},
      {ExecutionPrice::custom("trade_count"), 0, std::nullopt,
       "data error: column 'trade_count' must be Float64", {}},
  };
  for (const Case& c : cases) {
    Warnings warnings;
    auto price = execution_price_at(columns, c.row, c.rule, warnings);
    const std::string label = std::to_string(static_cast<int>(c.rule.kind())) + " row " +
                              std::to_string(c.row);
    if (c.price) {
      ASSERT_TRUE(price.ok()) << label << ": " << price.error().display();
      EXPECT_EQ(*price, *c.price) << label;
    } else {
      ASSERT_FALSE(price.ok()) << label;
      EXPECT_EQ(price.error().display(), c.error) << label;
    }
    // Compared after failures too: vwap at row 2 has already added its fallback warning when the
    // null close makes the call fail.
    EXPECT_EQ(warnings, c.warnings) << label;
  }
}

// Both calls get the same list, so two entries for one row show that warnings are appended and not
// merged.
TEST(ExecutionPriceTest, EveryFallingBackCallWarnsAgain) {
  const BarColumns columns = price_rows();
  Warnings warnings;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(execution_price_at(columns, 1, ExecutionPrice::at_vwap(), warnings).ok());
  }
  EXPECT_EQ(warnings.size(), 2u);
}

// The last argument is the price already chosen, which SinglePoint hands back. The other two rules
// ignore 42.0 and read the row; the OHLC average is (10 + 13 + 9 + 12) / 4 = 11, which is exact
// and needs no tolerance.
TEST(IntraBarPriceTest, RulesReadTheRowOrKeepThePrice) {
  const BarColumns columns = price_rows();
  EXPECT_EQ(intra_bar_price(columns, 0, IntraBarPrice::SinglePoint, 42.0), 42.0);
  EXPECT_DOUBLE_EQ(intra_bar_price(columns, 0, IntraBarPrice::TypicalPrice, 42.0),
                   (13.0 + 9.0 + 12.0) / 3.0);
  EXPECT_EQ(intra_bar_price(columns, 0, IntraBarPrice::OhlcAverage, 42.0), 11.0);
}

// The starting price is 100, so 10 basis points move it by 0.1. Volume impact moves it by the
// fraction coefficient x (quantity / volume) ^ exponent: with the volume raised to 1, 0.1 x 2 =
// 0.2 gives 120. In the floor case 0.1 x 30 = 3 would give 100 x (1 - 3) = -200, and the result
// stops at 0.
TEST(SlippageTest, ModelsMoveThePriceAgainstTheTrader) {
  struct Case {
    const char* label;
    SlippageConfig model;
    bool is_sell;
    double volume;
    std::optional<double> spread;
    double quantity;
    double expected;
    bool warns;
  };
  // With a spread of 0.2 the spread model moves the price by 0.05, exactly what the 5 basis point
  // fallback does. The price cannot tell the two paths apart, so the warns flag has to. A NaN
  // spread counts as unavailable, like a null one.
  const std::vector<Case> cases = {
      {"fixed buy", FixedBps{10.0}, false, 100.0, std::nullopt, 1.0, 100.1, false},
      {"fixed sell", FixedBps{10.0}, true, 100.0, std::nullopt, 1.0, 99.9, false},
      // 5 of 10 units at coefficient 0.1 and exponent 0.5: 0.1 x sqrt(0.5).
      {"impact buy", VolumeImpact{0.1, 0.5}, false, 10.0, std::nullopt, 5.0, 107.07106781186548,
       false},
      {"impact sell", VolumeImpact{0.1, 0.5}, true, 10.0, std::nullopt, 5.0, 92.92893218813452,
       false},
      // Volumes below 1 (and NaN) divide by 1.
      {"impact volume 0", VolumeImpact{0.1, 1.0}, false, 0.0, std::nullopt, 2.0, 120.0, false},
      {"impact volume 0.5", VolumeImpact{0.1, 1.0}, false, 0.5, std::nullopt, 2.0, 120.0, false},
      {"impact volume NaN", VolumeImpact{0.1, 1.0}, false, kNaN, std::nullopt, 2.0, 120.0, false},
      // Selling 30 times the bar's volume at coefficient 0.1 would give a negative price.
      {"impact sell floor", VolumeImpact{0.1, 1.0}, true, 1.0, std::nullopt, 30.0, 0.0, false},
      {"spread buy", SpreadBased{0.5}, false, 100.0, 0.2, 1.0, 100.05, false},
      {"spread sell", SpreadBased{0.5}, true, 100.0, 0.2, 1.0, 99.95, false},
      {"spread null buy", SpreadBased{0.5}, false, 100.0, std::nullopt, 1.0, 100.05, true},
      {"spread null sell", SpreadBased{0.5}, true, 100.0, std::nullopt, 1.0, 99.95, true},
      {"spread NaN", SpreadBased{0.5}, false, 100.0, kNaN, 1.0, 100.05, true},
  };
  for (const Case& c : cases) {
    FillInputs inputs;
    inputs.volume = c.volume;
    inputs.spread = c.spread;
    Warnings warnings;
    const double price = apply_slippage(c.model, c.is_sell, inputs, warnings, 100.0, c.quantity);
    EXPECT_DOUBLE_EQ(price, c.expected) << c.label;
    const Warnings expected_warnings =
        c.warns ? Warnings{"spread column missing; fallback to FixedBpsSlippage(5.0)"}
                : Warnings{};
    EXPECT_EQ(warnings, expected_warnings) << c.label;
  }
}

// The first two arguments multiply to the notional, the third is the rate in basis points and the
// fourth the floor: 10 x 100 x 0.001 = 1.0, which beats a floor of 0.5 but not one of 2.0.
TEST(FillFeeTest, NotionalFeeWithItsFloor) {
  EXPECT_DOUBLE_EQ(fill_fee(10.0, 100.0, 10.0, 0.5), 1.0);
  EXPECT_EQ(fill_fee(10.0, 100.0, 10.0, 2.0), 2.0);
  EXPECT_EQ(fill_fee(0.0, 100.0, 10.0, 2.0), 2.0);  // every partial fill pays the floor
  // A NaN notional yields the floor, so NaN does not spread into the fee.
  EXPECT_EQ(fill_fee(10.0, kNaN, 10.0, 2.0), 2.0);
  EXPECT_EQ(fill_fee(10.0, 100.0, 0.0, 0.0), 0.0);
}

// Holds the sizing switches with defaults, so a case names just what it changes; empty braces mean
// a fraction of equity, capped at 100 percent, with shorts and fractions allowed. Designated
// initializers must follow the order of these fields, so reordering them breaks cases that name
// several.
struct SizingRules {
  PositionSizingMode mode = PositionSizingMode::FractionOfEquity;
  double max_position_pct = 1.0;
  bool allow_short = true;
  bool allow_fractional = true;
  bool pyramiding = false;
};

BacktestConfig sizing_config(const SizingRules& rules) {
  BacktestConfig config;
  config.execution.position_sizing_mode = rules.mode;
  config.execution.max_position_pct = rules.max_position_pct;
  config.execution.allow_short = rules.allow_short;
  config.execution.allow_fractional = rules.allow_fractional;
  config.execution.pyramiding = rules.pyramiding;
  return config;
}

// The raw target is value x capital / price, or the value itself in units mode. The cap is
// max_position_pct x |equity| / price, even when sizing uses initial capital: there 0.5 x 20000 /
// 100 = 100 units is cut to 0.5 x 10000 / 100 = 50.
TEST(TargetPositionTest, SizesRoundsCapsAndKeepsDirection) {
  struct Case {
    const char* label;
    SizingRules rules;
    double value, price, equity, initial, current;
    double expected;
  };
  constexpr auto kUnits = PositionSizingMode::Units;
  constexpr auto kInitial = PositionSizingMode::FractionOfInitialCapital;
  // Halves round away from zero, and the cap still holds after rounding: 100 / 150 = 0.67 rounds
  // to 1, but no whole unit fits the cap, so the target is 0. With pyramiding the sized value is
  // added to the current position: 10 + 5 = 15, 2.3 + 0.4 = 2.7 rounds to 3, and 150 - 300 = -150
  // is capped at -100. A value of zero closes the position instead of adding nothing.
  const std::vector<Case> cases = {
      {"fraction of equity", {}, 0.5, 100.0, 10000.0, 0.0, 0.0, 50.0},
      {"fraction of initial capital", {.mode = kInitial, .max_position_pct = 0.5}, 0.5, 100.0,
       10000.0, 20000.0, 0.0, 50.0},
      {"units", {.mode = kUnits}, 7.0, 100.0, 10000.0, 0.0, 0.0, 7.0},
      {"fractional kept", {}, 1.0, 3700.0, 10000.0, 0.0, 0.0, 10000.0 / 3700.0},
      {"whole 2.5 rounds up", {.allow_fractional = false}, 0.25, 100.0, 1000.0, 0.0, 0.0, 3.0},
      {"whole -2.5 rounds down", {.allow_fractional = false}, -0.25, 100.0, 1000.0, 0.0, 0.0,
       -3.0},
      // 2.7027 rounds to 3, past the cap of 2.7027 units: the cap is cut to 2 whole units.
      {"whole within cap", {.allow_fractional = false}, 1.0, 3700.0, 10000.0, 0.0, 0.0, 2.0},
      {"whole cap below one unit", {.allow_fractional = false}, 1.0, 150.0, 100.0, 0.0, 0.0, 0.0},
      {"no short", {.allow_short = false}, -0.5, 100.0, 10000.0, 0.0, 0.0, 0.0},
      {"cap long", {}, 2.0, 100.0, 10000.0, 0.0, 0.0, 100.0},
      {"cap short", {}, -2.0, 100.0, 10000.0, 0.0, 0.0, -100.0},
      {"cap on negative equity", {}, 0.5, 100.0, -10000.0, 0.0, 0.0, -50.0},
      {"cap fraction", {.max_position_pct = 0.25}, 1.0, 100.0, 10000.0, 0.0, 0.0, 25.0},
      {"units capped", {.mode = kUnits, .max_position_pct = 0.01}, 7.0, 100.0, 10000.0, 0.0, 0.0,
       1.0},
      // Prices at or below zero (and NaN) size at 1e-9: huge but finite.
      {"price zero", {}, 1.0, 0.0, 1.0, 0.0, 0.0, 1e9},
      {"price negative", {}, 1.0, -5.0, 1.0, 0.0, 0.0, 1e9},
      {"price tiny", {}, 1.0, 1e-12, 1.0, 0.0, 0.0, 1e9},
      {"price NaN", {}, 1.0, kNaN, 1.0, 0.0, 0.0, 1e9},
      // No cap to size against: the position stays.
      {"equity NaN", {}, 0.5, 100.0, kNaN, 0.0, 5.0, 5.0},
      {"pyramid adds", {.mode = kUnits, .pyramiding = true}, 5.0, 100.0, 10000.0, 0.0, 10.0,
       15.0},
      {"pyramid zero closes", {.pyramiding = true}, 0.0, 100.0, 10000.0, 0.0, 10.0, 0.0},
      {"pyramid reduces", {.mode = kUnits, .pyramiding = true}, -4.0, 100.0, 10000.0, 0.0, 10.0,
       6.0},
      // Above the cap, a positive value keeps the position instead of cutting it to the cap.
      {"pyramid long above cap", {.pyramiding = true}, 0.1, 100.0, 10000.0, 0.0, 150.0, 150.0},
      {"pyramid short above cap", {.pyramiding = true}, -0.1, 100.0, 10000.0, 0.0, -150.0, -150.0},
      // Against the position's sign the cap still applies.
      {"pyramid reversal capped", {.mode = kUnits, .pyramiding = true}, -300.0, 100.0, 10000.0,
       0.0, 150.0, -100.0},
      {"pyramid whole units", {.mode = kUnits, .allow_fractional = false, .pyramiding = true},
       0.4, 100.0, 10000.0, 0.0, 2.3, 3.0},
  };
  for (const Case& c : cases) {
    const double target = target_position(sizing_config(c.rules), c.value, c.price, c.equity,
                                          c.initial, c.current);
    EXPECT_DOUBLE_EQ(target, c.expected) << c.label;
  }
}

// Both bounds belong to the bar, so fills at 99 and 101 raise nothing. A NaN fill compares false
// with either bound and gives no warning, while both infinities warn.
TEST(FillRangeTest, WarnsOutsideTheBarWithSixDecimals) {
  BarSpec spec;
  spec.timestamp = {1000};
  spec.close = {100.0};
  spec.low = {99.0};
  spec.high = {101.0};
  auto columns = BarColumns::from_batch(make_bars(spec));
  ASSERT_TRUE(columns.ok());
  struct Case {
    double price;
    std::string warning;  // empty: none
  };
  const std::vector<Case> cases = {
      {100.0, ""},
      {99.0, ""},
      {101.0, ""},
      // A buy limit above the high (the bar gapped down through it) fills outside the bar.
      {102.5, "fill price 102.500000 outside bar range [99.000000, 101.000000] at row 0"},
      {98.1234567, "fill price 98.123457 outside bar range [99.000000, 101.000000] at row 0"},
      {kInf, "fill price inf outside bar range [99.000000, 101.000000] at row 0"},
      {-kInf, "fill price -inf outside bar range [99.000000, 101.000000] at row 0"},
      {kNaN, ""},
  };
  for (const Case& c : cases) {
    Warnings warnings;
    check_fill_in_bar_range(*columns, 0, warnings, c.price);
    const Warnings expected = c.warning.empty() ? Warnings{} : Warnings{c.warning};
    EXPECT_EQ(warnings, expected) << c.price;
  }
}

// The NaN low cannot trigger the warning, but 100 lies above the high of 99, so it still comes.
// Row 1 has bounds of 1 and 2, which would show in the text if the wrong row were read.
TEST(FillRangeTest, NaNBoundsPrintAsNaN) {
  BarSpec spec;
  spec.timestamp = {1000, 2000};
  spec.close = {100.0, 100.0};
  spec.low = {kNaN, 1.0};
  spec.high = {99.0, 2.0};
  auto columns = BarColumns::from_batch(make_bars(spec));
  ASSERT_TRUE(columns.ok());
  Warnings warnings;
  check_fill_in_bar_range(*columns, 0, warnings, 100.0);
  EXPECT_EQ(warnings,
            Warnings{"fill price 100.000000 outside bar range [NaN, 99.000000] at row 0"});
}

// The lookup goes from symbol to venue name, then from venue name to fees; a miss at either step
// gives default_fees. The rates 2 and 5 show which source answered.
TEST(SymbolFeesTest, VenueFeesOnlyWhenBothMapsKnowTheSymbol) {
  FeeConfig fees;
  fees.default_fees.taker_fee_bps = 5.0;
  VenueFees venue;
  venue.taker_fee_bps = 2.0;
  fees.per_venue["alpha"] = venue;
  fees.per_venue["beta"] = venue;
  fees.symbol_venue[7] = "alpha";
  fees.symbol_venue[8] = "gamma";
  EXPECT_EQ(symbol_fees_lookup(fees, 7).taker_fee_bps, 2.0);
  EXPECT_EQ(symbol_fees_lookup(fees, 8).taker_fee_bps, 5.0);  // venue without fees
  EXPECT_EQ(symbol_fees_lookup(fees, 9).taker_fee_bps, 5.0);  // symbol without venue
  EXPECT_EQ(symbol_fees_lookup(FeeConfig{}, 7), VenueFees{});
}

}  // namespace
}  // namespace kx_core
