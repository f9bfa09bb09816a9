#pragma once

#include <string_view>

namespace kx_research {

// True when `text` holds nothing but Unicode White_Space characters (so also when it is
// empty). Bytes that are not well-formed UTF-8 count as text.
bool is_blank_text(std::string_view text);

}  // namespace kx_research
