/*
 * Tells from the configuration alone whether a run fits the simplified pass that trades at the
 * close.
 */
#include <variant>

#include "kx_core/pipeline/phases.h"

namespace kx_core {

bool is_fast_path_eligible(const BacktestConfig& config) {
  const ExecutionConfig& execution = config.execution;
  const VenueFees& fees = config.fees.default_fees;
  // run_fast_pass fills at the row's own close with one fee rate and swaps any slippage other than
  // FixedBps for a default one, so loosening a condition here would change results without an
  // error.
  return execution.execution_price.kind() == ExecutionPrice::Kind::AtClose &&
         !execution.pyramiding && execution.fill_model.max_participation_rate == 0.0 &&
         execution.fill_model.intra_bar_price == IntraBarPrice::SinglePoint &&
         !execution.orders.any_set() &&
         config.slippage.kind() == SlippageConfig::Kind::FixedBps &&
         !fees.funding_rate_column.has_value() && fees.borrow_rate_annual_bps == 0.0 &&
         config.fees.per_venue.empty() && config.fees.symbol_venue.empty() &&
         !execution.skip_gap_bars && !config.execution_source.has_value();
}

}  // namespace kx_core
