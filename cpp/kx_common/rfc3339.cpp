/*
 * Converts between RFC 3339 text and int64 nanosecond timestamps. Parsing moves a cursor once over
 * the text, checks the ranges and the calendar date, then subtracts the offset to reach UTC.
 * Failures travel as short reason strings, where empty means success, until
 * parse_rfc3339_timestamp turns them into a DataError quoting the text. Formatting goes the other
 * way and writes UTC with nine fraction digits.
 */
#include "kx_common/rfc3339.h"

#include <cstdio>

#include "kx_common/civil.h"

namespace kx_common {

namespace {

// Reasons given for malformed text.
constexpr std::string_view kPremature = "premature end of input";
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kTrailing = "trailing input";

// Reads the text from left to right. peek() does no bounds check, so at_end() must be tested
// first.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return position_ >= text_.size(); }
  char peek() const { return text_[position_]; }
  void advance() { ++position_; }

  // Exactly `count` decimal digits.
  std::string_view digits(int count, int64_t& value) {
    // The number is built in place, so a failure part way leaves the digits read so far in value.
    value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_end()) return kPremature;
      const char c = peek();
      if (c < '0' || c > '9') return kInvalid;
      value = value * 10 + (c - '0');
      advance();
    }
    return {};
  }

  // One character out of `accepted`.
  std::string_view expect(std::string_view accepted) {
    if (at_end()) return kPremature;
    if (accepted.find(peek()) == std::string_view::npos) return kInvalid;
    advance();
    return {};
  }

 private:
  std::string_view text_;
  size_t position_ = 0;
};

// Returns the first failure's reason from the enclosing function. The reasons view string
// literals, so they stay valid after the cursor is gone.
#define KX_RFC3339_STEP(expression)            \
  do {                                         \
    std::string_view kx_reason = (expression); \
    if (!kx_reason.empty()) return kx_reason;  \
  } while (false)

struct Parsed {
  CivilDate date;
  int64_t second_of_day = 0;
  int64_t nanosecond = 0;
  int64_t offset_seconds = 0;
};

// Returns the reason of a failure, empty on success.
std::string_view parse_parts(std::string_view text, Parsed& out) {
  Cursor cursor(text);
  int64_t year, month, day, hour, minute, second;
  KX_RFC3339_STEP(cursor.digits(4, year));
  KX_RFC3339_STEP(cursor.expect("-"));
  KX_RFC3339_STEP(cursor.digits(2, month));
  KX_RFC3339_STEP(cursor.expect("-"));
  KX_RFC3339_STEP(cursor.digits(2, day));
  // RFC 3339 allows a lower-case "t" and, for readability, a space.
  KX_RFC3339_STEP(cursor.expect("Tt "));
  KX_RFC3339_STEP(cursor.digits(2, hour));
  KX_RFC3339_STEP(cursor.expect(":"));
  KX_RFC3339_STEP(cursor.digits(2, minute));
  KX_RFC3339_STEP(cursor.expect(":"));
  KX_RFC3339_STEP(cursor.digits(2, second));

  int64_t nanosecond = 0;
  if (!cursor.at_end() && cursor.peek() == '.') {
    cursor.advance();
    int count = 0;
    while (!cursor.at_end() && cursor.peek() >= '0' && cursor.peek() <= '9') {
      // Digits beyond the ninth are below a nanosecond and are dropped.
      if (count < 9) nanosecond = nanosecond * 10 + (cursor.peek() - '0');
      // Dropped digits are counted too, so the scaling loop below adds no zeros once nine or more
      // were read.
      ++count;
      cursor.advance();
    }
    // A dot needs at least one digit: "00." is premature and "00.Z" is invalid.
    if (count == 0) return cursor.at_end() ? kPremature : kInvalid;
    // Scales a short fraction to nanoseconds: ".25" leaves 25 with count 2, and seven more factors
    // of ten give 250000000.
    for (int i = count; i < 9; ++i) nanosecond *= 10;
  }

  int64_t offset_seconds = 0;
  // The zone is required, so a local time that ends after its seconds or fraction is premature.
  if (cursor.at_end()) return kPremature;
  const char zone = cursor.peek();
  if (zone == 'Z' || zone == 'z') {
    cursor.advance();
  } else if (zone == '+' || zone == '-') {
    cursor.advance();
    int64_t offset_hour, offset_minute;
    KX_RFC3339_STEP(cursor.digits(2, offset_hour));
    KX_RFC3339_STEP(cursor.expect(":"));
    KX_RFC3339_STEP(cursor.digits(2, offset_minute));
    if (offset_hour > 23 || offset_minute > 59) return kOutOfRange;
    // "+05:30" gives 19800 seconds and "-05:30" gives -19800.
    offset_seconds = (offset_hour * 3600 + offset_minute * 60) * (zone == '-' ? -1 : 1);
  } else {
    return kInvalid;
  }
  if (!cursor.at_end()) return kTrailing;

  // A leap second (60) is accepted and counts as the first second of the next minute.
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 60) return kOutOfRange;
  // The casts keep their values, since digits() yields nothing negative and two digits stay below
  // 100.
  if (!is_valid_date(year, static_cast<unsigned>(month), static_cast<unsigned>(day))) {
    return kOutOfRange;
  }
  out.date = {year, static_cast<unsigned>(month), static_cast<unsigned>(day)};
  // With second 60 accepted, 23:59:60 comes to 86400, one past the usual last second of a day.
  out.second_of_day = hour * 3600 + minute * 60 + second;
  out.nanosecond = nanosecond;
  out.offset_seconds = offset_seconds;
  return {};
}

#undef KX_RFC3339_STEP

}  // namespace

std::string_view parse_rfc3339_reason(std::string_view text, std::optional<int64_t>& nanos) {
  Parsed parsed;
  const std::string_view reason = parse_parts(text, parsed);
  if (!reason.empty()) return reason;
  // Local time minus its offset is UTC.
  nanos = timestamp_from_civil(parsed.date, parsed.second_of_day - parsed.offset_seconds,
                               parsed.nanosecond);
  return {};
}

Result<int64_t> parse_rfc3339_timestamp(std::string_view text) {
  std::optional<int64_t> nanos;
  const std::string_view reason = parse_rfc3339_reason(text, nanos);
  if (!reason.empty()) {
    return DataError::data("invalid RFC3339 timestamp '" + std::string(text) +
                           "': " + std::string(reason));
  }
  // Text that parsed but gave no timestamp gets its own message, apart from the one for malformed
  // text.
  if (!nanos) return DataError::data("invalid parsed timestamp '" + std::string(text) + "'");
  return *nanos;
}

Result<std::string> format_rfc3339_nanos(int64_t nanos) {
  const CivilTime time = civil_from_timestamp(nanos);
  // The format has room for a four-digit year only, so other years are an error rather than wider
  // text.
  if (time.date.year < 0 || time.date.year > 9999) {
    return DataError::data("invalid timestamp nanos: " + std::to_string(nanos));
  }
  // The text takes 30 characters plus the terminator, which fits with room to spare.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02u:%02u:%02u.%09uZ",
                static_cast<int>(time.date.year), time.date.month, time.date.day,
                time.second_of_day / 3600, time.second_of_day / 60 % 60, time.second_of_day % 60,
                time.nanosecond);
  return std::string(buffer);
}

}  // namespace kx_common
