#pragma once

#include <cstdint>

#include "kx_expr/series/column_view.h"

namespace kx_expr {

// The calendar field a calendar operator extracts; the value is the op index minus 65.
enum class DatetimePart : uint8_t {
  Hour = 0,
  Minute = 1,
  DayOfWeek = 2,
  Month = 3,
  DayOfMonth = 4,
};

// The UTC calendar field of every row of the first input, as Float64: hour 0-23, minute 0-59,
// weekday from Monday = 0, month 1-12, day 1-31. The input holds nanoseconds since the epoch as a
// nanosecond timestamp, an Int64 or a Float64 (NaN counting as null, other values truncated
// toward zero with saturation); any attached time zone is not applied. Null rows stay null.
OperatorResult eval_datetime_part(InputArrays inputs, DatetimePart part);

}  // namespace kx_expr
