/*
 * Reads an API key from the environment into a string of its own.
 */
#include "kx_connectors/adapters/api_key.h"

#include <cstdlib>

#include "kx_common/json/utf8.h"

namespace kx_connectors {

kx_common::Result<std::string> api_key_from_environment(std::string_view variable) {
  // getenv needs a terminating zero, which a string_view does not promise.
  const std::string name(variable);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || !kx_common::json::is_valid_utf8(value)) {
    return kx_common::DataError::data(name + " environment variable not set");
  }
  return std::string(value);
}

}  // namespace kx_connectors
