#pragma once

#include <array>
#include <string>

#include "kx_common/result.h"

namespace kx_common {

// A random (version 4, RFC 4122 variant) UUID as 36 lowercase hyphenated characters, from
// secure random bytes; fails when those cannot be had (see fill_secure_random).
Result<std::string> uuid_v4();

// The hyphenated lowercase text of 16 bytes, with the version and variant bits set.
std::string uuid_v4_text(std::array<unsigned char, 16> bytes);

}  // namespace kx_common
