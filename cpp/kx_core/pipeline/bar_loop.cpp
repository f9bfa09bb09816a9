#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kx_analytics/nan_aware.h"
#include "kx_core/pipeline/exits.h"
#include "kx_core/pipeline/lite_bar_loop.h"
#include "kx_core/pipeline/lite_recorder.h"
#include "kx_core/pipeline/pending_order.h"
#include "kx_core/pipeline/portfolio_marks.h"
#include "kx_core/pipeline/pricing.h"
#include "kx_core/pipeline/rebalance.h"
#include "kx_core/pipeline/simulation.h"
#include "kx_core/pipeline/simulation_recording.h"

namespace kx_core {
namespace {

using kx_common::Result;
using kx_common::Status;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kFlat = 1e-12;
constexpr double kNothing = 1e-15;
constexpr size_t kNoRow = std::numeric_limits<size_t>::max();
constexpr double kSecondsPerYear = 3.15576e7;

// The bar columns one symbol's loop reads on every row, resolved once.
struct SymbolBars {
  const BarColumns* exec = nullptr;
  F64View open;
  F64View high;
  F64View low;
  F64View close;
  const double* mark_close = nullptr;
  F64View sizing;
  std::optional<F64View> funding;
  OwnRowsView own_rows;
  const VenueFees* fees = nullptr;
  double borrow_per_row = 0.0;  // fraction of the short's value charged each row
};

// Writes every row's positions, marks, cash and equity, and every fill row.
class HistoryRecorder {
 public:
  static constexpr bool kTracksExtremes = true;

  HistoryRecorder(size_t symbols, size_t rows) : result_(start_simulation_result(symbols, rows)) {}
  void after_row(size_t, double cash, double equity, const std::vector<double>& holdings,
                 const std::vector<double>& marks) {
    record_row(result_, holdings, marks, cash, equity);
  }
  void on_fill_row(const FillRow& fill) { append_fill_row(result_.fills, fill); }
  SimulationResult take() { return std::move(result_); }

 private:
  SimulationResult result_;
};

// The recorder sees the closing equity of every row (after_row, as the fast pass calls it) and
// every fill row (on_fill_row); it says whether the price extremes since entry are kept.
template <typename Recorder>
class BarLoop {
 public:
  BarLoop(const BacktestConfig& config, const RuntimeInputs& inputs,
          const std::vector<SymbolId>& symbols, size_t rows, Warnings& warnings,
          Recorder& recorder)
      : config_(config),
        execution_(config.execution),
        orders_(config.execution.orders),
        inputs_(inputs),
        symbols_(symbols),
        rows_(rows),
        warnings_(warnings),
        count_(symbols.size()),
        has_exit_rules_(orders_.stop_loss || orders_.take_profit || orders_.trailing_stop),
        same_bar_check_(has_exit_rules_ &&
                        execution_.execution_price.kind() != ExecutionPrice::Kind::AtClose),
        market_at_open_(execution_.execution_price.kind() == ExecutionPrice::Kind::AtOpen &&
                        !orders_.limit_entry),
        market_at_close_(execution_.execution_price.kind() == ExecutionPrice::Kind::AtClose &&
                         !orders_.limit_entry),
        first_order_row_(uint64_t{inputs.warmup_rows} + inputs.signal_delay),
        cash_(config.initial_capital),
        holdings_(count_, 0.0),
        marks_(count_, kNaN),
        last_close_(count_, kNaN),
        last_sizing_(count_, kNaN),
        pending_(count_),
        exit_states_(count_),
        high_since_entry_(count_, kNaN),
        low_since_entry_(count_, kNaN),
        entered_row_(count_, kNoRow),
        exited_row_(count_, kNoRow),
        recorder_(recorder) {
    const double year_fraction = inputs.bar_seconds / kSecondsPerYear;
    bars_.resize(count_);
    for (size_t i = 0; i < count_; ++i) {
      SymbolBars& bars = bars_[i];
      bars.exec = &inputs.exec_columns[i];
      bars.open = F64View::of(*bars.exec->open);
      bars.high = F64View::of(*bars.exec->high);
      bars.low = F64View::of(*bars.exec->low);
      bars.close = F64View::of(*bars.exec->close);
      bars.mark_close = inputs.closes[i];
      bars.sizing = inputs.sizing[i];
      if (i < inputs.funding_columns.size() && inputs.funding_columns[i] != nullptr) {
        bars.funding = F64View::of(*inputs.funding_columns[i]);
      }
      if (i < inputs.own_rows.size()) bars.own_rows = inputs.own_rows[i];
      bars.fees = i < inputs.symbol_fees.size() ? &inputs.symbol_fees[i]
                                                : &config.fees.fees_for(symbols[i]);
      bars.borrow_per_row = bars.fees->borrow_rate_annual_bps / 10000.0 * year_fraction;
    }
  }

