/*
 * Formats 16 bytes as UUID text; uuid_v4 draws them from the secure source and passes on its
 * failure.
 */
#include "kx_common/uuid.h"

#include "kx_common/secure_random.h"

namespace kx_common {

std::string uuid_v4_text(std::array<unsigned char, 16> bytes) {
  // Byte 6 now prints as 4x, and byte 8 starts with 8, 9, a or b.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Gives groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0f];
  }
  return text;
}

Result<std::string> uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  KX_TRY(fill_secure_random(bytes));
  return uuid_v4_text(bytes);
}

}  // namespace kx_common
