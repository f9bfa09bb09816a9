/*
 * Pins the JSON text of the bar schema and of symbol id lists character by character, so a change
 * in key order, spacing or type spelling shows up here. The schema is turned into a JSON value,
 * printed compactly and parsed back for comparison; symbol lists go straight to text and back.
 */
#include "kx_data/schema_json.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "kx_data/json_columns.h"
#include "kx_data/schema.h"

namespace kx_data {
namespace {

TEST(SchemaJson, CanonicalSchemaSerialisesCompactlyTo957Characters) {
  const std::string text = canonical_schema_json_text();
  EXPECT_EQ(text.size(), 957u);
  const std::string head =
      "{\"fields\":[{\"data_type\":\"Timestamp(Nanosecond, Some(\\\"UTC\\\"))\","
      "\"name\":\"timestamp\",\"nullable\":false},";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("{\"data_type\":\"UInt32\",\"name\":\"symbol_id\",\"nullable\":false}"),
            std::string::npos);
  EXPECT_NE(text.find("{\"data_type\":\"Float64\",\"name\":\"bid\",\"nullable\":true}"),
            std::string::npos);
  const std::string tail =
      "{\"data_type\":\"UInt8\",\"name\":\"gap_fill_method\",\"nullable\":false}]}";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // The stored text reads back as the same value.
  auto parsed = parse_json_text(text);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*parsed, schema_to_json(canonical_bar_schema()->fields()));
}

TEST(SchemaJson, DescribesAnyFieldListInOrder) {
  // The quote in the first name is escaped once by JSON. The list type is described by a text that
  // itself holds quotes around item, so those come out escaped as well.
  const auto value = schema_to_json(
      {arrow::field("b\"q", arrow::utf8()), arrow::field("a", arrow::list(arrow::int64()), false)});
  EXPECT_EQ(compact_json_text(value),
            "{\"fields\":[{\"data_type\":\"Utf8\",\"name\":\"b\\\"q\",\"nullable\":true},"
            "{\"data_type\":\"List(Field { name: \\\"item\\\", data_type: Int64, nullable: true, "
            "dict_id: 0, dict_is_ordered: false, metadata: {} })\",\"name\":\"a\","
            "\"nullable\":false}]}");
  EXPECT_EQ(compact_json_text(schema_to_json({})), "{\"fields\":[]}");
}

TEST(JsonColumns, SymbolListsRoundTripAndRefuseWhatIsNotAU32List) {
  EXPECT_EQ(symbols_json_text({1, 2}), "[1,2]");
  EXPECT_EQ(symbols_json_text({}), "[]");
  auto ids = parse_symbols_json(" [0, 4294967295 ] ");
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(*ids, (std::vector<SymbolId>{0, 4'294'967'295u}));
  // 4294967296 is one above the largest uint32. 1.0 is refused although its value is whole, and
  // text after the closing bracket is refused although the space around the list above was
  // accepted.
  for (const char* text : {"[-1]", "[4294967296]", "[1.0]", "[\"1\"]", "{}", "[1,", "[1] x", ""}) {
    auto parsed = parse_symbols_json(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().kind(), kx_common::DataError::Kind::Json) << text;
  }
}

}  // namespace
}  // namespace kx_data
