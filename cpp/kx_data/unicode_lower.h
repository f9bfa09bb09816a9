#pragma once

#include <string>
#include <string_view>

#include "kx_common/result.h"

namespace kx_data {

// The Unicode lowercase form of UTF-8 text, as an exchange name is lowercased to find its
// provider directory. ASCII text is lowered in place; other text goes through Arrow's
// utf8_lower kernel, with the one unconditional multi-character mapping of full lowercasing
// (U+0130 to "i" and a combining dot above) applied first. Arrow error for invalid UTF-8.
kx_common::Result<std::string> unicode_lowercase(std::string_view text);

}  // namespace kx_data
