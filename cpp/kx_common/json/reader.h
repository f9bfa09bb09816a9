#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kx_common/json/error.h"
#include "kx_common/json/names.h"
#include "kx_common/json/number.h"

namespace kx_common::json {

// Arrays and objects being read may nest this deep; opening one more is refused. Skipped values
// do not count.
inline constexpr int kMaxDepth = 127;

// State of an array being read; pass it to next_element and end_array.
struct Seq {
  size_t count = 0;  // elements started so far
  bool first = true;
  bool done = false;  // the closing bracket is next
};

// State of an object being read; pass it to next_key and end_object.
struct Obj {
  bool first = true;
  bool done = false;
};

// A pull reader over UTF-8 JSON text. Every operation returns false once an error has been
// recorded; the first error is kept (error()) and nothing is read after it. Typical use:
//
//   Seq seq;
//   if (!reader.begin_array(seq, "a sequence")) return false;
//   while (reader.next_element(seq)) {
//     if (!reader.read_f64(values.emplace_back())) return false;
//   }
//   return reader.end_array(seq);
//
// Positions follow two rules: a syntax error points at the offending byte; an error about a
// value's content (type, range, name, missing or duplicate key, length) points at the last byte
// read (the closing brace of a record whose key is missing, the byte before an array that was
// found where a number was expected).
class Reader {
 public:
  // Where the text comes from, which decides how errors are placed and worded.
  enum class Origin : uint8_t {
    Text,         // a text as given: errors carry their line and column
    ParsedValue,  // the compact text of a parsed Value: errors carry no position; surplus
                  // elements read "invalid length N, expected fewer elements in array"
    Held,         // entries held by an enclosing value: errors carry the enclosing value's
                  // position; surplus elements read "invalid length N, expected K elements in
                  // sequence"
  };

  // What starts next (after whitespace). Other: a byte that cannot start a JSON value.
  enum class Next : uint8_t { End, Null, True, False, Number, String, Array, Object, Other };

  explicit Reader(std::string_view text) : Reader(text, Origin::Text) {}
  Reader(std::string_view text, Origin origin, size_t line = 0, size_t column = 0);

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Next peek() {
    skip_whitespace();
    if (cur_ == end_) return Next::End;
    return kNextOf[static_cast<unsigned char>(*cur_)];
  }

  // ---- Scalars. `expecting` names the wanted type in "invalid type" messages.
  [[nodiscard]] bool read_null(std::string_view expecting = "unit");
  [[nodiscard]] bool read_bool(bool& out, std::string_view expecting = "a boolean");
  [[nodiscard]] bool read_number(Number& out, std::string_view expecting);
  [[nodiscard]] bool read_f64(double& out, std::string_view expecting = "f64");
  // Integers of any width: floats are an invalid type, out-of-range integers an invalid value.
  template <class Int>
  [[nodiscard]] bool read_integer(Int& out, std::string_view expecting);
  // The view points into the text or into the reader's scratch buffer: valid until the next
  // read.
  [[nodiscard]] bool read_string(std::string_view& out, std::string_view expecting = "a string");
  [[nodiscard]] bool read_string(std::string& out, std::string_view expecting = "a string");
  // Consumes a null when one comes next (optional values).
  [[nodiscard]] bool skip_null(bool& was_null);

  // ---- Arrays. end_array after next_element said no more consumes the bracket; called after
  // a fixed number of elements (records, tuples) it refuses surplus elements.
  [[nodiscard]] bool begin_array(Seq& seq, std::string_view expecting);
  [[nodiscard]] bool next_element(Seq& seq);
  [[nodiscard]] bool end_array(Seq& seq);

  // ---- Objects. next_key leaves the reader before the colon (duplicate keys are refused at the
  // key); call colon() before reading or skipping the value.
  [[nodiscard]] bool begin_object(Obj& obj, std::string_view expecting);
  [[nodiscard]] bool next_key(Obj& obj, std::string_view& key);
  [[nodiscard]] bool colon();
  [[nodiscard]] bool end_object(Obj& obj);
  // A key holding an integer ("42"), for maps keyed by numbers; the colon is left to the caller.
  template <class Int>
  [[nodiscard]] bool next_integer_key(Obj& obj, Int& out, std::string_view expecting);

  // ---- Whole values.
  // Skips one well-formed value of any depth without recursion (values of unknown keys).
  [[nodiscard]] bool skip_value();
  // Checks one value, counting its nesting like a value that is read, and gives its raw text.
  [[nodiscard]] bool capture_value(std::string_view& raw);
  // The raw text (quotes and escapes included) of the last string read.
  std::string_view last_string_token() const { return {token_start_, token_end_}; }

  // ---- Externally tagged enums. Reads a bare string naming a variant (keyed = false) or opens a
  // one-key object and reads its key and colon (keyed = true; finish with end_variant after the
  // payload). Unknown names are refused with names.unknown_variant.
  [[nodiscard]] bool begin_variant(const NameTable& names, size_t& index, bool& keyed);
  [[nodiscard]] bool end_variant();

