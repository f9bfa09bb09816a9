#pragma once

#include <string>
#include <string_view>

namespace kx_common {

// SHA-256 of the bytes as 64 lowercase hexadecimal digits, most significant nibble first.
// Throws std::bad_alloc only when the digest context cannot be allocated.
std::string sha256_hex(std::string_view bytes);

}  // namespace kx_common
