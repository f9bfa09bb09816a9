#pragma once

// The single pass shared by the fast kernel and the lite kernel: marks, equity and market
// rebalances at the close. What each kernel records goes through its observer:
//   observer.on_fill(FastFill)             before the fill is booked;
//   observer.after_row(row, cash, equity, holdings, marks)  with the closing equity.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "kx_core/config/backtest_config.h"
#include "kx_core/pipeline/portfolio_marks.h"
#include "kx_core/pipeline/pricing.h"
#include "kx_core/pipeline/rebalance.h"
#include "kx_core/pipeline/run_context.h"
#include "kx_core/pipeline/runtime_inputs.h"

namespace kx_core {

struct FastFill {
  size_t symbol = 0;  // universe position
  size_t signal_row = 0;
  size_t row = 0;
  double delta = 0.0;  // signed quantity
  double mark = 0.0;
  double fill_price = 0.0;
  double fee = 0.0;
  double old_position = 0.0;
};

template <typename Observer>
void run_fast_pass(const BacktestConfig& config, size_t rows,
                   const std::vector<const double*>& closes, const std::vector<F64View>& sizing,
                   uint64_t warmup_rows, uint32_t signal_delay, Observer& observer) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const size_t count = closes.size();
  // The kernels serve FixedBps runs only; apply_slippage keeps their prices identical to the
  // bar loop's.
  const SlippageConfig slippage =
      config.slippage.kind() == SlippageConfig::Kind::FixedBps ? config.slippage
                                                               : SlippageConfig(FixedBps{});
  const VenueFees& fees = config.fees.default_fees;
  const double fee_bps =
      fees.default_fill_type == FillType::Maker ? fees.maker_fee_bps : fees.taker_fee_bps;
  const uint64_t first_order_row = warmup_rows + signal_delay;
  const FillInputs no_inputs;
  Warnings unused;

  std::vector<double> holdings(count, 0.0);
  std::vector<double> marks(count, kNaN);
  std::vector<double> last_close(count, kNaN);
  std::vector<double> last_sizing(count, kNaN);
  double cash = config.initial_capital;

  for (size_t row = 0; row < rows; ++row) {
    const double equity = mark_row_and_value(row, closes, marks, last_close, cash, holdings);
    bool traded = false;
    if (row >= first_order_row) {
      const size_t signal_row = row - signal_delay;
      for (size_t i = 0; i < count; ++i) {
        // Orders fill at the row's own close: a row without one trades nothing.
        const std::optional<Rebalance> rebalance = rebalance_for(
            config, sizing[i], signal_row, last_sizing[i], closes[i][row], equity, holdings[i]);
        if (!rebalance) continue;
        last_sizing[i] = rebalance->value;
        if (!rebalance->is_trade()) continue;
        const double delta = rebalance->delta;
        const double quantity = std::fabs(delta);
        FastFill fill;
        fill.symbol = i;
        fill.signal_row = signal_row;
        fill.row = row;
        fill.delta = delta;
        fill.mark = marks[i];
        fill.fill_price =
            apply_slippage(slippage, delta < 0.0, no_inputs, unused, fill.mark, quantity);
        fill.fee = fill_fee(quantity, fill.fill_price, fee_bps, fees.min_fee);
        fill.old_position = holdings[i];
        observer.on_fill(fill);
        holdings[i] += delta;
        cash -= delta * fill.fill_price + fill.fee;
        traded = true;
      }
    }
    // Without a fill the row closes on the cash and positions it opened with.
    observer.after_row(row, cash, traded ? marked_equity(cash, marks, holdings) : equity,
                       holdings, marks);
  }
}

}  // namespace kx_core
