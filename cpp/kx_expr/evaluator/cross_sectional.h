#pragma once

#include <arrow/array.h>

#include <memory>
#include <vector>

namespace kx_expr {

using Float64Columns = std::vector<std::shared_ptr<arrow::DoubleArray>>;

// Across symbols, row by row: the mean of the entries that are neither null nor infinite nor
// NaN (NaN where there are none). Every symbol receives the same shared array. The columns share
// the first column's length; rows missing from a shorter column count as absent entries.
Float64Columns cross_sectional_mean(const Float64Columns& columns);

// Across symbols, row by row: each finite entry's position among the row's finite entries,
// ties sharing their mean position, scaled into [0, 1] (0.5 for a lone entry); NaN for an entry
// that is null or not finite. Same length rule as the mean.
Float64Columns cross_sectional_rank(const Float64Columns& columns);

}  // namespace kx_expr
