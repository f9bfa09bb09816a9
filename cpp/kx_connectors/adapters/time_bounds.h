#pragma once

#include <cstdint>
#include <optional>

#include "kx_common/time_range.h"

namespace kx_connectors::adapters {

// Millisecond bounds of a request, rounded toward minus infinity.
// The range start: floor(start / 1e6).
int64_t start_millis(const kx_common::TimeRange& range);
// The exclusive range end sent as an inclusive bound: floor(end / 1e6) - 1.
int64_t inclusive_end_millis(const kx_common::TimeRange& range);

// A venue time in milliseconds (or seconds) as nanoseconds; nullopt when the product leaves
// the signed 64-bit range.
std::optional<int64_t> millis_to_nanos(int64_t millis);
std::optional<int64_t> seconds_to_nanos(int64_t seconds);

}  // namespace kx_connectors::adapters
