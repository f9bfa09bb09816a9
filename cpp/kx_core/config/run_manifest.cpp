/*
 * Reads and writes run manifests as JSON. The parameters go through ManifestParametersCodec, which
 * reads them like a plain map and treats only a Float64 NaN specially when writing.
 */
#include "kx_core/config/run_manifest.h"

#include <cmath>

#include "kx_common/json/json.h"

namespace kx_core {

bool ManifestParametersCodec::read(json::Reader& reader, Parameters& out) {
  return json::read(reader, out);
}

void ManifestParametersCodec::write(json::Writer& writer, const Parameters& parameters) {
  writer.begin_object();
  // The map iterates in ascending name order, so equal parameters give the same key order.
  for (const auto& [name, value] : parameters) {
    writer.key(name);
    // The kind is tested first so that as_float64 is called on Float64 values only.
    if (value.kind() == LiteralValue::Kind::Float64 && std::isnan(value.as_float64())) {
      json::write(writer, LiteralValue::nan());
    } else {
      json::write(writer, value);
    }
  }
  writer.end_object();
}

kx_common::Result<RunManifest> parse_json_run_manifest(std::string_view text) {
  return json::parse<RunManifest>(text);
}

void run_manifest_serialize(std::string& out, const RunManifest& manifest) {
  json::append_compact(out, manifest);
}

void run_manifest_serialize_pretty(std::string& out, const RunManifest& manifest, int level) {
  json::append_pretty(out, manifest, level);
}

}  // namespace kx_core
