/*
 * Turns plain vectors into Arrow Float64 arrays for the indicator kernels and turns the kernels'
 * results back into vectors that can be compared. A typical check builds its inputs with
 * f64_arrays, passes the kernel's Result through output_values and hands the vector to
 * series_equal. The helpers report problems through non-fatal EXPECT checks, because the ASSERT
 * forms cannot be used in functions that return a value.
 */
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arrow/api.h>

#include "kx_common/result.h"

namespace kx_expr::indicators::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// A NaN is appended as an ordinary value, so it does not become a null here.
inline std::shared_ptr<arrow::Array> f64_array(const std::vector<double>& values) {
  arrow::DoubleBuilder builder;
  EXPECT_TRUE(builder.AppendValues(values).ok());
  return builder.Finish().ValueOrDie();
}

inline std::vector<std::shared_ptr<arrow::Array>> f64_arrays(
    std::initializer_list<std::vector<double>> series) {
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  for (const auto& values : series) arrays.push_back(f64_array(values));
  return arrays;
}

// nullopt entries become nulls.
inline std::shared_ptr<arrow::Array> f64_array_with_nulls(
    const std::vector<std::optional<double>>& values) {
  arrow::DoubleBuilder builder;
  for (const auto& value : values) {
    EXPECT_TRUE((value ? builder.Append(*value) : builder.AppendNull()).ok());
  }
  return builder.Finish().ValueOrDie();
}

// The cast is unchecked and the validity bitmap is not consulted, so the array must be Float64,
// and a null slot would come out as whatever number is stored there.
inline std::vector<double> values_of(const std::shared_ptr<arrow::Array>& array) {
  const auto& doubles = static_cast<const arrow::DoubleArray&>(*array);
  return {doubles.raw_values(), doubles.raw_values() + doubles.length()};
}

// Equal row by row: NaN matches NaN, anything else must be the same double (or within `tolerance`
// relative to max(1, |expected|) when one is given).
inline ::testing::AssertionResult series_equal(const std::vector<double>& actual,
                                               const std::vector<double>& expected,
                                               double tolerance = 0.0) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "length " << actual.size() << ", expected " << expected.size();
  }
  for (size_t row = 0; row < actual.size(); ++row) {
    const double a = actual[row];
    const double e = expected[row];
    if (std::isnan(a) && std::isnan(e)) continue;
    // Exact equality settles matching infinities and lets -0 equal +0. The isfinite test is needed
    // because an infinite expectation would make the allowance infinite too and accept a finite
    // value. With tolerance 1e-12, an expected 35 allows 3.5e-11 and an expected 0.5 allows 1e-12.
    const bool same = a == e || (tolerance != 0.0 && std::isfinite(e) &&
                                 std::fabs(a - e) <= tolerance * std::max(1.0, std::fabs(e)));
    if (!same) {
      return ::testing::AssertionFailure()
             << "row " << row << ": " << std::setprecision(17) << a << ", expected " << e;
    }
  }
  return ::testing::AssertionSuccess();
}

// The kernel's output as plain values; the output must be a Float64 array without nulls or
// validity bitmap.
inline std::vector<double> output_values(const kx_common::Result<std::shared_ptr<arrow::Array>>& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  // The failed EXPECT above does not stop the function, so it must leave before the Result is
  // dereferenced.
  if (!r.ok()) return {};
  const auto& array = *r;
  EXPECT_EQ(array->type_id(), arrow::Type::DOUBLE);
  EXPECT_EQ(array->null_count(), 0);
  // A bitmap with all bits set would still give a null count of 0, so the buffer slot itself is
  // checked.
  EXPECT_EQ(array->data()->buffers[0], nullptr);
  return values_of(array);
}

inline std::string error_text(const kx_common::Result<std::shared_ptr<arrow::Array>>& r) {
  return r.ok() ? std::string("<no error>") : r.error().display();
}

}  // namespace kx_expr::indicators::testing
