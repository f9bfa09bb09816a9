/*
 * Exercises a ParquetDataStore against real files in a scratch directory, checking what lands on
 * disk, what loads return and whether files or memory answered. The fixture opens a new store over
 * its own root and metadata file for each test; batches go in through write_bars and come back
 * through load_bars. Answers from the cache and from files look the same to a caller, so the tests
 * tell them apart by the records the store logs, collected in a capture sink. Some tests place
 * files by hand where the store looks for partitions, to set up layouts and faults of their own.
 */
#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/ipc/writer.h>
#include <gtest/gtest.h>
#include <parquet/arrow/reader.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "kx_common/log.h"
#include "kx_data/parquet_file.h"
#include "kx_data/parquet_statistics.h"
#include "kx_data/parquet_store.h"
#include "bar_batches.h"
#include "scratch_directory.h"

namespace kx_data {
namespace {

using kx_common::TimeRange;
using testing_support::bars;
using testing_support::closes_of;
using testing_support::every;
using testing_support::kDay;
using testing_support::kHour;
using testing_support::kMarch1;
using testing_support::kMinute;
using testing_support::kSecond;
using testing_support::ScratchDirectory;
using testing_support::timestamps_of;
namespace log = kx_common::log;

// Options shared by the writes below; only overwriting varies. Left false, a write is refused when
// a partition of one of its days exists. Set true, it merges its rows with the stored day.
WriteOptions options(bool overwrite = false) {
  WriteOptions written;
  written.dataset = "bars_1m";
  written.source_hash = "test";
  written.metadata = kx_common::json::Value::Object{};
  written.set_active = true;
  written.overwrite_existing = overwrite;
  return written;
}

// GoogleTest builds a new fixture for each test, so neither files nor cache entries pass from one
// to the next. dir_ is declared first and therefore destroyed last, after the store that works in
// it.
class ParquetStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink goes in before the store opens, because opening is itself logged and one test
    // expects that record first.
    log::replace_sink(capture_);
    auto opened = ParquetDataStore::open(root(), (dir_.path() / "meta.sqlite").string(), "bars_1m");
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    store_ = *opened;
  }
  // The logger outlives the fixture, so the capture is taken out again; otherwise records of a
  // later test could still reach it.
  void TearDown() override { log::replace_sink(nullptr); }

  std::filesystem::path root() const { return dir_.path() / "data"; }
  // Path of a March 2024 partition of symbol 7. The day is padded to two digits as in the store's
  // own names, so day 2 gives 02.parquet.
  std::filesystem::path day_file(int day) const {
    char name[16];
    std::snprintf(name, sizeof name, "%02d.parquet", day);
    return root() / "bars_1m" / "7" / "2024" / "03" / name;
  }
  // Texts of captured records of the store's target that start with `message`.
  std::vector<std::string> events(std::string_view message) const {
    // The match is by prefix: "cache hit" finds exact and superset hits alike, "cache hit (exact)"
    // only the first kind. Records pile up from SetUp on, so a count covers the whole test so far
    // and not just the last call.
    std::vector<std::string> found;
    for (const auto& record : capture_->records()) {
      if (record.target == "kx_data::store" && record.text.starts_with(message)) {
        found.push_back(record.text);
      }
    }
    return found;
  }
  // A failed load is recorded as a non-fatal failure and gives null, so the calling test goes on.
  // With no version given, the store receives an empty optional, which it caches apart from an
  // explicit id.
  BatchPtr load(int64_t start, int64_t end, std::optional<std::string_view> version = {}) {
    auto loaded = store_->load_bars(7, TimeRange{start, end}, version);
    EXPECT_TRUE(loaded.ok()) << loaded.error().display();
    return loaded.ok() ? *loaded : nullptr;
  }

  ScratchDirectory dir_{"parquet_store"};
  std::shared_ptr<log::CaptureSink> capture_ = std::make_shared<log::CaptureSink>();
  std::shared_ptr<ParquetDataStore> store_;
};

