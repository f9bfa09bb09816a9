/*
 * Opens a kernel's input arrays as equally long spans of doubles and wraps its finished list as an
 * Arrow array. The full opening checks the input count, converts each array and then compares the
 * lengths, stopping at the first error. A kernel with a setting to check can call the two steps
 * itself and put its own check between them.
 */
#include "kx_expr/indicators/kernel_frame.h"

#include <arrow/buffer.h>

#include <cmath>
#include <string>

#include "kx_expr/float_input.h"

namespace kx_expr::indicators {

using kx_common::DataError;
using kx_common::Result;
using kx_common::Status;

Result<F64Input> read_f64_input(const std::shared_ptr<arrow::Array>& array) {
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::DoubleArray> doubles, as_float64_array(array));
  F64Input input;
  const auto length = static_cast<size_t>(doubles->length());
  // raw_values already includes the array's offset, so a slice is read from its own first row.
  const double* raw = doubles->raw_values();
  if (doubles->null_count() > 0) {
    FloatList& owned = input.owned_.emplace(length);
    for (size_t row = 0; row < length; ++row) {
      owned[row] = doubles->IsNull(static_cast<int64_t>(row)) ? NAN : raw[row];
    }
    input.values_ = owned.span();
  } else {
    input.values_ = std::span<const double>(raw, length);
    // Moving the shared pointer leaves the buffer where it is, so the span just taken stays valid
    // while array_ holds the array.
    input.array_ = std::move(doubles);
  }
  return input;
}

std::shared_ptr<arrow::Array> wrap_f64_output(std::vector<double> list) {
  // Taken before the move below, which empties the list.
  const auto length = static_cast<int64_t>(list.size());
  auto values = arrow::Buffer::FromVector(std::move(list));
  // No validity buffer and a null count of 0 make every row valid, so missing results travel as
  // NaN, not as null.
  return arrow::MakeArray(arrow::ArrayData::Make(arrow::float64(), length, {nullptr, values}, 0));
}

std::shared_ptr<arrow::Array> wrap_f64_output(FloatList list) { return std::move(list).to_array(); }

Status check_input_count(std::string_view kernel_name, size_t expected, InputArrays inputs,
                         size_t input_count) {
  // A count that overstates the list is reported as the list's size: never read past it.
  const size_t received = input_count == expected && inputs.size() < expected ? inputs.size()
                                                                              : input_count;
  if (received == expected) return kx_common::ok_status();
  return DataError::expression(std::string(kernel_name) + " expects " + std::to_string(expected) +
                               " inputs, got " + std::to_string(received));
}

Result<std::vector<F64Input>> read_f64_inputs(std::string_view kernel_name, InputArrays inputs,
                                              size_t count) {
  std::vector<F64Input> values;
  values.reserve(count);
  // The inputs are indexed without a bounds check, so the caller must have checked the count
  // first.
  for (size_t index = 0; index < count; ++index) {
    KX_ASSIGN_OR_RETURN(F64Input input, read_f64_input(inputs[index]));
    values.push_back(std::move(input));
  }
  for (const F64Input& input : values) {
    // With a count of 0 this body does not run, so front() is not called on an empty vector.
    if (input.size() != values.front().size()) {
      return DataError::expression(std::string(kernel_name) +
                                   ": input arrays must have the same length");
    }
  }
  return values;
}

Result<std::vector<F64Input>> open_kernel_inputs(std::string_view kernel_name, size_t expected,
                                                 InputArrays inputs, size_t input_count) {
  KX_TRY(check_input_count(kernel_name, expected, inputs, input_count));
  return read_f64_inputs(kernel_name, inputs, expected);
}

}  // namespace kx_expr::indicators
