/*
 * Reads and writes a time range through the general JSON functions, with the member names and
 * order given by json_record in the header.
 */
#include "kx_common/time_range_json.h"

#include "kx_common/json/json.h"

namespace kx_common {

Result<TimeRange> parse_json_time_range(std::string_view text) {
  return json::parse<TimeRange>(text);
}

void time_range_serialize(std::string& out, const TimeRange& range) {
  json::append_compact(out, range);
}

void time_range_serialize_pretty(std::string& out, const TimeRange& range, int level) {
  json::append_pretty(out, range, level);
}

}  // namespace kx_common
