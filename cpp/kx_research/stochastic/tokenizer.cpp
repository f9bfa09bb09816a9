#include "kx_research/stochastic/tokenizer.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include "kx_research/stochastic/blank_text.h"

namespace kx_research {

namespace {

using kx_common::DataError;
using kx_common::Result;
using Kind = SdeToken::Kind;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }
bool is_separator(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The byte as the character of that code point (U+0000 to U+00FF), in UTF-8.
std::string byte_as_character(unsigned char byte) {
  if (byte < 0x80) return std::string(1, static_cast<char>(byte));
  return {static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
}

// A decimal text out of the double range reads as the nearest value a rounding reader gives:
// infinity when its magnitude is above the range, zero when below. `text` is digits, an
// optional fraction and an optional exponent, as the tokenizer delimits it.
double out_of_range_value(std::string_view text) {
  // Power of ten of the first non-zero digit, before the exponent: counted down from the
  // point. Out-of-range texts lie hundreds of powers away from 0, so its sign is decisive.
  const size_t mantissa_end = std::min(text.find_first_of("eE"), text.size());
  const size_t point = std::min(text.find('.'), mantissa_end);
  const size_t first = text.find_first_of("123456789");
  if (first >= mantissa_end) return 0.0;
  const auto leading = first < point ? static_cast<int64_t>(point - first) - 1
                                     : -static_cast<int64_t>(first - point);
  size_t at = mantissa_end;
  int64_t exponent = 0;
  bool negative = false;
  if (at < text.size()) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    for (; at < text.size(); ++at) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[at] - '0');
    }
  }
  if (negative) exponent = -exponent;
  return leading + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

Result<double> read_number(std::string_view text) {
  double value = 0.0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (parsed.ec == std::errc::result_out_of_range && parsed.ptr == text.data() + text.size()) {
    return out_of_range_value(text);
  }
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
    return DataError::expression("invalid number '" + std::string(text) +
                                 "': invalid float literal");
  }
  return value;
}

// The end of the number that starts at `start`: digits, an optional fraction, an optional
// exponent whose digits may be missing (the reader refuses that).
size_t number_end(std::string_view text, size_t start) {
  size_t at = start;
  while (at < text.size() && is_digit(text[at])) ++at;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && is_digit(text[at])) ++at;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    while (at < text.size() && is_digit(text[at])) ++at;
  }
  return at;
}

// The operator at `at`, advancing past it; Eof when no operator starts there.
Kind operator_at(std::string_view text, size_t& at) {
  const char c = text[at];
  const char next = at + 1 < text.size() ? text[at + 1] : '\0';
  auto take = [&](Kind kind, size_t length) {
    at += length;
    return kind;
  };
  switch (c) {
    case '+': return take(Kind::Plus, 1);
    case '-': return take(Kind::Minus, 1);
    case '*': return next == '*' ? take(Kind::StarStar, 2) : take(Kind::Star, 1);
    case '/': return take(Kind::Slash, 1);
    case '>': return next == '=' ? take(Kind::Gte, 2) : take(Kind::Gt, 1);
    case '<': return next == '=' ? take(Kind::Lte, 2) : take(Kind::Lt, 1);
    case '!': return take(Kind::Bang, 1);
    case '(': return take(Kind::LParen, 1);
    case ')': return take(Kind::RParen, 1);
    case ',': return take(Kind::Comma, 1);
    case '?': return take(Kind::Question, 1);
    case ':': return take(Kind::Colon, 1);
    default: return Kind::Eof;
  }
}

// "&&", "||" and "==" exist only doubled.
struct Doubled {
  char symbol;
  Kind kind;
};
constexpr Doubled kDoubled[] = {{'&', Kind::AmpAmp}, {'|', Kind::PipePipe}, {'=', Kind::EqEq}};

const Doubled* doubled_operator(char c) {
  for (const Doubled& entry : kDoubled) {
    if (entry.symbol == c) return &entry;
  }
  return nullptr;
}

}  // namespace

Result<SdeTokens> tokenize_sde(std::string_view text) {
  if (is_blank_text(text)) return DataError::expression("empty expression");
  SdeTokens tokens;
  size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (is_separator(c)) {
      ++at;
      continue;
    }
    if (is_digit(c) || c == '.') {
      const size_t end = number_end(text, at);
      KX_ASSIGN_OR_RETURN(double value, read_number(text.substr(at, end - at)));
      tokens.push_back(SdeToken::number_token(value));
      at = end;
      continue;
    }
    if (is_ident_start(c)) {
      const size_t start = at;
      while (at < text.size() && is_ident_char(text[at])) ++at;
      tokens.push_back(SdeToken::ident(std::string(text.substr(start, at - start))));
      continue;
    }
    if (const Kind kind = operator_at(text, at); kind != Kind::Eof) {
      tokens.push_back(SdeToken::of(kind));
      continue;
    }
    if (const Doubled* entry = doubled_operator(c)) {
      if (at + 1 >= text.size() || text[at + 1] != c) {
        return DataError::expression("expected '" + std::string(2, c) + "' but got single '" +
                                     std::string(1, c) + "'");
      }
      tokens.push_back(SdeToken::of(entry->kind));
      at += 2;
      continue;
    }
    return DataError::expression("unexpected character '" +
                                 byte_as_character(static_cast<unsigned char>(c)) +
                                 "' at position " + std::to_string(at));
  }
  tokens.push_back(SdeToken::of(Kind::Eof));
  return tokens;
}

}  // namespace kx_research
