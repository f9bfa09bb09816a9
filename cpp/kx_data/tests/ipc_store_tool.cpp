// Command-line side of the Python checks of the Arrow IPC store:
//   kx_ipc_store_tool load ROOT DB SYMBOL START END INTERVAL OUT   load_bars_at, saved to OUT
//   kx_ipc_store_tool provider ROOT DB E T I START END OUT         load_provider_bars to OUT
//   kx_ipc_store_tool exo ROOT DB NAME START END OUT                load_exo to OUT
//   kx_ipc_store_tool write ROOT DB SYMBOL IN                       write_bars of IN's batches
//   kx_ipc_store_tool write-loop ROOT DB SYMBOL COUNT ROWS [W N]    COUNT writes of ROWS new
//                                                                   minutes each, printing
//                                                                   "written K" after write K;
//                                                                   as writer W of N, blocks
//                                                                   W, W + N, W + 2N, ...
// OUT files are Arrow IPC files with one record batch; failures print the error and exit 1.
#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/ipc/reader.h>
#include <arrow/ipc/writer.h>

#include <iostream>
#include <string>
#include <vector>

#include "kx_common/concat.h"
#include "kx_data/arrow_ipc_store.h"
#include "kx_data/json_columns.h"
#include "kx_data/schema.h"

using namespace kx_data;

namespace {

int fail(const kx_common::DataError& error) {
  std::cerr << error.display() << "\n";
  return 1;
}

int save(const kx_common::Result<BatchPtr>& batch, const std::string& out) {
  if (!batch.ok()) return fail(batch.error());
  auto sink = arrow::io::FileOutputStream::Open(out).ValueOrDie();
  auto writer = arrow::ipc::MakeFileWriter(sink, (*batch)->schema()).ValueOrDie();
  if (!writer->WriteRecordBatch(**batch).ok() || !writer->Close().ok() || !sink->Close().ok()) {
    std::cerr << "cannot write " << out << "\n";
    return 1;
  }
  return 0;
}

kx_common::Result<BatchPtr> read_input(const std::string& path) {
  auto file = arrow::io::ReadableFile::Open(path);
  if (!file.ok()) return kx_common::DataError::arrow(file.status());
  auto reader = arrow::ipc::RecordBatchFileReader::Open(*file);
  if (!reader.ok()) return kx_common::DataError::arrow(reader.status());
  std::vector<BatchPtr> batches;
  for (int i = 0; i < (*reader)->num_record_batches(); ++i) {
    batches.push_back((*reader)->ReadRecordBatch(i).ValueOrDie());
  }
  return kx_common::concat_batches((*reader)->schema(), batches);
}

WriteOptions options() {
  return WriteOptions{"bars_1m", "tool", *parse_json_text("{}"), true, false, false};
}

// ROWS canonical minute bars from `first`, close = minute number.
BatchPtr minute_bars(SymbolId symbol, int64_t first_minute, int64_t rows) {
  auto schema = canonical_bar_schema();
  arrow::ArrayVector columns;
  for (const auto& field : schema->fields()) {
    std::unique_ptr<arrow::ArrayBuilder> builder;
    (void)arrow::MakeBuilder(arrow::default_memory_pool(), field->type(), &builder);
    for (int64_t row = 0; row < rows; ++row) {
      const int64_t minute = first_minute + row;
      switch (field->type()->id()) {
        case arrow::Type::TIMESTAMP:
          (void)static_cast<arrow::TimestampBuilder&>(*builder).Append(minute * 60'000'000'000);
          break;
        case arrow::Type::UINT32:
          (void)static_cast<arrow::UInt32Builder&>(*builder).Append(symbol);
          break;
        case arrow::Type::DOUBLE:
          (void)static_cast<arrow::DoubleBuilder&>(*builder).Append(static_cast<double>(minute));
          break;
        case arrow::Type::BOOL:
          (void)static_cast<arrow::BooleanBuilder&>(*builder).Append(false);
          break;
        default:
          (void)static_cast<arrow::UInt8Builder&>(*builder).Append(0);
      }
    }
    columns.push_back(builder->Finish().ValueOrDie());
  }
  return arrow::RecordBatch::Make(schema, rows, columns);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 3) {
    std::cerr << "usage: kx_ipc_store_tool COMMAND ROOT DB ...\n";
    return 2;
  }
  auto opened = ArrowIpcDataStore::open(args[1], args[2]);
  if (!opened.ok()) return fail(opened.error());
  const ArrowIpcDataStore& store = **opened;
  const std::string& command = args[0];
  if (command == "load" && args.size() == 8) {
    return save(store.load_bars_at(static_cast<SymbolId>(std::stoul(args[3])),
                                   {std::stoll(args[4]), std::stoll(args[5])},
                                   std::stoll(args[6])),
                args[7]);
  }
  if (command == "provider" && args.size() == 9) {
    return save(store.load_provider_bars(args[3], args[4], args[5],
                                         {std::stoll(args[6]), std::stoll(args[7])}),
                args[8]);
  }
  if (command == "exo" && args.size() == 7) {
    return save(store.load_exo(args[3], {std::stoll(args[4]), std::stoll(args[5])}), args[6]);
  }
  if (command == "write" && args.size() == 5) {
    auto batch = read_input(args[4]);
    if (!batch.ok()) return fail(batch.error());
    auto version = store.write_bars(static_cast<SymbolId>(std::stoul(args[3])), *batch, options());
    if (!version.ok()) return fail(version.error());
    std::cout << version->id << " " << version->row_count << " " << version->time_range.start
              << " " << version->time_range.end << "\n";
    return 0;
  }
  if (command == "write-loop" && (args.size() == 6 || args.size() == 8)) {
    const auto symbol = static_cast<SymbolId>(std::stoul(args[3]));
    const int64_t count = std::stoll(args[4]);
    const int64_t rows = std::stoll(args[5]);
    const int64_t writer = args.size() == 8 ? std::stoll(args[6]) : 0;
    const int64_t writers = args.size() == 8 ? std::stoll(args[7]) : 1;
    for (int64_t k = 0; k < count; ++k) {
      const int64_t block = k * writers + writer;
      auto version = store.write_bars(symbol, minute_bars(symbol, block * rows, rows), options());
      if (!version.ok()) return fail(version.error());
      std::cout << "written " << k + 1 << std::endl;
    }
    return 0;
  }
  std::cerr << "unknown command or wrong argument count: " << command << "\n";
  return 2;
}
