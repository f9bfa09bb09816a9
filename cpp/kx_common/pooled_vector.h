#pragma once

#include <arrow/buffer.h>
#include <arrow/memory_pool.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "kx_common/column_pool.h"

namespace kx_common {

// A growable array of trivially copyable values whose storage comes from `column_pool()`, for
// per-row series that end up as result columns: the pool keeps freed blocks, so a run after
// the first one writes into pages that are already mapped instead of faulting fresh ones in,
// and `take_buffer` hands the block to an Arrow array without copying it. Behaves like the
// parts of std::vector that such series use; running out of memory throws std::bad_alloc, as
// std::vector does.
template <class T>
class PooledVector {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  PooledVector() = default;
  PooledVector(size_t count, const T& value) { assign(count, value); }
  // Implicit, so that a std::vector stands wherever a series is expected.
  PooledVector(const std::vector<T>& values) { assign(values.begin(), values.end()); }  // NOLINT
  PooledVector(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
  PooledVector(const PooledVector& other) { assign(other.begin(), other.end()); }
  PooledVector(PooledVector&& other) noexcept { swap(other); }
  PooledVector& operator=(PooledVector other) noexcept {
    swap(other);
    return *this;
  }
  ~PooledVector() { release(); }

  void swap(PooledVector& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  // A copy, for code that takes a std::vector.
  operator std::vector<T>() const { return std::vector<T>(begin(), end()); }  // NOLINT

  void reserve(size_t count) {
    if (count > capacity_) grow_to(count);
  }
  void push_back(const T& value) {
    if (size_ == capacity_) grow_to(std::max<size_t>(16, capacity_ * 2));
    data_[size_++] = value;
  }
  void pop_back() { --size_; }
  void clear() { size_ = 0; }
  void resize(size_t count, const T& value = T{}) {
    reserve(count);
    if (count > size_) std::fill(data_ + size_, data_ + count, value);
    size_ = count;
  }
  void assign(size_t count, const T& value) {
    clear();
    resize(count, value);
  }
  template <class Iterator>
  void assign(Iterator first, Iterator last) {
    clear();
    reserve(static_cast<size_t>(std::distance(first, last)));
    for (; first != last; ++first) data_[size_++] = *first;
  }

  // The values as a buffer of exactly size() elements that owns the block; the vector is left
  // empty.
  std::shared_ptr<arrow::Buffer> take_buffer() {
    if (data_ == nullptr) grow_to(1);  // an array's values buffer is never null
    auto buffer = std::make_shared<Block>(data_, size_ * sizeof(T), capacity_ * sizeof(T));
    data_ = nullptr;
    size_ = capacity_ = 0;
    return buffer;
  }

  friend bool operator==(const PooledVector& a, const PooledVector& b) { return equal(a, b); }
  friend bool operator==(const PooledVector& a, const std::vector<T>& b) { return equal(a, b); }

 private:
  // A block of the pool, given back to it with the last reference.
  class Block final : public arrow::Buffer {
   public:
    Block(T* data, size_t size, size_t capacity)
        : arrow::Buffer(reinterpret_cast<const uint8_t*>(data), static_cast<int64_t>(size)),
          capacity_(static_cast<int64_t>(capacity)) {}
    ~Block() override { free_block(const_cast<uint8_t*>(data_), capacity_); }

   private:
    int64_t capacity_;
  };

  static constexpr int64_t kAlignment = 64;

  template <class Range>
  static bool equal(const PooledVector& a, const Range& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

  static void free_block(uint8_t* data, int64_t bytes) {
    if (data != nullptr) column_pool()->Free(data, bytes, kAlignment);
  }

  void grow_to(size_t count) {
    if (count > static_cast<size_t>(INT64_MAX) / sizeof(T)) throw std::bad_alloc();
    uint8_t* block = nullptr;
    const auto bytes = static_cast<int64_t>(count * sizeof(T));
    if (!column_pool()->Allocate(bytes, kAlignment, &block).ok()) throw std::bad_alloc();
    if (size_ > 0) std::memcpy(block, data_, size_ * sizeof(T));
    release();
    data_ = reinterpret_cast<T*>(block);
    capacity_ = count;
  }

  void release() {
    free_block(reinterpret_cast<uint8_t*>(data_), static_cast<int64_t>(capacity_ * sizeof(T)));
    data_ = nullptr;
    capacity_ = 0;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace kx_common
