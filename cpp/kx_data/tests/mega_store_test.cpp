/*
 * Exercises MegaDataStore, which serves bars of many symbols from one Parquet file, against small
 * files written by the tests. The fixture writes the file, opens a store on it and captures the
 * log. Tests compare returned rows with computed timestamps, and use log lines and cached_entries
 * to tell how many row groups were selected and whether the cache answered. The expected counts
 * follow from the exact layout in write_mega, so changing its rows, order or group size means
 * working them out again.
 */
#include <arrow/api.h>
#include <arrow/io/file.h>
#include <gtest/gtest.h>
#include <parquet/arrow/writer.h>

#include <fstream>

#include "kx_common/concat.h"
#include "kx_common/log.h"
#include "kx_data/mega_store.h"
#include "bar_batches.h"
#include "scratch_directory.h"

namespace kx_data {
namespace {

using kx_common::TimeRange;
using testing_support::bars;
using testing_support::every;
using testing_support::kHour;
using testing_support::kMarch1;
using testing_support::ScratchDirectory;
using testing_support::timestamps_of;
namespace log = kx_common::log;

// Symbols at and above 2^31 are stored in Int32 statistics as negative numbers.
constexpr SymbolId kHigh = 2'147'483'653u;

// gtest builds a new fixture for each test, so the directory and the captured log start fresh
// every time. Tests that need log lines from one step alone clear the sink just before it.
class MegaStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { log::replace_sink(capture_); }
  void TearDown() override { log::replace_sink(nullptr); }

  // Symbols 1, 2 and kHigh, 100 hourly bars each, sorted by symbol then time, 45 rows a group (the fifth holds both 2 and kHigh).
  std::filesystem::path write_mega(bool statistics = true) {
    // Each variant has its own file name, so one test can keep both open side by side.
    const auto path = dir_.path() / (statistics ? "mega.parquet" : "mega_nostats.parquet");
    testing_support::write_parquet(path,
                                   {bars(1, every(kMarch1, kHour, 100)),
                                    bars(2, every(kMarch1, kHour, 100)),
                                    bars(kHigh, every(kMarch1, kHour, 100))},
                                   45, statistics);
    return path;
  }
  // A failed open is recorded here and comes back as null. Tests that expect a refusal call
  // MegaDataStore::open directly, because this helper would mark them as failed.
  std::shared_ptr<MegaDataStore> open(const std::filesystem::path& file) {
    auto store = MegaDataStore::open(file.string(), db_path().string());
    EXPECT_TRUE(store.ok()) << store.error().display();
    return store.ok() ? *store : nullptr;
  }
  // The fixture does not create the meta directory, so its presence on disk tells whether an open
  // got as far as the database.
  std::filesystem::path db_path() const { return dir_.path() / "meta" / "meta.sqlite"; }
  // Matches records by target and by the start of the text, and returns whole lines in recorded
  // order. Callers can so search for the fixed message and still compare the fields that follow
  // it.
  std::vector<std::string> events(std::string_view message) const {
    std::vector<std::string> found;
    for (const auto& record : capture_->records()) {
      if (record.target == "kx_data::mega_store" && record.text.starts_with(message)) {
        found.push_back(record.text);
      }
    }
    return found;
  }

