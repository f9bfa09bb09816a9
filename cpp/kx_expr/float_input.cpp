/*
 * Turns a numeric Arrow array into a Float64 one, so that callers handle a single value type. The
 * type id picks the path: doubles are handed back as the same array, the other accepted types go
 * through one conversion template, and the rest end in an error that names the type. A converted
 * array owns fresh buffers from the column pool and starts at offset 0, even when its source is a
 * slice.
 */
#include "kx_expr/float_input.h"

#include <arrow/buffer.h>
#include <arrow/type.h>
#include <arrow/util/bitmap_ops.h>

#include "kx_common/arrow_debug.h"
#include "kx_common/arrow_util.h"
#include "kx_common/column_pool.h"

namespace kx_expr {
namespace {

using kx_common::DataError;
using kx_common::Result;

template <typename ArrowArray>
Result<std::shared_ptr<arrow::DoubleArray>> widen(const arrow::Array& array) {
  const auto& typed = static_cast<const ArrowArray&>(array);
  const int64_t length = typed.length();
  KX_ARROW_ASSIGN(std::shared_ptr<arrow::Buffer> values,
                  arrow::AllocateBuffer(length * static_cast<int64_t>(sizeof(double)),
                                       kx_common::column_pool()));
  auto* out = reinterpret_cast<double*>(values->mutable_data());
  // `raw_values` already points past the array's offset, so `in[i]` is slot i of a slice too.
  const auto* in = typed.raw_values();
  // Null slots hold arbitrary bytes; converting them is harmless and keeps the loop branch-free.
  for (int64_t i = 0; i < length; ++i) out[i] = static_cast<double>(in[i]);

  std::shared_ptr<arrow::Buffer> validity;
  const int64_t null_count = typed.null_count();
  if (null_count > 0) {
    // The bitmap pointer, unlike the values pointer, ignores the offset, so it is passed here: for
    // a slice at offset 3, source bit 3 becomes bit 0 and lines up with `out[0]`.
    KX_ARROW_ASSIGN(validity, arrow::internal::CopyBitmap(kx_common::column_pool(),
                                                          typed.null_bitmap_data(),
                                                          typed.offset(), length));
  }
  // Without nulls the validity buffer stays null, which Arrow reads as every slot valid.
  auto data = arrow::ArrayData::Make(arrow::float64(), length, {validity, values},
                                     validity ? null_count : 0);
  return std::make_shared<arrow::DoubleArray>(std::move(data));
}

}  // namespace

Result<std::shared_ptr<arrow::DoubleArray>> as_float64_array(
    const std::shared_ptr<arrow::Array>& array) {
  return as_float64_array(array, "expected numeric array, got ");
}

Result<std::shared_ptr<arrow::DoubleArray>> as_float64_array(
    const std::shared_ptr<arrow::Array>& array, std::string_view refusal) {
  switch (array->type_id()) {
    case arrow::Type::DOUBLE:
      return std::static_pointer_cast<arrow::DoubleArray>(array);
    case arrow::Type::FLOAT:
      return widen<arrow::FloatArray>(*array);
    case arrow::Type::INT64:
      return widen<arrow::Int64Array>(*array);
    case arrow::Type::INT32:
      return widen<arrow::Int32Array>(*array);
    case arrow::Type::UINT64:
      return widen<arrow::UInt64Array>(*array);
    case arrow::Type::UINT32:
      return widen<arrow::UInt32Array>(*array);
    case arrow::Type::UINT8:
      return widen<arrow::UInt8Array>(*array);
    case arrow::Type::TIMESTAMP:
      if (static_cast<const arrow::TimestampType&>(*array->type()).unit() ==
          arrow::TimeUnit::NANO) {
        // Counts above 2^53 are rounded to the nearest double; present-day nanosecond times lie
        // between 2^60 and 2^61, where doubles are 256 apart.
        return widen<arrow::TimestampArray>(*array);
      }
      // Timestamps in other units leave the switch and are refused like any unsupported type.
      break;
    default:
      break;
  }
  return DataError::expression(std::string(refusal) +
                               kx_common::arrow_type_debug(*array->type()));
}

}  // namespace kx_expr
