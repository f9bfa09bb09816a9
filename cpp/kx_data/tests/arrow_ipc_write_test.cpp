/*
 * Checks what a bar write leaves behind: the minute file on disk, the dataset version in the
 * metadata database, the cache entries and the log record. A write merges its rows with those
 * stored for the symbol and replaces the file, or with skip_legacy set it records a version alone.
 * Stored files are read back with Arrow itself, not through the store. Two tests take the sort and
 * range functions on their own, and the last two run writers and loaders in parallel.
 */
#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/ipc/reader.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "ipc_fixtures.h"
#include "kx_common/log.h"
#include "kx_data/arrow_ipc_store.h"
#include "kx_data/json_columns.h"
#include "kx_data/sort_dedup.h"
#include "scratch_directory.h"

namespace kx_data {
namespace {

namespace fs = std::filesystem;
using kx_common::DataError;
using namespace testing_support;

constexpr int64_t kNine = 9 * kHour;  // 09:00 of 1970-01-01

WriteOptions options(std::string dataset = "bars_1m", bool skip_legacy = false) {
  return WriteOptions{std::move(dataset), "source-1", *parse_json_text(R"({"k":1})"), true, false,
                      skip_legacy};
}

// The record batches of an IPC file as stored.
std::vector<std::shared_ptr<arrow::RecordBatch>> file_batches(const fs::path& path) {
  // Opens the file without the store, so neither its cache nor its range handling can hide what
  // was written. ValueOrDie ends the whole test program on an unreadable file, so call this for
  // files that must be whole.
  auto file = arrow::io::ReadableFile::Open(path.string()).ValueOrDie();
  auto reader = arrow::ipc::RecordBatchFileReader::Open(file).ValueOrDie();
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  for (int i = 0; i < reader->num_record_batches(); ++i) {
    batches.push_back(reader->ReadRecordBatch(i).ValueOrDie());
  }
  return batches;
}

class ArrowIpcWriteTest : public ::testing::Test {
 protected:
  ArrowIpcWriteTest() : scratch_("kx_ipc_write") {}
  void SetUp() override {
    store_ = *ArrowIpcDataStore::open(root().string(), db_path());
  }

  const fs::path& root() const { return scratch_.path(); }
  std::string db_path() const { return (root() / "metadata.sqlite").string(); }
  fs::path file_of(SymbolId id) const {
    return root() / "bars_1m" / (std::to_string(id) + ".arrow");
  }