TEST_F(ParquetStoreTest, WritesOneZstdPartitionPerUtcDayAndRegistersTheVersion) {
  // Two days, the second one's rows given first: each partition holds its day in time order.
  std::vector<int64_t> times = every(kMarch1 + kDay, kMinute, 3);
  for (int64_t t : every(kMarch1, kMinute, 2)) times.push_back(t);
  auto version = store_->write_bars(7, bars(7, times), options());
  ASSERT_TRUE(version.ok()) << version.error().display();

  EXPECT_EQ(version->row_count, 5u);
  // The range is half-open and ends one second after the last bar. That bar is at minute 2 of the
  // second day, so the end is its time plus kSecond.
  EXPECT_EQ(version->time_range, (TimeRange{kMarch1, kMarch1 + kDay + 2 * kMinute + kSecond}));
  EXPECT_EQ(version->symbols, std::vector<SymbolId>{7});
  EXPECT_EQ(version->id.size(), 36u);
  auto active = store_->active_version("bars_1m");
  ASSERT_TRUE(active.ok());
  EXPECT_EQ(active->id, version->id);

  // The partitions are opened with the Parquet reader and not through load_bars, so that work done
  // while loading cannot hide what the write left on disk.
  for (const auto& [day, expected] :
       std::vector<std::pair<int, std::vector<int64_t>>>{{1, every(kMarch1, kMinute, 2)},
                                                         {2, every(kMarch1 + kDay, kMinute, 3)}}) {
    std::error_code error;
    auto file = open_for_reading(day_file(day), error);
    ASSERT_NE(file, nullptr) << day_file(day);
    auto reader = open_parquet_reader(file);
    ASSERT_TRUE(reader.ok());
    const auto metadata = (*reader)->parquet_reader()->metadata();
    EXPECT_EQ(metadata->num_row_groups(), 1);
    // Parquet records compression per column chunk, so each column of the single row group is
    // checked.
    for (int column = 0; column < metadata->num_columns(); ++column) {
      EXPECT_EQ(metadata->RowGroup(0)->ColumnChunk(column)->compression(),
                parquet::Compression::ZSTD);
    }
    auto batches = read_parquet_batches(**reader, std::nullopt, std::nullopt, 1 << 20);
    ASSERT_TRUE(batches.ok());
    EXPECT_TRUE((*batches)[0]->schema()->Equals(*canonical_bar_schema()));
    EXPECT_EQ(timestamps_of(*(*batches)[0]), expected);
  }
  // No temporary file is left beside the partitions, only their writers' lock files.
  std::set<std::string> names;
  // The whole directory is compared as a set: a stray file fails the test, and the order of
  // iteration does not matter.
  for (const auto& entry : std::filesystem::directory_iterator(day_file(1).parent_path())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{".01.parquet.lock", ".02.parquet.lock", "01.parquet",
                                          "02.parquet"}));
}

// Thirty hourly bars reach into a second day, yet the write must be reported once with its total
// of 30 rows, not once per partition.
TEST_F(ParquetStoreTest, OpeningAndWritingAreReportedWithTheirFields) {
  ASSERT_TRUE(store_->write_bars(7, bars(7, every(kMarch1, kHour, 30)), options()).ok());
  std::vector<std::string> reported;
  for (const auto& record : capture_->records()) {
    // Trace records and other targets are left out, which brings the expected count to three: the
    // opening, the call to write_bars and its result.
    if (record.target != "kx_data::store" || record.level == log::Level::Trace) continue;
    reported.push_back(std::string(log::level_name(record.level)) + " " + record.text);
  }
  const std::string opened = "opening parquet data store root=\"" + root().string() +
                             "\" dataset=\"bars_1m\"";
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_EQ(reported[0], std::string(log::level_name(log::Level::Info)) + " " + opened);
  // Only the start of this record is compared, so the options printed after the dataset may change
  // without failing here.
  EXPECT_EQ(reported[1].rfind(std::string(log::level_name(log::Level::Debug)) +
                                  " write_bars; symbol=7 opts=WriteOptions { dataset: \"bars_1m\"",
                              0),
            0u)
      << reported[1];
  EXPECT_EQ(reported[2], std::string(log::level_name(log::Level::Debug)) + " wrote bars rows=30");
}

