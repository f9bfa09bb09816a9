#pragma once

// How both simulation kernels write their histories and fill rows.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kx_core/pipeline/simulation_result.h"

namespace kx_core {

struct FillRow {
  int64_t signal_timestamp = 0;
  int64_t execution_timestamp = 0;
  uint32_t symbol_id = 0;
  uint8_t side = 0;  // 1 buy, 2 sell
  double quantity = 0.0;
  double intended_price = 0.0;
  double fill_price = 0.0;
  double fees = 0.0;
  double slippage = 0.0;
  bool is_gap_bar = false;
  uint8_t exit_reason = 0;
  double high_since_entry = 0.0;
  double low_since_entry = 0.0;
};

inline constexpr uint8_t kSideBuy = 1;
inline constexpr uint8_t kSideSell = 2;

void append_fill_row(FillColumns& fills, const FillRow& row);

// An empty result whose histories have room for `rows` grid rows of `symbols` symbols, so the
// row loop never reallocates them.
SimulationResult start_simulation_result(size_t symbols, size_t rows);

// Appends one grid row: each symbol's position and mark, then the cash and the equity.
inline void record_row(SimulationResult& result, const std::vector<double>& holdings,
                       const std::vector<double>& marks, double cash, double equity) {
  for (size_t i = 0; i < holdings.size(); ++i) {
    result.position_history[i].push_back(holdings[i]);
    result.mark_history[i].push_back(marks[i]);
  }
  result.cash_history.push_back(cash);
  result.equity_history.push_back(equity);
}

}  // namespace kx_core
