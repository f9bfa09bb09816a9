/*
 * Renders a reading error as the text callers see. The position is worded only in text(), which
 * to_data_error() also uses; the "invalid json payload" prefix is added last, for either error
 * type.
 */
#include "kx_common/json/error.h"

namespace kx_common::json {

std::string Error::text() const {
  if (!has_position()) return message;
  std::string out = message;
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return out;
}

DataError to_data_error(const Error& error) { return DataError::json(error.text()); }

std::string invalid_payload_message(const Error& error) {
  return "invalid json payload: " + error.text();
}

std::string invalid_payload_message(const DataError& error) {
  return "invalid json payload: " + error.detail();
}

}  // namespace kx_common::json
