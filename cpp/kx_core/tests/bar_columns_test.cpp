/*
 * Checks two things the pipeline depends on before it simulates: how a batch of bars becomes typed
 * columns, and which configurations may use the fast path. The column tests start from a valid
 * batch, change one column through Arrow, and compare the exact error text that BarColumns
 * returns. They separate two moments of failure: a missing or mistyped column is refused when the
 * batch is read, while a null value fails later, when its row is asked for. The eligibility test
 * switches on one setting at a time from a default configuration.
 */
#include "kx_core/pipeline/bar_columns.h"

#include <gtest/gtest.h>

#include <string>

#include "kx_core/orchestrator/orchestrator.h"
#include "kx_core/pipeline/phases.h"
#include "kx_core/tests/support/bar_fixtures.h"

namespace kx_core {
namespace {

using testing::BarSpec;
using testing::make_bars;

// Row 1 has a price but no spread, so one batch covers both the present and the absent optional
// value.
BatchPtr sample_bars() {
  BarSpec spec;
  spec.timestamp = {10, 20};
  spec.close = {100.0, 101.0};
  spec.spread = {0.5, std::nullopt};
  return make_bars(spec);
}

TEST(BarColumnsTest, ReadsTypedColumnsAndFillInputs) {
  auto columns = BarColumns::from_batch(sample_bars());
  ASSERT_TRUE(columns.ok()) << columns.error().display();
  EXPECT_EQ(columns->length(), 2u);
  EXPECT_EQ(columns->timestamp_at(1), 20);
  EXPECT_FALSE(columns->is_gap_at(0));
  auto first = columns->fill_inputs_at(0);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->spread, 0.5);
  // Volume and high were not set in the spec: make_bars supplies 1000 and a high equal to the
  // close of 100.
  EXPECT_EQ(first->volume, 1000.0);
  EXPECT_EQ(first->high, 100.0);
  auto second = columns->fill_inputs_at(1);
  ASSERT_TRUE(second.ok());
  // An absent spread is a valid result, unlike a null volume, high or low, which makes the same
  // call fail.
  EXPECT_FALSE(second->spread.has_value());
}

TEST(BarColumnsTest, RefusesMissingAndMistypedColumnsInLookupOrder) {
  const auto bars = sample_bars();
  struct Case {
    std::string column;
    std::shared_ptr<arrow::Field> replacement;  // none: drop the column
    std::string message;
  };
  const std::vector<Case> cases = {
      {"timestamp", nullptr, "data error: missing required column 'timestamp'"},
      {"timestamp", arrow::field("timestamp", arrow::int64()),
       "data error: column 'timestamp' must be Timestamp(Nanosecond, UTC)"},
      {"vwap", nullptr, "data error: missing required column 'vwap'"},
      {"spread", arrow::field("spread", arrow::int64()),
       "data error: column 'spread' must be Float64"},
      {"is_gap", arrow::field("is_gap", arrow::uint8()),
       "data error: column 'is_gap' must be Boolean"},
  };
  for (const auto& c : cases) {
    const int index = bars->schema()->GetFieldIndex(c.column);
    BatchPtr changed;
    if (c.replacement == nullptr) {
      changed = bars->RemoveColumn(index).ValueOrDie();
    } else {
      // The replacement array needs two values, one for each row of the batch, and the type its
      // new field declares, or SetColumn itself would fail before BarColumns is reached.
      arrow::Int64Builder ints;
      arrow::UInt8Builder bytes;
      std::shared_ptr<arrow::Array> values;
      if (c.replacement->type()->id() == arrow::Type::INT64) {
        (void)ints.AppendValues({1, 2});
        values = ints.Finish().ValueOrDie();
      } else {
        (void)bytes.AppendValues({0, 1});
        values = bytes.Finish().ValueOrDie();
      }
      // An is_gap column holding 0 and 1 as bytes is still refused: the type must match, with no
      // conversion from values that would fit.
      changed = bars->SetColumn(index, c.replacement, values).ValueOrDie();
    }
    auto columns = BarColumns::from_batch(changed);
    ASSERT_FALSE(columns.ok()) << c.column;
    EXPECT_EQ(columns.error().display(), c.message);
  }
}

TEST(BarColumnsTest, NullVolumeHighOrLowFailsWithColumnAndRow) {
  BarSpec spec;
  spec.timestamp = {1, 2};
  spec.close = {1.0, 2.0};
  auto bars = make_bars(spec);
  arrow::DoubleBuilder builder;
  (void)builder.Append(1.0);
  (void)builder.AppendNull();
  auto with_null = builder.Finish().ValueOrDie();
  for (const std::string column : {"volume", "high", "low"}) {
    const int index = bars->schema()->GetFieldIndex(column);
    auto changed =
        bars->SetColumn(index, arrow::field(column, arrow::float64(), true), with_null).ValueOrDie();
    auto columns = BarColumns::from_batch(changed);
    // The batch is accepted although row 1 holds a null, because nulls are looked at row by row.
    // Row 0 stays readable; row 1 gives the error, which names the column and the row.
    ASSERT_TRUE(columns.ok());
    EXPECT_TRUE(columns->fill_inputs_at(0).ok());
    auto inputs = columns->fill_inputs_at(1);
    ASSERT_FALSE(inputs.ok());
    EXPECT_EQ(inputs.error().display(), "data error: column '" + column + "' is null at row 1");
  }
}

TEST(FastPathEligibilityTest, AnySingleOrderFeatureLeavesTheFastPath) {
  const BacktestConfig base;
  EXPECT_TRUE(is_fast_path_eligible(base));
  std::vector<std::pair<std::string, BacktestConfig>> variants;
  // Each variant is a fresh copy of the base, so a failure points at one setting and changes do
  // not pile up.
  auto add = [&](std::string name, auto change) {
    BacktestConfig config = base;
    change(config);
    variants.emplace_back(std::move(name), std::move(config));
  };
  add("open", [](BacktestConfig& c) { c.execution.execution_price = ExecutionPrice::at_open(); });
  add("pyramiding", [](BacktestConfig& c) { c.execution.pyramiding = true; });
  add("participation", [](BacktestConfig& c) { c.execution.fill_model.max_participation_rate = 0.1; });
  add("typical", [](BacktestConfig& c) {
    c.execution.fill_model.intra_bar_price = IntraBarPrice::TypicalPrice;
  });
  add("take profit", [](BacktestConfig& c) { c.execution.orders.take_profit = TakeProfitConfig{5.0}; });
  // A default-constructed limit configuration is enough to leave the fast path: its presence
  // counts, not its values. The same holds for the empty VenueFees below.
  add("limit", [](BacktestConfig& c) { c.execution.orders.limit_entry = LimitOrderConfig{}; });
  add("spread", [](BacktestConfig& c) { c.slippage = SpreadBased{0.5}; });
  add("funding", [](BacktestConfig& c) { c.fees.default_fees.funding_rate_column = "funding"; });
  add("borrow", [](BacktestConfig& c) { c.fees.default_fees.borrow_rate_annual_bps = 1.0; });
  add("per venue", [](BacktestConfig& c) { c.fees.per_venue["x"] = VenueFees{}; });
  add("symbol venue", [](BacktestConfig& c) { c.fees.symbol_venue[1] = "x"; });
  add("gaps", [](BacktestConfig& c) { c.execution.skip_gap_bars = true; });
  add("exec source", [](BacktestConfig& c) { c.execution_source = "venue"; });
  for (const auto& [name, config] : variants) {
    EXPECT_FALSE(is_fast_path_eligible(config)) << name;
  }
}

}  // namespace
}  // namespace kx_core
