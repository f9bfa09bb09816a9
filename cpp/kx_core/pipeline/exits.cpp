/*
 * Holds the stop, take-profit and trailing levels of an open position and decides whether a bar
 * closes it, and at what price. Levels are computed from the entry price when the state is
 * created; afterwards only the trailing level moves, following the best price reached. Evaluating
 * an exit tests the bar against the stops first and the take-profit second, and returns a fill
 * without changing the state or position. The caller books that fill and drops the state.
 */
#include "kx_core/pipeline/exits.h"

#include <cmath>
#include <string>

#include "kx_core/pipeline/pricing.h"

namespace kx_core {
namespace {

bool is_long(const ExitState& state) { return state.direction > 0.0; }

// The level `pct` percent behind `price` for the state's side: below for a long, above
// otherwise.
double trailing_level(const ExitState& state, double price, double trail_pct) {
  // With a 10 percent trail, a long whose best price is 110 gets a level of 99, and a short whose
  // best price is 90 also gets 99.
  return is_long(state) ? price * (1.0 - trail_pct / 100.0) : price * (1.0 + trail_pct / 100.0);
}

// Reaching the level exactly counts as a touch. Comparisons with NaN are false, so a NaN bound,
// level or direction gives no hit.
bool touched(const ExitState& state, double level, double high, double low) {
  return (low <= level && state.direction > 0.0) || (high >= level && state.direction < 0.0);
}

// Into [low, high]; a NaN bound limits nothing, and an inverted bar is no range to clamp into.
double clamp_to_bar(double price, double low, double high) {
  if (low > high) return price;
  if (price < low) return low;
  if (price > high) return high;
  return price;
}

}  // namespace

std::optional<ExitState> init_exit_state(const OrderConfig& orders, double entry_price,
                                         double position) {
  if (!orders.stop_loss && !orders.take_profit && !orders.trailing_stop) return std::nullopt;
  ExitState state;
  // Reduces the position to +1 or -1; NaN is kept, which leaves every level untouchable.
  state.direction = std::isnan(position) ? position : std::copysign(1.0, position);
  state.entry_price = entry_price;
  state.extreme = entry_price;
  const bool long_side = is_long(state);
  if (orders.stop_loss) {
    const double pct = orders.stop_loss->stop_pct / 100.0;
    state.has_stop = true;
    // An entry at 200 with a 5 percent stop gives 190 for a long and 210 for a short.
    state.stop_price = long_side ? entry_price * (1.0 - pct) : entry_price * (1.0 + pct);
  }
  if (orders.take_profit) {
    const double pct = orders.take_profit->profit_pct / 100.0;
    state.has_take_profit = true;
    state.take_profit_price = long_side ? entry_price * (1.0 + pct) : entry_price * (1.0 - pct);
  }
  if (orders.trailing_stop) {
    state.has_trailing = true;
    state.trailing_stop_price = trailing_level(state, entry_price, orders.trailing_stop->trail_pct);
  }
  return state;
}

// The fixed stop is tested before the trailing one, so a bar that reaches both reports the fixed
// stop's reason and level.
ExitHit check_exit_hits(const ExitState& state, double high, double low) {
  if (state.has_stop && touched(state, state.stop_price, high, low)) {
    return {kExitStopLoss, state.stop_price};
  }
  if (state.has_trailing && touched(state, state.trailing_stop_price, high, low)) {
    return {kExitTrailingStop, state.trailing_stop_price};
  }
  return {kExitNone, 0.0};
}

bool take_profit_hit(const ExitState& state, double high, double low) {
  if (!state.has_take_profit) return false;
  const double level = state.take_profit_price;
  return (high >= level && state.direction > 0.0) || (low <= level && state.direction < 0.0);
}

// Moves the trailing level only in the position's favour. In a row's regular exit pass the bar
// loop checks exits before calling this, so a bar's high does not raise the stop that its own low
// is tested against.
void ratchet_trailing_stop(ExitState& state, bool use_high, double high, double low, double close,
                           double trail_pct) {
  if (!state.has_trailing) return;
  if (is_long(state)) {
    const double candidate = use_high ? high : close;
    // The strict comparison also discards a NaN candidate, leaving the extreme and its level as
    // they were.
    if (candidate > state.extreme) {
      state.extreme = candidate;
      state.trailing_stop_price = trailing_level(state, candidate, trail_pct);
    }
    return;
  }
  const double candidate = use_high ? low : close;
  if (candidate < state.extreme) {
    state.extreme = candidate;
    state.trailing_stop_price = trailing_level(state, candidate, trail_pct);
  }
}

void update_trailing_extreme(ExitState& state, const std::optional<TrailingStopConfig>& trailing,
                             double price) {
  if (!trailing || !state.has_trailing) return;
  // fmax and fmin return the other operand when one is NaN, so a missing price cannot erase a
  // known extreme.
  const double extreme =
      is_long(state) ? std::fmax(price, state.extreme) : std::fmin(price, state.extreme);
  if (extreme == state.extreme || (std::isnan(extreme) && std::isnan(state.extreme))) return;
  state.extreme = extreme;
  state.trailing_stop_price = trailing_level(state, extreme, trailing->trail_pct);
}

kx_common::Result<std::optional<ExitFill>> evaluate_exit(const ExitState& state, double position,
                                                         SymbolId symbol, const BarColumns& bar,
                                                         size_t row, const SlippageConfig& slippage,
                                                         const VenueFees& fees,
                                                         Warnings& warnings) {
  using NoExit = std::optional<ExitFill>;
  const auto index = static_cast<int64_t>(row);
  // A null range skips the check with a warning instead of failing the run, and the position stays
  // open. A NaN range passes this test but touches no level.
  if (bar.high->IsNull(index) || bar.low->IsNull(index)) {
    warnings.push_back("SL/TP check skipped for " + kx_data::symbol_id_debug(symbol) + " at " +
                       std::to_string(bar.timestamp_at(row)) + ": null high/low");
    return NoExit();
  }
  const double high = f64_value_at(*bar.high, row);
  const double low = f64_value_at(*bar.low, row);
  const ExitHit hit = check_exit_hits(state, high, low);
  const double quantity = std::fabs(position);

  if (hit.reason != kExitNone) {
    // A null volume on a bar that hit a stop is returned as an error.
    KX_ASSIGN_OR_RETURN(const FillInputs inputs, bar.fill_inputs_at(row));
    const double level = hit.level;
    // A bar that opens beyond the level fills at the open; a missing open fills at the level.
    const double open = bar.open->IsNull(index) ? level : f64_value_at(*bar.open, row);
    double base = level;
    if (!std::isnan(open)) {
      if (position > 0.0) {
        // A long with its stop at 95 on a bar opening at 93 starts from 93; if the bar opens at 97
        // it starts from 95. Shorts mirror this, taking the higher of the two.
        base = level > open ? open : level;
      } else {
        base = open > level ? open : level;
      }
    }
    // The second argument is true when the exit is a sell, which is how a long closes.
    double price = apply_slippage(slippage, position > 0.0, inputs, warnings, base, quantity);
    if (!std::isfinite(price)) price = base;
    // Slippage may push the price past the bar's range, so the clamp must follow it; the fee below
    // is then charged on the final price.
    price = clamp_to_bar(price, inputs.low, inputs.high);
    ExitFill fill;
    fill.reason = hit.reason;
    fill.intended_price = level;
    fill.fill_price = price;
    fill.fees = fill_fee(quantity, price, fees.taker_fee_bps, fees.min_fee);
    // Measured from the level, so it includes an opening gap as well as slippage: a level of 95
    // filled at 92.5 records 2.5.
    fill.slippage = std::fabs(price - level);
    fill.is_gap = inputs.is_gap;
    return NoExit(fill);
  }

  // Reached only when no stop was hit, so a bar spanning both a stop and the target counts as a
  // stop exit.
  if (take_profit_hit(state, high, low)) {
    const double level = state.take_profit_price;
    ExitFill fill;
    fill.reason = kExitTakeProfit;
    fill.intended_price = level;
    // The target fills exactly at its level with the maker fee, even when the bar opens beyond it.
    fill.fill_price = level;
    fill.fees = fill_fee(quantity, level, fees.maker_fee_bps, fees.min_fee);
    fill.slippage = 0.0;
    fill.is_gap = bar.is_gap_at(row);
    return NoExit(fill);
  }
  return NoExit();
}

}  // namespace kx_core
