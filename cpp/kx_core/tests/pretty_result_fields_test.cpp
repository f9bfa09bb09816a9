/*
 * Writes a run manifest and performance metrics as nested objects of one indented JSON document,
 * then checks the result twice. First the text must equal the separately printed parts, joined by
 * hand at depth 1; then the manifest must read back equal to the one that was parsed at the start.
 * The first check guards the layout, the second the content.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kx_analytics/metrics_json.h"
#include "kx_common/json/value.h"
#include "kx_common/pretty_fields.h"
#include "kx_core/config/run_manifest.h"
#include "kx_core/results/pretty_manifest_field.h"

namespace kx_core {
namespace {

namespace json = kx_common::json;

// Compact input with awkward content: a name with escaped quotes, parameters out of alphabetical
// order and of mixed kinds, and a nested config.
constexpr std::string_view kManifest =
    R"({"run_id":"3f2c9d3e-1b2a-4c5d-8e9f-0a1b2c3d4e5f","timestamp":1700000000000000000,)"
    R"("strategy_name":"sma \"cross\"","strategy_code_hash":"ab01",)"
    R"("parameters":{"slow":{"Float64":2.5},"fast":{"Int64":5},"off":"NaN"},)"
    R"("config":{"universe":[1,2],"time_range":{"start":0,"end":10},)"
    R"("bar_interval":{"Minutes":5},"initial_capital":1000.0,"currency":"USD",)"
    R"("execution":{"signal_delay":1,"execution_price":"AtClose","max_position_pct":1.0,)"
    R"("allow_short":false,"allow_fractional":true,"skip_gap_bars":false},)"
    R"("fees":{"maker_fee_bps":1,"taker_fee_bps":2,"borrow_rate_annual_bps":0,"min_fee":0},)"
    R"("slippage":{"FixedBps":{"bps":1}}},"data_versions":{"bars_1m":"v1"},"rng_seed":42,)"
    R"("engine_version":"0.8.5","platform":"linux-x86_64"})";

// The four members of the run result text around an embedded manifest and metrics.
std::string result_document(const RunManifest& manifest,
                            const kx_analytics::PerformanceMetrics& metrics) {
  // The writer appends to `out`, which must outlive it. Fields go between begin_object and
  // pretty_end_object, and their order here is the order in the text.
  std::string out;
  json::Writer writer(out, json::Writer::Layout::Pretty);
  writer.begin_object();
  pretty_field_manifest(writer, "manifest", manifest);
  kx_analytics::pretty_field_metrics(writer, "metrics", metrics);
  kx_common::pretty_field_u64(writer, "trade_count", 3);
  kx_common::pretty_field_u64(writer, "warning_count", 0);
  kx_common::pretty_end_object(writer);
  return out;
}

TEST(PrettyResultFields, ManifestAndMetricsNestOneLevelDeep) {
  auto manifest = parse_json_run_manifest(kManifest);
  ASSERT_TRUE(manifest.ok()) << manifest.error().display();
  kx_analytics::PerformanceMetrics metrics;
  // JSON has no number for NaN, yet the document must still parse further down. Setting
  // trade_stats adds an object two levels deep, whose members are indented by six spaces.
  metrics.sharpe = std::nan("");
  metrics.trade_stats = kx_analytics::TradeStats{};

  const std::string document = result_document(*manifest, metrics);
  std::string manifest_pretty;
  // Depth 1 indents the members by four spaces and the closing brace by two, as they appear inside
  // the outer object.
  run_manifest_serialize_pretty(manifest_pretty, *manifest, 1);
  EXPECT_EQ(document, "{\n  \"manifest\": " + manifest_pretty +
                          ",\n  \"metrics\": " + json::to_pretty(metrics, 1) +
                          ",\n  \"trade_count\": 3,\n  \"warning_count\": 0\n}");
  EXPECT_TRUE(document.starts_with(
      "{\n  \"manifest\": {\n    \"run_id\": \"3f2c9d3e-1b2a-4c5d-8e9f-0a1b2c3d4e5f\",\n"))
      << document;
  EXPECT_NE(document.find("\n  },\n  \"metrics\": {\n    \"total_return\": 0.0,\n"),
            std::string::npos);
  EXPECT_NE(document.find("\n    \"trade_stats\": {\n      \"total_trades\": 0,\n"),
            std::string::npos);

  // The embedded manifest reads back equal, and so does the text of the whole document's
  // "manifest" member.
  auto value = json::parse_json_value(document);
  ASSERT_TRUE(value.ok());
  const json::Value* embedded = value->find("manifest");
  ASSERT_NE(embedded, nullptr);
  std::string compact;
  // The parsed member is written out again without indentation, because the manifest parser takes
  // text, not a json::Value.
  json::Writer compact_writer(compact);
  json::write_value(compact_writer, *embedded);
  auto again = parse_json_run_manifest(compact);
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_EQ(*again, *manifest);
  auto from_pretty = parse_json_run_manifest(manifest_pretty);
  ASSERT_TRUE(from_pretty.ok()) << from_pretty.error().display();
  EXPECT_EQ(*from_pretty, *manifest);
}

}  // namespace
}  // namespace kx_core
