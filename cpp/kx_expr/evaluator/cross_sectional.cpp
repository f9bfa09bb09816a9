/*
 * Computes statistics across columns, one row at a time: a mean shared by all columns, or a rank
 * for each column within its row. Both take the row count from the first column and leave out
 * absent entries, so a row with nothing present stays NaN.
 */
#include "kx_expr/evaluator/cross_sectional.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "kx_expr/indicators/kernel_frame.h"

namespace kx_expr {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Null, infinite, NaN and rows beyond a shorter column are all absent.
bool present(const arrow::DoubleArray& column, int64_t row) {
  // The length test comes first so that validity and value are not read past the end of a shorter
  // column.
  return row < column.length() && column.IsValid(row) && std::isfinite(column.Value(row));
}

}  // namespace

Float64Columns cross_sectional_mean(const Float64Columns& columns) {
  // front() below needs at least one column.
  if (columns.empty()) return {};
  const int64_t rows = columns.front()->length();
  std::vector<double> mean(static_cast<size_t>(rows), kNaN);
  for (int64_t row = 0; row < rows; ++row) {
    double sum = 0.0;
    int64_t count = 0;
    for (const auto& column : columns) {
      if (!present(*column, row)) continue;
      sum += column->Value(row);
      ++count;
    }
    // Divides by the entries present, not by the number of columns: 1, null, 3 gives 4 / 2 = 2.
    if (count > 0) mean[static_cast<size_t>(row)] = sum / static_cast<double>(count);
  }
  auto shared = std::static_pointer_cast<arrow::DoubleArray>(
      indicators::wrap_f64_output(std::move(mean)));
  // Each result column points to the same array; the values are not duplicated.
  return Float64Columns(columns.size(), shared);
}

Float64Columns cross_sectional_rank(const Float64Columns& columns) {
  if (columns.empty()) return {};
  const int64_t rows = columns.front()->length();
  std::vector<std::vector<double>> ranks(columns.size(),
                                         std::vector<double>(static_cast<size_t>(rows), kNaN));
  // Reused for every row: (value, column position) of the row's finite entries.
  std::vector<std::pair<double, size_t>> entries;
  entries.reserve(columns.size());
  for (int64_t row = 0; row < rows; ++row) {
    entries.clear();
    for (size_t position = 0; position < columns.size(); ++position) {
      if (present(*columns[position], row)) {
        entries.emplace_back(columns[position]->Value(row), position);
      }
    }
    const size_t k = entries.size();
    if (k == 0) continue;
    // Ordering by (value, position) is the stable order by value; finite values need no
    // special total order, and -0 and +0 compare equal, so they tie below.
    std::sort(entries.begin(), entries.end());
    const auto out_row = static_cast<size_t>(row);
    // A lone entry gets the middle rank, since the general formula would divide by k - 1 = 0.
    if (k == 1) {
      ranks[entries[0].second][out_row] = 0.5;
      continue;
    }
    size_t begin = 0;
    while (begin < k) {
      // Finds the run of equal values; sorting has made them adjacent.
      size_t end = begin + 1;
      while (end < k && entries[end].first == entries[begin].first) ++end;
      // Tied entries share the average of their zero-based positions, scaled to 0..1. For 10, 20,
      // 20, 40 the tie has begin 1 and end 3, giving (3 / 2) / 3 = 0.5, while 10 gets 0 and 40
      // gets 1.
      const double rank =
          (static_cast<double>(begin + end - 1) / 2.0) / static_cast<double>(k - 1);
      for (size_t member = begin; member < end; ++member) {
        // The stored position leads each rank back to the column its value came from.
        ranks[entries[member].second][out_row] = rank;
      }
      begin = end;
    }
  }
  Float64Columns result;
  result.reserve(columns.size());
  for (auto& column : ranks) {
    result.push_back(std::static_pointer_cast<arrow::DoubleArray>(
        indicators::wrap_f64_output(std::move(column))));
  }
  return result;
}

}  // namespace kx_expr
