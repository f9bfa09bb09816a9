/*
 * Checks how a compiled strategy is turned into canonical text and a hash, and how a run manifest
 * records that hash with the parameters, configuration and versions of a run. The hash must depend
 * on the strategy's content and not on the order of its maps, because a replay rebuilds the
 * strategy from the manifest's parameters and compares hashes. The strategies come from one JSON
 * builder that can write the same entries in two orders.
 */
#include "kx_core/orchestrator/manifest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "kx_common/map_keys.h"
#include "kx_common/sha256.h"
#include "kx_core/drivers/apply_combo.h"
#include "kx_core/tests/support/run_fixtures.h"

namespace kx_core {
namespace {

using kx_common::LiteralValue;
using testing::compile_json;
using testing::config_json;
using testing::parameter_json;

// Writes one strategy with its signals and parameters in either order. The two texts differ while
// their meaning is the same, so any difference between their hashes would come from ordering.
std::string two_signal_strategy(bool reversed) {
  const std::string a =
      R"("a": {"Gt": [{"Column": "close"}, {"Lag": [{"Column": "close"}, "n"]}]})";
  const std::string b = R"("b": {"Lt": [{"Column": "close"}, {"Literal": {"Float64": 3.0}}]})";
  const std::string n = parameter_json("n", R"({"Int64": 2})");
  const std::string w = parameter_json("w", R"({"Float64": 0.5})");
  return R"({"name": "pair", "signals": {)" + (reversed ? b + ", " + a : a + ", " + b) +
         R"(}, "position_sizing": {"Parameter": "w"}, "parameters": {)" +
         (reversed ? w + ", " + n : n + ", " + w) + R"(}, "constraints": [], "metadata": {}})";
}

// The range runs from 0 to 600 seconds in nanoseconds, which is ten minutes for the single symbol
// 1.
const std::string kConfig = testing::minute_config_json("[1]", 0, 600'000'000'000);

TEST(StrategyCodeText, NameSignalsSizingAndParametersInKeyOrder) {
  const auto strategy = compile_json(two_signal_strategy(false));
  // The four parts follow one another with no separator. The lag window "n" is already resolved to
  // periods: 2 in its node, while the sizing keeps Parameter("w") by name, so the value of w shows
  // up just in the parameter map at the end. Input numbers are positions of earlier nodes in the
  // same list. Changing any of this text changes the hashes, including those in manifests already
  // saved.
  EXPECT_EQ(strategy_code_text(strategy),
            "pair"
            "{\"a\": CompiledExpr { nodes: [CompiledNode { op: Column(\"close\"), inputs: [] }, "
            "CompiledNode { op: Lag { periods: 2 }, inputs: [0] }, CompiledNode { op: Gt, "
            "inputs: [0, 1] }], output_indices: [2], output_names: [\"output\"] }, "
            "\"b\": CompiledExpr { nodes: [CompiledNode { op: Column(\"close\"), inputs: [] }, "
            "CompiledNode { op: Literal(Float64(3.0)), inputs: [] }, CompiledNode { op: Lt, "
            "inputs: [0, 1] }], output_indices: [2], output_names: [\"output\"] }}"
            "CompiledExpr { nodes: [CompiledNode { op: Parameter(\"w\"), inputs: [] }], "
            "output_indices: [0], output_names: [\"output\"] }"
            "{\"n\": Int64(2), \"w\": Float64(0.5)}");
  const std::string hash = strategy_code_hash(strategy);
  // The hash is the SHA-256 of exactly this text, 32 bytes written as 64 lowercase hex digits.
  EXPECT_EQ(hash, kx_common::sha256_hex(strategy_code_text(strategy)));
  EXPECT_TRUE(std::regex_match(hash, std::regex("[0-9a-f]{64}"))) << hash;
}

TEST(StrategyCodeHash, DoesNotDependOnMapIterationOrder) {
  const auto written = compile_json(two_signal_strategy(false));
  const auto reversed = compile_json(two_signal_strategy(true));
  EXPECT_EQ(strategy_code_hash(written), strategy_code_hash(reversed));

  // The same entries in maps of many more buckets iterate in another order.
  kx_strategy::CompiledStrategy rehashed = written;
  // The copy is emptied and given 4096 buckets before it is refilled, so it holds equal entries in
  // a differently sized table. The entries are read from written, which stays unchanged.
  rehashed.signals.clear();
  rehashed.signals.rehash(4096);
  for (const auto* entry : kx_common::entries_by_key(written.signals)) {
    rehashed.signals.emplace(entry->first, entry->second);
  }
  rehashed.parameters.clear();
  rehashed.parameters.rehash(4096);
  for (const auto* entry : kx_common::entries_by_key(written.parameters)) {
    rehashed.parameters.emplace(entry->first, entry->second);
  }
  EXPECT_EQ(strategy_code_hash(rehashed), strategy_code_hash(written));

  // A changed parameter value is a changed strategy.
  auto changed = apply_combo(written, {{"n", LiteralValue::int64(3)}});
  ASSERT_TRUE(changed.ok());
  EXPECT_NE(strategy_code_hash(*changed), strategy_code_hash(written));
}

TEST(BuildRunManifest, FillsEveryField) {
  const auto strategy = compile_json(two_signal_strategy(false));
  struct Case {
    // Spliced into the configuration JSON, so a non-empty value has to start with a comma. Without
    // it the seed is expected to be 0.
    std::string extra;
    uint64_t seed;
  };
  for (const Case& c : {Case{"", 0}, Case{R"(,"rng_seed":42)", 42}}) {
    const BacktestConfig config =
        config_json(testing::minute_config_json("[1]", 0, 600'000'000'000, c.extra));
    // Clock readings on both sides of the call bracket the manifest's timestamp, which is compared
    // in nanoseconds since the epoch. No fixed time is needed.
    const auto before = std::chrono::system_clock::now();
    auto manifest = build_run_manifest(strategy, config, {{"bars_1m", "v-7"}});
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(manifest.ok()) << manifest.error().display();
    EXPECT_EQ(manifest->rng_seed, c.seed);
    EXPECT_EQ(manifest->strategy_name, "pair");
    EXPECT_EQ(manifest->strategy_code_hash, strategy_code_hash(strategy));
    // Both parameters are recorded with their literal types, including those left at their
    // defaults.
    EXPECT_EQ(manifest->parameters, (std::map<std::string, LiteralValue>{
                                        {"n", LiteralValue::int64(2)},
                                        {"w", LiteralValue::float64(0.5)}}));
    EXPECT_EQ(manifest->config, config);
    EXPECT_EQ(manifest->data_versions, (std::map<std::string, std::string>{{"bars_1m", "v-7"}}));
    EXPECT_EQ(manifest->engine_version, "0.8.5");
    EXPECT_EQ(manifest->platform, platform_text());
    EXPECT_GE(manifest->timestamp, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       before.time_since_epoch()).count());
    EXPECT_LE(manifest->timestamp, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       after.time_since_epoch()).count());
    // This is the shape of a random, version 4 UUID: the third group starts with 4 and the fourth
    // with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(
        manifest->run_id,
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << manifest->run_id;
  }
}

TEST(BuildRunManifest, RunIdsDifferWhileTheHashStays) {
  const auto strategy = compile_json(two_signal_strategy(false));
  const BacktestConfig config = config_json(kConfig);
  auto first = build_run_manifest(strategy, config, {});
  auto second = build_run_manifest(strategy, config, {});
  ASSERT_TRUE(first.ok() && second.ok());
  // The run id is new on each call even for identical input, so it identifies a run, while the
  // hash identifies the strategy and can be compared across runs.
  EXPECT_NE(first->run_id, second->run_id);
  EXPECT_EQ(first->strategy_code_hash, second->strategy_code_hash);
}

TEST(BuildRunManifest, ParametersSurviveTheJsonRoundTripWithTheSameHash) {
  const auto strategy = compile_json(two_signal_strategy(false));
  auto manifest = build_run_manifest(strategy, config_json(kConfig), {{"bars_1m", "v"}});
  ASSERT_TRUE(manifest.ok());
  std::string text;
  run_manifest_serialize(text, *manifest);
  auto read = parse_json_run_manifest(text);
  ASSERT_TRUE(read.ok()) << read.error().display();
  // Equality covers the whole manifest. The literal types must survive as well: if n came back as
  // a float, the text would no longer read Int64(2) and the hash below would differ.
  EXPECT_EQ(*read, *manifest);
  // What a replay does with the parameters read back.
  auto replayed =
      apply_combo(strategy, ParamCombo(read->parameters.begin(), read->parameters.end()));
  ASSERT_TRUE(replayed.ok());
  // Applying the complete recorded parameter set to the same base strategy must reproduce the
  // recorded hash.
  EXPECT_EQ(strategy_code_hash(*replayed), manifest->strategy_code_hash);
}

TEST(PlatformText, LowercaseSystemAndArchitecture) {
  const std::string platform = platform_text();
  // The pattern holds on any platform the tests build for, and the exact names are checked on the
  // two known ones. On other systems or architectures the pattern is the whole test.
  EXPECT_TRUE(std::regex_match(platform, std::regex("[a-z]+-[a-z0-9_]+"))) << platform;
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(platform, "linux-x86_64");
#elif defined(__APPLE__) && defined(__x86_64__)
  EXPECT_EQ(platform, "macos-x86_64");
#endif
}

}  // namespace
}  // namespace kx_core
