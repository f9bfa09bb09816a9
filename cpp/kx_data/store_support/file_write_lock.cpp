#include "kx_data/store_support/file_write_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "kx_data/store_support/atomic_file.h"

namespace kx_data {

struct FileWriteLock::Entry {
  std::mutex file_mutex;
  size_t holders = 0;  // guarded by the registry mutex
};

namespace {

// Entries live only while someone holds or waits for their file.
struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<FileWriteLock::Entry>> entries;
};

Registry& registry() {
  static Registry* const instance = new Registry();  // never destroyed: used until exit
  return *instance;
}

kx_common::DataError lock_failed(const char* step, const std::filesystem::path& path, int code) {
  return kx_common::DataError::io(std::string(step) + " " + path.string() + ": " +
                                  std::strerror(code));
}

}  // namespace

std::string FileWriteLock::key_of(const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(file, error);
  if (error) {
    // An unreadable ancestor: the absolute lexical form still tells files apart.
    canonical = std::filesystem::absolute(file, error).lexically_normal();
    if (error) canonical = file.lexically_normal();
  }
  return canonical.string();
}

std::filesystem::path FileWriteLock::lock_file_of(const std::filesystem::path& file) {
  // Hidden, like the temporary files, so that no lister takes it for data.
  return file.parent_path() / ("." + file.filename().string() + ".lock");
}

FileWriteLock::FileWriteLock(const std::filesystem::path& file) : key_(key_of(file)) {
  {
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    auto& entry = shared.entries[key_];
    if (entry == nullptr) entry = std::make_shared<Entry>();
    ++entry->holders;
    entry_ = entry;
  }
  entry_->file_mutex.lock();

  // The lock file is never removed: a writer waiting on a removed one would hold a lock that
  // the next writer, creating the file anew, does not see. Opened for reading only, which is
  // all a lock needs, so one created by another user of the directory serves as well.
  const std::filesystem::path lock_file = lock_file_of(file);
  lock_fd_ = ::open(lock_file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  if (lock_fd_ < 0) {
    status_ = lock_failed("opening lock file", lock_file, errno);
    return;
  }
  while (::flock(lock_fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    status_ = lock_failed("locking", lock_file, errno);
    ::close(lock_fd_);
    lock_fd_ = -1;
    return;
  }
  AtomicFile::remove_leftovers(file);
}

FileWriteLock::~FileWriteLock() {
  if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock across processes
  entry_->file_mutex.unlock();
  Registry& shared = registry();
  std::lock_guard lock(shared.mutex);
  if (--entry_->holders == 0) shared.entries.erase(key_);
}

}  // namespace kx_data
