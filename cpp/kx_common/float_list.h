#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include <arrow/array.h>
#include <arrow/buffer.h>

namespace kx_common {

// A list of doubles in the Arrow memory pool. The pool keeps freed memory for the next list, so
// kernels and metrics that make long lists on every call do not pay the operating system's page
// faults again each time; a finished list becomes a Float64 array without a copy. Running out of
// memory throws std::bad_alloc, as a std::vector would.
class FloatList {
 public:
  // `size` rows whose values are not set.
  explicit FloatList(size_t size);
  // `size` rows holding `value`.
  explicit FloatList(size_t size, double value);

  FloatList(FloatList&&) = default;
  FloatList& operator=(FloatList&&) = default;
  FloatList(const FloatList&) = delete;
  FloatList& operator=(const FloatList&) = delete;

  size_t size() const { return size_; }
  double* data() { return data_; }
  const double* data() const { return data_; }
  double& operator[](size_t row) { return data_[row]; }
  double operator[](size_t row) const { return data_[row]; }
  std::span<double> span() { return {data_, size_}; }
  std::span<const double> span() const { return {data_, size_}; }
  operator std::span<double>() { return span(); }
  operator std::span<const double>() const { return span(); }

  // The Float64 array over the list's values, without a validity bitmap.
  std::shared_ptr<arrow::Array> to_array() &&;

 private:
  std::shared_ptr<arrow::Buffer> buffer_;
  double* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace kx_common
