#pragma once

#include <cstdint>
#include <optional>

namespace kx_common {

// Proleptic Gregorian calendar in UTC, without leap seconds.

bool is_leap_year(int64_t year);
// 28 to 31; 0 for a month outside 1-12.
unsigned days_in_month(int64_t year, unsigned month);
bool is_valid_date(int64_t year, unsigned month, unsigned day);

struct CivilDate {
  int64_t year = 1970;
  unsigned month = 1;  // 1-12
  unsigned day = 1;    // 1-31
  bool operator==(const CivilDate&) const = default;
};

// Days since 1970-01-01 (negative before it) of a valid date, and back.
int64_t days_from_civil(const CivilDate& date);
CivilDate civil_from_days(int64_t days);

// A nanosecond timestamp split into its calendar parts; every int64 value has one.
struct CivilTime {
  CivilDate date;
  unsigned second_of_day = 0;  // 0-86399
  unsigned nanosecond = 0;     // 0-999999999
};

CivilTime civil_from_timestamp(int64_t nanos);
// Nanoseconds since the epoch of the given parts (second_of_day may exceed a day, as a leap
// second does); nullopt when the instant leaves the int64 range.
std::optional<int64_t> timestamp_from_civil(const CivilDate& date, int64_t second_of_day,
                                            int64_t nanosecond);

// Quotient and remainder rounded toward minus infinity (divisor > 0).
inline int64_t floor_div(int64_t value, int64_t divisor) {
  const int64_t quotient = value / divisor;
  return (value % divisor < 0) ? quotient - 1 : quotient;
}
inline int64_t floor_mod(int64_t value, int64_t divisor) {
  const int64_t remainder = value % divisor;
  return remainder < 0 ? remainder + divisor : remainder;
}

}  // namespace kx_common
