/*
 * Writes a run manifest as a keyed member through the caller's JSON writer, leaving the layout to
 * the shared pretty-field helper.
 */
#include "kx_core/results/pretty_manifest_field.h"

#include "kx_common/pretty_fields.h"

namespace kx_core {

void pretty_field_manifest(kx_common::json::Writer& writer, std::string_view key,
                           const RunManifest& manifest) {
  kx_common::pretty_field(writer, key, manifest);
}

}  // namespace kx_core
