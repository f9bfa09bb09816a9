// Command-line side of the Python checks of the Parquet stores (results go to Arrow IPC files):
//   kx_parquet_store_tool load ROOT DB DATASET SYMBOL START END OUT     load_bars through the
//                                                                      partitioned store
//   kx_parquet_store_tool mega FILE DB SYMBOL START END OUT [preload]   load_bars through the
//                                                                      single-file store
//   kx_parquet_store_tool exo ROOT DB NAME START END OUT               load_exo
//   kx_parquet_store_tool write ROOT DB SYMBOL IN [overwrite]          write_bars of IN's rows
//   kx_parquet_store_tool write-loop ROOT DB SYMBOL COUNT [W N]        COUNT overwriting writes of
//                                                                      one new minute each to one
//                                                                      day (the crash trial); as
//                                                                      writer W of N, minutes
//                                                                      W, W + N, W + 2N, ...
#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/ipc/reader.h>
#include <arrow/ipc/writer.h>

#include <iostream>
#include <string>

#include "kx_common/concat.h"
#include "kx_data/mega_store.h"
#include "kx_data/parquet_store.h"
#include "kx_data/schema.h"

using namespace kx_data;
using kx_common::TimeRange;

namespace {

// Returns 1, the process's exit status, so that a caller can report and leave in one statement.
int fail(const std::string& text) {
  std::cerr << text << "\n";
  return 1;
}

// Takes the load's Result as it is, so that a failed load and a failed save end in the same way.
// The output is opened only once there is a batch, so a failed load leaves an existing file
// untouched.
int save(const kx_common::Result<BatchPtr>& batch, const std::string& out) {
  if (!batch.ok()) return fail(batch.error().display());
  auto sink = arrow::io::FileOutputStream::Open(out);
  if (!sink.ok()) return fail(sink.status().ToString());
  auto writer = arrow::ipc::MakeFileWriter(*sink, (*batch)->schema());
  if (!writer.ok()) return fail(writer.status().ToString());
  if (auto s = (*writer)->WriteRecordBatch(**batch); !s.ok()) return fail(s.ToString());
  // Closing the writer adds the IPC footer, without which the file reader cannot open the result.
  // It must come before the sink is closed.
  if (auto s = (*writer)->Close(); !s.ok()) return fail(s.ToString());
  // The sink's close is checked as well, since a write error may surface only there.
  return (*sink)->Close().ok() ? 0 : fail("close");
}

// The file may hold several record batches. They are read in file order and joined into the one
// batch that write_bars takes, under the canonical schema and not the file's own.
kx_common::Result<BatchPtr> read_ipc(const std::string& path) {
  auto file = arrow::io::ReadableFile::Open(path);
  if (!file.ok()) return kx_common::DataError::arrow(file.status());
  auto reader = arrow::ipc::RecordBatchFileReader::Open(*file);
  if (!reader.ok()) return kx_common::DataError::arrow(reader.status());
  std::vector<BatchPtr> batches;
  for (int i = 0; i < (*reader)->num_record_batches(); ++i) {
    auto batch = (*reader)->ReadRecordBatch(i);
    if (!batch.ok()) return kx_common::DataError::arrow(batch.status());
    batches.push_back(*batch);
  }
  return kx_common::concat_batches(canonical_bar_schema(), batches);
}

// The dataset is the one that both write commands open their store with, and each write makes its
// version the active one.
WriteOptions write_options(bool overwrite) {
  WriteOptions options;
  options.dataset = "bars_1m";
  options.source_hash = "tool";
  options.metadata = kx_common::json::Value::Object{};
  options.set_active = true;
  options.overwrite_existing = overwrite;
  return options;
}

// One bar at `timestamp` in the canonical layout.
BatchPtr one_bar(SymbolId symbol, int64_t timestamp, double close) {
  // Columns are filled by type, not by name: with a close of 5, each double column of the bar
  // holds 5.
  const auto schema = canonical_bar_schema();
  arrow::ArrayVector columns;
  for (const auto& field : schema->fields()) {
    std::unique_ptr<arrow::ArrayBuilder> builder;
    (void)arrow::MakeBuilder(arrow::default_memory_pool(), field->type(), &builder);
    // The casts rely on MakeBuilder returning the builder that belongs to the field's type. The
    // default branch takes what remains as uint8, so another column type in the canonical schema
    // needs its own case.
    switch (field->type()->id()) {
      case arrow::Type::TIMESTAMP:
        (void)static_cast<arrow::TimestampBuilder&>(*builder).Append(timestamp);
        break;
      case arrow::Type::UINT32:
        (void)static_cast<arrow::UInt32Builder&>(*builder).Append(symbol);
        break;
      case arrow::Type::DOUBLE:
        (void)static_cast<arrow::DoubleBuilder&>(*builder).Append(close);
        break;
      case arrow::Type::BOOL:
        (void)static_cast<arrow::BooleanBuilder&>(*builder).Append(false);
        break;
      default:
        (void)static_cast<arrow::UInt8Builder&>(*builder).Append(0);
    }
    columns.push_back(*builder->Finish());
  }
  return arrow::RecordBatch::Make(schema, 1, columns);
}

}  // namespace

