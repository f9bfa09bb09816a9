/*
 * Venue number texts are read as doubles here, and failures are worded in two styles.
 * parse_float_text does the work: it checks the whole spelling itself, lets std::from_chars
 * compute the value and settles out-of-range results through magnitude. parse_named_float wraps it
 * for a single value, parse_indexed_members for the members of one record in a list. Both treat an
 * empty reason as success and otherwise build a DataError::Data that quotes the text.
 */
#include "kx_connectors/adapters/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace kx_connectors {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `lower_word` is compared as it stands, so it must be lower case; "INF" matches "inf", while
// "inf" would not match "INF".
bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// Decimal exponent of the leading significant digit, to tell an overflow from an underflow
// when from_chars reports the value out of range. Saturates far outside the double range.
int64_t magnitude(std::string_view digits_and_exponent) {
  // Stays 0 for 0.5 and drops by one for each zero right after the point: 0.005 gives -2.
  int64_t leading = 0;  // position of the first non-zero digit relative to the point
  bool seen_point = false;
  bool seen_significant = false;
  int64_t integer_digits = 0;
  size_t i = 0;
  for (; i < digits_and_exponent.size(); ++i) {
    const char c = digits_and_exponent[i];
    if (c == '.') {
      seen_point = true;
    } else if (is_digit(c)) {
      if (!seen_point) {
        // Leading zeros do not count but later ones do: "007" gives 1 and "100" gives 3.
        if (seen_significant || c != '0') ++integer_digits;
      } else if (!seen_significant && c == '0' && integer_digits == 0) {
        --leading;
      }
      // Set after the tests above, so they still see the state before this digit.
      if (c != '0') seen_significant = true;
    } else {
      break;
    }
  }
  int64_t exponent = 0;
  // The caller has already checked the spelling, so the loop can only have stopped at an exponent
  // letter.
  if (i < digits_and_exponent.size()) {
    ++i;  // 'e' or 'E'
    bool negative = false;
    if (i < digits_and_exponent.size() &&
        (digits_and_exponent[i] == '+' || digits_and_exponent[i] == '-')) {
      negative = digits_and_exponent[i] == '-';
      ++i;
    }
    for (; i < digits_and_exponent.size(); ++i) {
      // The limit keeps the exponent at 999999 or below, so long exponent texts cannot overflow.
      if (exponent < 100000) exponent = exponent * 10 + (digits_and_exponent[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // "1e400" gives 1 + 400 = 401 and "0.001e-400" gives -2 - 400 = -402. Only the side of zero
  // matters to the caller.
  return (integer_digits > 0 ? integer_digits : leading) + exponent;
}

}  // namespace

std::string_view parse_float_text(std::string_view text, double& out) {
  static constexpr std::string_view kInvalid = "invalid float literal";
  if (text.empty()) return "cannot parse float from empty string";
  bool negative = false;
  // `body` loses the sign while `text` keeps it; from_chars takes no leading '+', so the sign is
  // applied by hand at the end.
  std::string_view body = text;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // The words are matched before the digit scan, which would refuse them for having no digits.
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    out = negative ? -std::numeric_limits<double>::infinity()
                   : std::numeric_limits<double>::infinity();
    return {};
  }
  if (equals_ignoring_case(body, "nan")) {
    out = std::numeric_limits<double>::quiet_NaN();
    return {};
  }
  // digits [. digits] [e [sign] digits], with at least one digit before the exponent.
  size_t i = 0;
  size_t mantissa_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  }
  // Refuses a lone point, a lone sign and "e5", as well as a second sign such as in "--1".
  if (mantissa_digits == 0) return kInvalid;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const size_t exponent_start = i;
    while (i < body.size() && is_digit(body[i])) ++i;
    // "1e" and "1e+" fail here; from_chars alone would accept the 1 and leave the rest.
    if (i == exponent_start) return kInvalid;
  }
  if (i != body.size()) return kInvalid;

  double value = 0.0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value,
                                            std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // from_chars has not written `value` in this case, so it is set explicitly.
    value = magnitude(body) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc() || end != body.data() + body.size()) {
    return kInvalid;
  }
  // The only write to `out` for numeric text, reached after every check. Negating a zero gives
  // negative zero, so "-0" keeps its sign.
  out = negative ? -value : value;
  return {};
}

// `lead` is joined directly to "invalid", so a non-empty lead must end with its own separator.
kx_common::DataError invalid_named_value(std::string_view lead, std::string_view field,
                                         std::string_view text, std::string_view reason) {
  std::string message(lead);
  message += "invalid ";
  message += field;
  message += " '";
  message += text;
  message += "': ";
  message += reason;
  return kx_common::DataError::data(std::move(message));
}

kx_common::Result<double> parse_named_float(std::string_view lead, std::string_view field,
                                            std::string_view text) {
  double value = 0.0;
  const std::string_view reason = parse_float_text(text, value);
  if (reason.empty()) return value;
  return invalid_named_value(lead, field, text, reason);
}

kx_common::Status parse_indexed_members(std::string_view prefix, size_t index,
                                        std::initializer_list<FloatMember> members) {
  for (const FloatMember& member : members) {
    // Members before the failing one keep their newly parsed values, so a caller should discard
    // the whole record on failure.
    const std::string_view reason = parse_float_text(member.text, member.out);
    if (!reason.empty()) {
      // Unlike the lead of invalid_named_value, `prefix` gets its blank here.
      return kx_common::DataError::data(std::string(prefix) + " invalid " +
                                        std::string(member.field) + " at index " +
                                        std::to_string(index) + ": '" + member.text + "' (" +
                                        std::string(reason) + ")");
    }
  }
  return {};
}

}  // namespace kx_connectors
