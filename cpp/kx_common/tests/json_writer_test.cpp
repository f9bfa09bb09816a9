/*
 * Checks JSON output from the smallest piece up: the text of a double, the quoting of a string,
 * then whole value trees in compact and pretty layout. The layout tests share one tree from
 * sample(), so their expected texts differ only in whitespace. A Writer appends to a string owned
 * by the test, which is complete once write_value returns. The last test parses the output again
 * and compares values instead of text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kx_common/json/number.h"
#include "kx_common/json/value.h"
#include "kx_common/json/writer.h"

namespace kx_common::json {
namespace {

// The cases sit on both sides of each switch: 1e15 is plain and 1e16 is not, 0.00001 is plain and
// 0.000001 is not. Whole numbers keep ".0" so they still read as floats, and non-finite values
// become null because JSON has no text for them.
TEST(JsonWriterFloats, ShortestTextPlainBetweenExponentsMinus5And15) {
  const std::vector<std::pair<double, std::string>> cases = {
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {2.0, "2.0"},
      {5.0, "5.0"},
      {0.025, "0.025"},
      {365.25, "365.25"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {1.5e-7, "1.5e-7"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {9999999999999998.0, "9999999999999998.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(format_f64(value), expected) << expected;
}

TEST(JsonWriterText, EscapesQuotesBackslashesAndControlsOnly) {
  std::string out;
  append_quoted(out, "a\"b\t");
  EXPECT_EQ(out, "\"a\\\"b\\t\"");
  // append_quoted adds to the end of the string, so the first result must be cleared away.
  out.clear();
  // The length of 10 counts bytes: five controls, DEL, the slash, two bytes of one UTF-8 character
  // and the backslash. DEL, the slash and the UTF-8 bytes pass through unchanged.
  append_quoted(out, std::string("\b\f\n\r\x1b\x7f/\xc3\xa9\\", 10));
  EXPECT_EQ(out, "\"\\b\\f\\n\\r\\u001b\x7f/\xc3\xa9\\\\\"");
}

// Member order matters, since the expected texts list the keys as inserted. The tree includes
// empty containers, which stay on one line even in pretty layout, and a NaN inside a list.
Value sample() {
  return Value(Value::Object{
      {"start", Value(0)},
      {"list", Value(Value::Array{Value(1.0), Value(std::nan("")), Value(2.5)})},
      {"empty_object", Value(Value::Object{})},
      {"empty_list", Value(Value::Array{})},
      {"nested", Value(Value::Object{{"k", Value(Value::Array{Value(true), Value()})}})},
  });
}

TEST(JsonWriterLayout, CompactHasNoWhitespace) {
  std::string out;
  Writer writer(out);
  write_value(writer, sample());
  EXPECT_EQ(out,
            "{\"start\":0,\"list\":[1.0,null,2.5],\"empty_object\":{},\"empty_list\":[],"
            "\"nested\":{\"k\":[true,null]}}");
}

TEST(JsonWriterLayout, PrettyIndentsTwoSpacesPerLevel) {
  std::string out;
  Writer writer(out, Writer::Layout::Pretty);
  write_value(writer, sample());
  EXPECT_EQ(out,
            "{\n"
            "  \"start\": 0,\n"
            "  \"list\": [\n"
            "    1.0,\n"
            "    null,\n"
            "    2.5\n"
            "  ],\n"
            "  \"empty_object\": {},\n"
            "  \"empty_list\": [],\n"
            "  \"nested\": {\n"
            "    \"k\": [\n"
            "      true,\n"
            "      null\n"
            "    ]\n"
            "  }\n"
            "}");
}

// Level 1 suits a value placed inside outer text: the opening brace gets no indent, members get
// four spaces and the closing brace two.
TEST(JsonWriterLayout, PrettyCanStartAtANestingLevel) {
  std::string out;
  Writer writer(out, Writer::Layout::Pretty, 1);
  write_value(writer, Value(Value::Object{{"start", Value(0)}, {"end", Value(1)}}));
  EXPECT_EQ(out, "{\n    \"start\": 0,\n    \"end\": 1\n  }");
}

TEST(JsonWriterLayout, WrittenValuesReadBack) {
  for (auto layout : {Writer::Layout::Compact, Writer::Layout::Pretty}) {
    // Holds an integer beyond the int64_t range and a string that needs escaping. NaN is left out
    // because it would come back as null and fail the comparison.
    Value value(Value::Object{{"a", Value(Value::Array{Value(int64_t{-5}), Value("x\ny"),
                                                       Value(uint64_t{18446744073709551615u}),
                                                       Value(1e300), Value(false)})}});
    std::string out;
    Writer writer(out, layout);
    write_value(writer, value);
    auto back = parse_json_value(out);
    ASSERT_TRUE(back.ok()) << back.error().display();
    EXPECT_EQ(*back, value) << out;
  }
}

}  // namespace
}  // namespace kx_common::json
