/*
 * Maps an open file into memory and ties the mapping's lifetime to a reference-counted Arrow
 * buffer.
 */
#include "kx_data/store_support/mapped_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kx_data {

namespace {

class MappedBuffer final : public arrow::Buffer {
 public:
  MappedBuffer(void* data, int64_t size)
      : arrow::Buffer(static_cast<const uint8_t*>(data), size), mapping_(data) {}
  // size_ comes from the base class and has to stay the mapped length, as munmap is given it.
  ~MappedBuffer() override { ::munmap(mapping_, static_cast<size_t>(size_)); }

 private:
  void* mapping_;
};

}  // namespace

std::shared_ptr<arrow::Buffer> map_whole_file(int descriptor, std::error_code& error) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    error = std::error_code(errno, std::system_category());
    ::close(descriptor);
    return nullptr;
  }
  // Clears any earlier error the caller's variable held, so that success, an empty file included,
  // leaves it unset.
  error.clear();
  if (status.st_size == 0) {
    ::close(descriptor);
    return std::make_shared<arrow::Buffer>(nullptr, 0);
  }
  void* data = ::mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ, MAP_PRIVATE,
                      descriptor, 0);
  // errno is captured before close can overwrite it.
  if (data == MAP_FAILED) error = std::error_code(errno, std::system_category());
  ::close(descriptor);
  if (data == MAP_FAILED) return nullptr;
  return std::make_shared<MappedBuffer>(data, status.st_size);
}

}  // namespace kx_data
