#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kx_common/result.h"

namespace arrow {
class RecordBatch;
}

namespace kx_etl {

// The gap figures of one symbol's rows.
struct SymbolGapReport {
  uint32_t symbol_id = 0;
  uint64_t rows = 0;
  uint64_t gap_count = 0;
  // The longest run of consecutive gap rows in timestamp order.
  uint64_t max_consecutive_gap = 0;
  double gap_ratio = 0.0;
  // Empty, or the one message of a run longer than 60 rows: a finding, not an error.
  std::vector<std::string> issues;
};

// One report per symbol id of the batch, ascending by id; rows of one id are ordered by
// timestamp, equal timestamps keeping batch order. A batch without rows gives none, whatever its
// columns. Data for a missing or mistyped symbol_id (UInt32), timestamp (nanoseconds) or is_gap
// (Boolean) column and for a null in one of them.
kx_common::Result<std::vector<SymbolGapReport>> check_bar_gaps(const arrow::RecordBatch& batch);

}  // namespace kx_etl
