/*
 * Measures how sensitive a strategy's result is to one parameter: the strategy is run once for
 * each candidate value, one metric is read from each run, and the scatter of those figures becomes
 * a score. stability checks the metric and parameter names, builds the variants, runs them as a
 * batch and hands the metric values to metric_spread, which is plain arithmetic with no shared
 * state. Any failing step returns its error at once, so a result is built only from a complete
 * batch.
 */
#include "kx_research/sweeps/stability.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "kx_core/drivers/declared_parameters.h"
#include "kx_core/drivers/run_batch_lite.h"
#include "kx_research/common/combo_strategies.h"
#include "kx_research/common/metric_by_name.h"

namespace kx_research {

MetricSpread metric_spread(std::span<const double> values) {
  MetricSpread spread;
  if (values.empty()) return spread;
  const double n = static_cast<double>(values.size());
  // Negative zero is the true identity of floating-point addition: starting from +0.0 would turn a
  // sum of negative zeros into +0.0.
  double sum = -0.0;
  for (const double value : values) sum += value;
  spread.mean = sum / n;
  if (values.size() > 1) {
    double squares = -0.0;
    for (const double value : values) squares += (value - spread.mean) * (value - spread.mean);
    // Dividing by n - 1 needs the size check above. For 1, 2, 3 the mean is 2, the squares add to
    // 2, the deviation is 1 and the score 1 - 1/2 = 0.5.
    spread.deviation = std::sqrt(squares / (n - 1.0));
  }
  const double magnitude = std::abs(spread.mean);
  // A mean this close to zero would blow up the ratio, so the score keeps its default of 0 while
  // the mean and deviation already computed are still returned.
  if (std::isnan(spread.mean) || magnitude <= 1e-15) return spread;
  const double ratio = 1.0 - spread.deviation / magnitude;
  // std::clamp would turn NaN into a bound; a NaN ratio stays NaN.
  spread.score = std::isnan(ratio) ? ratio : std::min(1.0, std::max(0.0, ratio));
  return spread;
}

kx_common::Result<StabilityResult> stability(const kx_strategy::CompiledStrategy& strategy,
                                             const kx_core::StabilityConfig& stability_config,
                                             const kx_core::BacktestConfig& config,
                                             const kx_data::StoreBackend& store) {
  const kx_core::StabilityConfig& c = stability_config;
  // Both name checks come before the variants are built, so a misspelt name costs no runs.
  KX_TRY(check_metric_name("stability", c.metric));
  KX_TRY(kx_core::check_declared_parameter(strategy, c.param_name, "stability"));
  KX_ASSIGN_OR_RETURN(const std::vector<kx_strategy::CompiledStrategy> strategies,
                      stability_strategies(strategy, c.param_name, c.values));
  KX_ASSIGN_OR_RETURN(std::vector<kx_core::BatchResultLite> results,
                      kx_core::orchestrator::run_batch_lite(strategies, config, store,
                                                            c.max_parallelism));
  std::vector<double> metric_values;
  metric_values.reserve(results.size());
  for (const kx_core::BatchResultLite& result : results) {
    metric_values.push_back(metric_by_name(result.metrics, c.metric));
  }
  const MetricSpread spread = metric_spread(metric_values);
  // The score comes before the mean and deviation here, unlike the order in MetricSpread. The
  // batch is moved out last, after its metrics have been read.
  return StabilityResult{c.param_name, c.values,         std::move(metric_values), spread.score,
                         spread.mean,  spread.deviation, std::move(results)};
}

}  // namespace kx_research
