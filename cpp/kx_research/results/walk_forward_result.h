/*
 * Holds the outcome of a walk-forward run as plain value types and pairs each type with a named
 * field list for JSON. A result owns its folds, and a fold owns its time ranges, metrics, chosen
 * parameters and equity series. The writer declared at the end appends the JSON of a whole result
 * to a string.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kx_analytics/metrics_json.h"
#include "kx_analytics/performance_metrics.h"
#include "kx_common/json/json.h"
#include "kx_common/time_range.h"
#include "kx_common/time_range_json.h"
#include "kx_core/config/param_grid.h"
#include "kx_core/results/batch_result_lite.h"

namespace kx_research {

namespace json = kx_common::json;

struct WalkForwardFold {
  uint64_t fold_index = 0;
  kx_common::TimeRange train_range;
  kx_common::TimeRange test_range;
  kx_analytics::PerformanceMetrics is_metrics;   // winning combination in sample
  kx_analytics::PerformanceMetrics oos_metrics;  // the same combination out of sample
  kx_core::ParamCombo best_params;
  std::vector<kx_core::BatchResultLite> all_is_results;  // one per combination tried
  std::vector<double> is_equity;
  std::vector<double> oos_equity;
  // Doubles in the equity series compare with ==, so a NaN there makes a fold unequal even to its
  // own copy.
  bool operator==(const WalkForwardFold&) const = default;
};
// Must be kept in step with the struct by hand: a new member would count in operator== but be
// absent here.
inline auto json_record(json::Tag<WalkForwardFold>) {
  using F = WalkForwardFold;
  return json::record<F>(
      "WalkForwardFold", json::field("fold_index", &F::fold_index),
      json::field("train_range", &F::train_range), json::field("test_range", &F::test_range),
      json::field("is_metrics", &F::is_metrics), json::field("oos_metrics", &F::oos_metrics),
      json::field("best_params", &F::best_params),
      json::field("all_is_results", &F::all_is_results), json::field("is_equity", &F::is_equity),
      json::field("oos_equity", &F::oos_equity));
}

struct WalkForwardResult {
  std::vector<WalkForwardFold> folds;
  // Repeats data held in folds, so code that reorders or drops folds has to change both vectors.
  std::vector<kx_core::ParamCombo> best_params_per_fold;  // each fold's best_params, in order
  bool operator==(const WalkForwardResult&) const = default;
};
inline auto json_record(json::Tag<WalkForwardResult>) {
  using R = WalkForwardResult;
  return json::record<R>("WalkForwardResult", json::field("folds", &R::folds),
                         json::field("best_params_per_fold", &R::best_params_per_fold));
}

// Appends the compact form to `out`.
void walk_forward_result_to_json(std::string& out, const WalkForwardResult& result);

}  // namespace kx_research
