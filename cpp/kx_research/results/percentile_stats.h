#pragma once

#include <utility>
#include <vector>

#include "kx_common/json/json.h"

namespace kx_research {

namespace json = kx_common::json;

// The distribution of one simulated quantity over all paths.
struct PercentileStats {
  // (level, value), one pair per configured confidence level, in configuration order.
  std::vector<std::pair<double, double>> percentiles;
  double mean = 0.0;
  double std = 0.0;  // population standard deviation
  double min = 0.0;
  double max = 0.0;
  bool operator==(const PercentileStats&) const = default;
};
// Pairs are written as two-element arrays: "percentiles":[[0.05,a],[0.5,b]].
inline auto json_record(json::Tag<PercentileStats>) {
  using P = PercentileStats;
  return json::record<P>("PercentileStats", json::field("percentiles", &P::percentiles),
                         json::field("mean", &P::mean), json::field("std", &P::std),
                         json::field("min", &P::min), json::field("max", &P::max));
}

}  // namespace kx_research
