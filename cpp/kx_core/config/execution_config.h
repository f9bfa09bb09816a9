#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "kx_common/json/enum.h"
#include "kx_common/json/record.h"
#include "kx_core/config/order_config.h"

namespace kx_core {

namespace execution_price {
struct AtClose {
  bool operator==(const AtClose&) const = default;
};
struct AtOpen {
  bool operator==(const AtOpen&) const = default;
};
struct AtVwap {
  bool operator==(const AtVwap&) const = default;
};
struct MidPrice {
  bool operator==(const MidPrice&) const = default;
};
}  // namespace execution_price

// The price at which market orders fill: the bar's close, open, volume-weighted average, the
// bid-ask mid-price, or the value of a named column (Custom).
struct ExecutionPrice
    : std::variant<execution_price::AtClose, execution_price::AtOpen, execution_price::AtVwap,
                   execution_price::MidPrice, std::string> {
  enum class Kind : uint8_t { AtClose, AtOpen, AtVwap, MidPrice, Custom };

  using variant::variant;
  ExecutionPrice() = default;  // AtClose
  static ExecutionPrice at_close() { return ExecutionPrice(execution_price::AtClose{}); }
  static ExecutionPrice at_open() { return ExecutionPrice(execution_price::AtOpen{}); }
  static ExecutionPrice at_vwap() { return ExecutionPrice(execution_price::AtVwap{}); }
  static ExecutionPrice mid_price() { return ExecutionPrice(execution_price::MidPrice{}); }
  static ExecutionPrice custom(std::string column) {
    return ExecutionPrice(std::in_place_index<4>, std::move(column));
  }

  Kind kind() const { return static_cast<Kind>(index()); }
  // The column of a Custom price (check kind() first).
  const std::string& custom_column() const { return std::get<4>(*this); }
};
// The NextBar names are accepted for compatibility and never written.
inline constexpr auto json_enum(json::Tag<ExecutionPrice>) {
  return json::enumeration("ExecutionPrice", json::unit_variant("AtClose").alias("NextBarClose"),
                           json::unit_variant("AtOpen").alias("NextBarOpen"),
                           json::unit_variant("AtVwap").alias("NextBarVwap"),
                           json::unit_variant("MidPrice"), json::newtype_variant("Custom"));
}

// How a strategy's sizing value v becomes a target quantity: v x equity / price, v units, or
// v x initial capital / price.
enum class PositionSizingMode : uint8_t { FractionOfEquity, Units, FractionOfInitialCapital };
inline constexpr auto json_enum(json::Tag<PositionSizingMode>) {
  return json::enumeration("PositionSizingMode", json::unit_variant("FractionOfEquity"),
                           json::unit_variant("Units"),
                           json::unit_variant("FractionOfInitialCapital"));
}

// The price taken within a bar: the execution price itself, (high + low + close) / 3, or
// (open + high + low + close) / 4.
enum class IntraBarPrice : uint8_t { SinglePoint, TypicalPrice, OhlcAverage };
inline constexpr auto json_enum(json::Tag<IntraBarPrice>) {
  return json::enumeration("IntraBarPrice", json::unit_variant("SinglePoint"),
                           json::unit_variant("TypicalPrice"), json::unit_variant("OhlcAverage"));
}

// A fill on one bar is capped at `max_participation_rate` of the bar's volume (no cap when the
// rate is not above 0).
struct FillModel {
  double max_participation_rate = 0.0;
  IntraBarPrice intra_bar_price = IntraBarPrice::SinglePoint;
  // Compares the rate numerically, so -0.0 equals the default 0.0.
  bool operator==(const FillModel&) const = default;
};
inline auto json_record(json::Tag<FillModel>) {
  return json::record<FillModel>(
      "FillModel", json::field("max_participation_rate", &FillModel::max_participation_rate),
      json::with_default("intra_bar_price", &FillModel::intra_bar_price,
                         IntraBarPrice::SinglePoint));
}

// How a run turns sizing values into orders and fills.
struct ExecutionConfig {
  uint32_t signal_delay = 0;
  ExecutionPrice execution_price;
  double max_position_pct = 0.0;
  bool allow_short = false;
  bool allow_fractional = false;
  bool skip_gap_bars = false;
  PositionSizingMode position_sizing_mode = PositionSizingMode::FractionOfEquity;
  bool pyramiding = false;
  FillModel fill_model;
  OrderConfig orders;

  bool operator==(const ExecutionConfig&) const = default;
};
inline auto json_record(json::Tag<ExecutionConfig>) {
  using C = ExecutionConfig;
  return json::record<C>(
      "ExecutionConfig", json::field("signal_delay", &C::signal_delay),
      json::field("execution_price", &C::execution_price),
      json::field("max_position_pct", &C::max_position_pct),
      json::field("allow_short", &C::allow_short),
      json::field("allow_fractional", &C::allow_fractional),
      json::field("skip_gap_bars", &C::skip_gap_bars),
      json::with_default("position_sizing_mode", &C::position_sizing_mode,
                         PositionSizingMode::FractionOfEquity),
      json::with_default("pyramiding", &C::pyramiding, false),
      json::with_default("fill_model", &C::fill_model, FillModel{}).omit_when_default(),
      json::with_default("orders", &C::orders, OrderConfig{}).omit_when_default());
}

}  // namespace kx_core
