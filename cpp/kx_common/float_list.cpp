/*
 * Keeps a pool buffer together with a raw pointer into it, which the accessors use until to_array
 * gives the buffer away.
 */
#include "kx_common/float_list.h"

#include <algorithm>
#include <new>

#include "kx_common/f64_buffer.h"

namespace kx_common {

FloatList::FloatList(size_t size) : size_(size) {
  // Beyond this bound the product below would wrap around and give a buffer too short for size_
  // values.
  if (size > SIZE_MAX / sizeof(double)) throw std::bad_alloc();
  auto buffer = alloc_f64_buffer(size * sizeof(double));
  if (!buffer.ok()) throw std::bad_alloc();
  buffer_ = std::shared_ptr<arrow::Buffer>(std::move(buffer).value());
  data_ = reinterpret_cast<double*>(buffer_->mutable_data());
}

FloatList::FloatList(size_t size, double value) : FloatList(size) {
  std::fill(data_, data_ + size_, value);
}

std::shared_ptr<arrow::Array> FloatList::to_array() && {
  auto data = arrow::ArrayData::Make(arrow::float64(), static_cast<int64_t>(size_),
                                     {nullptr, std::move(buffer_)}, 0);
  // The array holds the buffer now, so the list becomes empty and keeps no pointer into it.
  data_ = nullptr;
  size_ = 0;
  return arrow::MakeArray(std::move(data));
}

}  // namespace kx_common
