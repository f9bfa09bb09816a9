#pragma once

#include <string_view>

#include "kx_common/result.h"

namespace kx_connectors {

// A price, size or rate text of a venue record (parse_float_text), failing with DataError::Data
// "{venue} payload contains invalid float for {field}: '{text}' ({reason})".
kx_common::Result<double> parse_payload_float(std::string_view venue, std::string_view field,
                                              std::string_view text);

// The vwap of venues that report a quote turnover: turnover / volume when volume > 0,
// otherwise (zero, negative or NaN volume) the close.
inline double turnover_vwap(double turnover, double volume, double close) {
  return volume > 0.0 ? turnover / volume : close;
}

}  // namespace kx_connectors
