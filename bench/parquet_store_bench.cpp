// One symbol-year of one-minute bars (525,600 rows) through each Parquet store with a cold cache,
// against Arrow C++ reading the same files in the same run, and a one-week range with and
// without row-group statistics in the single file.
#include <arrow/api.h>
#include <arrow/io/file.h>
#include <benchmark/benchmark.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/writer.h>
#include <parquet/properties.h>

#include <filesystem>

#include "kx_common/concat.h"
#include "kx_common/pool.h"
#include "kx_data/mega_store.h"
#include "kx_data/parquet_store.h"
#include "kx_data/schema.h"
#include "kx_data/tests/bar_batches.h"

namespace {

using kx_common::TimeRange;
using namespace kx_data;
namespace support = kx_data::testing_support;

constexpr int64_t kJanuary1 = 1'704'067'200'000'000'000;  // 2024-01-01, a leap year
// 365 days of 1,440 minutes. In a leap year the bars end with December 30, so the 366-day ranges
// below cover all of them and one empty day.
constexpr size_t kRows = 525'600;

// The first call writes the test data and later calls return the same folder, so all benchmarks
// read the same files.
const std::filesystem::path& bench_root() {
  static const std::filesystem::path root = [] {
    auto path = std::filesystem::temp_directory_path() / "velmora_parquet_bench";
    // Removes what an earlier run left in the folder, so that the store starts empty and its row
    // counts can be checked exactly.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    auto year = support::bars(7, support::every(kJanuary1, support::kMinute, kRows));
    auto store = *ParquetDataStore::open(path / "data", (path / "meta.sqlite").string(), "bars_1m");
    WriteOptions options;
    options.dataset = "bars_1m";
    options.metadata = kx_common::json::Value::Object{};
    (void)store->write_bars(7, year, options);
    // The single file: 64Ki rows a row group, with and without statistics.
    for (bool statistics : {true, false}) {
      // The table refers to the columns of the batch without copying them, so both single files
      // hold the same rows.
      auto table = *arrow::Table::FromRecordBatches({year});
      auto sink = *arrow::io::FileOutputStream::Open(
          (path / (statistics ? "mega.parquet" : "mega_nostats.parquet")).string());
      parquet::WriterProperties::Builder builder;
      builder.compression(parquet::Compression::ZSTD);
      // Statistics are on by default, so only the second file needs a change. At 65,536 rows a
      // group, 525,600 rows make eight full groups and a ninth of 1,312.
      if (!statistics) builder.disable_statistics();
      (void)parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), sink, 65'536,
                                       builder.build());
      (void)sink->Close();
    }
    return path;
  }();
  return root;
}

// Reads every column and row of one file with Arrow's own reader, as the baseline for both store
// layouts.
std::shared_ptr<arrow::Table> arrow_read(const std::filesystem::path& file) {
  auto input = *arrow::io::ReadableFile::Open(file.string());
  auto reader = *parquet::arrow::OpenFile(input, arrow::default_memory_pool());
  std::shared_ptr<arrow::Table> table;
  (void)reader->ReadTable(&table);
  return table;
}

void PartitionedStoreYear(benchmark::State& state) {
  const auto& root = bench_root();
  for (auto _ : state) {
    // The store is opened inside the loop, so opening counts towards the time and no state inside
    // a store object carries over between iterations.
    auto store = *ParquetDataStore::open(root / "data", (root / "meta.sqlite").string(), "bars_1m");
    auto bars = store->load_bars(7, TimeRange{kJanuary1, kJanuary1 + 366 * support::kDay}, {});
    // A short or failed load would look fast, so any row count other than the full year is
    // reported as an error.
    if (!bars.ok() || (*bars)->num_rows() != int64_t(kRows)) state.SkipWithError("load");
    benchmark::DoNotOptimize(bars);
  }
}

// Arrow C++'s own reader over the same daily files, in parallel, joined into one batch.
void ArrowReadOfThePartitions(benchmark::State& state) {
  // The paths are collected before the loop; the walk through the folders is not part of the
  // measured time.
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(bench_root() / "data" / "bars_1m")) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory iteration has no specified order. Sorting fixes the order in which the tables are
  // joined.
  std::sort(files.begin(), files.end());
  for (auto _ : state) {
    auto tables = kx_common::parallel_map(files.size(), [&](size_t i) { return arrow_read(files[i]); });
    auto joined = *arrow::ConcatenateTables(tables);
    // ConcatenateTables only strings chunks together. This step copies them into one contiguous
    // array per column, to end with a single batch.
    auto combined = *joined->CombineChunksToBatch();
    benchmark::DoNotOptimize(combined);
  }
}

void MegaStoreYear(benchmark::State& state) {
  const auto& root = bench_root();
  for (auto _ : state) {
    auto store = *MegaDataStore::open((root / "mega.parquet").string(), (root / "meta.sqlite").string());
    auto bars = store->load_bars(7, TimeRange{kJanuary1, kJanuary1 + 366 * support::kDay}, {});
    if (!bars.ok() || (*bars)->num_rows() != int64_t(kRows)) state.SkipWithError("load");
    benchmark::DoNotOptimize(bars);
  }
}

void ArrowReadOfTheSingleFile(benchmark::State& state) {
  for (auto _ : state) {
    auto table = arrow_read(bench_root() / "mega.parquet");
    auto combined = *table->CombineChunksToBatch();
    benchmark::DoNotOptimize(combined);
  }
}

// One week in June: row-group statistics let the store read one or two row groups of nine.
void MegaStoreWeek(benchmark::State& state) {
  // Argument 1 selects the file with statistics and 0 the one without; the rows and the query are
  // the same.
  const auto file = bench_root() / (state.range(0) ? "mega.parquet" : "mega_nostats.parquet");
  // Day 160 after January 1 is June 9. The week covers rows 230,400 to 240,479, all inside the
  // fourth row group, which holds rows 196,608 to 262,143.
  const int64_t start = kJanuary1 + 160 * support::kDay;
  for (auto _ : state) {
    auto store = *MegaDataStore::open(file.string(), (bench_root() / "meta.sqlite").string());
    auto bars = store->load_bars(7, TimeRange{start, start + 7 * support::kDay}, {});
    // Seven days of 1,440 bars make 10,080. A range that included its end would return one more
    // and fail this check.
    if (!bars.ok() || (*bars)->num_rows() != 7 * 1440) state.SkipWithError("load");
    benchmark::DoNotOptimize(bars);
  }
}

void PartitionedStoreWeek(benchmark::State& state) {
  const int64_t start = kJanuary1 + 160 * support::kDay;
  for (auto _ : state) {
    auto store = *ParquetDataStore::open(bench_root() / "data",
                                         (bench_root() / "meta.sqlite").string(), "bars_1m");
    auto bars = store->load_bars(7, TimeRange{start, start + 7 * support::kDay}, {});
    if (!bars.ok() || (*bars)->num_rows() != 7 * 1440) state.SkipWithError("load");
    benchmark::DoNotOptimize(bars);
  }
}

// Wall time is used because work on other threads does not show up in the CPU time of the
// benchmark's own thread.
BENCHMARK(PartitionedStoreYear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ArrowReadOfThePartitions)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MegaStoreYear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ArrowReadOfTheSingleFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MegaStoreWeek)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PartitionedStoreWeek)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
