/*
 * Converts decoded Databento records into bar and trade batches and supplies the texts their
 * requests need. Each record passes header_of first, since its time and instrument come from the
 * header, and its prices then go through parse_price. Rows collect in a builder sized for all
 * records, and the first record that fails ends the conversion without a batch.
 */
#include "kx_connectors/databento/databento_convert.h"

#include "kx_connectors/adapters/bar_rows.h"
#include "kx_connectors/adapters/number_text.h"
#include "kx_connectors/adapters/trade_rows.h"

namespace kx_connectors::databento {

using kx_common::BarInterval;
using kx_common::DataError;
using kx_common::Result;

namespace {

// A record read from a body knows its line; one built otherwise counts by its position.
template <class Record>
Result<const DbHeader*> header_of(const Record& record, size_t index) {
  if (!record.hd) {
    const size_t line = record.line != 0 ? record.line : index + 1;
    return DataError::data("databento record on line " + std::to_string(line) + " has no header");
  }
  return &*record.hd;
}

}  // namespace

std::string i64_to_string(int64_t value) { return std::to_string(value); }

Result<std::string_view> ohlcv_schema(BarInterval interval) {
  // Only a count of one matches a vendor schema; nothing is aggregated, so 5 minutes is refused
  // although one-minute bars exist.
  if (interval.count() == 1) {
    switch (interval.unit()) {
      case BarInterval::Unit::Seconds:
        return std::string_view("ohlcv-1s");
      case BarInterval::Unit::Minutes:
        return std::string_view("ohlcv-1m");
      case BarInterval::Unit::Hours:
        return std::string_view("ohlcv-1h");
      case BarInterval::Unit::Days:
        return std::string_view("ohlcv-1d");
    }
  }
  return DataError::data("unsupported databento interval: " + interval.debug() +
                         ". Supported: 1s, 1m, 1h, 1d");
}

Result<double> parse_price(std::string_view text) {
  int64_t units = 0;
  const std::string_view reason = parse_integer_text(text, units);
  if (!reason.empty()) {
    return invalid_named_value("databento ", "price", text, reason);
  }
  // "1234500000000" becomes 1234.5. A double holds integers exactly up to 2^53, so prices above
  // roughly 9,007,199 may lose their last units.
  return static_cast<double>(units) / 1e9;
}

Result<RecordBatchPtr> parse_ohlcv(const std::vector<DbOhlcv>& records) {
  BarRows rows(static_cast<int64_t>(records.size()));
  for (size_t index = 0; index < records.size(); ++index) {
    const DbOhlcv& record = records[index];
    KX_ASSIGN_OR_RETURN(const DbHeader* header, header_of(record, index));
    BarRow row;
    KX_ASSIGN_OR_RETURN(row.open, parse_price(record.open));
    KX_ASSIGN_OR_RETURN(row.high, parse_price(record.high));
    KX_ASSIGN_OR_RETURN(row.low, parse_price(record.low));
    KX_ASSIGN_OR_RETURN(row.close, parse_price(record.close));
    // Unlike the prices, the volume is not scaled by 1e-9.
    KX_ASSIGN_OR_RETURN(row.volume, parse_named_float("databento ", "volume", record.volume));
    row.timestamp = header->ts_event;
    row.symbol_id = header->instrument_id;
    // The record carries no turnover, so this average stands in for a traded one: high 12, low 9
    // and close 12 give 11.
    row.vwap = (row.high + row.low + row.close) / 3.0;
    rows.append(row);
  }
  return rows.build();
}

Result<RecordBatchPtr> parse_trades(std::string_view symbol, const std::vector<DbTrade>& records) {
  TradeRows rows(static_cast<int64_t>(records.size()), "databento", symbol);
  std::string trade_id;
  for (size_t index = 0; index < records.size(); ++index) {
    const DbTrade& record = records[index];
    KX_ASSIGN_OR_RETURN(const DbHeader* header, header_of(record, index));
    TradeRow row;
    KX_ASSIGN_OR_RETURN(row.price, parse_price(record.price));
    row.timestamp = header->ts_event;
    row.received_at = record.ts_recv.value_or(header->ts_event);
    row.symbol_id = header->instrument_id;
    row.quantity = static_cast<double>(record.size);
    // An absent side compares unequal to both letters and so ends as unknown, as does any other
    // code.
    row.side = record.side == "B" ? kSideBuy : record.side == "A" ? kSideSell : kSideUnknown;
    // A missing sequence gives an empty id, not a null, in keeping with the trade schema, where
    // trade_id is not nullable.
    trade_id = record.sequence ? std::to_string(*record.sequence) : std::string();
    row.trade_id = trade_id;
    if (record.action) row.conditions = *record.action;
    rows.append(row);
  }
  return rows.build();
}

}  // namespace kx_connectors::databento
