/*
 * Looks up performance figures by their text name. The name is searched linearly for its position,
 * and that position selects a member pointer from a parallel table. The lookup itself tolerates
 * unknown names, while the check turns them into an error, so callers run the check first.
 */
#include "kx_research/common/metric_by_name.h"

#include <string>

#include "kx_common/log.h"

namespace kx_research {
namespace {

using kx_analytics::PerformanceMetrics;

// Field of each name in kMetricNames, in the same order.
constexpr std::array<double PerformanceMetrics::*, kMetricNames.size()> kMetricFields = {
    &PerformanceMetrics::total_return,      &PerformanceMetrics::cagr,
    &PerformanceMetrics::volatility,        &PerformanceMetrics::sharpe,
    &PerformanceMetrics::sortino,           &PerformanceMetrics::calmar,
    &PerformanceMetrics::max_drawdown,      &PerformanceMetrics::skewness,
    &PerformanceMetrics::kurtosis,          &PerformanceMetrics::tail_ratio,
    &PerformanceMetrics::omega_ratio,       &PerformanceMetrics::ulcer_index,
    &PerformanceMetrics::best_day,          &PerformanceMetrics::worst_day,
    &PerformanceMetrics::avg_daily_return,  &PerformanceMetrics::pct_positive_days,
    &PerformanceMetrics::max_drawdown_duration_days};

// Index of `name` in kMetricNames, or kMetricNames.size().
size_t metric_index(std::string_view name) {
  size_t index = 0;
  while (index < kMetricNames.size() && kMetricNames[index] != name) ++index;
  return index;
}

}  // namespace

double metric_by_name(const PerformanceMetrics& metrics, std::string_view name) {
  const size_t index = metric_index(name);
  // "sharpe" is at index 3 and reads the fourth member pointer; an unknown name gives 17 and fails
  // the bound. The two arrays must grow together: a name added without its field still compiles,
  // but leaves a null member pointer at the end of the table.
  if (index < kMetricFields.size()) return metrics.*kMetricFields[index];
  KX_WARN("kx_research", "unknown metric name, returning 0.0", {"metric", name});
  return 0.0;
}

kx_common::Status check_metric_name(std::string_view tool, std::string_view name) {
  if (metric_index(name) < kMetricNames.size()) return {};
  std::string text = std::string(tool) + ": unknown metric '" + std::string(name) +
                     "'; known metrics: ";
  for (size_t i = 0; i < kMetricNames.size(); ++i) {
    if (i > 0) text += ", ";
    text += kMetricNames[i];
  }
  return kx_common::DataError::strategy(std::move(text));
}

}  // namespace kx_research
