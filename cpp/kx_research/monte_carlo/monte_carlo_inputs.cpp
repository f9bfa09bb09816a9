/*
 * Extracts from a finished run the two series that the bootstrap resamples. Equity values are
 * copied out of the Arrow array, and the trades table is cut into row ranges, each turned into
 * round-trip results separately and joined in table order.
 */
#include "kx_research/monte_carlo/monte_carlo_inputs.h"

#include <arrow/record_batch.h>

#include <limits>
#include <string>
#include <vector>

#include "kx_analytics/fills_batch.h"

namespace kx_research {

using kx_common::DataError;
using kx_common::Result;

Result<std::vector<double>> trade_pnls_by_slot(const arrow::RecordBatch& trades,
                                               std::span<const int64_t> slot_first_rows) {
  const int64_t rows = trades.num_rows();
  int64_t previous = 0;
  for (int64_t first : slot_first_rows) {
    // Starting `previous` at 0 also refuses negative rows. Equal neighbours pass, as a slot
    // without trades starts where the next one does.
    if (first < previous || first > rows) {
      return DataError::data("slot first row " + std::to_string(first) +
                             " is out of order or beyond the " + std::to_string(rows) +
                             " trade rows");
    }
    previous = first;
  }
  if (slot_first_rows.empty()) return kx_analytics::trade_pnls_from_fills_batch(trades);

  std::vector<double> pnls;
  int64_t begin = 0;
  auto add_slot = [&](int64_t end) {
    if (end > begin) {
      const auto slot = trades.Slice(begin, end - begin);  // zero-copy
      const std::vector<double> slot_pnls = kx_analytics::trade_pnls_from_fills_batch(*slot);
      pnls.insert(pnls.end(), slot_pnls.begin(), slot_pnls.end());
    }
    begin = end;
  };
  // Each boundary closes the range before it. With 10 rows and starts 0, 4, 4 the ranges are 0-0,
  // 0-4, 4-4 and, from the final call, 4-10; the empty ones are skipped. Rows before a first start
  // above 0 form a range of their own.
  for (int64_t first : slot_first_rows) add_slot(first);
  add_slot(rows);
  return pnls;
}

Result<MonteCarloInputs> monte_carlo_inputs(const kx_core::RunOutput& run) {
  MonteCarloInputs inputs;
  if (run.equity_curve) {
    const double* values = run.equity_curve->raw_values();
    inputs.equity.assign(values, values + run.equity_curve->length());
  }
  if (run.trades) {
    std::vector<int64_t> slot_first_rows;
    slot_first_rows.reserve(run.slot_trade_starts.size());
    for (uint64_t first : run.slot_trade_starts) {
      // A row past the end is refused below; saturate rather than wrap.
      constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
      slot_first_rows.push_back(static_cast<int64_t>(first > kMax ? kMax : first));
    }
    KX_ASSIGN_OR_RETURN(inputs.trade_pnls, trade_pnls_by_slot(*run.trades, slot_first_rows));
  }
  return inputs;
}

}  // namespace kx_research
