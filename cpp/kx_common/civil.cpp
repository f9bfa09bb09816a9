#include "kx_common/civil.h"

#include "kx_common/numbers.h"

namespace kx_common {

namespace {
constexpr int64_t kSecondsPerDay = 86'400;
constexpr int64_t kNanosPerSecond = 1'000'000'000;
}  // namespace

bool is_leap_year(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(int64_t year, unsigned month) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return is_leap_year(year) ? 29 : 28;
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
      return 31;
    default:
      return 0;
  }
}

bool is_valid_date(int64_t year, unsigned month, unsigned day) {
  return day >= 1 && day <= days_in_month(year, month);
}

// Eras of 400 years (146097 days) starting on March 1st, so that the leap day ends a year.
int64_t days_from_civil(const CivilDate& date) {
  const int64_t year = date.month <= 2 ? date.year - 1 : date.year;
  const int64_t era = floor_div(year, 400);
  const int64_t year_of_era = year - era * 400;
  const int64_t month_from_march = date.month > 2 ? date.month - 3 : date.month + 9;
  const int64_t day_of_year = (153 * month_from_march + 2) / 5 + date.day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146'097 + day_of_era - 719'468;
}

CivilDate civil_from_days(int64_t days) {
  const int64_t shifted = days + 719'468;
  const int64_t era = floor_div(shifted, 146'097);
  const int64_t day_of_era = shifted - era * 146'097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_from_march = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const auto month =
      static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

CivilTime civil_from_timestamp(int64_t nanos) {
  const int64_t seconds = floor_div(nanos, kNanosPerSecond);
  const int64_t days = floor_div(seconds, kSecondsPerDay);
  CivilTime time;
  time.date = civil_from_days(days);
  time.second_of_day = static_cast<unsigned>(seconds - days * kSecondsPerDay);
  // Not nanos - seconds * 1e9: for the earliest instants that product leaves the int64 range.
  time.nanosecond = static_cast<unsigned>(floor_mod(nanos, kNanosPerSecond));
  return time;
}

std::optional<int64_t> timestamp_from_civil(const CivilDate& date, int64_t second_of_day,
                                            int64_t nanosecond) {
  // Years far outside the int64 nanosecond range would overflow the day count itself.
  if (date.year < -1'000'000 || date.year > 1'000'000) return std::nullopt;
  const auto day_seconds = checked_mul(days_from_civil(date), kSecondsPerDay);
  if (!day_seconds) return std::nullopt;
  auto seconds = checked_add(*day_seconds, second_of_day);
  if (!seconds) return std::nullopt;
  // The earliest representable instants lie in a second whose start is not representable:
  // borrow one second so that the product stays in range.
  if (*seconds < 0 && nanosecond > 0) {
    *seconds += 1;
    nanosecond -= kNanosPerSecond;
  }
  const auto nanos = checked_mul(*seconds, kNanosPerSecond);
  if (!nanos) return std::nullopt;
  return checked_add(*nanos, nanosecond);
}

}  // namespace kx_common
