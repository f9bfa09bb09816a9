/*
 * Reads and writes Arrow IPC files, turning system and library failures into data errors with the
 * caller's message prefixes. Reading goes from open_ipc_file, which picks a mapped or plain
 * source, through read_ipc_batch to either all batches or the rows of a time range. The range
 * reader relies on rows being in timestamp order, both within a batch and across the file. Writing
 * goes to a temporary file that replaces the target only at the final commit.
 */
#include "kx_data/arrow_ipc_io.h"

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/reader.h>
#include <arrow/ipc/writer.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kx_common/arrow_util.h"
#include "kx_common/concat.h"
#include "kx_data/arrow_ipc_layout.h"
#include "kx_data/schema.h"
#include "kx_data/store_support/atomic_file.h"
#include "kx_data/store_support/batch_range.h"
#include "kx_data/store_support/mapped_file.h"

namespace kx_data {

namespace fs = std::filesystem;
using kx_common::DataError;
using kx_common::Result;
using kx_common::Status;
using BatchPtr = std::shared_ptr<arrow::RecordBatch>;

namespace {

// Zero rows but the full canonical columns, so callers can look up columns without treating a
// missing file as a special case.
Result<BatchPtr> empty_bars() {
  auto empty = arrow::RecordBatch::MakeEmpty(canonical_bar_schema());
  if (!empty.ok()) return DataError::arrow(empty.status());
  return *std::move(empty);
}

// Regular files are mapped rather than read: the batches' buffers are then slices of the
// mapping, so a load copies nothing and touches only the pages it uses. Files are replaced by
// rename, never rewritten in place, so the mapping stays the file as it was opened. Anything
// else (a directory, a device) is read as before and fails as the reader finds it.
Result<std::shared_ptr<arrow::io::RandomAccessFile>> ipc_source(int fd, const fs::path& path,
                                                                const IpcReadTexts& texts) {
  struct stat status {};
  // fstat asks about the open descriptor, not the path, so a rename after the open cannot make the
  // answer describe another file. If fstat itself fails, the plain reader below is tried.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    std::error_code error;
    std::shared_ptr<arrow::Buffer> mapped = map_whole_file(fd, error);
    if (mapped == nullptr) {
      return DataError::data(texts.open + path.string() + ": " + error.message());
    }
    // The reader shares ownership of the mapping and Arrow slices keep their parent buffer alive,
    // so batches stay valid after the file reader is gone.
    return std::make_shared<arrow::io::BufferReader>(std::move(mapped));
  }
  auto file = arrow::io::ReadableFile::Open(fd);
  // A successful open makes the ReadableFile the owner of fd; after a failed one it is still ours
  // and is closed here.
  if (!file.ok()) {
    ::close(fd);
    return DataError::data(texts.open + path.string() + ": " + file.status().ToString());
  }
  return *std::move(file);
}

}  // namespace

Result<std::shared_ptr<arrow::ipc::RecordBatchFileReader>> open_ipc_file(const fs::path& path,
                                                                         const IpcReadTexts& texts) {
  // Opened by hand so that the message carries the system's own error text.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return DataError::data(texts.open + path.string() + ": " + std::strerror(errno));
  }
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::io::RandomAccessFile> source,
                      ipc_source(fd, path, texts));
  // Open reads the footer, so a truncated file or one of another format fails here, before any
  // batch is asked for.
  auto reader = arrow::ipc::RecordBatchFileReader::Open(std::move(source));
  if (!reader.ok()) {
    return kx_common::caused_by(
        DataError::data(texts.header + path.string() + ": " + reader.status().ToString()),
        reader.status());
  }
  return *std::move(reader);
}

Result<BatchPtr> read_ipc_batch(arrow::ipc::RecordBatchFileReader& reader, int index,
                                const IpcReadTexts& texts) {
  auto batch = reader.ReadRecordBatch(index);
  if (!batch.ok()) {
    return kx_common::caused_by(DataError::data(texts.batch + batch.status().ToString()),
                                batch.status());
  }
  return *std::move(batch);
}

