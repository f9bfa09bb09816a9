#include "kx_connectors/csv_import/metatrader.h"

#include <arrow/api.h>

#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "kx_common/arrow_util.h"
#include "kx_common/civil.h"
#include "kx_common/numbers.h"
#include "kx_connectors/adapters/number_text.h"
#include "kx_connectors/csv_import/csv_schema.h"
#include "kx_connectors/csv_import/text_lines.h"

namespace kx_connectors::csv_import {

using kx_common::DataError;
using kx_common::Result;

namespace {

constexpr int64_t kMillisPerDay = 86'400'000;

// Optional '+' (and '-' when signed), then decimal digits only, within T's range.
template <class T>
std::optional<T> parse_integer(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view text, char delimiter) {
  std::vector<std::string_view> parts;
  size_t begin = 0;
  while (true) {
    const size_t at = text.find(delimiter, begin);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(begin));
      return parts;
    }
    parts.push_back(text.substr(begin, at - begin));
    begin = at + 1;
  }
}

// Milliseconds since the epoch of the date and time fields, or the detail of the first fault.
Result<int64_t> line_timestamp(std::string_view date_field, std::string_view time_field,
                               size_t line_number) {
  auto fail = [&](std::string detail) {
    return DataError::data("line " + std::to_string(line_number) + ": " + detail);
  };
  std::string date(trim(date_field));
  for (char& c : date) {
    if (c == '.' || c == '/') c = '-';
  }
  const auto date_parts = split(date, '-');
  if (date_parts.size() != 3) return fail("invalid date '" + date + "', expected YYYY.MM.DD");
  const auto year = parse_integer<int32_t>(date_parts[0]);
  if (!year) return fail("invalid year '" + std::string(date_parts[0]) + "'");
  const auto month = parse_integer<uint32_t>(date_parts[1]);
  if (!month || *month < 1 || *month > 12) {
    return fail("invalid month '" + std::string(date_parts[1]) + "'");
  }
  const auto day = parse_integer<uint32_t>(date_parts[2]);
  if (!day || *day < 1 || *day > kx_common::days_in_month(*year, *month)) {
    return fail("invalid day '" + std::string(date_parts[2]) + "'");
  }

  const std::string_view time = trim(time_field);
  const auto time_parts = split(time, ':');
  if (time_parts.size() < 2) {
    return fail("invalid time '" + std::string(time) + "', expected HH:MM[:SS]");
  }
  const auto hour = parse_integer<uint32_t>(time_parts[0]);
  if (!hour || *hour > 23) return fail("invalid hour '" + std::string(time_parts[0]) + "'");
  const auto minute = parse_integer<uint32_t>(time_parts[1]);
  if (!minute || *minute > 59) return fail("invalid minute '" + std::string(time_parts[1]) + "'");
  uint32_t second = 0;
  if (time_parts.size() > 2) {
    // A fraction of a second is dropped, not rounded.
    const std::string_view whole = time_parts[2].substr(0, time_parts[2].find('.'));
    const auto parsed = parse_integer<uint32_t>(whole);
    if (!parsed || *parsed > 59) return fail("invalid second '" + std::string(whole) + "'");
    second = *parsed;
  }

  const int64_t days = kx_common::days_from_civil({*year, *month, *day});
  const auto day_start = kx_common::checked_mul(days, kMillisPerDay);
  const int64_t in_day = int64_t{*hour} * 3'600'000 + int64_t{*minute} * 60'000 + second * 1'000;
  const auto stamp = day_start ? kx_common::checked_add(*day_start, in_day) : std::nullopt;
  if (!stamp) return fail("timestamp overflow for date '" + date + "'");
  return *stamp;
}

}  // namespace

Result<double> parse_float_field(std::string_view field, std::string_view name,
                                 size_t line_index) {
  return parse_named_float("line " + std::to_string(line_index + 1) + ": ", name, trim(field));
}

Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> parse_metatrader(std::string_view text,
                                                                          char delimiter,
                                                                          bool mt5) {
  arrow::Int64Builder timestamps;
  arrow::DoubleBuilder open, high, low, close, volume;
  size_t line_number = 0;
  for (const std::string_view raw_line : LineRange(text)) {
    ++line_number;
    const std::string_view line = trim(raw_line);
    if (line.empty() || line.front() == '<') continue;
    const auto fields = split(line, delimiter);
    if (fields.size() < 7) {
      return DataError::data("line " + std::to_string(line_number) +
                             ": expected at least 7 fields, got " + std::to_string(fields.size()));
    }
    KX_ASSIGN_OR_RETURN(const int64_t stamp, line_timestamp(fields[0], fields[1], line_number));
    const size_t index = line_number - 1;
    KX_ASSIGN_OR_RETURN(const double o, parse_float_field(fields[2], "open", index));
    KX_ASSIGN_OR_RETURN(const double h, parse_float_field(fields[3], "high", index));
    KX_ASSIGN_OR_RETURN(const double l, parse_float_field(fields[4], "low", index));
    KX_ASSIGN_OR_RETURN(const double c, parse_float_field(fields[5], "close", index));
    std::optional<double> real_volume;
    if (mt5 && fields.size() > 7) {
      KX_ASSIGN_OR_RETURN(const double real, parse_float_field(fields[7], "volume", index));
      if (real > 0.0) real_volume = real;
    }
    double v = 0.0;
    if (real_volume) {
      v = *real_volume;
    } else {
      KX_ASSIGN_OR_RETURN(v, parse_float_field(fields[6], "tick_volume", index));
    }
    KX_ARROW_TRY(timestamps.Append(stamp));
    KX_ARROW_TRY(open.Append(o));
    KX_ARROW_TRY(high.Append(h));
    KX_ARROW_TRY(low.Append(l));
    KX_ARROW_TRY(close.Append(c));
    KX_ARROW_TRY(volume.Append(v));
  }
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  if (timestamps.length() == 0) return batches;
  std::vector<std::shared_ptr<arrow::Array>> columns(6);
  KX_ARROW_TRY(timestamps.Finish(&columns[0]));
  KX_ARROW_TRY(open.Finish(&columns[1]));
  KX_ARROW_TRY(high.Finish(&columns[2]));
  KX_ARROW_TRY(low.Finish(&columns[3]));
  KX_ARROW_TRY(close.Finish(&columns[4]));
  KX_ARROW_TRY(volume.Finish(&columns[5]));
  const int64_t rows = columns[0]->length();
  batches.push_back(arrow::RecordBatch::Make(csv_schema(), rows, std::move(columns)));
  return batches;
}

}  // namespace kx_connectors::csv_import
