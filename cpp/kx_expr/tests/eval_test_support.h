/*
 * Judges the Arrow arrays that come out of expression evaluation and builds columns to feed into
 * it. The result checkers first look for an error, then settle the array's type before any cast to
 * a concrete array class, and then compare nulls and values. Each check returns an
 * AssertionResult, so a test wraps the call in EXPECT_TRUE or ASSERT_TRUE and the mismatch text is
 * printed with the failure. The checks on evaluated columns also pin how nulls are stored, not
 * only which rows are null.
 */
#pragma once

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx_common/result.h"
#include "series_test_support.h"

namespace kx_expr::testing {

using Arrays = std::vector<std::shared_ptr<arrow::Array>>;
using BoolCell = std::optional<bool>;

// The cast is unchecked, so the caller must already know that the array is Boolean; bool_result
// tests the type id before it calls this.
inline std::vector<BoolCell> bool_cells_of(const arrow::Array& array) {
  const auto& booleans = static_cast<const arrow::BooleanArray&>(array);
  std::vector<BoolCell> cells;
  for (int64_t i = 0; i < booleans.length(); ++i) {
    // A null row becomes an empty optional without reading its bit, so whatever is stored under a
    // null cannot affect a comparison.
    cells.push_back(booleans.IsNull(i) ? BoolCell{} : BoolCell{booleans.Value(i)});
  }
  return cells;
}

inline std::string show(const std::vector<BoolCell>& cells) {
  std::string text = "[";
  for (size_t i = 0; i < cells.size(); ++i) {
    text += i ? ", " : "";
    text += !cells[i] ? "null" : (*cells[i] ? "true" : "false");
  }
  return text + "]";
}

// Arrow keeps the validity bitmap in buffer 0 and allows that pointer to be null when the array
// has no nulls.
inline bool has_validity_bitmap(const arrow::Array& array) {
  return array.data()->buffers[0] != nullptr;
}

inline ::testing::AssertionResult bitmap_only_with_nulls(const arrow::Array& array) {
  // Both sides are booleans, so a surplus bitmap fails as well as a missing one: zero null rows
  // with a bitmap compares true with false and is refused.
  if (has_validity_bitmap(array) == (array.null_count() > 0)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "validity bitmap present: "
                                       << has_validity_bitmap(array)
                                       << ", null rows: " << array.null_count();
}

// A Boolean result holding `expected`, with a validity bitmap exactly when a row is null.
inline ::testing::AssertionResult bool_result(
    const kx_common::Result<std::shared_ptr<arrow::Array>>& result,
    const std::vector<BoolCell>& expected) {
  if (!result.ok()) return ::testing::AssertionFailure() << result.error().display();
  // The first dereference takes the shared pointer out of the result, the second the array; the
  // reference stays valid because the result still owns it.
  const arrow::Array& array = **result;
  if (array.type_id() != arrow::Type::BOOL) {
    return ::testing::AssertionFailure() << "type " << array.type()->ToString();
  }
  const std::vector<BoolCell> actual = bool_cells_of(array);
  if (actual != expected) {
    return ::testing::AssertionFailure() << "got " << show(actual) << "\nexpected "
                                         << show(expected);
  }
  return bitmap_only_with_nulls(array);
}

// A Float64 result holding `expected` (bit for bit), with a validity bitmap exactly when a row
// is null.
inline ::testing::AssertionResult nullable_float_result(
    const kx_common::Result<std::shared_ptr<arrow::Array>>& result,
    const std::vector<Cell>& expected) {
  if (!result.ok()) return ::testing::AssertionFailure() << result.error().display();
  const arrow::Array& array = **result;
  if (array.type_id() != arrow::Type::DOUBLE) {
    return ::testing::AssertionFailure() << "type " << array.type()->ToString();
  }
  auto bitmap = bitmap_only_with_nulls(array);
  // The bitmap is judged before the cells, so when both are wrong the bitmap message is the one
  // reported.
  if (!bitmap) return bitmap;
  return same_cells(cells_of(array), expected);
}

// Same type, same nulls, same value bits in every valid row.
inline ::testing::AssertionResult same_array(const arrow::Array& actual,
                                              const arrow::Array& expected) {
  // Equal types let both arrays be cast to the same class below, and equal lengths keep every row
  // index valid in both.
  if (!actual.type()->Equals(*expected.type()) || actual.length() != expected.length() ||
      actual.null_count() != expected.null_count()) {
    return ::testing::AssertionFailure() << actual.ToString() << "\nvs\n" << expected.ToString();
  }
  for (int64_t row = 0; row < actual.length(); ++row) {
    if (actual.IsNull(row) != expected.IsNull(row)) {
      return ::testing::AssertionFailure() << "null differs at row " << row;
    }
    if (actual.IsNull(row)) continue;
    // Doubles are compared as bit patterns: a NaN matches a NaN with the same bits, while 0.0 and
    // -0.0 differ. Any other type is read as Boolean, so callers may pass only Float64 or Boolean
    // arrays.
    const bool equal =
        actual.type_id() == arrow::Type::DOUBLE
            ? std::bit_cast<uint64_t>(static_cast<const arrow::DoubleArray&>(actual).Value(row)) ==
                  std::bit_cast<uint64_t>(
                      static_cast<const arrow::DoubleArray&>(expected).Value(row))
            : static_cast<const arrow::BooleanArray&>(actual).Value(row) ==
                  static_cast<const arrow::BooleanArray&>(expected).Value(row);
    if (!equal) return ::testing::AssertionFailure() << "row " << row << " differs";
  }
  return ::testing::AssertionSuccess();
}

// Cells count nanoseconds from the Unix epoch, so 1000000000 is one second after it; an empty cell
// becomes a null row. The zone is part of the column's type and does not shift the stored numbers.
inline std::shared_ptr<arrow::Array> timestamps(const std::vector<std::optional<int64_t>>& cells,
                                                const std::string& zone = "UTC") {
  arrow::TimestampBuilder builder(arrow::timestamp(arrow::TimeUnit::NANO, zone),
                                  arrow::default_memory_pool());
  for (const auto& cell : cells) {
    EXPECT_TRUE((cell ? builder.Append(*cell) : builder.AppendNull()).ok());
  }
  return builder.Finish().ValueOrDie();
}

inline std::shared_ptr<arrow::Array> int64_cells(
    const std::vector<std::optional<int64_t>>& cells) {
  return build_column<arrow::Int64Builder>(cells);
}

// The failure is of `kind` with exactly this message.
inline ::testing::AssertionResult fails_as(
    const kx_common::Result<std::shared_ptr<arrow::Array>>& result,
    kx_common::DataError::Kind kind, const std::string& message) {
  if (result.ok()) return ::testing::AssertionFailure() << "succeeded, expected " << message;
  // The detail must match as a whole string, so a message that merely contains the expected text
  // fails.
  if (result.error().kind() != kind || result.error().detail() != message) {
    return ::testing::AssertionFailure() << "got " << result.error().debug() << ", expected "
                                         << message;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace kx_expr::testing
