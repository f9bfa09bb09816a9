#include "kx_data/store_support/file_write_lock.h"

#include <mutex>
#include <unordered_map>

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
}

FileWriteLock::~FileWriteLock() {
  entry_->file_mutex.unlock();
  Registry& shared = registry();
  std::lock_guard lock(shared.mutex);
  if (--entry_->holders == 0) shared.entries.erase(key_);
}

}  // namespace kx_data