  Status run() {
    for (size_t row = 0; row < rows_; ++row) {
      KX_TRY(market_at_open_ ? run_row_from_the_open(row) : run_row_exits_first(row));
      charge_funding_and_borrow(row);
      recorder_.after_row(row, cash_, marked_equity(cash_, marks_, holdings_), holdings_, marks_);
    }
    // An order still working at the end has its fills accounted for in the table.
    if (rows_ > 0) {
      for (size_t i = 0; i < count_; ++i) {
        if (pending_[i]) end_order(i, rows_ - 1, bars_[i].exec->is_gap_at(rows_ - 1), false);
      }
    }
    return {};
  }

 private:
  // Exits, then the orders of the row sized from the equity at its marks; positions entered away
  // from the close are then tested against the rest of their bar.
  Status run_row_exits_first(size_t row) {
    const double opening_equity =
        mark_row_and_value(row, inputs_.closes, marks_, last_close_, cash_, holdings_);
    if constexpr (Recorder::kTracksExtremes) track_extremes(row);
    if (has_exit_rules_) KX_TRY(run_exits(row, /*same_bar=*/false));
    if (orders_.trailing_stop) ratchet_trailing(row);
    if (row >= first_order_row_) issue_orders(row, opening_equity);
    KX_TRY(fill_orders(row));
    if (same_bar_check_) KX_TRY(run_exits(row, /*same_bar=*/true));
    return {};
  }

  // Market orders at the open are sized and filled before anything else of their bar happens:
  // sized from the equity at the open, then tested against the bar's range with the positions
  // they leave. Only the marks are taken from the close first.
  Status run_row_from_the_open(size_t row) {
    const double equity_at_open = value_at_the_open(row);
    mark_row_and_value(row, inputs_.closes, marks_, last_close_, cash_, holdings_);
    if (row >= first_order_row_) issue_orders(row, equity_at_open);
    KX_TRY(fill_orders(row));
    if constexpr (Recorder::kTracksExtremes) track_extremes(row);
    if (has_exit_rules_) KX_TRY(run_exits(row, /*same_bar=*/false));
    if (orders_.trailing_stop) ratchet_trailing(row);
    return {};
  }

  // The open of the bar, NaN where it has none.
  double open_at(size_t i, size_t row) const {
    const double open = bars_[i].open.is_null(row) ? kNaN : bars_[i].open[row];
    return std::isfinite(open) ? open : kNaN;
  }

  // Cash plus every position at its open, or at its last mark where the bar has no open. Runs
  // before the row's closes are marked.
  double value_at_the_open(size_t row) const {
    double equity = cash_;
    for (size_t i = 0; i < count_; ++i) {
      const double open = open_at(i, row);
      const double price = std::isnan(open) ? last_close_[i] : open;
      if (!std::isnan(price)) equity += price * holdings_[i];
    }
    return equity;
  }

  // The price a new order of the row is sized at: where the fill price is known before the
  // fill (the open, the close) that price, else the mark. NaN where the symbol has no mark or
  // the bar lacks that price, so no order is issued.
  double sizing_price(size_t i, size_t row) const {
    if (!is_order_price(marks_[i])) return kNaN;
    if (market_at_open_) return open_at(i, row);
    if (market_at_close_) return bars_[i].mark_close[row];
    return marks_[i];
  }

  bool bar_range_known(size_t i, size_t row) const {
    return !bars_[i].high.is_null(row) && !bars_[i].low.is_null(row);
  }

  void track_extremes(size_t row) {
    for (size_t i = 0; i < count_; ++i) {
      if (!(std::fabs(holdings_[i]) > kFlat) || std::isnan(high_since_entry_[i])) continue;
      if (!bar_range_known(i, row)) continue;
      high_since_entry_[i] =
          kx_analytics::max_ignoring_nan(high_since_entry_[i], bars_[i].high[row]);
      low_since_entry_[i] = kx_analytics::min_ignoring_nan(low_since_entry_[i], bars_[i].low[row]);
    }
  }

  Status run_exits(size_t row, bool same_bar) {
    for (size_t i = 0; i < count_; ++i) {
      if (same_bar && entered_row_[i] != row) continue;
      if (!exit_states_[i] || !(std::fabs(holdings_[i]) >= kFlat)) continue;
      KX_ASSIGN_OR_RETURN(std::optional<ExitFill> fill,
                          evaluate_exit(*exit_states_[i], holdings_[i], symbols_[i],
                                        *bars_[i].exec, row, config_.slippage, *bars_[i].fees,
                                        warnings_));
      if (fill) book_exit(i, row, *fill);
    }
    return {};
  }

