#pragma once

#include <string>
#include <string_view>

#include "kx_common/result.h"

namespace kx_connectors {

// The full Unicode uppercase form of UTF-8 text ("ß" gives "SS"). ASCII text is raised in
// place; other text goes through Arrow's utf8_upper kernel after the one-to-many mappings.
// DataError::Arrow for invalid UTF-8.
kx_common::Result<std::string> unicode_uppercase(std::string_view text);

}  // namespace kx_connectors
