/*
 * Converts decoded dYdX payloads into bar, trade and funding batches, and its markets into venue
 * symbols. The three batch functions share one pattern: parse the decimal and time texts of an
 * entry, fill a row, append it, and build the batch at the end. One text that does not parse fails
 * the whole conversion, so no partial batch is returned.
 */
#include "kx_connectors/dydx/converters.h"

#include "kx_connectors/adapters/bar_rows.h"
#include "kx_connectors/adapters/payload_float.h"
#include "kx_connectors/adapters/funding_rows.h"
#include "kx_connectors/adapters/trade_rows.h"
#include "kx_connectors/dydx/request_values.h"

namespace kx_connectors::dydx {

using kx_common::Result;

namespace {

constexpr std::string_view kVenue = "dydx";

// Binds the venue name for the calls below; callers pass the member name along with its text.
Result<double> decimal(std::string_view member, const std::string& text) {
  return parse_payload_float(kVenue, member, text);
}

}  // namespace

Result<RecordBatchPtr> parse_candles(const std::vector<DydxCandle>& candles) {
  BarRows rows(static_cast<int64_t>(candles.size()));
  for (const DydxCandle& candle : candles) {
    BarRow row;
    KX_ASSIGN_OR_RETURN(row.open, decimal("open", candle.open));
    KX_ASSIGN_OR_RETURN(row.high, decimal("high", candle.high));
    KX_ASSIGN_OR_RETURN(row.low, decimal("low", candle.low));
    KX_ASSIGN_OR_RETURN(row.close, decimal("close", candle.close));
    KX_ASSIGN_OR_RETURN(row.volume, decimal("baseTokenVolume", candle.base_token_volume));
    // The USD volume has no column of its own and serves only to work out the vwap, yet a bad
    // value still fails the conversion.
    KX_ASSIGN_OR_RETURN(const double usd_volume, decimal("usdVolume", candle.usd_volume));
    KX_ASSIGN_OR_RETURN(row.timestamp, parse_timestamp(candle.started_at));
    // Must follow the parsing of volume and close, which it takes from the row.
    row.vwap = turnover_vwap(usd_volume, row.volume, row.close);
    row.trade_count = candle.trades;
    rows.append(row);
  }
  return rows.build();
}

Result<RecordBatchPtr> parse_trades(std::string_view symbol, const std::vector<DydxTrade>& trades) {
  TradeRows rows(static_cast<int64_t>(trades.size()), kVenue, symbol);
  for (const DydxTrade& trade : trades) {
    TradeRow row;
    KX_ASSIGN_OR_RETURN(row.timestamp, parse_timestamp(trade.created_at));
    KX_ASSIGN_OR_RETURN(row.price, decimal("price", trade.price));
    KX_ASSIGN_OR_RETURN(row.quantity, decimal("size", trade.size));
    // The trade carries a single time, so it fills both columns.
    row.received_at = row.timestamp;
    row.side = trade.side == "BUY" ? kSideBuy : kSideSell;
    row.trade_id = trade.id;
    if (trade.type) row.conditions = *trade.type;
    rows.append(row);
  }
  return rows.build();
}

Result<RecordBatchPtr> parse_funding(std::string_view symbol,
                                     const std::vector<DydxFundingRate>& entries) {
  FundingRows rows(static_cast<int64_t>(entries.size()), symbol);
  for (const DydxFundingRate& entry : entries) {
    KX_ASSIGN_OR_RETURN(const int64_t timestamp, parse_timestamp(entry.effective_at));
    KX_ASSIGN_OR_RETURN(const double rate, decimal("rate", entry.rate));
    // The price is required here: an entry whose price does not parse is refused, even though
    // mark_price may be null in the funding schema.
    KX_ASSIGN_OR_RETURN(const double price, decimal("price", entry.price));
    rows.append(timestamp, rate, price);
  }
  return rows.build();
}

VenueSymbol market_to_symbol(const std::string& ticker, DydxMarket market) {
  VenueSymbol symbol;
  symbol.symbol = ticker;
  // "BTC-USD" gives "BTC". Without a '-', find returns npos and the whole ticker becomes the base.
  symbol.base = ticker.substr(0, ticker.find('-'));
  symbol.quote = "USD";
  symbol.status = std::move(market.status);
  symbol.asset_class = kx_data::AssetClass::CryptoPerpetual;
  return symbol;
}

std::vector<VenueSymbol> collect_symbols(std::unordered_map<std::string, DydxMarket> markets) {
  std::vector<VenueSymbol> symbols;
  symbols.reserve(markets.size());
  // The map is taken by value so that each market can be moved out of it; the ticker is a const
  // key and is copied. The iteration order of an unordered_map is unspecified, so callers that
  // need a stable order must sort the result.
  for (auto& [ticker, market] : markets) {
    symbols.push_back(market_to_symbol(ticker, std::move(market)));
  }
  return symbols;
}

}  // namespace kx_connectors::dydx