  // ---- Errors. Each records the error (if none is recorded yet) and returns false.
  bool fail(std::string message);  // at the last byte read
  // Describes what comes next ("integer `5`", "map", ...), reading it if it is a scalar.
  bool fail_invalid_type(std::string_view expecting);
  bool fail_invalid_type(std::string_view unexpected, std::string_view expecting);
  bool fail_invalid_value(const Number& found, std::string_view expecting);
  // "invalid length N, expected T".
  bool fail_invalid_length(size_t length, std::string_view expecting);
  bool fail_missing_field(std::string_view name);
  bool fail_duplicate_field(std::string_view name);
  // "data did not match any variant of untagged enum X" (after the value was read whole).
  bool fail_untagged(std::string_view type_name);
  // Takes over the error of a reader of held content.
  bool adopt_error(const Reader& other);

  // Reads content held from this reader (entries kept until their object closed) with
  // read_content(Reader&): its errors stand at the last byte read here, or have no position.
  template <class Fn>
  bool read_held(std::string_view text, Fn&& read_content) {
    size_t line = 0;
    size_t column = 0;
    position_here(line, column);
    Reader held(text, origin_ == Origin::ParsedValue ? Origin::ParsedValue : Origin::Held, line,
                column);
    if (read_content(held)) return true;
    return adopt_error(held);
  }

  // ---- The end of an entry text: only whitespace may follow the value.
  [[nodiscard]] bool finish();

  bool failed() const { return failed_; }
  const Error& error() const { return error_; }
  Origin origin() const { return origin_; }
  int depth() const { return depth_; }
  // Position of the last byte read (for errors of held content read later).
  void position_here(size_t& line, size_t& column) const;

  // Converts a number to an integer type with the range rules of the readers.
  template <class Int>
  bool number_to_integer(const Number& number, Int& out, std::string_view expecting);

 private:
  static const std::array<Next, 256> kNextOf;

  void skip_whitespace() {
    while (cur_ != end_ && (*cur_ == ' ' || *cur_ == '\n' || *cur_ == '\r' || *cur_ == '\t')) {
      ++cur_;
    }
  }

  bool error_at(std::string message, const char* position);
  bool error_here(std::string message) { return error_at(std::move(message), cur_); }
  // At the next byte (the offending one), or the last byte at the end of the text.
  bool error_peek(std::string message) {
    return error_at(std::move(message), cur_ == end_ ? cur_ : cur_ + 1);
  }
  bool unexpected(std::string_view expecting);  // End / Other / invalid type
  void position_of(const char* position, size_t& line, size_t& column) const;

  enum class Entry : uint8_t { Follows, Closed, Failed };
  // Before an array element or object entry: the separator, or the closing byte.
  Entry next_entry(bool& first, char close, const char* eof_message, const char* separator_message);
  // Leaves the reader at the opening quote of the next key.
  bool next_key_start(Obj& obj);

  bool parse_ident(const char* rest, size_t length);
  bool parse_number(Number& out);
  // Digits from here, held in significand while it can take them; gives how many it took.
  int accumulate_digits(uint64_t& significand, bool& exact, int& held_digits);
  bool parse_string(std::string_view& out);  // at the opening quote
  void skip_plain_text(bool& non_ascii);
  bool parse_escape();
  bool parse_hex4(uint32_t& out);
  bool skip_string();  // at the opening quote
  bool scan_number();
  bool scan_value(bool counted);
  bool enter();  // depth check before an array or object opens
  bool surplus_elements(Seq& seq);

  const char* begin_;
  const char* cur_;
  const char* end_;
  int depth_ = 0;
  Origin origin_;
  bool failed_ = false;
  size_t held_line_ = 0;
  size_t held_column_ = 0;
  const char* token_start_ = nullptr;
  const char* token_end_ = nullptr;
  Error error_;
  std::string scratch_;
  std::vector<uint64_t> nesting_bits_;  // skip stack: 1 for an object, 0 for an array
};

template <class Int>
bool Reader::number_to_integer(const Number& number, Int& out, std::string_view expecting) {
  static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>);
  using Limits = std::numeric_limits<Int>;
  switch (number.kind) {
    case Number::Kind::Float: {
      std::string found;
      append_number_description(found, number);
      return fail_invalid_type(found, expecting);
    }
    case Number::Kind::Unsigned:
      if (number.u > static_cast<uint64_t>(Limits::max())) {
        return fail_invalid_value(number, expecting);
      }
      out = static_cast<Int>(number.u);
      return true;
    case Number::Kind::Signed:
      if constexpr (std::is_unsigned_v<Int>) {
        return fail_invalid_value(number, expecting);
      } else {
        if (number.i < static_cast<int64_t>(Limits::min())) {
          return fail_invalid_value(number, expecting);
        }
        out = static_cast<Int>(number.i);
        return true;
      }
  }
  return false;
}

template <class Int>
bool Reader::read_integer(Int& out, std::string_view expecting) {
  Number number;
  if (!read_number(number, expecting)) return false;
  return number_to_integer(number, out, expecting);
}

template <class Int>
bool Reader::next_integer_key(Obj& obj, Int& out, std::string_view expecting) {
  // Like next_key, except that the key's text is read as a number.
  if (!next_key_start(obj)) return false;
  ++cur_;
  if (cur_ == end_ || !((*cur_ >= '0' && *cur_ <= '9') || *cur_ == '-')) {
    return error_here("invalid value: expected key to be a number in quotes");
  }
  Number number;
  if (!parse_number(number) || !number_to_integer(number, out, expecting)) return false;
  if (cur_ == end_ || *cur_ != '"') return error_peek("expected `\"`");
  ++cur_;
  return true;
}

}  // namespace kx_common::json
