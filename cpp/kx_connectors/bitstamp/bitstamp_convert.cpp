/*
 * Translates between the caller's terms and the venue's: symbols and intervals on the way out,
 * decoded records on the way back. Both batch converters keep the record order, scale whole
 * seconds to nanoseconds with an overflow check, and stop at the first bad record without
 * returning a partial batch.
 */
#include "kx_connectors/bitstamp/bitstamp_convert.h"

#include <optional>

#include "kx_connectors/adapters/bar_rows.h"
#include "kx_connectors/adapters/interval_refusal.h"
#include "kx_connectors/adapters/payload_float.h"
#include "kx_connectors/adapters/number_text.h"
#include "kx_connectors/adapters/time_units.h"
#include "kx_connectors/adapters/trade_rows.h"
#include "kx_connectors/bitstamp/unicode_upper.h"
#include "kx_data/unicode_lower.h"

namespace kx_connectors::bitstamp {

using kx_common::BarInterval;
using kx_common::DataError;
using kx_common::Result;

Result<std::string> pair(std::string_view symbol) {
  std::string joined;
  joined.reserve(symbol.size());
  for (char c : symbol) {
    if (c != '/') joined += c;
  }
  return kx_data::unicode_lowercase(joined);
}

Result<uint32_t> step_seconds(BarInterval interval) {
  const uint32_t count = interval.count();
  switch (interval.unit()) {
    case BarInterval::Unit::Seconds:
      // Sixty seconds is the one count accepted in this unit, giving the same step as one minute.
      // Other units are not converted: 60 in Minutes is refused, though 1 in Hours is served.
      if (count == 60) return 60u;
      break;
    case BarInterval::Unit::Minutes:
      if (count == 1 || count == 3 || count == 5 || count == 15 || count == 30) {
        return count * 60;
      }
      break;
    case BarInterval::Unit::Hours:
      if (count == 1 || count == 2 || count == 4) return count * 3600;
      break;
    case BarInterval::Unit::Days:
      if (count == 1) return 86400u;
      break;
  }
  return unsupported_interval("bitstamp", interval,
                              ". Supported: 1m, 3m, 5m, 15m, 30m, 1h, 2h, 4h, 1d");
}

Result<RecordBatchPtr> parse_ohlc(const std::vector<BitstampOhlc>& bars) {
  BarRows rows(static_cast<int64_t>(bars.size()));
  for (size_t index = 0; index < bars.size(); ++index) {
    const BitstampOhlc& bar = bars[index];
    BarRow row;
    // Pairs each decimal text with the row member it fills. This must come before the vwap line,
    // which reads high and low from the row.
    KX_TRY(parse_indexed_members("bitstamp ohlc", index,
                                 {{"open", bar.open, row.open},
                                  {"high", bar.high, row.high},
                                  {"low", bar.low, row.low},
                                  {"close", bar.close, row.close},
                                  {"volume", bar.volume, row.volume}}));
    const std::optional<int64_t> timestamp = to_nanos(bar.timestamp, kNanosPerSecond);
    if (!timestamp) return DataError::data("ohlc timestamp overflow");
    row.timestamp = *timestamp;
    // The record has no turnover to divide by volume, so the midpoint is used: high 110 and low 90
    // give 100.
    row.vwap = (row.high + row.low) * 0.5;
    rows.append(row);
  }
  return rows.build();
}

Result<RecordBatchPtr> parse_transactions(std::string_view symbol,
                                          const std::vector<BitstampTransaction>& transactions) {
  TradeRows rows(static_cast<int64_t>(transactions.size()), "bitstamp", symbol);
  std::string trade_id;
  for (const BitstampTransaction& transaction : transactions) {
    const std::optional<int64_t> timestamp = to_nanos(transaction.date, kNanosPerSecond);
    if (!timestamp) return DataError::data("timestamp overflow");
    TradeRow row;
    KX_ASSIGN_OR_RETURN(row.price, parse_payload_float("bitstamp", "price", transaction.price));
    KX_ASSIGN_OR_RETURN(row.quantity,
                        parse_payload_float("bitstamp", "amount", transaction.amount));
    row.timestamp = *timestamp;
    // The record has no separate arrival time, so the trade time is used twice.
    row.received_at = *timestamp;
    // Anything but "0" counts as a sell, including an empty or unknown type; no error is raised.
    row.side = transaction.type == "0" ? kSideBuy : kSideSell;
    trade_id = std::to_string(transaction.tid);
    row.trade_id = trade_id;
    rows.append(row);
  }
  return rows.build();
}

Result<VenueSymbol> pair_to_symbol(const BitstampPairInfo& info) {
  KX_ASSIGN_OR_RETURN(std::string symbol, unicode_uppercase(info.url_symbol));
  VenueSymbol out{std::move(symbol), "UNKNOWN", "UNKNOWN", info.trading,
                  kx_data::AssetClass::CryptoSpot};
  const size_t slash = info.name.find('/');
  // Splits only when there is exactly one slash. "BTC/USD" has it at 3 and gives "BTC" and "USD";
  // "BTCUSD" or "A/B/C" leaves both sides "UNKNOWN".
  if (slash != std::string::npos && info.name.find('/', slash + 1) == std::string::npos) {
    out.base = info.name.substr(0, slash);
    out.quote = info.name.substr(slash + 1);
  }
  return out;
}

}  // namespace kx_connectors::bitstamp
