#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "kx_analytics/nan_aware.h"
#include "kx_common/pooled_vector.h"
#include "kx_core/pipeline/fast_pass.h"
#include "kx_core/pipeline/simulation.h"
#include "kx_core/pipeline/simulation_recording.h"

namespace kx_core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Records histories, fill rows and the price extremes of each open position.
//
// Two things are left out of the row loop, since both would be one cache miss per fill or one
// more stream per row: the fill rows keep the grid rows of the signal and of the fill, turned
// into timestamps and gap flags after the pass; and a position's extremes take in the highs
// and lows of the rows it was held only when its next fill needs them. A position changes only
// at its own fills, so those rows all see the same position and the same start of the extremes
// that the row-by-row update would have seen.
class FastPathRecorder {
 public:
  FastPathRecorder(const RuntimeInputs& inputs, const std::vector<SymbolId>& symbols,
                   size_t rows)
      : columns_(inputs.bar_columns),
        symbols_(symbols),
        result_(start_simulation_result(symbols.size(), rows)),
        high_since_entry_(symbols.size(), kNaN),
        low_since_entry_(symbols.size(), kNaN),
        extremes_from_(symbols.size(), 0) {
    highs_.reserve(columns_.size());
    lows_.reserve(columns_.size());
    for (const BarColumns& columns : columns_) {
      highs_.push_back(F64View::of(*columns.high));
      lows_.push_back(F64View::of(*columns.low));
    }
  }

  void on_fill(const FastFill& fill) {
    const size_t i = fill.symbol;
    const double old_position = fill.old_position;
    // The rows since the last fill, this one included, as each row's update before its orders.
    if (std::fabs(old_position) > 1e-12 && !std::isnan(high_since_entry_[i])) {
      take_in_extremes(i, extremes_from_[i], fill.row + 1);
    }
    extremes_from_[i] = fill.row + 1;

    FillRow row;
    row.signal_timestamp = static_cast<int64_t>(fill.signal_row);  // a row until finish()
    row.execution_timestamp = static_cast<int64_t>(fill.row);      // a row until finish()
    row.symbol_id = symbols_[i];
    row.side = fill.delta > 0.0 ? kSideBuy : kSideSell;
    row.quantity = std::fabs(fill.delta);
    row.intended_price = fill.mark;
    row.fill_price = fill.fill_price;
    row.fees = fill.fee;
    row.slippage = std::fabs(fill.fill_price - fill.mark);
    row.is_gap_bar = false;  // set by finish()
    row.exit_reason = 0;
    row.high_since_entry = high_since_entry_[i];
    row.low_since_entry = low_since_entry_[i];
    append_fill_row(result_.fills, row);
    fill_symbols_.push_back(static_cast<uint32_t>(i));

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

  // Replaces the rows kept in the fill rows by the timestamps and gap flags of those rows.
  SimulationResult finish() {
    FillColumns& fills = result_.fills;
    // Fill rows lie far apart in the grid: each read would wait for memory on its own, so the
    // reads a few fills ahead are started early.
    constexpr size_t kAhead = 16;
    const auto start_reading = [&](size_t k) {
      const int64_t* timestamps = columns_[fill_symbols_[k]].timestamp->raw_values();
      __builtin_prefetch(timestamps + fills.signal_timestamp[k]);
      __builtin_prefetch(timestamps + fills.execution_timestamp[k]);
    };
    for (size_t k = 0; k < std::min(kAhead, fills.size()); ++k) start_reading(k);
    for (size_t k = 0; k < fills.size(); ++k) {
      if (k + kAhead < fills.size()) start_reading(k + kAhead);
      const BarColumns& columns = columns_[fill_symbols_[k]];
      const auto signal_row = static_cast<size_t>(fills.signal_timestamp[k]);
      const auto row = static_cast<size_t>(fills.execution_timestamp[k]);
      fills.signal_timestamp[k] = columns.timestamp_at(signal_row);
      fills.execution_timestamp[k] = columns.timestamp_at(row);
      fills.is_gap_bar[k] = columns.is_gap_at(row) ? 1 : 0;
    }
    return std::move(result_);
  }

 private:
  // Rows [first, end) of symbol i with a high and a low widen its extremes.
  void take_in_extremes(size_t i, size_t first, size_t end) {
    const F64View& highs = highs_[i];
    const F64View& lows = lows_[i];
    double high = high_since_entry_[i];
    double low = low_since_entry_[i];
    // Without nulls the loop asks no bitmap.
    const bool any_nulls = highs.validity != nullptr || lows.validity != nullptr;
    for (size_t row = first; row < end; ++row) {
      if (any_nulls && (highs.is_null(row) || lows.is_null(row))) continue;
      high = kx_analytics::max_ignoring_nan(high, highs[row]);
      low = kx_analytics::min_ignoring_nan(low, lows[row]);
    }
    high_since_entry_[i] = high;
    low_since_entry_[i] = low;
  }

  const std::vector<BarColumns>& columns_;
  const std::vector<SymbolId>& symbols_;
  SimulationResult result_;
  std::vector<F64View> highs_;
  std::vector<F64View> lows_;
  std::vector<double> high_since_entry_;
  std::vector<double> low_since_entry_;
  // Per symbol, the first row whose high and low its extremes have not taken in.
  std::vector<size_t> extremes_from_;
  // Per fill row, the universe position of its symbol.
  kx_common::PooledVector<uint32_t> fill_symbols_;
};

}  // namespace

SimulationResult simulate_fast_path(const BacktestConfig& config, const RuntimeInputs& inputs,
                                    const std::vector<SymbolId>& symbols, size_t grid_length) {
  FastPathRecorder recorder(inputs, symbols, grid_length);
  // The warm-up is the scaled one of hybrid mode, as in the bar loop.
  run_fast_pass(config, grid_length, inputs.closes, inputs.sizing, inputs.warmup_rows,
                inputs.signal_delay, recorder);
  return recorder.finish();
}

}  // namespace kx_core
