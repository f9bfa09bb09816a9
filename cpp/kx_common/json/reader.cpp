/*
 * Reads JSON from borrowed text with one cursor, cur_, that moves forward as typed reads,
 * container steps and whole-value skips consume bytes. The next byte is classified through a
 * table, and the matching parser or an error takes over. The first failure is kept in error_ and
 * failed_, and reads entered later return false at once, so callers can chain steps and look at
 * the error at the end. Containers opened through enter() raise depth_ and must be closed by the
 * matching end call. Strings are returned as views into the text, or into the shared scratch_
 * buffer when they hold escapes.
 */
#include "kx_common/json/reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "kx_common/json/utf8.h"
#include "kx_common/text.h"

namespace kx_common::json {

namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that cannot start a value, whitespace included, map to Other, so whitespace has to be
// skipped before a lookup. Indices go through unsigned char because a plain char may be negative
// for bytes from 0x80 up.
constexpr std::array<Reader::Next, 256> make_next_table() {
  std::array<Reader::Next, 256> table{};
  for (auto& entry : table) entry = Reader::Next::Other;
  table['n'] = Reader::Next::Null;
  table['t'] = Reader::Next::True;
  table['f'] = Reader::Next::False;
  table['-'] = Reader::Next::Number;
  for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = Reader::Next::Number;
  table['"'] = Reader::Next::String;
  table['['] = Reader::Next::Array;
  table['{'] = Reader::Next::Object;
  return table;
}

// Gives -1 for a byte that is no hex digit; parse_hex4() tests for it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one to four bytes by the size of the code point: U+00E9 gives 0xC0 | 3 and 0x80 | 0x29,
// the bytes C3 A9. Surrogates must be combined before the call, since no range is checked here.
void append_utf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// One high bit per byte that is a quote, a backslash, a control character or non-ASCII. Bits
// above the lowest may be spurious (borrows), but the lowest marks the first such byte.
inline uint64_t attention_mask(uint64_t word) {
  // The XOR turns a matching byte into zero, and (x - 1) & ~x sets the high bit of a zero byte. In
  // the same way, subtracting 0x20 sets the high bit of a byte below 0x20.
  const uint64_t quote = word ^ (kOnes * '"');
  const uint64_t backslash = word ^ (kOnes * '\\');
  const uint64_t has_quote = (quote - kOnes) & ~quote;
  const uint64_t has_backslash = (backslash - kOnes) & ~backslash;
  const uint64_t has_control = word - kOnes * 0x20;
  return (has_quote | has_backslash | has_control | word) & kHighs;
}

// Powers of ten up to 1e22 are exact as doubles, which the short path of parse_number() depends
// on; its limit of 22 on the power matches the last index here.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Decimal magnitude of a well-formed number text (sign of the power of ten of its first
// significant digit, roughly): tells overflow from underflow when conversion is out of range.
int64_t rough_magnitude(const char* p, const char* end) {
  if (p < end && *p == '-') ++p;
  int64_t integer_digits = 0;
  bool integer_nonzero = false;
  for (; p < end && is_digit(*p); ++p) {
    if (*p != '0') integer_nonzero = true;
    if (integer_nonzero) ++integer_digits;
  }
  int64_t leading_fraction_zeros = 0;
  if (p < end && *p == '.') {
    ++p;
    bool seen_nonzero = false;
    for (; p < end && is_digit(*p); ++p) {
      if (*p != '0') seen_nonzero = true;
      if (!seen_nonzero) ++leading_fraction_zeros;
    }
  }
  int64_t exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    for (; p < end && is_digit(*p); ++p) {
      // Stops growing once it reaches a million, so a very long exponent cannot overflow while its
      // sign still decides the result.
      if (exponent < 1000000) exponent = exponent * 10 + (*p - '0');
    }
    if (negative) exponent = -exponent;
  }
  // 123e400 gives 3 + 400 = 403, an overflow; 0.001e-400 gives -2 - 400 = -402, an underflow.
  return (integer_nonzero ? integer_digits : -leading_fraction_zeros) + exponent;
}

}  // namespace

const std::array<Reader::Next, 256> Reader::kNextOf = make_next_table();

// Keeps pointers into the text, which must outlive the reader and the views it returns. The line
// and column matter only for Origin::Held, where they stand in for a position computed from the
// text.
Reader::Reader(std::string_view text, Origin origin, size_t line, size_t column)
    : begin_(text.data()),
      cur_(text.data()),
      end_(text.data() + text.size()),
      origin_(origin),
      held_line_(line),
      held_column_(column) {}

// ---------------------------------------------------------------------------------------------
// Errors

