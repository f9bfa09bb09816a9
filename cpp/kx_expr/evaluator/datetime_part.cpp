/*
 * Turns a column of epoch nanoseconds into one calendar field per row, as doubles.
 * eval_datetime_part picks one of two loops by input type, and both send each present row through
 * field_of, which splits the instant into whole days and a second of the day. Rows do not depend
 * on one another.
 */
#include "kx_expr/evaluator/datetime_part.h"

#include <arrow/util/bit_util.h>

#include <cmath>

#include "kx_common/arrow_debug.h"
#include "kx_common/civil.h"
#include "kx_common/numbers.h"
#include "kx_expr/evaluator/array_build.h"

namespace kx_expr {
namespace {

using kx_common::DataError;
using kx_common::floor_div;

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

// Both divisions round down, so instants before 1970 stay in the right day: nanos = -1 gives
// seconds = -1, days = -1 and second_of_day = 86399, hence hour 23 and minute 59. Truncating would
// give day 0 and hour 0 instead.
double field_of(int64_t nanos, DatetimePart part) {
  const int64_t seconds = floor_div(nanos, kNanosPerSecond);
  const int64_t days = floor_div(seconds, kSecondsPerDay);
  const int64_t second_of_day = seconds - kSecondsPerDay * days;
  switch (part) {
    case DatetimePart::Hour:
      return static_cast<double>(second_of_day / 3600);
    case DatetimePart::Minute:
      return static_cast<double>((second_of_day / 60) % 60);
    case DatetimePart::DayOfWeek:
      // 1970-01-01 was a Thursday, weekday 3 counted from Monday.
      return static_cast<double>(kx_common::floor_mod(days + 3, 7));
    case DatetimePart::Month:
      return static_cast<double>(kx_common::civil_from_days(days).month);
    case DatetimePart::DayOfMonth:
      return static_cast<double>(kx_common::civil_from_days(days).day);
  }
  // Reached only by a value outside the enumerators.
  return 0.0;
}

// Other units are refused because field_of divides by nanoseconds per second; a millisecond count
// would land a million times too close to the epoch.
bool is_nanosecond_timestamp(const arrow::DataType& type) {
  return type.id() == arrow::Type::TIMESTAMP &&
         static_cast<const arrow::TimestampType&>(type).unit() == arrow::TimeUnit::NANO;
}

}  // namespace

OperatorResult eval_datetime_part(InputArrays inputs, DatetimePart part) {
  if (inputs.empty()) return DataError::expression("datetime op expects one argument");
  const arrow::Array& input = *inputs[0];
  const bool integral = is_nanosecond_timestamp(*input.type()) ||
                        input.type_id() == arrow::Type::INT64;
  if (!integral && input.type_id() != arrow::Type::DOUBLE) {
    return DataError::expression("datetime op requires a timestamp column, got " +
                                 kx_common::arrow_type_debug(*input.type()));
  }

  const int64_t length = input.length();
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> values, allocate_doubles(length));
  auto* out = reinterpret_cast<double*>(values->mutable_data());
  std::shared_ptr<arrow::Buffer> validity;
  if (integral) {
    // Timestamp and Int64 arrays share one layout of 64-bit integers.
    const int64_t* nanos = input.data()->GetValues<int64_t>(1);
    // The slot under a null has no defined value, so it yields 0.0 instead of a computed field.
    const bool nulls = has_nulls(input);
    for (int64_t i = 0; i < length; ++i) {
      out[i] = nulls && input.IsNull(i) ? 0.0 : field_of(nanos[i], part);
    }
    KX_ASSIGN_OR_RETURN(validity, combined_validity(input, nullptr, length, false));
  } else {
    const auto& floats = static_cast<const arrow::DoubleArray&>(input);
    const double* raw = floats.raw_values();
    bool any_missing = false;
    // NaN adds nulls that the input's own bitmap lacks, so this path builds its own. Only present
    // rows set a bit, which relies on allocate_bits returning cleared bits.
    KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> valid_bits, allocate_bits(length));
    uint8_t* valid = valid_bits->mutable_data();
    for (int64_t i = 0; i < length; ++i) {
      if (floats.IsNull(i) || std::isnan(raw[i])) {
        out[i] = 0.0;
        any_missing = true;
        continue;
      }
      arrow::bit_util::SetBit(valid, i);
      out[i] = field_of(kx_common::saturating_i64(raw[i]), part);
    }
    // With no missing row `validity` stays null, which Arrow reads as no nulls.
    if (any_missing) validity = std::move(valid_bits);
  }
  return make_float64_array(length, std::move(values), std::move(validity));
}

}  // namespace kx_expr
