/*
 * Replaces a file's content as a whole: the bytes go to a uniquely named sibling, and a single
 * rename puts them in place. create opens that sibling and wraps its descriptor in an Arrow
 * stream, callers write through stream, and commit then flushes, syncs, closes and renames in that
 * order. committed_ tells the destructor whether a temporary file is still there to delete.
 * remove_leftovers recognises names by the pattern temporary_name builds, so those helpers have to
 * change together.
 */
#include "kx_data/store_support/atomic_file.h"

#include <arrow/io/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

namespace kx_data {

using kx_common::DataError;
using kx_common::Result;
using kx_common::Status;

namespace {

std::string errno_text(int code) { return std::strerror(code); }

DataError step_failed(const char* step, const std::filesystem::path& path, int code) {
  return DataError::io(std::string(step) + " " + path.string() + ": " + errno_text(code));
}

std::string temporary_prefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + ".tmp-";
}

// A name no other writer of this process or another one picks: a dot first, so listings that
// look for data files by extension never take it for one.
std::filesystem::path temporary_name(const std::filesystem::path& target) {
  // Relaxed order is enough, since only the uniqueness of the number matters. For target
  // data/a.arrow, pid 42 and serial 0 the name is data/.a.arrow.tmp-42-0.
  static std::atomic<uint64_t> counter{0};
  const uint64_t serial = counter.fetch_add(1, std::memory_order_relaxed);
  return target.parent_path() / (temporary_prefix(target) + std::to_string(::getpid()) + "-" +
                                 std::to_string(serial));
}

bool all_digits(std::string_view text) {
  // all_of is true for an empty range, so without the first test a name with a missing pid or
  // serial would match.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `name` is what temporary_name gives for `target`: the prefix, then pid-serial.
bool is_temporary_of(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  const std::string_view rest = name.substr(prefix.size());
  // The split is at the first dash: "42-0" gives 42 and 0, while "42-0-1" is refused because "0-1"
  // is not all digits.
  const size_t dash = rest.find('-');
  return dash != std::string_view::npos && all_digits(rest.substr(0, dash)) &&
         all_digits(rest.substr(dash + 1));
}

int sync_directory(const std::filesystem::path& directory) {
  // A bare file name has an empty parent path, which open would reject; "." stands for the same
  // directory.
  const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  // errno is saved before close, which may overwrite it.
  const int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target, std::filesystem::path temporary,
                       std::shared_ptr<arrow::io::FileOutputStream> stream)
    : target_(std::move(target)),
      temporary_(std::move(temporary)),
      file_(std::move(stream)),
      stream_(file_) {}

Result<std::unique_ptr<AtomicFile>> AtomicFile::create(const std::filesystem::path& target) {
  // A leftover of a writer that was killed can hold the name only if its pid came back; try on.
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path temporary = temporary_name(target);
    // O_EXCL makes open fail on an existing name instead of sharing another writer's file.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 100) continue;
      return DataError::io(temporary.string(), std::error_code(errno, std::system_category()));
    }
    auto stream = arrow::io::FileOutputStream::Open(fd);
    if (!stream.ok()) {
      ::close(fd);
      ::unlink(temporary.c_str());
      return DataError::io(stream.status().ToString()).naming(temporary.string());
    }
    return std::unique_ptr<AtomicFile>(
        new AtomicFile(target, std::move(temporary), std::move(stream).ValueUnsafe()));
  }
}

void AtomicFile::remove_leftovers(const std::filesystem::path& target) {
  const std::string prefix = temporary_prefix(target);
  const std::filesystem::path directory =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::error_code error;
  std::filesystem::directory_iterator entries(directory, error);
  for (const std::filesystem::directory_iterator end; !error && entries != end;
       entries.increment(error)) {
    if (!is_temporary_of(entries->path().filename().native(), prefix)) continue;
    // Kept apart from `error`, so that one failed removal does not end the scan.
    std::error_code ignored;
    std::filesystem::remove(entries->path(), ignored);
  }
}

AtomicFile::~AtomicFile() {
  if (committed_) return;
  if (!file_->closed()) (void)file_->Close();
  ::unlink(temporary_.c_str());
}

const std::shared_ptr<arrow::io::OutputStream>& AtomicFile::stream() const { return stream_; }

Status AtomicFile::commit() {
  if (auto flushed = file_->Flush(); !flushed.ok()) {
    return DataError::io("writing " + temporary_.string() + ": " + flushed.ToString());
  }
  // The sync needs the open descriptor, so it precedes Close, and it precedes the rename so that
  // the target's name never points at content not yet on disk.
  if (::fsync(file_->file_descriptor()) != 0) return step_failed("syncing", temporary_, errno);
  if (auto closed = file_->Close(); !closed.ok()) {
    return DataError::io("closing " + temporary_.string() + ": " + closed.ToString());
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    return step_failed("renaming onto", target_, errno);
  }
  // Set before the directory sync: the temporary name is gone once the rename succeeds, even if
  // the next step fails.
  committed_ = true;
  if (const int code = sync_directory(target_.parent_path()); code != 0) {
    return step_failed("syncing directory of", target_, code);
  }
  return kx_common::ok_status();
}

}  // namespace kx_data
