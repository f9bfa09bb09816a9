#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kx_common/pooled_vector.h"

namespace kx_core {

// One entry per fill row, in the order the rows were written; in pool memory, so a run after
// the first one writes its fill rows into pages that are already mapped, and the trades table
// takes the columns over.
template <class T>
using FillColumn = kx_common::PooledVector<T>;

struct FillColumns {
  FillColumn<int64_t> signal_timestamp;
  FillColumn<int64_t> execution_timestamp;
  FillColumn<uint32_t> symbol_id;
  FillColumn<uint8_t> side;  // 1 buy, 2 sell
  FillColumn<double> quantity;  // absolute
  FillColumn<double> intended_price;
  FillColumn<double> fill_price;
  FillColumn<double> fees;
  FillColumn<double> slippage;
  FillColumn<uint8_t> is_gap_bar;  // 0 or 1
  FillColumn<uint8_t> exit_reason;  // 0 signal, 1 stop loss, 2 take profit, 3 trailing stop
  FillColumn<double> high_since_entry;
  FillColumn<double> low_since_entry;

  size_t size() const { return symbol_id.size(); }
};

// One value per grid row, in pool memory that the output tables take over.
using History = kx_common::PooledVector<double>;

// What either simulation kernel produces.
struct SimulationResult {
  // Per symbol (universe order), one value per grid row.
  std::vector<History> position_history;
  std::vector<History> mark_history;
  // One value per grid row.
  History cash_history;
  History equity_history;
  FillColumns fills;
  std::vector<std::string> warnings;
};

// What the lite kernel produces: summary figures only.
struct LiteSimulation {
  std::vector<double> daily_equity;
  std::vector<int64_t> day_timestamps;
  std::vector<std::string> warnings;
  uint64_t trade_count = 0;
  double final_equity = 0.0;
  double peak_equity = 0.0;
  double max_drawdown = 0.0;
};

}  // namespace kx_core
