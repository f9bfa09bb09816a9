/*
 * Builds the buffers and result arrays shared by the row-wise operators. A kernel allocates a
 * value buffer, fills it, asks for the combined validity of its operands and wraps both into an
 * array. New bitmaps start at bit 0 whatever the operands' offsets, which lets results be built
 * without an offset.
 */
#include "kx_expr/evaluator/array_build.h"

#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include <utility>

#include "kx_common/arrow_util.h"
#include "kx_common/column_pool.h"

namespace kx_expr {

using kx_common::Result;

Result<std::shared_ptr<arrow::Buffer>> allocate_doubles(int64_t length) {
  KX_ARROW_ASSIGN(std::shared_ptr<arrow::Buffer> values,
                  arrow::AllocateBuffer(length * static_cast<int64_t>(sizeof(double)),
                                       kx_common::column_pool()));
  return values;
}

Result<std::shared_ptr<arrow::Buffer>> allocate_bits(int64_t length) {
  // Starting from zeroed bits lets a caller set just the rows that are true.
  KX_ARROW_ASSIGN(std::shared_ptr<arrow::Buffer> bits, arrow::AllocateEmptyBitmap(length, kx_common::column_pool()));
  return bits;
}

Result<std::shared_ptr<arrow::Buffer>> combined_validity(const arrow::Array& left,
                                                         const arrow::Array* right,
                                                         int64_t length, bool force) {
  // A bitmap that marks no row null counts as no nulls here, so it does not force a bitmap onto
  // the result.
  const bool left_nulls = has_nulls(left);
  const bool right_nulls = right != nullptr && has_nulls(*right);
  arrow::MemoryPool* pool = kx_common::column_pool();
  if (left_nulls && right_nulls) {
    // Each side is read from its own offset, so slices line up by row. Validity 1,1,0 and 1,0,1
    // combine to 1,0,0.
    KX_ARROW_ASSIGN(std::shared_ptr<arrow::Buffer> both,
                    arrow::internal::BitmapAnd(pool, left.null_bitmap_data(), left.offset(),
                                               right->null_bitmap_data(), right->offset(),
                                               length, 0));
    return both;
  }
  // Just one side has nulls, so its bitmap alone decides. It is copied rather than shared because
  // a slice's bits may begin at a non-zero offset, while the result expects row 0 at bit 0.
  if (left_nulls || right_nulls) {
    const arrow::Array& source = left_nulls ? left : *right;
    KX_ARROW_ASSIGN(std::shared_ptr<arrow::Buffer> copy,
                    arrow::internal::CopyBitmap(pool, source.null_bitmap_data(),
                                                source.offset(), length));
    return copy;
  }
  // A null buffer stands for all rows valid.
  if (!force) return std::shared_ptr<arrow::Buffer>();
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> all, allocate_bits(length));
  arrow::bit_util::SetBitsTo(all->mutable_data(), 0, length, true);
  return all;
}

namespace {

std::shared_ptr<arrow::Array> make_array(std::shared_ptr<arrow::DataType> type, int64_t length,
                                         std::shared_ptr<arrow::Buffer> values,
                                         std::shared_ptr<arrow::Buffer> validity) {
  int64_t null_count = 0;
  if (validity) {
    // Set bits mark valid rows: 5 rows with 3 set bits give a null count of 2.
    null_count = length - arrow::internal::CountSetBits(validity->data(), 0, length);
  }
  // Arrow expects the validity buffer before the values for both Float64 and Boolean arrays.
  return arrow::MakeArray(arrow::ArrayData::Make(std::move(type), length,
                                                 {std::move(validity), std::move(values)},
                                                 null_count));
}

}  // namespace

std::shared_ptr<arrow::Array> make_float64_array(int64_t length,
                                                 std::shared_ptr<arrow::Buffer> values,
                                                 std::shared_ptr<arrow::Buffer> validity) {
  return make_array(arrow::float64(), length, std::move(values), std::move(validity));
}

std::shared_ptr<arrow::Array> make_boolean_array(int64_t length,
                                                 std::shared_ptr<arrow::Buffer> values,
                                                 std::shared_ptr<arrow::Buffer> validity) {
  return make_array(arrow::boolean(), length, std::move(values), std::move(validity));
}

}  // namespace kx_expr