bool Reader::error_at(std::string message, const char* position) {
  // The first error wins: a caller that reports a second one while unwinding does not replace it.
  // The result is false in either case, so a failing step can return this call directly.
  if (failed_) return false;
  failed_ = true;
  error_.message = std::move(message);
  // Lines are counted only now, by rescanning the text, so successful reads pay nothing for
  // positions.
  position_of(position, error_.line, error_.column);
  return false;
}

void Reader::position_of(const char* position, size_t& line, size_t& column) const {
  switch (origin_) {
    case Origin::Text: {
      line = 1;
      const char* line_start = begin_;
      for (const char* p = begin_; p < position; ++p) {
        if (*p == '\n') {
          ++line;
          line_start = p + 1;
        }
      }
      column = static_cast<size_t>(position - line_start);
      return;
    }
    case Origin::ParsedValue:
      line = 0;
      column = 0;
      return;
    case Origin::Held:
      line = held_line_;
      column = held_column_;
      return;
  }
}

void Reader::position_here(size_t& line, size_t& column) const { position_of(cur_, line, column); }

bool Reader::fail(std::string message) { return error_here(std::move(message)); }

bool Reader::fail_invalid_type(std::string_view unexpected_text, std::string_view expecting) {
  std::string message = "invalid type: ";
  message += unexpected_text;
  message += ", expected ";
  message += expecting;
  return error_here(std::move(message));
}

bool Reader::fail_invalid_value(const Number& found, std::string_view expecting) {
  std::string message = "invalid value: ";
  append_number_description(message, found);
  message += ", expected ";
  message += expecting;
  return error_here(std::move(message));
}

bool Reader::fail_invalid_length(size_t length, std::string_view expecting) {
  std::string message = "invalid length ";
  append_u64(message, length);
  message += ", expected ";
  message += expecting;
  return error_here(std::move(message));
}

bool Reader::fail_missing_field(std::string_view name) {
  std::string message = "missing field `";
  message += name;
  message += '`';
  return error_here(std::move(message));
}

bool Reader::fail_duplicate_field(std::string_view name) {
  std::string message = "duplicate field `";
  message += name;
  message += '`';
  return error_here(std::move(message));
}

bool Reader::fail_untagged(std::string_view type_name) {
  std::string message = "data did not match any variant of untagged enum ";
  message += type_name;
  return error_here(std::move(message));
}

bool Reader::adopt_error(const Reader& other) {
  // Takes over the other reader's message and position unchanged, unless this reader has already
  // failed with an error of its own.
  if (failed_) return false;
  failed_ = true;
  error_ = other.error_;
  return false;
}

// Names the value found in place of the expected one, such as "invalid type: integer `5`, expected
// ..." followed by expecting. A scalar is parsed first, so a malformed one reports its own syntax
// error instead of a type mismatch. Arrays and objects are named from their opening bracket
// without being read.
bool Reader::fail_invalid_type(std::string_view expecting) {
  if (failed_) return false;
  switch (peek()) {
    case Next::End:
      return error_peek("EOF while parsing a value");
    case Next::Other:
      return error_peek("expected value");
    case Next::Null:
      if (!parse_ident("null", 4)) return false;
      return fail_invalid_type("null", expecting);
    case Next::True:
      if (!parse_ident("true", 4)) return false;
      return fail_invalid_type("boolean `true`", expecting);
    case Next::False:
      if (!parse_ident("false", 5)) return false;
      return fail_invalid_type("boolean `false`", expecting);
    case Next::Number: {
      Number number;
      if (!parse_number(number)) return false;
      std::string found;
      append_number_description(found, number);
      return fail_invalid_type(found, expecting);
    }
    case Next::String: {
      std::string_view text;
      if (!parse_string(text)) return false;
      std::string found = "string ";
      append_debug_quoted(found, text);
      return fail_invalid_type(found, expecting);
    }
    case Next::Array:
      return fail_invalid_type("sequence", expecting);
    case Next::Object:
      return fail_invalid_type("map", expecting);
  }
  return false;
}

bool Reader::unexpected(std::string_view expecting) { return fail_invalid_type(expecting); }

// ---------------------------------------------------------------------------------------------
// Scalars

bool Reader::parse_ident(const char* word, size_t length) {
  // The first letter has been classified by peek(); the rest must follow exactly.
  ++cur_;
  // Each byte is consumed before it is compared, so for "nux" cur_ ends up behind the x.
  for (size_t i = 1; i < length; ++i) {
    if (cur_ == end_) return error_here("EOF while parsing a value");
    const char c = *cur_++;
    if (c != word[i]) return error_here("expected ident");
  }
  // What follows the word is not looked at: "truex" reads as true and leaves x for the caller's
  // next step to refuse.
  return true;
}

