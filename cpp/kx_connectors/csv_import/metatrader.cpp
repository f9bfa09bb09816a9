/*
 * Turns the text of a MetaTrader history export into one Arrow record batch of timestamp, open,
 * high, low, close and volume. parse_metatrader walks the lines, splits each data line into views
 * of the caller's text, has line_timestamp check the date and time, and reads the numbers through
 * parse_float_field. Values gather in six column builders, which become arrays only after the last
 * line. The first bad line ends the import with an error that names it, so a caller gets every
 * data line or none.
 */
#include "kx_connectors/csv_import/metatrader.h"

#include <arrow/api.h>

#include <array>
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
  // from_chars accepts no '+', so it is removed here. The check for a '-' behind it keeps "+-5"
  // from reading as -5 when T is signed; for an unsigned T, from_chars accepts no minus sign at
  // all.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: the error covers text without digits and values outside T's range,
  // while the end pointer catches a number with something after it, such as "12a", where parsing
  // stops at the 'a'.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The pieces of a text between any of the delimiters, the first N of them kept in `parts`:
// lines are split without allocating. Returns how many pieces there are in all.
template <size_t N>
size_t split(std::string_view text, std::string_view delimiters,
             std::array<std::string_view, N>& parts) {
  // Counting goes on past N, so a caller can tell surplus pieces from an exact fit:
  // "2024.01.02.03" gives 4 with three pieces kept. Empty pieces count too, so "a,,b" gives 3 and
  // an empty text gives 1.
  size_t count = 0;
  size_t begin = 0;
  while (true) {
    const size_t at = delimiters.size() == 1 ? text.find(delimiters.front(), begin)
                                             : text.find_first_of(delimiters, begin);
    const std::string_view piece =
        text.substr(begin, at == std::string_view::npos ? std::string_view::npos : at - begin);
    if (count < N) parts[count] = piece;
    ++count;
    if (at == std::string_view::npos) return count;
    begin = at + 1;
  }
}

// Milliseconds since the epoch of the date and time fields, or the detail of the first fault.
Result<int64_t> line_timestamp(std::string_view date_field, std::string_view time_field,
                               size_t line_number) {
  auto fail = [&](std::string detail) {
    return DataError::data("line " + std::to_string(line_number) + ": " + detail);
  };
  // The date as messages show it: its separators all written '-'.
  const std::string_view trimmed_date = trim(date_field);
  const auto date = [&] {
    std::string text(trimmed_date);
    for (char& c : text) {
      if (c == '.' || c == '/') c = '-';
    }
    return text;
  };
  std::array<std::string_view, 3> date_parts;
  // Since '-' is a delimiter, a leading minus sign adds an empty first piece: "-2024.01.02" has
  // four pieces and is refused here, so no negative year reaches the calendar functions.
  if (split(trimmed_date, ".-/", date_parts) != 3) {
    return fail("invalid date '" + date() + "', expected YYYY.MM.DD");
  }
  const auto year = parse_integer<int32_t>(date_parts[0]);
  if (!year) return fail("invalid year '" + std::string(date_parts[0]) + "'");
  const auto month = parse_integer<uint32_t>(date_parts[1]);
  if (!month || *month < 1 || *month > 12) {
    return fail("invalid month '" + std::string(date_parts[1]) + "'");
  }
  const auto day = parse_integer<uint32_t>(date_parts[2]);
  // The month has to be proved 1 to 12 before it is handed to days_in_month, so this check must
  // stay after the one above.
  if (!day || *day < 1 || *day > kx_common::days_in_month(*year, *month)) {
    return fail("invalid day '" + std::string(date_parts[2]) + "'");
  }

  const std::string_view time = trim(time_field);
  std::array<std::string_view, 3> time_parts;
  const size_t time_count = split(time, ":", time_parts);
  if (time_count < 2) {
    return fail("invalid time '" + std::string(time) + "', expected HH:MM[:SS]");
  }
  const auto hour = parse_integer<uint32_t>(time_parts[0]);
  if (!hour || *hour > 23) return fail("invalid hour '" + std::string(time_parts[0]) + "'");
  const auto minute = parse_integer<uint32_t>(time_parts[1]);
  if (!minute || *minute > 59) return fail("invalid minute '" + std::string(time_parts[1]) + "'");
  uint32_t second = 0;
  if (time_count > 2) {
    // A fraction of a second is dropped, not rounded.
    const std::string_view whole = time_parts[2].substr(0, time_parts[2].find('.'));
    const auto parsed = parse_integer<uint32_t>(whole);
    if (!parsed || *parsed > 59) return fail("invalid second '" + std::string(whole) + "'");
    second = *parsed;
  }

  // For 1970.01.02 01:02:03, days is 1 and in_day is 3,600,000 + 120,000 + 3,000 = 3,723,000,
  // which gives 90,123,000.
  const int64_t days = kx_common::days_from_civil({*year, *month, *day});
  // The year may be any 32-bit integer that is not negative. The largest, 2,147,483,647, is about
  // 7.8e11 days or 6.8e19 milliseconds, beyond the 9.2e18 an int64_t holds, so the multiplication
  // and the addition are both checked.
  const auto day_start = kx_common::checked_mul(days, kMillisPerDay);
  const int64_t in_day = int64_t{*hour} * 3'600'000 + int64_t{*minute} * 60'000 + second * 1'000;
  const auto stamp = day_start ? kx_common::checked_add(*day_start, in_day) : std::nullopt;
  if (!stamp) return fail("timestamp overflow for date '" + date() + "'");
  return *stamp;
}

}  // namespace

