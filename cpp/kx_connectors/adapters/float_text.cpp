/*
 * Decimal text becomes a double in two passes: a hand-written scan fixes which spellings are
 * accepted, then std::from_chars computes the value. Failure travels as a view of constant text,
 * and an empty view means success. parse_payload_float calls parse_float_text and, on failure,
 * hands the description to invalid_payload_value, which words the DataError. No state is kept
 * between calls.
 */
#include "kx_connectors/adapters/float_text.h"

#include <charconv>
#include <limits>
#include <string>

namespace kx_connectors::adapters {

namespace {

// Both messages have static storage, so the returned views stay valid after the call.
constexpr std::string_view kEmpty = "cannot parse float from empty string";
constexpr std::string_view kInvalid = "invalid float literal";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only `text` is folded, so `word` must already be lower case. Only ASCII letters are folded,
// whatever the locale.
bool equals_ignoring_case(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// The decimal position of the first significant digit (0 for 1-9.x, 1 for 10-99.x, -1 for 0.x):
// enough to tell an overflow from an underflow, the two ways from_chars leaves the range.
int64_t decimal_magnitude(std::string_view digits) {
  int64_t exponent = 0;
  const size_t e = digits.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view power = digits.substr(e + 1);
    bool negative = false;
    if (!power.empty() && (power.front() == '+' || power.front() == '-')) {
      negative = power.front() == '-';
      power.remove_prefix(1);
    }
    for (char c : power) {
      // The cap stops growth before int64_t can overflow, however many exponent digits the text
      // has; at most one more digit is taken below the limit.
      if (exponent < std::numeric_limits<int32_t>::max()) exponent = exponent * 10 + (c - '0');
    }
    if (negative) exponent = -exponent;
    digits = digits.substr(0, e);
  }
  const size_t point = digits.find('.');
  const std::string_view whole = digits.substr(0, point);
  const size_t first = whole.find_first_not_of('0');
  if (first != std::string_view::npos) {
    // For "123.4e400" the whole part has three digits from the first non-zero one, giving 3 - 1 +
    // 400 = 402.
    return static_cast<int64_t>(whole.size() - first) - 1 + exponent;
  }
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : digits.substr(point + 1);
  const size_t significant = fraction.find_first_not_of('0');
  // A mantissa of zeros alone has no significant digit; the minimum sorts it with the values that
  // read as zero.
  if (significant == std::string_view::npos) return std::numeric_limits<int64_t>::min();
  // For "0.005e-400" two zeros precede the 5, giving -2 - 1 - 400 = -403.
  return -static_cast<int64_t>(significant) - 1 + exponent;
}

}  // namespace

std::string_view parse_float_text(std::string_view text, double& out) {
  if (text.empty()) return kEmpty;
  bool negative = false;
  std::string_view body = text;
  // The sign is taken off here because from_chars does not accept a leading '+'.
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    out = sign * std::numeric_limits<double>::infinity();
    return {};
  }
  if (equals_ignoring_case(body, "nan")) {
    // The sign of a NaN is dropped: "-nan" and "nan" give the same value.
    out = std::numeric_limits<double>::quiet_NaN();
    return {};
  }

  // Digits, an optional fraction (at least one digit on either side of the point), an
  // optional exponent with at least one digit.
  size_t position = 0;
  // Counted across both sides of the point, so "5." and ".5" pass while "." does not.
  size_t mantissa_digits = 0;
  while (position < body.size() && is_digit(body[position])) ++position, ++mantissa_digits;
  if (position < body.size() && body[position] == '.') {
    ++position;
    while (position < body.size() && is_digit(body[position])) ++position, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return kInvalid;
  if (position < body.size() && (body[position] == 'e' || body[position] == 'E')) {
    ++position;
    if (position < body.size() && (body[position] == '+' || body[position] == '-')) ++position;
    size_t exponent_digits = 0;
    while (position < body.size() && is_digit(body[position])) ++position, ++exponent_digits;
    if (exponent_digits == 0) return kInvalid;
  }
  // The scan must reach the end before from_chars runs, since from_chars would stop quietly at
  // trailing text. It also refuses a second sign: "+-1" leaves "-1", which has no mantissa digit
  // at its start.
  if (position != body.size()) return kInvalid;

  double value = 0.0;
  const auto [end, error] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // from_chars leaves `value` unchanged when out of range and does not say which end was passed,
  // so the magnitude decides: "1e400" becomes infinity and "1e-400" becomes zero.
  if (error == std::errc::result_out_of_range) {
    value = decimal_magnitude(body) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc() || end != body.data() + body.size()) {
    return kInvalid;
  }
  // Applying the sign last keeps it on rounded results too: "-1e400" is negative infinity and
  // "-1e-400" is negative zero. Until this point `out` is untouched, so a failed parse leaves the
  // caller's value as it was.
  out = sign * value;
  return {};
}

kx_common::DataError invalid_payload_value(std::string_view venue, std::string_view kind,
                                           std::string_view field, std::string_view text,
                                           std::string_view reason) {
  std::string message(venue);
  message += " payload contains invalid ";
  message += kind;
  message += " for ";
  message += field;
  message += ": '";
  message += text;
  message += "' (";
  message += reason;
  message += ')';
  return kx_common::DataError::data(std::move(message));
}

kx_common::Result<double> parse_payload_float(std::string_view venue, std::string_view field,
                                              std::string_view text) {
  double value = 0.0;
  const std::string_view description = parse_float_text(text, value);
  if (description.empty()) return value;
  return invalid_payload_value(venue, "float", field, text, description);
}

}  // namespace kx_connectors::adapters
