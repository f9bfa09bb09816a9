#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kx_common/bar_interval.h"
#include "kx_common/result.h"
#include "kx_connectors/data_connector.h"
#include "kx_connectors/hyperliquid/hl_records.h"
#include "kx_connectors/venue_symbol.h"

namespace kx_connectors::hyperliquid {

// "1m", "5m", "15m", "30m", "1h", "4h" or "1d"; any other interval is refused with
// "unsupported hyperliquid bar interval: {interval}".
kx_common::Result<std::string> candle_interval(kx_common::BarInterval interval);

// One bar per candle, in order; vwap is the mid of high and low.
kx_common::Result<RecordBatchPtr> parse_candles(const std::vector<HlCandle>& candles);
// One trade per record, `symbol` as the caller gave it; side 1 for "B", else 2.
kx_common::Result<RecordBatchPtr> parse_trades(std::string_view symbol,
                                               const std::vector<HlTrade>& trades);
// One row per entry, keyed by the coin; the premium goes into mark_price.
kx_common::Result<RecordBatchPtr> parse_funding(std::string_view coin,
                                                const std::vector<HlFundingEntry>& entries);
// The asset as the perpetual "{name}-PERP" quoted in USD.
VenueSymbol asset_to_symbol(const HlAsset& asset);

}  // namespace kx_connectors::hyperliquid
