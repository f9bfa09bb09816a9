/*
 * Maps timestamps to partition paths and time ranges to the files that exist for them. Writers ask
 * for the daily path of one timestamp; readers ask for a range, which is walked month by month,
 * taking a whole-month file where there is one and the daily files otherwise. Paths are built from
 * zero-padded year, month and day parts, so both directions must use the same formatting helpers.
 * The two conversion functions translate between nanosecond timestamps and calendar fields,
 * rejecting values that do not fit.
 */
#include "kx_data/partition.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "kx_common/civil.h"

namespace kx_data {

using kx_common::DataError;
using kx_common::Result;

Result<UtcDateTime> timestamp_to_datetime(int64_t timestamp) {
  const kx_common::CivilTime time = kx_common::civil_from_timestamp(timestamp);
  // Every int64 timestamp lies within 1677-2262, so this guards only the int32 year.
  if (time.date.year < INT32_MIN || time.date.year > INT32_MAX) {
    return DataError::data("invalid timestamp nanos: " + std::to_string(timestamp));
  }
  return UtcDateTime{static_cast<int32_t>(time.date.year), time.date.month, time.date.day,
                     time.second_of_day, time.nanosecond};
}

Result<int64_t> datetime_to_timestamp(const UtcDateTime& value) {
  // The date is checked first, then the time fields against exclusive limits: second 86,399 is the
  // last accepted, so a leap second is refused.
  if (!kx_common::is_valid_date(value.year, value.month, value.day) ||
      value.second_of_day >= 86'400 || value.nanosecond >= 1'000'000'000) {
    return DataError::data("invalid date-time: " + std::to_string(value.year) + "-" +
                           std::to_string(value.month) + "-" + std::to_string(value.day) +
                           " second " + std::to_string(value.second_of_day) + " nanosecond " +
                           std::to_string(value.nanosecond));
  }
  const auto nanos = kx_common::timestamp_from_civil({value.year, value.month, value.day},
                                                     value.second_of_day, value.nanosecond);
  // A valid calendar date can still lie outside what int64 nanoseconds can express, for example
  // the year 3000.
  if (!nanos) return DataError::data("timestamp overflow");
  return *nanos;
}

namespace {

// Expects a month or day number; the zero padding turns 7 into "07", and the buffer has room for
// that and the terminator.
std::string two_digits(uint32_t value) {
  char buffer[4];
  std::snprintf(buffer, sizeof buffer, "%02u", value);
  return buffer;
}

// Pads to at least four characters; the buffer fits any int32 with its sign and terminator.
std::string four_digits(int32_t year) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d", year);
  return buffer;
}

// Any entry that answers a status query (following links) counts; every failure is absence.
bool entry_exists(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status);
}

}  // namespace

std::filesystem::path DailyPartitionLayout::symbol_directory(std::string_view sub,
                                                             SymbolId symbol_id) const {
  // Joined as text and parsed once: appending a multi-component path object ("features/x")
  // with += leaves a wrong component list in libstdc++ 12.
  std::string text = (root_ / "").native();
  text.append(sub);
  return std::filesystem::path(std::move(text)) / std::to_string(symbol_id);
}

std::filesystem::path DailyPartitionLayout::partition_path(std::string_view sub, SymbolId symbol_id,
                                                           int64_t timestamp) const {
  // Cannot fail for an int64 timestamp (see timestamp_to_datetime).
  const kx_common::CivilTime time = kx_common::civil_from_timestamp(timestamp);
  return symbol_directory(sub, symbol_id) / four_digits(static_cast<int32_t>(time.date.year)) /
         two_digits(time.date.month) / (two_digits(time.date.day) + ".parquet");
}

Result<std::vector<std::filesystem::path>> DailyPartitionLayout::partitions_in_range(
    std::string_view sub, SymbolId symbol_id, int64_t start, int64_t end) const {
  std::vector<std::filesystem::path> paths;
  // An empty or reversed range has no partitions. This also protects the end - 1 below: an end
  // greater than start cannot be the smallest int64.
  if (end <= start) return paths;
  const std::filesystem::path base = symbol_directory(sub, symbol_id);
  KX_ASSIGN_OR_RETURN(const UtcDateTime first, timestamp_to_datetime(start));
  // The end is exclusive, so the last day is that of the nanosecond before it. A range ending at
  // midnight on 1 March 2024 stops at 29 February and does not list the March file.
  KX_ASSIGN_OR_RETURN(const UtcDateTime last, timestamp_to_datetime(end - 1));

  int32_t year = first.year;
  uint32_t month = first.month;
  while (year < last.year || (year == last.year && month <= last.month)) {
    const std::filesystem::path year_directory = base / four_digits(year);
    const std::string month_text = two_digits(month);
    // Candidates are tried in a fixed order: the month's .arrow file, the .parquet file of the
    // same name, then the daily files. The first month file found stands for the whole month, and
    // daily files beside it are not listed, so no row is read from both.
    std::filesystem::path monthly = year_directory / (month_text + ".arrow");
    if (entry_exists(monthly)) {
      paths.push_back(std::move(monthly));
    } else if (monthly.replace_extension(".parquet"); entry_exists(monthly)) {
      paths.push_back(std::move(monthly));
    } else {
      // Only the end months are trimmed. For 30 January to 2 February, January runs from day 30 to
      // 31 and February from day 1 to 2; a month in between would run in full.
      const bool first_month = year == first.year && month == first.month;
      const bool last_month = year == last.year && month == last.month;
      const uint32_t low = first_month ? first.day : 1;
      const uint32_t high = last_month ? last.day : kx_common::days_in_month(year, month);
      const std::filesystem::path month_directory = year_directory / month_text;
      for (uint32_t day = low; day <= high; ++day) {
        std::filesystem::path daily = month_directory / (two_digits(day) + ".parquet");
        // Days without a file are skipped silently, so gaps in the data are not an error.
        if (entry_exists(daily)) paths.push_back(std::move(daily));
      }
    }
    // December rolls over to January of the next year, which keeps the walk, and so the returned
    // paths, in date order.
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  return paths;
}

}  // namespace kx_data
