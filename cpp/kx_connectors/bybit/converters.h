#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kx_common/bar_interval.h"
#include "kx_common/result.h"
#include "kx_connectors/bybit/records.h"
#include "kx_connectors/data_connector.h"

namespace kx_connectors::bybit {

// "1", "3", "5", "15", "30" for minutes, "60", "120", "240", "360", "720" for hours 1, 2, 4,
// 6, 12, "D" for one day; anything else is refused, sub-minute intervals included.
kx_common::Result<std::string_view> kline_interval(const kx_common::BarInterval& interval);

// An integer text ("+"/"-" and digits, within int64): "bybit payload contains invalid integer
// for {field}: '{text}' ({reason})".
kx_common::Result<int64_t> parse_int(std::string_view text, std::string_view field);

// The venue lists newest first: each converter walks its list from the last record to the
// first, so batches run oldest first. The first bad record fails the conversion
// (DataError::Data); a batch that cannot be built is DataError::Arrow.

// vwap = turnover / volume when volume > 0, else the close; trade_count 0.
kx_common::Result<RecordBatchPtr> parse_klines(const std::vector<std::vector<std::string>>& rows);
kx_common::Result<RecordBatchPtr> parse_trades(std::string_view symbol,
                                               const std::vector<BybitTrade>& trades);
// mark_price is null: the venue reports none with the rate.
kx_common::Result<RecordBatchPtr> parse_funding(std::string_view symbol,
                                                const std::vector<BybitFunding>& entries);

// Every instrument in order, as CryptoSpot.
std::vector<VenueSymbol> instrument_to_symbol(std::vector<BybitInstrument> instruments);

}  // namespace kx_connectors::bybit
