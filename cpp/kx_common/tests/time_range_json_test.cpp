/*
 * Checks how a time range is read from and written to JSON. The reading tests walk tables of texts
 * with the range or the exact error message each must give, positions included. The writing test
 * fixes the compact and pretty layouts, then reads the extreme values back from both.
 */
#include "kx_common/time_range_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kx_common/json/json.h"

namespace kx_common {
namespace {

// Gives the marker "<read>" for a text that was accepted, so a case that should have failed shows
// up as a plain mismatch in the table and no error is asked of a successful result.
std::string read_error(std::string_view text) {
  const auto read = parse_json_time_range(text);
  if (read.ok()) return "<read>";
  EXPECT_EQ(read.error().kind(), DataError::Kind::Json);
  return read.error().detail();
}

TEST(TimeRangeJson, ReadsBothFormsAsWritten) {
  struct Case {
    std::string text;
    TimeRange expected;
  };
  const std::vector<Case> cases = {
      {R"({"start": 1, "end": 2})", {1, 2}},
      {"[1, 2]", {1, 2}},
      {R"({"end": 2, "start": 1})", {1, 2}},
      {R"({"\u0073tart": 1, "end": 2})", {1, 2}},
      {R"({"start": 1, "end": 2, "note": {"deep": [[[]]]}})", {1, 2}},
      // Kept as read: the range is not checked.
      {R"({"start": 9, "end": 3})", {9, 3}},
      {"[-9223372036854775808, 9223372036854775807]",
       {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}},
  };
  for (const Case& c : cases) {
    const auto read = parse_json_time_range(c.text);
    ASSERT_TRUE(read.ok()) << c.text << ": " << read.error().display();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

TEST(TimeRangeJson, RefusesWithPositions) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count from 1 and name the last character read: in the second case the range takes 19
  // characters and a space, so x is column 21. A repeated key is reported at its closing quote, a
  // wrong number at its last digit. 9223372036854775808 is one above the int64_t maximum, hence an
  // invalid value and not an invalid type.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"start":1,"end":2} x)", "trailing characters at line 1 column 21"},
      {R"({"start": 1})", "missing field `end` at line 1 column 12"},
      {R"({"start": 1, "start": 2, "end": 3})", "duplicate field `start` at line 1 column 20"},
      {R"({"start": 1.5, "end": 2})",
       "invalid type: floating point `1.5`, expected i64 at line 1 "
       "column 13"},
      {R"({"start": "1", "end": 2})",
       "invalid type: string \"1\", expected i64 at line 1 column 13"},
      {R"({"start": 9223372036854775808, "end": 0})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 29"},
      {R"({"start": null, "end": 0})", "invalid type: null, expected i64 at line 1 column 14"},
      {"[1]", "invalid length 1, expected struct TimeRange with 2 elements at line 1 column 3"},
      {"[1, 2, 3]", "trailing characters at line 1 column 8"},
      {"[1, 2,]", "trailing comma at line 1 column 7"},
      {"5", "invalid type: integer `5`, expected struct TimeRange at line 1 column 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_error(c.text), c.error) << c.text;
  }
}

TEST(TimeRangeJson, WritesStartThenEnd) {
  std::string compact;
  time_range_serialize(compact, TimeRange{0, 1});
  EXPECT_EQ(compact, R"({"start":0,"end":1})");
  std::string pretty;
  time_range_serialize_pretty(pretty, TimeRange{-5, 7});
  EXPECT_EQ(pretty, "{\n  \"start\": -5,\n  \"end\": 7\n}");
  std::string nested;
  // At level 1 the lines after the first move in by two spaces; the opening brace does not, as it
  // follows whatever the caller has already written.
  time_range_serialize_pretty(nested, TimeRange{-5, 7}, 1);
  EXPECT_EQ(nested, "{\n    \"start\": -5,\n    \"end\": 7\n  }");

  const TimeRange extremes{std::numeric_limits<int64_t>::min(),
                           std::numeric_limits<int64_t>::max()};
  // Both ends of int64_t must come back exactly from either layout.
  for (const std::string& text : {json::to_compact(extremes), json::to_pretty(extremes)}) {
    EXPECT_EQ(*parse_json_time_range(text), extremes) << text;
  }
}

}  // namespace
}  // namespace kx_common
