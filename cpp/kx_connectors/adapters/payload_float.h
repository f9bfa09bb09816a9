#pragma once

#include <string_view>

#include "kx_common/result.h"

namespace kx_connectors {

// DataError::Data "{venue} payload contains invalid {kind} for {field}: '{text}' ({reason})",
// kind being "float" or "integer".
kx_common::DataError invalid_payload_value(std::string_view venue, std::string_view kind,
                                           std::string_view field, std::string_view text,
                                           std::string_view reason);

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
