/*
 * Pins the exact texts and the out-of-memory mark of DataError, the bounds rule of TimeRange, and
 * the way concat_batches joins or refuses record batches. Texts are compared whole, so a change of
 * wording in the library shows up here. The concat tests share one schema of a required UTC
 * timestamp and a nullable float, and build their input through batch_of. Batches that break that
 * schema are put together by hand, because the point is that the join itself finds the mismatch.
 */
#include <gtest/gtest.h>

#include <arrow/api.h>

#include <limits>

#include "kx_common/arrow_util.h"
#include "kx_common/concat.h"
#include "kx_common/error.h"
#include "kx_common/time_range.h"

namespace kx_common {
namespace {

// The display text is a prefix set by the kind, then the payload. An Arrow status adds its own
// code name, so Invalid("oops") gives "arrow error: Invalid: oops". An empty payload still leaves
// the prefix with its trailing space.
TEST(DataError, DisplayTextsOfEveryVariant) {
  struct Case {
    DataError error;
    const char* display;
  };
  const Case cases[] = {
      {DataError::data("bad bar"), "data error: bad bar"},
      {DataError::schema_mismatch("16 columns", "15 columns"),
       "schema mismatch: expected 16 columns, got 15 columns"},
      {DataError::symbol_not_found("SymbolId(7)"), "symbol not found: SymbolId(7)"},
      {DataError::time_range("x"), "time range error: x"},
      {DataError::expression("unknown column"), "expression error: unknown column"},
      {DataError::strategy("no signals"), "strategy error: no signals"},
      {DataError::unsupported("write"), "unsupported operation: write"},
      {DataError::io("No such file or directory (os error 2)"),
       "io error: No such file or directory (os error 2)"},
      {DataError::arrow(arrow::Status::Invalid("oops")), "arrow error: Invalid: oops"},
      {DataError::parquet("bad footer"), "parquet error: bad footer"},
      {DataError::sqlite("database is locked"), "sqlite error: database is locked"},
      {DataError::json("EOF while parsing a value at line 1 column 0"),
       "json error: EOF while parsing a value at line 1 column 0"},
      {DataError::data(""), "data error: "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

// The mark travels apart from the text. It comes from the factory, from the code of an Arrow
// status, or from an explicit call, and it can sit on several kinds of error.
TEST(DataError, AllocationFailuresAreMarkedAsOutOfMemory) {
  EXPECT_EQ(DataError::out_of_memory().display(), "data error: out of memory");
  EXPECT_EQ(DataError::out_of_memory("the paths").display(),
            "data error: out of memory: the paths");
  EXPECT_TRUE(DataError::out_of_memory().is_out_of_memory());
  EXPECT_TRUE(DataError::arrow(arrow::Status::OutOfMemory("malloc of size 8 failed"))
                  .is_out_of_memory());
  EXPECT_TRUE(DataError::parquet(arrow::Status::OutOfMemory("x")).is_out_of_memory());
  // Marking an error leaves its kind and text as they were, so the display still starts with
  // "strategy error".
  const DataError marked = DataError::strategy("tool: out of memory for x").as_out_of_memory();
  EXPECT_TRUE(marked.is_out_of_memory());
  EXPECT_EQ(marked.display(), "strategy error: tool: out of memory for x");
  EXPECT_FALSE(DataError::arrow(arrow::Status::Invalid("oops")).is_out_of_memory());
  // The words alone do not set the mark: callers must use out_of_memory() or as_out_of_memory().
  EXPECT_FALSE(DataError::data("out of memory").is_out_of_memory());
  // An error quoting an Arrow failure in its own words keeps the mark of that failure.
  const auto quoted = caused_by(DataError::data("reading IPC batch: x"),
                                arrow::Status::OutOfMemory("malloc of size 8 failed"));
  EXPECT_TRUE(quoted.is_out_of_memory());
  EXPECT_EQ(quoted.display(), "data error: reading IPC batch: x");
  // A cause that is not an allocation failure adds no mark.
  EXPECT_FALSE(caused_by(DataError::data("y"), arrow::Status::Invalid("y")).is_out_of_memory());
}

TEST(DataError, DebugFormQuotesAndEscapesPayloads) {
  EXPECT_EQ(DataError::data("say \"hi\"\n").debug(), "Data(\"say \\\"hi\\\"\\n\")");
  EXPECT_EQ(DataError::schema_mismatch("a", "b\\").debug(),
            "SchemaMismatch { expected: \"a\", got: \"b\\\\\" }");
  EXPECT_EQ(DataError::strategy("\x01").debug(), "Strategy(\"\\u{1}\")");
}

TEST(DataError, IoFromErrorCodeCarriesSystemText) {
  auto error = DataError::io(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(error.kind(), DataError::Kind::Io);
  // The text comes from the system's message for the code and has no "(os error 2)" at its end,
  // unlike the hand-written io text in the display test.
  EXPECT_EQ(error.display(), "io error: No such file or directory");
}

// A range needs start strictly below end, so equal bounds are refused and no accepted range is
// empty. The full int64 span is accepted although its length does not fit in an int64, so the
// check has to compare the bounds and not subtract them.
TEST(TimeRange, MakeAcceptsOnlyStartBeforeEnd) {
  constexpr int64_t min = std::numeric_limits<int64_t>::min();
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t start, end;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {0, 1, nullptr},
      {-5, -1, nullptr},
      {min, max, nullptr},
      {1, 1, "time range error: invalid range: start 1 must be < end 1"},
      {5, 5, "time range error: invalid range: start 5 must be < end 5"},
      {10, -10, "time range error: invalid range: start 10 must be < end -10"},
      {max, min,
       "time range error: invalid range: start 9223372036854775807 must be < end "
       "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    auto range = TimeRange::make(c.start, c.end);
    if (c.error == nullptr) {
      ASSERT_TRUE(range.ok()) << c.start << ".." << c.end;
      EXPECT_EQ(range->start, c.start);
      EXPECT_EQ(range->end, c.end);
    } else {
      ASSERT_FALSE(range.ok());
      EXPECT_EQ(range.error().kind(), DataError::Kind::TimeRange);
      EXPECT_EQ(range.error().display(), c.error);
    }
  }
}

TEST(TimeRange, DebugText) {
  EXPECT_EQ((TimeRange{-3, 1700000000000000000}).debug(),
            "TimeRange { start: -3, end: 1700000000000000000 }");
}

// The timestamp is declared non-nullable, which the refusal test relies on; the float is nullable
// by default.
std::shared_ptr<arrow::Schema> two_column_schema() {
  return arrow::schema({arrow::field("ts", arrow::timestamp(arrow::TimeUnit::NANO, "UTC"), false),
                        arrow::field("close", arrow::float64())});
}

// Both lists must have the same length: the row count is taken from the stamps alone, and
// RecordBatch::Make does not validate the columns against it.
std::shared_ptr<arrow::RecordBatch> batch_of(const std::shared_ptr<arrow::Schema>& schema,
                                             std::vector<int64_t> stamps,
                                             std::vector<double> closes) {
  // The timestamp type is taken from the schema passed in, so a schema without a time zone gives a
  // column without one.
  arrow::TimestampBuilder ts(schema->field(0)->type(), arrow::default_memory_pool());
  arrow::DoubleBuilder close;
  (void)ts.AppendValues(stamps);
  (void)close.AppendValues(closes);
  return arrow::RecordBatch::Make(schema, static_cast<int64_t>(stamps.size()),
                                  {ts.Finish().ValueOrDie(), close.Finish().ValueOrDie()});
}

TEST(ConcatBatches, JoinsColumnsInListOrder) {
  auto schema = two_column_schema();
  // The empty batch in the middle adds no rows and must not disturb the order: 2 + 0 + 1 rows give
  // 1, 2, 3.
  auto joined = concat_batches(schema, {batch_of(schema, {1, 2}, {1.5, 2.5}),
                                        batch_of(schema, {}, {}), batch_of(schema, {3}, {3.5})});
  ASSERT_TRUE(joined.ok()) << joined.error().display();
  EXPECT_TRUE(joined.value()->Equals(*batch_of(schema, {1, 2, 3}, {1.5, 2.5, 3.5})));
}

TEST(ConcatBatches, EmptyListAndEmptySchema) {
  auto schema = two_column_schema();
  // With no batches the schema alone shapes the result, which has zero rows but still both
  // columns.
  auto empty = concat_batches(schema, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value()->num_rows(), 0);
  EXPECT_EQ(empty.value()->num_columns(), 2);
  EXPECT_TRUE(empty.value()->schema()->Equals(*schema));

  // With no columns to measure, the row count can only come from the batches themselves: 2 + 1 =
  // 3. The surplus columns of the batches are dropped without an error.
  auto no_fields = arrow::schema(arrow::FieldVector{});
  auto counted = concat_batches(no_fields, {batch_of(schema, {1, 2}, {1, 2}),
                                            batch_of(schema, {3}, {3})});
  ASSERT_TRUE(counted.ok());
  EXPECT_EQ(counted.value()->num_columns(), 0);
  EXPECT_EQ(counted.value()->num_rows(), 3);
}

TEST(ConcatBatches, RefusesBatchesThatDoNotFitTheSchema) {
  auto schema = two_column_schema();
  auto good = batch_of(schema, {1}, {1.0});

  // Same names and unit but no time zone, which Arrow treats as a different timestamp type.
  auto naive = arrow::schema({arrow::field("ts", arrow::timestamp(arrow::TimeUnit::NANO), false),
                              arrow::field("close", arrow::float64())});
  auto other_zone = batch_of(naive, {2}, {2.0});

  // Lacks the second column that the schema asks for.
  auto one_column = arrow::RecordBatch::Make(arrow::schema({schema->field(0)}), 1,
                                             {good->column(0)});

  arrow::TimestampBuilder ts(schema->field(0)->type(), arrow::default_memory_pool());
  (void)ts.AppendNull();
  arrow::DoubleBuilder close;
  (void)close.Append(1.0);
  // RecordBatch::Make accepts a null in a non-nullable field, so it is up to the join to find it.
  auto null_in_required =
      arrow::RecordBatch::Make(schema, 1, {ts.Finish().ValueOrDie(), close.Finish().ValueOrDie()});

  // The good batch goes first, so the check has to reach past the first entry of the list.
  for (const auto& bad : {other_zone, one_column, null_in_required}) {
    auto joined = concat_batches(schema, {good, bad});
    ASSERT_FALSE(joined.ok());
    EXPECT_EQ(joined.error().kind(), DataError::Kind::Arrow);
    // A rfind limited to position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(joined.error().display().rfind("arrow error: ", 0), 0u);
  }
  // A single batch is checked too, not passed through.
  EXPECT_FALSE(concat_batches(schema, {other_zone}).ok());
}

}  // namespace
}  // namespace kx_common
