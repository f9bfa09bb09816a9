/*
 * Pins what decode_json reports for small record types: the exact message with its line and
 * column, and the decoded value where that matters. Record types list their members in json_record
 * overloads, and error_of reduces a decode to one string, so the tables pair an input with an
 * expected text. Columns count the characters read so far on the line, so editing an input usually
 * means recounting them.
 */
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "kx_connectors/venue_json.h"

namespace kx_connectors {
namespace {

namespace json = kx_common::json;

// Absence and null differ by field: `note` may be missing or null, while `tags` may be missing but
// not null.
struct Market {
  std::string status;
  uint32_t trades = 0;
  std::optional<std::string> note;
  std::vector<std::string> tags;
};
// Field order matters, because the array form is matched by position. The name passed first is
// what messages print, as in `expected struct DydxMarket`.
auto json_record(json::Tag<Market>) {
  return json::record<Market>("DydxMarket", json::field("status", &Market::status),
                              json::field("trades", &Market::trades),
                              json::field("note", &Market::note),
                              json::with_default("tags", &Market::tags, std::vector<std::string>{}));
}
struct Markets {
  std::unordered_map<std::string, Market> markets;
};
auto json_record(json::Tag<Markets>) {
  return json::record<Markets>("DydxMarketsResponse", json::field("markets", &Markets::markets));
}
struct Header {
  int64_t ts_event = 0;
};
// The codec expects a JSON string holding the integer, so "17" in quotes decodes and a bare 17 is
// refused.
auto json_record(json::Tag<Header>) {
  return json::record<Header>(
      "DbHeader",
      json::field("ts_event", &Header::ts_event).with_codec<IntegerTextCodec<int64_t>>());
}

// Returns the fixed word `decoded` on success, which lets one table mix good and bad inputs. The
// decoded object is dropped, so a test that needs its value has to decode again.
template <class T>
std::string error_of(std::string_view text) {
  T out{};
  DecodeError error;
  if (decode_json(text, out, error)) return "decoded";
  return error.text();
}

TEST(VenueJsonTest, RecordRulesAndMessagesWithPositions) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t\r\n", "EOF while parsing a value at line 3 column 0"},
      {"{\"status\":\"up\",\"trades\":1}\n \n", "decoded"},
      {"{\"status\":\"up\",\"trades\":1} x", "trailing characters at line 1 column 28"},
      // Unknown members are skipped whatever they hold, however deep; they must be well formed.
      {"{\"x\":" + std::string(300, '[') + std::string(300, ']') +
           ",\"status\":\"up\",\"trades\":1}",
       "decoded"},
      {"{\"x\":[1,}],\"status\":\"up\",\"trades\":1}", "expected value at line 1 column 9"},
      {"{\"status\":\"up\",\"status\":\"up\",\"trades\":1}",
       "duplicate field `status` at line 1 column 23"},
      {"{\"status\":\"up\",\"trades\":1,\"note\":null}", "decoded"},
      {"{\"status\":null,\"trades\":1}",
       "invalid type: null, expected a string at line 1 column 14"},
      {"{\"trades\":1}", "missing field `status` at line 1 column 12"},
      {"{\"status\":\"up\",\"trades\":1,\"tags\":null}",
       "invalid type: null, expected a sequence at line 1 column 37"},
      {"{\"status\":\"up\",\"trades\":4294967296}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 34"},
      {"{\"status\":\"up\",\"trades\":-1}",
       "invalid value: integer `-1`, expected u32 at line 1 column 26"},
      {"{\"status\":\"up\",\"trades\":1.0}",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 27"},
      {"{\"status\":\"up\",\"trades\":\"5\"}",
       "invalid type: string \"5\", expected u32 at line 1 column 27"},
      // The array form: fields in declaration order, defaulted ones may be left off.
      {"[\"up\",1,null]", "decoded"},
      {"[\"up\"]", "invalid length 1, expected struct DydxMarket with 4 elements at line 1 "
                   "column 6"},
      {"[\"up\",1,null,[],5]", "trailing characters at line 1 column 17"},
      {"\"up\"", "invalid type: string \"up\", expected struct DydxMarket at line 1 column 4"},
      {"{\"status\":\"up\",\"trades\":1,}", "trailing comma at line 1 column 27"},
      {"{\"status\" \"up\"}", "expected `:` at line 1 column 11"},
      {"{\"status\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
      {"{\"status\":\"\\q\"}", "invalid escape at line 1 column 13"},
      {"{\"status\":\"up\",\"trades\":01}", "invalid number at line 1 column 26"},
      {"{\"status\":tru}", "expected ident at line 1 column 14"},
      {"{\"status\":\"up", "EOF while parsing a string at line 1 column 13"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of<Market>(c.text), c.expected) << c.text;
}

TEST(VenueJsonTest, MapsTakeEmptyObjectsAndKeepTheLastRepeatedKey) {
  Markets out;
  DecodeError error;
  ASSERT_TRUE(decode_json("{\"markets\":{}}", out, error));
  EXPECT_TRUE(out.markets.empty());
  // A repeated map key replaces the earlier entry, unlike a repeated record field, which is an
  // error.
  ASSERT_TRUE(decode_json(R"({"markets":{"A-USD":{"status":"old","trades":1},)"
                          R"("A-USD":{"status":"new","trades":2}}})",
                          out, error));
  ASSERT_EQ(out.markets.size(), 1u);
  EXPECT_EQ(out.markets.at("A-USD").status, "new");
  EXPECT_EQ(error_of<Markets>("{\"markets\":null}"),
            "invalid type: null, expected a map at line 1 column 15");
}

TEST(VenueJsonTest, NestingBeyondTheLimitIsRefused) {
  using Rows = std::vector<json::Value>;
  // One bracket plus 126 makes 127 levels, which still decodes; the next case opens 128 and fails
  // on the last of them. The limit does not apply to skipped unknown members, which pass at 300
  // levels in the record test.
  EXPECT_EQ(error_of<Rows>("[" + std::string(126, '[') + std::string(127, ']')), "decoded");
  EXPECT_EQ(error_of<Rows>(std::string(128, '[') + std::string(128, ']')),
            "recursion limit exceeded at line 1 column 128");
}

TEST(VenueJsonTest, IntegersCarriedAsTextUseTheIntegerParserMessages) {
  struct Case {
    std::string text;
    std::string expected;
    int64_t value = 0;
  };
  // The lower bound of int64_t decodes, and a step beyond either bound fails. The reported
  // position is the closing quote: a lone `-` sits at column 14, its quote at 15.
  const std::vector<Case> cases = {
      {R"({"ts_event":"17"})", "decoded", 17},
      {R"({"ts_event":"+17"})", "decoded", 17},
      {R"({"ts_event":"-9223372036854775808"})", "decoded", INT64_MIN},
      {R"({"ts_event":""})", "cannot parse integer from empty string at line 1 column 14"},
      {R"({"ts_event":"-"})", "invalid digit found in string at line 1 column 15"},
      {R"({"ts_event":" 1"})", "invalid digit found in string at line 1 column 16"},
      {R"({"ts_event":"9223372036854775808"})",
       "number too large to fit in target type at line 1 column 33"},
      {R"({"ts_event":"-9223372036854775809"})",
       "number too small to fit in target type at line 1 column 34"},
      {R"({"ts_event":17})", "invalid type: integer `17`, expected a string at line 1 column 14"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of<Header>(c.text), c.expected) << c.text;
    // A fresh Header per row keeps an earlier value from passing for this one.
    Header out;
    DecodeError error;
    if (c.expected == "decoded" && decode_json(c.text, out, error)) {
      EXPECT_EQ(out.ts_event, c.value);
    }
  }
  // Called directly, the parser returns its message without a position. A minus sign is an invalid
  // digit for an unsigned target, not a number too small.
  uint32_t unsigned_value = 0;
  EXPECT_EQ(parse_integer_text("-1", unsigned_value), "invalid digit found in string");
  EXPECT_EQ(parse_integer_text("4294967296", unsigned_value),
            "number too large to fit in target type");
}

}  // namespace
}  // namespace kx_connectors
