/*
 * Pins the exact debug texts that arrow_type_debug and arrow_field_debug give for Arrow types and
 * fields. The first test runs a table of types against expected strings; the second checks whole
 * fields, including metadata and the dictionary order flag. List and struct types embed the text
 * of their child fields, so a change to the field form shows up in both tests.
 */
#include "kx_common/arrow_debug.h"

#include <arrow/api.h>
#include <arrow/util/key_value_metadata.h>
#include <gtest/gtest.h>

namespace kx_common {
namespace {

TEST(ArrowDebug, TypeTexts) {
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    const char* text;
  };
  // The rows run from plain types through those with parameters (width, unit, zone, precision and
  // scale) to nested ones. A missing time zone prints None, while a present one prints Some with
  // the text quoted and its inner quotes escaped. arrow::list names its child "item" when given
  // only a type, which is where that name comes from.
  const Case cases[] = {
      {arrow::null(), "Null"},
      {arrow::boolean(), "Boolean"},
      {arrow::int8(), "Int8"},
      {arrow::int64(), "Int64"},
      {arrow::uint8(), "UInt8"},
      {arrow::uint32(), "UInt32"},
      {arrow::float16(), "Float16"},
      {arrow::float32(), "Float32"},
      {arrow::float64(), "Float64"},
      {arrow::utf8(), "Utf8"},
      {arrow::large_utf8(), "LargeUtf8"},
      {arrow::utf8_view(), "Utf8View"},
      {arrow::binary(), "Binary"},
      {arrow::fixed_size_binary(16), "FixedSizeBinary(16)"},
      {arrow::date32(), "Date32"},
      {arrow::date64(), "Date64"},
      {arrow::timestamp(arrow::TimeUnit::NANO, "UTC"), "Timestamp(Nanosecond, Some(\"UTC\"))"},
      {arrow::timestamp(arrow::TimeUnit::NANO, "+00:00"),
       "Timestamp(Nanosecond, Some(\"+00:00\"))"},
      {arrow::timestamp(arrow::TimeUnit::MILLI), "Timestamp(Millisecond, None)"},
      {arrow::timestamp(arrow::TimeUnit::MICRO), "Timestamp(Microsecond, None)"},
      {arrow::timestamp(arrow::TimeUnit::SECOND, "a\"b"), "Timestamp(Second, Some(\"a\\\"b\"))"},
      {arrow::time32(arrow::TimeUnit::MILLI), "Time32(Millisecond)"},
      {arrow::time64(arrow::TimeUnit::NANO), "Time64(Nanosecond)"},
      {arrow::duration(arrow::TimeUnit::SECOND), "Duration(Second)"},
      {arrow::month_interval(), "Interval(YearMonth)"},
      {arrow::day_time_interval(), "Interval(DayTime)"},
      {arrow::month_day_nano_interval(), "Interval(MonthDayNano)"},
      {arrow::decimal128(38, 10), "Decimal128(38, 10)"},
      {arrow::decimal256(76, -2), "Decimal256(76, -2)"},
      {arrow::dictionary(arrow::int32(), arrow::utf8()), "Dictionary(Int32, Utf8)"},
      {arrow::list(arrow::int64()),
       "List(Field { name: \"item\", data_type: Int64, nullable: true, dict_id: 0, "
       "dict_is_ordered: false, metadata: {} })"},
      {arrow::fixed_size_list(arrow::field("x", arrow::float64(), false), 3),
       "FixedSizeList(Field { name: \"x\", data_type: Float64, nullable: false, dict_id: 0, "
       "dict_is_ordered: false, metadata: {} }, 3)"},
      {arrow::struct_({arrow::field("a", arrow::boolean()), arrow::field("b", arrow::utf8())}),
       "Struct([Field { name: \"a\", data_type: Boolean, nullable: true, dict_id: 0, "
       "dict_is_ordered: false, metadata: {} }, Field { name: \"b\", data_type: Utf8, nullable: "
       "true, dict_id: 0, dict_is_ordered: false, metadata: {} }])"},
      {arrow::struct_({}), "Struct([])"},
  };
  // EXPECT rather than ASSERT, so one mismatch does not hide the rows after it.
  for (const Case& c : cases) EXPECT_EQ(arrow_type_debug(*c.type), c.text);
}

TEST(ArrowDebug, FieldTextsListEveryPartInOrder) {
  EXPECT_EQ(arrow_field_debug(*arrow::field("vwap", arrow::float64(), false)),
            "Field { name: \"vwap\", data_type: Float64, nullable: false, dict_id: 0, "
            "dict_is_ordered: false, metadata: {} }");
  // The keys go in as unit, source but are expected as source, unit, so the text follows key order
  // and not insertion order. The quote inside the second value must come out escaped.
  auto metadata = arrow::key_value_metadata({"unit", "source"}, {"usd", "bin\"ance"});
  EXPECT_EQ(arrow_field_debug(*arrow::field("bid", arrow::float64(), true, metadata)),
            "Field { name: \"bid\", data_type: Float64, nullable: true, dict_id: 0, "
            "dict_is_ordered: false, metadata: {\"source\": \"bin\\\"ance\", \"unit\": \"usd\"} }");
  // The ordered flag belongs to the dictionary type, yet it is printed as the field's
  // dict_is_ordered; the Dictionary(Int8, Utf8) text itself does not show it.
  EXPECT_EQ(arrow_field_debug(*arrow::field(
                "tag", arrow::dictionary(arrow::int8(), arrow::utf8(), /*ordered=*/true))),
            "Field { name: \"tag\", data_type: Dictionary(Int8, Utf8), nullable: true, dict_id: 0, "
            "dict_is_ordered: true, metadata: {} }");
}

}  // namespace
}  // namespace kx_common
