// One symbol-year of one-minute bars (525,600 rows, 16 columns) loaded through the Arrow IPC
// store with a cold cache, against Arrow's own IPC file reader on the same file, and with a
// warm cache; and loaded as a run takes it (kept to its range, in order, once).
#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/ipc/reader.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "kx_data/arrow_ipc_store.h"
#include "kx_data/json_columns.h"
#include "kx_data/schema.h"
#include "kx_data/sort_dedup.h"

namespace {

namespace fs = std::filesystem;
using kx_data::ArrowIpcDataStore;

// Times several ways of getting the same year of bars into memory. YearFixture writes the year
// through a store into a temporary directory, and fixture() does so once for all benchmarks that
// read the file. The cold benchmarks open a new store in each iteration with the timer paused,
// while the warm one keeps a single store and loads once before timing. The check-only benchmark
// works on a batch from year_of_bars and reads no file.
constexpr int64_t kRows = 525'600;
constexpr int64_t kMinute = 60'000'000'000;
constexpr int64_t kYearStart = 1'704'067'200'000'000'000;  // 2024-01-01
// The end lies one minute after the last bar, so every row is before it. The 525,600 minutes are
// 365 days, and as 2024 is a leap year the range stops at 2024-12-31 00:00 UTC.
const kx_common::TimeRange kYear{kYearStart, kYearStart + kRows * kMinute};

// Walks the schema and picks values by field type alone, so the batch follows the schema's column
// order without naming a column.
std::shared_ptr<arrow::RecordBatch> year_of_bars() {
  auto schema = kx_data::canonical_bar_schema();
  arrow::ArrayVector columns;
  for (const auto& field : schema->fields()) {
    std::unique_ptr<arrow::ArrayBuilder> builder;
    (void)arrow::MakeBuilder(arrow::default_memory_pool(), field->type(), &builder);
    (void)builder->Reserve(kRows);
    for (int64_t row = 0; row < kRows; ++row) {
      // Each case casts the generic builder to the concrete class for the field's type; the cast
      // is unchecked, so case and builder class must agree.
      switch (field->type()->id()) {
        case arrow::Type::TIMESTAMP:
          (void)static_cast<arrow::TimestampBuilder&>(*builder).Append(kYearStart + row * kMinute);
          break;
        case arrow::Type::UINT32:
          (void)static_cast<arrow::UInt32Builder&>(*builder).Append(static_cast<uint32_t>(row));
          break;
        // Values rise from 100.0 at row 0 to 152.5599 at row 525,599, with no nulls.
        case arrow::Type::DOUBLE:
          (void)static_cast<arrow::DoubleBuilder&>(*builder).Append(100.0 + 1e-4 * row);
          break;
        case arrow::Type::BOOL:
          (void)static_cast<arrow::BooleanBuilder&>(*builder).Append(false);
          break;
        // Every type without a case of its own is treated as UINT8. A schema field of a further
        // type needs a new case, or the cast would name the wrong builder.
        default:
          (void)static_cast<arrow::UInt8Builder&>(*builder).Append(0);
      }
    }
    columns.push_back(builder->Finish().ValueOrDie());
  }
  return arrow::RecordBatch::Make(schema, kRows, columns);
}

// A store root holding one symbol's year, written once through the store itself.
struct YearFixture {
  // The process id in the name keeps benchmark processes running at the same time out of each
  // other's files. `root` must stay declared before `file`, whose initializer uses it.
  fs::path root = fs::temp_directory_path() / ("kx_ipc_bench_" + std::to_string(::getpid()));
  // Must match the place where the store puts symbol 1, because BM_ArrowIpcReader opens this path
  // directly.
  fs::path file = root / "bars_1m" / "1.arrow";

