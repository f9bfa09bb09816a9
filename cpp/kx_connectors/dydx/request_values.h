#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kx_common/bar_interval.h"
#include "kx_common/result.h"
#include "kx_common/time_range.h"

namespace kx_connectors::dydx {

// The market ticker: the symbol unchanged when it holds a '-', otherwise symbol + "-USD".
std::string market_ticker(std::string_view symbol);

// "1MIN", "5MINS", "15MINS", "30MINS", "1HOUR", "4HOURS", "1DAY"; any other interval is
// refused with "unsupported dydx bar interval: {interval}".
kx_common::Result<std::string_view> resolution(const kx_common::BarInterval& interval);

// The range bounds as sent: each floored to whole milliseconds and written in UTC as
// "YYYY-MM-DDTHH:MM:SS[.mmm]+00:00", the fraction only when it is not zero. Every int64
// nanosecond value lies within the years 1677 to 2262, so this cannot fail.
struct IsoRange {
  std::string from;
  std::string to;
};
IsoRange range_to_iso(const kx_common::TimeRange& range);
std::string iso_millis(int64_t nanos);

// An RFC 3339 time (any offset) in UTC nanoseconds: "dydx invalid timestamp '{text}':
// {reason}" for malformed text, "timestamp overflow for '{text}'" beyond the int64 range.
kx_common::Result<int64_t> parse_timestamp(std::string_view text);

}  // namespace kx_connectors::dydx
