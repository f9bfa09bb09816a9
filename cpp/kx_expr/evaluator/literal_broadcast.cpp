/*
 * Turns one literal into a full column, so that operators can treat it like any other input.
 * broadcast_literal picks a builder by the literal's kind, and each builder allocates its buffers,
 * fills them and wraps them in an array. Failed allocations come back as errors, as does a text
 * whose copies would not fit.
 */
#include "kx_expr/evaluator/literal_broadcast.h"

#include <arrow/util/bit_util.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include "kx_common/arrow_util.h"
#include "kx_common/numbers.h"
#include "kx_expr/evaluator/array_build.h"

namespace kx_expr {
namespace {

using kx_common::DataError;
using kx_common::LiteralValue;
using kx_common::Result;

Result<std::shared_ptr<arrow::Array>> repeated_double(double value, int64_t length) {
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> values, allocate_doubles(length));
  auto* out = reinterpret_cast<double*>(values->mutable_data());
  std::fill(out, out + length, value);
  return make_float64_array(length, std::move(values), nullptr);
}

// The validity bitmap is used just as allocate_bits returns it, since clear bits mean null. The
// values are zeroed so that the buffer holds no indeterminate bytes.
Result<std::shared_ptr<arrow::Array>> all_null(int64_t length) {
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> values, allocate_doubles(length));
  std::memset(values->mutable_data(), 0, static_cast<size_t>(values->size()));
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> validity, allocate_bits(length));
  return make_float64_array(length, std::move(values), std::move(validity));
}

// Only true needs work: for false the freshly allocated bits are already the answer.
Result<std::shared_ptr<arrow::Array>> repeated_bool(bool value, int64_t length) {
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> values, allocate_bits(length));
  if (value) arrow::bit_util::SetBitsTo(values->mutable_data(), 0, length, true);
  return make_boolean_array(length, std::move(values), nullptr);
}

Result<std::shared_ptr<arrow::Array>> repeated_int64(int64_t value, int64_t length) {
  KX_ARROW_ASSIGN(std::shared_ptr<arrow::Buffer> values,
                  arrow::AllocateBuffer(length * static_cast<int64_t>(sizeof(int64_t))));
  auto* out = reinterpret_cast<int64_t*>(values->mutable_data());
  std::fill(out, out + length, value);
  // The missing validity buffer and the null count of 0 both say that no row is null.
  return arrow::MakeArray(arrow::ArrayData::Make(arrow::int64(), length, {nullptr, values}, 0));
}

// Builds the offsets and bytes of a Utf8 column by hand. For "abc" over 4 rows the offsets are 0,
// 3, 6, 9, 12 and the bytes buffer holds 12 bytes.
Result<std::shared_ptr<arrow::Array>> repeated_text(const std::string& text, int64_t length) {
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  // The product is checked before use because it could wrap around 64 bits and then pass the
  // limit. Staying within the limit is also what makes the narrowing of offsets to int32_t below
  // lossless.
  const std::optional<uint64_t> total =
      kx_common::checked_mul(static_cast<uint64_t>(text.size()), static_cast<uint64_t>(length));
  if (!total || *total > kLimit) {
    return DataError::expression("text literal of " + std::to_string(text.size()) +
                                 " bytes repeated over " + std::to_string(length) +
                                 " rows exceeds the 2147483647 bytes of a text column");
  }
  const auto width = static_cast<int64_t>(text.size());
  KX_ARROW_ASSIGN(std::shared_ptr<arrow::Buffer> offsets,
                  arrow::AllocateBuffer((length + 1) * static_cast<int64_t>(sizeof(int32_t))));
  auto* offset = reinterpret_cast<int32_t*>(offsets->mutable_data());
  // Runs through length inclusive: a column of n rows has n + 1 offsets, the last being the total
  // byte count. An empty text gives zeros throughout.
  for (int64_t row = 0; row <= length; ++row) offset[row] = static_cast<int32_t>(row * width);
  KX_ARROW_ASSIGN(std::shared_ptr<arrow::Buffer> bytes,
                  arrow::AllocateBuffer(static_cast<int64_t>(*total)));
  uint8_t* out = bytes->mutable_data();
  for (int64_t row = 0; row < length; ++row) {
    std::memcpy(out + row * width, text.data(), text.size());
  }
  return arrow::MakeArray(
      arrow::ArrayData::Make(arrow::utf8(), length, {nullptr, offsets, bytes}, 0));
}

}  // namespace

Result<std::shared_ptr<arrow::Array>> broadcast_literal(const LiteralValue& value,
                                                        int64_t length) {
  switch (value.kind()) {
    case LiteralValue::Kind::Null:
      return all_null(length);
    case LiteralValue::Kind::NaN:
      // Writing out the bits fixes the sign and payload of the NaN, so repeated runs give
      // identical bytes.
      return repeated_double(std::bit_cast<double>(uint64_t{0x7FF8000000000000}), length);
    case LiteralValue::Kind::Bool:
      return repeated_bool(value.as_bool(), length);
    case LiteralValue::Kind::Int64:
      return repeated_int64(value.as_int64(), length);
    case LiteralValue::Kind::Float64:
      return repeated_double(value.as_float64(), length);
    // Text is handled after the switch, which leaves the function with a return on its final path.
    case LiteralValue::Kind::Utf8:
      break;
  }
  return repeated_text(value.as_utf8(), length);
}

}  // namespace kx_expr
