#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace kx_data {

// Serialises the writers of one file within the process, whichever store object they come
// through: held over a whole read-merge-rewrite, so that two writes never lose each other's
// rows. Files are told apart by canonical path (links resolved), so two roots naming one
// directory share the lock.
class FileWriteLock {
 public:
  // Blocks until no other holder has the file.
  explicit FileWriteLock(const std::filesystem::path& file);
  ~FileWriteLock();
  FileWriteLock(const FileWriteLock&) = delete;
  FileWriteLock& operator=(const FileWriteLock&) = delete;

  // The key the file is locked under.
  static std::string key_of(const std::filesystem::path& file);

  // One locked file's mutex and holder count, kept in the process-wide registry.
  struct Entry;

 private:

  std::string key_;
  std::shared_ptr<Entry> entry_;
};

}  // namespace kx_data
