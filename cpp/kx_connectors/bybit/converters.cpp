/*
 * Turns Bybit's text records into Arrow batches and venue symbols, and a bar interval into the
 * venue's code. The batch converters parse each record's numbers and times, append a row to a
 * builder and build the batch once the list is done. A failed parse returns at once through
 * KX_ASSIGN_OR_RETURN, which drops the rows gathered so far. The functions keep no state between
 * calls.
 */
#include "kx_connectors/bybit/converters.h"

#include "kx_connectors/adapters/bar_rows.h"
#include "kx_connectors/adapters/funding_rows.h"
#include "kx_connectors/adapters/interval_refusal.h"
#include "kx_connectors/adapters/payload_float.h"
#include "kx_connectors/adapters/time_units.h"
#include "kx_connectors/adapters/trade_rows.h"
#include "kx_connectors/venue_json.h"

namespace kx_connectors::bybit {

using kx_common::BarInterval;
using kx_common::DataError;
using kx_common::Result;

namespace {

// Plain text for error messages and trade rows, unlike the Venue object of the same name in
// bybit_connector.h. Including that header here would make the name ambiguous.
constexpr std::string_view kVenue = "bybit";

Result<double> decimal(std::string_view field, const std::string& text) {
  return parse_payload_float(kVenue, field, text);
}

// A venue time in milliseconds as nanoseconds, or the record kind's overflow text.
Result<int64_t> millis_time(std::string_view text, std::string_view field,
                            std::string_view overflow) {
  // Two separate failures: text that is no integer gets parse_int's message, while an integer
  // whose nanoseconds leave int64 gets the caller's overflow text. For example, "1700000000000"
  // becomes 1700000000000000000, and anything above 9223372036854 ms overflows.
  KX_ASSIGN_OR_RETURN(const int64_t millis, parse_int(text, field));
  const std::optional<int64_t> nanos = to_nanos(millis, kNanosPerMilli);
  if (!nanos) return DataError::data(std::string(overflow));
  return *nanos;
}

// Compares without regard to ASCII case, so "Buy" and "BUY" both match. The length test comes
// first: it rejects longer texts such as "buys" and keeps the index into side in range.
bool is_buy(std::string_view side) {
  if (side.size() != 3) return false;
  for (size_t i = 0; i < 3; ++i) {
    const char c = side[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != "buy"[i]) return false;
  }
  return true;
}

}  // namespace

// Count and unit are matched as a pair, with no conversion between units: 4 with Hours gives
// "240", but 240 with Minutes is refused. The returned views point at string literals and so never
// dangle.
Result<std::string_view> kline_interval(const BarInterval& interval) {
  const uint32_t count = interval.count();
  switch (interval.unit()) {
    case BarInterval::Unit::Minutes:
      switch (count) {
        case 1: return std::string_view("1");
        case 3: return std::string_view("3");
        case 5: return std::string_view("5");
        case 15: return std::string_view("15");
        case 30: return std::string_view("30");
        // Leaves only the inner switch; the break after it leads to the shared refusal at the end.
        default: break;
      }
      break;
    case BarInterval::Unit::Hours:
      switch (count) {
        case 1: return std::string_view("60");
        case 2: return std::string_view("120");
        case 4: return std::string_view("240");
        case 6: return std::string_view("360");
        case 12: return std::string_view("720");
        default: break;
      }
      break;
    case BarInterval::Unit::Days:
      if (count == 1) return std::string_view("D");
      break;
    case BarInterval::Unit::Seconds:
      break;
  }
  return unsupported_interval(kVenue, interval, " (Bybit has no sub-minute klines)");
}

Result<int64_t> parse_int(std::string_view text, std::string_view field) {
  int64_t value = 0;
  // An empty reason is the success signal, so value may be used only after that check.
  const std::string_view reason = parse_integer_text(text, value);
  if (reason.empty()) return value;
  return invalid_payload_value(kVenue, "integer", field, text, reason);
}

Result<RecordBatchPtr> parse_klines(const std::vector<std::vector<std::string>>& rows) {
  BarRows bars(static_cast<int64_t>(rows.size()));
  size_t index = 0;
  // The index counts in walking order, not list order: of three rows, index 0 is rows[2], the
  // oldest. The error text below reports this number.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it, ++index) {
    const std::vector<std::string>& fields = *it;
    // Guards the reads of fields[0] to fields[6] below. Rows with more fields pass, and the extra
    // ones are ignored.
    if (fields.size() < 7) {
      return DataError::data("bybit kline at index " + std::to_string(index) + " has " +
                             std::to_string(fields.size()) + " fields, expected >= 7");
    }
    BarRow bar;
    KX_ASSIGN_OR_RETURN(const int64_t start, parse_int(fields[0], "kline start time"));
    KX_ASSIGN_OR_RETURN(bar.open, decimal("open", fields[1]));
    KX_ASSIGN_OR_RETURN(bar.high, decimal("high", fields[2]));
    KX_ASSIGN_OR_RETURN(bar.low, decimal("low", fields[3]));
    KX_ASSIGN_OR_RETURN(bar.close, decimal("close", fields[4]));
    KX_ASSIGN_OR_RETURN(bar.volume, decimal("volume", fields[5]));
    KX_ASSIGN_OR_RETURN(const double turnover, decimal("turnover", fields[6]));
    const std::optional<int64_t> timestamp = to_nanos(start, kNanosPerMilli);
    if (!timestamp) return DataError::data("kline timestamp overflow");
    bar.timestamp = *timestamp;
    // Needs volume and close already parsed, since both feed the result: a turnover of 505 over a
    // volume of 5 gives 101.
    bar.vwap = turnover_vwap(turnover, bar.volume, bar.close);
    bars.append(bar);
  }
  return bars.build();
}

