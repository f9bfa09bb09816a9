#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kx_common/bar_interval.h"
#include "kx_common/result.h"
#include "kx_connectors/bitstamp/bitstamp_records.h"
#include "kx_connectors/data_connector.h"
#include "kx_connectors/venue_symbol.h"

namespace kx_connectors::bitstamp {

// The venue's pair: every "/" removed, then lowercased ("BTC/USD" gives "btcusd").
kx_common::Result<std::string> pair(std::string_view symbol);

// The bar length in seconds; refused with "unsupported bitstamp bar interval: {interval}.
// Supported: ..." for intervals the venue does not serve.
kx_common::Result<uint32_t> step_seconds(kx_common::BarInterval interval);

// One bar per record, in order; vwap is the mid of high and low, trade_count 0.
kx_common::Result<RecordBatchPtr> parse_ohlc(const std::vector<BitstampOhlc>& bars);
// One trade per record, `symbol` as the caller gave it; side 1 for type "0", else 2.
kx_common::Result<RecordBatchPtr> parse_transactions(
    std::string_view symbol, const std::vector<BitstampTransaction>& transactions);
// symbol = url_symbol uppercased; base and quote from "BASE/QUOTE", else "UNKNOWN".
kx_common::Result<VenueSymbol> pair_to_symbol(const BitstampPairInfo& info);

}  // namespace kx_connectors::bitstamp
