/*
 * Holds the JSON reader to exact error texts with line and column, to the value tree it builds,
 * and to the number ranges it accepts. Small helpers run one text through the reader and give back
 * "ok" or the error, so most tests are tables of text and expected message. Three ways of
 * consuming a value are told apart: reading it into a type, capturing its raw text, and skipping
 * it, which checks less and has no nesting limit. Float tests compare bits and not values, so that
 * the sign of zero counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "kx_common/json/number.h"
#include "kx_common/json/reader.h"
#include "kx_common/json/value.h"

namespace kx_common::json {
namespace {

// Parses a whole text as a generic value and gives the error without its "json error: " prefix.
// Acceptance comes back as "ok", which matches no expected message, so a text wrongly accepted
// shows up as a plain mismatch.
std::string value_error(std::string_view text) {
  auto result = parse_json_value(text);
  if (result.ok()) return "ok";
  EXPECT_EQ(result.error().kind(), DataError::Kind::Json);
  return result.error().detail();
}

struct Case {
  std::string text;
  std::string expected;
};

// The column counts the bytes read on the current line, with the offending one included, so
// "[nulL]" fails at column 5. A newline starts the next line at column 0, which is where a raw
// newline inside a string is reported. At the end of the text the column is the number of bytes on
// the last line. Bad UTF-8 is reported only after the closing quote: one bad byte between quotes
// gives column 3.
TEST(JsonReaderSyntax, EveryMessageWithItsPosition) {
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"ab\\", "EOF while parsing a string at line 1 column 4"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"[nulL]", "expected ident at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
      {"[x]", "expected value at line 1 column 2"},
      {"[,1]", "expected value at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"[-]", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {".5", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e309]", "number out of range at line 1 column 9"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {std::string("\"a\x01\""),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,1:2}", "key must be a string at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"1 x", "trailing characters at line 1 column 3"},
      {"{\"a\":1}\n\n x", "trailing characters at line 3 column 2"},
      {"[] []", "trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_error(c.text), c.expected) << "text: " << c.text;
  }
}

TEST(JsonReaderSyntax, AcceptsEveryValueFormWithSurroundingWhitespace) {
  auto value = parse_json_value(
      " \t\r\n{\"a\": [1, -2, 2.5, true, false, null, \"x\\u00e9\\uD83D\\uDE00\\/\"], \"b\": {}} ");
  ASSERT_TRUE(value.ok()) << value.error().display();
  const Value* a = value->find("a");
  ASSERT_NE(a, nullptr);
  const auto& elements = a->as_array();
  ASSERT_EQ(elements.size(), 7u);
  // Whole numbers are held as unsigned or signed integers by their sign, and a number with a
  // fraction as a float.
  EXPECT_EQ(elements[0].as_number(), Number::from_unsigned(1));
  EXPECT_EQ(elements[1].as_number(), Number::from_signed(-2));
  EXPECT_EQ(elements[2].as_number(), Number::from_float(2.5));
  EXPECT_TRUE(elements[3].as_bool());
  EXPECT_FALSE(elements[4].as_bool());
  EXPECT_TRUE(elements[5].is_null());
  EXPECT_EQ(elements[6].as_string(), "x\xc3\xa9\xf0\x9f\x98\x80/");
  EXPECT_TRUE(value->find("b")->as_object().empty());
}

// Lists and objects share the same limit: 127 open levels pass, and the bracket that opens level
// 128 is the one reported.
TEST(JsonReaderSyntax, NestingLimitIs127Levels) {
  auto nested = [](int levels, char open, char close) {
    return std::string(static_cast<size_t>(levels), open) +
           std::string(static_cast<size_t>(levels), close);
  };
  EXPECT_EQ(value_error(nested(127, '[', ']')), "ok");
  EXPECT_EQ(value_error(nested(128, '[', ']')), "recursion limit exceeded at line 1 column 128");
  // Each level adds five bytes, {"k":, so with one more object around it level 128 opens at 127 *
  // 5 + 1 = 636.
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"k\":";
  objects += "1" + std::string(127, '}');
  EXPECT_EQ(value_error(objects), "ok");
  EXPECT_EQ(value_error("{\"k\":" + objects + "}"),
            "recursion limit exceeded at line 1 column 636");
}

// A repeated key replaces the earlier value but keeps its place, so "a" is still the first entry
// and now holds 3.
TEST(JsonReaderSyntax, LastKeyWinsInGenericObjects) {
  auto value = parse_json_value("{\"a\":1,\"b\":2,\"a\":3}");
  ASSERT_TRUE(value.ok());
  ASSERT_EQ(value->as_object().size(), 2u);
  EXPECT_EQ(value->as_object()[0].key, "a");
  EXPECT_EQ(*value->find("a"), Value(3));
  // Past the size where a hash index takes over.
  std::string text = "{";
  // Every entry ends with a comma, which the repeated k3 after the loop relies on. The object
  // stays at 40 entries.
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k3\":\"last\"}";
  auto large = parse_json_value(text);
  ASSERT_TRUE(large.ok());
  EXPECT_EQ(large->as_object().size(), 40u);
  EXPECT_EQ(*large->find("k3"), Value("last"));
}

// Reads one integer of type Int from a whole text and gives the error text or "ok".
template <class Int>
std::string integer_error(std::string_view text, std::string_view expecting, Int* out = nullptr) {
  // The expecting text only goes into the message and is not tied to Int, so callers have to pass
  // the matching name.
  Reader reader(text);
  Int value{};
  // finish() refuses anything left after the number. It runs only when the read succeeded, so the
  // error is that of the first step to fail.
  if (!reader.read_integer(value, expecting) || !reader.finish()) return reader.error().text();
  // The target is written only on success; after an error it keeps its old value.
  if (out) *out = value;
  return "ok";
}

// The same steps as integer_error, for doubles.
std::string f64_error(std::string_view text, double* out = nullptr) {
  Reader reader(text);
  double value = 0;
  if (!reader.read_f64(value) || !reader.finish()) return reader.error().text();
  if (out) *out = value;
  return "ok";
}

// Two kinds of refusal are kept apart. An integer that the reader can hold but the target cannot
// is an invalid value, while anything read as a float is an invalid type, even if it is a whole
// number such as 1e3.
TEST(JsonReaderNumbers, IntegerRangesAndTypes) {
  uint32_t u32 = 0;
  EXPECT_EQ(integer_error<uint32_t>("4294967295", "u32", &u32), "ok");
  EXPECT_EQ(u32, 4294967295u);
  EXPECT_EQ(integer_error<uint32_t>("\"7\"", "u32"),
            "invalid type: string \"7\", expected u32 at line 1 column 3");
  EXPECT_EQ(integer_error<uint32_t>("-1", "u32"),
            "invalid value: integer `-1`, expected u32 at line 1 column 2");
  EXPECT_EQ(integer_error<uint32_t>("4294967296", "u32"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
  EXPECT_EQ(integer_error<uint32_t>("2.0", "u32"),
            "invalid type: floating point `2.0`, expected u32 at line 1 column 3");
  EXPECT_EQ(integer_error<uint32_t>("1e3", "u32"),
            "invalid type: floating point `1000.0`, expected u32 at line 1 column 3");
  // This is 2^64, one past the largest unsigned 64-bit integer, so it is read as a float and the
  // message shows the rounded value.
  EXPECT_EQ(integer_error<uint64_t>("18446744073709551616", "u64"),
            "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 "
            "column 20");

  int64_t i64 = 0;
  EXPECT_EQ(integer_error<int64_t>("-9223372036854775808", "i64", &i64), "ok");
  EXPECT_EQ(i64, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(integer_error<int64_t>("9223372036854775807", "i64", &i64), "ok");
  EXPECT_EQ(i64, std::numeric_limits<int64_t>::max());
  // An integer cannot hold the sign of a negative zero, so -0 is read as a float and refused by
  // integer targets.
  EXPECT_EQ(integer_error<int64_t>("-0", "i64"),
            "invalid type: floating point `-0.0`, expected i64 at line 1 column 2");
  EXPECT_EQ(integer_error<uint32_t>("-0", "u32"),
            "invalid type: floating point `-0.0`, expected u32 at line 1 column 2");
  // 2^63 still fits an unsigned 64-bit integer, so it is reported as an integer out of range and
  // not as a float.
  EXPECT_EQ(integer_error<int64_t>("9223372036854775808", "i64"),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  // One below the smallest int64 fits no integer form, so this side turns into a float and gets
  // the other message.
  EXPECT_EQ(integer_error<int64_t>("-9223372036854775809", "i64"),
            "invalid type: floating point `-9.223372036854776e+18`, expected i64 at line 1 "
            "column 20");
  EXPECT_EQ(integer_error<int32_t>("-2147483649", "i32"),
            "invalid value: integer `-2147483649`, expected i32 at line 1 column 11");
}

// A scalar is read to its end before it is refused, so null fails at column 4. A list or object is
// refused before its bracket is consumed, hence column 0 for "[1]" and column 2 after two spaces.
// Strings are quoted in the message with their escapes written out again.
TEST(JsonReaderNumbers, WrongKindsAreDescribed) {
  const std::vector<Case> cases = {
      {"null", "invalid type: null, expected f64 at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected f64 at line 1 column 4"},
      {" false", "invalid type: boolean `false`, expected f64 at line 1 column 6"},
      {"\"a\\\"b\\\\\"", "invalid type: string \"a\\\"b\\\\\", expected f64 at line 1 column 8"},
      {"\"tab\\there\"", "invalid type: string \"tab\\there\", expected f64 at line 1 column 11"},
      {"[1]", "invalid type: sequence, expected f64 at line 1 column 0"},
      {"  {\"a\":1}", "invalid type: map, expected f64 at line 1 column 2"},
      {"}", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(f64_error(c.text), c.expected) << c.text;
}

TEST(JsonReaderNumbers, FloatsReadAsTheNearestDouble) {
  // The hard cases sit on or next to the middle between two doubles. 9007199254740993 is 2^53 + 1
  // and goes to the even neighbour, 9007199254740992. The long text ending in 3125 is exactly 1 +
  // 2^-53 and rounds down to 1, while the one ending in 3126 rounds up. Values too small for a
  // double become zero with their sign kept and are not an error, unlike values too large.
  const std::vector<std::string> texts = {"0",
                                          "-0.0",
                                          "3",
                                          "0.1",
                                          "2.5e-3",
                                          "1E5",
                                          "1e-400",
                                          "-1e-400",
                                          "4.9e-324",
                                          "2.2250738585072014e-308",
                                          "1.7976931348623157e308",
                                          "9007199254740993",
                                          "123456789012345678901234567890",
                                          "0.30000000000000004",
                                          "1.00000000000000011102230246251565404236316680908203125",
                                          "1.00000000000000011102230246251565404236316680908203126",
                                          "2.4703282292062328e-324",
                                          "1e22",
                                          "1e23",
                                          "12345678901234567890.5e-3"};
  for (const std::string& text : texts) {
    // No text in the list reads as -1, so a target left unwritten fails the comparison.
    double value = -1;
    ASSERT_EQ(f64_error(text, &value), "ok") << text;
    const double expected = std::strtod(text.c_str(), nullptr);
    // Compares the bytes, since == would let 0.0 pass for -0.0.
    EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << text;
  }
  // A whole number is accepted where a double is asked for, though a float is not accepted for an
  // integer.
  double value = 0;
  ASSERT_EQ(f64_error("3", &value), "ok");
  EXPECT_EQ(value, 3.0);
}

TEST(JsonReaderNumbers, WrittenFloatsReadBackBitForBit) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns spread over all exponents, subnormals included, which random values from
    // a range would hardly reach.
    uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // JSON has no form for infinities and NaN. They take up one pattern in 2048, so about ten of
    // the 20,000 rounds are passed over.
    if (!std::isfinite(value)) continue;
    const std::string text = format_f64(value);
    double back = 0;
    ASSERT_EQ(f64_error(text, &back), "ok") << text;
    ASSERT_EQ(std::memcmp(&value, &back, sizeof value), 0) << text;
  }
}

// Skipping has to keep track of open brackets without a call per level, as a million nested calls
// would exhaust the stack. The nesting limit of 127 does not apply to it.
TEST(JsonReaderSkip, SkipsAnyDepthWithoutRecursion) {
  const size_t depth = 1000000;
  std::string deep = std::string(depth, '[') + std::string(depth, ']');
  Reader reader(deep);
  EXPECT_TRUE(reader.skip_value());
  EXPECT_TRUE(reader.finish());

  std::string objects;
  // Each round opens an object and a list, so 300 rounds make 600 levels, with both kinds of
  // bracket to be matched on the way out.
  for (int i = 0; i < 300; ++i) objects += "{\"k\":[";
  objects += "1";
  for (int i = 0; i < 300; ++i) objects += "]}";
  Reader skipping(objects);
  EXPECT_TRUE(skipping.skip_value());

  // A held value counts its nesting like a read one.
  Reader capturing(objects);
  std::string_view raw;
  EXPECT_FALSE(capturing.capture_value(raw));
  // Each round is six bytes and two levels, so level 128 is the list opened by round 64, at column
  // 64 * 6 = 384.
  EXPECT_EQ(capturing.error().text(), "recursion limit exceeded at line 1 column 384");
}

// Skipping still checks the structure, literals, escapes and the form of numbers, with the same
// texts and positions as reading.
TEST(JsonReaderSkip, MalformedSkippedValuesStillFail) {
  const std::vector<Case> cases = {
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":[1 2]}", "expected `,` or `]` at line 1 column 9"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[\"\\q\"]", "invalid escape at line 1 column 4"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[[[", "EOF while parsing a list at line 1 column 3"},
      {"{\"a\":{", "EOF while parsing an object at line 1 column 6"},
      {"[}", "expected value at line 1 column 2"},
      {"[1}", "expected `,` or `]` at line 1 column 3"},
  };
  for (const Case& c : cases) {
    Reader reader(c.text);
    // A text may fail in either step, and finish() is not reached once the skip has failed, so the
    // error read next belongs to the first failure.
    EXPECT_FALSE(reader.skip_value() && reader.finish()) << c.text;
    EXPECT_EQ(reader.error().text(), c.expected) << c.text;
  }
  // Content is not looked at: numbers out of range and lone surrogates pass.
  Reader lenient("[1e999, \"\\uDC00\"]");
  // Read as a value, the lone surrogate would be refused, and so would a number too large for a
  // double. Code that skips a value must not take success as proof that it could be read.
  EXPECT_TRUE(lenient.skip_value());
}

}  // namespace
}  // namespace kx_common::json
