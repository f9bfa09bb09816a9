#pragma once

// How a symbol's sizing value becomes a change of position, in every simulation kernel.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

#include "kx_core/config/backtest_config.h"
#include "kx_core/pipeline/pricing.h"
#include "kx_core/pipeline/runtime_inputs.h"

namespace kx_core {

// A price an order can be sized and filled at: a positive number.
inline bool is_order_price(double price) { return std::isfinite(price) && price > 0.0; }

struct Rebalance {
  double value = 0.0;   // the sizing value acted on
  double target = 0.0;  // the position it asks for
  double delta = 0.0;   // target minus position

  // A change within rounding of the target is none: an absolute threshold would be below one
  // step of a double at a position of a few thousand units.
  bool is_trade() const { return std::fabs(delta) > 1e-12 * std::max(1.0, std::fabs(target)); }
};

// None when the value at `signal_row` asks for nothing: null or NaN, within 1e-12 of the last
// value acted on (unless pyramiding), or the row offers no price to size it at (`price` not a
// positive number: the value is then acted on at a priced row), or the target is not a number.
inline std::optional<Rebalance> rebalance_for(const BacktestConfig& config, const F64View& sizing,
                                              size_t signal_row, double last_sizing, double price,
                                              double equity, double position) {
  if (signal_row >= sizing.length || sizing.is_null(signal_row)) return std::nullopt;
  const double value = sizing[signal_row];
  if (std::isnan(value)) return std::nullopt;
  if (!config.execution.pyramiding && !std::isnan(last_sizing) &&
      std::fabs(value - last_sizing) < 1e-12) {
    return std::nullopt;
  }
  if (!is_order_price(price)) return std::nullopt;
  const double target =
      target_position(config, value, price, equity, config.initial_capital, position);
  const double delta = target - position;
  if (std::isnan(delta)) return std::nullopt;
  return Rebalance{value, target, delta};
}

}  // namespace kx_core