  ScratchDirectory scratch_;
  std::shared_ptr<ArrowIpcDataStore> store_;
};

TEST_F(ArrowIpcWriteTest, FirstWriteSortsAndKeepsTheLaterOfRepeatedRows) {
  // Minute 1 comes twice, with closes 1 and 11. The row later in the batch is kept, so after
  // sorting by time the file holds closes 11, 2, 3.
  auto batch = bars_at({3 * kMinute, kMinute, 2 * kMinute, kMinute}, {3.0, 1.0, 2.0, 11.0});
  auto version = store_->write_bars(7, batch, options());
  ASSERT_TRUE(version.ok()) << version.error().display();
  auto stored = file_batches(file_of(7));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(timestamps_of(*stored[0]), (std::vector<int64_t>{kMinute, 2 * kMinute, 3 * kMinute}));
  EXPECT_EQ(closes_of(*stored[0]), (std::vector<double>{11.0, 2.0, 3.0}));
  EXPECT_TRUE(stored[0]->schema()->Equals(*canonical_bar_schema()));
  EXPECT_EQ(version->row_count, 3u);
  // The end of a time range is excluded, so the version's end lies one second after the last row
  // to keep that row inside.
  EXPECT_EQ(version->time_range, (kx_common::TimeRange{kMinute, 3 * kMinute + kSecondNanos}));
}

TEST_F(ArrowIpcWriteTest, MergeKeepsOneRowPerMinuteAndTheNewRowWins) {
  ASSERT_TRUE(store_->write_bars(7, bar_run(kNine, 90, 1000.0), options()).ok());  // 09:00-10:29
  // The 90 stored rows and 60 new ones share the 30 minutes from 10:00 to 10:29, which leaves 90 +
  // 60 - 30 = 120.
  auto version = store_->write_bars(7, bar_run(kNine + kHour, 60, 5000.0), options());  // 10:00-10:59
  ASSERT_TRUE(version.ok()) << version.error().display();
  auto stored = file_batches(file_of(7));
  ASSERT_EQ(stored.size(), 1u);
  const auto timestamps = timestamps_of(*stored[0]);
  ASSERT_EQ(timestamps.size(), 120u);
  for (size_t i = 0; i < timestamps.size(); ++i) {
    ASSERT_EQ(timestamps[i], kNine + static_cast<int64_t>(i) * kMinute);
  }
  const auto closes = closes_of(*stored[0]);
  EXPECT_EQ(closes[59], 1059.0);   // 09:59, stored only
  EXPECT_EQ(closes[60], 5000.0);   // 10:00, both: the new row
  EXPECT_EQ(closes[89], 5029.0);   // 10:29, both
  EXPECT_EQ(closes[119], 5059.0);  // 10:59, new only
  // The version describes the whole file.
  EXPECT_EQ(version->row_count, 120u);
  EXPECT_EQ(version->time_range.end, kNine + 119 * kMinute + kSecondNanos);
  EXPECT_EQ(version->symbols, (std::vector<SymbolId>{7}));
  auto active = store_->active_version("bars_1m");
  ASSERT_TRUE(active.ok());
  EXPECT_EQ(active->id, version->id);
  EXPECT_EQ(active->source_hash, "source-1");
}

TEST_F(ArrowIpcWriteTest, AFileWithoutRowsTakesAWriteLikeAFirstOne) {
  fs::create_directories(root() / "bars_1m");
  // The file has a schema but no record batch, so there is nothing to merge with; the new rows are
  // still sorted.
  write_ipc_file(file_of(7), {}, canonical_bar_schema());
  auto version = store_->write_bars(7, bars_at({2 * kMinute, kMinute}), options());
  ASSERT_TRUE(version.ok()) << version.error().display();
  EXPECT_EQ(timestamps_of(*file_batches(file_of(7))[0]),
            (std::vector<int64_t>{kMinute, 2 * kMinute}));
}

// The version is computed from the batch passed in: 10 rows from 09:00 to 09:09, with the end one
// second after the last.
TEST_F(ArrowIpcWriteTest, RegisterOnlyModeTouchesNoFileAndDescribesTheBatch) {
  auto version = store_->write_bars(7, bar_run(kNine, 10), options("bars_1h", true));
  ASSERT_TRUE(version.ok());
  EXPECT_FALSE(fs::exists(root() / "bars_1m"));
  EXPECT_EQ(version->row_count, 10u);
  EXPECT_EQ(version->dataset, "bars_1h");
  EXPECT_EQ(version->time_range, (kx_common::TimeRange{kNine, kNine + 9 * kMinute + kSecondNanos}));
  // An empty batch fails before anything else.
  auto empty = store_->write_bars(7, bar_run(0, 0), options("bars_1m", true));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().display(),
            "data error: cannot compute dataset version time range from empty batch");
}

TEST_F(ArrowIpcWriteTest, EveryFileWriteGoesToTheMinuteFileOfTheArgument) {
  // Another dataset name and rows of another symbol id still go to bars_1m/7.arrow, unchanged.
  auto batch = bars_at({kNine}, {1.0}, /*symbol_id=*/9);
  // The dataset name goes into the version record, while the path comes from the symbol id
  // argument. The symbol_id column is stored as given, 9, even in the file of symbol 7.
  auto version = store_->write_bars(7, batch, options("bars_1h"));
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(version->dataset, "bars_1h");
  EXPECT_FALSE(fs::exists(root() / "bars_1h"));
  auto stored = file_batches(file_of(7));
  EXPECT_EQ(static_cast<const arrow::UInt32Array&>(*stored[0]->column(1)).Value(0), 9u);
  EXPECT_EQ(store_->list_versions("bars_1h")->size(), 1u);
}

TEST_F(ArrowIpcWriteTest, RefusedBatchesLeaveTheStoredFileAsItWas) {
  ASSERT_TRUE(store_->write_bars(7, bar_run(kNine, 5), options()).ok());
  const auto before = timestamps_of(*file_batches(file_of(7))[0]);

  // A null where the schema forbids one is refused before any file is touched.
  auto with_null = bar_run(kNine + kHour, 3);
  // Copy duplicates the array's description and shares its buffers, so putting in another bitmap
  // does not touch the original array.
  auto data = with_null->column_data(5)->Copy();
  auto bitmap = *arrow::AllocateBitmap(3);
  // Bits count from the lowest, and a set bit means valid: 0b101 makes rows 0 and 2 valid and row
  // 1 null. The null_count set below has to agree with it.
  bitmap->mutable_data()[0] = 0b101;
  data->buffers[0] = bitmap;
  data->null_count = 1;
  // The field stays non-nullable, so the batch now breaks its own schema. Arrow does not check
  // this when a column is set; the store has to find it.
  with_null = *with_null->SetColumn(5, with_null->schema()->field(5), arrow::MakeArray(data));
  auto refused = store_->write_bars(7, with_null, options());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "data error: null in non-nullable column 'close' at row 1");