int main(int argc, char** argv) {
  // The program name is dropped, so a[0] is the command and the sizes tested below count it: load
  // with its seven operands gives 8. A wrong count matches no branch and ends at the usage
  // message.
  const std::vector<std::string> a(argv + 1, argv + argc);
  const std::string command = a.empty() ? "" : a[0];
  if (command == "load" && a.size() == 8) {
    auto store = ParquetDataStore::open(a[1], a[2], a[3]);
    if (!store.ok()) return fail(store.error().display());
    return save((*store)->load_bars(std::stoul(a[4]), TimeRange{std::stoll(a[5]), std::stoll(a[6])},
                                    std::nullopt),
                a[7]);
  }
  if (command == "mega" && (a.size() == 7 || a.size() == 8)) {
    auto store = MegaDataStore::open(a[1], a[2]);
    if (!store.ok()) return fail(store.error().display());
    const SymbolId symbol = std::stoul(a[3]);
    const TimeRange range{std::stoll(a[4]), std::stoll(a[5])};
    // The extra word counts by its presence; its text is not compared. The symbol and range
    // preloaded are the ones loaded next.
    if (a.size() == 8) {
      if (auto s = (*store)->preload({symbol}, range); !s.ok()) return fail(s.error().display());
    }
    return save((*store)->load_bars(symbol, range, std::nullopt), a[6]);
  }
  if (command == "exo" && a.size() == 7) {
    auto store = ParquetDataStore::open(a[1], a[2], "bars_1m");
    if (!store.ok()) return fail(store.error().display());
    return save((*store)->load_exo(a[3], TimeRange{std::stoll(a[4]), std::stoll(a[5])}), a[6]);
  }
  if (command == "write" && (a.size() == 5 || a.size() == 6)) {
    auto store = ParquetDataStore::open(a[1], a[2], "bars_1m");
    if (!store.ok()) return fail(store.error().display());
    auto batch = read_ipc(a[4]);
    if (!batch.ok()) return fail(batch.error().display());
    // A sixth word, whatever its text, turns overwriting on.
    auto version = (*store)->write_bars(std::stoul(a[3]), *batch, write_options(a.size() == 6));
    if (!version.ok()) return fail(version.error().display());
    std::cout << version->id << " " << version->row_count << "\n";
    return 0;
  }
  if (command == "write-loop" && (a.size() == 5 || a.size() == 7)) {
    auto store = ParquetDataStore::open(a[1], a[2], "bars_1m");
    if (!store.ok()) return fail(store.error().display());
    const SymbolId symbol = std::stoul(a[3]);
    // Without W and N the loop is writer 0 of 1 and takes minutes 0, 1, 2 and so on. Writer 1 of 3
    // takes 1, 4, 7, which writers 0 and 2 do not touch, so concurrent runs add separate rows.
    const long writer = a.size() == 7 ? std::stol(a[5]) : 0;
    const long writers = a.size() == 7 ? std::stol(a[6]) : 1;
    // Midnight UTC of 1 March 2024. Minutes 0 to 1439 stay within that day and so in one
    // partition.
    constexpr int64_t kMarch1 = 1'709'251'200'000'000'000;
    for (long i = 0; i < std::stol(a[4]); ++i) {
      const long minute = i * writers + writer;
      // The close repeats the minute, so a stored row can be checked against the write that made
      // it.
      auto version = (*store)->write_bars(
          symbol, one_bar(symbol, kMarch1 + minute * 60'000'000'000, static_cast<double>(minute)),
          write_options(true));
      if (!version.ok()) return fail(version.error().display());
      // Printed only once write_bars has succeeded, and flushed by endl, so the output survives if
      // the process is killed later. The number is the iteration: for writer 1 of 3, a printed 2
      // stands for minute 7.
      std::cout << i << std::endl;  // the minutes that are surely stored
    }
    return 0;
  }
  return fail("usage: see the head of parquet_store_tool.cpp");
}
