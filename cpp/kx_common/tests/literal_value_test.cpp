/*
 * Pins down how LiteralValue is read from JSON, written to it, compared, converted to a number and
 * rendered for people. Small helpers turn each operation into a string, so most tests are tables
 * of input and exact expected text. read_text folds success and failure into one string, which
 * lets accepted and refused inputs use the same kind of table. The JSON text and the rendering are
 * separate formats with different rules for floats.
 */
#include "kx_common/literal_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kx_common/json/reader.h"
#include "kx_common/json/writer.h"

namespace kx_common {
namespace {

// "ok: <rendering>" or the reading error with its position.
std::string read_text(std::string_view text) {
  json::Reader reader(text);
  // Starts from a recognisable value, so a read that reported success without assigning would show
  // up as Utf8("unset").
  LiteralValue value = LiteralValue::utf8("unset");
  // finish() runs only after a successful read and must succeed too, so text left over after the
  // value counts as a failure. Whichever step fails first supplies the error returned below.
  if (json_read(reader, value) && reader.finish()) return "ok: " + render_literal(value);
  return reader.error().text();
}

std::string compact(const LiteralValue& value) {
  std::string out;
  json::Writer writer(out);
  json_write(writer, value);
  return out;
}

std::string pretty(const LiteralValue& value) {
  std::string out;
  json::Writer writer(out, json::Writer::Layout::Pretty);
  json_write(writer, value);
  return out;
}

struct Case {
  std::string text;
  std::string expected;
};

// A variant without payload is accepted as a bare string or as an object holding null. The Int64
// cases are the two ends of its range, the integer 2 is accepted for Float64 and renders as 2.0,
// and negative zero keeps its sign.
TEST(LiteralValueJson, ReadsEveryVariantInBothUnitForms) {
  const std::vector<Case> cases = {
      {R"("Null")", "ok: Null"},
      {R"({"Null": null})", "ok: Null"},
      {R"("NaN")", "ok: NaN"},
      {R"( {"NaN":null} )", "ok: NaN"},
      {R"({"Bool": true})", "ok: Bool(true)"},
      {R"({"Bool": false})", "ok: Bool(false)"},
      {R"({"Int64": -3})", "ok: Int64(-3)"},
      {R"({"Int64": 9223372036854775807})", "ok: Int64(9223372036854775807)"},
      {R"({"Int64": -9223372036854775808})", "ok: Int64(-9223372036854775808)"},
      {R"({"Float64": 2})", "ok: Float64(2.0)"},
      {R"({"Float64": -0.0})", "ok: Float64(-0.0)"},
      {R"({"Float64": 1e-5})", "ok: Float64(1e-5)"},
      {R"({"Utf8": "a\"b"})", R"(ok: Utf8("a\"b"))"},
      {R"({"Utf8": ""})", R"(ok: Utf8(""))"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_text(c.text), c.expected) << c.text;
}

// The messages are compared in full, so wording and position are both fixed. Columns count from 1:
// in {"Int64": 2.5} the number fills columns 11 to 13 and the error reports 13. Empty input
// reports column 0. The integer 9223372036854775808 is one above the int64_t maximum, so it is an
// invalid value rather than an invalid type.
TEST(LiteralValueJson, RefusesWrongFormsWithTheirMessages) {
  const std::vector<Case> cases = {
      {R"("Bool")", "invalid type: unit variant, expected newtype variant at line 1 column 6"},
      {R"("Int64")", "invalid type: unit variant, expected newtype variant at line 1 column 7"},
      {R"("Utf8")", "invalid type: unit variant, expected newtype variant at line 1 column 6"},
      {"5", "expected value at line 1 column 1"},
      {"[1]", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "expected value at line 1 column 2"},
      {R"({"Int64": 2.5})", "invalid type: floating point `2.5`, expected i64 at line 1 column 13"},
      {R"({"Int64": 1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 13"},
      {R"({"Int64": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 29"},
      {R"({"Float64": null})", "invalid type: null, expected f64 at line 1 column 16"},
      {R"({"Float64": "1"})", R"(invalid type: string "1", expected f64 at line 1 column 15)"},
      {R"({"Bool": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 10"},
      {R"({"Utf8": 1})", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"({"Null": 1})", "invalid type: integer `1`, expected unit at line 1 column 10"},
      {R"({"NaN": "NaN"})", R"(invalid type: string "NaN", expected unit at line 1 column 13)"},
      {R"({"Bool": true, "x": 1})", "expected value at line 1 column 13"},
      {R"({"Bool": true)", "EOF while parsing an object at line 1 column 13"},
      {R"({5: 1})", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {R"("null")",
       "unknown variant `null`, expected one of `Null`, `NaN`, `Bool`, `Int64`, `Float64`, "
       "`Utf8` at line 1 column 6"},
      {R"({"Float": 1})",
       "unknown variant `Float`, expected one of `Null`, `NaN`, `Bool`, `Int64`, `Float64`, "
       "`Utf8` at line 1 column 8"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_text(c.text), c.expected) << c.text;
}

// Variants without payload are written in the short string form. NaN has two outcomes: the NaN
// variant keeps its name, while a Float64 holding NaN becomes null inside its tag, as infinity
// does.
TEST(LiteralValueJson, WritesCompactAndPrettyForms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::pair<LiteralValue, std::string>> cases = {
      {LiteralValue::null(), R"("Null")"},
      {LiteralValue::nan(), R"("NaN")"},
      {LiteralValue::boolean(true), R"({"Bool":true})"},
      {LiteralValue::int64(-7), R"({"Int64":-7})"},
      {LiteralValue::float64(2.0), R"({"Float64":2.0})"},
      {LiteralValue::float64(1e16), R"({"Float64":1e+16})"},
      {LiteralValue::float64(nan), R"({"Float64":null})"},
      {LiteralValue::float64(std::numeric_limits<double>::infinity()), R"({"Float64":null})"},
      {LiteralValue::utf8("a\"b\t"), R"({"Utf8":"a\"b\t"})"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(compact(value), expected) << expected;
  // Pretty layout spreads the tagged object over lines, but a bare string has nothing to indent
  // and matches the compact form.
  EXPECT_EQ(pretty(LiteralValue::int64(5)), "{\n  \"Int64\": 5\n}");
  EXPECT_EQ(pretty(LiteralValue::nan()), "\"NaN\"");
}

TEST(LiteralValueJson, WrittenValuesReadBackExceptNonFiniteFloats) {
  // The smallest int64_t, the smallest positive double and negative zero are included as the
  // values most easily lost in text. Negative zero is a real check here because LiteralValue
  // equality tells the two zeros apart.
  const std::vector<LiteralValue> values = {
      LiteralValue::null(),          LiteralValue::nan(),
      LiteralValue::boolean(false),  LiteralValue::int64(std::numeric_limits<int64_t>::min()),
      LiteralValue::float64(0.1),    LiteralValue::float64(-0.0),
      LiteralValue::float64(5e-324), LiteralValue::utf8("line\nfeed \xc3\xa9"),
  };
  for (const LiteralValue& value : values) {
    const std::string text = compact(value);
    json::Reader reader(text);
    // Begins as Null, the default, so every case but the first would fail if nothing were
    // assigned.
    LiteralValue back;
    ASSERT_TRUE(json_read(reader, back) && reader.finish()) << text;
    EXPECT_EQ(back, value) << text;
  }
  // A Float64 NaN is written as {"Float64":null}, and null is refused for f64, so this loss is
  // reported instead of silently becoming another value. Without a space after the colon, null
  // ends at column 15.
  EXPECT_EQ(read_text(compact(LiteralValue::float64(std::nan("")))),
            "invalid type: null, expected f64 at line 1 column 15");
}

// Equality differs from that of double: the two zeros are unequal and two Float64 NaNs are equal.
// The kind counts as well, so Int64 2 is not Float64 2.0, and the NaN variant is not a Float64
// holding NaN.
TEST(LiteralValue, EqualityKindsAndNumbers) {
  EXPECT_NE(LiteralValue::int64(2), LiteralValue::float64(2.0));
  EXPECT_NE(LiteralValue::float64(0.0), LiteralValue::float64(-0.0));
  EXPECT_EQ(LiteralValue::float64(std::nan("")), LiteralValue::float64(std::nan("")));
  EXPECT_NE(LiteralValue::nan(), LiteralValue::float64(std::nan("")));
  EXPECT_NE(LiteralValue::utf8("a"), LiteralValue::utf8("b"));
  EXPECT_EQ(LiteralValue(), LiteralValue::null());

  EXPECT_EQ(LiteralValue::int64(-3).as_number(), -3.0);
  // 2^53 + 1 is 9007199254740993, which a double cannot hold. It lies midway between two doubles
  // and rounds to the even one, 9007199254740992, so the conversion of large integers is lossy.
  EXPECT_EQ(LiteralValue::int64((int64_t{1} << 53) + 1).as_number(), 9007199254740992.0);
  EXPECT_EQ(LiteralValue::float64(2.5).as_number(), 2.5);
  // The NaN variant does have a number, namely NaN, whereas Null has none. Booleans are not turned
  // into 0 or 1, and the text "1" is not parsed.
  EXPECT_TRUE(std::isnan(*LiteralValue::nan().as_number()));
  EXPECT_FALSE(LiteralValue::null().as_number().has_value());
  EXPECT_FALSE(LiteralValue::boolean(true).as_number().has_value());
  EXPECT_FALSE(LiteralValue::utf8("1").as_number().has_value());
}

// Floats switch to an exponent at other points than in JSON: 0.0001 is plain but 1e-5 is not, and
// 1e16 has no plus sign. Non-finite values are spelled out instead of becoming null.
TEST(LiteralValue, RenderingsFollowTheDebugGrammar) {
  const std::vector<std::pair<LiteralValue, std::string>> cases = {
      {LiteralValue::null(), "Null"},
      {LiteralValue::nan(), "NaN"},
      {LiteralValue::boolean(true), "Bool(true)"},
      {LiteralValue::int64(-3), "Int64(-3)"},
      {LiteralValue::float64(2.0), "Float64(2.0)"},
      {LiteralValue::float64(1e-5), "Float64(1e-5)"},
      {LiteralValue::float64(0.0001), "Float64(0.0001)"},
      {LiteralValue::float64(1e16), "Float64(1e16)"},
      {LiteralValue::float64(9999999999999998.0), "Float64(9999999999999998.0)"},
      {LiteralValue::float64(std::nan("")), "Float64(NaN)"},
      {LiteralValue::float64(-std::numeric_limits<double>::infinity()), "Float64(-inf)"},
      {LiteralValue::utf8("abc"), "Utf8(\"abc\")"},
      {LiteralValue::utf8("a\"b\\"), "Utf8(\"a\\\"b\\\\\")"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(render_literal(value), expected);
}

}  // namespace
}  // namespace kx_common
