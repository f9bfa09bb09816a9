#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "kx_common/json/record.h"
#include "kx_common/literal_value.h"
#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"

namespace kx_core {

namespace json = kx_common::json;
using kx_common::LiteralValue;

// The engine version a manifest records; a replay refuses a manifest of another version.
inline constexpr std::string_view kEngineVersion = "0.8.5";

// The parameter values of a run. A Float64 NaN is written as the NaN literal, which reads back,
// so that a manifest the engine wrote can always be replayed.
struct ManifestParametersCodec {
  using Parameters = std::map<std::string, LiteralValue>;
  static bool read(json::Reader& reader, Parameters& out);
  static void write(json::Writer& writer, const Parameters& parameters);
};

// The reproducibility record of one run. Every key is required when read and always written.
struct RunManifest {
  std::string run_id;
  int64_t timestamp = 0;  // nanoseconds since the Unix epoch, UTC
  std::string strategy_name;
  std::string strategy_code_hash;
  std::map<std::string, LiteralValue> parameters;
  BacktestConfig config;
  // Dataset name to version id.
  std::map<std::string, std::string> data_versions;
  uint64_t rng_seed = 0;
  std::string engine_version;
  std::string platform;

  bool operator==(const RunManifest&) const = default;
};
inline auto json_record(json::Tag<RunManifest>) {
  using M = RunManifest;
  return json::record<M>(
      "RunManifest", json::field("run_id", &M::run_id), json::field("timestamp", &M::timestamp),
      json::field("strategy_name", &M::strategy_name),
      json::field("strategy_code_hash", &M::strategy_code_hash),
      json::field("parameters", &M::parameters).with_codec<ManifestParametersCodec>(),
      json::field("config", &M::config), json::field("data_versions", &M::data_versions),
      json::field("rng_seed", &M::rng_seed), json::field("engine_version", &M::engine_version),
      json::field("platform", &M::platform));
}

// The entry reader of a manifest_json text.
kx_common::Result<RunManifest> parse_json_run_manifest(std::string_view text);
// Append the compact form.
void run_manifest_serialize(std::string& out, const RunManifest& manifest);
// Append the pretty form at a nesting level of an enclosing pretty text (1 for the value of a
// top-level key).
void run_manifest_serialize_pretty(std::string& out, const RunManifest& manifest, int level = 0);

}  // namespace kx_core
