/*
 * Checks how the Arrow IPC store answers requests for bars and exogenous series: which stored file
 * is read, which rows come back, when the cache answers instead, and how failures are worded. The
 * tests write files and symbol rows below a scratch root, open a store there, and compare batches,
 * error texts and captured log records. The log records are how a test tells a cached answer from
 * one read from disk.
 */
#include "kx_data/arrow_ipc_store.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <stdexcept>

#include "ipc_fixtures.h"
#include "kx_common/log.h"
#include "kx_data/json_columns.h"
#include "scratch_directory.h"

namespace kx_data {

// Reaches the store's cache lock, to show what a failure while it is held leaves behind.
class ArrowIpcDataStoreTestAccess {
 public:
  // The exception leaves the callback while the write lock is held, and that poisons the cache. It
  // is caught here so that the test can go on with the same store.
  static void fail_while_holding_cache(const ArrowIpcDataStore& store) {
    try {
      (void)store.cache_.write([](IpcBarCache&) { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
    }
  }
  static size_t cache_entries(const ArrowIpcDataStore& store) {
    return *store.cache_.read([](const IpcBarCache& cache) { return cache.entries.size(); });
  }
};

namespace {

namespace fs = std::filesystem;
using kx_common::DataError;
using kx_common::TimeRange;
using kx_common::log::CaptureSink;
using namespace testing_support;

constexpr int64_t kDay = 24 * kHour;

SymbolInfo symbol(SymbolId id, std::string ticker, std::string exchange, std::string base,
                  std::string quote, AssetClass asset_class = AssetClass::CryptoSpot) {
  return SymbolInfo{id,    std::move(ticker), asset_class, std::move(exchange), std::move(base),
                    std::move(quote), 0.01, 0.001, std::nullopt};
}

// gtest builds a new fixture object for each test, so files, database and captured records do not
// carry over from one test to the next.
class ArrowIpcStoreTest : public ::testing::Test {
 protected:
  ArrowIpcStoreTest() : scratch_("kx_ipc_store") {}

  // The sink belongs to the process, not to a store. It is set before a test opens its store,
  // because opening already logs records that tests compare.
  void SetUp() override { kx_common::log::replace_sink(capture_); }
  void TearDown() override { kx_common::log::replace_sink(nullptr); }

  const fs::path& root() const { return scratch_.path(); }
  std::string db_path() const { return (root() / "metadata" / "metadata.sqlite").string(); }

  // Each call gives a new store with its own cache over the same files and database. A failed open
  // is reported with EXPECT, since ASSERT cannot be used in a function that returns a value, and
  // the caller then gets null.
  std::shared_ptr<ArrowIpcDataStore> open_store() {
    auto store = ArrowIpcDataStore::open(root().string(), db_path());
    EXPECT_TRUE(store.ok()) << store.error().display();
    return store.ok() ? *store : nullptr;
  }

  // Goes to the database directly, so it can run before open_store. It returns void because ASSERT
  // needs that; a failure ends this helper, not the test that called it.
  void add_symbols(const std::vector<SymbolInfo>& symbols) {
    auto db = MetadataDb::open(db_path());
    ASSERT_TRUE(db.ok());
    for (const auto& info : symbols) {
      ASSERT_TRUE(db->upsert_symbol(info, std::nullopt, std::nullopt, *parse_json_text("{}")).ok());
    }
  }

  // The texts of the captured records of this store's target.
  std::vector<std::string> events() const {
    std::vector<std::string> texts;
    for (const auto& record : capture_->records()) {
      if (record.target == "kx_data::arrow_ipc_store") texts.push_back(record.text);
    }
    return texts;
  }
  size_t count_events(std::string_view prefix) const {
    size_t count = 0;
    // With start position 0, rfind can match only at the beginning, so this counts the texts that
    // start with the prefix.
    for (const auto& text : events()) count += text.rfind(prefix, 0) == 0;
    return count;
  }

  ScratchDirectory scratch_;
  std::shared_ptr<CaptureSink> capture_ = std::make_shared<CaptureSink>();
};

// A root that does not exist is an error, but a root without bars is not: loads from it give zero
// rows. A resolution is announced when its directory holds an .arrow file, not merely when the
// directory exists.
TEST_F(ArrowIpcStoreTest, OpenRefusesAMissingRootAndAnnouncesStoredResolutions) {
  auto missing = ArrowIpcDataStore::open((root() / "nope").string(), db_path());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(),
            "data error: Arrow IPC directory not found: " + (root() / "nope").string());

  // Without bar directories it opens quietly, and every load is an empty canonical batch.
  capture_->clear();
  auto store = open_store();
  EXPECT_EQ(events(), (std::vector<std::string>{"opening Arrow IPC data store path=\"" +
                                                root().string() + "\""}));
  auto empty = store->load_bars(7, {0, kDay}, std::nullopt);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value()->num_rows(), 0);
  EXPECT_TRUE(empty.value()->schema()->Equals(*canonical_bar_schema()));

  write_ipc_file(root() / "bars_1h" / "7.arrow", {bar_run(0, 2, 100.0, kHour)});
  fs::create_directories(root() / "bars_1m");  // no .arrow file: not available
  std::ofstream(root() / "bars_1m" / ".arrow") << "";  // a dot first is no extension
  capture_->clear();
  open_store();
  EXPECT_EQ(count_events("resolution available"), 1u);
  EXPECT_EQ(events().back(), "resolution available resolution=\"1h\" dir=\"" +
                                 (root() / "bars_1h").string() + "\"");
}

TEST_F(ArrowIpcStoreTest, ChoosesTheStoredResolutionForTheRequestedInterval) {
  struct Case {
    bool minutes, hours;
    int64_t interval;
    int64_t expected;
  };
  // With both kinds stored the interval decides: an hour comes from hours, five minutes from
  // minutes. With one kind stored, that kind serves the request, even an interval of 1 from hours.
  // With nothing stored the choice is minutes.
  const Case cases[] = {
      {true, false, kHour, kMinute},  {true, false, kDay, kMinute},
      {false, true, kMinute, kHour},  {false, true, 1, kHour},
      {true, true, kHour, kHour},     {true, true, 5 * kMinute, kMinute},
      {false, false, kHour, kMinute},
  };
  for (const Case& c : cases) {
    // Both directories go before each case, or files of the case before would make a resolution
    // available.
    fs::remove_all(root() / "bars_1m");
    fs::remove_all(root() / "bars_1h");
    if (c.minutes) write_ipc_file(root() / "bars_1m" / "1.arrow", {bar_run(0, 1)});
    if (c.hours) write_ipc_file(root() / "bars_1h" / "1.arrow", {bar_run(0, 1)});
    const ChosenResolution chosen = choose_resolution(root(), c.interval);
    EXPECT_EQ(chosen.resolution.base_interval, c.expected) << c.minutes << c.hours << c.interval;
    EXPECT_EQ(chosen.directory, root() / chosen.resolution.directory);
  }
}

// Availability is judged for the whole root, not per symbol. The hour file of BTCUSDT makes hours
// available, so an hourly request for symbol 7 looks among the hours and finds no file there. The
// answer is an empty batch, not the 120 minute rows.
TEST_F(ArrowIpcStoreTest, AnyProviderHourFileMakesHoursServeEverySymbol) {
  add_symbols({symbol(7, "ETHUSDT", "Bybit", "ETH", "USDT")});
  write_ipc_file(root() / "bars_1m" / "7.arrow", {bar_run(0, 120)});
  write_ipc_file(root() / "other" / "1h" / "BTCUSDT.arrow", {bar_run(0, 2, 1.0, kHour)});
  auto store = open_store();
  auto hourly = store->load_bars_at(7, {0, kDay}, kHour);
  ASSERT_TRUE(hourly.ok());
  EXPECT_EQ(hourly.value()->num_rows(), 0);
  auto minutes = store->load_bars_at(7, {0, kDay}, kMinute);
  ASSERT_TRUE(minutes.ok());
  EXPECT_EQ(minutes.value()->num_rows(), 120);
}

// The stored exchange name is lowercased to find the provider directory, so symbol 7 on Binance
// reads binance/1m/BTCUSDT.arrow. Symbol 8 has no such file and id 9 is not in the database, so
// both use bars_1m.
TEST_F(ArrowIpcStoreTest, PrefersTheExchangeFileOfTheSymbolOverItsIdFile) {
  add_symbols({symbol(7, "BTCUSDT", "Binance", "BTC", "USDT"),
               symbol(8, "ETHUSDT", "Binance", "ETH", "USDT")});
  write_ipc_file(root() / "bars_1m" / "7.arrow", {bar_run(0, 10, 1.0)});
  write_ipc_file(root() / "binance" / "1m" / "BTCUSDT.arrow", {bar_run(0, 10, 500.0)});
  write_ipc_file(root() / "bars_1m" / "8.arrow", {bar_run(0, 10, 2.0)});
  write_ipc_file(root() / "bars_1m" / "9.arrow", {bar_run(0, 10, 3.0)});  // unknown id
  auto store = open_store();
  const std::pair<SymbolId, double> cases[] = {{7, 500.0}, {8, 2.0}, {9, 3.0}};
  for (const auto& [id, first_close] : cases) {
    auto loaded = store->load_bars(id, {0, kDay}, std::nullopt);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(closes_of(**loaded).front(), first_close) << id;
  }
  auto file = store->resolve_symbol_file(7, kMinuteResolution);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(**file, root() / "binance" / "1m" / "BTCUSDT.arrow");
}

TEST_F(ArrowIpcStoreTest, LowercasesTheExchangeByTheUnicodeMapping) {
  // The second exchange starts with U+0130, whose full lowercase mapping is two code points, i and
  // the combining dot U+0307. Mapping ASCII letters alone would miss both directories.
  add_symbols({symbol(7, "X", "ÉCHANGE", "A", "B"), symbol(8, "Y", "İz", "A", "B")});
  auto store = open_store();
  // The files are written after the store was opened, so the lookup has to go to the disk at the
  // time of the call.
  write_ipc_file(root() / "échange" / "1m" / "X.arrow", {bar_run(0, 1)});
  write_ipc_file(root() / "i\xCC\x87z" / "1m" / "Y.arrow", {bar_run(0, 1)});
  for (SymbolId id : {7u, 8u}) {
    auto file = store->resolve_symbol_file(id, kMinuteResolution);
    ASSERT_TRUE(file.ok());
    EXPECT_TRUE(file->has_value()) << id;
  }
}

TEST_F(ArrowIpcStoreTest, StoredTickersThatAreNoFileNameFallBackToTheSymbolFile) {
  // Such a ticker can have no provider file; a file it would name outside the tree is not read.
  add_symbols({symbol(7, "../../etc/x", "binance", "A", "B"),
               symbol(6, "BTC/USD", "binance", "BTC", "USD"), symbol(8, "X", "..", "A", "B")});
  // This is the path that joining exchange, resolution and ticker as they are would give. It has 5
  // rows and the id file 3, so the row count shows which one was read.
  write_ipc_file(root() / "binance" / "1m" / "BTC" / "USD.arrow", {bar_run(0, 5)});
  write_ipc_file(root() / "bars_1m" / "6.arrow", {bar_run(0, 3)});
  auto store = open_store();
  for (const auto& [id, rows] : {std::pair<SymbolId, int64_t>{6, 3}, {7, 0}}) {
    auto bars = store->load_bars(id, {0, kDay}, std::nullopt);
    ASSERT_TRUE(bars.ok()) << bars.error().display();
    EXPECT_EQ(bars.value()->num_rows(), rows) << id;
  }
  auto file = store->resolve_symbol_file(6, kMinuteResolution);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->value(), root() / "bars_1m" / "6.arrow");