TEST_F(ParquetStoreTest, LoadsCutOnlyTheEndPartitionsOfTheRange) {
  ASSERT_TRUE(store_->write_bars(7, bars(7, every(kMarch1, kHour, 24 * 4)), options()).ok());
  struct Case {
    int64_t start, end;
    int64_t first, count;
  };
  // Four days of hourly bars are stored. Noon of day 1 to noon of day 3 gives 12 + 24 + 12 = 48
  // rows, the middle day taken whole. The fourth case ends one nanosecond past 01:00, so the 01:00
  // bar is still inside and two rows come back.
  const Case cases[] = {
      {kMarch1 + 12 * kHour, kMarch1 + 2 * kDay + 12 * kHour, kMarch1 + 12 * kHour, 48},
      {kMarch1 + 6 * kHour, kMarch1 + kDay + 6 * kHour, kMarch1 + 6 * kHour, 24},  // two days
      {kMarch1 + kHour, kMarch1 + 3 * kHour, kMarch1 + kHour, 2},                  // one day
      {kMarch1, kMarch1 + kHour + 1, kMarch1, 2},       // start included, end excluded
      {kMarch1 - kDay, kMarch1 + 4 * kDay, kMarch1, 96},  // wider than the data
  };
  for (const Case& c : cases) {
    BatchPtr loaded = load(c.start, c.end);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(timestamps_of(*loaded), every(c.first, kHour, size_t(c.count)))
        << c.start << " " << c.end;
    EXPECT_TRUE(loaded->schema()->Equals(*canonical_bar_schema()));
  }
}

// Nothing has been written, so even the symbol's directory is absent. That counts as no data and
// not as an error, and callers can rely on the canonical columns being there.
TEST_F(ParquetStoreTest, ARangeWithoutPartitionsIsAnEmptyCanonicalBatchAndIsCached) {
  BatchPtr loaded = load(kMarch1, kMarch1 + kDay);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->num_rows(), 0);
  EXPECT_TRUE(loaded->schema()->Equals(*canonical_bar_schema()));
  EXPECT_EQ(events("loaded bars"),
            std::vector<std::string>{"loaded bars symbol=7 partitions=0 rows=0"});
  EXPECT_EQ(store_->cached_entries(), 1u);
}

TEST_F(ParquetStoreTest, ExactAndCoveringHitsAnswerFromMemory) {
  ASSERT_TRUE(store_->write_bars(7, bars(7, every(kMarch1, kHour, 72)), options()).ok());
  // Reads two of the three stored days from their files and fills the cache with 48 rows.
  ASSERT_EQ(load(kMarch1, kMarch1 + 2 * kDay)->num_rows(), 48);
  // The files are gone; only the cache can answer now.
  std::filesystem::remove_all(root() / "bars_1m");

  BatchPtr again = load(kMarch1, kMarch1 + 2 * kDay);
  EXPECT_EQ(again->num_rows(), 48);
  EXPECT_EQ(events("cache hit (exact)"),
            std::vector<std::string>{"cache hit (exact) symbol=7 rows=48"});

  // Cutting twelve hours from each end of the cached two days leaves 24 of the 48 rows. The logged
  // superset_rows shows which entry they were sliced from.
  BatchPtr inner = load(kMarch1 + 12 * kHour, kMarch1 + kDay + 12 * kHour);
  EXPECT_EQ(timestamps_of(*inner), every(kMarch1 + 12 * kHour, kHour, 24));
  EXPECT_EQ(events("cache hit (superset slice)"),
            std::vector<std::string>{"cache hit (superset slice) symbol=7 rows=24 superset_rows=48"});
  // The slice was cached under its own range, so asking again is an exact hit, the second in this
  // test, and no further file load is logged.
  load(kMarch1 + 12 * kHour, kMarch1 + kDay + 12 * kHour);
  EXPECT_EQ(events("cache hit (exact)").size(), 2u);
  EXPECT_EQ(events("loaded bars").size(), 1u);

  // A range reaching past the cached one reads the (now missing) files.
  EXPECT_EQ(load(kMarch1, kMarch1 + 3 * kDay)->num_rows(), 0);
}

