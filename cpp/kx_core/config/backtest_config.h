#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kx_common/bar_interval.h"
#include "kx_common/json/record.h"
#include "kx_common/result.h"
#include "kx_common/time_range_json.h"
#include "kx_core/config/execution_config.h"
#include "kx_core/config/fee_config.h"
#include "kx_core/config/slippage_config.h"

namespace kx_core {

namespace json = kx_common::json;
using kx_common::BarInterval;
using kx_common::TimeRange;

inline constexpr double kDefaultTradingDaysPerYear = 365.25;
inline constexpr double kDefaultRiskFreeRate = 0.025;

// The run configuration: everything about one backtest except the strategy. Symbol ids are the
// store's unsigned 32-bit ids. The maps are ordered, so that written text lists their entries in
// ascending key order.
struct BacktestConfig {
  std::vector<uint32_t> universe;
  TimeRange time_range;
  BarInterval bar_interval;
  double initial_capital = 0.0;
  std::string currency;
  ExecutionConfig execution;
  FeeConfig fees;
  SlippageConfig slippage;
  // The bar data version the run records; none records the store's active version.
  std::optional<std::string> data_version;
  std::optional<uint64_t> rng_seed;
  double trading_days_per_year = kDefaultTradingDaysPerYear;
  double risk_free_rate = kDefaultRiskFreeRate;
  // The interval of the output equity curve; none uses the signal interval.
  std::optional<BarInterval> output_resolution;
  // The signal interval when it differs from bar_interval.
  std::optional<BarInterval> resample_to;
  std::vector<std::string> feature_sets;
  // Names by which strategy expressions may refer to symbols.
  std::map<std::string, uint32_t> symbol_names;
  // Leading signal bars on which the simulation does not act.
  uint32_t warmup_bars = 0;
  // Load the store's finest bars instead of bars at bar_interval.
  bool precise = false;
  // Named coarser intervals offered to signals as extra columns.
  std::map<std::string, BarInterval> extra_timeframes;
  // Exogenous series aligned to the bar timestamps.
  std::vector<std::string> exo_data;
  // Providers whose raw files supply the signal bars and the execution bars.
  std::optional<std::string> signal_source;
  std::optional<std::string> execution_source;
  std::optional<std::string> provider;
  // Per symbol id, the (provider, ticker) of an exogenous bar series.
  std::map<uint32_t, std::pair<std::string, std::string>> exo_sources;

  bool operator==(const BacktestConfig&) const = default;
};

inline bool is_default_trading_days(const double& days) {
  return std::abs(days - kDefaultTradingDaysPerYear) < std::numeric_limits<double>::epsilon();
}

inline auto json_record(json::Tag<BacktestConfig>) {
  using C = BacktestConfig;
  return json::record<C>(
      "BacktestConfig", json::field("universe", &C::universe),
      json::field("time_range", &C::time_range), json::field("bar_interval", &C::bar_interval),
      json::field("initial_capital", &C::initial_capital), json::field("currency", &C::currency),
      json::field("execution", &C::execution), json::field("fees", &C::fees),
      json::field("slippage", &C::slippage),
      // Optional, yet their array elements must be present (null allowed).
      json::field("data_version", &C::data_version), json::field("rng_seed", &C::rng_seed),
      json::with_default("trading_days_per_year", &C::trading_days_per_year,
                         kDefaultTradingDaysPerYear)
          .omit_if(is_default_trading_days),
      json::with_default("risk_free_rate", &C::risk_free_rate, kDefaultRiskFreeRate),
      json::optional("output_resolution", &C::output_resolution)
          .may_end_array_form()
          .omit_when_none(),
      json::optional("resample_to", &C::resample_to).may_end_array_form().omit_when_none(),
      json::with_default("feature_sets", &C::feature_sets, decltype(C::feature_sets){})
          .omit_when_empty(),
      json::with_default("symbol_names", &C::symbol_names, decltype(C::symbol_names){})
          .omit_when_empty(),
      json::with_default("warmup_bars", &C::warmup_bars, uint32_t{0}),
      json::with_default("precise", &C::precise, false),
      json::with_default("extra_timeframes", &C::extra_timeframes, decltype(C::extra_timeframes){})
          .omit_when_empty(),
      json::with_default("exo_data", &C::exo_data, decltype(C::exo_data){}).omit_when_empty(),
      json::optional("signal_source", &C::signal_source).may_end_array_form().omit_when_none(),
      json::optional("execution_source", &C::execution_source)
          .may_end_array_form()
          .omit_when_none(),
      json::optional("provider", &C::provider).may_end_array_form().omit_when_none(),
      json::with_default("exo_sources", &C::exo_sources, decltype(C::exo_sources){})
          .omit_when_empty());
}

// The entry reader of a config_json text.
kx_common::Result<BacktestConfig> parse_json_backtest_config(std::string_view text);
// Append the compact form, or the pretty form at a nesting level of an enclosing text.
void backtest_config_serialize(std::string& out, const BacktestConfig& config);
void backtest_config_serialize_pretty(std::string& out, const BacktestConfig& config,
                                      int level = 0);

}  // namespace kx_core
