/*
 * Moves a Float64 or Bool column by whole rows into newly allocated buffers, towards later rows
 * for lag and earlier ones otherwise. The row ranges are worked out once and then applied to the
 * validity bitmap and the values alike, so the two stay aligned. Vacated rows come out null.
 */
#include "kx_expr/series/shift.h"

#include <arrow/util/bitmap_ops.h>

#include <algorithm>
#include <cstring>

#include "kx_common/arrow_debug.h"
#include "kx_common/arrow_util.h"

namespace kx_expr {
namespace {

// Copies `count` bits of `source` (or set bits when it is absent) into `target` at `to`.
void copy_bits(const uint8_t* source, int64_t from, int64_t count, uint8_t* target, int64_t to) {
  if (count <= 0) return;
  if (source == nullptr) {
    arrow::bit_util::SetBitsTo(target, to, count, true);
  } else {
    arrow::internal::CopyBitmap(source, from, count, target, to);
  }
}

}  // namespace

OperatorResult eval_shift(InputArrays inputs, uint64_t periods, bool lag) {
  if (inputs.empty()) return kx_common::DataError::expression("shift op expects one argument");
  const std::shared_ptr<arrow::Array>& input = inputs[0];
  // Hands back the input array itself, ahead of the type check, so a zero shift accepts any type.
  if (periods == 0) return input;
  const arrow::Type::type type = input->type_id();
  if (type != arrow::Type::DOUBLE && type != arrow::Type::BOOL) {
    return kx_common::DataError::expression("shift op unsupported for " +
                                            kx_common::arrow_type_debug(*input->type()));
  }

  const int64_t n = input->length();
  // Capping while still unsigned stops a huge count from turning negative in the cast, and keeps
  // `kept` at 0 or more.
  const int64_t shift = static_cast<int64_t>(std::min<uint64_t>(periods, static_cast<uint64_t>(n)));
  const int64_t kept = n - shift;
  // Source rows [from, from + kept) land on output rows [to, to + kept).
  const int64_t from = lag ? 0 : shift;
  // With 5 rows and periods 2, lag copies rows 0-2 onto 2-4, and the other direction copies 2-4
  // onto 0-2.
  const int64_t to = lag ? shift : 0;
  const int64_t offset = input->offset();
  const auto& data = *input->data();

  // The bitmap starts all zero, meaning null, so rows outside the copied range need no further
  // step.
  KX_ARROW_ASSIGN(std::shared_ptr<arrow::Buffer> validity, arrow::AllocateEmptyBitmap(n));
  const uint8_t* source_validity = input->null_count() > 0 ? input->null_bitmap_data() : nullptr;
  copy_bits(source_validity, offset + from, kept, validity->mutable_data(), to);

  std::shared_ptr<arrow::Buffer> values;
  if (type == arrow::Type::DOUBLE) {
    KX_ARROW_ASSIGN(values, arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(double))));
    auto* target = reinterpret_cast<double*>(values->mutable_data());
    // AllocateBuffer leaves its memory uninitialised; zeroing gives the null slots a defined
    // content.
    std::fill(target, target + n, 0.0);
    // GetValues has already applied the array's offset, so only `from` is added below, whereas the
    // bitmap copies must add both.
    const double* source = data.GetValues<double>(1);
    if (kept > 0) std::memcpy(target + to, source + from, kept * sizeof(double));
  } else {
    KX_ARROW_ASSIGN(values, arrow::AllocateEmptyBitmap(n));
    if (kept > 0) {
      arrow::internal::CopyBitmap(data.buffers[1]->data(), offset + from, kept,
                                  values->mutable_data(), to);
    }
  }
  // Vacated rows and copied nulls both count, so the total is left for Arrow to compute from the
  // bitmap when asked.
  auto result = arrow::ArrayData::Make(input->type(), n, {std::move(validity), std::move(values)},
                                       arrow::kUnknownNullCount);
  return arrow::MakeArray(result);
}

}  // namespace kx_expr
