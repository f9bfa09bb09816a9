/*
 * Supplies the types, fields, buffers and arrays from which the result tables are put together.
 * allocate_values provides the memory and primitive_array wraps a filled buffer as an array
 * without copying it. boolean_array and copy_f64_array combine allocating, filling and wrapping
 * for their own element types.
 */
#include "kx_core/output/result_columns.h"

#include <arrow/memory_pool.h>
#include <arrow/util/bit_util.h>

#include <cstring>

#include "kx_common/arrow_util.h"
#include "kx_common/column_pool.h"
#include "kx_common/numbers.h"

namespace kx_core {

std::shared_ptr<arrow::DataType> utc_nanosecond_type() {
  return arrow::timestamp(arrow::TimeUnit::NANO, "UTC");
}

std::shared_ptr<arrow::Field> required_field(std::string name,
                                             std::shared_ptr<arrow::DataType> type) {
  return arrow::field(std::move(name), std::move(type), /*nullable=*/false);
}

kx_common::Result<std::shared_ptr<arrow::Buffer>> allocate_values(size_t count, size_t width) {
  const std::optional<uint64_t> bytes = kx_common::checked_mul(uint64_t{count}, uint64_t{width});
  // The checked product keeps a huge count from wrapping round to a small buffer, and the second
  // test keeps the size within the int64_t that AllocateBuffer takes. For example, 1000 doubles
  // ask for 8000 bytes.
  if (!bytes || *bytes > static_cast<uint64_t>(INT64_MAX)) {
    return kx_common::DataError::arrow("Invalid: column of " + std::to_string(count) +
                                       " values is too large");
  }
  KX_ARROW_ASSIGN(std::unique_ptr<arrow::Buffer> buffer,
                  arrow::AllocateBuffer(static_cast<int64_t>(*bytes), kx_common::column_pool()));
  return std::shared_ptr<arrow::Buffer>(std::move(buffer));
}

std::shared_ptr<arrow::Array> primitive_array(std::shared_ptr<arrow::DataType> type,
                                              int64_t length,
                                              std::shared_ptr<arrow::Buffer> values) {
  // The first buffer is the validity bitmap; null together with a null count of 0 means that every
  // row is valid. `values` must already hold `length` elements of `type`, as nothing here compares
  // them.
  return arrow::MakeArray(
      arrow::ArrayData::Make(std::move(type), length, {nullptr, std::move(values)}, 0));
}

kx_common::Result<std::shared_ptr<arrow::Array>> boolean_array(std::span<const uint8_t> bytes) {
  const auto length = static_cast<int64_t>(bytes.size());
  // The bitmap starts with all bits zero, so only true rows need a write. Bits are numbered from
  // the least significant one: bytes 1, 0, 2 set bits 0 and 2, giving a first byte of 5.
  KX_ARROW_ASSIGN(std::shared_ptr<arrow::Buffer> bits, arrow::AllocateEmptyBitmap(length));
  uint8_t* data = bits->mutable_data();
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != 0) arrow::bit_util::SetBit(data, static_cast<int64_t>(i));
  }
  return primitive_array(arrow::boolean(), length, std::move(bits));
}

kx_common::Result<std::shared_ptr<arrow::DoubleArray>> copy_f64_array(
    std::span<const double> values) {
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> buffer,
                      allocate_values(values.size(), sizeof(double)));
  // Skipped for an empty span, whose data pointer may be null.
  if (!values.empty()) {
    std::memcpy(buffer->mutable_data(), values.data(), values.size() * sizeof(double));
  }
  return std::make_shared<arrow::DoubleArray>(static_cast<int64_t>(values.size()),
                                              std::move(buffer));
}

}  // namespace kx_core
