#pragma once

#include <string>
#include <string_view>

namespace kx_connectors::http {

// The bytes as UTF-8 text, each invalid sequence (its longest valid prefix, or one byte)
// replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// The same, keeping the bytes' own string when they are valid, as they nearly always are.
std::string lossy_utf8(std::string&& bytes);

}  // namespace kx_connectors::http
