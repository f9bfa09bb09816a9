/*
 * Converts decoded Hyperliquid records into the row batches shared by the connectors, and bar
 * intervals into the venue's names. Each parse function gives a row builder the record count,
 * turns milliseconds into nanoseconds and decimal texts into numbers, and appends rows in input
 * order. The first value that fails ends the call with its error, so a caller gets a full batch or
 * none.
 */
#include "kx_connectors/hyperliquid/hl_convert.h"

#include <optional>

#include "kx_connectors/adapters/bar_rows.h"
#include "kx_connectors/adapters/funding_rows.h"
#include "kx_connectors/adapters/interval_refusal.h"
#include "kx_connectors/adapters/number_text.h"
#include "kx_connectors/adapters/time_units.h"
#include "kx_connectors/adapters/trade_rows.h"

namespace kx_connectors::hyperliquid {

using kx_common::BarInterval;
using kx_common::DataError;
using kx_common::Result;

// Unit and count must both match, with no conversion between units: 60 in Minutes is refused
// although 1 in Hours gives "1h". Unmatched counts break out of the switch to the shared refusal.
Result<std::string> candle_interval(BarInterval interval) {
  const uint32_t count = interval.count();
  switch (interval.unit()) {
    case BarInterval::Unit::Minutes:
      if (count == 1 || count == 5 || count == 15 || count == 30) {
        return std::to_string(count) + "m";
      }
      break;
    case BarInterval::Unit::Hours:
      if (count == 1 || count == 4) return std::to_string(count) + "h";
      break;
    case BarInterval::Unit::Days:
      if (count == 1) return std::string("1d");
      break;
    case BarInterval::Unit::Seconds:
      break;
  }
  return unsupported_interval("hyperliquid", interval);
}

Result<RecordBatchPtr> parse_candles(const std::vector<HlCandle>& candles) {
  BarRows rows(static_cast<int64_t>(candles.size()));
  for (size_t index = 0; index < candles.size(); ++index) {
    const HlCandle& candle = candles[index];
    BarRow row;
    // Fills the five price and volume fields of the row or leaves the function, so the vwap below
    // works on parsed values.
    KX_TRY(parse_indexed_members("hyperliquid candle", index,
                                 {{"open", candle.o, row.open},
                                  {"high", candle.h, row.high},
                                  {"low", candle.l, row.low},
                                  {"close", candle.c, row.close},
                                  {"volume", candle.v, row.volume}}));
    // The scaling can exceed 64 bits, which shows as an empty optional. 1700000000000 ms becomes
    // 1700000000000000000 ns and fits.
    const std::optional<int64_t> timestamp = to_nanos(candle.t, kNanosPerMilli);
    if (!timestamp) return DataError::data("candle timestamp overflow");
    row.timestamp = *timestamp;
    // HlCandle has no such value, so it is estimated: high 110 and low 90 give 100.
    row.vwap = (row.high + row.low) * 0.5;
    row.trade_count = candle.n;
    rows.append(row);
  }
  return rows.build();
}

Result<RecordBatchPtr> parse_trades(std::string_view symbol, const std::vector<HlTrade>& trades) {
  TradeRows rows(static_cast<int64_t>(trades.size()), "hyperliquid", symbol);
  // Declared outside the loop because the row only views this text, which must live until append
  // returns; the next pass overwrites it.
  std::string trade_id;
  for (const HlTrade& trade : trades) {
    const std::optional<int64_t> timestamp = to_nanos(trade.time, kNanosPerMilli);
    if (!timestamp) return DataError::data("timestamp overflow");
    TradeRow row;
    KX_ASSIGN_OR_RETURN(row.price, parse_named_float("", "price", trade.px));
    KX_ASSIGN_OR_RETURN(row.quantity, parse_named_float("", "size", trade.sz));
    row.timestamp = *timestamp;
    row.received_at = *timestamp;
    // Any other text, even an empty one, counts as a sell.
    row.side = trade.side == "B" ? kSideBuy : kSideSell;
    trade_id = std::to_string(trade.tid);
    row.trade_id = trade_id;
    rows.append(row);
  }
  return rows.build();
}

Result<RecordBatchPtr> parse_funding(std::string_view coin,
                                     const std::vector<HlFundingEntry>& entries) {
  FundingRows rows(static_cast<int64_t>(entries.size()), coin);
  for (const HlFundingEntry& entry : entries) {
    const std::optional<int64_t> timestamp = to_nanos(entry.time, kNanosPerMilli);
    if (!timestamp) return DataError::data("funding timestamp overflow");
    KX_ASSIGN_OR_RETURN(const double rate,
                        parse_named_float("", "funding_rate", entry.funding_rate));
    // A missing premium stays empty instead of becoming 0, while one that is present but
    // unreadable fails the whole batch.
    std::optional<double> premium;
    if (entry.premium) {
      KX_ASSIGN_OR_RETURN(premium, parse_named_float("", "premium", *entry.premium));
    }
    rows.append(*timestamp, rate, premium);
  }
  return rows.build();
}

// The suffix is the one coin() strips, so a listed "BTC-PERP" leads back to the coin "BTC" in
// later requests. HlAsset has no status field, so "active" is fixed.
VenueSymbol asset_to_symbol(const HlAsset& asset) {
  return VenueSymbol{asset.name + "-PERP", asset.name, "USD", "active",
                     kx_data::AssetClass::CryptoPerpetual};
}

}  // namespace kx_connectors::hyperliquid
