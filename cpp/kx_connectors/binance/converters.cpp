/*
 * Turns decoded answers into record batches, request interval names and symbol lists. Klines pass
 * through two stages: json_read decodes a row by position and stores the row's first fault inside
 * it, then parse_klines walks the rows in order and turns the first stored fault into an error,
 * since only there is the row's index known. Trades and funding rates arrive as records with
 * decimal texts and are checked and converted in one pass. Times go from milliseconds to
 * nanoseconds with an overflow check, and an error drops the rows gathered so far.
 */
#include "kx_connectors/binance/converters.h"

#include <limits>

#include "kx_connectors/adapters/bar_rows.h"
#include "kx_connectors/adapters/funding_rows.h"
#include "kx_connectors/adapters/interval_refusal.h"
#include "kx_connectors/adapters/payload_float.h"
#include "kx_connectors/adapters/time_units.h"
#include "kx_connectors/adapters/trade_rows.h"

namespace kx_connectors::binance {

namespace json = kx_common::json;
using kx_common::BarInterval;
using kx_common::DataError;
using kx_common::Result;

namespace {

constexpr std::string_view kVenue = "binance";

Result<double> decimal(std::string_view field, std::string_view text) {
  return parse_payload_float(kVenue, field, text);
}

// Joins the field name kept in the row with the index known to parse_klines: "open" in the fourth
// row gives "invalid kline open at index 3".
DataError kline_fault(std::string_view field, size_t index) {
  return DataError::data("invalid kline " + std::string(field) + " at index " +
                         std::to_string(index));
}

// Notes the first fault of a row; later values are still read, so that the whole answer is
// decoded before any row is converted.
void note_fault(KlineRow& row, KlineRow::Fault fault, const char* field) {
  if (row.fault != KlineRow::Fault::None) return;
  row.fault = fault;
  row.fault_field = field;
}

// A kline price value: a JSON string holding a decimal number.
void read_kline_decimal(const json::Value& value, const char* field, KlineRow& row,
                        double& out) {
  // Once the row has a fault, later numbers are not parsed and keep their default 0; parse_klines
  // returns the fault before it would read them.
  if (row.fault != KlineRow::Fault::None) return;
  if (!value.is_string()) return note_fault(row, KlineRow::Fault::NotAValue, field);
  Result<double> parsed = decimal(field, value.as_string());
  if (parsed.ok()) {
    out = *parsed;
    return;
  }
  note_fault(row, KlineRow::Fault::Payload, field);
  // Set together with Fault::Payload and nowhere else, so that fault guarantees a non-null pointer
  // to whoever reports it.
  row.payload_error = std::make_unique<DataError>(std::move(parsed).error());
}

// `position` counts from 0. Position 6 and those past 8 are ignored, so extra trailing values do
// not disturb a row.
void read_kline_value(const json::Value& value, uint64_t position, KlineRow& row) {
  switch (position) {
    case 0: {
      // An unsigned number above the int64 maximum is refused here because the cast below would
      // change it: 9223372036854775808 does not fit and would turn negative.
      const bool integer =
          value.is_number() && value.as_number().is_integer() &&
          !(value.as_number().kind == json::Number::Kind::Unsigned &&
            value.as_number().u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
      if (!integer) return note_fault(row, KlineRow::Fault::NotAValue, "open_time");
      row.open_millis = value.as_number().kind == json::Number::Kind::Signed
                            ? value.as_number().i
                            : static_cast<int64_t>(value.as_number().u);
      return;
    }
    case 1: return read_kline_decimal(value, "open", row, row.open);
    case 2: return read_kline_decimal(value, "high", row, row.high);
    case 3: return read_kline_decimal(value, "low", row, row.low);
    case 4: return read_kline_decimal(value, "close", row, row.close);
    case 5: return read_kline_decimal(value, "volume", row, row.volume);
    case 7: return read_kline_decimal(value, "quote_volume", row, row.quote_volume);
    case 8:
      if (row.fault != KlineRow::Fault::None) return;
      // Kind must be Unsigned, so a Signed number is refused here. The 32-bit limit is left to
      // parse_klines, whose message names the row index.
      if (!value.is_number() || value.as_number().kind != json::Number::Kind::Unsigned) {
        return note_fault(row, KlineRow::Fault::NotAValue, "trade_count");
      }
      row.trade_count = value.as_number().u;
      return;
    default:
      return;  // read for its syntax only
  }
}

}  // namespace

// False means the reader itself failed. A row that is readable JSON but has bad content still
// returns true, with the fault kept in `row` for parse_klines.
bool json_read(json::Reader& reader, KlineRow& row) {
  // Clears the count and fault of an earlier use; a leftover count would shift every position read
  // below.
  row = KlineRow{};
  json::Seq seq;
  if (!reader.begin_array(seq, "a sequence")) return false;
  while (reader.next_element(seq)) {
    json::Value value;
    if (!json::read(reader, value)) return false;
    // The count before the increment is the value's position, and after the loop it is the row's
    // length.
    read_kline_value(value, row.count++, row);
  }
  if (!reader.end_array(seq)) return false;
  // Too few values is the row's first fault, whatever its values held.
  if (row.count < 9) {
    // Assigned directly because note_fault would keep an earlier fault: three values with a bad
    // "open" must end as TooShort, not NotAValue.
    row.fault = KlineRow::Fault::TooShort;
    row.payload_error.reset();
  }
  return true;
}

// Matches unit and count as given, without converting between units: a count of 60 in Minutes is
// refused, while 1 in Hours gives "1h".
Result<std::string> kline_interval(const BarInterval& interval) {
  const uint32_t count = interval.count();
  const std::string digits = std::to_string(count);
  switch (interval.unit()) {
    case BarInterval::Unit::Seconds:
      if (count == 1) return std::string("1s");
      break;
    case BarInterval::Unit::Minutes:
      if (count == 1 || count == 3 || count == 5 || count == 15 || count == 30) {
        return digits + "m";
      }
      break;
    case BarInterval::Unit::Hours:
      if (count == 1 || count == 2 || count == 4 || count == 6 || count == 8 || count == 12) {
        return digits + "h";
      }
      break;
    case BarInterval::Unit::Days:
      if (count == 1) return std::string("1d");
      break;
  }
  return unsupported_interval(kVenue, interval);
}

Result<RecordBatchPtr> parse_klines(const KlineRows& rows) {
  BarRows bars(static_cast<int64_t>(rows.size()));
  for (size_t index = 0; index < rows.size(); ++index) {
    const KlineRow& row = rows[index];
    switch (row.fault) {
      case KlineRow::Fault::TooShort:
        return DataError::data("binance kline at index " + std::to_string(index) + " has " +
                               std::to_string(row.count) + " fields, expected >= 9");
      case KlineRow::Fault::NotAValue:
        return kline_fault(row.fault_field, index);
      case KlineRow::Fault::Payload:
        // Copied out, since the rows are const and keep their own error.
        return *row.payload_error;
      case KlineRow::Fault::None:
        break;
    }
    const std::optional<int64_t> timestamp = to_nanos(row.open_millis, kNanosPerMilli);
    if (!timestamp) return DataError::data("kline timestamp overflow");
    // Guards the narrowing cast below: 4294967296 would wrap to 0 trades.
    if (row.trade_count > std::numeric_limits<uint32_t>::max()) {
      return DataError::data("kline trade_count too large at index " + std::to_string(index) +
                             ": " + std::to_string(row.trade_count));
    }
    BarRow bar;
    bar.open = row.open;
    bar.high = row.high;
    bar.low = row.low;
    bar.close = row.close;
    bar.volume = row.volume;
    bar.timestamp = *timestamp;
    // The close is handed over as the fallback for a bar without volume. A quote volume of 300
    // over a volume of 2 gives 150.
    bar.vwap = turnover_vwap(row.quote_volume, bar.volume, bar.close);
    bar.trade_count = static_cast<uint32_t>(row.trade_count);
    bars.append(bar);
  }
  return bars.build();
}

Result<RecordBatchPtr> parse_agg_trades(std::string_view symbol,
                                        const std::vector<BinanceAggTrade>& trades) {
  TradeRows rows(static_cast<int64_t>(trades.size()), kVenue, symbol);
  std::string trade_id;
  for (const BinanceAggTrade& trade : trades) {
    const std::optional<int64_t> timestamp = to_nanos(trade.t, kNanosPerMilli);
    if (!timestamp) return DataError::data("timestamp overflow");
    TradeRow row;
    row.timestamp = *timestamp;
    // The record carries no arrival time, so the trade time stands in for both.
    row.received_at = *timestamp;
    KX_ASSIGN_OR_RETURN(row.price, decimal("price", trade.p));
    KX_ASSIGN_OR_RETURN(row.quantity, decimal("quantity", trade.q));
    // The buyer made the market, so the taker sold.
    row.side = trade.m ? kSideSell : kSideBuy;
    trade_id = std::to_string(trade.a);
    row.trade_id = trade_id;
    rows.append(row);
  }
  return rows.build();
}

Result<RecordBatchPtr> parse_funding_rates(std::string_view symbol,
                                           const std::vector<BinanceFundingRate>& entries) {
  FundingRows rows(static_cast<int64_t>(entries.size()), symbol);
  for (const BinanceFundingRate& entry : entries) {
    const std::optional<int64_t> timestamp = to_nanos(entry.funding_time, kNanosPerMilli);
    if (!timestamp) return DataError::data("funding timestamp overflow");
    KX_ASSIGN_OR_RETURN(const double rate, decimal("funding_rate", entry.funding_rate));
    // Stays empty when the entry has no mark price. A mark price that is present but does not
    // parse fails the whole call instead of becoming null.
    std::optional<double> mark;
    if (entry.mark_price) {
      KX_ASSIGN_OR_RETURN(mark, decimal("mark_price", *entry.mark_price));
    }
    rows.append(*timestamp, rate, mark);
  }
  return rows.build();
}

std::vector<VenueSymbol> exchange_symbol_to_symbol(std::vector<BinanceExchangeSymbol> symbols) {
  std::vector<VenueSymbol> out;
  out.reserve(symbols.size());
  for (BinanceExchangeSymbol& symbol : symbols) {
    // The strings are moved out of the by-value argument. The order here is symbol, base, quote,
    // status, which differs from the member order of BinanceExchangeSymbol.
    out.push_back({std::move(symbol.symbol), std::move(symbol.base_asset),
                   std::move(symbol.quote_asset), std::move(symbol.status),
                   kx_data::AssetClass::CryptoSpot});
  }
  return out;
}

}  // namespace kx_connectors::binance
