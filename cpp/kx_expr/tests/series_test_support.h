/*
 * Builds small Arrow columns from literal values, turns results back into optional doubles and
 * compares them, so that a test can state input and expected output as plain lists. Null and NaN
 * stay distinct on the whole way: an empty optional is a null, while NaN is an ordinary value of a
 * cell. The checks on operator results first look at success, type and validity bitmap, then hand
 * the rows to the cell comparison. They return assertion results instead of asserting, so the
 * caller chooses EXPECT or ASSERT and a failure prints both lists.
 */
#pragma once

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kx_common/result.h"

namespace kx_expr::testing {

// A quiet NaN never equals itself, so a plain == against it fails; the helpers test for it with
// isnan.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
// Marks a null entry in the tables of the tests.
inline constexpr std::nullopt_t null = std::nullopt;

using Cell = std::optional<double>;

// A column built from optional cells; std::nullopt entries are nulls. Without null entries the
// column has no validity bitmap.
template <typename Builder, typename Value>
std::shared_ptr<arrow::Array> build_column(const std::vector<std::optional<Value>>& cells) {
  Builder builder;
  for (const auto& cell : cells) {
    // EXPECT is used because ASSERT needs a function returning void; a failed append is reported
    // and the build goes on.
    EXPECT_TRUE((cell ? builder.Append(*cell) : builder.AppendNull()).ok());
  }
  return builder.Finish().ValueOrDie();
}

inline std::shared_ptr<arrow::Array> f64(const std::vector<Cell>& cells) {
  return build_column<arrow::DoubleBuilder>(cells);
}

inline std::shared_ptr<arrow::Array> boolean(const std::vector<std::optional<bool>>& cells) {
  return build_column<arrow::BooleanBuilder>(cells);
}

// Takes plain doubles, so the column has no nulls and a NaN in the list stays a value.
inline std::shared_ptr<arrow::Array> f64_values(const std::vector<double>& values) {
  arrow::DoubleBuilder builder;
  EXPECT_TRUE(builder.AppendValues(values).ok());
  return builder.Finish().ValueOrDie();
}

inline std::shared_ptr<arrow::Array> utf8(const std::vector<std::string>& values) {
  arrow::StringBuilder builder;
  EXPECT_TRUE(builder.AppendValues(values).ok());
  return builder.Finish().ValueOrDie();
}

inline std::shared_ptr<arrow::Array> int64s(const std::vector<int64_t>& values) {
  arrow::Int64Builder builder;
  EXPECT_TRUE(builder.AppendValues(values).ok());
  return builder.Finish().ValueOrDie();
}

// The rows of a column, nulls as std::nullopt.
inline std::vector<Cell> cells_of(const arrow::Array& array) {
  // The cast is unchecked: the array must be a Float64 column, which callers have to make sure of
  // beforehand.
  const auto& doubles = static_cast<const arrow::DoubleArray&>(array);
  std::vector<Cell> cells;
  for (int64_t i = 0; i < doubles.length(); ++i) {
    // A null row's stored value is not read, as it has no meaning.
    cells.push_back(doubles.IsNull(i) ? Cell{} : Cell{doubles.Value(i)});
  }
  return cells;
}

inline std::string show(const Cell& cell) {
  if (!cell) return "null";
  if (std::isnan(*cell)) return "NaN";
  std::ostringstream out;
  // Seventeen significant digits tell any two different doubles apart, so a mismatch in the last
  // bit shows in the message.
  out.precision(17);
  out << *cell;
  return out.str();
}

inline std::string show(const std::vector<Cell>& cells) {
  std::string text = "[";
  for (size_t i = 0; i < cells.size(); ++i) text += (i ? ", " : "") + show(cells[i]);
  return text + "]";
}

// Equal row by row: nulls where expected, NaN where expected, values within `tolerance`
// (relative); with tolerance 0 the values must be identical bit for bit.
inline ::testing::AssertionResult same_cells(const std::vector<Cell>& actual,
                                             const std::vector<Cell>& expected,
                                             double tolerance = 0.0) {
  // A difference in length settles the outcome and keeps the loop from indexing past the shorter
  // list.
  bool equal = actual.size() == expected.size();
  for (size_t i = 0; equal && i < actual.size(); ++i) {
    const Cell& a = actual[i];
    const Cell& e = expected[i];
    if (!a || !e) {
      // Two nulls match, but a null against a value, NaN included, does not.
      equal = !a && !e;
    } else if (std::isnan(*a) || std::isnan(*e)) {
      // NaN matches NaN whatever its sign or payload, even with tolerance 0.
      equal = std::isnan(*a) && std::isnan(*e);
    } else if (tolerance == 0.0) {
      // Comparing bits makes 0.0 and -0.0 differ.
      equal = std::bit_cast<uint64_t>(*a) == std::bit_cast<uint64_t>(*e);
    } else {
      // Equality comes first for equal infinities, whose difference is NaN and would fail the
      // tolerance test. Otherwise the larger magnitude scales the bound.
      equal = *a == *e || std::fabs(*a - *e) <= tolerance * std::max(std::fabs(*a), std::fabs(*e));
    }
  }
  if (equal) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << show(actual) << "\nexpected " << show(expected);
}

// A Float64 result without a validity bitmap holding `expected` (NaN rows as NaN).
inline ::testing::AssertionResult float_result(
    const kx_common::Result<std::shared_ptr<arrow::Array>>& result,
    const std::vector<Cell>& expected, double tolerance = 0.0) {
  if (!result.ok()) return ::testing::AssertionFailure() << result.error().display();
  const arrow::Array& array = **result;
  if (array.type_id() != arrow::Type::DOUBLE) {
    return ::testing::AssertionFailure() << "type " << array.type()->ToString();
  }
  // A bitmap may be present although no row is null, so the buffer is checked as well as the
  // count.
  if (array.null_count() != 0 || array.data()->buffers[0] != nullptr) {
    return ::testing::AssertionFailure() << "result has a validity bitmap";
  }
  return same_cells(cells_of(array), expected, tolerance);
}

// The failure is an expression error with exactly this message.
inline ::testing::AssertionResult fails_with(
    const kx_common::Result<std::shared_ptr<arrow::Array>>& result, const std::string& message) {
  if (result.ok()) return ::testing::AssertionFailure() << "succeeded, expected " << message;
  const auto& error = result.error();
  // The detail is compared, which is the message without the prefix that the display text adds.
  if (error.kind() != kx_common::DataError::Kind::Expression || error.detail() != message) {
    return ::testing::AssertionFailure() << "got " << error.debug() << ", expected " << message;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace kx_expr::testing
