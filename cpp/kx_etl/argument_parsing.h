#pragma once

#include <cstdint>
#include <string_view>

#include "kx_common/bar_interval.h"
#include "kx_common/result.h"
#include "kx_data/asset_class.h"

namespace kx_etl {

// RFC 3339 text with a mandatory offset to UTC nanoseconds since the epoch. Data "invalid
// timestamp '{text}': {reason}", or "timestamp overflow for '{text}'" beyond the int64 range.
kx_common::Result<int64_t> parse_timestamp_ns(std::string_view text);

// One of 1s, 1m, 3m, 5m, 15m, 30m, 1h, 2h, 4h, 1d, matched exactly.
kx_common::Result<kx_common::BarInterval> parse_interval(std::string_view text);

// crypto_spot or crypto, crypto_perp, equity, option(s), future(s), forex or fx, index.
kx_common::Result<kx_data::AssetClass> parse_asset_class(std::string_view text);

}  // namespace kx_etl
