/*
 * Checks in one forward pass that bytes are well-formed UTF-8: the lead byte fixes the length,
 * continuation bytes fill in the code point.
 */
#include "kx_common/json/utf8.h"

#include <cstdint>

namespace kx_common::json {

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    int length;
    uint32_t code_point;
    // C0 and C1 could begin only overlong forms, so two-byte sequences need no range check later.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code_point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code_point = lead & 0x07;
    } else {
      return false;
    }
    // Keeps p[i] below within the text.
    if (end - p < length) return false;
    for (int i = 1; i < length; ++i) {
      const unsigned char next = p[i];
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    // E0 80 80 decodes to 0, an overlong form; ED A0 80 gives 0xD800, a surrogate.
    if (length == 3 && (code_point < 0x800 || (code_point >= 0xD800 && code_point <= 0xDFFF))) {
      return false;
    }
    if (length == 4 && (code_point < 0x10000 || code_point > 0x10FFFF)) return false;
    p += length;
  }
  return true;
}

}  // namespace kx_common::json