  // A stored file of another layout cannot be merged: the error comes back, the file stays.
  auto narrow = arrow::schema({arrow::field("timestamp", arrow::timestamp(arrow::TimeUnit::NANO,
                                                                          "UTC"), false)});
  auto short_batch = arrow::RecordBatch::Make(narrow, 1, {bar_run(0, 1)->column(0)});
  write_ipc_file(file_of(8), {short_batch});
  auto merged = store_->write_bars(8, bar_run(kNine, 2), options());
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error().kind(), DataError::Kind::Arrow);
  EXPECT_EQ(file_batches(file_of(8))[0]->num_columns(), 1);

  // An unreadable stored file is an error, never a first write over it.
  std::ofstream(file_of(9)) << "garbage";
  auto garbage = store_->write_bars(9, bar_run(kNine, 2), options());
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().display().rfind("data error: reading IPC ", 0), 0u);
  EXPECT_EQ(fs::file_size(file_of(9)), 7u);

  EXPECT_EQ(timestamps_of(*file_batches(file_of(7))[0]), before);
  // No temporary file is left behind; each file has its writers' lock file beside it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root() / "bars_1m")) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order. A dot sorts before the digits, so the lock files come
  // first; the one of 9 is there although its write failed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".7.arrow.lock", ".8.arrow.lock", ".9.arrow.lock",
                                             "7.arrow", "8.arrow", "9.arrow"}));
}

TEST_F(ArrowIpcWriteTest, AWriteDropsOnlyTheCachedEntriesOfItsSymbol) {
  ASSERT_TRUE(store_->write_bars(7, bar_run(kNine, 10), options()).ok());
  ASSERT_TRUE(store_->write_bars(8, bar_run(kNine, 10), options()).ok());
  auto capture = std::make_shared<kx_common::log::CaptureSink>();
  kx_common::log::replace_sink(capture);
  const kx_common::TimeRange day{0, 24 * kHour};
  // Fills the cache with two keys for symbol 7, the second asked by the hour but served from
  // minutes, and one key for symbol 8.
  ASSERT_TRUE(store_->load_bars(7, day, std::nullopt).ok());
  ASSERT_TRUE(store_->load_bars_at(7, {0, kNine + kMinute}, kHour).ok());
  ASSERT_TRUE(store_->load_bars(8, day, std::nullopt).ok());
  ASSERT_TRUE(store_->write_bars(7, bar_run(kNine + kHour, 5), options()).ok());
  // Drops the records so far, so that the loads from here on are left to compare. Symbol 7 is read
  // again, 10 + 5 = 15 rows; symbol 8 is answered from the cache and logs no load.
  capture->clear();
  auto seven = store_->load_bars(7, day, std::nullopt);
  auto eight = store_->load_bars(8, day, std::nullopt);
  kx_common::log::replace_sink(nullptr);
  ASSERT_TRUE(seven.ok() && eight.ok());
  EXPECT_EQ(seven.value()->num_rows(), 15);
  std::vector<std::string> loads;
  for (const auto& record : capture->records()) {
    if (record.text.rfind("Arrow IPC: loaded bars", 0) == 0) loads.push_back(record.text);
  }
  EXPECT_EQ(loads, (std::vector<std::string>{
                       "Arrow IPC: loaded bars symbol=7 resolution=\"1m\" rows=15"}));
}

TEST_F(ArrowIpcWriteTest, EachModeReportsItsWriteAtDebugLevel) {
  auto capture = std::make_shared<kx_common::log::CaptureSink>();
  kx_common::log::replace_sink(capture);
  ASSERT_TRUE(store_->write_bars(7, bar_run(kNine, 4), options()).ok());
  // The second write covers 09:01 to 09:04 and overlaps the first in three minutes, so the file
  // then has 5 rows, not 8.
  ASSERT_TRUE(store_->write_bars(7, bar_run(kNine + kMinute, 4), options()).ok());
  ASSERT_TRUE(store_->write_bars(8, bar_run(kNine, 3), options("bars_1m", true)).ok());
  kx_common::log::replace_sink(nullptr);
  std::vector<std::string> writes;
  for (const auto& record : capture->records()) {
    if (record.text.rfind("wrote ", 0) != 0) continue;
    EXPECT_EQ(record.level, kx_common::log::Level::Debug) << record.text;
    EXPECT_EQ(record.target, "kx_data::arrow_ipc_store") << record.text;
    writes.push_back(record.text);
  }
  // The file write reports the rows of the whole merged file, the register-only one the batch.
  const std::string path = "path=\"" + file_of(7).string() + "\"";
  EXPECT_EQ(writes, (std::vector<std::string>{"wrote Arrow IPC bars symbol=7 rows=4 " + path,
                                              "wrote Arrow IPC bars symbol=7 rows=5 " + path,
                                              "wrote bars (skip_legacy) symbol=8 rows=3"}));
}

