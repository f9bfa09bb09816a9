#pragma once

#include <arrow/io/type_fwd.h>

#include <cstddef>
#include <filesystem>
#include <memory>

#include "kx_common/result.h"

namespace kx_data {

// The new content of a file, written beside it and then moved into place: the content goes to
// a temporary file in the target's directory, and `commit` flushes it to disk and renames it
// over the target. Until the rename succeeds the target keeps its old content, whatever fails
// or however the process ends; an uncommitted temporary file is removed on destruction.
class AtomicFile {
 public:
  // The most that the temporary file's name adds to the target's: a dot before it and
  // ".tmp-{pid}-{serial}" after it.
  static constexpr size_t kTemporaryNameExtra = 1 + 5 + 10 + 1 + 20;

  // Creates the temporary file (permission bits 0666 before the file-creation mask) in the
  // target's directory, which must exist. Io with the system's error text.
  static kx_common::Result<std::unique_ptr<AtomicFile>> create(
      const std::filesystem::path& target);

  // Removes the temporary files of `target` that writers which never finished left in its
  // directory, and nothing else. Only for a caller that holds the target's FileWriteLock, so
  // that none of them belongs to a live writer. Best effort: what cannot be removed stays.
  static void remove_leftovers(const std::filesystem::path& target);

  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Where the content is written; closed by `commit`.
  const std::shared_ptr<arrow::io::OutputStream>& stream() const;
  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporary() const { return temporary_; }

  // Flushes the content to the device, renames it over the target and syncs the directory so
  // the rename itself survives a power loss. Io naming the step on failure (the target is then
  // as it was, or already wholly replaced when only the directory sync failed).
  kx_common::Status commit();

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temporary,
             std::shared_ptr<arrow::io::FileOutputStream> stream);

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::shared_ptr<arrow::io::FileOutputStream> file_;
  std::shared_ptr<arrow::io::OutputStream> stream_;
  bool committed_ = false;
};

}  // namespace kx_data