bool Reader::read_null(std::string_view expecting) {
  if (failed_) return false;
  if (peek() == Next::Null) return parse_ident("null", 4);
  return unexpected(expecting);
}

// A true result with was_null false means another value is waiting, still unread. Callers must
// test the result first, because was_null is also set when the word turns out to be malformed.
bool Reader::skip_null(bool& was_null) {
  was_null = false;
  if (failed_) return false;
  if (peek() != Next::Null) return true;
  was_null = true;
  return parse_ident("null", 4);
}

bool Reader::read_bool(bool& out, std::string_view expecting) {
  if (failed_) return false;
  switch (peek()) {
    case Next::True:
      // Assigned before the rest of the word is checked, so out may have changed even when the
      // read fails.
      out = true;
      return parse_ident("true", 4);
    case Next::False:
      out = false;
      return parse_ident("false", 5);
    default:
      return unexpected(expecting);
  }
}

bool Reader::read_number(Number& out, std::string_view expecting) {
  if (failed_) return false;
  if (peek() == Next::Number) return parse_number(out);
  return unexpected(expecting);
}

// Takes integers too, converting them to the nearest double: 5 reads as 5.0, and 9007199254740993
// as 9007199254740992. On failure out is untouched.
bool Reader::read_f64(double& out, std::string_view expecting) {
  Number number;
  if (!read_number(number, expecting)) return false;
  out = number.as_f64();
  return true;
}

// Consumes the whole run of digits but returns only how many went into significand, which for a
// fraction is the power of ten to divide by. After exact turns false the remaining digits are
// passed over and significand is no longer the full number.
int Reader::accumulate_digits(uint64_t& significand, bool& exact, int& held_digits) {
  int taken = 0;
  while (cur_ != end_ && is_digit(*cur_)) {
    const uint64_t digit = static_cast<uint64_t>(*cur_ - '0');
    if (held_digits < 19) {
      // 19 digits always fit 64 bits.
      significand = significand * 10 + digit;
      ++held_digits;
      ++taken;
    } else if (exact) {
      // Tests for overflow before multiplying. 18446744073709551615 still fits, because
      // 1844674407370955161 equals (UINT64_MAX - 5) / 10; with a last digit of 6 the limit is one
      // lower and exact becomes false.
      if (significand > (UINT64_MAX - digit) / 10) {
        exact = false;
      } else {
        significand = significand * 10 + digit;
        ++held_digits;
        ++taken;
      }
    }
    ++cur_;
  }
  return taken;
}