Result<RecordBatchPtr> parse_trades(std::string_view symbol,
                                    const std::vector<BybitTrade>& trades) {
  TradeRows rows(static_cast<int64_t>(trades.size()), kVenue, symbol);
  for (auto it = trades.rbegin(); it != trades.rend(); ++it) {
    TradeRow row;
    KX_ASSIGN_OR_RETURN(row.timestamp,
                        millis_time(it->time, "trade time", "trade timestamp overflow"));
    KX_ASSIGN_OR_RETURN(row.price, decimal("price", it->price));
    KX_ASSIGN_OR_RETURN(row.quantity, decimal("size", it->size));
    // The record carries a single time, so the receive time repeats the trade time rather than
    // reading a local clock.
    row.received_at = row.timestamp;
    // Whatever is_buy rejects is stored as a sell, so the side text never fails a batch.
    row.side = is_buy(it->side) ? kSideBuy : kSideSell;
    row.trade_id = it->exec_id;
    rows.append(row);
  }
  return rows.build();
}

Result<RecordBatchPtr> parse_funding(std::string_view symbol,
                                     const std::vector<BybitFunding>& entries) {
  FundingRows rows(static_cast<int64_t>(entries.size()), symbol);
  // Walked backwards like the other lists, so that timestamps ascend when the venue sends the
  // newest first.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    KX_ASSIGN_OR_RETURN(const int64_t timestamp,
                        millis_time(it->funding_rate_timestamp, "funding timestamp",
                                    "funding timestamp overflow"));
    KX_ASSIGN_OR_RETURN(const double rate, decimal("funding_rate", it->funding_rate));
    rows.append(timestamp, rate, std::nullopt);
  }
  return rows.build();
}

// Takes the list by value so the strings can be moved out of it; a caller that moves its list in
// avoids copying them. No instrument is filtered out by status.
std::vector<VenueSymbol> instrument_to_symbol(std::vector<BybitInstrument> instruments) {
  std::vector<VenueSymbol> symbols;
  symbols.reserve(instruments.size());
  for (BybitInstrument& instrument : instruments) {
    // Filled by position, so the order must follow the field order of VenueSymbol.
    symbols.push_back({std::move(instrument.symbol), std::move(instrument.base_coin),
                       std::move(instrument.quote_coin), std::move(instrument.status),
                       kx_data::AssetClass::CryptoSpot});
  }
  return symbols;
}

}  // namespace kx_connectors::bybit
