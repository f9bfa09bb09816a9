/*
 * Ties each metrics struct to its JSON layout and declares the functions that write it as text. A
 * json_record overload is picked by its tag type and returns a list of keys, each paired with a
 * pointer to the member that holds the value. The layouts nest: PerformanceMetrics contains a
 * trade_stats block, which in turn contains a signal_quality block, so a change to an inner layout
 * also shows in the output of the outer ones.
 */
#pragma once

#include <string>
#include <string_view>

#include "kx_analytics/performance_metrics.h"
#include "kx_analytics/trade_stats.h"
#include "kx_common/json/json.h"

namespace kx_analytics {

namespace json = kx_common::json;

// JSON forms of the metrics: keys are the field names in declaration order, non-finite floats
// are null, and an absent nested block leaves its key out (never null).
inline auto json_record(json::Tag<SignalQuality>) {
  using S = SignalQuality;
  // The key strings are independent of the member names: renaming a member breaks the build here,
  // but the output key changes only if the string is edited too.
  return json::record<S>("SignalQuality", json::field("avg_mae", &S::avg_mae),
                         json::field("avg_mfe", &S::avg_mfe),
                         json::field("avg_entry_efficiency", &S::avg_entry_efficiency),
                         json::field("avg_exit_efficiency", &S::avg_exit_efficiency),
                         json::field("edge_ratio", &S::edge_ratio));
}

// The return type is deduced, so the body must be visible wherever the overload is used; inline
// lets several source files include it.
inline auto json_record(json::Tag<TradeStats>) {
  using T = TradeStats;
  return json::record<T>(
      "TradeStats", json::field("total_trades", &T::total_trades),
      json::field("round_trips", &T::round_trips), json::field("win_rate", &T::win_rate),
      json::field("profit_factor", &T::profit_factor), json::field("expectancy", &T::expectancy),
      json::field("avg_win", &T::avg_win), json::field("avg_loss", &T::avg_loss),
      json::field("max_consecutive_wins", &T::max_consecutive_wins),
      json::field("max_consecutive_losses", &T::max_consecutive_losses),
      json::field("avg_holding_seconds", &T::avg_holding_seconds),
      json::field("median_holding_seconds", &T::median_holding_seconds),
      json::field("min_holding_seconds", &T::min_holding_seconds),
      json::field("max_holding_seconds", &T::max_holding_seconds),
      json::field("total_fees", &T::total_fees), json::field("sl_exits", &T::sl_exits),
      json::field("tp_exits", &T::tp_exits), json::field("trailing_exits", &T::trailing_exits),
      json::field("signal_quality", &T::signal_quality).omit_when_none());
}

inline auto json_record(json::Tag<PerformanceMetrics>) {
  using M = PerformanceMetrics;
  // The order of this list is the order of the keys. A member added to the struct but not listed
  // here still compiles and is simply left out of the JSON.
  return json::record<M>(
      "PerformanceMetrics", json::field("total_return", &M::total_return),
      json::field("cagr", &M::cagr), json::field("volatility", &M::volatility),
      json::field("sharpe", &M::sharpe), json::field("sortino", &M::sortino),
      json::field("calmar", &M::calmar), json::field("max_drawdown", &M::max_drawdown),
      json::field("skewness", &M::skewness), json::field("kurtosis", &M::kurtosis),
      json::field("tail_ratio", &M::tail_ratio), json::field("omega_ratio", &M::omega_ratio),
      json::field("ulcer_index", &M::ulcer_index), json::field("best_day", &M::best_day),
      json::field("worst_day", &M::worst_day),
      json::field("avg_daily_return", &M::avg_daily_return),
      json::field("pct_positive_days", &M::pct_positive_days),
      json::field("max_drawdown_duration_days", &M::max_drawdown_duration_days),
      json::field("tstat_sharpe", &M::tstat_sharpe), json::field("alpha", &M::alpha),
      json::field("beta", &M::beta), json::field("tstat_alpha", &M::tstat_alpha),
      json::field("trade_stats", &M::trade_stats).omit_when_none());
}

// Append the compact form (no whitespace) or the pretty form (nested blocks pretty as well) to
// `out`.
void performance_metrics_serialize(std::string& out, const PerformanceMetrics& metrics);
// Text already in out is kept, so a caller that reuses a string must clear it first.
void performance_metrics_serialize_pretty(std::string& out, const PerformanceMetrics& metrics);
// Writes the block as an object of its own, with the same keys it has when nested under
// trade_stats.
void trade_stats_serialize(std::string& out, const TradeStats& stats);
void trade_stats_serialize_pretty(std::string& out, const TradeStats& stats);
void signal_quality_serialize(std::string& out, const SignalQuality& quality);
void signal_quality_serialize_pretty(std::string& out, const SignalQuality& quality);

// One member of a pretty object being written: the key and the metrics in pretty form.
void pretty_field_metrics(json::Writer& writer, std::string_view key,
                          const PerformanceMetrics& metrics);

}  // namespace kx_analytics
