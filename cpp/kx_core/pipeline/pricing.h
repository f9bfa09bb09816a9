#pragma once

// The arithmetic of one fill: execution price, intra-bar price, slippage, fee, target position
// and the bar-range check. Warnings are appended to the run's list.

#include <cstddef>

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/pipeline/bar_columns.h"
#include "kx_core/pipeline/run_context.h"

namespace kx_core {

kx_common::Result<double> execution_price_at(const BarColumns& columns, size_t row,
                                             const ExecutionPrice& rule, Warnings& warnings);

double intra_bar_price(const BarColumns& columns, size_t row, IntraBarPrice rule, double price);

// `quantity` is the absolute fill quantity.
double apply_slippage(const SlippageConfig& model, bool is_sell, const FillInputs& inputs,
                      Warnings& warnings, double price, double quantity);

// max(quantity x price x fee_bps / 10000, min_fee), a NaN notional giving min_fee.
double fill_fee(double quantity, double price, double fee_bps, double min_fee);

// The signed target position for a sizing value.
double target_position(const BacktestConfig& config, double value, double price, double equity,
                       double initial_capital, double current_position);

void check_fill_in_bar_range(const BarColumns& columns, size_t row, Warnings& warnings,
                             double price);

// The fees that apply to the symbol.
const VenueFees& symbol_fees_lookup(const FeeConfig& fees, SymbolId symbol);

}  // namespace kx_core
