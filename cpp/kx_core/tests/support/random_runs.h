/*
 * Draws bars, sizing values and configurations from one seeded generator, and compares result
 * vectors by their bits. Each draw advances the shared generator, so a run repeats only with the
 * same seed and the same order of calls; adding or moving a draw changes everything after it. The
 * configuration comes first, because symbols scales the sizing values by its sizing mode.
 * add_funding comes last, as it takes its row count from a spec that already has bars.
 */
#pragma once

// Random bars, sizing values and run configurations for the simulation kernels' property tests.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "kx_core/config/backtest_config.h"
#include "kx_core/tests/support/simulation_fixtures.h"

namespace kx_core::testing {

class RandomRuns {
 public:
  explicit RandomRuns(uint32_t seed) : random_(seed) {}

  double uniform(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random_);
  }
  // Uses up one draw whatever the probability; chance(0.0) is never true, because uniform starts
  // at 0.0 and the comparison is strict.
  bool chance(double probability) { return uniform(0.0, 1.0) < probability; }
  // The list must not be empty: the distribution includes both bounds, and size() - 1 would wrap
  // around at zero.
  template <typename T>
  T pick(std::initializer_list<T> values) {
    const auto index = std::uniform_int_distribution<size_t>(0, values.size() - 1)(random_);
    return *(values.begin() + index);
  }
  // Both ends are included, so count(0, 2) gives 0, 1 or 2.
  uint32_t count(uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(random_);
  }

  // A random walk of hourly bars (so a run spans days), with gaps, empty bars and sometimes
  // missing bid, ask and spread; `nan_closes` adds rows without a close.
  SymbolSpec symbol(size_t rows, double sizing_scale, bool nan_closes) {
    SymbolSpec spec;
    BarSpec& bars = spec.bars;
    bars.timestamp = steps(rows, 3'600'000'000'000);
    double close = uniform(20.0, 200.0);
    for (size_t row = 0; row < rows; ++row) {
      // `close` still holds the previous row's value here, which makes the walk continuous: the
      // open lies within 2% of the last close.
      const double open = close * (1.0 + uniform(-0.02, 0.02));
      close = open * (1.0 + uniform(-0.03, 0.03));
      // Scaling the larger price up and the smaller one down keeps low <= open, close <= high.
      // With open 100 and close 97, high falls between 100 and 102 and low between 95.06 and 97.
      const double high = std::max(open, close) * (1.0 + uniform(0.0, 0.02));
      const double low = std::min(open, close) * (1.0 - uniform(0.0, 0.02));
      bars.open.push_back(open);
      bars.high.push_back(high);
      bars.low.push_back(low);
      // Only the stored value becomes NaN; the walk and this row's quotes go on from the real
      // close. With `nan_closes` false the short circuit skips the draw, so the same seed gives
      // different later values under the two settings.
      bars.close.push_back(nan_closes && chance(0.05) ? kNaN : close);
      bars.vwap.push_back(uniform(low, high));
      bars.volume.push_back(chance(0.1) ? 0.0 : std::round(uniform(1.0, 500.0)));
      // One draw decides all three columns, so a row has a full quote or none. A close of 100
      // gives bid 99.9, ask 100.1 and spread 0.2.
      const bool quoted = !chance(0.2);
      bars.bid.push_back(quoted ? std::optional<double>(close * 0.999) : std::nullopt);
      bars.ask.push_back(quoted ? std::optional<double>(close * 1.001) : std::nullopt);
      bars.spread.push_back(quoted ? std::optional<double>(close * 0.002) : std::nullopt);
      bars.is_gap.push_back(chance(0.1));
    }
    double value = 0.0;
    for (size_t row = 0; row < rows; ++row) {
      if (chance(0.1)) {
        spec.sizing.push_back(std::nullopt);
      } else if (chance(0.05)) {
        spec.sizing.push_back(kNaN);
      } else {
        // About 60% of these rows repeat the last value, so targets hold over several bars instead
        // of changing on each one. Null and NaN rows leave `value` alone, and it resumes after
        // them. A pick of 0.25 becomes 5 at scale 20 and 0.125 at scale 0.5.
        if (!chance(0.6)) value = pick({-1.0, -0.5, 0.0, 0.25, 0.5, 1.0}) * sizing_scale;
        spec.sizing.push_back(value);
      }
    }
    return spec;
  }

  std::vector<SymbolSpec> symbols(size_t count, size_t rows, const BacktestConfig& config,
                                  bool nan_closes) {
    // Units sizing gives targets from -20 to 20 units; the two fraction modes give -0.5 to 0.5.
    const double scale =
        config.execution.position_sizing_mode == PositionSizingMode::Units ? 20.0 : 0.5;
    std::vector<SymbolSpec> specs;
    for (size_t i = 0; i < count; ++i) specs.push_back(symbol(rows, scale, nan_closes));
    return specs;
  }

