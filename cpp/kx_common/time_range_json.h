#pragma once

#include <string>
#include <string_view>

#include "kx_common/json/record.h"
#include "kx_common/result.h"
#include "kx_common/time_range.h"

namespace kx_common {

// {"start": i64, "end": i64}, or [start, end]. The numbers are kept as read: a range read from
// JSON may have start >= end, and consumers that need a valid range build it with make().
inline auto json_record(json::Tag<TimeRange>) {
  return json::record<TimeRange>("TimeRange", json::field("start", &TimeRange::start),
                                 json::field("end", &TimeRange::end));
}

// A whole text holding one range.
Result<TimeRange> parse_json_time_range(std::string_view text);
// Append {"start":0,"end":1}, or the pretty layout at a nesting level.
void time_range_serialize(std::string& out, const TimeRange& range);
void time_range_serialize_pretty(std::string& out, const TimeRange& range, int level = 0);

}  // namespace kx_common
