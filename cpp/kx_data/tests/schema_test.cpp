/*
 * Fixes what counts as a valid bar batch: sixteen fields in a set order with set types and
 * nullability, timestamps on whole seconds, and no nulls in non-nullable columns. The schema check
 * runs on field lists, the timestamp check on a batch, and the full validation applies the schema
 * check before it looks at rows. Most tests build a valid batch or field list with the helpers,
 * spoil one thing and compare the whole error text. The layout hash is pinned to a constant as
 * well, so an intended change of the schema has to update the expected texts and the hash
 * together.
 */
#include "kx_data/schema.h"

#include <arrow/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/key_value_metadata.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace kx_data {
namespace {

// Nanoseconds in one second, the unit of the timestamps below; a value is aligned when it is a
// multiple of this.
constexpr int64_t kSecond = 1'000'000'000;

// A valid bar batch of the canonical schema with the given timestamps; prices vary with `base`.
std::shared_ptr<arrow::RecordBatch> bar_batch(const std::vector<std::optional<int64_t>>& timestamps,
                                              double base = 100.0) {
  auto schema = canonical_bar_schema();
  arrow::ArrayVector columns;
  const auto length = static_cast<int64_t>(timestamps.size());
  // The columns are built from the schema itself, so their order and types follow it without a
  // second list to maintain.
  for (const auto& field : schema->fields()) {
    std::unique_ptr<arrow::ArrayBuilder> builder;
    EXPECT_TRUE(arrow::MakeBuilder(arrow::default_memory_pool(), field->type(), &builder).ok());
    for (int64_t row = 0; row < length; ++row) {
      arrow::Status status;
      // The casts are unchecked and rely on the type id matching the builder that MakeBuilder
      // chose. The default branch takes the column for UInt8, so a new type in the schema needs
      // its own case here.
      switch (field->type()->id()) {
        case arrow::Type::TIMESTAMP:
          // Only the timestamp column can receive a null. It is declared non-nullable, but the
          // builder and RecordBatch::Make do not enforce that, which lets the tests hand such a
          // batch to the checks.
          status = timestamps[row]
                       ? static_cast<arrow::TimestampBuilder&>(*builder).Append(*timestamps[row])
                       : builder->AppendNull();
          break;
        case arrow::Type::UINT32:
          status = static_cast<arrow::UInt32Builder&>(*builder).Append(7);
          break;
        case arrow::Type::DOUBLE:
          status = static_cast<arrow::DoubleBuilder&>(*builder).Append(base + row);
          break;
        case arrow::Type::BOOL:
          status = static_cast<arrow::BooleanBuilder&>(*builder).Append(false);
          break;
        default:
          status = static_cast<arrow::UInt8Builder&>(*builder).Append(0);
      }
      EXPECT_TRUE(status.ok());
    }
    columns.push_back(*builder->Finish());
  }
  return arrow::RecordBatch::Make(schema, length, columns);
}

// Folds success and failure into one string, so a table of cases can hold both kinds of result in
// the same column.
std::string display_of(const kx_common::Status& status) {
  return status.ok() ? "ok" : status.error().display();
}

// The expected half of the mismatch message for index 0, kept apart because its type text carries
// a zone with quotes of its own, unlike the plain type names of the other columns tested.
const char* const kTimestampFieldDebug =
    "Field { name: \"timestamp\", data_type: Timestamp(Nanosecond, Some(\"UTC\")), nullable: "
    "false, dict_id: 0, dict_is_ordered: false, metadata: {} }";

TEST(CanonicalBarSchema, SixteenFieldsWithoutMetadataBuiltFreshEachTime) {
  auto schema = canonical_bar_schema();
  ASSERT_EQ(schema->num_fields(), 16);
  EXPECT_EQ(schema->ToString(),
            "timestamp: timestamp[ns, tz=UTC] not null\n"
            "symbol_id: uint32 not null\n"
            "open: double not null\n"
            "high: double not null\n"
            "low: double not null\n"
            "close: double not null\n"
            "vwap: double not null\n"
            "volume: double not null\n"
            "buy_volume: double\n"
            "sell_volume: double\n"
            "trade_count: uint32 not null\n"
            "bid: double\n"
            "ask: double\n"
            "spread: double\n"
            "is_gap: bool not null\n"
            "gap_fill_method: uint8 not null");
  EXPECT_EQ(schema->metadata(), nullptr);
  auto again = canonical_bar_schema();
  // Two calls give separate objects with equal content, so holding one schema does not tie the
  // caller to a shared instance.
  EXPECT_NE(schema.get(), again.get());
  EXPECT_TRUE(schema->Equals(*again));
}

TEST(CheckBarSchema, RefusesEveryDifferenceAtItsIndex) {
  auto canonical = canonical_bar_schema();
  // One altered field: where it goes, what replaces it, and the text that must describe it in the
  // got half of the error.
  struct Case {
    const char* what;
    int index;
    std::shared_ptr<arrow::Field> replacement;
    std::string got_debug;
  };
  const Case cases[] = {
      {"timestamp without zone", 0,
       arrow::field("timestamp", arrow::timestamp(arrow::TimeUnit::NANO), false),
       "Field { name: \"timestamp\", data_type: Timestamp(Nanosecond, None), nullable: false, "
       "dict_id: 0, dict_is_ordered: false, metadata: {} }"},
      {"timestamp with an offset zone", 0,
       arrow::field("timestamp", arrow::timestamp(arrow::TimeUnit::NANO, "+00:00"), false),
       "Field { name: \"timestamp\", data_type: Timestamp(Nanosecond, Some(\"+00:00\")), "
       "nullable: false, dict_id: 0, dict_is_ordered: false, metadata: {} }"},
      {"timestamp in microseconds", 0,
       arrow::field("timestamp", arrow::timestamp(arrow::TimeUnit::MICRO, "UTC"), false),
       "Field { name: \"timestamp\", data_type: Timestamp(Microsecond, Some(\"UTC\")), "
       "nullable: false, dict_id: 0, dict_is_ordered: false, metadata: {} }"},
      {"nullable vwap", 6, arrow::field("vwap", arrow::float64(), true),
       "Field { name: \"vwap\", data_type: Float64, nullable: true, dict_id: 0, "
       "dict_is_ordered: false, metadata: {} }"},
      {"non-nullable bid", 11, arrow::field("bid", arrow::float64(), false),
       "Field { name: \"bid\", data_type: Float64, nullable: false, dict_id: 0, "
       "dict_is_ordered: false, metadata: {} }"},
      {"trade count as Int64", 10, arrow::field("trade_count", arrow::int64(), false),
       "Field { name: \"trade_count\", data_type: Int64, nullable: false, dict_id: 0, "
       "dict_is_ordered: false, metadata: {} }"},
      {"renamed column", 15, arrow::field("Gap_fill_method", arrow::uint8(), false),
       "Field { name: \"Gap_fill_method\", data_type: UInt8, nullable: false, dict_id: 0, "
       "dict_is_ordered: false, metadata: {} }"},
  };
  // Each round starts from an unaltered copy of the fields and changes a single one, so the
  // reported index can only be that of the replacement.
  for (const Case& c : cases) {
    auto fields = canonical->fields();
    fields[c.index] = c.replacement;
    auto status = check_bar_schema(fields);
    ASSERT_FALSE(status.ok()) << c.what;
    EXPECT_EQ(status.error().kind(), kx_common::DataError::Kind::SchemaMismatch);
    const std::string index = "index " + std::to_string(c.index) + ": ";
    // The type name is chosen by index: 10 is UInt32, 15 is UInt8, and the rest are taken for
    // Float64. That holds for the indexes in the table, 6 and 11. A new case for symbol_id at
    // index 1 would need a branch here, since its type is UInt32.
    EXPECT_EQ(
        status.error().expected(),
        index +
            (c.index == 0
                 ? kTimestampFieldDebug
                 : "Field { name: \"" + canonical->field(c.index)->name() + "\", data_type: " +
                       (c.index == 15   ? "UInt8"
                        : c.index == 10 ? "UInt32"
                                        : "Float64") +
                       ", nullable: " + (canonical->field(c.index)->nullable() ? "true" : "false") +
                       ", dict_id: 0, dict_is_ordered: false, metadata: {} }"))
        << c.what;
    EXPECT_EQ(status.error().got(), index + c.got_debug) << c.what;
  }
}

TEST(CheckBarSchema, CountsFieldsBeforeComparingThem) {
  // In the longer list the first sixteen fields still match, and in the shorter one the first
  // fifteen do. The message therefore speaks of counts and not of an index.
  auto fields = canonical_bar_schema()->fields();
  auto longer = fields;
  longer.push_back(arrow::field("extra", arrow::float64()));
  EXPECT_EQ(display_of(check_bar_schema(longer)),
            "schema mismatch: expected 16 fields, got 17 fields");
  auto shorter = fields;
  shorter.pop_back();
  EXPECT_EQ(display_of(check_bar_schema(shorter)),
            "schema mismatch: expected 16 fields, got 15 fields");
  EXPECT_EQ(display_of(check_bar_schema({})), "schema mismatch: expected 16 fields, got 0 fields");
}

TEST(CheckBarSchema, ReportsTheFirstIndexOfAReorderingAndIgnoresMetadata) {
  auto fields = canonical_bar_schema()->fields();
  // After the swap both index 3 and index 4 differ from the canonical order; the message names
  // index 3, where low now stands in place of high.
  std::swap(fields[3], fields[4]);  // high and low
  auto status = check_bar_schema(fields);
  ASSERT_FALSE(status.ok());
  // The prefix is exactly 30 characters long: 9 for the index, 8 for the opening of the field and
  // 13 for its name with the comma and space.
  EXPECT_EQ(status.error().got().substr(0, 30), "index 3: Field { name: \"low\", ");

  auto with_metadata = canonical_bar_schema()->fields();
  with_metadata[5] = with_metadata[5]->WithMetadata(arrow::key_value_metadata({"k"}, {"v"}));
  EXPECT_TRUE(check_bar_schema(with_metadata).ok());
}

TEST(CheckBarTimestamps, RefusesNullAndFractionalSecondsAtTheirRow) {
  struct Case {
    std::vector<std::optional<int64_t>> timestamps;
    const char* result;
  };
  // The first bad row decides the result, whatever is wrong with it. In {0, null, 1} that is the
  // null at row 1, while in {1, null} it is the unaligned value at row 0. Negative times count as
  // aligned when they are whole seconds, so -86400 s passes but -1 ns does not. An empty batch
  // passes because it has no row to refuse.
  const Case cases[] = {
      {{}, "ok"},
      {{0, kSecond, -kSecond, -86'400 * kSecond}, "ok"},
      {{0, kSecond, 2 * kSecond, 3 * kSecond + kSecond / 2},
       "data error: timestamp at row 3 is not aligned to second: 3500000000"},
      {{-kSecond - 1}, "data error: timestamp at row 0 is not aligned to second: -1000000001"},
      {{-1}, "data error: timestamp at row 0 is not aligned to second: -1"},
      {{0, std::nullopt, 1}, "data error: timestamp at row 1 is null"},
      {{1, std::nullopt}, "data error: timestamp at row 0 is not aligned to second: 1"},
      {{std::numeric_limits<int64_t>::min()},
       "data error: timestamp at row 0 is not aligned to second: -9223372036854775808"},
      // Unsorted and repeated timestamps are not this check's concern.
      {{5 * kSecond, kSecond, kSecond}, "ok"},
  };
  for (const Case& c : cases) {
    auto batch = bar_batch(c.timestamps);
    EXPECT_EQ(display_of(check_bar_timestamps(*batch)), c.result);
  }
}

// A one-column batch holding the single value 0 or 1e9 in a column of the given name and type.
std::shared_ptr<arrow::RecordBatch> single_column(const std::string& name,
                                                  std::shared_ptr<arrow::DataType> type,
                                                  int64_t value = 0) {
  std::unique_ptr<arrow::ArrayBuilder> builder;
  EXPECT_TRUE(arrow::MakeBuilder(arrow::default_memory_pool(), type, &builder).ok());
  // Any type other than a timestamp is treated as int64, so callers must pass one of these two.
  if (type->id() == arrow::Type::TIMESTAMP) {
    EXPECT_TRUE(static_cast<arrow::TimestampBuilder&>(*builder).Append(value).ok());
  } else {
    EXPECT_TRUE(static_cast<arrow::Int64Builder&>(*builder).Append(value).ok());
  }
  return arrow::RecordBatch::Make(arrow::schema({arrow::field(name, type)}), 1,
                                  {*builder->Finish()});
}

TEST(CheckBarTimestamps, NeedsANanosecondTimestampColumn) {
  // The column is looked up by name first and its type is judged after that, so a wrong name gives
  // the missing message even though int64 would also be the wrong type.
  EXPECT_EQ(display_of(check_bar_timestamps(*single_column("time", arrow::int64()))),
            "data error: missing timestamp column");
  EXPECT_EQ(display_of(check_bar_timestamps(*single_column("timestamp", arrow::int64()))),
            "data error: timestamp must be TimestampNanosecondArray");
  EXPECT_EQ(display_of(check_bar_timestamps(
                *single_column("timestamp", arrow::timestamp(arrow::TimeUnit::MICRO, "UTC")))),
            "data error: timestamp must be TimestampNanosecondArray");
  // Any zone is accepted here; the zone is the schema check's business.
  auto zoneless = single_column("timestamp", arrow::timestamp(arrow::TimeUnit::NANO), kSecond);
  EXPECT_TRUE(check_bar_timestamps(*zoneless).ok());
  // The first column of that name is the one checked.
  auto fractional = single_column("timestamp", arrow::int64(), 1);
  // The second column is int64 and would be refused for its type if it were looked at, so success
  // can only come from the first.
  auto twice = arrow::RecordBatch::Make(
      arrow::schema({zoneless->schema()->field(0), fractional->schema()->field(0)}), 1,
      {zoneless->column(0), fractional->column(0)});
  EXPECT_TRUE(check_bar_timestamps(*twice).ok());
}

TEST(ValidateBarBatch, ChecksTheSchemaBeforeTheRows) {
  EXPECT_TRUE(validate_bar_batch(*bar_batch({0, kSecond})).ok());
  auto batch = bar_batch({1});
  EXPECT_EQ(display_of(validate_bar_batch(*batch)),
            "data error: timestamp at row 0 is not aligned to second: 1");
  // The batch still holds the unaligned timestamp 1 when its vwap field is made nullable. Both
  // checks would now fail, and getting SchemaMismatch shows which one runs first.
  auto fields = batch->schema()->fields();
  fields[6] = arrow::field("vwap", arrow::float64(), true);
  auto relaxed = arrow::RecordBatch::Make(arrow::schema(fields), 1, batch->columns());
  auto status = validate_bar_batch(*relaxed);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind(), kx_common::DataError::Kind::SchemaMismatch);
}

// The batch with row `row` of column `column` marked null, the stored value left in place.
std::shared_ptr<arrow::RecordBatch> with_null(const std::shared_ptr<arrow::RecordBatch>& batch,
                                              int column, int64_t row) {
  // Copy duplicates the array's description but shares its buffers, so replacing the validity
  // buffer in the copy leaves the batch passed in unchanged and usable for the next case.
  auto data = batch->column_data(column)->Copy();
  auto bitmap = *arrow::AllocateBitmap(data->length);
  // Marks every row valid before one bit is cleared. With four rows and row 2 the single byte goes
  // from 0xff to 0xfb. The bitmap starts afresh on each call, so a second call on the same column
  // would drop the null set by the first.
  std::memset(bitmap->mutable_data(), 0xff, static_cast<size_t>(bitmap->size()));
  arrow::bit_util::ClearBit(bitmap->mutable_data(), row);
  data->buffers[0] = std::move(bitmap);
  // Arrow trusts this stored count, so it has to agree with the one bit cleared above; a leftover
  // 0 would let readers skip the bitmap.
  data->null_count = 1;
  // The column goes back under its old field, so the schema still says non-nullable and the schema
  // check passes; only the row check can object.
  return batch->SetColumn(column, batch->schema()->field(column), arrow::MakeArray(data))
      .ValueOrDie();
}

TEST(ValidateBarBatch, RefusesANullInANonNullableColumnNamingColumnAndRow) {
  struct Case {
    int column;
    int64_t row;
    const char* result;
  };
  const Case cases[] = {
      {5, 2, "data error: null in non-nullable column 'close' at row 2"},
      {10, 0, "data error: null in non-nullable column 'trade_count' at row 0"},
      {14, 3, "data error: null in non-nullable column 'is_gap' at row 3"},
      {15, 1, "data error: null in non-nullable column 'gap_fill_method' at row 1"},
      {11, 2, "ok"},  // bid may be null
      {8, 0, "ok"},   // so may buy_volume
  };
  // Four rows, so that row 3, the highest in the table, exists. The timestamps are aligned and
  // leave the marked null as the only possible complaint.
  auto batch = bar_batch({0, kSecond, 2 * kSecond, 3 * kSecond});
  for (const Case& c : cases) {
    EXPECT_EQ(display_of(validate_bar_batch(*with_null(batch, c.column, c.row))), c.result)
        << c.column;
  }
  // The timestamp check keeps its own text, and the first column in schema order is named.
  auto both = with_null(with_null(batch, 6, 1), 2, 3);
  EXPECT_EQ(display_of(validate_bar_batch(*both)),
            "data error: null in non-nullable column 'open' at row 3");
  EXPECT_EQ(display_of(validate_bar_batch(*with_null(batch, 0, 1))),
            "data error: timestamp at row 1 is null");
}

TEST(SchemaHash, CanonicalLayoutHashesToItsFixedValueWhateverTheRows) {
  const char* const expected = "04efff263cf9223e961aeaef686d43232e817a0f508b2b36ec5db14a2c5d519e";
  EXPECT_EQ(compute_schema_hash(*canonical_bar_schema()), expected);
  // These batches differ in row count and in prices, yet share the layout, so their schemas must
  // hash alike.
  EXPECT_EQ(compute_schema_hash(*bar_batch({0}, 1.0)->schema()), expected);
  EXPECT_EQ(compute_schema_hash(*bar_batch({0, kSecond}, 2.0)->schema()), expected);
  // Metadata is not hashed; nullability and types are.
  auto fields = canonical_bar_schema()->fields();
  fields[0] = fields[0]->WithMetadata(arrow::key_value_metadata({"k"}, {"v"}));
  EXPECT_EQ(compute_schema_hash(*arrow::schema(fields)), expected);
  // The metadata set on field 0 stays in place, but it was just shown not to matter, so the new
  // hash comes from the nullability of vwap alone.
  fields[6] = arrow::field("vwap", arrow::float64(), true);
  EXPECT_NE(compute_schema_hash(*arrow::schema(fields)), expected);
  // A schema without fields is not an error; it has a fixed hash too.
  EXPECT_EQ(compute_schema_hash(*arrow::schema({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace kx_data
