/*
 * Venue number texts are turned into doubles by parse_float_text from number_text.h, and a failure
 * is reworded as a payload error naming venue and field.
 */
#include "kx_connectors/adapters/payload_float.h"

#include <string>

#include "kx_connectors/adapters/number_text.h"

namespace kx_connectors {

// `kind` is a parameter so that other number kinds can share the wording; parse_payload_float
// passes "float".
kx_common::DataError invalid_payload_value(std::string_view venue, std::string_view kind,
                                           std::string_view field, std::string_view text,
                                           std::string_view reason) {
  std::string message(venue);
  message += " payload contains invalid ";
  message += kind;
  message += " for ";
  message += field;
  message += ": '";
  message += text;
  message += "' (";
  message += reason;
  message += ')';
  return kx_common::DataError::data(std::move(message));
}

kx_common::Result<double> parse_payload_float(std::string_view venue, std::string_view field,
                                              std::string_view text) {
  double value = 0.0;
  const std::string_view reason = parse_float_text(text, value);
  // Success is judged by the empty reason, not by `value`, which may rightly be 0, infinite or
  // NaN.
  if (reason.empty()) return value;
  return invalid_payload_value(venue, "float", field, text, reason);
}

}  // namespace kx_connectors
