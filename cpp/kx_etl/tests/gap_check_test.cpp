/*
 * Checks the per-symbol gap report that check_bar_gaps builds from a batch of bars: row count, gap
 * count, longest run of gap rows, ratio and issue text. Each test builds a batch in memory through
 * make_bars, in places swaps or drops a column, and compares the returned reports or the exact
 * error text. No files or shared state are involved, so the tests can run in any order.
 */
#include "kx_etl/gap_check.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <vector>

#include "kx_core/tests/support/bar_fixtures.h"

namespace kx_etl {
namespace {

using kx_core::testing::BarSpec;
using kx_core::testing::make_bars;

// Builds one bar per flag, a minute apart from time 0 and already in time order, so a run of true
// flags is also a run in time.
BarSpec gap_bars(const std::vector<bool>& gaps) {
  BarSpec spec;
  for (size_t i = 0; i < gaps.size(); ++i) {
    spec.timestamp.push_back(static_cast<int64_t>(i) * 60'000'000'000);
    spec.close.push_back(1.0);
  }
  spec.is_gap = gaps;
  return spec;
}

TEST(GapCheck, RunsLongerThanSixtyGapRowsAreAFinding) {
  struct Case {
    std::vector<bool> gaps;
    uint64_t gap_count;
    uint64_t longest;
    bool finding;
  };
  std::vector<bool> sixty(60, true), sixty_one(61, true), split(61, true);
  // Clearing index 30 splits 61 rows into two runs of 30: the gap count is still 60, but the
  // longest run is only 30, so the total alone must not raise a finding.
  split[30] = false;
  const std::vector<Case> cases = {
      {sixty, 60, 60, false},
      {sixty_one, 61, 61, true},
      {split, 60, 30, false},
      {{true, false, true, true, false}, 3, 2, false},
  };
  // The limit is exclusive: a run of 60 passes and 61 is reported.
  for (const Case& c : cases) {
    auto reports = check_bar_gaps(*make_bars(gap_bars(c.gaps)));
    ASSERT_TRUE(reports.ok());
    ASSERT_EQ(reports->size(), 1u);
    const SymbolGapReport& report = reports->front();
    EXPECT_EQ(report.rows, c.gaps.size());
    EXPECT_EQ(report.gap_count, c.gap_count);
    EXPECT_EQ(report.max_consecutive_gap, c.longest);
    EXPECT_DOUBLE_EQ(report.gap_ratio, double(c.gap_count) / double(c.gaps.size()));
    if (c.finding) {
      EXPECT_EQ(report.issues,
                std::vector<std::string>{"symbol 1: max consecutive gap (61) exceeded threshold 60"});
    } else {
      EXPECT_TRUE(report.issues.empty());
    }
  }
}

TEST(GapCheck, RowsAreOrderedByTimestampStablyWithinEachSymbol) {
  // In batch order the gap rows are apart; by time, rows 0, 2 and 3 (two at one timestamp) run
  // together, and the equal-time pair keeps its batch order around the non-gap row.
  BarSpec spec;
  // Sorted by time the rows come out as 1, 2, 3, 0, 4, so the flags read false, true, true, true,
  // false and the longest run is 3; unsorted it would be 2.
  spec.timestamp = {300, 100, 200, 200, 400};
  spec.close = {1, 1, 1, 1, 1};
  spec.is_gap = {true, false, true, true, false};
  auto reports = check_bar_gaps(*make_bars(spec));
  ASSERT_TRUE(reports.ok());
  EXPECT_EQ(reports->front().max_consecutive_gap, 3u);
}

TEST(GapCheck, ColumnsAreTestedInOrder) {
  auto bars = make_bars(gap_bars({false, true}));
  // RemoveColumn returns a new batch, so bars stays whole for the cases that follow.
  auto without = [&](const char* name) {
    return *bars->RemoveColumn(bars->schema()->GetFieldIndex(name));
  };
  EXPECT_EQ(check_bar_gaps(*without("symbol_id")).error().display(),
            "data error: missing bar column 'symbol_id'");
  EXPECT_EQ(check_bar_gaps(*without("is_gap")).error().display(),
            "data error: missing bar column 'is_gap'");
  // The values would be valid times; only the unit differs, and it is refused rather than
  // converted.
  arrow::TimestampBuilder millis(arrow::timestamp(arrow::TimeUnit::MILLI, "UTC"),
                                 arrow::default_memory_pool());
  ASSERT_TRUE(millis.AppendValues({1, 2}).ok());
  const int position = bars->schema()->GetFieldIndex("timestamp");
  auto in_millis = *bars->SetColumn(position, arrow::field("timestamp", millis.type()),
                                    *millis.Finish());
  EXPECT_EQ(check_bar_gaps(*in_millis).error().display(),
            "data error: column 'timestamp' must be Timestamp(ns)");

  arrow::BooleanBuilder flags;
  ASSERT_TRUE(flags.Append(false).ok());
  ASSERT_TRUE(flags.AppendNull().ok());
  const int gap_position = bars->schema()->GetFieldIndex("is_gap");
  auto with_null = *bars->SetColumn(gap_position, arrow::field("is_gap", arrow::boolean()),
                                    *flags.Finish());
  EXPECT_EQ(check_bar_gaps(*with_null).error().display(),
            "data error: column 'is_gap' contains null at row 1");

  // With no rows the result is an empty list even though every column is absent, so emptiness has
  // to be decided before the column checks.
  auto empty = arrow::RecordBatch::Make(arrow::schema({}), 0, std::vector<std::shared_ptr<arrow::Array>>{});
  auto none = check_bar_gaps(*empty);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace kx_etl
