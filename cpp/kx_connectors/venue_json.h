#pragma once

// Decoding of venue answers. Records are declared with the JSON layer (kx_common/json): a
// record reads from an object (members in any order, unknown members skipped whatever they
// hold, a repeated member refused) or from an array holding its fields in declaration order.
// Presence: field() is required ("missing field `m`"), a std::optional member is optional
// (absent or null give none), with_default() takes its empty value when absent. Numbers the
// venues send as text stay text fields, read later by the row converters; a number sent as a
// JSON string where an integer kind is declared is an invalid type.

#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "kx_common/json/json.h"

namespace kx_connectors {

// A decode failure: the reader's message, then " at line L column C" (DecodeError::text()).
using DecodeError = kx_common::json::Error;

// Decodes a whole text as one document of T: white space around it, nothing else.
template <class T>
bool decode_json(std::string_view text, T& out, DecodeError& error) {
  return kx_common::json::parse_into(text, out, error);
}

// Parses a decimal integer text with an optional leading "+" (or "-" for signed types) and
// nothing else. Gives the empty view on success, otherwise the parser's message: "cannot parse
// integer from empty string", "invalid digit found in string", "number too large to fit in
// target type" or "number too small to fit in target type" (the first fault met wins).
template <class Int>
std::string_view parse_integer_text(std::string_view text, Int& out) {
  static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>);
  using Limits = std::numeric_limits<Int>;
  if (text.empty()) return "cannot parse integer from empty string";
  bool negative = false;
  if (text.front() == '+' || (std::is_signed_v<Int> && text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty()) return "invalid digit found in string";
  }
  Int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return "invalid digit found in string";
    const Int digit = static_cast<Int>(c - '0');
    if (negative) {
      if (value < (Limits::min() + digit) / 10) return "number too small to fit in target type";
      value = static_cast<Int>(value * 10 - digit);
    } else {
      if (value > (Limits::max() - digit) / 10) return "number too large to fit in target type";
      value = static_cast<Int>(value * 10 + digit);
    }
  }
  out = value;
  return {};
}

// An integer member carried as a JSON string ("+17", "-17"); a JSON number is an invalid type.
// Use: json::field("ts_event", &DbHeader::ts_event).with_codec<IntegerTextCodec<int64_t>>().
template <class Int>
struct IntegerTextCodec {
  static bool read(kx_common::json::Reader& reader, Int& out) {
    std::string_view text;
    if (!reader.read_string(text)) return false;
    std::string_view message = parse_integer_text(text, out);
    if (!message.empty()) return reader.fail(std::string(message));
    return true;
  }
  static void write(kx_common::json::Writer& writer, Int value) {
    writer.string(std::to_string(value));
  }
};

}  // namespace kx_connectors
