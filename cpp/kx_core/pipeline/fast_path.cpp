#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "kx_analytics/nan_aware.h"
#include "kx_core/pipeline/fast_pass.h"
#include "kx_core/pipeline/simulation.h"
#include "kx_core/pipeline/simulation_recording.h"

namespace kx_core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Records histories, fill rows and the price extremes of each open position.
class FastPathRecorder {
 public:
  FastPathRecorder(const RuntimeInputs& inputs, const std::vector<SymbolId>& symbols,
                   size_t rows)
      : columns_(inputs.bar_columns),
        symbols_(symbols),
        result_(start_simulation_result(symbols.size(), rows)),
        high_since_entry_(symbols.size(), kNaN),
        low_since_entry_(symbols.size(), kNaN) {
    highs_.reserve(columns_.size());
    lows_.reserve(columns_.size());
    for (const BarColumns& columns : columns_) {
      highs_.push_back(F64View::of(*columns.high));
      lows_.push_back(F64View::of(*columns.low));
    }
  }

  void before_orders(size_t row, const std::vector<double>& holdings) {
    for (size_t i = 0; i < holdings.size(); ++i) {
      if (std::fabs(holdings[i]) <= 1e-12 || std::isnan(high_since_entry_[i])) continue;
      if (highs_[i].is_null(row) || lows_[i].is_null(row)) continue;
      high_since_entry_[i] = kx_analytics::max_ignoring_nan(high_since_entry_[i], highs_[i][row]);
      low_since_entry_[i] = kx_analytics::min_ignoring_nan(low_since_entry_[i], lows_[i][row]);
    }
  }

  void on_fill(const FastFill& fill) {
    const size_t i = fill.symbol;
    const BarColumns& columns = columns_[i];
    FillRow row;
    row.signal_timestamp = columns.timestamp_at(fill.signal_row);
    row.execution_timestamp = columns.timestamp_at(fill.row);
    row.symbol_id = symbols_[i];
    row.side = fill.delta > 0.0 ? kSideBuy : kSideSell;
    row.quantity = std::fabs(fill.delta);
    row.intended_price = fill.mark;
    row.fill_price = fill.fill_price;
    row.fees = fill.fee;
    row.slippage = std::fabs(fill.fill_price - fill.mark);
    row.is_gap_bar = columns.is_gap_at(fill.row);
    row.exit_reason = 0;
    row.high_since_entry = high_since_entry_[i];
    row.low_since_entry = low_since_entry_[i];
    append_fill_row(result_.fills, row);

    const double old_position = fill.old_position;
    const double new_position = old_position + fill.delta;
    const bool reversed = (old_position > 0.0) != (new_position > 0.0);
    if (std::fabs(old_position) < 1e-12 || (std::fabs(new_position) >= 1e-12 && reversed)) {
      high_since_entry_[i] = fill.fill_price;
      low_since_entry_[i] = fill.fill_price;
    } else if (std::fabs(new_position) < 1e-12) {
      high_since_entry_[i] = kNaN;
      low_since_entry_[i] = kNaN;
    }
  }

  void after_row(size_t, double cash, double equity, const std::vector<double>& holdings,
                 const std::vector<double>& marks) {
    record_row(result_, holdings, marks, cash, equity);
  }

  SimulationResult take() { return std::move(result_); }

 private:
  const std::vector<BarColumns>& columns_;
  const std::vector<SymbolId>& symbols_;
  SimulationResult result_;
  std::vector<F64View> highs_;
  std::vector<F64View> lows_;
  std::vector<double> high_since_entry_;
  std::vector<double> low_since_entry_;
};

}  // namespace

SimulationResult simulate_fast_path(const BacktestConfig& config, const RuntimeInputs& inputs,
                                    const std::vector<SymbolId>& symbols, size_t grid_length) {
  FastPathRecorder recorder(inputs, symbols, grid_length);
  // The warm-up is the scaled one of hybrid mode, as in the bar loop.
  run_fast_pass(config, grid_length, inputs.closes, inputs.sizing, inputs.warmup_rows,
                inputs.signal_delay, recorder);
  return recorder.take();
}

}  // namespace kx_core