// Checks the grammar and collects the digits in one pass, then picks the kind: integers that fit
// 64 bits stay integers, the rest become floats. Must be called with cur_ on a minus sign or a
// digit. An out-of-range float fails if too large and becomes zero if too small.
bool Reader::parse_number(Number& out) {
  const char* start = cur_;
  bool negative = false;
  if (*cur_ == '-') {
    negative = true;
    ++cur_;
    if (cur_ == end_) return error_here("EOF while parsing a value");
  }
  uint64_t significand = 0;
  bool exact = true;        // every digit so far is held in significand
  int held_digits = 0;      // digits held in significand
  int fraction_digits = 0;  // of those, the digits after the point
  const char first = *cur_;
  if (first == '0') {
    ++cur_;
    // JSON allows no leading zeros, so 01 is refused while 0, 0.5 and 0e1 go on.
    if (cur_ != end_ && is_digit(*cur_)) return error_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    accumulate_digits(significand, exact, held_digits);
  } else {
    ++cur_;
    return error_here("invalid number");
  }
  bool is_float = !exact;  // an integer too long for 64 bits reads as a float
  if (cur_ != end_ && *cur_ == '.') {
    ++cur_;
    const char* digits_start = cur_;
    // Fraction digits continue the same significand: 1.25 becomes 125 with fraction_digits 2.
    fraction_digits = accumulate_digits(significand, exact, held_digits);
    if (cur_ == digits_start) {
      if (cur_ == end_) return error_peek("EOF while parsing a value");
      return error_peek("invalid number");
    }
    is_float = true;
  }
  int64_t exponent = 0;
  if (cur_ != end_ && (*cur_ == 'e' || *cur_ == 'E')) {
    ++cur_;
    bool negative_exponent = false;
    if (cur_ != end_ && (*cur_ == '+' || *cur_ == '-')) negative_exponent = *cur_++ == '-';
    if (cur_ == end_) return error_here("EOF while parsing a value");
    const char c = *cur_++;
    if (!is_digit(c)) return error_here("invalid number");
    exponent = c - '0';
    while (cur_ != end_ && is_digit(*cur_)) {
      // Keeps the exponent below 10^9 however many digits follow, so neither this product nor the
      // later subtraction can overflow; the digits are still consumed.
      if (exponent < 100000000) exponent = exponent * 10 + (*cur_ - '0');
      ++cur_;
    }
    if (negative_exponent) exponent = -exponent;
    is_float = true;
  }
  if (!is_float) {
    if (!negative) {
      out = Number::from_unsigned(significand);
    } else if (significand == 0) {
      out = Number::from_float(-0.0);  // written with a minus sign, so no unsigned integer
    } else if (significand <= (uint64_t{1} << 63)) {
      // 2^63 has no positive int64_t to negate, so the minimum is given directly. One step
      // further, -9223372036854775809 falls to the float branch below.
      out = Number::from_signed(significand == (uint64_t{1} << 63)
                                    ? std::numeric_limits<int64_t>::min()
                                    : -static_cast<int64_t>(significand));
    } else {
      out = Number::from_float(-static_cast<double>(significand));
    }
    return true;
  }
  double value;
  // For 1.25e3 the significand is 125 and the power 3 - 2 = 1, so the value is 125 * 10 = 1250.
  const int64_t power = exponent - fraction_digits;
  if (exact && significand <= (uint64_t{1} << 53) && power >= -22 && power <= 22) {
    // Both operands are exact doubles, so one correctly rounded operation gives the nearest.
    value = static_cast<double>(significand);
    value = power >= 0 ? value * kPowersOfTen[power] : value / kPowersOfTen[-power];
    if (negative) value = -value;
  } else {
    // Converts the original characters again, because significand may lack digits here. They
    // include the minus sign, so the result is not negated afterwards.
    auto result = std::from_chars(start, cur_, value);
    if (result.ec == std::errc::result_out_of_range) {
      // from_chars reports overflow and underflow with the same code and leaves value unset, so
      // the magnitude decides: 1e400 is an error, 1e-400 reads as zero with the sign of the text.
      if (rough_magnitude(start, cur_) > 0) return error_here("number out of range");
      value = negative ? -0.0 : 0.0;
    } else if (result.ec != std::errc() || result.ptr != cur_) {
      return error_here("invalid number");
    }
  }
  if (std::isinf(value)) return error_here("number out of range");
  out = Number::from_float(value);
  return true;
}

// The view may point into scratch_, which the next string with an escape overwrites, so it must be
// used or copied before reading on.
bool Reader::read_string(std::string_view& out, std::string_view expecting) {
  if (failed_) return false;
  if (peek() == Next::String) return parse_string(out);
  return unexpected(expecting);
}

// Copies the text, so the result stays valid when later reads reuse scratch_.
bool Reader::read_string(std::string& out, std::string_view expecting) {
  std::string_view view;
  if (!read_string(view, expecting)) return false;
  out.assign(view.data(), view.size());
  return true;
}

// Reads exactly four digits, high nibble first: "00e9" gives 0xE9. With fewer than four bytes left
// the error is the end of the text, whatever those bytes are.
bool Reader::parse_hex4(uint32_t& out) {
  if (end_ - cur_ < 4) {
    cur_ = end_;
    return error_here("EOF while parsing a string");
  }
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(*cur_++);
    if (digit < 0) return error_here("invalid escape");
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  out = value;
  return true;
}

