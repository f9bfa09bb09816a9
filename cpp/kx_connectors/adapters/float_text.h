#pragma once

#include <string_view>

#include "kx_common/result.h"

namespace kx_connectors::adapters {

// Reads a whole text as a 64-bit float: an optional sign, then digits with an optional point
// and fraction and an optional exponent, or "inf", "infinity" or "nan" in any letter case; no
// blanks around it. Gives the empty view on success, otherwise the parser's description:
// "cannot parse float from empty string" or "invalid float literal". Values beyond the float
// range become infinities or zero, as the decimal value rounds.
std::string_view parse_float_text(std::string_view text, double& out);

// DataError::Data "{venue} payload contains invalid {kind} for {field}: '{text}' ({reason})",
// kind being "float" or "integer".
kx_common::DataError invalid_payload_value(std::string_view venue, std::string_view kind,
                                           std::string_view field, std::string_view text,
                                           std::string_view reason);

// parse_float_text, failing with DataError::Data
// "{venue} payload contains invalid float for {field}: '{text}' ({description})".
kx_common::Result<double> parse_payload_float(std::string_view venue, std::string_view field,
                                              std::string_view text);

}  // namespace kx_connectors::adapters