  // An exchange that is no single path component fails the load, where a ticker of that kind falls
  // back to the id file.
  auto exchange = store->load_bars(8, {0, kDay}, std::nullopt);
  ASSERT_FALSE(exchange.ok());
  EXPECT_EQ(exchange.error().display(),
            "data error: invalid exchange \"..\": not a single path component");
}

TEST_F(ArrowIpcStoreTest, ReadsARangeJudgingEachBatchByItsEnds) {
  // Three batches of an hour each; the range takes the end of the first, the whole second and
  // nothing of the third.
  write_ipc_file(root() / "bars_1m" / "7.arrow",
                 {bar_run(0, 60, 0.0), bar_run(kHour, 60, 60.0), bar_run(2 * kHour, 60, 120.0)});
  auto store = open_store();
  auto loaded = store->load_bars(7, {30 * kMinute, 2 * kHour}, std::nullopt);
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();
  const auto timestamps = timestamps_of(**loaded);
  // 30 rows come from the first batch, minutes 30 to 59, and 60 from the second.
  ASSERT_EQ(timestamps.size(), 90u);
  EXPECT_EQ(timestamps.front(), 30 * kMinute);  // start is inside
  EXPECT_EQ(timestamps.back(), 2 * kHour - kMinute);  // end is not
  EXPECT_EQ(closes_of(**loaded)[89], 119.0);
  EXPECT_EQ(loaded.value()->column(11)->null_count(), 45);  // bids travel with their nulls

  // Rows all outside the range: the canonical schema even for a file of another layout.
  auto narrow = arrow::schema({arrow::field("timestamp", arrow::timestamp(arrow::TimeUnit::NANO)),
                               arrow::field("close", arrow::float64())});
  auto other = arrow::RecordBatch::Make(narrow, 1, {bar_run(0, 1)->column(0),
                                                    bar_run(0, 1)->column(5)});
  write_ipc_file(root() / "bars_1m" / "8.arrow", {other});
  auto outside = store->load_bars(8, {kHour, kDay}, std::nullopt);
  ASSERT_TRUE(outside.ok());
  EXPECT_TRUE(outside.value()->schema()->Equals(*canonical_bar_schema()));
  // With a row inside the range, the file's own two columns come back; nothing is filled up to the
  // canonical schema.
  auto inside = store->load_bars(8, {0, kDay}, std::nullopt);
  ASSERT_TRUE(inside.ok());
  EXPECT_TRUE(inside.value()->schema()->Equals(*narrow));
}

// A file written as one batch is served from its mapping: nothing is copied into the memory
// pool, and the batch stays as it was read when the file is replaced by rename, as every
// writer of the store replaces it.
TEST_F(ArrowIpcStoreTest, ServesASingleBatchFileFromItsMappingAsASnapshot) {
  const fs::path path = root() / "bars_1m" / "7.arrow";
  // 20,000 minutes are not quite 14 days, so the 30-day range below takes in the whole batch and
  // no row has to be cut off.
  write_ipc_file(path, {bar_run(0, 20'000, 1.0)});
  auto store = open_store();
  arrow::MemoryPool* pool = arrow::default_memory_pool();
  const int64_t before = pool->bytes_allocated();
  auto loaded = store->load_bars(7, {0, kDay * 30}, std::nullopt);
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();
  EXPECT_LT(pool->bytes_allocated() - before, 64 * 1024);  // the file holds about 2.6 MB
  ASSERT_EQ((*loaded)->num_rows(), 20'000);

  const fs::path replacement = root() / "bars_1m" / "7.arrow.new";
  write_ipc_file(replacement, {bar_run(0, 20'000, 5000.0)});
  // Rename points the name at a new file, while the mapping behind the loaded batch keeps the old
  // contents. Overwriting the file in place could change rows already handed out.
  fs::rename(replacement, path);
  EXPECT_EQ(closes_of(**loaded)[19'999], 20'000.0);
  EXPECT_EQ(timestamps_of(**loaded)[19'999], 19'999 * kMinute);
  // A new store is needed, because the first one would answer this range from its cache.
  auto fresh = open_store()->load_bars(7, {0, kDay * 30}, std::nullopt);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(closes_of(**fresh)[0], 5000.0);
}

// Each id stands for one way to fail: contents that are not Arrow, no timestamp column, a link
// that leads to itself, and a directory in place of a file. These are errors, unlike a missing
// file, which gives an empty batch.
TEST_F(ArrowIpcStoreTest, ReportsFilesThatCannotBeRead) {
  fs::create_directories(root() / "bars_1m");
  std::ofstream(root() / "bars_1m" / "1.arrow") << "not an arrow file";
  auto no_time = arrow::schema({arrow::field("time", arrow::float64())});
  write_ipc_file(root() / "bars_1m" / "2.arrow",
                 {arrow::RecordBatch::Make(no_time, 1, {bar_run(0, 1)->column(5)})});
  fs::create_directory_symlink(root() / "bars_1m" / "3.arrow", root() / "bars_1m" / "3.arrow");
  fs::create_directory(root() / "bars_1m" / "4.arrow");
  auto store = open_store();
  const std::pair<SymbolId, std::string> cases[] = {
      {1, "data error: reading IPC " + (root() / "bars_1m" / "1.arrow").string() + ": "},
      {2, "data error: missing timestamp column"},
      {3, "data error: opening " + (root() / "bars_1m" / "3.arrow").string() +
              ": Too many levels of symbolic links"},
      {4, "data error: reading IPC " + (root() / "bars_1m" / "4.arrow").string() + ": "},
  };
  for (const auto& [id, prefix] : cases) {
    auto loaded = store->load_bars(id, {0, kDay}, std::nullopt);
    ASSERT_FALSE(loaded.ok()) << id;
    EXPECT_EQ(loaded.error().display().substr(0, prefix.size()), prefix) << id;
  }
  EXPECT_EQ(ArrowIpcDataStoreTestAccess::cache_entries(*store), 0u);
}

TEST_F(ArrowIpcStoreTest, CachesByRangeAndServedResolutionAndSharesTheBatch) {
  write_ipc_file(root() / "bars_1m" / "7.arrow", {bar_run(0, 60)});
  auto store = open_store();
  // Minutes are the only bars stored, so 5 and 15 minutes are both served from them. The key holds
  // the served resolution and not the requested interval, which makes the second call a hit.
  auto first = store->load_bars_at(7, {0, kHour}, 5 * kMinute);
  auto second = store->load_bars_at(7, {0, kHour}, 15 * kMinute);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value(), second.value());
  EXPECT_EQ(count_events("Arrow IPC: loaded bars"), 1u);
  EXPECT_EQ(events().back(), "Arrow IPC: loaded bars symbol=7 resolution=\"1m\" rows=60");

  // A cached key is served even when the file has gone; a sub-range is another key.
  fs::remove(root() / "bars_1m" / "7.arrow");
  write_ipc_file(root() / "bars_1m" / "1.arrow", {bar_run(0, 1)});  // keep minutes available
  auto cached = store->load_bars(7, {0, kHour}, std::nullopt);
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(cached.value()->num_rows(), 60);
  // The half hour lies inside the cached hour, but the entry is not cut down to answer it. The
  // load looks for the file, finds none and gives an empty batch, which is logged as a load too.
  auto sub = store->load_bars(7, {0, kHour / 2}, std::nullopt);
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ(sub.value()->num_rows(), 0);
  EXPECT_EQ(count_events("Arrow IPC: loaded bars"), 2u);
}

TEST_F(ArrowIpcStoreTest, APoisonedCacheRefusesLoadsAndPreloadsButNotWrites) {
  write_ipc_file(root() / "bars_1m" / "7.arrow", {bar_run(0, 60)});
  auto store = open_store();
  ASSERT_TRUE(store->load_bars(7, {0, kHour}, std::nullopt).ok());
  ArrowIpcDataStoreTestAccess::fail_while_holding_cache(*store);
  auto load = store->load_bars(7, {0, kHour}, std::nullopt);
  ASSERT_FALSE(load.ok());
  EXPECT_EQ(load.error().display(), "data error: cache lock poisoned");
  auto preload = store->preload({7}, {0, kHour});
  ASSERT_FALSE(preload.ok());
  EXPECT_EQ(preload.error().display(), "data error: cache lock poisoned");
  WriteOptions options{"bars_1m", "src", *parse_json_text("{}"), true, false, false};
  auto written = store->write_bars(7, bar_run(kHour, 5), options);
  ASSERT_TRUE(written.ok()) << written.error().display();
  // The write still merges with the file: 60 stored rows, minutes 0 to 59, and 5 new ones from
  // minute 60.
  EXPECT_EQ(written->row_count, 65u);
}

TEST_F(ArrowIpcStoreTest, PreloadReadsEveryListedIdAndFillsTheCache) {
  write_ipc_file(root() / "bars_1m" / "7.arrow", {bar_run(0, 60)});
  write_ipc_file(root() / "bars_1m" / "8.arrow", {bar_run(0, 30)});
  auto store = open_store();
  // The log counts the list as given, 4 symbols, and adds up rows per listed id: 60 + 60 + 30 + 0
  // = 150. The cache gets 3 entries, since the repeated 7 has one key and the empty answer for 9
  // is kept as well.
  ASSERT_TRUE(store->preload({7, 7, 8, 9}, {0, kHour}).ok());
  EXPECT_EQ(events()[events().size() - 2],
            "Arrow IPC store: parallel preload symbols=4 resolution=\"1m\"");
  EXPECT_EQ(events().back(), "Arrow IPC store: preload complete total_rows=150");
  EXPECT_EQ(ArrowIpcDataStoreTestAccess::cache_entries(*store), 3u);
  capture_->clear();
  auto hit = store->load_bars(8, {0, kHour}, std::nullopt);
  ASSERT_TRUE(hit.ok());
  EXPECT_EQ(hit.value()->num_rows(), 30);
  EXPECT_EQ(count_events("Arrow IPC: loaded bars"), 0u);

  // One unreadable file fails the whole preload and caches nothing of it.
  std::ofstream(root() / "bars_1m" / "5.arrow") << "garbage";
  // The longer range makes a new key for 7, whose file is readable. That the count stays at 3
  // shows that its rows were not kept when 5 failed.
  auto failed = store->preload({7, 5}, {0, kDay});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display().rfind("data error: reading IPC ", 0), 0u);
  EXPECT_EQ(ArrowIpcDataStoreTestAccess::cache_entries(*store), 3u);
}

TEST_F(ArrowIpcStoreTest, ProviderBarsFallBackToHoursThenMinutes) {
  write_ipc_file(root() / "binance" / "1h" / "BTCUSDT.arrow", {bar_run(0, 24, 1.0, kHour)});
  auto store = open_store();
  // No 4h file exists, so the 1h file answers with its own hourly rows. They are not combined into
  // four-hour bars: 12 hours give 12 rows.
  auto four_hours = store->load_provider_bars("binance", "BTCUSDT", "4h", {0, 12 * kHour});
  ASSERT_TRUE(four_hours.ok());
  EXPECT_EQ(four_hours.value()->num_rows(), 12);
  // Names are used as given: no case folding.
  auto missing = store->load_provider_bars("Binance", "BTCUSDT", "4h", {0, kDay});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(),
            "data error: provider data not found: Binance/4h/BTCUSDT.arrow (also tried 1h, 1m)");
  // A ticker given by the caller is refused, whereas a stored ticker of this kind falls back to
  // the id file.
  auto escaping = store->load_provider_bars("binance", "../../x", "1h", {0, kDay});
  ASSERT_FALSE(escaping.ok());
  EXPECT_EQ(escaping.error().display(),
            "data error: invalid ticker \"../../x\": not a single path component");
}

// Makes a batch of timestamps and one value column, the value being the time in minutes. The
// builder takes raw integers whatever the unit or zone of the type, so batches of different types
// can hold the same numbers.
std::shared_ptr<arrow::RecordBatch> exo_batch(std::shared_ptr<arrow::DataType> type,
                                              const std::vector<int64_t>& times) {
  arrow::TimestampBuilder stamps(type, arrow::default_memory_pool());
  arrow::DoubleBuilder values;
  for (int64_t t : times) {
    EXPECT_TRUE(stamps.Append(t).ok());
    EXPECT_TRUE(values.Append(static_cast<double>(t / kMinute)).ok());
  }
  auto schema = arrow::schema({arrow::field("timestamp", type), arrow::field("vix", arrow::float64())});
  return arrow::RecordBatch::Make(schema, static_cast<int64_t>(times.size()),
                                  {*stamps.Finish(), *values.Finish()});
}

// The rows are out of order within a batch and across the two batches: 5 and 1, then 3. The range
// from minute 1 to minute 5 keeps its start and drops its end, which leaves 1 and 3, ascending.
// The zone changes neither the numbers nor the range.
TEST_F(ArrowIpcStoreTest, ExoSeriesAcceptAnyZoneAndAnyOrder) {
  for (const auto& [name, type] :
       std::vector<std::pair<std::string, std::shared_ptr<arrow::DataType>>>{
           {"utc", arrow::timestamp(arrow::TimeUnit::NANO, "UTC")},
           {"plain", arrow::timestamp(arrow::TimeUnit::NANO)},
           {"offset", arrow::timestamp(arrow::TimeUnit::NANO, "+05:00")}}) {
    write_ipc_file(root() / "exo" / (name + ".arrow"),
                   {exo_batch(type, {5 * kMinute, kMinute}), exo_batch(type, {3 * kMinute})});
  }
  auto store = open_store();
  for (const char* name : {"utc", "plain", "offset"}) {
    auto series = store->load_exo(name, {kMinute, 5 * kMinute});
    ASSERT_TRUE(series.ok()) << name;
    EXPECT_EQ(timestamps_of(**series), (std::vector<int64_t>{kMinute, 3 * kMinute})) << name;
    EXPECT_EQ(series.value()->num_columns(), 2);
  }
}

// A missing series is an error here, where missing bars of a symbol are an empty batch. Timestamps
// in milliseconds are refused, not converted.
TEST_F(ArrowIpcStoreTest, ExoSeriesProblemsHaveTheirOwnTexts) {
  const fs::path exo = root() / "exo";
  write_ipc_file(exo / "millis.arrow",
                 {exo_batch(arrow::timestamp(arrow::TimeUnit::MILLI), {kMinute})});
  auto no_time = arrow::schema({arrow::field("time", arrow::float64())});
  write_ipc_file(exo / "untimed.arrow",
                 {arrow::RecordBatch::Make(no_time, 1, {bar_run(0, 1)->column(5)})});
  // The file has no record batch and its schema no timestamp. The expected text is the one for an
  // empty file, so emptiness is judged before the column is looked for.
  write_ipc_file(exo / "empty.arrow", {}, no_time);
  std::ofstream(exo / "garbage.arrow") << "garbage";
  // A directory of that name counts as not found here, while for bars it is a reading error.
  fs::create_directory(exo / "folder.arrow");
  auto store = open_store();
  const std::pair<std::string, std::string> cases[] = {
      {"millis", "data error: exo 'millis' timestamp is not TimestampNanosecond"},
      {"untimed", "data error: exo 'untimed' missing 'timestamp' column"},
      {"empty", "data error: exo 'empty' file is empty"},
      {"garbage", "data error: failed to read exo Arrow IPC " + (exo / "garbage.arrow").string()},
      {"folder", "data error: exo data file not found: " + (exo / "folder.arrow").string() +
                     ". Use kx.register_exo() to create it."},
      {"absent", "data error: exo data file not found: " + (exo / "absent.arrow").string() +
                     ". Use kx.register_exo() to create it."},
      {"../bars", "data error: invalid exogenous series name \"../bars\": not a single path "
                  "component"},
  };
  for (const auto& [name, prefix] : cases) {
    auto series = store->load_exo(name, {0, kDay});
    ASSERT_FALSE(series.ok()) << name;
    EXPECT_EQ(series.error().display().substr(0, prefix.size()), prefix) << name;
  }
}

TEST_F(ArrowIpcStoreTest, EquivalentSymbolMatchesBaseAndAssetClassOnTheOtherExchange) {
  // Symbols 1, 2, 5 and 6 are CryptoSpot by default. Symbols 3 and 4 share their base but are of
  // other classes, so they are no candidates for the spot ids.
  add_symbols({
      symbol(1, "BTCUSDT", "binance", "BTC", "USDT"),
      symbol(2, "XBTUSD", "kraken", "BTC", "USD"),
      symbol(3, "BTC-PERP", "binance", "BTC", "USDT", AssetClass::CryptoFuture),
      symbol(4, "BTCFUT", "kraken", "BTC", "USD", AssetClass::Future),
      symbol(5, "BTC-EUR", "bitstamp", "BTC", "EUR"),
      symbol(6, "btc-usdc", "bitstamp", "BTC", "USDC"),
  });
  auto store = open_store();
  // The exchange is compared without regard to case, and the ticker comes back as stored. For id 1
  // kraken has no USDT pair, so the USD one is taken. Symbol 2 is quoted in USD, which bitstamp
  // does not offer, so the order of the other quotes decides.
  const std::tuple<SymbolId, std::string, std::string> cases[] = {
      {1, "BINANCE", "BTCUSDT"},    // same exchange in other letters: the own ticker
      {1, "kraken", "XBTUSD"},      // the own quote first, then USDT, then USD
      {2, "Bitstamp", "btc-usdc"},  // USDC comes before EUR
  };
  for (const auto& [id, exchange, expected] : cases) {
    auto ticker = store->equivalent_symbol(id, exchange);
    ASSERT_TRUE(ticker.ok()) << id << exchange;
    EXPECT_EQ(*ticker, expected);
  }
  // A CryptoFuture never matches a Future.
  auto future = store->equivalent_symbol(3, "kraken");
  ASSERT_FALSE(future.ok());
  EXPECT_EQ(future.error().display(),
            "symbol not found: no CryptoFuture equivalent for BTC-PERP (BTC) on kraken");
  auto unknown = store->equivalent_symbol(99, "kraken");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().kind(), DataError::Kind::SymbolNotFound);
}

TEST_F(ArrowIpcStoreTest, ForwardsSymbolAndVersionQueriesAndRefusesFeatures) {
  add_symbols({symbol(1, "BTCUSDT", "binance", "BTC", "USDT")});
  auto store = open_store();
  auto info = store->symbol_info_for_id(1);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->ticker, "BTCUSDT");
  EXPECT_EQ(store->symbol_info_for_id(2).error().display(),
            "symbol not found: symbol_id 2 not found");
  // A dataset without versions has an empty list, but asking for its active version is an error.
  auto versions = store->list_versions("bars_1m");
  ASSERT_TRUE(versions.ok());
  EXPECT_TRUE(versions->empty());
  EXPECT_EQ(store->active_version("bars_1m").error().display(),
            "data error: no active version found for dataset 'bars_1m'");
  EXPECT_EQ(store->load_features("f", 1, {0, 1}, {}).error().display(),
            "data error: ArrowIpcDataStore does not support load_features");
}

}  // namespace
}  // namespace kx_data
