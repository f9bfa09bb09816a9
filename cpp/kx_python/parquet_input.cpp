#include "kx_python/parquet_input.h"

#include <arrow/io/file.h>
#include <arrow/record_batch.h>
#include <fcntl.h>
#include <parquet/arrow/reader.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "kx_common/concat.h"

namespace kx_python {

std::variant<kx_data::BatchPtr, std::string> read_parquet_file(const std::string& path) {
  // Opened here rather than by Arrow, so that the refusal carries the system's own text. Each
  // refusal names the file after its own words.
  const std::string named = path + ": ";
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return "cannot open parquet: " + named + std::strerror(errno);
  // The file object owns the descriptor from here on, also when it fails.
  auto file = arrow::io::ReadableFile::Open(descriptor);
  if (!file.ok()) return "cannot open parquet: " + named + file.status().message();

  parquet::arrow::FileReaderBuilder builder;
  arrow::Status opened = builder.Open(*file);
  if (!opened.ok()) return "invalid parquet: " + named + opened.message();
  auto reader = builder.Build();
  if (!reader.ok()) return "reader build: " + named + reader.status().message();
  auto batches_reader = (*reader)->GetRecordBatchReader();
  if (!batches_reader.ok()) return "reader build: " + named + batches_reader.status().message();

  std::vector<kx_data::BatchPtr> batches;
  while (true) {
    kx_data::BatchPtr batch;
    arrow::Status read = (*batches_reader)->ReadNext(&batch);
    if (!read.ok()) return "read batch: " + named + read.message();
    if (batch == nullptr) break;
    batches.push_back(std::move(batch));
  }
  if (batches.empty()) return std::string("parquet file is empty");
  if (batches.size() == 1) return batches.front();
  auto joined = kx_common::concat_batches(batches.front()->schema(), batches);
  if (!joined.ok()) return joined.error().display();
  return std::move(joined).value();
}

}  // namespace kx_python