// No version and the id of the active version give the same rows but are separate cache keys. The
// failed load of an unknown version adds no entry, which is why the count at the end is two.
TEST_F(ParquetStoreTest, VersionsAreCheckedAndKeepTheirOwnCacheEntries) {
  auto version = store_->write_bars(7, bars(7, every(kMarch1, kHour, 24)), options());
  ASSERT_TRUE(version.ok());
  const TimeRange day{kMarch1, kMarch1 + kDay};
  auto unknown = store_->load_bars(7, day, std::string_view("nope"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().display(),
            "data error: requested version 'nope' does not exist for dataset 'bars_1m'");

  EXPECT_EQ(load(day.start, day.end)->num_rows(), 24);
  EXPECT_EQ(load(day.start, day.end, version->id)->num_rows(), 24);
  EXPECT_TRUE(events("cache hit").empty());  // neither entry serves the other
  EXPECT_EQ(store_->cached_entries(), 2u);
}

// Both loads ask for the same range. Had the write left the cached entry in place, the second
// would return the two old rows instead of 2 + 3 = 5.
TEST_F(ParquetStoreTest, AWriteDropsTheSymbolsCachedRanges) {
  ASSERT_TRUE(store_->write_bars(7, bars(7, every(kMarch1, kHour, 2)), options()).ok());
  ASSERT_EQ(load(kMarch1, kMarch1 + kDay)->num_rows(), 2);
  ASSERT_TRUE(store_->write_bars(7, bars(7, every(kMarch1 + 5 * kHour, kHour, 3)), options(true))
                  .ok());
  EXPECT_EQ(load(kMarch1, kMarch1 + kDay)->num_rows(), 5);
  EXPECT_TRUE(events("cache hit").empty());
}

// Batches made without closes number them from 100, so stored rows stay recognisable beside new
// ones, which close at 1 or 2.
TEST_F(ParquetStoreTest, OverwriteMergesTheStoredDayNewRowsWinning) {
  ASSERT_TRUE(store_->write_bars(7, bars(7, every(kMarch1, kMinute, 10)), options()).ok());
  // Rows 5..14 of the day, given out of order and with minute 7 twice (its later row wins).
  std::vector<int64_t> times = every(kMarch1 + 5 * kMinute, kMinute, 10);
  // The input runs from minute 14 down to 5 and ends with a second minute 7 closing at 2. Sorting
  // has to respect input order among equal times, or the wrong one of the two would win.
  std::reverse(times.begin(), times.end());
  times.push_back(kMarch1 + 7 * kMinute);
  std::vector<double> close(times.size(), 1.0);
  close.back() = 2.0;
  ASSERT_TRUE(store_->write_bars(7, bars(7, times, close), options(true)).ok());

  BatchPtr loaded = load(kMarch1, kMarch1 + kDay);
  EXPECT_EQ(timestamps_of(*loaded), every(kMarch1, kMinute, 15));
  // Minutes 0 to 4 keep their stored closes and minutes 5 to 14 are replaced, minute 7 by the
  // later of its two rows. The 10 stored and 11 given rows collapse to 15, one per time.
  std::vector<double> expected = {100, 101, 102, 103, 104, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(closes_of(*loaded), expected);
}

// Day 2 is stored first. After each refusal, days 1 and 3 must still be absent and day 2 must keep
// its modification time, which a rewrite would move.
TEST_F(ParquetStoreTest, RefusedWritesLeaveEveryPartitionAsItWas) {
  ASSERT_TRUE(store_->write_bars(7, bars(7, {kMarch1 + kDay}), options()).ok());
  const auto before = std::filesystem::last_write_time(day_file(2));

  auto batch_with_nulls = [] {
    auto batch = bars(7, {kMarch1});
    arrow::DoubleBuilder nulls;
    EXPECT_TRUE(nulls.AppendNull().ok());
    // The schema is kept as it was, so the batch differs from a valid one only in its null value.
    return *batch->SetColumn(5, batch->schema()->field(5), *nulls.Finish());
  };
  auto other_dataset = options();
  // Joined to the root, this names a sibling of the data directory, which the check after the loop
  // looks for.
  other_dataset.dataset = "../escape";
  auto wrong_symbol = every(kMarch1, kMinute, 6);
  // The first case spans days 1 to 3 with only day 2 stored. As day 1 must not appear, existing
  // partitions have to be found before the first file is put in place. In the overflow case the
  // last bar is at second 9,223,372,036; the one second added for the range end passes the int64
  // limit of about 9,223,372,036.85 seconds.
  const struct {
    const char* name;
    BatchPtr batch;
    WriteOptions written;
    std::string message;
  } cases[] = {
      {"existing partition", bars(7, every(kMarch1, kDay, 3)), options(),
       "data error: partition already exists and overwrite is disabled: " + day_file(2).string()},
      {"symbol mismatch", [&] {
         // Five rows carry the expected symbol and the sixth does not, so the check must reach the
         // last row. The message counts rows from 0.
         auto batch = bars(7, wrong_symbol);
         arrow::UInt32Builder ids;
         EXPECT_TRUE(ids.AppendValues({7, 7, 7, 7, 7, 8}).ok());
         return *batch->SetColumn(1, batch->schema()->field(1), *ids.Finish());
       }(),
       options(), "data error: symbol mismatch at row 5: expected 7, got 8"},
      {"no rows", bars(7, {}), options(),
       "data error: cannot compute dataset version time range from empty batch"},
      {"end overflow", bars(7, {kMarch1, 9'223'372'036 * kSecond}), options(true),
       "time range error: time range end overflow"},
      {"dataset component", bars(7, {kMarch1}), other_dataset, ""},
      {"null close", batch_with_nulls(), options(), ""},
  };
  for (const auto& c : cases) {
    auto written = store_->write_bars(7, c.batch, c.written);
    ASSERT_FALSE(written.ok()) << c.name;
    // An empty message means that only the refusal is required and its wording is left open.
    if (!c.message.empty()) {
      EXPECT_EQ(written.error().display(), c.message) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(day_file(1))) << c.name;
    EXPECT_FALSE(std::filesystem::exists(day_file(3))) << c.name;
    EXPECT_EQ(std::filesystem::last_write_time(day_file(2)), before) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "escape"));
  // The single version is the one from the setup: a refused write registers nothing.
  auto versions = store_->list_versions("bars_1m");
  ASSERT_TRUE(versions.ok());
  EXPECT_EQ(versions->size(), 1u);
}

// A month may be stored as one Arrow IPC file beside the place of its daily directory. The test
// writes such a file itself, since write_bars produces daily Parquet files.
TEST_F(ParquetStoreTest, AMonthlyArrowFileIsReadAndCutAtTheRangeEnds) {
  const auto month = root() / "bars_1m" / "7" / "2024" / "03.arrow";
  std::filesystem::create_directories(month.parent_path());
  auto batch = bars(7, every(kMarch1, kDay, 31));
  auto sink = *arrow::io::FileOutputStream::Open(month.string());
  auto writer = *arrow::ipc::MakeFileWriter(sink, batch->schema());
  ASSERT_TRUE(writer->WriteRecordBatch(*batch).ok());
  // Closing the writer adds the footer that the IPC file format needs, so it has to come before
  // the sink is closed.
  ASSERT_TRUE(writer->Close().ok());
  ASSERT_TRUE(sink->Close().ok());
  // One bar per day and a range from the 3rd up to, but without, the 6th of March give three rows.
  EXPECT_EQ(timestamps_of(*load(kMarch1 + 2 * kDay, kMarch1 + 5 * kDay)),
            every(kMarch1 + 2 * kDay, kDay, 3));
}

TEST_F(ParquetStoreTest, StatisticsPruneTheRowGroupsOfAnEndPartitionWithoutChangingRows) {
  // A monthly Parquet file of one row group per day, once with statistics and once without.
  auto month = bars(7, every(kMarch1, kHour, 24 * 31));
  const auto path = root() / "bars_1m" / "7" / "2024" / "03.parquet";
  // Hours 36 to 50 of the month touch two groups of 24 hourly rows: group 1 with hours 24 to 47
  // and group 2 with hours 48 to 71. Without statistics no group can be ruled out, so all 31 stay
  // candidates.
  const int64_t start = kMarch1 + 36 * kHour, end = kMarch1 + 50 * kHour;
  for (const auto& [statistics, candidates] : {std::pair{true, 2}, std::pair{false, 31}}) {
    testing_support::write_parquet(path, {month}, 24, statistics);
    std::error_code error;
    auto reader = open_parquet_reader(open_for_reading(path, error));
    ASSERT_TRUE(reader.ok());
    const auto metadata = (*reader)->parquet_reader()->metadata();
    int kept = 0;
    for (int group = 0; group < metadata->num_row_groups(); ++group) {
      kept += row_group_may_hold_times(*metadata->RowGroup(group), 0, start, end);
    }
    EXPECT_EQ(kept, candidates) << statistics;

    auto batches = read_bar_partition(path, 0, 1, start, end);
    ASSERT_TRUE(batches.ok());
    std::vector<int64_t> rows;
    for (const auto& batch : *batches) {
      for (int64_t t : timestamps_of(*batch)) rows.push_back(t);
    }
    // Pruning works on whole groups, so the 48 rows of the two candidates still have to be
    // filtered by time. Hours 36 to 49 remain, 14 rows, whether or not there were statistics.
    EXPECT_EQ(rows, every(start, kHour, 14)) << statistics;
  }
}

TEST_F(ParquetStoreTest, AnEndPartitionWithoutNanosecondTimestampsFailsWhateverItsStatistics) {
  // The day's times in milliseconds, or as plain integers: the statistics of either column lie
  // far below the range in nanoseconds, yet the partition must be refused, not skipped.
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    std::string expected;
  };
  const Case cases[] = {
      {arrow::timestamp(arrow::TimeUnit::MILLI, "UTC"),
       "data error: timestamp column has invalid type"},
      {arrow::int64(), "data error: timestamp column has invalid type"},
  };
  for (const Case& c : cases) {
    arrow::Int64Builder millis;
    // Dividing by 1,000,000 turns nanoseconds into milliseconds, about 1.7e12 instead of 1.7e18.
    // Comparing such numbers with the range would rule out the group and pass off the wrong column
    // type as an empty result.
    for (int64_t t : every(kMarch1, kHour, 24)) ASSERT_TRUE(millis.Append(t / 1'000'000).ok());
    auto values = *millis.Finish();
    // View puts the case's type on the same 64-bit values without converting them.
    auto column = *values->View(c.type);
    auto schema = arrow::schema({arrow::field("timestamp", c.type, false),
                                 arrow::field("close", arrow::float64(), false)});
    auto batch = arrow::RecordBatch::Make(schema, 24, {column, bars(7, every(kMarch1, kHour, 24))
                                                                   ->GetColumnByName("close")});
    testing_support::write_parquet(day_file(1), {batch});
    auto loaded = store_->load_bars(7, TimeRange{kMarch1, kMarch1 + kDay}, std::nullopt);
    ASSERT_FALSE(loaded.ok()) << c.type->ToString();
    EXPECT_EQ(loaded.error().display(), c.expected) << c.type->ToString();
  }
}

// A load or write can touch many partitions, so its error has to say which path failed.
TEST_F(ParquetStoreTest, UnreadablePartitionsAndDirectoriesAreNamedInTheError) {
  std::filesystem::create_directories(day_file(1).parent_path());
  std::ofstream(day_file(1)) << "not parquet";
  const TimeRange day{kMarch1, kMarch1 + kDay};
  auto loaded = store_->load_bars(7, day, std::nullopt);
  ASSERT_FALSE(loaded.ok());
  // Only the prefix up to the path is compared; the reader's own wording after it is left open.
  const std::string named = "parquet error: " + day_file(1).string() + ": ";
  EXPECT_EQ(loaded.error().display().substr(0, named.size()), named) << loaded.error().display();
  // A write that merges with the day's partition reads it first.
  auto written = store_->write_bars(7, bars(7, every(kMarch1, kHour, 2)), options(true));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().display().substr(0, named.size()), named) << written.error().display();

  // A day's directory that cannot be made: the symbol's directory is a file.
  std::filesystem::remove_all(root() / "bars_1m" / "8");
  // A plain file where the directory of symbol 8 belongs makes creating 8/2024/03 fail. The error
  // names the whole directory that was wanted, not the component in the way.
  std::ofstream(root() / "bars_1m" / "8") << "in the way";
  auto blocked = store_->write_bars(8, bars(8, every(kMarch1, kHour, 2)), options());
  ASSERT_FALSE(blocked.ok());
  const std::string day_directory = (root() / "bars_1m" / "8" / "2024" / "03").string();
  EXPECT_EQ(blocked.error().display(), "io error: " + day_directory + ": Not a directory");
}

// Eight readers and two writers share one partition through two store objects. A load must see the
// file as it was before or after a rewrite, and a rewrite must not lose rows that the other store
// has just merged in.
TEST_F(ParquetStoreTest, LoadsRacingWritesNeverSeeATornPartitionOrKeepStaleRows) {
  ASSERT_TRUE(store_->write_bars(7, bars(7, every(kMarch1, kMinute, 60)), options()).ok());
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&, i] {
      while (!done.load()) {
        // Distinct ranges so that most loads read the files.
        auto loaded = store_->load_bars(7, TimeRange{kMarch1 + i, kMarch1 + kDay}, std::nullopt);
        // Only the range starting exactly at midnight includes the first bar. The other seven can
        // count on 59 of the 60 bars stored beforehand, and since writes only add rows, fewer
        // means that some were lost from view.
        if (!loaded.ok() || (*loaded)->num_rows() < 59) ++failures;
      }
    });
  }
  // A second store object on the same root writes the same partition concurrently.
  auto other = ParquetDataStore::open(root(), (dir_.path() / "meta.sqlite").string(), "bars_1m");
  ASSERT_TRUE(other.ok());
  std::thread second_writer([&] {
    // Minutes 200 to 219 here, 100 to 119 in the main thread and 0 to 59 from the setup do not
    // overlap. Each write therefore adds one row, and the final count must be 60 + 20 + 20 = 100.
    for (int i = 0; i < 20; ++i) {
      if (!(*other)->write_bars(7, bars(7, {kMarch1 + (200 + i) * kMinute}), options(true)).ok()) {
        ++failures;
      }
    }
  });
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(
        store_->write_bars(7, bars(7, {kMarch1 + (100 + i) * kMinute}), options(true)).ok());
  }
  second_writer.join();
  // Readers are stopped only after both writers have finished, so loads race with the writes to
  // the very end.
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(failures.load(), 0);
  // Every row of both writers survived. A fresh store reads the files: this store's cache may
  // hold ranges read before the other store's last writes, which it is not told about.
  auto fresh = ParquetDataStore::open(root(), (dir_.path() / "meta.sqlite").string(), "bars_1m");
  ASSERT_TRUE(fresh.ok());
  auto all = (*fresh)->load_bars(7, TimeRange{kMarch1, kMarch1 + kDay}, std::nullopt);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ((*all)->num_rows(), 100);
  // This store's own cache never keeps rows older than its own last write.
  auto own = store_->load_bars(7, TimeRange{kMarch1, kMarch1 + kDay}, std::nullopt);
  ASSERT_TRUE(own.ok());
  // The 60 first rows and this store's own 20 must be there. Up to 20 rows of the other store may
  // be missing from a cached answer, hence a lower bound.
  EXPECT_GE((*own)->num_rows(), 80);
}

}  // namespace
}  // namespace kx_data
