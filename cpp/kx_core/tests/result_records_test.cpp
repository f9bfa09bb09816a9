#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kx_common/json/value.h"
#include "kx_core/results/batch_result_lite.h"
#include "kx_core/results/phase_timings.h"

namespace kx_core {
namespace {

TEST(PhaseTimingsJson, SevenCountsInOrder) {
  std::string out = "prefix:";
  profile_timings_serialize(out, PhaseTimings{});
  EXPECT_EQ(out,
            "prefix:{\"data_load_us\":0,\"align_us\":0,\"signal_eval_us\":0,"
            "\"runtime_prep_us\":0,\"simulation_us\":0,\"output_build_us\":0,\"total_us\":0}");
  out.clear();
  profile_timings_serialize(out, PhaseTimings{1, 2, 3, 4, 5, 6, 18446744073709551615u});
  EXPECT_EQ(out,
            "{\"data_load_us\":1,\"align_us\":2,\"signal_eval_us\":3,\"runtime_prep_us\":4,"
            "\"simulation_us\":5,\"output_build_us\":6,\"total_us\":18446744073709551615}");
}

TEST(BatchResultLiteJson, NestsMetricsAndProfile) {
  BatchResultLite result;
  result.strategy_name = "ma \"cross\"";
  result.metrics.sharpe = std::nan("");
  result.metrics.total_return = 0.125;
  result.final_equity = std::numeric_limits<double>::infinity();
  result.trade_count = 42;
  result.profile.signal_eval_us = 7;
  result.profile.simulation_us = 9;
  std::string out;
  batch_result_lite_serialize(out, result);

  std::string metrics;
  kx_analytics::performance_metrics_serialize(metrics, result.metrics);
  EXPECT_EQ(out, "{\"strategy_name\":\"ma \\\"cross\\\"\",\"metrics\":" + metrics +
                     ",\"final_equity\":null,\"trade_count\":42,\"profile\":{\"data_load_us\":0,"
                     "\"align_us\":0,\"signal_eval_us\":7,\"runtime_prep_us\":0,"
                     "\"simulation_us\":9,\"output_build_us\":0,\"total_us\":0}}");
  EXPECT_NE(metrics.find("\"total_return\":0.125,"), std::string::npos);
  EXPECT_NE(metrics.find("\"sharpe\":null,"), std::string::npos);

  // Metrics carrying trade statistics nest them in the lite result too.
  result.metrics.trade_stats = kx_analytics::TradeStats{};
  result.metrics.trade_stats->round_trips = 3;
  out.clear();
  batch_result_lite_serialize(out, result);
  auto parsed = kx_common::json::parse_json_value(out);
  ASSERT_TRUE(parsed.ok());
  const auto* stats = parsed->find("metrics")->find("trade_stats");
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(stats->find("round_trips")->as_number().u, 3u);
}

}  // namespace
}  // namespace kx_core
