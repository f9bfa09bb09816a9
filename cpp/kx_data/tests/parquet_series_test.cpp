/*
 * Checks how ParquetDataStore reads feature and exo series from directory trees of small Parquet
 * files. Each test writes its files after the fixture has opened the store, so the store must look
 * for partitions when a load is called, not when it is opened. series() makes the batches, the
 * files are laid out by date below the scratch root, and the loaded timestamps are compared with a
 * list built by the same every() helper that produced the input. The cases cover column selection,
 * cutting to a time range, calendar order and error messages.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "kx_data/parquet_store.h"
#include "bar_batches.h"
#include "scratch_directory.h"

namespace kx_data {
namespace {

using kx_common::TimeRange;
using testing_support::every;
using testing_support::kDay;
using testing_support::kMarch1;
using testing_support::ScratchDirectory;
using testing_support::timestamps_of;

// 2024-01-01 00:00:00 UTC.
constexpr int64_t kJanuary1 = 1'704'067'200'000'000'000;

// A series batch: timestamp plus the named Float64 columns (value = the row's index).
BatchPtr series(const std::vector<int64_t>& timestamps, const std::vector<std::string>& names) {
  // Nanosecond timestamps without a time zone, always as the first column. The value columns are
  // filled from the row index, so their contents carry no meaning for the tests.
  arrow::FieldVector fields = {arrow::field("timestamp", arrow::timestamp(arrow::TimeUnit::NANO))};
  arrow::TimestampBuilder times(arrow::timestamp(arrow::TimeUnit::NANO), arrow::default_memory_pool());
  EXPECT_TRUE(times.AppendValues(timestamps).ok());
  arrow::ArrayVector columns = {*times.Finish()};
  for (const auto& name : names) {
    fields.push_back(arrow::field(name, arrow::float64()));
    arrow::DoubleBuilder values;
    for (size_t i = 0; i < timestamps.size(); ++i) EXPECT_TRUE(values.Append(double(i)).ok());
    columns.push_back(*values.Finish());
  }
  return arrow::RecordBatch::Make(arrow::schema(fields), int64_t(timestamps.size()), columns);
}

class SeriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so store_ is never used while
    // null.
    auto opened = ParquetDataStore::open(root(), (dir_.path() / "meta.sqlite").string(), "bars_1m");
    ASSERT_TRUE(opened.ok());
    store_ = *opened;
  }
  std::filesystem::path root() const { return dir_.path() / "data"; }
  // root/exo/NAME/YEAR/MONTH.parquet with one row per day from `first`.
  void write_month(const std::string& year, const std::string& month, int64_t first, size_t days) {
    // The month text becomes the file name unchanged, so "3" and "03" give two different files for
    // the same month.
    testing_support::write_parquet(root() / "exo" / "rates" / year / (month + ".parquet"),
                                   {series(every(first, kDay, days), {"value"})});
  }

  // Declared before store_ so that it is destroyed after it: this object's own reference to the
  // store is gone before the directory is cleaned up.
  ScratchDirectory dir_{"parquet_series"};
  std::shared_ptr<ParquetDataStore> store_;
};

TEST_F(SeriesTest, FeaturesReadTimestampAndTheListedColumnsOfTheRange) {
  // Two daily files below a two-component sub-directory, one monthly file of the next month.
  const auto base = root() / "features" / "momentum" / "7" / "2024";
  testing_support::write_parquet(base / "03" / "01.parquet",
                                 {series(every(kMarch1, kDay / 4, 4), {"open", "close"})});
  testing_support::write_parquet(base / "03" / "02.parquet",
                                 {series(every(kMarch1 + kDay, kDay / 4, 4), {"open", "close"})});
  // Requested columns that the files lack are dropped without an error, and timestamp is returned
  // even when it is not asked for.
  const struct {
    std::vector<std::string> columns;
    std::vector<std::string> expected;
  } cases[] = {
      {{"close"}, {"timestamp", "close"}},
      {{"close", "missing"}, {"timestamp", "close"}},
      {{}, {"timestamp"}},
      {{"close", "open"}, {"timestamp", "open", "close"}},  // file order
  };
  for (const auto& c : cases) {
    // Rows lie six hours apart from midnight. Starting one nanosecond late drops the first row,
    // and ending one nanosecond into the next day keeps its midnight row, so 06:00, 12:00, 18:00
    // and 24:00 remain, taken from both files.
    auto loaded = store_->load_features("momentum", 7, TimeRange{kMarch1 + 1, kMarch1 + kDay + 1},
                                        c.columns);
    ASSERT_TRUE(loaded.ok()) << loaded.error().display();
    EXPECT_EQ((*loaded)->schema()->field_names(), c.expected);
    EXPECT_EQ(timestamps_of(**loaded), every(kMarch1 + kDay / 4, kDay / 4, 4));
  }
  auto none = store_->load_features("momentum", 8, TimeRange{kMarch1, kMarch1 + kDay}, {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().display(),
            "data error: no feature partitions found for 'momentum' symbol 8 in range");
  // A name that climbs out of its directory must be refused. Only the failure is checked, not its
  // wording.
  auto escape = store_->load_features("../x", 7, TimeRange{kMarch1, kMarch1 + kDay}, {});
  ASSERT_FALSE(escape.ok());
}

TEST_F(SeriesTest, ExoMonthsAreReadInDateOrderOncePerMonth) {
  write_month("2024", "1", kJanuary1, 3);
  write_month("2024", "2", kJanuary1 + 31 * kDay, 3);
  // Month 10 tells numeric from textual order, since as text "10" sorts before "2". Day 274 is
  // October 1 of the leap year 2024.
  write_month("2024", "10", kJanuary1 + 274 * kDay, 3);
  // The same month spelled twice: only one file is read.
  write_month("2024", "3", kJanuary1 + 60 * kDay, 2);
  write_month("2024", "03", kJanuary1 + 60 * kDay, 2);
  // Entries that are not month files, and a month number out of the calendar.
  std::filesystem::create_directories(root() / "exo" / "rates" / "misc");
  std::ofstream(root() / "exo" / "rates" / "notes.txt") << "x";
  std::ofstream(root() / "exo" / "rates" / "2024" / "03.csv") << "x";
  // Day 400 is also outside the range requested below, so what this file checks is that an
  // impossible month does not make the load fail.
  write_month("2024", "13", kJanuary1 + 400 * kDay, 1);

  auto loaded = store_->load_exo("rates", TimeRange{kJanuary1, kJanuary1 + 366 * kDay});
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();
  std::vector<int64_t> expected = every(kJanuary1, kDay, 3);
  for (int64_t t : every(kJanuary1 + 31 * kDay, kDay, 3)) expected.push_back(t);
  // Two rows and not four: the files "3" and "03" hold the same days, and reading both would
  // duplicate them.
  for (int64_t t : every(kJanuary1 + 60 * kDay, kDay, 2)) expected.push_back(t);
  for (int64_t t : every(kJanuary1 + 274 * kDay, kDay, 3)) expected.push_back(t);
  EXPECT_EQ(timestamps_of(**loaded), expected);
}

TEST_F(SeriesTest, ExoReadsOnlyTheMonthsOfTheWindowAndCutsTheRange) {
  write_month("2023", "12", kJanuary1 - 31 * kDay, 31);
  write_month("2024", "01", kJanuary1, 31);
  write_month("2024", "02", kJanuary1 + 31 * kDay, 29);
  // Rows of March out of order: they come back sorted.
  testing_support::write_parquet(
      root() / "exo" / "rates" / "2024" / "3.parquet",
      {series({kJanuary1 + 65 * kDay, kJanuary1 + 60 * kDay, kJanuary1 + 62 * kDay}, {"value"})});
  const int64_t start = kJanuary1 + 14 * kDay, end = kJanuary1 + 69 * kDay;  // Jan 15 .. Mar 10
  auto loaded = store_->load_exo("rates", TimeRange{start, end});
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();
  // January 15 to 31 is 17 days and February 2024 has 29, giving 46 consecutive daily rows that
  // cross a file boundary.
  std::vector<int64_t> expected = every(start, kDay, 17 + 29);
  for (int64_t t : {60, 62, 65}) expected.push_back(kJanuary1 + t * kDay);
  EXPECT_EQ(timestamps_of(**loaded), expected);
}

TEST_F(SeriesTest, ExoErrors) {
  write_month("2024", "1", kJanuary1, 3);
  // A message ending in ": " is compared as a prefix, because the rest is the Parquet reader's own
  // text. An empty message means that only the failure is checked.
  const struct {
    std::string name;
    TimeRange range;
    std::string message;
  } cases[] = {
      {"absent", {kJanuary1, kJanuary1 + kDay},
       "data error: exo data directory not found: " + (root() / "exo" / "absent").string()},
      {"rates", {0, std::numeric_limits<int64_t>::min()},
       "time range error: range end underflow while listing exo partitions"},
      {"rates", {kJanuary1 + 40 * kDay, kJanuary1 + 41 * kDay},
       "data error: no exo partitions found for 'rates' in range"},
      {"..", {kJanuary1, kJanuary1 + kDay}, ""},
      {"broken", {kJanuary1, kJanuary1 + kDay},
       "parquet error: " + (root() / "exo" / "broken" / "2024" / "1.parquet").string() + ": "},
  };
  std::filesystem::create_directories(root() / "exo" / "broken" / "2024");
  // The temporary stream closes here, so the invalid content is on file before the loop reaches
  // the "broken" case.
  std::ofstream(root() / "exo" / "broken" / "2024" / "1.parquet") << "not parquet";
  for (const auto& c : cases) {
    auto loaded = store_->load_exo(c.name, c.range);
    ASSERT_FALSE(loaded.ok()) << c.name;
    if (!c.message.empty() && c.message.ends_with(": ")) {
      EXPECT_EQ(loaded.error().display().substr(0, c.message.size()), c.message);
    } else if (!c.message.empty()) {
      EXPECT_EQ(loaded.error().display(), c.message);
    }
  }
}

}  // namespace
}  // namespace kx_data
