#include "kx_core/config/run_manifest.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kx_core/tests/config_test_support.h"

namespace kx_core {
namespace {

using testing::expect_refusals;
using testing::read_error;
using testing::read_message;
using testing::read_ok;

constexpr std::string_view kConfig =
    R"({"universe":[1],"time_range":{"start":0,"end":10},"bar_interval":{"Minutes":1},)"
    R"("initial_capital":1000.0,"currency":"USD","execution":{"signal_delay":1,)"
    R"("execution_price":"AtClose","max_position_pct":1.0,"allow_short":false,)"
    R"("allow_fractional":true,"skip_gap_bars":false},"fees":{"maker_fee_bps":0,)"
    R"("taker_fee_bps":0,"borrow_rate_annual_bps":0,"min_fee":0},)"
    R"("slippage":{"FixedBps":{"bps":1}}})";

// Each of the ten keys with a value, in declaration order.
std::vector<std::pair<std::string, std::string>> manifest_entries() {
  return {{"run_id", R"("3f2c9d3e-1b2a-4c5d-8e9f-0a1b2c3d4e5f")"},
          {"timestamp", "1700000000000000000"},
          {"strategy_name", R"("sma_cross")"},
          {"strategy_code_hash", R"("ab01")"},
          {"parameters", R"({"fast":{"Int64":5},"flag":{"Bool":true}})"},
          {"config", std::string(kConfig)},
          {"data_versions", R"({"bars_1m":"v1"})"},
          {"rng_seed", "42"},
          {"engine_version", R"("0.8.5")"},
          {"platform", R"("linux-x86_64")"}};
}

std::string manifest_text(const std::vector<std::string>& without = {},
                          const std::vector<std::pair<std::string, std::string>>& replaced = {}) {
  std::string text = "{";
  for (auto [key, value] : manifest_entries()) {
    bool skip = false;
    for (const std::string& name : without) skip |= name == key;
    if (skip) continue;
    for (const auto& [name, other] : replaced) {
      if (name == key) value = other;
    }
    if (text.size() > 1) text += ',';
    text += "\"" + key + "\":" + value;
  }
  return text + "}";
}

TEST(RunManifestJson, ReadsEveryKey) {
  const RunManifest manifest = read_ok<RunManifest>(manifest_text());
  EXPECT_EQ(manifest.run_id, "3f2c9d3e-1b2a-4c5d-8e9f-0a1b2c3d4e5f");
  EXPECT_EQ(manifest.timestamp, 1700000000000000000);
  EXPECT_EQ(manifest.strategy_name, "sma_cross");
  EXPECT_EQ(manifest.strategy_code_hash, "ab01");
  ASSERT_EQ(manifest.parameters.size(), 2u);
  EXPECT_EQ(manifest.parameters.at("fast"), LiteralValue::int64(5));
  EXPECT_EQ(manifest.parameters.at("flag"), LiteralValue::boolean(true));
  EXPECT_EQ(manifest.config, *parse_json_backtest_config(kConfig));
  EXPECT_EQ(manifest.data_versions.at("bars_1m"), "v1");
  EXPECT_EQ(manifest.rng_seed, 42u);
  EXPECT_EQ(manifest.engine_version, "0.8.5");
  EXPECT_EQ(manifest.platform, "linux-x86_64");

  // The array form, an extra key, and another engine version read too.
  std::string array = "[";
  for (const auto& [key, value] : manifest_entries()) {
    if (array.size() > 1) array += ',';
    array += value;
  }
  EXPECT_EQ(read_ok<RunManifest>(array + "]"), manifest);
  EXPECT_EQ(
      read_ok<RunManifest>(manifest_text({}, {{"platform", R"("linux-x86_64","note":[1,2])"}})),
      manifest);
  EXPECT_EQ(
      read_ok<RunManifest>(manifest_text({}, {{"engine_version", R"("0.0.1")"}})).engine_version,
      "0.0.1");
  EXPECT_TRUE(read_ok<RunManifest>(manifest_text({}, {{"parameters", "{}"}})).parameters.empty());
}

TEST(RunManifestJson, RefusesMissingAndBadValues) {
  EXPECT_EQ(read_error<RunManifest>("{}"), "missing field `run_id` at line 1 column 2");
  expect_refusals<RunManifest>({
      {manifest_text({"platform"}), "missing field `platform`"},
      {manifest_text({"rng_seed", "timestamp"}), "missing field `timestamp`"},
      {manifest_text({"config"}), "missing field `config`"},
      {manifest_text({}, {{"rng_seed", "-1"}}), "invalid value: integer `-1`, expected u64"},
      {manifest_text({}, {{"rng_seed", "null"}}), "invalid type: null, expected u64"},
      {manifest_text({}, {{"timestamp", "1.5"}}),
       "invalid type: floating point `1.5`, expected i64"},
      {manifest_text({}, {{"timestamp", "9223372036854775808"}}),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {manifest_text({}, {{"run_id", "null"}}), "invalid type: null, expected a string"},
      {manifest_text({}, {{"parameters", "[]"}}), "invalid type: sequence, expected a map"},
      {manifest_text({}, {{"parameters", R"({"x":{"Float64":null}})"}}),
       "invalid type: null, expected f64"},
      {manifest_text({}, {{"data_versions", R"({"bars_1m":1})"}}),
       "invalid type: integer `1`, expected a string"},
      {manifest_text({}, {{"config", "{}"}}), "missing field `universe`"},
      {manifest_text({}, {{"strategy_name", R"("a","strategy_name":"b")"}}),
       "duplicate field `strategy_name`"},
      {"[\"id\",1,\"s\",\"h\",{}," + std::string(kConfig) + ",{},1,\"0.8.5\"]",
       "invalid length 9, expected struct RunManifest with 10 elements"},
      {"[\"id\",1,\"s\",\"h\",{}," + std::string(kConfig) + ",{},1,\"0.8.5\",\"p\",0]",
       "trailing characters"},
      {"7", "invalid type: integer `7`, expected struct RunManifest"},
      {manifest_text() + "}", "trailing characters"},
  });
  const auto result = parse_json_run_manifest("{}");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(), "json error: missing field `run_id` at line 1 column 2");
}

// A manifest as the run pipeline makes one.
RunManifest engine_manifest() {
  RunManifest manifest;
  manifest.run_id = "0b6f3c2e-8d4a-4f1b-9c7e-5a2d1e0f3b4c";
  manifest.timestamp = 1735689600123456789;
  manifest.strategy_name = "mean \"reversion\"";
  manifest.strategy_code_hash = std::string(64, 'f');
  manifest.parameters = {
      {"window", LiteralValue::int64(-20)},  {"threshold", LiteralValue::float64(1.5e-7)},
      {"label", LiteralValue::utf8("a\nb")}, {"enabled", LiteralValue::boolean(false)},
      {"unset", LiteralValue::null()},       {"missing", LiteralValue::nan()}};
  manifest.config = *parse_json_backtest_config(kConfig);
  manifest.config.rng_seed = std::numeric_limits<uint64_t>::max();
  manifest.config.resample_to = BarInterval::hours(1);
  manifest.config.fees.symbol_venue[1] = "x";
  manifest.config.fees.per_venue["x"] = {1, 2, std::nullopt, 0, 0, FillType::Maker};
  manifest.config.execution.orders.stop_loss = StopLossConfig{2.0};
  manifest.data_versions = {{"bars_1m", "20240101"}, {"features", "f2"}};
  manifest.rng_seed = std::numeric_limits<uint64_t>::max();
  manifest.engine_version = std::string(kEngineVersion);
  manifest.platform = "macos-x86_64";
  return manifest;
}

TEST(RunManifestJson, AManifestTheEngineWroteReadsBackEqual) {
  const RunManifest manifest = engine_manifest();
  std::string compact;
  run_manifest_serialize(compact, manifest);
  EXPECT_EQ(*parse_json_run_manifest(compact), manifest) << compact;

  std::string pretty;
  run_manifest_serialize_pretty(pretty, manifest);
  EXPECT_EQ(*parse_json_run_manifest(pretty), manifest) << pretty;

  // Nested at the level of the value of a top-level key, as a result text embeds it.
  std::string nested;
  run_manifest_serialize_pretty(nested, manifest, 1);
  EXPECT_TRUE(nested.starts_with("{\n    \"run_id\": ")) << nested;
  EXPECT_TRUE(nested.ends_with("\n    \"platform\": \"macos-x86_64\"\n  }")) << nested;
  EXPECT_EQ(*parse_json_run_manifest(nested), manifest);
}

TEST(RunManifestJson, CompactLayoutAndParameterOrder) {
  RunManifest manifest = engine_manifest();
  manifest.parameters = {{"b", LiteralValue::int64(1)},
                         {"B", LiteralValue::int64(2)},
                         {"a", LiteralValue::float64(2.0)}};
  manifest.data_versions = {{"bars_1m", "v"}};
  manifest.config = *parse_json_backtest_config(kConfig);
  std::string compact;
  run_manifest_serialize(compact, manifest);
  std::string config;
  backtest_config_serialize(config, manifest.config);
  EXPECT_EQ(compact,
            R"({"run_id":"0b6f3c2e-8d4a-4f1b-9c7e-5a2d1e0f3b4c","timestamp":1735689600123456789,)"
            R"("strategy_name":"mean \"reversion\"","strategy_code_hash":")" +
                std::string(64, 'f') +
                R"(","parameters":{"B":{"Int64":2},"a":{"Float64":2.0},"b":{"Int64":1}},)"
                R"("config":)" +
                config +
                R"(,"data_versions":{"bars_1m":"v"},"rng_seed":18446744073709551615,)"
                R"("engine_version":"0.8.5","platform":"macos-x86_64"})");
}

TEST(RunManifestJson, EmptyParametersArePrettyAsBraces) {
  RunManifest manifest = engine_manifest();
  manifest.parameters.clear();
  std::string pretty;
  run_manifest_serialize_pretty(pretty, manifest);
  EXPECT_NE(pretty.find("\n  \"parameters\": {},\n  \"config\": {\n    \"universe\": [\n      1\n"),
            std::string::npos)
      << pretty;
}

TEST(RunManifestJson, NaNParametersAreWrittenAsTheNaNLiteral) {
  RunManifest manifest = engine_manifest();
  manifest.parameters = {{"x", LiteralValue::float64(std::numeric_limits<double>::quiet_NaN())},
                         {"y", LiteralValue::float64(-std::numeric_limits<double>::quiet_NaN())},
                         {"z", LiteralValue::float64(2.5)}};
  std::string compact;
  run_manifest_serialize(compact, manifest);
  EXPECT_NE(compact.find(R"("parameters":{"x":"NaN","y":"NaN","z":{"Float64":2.5}})"),
            std::string::npos)
      << compact;
  for (const bool pretty : {false, true}) {
    std::string text;
    if (pretty) {
      run_manifest_serialize_pretty(text, manifest);
    } else {
      text = compact;
    }
    const auto read = parse_json_run_manifest(text);
    ASSERT_TRUE(read.ok()) << read.error().display();
    EXPECT_EQ(read->parameters.at("x"), LiteralValue::nan());
    EXPECT_EQ(read->parameters.at("y"), LiteralValue::nan());
    EXPECT_EQ(read->parameters.at("z"), LiteralValue::float64(2.5));
  }
}

}  // namespace
}  // namespace kx_core
