#include "kx_core/drivers/lite_shared_data.h"

#include <arrow/type.h>

#include <utility>

#include "kx_core/alignment/resample.h"
#include "kx_analytics/returns.h"
#include "kx_core/drivers/lite_signal_phase.h"
#include "kx_core/output/run_metrics.h"
#include "kx_core/pipeline/intervals.h"

namespace kx_core {

kx_common::Result<std::optional<size_t>> pre_resample_to_signal_interval(
    const BacktestConfig& config, SharedRunData& shared) {
  AlignedBars& aligned = shared.data.aligned;
  // The grid the lite run derives, so that it finds nothing left to resample.
  KX_ASSIGN_OR_RETURN(LiteGrid grid, prepare_lite_grid(config, aligned));
  if (!grid.coarse) return std::optional<size_t>();

  const BucketList& buckets = *grid.buckets;
  // Left on the fine grid, coarse bar i would read the series' value at fine row i.
  for (auto& [name, column] : shared.exo_columns) {
    if (column == nullptr || column->type_id() != arrow::Type::DOUBLE || column->length() == 0) {
      continue;
    }
    column = alignment::gather_f64_clamped(buckets, static_cast<const arrow::DoubleArray&>(*column));
  }
  aligned = std::move(*grid.coarse);
  return std::optional<size_t>(buckets.size());
}

void prepare_lite_call_constants(SharedRunData& shared) {
  const AlignedBars& aligned = shared.data.aligned;
  LiteCallConstants constants;
  constants.grid_step_ns = grid_step_ns(aligned.timestamps);
  constants.benchmark_returns = kx_analytics::equal_weight_benchmark_returns(
      benchmark_closes(aligned.bars, shared.data.symbols), aligned.timestamps);
  shared.lite = std::move(constants);
}

}  // namespace kx_core
