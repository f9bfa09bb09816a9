#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kx_common/bar_interval.h"
#include "kx_common/result.h"
#include "kx_connectors/data_connector.h"
#include "kx_connectors/databento/databento_records.h"

namespace kx_connectors::databento {

// Decimal text of the value, "-" before a negative one.
std::string i64_to_string(int64_t value);

// "ohlcv-1s", "ohlcv-1m", "ohlcv-1h" or "ohlcv-1d" for an interval of exactly one unit; any
// other is refused with "unsupported databento interval: {interval}. Supported: ...".
kx_common::Result<std::string_view> ohlcv_schema(kx_common::BarInterval interval);

// A fixed-point integer text in units of 1e-9 as a price; "databento invalid price '{text}':
// {reason}" when it is no signed 64-bit decimal integer.
kx_common::Result<double> parse_price(std::string_view text);

// Records come in the order of the body's non-blank lines. A record without its header has no
// time or instrument, so it is refused with "databento record on line {n} has no header", n
// being the record's line in the body (blank lines counted) or, for a record that came from no
// body, its position from 1, instead of becoming a row at time 0.

// One bar per record; timestamp and symbol_id from the header, vwap (high + low + close) / 3.
kx_common::Result<RecordBatchPtr> parse_ohlcv(const std::vector<DbOhlcv>& records);
// One trade per record, `symbol` as the caller gave it.
kx_common::Result<RecordBatchPtr> parse_trades(std::string_view symbol,
                                               const std::vector<DbTrade>& records);

}  // namespace kx_connectors::databento
