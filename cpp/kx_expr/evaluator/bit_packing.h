#pragma once

#include <cstdint>

namespace kx_expr {

// Writes bit(row) for rows [0, rows) eight per byte, lowest row in the lowest bit; the bits of
// a last partial byte past `rows` are clear. The loop body has no branch, so it vectorises.
template <typename Bit>
inline void pack_bits(uint8_t* out, int64_t rows, Bit bit) {
  const int64_t whole = rows / 8;
  for (int64_t byte = 0; byte < whole; ++byte) {
    uint8_t bits = 0;
    for (int k = 0; k < 8; ++k) bits |= static_cast<uint8_t>(bit(byte * 8 + k)) << k;
    out[byte] = bits;
  }
  if (whole * 8 < rows) {
    uint8_t bits = 0;
    for (int64_t k = 0; whole * 8 + k < rows; ++k) {
      bits |= static_cast<uint8_t>(bit(whole * 8 + k)) << k;
    }
    out[whole] = bits;
  }
}

}  // namespace kx_expr
