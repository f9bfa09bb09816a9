#include "kx_research/stochastic/blank_text.h"

#include <cstdint>

namespace kx_research {

namespace {

bool is_white_space(uint32_t code) {
  return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 ||
         code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 ||
         code == 0x2029 || code == 0x202F || code == 0x205F || code == 0x3000;
}

// Decodes the code point at `text[at]` (advancing `at`); false for a malformed sequence.
// Every White_Space character lies below U+10000, so four-byte forms need no full check.
bool next_code_point(std::string_view text, size_t& at, uint32_t& code) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  if (lead < 0x80) {
    code = lead;
    length = 1;
  } else if ((lead & 0xE0) == 0xC0) {
    code = lead & 0x1F;
    length = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    code = lead & 0x0F;
    length = 3;
  } else {
    return false;
  }
  if (text.size() - at < length) return false;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return false;
    code = (code << 6) | (next & 0x3F);
  }
  const uint32_t smallest = length == 1 ? 0 : (length == 2 ? 0x80 : 0x800);
  if (code < smallest) return false;  // an overlong form
  at += length;
  return true;
}

}  // namespace

bool is_blank_text(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    uint32_t code = 0;
    if (!next_code_point(text, at, code) || !is_white_space(code)) return false;
  }
  return true;
}

}  // namespace kx_research