TEST(SortDedupByTimestamp, StableOnRepeatsWithNullsLast) {
  // Minute 5 has closes 1 and 3, minute 1 has closes 2 and 5. The last in input order wins, so
  // sorted by time the closes are 5, 4, 3.
  auto batch = bars_at({5 * kMinute, kMinute, 5 * kMinute, 3 * kMinute, kMinute},
                       {1.0, 2.0, 3.0, 4.0, 5.0});
  auto sorted = sort_dedup_by_timestamp(batch);
  ASSERT_TRUE(sorted.ok());
  EXPECT_EQ(timestamps_of(**sorted), (std::vector<int64_t>{kMinute, 3 * kMinute, 5 * kMinute}));
  EXPECT_EQ(closes_of(**sorted), (std::vector<double>{5.0, 4.0, 3.0}));
  // Already in order and without repeats: returned as it is.
  auto ordered = bar_run(0, 4);
  EXPECT_EQ(*sort_dedup_by_timestamp(ordered), ordered);
  auto untimed = arrow::RecordBatch::Make(
      arrow::schema({arrow::field("t", arrow::float64())}), 1, {ordered->column(5)->Slice(0, 1)});
  // A missing timestamp column is an error here, while sorted_unique_in_range hands such a batch
  // back.
  EXPECT_EQ(sort_dedup_by_timestamp(untimed).error().display(),
            "data error: missing timestamp column");
}

