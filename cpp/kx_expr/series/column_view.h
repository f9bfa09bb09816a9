#pragma once

#include <arrow/array.h>
#include <arrow/util/bit_util.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "kx_expr/indicators/kernel_frame.h"

namespace kx_expr {

using indicators::InputArrays;
using OperatorResult = kx_common::Result<std::shared_ptr<arrow::Array>>;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Read access to a Float64 column for the operators that treat nulls and NaN values
// differently; the array must outlive the view.
struct ColumnView {
  const double* values = nullptr;
  const uint8_t* validity = nullptr;  // null when the column has no null entry
  int64_t offset = 0;
  size_t length = 0;

  explicit ColumnView(const arrow::DoubleArray& array)
      : values(array.raw_values()),
        validity(array.null_count() > 0 ? array.null_bitmap_data() : nullptr),
        offset(array.offset()),
        length(static_cast<size_t>(array.length())) {}

  bool has_nulls() const { return validity != nullptr; }
  bool valid(size_t i) const {
    return validity == nullptr ||
           arrow::bit_util::GetBit(validity, offset + static_cast<int64_t>(i));
  }
};

}  // namespace kx_expr
