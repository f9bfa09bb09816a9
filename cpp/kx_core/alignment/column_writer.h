#pragma once

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "kx_common/arrow_util.h"
#include "kx_common/result.h"

namespace kx_core::alignment {

// A fixed-width column filled slot by slot: values in a buffer from Arrow's pool and, when the
// column may hold nulls, a validity bitmap. No allocation per slot.
template <typename ArrowType>
class ColumnWriter {
 public:
  using T = typename ArrowType::c_type;
  enum class Validity { NoNulls, StartValid, StartNull };

  static kx_common::Result<ColumnWriter> make(int64_t length, T fill, Validity validity,
                                              std::shared_ptr<arrow::DataType> type =
                                                  arrow::TypeTraits<ArrowType>::type_singleton()) {
    ColumnWriter writer;
    writer.length_ = length;
    writer.type_ = std::move(type);
    KX_ARROW_ASSIGN(std::unique_ptr<arrow::Buffer> values,
                    arrow::AllocateBuffer(length * static_cast<int64_t>(sizeof(T))));
    writer.values_ = std::move(values);
    T* slots = writer.values();
    for (int64_t i = 0; i < length; ++i) slots[i] = fill;
    if (validity != Validity::NoNulls) {
      const int64_t bytes = arrow::bit_util::BytesForBits(length);
      KX_ARROW_ASSIGN(std::unique_ptr<arrow::Buffer> bitmap, arrow::AllocateBuffer(bytes));
      writer.bitmap_ = std::move(bitmap);
      if (bytes > 0) {
        std::memset(writer.bitmap_->mutable_data(), validity == Validity::StartValid ? 0xff : 0,
                    static_cast<size_t>(bytes));
      }
    }
    return writer;
  }

  T* values() { return reinterpret_cast<T*>(values_->mutable_data()); }
  bool has_bitmap() const { return bitmap_ != nullptr; }
  // Only on a writer made with a bitmap.
  void set_valid(int64_t i, bool valid) {
    arrow::bit_util::SetBitTo(bitmap_->mutable_data(), i, valid);
  }

  std::shared_ptr<arrow::Array> finish() {
    int64_t nulls = 0;
    if (bitmap_ != nullptr) {
      nulls = length_ - arrow::internal::CountSetBits(bitmap_->data(), 0, length_);
      if (nulls == 0) bitmap_ = nullptr;
    }
    return arrow::MakeArray(
        arrow::ArrayData::Make(type_, length_, {std::move(bitmap_), std::move(values_)}, nulls));
  }

 private:
  int64_t length_ = 0;
  std::shared_ptr<arrow::DataType> type_;
  std::shared_ptr<arrow::Buffer> values_;
  std::shared_ptr<arrow::Buffer> bitmap_;
};

// For outputs whose interface has no error channel: running out of memory ends the process.
template <typename T>
T value_or_abort(kx_common::Result<T> result) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().display().c_str());
    std::abort();
  }
  return std::move(result).value();
}

}  // namespace kx_core::alignment
