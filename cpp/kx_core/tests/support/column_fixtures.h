/*
 * Builds Arrow arrays and record batches from plain C++ vectors, and turns columns back into
 * vectors for comparison. Optionals carry nulls in both directions, so a null slot stays distinct
 * from a NaN value. The built arrays go into Column entries for batch_of, and EXPECT_F64_COLUMN
 * chains read_f64, same and show. Append statuses are dropped, while a failing Finish ends the
 * process through ValueOrDie.
 */
#pragma once

// Hand-built columns and batches of any layout, and readers that make assertions short.

#include <arrow/api.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx_core::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Float64 values; nullopt is a null slot.
inline std::shared_ptr<arrow::DoubleArray> f64s(const std::vector<std::optional<double>>& values) {
  arrow::DoubleBuilder builder;
  for (const auto& value : values) {
    if (value) {
      (void)builder.Append(*value);
    } else {
      (void)builder.AppendNull();
    }
  }
  return std::static_pointer_cast<arrow::DoubleArray>(builder.Finish().ValueOrDie());
}

// Values are nanosecond counts and cannot be null here. The zone is part of the Arrow type, so
// equal values under different zones give arrays of different types.
inline std::shared_ptr<arrow::Array> stamps(const std::vector<int64_t>& values,
                                            const std::string& zone = "UTC") {
  arrow::TimestampBuilder builder(arrow::timestamp(arrow::TimeUnit::NANO, zone),
                                  arrow::default_memory_pool());
  (void)builder.AppendValues(values);
  return builder.Finish().ValueOrDie();
}

// Builder appears only in the body, so callers must name it; it fixes the Arrow type of the
// result, while T is just the C++ type of the inputs.
template <typename Builder, typename T>
std::shared_ptr<arrow::Array> numbers(const std::vector<std::optional<T>>& values) {
  Builder builder;
  for (const auto& value : values) {
    if (value) {
      (void)builder.Append(*value);
    } else {
      (void)builder.AppendNull();
    }
  }
  return builder.Finish().ValueOrDie();
}

inline std::shared_ptr<arrow::Array> utf8s(const std::vector<std::string>& values) {
  arrow::StringBuilder builder;
  (void)builder.AppendValues(values);
  return builder.Finish().ValueOrDie();
}

// One column of a hand-built batch; the field takes the array's type.
struct Column {
  std::string name;
  std::shared_ptr<arrow::Array> array;
  bool nullable = true;
};

inline std::shared_ptr<arrow::RecordBatch> batch_of(const std::vector<Column>& columns) {
  arrow::FieldVector fields;
  arrow::ArrayVector arrays;
  for (const Column& column : columns) {
    fields.push_back(arrow::field(column.name, column.array->type(), column.nullable));
    arrays.push_back(column.array);
  }
  // The first array alone sets the row count and Make does not compare the others with it, so
  // columns must have equal lengths. No columns gives a batch of zero rows.
  const int64_t rows = arrays.empty() ? 0 : arrays.front()->length();
  return arrow::RecordBatch::Make(arrow::schema(fields), rows, arrays);
}

template <typename ArrayType, typename T>
std::vector<std::optional<T>> read_values(const std::shared_ptr<arrow::Array>& array) {
  // The cast is unchecked: ArrayType must be the array's real type.
  const auto& typed = static_cast<const ArrayType&>(*array);
  std::vector<std::optional<T>> out;
  for (int64_t i = 0; i < typed.length(); ++i) {
    if (typed.IsNull(i)) {
      out.emplace_back(std::nullopt);
    } else {
      out.emplace_back(typed.Value(i));
    }
  }
  return out;
}

// A Float64 column's slots, nullopt for null; NaN compares equal to NaN through `same`.
inline std::vector<std::optional<double>> read_f64(const std::shared_ptr<arrow::Array>& array) {
  return read_values<arrow::DoubleArray, double>(array);
}

inline bool same(const std::vector<std::optional<double>>& a,
                 const std::vector<std::optional<double>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].has_value() != b[i].has_value()) return false;
    if (!a[i]) continue;
    if (std::isnan(*a[i]) && std::isnan(*b[i])) continue;
    // Exact, without a tolerance. {1.0, null} against {1.0, NaN} has already failed at the
    // has_value test, and NaN pairs were skipped because NaN != NaN is true.
    if (*a[i] != *b[i]) return false;
  }
  return true;
}

// to_string keeps six decimals: {1.5, nullopt} shows as [1.500000, null], and values that differ
// only further down print alike although same rejects them.
inline std::string show(const std::vector<std::optional<double>>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += values[i] ? std::to_string(*values[i]) : "null";
  }
  return out + "]";
}

// Asserts a Float64 column equals `expected` slot by slot (null and NaN distinguished).
#define EXPECT_F64_COLUMN(array, ...)                                                    \
  do {                                                                                   \
    const std::vector<std::optional<double>> kx_expected = __VA_ARGS__;                  \
    const auto kx_actual = ::kx_core::testing::read_f64(array);                          \
    EXPECT_TRUE(::kx_core::testing::same(kx_actual, kx_expected))                        \
        << "got " << ::kx_core::testing::show(kx_actual) << " expected "                 \
        << ::kx_core::testing::show(kx_expected);                                        \
  } while (false)

}  // namespace kx_core::testing
