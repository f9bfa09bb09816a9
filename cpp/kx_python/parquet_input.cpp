#include "kx_python/parquet_input.h"

#include <arrow/io/file.h>
#include <fcntl.h>
#include <parquet/arrow/reader.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "kx_common/concat.h"
#include "kx_python/py_error.h"

namespace kx_python {

namespace {

std::nullptr_t raise_value_error(const std::string& message) {
  PyError(PyExc_ValueError, message).raise();
  return nullptr;
}

}  // namespace

std::shared_ptr<const kx_data::MockDataStore> read_parquet_store(const std::string& path,
                                                                 const std::string& version_id) {
  // Opened here rather than by Arrow, so that the refusal carries the system's own text.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return raise_value_error(std::string("cannot open parquet: ") + std::strerror(errno));
  }
  auto file = arrow::io::ReadableFile::Open(descriptor);
  // The file object owns the descriptor from here on, also when it fails.
  if (!file.ok()) return raise_value_error("cannot open parquet: " + file.status().message());

  parquet::arrow::FileReaderBuilder builder;
  arrow::Status opened = builder.Open(*file);
  if (!opened.ok()) return raise_value_error("invalid parquet: " + opened.message());
  auto reader = builder.Build();
  if (!reader.ok()) return raise_value_error("reader build: " + reader.status().message());
  auto batches_reader = (*reader)->GetRecordBatchReader();
  if (!batches_reader.ok()) {
    return raise_value_error("reader build: " + batches_reader.status().message());
  }

  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  while (true) {
    std::shared_ptr<arrow::RecordBatch> batch;
    arrow::Status read = (*batches_reader)->ReadNext(&batch);
    if (!read.ok()) return raise_value_error("read batch: " + read.message());
    if (batch == nullptr) break;
    batches.push_back(std::move(batch));
  }
  if (batches.empty()) return raise_value_error("parquet file is empty");
  std::shared_ptr<arrow::RecordBatch> whole = batches.front();
  if (batches.size() > 1) {
    auto joined = kx_common::concat_batches(batches.front()->schema(), batches);
    if (!joined.ok()) {
      engine_error_to_pyerr(joined.error()).raise();
      return nullptr;
    }
    whole = std::move(joined).value();
  }
  return std::make_shared<const kx_data::MockDataStore>(std::move(whole), version_id);
}

}  // namespace kx_python