Result<std::vector<BatchPtr>> read_ipc_batches(const fs::path& path, const IpcReadTexts& texts) {
  // Stops at the first batch that fails, so a caller gets the whole file or an error. A file with
  // no batches gives an empty vector, which load_exo has to check before calling front().
  KX_ASSIGN_OR_RETURN(auto reader, open_ipc_file(path, texts));
  std::vector<BatchPtr> batches;
  batches.reserve(static_cast<size_t>(reader->num_record_batches()));
  for (int index = 0; index < reader->num_record_batches(); ++index) {
    KX_ASSIGN_OR_RETURN(auto batch, read_ipc_batch(*reader, index, texts));
    batches.push_back(std::move(batch));
  }
  return batches;
}

Result<BatchPtr> read_bar_file_range(const fs::path& path, int64_t start, int64_t end) {
  // Only a path that is not there counts as empty; a status that cannot be read is returned as an
  // error, so a permission problem does not look like a symbol without bars.
  KX_ASSIGN_OR_RETURN(auto presence, file_presence(path));
  if (!presence) return empty_bars();
  KX_ASSIGN_OR_RETURN(auto reader, open_ipc_file(path, kBarFileTexts));
  std::vector<BatchPtr> kept;
  for (int index = 0; index < reader->num_record_batches(); ++index) {
    KX_ASSIGN_OR_RETURN(BatchPtr batch, read_ipc_batch(*reader, index, kBarFileTexts));
    // An empty batch has no first or last row, and Value(num_rows - 1) would read index -1.
    if (batch->num_rows() == 0) continue;
    auto timestamps = timestamp_column(*batch);
    if (!timestamps.ok()) return DataError::data("missing timestamp column");
    const int64_t first = (*timestamps)->Value(0);
    const int64_t last = (*timestamps)->Value(batch->num_rows() - 1);
    // For the range [10, 20), a batch spanning 10 to 19 is kept whole, one spanning 15 to 25 is
    // filtered, and those spanning 5 to 9 or 20 to 30 are dropped.
    if (first >= start && last < end) {
      kept.push_back(std::move(batch));
    } else if (first < end && last >= start) {
      KX_ASSIGN_OR_RETURN(auto inside, filter_rows_by_timestamp(batch, **timestamps, start, end));
      // A straddling batch can still have nothing inside: rows at 5 and 25 overlap [10, 20) but
      // neither lies in it.
      if (inside->num_rows() > 0) kept.push_back(std::move(inside));
    }
  }
  // concat_batches takes its schema from the first kept batch, so there must be one.
  if (kept.empty()) return empty_bars();
  return kx_common::concat_batches(kept.front()->schema(), kept);
}

Status write_bar_file(const fs::path& path, const BatchPtr& batch, const IpcWriteTexts& texts) {
  auto created = AtomicFile::create(path);
  if (!created.ok()) {
    // A null create prefix means the caller wants the original error kind, not a data error with
    // added text.
    if (texts.create == nullptr) return created.error();
    // The detail names the temporary file that could not be made beside the target.
    return DataError::data(texts.create + created.error().detail());
  }
  // The writer only ever sees the temporary file's stream, so each early return below leaves the
  // target as it was.
  AtomicFile& file = **created;
  auto options = arrow::ipc::IpcWriteOptions::Defaults();
  // Arrow C++ pads buffers to 8 bytes unless told otherwise; 64 suits SIMD readers.
  options.alignment = 64;
  options.metadata_version = arrow::ipc::MetadataVersion::V5;
  auto writer = arrow::ipc::MakeFileWriter(file.stream(), batch->schema(), options);
  if (!writer.ok()) {
    return kx_common::caused_by(DataError::data(texts.init + writer.status().ToString()),
                                writer.status());
  }
  if (auto written = (*writer)->WriteRecordBatch(*batch); !written.ok()) {
    return kx_common::caused_by(DataError::data(texts.write + written.ToString()), written);
  }
  // Close writes the footer that open_ipc_file needs, so it must succeed before the commit puts
  // the file in place.
  if (auto finished = (*writer)->Close(); !finished.ok()) {
    return kx_common::caused_by(DataError::data(texts.finish + finished.ToString()), finished);
  }
  return file.commit();
}

}  // namespace kx_data