  // What every kernel reads: sizing, fees, slippage bps, short and fractional switches, cap,
  // delay and warm-up.
  BacktestConfig eligible_config() {
    BacktestConfig config;
    config.initial_capital = 10'000.0;
    config.execution.position_sizing_mode =
        pick({PositionSizingMode::FractionOfEquity, PositionSizingMode::Units,
              PositionSizingMode::FractionOfInitialCapital});
    config.execution.max_position_pct = uniform(0.3, 2.0);
    config.execution.allow_short = chance(0.5);
    config.execution.allow_fractional = chance(0.5);
    config.execution.signal_delay = count(0, 2);
    config.warmup_bars = count(0, 4);
    config.slippage = SlippageConfig(FixedBps{chance(0.3) ? 0.0 : uniform(0.0, 20.0)});
    VenueFees& fees = config.fees.default_fees;
    fees.maker_fee_bps = uniform(0.0, 10.0);
    fees.taker_fee_bps = uniform(0.0, 20.0);
    fees.min_fee = chance(0.5) ? 0.0 : uniform(0.0, 2.0);
    fees.default_fill_type = pick({FillType::Maker, FillType::Taker});
    return config;
  }

  // Any mix of order features.
  BacktestConfig any_config() {
    BacktestConfig config = eligible_config();
    ExecutionConfig& execution = config.execution;
    execution.execution_price =
        pick({ExecutionPrice::at_close(), ExecutionPrice::at_open(), ExecutionPrice::at_vwap(),
              ExecutionPrice::mid_price()});
    execution.fill_model.intra_bar_price =
        pick({IntraBarPrice::SinglePoint, IntraBarPrice::TypicalPrice, IntraBarPrice::OhlcAverage});
    execution.fill_model.max_participation_rate = chance(0.5) ? 0.0 : uniform(0.05, 0.5);
    execution.pyramiding = chance(0.2);
    execution.skip_gap_bars = chance(0.3);
    if (chance(0.5)) {
      // The braces evaluate left to right, which fixes the order of the draws; count(1, 4) is
      // drawn even when another time in force is picked.
      execution.orders.limit_entry = LimitOrderConfig{
          uniform(0.0, 50.0),
          pick({TimeInForce::gtc(), TimeInForce::gtb(count(1, 4)), TimeInForce::ioc()})};
    }
    if (chance(0.5)) execution.orders.stop_loss = StopLossConfig{uniform(0.5, 5.0)};
    if (chance(0.5)) execution.orders.take_profit = TakeProfitConfig{uniform(0.5, 5.0)};
    if (chance(0.5)) {
      execution.orders.trailing_stop = TrailingStopConfig{uniform(0.5, 5.0), chance(0.5)};
    }
    switch (count(0, 2)) {
      case 0:
        break;  // FixedBps as drawn
      case 1:
        config.slippage = SlippageConfig(VolumeImpact{uniform(0.0, 0.2), uniform(0.3, 1.0)});
        break;
      default:
        config.slippage = SlippageConfig(SpreadBased{uniform(0.0, 1.0)});
    }
    if (chance(0.3)) config.fees.default_fees.borrow_rate_annual_bps = uniform(0.0, 500.0);
    // This only names the column. The specs from symbols carry no rates until add_funding fills
    // them.
    if (chance(0.3)) config.fees.default_fees.funding_rate_column = "funding_rate";
    return config;
  }

  // Funding rates for a spec when the configuration names a column: small, sometimes NaN or
  // null, on rows that are sometimes not the symbol's own.
  void add_funding(SymbolSpec& spec) {
    const size_t rows = spec.bars.timestamp.size();
    std::vector<std::optional<double>> rates;
    for (size_t row = 0; row < rows; ++row) {
      if (chance(0.1)) {
        rates.push_back(std::nullopt);
      } else {
        rates.push_back(chance(0.05) ? kNaN : uniform(-0.001, 0.001));
      }
      // Appends to own_rows, so call this once per spec; a second call would leave twice as many
      // flags as rows.
      spec.own_rows.push_back(!chance(0.2));
    }
    spec.funding = rates;
  }

 private:
  // Scoped to the class, so it does not clash with the namespace-level kNaN of column_fixtures.h
  // when a test includes both.
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::mt19937 random_;
};

// Equal bit for bit, so NaN marks compare equal to themselves.
inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  // Sizes are compared first so that memcmp stays within both buffers, and empty vectors skip it
  // because their data() may be null. 0.0 and -0.0 count as different here.
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace kx_core::testing
