#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kx_common/result.h"
#include "kx_connectors/data_connector.h"
#include "kx_connectors/dydx/records.h"

namespace kx_connectors::dydx {

// Decoded records to batches, one row per record in the order given (the bodies reverse the
// venue's lists first). The first bad record fails the whole conversion with DataError::Data
// ("dydx payload contains invalid float for {member}: ...", or a timestamp error of
// parse_timestamp); a batch that cannot be built is DataError::Arrow.

// vwap = usdVolume / baseTokenVolume when the latter is above 0, else the close.
kx_common::Result<RecordBatchPtr> parse_candles(const std::vector<DydxCandle>& candles);
// `symbol` is the caller's symbol, not the ticker.
kx_common::Result<RecordBatchPtr> parse_trades(std::string_view symbol,
                                               const std::vector<DydxTrade>& trades);
kx_common::Result<RecordBatchPtr> parse_funding(std::string_view symbol,
                                                const std::vector<DydxFundingRate>& entries);

// One market: symbol = the ticker, base = its text before the first '-', quote "USD", the
// market's status, CryptoPerpetual.
VenueSymbol market_to_symbol(const std::string& ticker, DydxMarket market);
// Every market, in the map's iteration order.
std::vector<VenueSymbol> collect_symbols(std::unordered_map<std::string, DydxMarket> markets);

}  // namespace kx_connectors::dydx
