#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/pipeline/run_output.h"

namespace arrow {
class RecordBatch;
}

namespace kx_research {

// What run_monte_carlo reads from a finished run.
struct MonteCarloInputs {
  std::vector<double> equity;      // the equity curve's values
  std::vector<double> trade_pnls;  // profit or loss per rebuilt round trip, in closing order
};

// Round-trip pnls of a trades table that concatenates several independent books, such as a
// portfolio's slots: the book restarts at each of `slot_first_rows` (ascending row indices, each
// at most the row count), so one slot's fills never meet another slot's open position. No
// boundaries means one book over the whole table. Boundaries out of order or past the end are
// DataError::Data.
kx_common::Result<std::vector<double>> trade_pnls_by_slot(const arrow::RecordBatch& trades,
                                                          std::span<const int64_t> slot_first_rows);

// The equity values and trade pnls of `run` (a missing equity curve or trades table gives an
// empty list). A portfolio's trades table restarts its book at each slot's first row, as the run
// recorded them in slot_trade_starts.
kx_common::Result<MonteCarloInputs> monte_carlo_inputs(const kx_core::RunOutput& run);

}  // namespace kx_research
