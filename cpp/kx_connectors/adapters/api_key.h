#pragma once

#include <string>
#include <string_view>

#include "kx_common/result.h"

namespace kx_connectors {

// The value of the environment variable `variable` as an API key, taken unchanged (an empty
// value included); "{variable} environment variable not set" when it is unset or not UTF-8.
kx_common::Result<std::string> api_key_from_environment(std::string_view variable);

}  // namespace kx_connectors
