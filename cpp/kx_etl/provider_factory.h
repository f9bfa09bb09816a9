#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kx_common/result.h"
#include "kx_connectors/data_connector.h"

namespace kx_etl {

// The connector of a provider name, matched byte for byte. databento needs a dataset (any text,
// even empty); every other provider ignores it. An unknown name is Unsupported, with the
// accepted names in its message; a vendor whose API key variable is unset fails with the
// vendor's own error.
kx_common::Result<std::unique_ptr<kx_connectors::DataConnector>> provider_factory(
    std::string_view name, const std::optional<std::string>& dataset);

}  // namespace kx_etl
