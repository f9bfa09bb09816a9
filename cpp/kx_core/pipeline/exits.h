#pragma once

// Protective exits of an open position: stop loss, take profit, trailing stop.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/pipeline/bar_columns.h"
#include "kx_core/pipeline/run_context.h"

namespace kx_core {

struct ExitState {
  bool has_stop = false;
  double stop_price = 0.0;
  bool has_take_profit = false;
  double take_profit_price = 0.0;
  bool has_trailing = false;
  double trailing_stop_price = 0.0;
  double entry_price = 0.0;
  double direction = 0.0;  // +1 long, -1 short, NaN for a NaN position
  double extreme = 0.0;
};

// Exit reasons as the fills record them.
inline constexpr uint8_t kExitSignal = 0;
inline constexpr uint8_t kExitStopLoss = 1;
inline constexpr uint8_t kExitTakeProfit = 2;
inline constexpr uint8_t kExitTrailingStop = 3;
inline constexpr uint8_t kExitNone = 5;

// None when no exit rule is configured.
std::optional<ExitState> init_exit_state(const OrderConfig& orders, double entry_price,
                                         double position);

struct ExitHit {
  uint8_t reason = kExitNone;  // 1, 3 or 5
  double level = 0.0;
};
ExitHit check_exit_hits(const ExitState& state, double high, double low);
bool take_profit_hit(const ExitState& state, double high, double low);

void ratchet_trailing_stop(ExitState& state, bool use_high, double high, double low, double close,
                           double trail_pct);
// `trailing` is the configured trailing stop, if any.
void update_trailing_extreme(ExitState& state, const std::optional<TrailingStopConfig>& trailing,
                             double price);

// The exit fill of one position on one bar.
struct ExitFill {
  uint8_t reason = kExitNone;
  double intended_price = 0.0;
  double fill_price = 0.0;
  double fees = 0.0;
  double slippage = 0.0;
  bool is_gap = false;
};

// The exit test of an open position `position` of `symbol` on row `row` of its execution
// columns; none when nothing is hit (or the bar's high or low is null, with its warning).
kx_common::Result<std::optional<ExitFill>> evaluate_exit(const ExitState& state, double position,
                                                         SymbolId symbol, const BarColumns& bar,
                                                         size_t row, const SlippageConfig& slippage,
                                                         const VenueFees& fees,
                                                         Warnings& warnings);

}  // namespace kx_core
