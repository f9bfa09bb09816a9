#pragma once

#include <string_view>

#include "kx_common/bar_interval.h"
#include "kx_common/error.h"

namespace kx_connectors {

// The refusal of an interval a venue cannot serve, before any request: DataError::Data
// "unsupported {venue} bar interval: {interval}" with the interval's debug form (Minutes(7)),
// followed by `sentence` where the venue adds one (" (... no sub-minute klines)").
kx_common::DataError unsupported_interval(std::string_view venue,
                                          const kx_common::BarInterval& interval,
                                          std::string_view sentence = {});

}  // namespace kx_connectors
