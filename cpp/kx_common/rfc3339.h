#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kx_common/result.h"

namespace kx_common {

// RFC 3339 text (any offset) to UTC nanoseconds since the epoch. Fails with Data
// "invalid RFC3339 timestamp '<text>': <reason>" for malformed text and
// "invalid parsed timestamp '<text>'" for an instant outside the int64 nanosecond range.
Result<int64_t> parse_rfc3339_timestamp(std::string_view text);

// The same reading for callers with messages of their own: the date library's reason for
// malformed text ("premature end of input", "input contains invalid characters", "input is out
// of range", "trailing input"), empty when the text is well formed; `nanos` is then the
// instant, or nullopt when it leaves the int64 nanosecond range.
std::string_view parse_rfc3339_reason(std::string_view text, std::optional<int64_t>& nanos);

// The one stored form: "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ" in UTC, nine fractional digits, so that
// ordering the texts orders the instants. Fails with Data "invalid timestamp nanos: <value>"
// for a date the form cannot hold.
Result<std::string> format_rfc3339_nanos(int64_t nanos);

}  // namespace kx_common
