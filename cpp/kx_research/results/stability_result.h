#pragma once

#include <string>
#include <vector>

#include "kx_common/json/json.h"
#include "kx_common/literal_value.h"
#include "kx_core/results/batch_result_lite.h"

namespace kx_research {

namespace json = kx_common::json;

struct StabilityResult {
  std::string param_name;
  std::vector<kx_common::LiteralValue> values;
  std::vector<double> metric_values;  // in the order of `values`
  double stability_score = 0.0;       // in [0, 1], or NaN
  double mean_metric = 0.0;
  double std_metric = 0.0;                        // sample standard deviation
  std::vector<kx_core::BatchResultLite> results;  // one per value
};
inline auto json_record(json::Tag<StabilityResult>) {
  using S = StabilityResult;
  return json::record<S>(
      "StabilityResult", json::field("param_name", &S::param_name),
      json::field("values", &S::values), json::field("metric_values", &S::metric_values),
      json::field("stability_score", &S::stability_score),
      json::field("mean_metric", &S::mean_metric), json::field("std_metric", &S::std_metric),
      json::field("results", &S::results));
}

// Appends the compact form to `out`.
void stability_result_serialize(std::string& out, const StabilityResult& result);

}  // namespace kx_research
