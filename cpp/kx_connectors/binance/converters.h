#pragma once

#include <string_view>
#include <vector>

#include "kx_common/bar_interval.h"
#include "kx_common/result.h"
#include "kx_connectors/binance/records.h"
#include "kx_connectors/data_connector.h"

namespace kx_connectors::binance {

// "1s"; "1m", "3m", "5m", "15m", "30m"; "1h", "2h", "4h", "6h", "8h", "12h"; "1d". Anything
// else is refused with "unsupported binance bar interval: {interval}".
kx_common::Result<std::string> kline_interval(const kx_common::BarInterval& interval);

// Converters in answer order; the first bad record fails the call (DataError::Data), a batch
// that cannot be built is DataError::Arrow.

// Kline rows of at least 9 values: open time, open, high, low, close, volume, -, quote volume,
// trade count. vwap = quote volume / volume when volume > 0, else the close.
kx_common::Result<RecordBatchPtr> parse_klines(const KlineRows& rows);
kx_common::Result<RecordBatchPtr> parse_agg_trades(std::string_view symbol,
                                                   const std::vector<BinanceAggTrade>& trades);
// mark_price null where the venue sent none.
kx_common::Result<RecordBatchPtr> parse_funding_rates(
    std::string_view symbol, const std::vector<BinanceFundingRate>& entries);

// Every symbol in order, as CryptoSpot.
std::vector<VenueSymbol> exchange_symbol_to_symbol(std::vector<BinanceExchangeSymbol> symbols);

}  // namespace kx_connectors::binance
