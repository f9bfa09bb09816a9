#pragma once

#include <string_view>

#include "kx_common/json/writer.h"
#include "kx_core/config/run_manifest.h"

namespace kx_core {

// One member of a pretty object being written: the key and the manifest in pretty form, one
// level deeper than the member (the run result text embeds it this way).
void pretty_field_manifest(kx_common::json::Writer& writer, std::string_view key,
                           const RunManifest& manifest);

}  // namespace kx_core