  ScratchDirectory dir_{"mega_store"};
  std::shared_ptr<log::CaptureSink> capture_ = std::make_shared<log::CaptureSink>();
};

TEST_F(MegaStoreTest, LoadsReadOnlyTheRowGroupsThatMayHoldTheSymbolAndRange) {
  const auto file = write_mega();
  auto store = open(file);
  ASSERT_NE(store, nullptr);
  // 300 rows at 45 per group make six full groups and a last one of 30.
  EXPECT_EQ(store->num_row_groups(), 7);
  EXPECT_EQ(events("opening mega data store (mmap)"),
            std::vector<std::string>{"opening mega data store (mmap) path=\"" + file.string() +
                                     "\""});
  EXPECT_EQ(events("mega store ready"),
            std::vector<std::string>{"mega store ready row_groups=7 total_rows=300 size_mb=0"});
  struct Case {
    SymbolId symbol;
    int64_t start, end;
    size_t first_hour, count, selected;
  };
  // Selection works on each group's minimum and maximum, so it may keep groups without a matching
  // row. Symbol 2 fills rows 100 to 199, in the third to fifth groups. For hours 10 to 20 the
  // fourth is dropped, as it spans hours 35 to 79. The fifth stays although its symbol 2 rows
  // begin at hour 80, because the first kHigh rows stretch its time span back to hour 0. That
  // makes two selected groups.
  const Case cases[] = {
      {1, kMarch1, kMarch1 + 100 * kHour, 0, 100, 3},
      {2, kMarch1 + 10 * kHour, kMarch1 + 20 * kHour, 10, 10, 2},
      {kHigh, kMarch1 + 90 * kHour, kMarch1 + 200 * kHour, 90, 10, 2},  // unsigned ids
      {kHigh, kMarch1, kMarch1 + 5 * kHour, 0, 5, 1},
      {2, kMarch1 + 100 * kHour, kMarch1 + 200 * kHour, 0, 0, 0},  // past the data
      {5, kMarch1, kMarch1 + 100 * kHour, 0, 0, 1},  // not in the file, inside [2, kHigh]
  };
  for (const Case& c : cases) {
    // The log comparisons below expect exactly one line, so lines from the previous case must go
    // first.
    capture_->clear();
    auto loaded = store->load_bars(c.symbol, TimeRange{c.start, c.end}, std::nullopt);
    ASSERT_TRUE(loaded.ok()) << loaded.error().display();
    // The range end is exclusive: hours 10 to 20 give ten rows, the last at hour 19.
    EXPECT_EQ(timestamps_of(**loaded), every(kMarch1 + int64_t(c.first_hour) * kHour, kHour, c.count))
        << c.symbol;
    // This holds for the empty results too, so callers get the full set of columns even when
    // nothing matches.
    EXPECT_TRUE((*loaded)->schema()->Equals(*canonical_bar_schema()));
    EXPECT_EQ(events("mega store: row group pruning"),
              std::vector<std::string>{"mega store: row group pruning symbol=" +
                                       std::to_string(c.symbol) +
                                       " total_rg=7 selected_rg=" + std::to_string(c.selected)});
    EXPECT_EQ(events("mega store: loaded bars"),
              std::vector<std::string>{"mega store: loaded bars symbol=" +
                                       std::to_string(c.symbol) + " rows=" +
                                       std::to_string(c.count)});
  }
}

TEST_F(MegaStoreTest, AFileWithoutStatisticsReadsEveryRowGroupForTheSameRows) {
  auto with = open(write_mega(true));
  auto without = open(write_mega(false));
  for (SymbolId symbol : {SymbolId{1}, SymbolId{2}, kHigh}) {
    const TimeRange range{kMarch1 + 30 * kHour, kMarch1 + 70 * kHour};
    auto a = with->load_bars(symbol, range, std::nullopt);
    auto b = without->load_bars(symbol, range, std::nullopt);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_TRUE((*a)->Equals(**b));
    // Hours 30 to 69. The count keeps the comparison above from passing on two empty batches.
    EXPECT_EQ((*a)->num_rows(), 40);
  }
  // The one row wanted here lies in the first group, but with no minimum and maximum to test, no
  // group can be ruled out. The rows still match above because they are filtered after reading.
  EXPECT_EQ(without->select_row_groups({1}, kMarch1, kMarch1 + kHour).size(), 7u);
}

TEST_F(MegaStoreTest, CoveringAndPreloadedRangesAreServedWithoutTheFile) {
  auto store = open(write_mega());
  const TimeRange wide{kMarch1, kMarch1 + 100 * kHour};
  ASSERT_TRUE(store->preload({1, kHigh, 9}, wide).ok());
  // The fourth group holds symbol 2 alone and is skipped. Symbol 9 adds no group of its own: it
  // falls between 2 and kHigh, inside the fifth group, which kHigh needs anyway.
  EXPECT_EQ(events("mega store: parallel preload"),
            std::vector<std::string>{"mega store: parallel preload total_rg=7 selected_rg=6 symbols=3"});
  EXPECT_EQ(events("mega store: preload complete"),
            std::vector<std::string>{"mega store: preload complete total_rows=200 symbols=3"});
  EXPECT_EQ(store->cached_entries(), 3u);  // the absent symbol 9 is cached empty
  capture_->clear();

  auto exact = store->load_bars(kHigh, wide, std::nullopt);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ((*exact)->num_rows(), 100);
  auto absent = store->load_bars(9, wide, std::nullopt);
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ((*absent)->num_rows(), 0);
  auto inner = store->load_bars_at(1, TimeRange{kMarch1 + 5 * kHour, kMarch1 + 7 * kHour}, kHour);
  ASSERT_TRUE(inner.ok());
  EXPECT_EQ(timestamps_of(**inner), every(kMarch1 + 5 * kHour, kHour, 2));
  // The two loads over the preloaded range reuse their entries. The narrower one is cut from
  // symbol 1's wide entry and kept as a fourth.
  EXPECT_EQ(store->cached_entries(), 4u);
  EXPECT_TRUE(events("mega store: row group pruning").empty());

  // A preload that keeps no row group caches nothing.
  ASSERT_TRUE(store->preload({}, wide).ok());
  // The range ends long before the first bar, so no group is selected and symbol 2 gets no entry.
  // Symbol 9 above did get an empty one, because that preload had groups to read.
  ASSERT_TRUE(store->preload({2}, TimeRange{0, 1}).ok());
  EXPECT_EQ(store->cached_entries(), 4u);
}

TEST_F(MegaStoreTest, PreloadedBatchesEqualLoadedOnes) {
  auto preloaded = open(write_mega());
  auto loaded = open(write_mega());
  const TimeRange range{kMarch1 + 3 * kHour, kMarch1 + 95 * kHour};
  // The symbols are listed out of file order, so each batch must be matched to its symbol and not
  // to its position in the request.
  ASSERT_TRUE(preloaded->preload({2, 1, kHigh}, range).ok());
  for (SymbolId symbol : {SymbolId{1}, SymbolId{2}, kHigh}) {
    auto a = preloaded->load_bars(symbol, range, std::nullopt);
    auto b = loaded->load_bars(symbol, range, std::nullopt);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_TRUE((*a)->Equals(**b)) << symbol;
  }
}

TEST_F(MegaStoreTest, SizeIsReportedInWholeMebibytesRoundedDown) {
  // The footer's key-value metadata pads the file to an exact length.
  const auto path = dir_.path() / "sized.parquet";
  const auto batch = bars(1, every(kMarch1, kHour, 4));
  const auto write_sized = [&](int64_t target) {
    size_t pad = 0;
    // The first round writes an empty pad and measures the file; later rounds adjust the pad by
    // the remaining difference. One correction may not be enough, since the stored length of the
    // pad takes more bytes as the pad grows. After eight misses the lambda returns false and the
    // caller's assertion fails.
    for (int attempt = 0; attempt < 8; ++attempt) {
      auto sink = *arrow::io::FileOutputStream::Open(path.string());
      auto writer = *parquet::arrow::FileWriter::Open(*batch->schema(),
                                                      arrow::default_memory_pool(), sink);
      EXPECT_TRUE(writer->WriteRecordBatch(*batch).ok());
      EXPECT_TRUE(
          writer->AddKeyValueMetadata(arrow::key_value_metadata({"pad"}, {std::string(pad, 'x')}))
              .ok());
      // The footer, pad included, is written on close, so both closes must come before the size is
      // measured.
      EXPECT_TRUE(writer->Close().ok());
      EXPECT_TRUE(sink->Close().ok());
      const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
      if (size == target) return true;
      // Signed arithmetic lets the pad shrink as well: a file 2 bytes over the target gets a pad 2
      // bytes shorter. The target must be larger than the unpadded file.
      pad = static_cast<size_t>(static_cast<int64_t>(pad) + target - size);
    }
    return false;
  };
  // 1,048,576 bytes is one mebibyte. One byte less must still report 0, which rounding to the
  // nearest would turn into 1.
  const std::pair<int64_t, std::string> cases[] = {{1'048'575, "size_mb=0"},
                                                   {1'048'576, "size_mb=1"}};
  for (const auto& [size, expected] : cases) {
    ASSERT_TRUE(write_sized(size)) << size;
    capture_->clear();
    ASSERT_NE(open(path), nullptr);
    const auto ready = events("mega store ready");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_TRUE(ready[0].ends_with(expected)) << size << ": " << ready[0];
  }
}

TEST_F(MegaStoreTest, OpeningRefusesWhatIsNotParquetBeforeTouchingTheDatabase) {
  const auto empty = dir_.path() / "empty.parquet";
  std::ofstream(empty).close();
  const auto text = dir_.path() / "text.parquet";
  // The temporary stream is destroyed at the end of the statement, which flushes the text to disk
  // before the file is opened below.
  std::ofstream(text) << "not parquet at all";
  for (const auto& path : {empty, text}) {
    auto store = MegaDataStore::open(path.string(), db_path().string());
    ASSERT_FALSE(store.ok());
    // Only the prefix and path are compared, leaving the parser's own wording after them free to
    // vary.
    EXPECT_TRUE(store.error().display().starts_with("data error: reading mega parquet metadata: " +
                                                    path.string() + ": "))
        << store.error().display();
  }
  // A path that does not exist fails at an earlier step, with a different message that carries the
  // system's error text.
  auto missing = MegaDataStore::open((dir_.path() / "absent").string(), db_path().string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "data error: opening mega file " +
                                           (dir_.path() / "absent").string() +
                                           ": No such file or directory");
  // None of the three refused opens may leave a database directory behind.
  EXPECT_FALSE(std::filesystem::exists(db_path().parent_path()));
}

TEST_F(MegaStoreTest, RefusesWritesFeaturesAndExogenousSeries) {
  const auto path = write_mega();
  auto store = open(path);
  const auto size = std::filesystem::file_size(path);
  auto written = store->write_bars(1, bars(1, {kMarch1}), WriteOptions{});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().display(), "data error: MegaDataStore is read-only");
  EXPECT_EQ(std::filesystem::file_size(path), size);
  EXPECT_EQ(store->load_features("f", 1, TimeRange{0, 1}, {}).error().display(),
            "data error: MegaDataStore does not support load_features \u2014 use ParquetDataStore");
  EXPECT_EQ(store->load_exo("e", TimeRange{0, 1}).error().display(),
            "data error: MegaDataStore does not support load_exo \u2014 use ParquetDataStore");
  // Listing versions is no error here, unlike the calls above: it succeeds with an empty list.
  auto versions = store->list_versions("bars_1m");
  ASSERT_TRUE(versions.ok());
  EXPECT_TRUE(versions->empty());
}

