/*
 * Stores fills column by column and prepares the history buffers that the row loop appends to.
 * Index i across the fill columns describes one fill.
 */
#include "kx_core/pipeline/simulation_recording.h"

namespace kx_core {

// Every column has to grow by one here: FillColumns::size() looks at symbol_id alone, so a column
// left out would fall out of step unnoticed.
void append_fill_row(FillColumns& fills, const FillRow& row) {
  fills.signal_timestamp.push_back(row.signal_timestamp);
  fills.execution_timestamp.push_back(row.execution_timestamp);
  fills.symbol_id.push_back(row.symbol_id);
  fills.side.push_back(row.side);
  fills.quantity.push_back(row.quantity);
  fills.intended_price.push_back(row.intended_price);
  fills.fill_price.push_back(row.fill_price);
  fills.fees.push_back(row.fees);
  fills.slippage.push_back(row.slippage);
  fills.is_gap_bar.push_back(row.is_gap_bar ? 1 : 0);
  fills.exit_reason.push_back(row.exit_reason);
  fills.high_since_entry.push_back(row.high_since_entry);
  fills.low_since_entry.push_back(row.low_since_entry);
}

SimulationResult start_simulation_result(size_t symbols, size_t rows) {
  SimulationResult result;
  // Resized rather than reserved because record_row indexes these by symbol; the inner histories
  // still start at length 0.
  result.position_history.resize(symbols);
  result.mark_history.resize(symbols);
  for (size_t i = 0; i < symbols; ++i) {
    result.position_history[i].reserve(rows);
    result.mark_history[i].reserve(rows);
  }
  result.cash_history.reserve(rows);
  result.equity_history.reserve(rows);
  return result;
}

}  // namespace kx_core