  void ratchet_trailing(size_t row) {
    const TrailingStopConfig& trailing = *orders_.trailing_stop;
    for (size_t i = 0; i < count_; ++i) {
      if (!exit_states_[i] || !bar_range_known(i, row)) continue;
      const double high = bars_[i].high[row];
      const double close = bars_[i].close.is_null(row) ? high : bars_[i].close[row];
      ratchet_trailing_stop(*exit_states_[i], trailing.use_high, high, bars_[i].low[row], close,
                            trailing.trail_pct);
    }
  }

  void issue_orders(size_t row, double equity) {
    const size_t signal_row = row - inputs_.signal_delay;
    // Away from the close an exit is priced at the row's open, a moment before an order of the
    // same row would be; such a symbol re-enters on the next row.
    const bool reenter_same_row =
        execution_.execution_price.kind() == ExecutionPrice::Kind::AtClose;
    for (size_t i = 0; i < count_; ++i) {
      if (!reenter_same_row && exited_row_[i] == row) continue;
      const std::optional<Rebalance> rebalance =
          rebalance_for(config_, bars_[i].sizing, signal_row, last_sizing_[i],
                        sizing_price(i, row), equity, holdings_[i]);
      if (!rebalance) continue;
      last_sizing_[i] = rebalance->value;
      const double delta = rebalance->delta;
      if (!rebalance->is_trade()) {
        // At its target already: an order from an earlier value must not fill after it.
        if (pending_[i]) end_order(i, row, bars_[i].exec->is_gap_at(row), false);
        continue;
      }
      PendingOrder order;
      if (orders_.limit_entry) {
        const double reference_close = bars_[i].mark_close[signal_row];
        const double reference = std::isfinite(reference_close) ? reference_close : marks_[i];
        const double offset = orders_.limit_entry->offset_bps / 10000.0;
        order.kind = OrderKind::Limit;
        order.limit_price = delta > 0.0 ? reference * (1.0 - offset) : reference * (1.0 + offset);
        order.time_in_force = orders_.limit_entry->time_in_force.kind();
        if (order.time_in_force == TimeInForce::Kind::GTB) {
          order.gtb_bars = orders_.limit_entry->time_in_force.gtb_bars();
        }
      }
      if (has_exit_rules_) exit_states_[i].reset();
      if (pending_[i]) end_order(i, row, bars_[i].exec->is_gap_at(row), false);
      order.signal_row = signal_row;
      order.issue_row = row;
      order.remaining = delta;
      order.is_buy = delta > 0.0;
      pending_[i] = order;
    }
  }

  Status fill_orders(size_t row) {
    for (size_t i = 0; i < count_; ++i) {
      if (pending_[i] && is_order_price(marks_[i])) KX_TRY(fill_order(i, row));
    }
    return {};
  }

  Status fill_order(size_t i, size_t row) {
    PendingOrder& order = *pending_[i];
    const BarColumns& exec = *bars_[i].exec;
    const bool is_limit = order.kind == OrderKind::Limit;
    if (is_limit && inputs_.signal_delay == 0 && order.issue_row == row) return {};
    if (execution_.skip_gap_bars && exec.is_gap_at(row)) {
      warnings_.push_back("trade deferred for " + kx_data::symbol_id_debug(symbols_[i]) +
                          " due to gap bar at " + std::to_string(exec.timestamp_at(row)));
      return {};
    }
    if (is_limit) {
      const bool touched = order.is_buy ? bars_[i].low[row] <= order.limit_price
                                        : bars_[i].high[row] >= order.limit_price;
      if (!touched) {
        if (order.bars_waited < std::numeric_limits<uint32_t>::max()) ++order.bars_waited;
        const bool expired =
            order.time_in_force == TimeInForce::Kind::IOC ||
            (order.time_in_force == TimeInForce::Kind::GTB && order.bars_waited >= order.gtb_bars);
        if (expired) end_order(i, row, exec.is_gap_at(row), true);
        return {};
      }
    }
    KX_ASSIGN_OR_RETURN(const FillInputs inputs, exec.fill_inputs_at(row));
    double reference = order.limit_price;
    if (!is_limit) {
      // A null close is a missing one: the order waits, as on a NaN close.
      if (execution_.execution_price.kind() == ExecutionPrice::Kind::AtClose &&
          exec.close->IsNull(static_cast<int64_t>(row))) {
        return {};
      }
      KX_ASSIGN_OR_RETURN(const double price, execution_price_at(exec, row,
                                                                 execution_.execution_price,
                                                                 warnings_));
      reference = intra_bar_price(exec, row, execution_.fill_model.intra_bar_price, price);
      // No price on this row: the order waits, as it does for a missing mark.
      if (!is_order_price(reference)) return {};
    }
    double quantity = std::fabs(order.remaining);
    const double participation = execution_.fill_model.max_participation_rate;
    if (participation > 0.0) {
      const double offered = inputs.volume * participation;
      if (!std::isnan(offered)) quantity = std::min(quantity, offered);
    }
    if (quantity >= kNothing) {
      const double price =
          is_limit ? reference
                   : apply_slippage(config_.slippage, !order.is_buy, inputs, warnings_, reference,
                                    quantity);
      if (!std::isfinite(price)) return {};
      book_fill(i, row, order, inputs, reference, price, quantity);
    } else {
      // The bar offered no volume: the unchanged sizing value is acted on again next row.
      last_sizing_[i] = kNaN;
    }
    const bool ends = quantity < kNothing || std::fabs(order.remaining) < kFlat ||
                      order.time_in_force == TimeInForce::Kind::IOC;
    if (ends) end_order(i, row, inputs.is_gap, true);
    return {};
  }