// Decodes one escape and appends the result to scratch_, which parse_string() has already filled
// with the text before it. On success cur_ is behind the last byte of the escape.
bool Reader::parse_escape() {
  // At the byte after the backslash.
  if (cur_ == end_) return error_here("EOF while parsing a string");
  const char c = *cur_++;
  switch (c) {
    case '"':
      scratch_ += '"';
      return true;
    case '\\':
      scratch_ += '\\';
      return true;
    case '/':
      scratch_ += '/';
      return true;
    case 'b':
      scratch_ += '\b';
      return true;
    case 'f':
      scratch_ += '\f';
      return true;
    case 'n':
      scratch_ += '\n';
      return true;
    case 'r':
      scratch_ += '\r';
      return true;
    case 't':
      scratch_ += '\t';
      return true;
    case 'u':
      break;
    default:
      return error_here("invalid escape");
  }
  uint32_t unit;
  if (!parse_hex4(unit)) return false;
  // A trailing half cannot come first; outside the surrogate range the unit is itself the code
  // point.
  if (unit >= 0xDC00 && unit <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
  if (unit < 0xD800 || unit > 0xDBFF) {
    append_utf8(scratch_, unit);
    return true;
  }
  // A leading surrogate: its trailing half must follow as another \u escape.
  if (cur_ == end_) return error_here("EOF while parsing a string");
  if (*cur_ != '\\') {
    ++cur_;
    return error_here("unexpected end of hex escape");
  }
  ++cur_;
  if (cur_ == end_) return error_here("EOF while parsing a string");
  if (*cur_ != 'u') {
    ++cur_;
    return error_here("unexpected end of hex escape");
  }
  ++cur_;
  uint32_t trailing;
  if (!parse_hex4(trailing)) return false;
  if (trailing < 0xDC00 || trailing > 0xDFFF) {
    return error_here("lone leading surrogate in hex escape");
  }
  append_utf8(scratch_, (((unit - 0xD800) << 10) | (trailing - 0xDC00)) + 0x10000);
  return true;
}

// Stops at a quote, a backslash, a control character or the end, without consuming it. non_ascii
// is only ever set, not cleared, so a caller can gather it over several runs of one string.
void Reader::skip_plain_text(bool& non_ascii) {
  // Eight bytes at a time up to a quote, backslash or control character; non-ASCII bytes are
  // noted and passed over.
  for (;;) {
    // The last bytes, fewer than eight, are tested singly so that no load reaches past end_.
    // memcpy is used because cur_ may have any alignment.
    if (end_ - cur_ >= 8) {
      uint64_t word;
      std::memcpy(&word, cur_, 8);
      const uint64_t mask = attention_mask(word);
      if (mask == 0) {
        cur_ += 8;
        continue;
      }
      // Moves to the first flagged byte: a lowest set bit of 23 gives 23 >> 3 = 2 bytes. This
      // needs a little-endian load, where the lowest byte of the word is the first in the text.
      cur_ += __builtin_ctzll(mask) >> 3;
    } else if (cur_ == end_) {
      return;
    }
    const auto byte = static_cast<unsigned char>(*cur_);
    if (byte == '"' || byte == '\\' || byte < 0x20) return;
    // A non-ASCII byte is flagged by the mask as well, but it only sets the note, and the scan
    // resumes behind it.
    if (byte >= 0x80) non_ascii = true;
    ++cur_;
  }
}

// Without escapes the result is a view of the input and nothing is copied. With escapes, the plain
// runs and the decoded characters are joined in scratch_: for a\nb the run a, a newline, then the
// run b at the closing quote. token_start_ and token_end_ enclose the token with its quotes.
bool Reader::parse_string(std::string_view& out) {
  token_start_ = cur_;
  ++cur_;  // opening quote
  const char* run = cur_;
  bool escaped = false;
  bool non_ascii = false;
  for (;;) {
    skip_plain_text(non_ascii);
    if (cur_ == end_) return error_here("EOF while parsing a string");
    const char c = *cur_;
    if (c == '"') {
      std::string_view text;
      if (escaped) {
        scratch_.append(run, cur_);
        text = scratch_;
      } else {
        text = std::string_view(run, static_cast<size_t>(cur_ - run));
      }
      ++cur_;
      token_end_ = cur_;
      // Validation waits until the string is complete, and is needed only when raw bytes from 0x80
      // up were seen, since decoded escapes are appended as well-formed UTF-8.
      if (non_ascii && !is_valid_utf8(text)) return error_here("invalid unicode code point");
      out = text;
      return true;
    }
    if (c == '\\') {
      if (!escaped) {
        // Cleared at the first escape only, so later runs of this string are added to the earlier
        // ones. A view of a previous escaped string ends here.
        scratch_.clear();
        escaped = true;
      }
      scratch_.append(run, cur_);
      ++cur_;
      if (!parse_escape()) return false;
      // The next plain run starts behind the escape, whose own characters must not be copied.
      run = cur_;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      ++cur_;
      return error_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
  }
}

// Checks the same quotes, escapes and control characters as parse_string() but decodes nothing:
// UTF-8 is not validated and scratch_ is left alone, so a view of an escaped key survives skipping
// its value.
bool Reader::skip_string() {
  token_start_ = cur_;
  ++cur_;
  for (;;) {
    bool non_ascii = false;  // skipped text is not looked at
    skip_plain_text(non_ascii);
    if (cur_ == end_) return error_here("EOF while parsing a string");
    const char c = *cur_;
    if (c == '"') {
      ++cur_;
      token_end_ = cur_;
      return true;
    }
    if (c == '\\') {
      ++cur_;
      if (cur_ == end_) return error_here("EOF while parsing a string");
      const char e = *cur_++;
      switch (e) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u': {
          // Content is ignored, so surrogate pairing is not checked.
          uint32_t unit;
          if (!parse_hex4(unit)) return false;
          break;
        }
        default:
          return error_here("invalid escape");
      }
      continue;
    }
    ++cur_;
    return error_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// ---------------------------------------------------------------------------------------------
// Containers

bool Reader::enter() {
  // depth_ counts the open containers, and each successful end call takes one off again. The limit
  // is tested before the bracket is consumed, and it bounds how deep nested reads can recurse.
  if (depth_ >= kMaxDepth) return error_peek("recursion limit exceeded");
  ++depth_;
  ++cur_;
  return true;
}

// Starts the sequence next_element(), read the element, and so on until false, then end_array().
// seq is reset here, so a used one can be passed again.
bool Reader::begin_array(Seq& seq, std::string_view expecting) {
  if (failed_) return false;
  if (peek() != Next::Array) return unexpected(expecting);
  seq = Seq{};
  return enter();
}

// Shared step of arrays and objects: handles the comma and stops on the first byte of the next
// entry. The closing bracket is reported but not consumed; end_array() or end_object() does that
// and lowers depth_.
Reader::Entry Reader::next_entry(bool& first, char close, const char* eof_message,
                                 const char* separator_message) {
  if (failed_) return Entry::Failed;
  skip_whitespace();
  if (cur_ == end_) {
    error_peek(eof_message);
    return Entry::Failed;
  }
  if (*cur_ == close) return Entry::Closed;
  // The first entry has no comma before it. Later ones need one, and a bracket right behind it, as
  // in [1,], is a trailing comma.
  if (!first) {
    if (*cur_ != ',') {
      error_peek(separator_message);
      return Entry::Failed;
    }
    ++cur_;
    skip_whitespace();
    if (cur_ == end_) {
      error_peek("EOF while parsing a value");
      return Entry::Failed;
    }
    if (*cur_ == close) {
      error_peek("trailing comma");
      return Entry::Failed;
    }
  }
  first = false;
  return Entry::Follows;
}

// False means either the end of the array or a failure; seq.done is set only for the former. The
// count goes up when an element starts, before it is read.
bool Reader::next_element(Seq& seq) {
  switch (next_entry(seq.first, ']', "EOF while parsing a list", "expected `,` or `]`")) {
    case Entry::Follows:
      ++seq.count;
      return true;
    case Entry::Closed:
      seq.done = true;
      return false;
    case Entry::Failed:
      return false;
  }
  return false;
}

// Leaves cur_ on the opening quote of the key, so the caller can choose how to read it. As with
// arrays, obj.done tells the end from a failure.
bool Reader::next_key_start(Obj& obj) {
  switch (next_entry(obj.first, '}', "EOF while parsing an object", "expected `,` or `}`")) {
    case Entry::Follows:
      if (*cur_ != '"') return error_peek("key must be a string");
      return true;
    case Entry::Closed:
      obj.done = true;
      return false;
    case Entry::Failed:
      return false;
  }
  return false;
}

bool Reader::surplus_elements(Seq& seq) {
  if (origin_ == Origin::Text) {
    // After the last expected element: the closing bracket, else the surplus is refused.
    if (*cur_ == ',') {
      // With two elements expected, [1,2,3] fails as trailing characters at the 3, and [1,2,] as a
      // trailing comma.
      ++cur_;
      skip_whitespace();
      if (cur_ != end_ && *cur_ == ']') return error_peek("trailing comma");
    }
    return error_peek("trailing characters");
  }
  // Held or parsed content is well-formed: count what is left, then report the length.
  const size_t expected = seq.count;
  while (next_element(seq)) {
    if (!skip_value()) return false;
  }
  // next_element() also returns false on failure; only a real end leaves the closing bracket at
  // cur_ to step over.
  if (failed_) return false;
  ++cur_;
  --depth_;
  std::string expecting;
  if (origin_ == Origin::ParsedValue) {
    expecting = "fewer elements in array";
  } else {
    append_u64(expecting, expected);
    expecting += expected == 1 ? " element in sequence" : " elements in sequence";
  }
  return fail_invalid_length(seq.count, expecting);
}

// Call it when the expected elements have been read, whether or not next_element() has already
// reported the end. Anything but the closing bracket goes to surplus_elements(), which always
// fails.
bool Reader::end_array(Seq& seq) {
  if (failed_) return false;
  skip_whitespace();
  if (cur_ == end_) return error_peek("EOF while parsing a list");
  if (*cur_ == ']') {
    ++cur_;
    --depth_;
    seq.done = true;
    return true;
  }
  return surplus_elements(seq);
}

bool Reader::begin_object(Obj& obj, std::string_view expecting) {
  if (failed_) return false;
  if (peek() != Next::Object) return unexpected(expecting);
  obj = Obj{};
  return enter();
}

// The key may be a view into scratch_, so it has to be matched or copied before a value with
// escapes is read. The colon is left for colon().
bool Reader::next_key(Obj& obj, std::string_view& key) {
  return next_key_start(obj) && parse_string(key);
}

bool Reader::colon() {
  if (failed_) return false;
  skip_whitespace();
  if (cur_ == end_) return error_peek("EOF while parsing an object");
  if (*cur_ != ':') return error_peek("expected `:`");
  ++cur_;
  return true;
}

// Unlike end_array(), it does not count what is left: a comma or other byte here is an error for
// every origin.
bool Reader::end_object(Obj& obj) {
  if (failed_) return false;
  skip_whitespace();
  if (cur_ == end_) return error_peek("EOF while parsing an object");
  if (*cur_ == '}') {
    ++cur_;
    --depth_;
    obj.done = true;
    return true;
  }
  if (*cur_ == ',') return error_peek("trailing comma");
  return error_peek("trailing characters");
}

// ---------------------------------------------------------------------------------------------
// Whole values

bool Reader::scan_number() {
  // Grammar only: the value of a skipped number is never needed.
  if (*cur_ == '-') {
    ++cur_;
    if (cur_ == end_) return error_here("EOF while parsing a value");
  }
  // Applies the same syntax checks and messages as parse_number(), but not its range check: 1e999
  // passes when skipped and fails when read.
  const char first = *cur_;
  if (first == '0') {
    ++cur_;
    if (cur_ != end_ && is_digit(*cur_)) return error_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    ++cur_;
    while (cur_ != end_ && is_digit(*cur_)) ++cur_;
  } else {
    ++cur_;
    return error_here("invalid number");
  }
  if (cur_ != end_ && *cur_ == '.') {
    ++cur_;
    const char* digits_start = cur_;
    while (cur_ != end_ && is_digit(*cur_)) ++cur_;
    if (cur_ == digits_start) {
      if (cur_ == end_) return error_peek("EOF while parsing a value");
      return error_peek("invalid number");
    }
  }
  if (cur_ != end_ && (*cur_ == 'e' || *cur_ == 'E')) {
    ++cur_;
    if (cur_ != end_ && (*cur_ == '+' || *cur_ == '-')) ++cur_;
    if (cur_ == end_) return error_here("EOF while parsing a value");
    if (!is_digit(*cur_++)) return error_here("invalid number");
    while (cur_ != end_ && is_digit(*cur_)) ++cur_;
  }
  return true;
}

// Checks and passes over one complete value, leaving cur_ right behind it. With counted set, the
// containers opened here add to depth_ against kMaxDepth; otherwise nesting is unlimited. depth_
// itself does not change.
bool Reader::scan_value(bool counted) {
  // An explicit stack of open containers (one bit each) instead of recursion, so that any depth
  // is skipped in constant stack space.
  size_t open = 0;
  auto push = [&](bool object) {
    const size_t word = open / 64;
    // The bits are kept between calls and not reset, so a push has to write the bit for arrays as
    // well as for objects. With 70 containers open, the next one uses bit 6 of word 1.
    if (word >= nesting_bits_.size()) nesting_bits_.push_back(0);
    const uint64_t bit = uint64_t{1} << (open % 64);
    if (object) {
      nesting_bits_[word] |= bit;
    } else {
      nesting_bits_[word] &= ~bit;
    }
    ++open;
  };
  auto top_is_object = [&] {
    // Needs at least one open container; the loop below returns before calling it with none.
    const size_t index = open - 1;
    return (nesting_bits_[index / 64] >> (index % 64)) & 1;
  };
  auto read_key_and_colon = [&]() -> bool {
    // At the first byte of an entry.
    if (*cur_ != '"') return error_peek("key must be a string");
    if (!skip_string()) return false;
    return colon();
  };

  // Two phases alternate: read the start of a value, then close what it completes. For [1,{}] the
  // array is pushed, 1 completes and the comma leads to the next value, {} completes at once, and
  // the bracket empties the stack.
  for (;;) {
    // A value starts here.
    skip_whitespace();
    if (cur_ == end_) return error_peek("EOF while parsing a value");
    bool opened = false;
    switch (kNextOf[static_cast<unsigned char>(*cur_)]) {
      case Next::Null:
        if (!parse_ident("null", 4)) return false;
        break;
      case Next::True:
        if (!parse_ident("true", 4)) return false;
        break;
      case Next::False:
        if (!parse_ident("false", 5)) return false;
        break;
      case Next::Number:
        if (!scan_number()) return false;
        break;
      case Next::String:
        if (!skip_string()) return false;
        break;
      case Next::Array:
      case Next::Object: {
        const bool object = *cur_ == '{';
        // The same limit as enter(), tested for empty containers too.
        if (counted && depth_ + static_cast<int64_t>(open) >= kMaxDepth) {
          return error_peek("recursion limit exceeded");
        }
        ++cur_;
        skip_whitespace();
        if (cur_ == end_) {
          return error_peek(object ? "EOF while parsing an object" : "EOF while parsing a list");
        }
        if (*cur_ == (object ? '}' : ']')) {
          ++cur_;  // empty: a complete value
          break;
        }
        // Only containers with content are pushed. For an object the first key and colon are
        // consumed now, so that the next round starts at its value.
        push(object);
        if (object && !read_key_and_colon()) return false;
        opened = true;
        break;
      }
      case Next::End:
      case Next::Other:
        return error_peek("expected value");
    }
    if (opened) continue;
    // A value ended: close containers until one has a further element.
    for (;;) {
      // The outermost value is complete; whatever follows it is the caller's to check.
      if (open == 0) return true;
      const bool object = top_is_object();
      skip_whitespace();
      if (cur_ == end_) {
        return error_peek(object ? "EOF while parsing an object" : "EOF while parsing a list");
      }
      const char c = *cur_;
      if (c == ',') {
        ++cur_;
        skip_whitespace();
        if (cur_ == end_) return error_peek("EOF while parsing a value");
        if (*cur_ == (object ? '}' : ']')) return error_peek("trailing comma");
        // Again leaves cur_ before a value, as the outer loop expects after the break.
        if (object && !read_key_and_colon()) return false;
        break;
      }
      if (c == (object ? '}' : ']')) {
        ++cur_;
        // The closed container is itself a finished value, so the loop goes on with the one around
        // it.
        --open;
        continue;
      }
      return error_peek(object ? "expected `,` or `}`" : "expected `,` or `]`");
    }
  }
}

// Content is checked for syntax only, and the depth limit does not apply.
bool Reader::skip_value() {
  if (failed_) return false;
  return scan_value(false);
}

// raw is a view of the input without the whitespace around the value. Since strings and numbers
// were only scanned, reading it later can still fail on invalid UTF-8 or a number out of range.
bool Reader::capture_value(std::string_view& raw) {
  if (failed_) return false;
  skip_whitespace();
  const char* start = cur_;
  if (!scan_value(true)) return false;
  raw = std::string_view(start, static_cast<size_t>(cur_ - start));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Externally tagged enums

bool Reader::begin_variant(const NameTable& names, size_t& index, bool& keyed) {
  // Accepts a bare name such as "Maker", or an object whose first key is the name, such as
  // {"FixedBps": ...}. In the second form keyed is true, cur_ stands behind the colon and depth_
  // is raised, so the caller must read the content and then call end_variant(); the bare form
  // needs no closing.
  if (failed_) return false;
  std::string_view name;
  switch (peek()) {
    case Next::String:
      if (!parse_string(name)) return false;
      keyed = false;
      break;
    case Next::Object: {
      if (!enter()) return false;
      skip_whitespace();
      if (cur_ == end_) return error_peek("EOF while parsing a value");
      if (*cur_ == '}') return error_peek("expected value");
      // Describes the key that was found: {5: reports integer `5` where a variant identifier was
      // expected.
      if (*cur_ != '"') return fail_invalid_type("variant identifier");
      if (!parse_string(name)) return false;
      keyed = true;
      break;
    }
    case Next::End:
      return error_peek("EOF while parsing a value");
    default:
      return error_peek("expected value");
  }
  // Looked up before the colon is read, so an unknown name is reported even if the colon is
  // missing too.
  const auto found = names.find(name);
  if (!found) return error_here(names.unknown_variant(name));
  index = *found;
  return keyed ? colon() : true;
}

// Closes the object opened by begin_variant(). It may hold one key only, so a comma after the
// content is refused like any other byte.
bool Reader::end_variant() {
  if (failed_) return false;
  skip_whitespace();
  if (cur_ == end_) return error_here("EOF while parsing an object");
  if (*cur_ != '}') return error_here("expected value");
  ++cur_;
  --depth_;
  return true;
}

// Allows only whitespace up to the end of the text. The value readers stop right behind their
// value, so without this call "1 2" would pass as 1.
bool Reader::finish() {
  if (failed_) return false;
  skip_whitespace();
  if (cur_ != end_) return error_peek("trailing characters");
  return true;
}

}  // namespace kx_common::json
