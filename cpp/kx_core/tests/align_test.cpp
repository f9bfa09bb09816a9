/*
 * Exercises align_symbols, which puts the bars of several symbols on one timestamp grid. Small
 * batches are built from fixtures, aligned, and read back as optionals, so that null, NaN and a
 * repeated value can be told apart. The cases run from the fast path, where equal timestamps let
 * the input batches through, to the slow path, where timestamps are merged and columns refilled,
 * and end with the errors. Captured log texts show which of the two paths was taken.
 */
#include "kx_core/alignment/align.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kx_core/tests/support/bar_fixtures.h"
#include "kx_core/tests/support/column_fixtures.h"
#include "kx_core/tests/support/log_capture.h"

namespace kx_core::alignment {
namespace {

using testing::batch_of;
using testing::BarSpec;
using testing::f64s;
using testing::kNaN;
using testing::make_bars;
using testing::numbers;
using testing::read_values;
using testing::stamps;

// `id` fills only the symbol_id column. The symbol a batch is aligned under is the key given to
// align_symbols, and some tests leave the column at 1 for symbol 2.
BatchPtr bars_at(std::vector<int64_t> timestamps, std::vector<double> close, uint32_t id = 1) {
  BarSpec spec;
  spec.timestamp = std::move(timestamps);
  spec.close = std::move(close);
  spec.symbol_id = id;
  return make_bars(spec);
}

// One flag per grid row: true where the symbol has a bar of its own at that timestamp, false where
// an earlier bar is repeated or none has come yet.
std::vector<std::optional<bool>> own_flags(const AlignedBars& aligned, SymbolId symbol) {
  std::vector<std::optional<bool>> out;
  for (size_t row = 0; row < aligned.timestamps.size(); ++row) {
    out.emplace_back(is_own_row(aligned, symbol, row));
  }
  return out;
}

TEST(AlignSymbols, SharedTimestampsKeepTheLoadedBatches) {
  const BatchPtr a = bars_at({1, 2, 3}, {10, 11, 12});
  const BatchPtr b = bars_at({1, 2, 3}, {20, 21, 22});
  // The capture has to exist before the call, since the logged text is the evidence that the fast
  // path ran.
  testing::LogCapture capture;
  auto aligned = align_symbols({{1, a}, {2, b}});
  ASSERT_TRUE(aligned.ok()) << aligned.error().display();
  EXPECT_EQ(aligned->timestamps, (std::vector<int64_t>{1, 2, 3}));
  // The pointers are compared, so the very batches passed in must come back, not equal copies.
  EXPECT_EQ(aligned->bars.at(1), a);
  EXPECT_EQ(aligned->bars.at(2), b);
  // With identical timestamps each grid row is an own row of both symbols, so no flags are stored.
  EXPECT_TRUE(aligned->own_rows.empty());
  EXPECT_EQ(capture.texts("kx_core::alignment"),
            std::vector<std::string>{"alignment fast-path: all symbols share identical timestamps"});
}

// A trades at 1, 2, 3; B lists late at 2 and trades again at 4; C has only a bar at 4.
TEST(AlignSymbols, MergesTimestampsAndCarriesEachSymbolsLastBar) {
  const BatchPtr a = bars_at({1, 2, 3}, {10, 11, 12}, 1);
  BarSpec spec_b;
  spec_b.timestamp = {2, 4};
  spec_b.close = {20, 21};
  spec_b.bid = {std::nullopt, 2.5};
  spec_b.is_gap = {true, false};
  spec_b.trade_count = {7, 8};
  spec_b.symbol_id = 2;
  const BatchPtr b = make_bars(spec_b);
  const BatchPtr c = bars_at({4}, {30}, 3);

  testing::LogCapture capture;
  // The symbols are listed out of order, and the results are looked up by id. The grid is the
  // union of {1, 2, 3}, {2, 4} and {4}, which gives the master_len of 4 in the log text.
  auto aligned = align_symbols({{3, c}, {1, a}, {2, b}});
  ASSERT_TRUE(aligned.ok()) << aligned.error().display();
  EXPECT_EQ(aligned->timestamps, (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(capture.texts("kx_core::alignment"),
            std::vector<std::string>{
                "alignment: sorted merge + parallel two-pointer fill master_len=4 symbols=3"});

  const BatchPtr& out_a = aligned->bars.at(1);
  const BatchPtr& out_b = aligned->bars.at(2);
  // The refilled batch must keep the input's schema, although its columns are built anew.
  EXPECT_EQ(out_b->schema(), b->schema());
  EXPECT_EQ((read_values<arrow::TimestampArray, int64_t>(out_b->GetColumnByName("timestamp"))),
            (std::vector<std::optional<int64_t>>{1, 2, 3, 4}));
  EXPECT_F64_COLUMN(out_a->GetColumnByName("close"), {10.0, 11.0, 12.0, 12.0});
  // Row by row for B: no bar at 1 gives NaN, its bar at 2 gives 20, timestamp 3 repeats that 20,
  // and its bar at 4 gives 21.
  EXPECT_F64_COLUMN(out_b->GetColumnByName("close"), {kNaN, 20.0, 20.0, 21.0});
  EXPECT_F64_COLUMN(aligned->bars.at(3)->GetColumnByName("close"), {kNaN, kNaN, kNaN, 30.0});
  // Nullable columns are null before the first bar, and a null bar value stays null when the
  // bar is repeated.
  EXPECT_F64_COLUMN(out_b->GetColumnByName("bid"), {std::nullopt, std::nullopt, std::nullopt, 2.5});
  // Before the first bar is_gap is false, and trade_count and symbol_id below are 0, unlike the
  // null of bid. The true at 3 is repeated from the bar at 2.
  EXPECT_EQ((read_values<arrow::BooleanArray, bool>(out_b->GetColumnByName("is_gap"))),
            (std::vector<std::optional<bool>>{false, true, true, false}));
  EXPECT_EQ((read_values<arrow::UInt32Array, uint32_t>(out_b->GetColumnByName("trade_count"))),
            (std::vector<std::optional<uint32_t>>{0, 7, 7, 8}));
  EXPECT_EQ((read_values<arrow::UInt32Array, uint32_t>(out_b->GetColumnByName("symbol_id"))),
            (std::vector<std::optional<uint32_t>>{0, 2, 2, 2}));
  // A repeated bar keeps its volume; the own-row flags tell it apart.
  EXPECT_F64_COLUMN(out_b->GetColumnByName("volume"), {kNaN, 1000.0, 1000.0, 1000.0});

  EXPECT_EQ(own_flags(*aligned, 1), (std::vector<std::optional<bool>>{true, true, true, false}));
  // B's flag is false at 1, before its first bar, and at 3, where a bar is repeated. A false flag
  // alone does not tell these two apart; the NaN in close does.
  EXPECT_EQ(own_flags(*aligned, 2), (std::vector<std::optional<bool>>{false, true, false, true}));
  EXPECT_EQ(own_flags(*aligned, 3), (std::vector<std::optional<bool>>{false, false, false, true}));
}

TEST(AlignSymbols, SortsUnsortedBatchesAndKeepsSortedOnesUnchanged) {
  const BatchPtr sorted = bars_at({1, 2}, {1, 2});
  auto single = align_symbols({{1, sorted}});
  ASSERT_TRUE(single.ok());
  // One symbol that is already in order needs neither merging nor sorting, so its batch comes back
  // as the same pointer.
  EXPECT_EQ(single->bars.at(1), sorted);
  EXPECT_TRUE(single->own_rows.empty());

  // File order 3, 1, 1, 2: the two rows at 1 keep their order.
  auto unsorted = align_symbols({{1, bars_at({3, 1, 1, 2}, {30, 10, 11, 20})}});
  ASSERT_TRUE(unsorted.ok());
  // Equal timestamps within one symbol are not collapsed: the grid holds 1 twice, and both rows
  // survive.
  EXPECT_EQ(unsorted->timestamps, (std::vector<int64_t>{1, 1, 2, 3}));
  EXPECT_F64_COLUMN(unsorted->bars.at(1)->GetColumnByName("close"), {10.0, 11.0, 20.0, 30.0});

  // Symbol 1 has to be sorted before the merge. Its rows become 10 at 1 and 30 at 3, so the grid
  // row at 2, which only symbol 2 has, repeats 10.
  auto merged = align_symbols({{1, bars_at({3, 1}, {30, 10})}, {2, bars_at({2}, {5})}});
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged->timestamps, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_F64_COLUMN(merged->bars.at(1)->GetColumnByName("close"), {10.0, 10.0, 30.0});
}

TEST(AlignSymbols, ColumnsOutsideTheCarriedTypesAndZonesOnTheSlowPath) {
  const auto i64 = numbers<arrow::Int64Builder, int64_t>({5, 6});
  // A zoneless timestamp and an Int64 column pass the fast path untouched.
  auto fast = align_symbols({{1, batch_of({{"timestamp", stamps({1, 2}, "")}})},
                             {2, batch_of({{"timestamp", stamps({1, 2}, "")}})}});
  ASSERT_TRUE(fast.ok());

  auto with_int = align_symbols({{1, batch_of({{"timestamp", stamps({1, 2})}, {"n", i64}})},
                                 {2, batch_of({{"timestamp", stamps({3})}, {"n", i64->Slice(0, 1)}})}});
  ASSERT_TRUE(with_int.ok()) << with_int.error().display();
  // The grid is 1, 2, 3 and all three rows are null, even 1 and 2 where the symbol has bars,
  // because Int64 is not among the types the slow path carries.
  EXPECT_EQ(with_int->bars.at(1)->GetColumnByName("n")->null_count(), 3);

  // RecordBatch::Make does not check arrays against the schema, so a column declared Float64 can
  // hold Int64 values and reach align_symbols.
  const auto mismatched = arrow::RecordBatch::Make(
      arrow::schema({arrow::field("timestamp", arrow::timestamp(arrow::TimeUnit::NANO, "UTC")),
                     arrow::field("close", arrow::float64())}),
      1, {stamps({1}), numbers<arrow::Int64Builder, int64_t>({1})});
  struct Case {
    BatchPtr batch;
    std::string display;
  };
  // The slow path keeps the input schema but supplies a grid column in UTC, so a zoneless
  // timestamp is refused here though the fast path lets it through. Likewise, a column that can
  // only be filled with nulls clashes with a non-nullable declaration.
  const std::vector<Case> cases = {
      {batch_of({{"timestamp", stamps({1}, "")}}),
       "arrow error: Invalid: Column 0 type not match schema: timestamp[ns, tz=UTC] vs "
       "timestamp[ns]"},
      {batch_of({{"timestamp", stamps({1})}, {"n", i64->Slice(0, 1), false}}),
       "arrow error: Invalid: Column 'n' is declared as non-nullable but contains null values"},
      {mismatched, "data error: expected Float64Array"},
      {batch_of({{"close", f64s({1.0})}}), "data error: missing timestamp column"},
      {batch_of({{"timestamp", i64->Slice(0, 1)}}),
       "data error: timestamp must be TimestampNanosecondArray"},
  };
  for (const Case& c : cases) {
    // Symbol 1 has two rows and each case one, so a case whose timestamps can be read never
    // matches and cannot take the fast path.
    auto result = align_symbols({{1, bars_at({0, 1}, {1, 2})}, {2, c.batch}});
    ASSERT_FALSE(result.ok()) << c.display;
    EXPECT_EQ(result.error().display(), c.display);
  }
}

TEST(AlignSymbols, ReportsTheFailureOfTheLowestSymbolId) {
  auto empty = align_symbols({});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().display(), "data error: no symbol bars to align");

  // Symbols 9 and 4 both fail, with different messages, and the error of 4 must win although 9 is
  // listed first. The call is repeated because a result that depended on which symbol finished
  // first could pass once by chance.
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto result = align_symbols(
        {{9, batch_of({{"close", f64s({1.0})}})},
         {4, batch_of({{"timestamp", numbers<arrow::Int64Builder, int64_t>({1})}})},
         {1, bars_at({1}, {1})}});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), "data error: timestamp must be TimestampNanosecondArray");
  }
}

}  // namespace
}  // namespace kx_core::alignment