  void book_fill(size_t i, size_t row, PendingOrder& order, const FillInputs& inputs,
                 double reference, double price, double quantity) {
    const BarColumns& exec = *bars_[i].exec;
    check_fill_in_bar_range(exec, row, warnings_, price);
    const VenueFees& fees = *bars_[i].fees;
    const bool maker = order.kind == OrderKind::Limit || fees.default_fill_type == FillType::Maker;
    const double fee = fill_fee(quantity, price, maker ? fees.maker_fee_bps : fees.taker_fee_bps,
                                fees.min_fee);
    const double signed_quantity = order.is_buy ? quantity : -quantity;
    const double old_position = holdings_[i];
    holdings_[i] += signed_quantity;
    order.remaining -= signed_quantity;
    order.filled_notional += quantity * price;
    order.filled_quantity += quantity;
    order.fees += fee;
    order.slippage_cost += std::fabs(price - reference) * quantity;
    const double position = holdings_[i];
    if (std::fabs(old_position) < kFlat && std::fabs(position) > kFlat) {
      high_since_entry_[i] = price;
      low_since_entry_[i] = price;
    }
    if (has_exit_rules_ && std::fabs(position) > kFlat && !exit_states_[i]) {
      exit_states_[i] = init_exit_state(orders_, order.average_price(), position);
      entered_row_[i] = row;
    }
    cash_ -= signed_quantity * price + fee;
    if (inputs.is_gap) {
      warnings_.push_back("trade executed on gap bar for " + kx_data::symbol_id_debug(symbols_[i]) +
                          " at " + std::to_string(exec.timestamp_at(row)));
    }
  }

  // Removes the symbol's order. An order that filled anything gets its fill row, stamped at
  // `row`, whatever ended it; `settle` (the order ran its course on this row's fill step) also
  // sets the exit levels from its average price.
  void end_order(size_t i, size_t row, bool is_gap, bool settle) {
    const PendingOrder order = *pending_[i];
    pending_[i].reset();
    if (!(order.filled_quantity > kNothing)) return;
    const BarColumns& exec = *bars_[i].exec;
    const double average = order.average_price();
    FillRow fill;
    fill.signal_timestamp = exec.timestamp_at(order.signal_row);
    fill.execution_timestamp = exec.timestamp_at(row);
    fill.symbol_id = symbols_[i];
    fill.side = order.is_buy ? kSideBuy : kSideSell;
    fill.quantity = order.filled_quantity;
    fill.intended_price = average;
    fill.fill_price = average;
    fill.fees = order.fees;
    fill.slippage = order.slippage_cost / order.filled_quantity;
    fill.is_gap_bar = is_gap;
    fill.exit_reason = kExitSignal;
    fill.high_since_entry = high_since_entry_[i];
    fill.low_since_entry = low_since_entry_[i];
    recorder_.on_fill_row(fill);
    if (settle) settle_position(i, row, average);
  }

