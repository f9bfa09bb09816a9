#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kx_core/config/order_config.h"

namespace kx_core {

enum class OrderKind : uint8_t { Market, Limit };

// The order that turns one sizing change into trades. A symbol has at most one; it lives from
// the row it is issued until it completes, expires, is replaced or is cancelled.
struct PendingOrder {
  OrderKind kind = OrderKind::Market;
  double limit_price = 0.0;                                 // limit orders only
  TimeInForce::Kind time_in_force = TimeInForce::Kind::GTC;  // market orders carry GTC
  uint32_t gtb_bars = 0;
  size_t signal_row = 0;  // the row whose sizing value caused the order
  double remaining = 0.0;  // signed, positive buys
  double filled_notional = 0.0;
  double filled_quantity = 0.0;  // absolute
  double fees = 0.0;
  double slippage_cost = 0.0;  // sum of |fill price - reference price| x fill quantity
  uint32_t bars_waited = 0;    // rows on which a limit order was not touched
  bool is_buy = false;
  // Without a signal delay a limit price comes from the issue row's close, which comes after
  // that row's low and high, so the order is first tested on the next row.
  size_t issue_row = 0;

  double average_price() const { return filled_notional / std::max(filled_quantity, 1e-15); }
};

}  // namespace kx_core
