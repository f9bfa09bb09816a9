/*
 * Checks how per-symbol series and per-fill vectors become Arrow record batches, and how inputs of
 * unequal length are refused. The tests hand small literal inputs to a builder, stop if the result
 * has the wrong outcome, then compare schema, row count and values or the error. One helper holds
 * the schema rule both tables share, and another copies a named column into a vector so that it
 * can be compared with a literal.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <span>
#include <utility>
#include <string>
#include <vector>

#include "kx_core/output/positions_batch.h"
#include "kx_core/output/trades_batch.h"

namespace kx_core {
namespace {

using kx_common::DataError;

// Columns must come in exactly the given order, be declared non-nullable and keep times as UTC
// nanoseconds. A failed ASSERT leaves this helper only, so the calling test still goes on with its
// own checks.
void expect_result_schema(const arrow::Schema& schema, const std::vector<std::string>& names) {
  // The counts must agree before the loop, which indexes names by field number.
  ASSERT_EQ(schema.num_fields(), static_cast<int>(names.size()));
  for (int i = 0; i < schema.num_fields(); ++i) {
    const auto& field = schema.field(i);
    EXPECT_EQ(field->name(), names[i]);
    EXPECT_FALSE(field->nullable()) << field->name();
    if (field->type()->id() == arrow::Type::TIMESTAMP) {
      const auto& type = static_cast<const arrow::TimestampType&>(*field->type());
      EXPECT_EQ(type.unit(), arrow::TimeUnit::NANO) << field->name();
      EXPECT_EQ(type.timezone(), "UTC") << field->name();
    }
  }
}

// ArrayType has to match the column's stored type, because the cast is unchecked, and the name has
// to exist, because the lookup result is dereferenced at once. Null slots are not looked for.
template <class ArrayType>
auto values_of(const arrow::RecordBatch& batch, const std::string& name) {
  const auto& column = static_cast<const ArrayType&>(*batch.GetColumnByName(name));
  std::vector<decltype(column.Value(0))> values;
  for (int64_t i = 0; i < column.length(); ++i) values.push_back(column.Value(i));
  return values;
}

// With 3 timestamps and 2 symbols, timestamp t and symbol s land in row t * 2 + s: row 3 is
// timestamp 200, symbol 3, position -2. The ids are listed as 7 then 3, so a builder that sorted
// them would fail here.
TEST(PositionsBatch, OutputRowFirstThenSymbolsInListOrder) {
  const std::vector<int64_t> timestamps = {100, 200, 300};
  const std::vector<uint32_t> symbols = {7, 3};
  const std::vector<double> position_7 = {1, 2, 3}, position_3 = {-1, -2, -3};
  const std::vector<double> mark_7 = {10, 11, 12}, mark_3 = {20, 21, 22};
  // Cash and equity hold one value per timestamp, so the batch repeats each value for both
  // symbols.
  const std::vector<double> cash = {1000, 900, 800}, equity = {1001, 1002, 1003};
  // The spans only view the vectors above, which must outlive the build call. Entry k belongs to
  // symbols[k].
  const std::vector<std::span<const double>> positions = {position_7, position_3};
  const std::vector<std::span<const double>> marks = {mark_7, mark_3};

  auto batch = build_positions_batch(timestamps, symbols, positions, marks, cash, equity);
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  expect_result_schema(*(*batch)->schema(),
                       {"timestamp", "symbol_id", "position", "close", "capital", "equity"});
  ASSERT_TRUE((*batch)->ValidateFull().ok());
  EXPECT_EQ((*batch)->num_rows(), 6);
  EXPECT_EQ(values_of<arrow::TimestampArray>(**batch, "timestamp"),
            (std::vector<int64_t>{100, 100, 200, 200, 300, 300}));
  EXPECT_EQ(values_of<arrow::UInt32Array>(**batch, "symbol_id"),
            (std::vector<uint32_t>{7, 3, 7, 3, 7, 3}));
  EXPECT_EQ(values_of<arrow::DoubleArray>(**batch, "position"),
            (std::vector<double>{1, -1, 2, -2, 3, -3}));
  EXPECT_EQ(values_of<arrow::DoubleArray>(**batch, "close"),
            (std::vector<double>{10, 20, 11, 21, 12, 22}));
  EXPECT_EQ(values_of<arrow::DoubleArray>(**batch, "capital"),
            (std::vector<double>{1000, 1000, 900, 900, 800, 800}));
  EXPECT_EQ(values_of<arrow::DoubleArray>(**batch, "equity"),
            (std::vector<double>{1001, 1001, 1002, 1002, 1003, 1003}));
}

TEST(PositionsBatch, SeriesOfTheWrongLengthAreAnArrowError) {
  const std::vector<int64_t> timestamps = {100, 200};
  const std::vector<uint32_t> symbols = {1};
  const std::vector<double> two = {1, 2}, one = {1};
  const std::vector<std::span<const double>> good = {two}, short_series = {one}, none = {};
  struct Case {
    const char* what;
    std::vector<std::span<const double>> positions, marks;
    std::vector<double> cash;
  };
  // Each case breaks one length and leaves the rest fitting two timestamps and one symbol, so the
  // refusal can be tied to that input.
  const std::vector<Case> cases = {
      {"short position series", short_series, good, two},
      {"short mark series", good, short_series, two},
      {"no series for the symbol", none, good, two},
      {"short cash", good, good, one},
  };
  for (const Case& c : cases) {
    auto batch = build_positions_batch(timestamps, symbols, c.positions, c.marks, c.cash, two);
    ASSERT_FALSE(batch.ok()) << c.what;
    EXPECT_EQ(batch.error().kind(), DataError::Kind::Arrow) << c.what;
  }
}

TEST(TradesBatch, TakesTheFillVectorsOverWithoutCopying) {
  FillColumn<double> quantity = {1.5, 2.5};
  FillColumn<int64_t> execution = {20, 40};
  // The addresses are taken before the moves, since the vectors give up their storage afterwards.
  const double* quantity_data = quantity.data();
  const int64_t* execution_data = execution.data();
  auto batch = build_trades_batch({10, 30}, std::move(execution), {4, 5}, {1, 2},
                                  std::move(quantity), {100, 101}, {100.5, 100.5}, {0.1, 0.2},
                                  {0.5, -0.5}, {0, 1}, {0, 3});
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  const arrow::RecordBatch& trades = **batch;
  expect_result_schema(*trades.schema(),
                       {"signal_timestamp", "execution_timestamp", "symbol_id", "side",
                        "quantity", "intended_price", "fill_price", "fees", "slippage",
                        "is_gap_bar", "exit_reason"});
  ASSERT_TRUE(trades.ValidateFull().ok());
  EXPECT_EQ(trades.num_rows(), 2);
  // In a fixed-width Arrow array buffers[0] is the validity bitmap and buffers[1] the values, so
  // equal addresses prove that the column uses the vector's own storage.
  EXPECT_EQ(trades.column(4)->data()->buffers[1]->data(),
            reinterpret_cast<const uint8_t*>(quantity_data));
  EXPECT_EQ(trades.column(1)->data()->buffers[1]->data(),
            reinterpret_cast<const uint8_t*>(execution_data));

  EXPECT_EQ(values_of<arrow::TimestampArray>(trades, "signal_timestamp"),
            (std::vector<int64_t>{10, 30}));
  EXPECT_EQ(values_of<arrow::UInt8Array>(trades, "side"), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(values_of<arrow::DoubleArray>(trades, "slippage"), (std::vector<double>{0.5, -0.5}));
  EXPECT_EQ(values_of<arrow::BooleanArray>(trades, "is_gap_bar"), (std::vector<bool>{false, true}));
  EXPECT_EQ(values_of<arrow::UInt8Array>(trades, "exit_reason"), (std::vector<uint8_t>{0, 3}));
  EXPECT_EQ(trades.column(3)->null_count(), 0);
}

TEST(TradesBatch, NoFillsGiveElevenEmptyColumns) {
  auto batch = build_trades_batch({}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {});
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  EXPECT_EQ((*batch)->num_columns(), 11);
  EXPECT_EQ((*batch)->num_rows(), 0);
  EXPECT_TRUE((*batch)->ValidateFull().ok());
}

// Only the fifth vector, quantity, has one element; the other ten have two.
TEST(TradesBatch, VectorsOfDifferentLengthsAreAnArrowError) {
  auto batch = build_trades_batch({1, 2}, {1, 2}, {1, 2}, {1, 2}, {1.0}, {1, 2}, {1, 2}, {1, 2},
                                  {1, 2}, {0, 0}, {0, 0});
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(batch.error().kind(), DataError::Kind::Arrow);
  EXPECT_EQ(batch.error().display().rfind("arrow error: ", 0), 0u) << batch.error().display();
}

}  // namespace
}  // namespace kx_core
