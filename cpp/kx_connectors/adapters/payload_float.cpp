#include "kx_connectors/adapters/payload_float.h"

#include <string>

#include "kx_connectors/adapters/number_text.h"

namespace kx_connectors {

kx_common::Result<double> parse_payload_float(std::string_view venue, std::string_view field,
                                              std::string_view text) {
  double value = 0.0;
  const std::string_view reason = parse_float_text(text, value);
  if (reason.empty()) return value;
  std::string message(venue);
  message += " payload contains invalid float for ";
  message += field;
  message += ": '";
  message += text;
  message += "' (";
  message += reason;
  message += ')';
  return kx_common::DataError::data(std::move(message));
}

}  // namespace kx_connectors
