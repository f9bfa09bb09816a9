#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "kx_common/json/enum.h"
#include "kx_common/json/record.h"

namespace kx_core {

namespace json = kx_common::json;

namespace time_in_force {
struct Gtc {
  bool operator==(const Gtc&) const = default;
};
struct Ioc {
  bool operator==(const Ioc&) const = default;
};
}  // namespace time_in_force

// How long an unfilled limit order stays pending: until cancelled (GTC, the default), for a
// number of bars (GTB), or one bar (IOC).
struct TimeInForce : std::variant<time_in_force::Gtc, uint32_t, time_in_force::Ioc> {
  enum class Kind : uint8_t { GTC, GTB, IOC };

  using variant::variant;
  TimeInForce() = default;
  static TimeInForce gtc() { return TimeInForce(time_in_force::Gtc{}); }
  static TimeInForce gtb(uint32_t bars) { return TimeInForce(std::in_place_index<1>, bars); }
  static TimeInForce ioc() { return TimeInForce(time_in_force::Ioc{}); }

  Kind kind() const { return static_cast<Kind>(index()); }
  // The bar count of a GTB order (check kind() first).
  uint32_t gtb_bars() const { return std::get<1>(*this); }
};
inline constexpr auto json_enum(json::Tag<TimeInForce>) {
  return json::enumeration("TimeInForce", json::unit_variant("GTC"), json::newtype_variant("GTB"),
                           json::unit_variant("IOC"));
}

// Entries placed as limit orders `offset_bps` basis points better than the reference price.
struct LimitOrderConfig {
  double offset_bps = 0.0;
  TimeInForce time_in_force;
  bool operator==(const LimitOrderConfig&) const = default;
};
inline auto json_record(json::Tag<LimitOrderConfig>) {
  return json::record<LimitOrderConfig>(
      "LimitOrderConfig", json::field("offset_bps", &LimitOrderConfig::offset_bps),
      json::with_default("time_in_force", &LimitOrderConfig::time_in_force, TimeInForce::gtc()));
}

// Exit when the price moves `stop_pct` percent against the entry.
struct StopLossConfig {
  double stop_pct = 0.0;
  bool operator==(const StopLossConfig&) const = default;
};
inline auto json_record(json::Tag<StopLossConfig>) {
  return json::record<StopLossConfig>("StopLossConfig",
                                      json::field("stop_pct", &StopLossConfig::stop_pct));
}

// Exit when the price moves `profit_pct` percent in favour of the entry.
struct TakeProfitConfig {
  double profit_pct = 0.0;
  bool operator==(const TakeProfitConfig&) const = default;
};
inline auto json_record(json::Tag<TakeProfitConfig>) {
  return json::record<TakeProfitConfig>("TakeProfitConfig",
                                        json::field("profit_pct", &TakeProfitConfig::profit_pct));
}

// Exit `trail_pct` percent behind the position's running extreme, which follows the bar's high
// and low (use_high) or its close.
struct TrailingStopConfig {
  double trail_pct = 0.0;
  bool use_high = true;
  bool operator==(const TrailingStopConfig&) const = default;
};
inline auto json_record(json::Tag<TrailingStopConfig>) {
  return json::record<TrailingStopConfig>(
      "TrailingStopConfig", json::field("trail_pct", &TrailingStopConfig::trail_pct),
      json::with_default("use_high", &TrailingStopConfig::use_high, true));
}

// The order rules of a run; a rule that is none is not applied. Only the rules that are set are
// written.
struct OrderConfig {
  std::optional<LimitOrderConfig> limit_entry;
  std::optional<StopLossConfig> stop_loss;
  std::optional<TakeProfitConfig> take_profit;
  std::optional<TrailingStopConfig> trailing_stop;

  bool any_set() const { return limit_entry || stop_loss || take_profit || trailing_stop; }
  bool operator==(const OrderConfig&) const = default;
};
inline auto json_record(json::Tag<OrderConfig>) {
  return json::record<OrderConfig>(
      "OrderConfig",
      json::optional("limit_entry", &OrderConfig::limit_entry)
          .may_end_array_form()
          .omit_when_none(),
      json::optional("stop_loss", &OrderConfig::stop_loss).may_end_array_form().omit_when_none(),
      json::optional("take_profit", &OrderConfig::take_profit)
          .may_end_array_form()
          .omit_when_none(),
      json::optional("trailing_stop", &OrderConfig::trailing_stop)
          .may_end_array_form()
          .omit_when_none());
}

}  // namespace kx_core