  void settle_position(size_t i, size_t row, double average) {
    const double position = holdings_[i];
    if (has_exit_rules_ && std::fabs(position) > kFlat) {
      std::optional<double> old_extreme;
      if (exit_states_[i]) old_extreme = exit_states_[i]->extreme;
      exit_states_[i] = init_exit_state(orders_, average, position);
      // Ratcheting done while the order filled over several bars survives the new levels.
      if (old_extreme && exit_states_[i]) {
        update_trailing_extreme(*exit_states_[i], orders_.trailing_stop, *old_extreme);
      }
      entered_row_[i] = row;
      high_since_entry_[i] = average;
      low_since_entry_[i] = average;
    } else if (std::fabs(position) < kFlat) {
      exit_states_[i].reset();
      high_since_entry_[i] = kNaN;
      low_since_entry_[i] = kNaN;
    }
  }

  void book_exit(size_t i, size_t row, const ExitFill& exit) {
    const BarColumns& exec = *bars_[i].exec;
    if (pending_[i]) end_order(i, row, exec.is_gap_at(row), false);
    const double position = holdings_[i];
    FillRow fill;
    fill.signal_timestamp = exec.timestamp_at(row);
    fill.execution_timestamp = fill.signal_timestamp;
    fill.symbol_id = symbols_[i];
    fill.side = position > 0.0 ? kSideSell : kSideBuy;
    fill.quantity = std::fabs(position);
    fill.intended_price = exit.intended_price;
    fill.fill_price = exit.fill_price;
    fill.fees = exit.fees;
    fill.slippage = exit.slippage;
    fill.is_gap_bar = exit.is_gap;
    fill.exit_reason = exit.reason;
    fill.high_since_entry = high_since_entry_[i];
    fill.low_since_entry = low_since_entry_[i];
    recorder_.on_fill_row(fill);
    cash_ -= exit.fill_price * -position + exit.fees;
    holdings_[i] = 0.0;
    high_since_entry_[i] = kNaN;
    low_since_entry_[i] = kNaN;
    exit_states_[i].reset();
    // An unchanged sizing value is acted on again.
    last_sizing_[i] = kNaN;
    exited_row_[i] = row;
  }

  void charge_funding_and_borrow(size_t row) {
    for (size_t i = 0; i < count_; ++i) {
      const double mark = marks_[i];
      if (std::isnan(mark)) continue;
      const SymbolBars& bars = bars_[i];
      const double position = holdings_[i];
      // A repeated bar repeats the rate of an earlier one, which was charged on its own row.
      if (bars.funding && bars.own_rows.is_own(row) && !bars.funding->is_null(row)) {
        const double rate = (*bars.funding)[row];
        if (std::isfinite(rate)) cash_ -= mark * position * rate;
      }
      if (position < 0.0) cash_ -= mark * -position * bars.borrow_per_row;
    }
  }

  const BacktestConfig& config_;
  const ExecutionConfig& execution_;
  const OrderConfig& orders_;
  const RuntimeInputs& inputs_;
  const std::vector<SymbolId>& symbols_;
  const size_t rows_;
  Warnings& warnings_;
  const size_t count_;
  const bool has_exit_rules_;
  const bool same_bar_check_;
  // Market orders filled at the open, or at the close.
  const bool market_at_open_;
  const bool market_at_close_;
  const uint64_t first_order_row_;

  std::vector<SymbolBars> bars_;
  double cash_;
  std::vector<double> holdings_;
  std::vector<double> marks_;
  std::vector<double> last_close_;
  std::vector<double> last_sizing_;
  std::vector<std::optional<PendingOrder>> pending_;
  std::vector<std::optional<ExitState>> exit_states_;
  std::vector<double> high_since_entry_;
  std::vector<double> low_since_entry_;
  // The row on which the symbol's exit state was last set, and on which it last exited.
  std::vector<size_t> entered_row_;
  std::vector<size_t> exited_row_;
  Recorder& recorder_;
};

}  // namespace

Result<SimulationResult> run_bar_loop(const BacktestConfig& config, const RuntimeInputs& inputs,
                                      const std::vector<SymbolId>& symbols, size_t grid_length,
                                      Warnings& warnings) {
  HistoryRecorder recorder(symbols.size(), grid_length);
  BarLoop<HistoryRecorder> loop(config, inputs, symbols, grid_length, warnings, recorder);
  KX_TRY(loop.run());
  return recorder.take();
}

Result<LiteSimulation> run_lite_bar_loop(const BacktestConfig& config, const RuntimeInputs& inputs,
                                         const std::vector<SymbolId>& symbols,
                                         std::span<const int64_t> timestamps,
                                         Warnings& warnings) {
  LiteRecorder recorder(timestamps, config.initial_capital);
  BarLoop<LiteRecorder> loop(config, inputs, symbols, timestamps.size(), warnings, recorder);
  KX_TRY(loop.run());
  return recorder.take();
}

}  // namespace kx_core
