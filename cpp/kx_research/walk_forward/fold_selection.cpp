/*
 * Turns the chosen metric into a score where larger is better and returns the index of the
 * best-scoring result.
 */
#include "kx_research/walk_forward/fold_selection.h"

#include <cmath>

#include "kx_common/nan_last_order.h"
#include "kx_research/common/metric_by_name.h"

namespace kx_research {

double selection_metric(const kx_core::BatchResultLite& result, std::string_view metric) {
  const double value = metric_by_name(result.metrics, metric);
  return metric == "max_drawdown" ? -value : value;
}

size_t best_combination(const std::vector<kx_core::BatchResultLite>& results,
                        std::string_view metric) {
  // NanLastLess puts NaN last in ascending order; ranking wants it lowest, so compare negations.
  const auto ranks_above = [](double a, double b) { return kx_common::NanLastLess{}(-a, -b); };
  size_t winner = 0;
  double best = 0.0;
  for (size_t i = 0; i < results.size(); ++i) {
    const double value = selection_metric(results[i], metric);
    // The first result is always taken, even NaN. Later ones win unless the current best ranks
    // strictly higher, so ties move on. Empty input returns 0, which is no valid index.
    if (i == 0 || !ranks_above(best, value)) {
      winner = i;
      best = value;
    }
  }
  return winner;
}

}  // namespace kx_research
