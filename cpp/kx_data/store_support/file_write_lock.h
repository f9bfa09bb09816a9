#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "kx_common/result.h"

namespace kx_data {

// Serialises the writers of one file, whichever store object or process they come through: held
// over a whole read-merge-rewrite, so that two writes never lose each other's rows. Within the
// process the file is told apart by canonical path (links resolved), so two roots naming one
// directory share the lock; across processes an advisory lock on a hidden lock file beside the
// file (".<name>.lock", never removed) keeps them apart. Once both are held, the temporary files
// that killed writers of this file left behind are removed: no live writer can own one then.
class FileWriteLock {
 public:
  // Blocks until no other holder, in this process or another, has the file. The directory of
  // the file must exist; when the lock file cannot be opened or locked, `status` says why and
  // only the process-wide part is held.
  explicit FileWriteLock(const std::filesystem::path& file);
  ~FileWriteLock();
  FileWriteLock(const FileWriteLock&) = delete;
  FileWriteLock& operator=(const FileWriteLock&) = delete;

  // Whether the lock across processes is held; writers refuse to go on without it.
  const kx_common::Status& status() const { return status_; }

  // The key the file is locked under.
  static std::string key_of(const std::filesystem::path& file);

  // The lock file of `file`, beside it.
  static std::filesystem::path lock_file_of(const std::filesystem::path& file);

  // One locked file's mutex and holder count, kept in the process-wide registry.
  struct Entry;

 private:
  std::string key_;
  std::shared_ptr<Entry> entry_;
  int lock_fd_ = -1;
  kx_common::Status status_;
};

}  // namespace kx_data
