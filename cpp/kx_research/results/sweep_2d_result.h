#pragma once

#include <string>
#include <vector>

#include "kx_common/json/json.h"
#include "kx_common/literal_value.h"
#include "kx_core/results/batch_result_lite.h"

namespace kx_research {

namespace json = kx_common::json;

struct Sweep2dResult {
  std::string x_param;
  std::vector<kx_common::LiteralValue> x_values;
  std::string y_param;
  std::vector<kx_common::LiteralValue> y_values;
  // metric_grid[i][j]: the metric of the run with the i-th x value and the j-th y value.
  std::vector<std::vector<double>> metric_grid;
  std::vector<kx_core::BatchResultLite> results;  // one per run, in combination order
};
inline auto json_record(json::Tag<Sweep2dResult>) {
  using S = Sweep2dResult;
  return json::record<S>(
      "Sweep2dResult", json::field("x_param", &S::x_param), json::field("x_values", &S::x_values),
      json::field("y_param", &S::y_param), json::field("y_values", &S::y_values),
      json::field("metric_grid", &S::metric_grid), json::field("results", &S::results));
}

// Appends the compact form to `out`.
void sweep_2d_result_serialize(std::string& out, const Sweep2dResult& result);

}  // namespace kx_research
