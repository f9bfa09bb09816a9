#pragma once

#include <cstdint>
#include <string_view>

#include "kx_common/json/value.h"

namespace kx_connectors::hyperliquid {

// The coin the venue names a symbol by: one trailing "-PERP" removed, else one trailing "-USD",
// else the symbol itself (exact, case-sensitive).
std::string_view coin(std::string_view symbol);

// The request bodies of the "/info" endpoint; members of every object in ascending byte order.
// Times are milliseconds.
kx_common::json::Value candle_snapshot_body(std::string_view coin, std::string_view interval,
                                            int64_t start_ms, int64_t end_ms);
kx_common::json::Value recent_trades_body(std::string_view coin, int64_t start_ms);
kx_common::json::Value funding_history_body(std::string_view coin, int64_t start_ms,
                                            int64_t end_ms);
kx_common::json::Value meta_body();

}  // namespace kx_connectors::hyperliquid