TEST_F(MegaStoreTest, AFileWithoutSymbolIdsFailsOnlyWhenARowGroupIsRead) {
  auto batch = bars(1, every(kMarch1, kHour, 10));
  const auto path = dir_.path() / "no_ids.parquet";
  // Column 1 has to be symbol_id in the canonical schema. If the column order changes, this index
  // must change with it, or the test removes something else.
  testing_support::write_parquet(path, {*batch->RemoveColumn(1)});
  auto store = open(path);
  // The range stops exactly at the first bar and its end is exclusive, so the time statistics rule
  // out the only group. The absent column is then not needed and the load succeeds empty.
  auto outside = store->load_bars(1, TimeRange{0, kMarch1}, std::nullopt);
  ASSERT_TRUE(outside.ok());
  EXPECT_EQ((*outside)->num_rows(), 0);
  auto inside = store->load_bars(1, TimeRange{kMarch1, kMarch1 + kHour}, std::nullopt);
  ASSERT_FALSE(inside.ok());
  EXPECT_EQ(inside.error().display(), "data error: missing/invalid symbol_id column");
  // preload reports the absent column in its own words, so the two messages are checked
  // separately.
  EXPECT_EQ(store->preload({1}, TimeRange{kMarch1, kMarch1 + kHour}).error().display(),
            "data error: missing symbol_id column");
}

}  // namespace
}  // namespace kx_data
