#pragma once

#include <cstdint>
#include <string>

#include "kx_analytics/metrics_json.h"
#include "kx_analytics/performance_metrics.h"
#include "kx_common/json/json.h"
#include "kx_core/results/phase_timings.h"

namespace kx_core {

// The summary of one lite run (one strategy or one parameter combination).
struct BatchResultLite {
  std::string strategy_name;
  kx_analytics::PerformanceMetrics metrics;
  double final_equity = 0.0;
  uint64_t trade_count = 0;
  PhaseTimings profile;  // only the signal and simulation phases are timed
  bool operator==(const BatchResultLite&) const = default;
};
inline auto json_record(json::Tag<BatchResultLite>) {
  using B = BatchResultLite;
  return json::record<B>(
      "BatchResultLite", json::field("strategy_name", &B::strategy_name),
      json::field("metrics", &B::metrics), json::field("final_equity", &B::final_equity),
      json::field("trade_count", &B::trade_count), json::field("profile", &B::profile));
}

// Appends the compact form to `out`.
void batch_result_lite_serialize(std::string& out, const BatchResultLite& result);

}  // namespace kx_core