TEST(SortedUniqueInRange, KeepsTheRangeInOrderOnceAndSharesRowsAlreadyInOrder) {
  struct Case {
    const char* name;
    std::vector<int64_t> minutes;
    std::vector<double> closes;
    int64_t start, end;  // minutes
    std::vector<int64_t> kept_minutes;
    std::vector<double> kept_closes;
  };
  // In the second case the rows left after dropping 9 and 0 are in order, though the input is not.
  // In the third each minute comes twice, and the copies further back, 11 and 12, are kept.
  const Case cases[] = {
      {"unsorted", {4, 1, 3, 2}, {4, 1, 3, 2}, 0, 10, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"outside the range, between rows inside", {2, 9, 3, 0}, {2, 9, 3, 0}, 1, 5, {2, 3}, {2, 3}},
      {"every row twice, the later copy wins",
       {1, 2, 1, 2}, {1, 2, 11, 12}, 0, 10, {1, 2}, {11, 12}},
      {"end excluded, start included", {1, 2, 3, 4}, {1, 2, 3, 4}, 2, 4, {2, 3}, {2, 3}},
      {"nothing inside", {1, 2}, {1, 2}, 5, 9, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> stamps;
    for (int64_t minute : c.minutes) stamps.push_back(minute * kMinute);
    auto kept = sorted_unique_in_range(bars_at(stamps, c.closes), c.start * kMinute,
                                       c.end * kMinute);
    ASSERT_TRUE(kept.ok()) << c.name;
    std::vector<int64_t> expected;
    for (int64_t minute : c.kept_minutes) expected.push_back(minute * kMinute);
    EXPECT_EQ(timestamps_of(**kept), expected) << c.name;
    EXPECT_EQ(closes_of(**kept), c.kept_closes) << c.name;
  }

  // Rows in order: the batch itself when all are inside, else a slice of its buffers.
  auto ordered = bar_run(0, 6);
  EXPECT_EQ(*sorted_unique_in_range(ordered, 0, 6 * kMinute), ordered);
  auto inner = *sorted_unique_in_range(ordered, kMinute, 3 * kMinute);
  ASSERT_EQ(inner->num_rows(), 2);
  // Buffer 1 of a fixed-width column holds its values. The same pointer with offset 1 shows a view
  // that skips minute 0, not a copy.
  EXPECT_EQ(inner->column(0)->data()->buffers[1], ordered->column(0)->data()->buffers[1]);
  EXPECT_EQ(inner->column(0)->data()->offset, 1);
  // Without a usable timestamp column the batch goes on untouched, for its reader to refuse.
  auto untimed = arrow::RecordBatch::Make(
      arrow::schema({arrow::field("t", arrow::float64())}), 1, {ordered->column(5)->Slice(0, 1)});
  EXPECT_EQ(*sorted_unique_in_range(untimed, 0, 1), untimed);
}

// The writers go through separate store objects, so what keeps them apart cannot be a mutex inside
// one store. A write reads the file, merges its row and replaces the file; if two overlapped, the
// later replacement would lose the other's row.
TEST_F(ArrowIpcWriteTest, ConcurrentWritersThroughTwoStoresLoseNoRows) {
  auto other = *ArrowIpcDataStore::open(root().string(), db_path());
  constexpr int kWrites = 20;
  std::atomic<int> failures{0};
  auto writer = [&](const ArrowIpcDataStore& store, int64_t offset) {
    for (int i = 0; i < kWrites; ++i) {
      // Offset 0 takes the even minutes and offset 1 the odd ones, so no two writes share a minute
      // and 2 * 20 = 40 rows must remain.
      const int64_t at = kNine + (2 * i + offset) * kMinute;
      if (!store.write_bars(7, bar_run(at, 1), options()).ok()) ++failures;
    }
  };
  std::thread a(writer, std::cref(*store_), 0);
  std::thread b(writer, std::cref(*other), 1);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(file_batches(file_of(7))[0]->num_rows(), 2 * kWrites);
}

TEST_F(ArrowIpcWriteTest, EightLoadersBesideAWriterSeeWholeFilesAndNeverAStaleCache) {
  constexpr int kWrites = 40;
  constexpr int kRowsPerWrite = 30;
  ASSERT_TRUE(store_->write_bars(7, bar_run(kNine, kRowsPerWrite), options()).ok());
  // 40 writes of 30 minutes from 09:00 end at 05:00 of the next day, 1200 rows in all, well inside
  // 72 hours.
  const kx_common::TimeRange day{0, 72 * kHour};
  std::atomic<bool> writing{true};
  std::atomic<int> bad{0};
  std::vector<std::thread> loaders;
  for (int t = 0; t < 8; ++t) {
    loaders.emplace_back([&, t] {
      // Holds the row count of the last whole answer, a multiple of 30, so seen % 7 takes values
      // such as 2, 4, 6, 1 and gives the odd loaders up to seven keys. The shift reaches a few
      // nanoseconds before time 0, where there are no rows, so the expected answer stays the same.
      int64_t seen = 0;
      while (writing.load()) {
        // Some loaders ask afresh each time, the others the same key again and again.
        const kx_common::TimeRange range{day.start - (t % 2 == 0 ? 0 : seen % 7), day.end};
        auto loaded = store_->load_bars(7, range, std::nullopt);
        if (!loaded.ok()) {
          ++bad;
          continue;
        }
        const auto timestamps = timestamps_of(**loaded);
        // Every answer is a whole file: a run of minutes from 09:00 in order.
        bool whole = timestamps.size() % kRowsPerWrite == 0;
        // A mix of two states of the file would show up as a gap, a repeat or a part of a write's
        // 30 rows.
        for (size_t i = 0; whole && i < timestamps.size(); ++i) {
          whole = timestamps[i] == kNine + static_cast<int64_t>(i) * kMinute;
        }
        if (!whole) ++bad;
        seen = static_cast<int64_t>(timestamps.size());
      }
    });
  }
  // Starts at 1 because the first 30 rows were written before the loaders started, so they find a
  // file from the beginning.
  for (int i = 1; i < kWrites; ++i) {
    auto written =
        store_->write_bars(7, bar_run(kNine + i * kRowsPerWrite * kMinute, kRowsPerWrite),
                           options());
    ASSERT_TRUE(written.ok()) << written.error().display();
  }
  // The flag has to fall before the joins, since the loaders loop until they see it.
  writing = false;
  for (auto& loader : loaders) loader.join();
  EXPECT_EQ(bad.load(), 0);
  // After the last write every key, cached or not, answers with the whole file.
  for (int64_t shift = 0; shift < 7; ++shift) {
    // The seven shifts cover the keys the loaders used, so an entry kept from before the last
    // write would show too few rows.
    auto loaded = store_->load_bars(7, {day.start - shift, day.end}, std::nullopt);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded.value()->num_rows(), kWrites * kRowsPerWrite) << shift;
  }
}

}  // namespace
}  // namespace kx_data
