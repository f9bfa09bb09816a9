#pragma once

#include <string>
#include <string_view>

namespace kx_common {

// Double-quoted text with quotes, backslashes and control characters escaped
// (\", \\, \n, \r, \t, \0, other controls as \u{hex}).
std::string debug_quote(std::string_view text);

// Appends debug_quote(text) to out.
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace kx_common
