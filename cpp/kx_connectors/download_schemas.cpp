/*
 * Builds the Arrow schemas for downloaded bars, trades and funding rates, all with the same UTC
 * nanosecond timestamp type. The last argument of each field says whether it may be null, and
 * column order is part of the schema, so code that fills columns by position must change along
 * with it.
 */
#include "kx_connectors/download_schemas.h"

#include <arrow/api.h>

namespace kx_connectors {

namespace {

// In Arrow the time zone belongs to the type: a timestamp without one, or with another, does not
// compare equal to this.
std::shared_ptr<arrow::DataType> utc_nanoseconds() {
  return arrow::timestamp(arrow::TimeUnit::NANO, "UTC");
}

}  // namespace

// Only the buy and sell volumes, bid, ask and spread may be null. Columns such as trade_count need
// a value even from a source that reports none.
std::shared_ptr<arrow::Schema> bar_schema() {
  return arrow::schema({
      arrow::field("timestamp", utc_nanoseconds(), false),
      arrow::field("symbol_id", arrow::uint32(), false),
      arrow::field("open", arrow::float64(), false),
      arrow::field("high", arrow::float64(), false),
      arrow::field("low", arrow::float64(), false),
      arrow::field("close", arrow::float64(), false),
      arrow::field("vwap", arrow::float64(), false),
      arrow::field("volume", arrow::float64(), false),
      arrow::field("buy_volume", arrow::float64(), true),
      arrow::field("sell_volume", arrow::float64(), true),
      arrow::field("trade_count", arrow::uint32(), false),
      arrow::field("bid", arrow::float64(), true),
      arrow::field("ask", arrow::float64(), true),
      arrow::field("spread", arrow::float64(), true),
      arrow::field("is_gap", arrow::boolean(), false),
      arrow::field("gap_fill_method", arrow::uint8(), false),
  });
}

// received_at may not be null, so converters fall back to the trade's own time when the venue
// sends no receipt time.
std::shared_ptr<arrow::Schema> trade_schema() {
  return arrow::schema({
      arrow::field("timestamp", utc_nanoseconds(), false),
      arrow::field("received_at", utc_nanoseconds(), false),
      arrow::field("provider", arrow::utf8(), false),
      arrow::field("symbol_raw", arrow::utf8(), false),
      arrow::field("symbol_id", arrow::uint32(), false),
      arrow::field("price", arrow::float64(), false),
      arrow::field("quantity", arrow::float64(), false),
      arrow::field("side", arrow::uint8(), false),
      arrow::field("trade_id", arrow::utf8(), false),
      arrow::field("conditions", arrow::utf8(), true),
  });
}

// Rows are identified by the symbol's text; there is no numeric symbol_id as in the other two
// schemas.
std::shared_ptr<arrow::Schema> funding_schema() {
  return arrow::schema({
      arrow::field("timestamp", utc_nanoseconds(), false),
      arrow::field("symbol", arrow::utf8(), false),
      arrow::field("funding_rate", arrow::float64(), false),
      arrow::field("mark_price", arrow::float64(), true),
  });
}

}  // namespace kx_connectors