Result<double> parse_float_field(std::string_view field, std::string_view name,
                                 size_t line_index) {
  const std::string_view text = trim(field);
  double value = 0.0;
  // The message's line text is only written for a value that does not parse.
  if (parse_float_text(text, value).empty()) return value;
  // Reached only on failure: the text is parsed a second time so that parse_named_float can word
  // the error. line_index counts from 0 and messages count from 1.
  return parse_named_float("line " + std::to_string(line_index + 1) + ": ", name, text);
}

Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> parse_metatrader(std::string_view text,
                                                                          char delimiter,
                                                                          bool mt5) {
  arrow::Int64Builder timestamps;
  arrow::DoubleBuilder open, high, low, close, volume;
  size_t line_number = 0;
  for (const std::string_view raw_line : LineRange(text)) {
    ++line_number;
    // With a tab as delimiter this also removes delimiters at the ends of the line, so a row whose
    // eighth field is empty counts seven fields and takes its volume from the seventh.
    const std::string_view line = trim(raw_line);
    if (line.empty() || line.front() == '<') continue;
    std::array<std::string_view, 8> fields;
    const size_t field_count = split(line, std::string_view(&delimiter, 1), fields);
    if (field_count < 7) {
      return DataError::data("line " + std::to_string(line_number) +
                             ": expected at least 7 fields, got " + std::to_string(field_count));
    }
    KX_ASSIGN_OR_RETURN(const int64_t stamp, line_timestamp(fields[0], fields[1], line_number));
    const size_t index = line_number - 1;
    KX_ASSIGN_OR_RETURN(const double o, parse_float_field(fields[2], "open", index));
    KX_ASSIGN_OR_RETURN(const double h, parse_float_field(fields[3], "high", index));
    KX_ASSIGN_OR_RETURN(const double l, parse_float_field(fields[4], "low", index));
    KX_ASSIGN_OR_RETURN(const double c, parse_float_field(fields[5], "close", index));
    std::optional<double> real_volume;
    // An MT5 real volume wins only when it is above zero. With a tick volume of 120, a real volume
    // of 35 gives 35 and one of 0 gives 120. An eighth field that is no number fails the import
    // instead of falling back, and the tick volume is not parsed at all when the real one is used.
    if (mt5 && field_count > 7) {
      KX_ASSIGN_OR_RETURN(const double real, parse_float_field(fields[7], "volume", index));
      if (real > 0.0) real_volume = real;
    }
    double v = 0.0;
    if (real_volume) {
      v = *real_volume;
    } else {
      KX_ASSIGN_OR_RETURN(v, parse_float_field(fields[6], "tick_volume", index));
    }
    // Nothing is appended until every value of the line has parsed, which keeps the six builders
    // at the same length.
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
  // The positions must follow the column order of csv_schema(), because RecordBatch::Make pairs
  // arrays with fields by index.
  KX_ARROW_TRY(timestamps.Finish(&columns[0]));
  KX_ARROW_TRY(open.Finish(&columns[1]));
  KX_ARROW_TRY(high.Finish(&columns[2]));
  KX_ARROW_TRY(low.Finish(&columns[3]));
  KX_ARROW_TRY(close.Finish(&columns[4]));
  KX_ARROW_TRY(volume.Finish(&columns[5]));
  // Read before the call below: the order in which arguments are evaluated is unspecified, so
  // columns could already be moved from if its length were taken there.
  const int64_t rows = columns[0]->length();
  batches.push_back(arrow::RecordBatch::Make(csv_schema(), rows, std::move(columns)));
  return batches;
}

}  // namespace kx_connectors::csv_import
