#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <arrow/array.h>

#include "kx_common/result.h"
#include "kx_expr/indicators/float_list.h"

namespace kx_expr::indicators {

// Intermediate series shared by the kernels of one evaluation (shared_series.h).
class SharedSeries;

// The input arrays of one kernel call, in the order of the node's operands.
using ArrayList = std::vector<std::shared_ptr<arrow::Array>>;
using InputArrays = const ArrayList&;
using ArrayResult = kx_common::Result<std::shared_ptr<arrow::Array>>;

// One input read as doubles, a null row reading as NaN. A Float64 array without nulls is read in
// place (the view keeps the array alive); otherwise the values are copied once.
class F64Input {
 public:
  F64Input() = default;
  F64Input(F64Input&&) = default;
  F64Input& operator=(F64Input&&) = default;
  F64Input(const F64Input&) = delete;
  F64Input& operator=(const F64Input&) = delete;

  std::span<const double> values() const { return values_; }
  operator std::span<const double>() const { return values_; }
  const double* data() const { return values_.data(); }
  size_t size() const { return values_.size(); }
  double operator[](size_t row) const { return values_[row]; }

 private:
  friend kx_common::Result<F64Input> read_f64_input(const std::shared_ptr<arrow::Array>& array);

  std::shared_ptr<arrow::DoubleArray> array_;
  std::optional<FloatList> owned_;
  std::span<const double> values_;
};

// The array through the numeric view, nulls read as NaN; fails with the view's error.
kx_common::Result<F64Input> read_f64_input(const std::shared_ptr<arrow::Array>& array);

// A Float64 array over the list's values without a validity bitmap; takes over the list's memory.
std::shared_ptr<arrow::Array> wrap_f64_output(std::vector<double> list);
std::shared_ptr<arrow::Array> wrap_f64_output(FloatList list);

// "{} expects {} inputs, got {}" unless exactly `expected` inputs were given.
kx_common::Status check_input_count(std::string_view kernel_name, size_t expected,
                                    InputArrays inputs, size_t input_count);

// Reads the first `count` inputs in order (the first failure is returned unchanged), then checks
// that they share one length.
kx_common::Result<std::vector<F64Input>> read_f64_inputs(std::string_view kernel_name,
                                                         InputArrays inputs, size_t count);

// The whole frame of a kernel without setting checks: input count, conversion, lengths.
kx_common::Result<std::vector<F64Input>> open_kernel_inputs(std::string_view kernel_name,
                                                            size_t expected, InputArrays inputs,
                                                            size_t input_count);

}  // namespace kx_expr::indicators
