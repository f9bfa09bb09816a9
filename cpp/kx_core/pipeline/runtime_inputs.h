#pragma once

#include <arrow/array.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/config/fee_config.h"
#include "kx_core/pipeline/bar_columns.h"

namespace kx_core {

// Values and optional validity of one Float64 array, read by row without a lookup.
struct F64View {
  const double* values = nullptr;
  const uint8_t* validity = nullptr;  // none: every row valid
  int64_t offset = 0;                 // bit offset into validity
  size_t length = 0;

  static F64View of(const arrow::DoubleArray& array);
  bool is_null(size_t row) const {
    if (validity == nullptr) return false;
    const int64_t bit = offset + static_cast<int64_t>(row);
    return ((validity[bit >> 3] >> (bit & 7)) & 1) == 0;
  }
  double operator[](size_t row) const { return values[row]; }
};

// Which grid rows of one symbol carry its own bar; `bits` none means every row does.
struct OwnRowsView {
  const uint8_t* bits = nullptr;
  int64_t offset = 0;
  bool is_own(size_t row) const {
    if (bits == nullptr) return true;
    const int64_t bit = offset + static_cast<int64_t>(row);
    return ((bits[bit >> 3] >> (bit & 7)) & 1) != 0;
  }
};

// What phase 4 hands to the simulation. Every per-symbol vector is indexed by the symbol's
// position in the universe (ascending ids); every per-row value has the master grid's length.
struct RuntimeInputs {
  std::vector<BarColumns> bar_columns;
  // None where the symbol has no funding column.
  std::vector<std::shared_ptr<arrow::DoubleArray>> funding_columns;
  // The execution bars aligned to the grid where the symbol has them, else its bar columns.
  std::vector<BarColumns> exec_columns;
  // Hybrid mode only: views of the coarse batches and, per grid row, its coarse bar.
  std::optional<std::vector<BarColumns>> coarse_columns;
  std::optional<std::vector<uint64_t>> coarse_row;
  // Close values of bar_columns, NaN where the close is null (see close_values).
  std::vector<const double*> closes;
  std::vector<F64View> sizing;
  std::vector<OwnRowsView> own_rows;
  // Built for the bar loop only.
  std::vector<VenueFees> symbol_fees;
  double bar_seconds = 1.0;
  uint32_t warmup_rows = 0;
  uint32_t signal_delay = 0;
  // Keeps the arrays behind `closes`, `sizing` and `own_rows` alive.
  std::vector<std::shared_ptr<arrow::Array>> keep_alive;
};

// The values the simulation marks with: the column's own values when it has no nulls, else a
// copy with NaN in every null slot (whose stored value is whatever the reader left there),
// kept alive in `keep_alive`.
kx_common::Result<const double*> close_values(
    const std::shared_ptr<arrow::DoubleArray>& close,
    std::vector<std::shared_ptr<arrow::Array>>& keep_alive);

}  // namespace kx_core