  YearFixture() {
    // Clears what an earlier process with the same id may have left, before the store is opened on
    // the directory.
    fs::remove_all(root);
    fs::create_directories(root);
    auto store = open();
    // The first option repeats the directory name used in `file`; change both together.
    kx_data::WriteOptions options{"bars_1m", "bench", *kx_data::parse_json_text("{}"), true,
                                  false, false};
    auto written = store->write_bars(1, year_of_bars(), options);
    if (!written.ok()) std::abort();
  }
  ~YearFixture() { fs::remove_all(root); }

  // Every call opens another store over the same root and metadata file, which is how the cold
  // benchmarks get a fresh one. A failure aborts, so callers need not check the pointer.
  std::shared_ptr<ArrowIpcDataStore> open() const {
    auto store = ArrowIpcDataStore::open(root.string(), (root / "metadata.sqlite").string());
    if (!store.ok()) std::abort();
    return *store;
  }
};

// Built on the first call and reused afterwards, so the year is written once per process however
// many benchmarks ask for it.
const YearFixture& fixture() {
  static const YearFixture* const instance = new YearFixture();
  return *instance;
}

void BM_ArrowIpcReader(benchmark::State& state) {
  const auto& year = fixture();
  for (auto _ : state) {
    // Opening the file and its reader is inside the timed loop, so each iteration pays for it as
    // well as for the batches.
    auto file = arrow::io::ReadableFile::Open(year.file.string()).ValueOrDie();
    auto reader = arrow::ipc::RecordBatchFileReader::Open(file).ValueOrDie();
    std::shared_ptr<arrow::RecordBatch> batch;
    for (int i = 0; i < reader->num_record_batches(); ++i) {
      batch = reader->ReadRecordBatch(i).ValueOrDie();
    }
    // `batch` holds the last record batch read, so this check passes only when that one batch
    // contains the whole year.
    if (batch->num_rows() != kRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(batch);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_LoadBarsColdCache(benchmark::State& state) {
  const auto& year = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    auto store = year.open();  // a fresh store: an empty cache
    state.ResumeTiming();
    auto loaded = store->load_bars(1, kYear, std::nullopt);
    if (!loaded.ok() || (*loaded)->num_rows() != kRows) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
    // The batch and the store are released while the timer is paused, so freeing their memory is
    // not counted as loading.
    state.PauseTiming();
    loaded = kx_data::BatchPtr();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// What a run's load adds to the store's: the check that the file's rows are in order, once,
// inside the range; a sorted file passes without a copy.
void BM_RunBarsColdCache(benchmark::State& state) {
  const auto& year = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    auto store = year.open();
    state.ResumeTiming();
    auto loaded = store->load_bars(1, kYear, std::nullopt);
    if (!loaded.ok()) state.SkipWithError("load failed");
    auto kept = kx_data::sorted_unique_in_range(*loaded, kYear.start, kYear.end);
    // Compares pointers, not contents: the check passes only if the very batch that was loaded
    // comes back.
    if (!kept.ok() || *kept != *loaded) state.SkipWithError("rows were copied");
    benchmark::DoNotOptimize(kept);
    state.PauseTiming();
    loaded = kx_data::BatchPtr();
    kept = kx_data::BatchPtr();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The check alone, on a year already in memory.
void BM_RunBarsCheckOnly(benchmark::State& state) {
  // Built once before the loop; the pointer comparison below needs this same batch on each pass.
  const auto year = year_of_bars();
  for (auto _ : state) {
    auto kept = kx_data::sorted_unique_in_range(year, kYear.start, kYear.end);
    if (!kept.ok() || *kept != year) state.SkipWithError("rows were copied");
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_LoadBarsWarmCache(benchmark::State& state) {
  const auto& year = fixture();
  auto store = year.open();
  // This first load does the work of filling the cache outside the timing; the loop then repeats
  // it with the same arguments.
  if (!store->load_bars(1, kYear, std::nullopt).ok()) state.SkipWithError("load failed");
  for (auto _ : state) {
    auto loaded = store->load_bars(1, kYear, std::nullopt);
    benchmark::DoNotOptimize(loaded);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_ArrowIpcReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBarsColdCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunBarsColdCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunBarsCheckOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadBarsWarmCache)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
