/*
 * Translates between the program's values and the texts the indexer uses. On the way out, symbols
 * become tickers, bar intervals become resolution names and nanosecond times become UTC texts; on
 * the way back, parse_timestamp turns a time text into nanoseconds. The functions share no state
 * and can be called in any order.
 */
#include "kx_connectors/dydx/request_values.h"

#include <cstdio>
#include <optional>

#include "kx_common/civil.h"
#include "kx_common/rfc3339.h"
#include "kx_connectors/adapters/interval_refusal.h"
#include "kx_connectors/adapters/number_text.h"

namespace kx_connectors::dydx {

using kx_common::BarInterval;

std::string market_ticker(std::string_view symbol) {
  std::string ticker(symbol);
  if (symbol.find('-') == std::string_view::npos) ticker += "-USD";
  return ticker;
}

// Unit and count are compared as they stand, without conversion: a count of 60 in Minutes is
// refused, not sent as "1HOUR".
kx_common::Result<std::string_view> resolution(const BarInterval& interval) {
  const uint32_t count = interval.count();
  switch (interval.unit()) {
    case BarInterval::Unit::Minutes:
      if (count == 1) return std::string_view("1MIN");
      if (count == 5) return std::string_view("5MINS");
      if (count == 15) return std::string_view("15MINS");
      if (count == 30) return std::string_view("30MINS");
      break;
    case BarInterval::Unit::Hours:
      if (count == 1) return std::string_view("1HOUR");
      if (count == 4) return std::string_view("4HOURS");
      break;
    case BarInterval::Unit::Days:
      if (count == 1) return std::string_view("1DAY");
      break;
    case BarInterval::Unit::Seconds:
      break;
  }
  return unsupported_interval("dydx", interval);
}

std::string iso_millis(int64_t nanos) {
  // From milliseconds on: floor(INT64_MIN / 1e6) * 1e6 would leave the int64 range.
  constexpr int64_t kMillisPerDay = 86'400'000;
  // Flooring keeps times before 1970 right: -1 ns gives -1 ms, hence day -1 and 86,399,999 ms of
  // that day, written as 1969-12-31T23:59:59.999+00:00. Truncation toward zero would give
  // 1970-01-01.
  const int64_t millis = kx_common::floor_div(nanos, 1'000'000);
  const kx_common::CivilDate date =
      kx_common::civil_from_days(kx_common::floor_div(millis, kMillisPerDay));
  const int64_t of_day = kx_common::floor_mod(millis, kMillisPerDay);
  const auto second_of_day = static_cast<unsigned>(of_day / 1000);
  const auto millisecond = static_cast<unsigned>(of_day % 1000);
  char buffer[48];
  int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02u:%02u:%02u",
                             static_cast<int>(date.year), date.month, date.day,
                             second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
  // Appends at the offset the first snprintf returned; 19 characters plus 4 fit well within the
  // buffer. 1500 ms after the epoch ends in "00:00:01.500".
  if (millisecond != 0) {
    length += std::snprintf(buffer + length, sizeof buffer - length, ".%03u", millisecond);
  }
  std::string text(buffer, static_cast<size_t>(length));
  text += "+00:00";
  return text;
}

// Bounds within the same millisecond become equal texts: 1,200,000 ns and 1,900,000 ns are both
// sent as .001.
IsoRange range_to_iso(const kx_common::TimeRange& range) {
  IsoRange texts;
  texts.from = iso_millis(range.start);
  texts.to = iso_millis(range.end);
  return texts;
}

kx_common::Result<int64_t> parse_timestamp(std::string_view text) {
  std::optional<int64_t> nanos;
  const std::string_view reason = kx_common::parse_rfc3339_reason(text, nanos);
  // The reason is tested before the value: an empty reason with no value means well-formed text
  // outside the int64 range, so the other order could report malformed text as an overflow.
  if (!reason.empty()) {
    return invalid_named_value("dydx ", "timestamp", text, reason);
  }
  if (!nanos) {
    return kx_common::DataError::data("timestamp overflow for '" + std::string(text) + "'");
  }
  return *nanos;
}

}  // namespace kx_connectors::dydx
